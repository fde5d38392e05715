// The strict readers of FIX metadata documents under outside text. The first
// byte picks the reader (code sets, directions, identity maps, replacements,
// tags, a JSON value written as every document kind, a decoded JSON value
// read by every kind's element readers, or a names list), the rest is the
// document. Every refusal of a scanner is a parse error placed inside the
// text and naming the document kind (an invalid-value error for tags and
// written documents); what reads is written back canonically and reads again
// equal.
#include <vector>

#include "expression/plan.h"
#include "field/field.h"
#include "fix/codes.h"
#include "fix/document.h"
#include "fix/field.h"
#include "fix/idmap.h"
#include "fix/replacements.h"
#include "fuzz/fuzz.h"
#include "json/document.h"
#include "scalar/scalar.h"

using namespace tessmar;

namespace {

void check_refusal(const Error& error, std::string_view text, std::string_view target) {
  const auto* parse = error.as<err::Parse>();
  TESSMAR_FUZZ_CHECK(parse != nullptr);
  TESSMAR_FUZZ_CHECK(parse->position <= text.size());
  TESSMAR_FUZZ_CHECK(parse->target.view() == target);
}

// Canonical: no escape, no control byte and no empty alias list, which the
// writer leaves out.
bool canonical_form(std::string_view text) {
  for (char c : text) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return text.find("\"aliases\":[]") == std::string_view::npos;
}

void code_set(std::string_view text) {
  const Result<std::vector<fix::FixCode>> codes = fix::codes::read_codeset(text);
  if (!codes.ok()) return check_refusal(codes.error(), text, "fix codes");
  for (const fix::FixCode& code : *codes) {
    const std::optional<fix::codes::CodeEntry> found = fix::codes::code_by_value(text, code.value);
    TESSMAR_FUZZ_CHECK(found.has_value() && found->value == code.value);
  }
  const Result<std::string> written = fix::codes::write_codeset_document(*codes);
  if (!written.ok()) {
    TESSMAR_FUZZ_CHECK(written.error().kind() == ErrorKind::Parse);
    return;
  }
  const Result<std::vector<fix::FixCode>> again = fix::codes::read_codeset(*written);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *codes);
  if (canonical_form(text)) TESSMAR_FUZZ_CHECK(*written == text);
  const Result<std::optional<std::string>> merged = fix::codes::merge_codeset_documents(&*written, *written);
  TESSMAR_FUZZ_CHECK(!merged.ok() || !*merged || fix::codes::read_codeset(**merged).ok());
}

// Walks every entry; a refusal finishes the cursor. Answers what was read.
template <class Next>
auto entries(std::string_view text, std::string_view target, Next next) {
  fix::document::ReaderState state{text};
  std::vector<typename std::decay_t<decltype(*next(state))>::value_type> read;
  while (true) {
    auto entry = next(state);
    if (!entry.ok()) {
      check_refusal(entry.error(), text, target);
      TESSMAR_FUZZ_CHECK(state.finished);
      TESSMAR_FUZZ_CHECK(next(state).ok());
      return read;
    }
    if (!*entry) return read;
    read.push_back(std::move(**entry));
  }
}

void idmap_document(std::string_view text) {
  const std::vector<fix::idmap::IdMapKey> records =
      entries(text, "fix idmap", [](fix::document::ReaderState& s) { return fix::idmap::next_entry(s); });
  const std::string written = fix::idmap::write_idmap(records);
  fix::document::ReaderState state{written};
  for (const fix::idmap::IdMapKey& record : records) {
    const auto again = fix::idmap::next_entry(state);
    TESSMAR_FUZZ_CHECK(again.ok() && *again && **again == record);
  }
  const auto end = fix::idmap::next_entry(state);
  TESSMAR_FUZZ_CHECK(end.ok() && !*end);
}

void replacement_document(std::string_view text) {
  const auto read =
      entries(text, "fix replacements", [](fix::document::ReaderState& s) { return fix::replacements::next_entry(s); });
  std::vector<fix::replacements::ReplacementRule> rules;
  for (const fix::replacements::ReplacementEntry& entry : read) {
    Result<expression::Plan> plan = fix::replacements::compile_entry(entry);
    if (!plan.ok()) {
      // A plan whose escapes do not decode is the JSON reader's own refusal.
      if (plan.error().kind() != ErrorKind::Codec) check_refusal(plan.error(), entry.plan, "fix replacements");
      continue;
    }
    rules.push_back({std::make_shared<const expression::Plan>(std::move(plan).value()), std::nullopt});
  }
  FieldMetadata metadata;
  metadata.insert("FIX:replacements", fix::replacements::write_replacements(rules));
  const Field field(SmallString("f"), DataType(DataTypeTag::Int32), true, std::move(metadata));
  const fix::replacements::CompiledRules again = fix::replacements::field_replacements(field);
  TESSMAR_FUZZ_CHECK(again.size() == rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    TESSMAR_FUZZ_CHECK(again[i] != nullptr && *again[i]->plan == *rules[i].plan);
  }
}

