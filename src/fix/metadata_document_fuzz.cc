// The strict readers of FIX metadata documents under outside text. The first
// byte picks the reader (code sets, directions, identity maps, replacements,
// tags, or a JSON value written as every document kind), the rest is the
// document. Every refusal is a parse error placed inside the text (an
// invalid-value error for tags and written documents); an accepted code set
// written again reads back to the same codes, and is the same bytes when it
// was in the canonical form already; a written document is written again as
// the same bytes.
#include <vector>

#include "field/field.h"
#include "fix/codes.h"
#include "fix/document.h"
#include "fix/idmap.h"
#include "fix/replacements.h"
#include "fuzz/fuzz.h"
#include "json/document.h"
#include "scalar/scalar.h"

using namespace tessmar;

namespace {

void check_refusal(const Error& error, std::string_view text) {
  const auto* parse = error.as<err::Parse>();
  TESSMAR_FUZZ_CHECK(parse != nullptr);
  TESSMAR_FUZZ_CHECK(parse->position <= text.size());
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
  if (!codes.ok()) return check_refusal(codes.error(), text);
  for (const fix::FixCode& code : *codes) {
    const std::optional<fix::codes::CodeEntry> found = fix::codes::code_by_value(text, code.value);
    TESSMAR_FUZZ_CHECK(found.has_value() && found->value == code.value);
  }
  const Result<std::string> written = fix::codes::build_codeset(*codes);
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

template <class Next>
void entries(std::string_view text, Next next) {
  fix::document::ReaderState state{text};
  while (true) {
    const auto entry = next(state);
    if (!entry.ok()) {
      check_refusal(entry.error(), text);
      TESSMAR_FUZZ_CHECK(state.finished);
      TESSMAR_FUZZ_CHECK(next(state).ok());
      return;
    }
    if (!*entry) return;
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

}  // namespace

TESSMAR_FUZZ_TARGET(fix_metadata_document) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      code_set(text);
      break;
    case 1:
      entries(text, [](fix::document::ReaderState& s) { return fix::document::parse_direction_patterns(s); });
      break;
    case 2:
      entries(text, [](fix::document::ReaderState& s) { return fix::idmap::read_document(s); });
      break;
    case 5:
      scalar_documents(text);
      break;
    case 3:
      entries(text, [](fix::document::ReaderState& s) { return fix::replacements::next_entry(s); });
      break;
    default: {
      FieldMetadata metadata;
      metadata.insert("FIX:tags", std::string(text));
      const Field field(SmallString("f"), DataType(DataTypeTag::Int32), true, std::move(metadata));
      const auto tags = fix::document::read_tags(field);
      TESSMAR_FUZZ_CHECK(tags.ok() || tags.error().kind() == ErrorKind::InvalidMetadataValue);
      break;
    }
  }
  return 0;
}
