// Live data files read back as one stream. A parallel read runs one job per
// file on a pool the reader owns and joins: each job has its own channel, the
// consumer drains them in plan order, and closing or dropping the reader
// refuses what the workers still send before joining them. A sequential read
// runs the same jobs on the consumer's thread, one after another.
#include "iceberg/table/read.h"

#include <arrow/api.h>

#include <algorithm>
#include <string>
#include <utility>

#include "arrow/root_schema.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "iceberg/manifest/container.h"
#include "iceberg/manifest/values.h"
#include "iobase/record_options.h"
#include "media/records/stored_records.h"
#include "media_type/media_type.h"
#include "parallel/scan_job.h"
#include "parallel/worker_pool.h"
#include "s3/file/s3_file.h"
#include "value/canonical.h"

namespace tessmar::iceberg {
namespace {

// Batches one job may hold ahead of the consumer.
constexpr std::size_t kJobChannelCapacity = 2;

// Folds only A to Z, so "ID" equals "id" while bytes outside ASCII must match exactly. The length
// check comes first because the loop indexes both views by `a`'s size.
bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool holds_column(const Field& root, std::string_view name) {
  return std::any_of(root.dtype().children().begin(), root.dtype().children().end(),
                     [&](const Field& child) { return same_ascii_case_insensitive(child.name(), name); });
}

// The reader over the jobs. Parallel: the jobs' channels drained in job
// order, the workers owned and joined here. Sequential: each job opened and
// pulled on the consumer's thread in turn.
class DataFilesReader final : public arrow::RecordBatchReader {
 public:
  DataFilesReader(std::shared_ptr<arrow::Schema> schema, std::vector<parallel::ScanJob> jobs,
                  const table::ReadShape& shape)
      : schema_(std::move(schema)), jobs_(std::move(jobs)) {
    // `channels_` stays empty on this return, and `ReadNext` takes that as the sign of a
    // sequential read.
    if (jobs_.empty() || !shape.parallel) return;
    // All channels exist before the first job is submitted: a running worker looks up
    // `channels_[i]`, so the vector must not grow any more.
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      channels_.push_back(std::make_unique<parallel::ScanChannel>(kJobChannelCapacity));
    }
    try {
      pool_ = parallel::WorkerPool::start(shape.workers);
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        pool_->submit([this, i] { parallel::run_scan_job(jobs_[i], *channels_[i]); });
      }
    } catch (const std::exception& e) {
      failure_ = Error(err::Arrow{ArrowError::external(e.what())});
      shut_down();
    }
  }
  // The workers reach `jobs_` and `channels_` through `this`, so they must be joined before the
  // members go.
  ~DataFilesReader() override { shut_down(); }

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    *batch = nullptr;
    // The first error stays: later calls return it again and read no further.
    if (failure_) return error_status(*failure_);
    parallel::ScanBatch item = channels_.empty() ? next_sequential() : next_parallel();
    if (!item.ok()) {
      failure_ = item.error();
      shut_down();
      return error_status(*failure_);
    }
    *batch = std::move(item).value();
    return arrow::Status::OK();
  }

  // After a close, `ReadNext` answers the end of the stream, or the earlier error if there was
  // one.
  arrow::Status Close() override {
    shut_down();
    return arrow::Status::OK();
  }

 private:
  // Takes batches from one channel until it ends, then moves to the next. A batch of the third
  // file that is ready early waits until the first two are drained, so the output keeps the order
  // of the files.
  parallel::ScanBatch next_parallel() {
    while (next_ < channels_.size()) {
      std::optional<parallel::ScanBatch> item = channels_[next_]->receive();
      if (!item) {
        ++next_;
        continue;
      }
      return std::move(*item);
    }
    return std::shared_ptr<arrow::RecordBatch>();
  }

  // Holds one file's reader open across calls and returns one batch at a time; a file with no
  // batches is passed over in the loop, as a null batch would end the whole stream.
  parallel::ScanBatch next_sequential() {
    while (next_ < jobs_.size()) {
      if (current_ == nullptr) {
        TM_ASSIGN_OR_RETURN(current_, jobs_[next_].open());
      }
      std::shared_ptr<arrow::RecordBatch> raw;
      if (arrow::Status status = current_->ReadNext(&raw); !status.ok()) {
        return ArrowRecordError::from_boxed(status).into_error();
      }
      if (raw == nullptr) {
        current_.reset();
        ++next_;
        continue;
      }
      return jobs_[next_].adapt(std::move(raw));
    }
    return std::shared_ptr<arrow::RecordBatch>();
  }

  // Receivers close first, so that a worker waiting on a full channel is let go; stopping the pool
  // first could wait for it without end. An error, `Close` and the destructor may each run this on
  // the same reader, so every step must bear a repeat.
  void shut_down() {
    for (auto& channel : channels_) channel->close_receiver();
    if (pool_ != nullptr) pool_->stop();
    current_.reset();
    // Past the end of both lists, so a later read finds nothing to receive or open.
    next_ = std::max(channels_.size(), jobs_.size());
  }

  std::shared_ptr<arrow::Schema> schema_;
  std::vector<parallel::ScanJob> jobs_;
  std::vector<std::unique_ptr<parallel::ScanChannel>> channels_;
  std::unique_ptr<parallel::WorkerPool> pool_;
  std::shared_ptr<arrow::RecordBatchReader> current_;
  std::size_t next_ = 0;
  std::optional<Error> failure_;
};

