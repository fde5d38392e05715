// Data types and fields as JSON documents: the map form handed to the JSON writer.
#include <optional>
#include <string>

#include "datatype/datatype.h"
#include "field/field.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

// The writers produce UTF-8; a document that is not is refused rather than
// handed on as text.
Result<std::string> document_text_from_bytes(std::string bytes) {
  if (unicode::is_valid_utf8(bytes)) return bytes;
  std::size_t valid = 0;
  std::string_view rest = bytes;
  while (auto decoded = unicode::decode_utf8(rest)) {
    valid += decoded->length;
    rest.remove_prefix(decoded->length);
  }
  return Error(err::Codec{"text", valid,
                          "expected UTF-8 output, got invalid utf-8 sequence from index " + std::to_string(valid)});
}

json::EncodeOptions options_of(std::optional<std::uint8_t> indent) {
  return indent ? json::EncodeOptions::indented(*indent) : json::EncodeOptions::compact();
}

Result<std::string> json_text(const Scalar& map, std::optional<std::uint8_t> indent) {
  std::string out;
  TM_TRY(json::encode_to_vec(map, out, options_of(indent)));
  return document_text_from_bytes(std::move(out));
}

}  // namespace

Result<std::string> DataType::into_json(std::optional<std::uint8_t> indent) const {
  return json_text(to_scalar(), indent);
}

Result<std::string> Field::into_json(std::optional<std::uint8_t> indent) const {
  return json_text(to_scalar(), indent);
}

}  // namespace tessmar
