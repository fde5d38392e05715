/*
 * Writes the rows of one partition group as staged data files and returns a manifest entry for
 * each. write_data_files drives the rest: it gathers the group's pieces into batches, merges them
 * with stored rows when a merge is asked for, sorts them, and cuts them into chunks by target
 * size. Each chunk is then fitted to the file schema, scanned for NaN values and written under a
 * fresh name below "data/". The order matters, since sorting needs the merged rows, splitting
 * needs the sorted ones, and casting needs batches whose columns already line up with the file
 * schema. Nothing is kept between calls; what a group needs comes in its task and the
 * WriteContext.
 */
#include "iceberg/staging/data_files.h"

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/cast.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/float16.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "arrow/pool.h"
#include "datatype/datatype_id.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "iceberg/staging/staging.h"
#include "iceberg/statistics/data_file.h"
#include "iceberg/statistics/metrics.h"
#include "iceberg/table/table.h"
#include "iceberg/table/rewrite.h"
#include "iceberg/table/write_plan.h"
#include "media/merge/merge.h"
#include "media_type/media_type.h"

namespace tessmar::iceberg::staging {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

Error iceberg_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

// The root's child fields become the columns of the schema; the root's own name and nullability do
// not appear in it.
Result<std::shared_ptr<arrow::Schema>> arrow_schema_of(const Field& root) {
  TM_ASSIGN_OR_RETURN(const ProjectionRef projection, root.arrow_projection());
  return arrow::schema(projection->type()->fields());
}

// Iceberg readers take a decimal column as Arrow's decimal128 of its
// precision and scale: the file declares that type, whatever narrower type
// the table schema holds it in, and Parquet's writer picks the physical type.
Result<Field> widened_decimals(const Field& field) {
  const DataType& dtype = field.dtype();
  const DataTypeTag tag = dtype.tag();
  // Precision and scale stay as they are, so a Decimal32 of precision 9 and scale 2 becomes a
  // Decimal128 of 9 and 2. The unchecked constructor is enough because the narrower types hold at
  // most 9 or 18 digits and Decimal128 takes 38. Other types, wider decimals among them, fall
  // through to the child walk.
  if (tag == DataTypeTag::Decimal32 || tag == DataTypeTag::Decimal64) {
    return field.with_dtype(DataType::decimal_unchecked(DataTypeTag::Decimal128, dtype.precision(),
                                                        static_cast<std::int8_t>(dtype.scale())));
  }
  const std::span<const Field> children = dtype.children();
  if (children.empty()) return field;
  std::vector<Field> widened;
  widened.reserve(children.size());
  bool changed = false;
  for (const Field& child : children) {
    TM_ASSIGN_OR_RETURN(Field next, widened_decimals(child));
    // Records whether a child's type was replaced at any depth. A nested type without narrow
    // decimals is then returned as it came instead of being rebuilt.
    changed = changed || !(next.dtype() == child.dtype());
    widened.push_back(std::move(next));
  }
  if (!changed) return field;
  TM_ASSIGN_OR_RETURN(DataType rebuilt, dtype.with_children(std::move(widened)));
  return field.with_dtype(std::move(rebuilt));
}

// The batch's columns cast to the file's column types where they differ.
Result<std::shared_ptr<arrow::RecordBatch>> as_file_batch(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                          const std::shared_ptr<arrow::Schema>& file) {
  // The comparison covers names and nullability as well as types. A batch that differs only in
  // those goes on through the loop, where no column is cast, and is rewrapped under the file
  // schema.
  if (batch->schema()->Equals(*file, /*check_metadata=*/false)) return batch;
  if (batch->num_columns() != file->num_fields()) {
    return iceberg_error("expected " + std::to_string(file->num_fields()) + " columns in a data file batch, got " +
                         std::to_string(batch->num_columns()));
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(static_cast<std::size_t>(batch->num_columns()));
  // Columns pair with file fields by position, not by name, so the batch must already be in file
  // order and without the columns the file leaves out.
  for (int i = 0; i < batch->num_columns(); ++i) {
    const std::shared_ptr<arrow::Array>& column = batch->column(i);
    if (column->type()->Equals(*file->field(i)->type())) {
      columns.push_back(column);
      continue;
    }
    // The default cast options are Arrow's safe ones: a value that does not fit the file's type
    // fails the write instead of being cut.
    arrow::Result<std::shared_ptr<arrow::Array>> cast = arrow::compute::Cast(*column, file->field(i)->type());
    if (!cast.ok()) return arrow_status_error(cast.status());
    columns.push_back(std::move(*cast));
  }
  return arrow::RecordBatch::Make(file, batch->num_rows(), std::move(columns));
}

// A data file lands below "data/" only: every segment of the partition path
// is a plain name.
Status require_plain_partition_path(std::string_view path) {
  if (path.empty()) return ok_status();
  std::size_t start = 0;
  // Looks at the text between slashes, the last piece included. "a=1/b=2" passes, while "/a",
  // "a//b" and "a/" each produce an empty segment and fail.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\0') != std::string_view::npos ||
        segment.find('\\') != std::string_view::npos) {
      return iceberg_error("expected a partition path of plain segments below data/, got " + std::string(path));
    }
    if (slash == std::string_view::npos) return ok_status();
    start = slash + 1;
  }
}

