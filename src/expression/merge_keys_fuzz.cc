// Merge keys under outside values: the first byte picks the form the rest
// is read as (a text, a sequence of projection texts or pairs, a mapping or
// a struct of aliases to terms, or a value of no form); a selector either is
// refused or reads as keys whose display reads back to the same keys.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expression/selector.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

// The lines of a text; a line holding a tab is the pair before and after it.
std::vector<std::pair<std::string_view, std::optional<std::string_view>>> lines_of(std::string_view text) {
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      lines.emplace_back(line, std::nullopt);
    } else {
      lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::optional<Scalar> value_of(std::string_view input) {
  if (input.empty()) return Scalar();
  const char form = input.front();
  const std::string_view rest = input.substr(1);
  switch (form % 5) {
    case 0: return Scalar::utf8(rest);
    case 1: {
      ScalarList items;
      for (const auto& [first, second] : lines_of(rest)) {
        if (!second) {
          items.push_back(Scalar::utf8(first));
        } else {
          items.push_back(Scalar::serie({Scalar::utf8(first), Scalar::utf8(*second)}));
        }
      }
      return Scalar::serie(std::move(items));
    }
    case 2: {
      ScalarPairs entries;
      for (const auto& [first, second] : lines_of(rest)) {
        // An alias without a term is a key of no text.
        if (!second) {
          entries.emplace_back(Scalar::i64(static_cast<std::int64_t>(first.size())), Scalar::utf8(first));
        } else {
          entries.emplace_back(Scalar::utf8(first), Scalar::utf8(*second));
        }
      }
      Result<Scalar> map = Scalar::map_from_pairs(std::move(entries));
      if (!map.ok()) return std::nullopt;
      return std::move(map).value();
    }
    case 3: {
      std::vector<std::pair<SmallString, Scalar>> fields;
      for (const auto& [first, second] : lines_of(rest)) {
        fields.emplace_back(SmallString(first), second ? Scalar::utf8(*second) : Scalar::i64(1));
      }
      Result<Scalar> record = Scalar::struct_from_pairs(std::move(fields));
      if (!record.ok()) return std::nullopt;
      return std::move(record).value();
    }
    default: return Scalar::i64(static_cast<std::int64_t>(rest.size()));
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(merge_keys) {
  const std::optional<Scalar> value = value_of(fuzz::as_text(data, size));
  if (!value) return 0;
  const Result<expression::Selector> keys = expression::Selector::from_value(*value);
  if (!keys.ok()) return 0;
  TESSMAR_FUZZ_CHECK(Scalar::is_sequence_kind(value->kind()) || Scalar::is_mapping_kind(value->kind()) ||
                     value->as_text() || value->kind() == ScalarKind::Null);
  const std::string display = keys->display();
  const Result<expression::Selector> again = expression::Selector::parse(display);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *keys && again->display() == display);
  return 0;
}
