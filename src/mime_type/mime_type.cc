/*
 * Turns text into a MIME type and answers questions about that type, driven by constant tables
 * indexed by the KnownMime value. Essences, extensions, paths and JSON strings converge on two
 * lookups: from_essence, which can also build a custom type, and from_extension, which yields
 * known types only. A value is a one-byte tag, with stored lower-case text when the tag is
 * kCustomTag. The accessors and class predicates read the table row or a bit mask for a known tag,
 * and otherwise work on the top-level name and the "+" suffix of the essence.
 */
#include "mime_type/mime_type.h"

#include <array>
#include <iterator>

#include "ascii/ascii.h"
#include "ascii/ascii_case.h"
#include "json/json.h"
#include "json/tree_reader.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

using K = KnownMime;

// The known types: essence and preferred extension ("" for none), in table order.
struct KnownRow {
  std::string_view essence;
  std::string_view extension;
};
// A row's index is the numeric value of its KnownMime enumerator: from_essence casts the index to
// the enum, and as_str and extension index by tag_. Adding or moving a type means the same change
// in the enum and in kNames. Essences must be lower case, since the predicates compare the text
// exactly.
constexpr KnownRow kKnown[] = {
    {"application/octet-stream", "bin"},
    {"application/json", "json"},
    {"application/x-ndjson", "jsonl"},
    {"application/yaml", "yaml"},
    {"application/toml", "toml"},
    {"text/csv", "csv"},
    {"text/tab-separated-values", "tsv"},
    {"application/vnd.apache.parquet", "parquet"},
    {"application/vnd.apache.arrow.file", "arrow"},
    {"application/vnd.apache.arrow.stream", "arrows"},
    {"application/avro", "avro"},
    {"application/vnd.apache.orc", "orc"},
    {"application/vnd.apache.puffin", "puffin"},
    {"text/plain", "txt"},
    {"text/key-value", ""},
    {"text/ullink", ""},
    {"text/fix", ""},
    {"text/fixul", ""},
    {"text/fixml", ""},
    {"text/markdown", "md"},
    {"text/html", "html"},
    {"text/css", "css"},
    {"text/javascript", "js"},
    {"application/xml", "xml"},
    {"application/pdf", "pdf"},
    {"application/cbor", "cbor"},
    {"application/vnd.msgpack", "msgpack"},
    {"application/protobuf", "pb"},
    {"application/vnd.sqlite3", "sqlite3"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},
    {"audio/ogg", "ogg"},
    {"audio/flac", "flac"},
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"font/ttf", "ttf"},
    {"font/otf", "otf"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/gzip", "gz"},
    {"application/zstd", "zst"},
    {"application/x-brotli", "br"},
    {"application/zlib", "zz"},
    {"application/x-compress", "Z"},
    {"application/x-bzip2", "bz2"},
    {"application/x-xz", "xz"},
    {"application/x-lz4", "lz4"},
    {"application/x-snappy-framed", "snappy"},
    {"application/zip", "zip"},
    {"application/x-7z-compressed", "7z"},
    {"application/vnd.rar", "rar"},
    {"application/x-tar", "tar"},
    {"inode/directory", ""},
    {"inode/file", ""},
};
// This checks the number of rows, not their order; two swapped rows would still compile and give
// one type the essence of another.
static_assert(std::size(kKnown) == kKnownMimeCount);