Result<std::shared_ptr<arrow::Schema>> arrow_schema_of(const Field& root) {
  RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::schema_from_root_field(root);
  if (!schema.ok()) return error_from_arrow_record(schema.error());
  return std::move(schema).value();
}

// The job of one file: its handle opened through the stored-record reader
// with the file's thread share, the missing columns worked out from its
// first batch's schema (a partition constant filling the one it names),
// each batch adapted with the job's own cast plans.
parallel::ScanJob job_for(const std::shared_ptr<const scan::ReadContext>& context, table::DataFileRead task,
                          std::size_t per_file) {
  // Lives as long as the job and needs no lock: one thread at a time runs a job, either its worker
  // or the consumer.
  struct State {
    scan::CastPlans plans;
    std::shared_ptr<arrow::Schema> seen;
    std::vector<scan::MissingColumn> missing;
  };
  auto state = std::make_shared<State>();
  auto residuals = std::make_shared<const std::vector<std::size_t>>(std::move(task.residuals));
  auto constants = std::make_shared<const std::vector<table::PartitionConstant>>(std::move(task.constants));
  const MimeType mime = task.entry.data_file.mime_type;
  auto handle = std::make_shared<iobase::IOBase>(std::move(task.handle));
  parallel::ScanJob job;
  job.open = [handle, mime, per_file]() -> Result<std::shared_ptr<arrow::RecordBatchReader>> {
    TM_ASSIGN_OR_RETURN(iobase::RecordOptions options, iobase::RecordOptions::for_media_type(mime));
    // Capped before the cast, which would otherwise wrap a larger count to a small one.
    options.decode_workers = static_cast<std::uint32_t>(std::min<std::size_t>(per_file, UINT32_MAX));
    return media::records::read_stored_batches(*handle, options);
  };
  job.adapt = [context, state, residuals, constants](std::shared_ptr<arrow::RecordBatch> batch) -> parallel::ScanBatch {
    // `true` compares metadata too, so a batch that differs just in its field metadata is worked
    // out anew. With an unchanged schema the earlier answer is reused.
    if (state->seen == nullptr || !state->seen->Equals(*batch->schema(), true)) {
      TM_ASSIGN_OR_RETURN(state->missing, scan::missing_columns(*context->schema, *batch->schema()));
      for (scan::MissingColumn& column : state->missing) {
        // A file partitioned by identity on `region` with the value "eu" and without that column
        // gets "eu" in its rows. A column with no constant keeps the fill `missing_columns` gave
        // it.
        for (const table::PartitionConstant& constant : *constants) {
          if (same_ascii_case_insensitive(constant.field.name(), column.field->name())) {
            column.fill = std::make_shared<const Scalar>(constant.value);
            break;
          }
        }
      }
      state->seen = batch->schema();
    }
    return scan::read_data_file(*context, state->plans, std::move(batch), state->missing, *residuals);
  };
  return job;
}

}  // namespace

// Compares the top-level columns of each stored schema with the current ones by field id. Id 1
// named "id" in an old schema and "key" in the current one gives true; a change of case counts as
// well. Without a readable current schema the answer is true, since a rename cannot be ruled out.
bool TableMetadata::has_renamed_columns() const {
  Result<const Field*> current = current_schema();
  if (!current.ok()) return true;
  const std::span<const Field> now = (*current)->dtype().children();
  for (const Field& schema : schemas) {
    for (const Field& column : schema.dtype().children()) {
      Result<std::optional<std::int32_t>> id = column.parquet_field_id();
      if (!id.ok() || !*id) continue;
      for (const Field& live : now) {
        Result<std::optional<std::int32_t>> live_id = live.parquet_field_id();
        if (live_id.ok() && *live_id == *id && live.name() != column.name()) return true;
      }
    }
  }
  return false;
}