// Stays at the maximum on overflow. A wrapped sum could look smaller than the target size and keep
// split_by_target_size from splitting.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The bytes a column's slice spans; a type whose ranges Arrow cannot
// follow counts its whole buffers.
std::uint64_t slice_bytes(const arrow::Array& column) {
  arrow::Result<std::int64_t> spanned = arrow::util::ReferencedBufferSize(column);
  const std::int64_t bytes = spanned.ok() ? *spanned : arrow::util::TotalBufferSize(column);
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// Pads to five digits and does not cut longer numbers: 7 gives 00007 and 123456 stays as it is.
std::string padded_index(std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return digits;
}

// Null slots are skipped, because the value stored under a null means nothing. For double and
// float, a value unequal to itself is a NaN. Column types not listed in the switch count as 0.
std::int64_t nan_count(const arrow::Array& column) {
  std::int64_t count = 0;
  const auto count_where = [&](auto&& is_nan) {
    for (std::int64_t i = 0; i < column.length(); ++i) {
      if (column.IsValid(i) && is_nan(i)) ++count;
    }
  };
  switch (column.type_id()) {
    case arrow::Type::DOUBLE: {
      const auto& values = static_cast<const arrow::DoubleArray&>(column);
      count_where([&](std::int64_t i) { return values.Value(i) != values.Value(i); });
      break;
    }
    case arrow::Type::FLOAT: {
      const auto& values = static_cast<const arrow::FloatArray&>(column);
      count_where([&](std::int64_t i) { return values.Value(i) != values.Value(i); });
      break;
    }
    case arrow::Type::HALF_FLOAT: {
      const auto& values = static_cast<const arrow::HalfFloatArray&>(column);
      // Half floats arrive as raw 16-bit patterns. Dropping the sign bit leaves exponent and
      // fraction, and a pattern above 0x7C00 is a NaN: 0xFE00 becomes 0x7E00 and counts, while
      // 0x7C00 itself is infinity and does not.
      count_where([&](std::int64_t i) { return (values.Value(i) & 0x7FFFu) > 0x7C00u; });
      break;
    }
    default:
      break;
  }
  return count;
}

// Ignores the low three bits of the type id, so 0x20 to 0x27 match and 0x28 does not. This depends
// on how DataTypeId numbers its types; a renumbering would change which columns get NaN counts.
bool is_floating(const DataType& dtype) { return (DataTypeId::of(dtype.tag()).value() & 0xF8u) == 0x20u; }

}  // namespace

Error data_file_size_error(std::uint64_t size) {
  return iceberg_error("expected a data file size fitting i64, got " + std::to_string(size));
}

// Gives one batch per piece, in piece order. A piece without a selection passes its batch on
// uncopied; otherwise Take builds a new batch with the selected rows in the selection's order.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> pieces_to_batches(std::vector<PartitionPiece> pieces) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  batches.reserve(pieces.size());
  for (PartitionPiece& piece : pieces) {
    if (!piece.selection) {
      batches.push_back(std::move(piece.batch));
      continue;
    }
    arrow::compute::ExecContext context(memory_pool());
    arrow::Result<arrow::Datum> taken = arrow::compute::Take(arrow::Datum(piece.batch), arrow::Datum(*piece.selection),
                                                             arrow::compute::TakeOptions::Defaults(), &context);
    if (!taken.ok()) return arrow_status_error(taken.status());
    batches.push_back(taken->record_batch());
  }
  return batches;
}