// The debugging names of the known types, in table order.
constexpr std::string_view kNames[] = {
    "OctetStream", "Json",     "JsonLines", "Yaml",        "Toml",     "Csv",     "Tsv",       "Parquet",
    "ArrowFile",   "ArrowStream", "Avro",   "Orc",         "Puffin",   "PlainText", "KeyValue", "Ullink",
    "Fix",         "Fixul",    "Fixml",     "Markdown",    "Html",     "Css",     "JavaScript", "Xml",
    "Pdf",         "Cbor",     "MessagePack", "Protobuf",  "Sqlite3",  "Png",     "Jpeg",      "Gif",
    "WebP",        "Svg",      "Mp3",       "Wav",         "Ogg",      "Flac",    "Mp4",       "WebM",
    "Woff",        "Woff2",    "Ttf",       "Otf",         "Xls",      "Xlsx",    "Ods",       "Doc",
    "Docx",        "Gzip",     "Zstd",      "Brotli",      "Zlib",     "Compress", "Bzip2",    "Xz",
    "Lz4",         "Snappy",   "Zip",       "SevenZip",    "Rar",      "Tar",     "Directory", "File",
};
// As with kKnown, only the count is checked; a misplaced name would show up as a wrong label in
// debug.
static_assert(std::size(kNames) == kKnownMimeCount);

// Class predicates of the known types are bit tests over the table index.
constexpr std::uint64_t span_bits(KnownMime first, KnownMime last) {
  // Both ends are included. For Json (1) through Toml (4) bits 1 to 4 are set, giving 30. File is
  // 63, the top bit of the word, so one more known type would need a wider mask.
  std::uint64_t bits = 0;
  for (auto i = static_cast<unsigned>(first); i <= static_cast<unsigned>(last); ++i) bits |= std::uint64_t{1} << i;
  return bits;
}
constexpr std::uint64_t bit(KnownMime one) { return span_bits(one, one); }
// SVG has no bit here, yet is_structured still accepts it through the "xml" suffix of its subtype.
constexpr std::uint64_t kStructured =
    span_bits(K::Json, K::Puffin) | bit(K::Xml) | span_bits(K::Cbor, K::Sqlite3) | span_bits(K::Xls, K::Ods);
// Known "text/" types such as CSV need no bit, because is_textual also tests the top-level name.
constexpr std::uint64_t kTextual = span_bits(K::Json, K::Toml) | bit(K::Markdown) | bit(K::Xml) | bit(K::Svg);
// Image, audio, video and font types are left out because is_binary finds them by top-level name.
// Directory is in neither this mask nor kTextual, so it is neither binary nor textual.
constexpr std::uint64_t kBinary = bit(K::OctetStream) | span_bits(K::Parquet, K::Puffin) |
                                  span_bits(K::Pdf, K::Sqlite3) | span_bits(K::Xls, K::Tar) | bit(K::File);

// Another essence for a known type. The spelling is not kept: "text/xml" becomes Xml, and as_str
// then gives "application/xml".
struct Alias {
  std::string_view essence;
  KnownMime type;
};
constexpr Alias kAliases[] = {
    {"application/jsonl", K::JsonLines},       {"application/ndjson", K::JsonLines},
    {"application/x-yaml", K::Yaml},           {"text/yaml", K::Yaml},
    {"application/vnd.apache.avro", K::Avro},  {"application/javascript", K::JavaScript},
    {"text/xml", K::Xml},                      {"application/msgpack", K::MessagePack},
    {"application/x-protobuf", K::Protobuf},   {"audio/x-wav", K::Wav},
    {"application/x-gzip", K::Gzip},           {"application/x-rar-compressed", K::Rar},
};

