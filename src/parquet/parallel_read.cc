/*
 * Decodes Parquet row groups on a worker pool and hands them out as one ordered stream of record
 * batches. A planner weighs the selected columns from the footer, packs them into groups and
 * decides whether going parallel is worthwhile. For each row group in flight, every column group
 * gets a task and a bounded queue; the consumer takes one batch from each queue of the oldest row
 * group and joins them side by side. Finishing a row group starts the next one, provided its bytes
 * have been fetched. Queues are the channel between workers and consumer, and the scheduling state
 * belongs to the consumer's thread.
 */
#include "parquet/parallel_read.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#include <numeric>
#include <string>

#include "arrow/pool.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "parallel/bounded_queue.h"
#include "parquet/chunk_store.h"
#include "parallel/worker_pool.h"

namespace tessmar::parquet {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using Batches = std::shared_ptr<arrow::RecordBatchReader>;
using Item = arrow::Result<Batch>;
using Queue = parallel::BoundedQueue<Item>;

constexpr const char* kPanicking = "expected a Parquet row group to decode, got a panicking decoder";

// A failed status of the library: the error it carries (a chunk the store
// does not hold), else the library's message as the codec error.
Error library_failure(const arrow::Status& status) {
  if (const ArrowRecordError* carried = carried_record_error(status)) return carried->into_error();
  return parquet_codec_error(status.ToString());
}

// Turns standard exceptions thrown by the library into codec errors. The result type is that of
// `f`, so it must be constructible from an error. Out of memory is caught first because it also
// derives from std::exception.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return parquet_codec_error("out of memory in the Parquet reader");
  } catch (const std::exception& e) {
    return parquet_codec_error(e.what());
  }
}

