// Data types and fields as JSON documents: the map form handed to the JSON writer.
#include <optional>
#include <string>

#include "charset/decode.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "toml/toml.h"
#include "yaml/yaml.h"

namespace tessmar {
namespace {

// The writers produce UTF-8; a document that is not is refused rather than
// handed on as text.
Result<std::string> document_text_from_bytes(std::string bytes) {
  const std::optional<std::string> reason = charset::utf8_error_reason(bytes);
  if (!reason) return bytes;
  // The error position is the length of the valid prefix, so it points at the first bad byte. For
  // a field named a\xff, compact JSON starts with {"name":"a, which is 10 bytes, so the error
  // reports byte 10.
  const std::size_t valid = charset::check_utf8(bytes).valid;
  return Error(err::Codec{"text", valid, "expected UTF-8 output, got " + *reason});
}

// The whole map is written into out before the UTF-8 check, so the position in that error counts
// bytes of the finished document, not of a single name or value.
Result<std::string> json_text(const Scalar& map, std::optional<std::uint8_t> indent) {
  std::string out;
  TM_TRY(json::encode_to_vec(map, out, codec::Indent::compact_or(indent)));
  return document_text_from_bytes(std::move(out));
}

Result<std::string> yaml_text(const Scalar& map, std::optional<std::uint8_t> indent) {
  std::string out;
  TM_TRY(yaml::encode_to_vec(map, out, codec::Indent::compact_or(indent)));
  return document_text_from_bytes(std::move(out));
}

Result<std::string> toml_text(const Scalar& map, std::optional<std::uint8_t> indent) {
  std::string out;
  TM_TRY(toml::encode_to_vec(map, out, codec::Indent::compact_or(indent)));
  return document_text_from_bytes(std::move(out));
}

}  // namespace

// An absent indent gives compact JSON, while an indent of 0 still breaks lines, so the optional
// has to reach compact_or as it is and not collapse into a number.
Result<std::string> DataType::into_json(std::optional<std::uint8_t> indent) const {
  return json_text(to_scalar(), indent);
}

Result<std::string> DataType::into_yaml(std::optional<std::uint8_t> indent) const {
  return yaml_text(to_scalar(), indent);
}

Result<std::string> DataType::into_toml(std::optional<std::uint8_t> indent) const {
  return toml_text(to_scalar(), indent);
}

// A field takes the same path as a data type: to_scalar builds the map, and the shared helper
// writes and checks it.
Result<std::string> Field::into_json(std::optional<std::uint8_t> indent) const {
  return json_text(to_scalar(), indent);
}

Result<std::string> Field::into_yaml(std::optional<std::uint8_t> indent) const {
  return yaml_text(to_scalar(), indent);
}

Result<std::string> Field::into_toml(std::optional<std::uint8_t> indent) const {
  return toml_text(to_scalar(), indent);
}

}  // namespace tessmar
