// The settings of one record read or write: the encoding they belong to
// (Arrow IPC, Parquet, Avro, plain text), the keys of a merge, the declared
// root field, the commit size, the row and byte limits of a read and its
// plan, and the settings one encoding has alone, with the rules writes hold
// them to. Heavy types are held by shared reference and only declared here.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/util/type_fwd.h>

#include "error/error.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {
class Field;
class MimeType;
class Term;
class Timezone;
}  // namespace tessmar

namespace tessmar::text {
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::expression {
class Plan;
class Selector;
struct ReadPlan;
}  // namespace tessmar::expression

namespace tessmar::iobase {

/// A Parquet codec with its level where one is set.
struct ParquetCodec {
  arrow::Compression::type type;
  std::optional<std::int32_t> level;
};

/// The record encodings, in their fixed order.
enum class RecordEncoding : std::uint8_t { Ipc, Parquet, Avro, Text };

/// The rows a read keeps: the select section and the where term
/// (expression/read_plan.h).
using ReadPlan = expression::ReadPlan;

/// A value of a type only declared here, held by shared reference so that
/// the options need not compile its header: copies share the one immutable
/// value and assignment replaces it; a holder never set reads as `T{}`.
/// Reading the value needs `T`'s definition where it is read.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(T value);  // NOLINT(google-explicit-constructor): stands for a `T`
  const T& operator*() const { return value_ != nullptr ? *value_ : empty(); }
  const T* operator->() const { return &**this; }

 private:
  static const T& empty();
  std::shared_ptr<const T> value_;
};

template <class T>
SharedValue<T>::SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}

template <class T>
const T& SharedValue<T>::empty() {
  static const T value{};
  return value;
}

/// The rows of a decoded batch unless told otherwise (`DEFAULT_RECORD_BATCH_ROW_SIZE`).
inline constexpr std::uint64_t kDefaultRecordBatchRowSize = 65536;
/// The rows of a decoded batch of plain-text records unless told otherwise.
inline constexpr std::uint64_t kDefaultTextBatchRowSize = 35840;
/// The rows a Parquet row group holds unless told otherwise.
inline constexpr std::uint64_t kDefaultMaxRowGroupSize = 1048576;

/// An Avro synchronization marker.
using SyncMarkerBytes = std::array<char, 16>;

/// What an Avro container written again keeps of the stored header: the
/// "avro.schema" value and every entry but "avro.schema" and "avro.codec",
/// in file order, keys and values byte for byte.
struct StoredAvroHeader {
  std::string schema_text;
  std::vector<std::pair<std::string, std::string>> metadata;
};

/// The settings of one record read or write. The common settings mean the
/// same in every encoding; the Parquet and Avro settings are read only for
/// their own encoding and changed only through the setters below, which
/// refuse them on options of another.
struct RecordOptions {
  /// The key columns of a merge; empty means no merge.
  SharedValue<expression::Selector> merge_by;
  /// The Parquet page codec (Parquet only).
  std::optional<ParquetCodec> compression = ParquetCodec{arrow::Compression::ZSTD, 1};
  /// The encoding the settings are for.
  RecordEncoding encoding = RecordEncoding::Parquet;
  /// The root field the rows are read as or written under; none lets the
  /// reader take the stored one.
  std::shared_ptr<const Field> declared_field;
  /// The plain-text settings of the plain-text encoding; none for the others.
  std::shared_ptr<const text::TextOptions> text;
  /// The rows of one commit; none writes the stream as one commit, 0 is
  /// refused by the writers.
  std::optional<std::uint64_t> commit_row_size;
  /// The most rows and bytes of Arrow memory a read hands out.
  std::optional<std::uint64_t> max_row_size;
  std::optional<std::uint64_t> max_byte_size;
  /// The selection and filter of a read; none reads every row and column.
  std::shared_ptr<const ReadPlan> plan;
  /// Whether the cast to the declared root nulls what it cannot convert
  /// rather than failing.
  bool safe = false;
  /// The rows of one decoded batch where the format cuts its own batches;
  /// none takes `kDefaultRecordBatchRowSize`; never 0.
  std::optional<std::uint64_t> batch_row_size;
  /// The estimated bytes of one decoded batch where a reader cuts batches by
  /// bytes as well as rows (framed plain text); none takes the reader's own
  /// budget. Like the worker counts it shapes batches, never their rows, so
  /// it plays no part in `compare` or `stable_hash`.
  std::optional<std::uint64_t> batch_byte_size;
  /// The name of the root field a read answers without a declared one; the
  /// declared field's name.
  std::string root_name = "row";
  /// The worker threads of the Parquet and Avro decoders; none takes the
  /// processors available to the process.
  std::optional<std::uint32_t> decode_workers;
  /// The compression level of a content coding, 0 to 9.
  std::uint8_t level = 6;
  /// The rows of one Parquet row group (Parquet only); never 0.
  std::uint64_t max_row_group_size = kDefaultMaxRowGroupSize;
  /// The pairs written into the Parquet footer, in order (Parquet only).
  std::vector<std::pair<std::string, std::string>> key_value_metadata;
  /// The Avro block codec's name (Avro only).
  std::string block_codec = "deflate";
  /// The Avro synchronization marker; none lets the writer derive one (Avro only).
  std::optional<SyncMarkerBytes> sync_marker;
  /// The header of the stored container an append or merge writes again
  /// (Avro only): set by those commits alone, never by a caller. The
  /// container is written under its schema text as stored, in place of a
  /// schema spelled from the rows' root, and carries its other entries. Not
  /// a setting of the write: it plays no part in `compare` or `stable_hash`.
  std::shared_ptr<const StoredAvroHeader> stored_avro_header;
  /// The custom metadata of the stored Arrow IPC file's footer an append or
  /// merge writes again, pairs in stored order: set by those commits alone,
  /// like `stored_avro_header`, and no setting of the write either.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> stored_ipc_footer_metadata;
  /// The worker threads of the Parquet and Avro container writers; none takes
  /// the processors available to the process, 0 acts as 1.
  std::optional<std::uint32_t> thread_count;

