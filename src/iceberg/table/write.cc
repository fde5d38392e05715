// The table write of an append: the rows cast to the current schema, one
// Parquet data file measured from its footer, one manifest listing it, and
// the data commit that publishes both.
#include "iceberg/table/write.h"

#include <arrow/api.h>

#include <utility>

#include "cast/cast_options.h"
#include "error/arrow_status.h"
#include "fs/location.h"
#include "iceberg/manifest/writers.h"
#include "iceberg/statistics/data_file.h"
#include "iceberg/table/data_commit.h"
#include "iceberg/table/table.h"
#include "log/log.h"
#include "media_type/media_type.h"
#include "serie/serie_reader.h"

namespace tessmar::iceberg {
namespace {

constexpr std::string_view kWriteLog = "tessmar::iceberg::table";
constexpr std::string_view kParquetMedia = "application/vnd.apache.parquet";
constexpr std::string_view kManifestMedia = "application/avro";

Error partitioned_write_error() { return Error(err::Unsupported{"partitioned Iceberg writes", "iceberg"}); }

Error data_format_error() { return Error(err::Unsupported{"Iceberg data files other than Parquet", "iceberg"}); }

Status require_unpartitioned(const TableMetadata& metadata) {
  TM_ASSIGN_OR_RETURN(const PartitionSpec* spec, metadata.default_partition_spec());
  if (!spec->fields().empty()) return partitioned_write_error();
  return ok_status();
}

// A file of the table: its handle below the root, typed by its media.
Result<iobase::IOBase> table_file(const Table& table, const std::string& relative, std::string_view media) {
  TM_ASSIGN_OR_RETURN(iobase::IOBase joined, table.root().joinpath(relative));
  TM_ASSIGN_OR_RETURN(iobase::IOBase file, table::as_file(std::move(joined)));
  TM_ASSIGN_OR_RETURN(MediaType type, MediaType::parse(media));
  file.set_media_type(std::move(type));
  return file;
}

std::string table_file_location(const TableMetadata& metadata, std::string_view relative) {
  std::string_view location = metadata.location;
  while (!location.empty() && location.back() == '/') location.remove_suffix(1);
  return std::string(location) + "/" + std::string(relative);
}

// The staging folder of the write: the resolved "write.staging" folder as
// a local path, none when off or unset.
Result<std::optional<std::string>> staging_folder(const ExplicitOptions& chosen, const TableMetadata& metadata) {
  TM_ASSIGN_OR_RETURN(const std::optional<WriteStaging> staging, options::write_staging(chosen, metadata));
  if (!staging || !staging->folder) return std::optional<std::string>();
  TM_ASSIGN_OR_RETURN(std::string path, staging->folder->uri().into_path());
  return std::optional<std::string>(std::move(path));
}

}  // namespace

Result<WriteLayout> Table::write_layout(std::shared_ptr<arrow::RecordBatchReader> batches) const {
  TM_ASSIGN_OR_RETURN(const Field* schema, metadata_.current_schema());
  TM_TRY(require_unpartitioned(metadata_));
  CastOptions cast;
  cast.safe = false;
  RecordResult<std::shared_ptr<arrow::RecordBatchReader>> reader = SerieReader::make(schema, std::move(batches), cast);
  if (!reader.ok()) return reader.error().into_error();
  PartitionGroup group;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status read = (*reader)->ReadNext(&batch); !read.ok()) return arrow_status_error(read);
    if (batch == nullptr) break;
    if (batch->num_rows() > 0) group.pieces.push_back(PartitionPiece{std::move(batch), std::nullopt});
  }
  WriteLayout layout;
  layout.groups.push_back(std::move(group));
  return layout;
}

