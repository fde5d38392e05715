/*
 * Pins how MIME types map to their names and back: essence, debug name, file extension, HTTP
 * content coding and JSON form, together with the class predicates. One table holds a row for each
 * known type in enumerator order, and its index is cast to `KnownMime`, so the order of rows is
 * part of the test. The other tests cover the directions that table cannot: aliases and
 * alternative extensions, custom types judged by suffix and top level, and the exact error texts.
 * The last test sets the two content coding parsers side by side, which accept different names.
 */
#include <gtest/gtest.h>

#include <string>

#include "coding/content_coding.h"
#include "mime_type/mime_type.h"

namespace tessmar {
namespace {

// Holds no enumerator, because the position of the row stands for it. An empty `extension` means
// that the type has none.
struct Row {
  const char* name;
  const char* essence;
  const char* extension;
  // t tabular, s structured, x textual, b binary, e encoding, a archive, d directory, f filesystem
  const char* classes;
};

// Letters are appended in a fixed order, t s x b e a d f, and the expected strings must follow it:
// Parquet is "tsb", and "bst" could not match. Since every predicate is asked, a class gained by
// mistake fails the comparison just as a lost one does.
std::string classes_of(const MimeType& m) {
  std::string out;
  if (m.is_tabular()) out += 't';
  if (m.is_structured()) out += 's';
  if (m.is_textual()) out += 'x';
  if (m.is_binary()) out += 'b';
  if (m.is_encoding()) out += 'e';
  if (m.is_archive()) out += 'a';
  if (m.is_directory()) out += 'd';
  if (m.is_filesystem()) out += 'f';
  return out;
}

TEST(MimeNames, EveryKnownRow) {
  const Row rows[] = {
      {"OctetStream", "application/octet-stream", "bin", "b"},
      {"Json", "application/json", "json", "sx"},
      {"JsonLines", "application/x-ndjson", "jsonl", "sx"},
      {"Yaml", "application/yaml", "yaml", "sx"},
      {"Toml", "application/toml", "toml", "sx"},
      {"Csv", "text/csv", "csv", "tsx"},
      {"Tsv", "text/tab-separated-values", "tsv", "tsx"},
      {"Parquet", "application/vnd.apache.parquet", "parquet", "tsb"},
      {"ArrowFile", "application/vnd.apache.arrow.file", "arrow", "tsb"},
      {"ArrowStream", "application/vnd.apache.arrow.stream", "arrows", "tsb"},
      {"Avro", "application/avro", "avro", "tsb"},
      {"Orc", "application/vnd.apache.orc", "orc", "tsb"},
      {"Puffin", "application/vnd.apache.puffin", "puffin", "sb"},
      {"PlainText", "text/plain", "txt", "x"},
      {"KeyValue", "text/key-value", "", "x"},
      {"Ullink", "text/ullink", "", "x"},
      {"Fix", "text/fix", "", "x"},
      {"Fixul", "text/fixul", "", "x"},
      {"Fixml", "text/fixml", "", "x"},
      {"Markdown", "text/markdown", "md", "x"},
      {"Html", "text/html", "html", "x"},
      {"Css", "text/css", "css", "x"},
      {"JavaScript", "text/javascript", "js", "x"},
      {"Xml", "application/xml", "xml", "sx"},
      {"Pdf", "application/pdf", "pdf", "b"},
      {"Cbor", "application/cbor", "cbor", "sb"},
      {"MessagePack", "application/vnd.msgpack", "msgpack", "sb"},
      {"Protobuf", "application/protobuf", "pb", "sb"},
      {"Sqlite3", "application/vnd.sqlite3", "sqlite3", "sb"},
      {"Png", "image/png", "png", "b"},
      {"Jpeg", "image/jpeg", "jpg", "b"},
      {"Gif", "image/gif", "gif", "b"},
      {"WebP", "image/webp", "webp", "b"},
      {"Svg", "image/svg+xml", "svg", "sx"},
      {"Mp3", "audio/mpeg", "mp3", "b"},
      {"Wav", "audio/wav", "wav", "b"},
      {"Ogg", "audio/ogg", "ogg", "b"},
      {"Flac", "audio/flac", "flac", "b"},
      {"Mp4", "video/mp4", "mp4", "b"},
      {"WebM", "video/webm", "webm", "b"},
      {"Woff", "font/woff", "woff", "b"},
      {"Woff2", "font/woff2", "woff2", "b"},
      {"Ttf", "font/ttf", "ttf", "b"},
      {"Otf", "font/otf", "otf", "b"},
      {"Xls", "application/vnd.ms-excel", "xls", "tsb"},
      {"Xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx", "tsb"},
      {"Ods", "application/vnd.oasis.opendocument.spreadsheet", "ods", "tsb"},
      {"Doc", "application/msword", "doc", "b"},
      {"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx", "b"},
      {"Gzip", "application/gzip", "gz", "be"},
      {"Zstd", "application/zstd", "zst", "be"},
      {"Brotli", "application/x-brotli", "br", "be"},
      {"Zlib", "application/zlib", "zz", "be"},
      {"Compress", "application/x-compress", "Z", "be"},
      {"Bzip2", "application/x-bzip2", "bz2", "be"},
      {"Xz", "application/x-xz", "xz", "be"},
      {"Lz4", "application/x-lz4", "lz4", "be"},
      {"Snappy", "application/x-snappy-framed", "snappy", "be"},
      {"Zip", "application/zip", "zip", "ba"},
      {"SevenZip", "application/x-7z-compressed", "7z", "ba"},
      {"Rar", "application/vnd.rar", "rar", "ba"},
      {"Tar", "application/x-tar", "tar", "ba"},
      {"Directory", "inode/directory", "", "df"},
      {"File", "inode/file", "", "bf"},
  };
  // Adding a type without a row breaks the build here, and the loop below cannot index past the
  // table. A row in the wrong place passes this check and fails on its essence instead.
  static_assert(std::size(rows) == kKnownMimeCount);
  for (std::size_t i = 0; i < kKnownMimeCount; ++i) {
    const Row& row = rows[i];
    const MimeType m(static_cast<KnownMime>(i));
    // The expectations below print no row of their own, so this trace is what names the type in a
    // failure.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(m.as_str(), row.essence);
    EXPECT_EQ(m.debug(), std::string("MimeType(") + row.name + ")");
    // Absent and empty extensions look alike after `value_or`; the next test checks that the types
    // without one really return nothing.
    EXPECT_EQ(m.extension().value_or(""), row.extension);
    EXPECT_EQ(classes_of(m), row.classes);
    EXPECT_EQ(m.format().has_value(), i >= 1 && i <= 4);  // JSON, JSON Lines, YAML, TOML only
    // Index 53 is Compress. The encodings after it, Bzip2, Xz, Lz4 and Snappy, are classed as
    // encodings but have no HTTP content coding. Like the range for formats above, this bound has
    // to move when a row is inserted before it.
    EXPECT_EQ(m.content_coding().has_value(), m.is_encoding() && i <= 53);
    EXPECT_TRUE(m.is_known());
    // Directory is the one known type that is not I/O; File, the other filesystem type, is.
    EXPECT_EQ(m.is_io(), i != static_cast<std::size_t>(KnownMime::Directory));
    // `is_text` follows the top level, not the textual class: JSON is textual, yet its top level
    // is "application", so it is not text in this sense.
    EXPECT_EQ(m.is_text(), m.top_level() == "text");
    // Every essence reads back in any case.
    std::string upper(row.essence);
    // The cast to unsigned char is required because `std::toupper` is undefined for negative
    // values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(*MimeType::parse(upper), m);
    EXPECT_EQ(MimeType::from_json(m.into_json())->as_str(), row.essence);
  }
}

// Aliases must land on the known type rather than become custom types, even under another top
// level: "TEXT/XML" gives application/xml. Several spellings may share a type, as jpg, jpe and
// jpeg do, while `extension()` gives back one of them, here "jpg". Both "Z" and "z" mean Compress,
// so case carries no meaning.
TEST(MimeNames, AliasesAndExtensionsInMixedCase) {
  const std::pair<const char*, KnownMime> aliases[] = {
      {"Application/JsonL", KnownMime::JsonLines},      {"APPLICATION/NDJSON", KnownMime::JsonLines},
      {"application/X-Yaml", KnownMime::Yaml},          {"Text/Yaml", KnownMime::Yaml},
      {"application/vnd.Apache.Avro", KnownMime::Avro}, {"Application/JavaScript", KnownMime::JavaScript},
      {"TEXT/XML", KnownMime::Xml},                     {"application/MsgPack", KnownMime::MessagePack},
      {"application/x-ProtoBuf", KnownMime::Protobuf},  {"Audio/X-Wav", KnownMime::Wav},
      {"application/X-GZIP", KnownMime::Gzip},          {"application/x-rar-Compressed", KnownMime::Rar},
  };
  for (const auto& [text, known] : aliases) EXPECT_EQ(*MimeType::parse(text), MimeType(known)) << text;
  const std::pair<const char*, const char*> spellings[] = {
      {"bin", "OctetStream"},
      {"json", "Json"},
      {"jsonl", "JsonLines"},
      {"ndjson", "JsonLines"},
      {"yaml", "Yaml"},
      {"yml", "Yaml"},
      {"toml", "Toml"},
      {"csv", "Csv"},
      {"tsv", "Tsv"},
      {"tab", "Tsv"},
      {"parquet", "Parquet"},
      {"pq", "Parquet"},
      {"arrow", "ArrowFile"},
      {"feather", "ArrowFile"},
      {"ipc", "ArrowFile"},
      {"arrows", "ArrowStream"},
      {"avro", "Avro"},
      {"orc", "Orc"},
      {"puffin", "Puffin"},
      {"txt", "PlainText"},
      {"log", "PlainText"},
      {"text", "PlainText"},
      {"md", "Markdown"},
      {"markdown", "Markdown"},
      {"html", "Html"},
      {"htm", "Html"},
      {"css", "Css"},
      {"js", "JavaScript"},
      {"cjs", "JavaScript"},
      {"mjs", "JavaScript"},
      {"xml", "Xml"},
      {"pdf", "Pdf"},
      {"cbor", "Cbor"},
      {"msgpack", "MessagePack"},
      {"mpk", "MessagePack"},
      {"pb", "Protobuf"},
      {"protobuf", "Protobuf"},
      {"sqlite3", "Sqlite3"},
      {"db", "Sqlite3"},
      {"sqlite", "Sqlite3"},
      {"png", "Png"},
      {"jpg", "Jpeg"},
      {"jpe", "Jpeg"},
      {"jpeg", "Jpeg"},
      {"gif", "Gif"},
      {"webp", "WebP"},
      {"svg", "Svg"},
      {"mp3", "Mp3"},
      {"wav", "Wav"},
      {"wave", "Wav"},
      {"ogg", "Ogg"},
      {"oga", "Ogg"},
      {"flac", "Flac"},
      {"mp4", "Mp4"},
      {"m4v", "Mp4"},
      {"webm", "WebM"},
      {"woff", "Woff"},
      {"woff2", "Woff2"},
      {"ttf", "Ttf"},
      {"otf", "Otf"},
      {"xls", "Xls"},
      {"xlsx", "Xlsx"},
      {"ods", "Ods"},
      {"doc", "Doc"},
      {"docx", "Docx"},
      {"gz", "Gzip"},
      {"gzip", "Gzip"},
      {"zst", "Zstd"},
      {"zstd", "Zstd"},
      {"br", "Brotli"},
      {"zz", "Zlib"},
      {"zlib", "Zlib"},
      {"Z", "Compress"},
      {"z", "Compress"},
      {"bz2", "Bzip2"},
      {"bzip2", "Bzip2"},
      {"xz", "Xz"},
      {"lz4", "Lz4"},
      {"snappy", "Snappy"},
      {"sz", "Snappy"},
      {"zip", "Zip"},
      {"7z", "SevenZip"},
      {"rar", "Rar"},
      {"tar", "Tar"}
  };
  for (const auto& [spelling, name] : spellings) {
    std::string mixed(spelling);
    // Raises every second character, starting with the first: "jsonl" becomes "JsOnL". A digit
    // stays as it is, so "7z" is unchanged.
    for (std::size_t i = 0; i < mixed.size(); i += 2) {
      mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    }
    // Each spelling is tried as written, in mixed case, and in mixed case behind a dot, such as
    // ".JsOnL".
    for (const std::string& text : {std::string(spelling), mixed, "." + mixed}) {
      auto m = MimeType::from_extension(text);
      ASSERT_TRUE(m.ok()) << text;
      // Compares debug names because the table stores names, which also rules out a custom type,
      // whose debug form reads "Custom(...)".
      EXPECT_EQ(m->debug(), std::string("MimeType(") + name + ")") << text;
    }
  }
  // These are the types whose row in the first table has an empty extension; a new type without an
  // extension belongs here as well.
  for (KnownMime none : {KnownMime::KeyValue, KnownMime::Ullink, KnownMime::Fix, KnownMime::Fixul, KnownMime::Fixml,
                         KnownMime::Directory, KnownMime::File}) {
    EXPECT_FALSE(MimeType(none).extension().has_value());
  }
}

// For a custom type the suffix after "+" decides first, whatever the top level: "model/x+json" is
// structured, textual and has the JSON format. Support varies by suffix: "+toml" sets classes but
// gives neither extension nor format, and "+cbor" is structured without being binary, unlike the
// known CBOR type. In "a+json+zip" the inner "+json" has no effect. Without a usable suffix,
// "text" makes a type textual, "image" and "font" make it binary, and "application" gives no
// class.
TEST(MimeNames, CustomTypesByTheirSuffixAndTopLevel) {
  struct Case {
    const char* essence;
    const char* classes;
    const char* extension;
    std::optional<Format> format;
  };
  const Case cases[] = {
      {"application/vnd.example+json", "sx", "json", Format::Json},
      {"application/vnd.example+toml", "sx", "", std::nullopt},
      {"application/vnd.example+yaml", "sx", "yaml", Format::Yaml},
      {"application/vnd.example+cbor", "s", "cbor", std::nullopt},
      {"application/vnd.example+xml", "sx", "xml", std::nullopt},
      {"application/x-thing", "", "", std::nullopt},
      {"application/x+", "", "", std::nullopt},
      {"application/a+json+zip", "", "", std::nullopt},
      {"text/x-log", "x", "", std::nullopt},
      {"image/x-icon", "b", "", std::nullopt},
      {"font/x-custom", "b", "", std::nullopt},
      {"model/x+json", "sx", "json", Format::Json},
  };
  for (const Case& c : cases) {
    auto m = MimeType::parse(c.essence);
    // Requires the type to be custom as well as parsed: an essence that became a known type would
    // no longer exercise the suffix rules. The `&&` keeps `m->` from being reached on a failed
    // parse.
    ASSERT_TRUE(m.ok() && !m->is_known()) << c.essence;
    EXPECT_EQ(classes_of(*m), c.classes) << c.essence;
    EXPECT_EQ(m->extension().value_or(""), c.extension) << c.essence;
    EXPECT_EQ(m->format(), c.format) << c.essence;
    EXPECT_TRUE(m->is_io());
    EXPECT_FALSE(m->content_coding().has_value());
  }
}

TEST(MimeNames, FormatsTokensAndForms) {
  EXPECT_EQ(MimeType(KnownMime::Json).format(), Format::Json);
  EXPECT_EQ(MimeType(KnownMime::JsonLines).format(), Format::JsonLines);
  EXPECT_EQ(MimeType(KnownMime::Yaml).format(), Format::Yaml);
  EXPECT_EQ(MimeType(KnownMime::Toml).format(), Format::Toml);
  // CSV and SVG are both structured and textual, which shows that neither class implies a format.
  EXPECT_EQ(MimeType(KnownMime::Csv).format(), std::nullopt);
  EXPECT_EQ(MimeType(KnownMime::Svg).format(), std::nullopt);
  for (std::size_t i = 0; i < kKnownMimeCount; ++i) {
    const MimeType m(static_cast<KnownMime>(i));
    const auto token = m.content_coding();
    // A type without a token must either be no encoding or be one of the four named here, so a new
    // encoding cannot lack a token unnoticed. The `continue` also guards the dereference of
    // `token` further down.
    if (!token) {
      EXPECT_TRUE(!m.is_encoding() || m.is(KnownMime::Bzip2) || m.is(KnownMime::Xz) || m.is(KnownMime::Lz4) ||
                  m.is(KnownMime::Snappy))
          << m.as_str();
      continue;
    }
    // Every token reads back, in any case and with blanks, to its type.
    EXPECT_EQ(*MimeType::from_content_coding(" " + std::string(*token) + "\t"), m);
  }
  // The token can differ from the essence: application/zlib is "deflate" in HTTP terms.
  EXPECT_EQ(MimeType(KnownMime::Zlib).content_coding(), "deflate");
  EXPECT_EQ(MimeType(KnownMime::Brotli).content_coding(), "br");

  const MimeType x = *MimeType::parse("text/x-log");
  EXPECT_EQ(x.debug(), "MimeType(Custom(\"text/x-log\"))");
  // The pretty form puts each nesting level on its own line, indented by four spaces, with a comma
  // after every element. A known type has one level, a custom one has two.
  EXPECT_EQ(x.debug(true), "MimeType(\n    Custom(\n        \"text/x-log\",\n    ),\n)");
  EXPECT_EQ(MimeType(KnownMime::Json).debug(true), "MimeType(\n    Json,\n)");
  EXPECT_EQ(x.into_json(), "\"text/x-log\"");
  // The JSON string may be an extension instead of a type/subtype pair.
  EXPECT_EQ(*MimeType::from_json("\"csv\""), MimeType(KnownMime::Csv));
  // Byte 3 is the second slash of "a/b/c", counted inside the string, whereas line and column
  // refer to the JSON text.
  EXPECT_EQ(MimeType::from_json("\"a/b/c\"").error().display(),
            "invalid schema JSON: invalid MIME type expression at byte 3: MIME name must contain exactly one slash at line 1 column 1");
  // Looks for a fragment, so the text around it may change without failing the test.
  EXPECT_NE(MimeType::from_json("12").error().display().find("invalid type: integer `12`, expected a MIME "
                                                              "type/subtype string"),
            std::string::npos);
}

// `from_content_coding` takes HTTP tokens and yields a MIME type; `parse_content_coding` takes
// coding names and yields a `ContentCoding`. Their vocabularies differ: "br" is good for the first
// and refused by the second, while "identity" is the other way round. Neither takes "x-gzip".
TEST(ContentCodings, HttpTokensParseAndMediaTypes) {
  const std::pair<const char*, const char*> tokens[] = {
      {"gzip", "application/gzip"},   {"ZSTD", "application/zstd"}, {"\tBR ", "application/x-brotli"},
      {"Deflate", "application/zlib"}, {"compress", "application/x-compress"},
  };
  for (const auto& [token, essence] : tokens) EXPECT_EQ(MimeType::from_content_coding(token)->as_str(), essence);
  // The reported byte counts from the untrimmed input: " identity" fails at 1, behind its blank,
  // and two blanks alone fail at 2, the end of the text. Bzip2 is a known encoding type but not an
  // accepted token.
  const std::pair<const char*, const char*> refused[] = {
      {" identity", "invalid content coding expression at byte 1: identity must not appear in Content-Encoding"},
      {"x-gzip", "invalid content coding expression at byte 0: unknown or unsupported HTTP content coding"},
      {"  ", "invalid content coding expression at byte 2: unknown or unsupported HTTP content coding"},
      {"bzip2", "invalid content coding expression at byte 0: unknown or unsupported HTTP content coding"},
  };
  for (const auto& [token, display] : refused) EXPECT_EQ(MimeType::from_content_coding(token).error().display(), display);

  // Trimming here covers Unicode white space too: the bytes C2 A0 are a no-break space in UTF-8,
  // and U+2003 is an em space. "Deflate" and "zlib" stay separate codings.
  const std::pair<const char*, ContentCoding> names[] = {
      {" GZip ", ContentCoding::Gzip}, {"Deflate", ContentCoding::Deflate}, {"identity", ContentCoding::Identity},
      {"zlib\xC2\xA0", ContentCoding::Zlib}, {"\u2003zstd", ContentCoding::Zstd},
  };
  for (const auto& [text, coding] : names) EXPECT_EQ(*parse_content_coding(text), coding) << text;
  const std::string expected = "invalid content coding expression at byte 0: expected one of identity, gzip, zlib, "
                               "deflate, zstd, got ";
  const std::pair<const char*, const char*> bad[] = {
      {" gz", "\" gz\""}, {"gzip2", "\"gzip2\""}, {"", "\"\""}, {"br", "\"br\""}, {"x-gzip", "\"x-gzip\""},
      {"a\"\\\t\n", "\"a\\\"\\\\\\t\\n\""}, {"\x01z", "\"\\u{1}z\""},
  };
  for (const auto& [text, quoted] : bad) EXPECT_EQ(parse_content_coding(text).error().display(), expected + quoted);

  // Falls back to Identity instead of failing, so that answer does not mean the data is
  // uncompressed: Brotli, Compress and Xz give it just as CSV does. Zlib maps to
  // `ContentCoding::Zlib`, although the HTTP token of the same type is "deflate".
  const std::pair<KnownMime, ContentCoding> media[] = {
      {KnownMime::Gzip, ContentCoding::Gzip},       {KnownMime::Zlib, ContentCoding::Zlib},
      {KnownMime::Zstd, ContentCoding::Zstd},       {KnownMime::Brotli, ContentCoding::Identity},
      {KnownMime::Compress, ContentCoding::Identity}, {KnownMime::Xz, ContentCoding::Identity},
      {KnownMime::Csv, ContentCoding::Identity},
  };
  for (const auto& [mime, coding] : media) EXPECT_EQ(content_coding_from_media_type(mime), coding);
}

}  // namespace
}  // namespace tessmar
