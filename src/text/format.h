// The structured text formats (json, jsonl, yaml, toml): the format a media
// type or a spelling names, and whole documents decoded, inferred and encoded
// by format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "media_type/media_type.h"
#include "mime_type/mime_type.h"
#include "scalar/scalar.h"

namespace tessmar {
class Field;
namespace codec {
struct DecodeLimits;
struct Indent;
}
namespace iobase {
class ByteWriter;
}
}  // namespace tessmar

namespace tessmar::text {

/// The format one of the four MIME essences names (application/json,
/// application/x-ndjson, application/yaml, application/toml, compared as
/// text), else the `Parse` error of target "structured text format" at 0
/// naming the four and the given one.
Result<Format> format_from_mime_type(const MimeType& mime);
/// `format_from_mime_type` of a media type's base; encodings and charset
/// play no part.
Result<Format> format_from_mime_type(const MediaType& media_type);
/// The same derivation, none where it fails.
std::optional<Format> format_from_mime_type_opt(const MimeType& mime);

/// The format a caller spells: "json_lines" or "json-lines", a MIME essence
/// (a text holding "/"), or a filename extension, white space around it and
/// case ignored; MIME types name a format by their type or a "+json" or
/// "+yaml" suffix. Anything else is the codec error of format "format" at 0,
/// "expected json, jsonl/ndjson, yaml/yml, or toml".
Result<Format> parse_format(std::string_view text);
/// The format a path's file extension names (by `parse_format`). A path
/// whose last component has no extension (none, ".", "..", a dot file, no
/// dot) fails with the codec error of format "format" at the path's length,
/// "path has no supported UTF-8 extension".
Result<Format> format_of_path(std::string_view path);
/// "json", "json_lines", "yaml" or "toml".
std::string_view format_name(Format format);

/// The whole input as one value: json one document, json_lines one `serie`
/// of every line's value, yaml one document, toml the root table (its input
/// length and UTF-8 tested first, as format "toml").
Result<Scalar> decode_all(std::string_view bytes, Format format, const codec::DecodeLimits& limits);
/// `decode_all` of a text known to be UTF-8.
Result<Scalar> decode_all_text(std::string_view text, Format format, const codec::DecodeLimits& limits);
/// Every document of the input: json every value of a sequence, json_lines
/// every line's value, yaml every document, toml its one document.
Result<std::vector<Scalar>> decode_every(std::string_view bytes, Format format, const codec::DecodeLimits& limits);

/// json or toml with the value the text decodes to, or nothing: a text
/// without a line other than blanks and "#" comments is never TOML.
std::optional<std::pair<Format, Scalar>> recognize(std::string_view text, const codec::DecodeLimits& limits);
/// The format of a document under the default limits: json, toml, or yaml
/// for everything else. Longer than 64 MiB, or not UTF-8, fails with the
/// codec error of format "format".
Result<Format> infer(std::string_view bytes);
/// The inferred format and the value, YAML decoded only when neither JSON
/// nor TOML reads the text.
Result<std::pair<Format, Scalar>> decode_inferred(std::string_view bytes, const codec::DecodeLimits& limits);

/// How the writers lay out a document (codec/indent.h).
using Indent = codec::Indent;

/// Appends one value as a document of a format, after the depth check each
/// format needs (128 levels; TOML its reader's 64 too): json one value,
/// json_lines each element of a sequence (or the value alone) as one JSON
/// value and a line feed, yaml a document ending with a line feed, toml one
/// line per entry of the root record. Laid out by the indent.
Status encode_document(const Scalar& value, std::string& out, Format format, Indent indent);
/// The same document, compact (YAML in blocks with a step of 2), into a
/// byte writer: a charset writer, which encodes it on the way out.
Status encode_document(const Scalar& value, iobase::ByteWriter& out, Format format);

/// The document of a value in a format, as bytes (`encode_document`).
Result<std::string> encode_to_vec(const Scalar& value, Format format, Indent indent);

/// The values template placeholders resolve to, and whether the process
/// environment is asked too.
struct PlaceholderSettings {
  std::vector<std::pair<std::string, Scalar>> variables;
  bool environment = false;
};

/// What acts on a decoded value: placeholders, then the field it is coerced to.
struct DecodeOptions {
  const Field* field = nullptr;
  std::optional<PlaceholderSettings> placeholders;
};

/// The decoded value finished by the options: with placeholders, json and
/// json_lines are refused (`InvalidRecord` at "$.placeholders"), yaml and toml
/// whose text holds "{{" have their placeholders expanded; with a field, the
/// value coerced and made canonical for it.
Result<Scalar> apply_placeholders(Scalar value, std::string_view input, Format format, const DecodeOptions& options);

}  // namespace tessmar::text

namespace tessmar::text::io {

/// The failure of a structured read whose media types name no format: the
/// `Codec` error of format "text" at 0, "expected json, jsonl, yaml, or
/// toml, got " and the media type's text cut to 64 bytes ("…" when cut).
Error expected_format_error(const MediaType& media_type);

}  // namespace tessmar::text::io