  /// The common settings at their defaults, as Parquet options.
  static RecordOptions default_for_media() { return {}; }
  /// The default options of the encoding a MIME type names: Arrow IPC for the
  /// Arrow stream and file types, Parquet, Avro, plain text for "text/plain";
  /// any other is refused at "$" naming the encodings this build implements.
  static Result<RecordOptions> for_media_type(const MimeType& mime);
  /// The options of one encoding at their defaults (plain text with its
  /// own settings and batches of `kDefaultTextBatchRowSize` rows).
  static RecordOptions of_encoding(RecordEncoding encoding);
  /// Takes plain-text settings as they are, with the root name, level and
  /// declared field they carry.
  void adopt_text_settings(std::shared_ptr<const text::TextOptions> settings);
  /// Gives plain-text settings the root name, level and declared field of
  /// these options, which the text readers and writers read there; a copy
  /// only when one differs. Nothing for the other encodings.
  void sync_text_settings();

  /// The declared field, shared (it never changes): the options' own, else
  /// for plain text the one its text settings declare; none without either.
  std::shared_ptr<const Field> field() const;
  /// The root name reads answer under (`root_name`).
  const std::string& field_name() const { return root_name; }
  /// Renames the root: the declared field, when there is one, takes the name too.
  void set_field_name(std::string name);
  /// The bare column names the plan's `select` section names, each once
  /// (ASCII case folded); none when it selects every column, filters rows or
  /// holds anything but unaliased bare columns.
  std::optional<std::vector<std::string>> plan_column_names() const;
  /// The MIME type the encoding is named by in messages.
  std::string_view mime_name() const { return encoding_mime_name(encoding); }
  /// Whether a stored file of this base MIME type holds rows of the
  /// encoding: its essence is the encoding's, and an Arrow IPC file's is an
  /// Arrow IPC stream's too, as the reader reads both.
  bool stores_mime(std::string_view essence) const {
    return essence == mime_name() ||
           (encoding == RecordEncoding::Ipc && essence == "application/vnd.apache.arrow.file");
  }
  static std::string_view encoding_mime_name(RecordEncoding encoding);
  /// The encoding's name in the stable hash: "ipc", "parquet", "avro", "text".
  static std::string_view encoding_format_name(RecordEncoding encoding);

  /// Declares `field` (stored not nullable, its name becoming the root name),
  /// or with none drops the declared field and keeps the root name.
  void set_declared_field(std::optional<Field> field);
  /// Takes the declared field out and answers it (none without one); the
  /// root name stays.
  std::optional<Field> remove_field();
  /// The options declaring `field` again, or as they are with none.
  static RecordOptions with_declared_field(RecordOptions options, std::optional<Field> field);
  /// Replaces the merge keys; the uniqueness check is `parse_merge_by`'s.
  void set_merge_by(expression::Selector keys);
  /// The declared field, else the refusal at "$" a write without one gets.
  [[nodiscard]] Result<Field> require_field() const;

