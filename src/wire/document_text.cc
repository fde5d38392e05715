// Data types and fields as JSON documents: the map form handed to the JSON writer.
#include <optional>
#include <string>

#include "datatype/datatype.h"
#include "field/field.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "toml/toml.h"
#include "unicode/unicode.h"
#include "yaml/yaml.h"

namespace tessmar {
namespace {

// The length of the invalid sequence at the start of `rest`: the lead byte and
// the continuation bytes that could still begin a character with it; none when
// the text ends inside a sequence that could still be completed.
std::optional<std::size_t> invalid_sequence_length(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t width = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (i == rest.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return i;
  }
  return width;  // not reached: a whole valid character would have decoded
}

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
  const std::optional<std::size_t> length = invalid_sequence_length(rest);
  std::string description = length ? "invalid utf-8 sequence of " + std::to_string(*length) + " bytes from index "
                                   : std::string("incomplete utf-8 byte sequence from index ");
  description += std::to_string(valid);
  return Error(err::Codec{"text", valid, "expected UTF-8 output, got " + description});
}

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

Result<std::string> DataType::into_json(std::optional<std::uint8_t> indent) const {
  return json_text(to_scalar(), indent);
}

Result<std::string> DataType::into_yaml(std::optional<std::uint8_t> indent) const {
  return yaml_text(to_scalar(), indent);
}

Result<std::string> DataType::into_toml(std::optional<std::uint8_t> indent) const {
  return toml_text(to_scalar(), indent);
}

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