namespace table {

Status require_row_id_free_rewrite(FormatVersion format_version, std::string_view operation) {
  if (format_version != FormatVersion::V3) return ok_status();
  return manifest::iceberg_error(std::string(operation) +
                                 " is not supported for Iceberg format v3: rewritten rows cannot yet preserve their "
                                 "existing row IDs");
}

// Adds the filter's columns that the caller did not ask for, so the filter can be tested on them:
// reading `a` with a filter on `b` gives `a, b`. They go at the end, which keeps the caller's
// columns in place. A name the table lacks is passed over here.
Result<Field> widen_read_schema(const Field& read_schema, const Field& table_schema, const Term& filter) {
  std::vector<Field> children;
  if (read_schema.dtype().tag() == DataTypeTag::Struct) {
    children.assign(read_schema.dtype().children().begin(), read_schema.dtype().children().end());
  }
  const std::size_t held = children.size();
  for (const std::string& name : filter.columns()) {
    const bool present = std::any_of(children.begin(), children.end(), [&](const Field& child) {
      return same_ascii_case_insensitive(child.name(), name);
    });
    if (present) continue;
    if (const Field* column = table_schema.dtype().child_field(name)) children.push_back(*column);
  }
  if (children.size() == held) return read_schema;
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  return Field::from_parts(read_schema.small_name(), std::move(dtype), read_schema.nullable(),
                           read_schema.metadata());
}

Result<std::vector<PartitionConstant>> identity_partition_constants(const PartitionSpec& spec,
                                                                    const Field& table_schema,
                                                                    const manifest::DataFile& file) {
  TM_ASSIGN_OR_RETURN(Field partition, spec.partition_field(table_schema));
  const std::span<const Field> children =
      partition.dtype().tag() == DataTypeTag::Struct ? partition.dtype().children() : std::span<const Field>();
  const std::vector<PartitionField>& fields = spec.fields();
  // The three lists are matched by position, and the shortest sets the limit: three fields with
  // two stored values give two rounds.
  const std::size_t count = std::min({fields.size(), children.size(), file.partition.size()});
  std::vector<PartitionConstant> out;
  for (std::size_t i = 0; i < count; ++i) {
    // An identity value is the column's own value for each row of the file. A bucket number or a
    // truncated value is not, so it cannot fill the column.
    if (fields[i].transform.kind != PartitionTransform::Kind::Identity) continue;
    out.push_back({children[i], file.partition[i]});
  }
  return out;
}

Result<std::vector<DataFileRead>> open_data_file_reads(const Table& table, std::vector<scan::ScanTask> files,
                                                       const Field& table_schema, const Field& widened,
                                                       std::optional<std::size_t> all_residuals) {
  std::vector<DataFileRead> out;
  out.reserve(files.size());
  for (scan::ScanTask& file : files) {
    const manifest::DataFile& data = file.entry.data_file;
    TM_ASSIGN_OR_RETURN(iobase::IOBase handle, manifest::resolve_location(table, data.path));
    // A recorded size of zero or less is not passed on; a negative one would become huge in the
    // unsigned cast.
    if (auto* object = handle.as<s3::S3File>(); object != nullptr && data.file_size_in_bytes > 0) {
      object->with_known_size(static_cast<std::uint64_t>(data.file_size_in_bytes));
    }
    handle.set_media_type(MediaType(data.mime_type, std::nullopt, {}));
    std::vector<PartitionConstant> constants;
    if (file.spec != nullptr) {
      TM_ASSIGN_OR_RETURN(constants, identity_partition_constants(*file.spec, table_schema, data));
    }
    std::erase_if(constants, [&](const PartitionConstant& constant) {
      return widened.dtype().tag() != DataTypeTag::Struct || !holds_column(widened, constant.field.name());
    });
    // Braced initialisers run left to right, so the size is read through `data` before the entry
    // it refers to is moved away.
    DataFileRead read{std::move(handle), std::move(constants), data.file_size_in_bytes, std::move(file.entry),
                      std::move(file.residuals)};
    // Replaces the file's own filter positions by all of them: 3 gives 0, 1, 2.
    // `Table::read_data_files` binds the filter anew, so positions from an earlier binding may not
    // fit its list.
    if (all_residuals) {
      read.residuals.clear();
      for (std::size_t i = 0; i < *all_residuals; ++i) read.residuals.push_back(i);
    }
    out.push_back(std::move(read));
  }
  return out;
}

// Eight threads and three files, with enough of them large, give three workers and two threads per
// file (8 / 3, rounded down). A sequential read keeps one worker, and its file gets all eight. A
// parallelism of 0 counts as 1.
ReadShape read_shape(std::span<const std::int64_t> recorded_sizes, const ReadOptions& options) {
  const std::size_t parallelism = std::max<std::size_t>(1, options.parallelism);
  const auto qualifying = static_cast<std::uint64_t>(
      std::count_if(recorded_sizes.begin(), recorded_sizes.end(), [&](std::int64_t size) {
        // The sign is tested first, as a negative size would pass as a huge one after the cast.
        return size >= 0 && static_cast<std::uint64_t>(size) >= options.min_file_size;
      }));
  ReadShape shape;
  shape.parallel = parallelism >= 2 && recorded_sizes.size() >= 2 && qualifying >= options.min_files;
  shape.workers = shape.parallel ? std::min(parallelism, recorded_sizes.size()) : 1;
  shape.per_file = std::max<std::size_t>(1, parallelism / shape.workers);
  return shape;
}

Result<ScanReader> data_file_reader(std::vector<DataFileRead> tasks, const Field& read_schema, const Field& widened,
                                    const std::optional<Field>& projection, std::vector<Bound> filter,
                                    const ReadOptions& options, bool renamed_columns) {
  TM_TRY(value::canonical::require_non_null_struct_root(read_schema));
  auto context = std::make_shared<scan::ReadContext>();
  context->schema = std::make_shared<const Field>(widened);
  // Without a projection, a differing column count shows that filter columns were added;
  // projecting to the read schema takes them out again.
  if (projection) {
    context->projection = std::make_shared<const Field>(*projection);
  } else if (widened.dtype().children().size() != read_schema.dtype().children().size()) {
    context->projection = std::make_shared<const Field>(read_schema);
  }
  context->filters = std::make_shared<const std::vector<Bound>>(std::move(filter));
  context->renamed_columns = renamed_columns;
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Schema> output, arrow_schema_of(read_schema));
  std::vector<std::int64_t> sizes;
  sizes.reserve(tasks.size());
  for (const DataFileRead& task : tasks) sizes.push_back(task.recorded_size);
  const ReadShape shape = read_shape(sizes, options);
  std::vector<parallel::ScanJob> jobs;
  jobs.reserve(tasks.size());
  // Shared by the jobs on several threads, so it is read-only from here on.
  const std::shared_ptr<const scan::ReadContext> shared = context;
  for (DataFileRead& task : tasks) jobs.push_back(job_for(shared, std::move(task), shape.per_file));
  return ScanReader(std::make_shared<DataFilesReader>(std::move(output), std::move(jobs), shape));
}

