// Appends and merges into a partitioned folder: one snapshot of the tree,
// the input shaped by the write's options, then the group writer once for
// the whole input or once per commit of `commit_row_size` rows, every commit
// against the same snapshot. An input that keeps no row writes nothing.
#pragma once

#include <memory>

#include "error/error.h"
#include "iobase/record_options.h"
#include "media/partition/attempts.h"
#include "media/partition/target.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

/// Puts the writer options into the target once their merge keys pass the
/// check against its partition columns; a refusal leaves the target as it was.
template <class Handle>
Status install_writer_options(PartitionedTarget<Handle>& target, iobase::RecordOptions writer_options) {
  TM_TRY(check_merge_keys(writer_options, target.partition_columns));
  target.options = std::move(writer_options);
  return ok_status();
}

/// Appends (`append`) or merges the stream into the folder. The stream is
/// released on every path.
Status write_partitioned_target(const iobase::IOHandle& folder, std::shared_ptr<arrow::RecordBatchReader> stream,
                                const iobase::RecordOptions& options, bool append,
                                const Sleeper& sleep = pause_sleeper());

/// Replaces what the folder stores with the stream's rows, cut into commits
/// of `commit_row_size` rows when set: the first commit replaces (each
/// reached leaf staged, unreached ones emptied once it succeeded), later
/// ones append. A stream without rows still publishes the write's schema
/// (partition columns left out) in one leaf: the stored leaf of the least
/// path, else part-0 at the top of a folder without partition columns;
/// with partition columns and no stored leaf it is refused at "$". The
/// stream is released on every path.
Status overwrite_partitioned_target(const iobase::IOHandle& folder, std::shared_ptr<arrow::RecordBatchReader> stream,
                                    const iobase::RecordOptions& options, const Sleeper& sleep = pause_sleeper());

}  // namespace tessmar::media::partition
