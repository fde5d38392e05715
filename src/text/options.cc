/*
 * Turns text into validated settings for plain-text records and for the Parquet codec, and gives
 * the plain-text settings an order and a hash feed. The setters parse and check their whole input
 * first and touch the options only as a last step, so a refusal leaves the earlier value in place.
 * What they build is held behind shared pointers to const, so copies of the options share it and a
 * change swaps in a new object. The comparison and the hash read that state back through the same
 * small helpers, which reduce compiled patterns to their source text and decide what counts as
 * absent.
 */
#include "text/options.h"

#include <arrow/util/compression.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "ascii/ascii.h"
#include "datatype/hash_sink.h"
#include "iobase/io_handle.h"
#include "regex/matcher.h"
#include "regex/regex.h"
#include "uri/uri.h"
#include "unicode/unicode.h"

namespace tessmar::text {

namespace {

// The columns every line derives by itself, and the two a line always has:
// a capture may not take their names.
constexpr std::array<std::string_view, 10> kReservedCaptureNames = {
    "body",      "dropped_byte_size", "currunix",      "curruuid", "crosscode",
    "crossuuid", "currhashcode",      "crosshashcode", "srcuuids", "seqnum"};

// One row of a table read in both directions: by name when text is parsed, by type when a codec is
// written back as text. Names and types must each stay unique, or a codec would not come back
// under the name it was set by. `takes_level` decides whether a parenthesis after the name is
// accepted at all.
struct CodecName {
  std::string_view name;
  arrow::Compression::type type;
  bool takes_level;
};

// The Parquet codec names; "lz4" is the Hadoop framing, "lz4_raw" the bare block.
constexpr std::array<CodecName, 8> kCodecs = {{
    {"uncompressed", arrow::Compression::UNCOMPRESSED, false},
    {"snappy", arrow::Compression::SNAPPY, false},
    {"gzip", arrow::Compression::GZIP, true},
    {"lzo", arrow::Compression::LZO, false},
    {"brotli", arrow::Compression::BROTLI, true},
    {"lz4", arrow::Compression::LZ4_HADOOP, false},
    {"zstd", arrow::Compression::ZSTD, true},
    {"lz4_raw", arrow::Compression::LZ4, false},
}};

Error compression_error(std::string reason) { return err::InvalidRecord{"$.compression", std::move(reason)}; }

// Answers the first row with this type, or null for a type the table does not list, so callers
// must check. The pointer refers to the constant table and never expires.
const CodecName* codec_of(arrow::Compression::type type) {
  for (const CodecName& codec : kCodecs) {
    if (codec.type == type) return &codec;
  }
  return nullptr;
}

// Splits at the first "(": for "zstd(3)" `open` is 4, the name is "zstd", and the level text is
// the 7 - 4 - 2 = 1 character from index 5, "3". White space around the whole, the name and the
// level is dropped, so " gzip ( 6 ) " reads as gzip at 6. Messages quote the text as it was given,
// not the trimmed form.
Result<iobase::ParquetCodec> parse_parquet_codec(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  const std::size_t open = trimmed.find('(');
  const std::string_view name = unicode::trim_white_space(trimmed.substr(0, open));
  const CodecName* codec = nullptr;
  for (const CodecName& c : kCodecs) {
    if (ascii::find_ignore_case(std::span(&c.name, 1), name)) codec = &c;
  }
  if (codec == nullptr) {
    return compression_error("expected a Parquet codec (uncompressed, snappy, gzip, lzo, brotli, lz4, zstd, "
                             "lz4_raw), got " + quoted_form(text));
  }
  // LZO is a codec of the format that the Arrow library cannot write: kept
  // here so options name it, refused by the writer before any byte changes.
  if (codec->type != arrow::Compression::LZO && !arrow::util::Codec::IsAvailable(codec->type)) {
    // Availability depends on how the Arrow library was built, so the same name can be accepted
    // with one build and refused with another.
    return compression_error("expected a codec the Arrow library writes, got " + quoted_form(text));
  }
  // A bare name leaves the level unset instead of filling in a default, which lets
  // `parquet_codec_text` tell "zstd" from "zstd(3)".
  iobase::ParquetCodec parsed{codec->type, std::nullopt};
  if (open == std::string_view::npos) return parsed;
  if (!codec->takes_level) {
    return compression_error("expected " + std::string(codec->name) + " without a level, got " + quoted_form(text));
  }
  // Asked only once the codec is known to take a level. Should either bound fail, the message
  // shows "?" in its place and the range check below refuses the text, testing `ok()` before it
  // reads the value.
  const auto min = arrow::util::Codec::MinimumCompressionLevel(codec->type);
  const auto max = arrow::util::Codec::MaximumCompressionLevel(codec->type);
  const std::string expectation = "expected a " + std::string(codec->name) + " level from " +
                                  (min.ok() ? std::to_string(*min) : "?") + " to " +
                                  (max.ok() ? std::to_string(*max) : "?") + ", got " + quoted_form(text);
  // Must come before the level is cut out: for "zstd(" the length 5 - 4 - 2 would wrap around as
  // an unsigned number. With a closing ")" present, the length is at least 0.
  if (!trimmed.ends_with(')')) return compression_error(expectation);
  const std::string_view digits = unicode::trim_white_space(trimmed.substr(open + 1, trimmed.size() - open - 2));
  std::int32_t level = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
  // `from_chars` stops quietly at the first character that is not part of the number, so the end
  // pointer is compared too: "3x" parses as 3 but is refused. An empty level, as in "gzip()", and
  // a number too large for 32 bits are refused as well. A minus sign parses, and the codec's own
  // range then decides.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !min.ok() || !max.ok() ||
      level < *min || level > *max) {
    return compression_error(expectation);
  }
  parsed.level = level;
  return parsed;
}

}  // namespace