// A negative size in a footer counts as nothing; a plain cast would turn -1 into the largest
// 64-bit value.
std::uint64_t size_or_zero(std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

// Saturates instead of wrapping, so a huge total never looks light to the packing. The comparison
// subtracts from the maximum because a + b could itself overflow.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Drains one column group's reader into its queue; the closing of the
// queue is the only end signal the consumer gets. Batches are validated
// here, off the consumer's thread.
void row_group_worker(Batches reader, const std::shared_ptr<Queue>& queue) {
  try {
    for (;;) {
      Batch batch;
      arrow::Status read = reader->ReadNext(&batch);
      if (read.ok() && batch == nullptr) break;
      // Only a successful read is validated, and a validation failure then takes the same path as
      // a failed read.
      if (read.ok()) read = batch->ValidateFull();
      const bool failed = !read.ok();
      // A send that fails means the receiver is closed, so decoding further would be wasted. An
      // error is the last item sent.
      if (!queue->send(failed ? Item(read) : Item(std::move(batch))) || failed) break;
    }
    // The reader is released before the queue closes, so once the consumer sees the end this task
    // no longer holds it.
    reader.reset();
  } catch (...) {
    // Without the error item the consumer would take the closed queue for a normal end and lose
    // rows silently.
    reader.reset();
    static_cast<void>(queue->send(Item(record_error_status(ArrowRecordError::from_parquet(ParquetFailure::Library, kPanicking)))));
  }
  queue->close_sender();
}

// The consumer's side of the parallel read. The front of `jobs_` is the row group being handed
// out, and those behind it decode ahead until their queues are full. Construction starts nothing;
// `make_ready` does.
class ColumnGroupReader final : public arrow::RecordBatchReader {
 public:
  ColumnGroupReader(std::vector<int> row_groups, ColumnGroupPlan plan, std::shared_ptr<arrow::Schema> schema,
                    GroupReaderFactory factory, std::unique_ptr<parallel::WorkerPool> pool)
      : pending_(row_groups.begin(), row_groups.end()),
        plan_(std::move(plan)),
        schema_(std::move(schema)),
        factory_(std::move(factory)),
        pool_(std::move(pool)) {}

  ~ColumnGroupReader() override {
    // Every blocked send wakes and fails, so the join below waits for one
    // batch per worker at most.
    for (Job& job : jobs_) {
      for (auto& queue : job) queue->close_receiver();
    }
    pool_->stop();
  }

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  // Starts row groups while fewer than the plan's jobs are in flight and
  // their bytes are in.
  Status make_ready(std::size_t ready) {
    // The mark only rises. With two jobs allowed and three row groups ready, two start here and
    // the third waits until `ReadNext` has finished the first.
    ready_ = std::max(ready_, ready);
    while (jobs_.size() < plan_.jobs && !pending_.empty() && started_ < ready_) TM_TRY(spawn_job());
    return ok_status();
  }

  // Starts the next pending row group, one task per column group. Doing nothing is a success:
  // either none is left or the next one's bytes are not in yet, and a later call picks it up.
  Status spawn_job() {
    if (pending_.empty() || started_ >= ready_) return ok_status();
    ++started_;
    const int row_group = pending_.front();
    pending_.pop_front();
    Job job;
    job.reserve(plan_.groups.size());
    for (const std::vector<int>& roots : plan_.groups) {
      Result<Batches> reader = factory_(row_group, roots);
      if (!reader.ok()) {
        // This job is not in `jobs_` yet, so the destructor would not reach its queues. Closing
        // them here lets the tasks already submitted fail their next send and end.
        for (auto& queue : job) queue->close_receiver();
        return std::move(reader).error();
      }
      auto queue = std::make_shared<Queue>(kColumnGroupQueue);
      try {
        pool_->submit([batches = std::move(reader).value(), queue]() mutable {
          row_group_worker(std::move(batches), queue);
        });
      } catch (const std::exception& e) {
        for (auto& sent : job) sent->close_receiver();
        return parquet_codec_error(e.what());
      }
      job.push_back(std::move(queue));
    }
    // Appending at the back keeps row groups in reading order, whichever of them decodes fastest.
    jobs_.push_back(std::move(job));
    return ok_status();
  }

  // Takes one item from each queue of the front job. All batches are stitched, all ends move on to
  // the next row group, and a mixture is an error. The loop also passes over row groups that yield
  // no batch.
  arrow::Status ReadNext(Batch* out) override {
    out->reset();
    while (!finished_ && !jobs_.empty()) {
      Job& job = jobs_.front();
      std::vector<Batch> parts;
      parts.reserve(job.size());
      std::size_t ended = 0;
      for (auto& queue : job) {
        std::optional<Item> item = queue->receive();
        if (!item) {
          ++ended;
          continue;
        }
        // The first failure in column-group order is reported, and the batches already taken for
        // this step are dropped.
        if (!item->ok()) return finish(item->status());
        parts.push_back(std::move(*item).ValueUnsafe());
      }
      if (ended == job.size()) {
        // The finished job leaves before the next one starts, so the number in flight stays within
        // the plan. The `job` reference is dead from here on.
        jobs_.pop_front();
        if (Status next = spawn_job(); !next.ok()) return finish(error_status(next.error()));
        continue;
      }
      // With three column groups and one of them ended, the other two hold rows that have no
      // partner in the third, so nothing can be stitched.
      if (ended > 0) {
        return finish(arrow::Status::Invalid(
            "expected every Parquet column group to yield the same batches, got one that ended early"));
      }
      return stitch(parts, out);
    }
    // Reached at the end of the data and on calls after an error or `Close`; the null batch tells
    // the caller there is no more.
    finished_ = true;
    return arrow::Status::OK();
  }

  arrow::Status Close() override {
    // Only marks the stream as ended; queues and workers are left to the destructor.
    finished_ = true;
    return arrow::Status::OK();
  }

 private:
  using Job = std::vector<std::shared_ptr<Queue>>;

  // Makes a failure final: later reads return the end of the stream and touch no queue.
  arrow::Status finish(arrow::Status status) {
    finished_ = true;
    return status;
  }

  // Joins the column groups' batches side by side. `parts` is never empty, since a job without
  // queues would have counted as ended.
  arrow::Status stitch(const std::vector<Batch>& parts, Batch* out) {
    const std::int64_t rows = parts.front()->num_rows();
    if (std::any_of(parts.begin(), parts.end(), [&](const Batch& b) { return b->num_rows() != rows; })) {
      std::string counts;
      for (const Batch& part : parts) counts += (counts.empty() ? "" : ", ") + std::to_string(part->num_rows());
      return finish(arrow::Status::Invalid("expected every Parquet column group to yield ", rows,
                                                  " rows, got [", counts, "]"));
    }
    // A single group already has the output's column order, so its batch passes through unchanged
    // if the schema matches too, metadata included.
    if (parts.size() == 1 && parts.front()->schema()->Equals(*schema_, true)) {
      *out = parts.front();
      return arrow::Status::OK();
    }
    arrow::ArrayVector columns;
    columns.reserve(plan_.output.size());
    // For groups {0, 2} and {1} the output pairs are (0, 0), (1, 0), (0, 1), which restores the
    // order 0, 1, 2.
    for (const auto& [group, position] : plan_.output) {
      const Batch& part = parts[group];
      if (position >= static_cast<std::size_t>(part->num_columns())) {
        return finish(arrow::Status::Invalid("expected a Parquet column group of at least ", position + 1,
                                             " columns, got ", part->num_columns()));
      }
      columns.push_back(part->column(static_cast<int>(position)));
    }
    if (static_cast<int>(columns.size()) != schema_->num_fields()) {
      return finish(arrow::Status::Invalid("expected ", schema_->num_fields(), " Parquet columns, got ",
                                           columns.size()));
    }
    // `RecordBatch::Make` does not validate its input, so a column of another type must be refused
    // here. Names and metadata may differ; the output takes them from `schema_`.
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (!columns[k]->type()->Equals(*schema_->field(static_cast<int>(k))->type())) {
        return finish(arrow::Status::Invalid("expected Parquet column ", k, " of type ",
                                             schema_->field(static_cast<int>(k))->type()->ToString(), ", got ",
                                             columns[k]->type()->ToString()));
      }
    }
    *out = arrow::RecordBatch::Make(schema_, rows, std::move(columns));
    return arrow::Status::OK();
  }

  // Selected row groups not started yet, in reading order.
  std::deque<int> pending_;
  // Row groups in flight, oldest first, each with one queue per column group.
  std::deque<Job> jobs_;
  ColumnGroupPlan plan_;
  std::shared_ptr<arrow::Schema> schema_;
  GroupReaderFactory factory_;
  std::unique_ptr<parallel::WorkerPool> pool_;
  // How many leading row groups of the selection have their bytes in. `started_` counts those
  // taken from `pending_` and never passes it.
  std::size_t ready_ = 0;
  std::size_t started_ = 0;
  bool finished_ = false;
};

