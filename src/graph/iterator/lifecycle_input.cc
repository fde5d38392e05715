#include "graph/iterator/lifecycle_input.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include <arrow/record_batch.h>

#include "error/arrow_status.h"
#include "fix/codec/enrich.h"
#include "fix/msgtype/admit.h"
#include "fix/msgtype/batches.h"
#include "fix/schema/batch.h"
#include "fix/schema/rows.h"
#include "securityid/identity_pass.h"

namespace tessmar::graph::iterator {

using fix::FixMsg;

namespace {

// The walked messages of one batch, laid out under the batch's root.
class WalkedBatches final : public ::arrow::RecordBatchReader {
 public:
  WalkedBatches(fix::codec::CodecSettings codec, std::shared_ptr<::arrow::RecordBatchReader> source,
                tessmar::Field root)
      : codec_(std::move(codec)), source_(std::move(source)), root_(std::move(root)) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return source_->schema(); }

  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* out) override {
    out->reset();
    for (;;) {
      if (walk_) {
        std::vector<FixMsg> walked;
        while (auto item = walk_->next()) {
          if (!item->ok()) {
            // The messages walked before the refusal stay for the next pull.
            held_ = std::move(walked);
            return error_status(item->error());
          }
          walked.push_back(std::move(*item).value());
        }
        walk_.reset();
        std::vector<FixMsg> messages = std::move(held_);
        held_.clear();
        messages.insert(messages.end(), std::make_move_iterator(walked.begin()),
                        std::make_move_iterator(walked.end()));
        if (messages.empty()) continue;
        auto batch = fix::schema::messages_batch(messages, root_);
        if (!batch.ok()) return error_status(batch.error());
        *out = std::move(batch).value();
        return ::arrow::Status::OK();
      }
      std::shared_ptr<::arrow::RecordBatch> next;
      ARROW_RETURN_NOT_OK(source_->ReadNext(&next));
      if (next == nullptr) return ::arrow::Status::OK();
      std::vector<Result<FixMsg>> rows =
          fix::msgtype::messages_of_one_batch(codec_.registry, root_, *next, fix::schema::message_from_row);
      fix::lifecycle::Collection collection(codec_);
      std::vector<Error> errors;
      for (Result<FixMsg>& row : rows) {
        if (row.ok()) {
          collection.offer(std::move(row).value());
        } else {
          errors.push_back(std::move(row).error());
        }
      }
      walk_.emplace(prepare_walk(codec_, std::move(collection).into_arrival_order(), std::move(errors)));
    }
  }

 private:
  fix::codec::CodecSettings codec_;
  std::shared_ptr<::arrow::RecordBatchReader> source_;
  tessmar::Field root_;
  std::optional<LifecycleWalk> walk_;
  std::vector<FixMsg> held_;
};

}  // namespace

LifecycleWalk prepare_walk(const fix::codec::CodecSettings& codec, std::vector<FixMsg> messages,
                           std::vector<Error> errors) {
  std::vector<FixMsg> dated;
  dated.reserve(messages.size());
  for (FixMsg& message : messages) {
    auto settled = fix::msgtype::date_by_transact_time(std::move(message));
    if (!settled.ok()) {
      errors.push_back(std::move(settled).error());
      continue;
    }
    dated.push_back(std::move(settled).value());
  }
  fix::enrich::LifecycleItems folded = fix::enrich::lifecycle_step(std::move(dated), std::move(errors));
  std::stable_sort(folded.messages.begin(), folded.messages.end(),
                   [](const FixMsg& a, const FixMsg& b) { return a.event->currunix < b.event->currunix; });
  auto pass = std::make_shared<securityid::IdentityPass>(std::move(folded.messages));
  LifecycleWalk::Source source = [pass]() { return pass->next(); };
  return LifecycleWalk(std::move(source), codec.snapshot_ns.value_or(0),
                       std::deque<Error>(std::make_move_iterator(folded.errors.begin()),
                                         std::make_move_iterator(folded.errors.end())));
}

Result<std::shared_ptr<::arrow::RecordBatchReader>> lifecycle_batches(const fix::codec::CodecSettings& codec,
                                                                    std::shared_ptr<::arrow::RecordBatchReader> source) {
  TM_ASSIGN_OR_RETURN(tessmar::Field root, fix::msgtype::fix_root_column(*source->schema()));
  return std::shared_ptr<::arrow::RecordBatchReader>(std::make_shared<WalkedBatches>(codec, std::move(source), std::move(root)));
}

}  // namespace tessmar::graph::iterator
