// MIME types: one of the known types, or a custom essence "type/subtype".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"
#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

/// The known MIME types, in table order; the order is part of the value.
enum class KnownMime : std::uint8_t {
  OctetStream, Json, JsonLines, Yaml, Toml, Csv, Tsv, Parquet, ArrowFile, ArrowStream, Avro, Orc, Puffin,
  PlainText, KeyValue, Ullink, Fix, Fixul, Fixml, Markdown, Html, Css, JavaScript, Xml, Pdf, Cbor, MessagePack,
  Protobuf, Sqlite3, Png, Jpeg, Gif, WebP, Svg, Mp3, Wav, Ogg, Flac, Mp4, WebM, Woff, Woff2, Ttf, Otf, Xls, Xlsx,
  Ods, Doc, Docx, Gzip, Zstd, Brotli, Zlib, Compress, Bzip2, Xz, Lz4, Snappy, Zip, SevenZip, Rar, Tar, Directory,
  File,
};

/// The number of known MIME types.
inline constexpr std::size_t kKnownMimeCount = static_cast<std::size_t>(KnownMime::File) + 1;

/// The structured text formats a value is written in as one document.
enum class Format : std::uint8_t { Json, JsonLines, Yaml, Toml };

/// A MIME type: one of the known types, or a custom essence kept in lower case.
class MimeType {
 public:
  /// The known type.
  MimeType(KnownMime known) : tag_(static_cast<std::uint8_t>(known)) {}  // NOLINT: a known type is a type
  /// A MIME essence (a text holding "/") or a filename extension, blanks and
  /// tabs around it ignored; positions count bytes of the text given.
  static Result<MimeType> parse(std::string_view text);
  /// The known type whose essence (or alias) the text spells without regard
  /// to ASCII case, else a custom type whose type and subtype are restricted
  /// names. `Parse` errors under `target` at `base` plus offsets into the text.
  static Result<MimeType> from_essence(std::string_view essence, StaticText target = "MIME type",
                                       std::size_t base = 0);
  /// The known type a filename extension names (blanks, tabs and one leading
  /// "." removed, case ignored); `Parse` errors of target "MIME extension".
  static Result<MimeType> from_extension(std::string_view extension);
  /// The MIME type of a Content-Type header value: the essence, then
  /// parameters "; name=value" whose values are tokens or quoted strings.
  /// Failures are `Parse` errors of target "content type".
  static Result<MimeType> from_content_type(std::string_view text);
  /// The encoding one HTTP Content-Encoding token names (gzip, zstd, br,
  /// deflate for zlib, compress), blanks and tabs around it ignored, case
  /// ignored. Failures are `Parse` errors of target "content coding" at the
  /// number of leading blanks.
  static Result<MimeType> from_content_coding(std::string_view token);
  /// The known type the extension of a path's last name names (by
  /// `from_extension`, whose refusals pass through); a name with no
  /// extension (see `mime_type::path_extension`) or one that is not UTF-8 is
  /// the `Parse` error of target "MIME path" at the path's length, "path has
  /// no supported UTF-8 extension".
  static Result<MimeType> from_path(std::string_view path);
  /// Reads a JSON string with `parse`; any other JSON value is refused.
  static Result<MimeType> from_json(std::string_view json);
  /// The type a binary signature in the first 64 bytes shows (the longest
  /// match, the later one of equal length), else application/zlib for a
  /// zlib header in the first two bytes; none otherwise.
  static std::optional<MimeType> sniff_magic(std::string_view bytes);
  /// The type the opening characters of a text show, after a byte-order
  /// mark and leading blanks in the first 64 bytes: JSON, YAML, XML, SVG or
  /// HTML; none otherwise (TOML and JSON Lines are never sniffed).
  static std::optional<MimeType> sniff_text(std::string_view bytes);

  /// The canonical essence of a known type, or the stored text of a custom one.
  std::string_view as_str() const;
  /// The known type, or none for a custom one.
  std::optional<KnownMime> known() const {
    if (tag_ == kCustomTag) return std::nullopt;
    return static_cast<KnownMime>(tag_);
  }
  /// Whether the type is in the table of known types.
  bool is_known() const { return tag_ != kCustomTag; }
  bool is(KnownMime known) const { return tag_ == static_cast<std::uint8_t>(known); }
  /// The text before the first "/".
  std::string_view top_level() const;
  /// The text after the first "/".
  std::string_view subtype() const;
  /// The text after the last "+" of the subtype, when there is one and it is not empty.
  std::optional<std::string_view> structured_suffix() const;
  /// The preferred filename extension without the dot: the table's for a known
  /// type, by structured-syntax suffix (xml, json, yaml, cbor) for a custom one.
  std::optional<std::string_view> extension() const;
  bool is_application() const { return top_level() == "application"; }
  bool is_audio() const { return top_level() == "audio"; }
  bool is_font() const { return top_level() == "font"; }
  bool is_haptics() const { return top_level() == "haptics"; }
  bool is_image() const { return top_level() == "image"; }
  bool is_message() const { return top_level() == "message"; }
  bool is_model() const { return top_level() == "model"; }
  bool is_multipart() const { return top_level() == "multipart"; }
  bool is_text() const { return top_level() == "text"; }
  bool is_video() const { return top_level() == "video"; }

