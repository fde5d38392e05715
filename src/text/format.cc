/*
 * Picks a structured text format, from a name, a MIME type, a path or the content itself, and
 * routes decoding and encoding to that format's module. Decoding comes in variants for one value,
 * for every document and for content of unknown format, which is tried as JSON, then TOML, and
 * otherwise taken as YAML. Encoding goes either to a string or to a byte writer. A decoded value
 * can then pass through placeholder expansion and be fitted to a field.
 */
#include "text/format.h"

#include <string>

#include "codec/decode_limits.h"
#include "codec/indent.h"
#include "field/field.h"
#include "iobase/byte_stream.h"
#include "json/document.h"
#include "json/encode.h"
#include "serie/coerce_value.h"
#include "text/display.h"
#include "text/placeholder.h"
#include "toml/toml.h"
#include "unicode/unicode.h"
#include "value/canonical.h"
#include "yaml/yaml.h"

namespace tessmar::text {
namespace {

// Used where the caller passes no limits, so format inference keeps the same input ceiling as
// default decoding.
constexpr std::uint64_t kDefaultInputBytes = codec::DecodeLimits{}.max_input_bytes;

Error format_error() { return Error(err::Codec{"format", 0, "expected json, jsonl/ndjson, yaml/yml, or toml"}); }

// The flag chooses between the TOML decoder for raw bytes and the one for text. Taking the front
// relies on a successful decode giving at least one document.
Result<Scalar> toml_document(std::string_view text, const codec::DecodeLimits& limits, bool check_utf8) {
  TM_ASSIGN_OR_RETURN(std::vector<Scalar> documents,
                      check_utf8 ? toml::decode_documents(text, limits) : toml::decode_documents_text(text, limits));
  return std::move(documents.front());
}

Result<Scalar> decode_by_format(std::string_view bytes, Format format, const codec::DecodeLimits& limits,
                                bool check_utf8) {
  // Only the TOML branch looks at the UTF-8 flag; the other decoders are called the same way for
  // bytes and for text.
  switch (format) {
    case Format::Json: return json::decode_with_limits(bytes, limits);
    case Format::JsonLines: {
      TM_ASSIGN_OR_RETURN(std::vector<Scalar> lines, json::decode_lines_with_limits(bytes, limits));
      return Scalar::serie(std::move(lines));
    }
    case Format::Yaml: return yaml::decode_with_limits(bytes, limits);
    case Format::Toml: return toml_document(bytes, limits, check_utf8);
  }
  return format_error();
}

// Whether some line holds more than blanks or a "#" comment.
bool has_significant_line(std::string_view text) {
  // True while only blanks have been seen on the current line. A "#" clears it until the next
  // newline, so "# a" followed by a blank line gives false, while a "k" on a third line gives
  // true.
  bool line_start = true;
  for (char c : text) {
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (!line_start || c == ' ' || c == '\t' || c == '\r') continue;
    if (c != '#') return true;
    line_start = false;
  }
  return false;
}

Status checked_structured_text(std::string_view bytes, std::uint64_t max_input_bytes) {
  // Size is tested first, so an oversized input is refused without scanning it for UTF-8. The
  // limit itself serves as the error's position.
  if (bytes.size() > max_input_bytes) {
    return Error(err::Codec{"format", max_input_bytes, "input byte limit exceeded"});
  }
  if (const auto bad = unicode::first_invalid_utf8(bytes)) {
    return Error(err::Codec{"format", *bad, "structured-text content is not valid UTF-8"});
  }
  return ok_status();
}

}  // namespace

namespace {

// JSON must stay the first row, because the error text built from this table leaves out the comma
// for that format alone.
constexpr std::pair<std::string_view, Format> kFormatMimes[] = {
    {"application/json", Format::Json},
    {"application/x-ndjson", Format::JsonLines},
    {"application/yaml", Format::Yaml},
    {"application/toml", Format::Toml},
};

}  // namespace

std::optional<Format> format_from_mime_type_opt(const MimeType& mime) {
  const std::string_view essence = mime.as_str();
  // Compares the whole text exactly, so another spelling of the same kind of content finds no
  // format here.
  for (const auto& [text, format] : kFormatMimes) {
    if (essence == text) return format;
  }
  return std::nullopt;
}

Result<Format> format_from_mime_type(const MimeType& mime) {
  if (const std::optional<Format> format = format_from_mime_type_opt(mime)) return *format;
  std::string reason = "expected one of ";
  for (const auto& [text, format] : kFormatMimes) {
    // Puts a comma before each entry except the JSON one, giving "application/json,
    // application/x-ndjson" and so on.
    if (format != Format::Json) reason += ", ";
    reason += text;
  }
  reason += ", got ";
  reason += mime.as_str();
  return Error(err::Parse{"structured text format", 0, std::move(reason)});
}

Result<Format> format_from_mime_type(const MediaType& media_type) { return format_from_mime_type(media_type.mime()); }

Result<Format> parse_format(std::string_view text) {
  const std::string_view spelling = unicode::trim_white_space(text);
  // Both special spellings are ten bytes long, so other lengths skip the copy. Only ASCII capitals
  // are lowered, which lets "JSON-Lines" match.
  if (spelling.size() == 10) {
    std::string lower(spelling);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "json_lines" || lower == "json-lines") return Format::JsonLines;
  }
  // A slash marks a MIME type; anything else is looked up as a file extension.
  Result<MimeType> mime = spelling.find('/') != std::string_view::npos ? MimeType::from_essence(spelling)
                                                                       : MimeType::from_extension(spelling);
  // An unknown spelling and a known type without a structured format end in the same error, so
  // callers cannot tell them apart.
  if (!mime.ok()) return format_error();
  if (const std::optional<Format> format = mime->format()) return *format;
  return format_error();
}

