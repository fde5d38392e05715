// A bound term answered over record batches and batch streams.
#include <arrow/array.h>
#include <arrow/compute/api.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "error/arrow_status.h"
#include "expression/arrow.h"
#include "expression/arrow_internal.h"
#include "expression/bound.h"
#include "parallel/cpu_tasks.h"

namespace tessmar {
namespace {

namespace va = expression::arrow;

bool is_literal_true(const BoundNode& node) {
  return node.kind == BoundNode::Kind::Literal && node.value.as_bool() == std::optional<bool>(true);
}

// Whether answering the node calls into a registered function: those run
// once per batch, in the caller's order, never side by side.
bool calls_user_function(const BoundNode& node) {
  if (node.kind == BoundNode::Kind::Function && node.function && node.function->is_user()) return true;
  for (const BoundNode& operand : node.operands) {
    if (calls_user_function(operand)) return true;
  }
  for (const BoundStep& step : node.steps) {
    if (step.predicate && calls_user_function(*step.predicate)) return true;
  }
  return false;
}

// Batches filtered ahead per thread of Arrow's CPU pool, and the bytes of
// source batches held ahead at most (one batch is always let in).
constexpr std::size_t kAheadPerThread = 3;
constexpr std::int64_t kAheadBytes = std::int64_t{64} << 20;
// How long the consumer yields its core for a batch a pool thread is
// filtering before it sleeps: waking a sleeper costs as much as a short batch.
constexpr std::chrono::microseconds kSpinBeforeSleep{100};
// The batches waiting that are worth waking one more helper for.
constexpr std::size_t kBatchesPerWake = 2;

// A batch filtered where nothing may be thrown: on a pool thread an
// exception would end the process.
RecordResult<std::shared_ptr<arrow::RecordBatch>> filter_one(const Bound& bound,
                                                             const std::shared_ptr<arrow::RecordBatch>& batch) {
  try {
    return bound.filter_batch(batch);
  } catch (const std::bad_alloc&) {
    return va::arrow_failure(arrow::Status::OutOfMemory("filtering a batch ran out of memory"));
  } catch (const std::exception& e) {
    return va::arrow_failure(arrow::Status::UnknownError("filtering a batch failed: ", e.what()));
  }
}

// One source batch filtered ahead. Whoever claims it answers it: a helper
// on the pool, or the consumer, which never waits for a batch no thread has
// taken (a busy pool, or a consumer on one of the pool's own threads, leaves
// the work to it). The batch and its answer are let go on the consumer's
// thread only: a source's buffers may be the interpreter's.
struct AheadBatch {
  AheadBatch(std::shared_ptr<arrow::RecordBatch> b, std::int64_t n) : batch(std::move(b)), bytes(n) {}
  std::shared_ptr<arrow::RecordBatch> batch;
  const std::int64_t bytes;
  std::optional<RecordResult<std::shared_ptr<arrow::RecordBatch>>> answer;
  std::atomic<bool> claimed{false};
  std::atomic<bool> done{false};
};

// What the pool's helpers share with the reader: the batches handed over and
// not yet taken. A helper takes batches until none is left, the newest
// first: the consumer works from the oldest, so neither waits for the other
// until they meet, and a helper slow to wake costs a short stream nothing.
// Waking a pool thread costs the one who wakes it about as much as filtering
// a batch, so the consumer wakes a helper only when none is running, and each
// helper the next, only while batches enough for one more wait: a batch left
// alone is the consumer's when it gets there. A helper the pool starts after
// the reader is gone finds nothing left and leaves.
struct AheadShared : std::enable_shared_from_this<AheadShared> {
  AheadShared(Bound b, std::size_t max) : bound(std::move(b)), max_helpers(max) {}
  const Bound bound;
  const std::size_t max_helpers;
  std::mutex mutex;
  std::condition_variable answered;
  std::deque<std::shared_ptr<AheadBatch>> pending;  // guarded by mutex
  std::size_t helpers = 0;                          // guarded by mutex
  bool sleeping = false;                            // guarded by mutex

  void hand_over(std::shared_ptr<AheadBatch> ahead) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back(std::move(ahead));
      if (helpers == 0 && pending.size() >= kBatchesPerWake) {
        helpers = 1;
        wake = true;
      }
    }
    if (wake) start_helper();
  }

  void start_helper() {
    // A pool that refuses (shut down at exit) leaves the batches to the consumer.
    if (arrow::internal::GetCpuThreadPool()->Spawn([shared = shared_from_this()] { shared->help(); }).ok()) return;
    std::lock_guard<std::mutex> lock(mutex);
    --helpers;
  }