  /// The read plan's `select` section (`*` without one).
  [[nodiscard]] Result<expression::Selector> select_clause() const;
  /// Replaces the plan's `select`; `*` keeps every column.
  void set_select(const expression::Selector& select);
  /// The plan's `where` term; none when it keeps every row.
  std::optional<Term> filter_term() const;
  /// The canonical text of the plan's `where` term; none keeps every row.
  std::optional<std::string> filter_text() const;
  /// Replaces the plan's `where` term; one always true keeps every row.
  void set_filter(Term filter);
  /// Takes a plan apart into these settings: the root its create section
  /// declares (none without one), its where term and select section, the
  /// keys of its write section (none without one) and, when it has one, its
  /// limit as `max_row_size`; then checks the keys. A create section that
  /// declares no root is refused with the options unchanged; repeated keys
  /// are refused with the sections already set.
  [[nodiscard]] Status set_plan(expression::Plan plan);

  /// The rows a native-record write materialises in one batch, so that a
  /// failure at row N+1 cannot erase a complete N-row commit: the smaller of
  /// `commit_row_size` and the batch bound (`batch_row_size`, else
  /// `kDefaultRecordBatchRowSize`) when commits are sized, else `batch_row_size`.
  std::optional<std::uint64_t> write_batch_row_size() const;

  /// A total order agreeing with `stable_hash`'s equality: by encoding (IPC,
  /// Parquet, Avro, plain text), then the settings in their declaration
  /// order: the root name, the batch, commit, row and byte bounds, `safe`,
  /// `level`, the declared field, the select and filter sections, the Avro
  /// codec and marker, the Parquet codec (by its place among the codecs, then
  /// its level), row-group size and footer pairs, the merge keys; plain-text
  /// settings in their runs between them (`text::TextSettingRun`).
  static std::strong_ordering compare(const RecordOptions& a, const RecordOptions& b);

  /// A 64-bit digest of the encoding and every setting, XXH3-64 with seed 0
  /// over a fixed feed: the same in every process and release.
  std::uint64_t stable_hash() const;

  /// `reader` shaped by the options, every layer built before a batch is
  /// pulled: cast to the declared field under `safe`, then the read plan,
  /// then, with `existing`, a safe cast to that stored root.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatchReader>> apply_reader(
      std::shared_ptr<arrow::RecordBatchReader> reader, const Field* existing = nullptr) const;
};

/// The refusal of options of another encoding, at "$.encoding": "expected ",
/// the expectation, ", got " and the options' MIME name.
Error wrong_encoding(std::string_view expected, const RecordOptions& options);
/// A `commit_row_size` of 0 refused at "$.commit_row_size".
Status check_commit_row_size(const RecordOptions& options);

/// Refuses a key list naming one key column twice (names compared with A to
/// Z read as a to z), at "$.merge_by" naming the later key as written.
[[nodiscard]] Status parse_merge_by(const expression::Selector& keys);
[[nodiscard]] Status parse_merge_by(const RecordOptions& options);
/// Refuses a row or byte limit beside merge keys, at "$": a truncated merge
/// would drop the stored rows it did not reach.
[[nodiscard]] Status check_merge_limits(const RecordOptions& options);

/// Refuses a Parquet setting on options of another encoding, at `path`
/// naming the setting by `phrase`; `require_avro_options` and
/// `require_text_options` do the same for Avro and plain-text settings.
[[nodiscard]] Status require_parquet_options(const RecordOptions& options, std::string_view path,
                                             std::string_view phrase);
[[nodiscard]] Status require_avro_options(const RecordOptions& options, std::string_view path,
                                          std::string_view phrase);
[[nodiscard]] Status require_text_options(const RecordOptions& options, std::string_view path,
                                          std::string_view phrase);

/// The setters with checks of their own; a refusal leaves the options unchanged.
/// Sets (exactly 16 bytes) or clears the Avro marker.
[[nodiscard]] Status set_sync_marker(RecordOptions& options, std::optional<std::string_view> bytes);
/// Replaces the Parquet footer pairs whole.
[[nodiscard]] Status set_key_value_metadata(RecordOptions& options,
                                            std::vector<std::pair<std::string, std::string>> pairs);
/// Sets or clears the plain-text autotyping time zone.
[[nodiscard]] Status set_text_timezone(RecordOptions& options, std::optional<Timezone> zone);
/// Sets the Parquet row-group size; 0 is refused (the Parquet writer asserts on it).
[[nodiscard]] Status set_max_row_group_size(RecordOptions& options, std::uint64_t rows);
/// Sets the Avro block codec by name.
[[nodiscard]] Status set_block_codec(RecordOptions& options, std::string_view name);
/// Sets the Parquet page codec by name (`text::set_compression` after the Parquet check).
[[nodiscard]] Status set_page_compression(RecordOptions& options, std::string_view text);
/// `max_row_group_size` refused when 0, for writers handed options built by hand.
[[nodiscard]] Status check_max_row_group_size(std::uint64_t rows);

}  // namespace tessmar::iobase