Result<Format> format_of_path(std::string_view path) {
  const std::optional<std::string_view> extension = mime_type::path_extension(path);
  // The error points at the end of the path, where an extension would have stood.
  if (!extension) return Error(err::Codec{"format", path.size(), "path has no supported UTF-8 extension"});
  return parse_format(*extension);
}

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Json: return "json";
    // Differs from the usual file extensions, but the format parser accepts this spelling through
    // its ten-byte check.
    case Format::JsonLines: return "json_lines";
    case Format::Yaml: return "yaml";
    case Format::Toml: return "toml";
  }
  return "json";
}

Result<Scalar> decode_all(std::string_view bytes, Format format, const codec::DecodeLimits& limits) {
  return decode_by_format(bytes, format, limits, true);
}

// For text already known to be UTF-8: the TOML branch then uses its text decoder, and the other
// formats behave as they do for bytes.
Result<Scalar> decode_all_text(std::string_view text, Format format, const codec::DecodeLimits& limits) {
  return decode_by_format(text, format, limits, false);
}

Result<std::vector<Scalar>> decode_every(std::string_view bytes, Format format, const codec::DecodeLimits& limits) {
  switch (format) {
    case Format::Json: return json::decode_sequence_with_limits(bytes, limits);
    // Lines stay separate list items here, while the single-value decoders wrap them in one
    // sequence.
    case Format::JsonLines: return json::decode_lines_with_limits(bytes, limits);
    case Format::Yaml: return yaml::decode_documents(bytes, limits);
    case Format::Toml: return toml::decode_documents(bytes, limits);
  }
  return format_error();
}

std::optional<std::pair<Format, Scalar>> recognize(std::string_view text, const codec::DecodeLimits& limits) {
  // Any JSON failure, even an exceeded limit, only means "not JSON" here; the error is dropped and
  // the next format is tried.
  if (Result<Scalar> json = json::decode_with_limits(text, limits); json.ok()) {
    return std::pair{Format::Json, std::move(json).value()};
  }
  // Blank or comment-only text is a valid empty TOML document, so without this test it would be
  // taken for TOML. Returning nothing leaves it to the callers, which treat it as YAML.
  if (!has_significant_line(text) || text.size() > limits.max_input_bytes) return std::nullopt;
  // Tried before YAML is assumed, because YAML accepts far more: "a = 1" is a TOML pair but would
  // also pass as a plain YAML string.
  if (Result<Scalar> toml = toml::decode_with_limits(text, limits); toml.ok()) {
    return std::pair{Format::Toml, std::move(toml).value()};
  }
  return std::nullopt;
}

Result<Format> infer(std::string_view bytes) {
  TM_TRY(checked_structured_text(bytes, kDefaultInputBytes));
  // The text is fully decoded just to learn its format, and the value is thrown away. Callers that
  // need both should use the variant that returns the pair.
  if (auto found = recognize(bytes, codec::DecodeLimits{})) return found->first;
  // A fallback, not a finding: YAML is not parsed here, so broken YAML such as "a: [" still gets
  // this answer without an error.
  return Format::Yaml;
}

Result<std::pair<Format, Scalar>> decode_inferred(std::string_view bytes, const codec::DecodeLimits& limits) {
  TM_TRY(checked_structured_text(bytes, limits.max_input_bytes));
  if (auto found = recognize(bytes, limits)) return std::move(*found);
  // Here the fallback is really decoded, so input that fits none of the formats fails with the
  // YAML error.
  TM_ASSIGN_OR_RETURN(Scalar value, yaml::decode_with_limits(bytes, limits));
  return std::pair{Format::Yaml, std::move(value)};
}