  void help() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!pending.empty()) {
      const bool wake = pending.size() > kBatchesPerWake && helpers < max_helpers;
      if (wake) ++helpers;
      std::shared_ptr<AheadBatch> ahead = std::move(pending.back());
      pending.pop_back();
      lock.unlock();
      if (wake) start_helper();
      if (!ahead->claimed.exchange(true, std::memory_order_acq_rel)) {
        ahead->answer.emplace(filter_one(bound, ahead->batch));
        ahead->done.store(true, std::memory_order_release);
        lock.lock();
        if (sleeping) answered.notify_all();
      } else {
        // Claimed by the consumer, which has let go of its batch.
        ahead.reset();
        lock.lock();
      }
    }
    --helpers;
  }

  // Takes back every batch not yet claimed.
  void withdraw() {
    std::lock_guard<std::mutex> lock(mutex);
    pending.clear();
  }

  // The batch answered, by the consumer itself when no helper has claimed it.
  void settle(AheadBatch& ahead) {
    if (!ahead.claimed.exchange(true, std::memory_order_acq_rel)) {
      ahead.answer.emplace(filter_one(bound, ahead.batch));
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!ahead.done.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() >= until) {
        std::unique_lock<std::mutex> lock(mutex);
        sleeping = true;
        answered.wait(lock, [&] { return ahead.done.load(std::memory_order_acquire); });
        sleeping = false;
        return;
      }
      std::this_thread::yield();
    }
  }
};

// Filters every batch of the wrapped reader. The first batch is filtered
// when it is pulled, on the consumer's thread; from the second on, when the
// pool has threads to spare, the reader pulls source batches on the
// consumer's thread as before and hands the filtering of a window of them to
// Arrow's CPU pool, answering in the source's order. A source failure is
// answered after the batches before it, and the source is pulled again only
// when the consumer pulls past it; an ended source is never pulled again.
class FilterReader final : public arrow::RecordBatchReader {
 public:
  FilterReader(Bound bound, std::shared_ptr<arrow::RecordBatchReader> source, bool ahead)
      : source_(std::move(source)), schema_(source_->schema()) {
    // Registered functions run once per batch in the caller's order, never
    // side by side; a predicate reading no row costs less than a hop.
    const std::size_t threads = parallel::cpu_task_threads();
    if (ahead && threads > 1 && bound.reads_rows() && !calls_user_function(bound.root())) {
      window_ = kAheadPerThread * threads;
    }
    shared_ = std::make_shared<AheadShared>(std::move(bound), threads - 1);
  }

  ~FilterReader() override { drop_window(); }

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    if (window_ == 0 || first_) {
      first_ = false;
      return read_inline(out);
    }
    top_up();
    if (ahead_.empty()) {
      out->reset();
      if (source_failure_) {
        arrow::Status failure = std::move(*source_failure_);
        source_failure_.reset();
        return failure;
      }
      return arrow::Status::OK();
    }
    std::shared_ptr<AheadBatch> front = std::move(ahead_.front());
    ahead_.pop_front();
    held_bytes_ -= front->bytes;
    shared_->settle(*front);
    RecordResult<std::shared_ptr<arrow::RecordBatch>> kept = std::move(*front->answer);
    front->answer.reset();
    front->batch.reset();
    if (!kept.ok()) {
      out->reset();
      return record_error_status(ArrowRecordError::from_core(kept.error().into_error()));
    }
    *out = std::move(kept).value();
    return arrow::Status::OK();
  }

  arrow::Status Close() override {
    drop_window();
    source_ended_ = true;
    source_failure_.reset();
    return source_->Close();
  }

 private:
  arrow::Status read_inline(std::shared_ptr<arrow::RecordBatch>* out) {
    std::shared_ptr<arrow::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(source_->ReadNext(&batch));
    if (batch == nullptr) {
      source_ended_ = true;
      *out = nullptr;
      return arrow::Status::OK();
    }
    RecordResult<std::shared_ptr<arrow::RecordBatch>> kept = shared_->bound.filter_batch(batch);
    if (!kept.ok()) return record_error_status(ArrowRecordError::from_core(kept.error().into_error()));
    *out = std::move(kept).value();
    return arrow::Status::OK();
  }

  // Once half the window is taken, pulls until it is full again, the source
  // ended or failed: helpers then find batches enough to stay awake for.
  // The batch the consumer takes next is not handed over: it would only wait
  // for a thread to wake.
  void top_up() {
    if (!ahead_.empty() && (ahead_.size() > window_ / 2 || held_bytes_ > kAheadBytes / 2)) return;
    while (!source_ended_ && !source_failure_ && ahead_.size() < window_ &&
           (ahead_.empty() || held_bytes_ < kAheadBytes)) {
      std::shared_ptr<arrow::RecordBatch> batch;
      if (arrow::Status status = source_->ReadNext(&batch); !status.ok()) {
        source_failure_ = std::move(status);
        return;
      }
      if (batch == nullptr) {
        source_ended_ = true;
        return;
      }
      const std::int64_t bytes = arrow::util::TotalBufferSize(*batch);
      auto ahead = std::make_shared<AheadBatch>(std::move(batch), bytes);
      held_bytes_ += bytes;
      const bool next_taken = ahead_.empty();
      ahead_.push_back(ahead);
      if (!next_taken) shared_->hand_over(std::move(ahead));
    }
  }

  // Every batch ahead claimed or waited for, then let go here.
  void drop_window() {
    shared_->withdraw();
    for (const std::shared_ptr<AheadBatch>& ahead : ahead_) {
      if (ahead->claimed.exchange(true, std::memory_order_acq_rel)) shared_->settle(*ahead);
      ahead->answer.reset();
      ahead->batch.reset();
    }
    ahead_.clear();
    held_bytes_ = 0;
  }

  std::shared_ptr<arrow::RecordBatchReader> source_;
  std::shared_ptr<arrow::Schema> schema_;
  std::shared_ptr<AheadShared> shared_;
  // Batches filtered ahead at most; 0 filters each batch when it is pulled.
  std::size_t window_ = 0;
  std::deque<std::shared_ptr<AheadBatch>> ahead_;
  std::int64_t held_bytes_ = 0;
  std::optional<arrow::Status> source_failure_;
  bool source_ended_ = false;
  bool first_ = true;
};

}  // namespace

