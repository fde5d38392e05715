// Metadata writes, removals and the descriptive and HTTP properties of a field.
// Every write compares before it copies, so a repeated write keeps the shared
// map and the cached Arrow projection.
#include <array>
#include <string>

#include "ascii/packed.h"
#include "field/field.h"
#include "metadata/validation/value_rules.h"
#include "string/string_enum.h"

namespace tessmar {
namespace {

// Changes a field's metadata while keeping its cached Arrow projection in step: the map reports
// whether a write changed anything, and only then is the projection cleared. Values from a caller
// pass through validating writes that return before the field is touched, while text produced
// here, such as JSON or a decimal number, is stored directly. HTTP and namespaced properties are
// first turned into a metadata key and then share the same few writes and removals.
struct HttpPropertyRow {
  std::string_view key;
  std::string_view name;
};

// Indexed by the numeric value of HttpProperty, so the rows must stay in the order of the
// enumerators. A missing row would still compile and leave the last key and name empty.
constexpr std::array<HttpPropertyRow, kHttpPropertyCount> kHttpProperties = {{
    {"HTTP:accept", "accept"},
    {"HTTP:accept-encoding", "accept_encoding"},
    {"HTTP:accept-language", "accept_language"},
    {"HTTP:accept-ranges", "accept_ranges"},
    {"HTTP:cache-control", "cache_control"},
    {"HTTP:content-disposition", "content_disposition"},
    {"HTTP:content-encoding", "content_encoding"},
    {"HTTP:content-language", "content_language"},
    {"HTTP:content-location", "content_location"},
    {"HTTP:content-range", "content_range"},
    {"HTTP:content-type", "content_type"},
    {"HTTP:etag", "etag"},
    {"HTTP:expires", "expires"},
    {"HTTP:last-modified", "last_modified"},
    {"HTTP:range", "range"},
    {"HTTP:vary", "vary"},
}};

// Kept out of the table because its value is a number with its own setter and remover.
constexpr std::string_view kContentLengthKey = "HTTP:content-length";
constexpr std::string_view kEnumKey = "FIELD:enum";

}  // namespace

// There is no range check, so the argument must be a real enumerator. The view points at a string
// literal and stays valid for the whole program, which set_http_property relies on.
std::string_view http_property_key(HttpProperty property) {
  return kHttpProperties[static_cast<std::size_t>(property)].key;
}

std::string_view http_property_name(HttpProperty property) {
  return kHttpProperties[static_cast<std::size_t>(property)].name;
}

// Stores without validating the value, so callers must pass text they produced themselves. An
// equal value reports no change and keeps the projection.
void Field::put_entry(std::string key, std::string value) {
  if (metadata_.insert(std::move(key), std::move(value)).changed) clear_projection();
}

// Callable only on an rvalue: the field is changed in place and then moved out, so the source must
// not be read afterwards.
Field Field::with_nullable(bool nullable) && {
  set_nullable(nullable);
  return std::move(*this);
}

std::optional<std::string> Field::remove_metadata(std::string_view key) {
  std::optional<std::string> removed = metadata_.remove(key);
  // An absent key changes nothing, so the projection stays.
  if (removed) clear_projection();
  return removed;
}

void Field::clear_metadata() {
  if (metadata_.empty_map()) return;
  metadata_ = FieldMetadata::empty();
  clear_projection();
}

Result<std::optional<std::string>> Field::set_metadata_value(std::string_view key, std::string_view value) {
  // On a refused value this returns at once, before the projection could be cleared. On success
  // the caller gets the value that was there before, if there was one.
  TM_ASSIGN_OR_RETURN(FieldMetadata::Insertion outcome,
                      metadata_.insert_validated(std::string(key), std::string(value)));
  if (outcome.changed) clear_projection();
  return std::move(outcome.value);
}

Status Field::replace_metadata(std::span<const MetadataEntry> entries) {
  TM_ASSIGN_OR_RETURN(FieldMetadata replacement, FieldMetadata::from_entries(entries));
  // The cheaper test for a shared block comes first. Equal entries in another block also count as
  // no change, and the field then keeps its own block.
  if (replacement.same_block(metadata_) || replacement == metadata_) return ok_status();
  metadata_ = std::move(replacement);
  clear_projection();
  return ok_status();
}

Status Field::update_metadata(std::span<const MetadataEntry> entries) {
  // The whole list is validated before anything is merged, so one bad entry at the end cannot
  // leave the earlier ones applied.
  TM_ASSIGN_OR_RETURN(FieldMetadata incoming, FieldMetadata::from_entries(entries));
  if (metadata_.merge_entries(incoming)) clear_projection();
  return ok_status();
}

Status Field::replace_dtype(DataType dtype) {
  // The work is done on a rebuilt field and *this is assigned only at the end, so each early
  // return leaves the field as it was.
  TM_ASSIGN_OR_RETURN(Field rebuilt, with_dtype(std::move(dtype)));
  // A type that cannot hold the options would lose them without a word.
  if (const DictionaryOptions* options = dictionary_options(); options != nullptr && *options != DictionaryOptions{}) {
    TM_TRY(rebuilt.with_dictionary_options(*options));
  }
  *this = std::move(rebuilt);
  return ok_status();
}

Status Field::set_comment(std::string_view value) { return set_title("comment", value); }

Status Field::set_alias(std::string_view value) { return set_title("alias", value); }

Status Field::set_string_enum(const StringEnum& string_enum) {
  // Only a type whose values pack into a code may name an enum, and only
  // members whose values fit it: a declaration no value could meet is refused
  // before anything is stored.
  TM_TRY(ascii::packed_width(dtype_));
  for (const auto& member : string_enum.members()) TM_TRY(ascii::pack_value(dtype_, member.second));
  put_entry(std::string(kEnumKey), string_enum.to_json());
  return ok_status();
}

// A missing entry is an empty optional and not an error; an error means that text is stored but
// does not read as an enum.
Result<std::optional<StringEnum>> Field::string_enum() const {
  const std::optional<std::string_view> stored = metadata_.get_by_key(kEnumKey);
  if (!stored) return std::optional<StringEnum>();
  TM_ASSIGN_OR_RETURN(StringEnum read, StringEnum::from_json(*stored));
  return std::optional<StringEnum>(std::move(read));
}

Result<std::optional<StringEnum>> Field::remove_string_enum() {
  // Removed before it is read: a stored text that does not read is gone too.
  const std::optional<std::string> removed = remove_metadata(kEnumKey);
  if (!removed) return std::optional<StringEnum>();
  TM_ASSIGN_OR_RETURN(StringEnum read, StringEnum::from_json(*removed));
  return std::optional<StringEnum>(std::move(read));
}

std::optional<std::string_view> Field::http_property(HttpProperty property) const {
  return metadata_.get_by_key(http_property_key(property));
}

Status Field::set_http_property(HttpProperty property, std::string_view value) {
  return set_title(StaticText::from_static(http_property_key(property)), value);
}

std::optional<std::string> Field::remove_http_property(HttpProperty property) {
  return remove_metadata(http_property_key(property));
}

void Field::set_content_length(std::uint64_t length) {
  put_entry(std::string(kContentLengthKey), std::to_string(length));
}

}  // namespace tessmar

