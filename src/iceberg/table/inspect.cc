// The metadata tables of a table: its live data files, its snapshot log
// with ancestry and its retained snapshots, each one Arrow batch.
#include <arrow/api.h>

#include <unordered_set>

#include "error/arrow_status.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/partition_values.h"
#include "iceberg/table/table.h"

namespace tessmar::iceberg {
namespace inspect {

/// The timestamp array (milliseconds, "UTC") of the time columns.
Result<std::shared_ptr<arrow::Array>> utc_millis_array(const std::vector<std::int64_t>& millis);

}  // namespace inspect

namespace {

// Takes what the builder holds as an array and leaves the builder reset, so a column is finished
// once, after its last append.
template <class Builder>
Result<std::shared_ptr<arrow::Array>> finished(Builder& builder) {
  std::shared_ptr<arrow::Array> out;
  if (arrow::Status status = builder.Finish(&out); !status.ok()) return arrow_status_error(status);
  return out;
}

// Evaluates the expression once and, on failure, returns its converted status from the enclosing
// function, so it fits only functions returning a Result. The do/while makes it one statement,
// which lets it stand as an unbraced loop body.
#define TM_ARROW_OK(expr)                                                  \
  do {                                                                     \
    if (const arrow::Status tm_status = (expr); !tm_status.ok()) return arrow_status_error(tm_status); \
  } while (false)

// One output column before the schema is built. Columns are declared non-nullable unless the
// caller sets the flag, so a column that may hold nulls has to set it.
struct Column {
  std::string name;
  std::shared_ptr<arrow::Array> array;
  bool nullable = false;
};

// Builds the schema from the arrays' own types, so names and types follow the order of the columns
// vector. With zero rows the reader still carries the full schema.
Result<ScanReader> one_batch(std::vector<Column> columns, std::int64_t rows) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (Column& c : columns) {
    // The type is read here, before the next statement moves the array away.
    fields.push_back(arrow::field(c.name, c.array->type(), c.nullable));
    arrays.push_back(std::move(c.array));
  }
  auto schema = arrow::schema(std::move(fields));
  auto batch = arrow::RecordBatch::Make(schema, rows, std::move(arrays));
  // Fails when a column's length differs from the row count, so a builder that missed an append is
  // reported here and not by a consumer.
  TM_ARROW_OK(batch->ValidateFull());
  auto reader = arrow::RecordBatchReader::Make({batch}, schema);
  if (!reader.ok()) return arrow_status_error(reader.status());
  return ScanReader(*reader);
}

// Linear search by id. The pointer refers into the metadata's own vector, so it holds only while
// that vector is unchanged; null means the snapshot is not retained.
const Snapshot* retained(const TableMetadata& metadata, std::int64_t id) {
  for (const Snapshot& s : metadata.snapshots) {
    if (s.snapshot_id == id) return &s;
  }
  return nullptr;
}

// An absent id becomes a null slot, which keeps the array as long as its input.
Result<std::shared_ptr<arrow::Array>> optional_ids(const std::vector<std::optional<std::int64_t>>& ids) {
  arrow::Int64Builder builder;
  for (const auto& id : ids) TM_ARROW_OK(id ? builder.Append(*id) : builder.AppendNull());
  return finished(builder);
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> inspect::utc_millis_array(const std::vector<std::int64_t>& millis) {
  arrow::TimestampBuilder builder(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), arrow::default_memory_pool());
  TM_ARROW_OK(builder.AppendValues(millis));
  return finished(builder);
}

Result<ScanReader> Table::inspect_files() const {
  TM_ASSIGN_OR_RETURN(std::vector<PlannedDataFile> files, data_files());
  arrow::StringBuilder paths, formats, partitions;
  arrow::Int32Builder specs;
  arrow::Int64Builder records, sizes;
  for (const auto& [file, spec] : files) {
    TM_ASSIGN_OR_RETURN(std::string_view format, manifest::file_format_name(file.mime_type));
    // The partition text is made with the spec paired with this file, so files written under
    // different specs can share the table.
    TM_ASSIGN_OR_RETURN(std::string path, partition::partition_path(spec, file.partition));
    TM_ARROW_OK(paths.Append(file.path));
    TM_ARROW_OK(formats.Append(std::string(format)));
    TM_ARROW_OK(specs.Append(spec.spec_id()));
    TM_ARROW_OK(partitions.Append(path));
    TM_ARROW_OK(records.Append(file.metrics.record_count));
    TM_ARROW_OK(sizes.Append(file.file_size_in_bytes));
  }
  std::vector<Column> columns(6);
  TM_ASSIGN_OR_RETURN(columns[0].array, finished(paths));
  TM_ASSIGN_OR_RETURN(columns[1].array, finished(formats));
  TM_ASSIGN_OR_RETURN(columns[2].array, finished(specs));
  TM_ASSIGN_OR_RETURN(columns[3].array, finished(partitions));
  TM_ASSIGN_OR_RETURN(columns[4].array, finished(records));
  TM_ASSIGN_OR_RETURN(columns[5].array, finished(sizes));
  const char* names[] = {"file_path", "file_format", "spec_id", "partition", "record_count", "file_size_in_bytes"};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = names[i];
  // The row count matches because every pass of the loop appends once to each of the six builders
  // or leaves the method with an error.
  return one_batch(std::move(columns), static_cast<std::int64_t>(files.size()));
}

Result<ScanReader> Table::inspect_history() const {
  const TableMetadata& md = metadata_;
  std::unordered_set<std::int64_t> ancestors;
  if (md.current_snapshot_id) {
    std::optional<std::int64_t> id = md.current_snapshot_id;
    // The insert also ends the walk when an id comes round again, so a parent cycle cannot loop
    // forever. An id is recorded before its snapshot is looked up: with current 3, parent 2 and 2
    // no longer retained, the set is {3, 2}, and a log entry for 1 reads false.
    while (id && ancestors.insert(*id).second) {
      const Snapshot* s = retained(md, *id);
      if (s == nullptr) break;
      id = s->parent_snapshot_id;
    }
  }
  std::vector<std::int64_t> times, ids;
  std::vector<std::optional<std::int64_t>> parents;
  arrow::BooleanBuilder current;
  // One row per log entry, in log order; a snapshot made current twice gives two rows.
  for (const SnapshotLogEntry& entry : md.snapshot_log) {
    times.push_back(entry.timestamp_ms);
    ids.push_back(entry.snapshot_id);
    const Snapshot* s = retained(md, entry.snapshot_id);
    // Null stands both for a snapshot without a parent and for one that is no longer retained.
    parents.push_back(s != nullptr ? s->parent_snapshot_id : std::nullopt);
    TM_ARROW_OK(current.Append(ancestors.contains(entry.snapshot_id)));
  }
  std::vector<Column> columns(4);
  TM_ASSIGN_OR_RETURN(columns[0].array, inspect::utc_millis_array(times));
  arrow::Int64Builder id_builder;
  TM_ARROW_OK(id_builder.AppendValues(ids));
  TM_ASSIGN_OR_RETURN(columns[1].array, finished(id_builder));
  TM_ASSIGN_OR_RETURN(columns[2].array, optional_ids(parents));
  TM_ASSIGN_OR_RETURN(columns[3].array, finished(current));
  const char* names[] = {"made_current_at", "snapshot_id", "parent_id", "is_current_ancestor"};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = names[i];
  // The parent is the only column that can hold nulls.
  columns[2].nullable = true;
  return one_batch(std::move(columns), static_cast<std::int64_t>(times.size()));
}

Result<ScanReader> Table::inspect_snapshots() const {
  const TableMetadata& md = metadata_;
  std::vector<std::int64_t> times, ids;
  std::vector<std::optional<std::int64_t>> parents;
  arrow::StringBuilder operations, lists;
  auto map_type = std::make_shared<arrow::MapType>(arrow::field("keys", arrow::utf8(), false),
                                                   arrow::field("values", arrow::utf8(), true));
  // The map builder shares these two builders, so entries are appended to them directly while it
  // tracks where each row's map begins.
  auto keys = std::make_shared<arrow::StringBuilder>();
  auto values = std::make_shared<arrow::StringBuilder>();
  arrow::MapBuilder summaries(arrow::default_memory_pool(), keys, values, map_type);
  for (const Snapshot& s : md.snapshots) {
    times.push_back(s.timestamp_ms);
    ids.push_back(s.snapshot_id);
    parents.push_back(s.parent_snapshot_id);
    std::optional<std::string> operation;
    // Opens this row's map before its entries are added. A snapshot with an empty summary gets an
    // empty map, not a null.
    TM_ARROW_OK(summaries.Append());
    for (const auto& [key, value] : s.summary) {
      // The operation has a column of its own and is left out of the map: a summary of
      // operation=overwrite and k=v gives "overwrite" and the map {k: v}. Should the key repeat,
      // the first value wins.
      if (key == "operation") {
        if (!operation) operation = value;
        continue;
      }
      TM_ARROW_OK(keys->Append(key));
      TM_ARROW_OK(values->Append(value));
    }
    // A summary without an operation reads as "append", so this column needs no nulls.
    TM_ARROW_OK(operations.Append(operation.value_or("append")));
    TM_ARROW_OK(lists.Append(s.manifest_list));
  }
  std::vector<Column> columns(6);
  TM_ASSIGN_OR_RETURN(columns[0].array, inspect::utc_millis_array(times));
  arrow::Int64Builder id_builder;
  TM_ARROW_OK(id_builder.AppendValues(ids));
  TM_ASSIGN_OR_RETURN(columns[1].array, finished(id_builder));
  TM_ASSIGN_OR_RETURN(columns[2].array, optional_ids(parents));
  TM_ASSIGN_OR_RETURN(columns[3].array, finished(operations));
  TM_ASSIGN_OR_RETURN(columns[4].array, finished(lists));
  // Finishing the map builder also finishes its key and value builders, so neither is finished
  // separately.
  TM_ASSIGN_OR_RETURN(columns[5].array, finished(summaries));
  const char* names[] = {"committed_at", "snapshot_id", "parent_id", "operation", "manifest_list", "summary"};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = names[i];
  columns[2].nullable = true;
  return one_batch(std::move(columns), static_cast<std::int64_t>(times.size()));
}

#undef TM_ARROW_OK

}  // namespace tessmar::iceberg
