// MIME types (an essence "type/subtype", known ones from a table) and media
// types (a MIME type with an optional charset and content codings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"
#include "error/error.h"

namespace tessmar {

class HashSink;

/// A MIME type: one of the known types, or a custom essence kept in lower case.
class MimeType {
 public:
  /// The essence text, trimmed of spaces and tabs first.
  static Result<MimeType> parse(std::string_view text);
  /// The MIME type of an essence (type "/" subtype, each a token): a known
  /// type matched without regard to case, else a custom type. Failures are
  /// `Parse` errors of target "mime type".
  static Result<MimeType> from_essence(std::string_view essence);
  /// The known MIME type registered for a filename extension (a leading "."
  /// allowed, case ignored): "unknown filename extension", or "expected one
  /// non-empty filename extension".
  static Result<MimeType> from_extension(std::string_view extension);

  /// The canonical essence of a known type, or the stored text of a custom one.
  std::string_view as_str() const;
  /// Whether the type is in the table of known types.
  bool is_known() const { return known_.has_value(); }
  /// The MIME type of a Content-Type header value: the essence, then
  /// parameters "; name=value" whose values are tokens or quoted strings.
  /// Failures are `Parse` errors of target "content type".
  static Result<MimeType> from_content_type(std::string_view text);

  friend bool operator==(const MimeType& a, const MimeType& b) { return a.as_str() == b.as_str(); }

 private:
  std::optional<std::uint16_t> known_;
  std::string custom_;
};

namespace mime_type {

/// The HTTP content-coding token of an encoding MIME type ("gzip" for
/// application/gzip), or none when HTTP registers no token for it.
std::optional<std::string_view> http_content_coding(const MimeType& encoding);

/// The text without spaces and tabs at both ends.
std::string_view trim_optional_whitespace(std::string_view text);

}  // namespace mime_type

/// A MIME type with an optional charset and an ordered list of content codings.
class MediaType {
 public:
  MediaType() = default;
  /// A media type of its parts; the encodings in the order they were applied.
  MediaType(MimeType mime, std::optional<Charset> charset, std::vector<MimeType> encodings)
      : mime_(std::move(mime)), charset_(charset), encodings_(std::move(encodings)) {}
  /// The media type two HTTP header values describe: the base and charset from
  /// Content-Type ("application/octet-stream" when absent), the encodings from
  /// the comma-separated codings of Content-Encoding in their order.
  static Result<MediaType> from_content_headers(std::optional<std::string_view> content_type,
                                                std::optional<std::string_view> content_encoding);
  /// Reads "essence[;charset=name][;encodings=a,b]", the text `fmt` writes;
  /// parameters are matched without regard to case. `Parse` errors of target
  /// "media type", or the failure of the essence or charset read.
  static Result<MediaType> parse(std::string_view text);
  /// The essence, then ";charset=" and the charset name, then ";encodings="
  /// and the codings joined by ",".
  std::string fmt() const;

  const MimeType& mime() const { return mime_; }
  const std::optional<Charset>& charset() const { return charset_; }
  const std::vector<MimeType>& encodings() const { return encodings_; }
  /// Feeds the stable walk: the essence as text, the charset's number as an
  /// optional u64, then the encodings as an optional list of essence texts
  /// (absent when there are none).
  void hash(HashSink& sink) const;

 private:
  MimeType mime_;
  std::optional<Charset> charset_;
  std::vector<MimeType> encodings_;
};

}  // namespace tessmar