// Replaces the schema and shares the inner columns. Nothing here checks that the two schemas
// agree, so the caller must pass matching fields.
class SchemaBatches final : public arrow::RecordBatchReader {
 public:
  SchemaBatches(Batches inner, std::shared_ptr<arrow::Schema> schema)
      : inner_(std::move(inner)), schema_(std::move(schema)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(Batch* out) override {
    Batch next;
    ARROW_RETURN_NOT_OK(inner_->ReadNext(&next));
    *out = next == nullptr ? nullptr : arrow::RecordBatch::Make(schema_, next->num_rows(), next->columns());
    return arrow::Status::OK();
  }
  arrow::Status Close() override { return inner_->Close(); }

 private:
  Batches inner_;
  std::shared_ptr<arrow::Schema> schema_;
};

}  // namespace

// `weights` runs parallel to `roots`. With roots 0, 1, 2 of weights 5, 9, 4 and two groups, 1 goes
// to the first, 0 to the second, and 2 joins 0 because 5 is less than 9: {1} and {0, 2}.
std::vector<std::vector<int>> pack_column_groups(const std::vector<int>& roots,
                                                 const std::vector<std::uint64_t>& weights, std::size_t count) {
  // At least one group must exist, or the search for the lightest would have nothing to point at.
  count = std::max<std::size_t>(count, 1);
  std::vector<std::size_t> order(roots.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so columns of equal weight keep their given order and the same footer always gives the
  // same plan.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
  std::vector<std::vector<int>> groups(count);
  std::vector<std::uint64_t> totals(count, 0);
  for (const std::size_t k : order) {
    const std::size_t lightest =
        static_cast<std::size_t>(std::min_element(totals.begin(), totals.end()) - totals.begin());
    groups[lightest].push_back(roots[k]);
    totals[lightest] = add_capped(totals[lightest], weights[k]);
  }
  // Groups can stay empty even with enough columns: if every weight is 0, no total rises and all
  // columns land in the first group.
  std::erase_if(groups, [](const std::vector<int>& group) { return group.empty(); });
  // The planner finds each root by binary search, and its position in the group doubles as its
  // column position in the partial batch.
  for (auto& group : groups) std::sort(group.begin(), group.end());
  return groups;
}

// Sums two sizes per selected column: compressed bytes decide whether the read is large enough,
// uncompressed bytes how evenly the decoding is split.
std::optional<ColumnGroupPlan> plan_column_groups(const ReaderMetadata& metadata, const std::vector<int>& roots,
                                                  const std::vector<int>& row_groups, std::uint64_t workers,
                                                  std::uint64_t minimum) {
  if (workers <= 1 || roots.empty() || row_groups.empty()) return std::nullopt;
  const ::parquet::FileMetaData& footer = *metadata.footer;
  const auto& manifest = *metadata.manifest;
  // The root each leaf lies under, for the selected roots only.
  std::vector<int> root_of_leaf(static_cast<std::size_t>(std::max(footer.num_columns(), 0)), -1);
  for (std::size_t k = 0; k < roots.size(); ++k) {
    for (const int leaf : leaves_of_roots(manifest, {roots[k]})) {
      // Leaves outside the footer's column count are ignored, and those no selected root claims
      // keep the -1 that excludes them from the sums.
      if (leaf >= 0 && static_cast<std::size_t>(leaf) < root_of_leaf.size()) {
        root_of_leaf[static_cast<std::size_t>(leaf)] = static_cast<int>(k);
      }
    }
  }
  std::vector<std::uint64_t> weights(roots.size(), 0);
  std::uint64_t projected = 0;
  for (const int r : row_groups) {
    // An index outside the file adds no weight and raises no error here.
    if (r < 0 || r >= footer.num_row_groups()) continue;
    const std::unique_ptr<::parquet::RowGroupMetaData> group = footer.RowGroup(r);
    // Keeps the index within `root_of_leaf` if a row group lists more chunks than the schema has
    // leaves.
    const int chunks = std::min(group->num_columns(), static_cast<int>(root_of_leaf.size()));
    for (int c = 0; c < chunks; ++c) {
      const int k = root_of_leaf[static_cast<std::size_t>(c)];
      if (k < 0) continue;
      const std::unique_ptr<::parquet::ColumnChunkMetaData> chunk = group->ColumnChunk(c);
      projected = add_capped(projected, size_or_zero(chunk->total_compressed_size()));
      weights[static_cast<std::size_t>(k)] =
          add_capped(weights[static_cast<std::size_t>(k)], size_or_zero(chunk->total_uncompressed_size()));
    }
  }
  // Workers go to separate row groups first, and what is left over splits columns. Eight workers,
  // three row groups and ten roots give a spread of 3 and 8 / 3 = 2 column groups; with one row
  // group it would be 8 column groups.
  const std::uint64_t spread = std::min<std::uint64_t>(workers, row_groups.size());
  const std::uint64_t count = std::max<std::uint64_t>(1, std::min<std::uint64_t>(roots.size(), workers / spread));
  if (projected < minimum || (count == 1 && row_groups.size() == 1)) return std::nullopt;
  ColumnGroupPlan plan;
  plan.groups = pack_column_groups(roots, weights, static_cast<std::size_t>(count));
  // Output column k is the k-th selected root; each root lies in one group.
  for (const int root : roots) {
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
      const auto at = std::lower_bound(plan.groups[g].begin(), plan.groups[g].end(), root);
      if (at != plan.groups[g].end() && *at == root) {
        plan.output.emplace_back(g, static_cast<std::size_t>(at - plan.groups[g].begin()));
        break;
      }
    }
  }
  // Divides by the groups that remain after packing, so dropped ones free workers for more row
  // groups: 8 workers over 2 groups allow 4 jobs.
  plan.jobs = static_cast<std::size_t>(std::max<std::uint64_t>(1, workers / plan.groups.size()));
  return plan;
}