namespace tessmar {

std::optional<std::string> Field::remove_property(const MetadataNamespace& space, std::string_view property) {
  return remove_metadata(metadata::property_key(space, property));
}

void Field::clear_properties(const MetadataNamespace& space) {
  if (metadata_.remove_namespace(space)) clear_projection();
}

Result<std::optional<std::string>> Field::set_property(const MetadataNamespace& space, std::string_view property,
                                                       std::string_view value) {
  return set_metadata_value(metadata::property_key(space, property), value);
}

Status Field::set_tags_property(const MetadataNamespace& space, std::string_view value) {
  // The previous value that set_property answers is dropped here; callers learn only whether the
  // write succeeded.
  TM_TRY(set_property(space, "tags", value));
  return ok_status();
}

Result<std::optional<std::uint64_t>> Field::remove_content_length() {
  // This is a view into the metadata map, so it has to be parsed before the entry is removed
  // below.
  const std::optional<std::string_view> stored = metadata_.get_by_key(kContentLengthKey);
  if (!stored) return std::optional<std::uint64_t>();
  // Read first: a text that does not read stays stored.
  TM_ASSIGN_OR_RETURN(std::uint64_t length, metadata::parse_content_length(*stored));
  remove_metadata(kContentLengthKey);
  return std::optional<std::uint64_t>(length);
}

}  // namespace tessmar
