// The comma and name lists a FIX definition states ("FIX:nulls",
// "FIX:branches", "FIX:names") under outside text. The first byte picks the
// list, the rest is the stored text. What the view's reader answers, written
// back by the list's writer, is refused with the key's invalid-value error
// and nothing written, or stored so that it reads to the same list; branches
// are stored in a form that writing again keeps.
#include <string>
#include <vector>

#include "field/field.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "fuzz/fuzz.h"
#include "metadata/metadata.h"

using namespace tessmar;

namespace field_lists_fuzz {
namespace {

const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

Field stating(std::string_view key, std::string_view text) {
  FieldMetadata metadata;
  metadata.insert(std::string(key), std::string(text));
  return Field(SmallString("f"), DataType(DataTypeTag::Utf8String), true, std::move(metadata));
}

std::vector<std::string> split(std::optional<std::string_view> text) {
  std::vector<std::string> pieces;
  if (!text) return pieces;
  std::string_view rest = *text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    pieces.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return pieces;
}

// A refused write names the key and leaves the field as it was.
void check_refused(const Status& status, const Field& before, const Field& after) {
  TESSMAR_FUZZ_CHECK(status.error().kind() == ErrorKind::InvalidMetadataValue);
  TESSMAR_FUZZ_CHECK(before.metadata() == after.metadata());
}

void nulls(std::string_view text) {
  const std::vector<std::string> read = split(stating("FIX:nulls", text).metadata().get_property(fix_space(), "nulls"));
  Field target(SmallString("t"), DataType(DataTypeTag::Utf8String), true);
  const Field before = target;
  const Status written = fix::field::set_nulls(target, read);
  if (!written.ok()) return check_refused(written, before, target);
  TESSMAR_FUZZ_CHECK(split(target.metadata().get_property(fix_space(), "nulls")) == read);
}

void branches(std::string_view text) {
  const std::vector<std::string> read =
      split(stating("FIX:branches", text).metadata().get_property(fix_space(), "branches"));
  Field target(SmallString("t"), DataType(DataTypeTag::Utf8String), true);
  const Field before = target;
  const Status written = fix::field::set_branches(target, read);
  if (!written.ok()) return check_refused(written, before, target);
  for (const std::string& dialect : read) TESSMAR_FUZZ_CHECK(fix::cfb::has_branch(target, dialect));
  const std::optional<std::string_view> stored = target.metadata().get_property(fix_space(), "branches");
  if (!stored) return;
  Field again = target;
  TESSMAR_FUZZ_CHECK(fix::field::set_branches(again, split(stored)).ok());
  TESSMAR_FUZZ_CHECK(again.metadata() == target.metadata());
}

void names(std::string_view text) {
  const std::vector<std::string> read = fix::field::plain_names(stating("FIX:names", text));
  Field target(SmallString("t"), DataType(DataTypeTag::Utf8String), true);
  const Field before = target;
  const Status written = fix::field::set_names(target, read);
  if (!written.ok()) return check_refused(written, before, target);
  TESSMAR_FUZZ_CHECK(fix::field::plain_names(target) == read);
  if (!read.empty()) TESSMAR_FUZZ_CHECK(target.metadata().get_property(fix_space(), "names") == text);
}

}  // namespace
}  // namespace field_lists_fuzz

TESSMAR_FUZZ_TARGET(fix_field_lists) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: field_lists_fuzz::nulls(text); break;
    case 1: field_lists_fuzz::branches(text); break;
    default: field_lists_fuzz::names(text); break;
  }
  return 0;
}