Result<Batches> start_column_group_reader(std::vector<int> row_groups, ColumnGroupPlan plan,
                                          std::shared_ptr<arrow::Schema> schema, GroupReaderFactory factory,
                                          const FetchStep& fetch) {
  const std::size_t count = row_groups.size();
  // No more jobs than row groups, so no thread is started without work, yet at least one so that
  // the pool is not sized zero for an empty selection.
  const std::size_t jobs = std::min(plan.jobs, std::max<std::size_t>(count, 1));
  plan.jobs = jobs;
  std::unique_ptr<parallel::WorkerPool> pool;
  try {
    // One thread for each column group of each job in flight. The consumer needs a batch from
    // every queue of a row group, so all of its tasks must be able to run together.
    pool = parallel::WorkerPool::start(jobs * plan.groups.size());
  } catch (const parallel::SpawnFailure& e) {
    return parquet_codec_error(e.what());
  }
  auto reader = std::make_shared<ColumnGroupReader>(std::move(row_groups), std::move(plan), std::move(schema),
                                                    std::move(factory), std::move(pool));
  // Row groups start decoding as soon as their bytes are in, while the
  // rest are still read.
  if (fetch) {
    for (;;) {
      // An error here or in `make_ready` drops the reader, whose destructor closes the queues and
      // stops the pool.
      TM_ASSIGN_OR_RETURN(const std::optional<std::size_t> ready, fetch());
      if (!ready) break;
      TM_TRY(reader->make_ready(*ready));
    }
  }
  // Lifts the limit to the whole selection, with or without `fetch`. It must come before the
  // reader is handed out, because `ReadNext` takes an empty `jobs_` for the end of the data.
  TM_TRY(reader->make_ready(count));
  return Batches(std::move(reader));
}

