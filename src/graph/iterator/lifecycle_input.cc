/*
 * Turns batches of FIX rows into batches of walked messages. `WalkedBatches` pulls a source batch,
 * reads its rows into messages and hands them to `prepare_walk`, which dates, folds and sorts them
 * and wraps them in a walk; the walk's answers are laid out as rows until a batch closes. Errors
 * travel beside the messages and surface as a failed pull, after the rows gathered earlier. Chains
 * do not cross source batches, since each gets a fresh walk.
 */
#include "graph/iterator/lifecycle_input.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include <arrow/record_batch.h>

#include "arrow/rows/row_batch_reader.h"
#include "error/arrow_status.h"
#include "fix/codec/enrich.h"
#include "fix/msgtype/admit.h"
#include "fix/msgtype/batches.h"
#include "fix/schema/batch.h"
#include "fix/schema/residue.h"
#include "fix/schema/rows.h"
#include "securityid/identity_pass.h"

namespace tessmar::graph::iterator {

using fix::FixMsg;

namespace {

// The walked messages of each source batch, laid out under the source's
// root. Answered batches close on the raw bytes of each message's arrival
// record against the codec's byte target and on its row target, so one
// large source batch answers several and small ones are joined; only the
// walk of one source batch and the rows of one open batch are held.
class WalkedBatches final : public ::arrow::RecordBatchReader {
 public:
  WalkedBatches(fix::codec::CodecSettings codec, std::shared_ptr<::arrow::RecordBatchReader> source,
                tessmar::Field root)
      : codec_(std::move(codec)), source_(std::move(source)), root_(std::move(root)) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return source_->schema(); }

  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* out) override {
    // A null batch with an OK status is how Arrow readers signal the end, so the output starts out
    // null.
    out->reset();
    if (pending_) {
      ::arrow::Status held = std::move(*pending_);
      pending_.reset();
      return held;
    }
    arrow_records::rows::CloseMarks marks(codec_.batch_byte_size, std::max<std::uint64_t>(codec_.batch_row_size, 1));
    ScalarList rows;
    for (;;) {
      if (!walk_) {
        std::shared_ptr<::arrow::RecordBatch> next;
        ::arrow::Status read = source_->ReadNext(&next);
        if (!read.ok()) {
          // The rows before a failure are answered first; the next pull goes on.
          if (rows.empty()) return read;
          pending_ = std::move(read);
          break;
        }
        // The rows gathered so far still go out below; with none, the pull answers the end.
        if (next == nullptr) break;
        start_walk(*next);
        continue;
      }
      std::optional<Result<FixMsg>> item = walk_->next();
      if (!item) {
        walk_.reset();
        continue;
      }
      // A refusal from the walk and a failure to lay out a message take the same path from here.
      Result<Scalar> row = item->ok() ? fix::schema::format_messages(item->value(), root_) : Result<Scalar>(item->error());
      if (!row.ok()) {
        ::arrow::Status refused = error_status(row.error());
        if (rows.empty()) return refused;
        pending_ = std::move(refused);
        break;
      }
      rows.push_back(std::move(row).value());
      // Marked after the row is added, so the row that reaches a target belongs to this batch.
      if (marks.mark(fix::schema::arrival_record_bytes(item->value()))) break;
    }
    if (rows.empty()) return ::arrow::Status::OK();
    auto batch = fix::schema::rows_batch(root_, rows);
    if (!batch.ok()) return error_status(batch.error());
    *out = std::move(batch).value();
    return ::arrow::Status::OK();
  }

 private:
  void start_walk(const ::arrow::RecordBatch& batch) {
    std::vector<Result<FixMsg>> rows =
        fix::msgtype::messages_of_one_batch(codec_.registry, root_, batch, fix::schema::message_from_row);
    fix::lifecycle::Collection collection(codec_);
    std::vector<Error> errors;
    // A row that did not read back does not stop its batch: its error goes to the walk, which
    // answers it before the messages.
    for (Result<FixMsg>& row : rows) {
      if (row.ok()) {
        collection.offer(std::move(row).value());
      } else {
        errors.push_back(std::move(row).error());
      }
    }
    walk_.emplace(prepare_walk(codec_, std::move(collection).into_arrival_order(), std::move(errors)));
  }

  fix::codec::CodecSettings codec_;
  std::shared_ptr<::arrow::RecordBatchReader> source_;
  tessmar::Field root_;
  std::optional<LifecycleWalk> walk_;
  // A failure met after rows were gathered, answered on the next pull.
  std::optional<::arrow::Status> pending_;
};

}  // namespace

LifecycleWalk prepare_walk(const fix::codec::CodecSettings& codec, std::vector<FixMsg> messages,
                           std::vector<Error> errors) {
  std::vector<FixMsg> dated;
  dated.reserve(messages.size());
  for (FixMsg& message : messages) {
    auto settled = fix::msgtype::date_by_transact_time(std::move(message));
    // A message that cannot be dated is left out of the walk; its error follows those already
    // collected.
    if (!settled.ok()) {
      errors.push_back(std::move(settled).error());
      continue;
    }
    dated.push_back(std::move(settled).value());
  }
  fix::enrich::LifecycleItems folded = fix::enrich::lifecycle_step(std::move(dated), std::move(errors));
  // The walk compares the next message with expiries and grid instants, so it needs time order;
  // stability keeps messages of one instant in the order folding gave them.
  std::stable_sort(folded.messages.begin(), folded.messages.end(),
                   [](const FixMsg& a, const FixMsg& b) { return a.event->currunix < b.event->currunix; });
  // Held by a shared pointer because the source lambda outlives this function; messages are
  // completed one pull at a time.
  auto pass = std::make_shared<securityid::IdentityPass>(std::move(folded.messages));
  LifecycleWalk::Source source = [pass]() { return pass->next(); };
  // Without a snapshot width, 0 is passed and the walk takes no snapshots.
  return LifecycleWalk(std::move(source), codec.snapshot_ns.value_or(0),
                       std::deque<Error>(std::make_move_iterator(folded.errors.begin()),
                                         std::make_move_iterator(folded.errors.end())));
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> lifecycle_batches(const fix::codec::CodecSettings& codec,
                                                                    std::shared_ptr<::arrow::RecordBatchReader> source) {
  // The root is formed before a batch is read, so an unusable schema fails at once and not on the
  // first pull.
  TM_ASSIGN_OR_RETURN(tessmar::Field root, fix::msgtype::fix_root_column(*source->schema()));
  return std::shared_ptr<::arrow::RecordBatchReader>(std::make_shared<WalkedBatches>(codec, std::move(source), std::move(root)));
}

}  // namespace tessmar::graph::iterator