// Every spelling of an extension, the preferred one first for each type.
struct Spelling {
  std::string_view extension;
  KnownMime type;
};
// Used for lookup by from_extension, while MimeType::extension answers from kKnown, so a preferred
// extension must be entered in both tables to round-trip. Spellings are at most 8 bytes
// ("markdown", "protobuf"), and from_extension relies on that limit. Matching ignores case, so "z"
// also covers the preferred "Z".
constexpr Spelling kExtensions[] = {
    {"bin", K::OctetStream}, {"json", K::Json}, {"jsonl", K::JsonLines}, {"ndjson", K::JsonLines},
    {"yaml", K::Yaml}, {"yml", K::Yaml}, {"toml", K::Toml}, {"csv", K::Csv}, {"tsv", K::Tsv}, {"tab", K::Tsv},
    {"parquet", K::Parquet}, {"pq", K::Parquet}, {"arrow", K::ArrowFile}, {"feather", K::ArrowFile},
    {"ipc", K::ArrowFile}, {"arrows", K::ArrowStream}, {"avro", K::Avro}, {"orc", K::Orc}, {"puffin", K::Puffin},
    {"txt", K::PlainText}, {"log", K::PlainText}, {"text", K::PlainText}, {"md", K::Markdown},
    {"markdown", K::Markdown}, {"html", K::Html}, {"htm", K::Html}, {"css", K::Css}, {"js", K::JavaScript},
    {"cjs", K::JavaScript}, {"mjs", K::JavaScript}, {"xml", K::Xml}, {"pdf", K::Pdf}, {"cbor", K::Cbor},
    {"msgpack", K::MessagePack}, {"mpk", K::MessagePack}, {"pb", K::Protobuf}, {"protobuf", K::Protobuf},
    {"sqlite3", K::Sqlite3}, {"db", K::Sqlite3}, {"sqlite", K::Sqlite3}, {"png", K::Png}, {"jpg", K::Jpeg},
    {"jpe", K::Jpeg}, {"jpeg", K::Jpeg}, {"gif", K::Gif}, {"webp", K::WebP}, {"svg", K::Svg}, {"mp3", K::Mp3},
    {"wav", K::Wav}, {"wave", K::Wav}, {"ogg", K::Ogg}, {"oga", K::Ogg}, {"flac", K::Flac}, {"mp4", K::Mp4},
    {"m4v", K::Mp4}, {"webm", K::WebM}, {"woff", K::Woff}, {"woff2", K::Woff2}, {"ttf", K::Ttf}, {"otf", K::Otf},
    {"xls", K::Xls}, {"xlsx", K::Xlsx}, {"ods", K::Ods}, {"doc", K::Doc}, {"docx", K::Docx}, {"gz", K::Gzip},
    {"gzip", K::Gzip}, {"zst", K::Zstd}, {"zstd", K::Zstd}, {"br", K::Brotli}, {"zz", K::Zlib}, {"zlib", K::Zlib},
    {"z", K::Compress}, {"bz2", K::Bzip2}, {"bzip2", K::Bzip2}, {"xz", K::Xz}, {"lz4", K::Lz4},
    {"snappy", K::Snappy}, {"sz", K::Snappy}, {"zip", K::Zip}, {"7z", K::SevenZip}, {"rar", K::Rar},
    {"tar", K::Tar},
};
// Guards against a row being added or dropped unnoticed; update the number along with the table.
static_assert(std::size(kExtensions) == 83);

bool iequals(std::string_view a, std::string_view b) { return ascii::equal_ignore_case(a, b); }

// The position is a byte offset into the text the caller was given, so callers add the offset of
// the piece they are checking.
Error parse_error(StaticText target, std::size_t position, std::string reason) {
  return Error(err::Parse{target, position, std::move(reason)});
}

// Plain ASCII ranges keep the result independent of the locale, and bytes outside ASCII are
// refused.
bool is_restricted_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_").find(c) != std::string_view::npos;
}

}  // namespace