std::vector<std::string_view> TextOptions::capture_names() const {
  std::vector<std::string_view> names;
  for (const Field& f : captures()) names.push_back(f.name());
  return names;
}

// The span points into the shared row header, so it stays valid only while some holder keeps that
// header; replacing the header through `set_rowheader` may release it.
std::span<const Field> TextOptions::captures() const {
  if (!rowheader) return {};
  return rowheader->captures;
}

namespace {

// The texts of strip patterns, in order.
std::vector<std::string_view> pattern_texts(const StripPatterns& patterns) {
  std::vector<std::string_view> texts;
  // A null list gives the same result as an empty one, so the two compare equal and hash alike.
  // `compile_strip_patterns` returns a non-null empty list for no patterns, which makes this
  // matter.
  if (patterns) {
    for (const regex::CompiledByteRegex& p : *patterns) texts.push_back(*p.text);
  }
  return texts;
}

// Compiled expressions are compared and hashed by their source text. A row header must carry a
// non-null `compiled`, as `set_rowheader` ensures; only the header itself is tested here.
std::optional<std::string_view> rowheader_text(const TextOptions& o) {
  if (!o.rowheader) return std::nullopt;
  return std::string_view(*o.rowheader->compiled->text);
}

std::optional<std::string_view> linesep_bytes(const TextOptions& o) {
  // An unset terminator and one holding a null pointer both count as absent.
  if (!o.linesep || *o.linesep == nullptr) return std::nullopt;
  return std::string_view(**o.linesep);
}

std::strong_ordering compare_zones(const std::optional<Timezone>& a, const std::optional<Timezone>& b) {
  // False orders before true, so an absent zone comes first. Two absent zones leave here as equal,
  // which means both values exist when the next line reads them.
  if (const auto order = a.has_value() <=> b.has_value(); order != 0 || !a) return order;
  return Timezone::compare(*a, *b) <=> 0;
}

// Lexicographic: the first differing pair decides, and when one list is a prefix of the other the
// shorter comes first, so [x] sorts before [x, y].
std::strong_ordering compare_fields(std::span<const Field> a, std::span<const Field> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto order = Field::compare(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

// Compares a single run so that a caller ordering a larger set of options can place its own
// settings between the runs. A new setting belongs in one of these cases and, if it is plain
// text's alone, in `hash_text_settings` too; otherwise options that differ in it would pass as
// equal.
std::strong_ordering compare_text_settings(const TextOptions& a, const TextOptions& b, TextSettingRun run) {
  switch (run) {
    case TextSettingRun::Bounds:
      if (const auto order = a.start_rownum <=> b.start_rownum; order != 0) return order;
      return a.max_record_byte_size <=> b.max_record_byte_size;
    case TextSettingRun::Switches:
      if (const auto order = a.parse_mtime <=> b.parse_mtime; order != 0) return order;
      if (const auto order = a.framing <=> b.framing; order != 0) return order;
      if (const auto order = a.autotype <=> b.autotype; order != 0) return order;
      return a.leading_fragment <=> b.leading_fragment;
    case TextSettingRun::Header: return rowheader_text(a) <=> rowheader_text(b);
    case TextSettingRun::Layout:
      if (const auto order = a.rename_columns <=> b.rename_columns; order != 0) return order;
      return linesep_bytes(a) <=> linesep_bytes(b);
    case TextSettingRun::Rest:
      if (const auto order = pattern_texts(a.lstrip) <=> pattern_texts(b.lstrip); order != 0) return order;
      if (const auto order = pattern_texts(a.rstrip) <=> pattern_texts(b.rstrip); order != 0) return order;
      if (const auto order = compare_zones(a.timezone, b.timezone); order != 0) return order;
      if (const auto order = a.classify_lines <=> b.classify_lines; order != 0) return order;
      if (const auto order = a.skip_repeats <=> b.skip_repeats; order != 0) return order;
      return compare_fields(a.captures(), b.captures());
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return std::strong_ordering::equal;
}

std::strong_ordering compare_text_settings(const TextOptions& a, const TextOptions& b) {
  if (const auto order = a.name <=> b.name; order != 0) return order;
  for (const TextSettingRun run : {TextSettingRun::Bounds, TextSettingRun::Switches}) {
    if (const auto order = compare_text_settings(a, b, run); order != 0) return order;
  }
  // `level` and the declared field belong to no run, so they are compared here, between the
  // switches and the row header.
  if (const auto order = a.level <=> b.level; order != 0) return order;
  if (const auto order = (a.field != nullptr) <=> (b.field != nullptr); order != 0) return order;
  // Presence was found equal just above, so testing `a.field` alone is enough to read both
  // pointers.
  if (a.field != nullptr) {
    if (const auto order = Field::compare(*a.field, *b.field); order != 0) return order;
  }
  for (const TextSettingRun run : {TextSettingRun::Header, TextSettingRun::Layout, TextSettingRun::Rest}) {
    if (const auto order = compare_text_settings(a, b, run); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

// The root name, `level` and the declared field take part in the full comparison but are not fed
// here, so options differing only in those feed equal bytes. The order and form of the writes are
// part of the result: moving, adding or dropping one changes the hash of existing settings.
void hash_text_settings(const TextOptions& o, HashSink& sink) {
  const auto text = [&](std::string_view bytes) {
    sink.write_text(bytes);
    // UTF-8 text never contains 0xFF, so it marks where a text ends: renaming "ab" to "c" and
    // renaming "a" to "bc" feed different bytes.
    sink.write_u8(0xFF);
  };
  const auto count = [&](const std::optional<std::uint64_t>& value) {
    sink.write_presence(value.has_value());
    if (value) sink.write_u64(*value);
  };
  const auto patterns = [&](const StripPatterns& list) {
    const std::vector<std::string_view> texts = pattern_texts(list);
    sink.write_count(texts.size());
    for (std::string_view t : texts) text(t);
  };
  // A constant rather than a setting: feeding it makes the hash change whenever the bound does.
  count(kTextRecordByteBound);
  sink.write_presence(o.start_rownum.has_value());
  if (o.start_rownum) sink.write_i64(*o.start_rownum);
  sink.write_bool(o.parse_mtime);
  sink.write_bool(o.classify_lines);
  sink.write_bool(o.skip_repeats);
  sink.write_count(o.rename_columns.size());
  for (const auto& [from, to] : o.rename_columns) {
    text(from);
    text(to);
  }
  sink.write_bool(o.framing);
  sink.write_u64(static_cast<std::uint64_t>(o.leading_fragment));
  count(o.max_record_byte_size);
  const std::optional<std::string_view> header = rowheader_text(o);
  sink.write_presence(header.has_value());
  if (header) text(*header);
  patterns(o.lstrip);
  patterns(o.rstrip);
  const std::optional<std::string_view> terminator = linesep_bytes(o);
  sink.write_presence(terminator.has_value());
  if (terminator) {
    // The terminator is fed as raw bytes after its length, not closed by a marker, so any byte
    // value may occur in it.
    sink.write_count(terminator->size());
    sink.write(terminator->data(), terminator->size());
  }
  sink.write_bool(o.autotype);
  sink.write_u32(o.timezone ? o.timezone->id() : 0);
  const std::span<const Field> captures = o.captures();
  sink.write_count(captures.size());
  for (const Field& capture : captures) capture.hash(sink);
}

// The pattern is processed twice: once into the byte expression that is kept, once to infer a type
// whose struct children become the capture fields. Both results come from the same text and are
// stored together, so they cannot drift apart.
Status set_rowheader(TextOptions& options, std::optional<std::string_view> pattern) {
  if (!pattern) {
    options.rowheader.reset();
    return ok_status();
  }
  TM_ASSIGN_OR_RETURN(regex::CompiledByteRegex compiled, regex::compile_byte_regex(*pattern, "$.rowheader"));
  TM_ASSIGN_OR_RETURN(DataType inferred, regex::compile_bounded(*pattern, true));
  if (inferred.tag() != DataTypeTag::Struct) {
    return Error(err::InvalidRecord{"$.rowheader", "expected regex capture inference to answer a Struct"});
  }
  std::vector<Field> captures(inferred.children().begin(), inferred.children().end());
  for (const Field& capture : captures) {
    // Case is ignored, so a capture named "Body" or "SEQNUM" is refused as well.
    if (ascii::find_ignore_case(kReservedCaptureNames, capture.name())) {
      return Error(err::InvalidRecord{
          "$.rowheader",
          "expected named captures distinct from body, dropped_byte_size and the event columns the line derives - "
          "currunix, curruuid, crosscode, crossuuid, currhashcode, crosshashcode, srcuuids, seqnum - got " +
              quoted_form(capture.name())});
    }
  }
  // Builds a new header instead of editing the old one, because copies of these options may still
  // share it.
  options.rowheader = std::make_shared<const RowHeader>(
      RowHeader{std::make_shared<const regex::CompiledByteRegex>(std::move(compiled)), std::move(captures)});
  return ok_status();
}

// Stops at the first pattern that fails and discards those compiled before it, so a caller never
// receives a partial list.
Result<StripPatterns> compile_strip_patterns(std::span<const std::string> patterns, std::string_view path) {
  std::vector<regex::CompiledByteRegex> compiled;
  compiled.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    TM_ASSIGN_OR_RETURN(regex::CompiledByteRegex one, regex::compile_byte_regex(pattern, path));
    compiled.push_back(std::move(one));
  }
  return StripPatterns(std::make_shared<const std::vector<regex::CompiledByteRegex>>(std::move(compiled)));
}

std::string parquet_codec_text(const iobase::RecordOptions& options) {
  // Unset compression reads as "uncompressed", the same text as when that codec is set explicitly.
  if (!options.compression) return "uncompressed";
  const CodecName* codec = codec_of(options.compression->type);
  std::string text(codec ? codec->name : "uncompressed");
  if (options.compression->level) text += "(" + std::to_string(*options.compression->level) + ")";
  return text;
}

Status set_compression(iobase::RecordOptions& options, std::string_view text) {
  TM_ASSIGN_OR_RETURN(iobase::ParquetCodec codec, parse_parquet_codec(text));
  // Replaces codec and level together: setting "gzip" after "gzip(9)" clears the level.
  options.compression = codec;
  return ok_status();
}

namespace options {

// "/a/b.txt" gives "b.txt", "/a/" gives none, and a path without any "/" is returned whole.
std::optional<std::string_view> final_path_segment(const Url& location) {
  const std::string_view path = location.uri().path();
  if (path.empty() || path.back() == '/') return std::nullopt;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace options
}  // namespace tessmar::text
