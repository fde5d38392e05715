// One read job of a table scan on a worker thread: open a file's batch
// reader, pull its batches one by one, adapt each, and send every result on
// the job's own channel, an error as its last result. The consumer drains
// the channels in job order, so the batches come out in plan order.
#pragma once

#include <functional>
#include <memory>

#include "error/error.h"
#include "parallel/bounded_queue.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::parallel {

using ScanBatch = Result<std::shared_ptr<arrow::RecordBatch>>;
/// The results of one job, closed by the sender when the job ends.
using ScanChannel = BoundedQueue<ScanBatch>;

/// What one job reads: its file's opening and the adaptation of each batch,
/// which keeps whatever per-job state (cast plans) it needs.
struct ScanJob {
  std::function<Result<std::shared_ptr<arrow::RecordBatchReader>>()> open;
  std::function<ScanBatch(std::shared_ptr<arrow::RecordBatch>)> adapt;
};

/// Runs the job to its end: every adapted batch is sent in order, the first
/// failure is sent and ends the job, and the channel's sending side is closed
/// whatever happens. A closed receiving side stops the job early.
void run_scan_job(ScanJob& job, ScanChannel& channel);

}  // namespace tessmar::parallel
