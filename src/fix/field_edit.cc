#include "fix/field_edit.h"

#include <algorithm>
#include <string>

#include "expression/term.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "fix/field.h"
#include "metadata/metadata.h"
#include "string/loose.h"

namespace tessmar::fix::field {
namespace {

const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || c == '"' || c == '\\';
  });
}

Result<std::optional<std::uint32_t>> read_tag_property(const tessmar::Field& field, std::string_view property) {
  const std::optional<std::string_view> text = field.metadata().get_property(fix_space(), property);
  if (!text) return std::optional<std::uint32_t>();
  const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
  if (!tag) return invalid_value_error(fix_space(), property, kTagExpectation, *text);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*tag));
}

// The members of "FIX:names", a JSON array of plain strings; none for any other text.
std::vector<std::string_view> plain_aliases(std::string_view document) {
  std::vector<std::string_view> names;
  if (document.size() < 2 || document.front() != '[' || document.back() != ']') return {};
  std::size_t at = 1;
  while (at + 1 < document.size()) {
    if (document[at] != '"') return {};
    const std::size_t end = document.find('"', at + 1);
    if (end == std::string_view::npos || end + 1 >= document.size()) return {};
    const std::string_view name = document.substr(at + 1, end - at - 1);
    if (name.find('\\') != std::string_view::npos) return {};
    names.push_back(name);
    at = end + 1;
    if (document[at] == ',') ++at;
    else if (at + 1 != document.size()) return {};
  }
  return names;
}

bool scalar_member(const tessmar::Field& member) { return !member.dtype().is_nested(); }

// Whether "FIX:tags", a compact JSON array of tags, holds the tag.
Result<bool> alternate_holds(const tessmar::Field& member, std::uint32_t tag) {
  const auto document = member.metadata().get_property(fix_space(), "tags");
  if (!document) return false;
  const auto refused = [&] { return invalid_value_error(fix_space(), "tags", "an array of tags", *document); };
  if (document->size() < 2 || document->front() != '[' || document->back() != ']') return refused();
  std::string_view items = document->substr(1, document->size() - 2);
  bool held = false;
  while (!items.empty()) {
    const std::size_t comma = items.find(',');
    const auto item = catalog::parse_tag(items.substr(0, comma));
    if (!item) return refused();
    held = held || static_cast<std::uint32_t>(*item) == tag;
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
    if (items.empty()) return refused();
  }
  return held;
}

}  // namespace

Result<std::vector<std::size_t>> read_identifiers(const tessmar::Field& component) {
  std::vector<std::size_t> positions;
  const auto text = component.metadata().get_property(fix_space(), "identifiers");
  if (!text) return positions;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text->find(',', start);
    const std::string_view piece = text->substr(start, comma == std::string_view::npos ? text->npos : comma - start);
    const auto refused = [&](std::string_view reason) {
      return invalid_value_error(fix_space(), "identifiers",
                                 std::string(reason) + " at " + std::string(component.name()) +
                                     ".fix:identifiers[" + std::to_string(index) + "]",
                                 piece);
    };
    if (piece.empty()) return refused("a nonempty member spelling without a comma");
    if (component.dtype().tag() != DataTypeTag::Struct) {
      return refused("a Struct component declaring its own scalar members");
    }
    const std::optional<std::int32_t> piece_tag = catalog::parse_tag(piece);
    std::optional<std::size_t> matched;
    const auto members = component.dtype().children();
    for (std::size_t position = 0; position < members.size(); ++position) {
      const tessmar::Field& member = members[position];
      bool matches = string::names_match_loosely(member.name(), piece);
      if (!matches) {
        if (const auto names = member.metadata().get_property(fix_space(), "names")) {
          for (std::string_view alias : plain_aliases(*names)) matches = matches || string::names_match_loosely(alias, piece);
        }
      }
      if (piece_tag) {
        TM_ASSIGN_OR_RETURN(const auto tag, read_tag(member));
        if (!matches && tag == static_cast<std::uint32_t>(*piece_tag)) matches = true;
        if (!matches) {
          TM_ASSIGN_OR_RETURN(matches, alternate_holds(member, static_cast<std::uint32_t>(*piece_tag)));
        }
      }
      if (!matches) continue;
      if (matched) return refused("one unambiguous direct scalar member");
      if (!scalar_member(member)) return refused("a direct scalar member, not a nested member");
      if (member.name().empty() || member.name().find(',') != std::string_view::npos) {
        return refused("a canonical member name without an empty element or comma");
      }
      matched = position;
    }
    if (!matched) return refused("an existing direct scalar member");
    if (std::find(positions.begin(), positions.end(), *matched) != positions.end()) {
      return refused("each identifier member exactly once");
    }
    positions.push_back(*matched);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

Status set_tag(tessmar::Field& field, std::uint32_t tag) {
  TM_TRY(field.set_property(fix_space(), "tag", std::to_string(tag)));
  return ok_status();
}

Status set_tags(tessmar::Field& field, std::span<const std::uint32_t> tags) {
  if (tags.empty()) {
    field.remove_property(fix_space(), "tags");
    return ok_status();
  }
  std::string text = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (std::find(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(i), tags[i]) !=
        tags.begin() + static_cast<std::ptrdiff_t>(i)) {
      return metadata_value_error("FIX:tags", "expected each tag once, got " + std::to_string(tags[i]));
    }
    if (i > 0) text.push_back(',');
    text += std::to_string(tags[i]);
  }
  text.push_back(']');
  TM_TRY(field.set_tags_property(fix_space(), text));
  return ok_status();
}

Status set_names(tessmar::Field& field, std::span<const std::string> names) {
  if (names.empty()) {
    field.remove_property(fix_space(), "names");
    return ok_status();
  }
  for (const std::string& name : names) {
    if (!plain_name(name)) {
      return metadata_value_error(
          "FIX:names", "expected a non-empty name without a quote, a backslash or a control character, got " +
                           quoted_form(name));
    }
  }
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (equal_ignoring_ascii_case(names[j], names[i])) {
        return metadata_value_error("FIX:names", "expected each name once, got " + names[i] + " twice");
      }
    }
    if (i > 0) text.push_back(',');
    // Plain names need no escapes: the check above refused every byte JSON would escape.
    text.push_back('"');
    text += names[i];
    text.push_back('"');
  }
  text.push_back(']');
  TM_TRY(field.set_property(fix_space(), "names", text));
  return ok_status();
}

Result<std::optional<std::uint32_t>> read_tag(const tessmar::Field& field) { return read_tag_property(field, "tag"); }

Result<std::optional<std::uint32_t>> read_counter(const tessmar::Field& field) {
  return read_tag_property(field, "counter");
}

Status set_catalog_name(tessmar::Field& field, std::string_view key, std::string_view name) {
  const bool allowed = !name.empty() && name != "." && name != ".." &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '_' || c == '-' || c == '.';
                       });
  if (!allowed) {
    return metadata_value_error(
        metadata::property_key(fix_space(), key),
        "expected a nonempty catalog name of ASCII letters, digits, underscore, hyphen or dot, got " +
            std::string(name));
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  TM_TRY(field.set_property(fix_space(), key, lower));
  return ok_status();
}

Result<std::optional<Term>> derivation(const tessmar::Field& field) {
  const std::optional<std::string_view> text = field.metadata().get_property(fix_space(), "derivation");
  if (!text) return std::optional<Term>();
  // `Term::parse` checks the depth and node budget of what it read.
  TM_ASSIGN_OR_RETURN(Term term, Term::parse(*text));
  return std::optional<Term>(std::move(term));
}

}  // namespace tessmar::fix::field
