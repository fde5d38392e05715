// Media types: a base MIME type, its ordered content codings and a charset.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "coding/content_coding.h"
#include "error/error.h"
#include "mime_type/mime_type.h"

namespace tessmar {

class HashSink;

/// The encodings of a media type, innermost first: never empty, immutable
/// while shared between media types.
using EncodingList = std::shared_ptr<const std::vector<MimeType>>;

/// A base MIME type with an ordered list of content codings (innermost first)
/// and an optional charset.
class MediaType {
 public:
  /// The default media type: application/octet-stream, no encodings, no charset.
  MediaType() = default;
  /// A media type of its parts; the encodings in the order they were applied,
  /// each of them an encoding (lists from outside go through `from_parts`).
  MediaType(MimeType mime, std::optional<Charset> charset, std::vector<MimeType> encodings)
      : mime_(std::move(mime)), charset_(charset), encodings_(share(std::move(encodings))) {}

  /// The shared list of the encodings (absent when there are none), else a
  /// `Parse` error of target "media type encoding" at the index of the first
  /// that is not an encoding.
  static Result<EncodingList> check_encoding(std::vector<MimeType> encodings);
  /// A media type of a base and checked encodings, with no charset.
  static Result<MediaType> from_parts(MimeType base, std::vector<MimeType> encodings);
  /// The base and encoding a compound extension (tgz, tbz, tbz2, txz, tzst, svgz) names.
  static std::optional<std::pair<MimeType, MimeType>> compound_extension(std::string_view extension);
  /// The media type one extension names; the default when it names none.
  static MediaType from_extension(std::string_view extension);
  /// The media type the extensions of a path's file name name; never fails.
  static MediaType from_path(std::string_view path);
  /// The media type of free text: a MIME type, an extension, a file name or a
  /// path, or a base followed by ";charset=" and ";encodings=" attributes.
  static Result<MediaType> parse(std::string_view text);
  /// The JSON forms: an object with "base" (required), "charset" (a name or
  /// null) and "encodings" (an array), other members skipped and none twice;
  /// or an array of the same three by position, the last ones optional. MIME
  /// texts read as `MimeType::parse` reads them. JSON errors carry the line
  /// and column; the coding check's refusal is answered as it stands.
  static Result<MediaType> from_json(std::string_view json);
  /// The media type two HTTP header values describe: the base and charset from
  /// Content-Type ("application/octet-stream" when absent), the encodings from
  /// the comma-separated codings of Content-Encoding in their order.
  static Result<MediaType> from_content_headers(std::optional<std::string_view> content_type,
                                                std::optional<std::string_view> content_encoding);
  /// The media type the leading bytes of a content reveal: a signature or
  /// the opening of a text in the first 64 bytes; a gzip, zstd or zlib
  /// payload is decoded (64 bytes at most) and looked through, at most four
  /// layers deep, the layers peeled becoming the encodings. None when
  /// nothing is recognised; never fails.
  static std::optional<MediaType> sniff(std::string_view bytes);
  /// A sniffed base with the coding layers peeled from it, outermost first;
  /// application/octet-stream when a layer is no coding.
  static MediaType from_sniffed_layers(MimeType base, std::vector<MimeType> layers);
  /// The encodings of a Content-Encoding value, item by item with
  /// `MimeType::from_content_coding`; the first failure is answered.
  static Result<std::vector<MimeType>> content_encodings(std::string_view value);

  /// The essence, then ";charset=" and the charset name, then ";encodings="
  /// and the codings joined by ",".
  std::string fmt() const;
  /// The compact JSON object: "base", "charset" when set, then "encodings" (always, maybe empty).
  std::string into_json() const;
  /// The debugging form: MediaType { base: ..., charset: ..., encodings: ... }.
  std::string debug() const;

  const MimeType& mime() const { return mime_; }
  const MimeType& base() const { return mime_; }
  const std::optional<Charset>& charset() const { return charset_; }
  /// The encodings, innermost first; empty when there are none.
  std::span<const MimeType> encodings() const {
    if (!encodings_) return {};
    return {encodings_->data(), encodings_->size()};
  }
  /// The shared list itself; absent when there are no encodings.
  const EncodingList& encoding_list() const { return encodings_; }
  /// Whether there are encodings; the other predicates are the base's.
  bool is_encoded() const { return encodings_ != nullptr; }
  bool is_known() const { return mime_.is_known(); }
  bool is_text() const { return mime_.is_text(); }
  bool is_structured() const { return mime_.is_structured(); }
  bool is_textual() const { return mime_.is_textual(); }
  bool is_binary() const { return mime_.is_binary(); }
  bool is_tabular() const { return mime_.is_tabular(); }
  bool is_encoding() const { return mime_.is_encoding(); }
  bool is_archive() const { return mime_.is_archive(); }
  bool is_directory() const { return mime_.is_directory(); }
  bool is_filesystem() const { return mime_.is_filesystem(); }
  bool is_io() const { return mime_.is_io(); }
  void set_charset(std::optional<Charset> charset) { charset_ = charset; }

  /// Adds an encoding as the new outermost layer; a list shared with another
  /// media type is copied first. A type that is not an encoding is refused
  /// (target "media type encoding", at the number of encodings) and nothing changes.
  Status push_encoding(MimeType encoding);
  /// Replaces the list of encodings (none removes it); an equal list keeps the
  /// one already shared. A type that is not an encoding is refused as
  /// `check_encoding` refuses it, and nothing changes.
  Status set_encodings(std::vector<MimeType> encodings);
  /// The content coding of the last encoding (gzip, zlib or zstd), else identity.
  ContentCoding outermost_encoding() const;
  /// The media type of the bytes once `coding` is removed: the last encoding
  /// goes when it is that coding; the base and charset stay.
  MediaType without_coding(ContentCoding coding) const;

  /// Feeds the stable walk: the essence as text, the charset's number as an
  /// optional u64, then the encodings as an optional list of essence texts
  /// (absent when there are none).
  void hash(HashSink& sink) const;

  friend bool operator==(const MediaType& a, const MediaType& b) {
    if (!(a.mime_ == b.mime_) || a.charset_ != b.charset_) return false;
    const auto x = a.encodings(), y = b.encodings();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  }

 private:
  static EncodingList share(std::vector<MimeType> encodings) {
    if (encodings.empty()) return nullptr;
    // Made mutable, so the only holder of a list may grow it in place.
    return std::make_shared<std::vector<MimeType>>(std::move(encodings));
  }

  MimeType mime_{KnownMime::OctetStream};
  std::optional<Charset> charset_;
  EncodingList encodings_;
};

}  // namespace tessmar