namespace {

// JSON lines: each element of a sequence, or the value alone, one line each.
template <class Line>
Status each_line(const Scalar& value, Line line) {
  // Checks depth before the element is written, and counts it from zero for each element, so the
  // outer sequence adds no level. Lines written before a refused element remain in the output.
  auto checked = [&](const Scalar& element) -> Status {
    TM_TRY(json::check_encoding_depth(element, 0, json::kEncodeDepthLimit, "json"));
    return line(element);
  };
  // A value that is not a sequence becomes a single line, and an empty sequence writes nothing at
  // all.
  if (const ScalarList* items = value.items()) {
    for (const Scalar& element : *items) TM_TRY(checked(element));
    return ok_status();
  }
  return checked(value);
}

}  // namespace

Status encode_document(const Scalar& value, std::string& out, Format format, Indent indent) {
  switch (format) {
    case Format::Json: return json::encode_to_vec(value, out, indent);
    case Format::JsonLines:
      return each_line(value, [&](const Scalar& element) -> Status {
        // The variant without a depth check suffices because the element was checked just before
        // this call.
        TM_TRY(json::encode_to_vec_unchecked(out, element, indent));
        // Ends every line, the last one included, so outputs can be joined end to end.
        out.push_back('\n');
        return ok_status();
      });
    case Format::Yaml: return yaml::encode_to_vec(value, out, indent);
    case Format::Toml: return toml::encode_to_vec(value, out, indent);
  }
  return ok_status();
}

Status encode_document(const Scalar& value, iobase::ByteWriter& out, Format format) {
  switch (format) {
    case Format::Json:
      // Done before the first byte goes out, so a value nested too deeply leaves the writer
      // untouched.
      TM_TRY(json::check_encoding_depth(value, 0, json::kEncodeDepthLimit, "json"));
      return json::encode_into(out, value);
    case Format::JsonLines:
      return each_line(value, [&](const Scalar& element) -> Status {
        TM_TRY(json::encode_into(out, element));
        return out.write_all("\n");
      });
    case Format::Yaml:
      // Shares JSON's depth limit; the label only makes the error name the right format.
      TM_TRY(json::check_encoding_depth(value, 0, json::kEncodeDepthLimit, "yaml"));
      TM_TRY(yaml::write_block(value, out, 0, yaml::BlockPosition::Root, 2));
      return out.write_all("\n");
    case Format::Toml: return toml::write_document(value, out);
  }
  return ok_status();
}

Result<std::string> encode_to_vec(const Scalar& value, Format format, Indent indent) {
  std::string out;
  // On failure the partly filled string is discarded and only the error is returned.
  TM_TRY(encode_document(value, out, format, indent));
  return out;
}

Result<Scalar> apply_placeholders(Scalar value, std::string_view input, Format format, const DecodeOptions& options) {
  // Merely supplying placeholders is enough for the JSON formats to be refused, even if the input
  // contains none.
  if (options.placeholders.has_value()) {
    if (format == Format::Json || format == Format::JsonLines) {
      return Error(err::InvalidRecord{"$.placeholders", "expected a format with placeholder support (yaml, toml), got " +
                                                            std::string(format_name(format))});
    }
    // Looks in the raw input, not the decoded value, so that documents without an opening marker
    // skip the walk through the whole value.
    if (input.find("{{") != std::string_view::npos) {
      std::string path = "$";
      TM_ASSIGN_OR_RETURN(value, placeholder::expand_value(std::move(value), *options.placeholders, path));
    }
  }
  // Without a field there is no type to fit, so the value is returned after expansion alone.
  if (options.field == nullptr) return value;
  // Runs after expansion, so that substituted values are converted too, and before the canonical
  // step, which takes the coerced value.
  TM_ASSIGN_OR_RETURN(Scalar coerced, serie::coerce_value(std::move(value), *options.field));
  return tessmar::value::canonical::canonical_for_field(*options.field, std::move(coerced));
}

}  // namespace tessmar::text

namespace tessmar::text::io {

Error expected_format_error(const MediaType& media_type) {
  // The media type comes from outside, so at most 64 bytes of it enter the message, plus an
  // ellipsis when it was cut.
  return Error(err::Codec{"text", 0, "expected json, jsonl, yaml, or toml, got " + display::bounded_text(media_type, 64)});
}

}  // namespace tessmar::text::io
