// The settings of plain-text records and the validated ones among them: the
// row-header expression with its typed captures, the strip patterns, the
// record terminator, the leading-fragment treatment; and the Parquet codec
// of record options, named by text.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/timezone.h"
#include "error/error.h"
#include "field/field.h"
#include "string/small_string.h"
#include "text/leading.h"
#include "text/sep.h"

namespace tessmar {
class HashSink;
class Url;
namespace regex {
struct CompiledByteRegex;
}  // namespace regex
namespace iobase {
struct RecordOptions;
}  // namespace iobase
}  // namespace tessmar

namespace tessmar::text {

/// A row header: its pattern text and compiled form, and one field per named
/// capture in the order the groups open, typed by what each group matches.
/// Immutable; replaced whole.
struct RowHeader {
  std::shared_ptr<const regex::CompiledByteRegex> compiled;
  std::vector<Field> captures;
};

/// Strip patterns in order, each kept with its text; immutable, replaced whole.
using StripPatterns = std::shared_ptr<const std::vector<regex::CompiledByteRegex>>;

/// The settings of one plain-text record read or write. Immutable parts are
/// shared between copies; readers hold the whole by reference count.
struct TextOptions {
  SmallString name{"row"};
  /// Absent: readers end lines at "\n", "\r\n" or a lone "\r"; writers write "\n".
  std::optional<RecordTerminator> linesep;
  std::shared_ptr<const RowHeader> rowheader;
  /// Empty when null.
  StripPatterns lstrip;
  StripPatterns rstrip;
  std::optional<std::uint64_t> max_record_byte_size;
  bool framing = false;
  LeadingFragment leading_fragment = LeadingFragment::Keep;
  bool parse_mtime = true;
  bool autotype = true;
  std::optional<Timezone> timezone;
  std::optional<std::int64_t> start_rownum;
  /// Default column name to the name emitted, in byte order of the keys.
  std::map<std::string, std::string> rename_columns;
  /// The compression level, 0 to 9.
  std::uint8_t level = 6;
  /// The declared root field the records read as; none lets the reader
  /// take the text root its settings declare.
  std::shared_ptr<const Field> field;
  /// Classifies each record's body into a `mimetype` column.
  bool classify_lines = false;
  /// Skips a record whose retained body repeats the one emitted just before.
  bool skip_repeats = false;

  /// The names of the row header's captures, in order (none without one).
  std::vector<std::string_view> capture_names() const;
  /// The capture fields (empty without a row header).
  std::span<const Field> captures() const;
};

/// The byte bound readers hold one record to; fed with the settings, never set.
inline constexpr std::uint64_t kTextRecordByteBound = 67108864;

/// The runs of plain-text settings in the order of their declaration among
/// all the settings of record options, each run placed after the shared
/// settings it follows there: the bounds (start row number, retained record
/// bound) after the row and byte bounds; the switches (`parse_mtime`,
/// framing, `autotype`, the leading fragment) after `safe`; the row header
/// after the declared field; the layout (renames as ordered pairs, the
/// terminator's bytes) after the select and filter sections; the rest (strip
/// patterns by their texts, time zone, classification and repeat switches,
/// capture fields) last.
enum class TextSettingRun : std::uint8_t { Bounds, Switches, Header, Layout, Rest };

/// The order of one run of plain-text settings, each setting by its own
/// order; absent comes first.
std::strong_ordering compare_text_settings(const TextOptions& a, const TextOptions& b, TextSettingRun run);

/// The order of every setting of plain text in declaration order: the root
/// name, the bounds, the switches, `level`, the declared field, the row
/// header, the layout, the rest.
std::strong_ordering compare_text_settings(const TextOptions& a, const TextOptions& b);

/// Feeds the settings plain text has alone to `sink` (a feed fixed apart
/// from the order); equal settings feed equal bytes.
void hash_text_settings(const TextOptions& options, HashSink& sink);

/// Replaces the row header and its captures together, or removes both for
/// none; refuses a pattern that does not compile, an inference that fails or
/// answers no struct, and a capture named like a column every line derives
/// (ASCII case ignored). Leaves the options unchanged on a refusal.
[[nodiscard]] Status set_rowheader(TextOptions& options, std::optional<std::string_view> pattern);

/// Every pattern compiled in order, or the first refusal at `path`
/// ("$.lstrip", "$.rstrip").
[[nodiscard]] Result<StripPatterns> compile_strip_patterns(std::span<const std::string> patterns,
                                                          std::string_view path);

/// The canonical text of a codec: its lower-case name, "(level)" when set.
std::string parquet_codec_text(const iobase::RecordOptions& options);

/// Sets the Parquet codec of record options from its name: one of
/// uncompressed, snappy, gzip, lzo, brotli, lz4, zstd, lz4_raw in any case,
/// gzip, brotli and zstd with an optional "(level)" inside the codec's level
/// range. The names the Arrow library cannot write are refused; on a refusal
/// (`InvalidRecord` at "$.compression") the options are unchanged.
[[nodiscard]] Status set_compression(iobase::RecordOptions& options, std::string_view text);

namespace options {

/// The text after the last "/" of the location's path; none when the path is
/// empty or ends with "/". Borrows from the location.
std::optional<std::string_view> final_path_segment(const Url& location);

}  // namespace options
}  // namespace tessmar::text