Result<std::shared_ptr<arrow::RecordBatch>> sort_batch(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                       const std::vector<SortKey>& keys) {
  // Returns before the keys are looked at, so a missing sort column goes unreported for a batch of
  // one row or none.
  if (batch->num_rows() <= 1 || keys.empty()) return batch;
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  std::vector<arrow::compute::SortKey> sort_keys;
  for (const SortKey& key : keys) {
    if (key.path.empty()) return iceberg_error("expected a non-empty sort column path");
    // Arrow finds no column by a name that occurs twice, so an ambiguous name ends in the same
    // error as an absent one. The lookup by GetFieldIndex further down behaves alike.
    std::shared_ptr<arrow::Array> column = batch->GetColumnByName(key.path.front());
    if (column == nullptr) return iceberg_error("expected the sort column " + key.path.front() + " in the batch, got none");
    for (std::size_t i = 1; i < key.path.size(); ++i) {
      const std::string& name = key.path[i];
      if (column->type_id() != arrow::Type::STRUCT) {
        return iceberg_error("expected a struct on the sort column path before " + name + ", got " +
                             column->type()->ToString());
      }
      const auto& parent = static_cast<const arrow::StructArray&>(*column);
      const int index = parent.struct_type()->GetFieldIndex(name);
      if (index < 0) return iceberg_error("expected a nested sort column " + name + ", got none");
      // The child as the struct's rows see it: its slice and the parent's nulls.
      arrow::Result<std::shared_ptr<arrow::Array>> child = parent.GetFlattenedField(index);
      if (!child.ok()) return arrow_status_error(child.status());
      column = std::move(*child);
    }
    // Keys go into a side batch and are referred to by position, so nested columns can serve as
    // keys and equal names in the source cannot clash. For the paths a.x and b.x the side batch
    // holds k0 and k1.
    const int index = static_cast<int>(columns.size());
    fields.push_back(arrow::field("k" + std::to_string(index), column->type()));
    columns.push_back(std::move(column));
    sort_keys.emplace_back(arrow::FieldRef(index),
                           key.descending ? arrow::compute::SortOrder::Descending : arrow::compute::SortOrder::Ascending,
                           key.nulls_first ? arrow::compute::NullPlacement::AtStart
                                           : arrow::compute::NullPlacement::AtEnd);
  }
  const std::shared_ptr<arrow::RecordBatch> keyed =
      arrow::RecordBatch::Make(arrow::schema(std::move(fields)), batch->num_rows(), std::move(columns));
  arrow::compute::ExecContext context(memory_pool());
  // Sorts row indices only; the Take below applies them to the full batch, so columns that are not
  // keys move along. Arrow's index sort is stable, so rows with equal keys keep their incoming
  // order.
  arrow::Result<std::shared_ptr<arrow::Array>> order = arrow::compute::SortIndices(
      arrow::Datum(keyed), arrow::compute::SortOptions(std::move(sort_keys)), &context);
  if (!order.ok()) return arrow_status_error(order.status());
  arrow::Result<arrow::Datum> taken =
      arrow::compute::Take(arrow::Datum(batch), arrow::Datum(*order), arrow::compute::TakeOptions::Defaults(), &context);
  if (!taken.ok()) return arrow_status_error(taken.status());
  return taken->record_batch();
}