// A JSON value written as each document kind: what is written reads back and
// is written again as the same bytes.
void scalar_documents(std::string_view text) {
  const Result<Scalar> value = json::decode_with_limits(text, {});
  if (!value.ok()) return;
  for (std::uint64_t index = 0; index < 5; ++index) {
    const auto kind = *fix::document::kind_from_index(index);
    const Result<Scalar> written = fix::document::write_scalar_document(kind, *value);
    if (!written.ok()) {
      TESSMAR_FUZZ_CHECK(written.error().kind() == ErrorKind::InvalidMetadataValue);
      continue;
    }
    const Result<Scalar> again = json::decode_with_limits(*written->as_text(), {});
    TESSMAR_FUZZ_CHECK(again.ok());
    const Result<Scalar> rewritten = fix::document::write_scalar_document(kind, *again);
    TESSMAR_FUZZ_CHECK(rewritten.ok() && rewritten->as_text() == written->as_text());
    if (index >= 3) TESSMAR_FUZZ_CHECK(fix::document::read_scalar_document(kind, *written).ok());
  }
}

// A decoded JSON value read by every kind's element readers; names and tags
// that read are written compactly and read again equal.
void decoded_documents(std::string_view text) {
  const Result<Scalar> value = json::decode_with_limits(text, {});
  if (!value.ok()) return;
  for (std::uint64_t index = 0; index < 5; ++index) {
    const auto kind = *fix::document::kind_from_index(index);
    const auto read = fix::field::parse_tags_and_names(kind, *value);
    if (!read.ok()) {
      const auto* parse = read.error().as<err::Parse>();
      TESSMAR_FUZZ_CHECK(parse != nullptr && parse->target.view() == fix::document::kind_name(kind).view());
      continue;
    }
    std::string written;
    if (kind == fix::document::DocumentKind::Names) written = fix::field::json_string_array(read->names);
    else if (kind == fix::document::DocumentKind::Tags) written = fix::field::json_tag_array(read->tags);
    else continue;
    const Result<Scalar> again = json::decode_with_limits(written, {});
    TESSMAR_FUZZ_CHECK(again.ok());
    const auto reread = fix::field::parse_tags_and_names(kind, *again);
    TESSMAR_FUZZ_CHECK(reread.ok() && reread->names == read->names && reread->tags == read->tags);
  }
}

// A "FIX:names" text: the check accepts exactly the compact form of distinct
// words, and a list it accepts is written back as the same bytes.
void names_text(std::string_view text) {
  FieldMetadata metadata;
  metadata.insert("FIX:names", std::string(text));
  const Field field(SmallString("f"), DataType(DataTypeTag::Int32), true, std::move(metadata));
  const Status checked = fix::field::check_names(field);
  const auto body = fix::document::scan_plain_string_array(text, "fix names", "names");
  if (!body.ok()) {
    check_refusal(body.error(), text, "fix names");
    TESSMAR_FUZZ_CHECK(!checked.ok());
    return;
  }
  std::vector<std::string> names;
  std::size_t cursor = 0;
  while (const auto name = fix::document::next_plain_string(*body, cursor)) names.emplace_back(*name);
  TESSMAR_FUZZ_CHECK(checked.ok() == !fix::field::first_repeated_name(names).has_value());
  TESSMAR_FUZZ_CHECK(fix::field::json_string_array(names) == text);
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_metadata_document) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      code_set(text);
      break;
    case 1:
      entries(text, "fix directions",
              [](fix::document::ReaderState& s) { return fix::document::parse_direction_patterns(s); });
      break;
    case 2:
      idmap_document(text);
      break;
    case 3:
      replacement_document(text);
      break;
    case 5:
      scalar_documents(text);
      break;
    case 6:
      decoded_documents(text);
      break;
    case 7:
      names_text(text);
      break;
    default: {
      FieldMetadata metadata;
      metadata.insert("FIX:tags", std::string(text));
      const Field field(SmallString("f"), DataType(DataTypeTag::Int32), true, std::move(metadata));
      const auto tags = fix::document::read_tags(field);
      TESSMAR_FUZZ_CHECK(tags.ok() || tags.error().kind() == ErrorKind::InvalidMetadataValue);
      if (tags.ok()) TESSMAR_FUZZ_CHECK(tags->empty() || fix::field::json_tag_array(*tags) == text);
      break;
    }
  }
  return 0;
}