RecordResult<std::shared_ptr<arrow::Array>> Bound::evaluate_batch(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  const va::BatchContext context = va::BatchContext::make(schema_, batch);
  TM_ASSIGN_OR_RETURN(va::ColumnValue answer, va::evaluate_node(root_, context));
  return va::expand_answer(answer, batch->num_rows());
}

RecordResult<std::shared_ptr<arrow::BooleanArray>> Bound::filter_mask(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  if (!is_predicate()) return va::incompatible("expected a boolean term to filter with, got " + field().dtype().display());
  if (auto joined = mask_side_by_side(batch)) return std::move(*joined);
  return mask_of(batch);
}

// A large batch's mask answered over row slices side by side, each slice's
// bits copied to its place: every row's answer reads that row alone, so the
// bits are the whole batch's. None where the batch is answered whole, and
// when a slice fails (the whole answer then words the failure as always).
std::optional<std::shared_ptr<arrow::BooleanArray>> Bound::mask_side_by_side(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  const std::int64_t n = batch->num_rows();
  const std::vector<va::RowSlice> slices = va::side_by_side_slices(n);
  if (slices.empty() || !reads_rows() || calls_user_function(root_)) return std::nullopt;
  auto bits = arrow::AllocateEmptyBitmap(n, memory_pool());
  if (!bits.ok()) return std::nullopt;
  std::uint8_t* out = (*bits)->mutable_data();
  std::vector<char> failed(slices.size(), 0);
  parallel::run_cpu_tasks(slices.size(), [&](std::size_t i) {
    const va::RowSlice& slice = slices[i];
    RecordResult<std::shared_ptr<arrow::BooleanArray>> part = mask_of(batch->Slice(slice.begin, slice.length));
    if (!part.ok() || (*part)->length() != slice.length) {
      failed[i] = 1;
      return;
    }
    // Slices start on whole bytes and end on them (the last aside), so no
    // two write one byte.
    arrow::internal::CopyBitmap((*part)->values()->data(), (*part)->offset(), slice.length, out, slice.begin);
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
  return std::make_shared<arrow::BooleanArray>(n, std::move(*bits), nullptr, 0);
}

RecordResult<std::shared_ptr<arrow::BooleanArray>> Bound::mask_of(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> answer, evaluate_batch(batch));
  const std::int64_t n = answer->length();
  if (answer->type_id() == arrow::Type::NA) {
    auto none = arrow::AllocateEmptyBitmap(n, memory_pool());
    if (!none.ok()) return va::arrow_failure(none.status());
    return std::make_shared<arrow::BooleanArray>(n, std::move(*none), nullptr, 0);
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> boolean, va::require_boolean_operand(answer));
  if (boolean->null_bitmap_data() == nullptr) return boolean;
  // A mask carries no validity bitmap, not even one without nulls.
  if (boolean->null_count() == 0) {
    return std::make_shared<arrow::BooleanArray>(n, boolean->values(), nullptr, 0, boolean->offset());
  }
  // Unknown is not selected: the value bits where present.
  auto selected = arrow::internal::BitmapAnd(memory_pool(), boolean->values()->data(), boolean->offset(),
                                             boolean->null_bitmap_data(), boolean->offset(), n, 0);
  if (!selected.ok()) return va::arrow_failure(selected.status());
  return std::make_shared<arrow::BooleanArray>(n, std::move(*selected), nullptr, 0);
}

RecordResult<std::shared_ptr<arrow::RecordBatch>> Bound::filter_batch(
    const std::shared_ptr<arrow::RecordBatch>& batch) const {
  if (is_literal_true(root_)) return batch;
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> mask, filter_mask(batch));
  if (mask->true_count() == batch->num_rows()) return batch;
  return va::filter_rows(batch, mask);
}

std::shared_ptr<arrow::RecordBatchReader> Bound::filter_reader(Bound bound,
                                                               std::shared_ptr<arrow::RecordBatchReader> reader,
                                                               bool ahead) {
  if (is_literal_true(bound.root())) return reader;
  return std::make_shared<FilterReader>(std::move(bound), std::move(reader), ahead);
}

}  // namespace tessmar