// The result is a view into the caller's text, not a copy. For "  a/b " it is "a/b" with front 2,
// and adding front to an offset in the trimmed text gives the offset in the original.
mime_type::Trimmed mime_type::trim_optional_whitespace(std::string_view text) {
  std::size_t front = 0;
  while (front < text.size() && (text[front] == ' ' || text[front] == '\t')) ++front;
  // Stopping at front keeps a text of blanks only from being trimmed past its start; it gives an
  // empty view with front equal to the full length.
  std::size_t end = text.size();
  while (end > front && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return {text.substr(front, end - front), front};
}

Status mime_type::check_restricted_name(std::string_view name, StaticText target, std::size_t base,
                                        std::string_view part) {
  const bool type = part == "type";
  // The empty case must come first, because the first byte is read below.
  if (name.empty()) return parse_error(target, base, type ? "MIME type must not be empty" : "MIME subtype must not be empty");
  if (name.size() > 127) {
    // The position is that of the first byte over the limit, not the start of the name.
    return parse_error(target, base + 127, type ? "MIME type exceeds 127 bytes" : "MIME subtype exceeds 127 bytes");
  }
  const char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9'))) {
    return parse_error(target, base, "MIME type and subtype must start with an ASCII letter or digit");
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!is_restricted_char(name[i])) return parse_error(target, base + i, "invalid character in MIME restricted name");
  }
  return ok_status();
}

// A slash alone decides the route, so a file path must go to from_path instead: "data/x.csv" would
// be read here as a custom essence.
Result<MimeType> MimeType::parse(std::string_view text) {
  const auto trimmed = mime_type::trim_optional_whitespace(text);
  if (trimmed.text.find('/') != std::string_view::npos) return from_essence(trimmed.text, "MIME type", trimmed.front);
  // The untrimmed text is passed on because from_extension trims for itself and counts positions
  // from what it receives; passing the trimmed text would lose the leading blanks from error
  // positions.
  return from_extension(text);
}

// Tries the known essences, then the aliases, and only then validates the text as a custom type,
// so a custom value made here never spells a known type. Nothing is trimmed and parameters are not
// accepted: "text/html; q=1" fails at offset 9, the semicolon.
Result<MimeType> MimeType::from_essence(std::string_view essence, StaticText target, std::size_t base) {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    if (kKnown[i].essence.size() == essence.size() && iequals(kKnown[i].essence, essence)) {
      return MimeType(static_cast<KnownMime>(i));
    }
  }
  for (const Alias& alias : kAliases) {
    if (alias.essence.size() == essence.size() && iequals(alias.essence, essence)) return MimeType(alias.type);
  }
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return parse_error(target, base, "expected MIME type/subtype");
  // Checked before the two names so that "a/b/c" gets the message about slashes, at offset 3,
  // rather than one about an invalid character.
  if (const std::size_t second = essence.find('/', slash + 1); second != std::string_view::npos) {
    return parse_error(target, base + second, "MIME name must contain exactly one slash");
  }
  TM_TRY(mime_type::check_restricted_name(essence.substr(0, slash), target, base, "type"));
  // The subtype begins one byte past the slash, and the base moves with it. With both names
  // checked, the essence is at most 127 + 1 + 127 = 255 bytes, which the 256-byte buffer below can
  // hold; copying before these checks could overrun it.
  TM_TRY(mime_type::check_restricted_name(essence.substr(slash + 1), target, base + slash + 1, "subtype"));
  // Both names are at most 127 bytes, so lowering fits on the stack and the
  // custom text is the one allocation (none when it fits inline).
  char lowered[256];
  for (std::size_t i = 0; i < essence.size(); ++i) {
    const char c = essence[i];
    // Lower-casing makes "A/B" and "a/b" equal as stored text and lets the predicates compare
    // names and suffixes exactly.
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return MimeType(SmallString(std::string_view(lowered, essence.size())));
}

// Looks up one extension without regard to case; unlike from_essence, an unknown one is an error
// and not a custom type.
Result<MimeType> MimeType::from_extension(std::string_view extension) {
  auto [text, at] = mime_type::trim_optional_whitespace(extension);
  if (!text.empty() && text[0] == '.') {
    // Only one dot is dropped, and the position follows it: ".json" matches, while "..json" is
    // refused at offset 1.
    text.remove_prefix(1);
    ++at;
  }
  // A remaining dot or separator means a file name or path was given: "tar.gz" is refused rather
  // than cut down to "gz".
  if (text.empty() || text.find_first_of("./\\") != std::string_view::npos) {
    return parse_error("MIME extension", at, "expected one non-empty filename extension");
  }
  // No spelling in kExtensions is longer than 8 bytes, so longer text skips the scan. Adding a
  // longer spelling requires raising this limit, or it would not be found.
  if (text.size() <= 8) {
    for (const Spelling& row : kExtensions) {
      if (iequals(row.extension, text)) return MimeType(row.type);
    }
  }
  return parse_error("MIME extension", at, "unknown filename extension");
}