std::vector<FileChunk> split_by_target_size(std::vector<std::shared_ptr<arrow::RecordBatch>> batches,
                                            std::uint64_t target) {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  for (const auto& batch : batches) {
    rows += static_cast<std::uint64_t>(batch->num_rows());
    for (const auto& column : batch->columns()) bytes = saturating_add(bytes, slice_bytes(*column));
  }
  std::vector<FileChunk> chunks;
  // The result has at least one chunk, even for no rows. The sizes compared are bytes in memory,
  // not the encoded size of a file, so the target steers file sizes only roughly.
  if (rows == 0 || bytes <= target) {
    chunks.push_back(std::move(batches));
    return chunks;
  }
  // Scales the row count by target over bytes: 1000 rows of 4000 bytes with a target of 1000 give
  // 250 rows per file. The product can exceed 64 bits, hence the 128-bit step. Bytes exceed the
  // target here, so the divisor is not zero.
  const unsigned __int128 quotient = static_cast<unsigned __int128>(rows) * target / bytes;
  std::uint64_t per_file = quotient > std::numeric_limits<std::uint64_t>::max() ? rows : static_cast<std::uint64_t>(quotient);
  // A target of 0, or one smaller than an average row, gives a quotient of 0. At least one row per
  // file keeps the loop below advancing.
  if (per_file == 0) per_file = 1;
  chunks.reserve(static_cast<std::size_t>((rows + per_file - 1) / per_file));
  FileChunk current;
  std::uint64_t filled = 0;
  for (auto& batch : batches) {
    std::int64_t offset = 0;
    while (offset < batch->num_rows()) {
      const std::uint64_t left = static_cast<std::uint64_t>(batch->num_rows() - offset);
      // Takes what is left of the batch or what still fits the chunk, whichever is smaller. With
      // batches of 3 and 5 rows and 4 per file, the first chunk gets 3 + 1 rows and the second the
      // other 4. A chunk can thus span batches and a batch can span chunks; slices share the
      // batch's buffers instead of copying rows.
      const std::uint64_t take = std::min(left, per_file - filled);
      current.push_back(offset == 0 && take == left ? batch : batch->Slice(offset, static_cast<std::int64_t>(take)));
      offset += static_cast<std::int64_t>(take);
      filled += take;
      if (filled == per_file) {
        chunks.push_back(std::move(current));
        current = FileChunk();
        filled = 0;
      }
    }
  }
  // The last chunk may hold fewer rows than the others.
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::vector<std::pair<std::int32_t, std::int64_t>> nan_value_counts(
    const std::vector<std::pair<std::string, std::int32_t>>& columns, const FileChunk& batches) {
  std::vector<std::pair<std::int32_t, std::int64_t>> counts;
  counts.reserve(columns.size());
  for (const auto& [name, field_id] : columns) {
    std::int64_t total = 0;
    for (const auto& batch : batches) {
      const std::shared_ptr<arrow::Array> column = batch->GetColumnByName(name);
      // A batch without a column of this name adds nothing. The field still gets its entry, which
      // may be 0.
      if (column == nullptr) continue;
      const std::int64_t more = nan_count(*column);
      // On overflow the builtin has already stored the wrapped sum in total, so it must be
      // overwritten with the cap.
      if (__builtin_add_overflow(total, more, &total)) total = kI64Max;
    }
    counts.emplace_back(field_id, total);
  }
  return counts;
}

namespace {

// The stored rows of a merged group with the incoming rows merged in on the
// row key: a stored row an incoming row's key matches is replaced, the
// other incoming rows follow. A group without stored rows merges into none;
// one without incoming rows (a partition only trimmed) keeps its stored rows.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> merged_rows(
    std::vector<std::shared_ptr<arrow::RecordBatch>> incoming, const StoredRowsOpener& stored_rows,
    const std::shared_ptr<arrow::Schema>& arrow_schema, const Field& schema, const MergeContext& merge) {
  std::shared_ptr<arrow::RecordBatchReader> stored;
  if (stored_rows) {
    TM_ASSIGN_OR_RETURN(stored, stored_rows());
  } else {
    // The schema has to be passed in, since an empty list has no batch to take it from.
    arrow::Result<std::shared_ptr<arrow::RecordBatchReader>> none = arrow::RecordBatchReader::Make({}, arrow_schema);
    if (!none.ok()) return arrow_status_error(none.status());
    stored = std::move(*none);
  }
  std::shared_ptr<arrow::RecordBatchReader> merged;
  // With nothing incoming the merge is skipped and the stored rows pass through as they are read.
  if (incoming.empty()) {
    merged = std::move(stored);
  } else {
    arrow::Result<std::shared_ptr<arrow::RecordBatchReader>> rows =
        arrow::RecordBatchReader::Make(std::move(incoming), arrow_schema);
    if (!rows.ok()) return arrow_status_error(rows.status());
    TM_ASSIGN_OR_RETURN(merged, media::merge::merge_by_keys(std::move(stored), std::move(*rows), schema, merge.row_key,
                                                            merge.safe));
  }
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  // Drains the reader into memory; a null batch marks its end. Failures while reading surface
  // here, after the reader was set up without error.
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status read = merged->ReadNext(&batch); !read.ok()) {
      return ArrowRecordError::from_boxed(read).into_error();
    }
    if (batch == nullptr) break;
    out.push_back(std::move(batch));
  }
  return out;
}

}  // namespace