// Turns what the plan skipped into what the next snapshot carries unchanged. A file without a spec
// gets a default one.
CarriedBase carried_base(scan::PlannedScan plan) {
  CarriedBase base;
  base.manifests = std::move(plan.skipped_manifests);
  base.data_files.reserve(plan.skipped_files.size());
  for (scan::ScanTask& task : plan.skipped_files) {
    base.data_files.push_back({std::move(task.entry), task.spec != nullptr ? *task.spec : PartitionSpec()});
  }
  return base;
}

}  // namespace table

// The table's columns stand in for the read's columns of the same name, so
// rows meet the files' columns by field id whatever ids a projection carries;
// the projection's own types come back in the final cast.
namespace {

// Position and number of columns stay; a column the table does not have is kept as it is. A
// projection asking for a long column `id` as int reads it as long first.
Field with_table_columns(const Field& widened, const Field& table_schema) {
  std::vector<Field> children;
  bool changed = false;
  for (const Field& child : widened.dtype().children()) {
    const Field* column = table_schema.dtype().child_field(child.name());
    if (column != nullptr && !(*column == child)) {
      children.push_back(*column);
      changed = true;
    } else {
      children.push_back(child);
    }
  }
  if (!changed) return widened;
  return Field::from_parts(widened.small_name(), DataType::struct_unchecked(std::move(children)), widened.nullable(),
                           widened.metadata());
}

}  // namespace

Result<ScanReader> Table::read_data_files(std::vector<scan::ScanTask> files, const Field& schema,
                                          const std::optional<Field>& projection, const Term& filter,
                                          bool sequential) const {
  const Field read_schema = projection ? *projection : schema;
  TM_ASSIGN_OR_RETURN(Field widened, table::widen_read_schema(read_schema, schema, filter));
  widened = with_table_columns(widened, schema);
  // Bound after the table's columns are in place, so the filter compares with the table's types
  // and not the projection's.
  TM_ASSIGN_OR_RETURN(std::vector<Bound> bound, scan::bind_filter_conjuncts(widened, filter));
  TM_ASSIGN_OR_RETURN(std::vector<table::DataFileRead> tasks,
                      table::open_data_file_reads(*this, std::move(files), schema, widened, bound.size()));
  TM_ASSIGN_OR_RETURN(ReadOptions read, IcebergOptions::read_options(options_, metadata_));
  // One thread in total: `read_shape` then gives one worker and one decode thread.
  if (sequential) read.parallelism = 1;
  // Without a projection `read_schema` is `schema` itself, and a cast is needed only if widening
  // changed it.
  const std::optional<Field> cast_to =
      projection ? projection : (widened == read_schema ? std::nullopt : std::optional<Field>(read_schema));
  return table::data_file_reader(std::move(tasks), read_schema, widened, cast_to, std::move(bound), read,
                                 metadata_.has_renamed_columns());
}

}  // namespace tessmar::iceberg