Status Table::write(WriteLayout layout, const std::optional<IcebergOptions>& call_options,
                    std::string_view operation) {
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  TM_ASSIGN_OR_RETURN(const PartitionSpec* default_spec, metadata_.default_partition_spec());
  const PartitionSpec spec = *default_spec;
  if (!spec.fields().empty()) return partitioned_write_error();
  const ExplicitOptions& resolved = call_options ? call_options : options_;
  TM_ASSIGN_OR_RETURN(const std::optional<MimeType> data_mime, options::write_format_default(resolved, metadata_));
  if (data_mime && !(*data_mime == MimeType(KnownMime::Parquet))) return data_format_error();
  TM_ASSIGN_OR_RETURN(std::optional<std::string> folder, staging_folder(resolved, metadata_));

  const std::uint32_t format_version = static_cast<std::uint32_t>(version_number(metadata_.format_version));
  DataCommit request;
  request.operation = std::string(operation);
  request.snapshot_id = table::new_snapshot_id();
  // Each write stages in a folder of its own below the configured one.
  if (folder) {
    *folder += "/tessmar-iceberg-" + std::to_string(request.snapshot_id) + "-" + table::new_uuid_text();
  }
  request.staging = std::make_shared<StagingRecord>(std::move(folder));
  StagingRecord& staging = *request.staging;

  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (PartitionGroup& group : layout.groups) {
    for (PartitionPiece& piece : group.pieces) {
      if (piece.batch != nullptr && piece.batch->num_rows() > 0) batches.push_back(std::move(piece.batch));
    }
  }

  std::vector<manifest::DataFile> files;
  if (!batches.empty()) {
    const std::string relative = "data/" + table::new_uuid_text() + ".parquet";
    TM_ASSIGN_OR_RETURN(iobase::IOBase file, table_file(*this, relative, kParquetMedia));
    // Listed before the first byte, so a failed write leaves nothing behind.
    TM_ASSIGN_OR_RETURN(iobase::IOBase listed, table_file(*this, relative, kParquetMedia));
    TM_TRY(staging.record_file(relative, std::move(listed)));
    TM_ASSIGN_OR_RETURN(statistics::DataFileMetrics metrics,
                        statistics::write_data_file(file, batches, schema, statistics::TableWriteOptions{}, true));
    TM_ASSIGN_OR_RETURN(const std::uint64_t size, file.try_size());
    manifest::DataFile data;
    data.path = table_file_location(metadata_, relative);
    data.mime_type = KnownMime::Parquet;
    data.metrics = std::move(metrics);
    TM_ASSIGN_OR_RETURN(data.file_size_in_bytes, manifest::count_to_i64(size, "data file size"));
    files.push_back(std::move(data));
  }
  batches.clear();

  TM_ASSIGN_OR_RETURN(request.added_records, manifest::sum_record_count(files));
  TM_ASSIGN_OR_RETURN(request.added_files_size, manifest::sum_file_size(files));
  request.added_data_files = static_cast<std::uint32_t>(files.size());
  TM_LOG(Info, kWriteLog,
         "wrote " + std::to_string(request.added_records) + " rows as " + std::to_string(files.size()) +
             " iceberg data files (" + std::to_string(request.added_files_size) + " bytes) for the " +
             request.operation + " snapshot " + std::to_string(request.snapshot_id) + " of " +
             fs::location::mask_credentials(metadata_.location));

  if (!files.empty()) {
    std::vector<manifest::ManifestEntry> entries;
    entries.reserve(files.size());
    for (manifest::DataFile& file : files) {
      manifest::ManifestEntry entry;
      entry.status = manifest::EntryStatus::Added;
      entry.snapshot_id = request.snapshot_id;
      entry.data_file = std::move(file);
      entries.push_back(std::move(entry));
    }
    const std::string relative = "metadata/" + std::to_string(request.snapshot_id) + "-m0.avro";
    TM_ASSIGN_OR_RETURN(iobase::IOBase handle, table_file(*this, relative, kManifestMedia));
    TM_ASSIGN_OR_RETURN(iobase::IOBase listed, table_file(*this, relative, kManifestMedia));
    TM_TRY(staging.record_file(relative, std::move(listed)));
    TM_TRY(manifest::write_manifest(format_version, schema, spec, entries, handle));
    TM_TRY(handle.flush());
    TM_ASSIGN_OR_RETURN(const std::uint64_t length, handle.try_size());
    manifest::ManifestFile row;
    row.path = table_file_location(metadata_, relative);
    TM_ASSIGN_OR_RETURN(row.length, manifest::count_to_i64(length, "manifest length"));
    row.partition_spec_id = spec.spec_id();
    row.content = manifest::ManifestContent::Data;
    row.added_snapshot_id = request.snapshot_id;
    row.added_files_count = static_cast<std::int32_t>(entries.size());
    row.existing_files_count = 0;
    row.deleted_files_count = 0;
    row.added_rows_count = request.added_records;
    row.existing_rows_count = 0;
    row.deleted_rows_count = 0;
    request.new_manifest = std::move(row);
  }
  return commit_data(request);
}

Status Table::append_reader(std::shared_ptr<arrow::RecordBatchReader> batches) {
  TM_ASSIGN_OR_RETURN(WriteLayout layout, write_layout(std::move(batches)));
  return write(std::move(layout), std::nullopt, "append");
}

}  // namespace tessmar::iceberg