  /// Types with a syntax of their own: the tabular ones, JSON, YAML, TOML,
  /// XML and the binary object formats, or a json, yaml, toml, cbor or xml suffix.
  bool is_structured() const;
  /// Types read as text: every "text/" type, JSON, JSON Lines, YAML, TOML,
  /// Markdown, SVG, or an xml, json, yaml or toml suffix.
  bool is_textual() const;
  /// Types that are neither textual nor left undecided: the binary formats
  /// and every image, audio, video and font type.
  bool is_binary() const;
  /// The nine content codings (gzip through snappy).
  bool is_encoding() const { return in(KnownMime::Gzip, KnownMime::Snappy); }
  /// zip, 7z, rar and tar.
  bool is_archive() const { return in(KnownMime::Zip, KnownMime::Tar); }
  /// The types that name rows and columns.
  bool is_tabular() const {
    return in(KnownMime::Csv, KnownMime::Orc) || in(KnownMime::Xls, KnownMime::Ods);
  }
  bool is_directory() const { return is(KnownMime::Directory); }
  bool is_filesystem() const { return in(KnownMime::Directory, KnownMime::File); }
  /// Every type but the directory has a byte or record surface.
  bool is_io() const { return !is(KnownMime::Directory); }

  /// The document format the type is written in: JSON, JSON Lines, YAML,
  /// TOML, or by a json or yaml suffix.
  std::optional<Format> format() const;
  /// The HTTP content-coding token of an encoding ("gzip", "zstd", "br",
  /// "deflate" for zlib, "compress"); none for every other type.
  std::optional<std::string_view> content_coding() const;

  /// The debugging form: MimeType(Json), or MimeType(Custom("a/b")); the
  /// alternate form puts the inner form on its own indented line.
  std::string debug(bool alternate = false) const;
  /// The JSON form: a string holding the essence.
  std::string into_json() const;

  friend bool operator==(const MimeType& a, const MimeType& b) {
    return a.tag_ == b.tag_ && (a.tag_ != kCustomTag || a.custom_ == b.custom_);
  }

 private:
  static constexpr std::uint8_t kCustomTag = static_cast<std::uint8_t>(kKnownMimeCount);
  explicit MimeType(SmallString custom) : tag_(kCustomTag), custom_(std::move(custom)) {}
  bool in(KnownMime first, KnownMime last) const {
    return tag_ >= static_cast<std::uint8_t>(first) && tag_ <= static_cast<std::uint8_t>(last);
  }

  std::uint8_t tag_;
  SmallString custom_;
};

namespace mime_type {

/// `MimeType::content_coding` of an encoding.
inline std::optional<std::string_view> http_content_coding(const MimeType& encoding) {
  return encoding.content_coding();
}

/// The extension of a path's last component: the text after its last ".",
/// possibly empty. POSIX components: repeated and trailing separators and
/// "." past the first component do not count. None when the last component
/// is empty, "." or "..", or has no "." past its first byte.
std::optional<std::string_view> path_extension(std::string_view path);

/// A text without its blanks and tabs at both ends, and how many bytes went at the front.
struct Trimmed {
  std::string_view text;
  std::size_t front;
};
/// The text without U+0020 and U+0009 at both ends (no other white space).
Trimmed trim_optional_whitespace(std::string_view text);

/// Whether a byte is an HTTP token character.
bool is_token_char(char c);

/// The charset the "charset" parameter of a Content-Type value names (quotes
/// around it dropped), none without one, or the reader's error.
Result<std::optional<Charset>> content_type_charset(std::string_view text);

/// Checks one part of an essence as a restricted name (1 to 127 bytes, a
/// letter or digit first, then letters, digits and !#$&+-.^_); the part word
/// "type" selects the type messages, any other the subtype ones.
Status check_restricted_name(std::string_view name, StaticText target, std::size_t base, std::string_view part);

}  // namespace mime_type

}  // namespace tessmar