// For a custom type the view refers to text held by this object, so it must not outlive it; for a
// known type it refers to the constant table. The views from top_level, subtype and
// structured_suffix are cut from this one.
std::string_view MimeType::as_str() const {
  return tag_ == kCustomTag ? custom_.view() : kKnown[tag_].essence;
}

std::string_view MimeType::top_level() const {
  const std::string_view essence = as_str();
  return essence.substr(0, essence.find('/'));
}

std::string_view MimeType::subtype() const {
  const std::string_view essence = as_str();
  const std::size_t slash = essence.find('/');
  // Without the test, adding 1 to npos would wrap to 0 and return the whole essence as the
  // subtype.
  return slash == std::string_view::npos ? std::string_view() : essence.substr(slash + 1);
}

// Works on known types too: "image/svg+xml" gives "xml". The last plus counts, so "a+b+json" gives
// "json", and a trailing plus gives none.
std::optional<std::string_view> MimeType::structured_suffix() const {
  const std::string_view sub = subtype();
  const std::size_t plus = sub.rfind('+');
  if (plus == std::string_view::npos || plus + 1 == sub.size()) return std::nullopt;
  return sub.substr(plus + 1);
}

std::optional<std::string_view> MimeType::extension() const {
  if (tag_ != kCustomTag) {
    // An empty table entry means the type has no preferred extension, as with "text/fix".
    if (kKnown[tag_].extension.empty()) return std::nullopt;
    return kKnown[tag_].extension;
  }
  const auto suffix = structured_suffix();
  if (suffix && (*suffix == "xml" || *suffix == "json" || *suffix == "yaml" || *suffix == "cbor")) return suffix;
  return std::nullopt;
}

bool MimeType::is_structured() const {
  // The custom tag is 64, and shifting a 64-bit value by 64 is undefined, so the tag has to be
  // tested before the shift.
  if (tag_ != kCustomTag && ((kStructured >> tag_) & 1)) return true;
  const auto suffix = structured_suffix();
  return suffix && (*suffix == "json" || *suffix == "yaml" || *suffix == "toml" || *suffix == "cbor" ||
                    *suffix == "xml");
}

bool MimeType::is_textual() const {
  if (tag_ != kCustomTag && ((kTextual >> tag_) & 1)) return true;
  if (is_text()) return true;
  const auto suffix = structured_suffix();
  // The cbor suffix counts for is_structured but not here, since CBOR is a binary encoding.
  return suffix && (*suffix == "xml" || *suffix == "json" || *suffix == "yaml" || *suffix == "toml");
}

bool MimeType::is_binary() const {
  // Text wins over the tests below: SVG has the top-level name "image" but is not binary. A type
  // can also be neither, as a custom "application/foo" is.
  if (is_textual()) return false;
  if (tag_ != kCustomTag && ((kBinary >> tag_) & 1)) return true;
  return is_image() || is_audio() || is_video() || is_font();
}

std::optional<Format> MimeType::format() const {
  switch (tag_) {
    case static_cast<std::uint8_t>(K::Json): return Format::Json;
    case static_cast<std::uint8_t>(K::JsonLines): return Format::JsonLines;
    case static_cast<std::uint8_t>(K::Yaml): return Format::Yaml;
    case static_cast<std::uint8_t>(K::Toml): return Format::Toml;
    default: break;
  }
  // Reached by custom types and by the other known ones. An absent suffix compares unequal to both
  // names, so it falls through to none; "application/ld+json" gives Json.
  const auto suffix = structured_suffix();
  if (suffix == "json") return Format::Json;
  if (suffix == "yaml") return Format::Yaml;
  return std::nullopt;
}