Result<std::shared_ptr<::parquet::arrow::FileReader>> open_file_reader(const ReadState& state,
                                                                       std::uint64_t batch_rows) {
  return guarded([&]() -> Result<std::shared_ptr<::parquet::arrow::FileReader>> {
    // Passing the footer already parsed spares the library from reading it again.
    std::unique_ptr<::parquet::ParquetFileReader> low = ::parquet::ParquetFileReader::Open(
        state.source, ::parquet::ReaderProperties(memory_pool()), state.metadata.footer);
    ::parquet::ArrowReaderProperties properties;
    properties.set_use_threads(false);
    properties.set_pre_buffer(false);
    // The library takes a signed size, so a larger request is capped rather than turned negative.
    properties.set_batch_size(static_cast<std::int64_t>(
        std::min<std::uint64_t>(batch_rows, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
    auto made = ::parquet::arrow::FileReader::Make(memory_pool(), std::move(low), properties);
    if (!made.ok()) return library_failure(made.status());
    return std::shared_ptr<::parquet::arrow::FileReader>(std::move(made).ValueUnsafe());
  });
}

Result<Batches> read_row_groups_parallel(const ReadState& state, const std::optional<std::vector<int>>& roots,
                                         std::uint64_t batch_rows, std::uint64_t workers, const FetchStep& fetch) {
  const std::vector<int> columns = roots ? *roots : indices_below(state.metadata.schema->num_fields());
  const std::vector<int> row_groups =
      state.row_groups ? *state.row_groups : indices_below(state.metadata.footer->num_row_groups());
  std::optional<ColumnGroupPlan> plan;
  // Planning is only an optimisation, so its failure leaves `plan` empty and the read is declined,
  // not failed.
  try {
    plan = plan_column_groups(state.metadata, columns, row_groups, workers);
  } catch (const std::exception&) {
    // A footer the planner cannot walk is left to the sequential reader's own errors.
  }
  if (!plan) return Batches();
  return read_with_plan(state, columns, row_groups, std::move(*plan), batch_rows, fetch);
}

Result<Batches> read_with_plan(const ReadState& state, const std::vector<int>& roots,
                               const std::vector<int>& row_groups, ColumnGroupPlan plan, std::uint64_t batch_rows,
                               const FetchStep& fetch) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::parquet::arrow::FileReader> file, open_file_reader(state, batch_rows));
  auto manifest = state.metadata.manifest;
  // One library reader serves every worker: each column group's batch
  // reader is built here on the consumer's thread, and decoding reads the
  // shared footer and fetched bytes only.
  GroupReaderFactory factory = [file, manifest](int row_group, const std::vector<int>& group) -> Result<Batches> {
    return guarded([&]() -> Result<Batches> {
      auto batches = file->GetRecordBatchReader({row_group}, leaves_of_roots(*manifest, group));
      if (!batches.ok()) return library_failure(batches.status());
      return Batches(std::move(batches).ValueUnsafe());
    });
  };
  // The schema is projected from the same ascending `roots` the plan was made for, so field k
  // matches entry k of the plan's output.
  return start_column_group_reader(row_groups, std::move(plan), projected_schema(state.metadata, roots),
                                   std::move(factory), fetch);
}

Batches with_schema(Batches inner, std::shared_ptr<arrow::Schema> schema) {
  return std::make_shared<SchemaBatches>(std::move(inner), std::move(schema));
}

}  // namespace tessmar::parquet