// Consumes the task's pieces and writes one file per chunk. The first failure returns at once;
// entries collected so far are dropped, and this function itself removes no file it has already
// staged.
Result<std::vector<manifest::DataFile>> write_data_files(GroupWriteTask task, const WriteContext& context) {
  const Field& schema = *context.schema;
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Schema> arrow_schema, arrow_schema_of(schema));
  TM_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::RecordBatch>> gathered,
                      pieces_to_batches(std::move(task.group.pieces)));
  if (context.merge != nullptr) {
    TM_ASSIGN_OR_RETURN(gathered, merged_rows(std::move(gathered), task.group.stored_rows, arrow_schema, schema,
                                              *context.merge));
  }
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  batches.reserve(gathered.size());
  // Empty batches go before anything else is decided, so a group left without rows returns no
  // entries and writes no file.
  for (auto& batch : gathered) {
    if (batch != nullptr && batch->num_rows() > 0) batches.push_back(std::move(batch));
  }
  gathered.clear();
  std::vector<manifest::DataFile> files;
  if (batches.empty()) return files;
  TM_TRY(require_plain_partition_path(task.partition_path));

  if (!context.sort_keys.empty()) {
    // Sorting batch by batch would order rows only within each batch, so the group is joined into
    // one first. Because the split comes later and keeps row order, successive files of the group
    // hold successive stretches of the sorted rows.
    arrow::Result<std::shared_ptr<arrow::RecordBatch>> all = arrow::ConcatenateRecordBatches(batches, memory_pool());
    if (!all.ok()) return arrow_status_error(all.status());
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> sorted, sort_batch(*all, context.sort_keys));
    batches.assign(1, std::move(sorted));
  }
  std::vector<FileChunk> chunks = split_by_target_size(std::move(batches), context.options.target_file_size);

  const MimeType& mime = context.options.data_mime_type;
  const std::optional<std::string_view> extension = mime.extension();
  // Null-typed columns hold nothing a file could store.
  std::vector<std::string_view> null_columns;
  // Looks at top-level columns only. The names are views into the context's schema, which stays in
  // place while file_schema is reassigned below.
  for (const Field& child : schema.dtype().children()) {
    if (child.dtype().tag() == DataTypeTag::Null) null_columns.push_back(child.name());
  }
  Field file_schema = schema;
  if (!null_columns.empty()) {
    TM_ASSIGN_OR_RETURN(file_schema, schema.without_children(null_columns));
  }
  TM_ASSIGN_OR_RETURN(file_schema, widened_decimals(file_schema));
  // The file schema must be tabular, as the writers take it.
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Schema> file_arrow_schema, arrow_schema_of(file_schema));
  // Measured on the final file schema, after null columns are dropped and decimals widened, so the
  // leaves match what is written.
  TM_ASSIGN_OR_RETURN(const std::vector<statistics::LeafColumn> measured, statistics::leaf_columns(file_schema));
  std::vector<std::pair<std::string, std::int32_t>> floating;
  for (const statistics::LeafColumn& leaf : measured) {
    if (is_floating(leaf.dtype)) floating.emplace_back(leaf.name, leaf.field_id);
  }
  const bool parquet = mime.as_str() == MimeType(KnownMime::Parquet).as_str();
  // A Parquet file counts its rows through its columns: rows with no column
  // to store (every one of type unknown, or none at all) would be stored as
  // no rows.
  if (parquet && file_schema.dtype().child_count() == 0) {
    return iceberg_error(
        "expected a column a Parquet data file can store, got only columns of type unknown; Avro data files "
        "(\"write.format.default\" = \"avro\") keep rows without stored columns");
  }
  const MediaType media_type(mime, std::nullopt, {});
  // Each file encodes on the group's share of the write's threads: groups
  // written side by side do not each fan out over every processor.
  statistics::TableWriteOptions write_options;
  // A share of 0 becomes one thread, and the upper limit makes the narrowing cast lossless.
  write_options.thread_count =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(context.threads_per_group, 1, UINT32_MAX));

  files.reserve(chunks.size());
  for (FileChunk& chunk : chunks) {
    // Tested on the first pass, so a media type without an extension fails before this group
    // stages a file.
    if (!extension) return table::data_mime_type_error(mime);
    // The index restarts at 00000 for every group, so the UUID is what keeps names apart within
    // one snapshot. The third file of a group for snapshot 77 starts with 00002-77-.
    const std::string name = padded_index(files.size()) + "-" + std::to_string(context.snapshot_id) + "-" +
                             table::new_uuid_text() + "." + std::string(*extension);
    // Null columns are dropped by name, and this has to happen before as_file_batch, which counts
    // and pairs columns by position.
    if (!null_columns.empty()) {
      for (auto& batch : chunk) {
        std::vector<int> kept;
        for (int i = 0; i < batch->num_columns(); ++i) {
          const std::string& column = batch->schema()->field(i)->name();
          if (std::find(null_columns.begin(), null_columns.end(), column) == null_columns.end()) kept.push_back(i);
        }
        arrow::Result<std::shared_ptr<arrow::RecordBatch>> projected = batch->SelectColumns(kept);
        if (!projected.ok()) return arrow_status_error(projected.status());
        batch = std::move(*projected);
      }
    }
    for (auto& batch : chunk) {
      TM_ASSIGN_OR_RETURN(batch, as_file_batch(batch, file_arrow_schema));
    }
    const std::string relative =
        task.partition_path.empty() ? "data/" + name : "data/" + task.partition_path + "/" + name;
    // Counted after the casts, on the same batches the writer receives.
    const std::vector<std::pair<std::int32_t, std::int64_t>> nan_counts = nan_value_counts(floating, chunk);
    // The partition path's escapes ("%2F") are part of the file's name, as
    // Iceberg writers and readers keep them: a "%" is joined as itself.
    std::string literal;
    literal.reserve(relative.size());
    // A partition path holding "a%2Fb" is handed to joinpath as "a%252Fb". Only this copy is
    // escaped; relative keeps the single "%" for staging and for the manifest path.
    for (const char c : relative) literal += c == '%' ? std::string("%25") : std::string(1, c);
    TM_ASSIGN_OR_RETURN(iobase::IOBase joined, task.root.joinpath(literal));
    TM_ASSIGN_OR_RETURN(iobase::IOBase destination, table::as_file(std::move(joined)));
    // Declared outside the callback, which fills it by reference while stage_file runs; it is read
    // only once staging has succeeded.
    statistics::DataFileMetrics metrics;
    TM_ASSIGN_OR_RETURN(
        const std::uint64_t size,
        stage_file(std::move(destination), relative, *context.staging, media_type, [&](iobase::IOBase& handle) -> Status {
          TM_ASSIGN_OR_RETURN(metrics, statistics::write_data_file(handle, chunk, file_schema, write_options, parquet));
          return ok_status();
        }));
    manifest::DataFile file;
    file.path = context.location + "/" + relative;
    file.mime_type = mime;
    // The manifest holds a signed size, so the range is tested before the cast could turn a large
    // value negative.
    if (size > static_cast<std::uint64_t>(kI64Max)) return data_file_size_error(size);
    file.file_size_in_bytes = static_cast<std::int64_t>(size);
    // Copied rather than moved, since every file of the group carries the same partition.
    file.partition = task.group.partition;
    file.sort_order_id = context.sort_order_id;
    file.metrics = std::move(metrics);
    // Must follow the move above, which replaces the whole metrics object and would discard counts
    // set earlier.
    file.metrics.nan_value_counts = nan_counts;
    files.push_back(std::move(file));
    // Lets go of the chunk's batches once its file is written, so buffers no later chunk shares
    // can be freed before the group ends.
    chunk.clear();
  }
  return files;
}

}  // namespace tessmar::iceberg::staging