// Narrower than is_encoding: Bzip2, Xz, Lz4 and Snappy are encodings there but have no token here.
std::optional<std::string_view> MimeType::content_coding() const {
  switch (tag_) {
    case static_cast<std::uint8_t>(K::Gzip): return "gzip";
    case static_cast<std::uint8_t>(K::Zstd): return "zstd";
    case static_cast<std::uint8_t>(K::Brotli): return "br";
    // In HTTP the token "deflate" names the zlib format, hence the differing names.
    case static_cast<std::uint8_t>(K::Zlib): return "deflate";
    case static_cast<std::uint8_t>(K::Compress): return "compress";
    default: return std::nullopt;
  }
}

std::string MimeType::debug(bool alternate) const {
  std::string inner;
  if (tag_ == kCustomTag) {
    std::string quoted;
    json::write_quoted_text(custom_.view(), quoted);
    // The alternate text carries its own deeper indentation because it is nested inside the outer
    // MimeType form added below.
    inner = alternate ? "Custom(\n        " + quoted + ",\n    )" : "Custom(" + quoted + ")";
  } else {
    inner = std::string(kNames[tag_]);
  }
  if (alternate) return "MimeType(\n    " + inner + ",\n)";
  return "MimeType(" + inner + ")";
}

std::string MimeType::into_json() const {
  std::string out;
  json::write_string(as_str(), out);
  return out;
}

Result<MimeType> MimeType::from_path(std::string_view path) {
  const std::optional<std::string_view> extension = mime_type::path_extension(path);
  if (!extension || !unicode::is_valid_utf8(*extension)) {
    // This error points at the end of the path, whereas a refusal by from_extension has the target
    // "MIME extension" and counts from the start of the extension.
    return Error(err::Parse{"MIME path", path.size(), "path has no supported UTF-8 extension"});
  }
  return from_extension(*extension);
}

namespace mime_type {

// Walks the components from left to right, remembering the last one that counts, then splits it at
// its last dot. "dir/a.csv//" and "dir/a.csv/." both give "csv", while "a.csv/.." gives none.
std::optional<std::string_view> path_extension(std::string_view path) {
  std::string_view last;
  bool first = true;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    // A "." is kept only as the very first component, so a later one does not hide the name before
    // it.
    if (!part.empty() && (part != "." || first)) last = part;
    // A leading slash gives an empty first part with end at 0. It still uses up the first
    // position, so the "." in "/." is skipped.
    if (!part.empty() || end == 0) first = false;
    at = end + 1;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  // A dot in front marks a hidden file and not an extension, so ".profile" gives none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz". A name ending in a dot gives an empty extension rather than none, which
  // from_extension then refuses.
  return last.substr(dot + 1);
}

}  // namespace mime_type

// The string goes through parse, so an extension is accepted as well as an essence: the JSON text
// "json" in quotes gives application/json.
Result<MimeType> MimeType::from_json(std::string_view text) {
  auto parsed = json::parse_document(text);
  if (auto* error = std::get_if<JsonError>(&parsed)) return Error(err::Json{std::move(*error)});
  const json::Node& root = std::get<json::Node>(parsed);
  const std::string* essence = root.as_string();
  if (essence == nullptr) return json::TreeReader(text).invalid_type(root, "a MIME type/subtype string");
  auto mime = parse(*essence);
  // The error is placed at the offset of the JSON value, with the MIME error's own text as its
  // message. An offset inside the decoded string need not match one in the JSON source, where
  // quotes and escapes take up bytes.
  if (!mime.ok()) return Error(err::Json{json::error_at(text, root.offset(), mime.error().display())});
  return mime;
}

}  // namespace tessmar
