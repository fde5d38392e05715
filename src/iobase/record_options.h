// The settings of one record read or write: the encoding they belong to
// (Arrow IPC, Parquet, Avro, plain text), the keys of a merge, the declared
// root field, the commit size, the row and byte limits of a read and its
// plan. Heavy types are held by shared reference and only declared here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/util/type_fwd.h>

#include "error/error.h"

namespace tessmar {
class Field;
class MimeType;
}  // namespace tessmar

namespace tessmar::text {
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::iobase {

/// A Parquet codec with its level where one is set.
struct ParquetCodec {
  arrow::Compression::type type;
  std::optional<std::int32_t> level;
};

/// The record encodings, in their fixed order.
enum class RecordEncoding : std::uint8_t { Ipc, Parquet, Avro, Text };

/// The rows a read keeps: the columns selected and the filter, as written.
struct ReadPlan {
  std::vector<std::string> select;
  std::optional<std::string> filter;
};

/// The rows a commit holds unless told otherwise (`DEFAULT_RECORD_BATCH_ROW_SIZE`).
inline constexpr std::uint64_t kDefaultCommitRowSize = 65536;
/// The rows of a decoded batch unless told otherwise (`DEFAULT_RECORD_BATCH_ROW_SIZE`).
inline constexpr std::uint64_t kDefaultRecordBatchRowSize = 65536;

/// The settings of one record read or write.
struct RecordOptions {
  /// The key columns of a merge.
  std::vector<std::string> merge_by;
  /// The Parquet codec, set by `text::set_compression`; none until set.
  std::optional<ParquetCodec> compression;
  /// The encoding the settings are for.
  RecordEncoding encoding = RecordEncoding::Parquet;
  /// The root field the rows are read as or written under; none lets the
  /// reader take the stored one.
  std::shared_ptr<const Field> declared_field;
  /// The plain-text settings of the plain-text encoding; none for the others.
  std::shared_ptr<const text::TextOptions> text;
  /// The rows of one commit; 0 is refused by the writers.
  std::uint64_t commit_row_size = kDefaultCommitRowSize;
  /// The most rows and bytes of Arrow memory a read hands out.
  std::optional<std::uint64_t> max_row_size;
  std::optional<std::uint64_t> max_byte_size;
  /// The selection and filter of a read; none reads every row and column.
  std::optional<ReadPlan> plan;
  /// Whether the cast to the declared root nulls what it cannot convert
  /// rather than failing.
  bool safe = true;
  /// The rows of one decoded batch where the format cuts its own batches;
  /// none takes `kDefaultRecordBatchRowSize`.
  std::optional<std::uint64_t> batch_row_size;
  /// The name of the root field a read answers without a declared one.
  std::string root_name = "row";
  /// The worker threads of the Parquet and Avro decoders; none takes the
  /// processors available to the process.
  std::optional<std::uint32_t> decode_workers;

  /// The common settings at their defaults, as Parquet options.
  static RecordOptions default_for_media() { return {}; }
  /// The default options of the encoding a MIME type names: Arrow IPC for the
  /// Arrow stream and file types, Parquet, Avro, plain text for "text/plain";
  /// any other is refused at "$" naming the encodings this build implements.
  static Result<RecordOptions> for_media_type(const MimeType& mime);
  /// The options of one encoding at their defaults.
  static RecordOptions of_encoding(RecordEncoding encoding);

  /// The declared field, shared (it never changes): the options' own, else
  /// for plain text the one its text settings declare; none without either.
  std::shared_ptr<const Field> field() const;
  /// The root name reads answer under (`root_name`).
  const std::string& field_name() const { return root_name; }
  /// Renames the root: the declared field, when there is one, takes the name too.
  void set_field_name(std::string name);
  /// The plain column names the plan's `select` items name, each once (ASCII
  /// case folded); none when it selects every column or names anything else.
  std::optional<std::vector<std::string>> plan_column_names() const;
  /// The MIME type the encoding is named by in messages.
  std::string_view mime_name() const { return encoding_mime_name(encoding); }
  static std::string_view encoding_mime_name(RecordEncoding encoding);
};

/// The refusal of options of another encoding, at "$.encoding": "expected ",
/// the expectation, ", got " and the options' MIME name.
Error wrong_encoding(std::string_view expected, const RecordOptions& options);
/// A `commit_row_size` of 0 refused at "$.commit_row_size".
Status check_commit_row_size(const RecordOptions& options);

}  // namespace tessmar::iobase
