/*
 * Drives whole writes into a partitioned folder, one path for overwrites and one for appends and
 * merges. Each opens a snapshot of the target, shapes the input with prepare_write, puts the
 * writer options into the snapshot and then hands the rows to write_partition_groups, whole or cut
 * by a CommitSplitter. The paths part on an input without rows: an overwrite still publishes a
 * schema through publish_empty, while the other writes nothing. Streams are moved from step to
 * step, so whatever is needed from one later is read before it is passed on.
 */
#include "media/partition/entry.h"

#include <arrow/record_batch.h>

#include "arrow/root_schema.h"
#include "field/field.h"
#include "holder/io_base.h"
#include "media/commit_splitter.h"
#include "media/partition/group_writer.h"
#include "media/partition/storage.h"
#include "media/write_entry.h"

namespace tessmar::media::partition {
namespace {

// The publication of a stream without rows: the schema in one leaf, the
// other stored leaves emptied once that leaf is written.
Status publish_empty(PartitionedTarget<iobase::IOBase>& snapshot, const iobase::IOHandle& folder,
                     const std::shared_ptr<arrow::Schema>& schema) {
  PartitionPairs pairs;
  std::string path;
  if (!snapshot.leaf_index.empty()) {
    // Compared by path text and not by partition values, so the choice does not depend on the
    // order in which the index is walked: of "a/x" and "b/x", the first is taken.
    const auto least = std::min_element(snapshot.leaf_index.begin(), snapshot.leaf_index.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    pairs = least->first;
    path = least->second;
  } else if (!snapshot.partition_columns.empty()) {
    std::string columns;
    // The separator goes before each name but the first, so year and month read "year, month".
    for (const std::string& column : snapshot.partition_columns) columns += (columns.empty() ? "" : ", ") + column;
    return Error(err::InvalidRecord{"$", "expected at least one row or stored partition path to publish an empty "
                                         "partitioned folder, got an empty stream for partition columns [" +
                                             columns + "]"});
  } else {
    path = leaf_path(snapshot, {});
  }
  TM_ASSIGN_OR_RETURN(const Field root, arrow_records::root_field_from_schema(snapshot.options.field_name(), *schema));
  const std::vector<std::string_view> names(snapshot.partition_columns.begin(), snapshot.partition_columns.end());
  // The partition columns live in the directory names, so the leaf's schema must not repeat them.
  TM_ASSIGN_OR_RETURN(const Field published, root.without_children(names));
  RecordResult<std::shared_ptr<arrow::Schema>> tabular = arrow_records::root_field_to_schema(published);
  if (!tabular.ok()) return tabular.error().into_error();
  TM_ASSIGN_OR_RETURN(iobase::RecordOptions options, dispatch_options(snapshot, pairs));
  (void)options.remove_field();
  TM_ASSIGN_OR_RETURN(iobase::IOBase leaf, LeafStorage<iobase::IOBase>::join(folder, path, snapshot.root));
  // No batches, only the schema, which has to be given because there is no batch to infer it from.
  auto empty = arrow::RecordBatchReader::Make({}, *tabular);
  if (!empty.ok()) return stream_item_error(empty.status());
  TM_TRY(leaf.overwrite_arrow_reader(std::move(*empty), options));
  // Written and flushed before the others are cleared, so a failure up to here leaves the other
  // stored leaves with their rows.
  TM_TRY(leaf.flush());
  for (std::size_t i = 0; i < snapshot.leaves.size(); ++i) {
    // `leaf_paths` and `leaves` run in parallel by index. Without this test, the schema just
    // published would be cleared with the rest.
    if (snapshot.leaf_paths[i] == path) continue;
    TM_TRY(snapshot.leaves[i].clear());
  }
  return ok_status();
}

// The first commit of an overwrite: its rows replace the folder's, or,
// without rows, the empty publication.
Status publish_overwrite(PartitionedTarget<iobase::IOBase>& snapshot, const iobase::IOHandle& folder, Batches stream,
                         const Sleeper& sleep) {
  // Kept before the stream is moved into the peek, which answers null when there are no rows and
  // so leaves nothing to ask.
  const std::shared_ptr<arrow::Schema> schema = stream->schema();
  TM_ASSIGN_OR_RETURN(Batches rows, peek_first_rows(std::move(stream)));
  if (rows == nullptr) return publish_empty(snapshot, folder, schema);
  return write_partition_groups(snapshot, folder, std::move(rows), false, sleep);
}

}  // namespace

Status overwrite_partitioned_target(const iobase::IOHandle& folder, Batches stream, const iobase::RecordOptions& options,
                                    const Sleeper& sleep) {
  // Opened once, before the input is shaped, and used by all commits below.
  TM_ASSIGN_OR_RETURN(PartitionedTarget<iobase::IOBase> snapshot, open_partitioned_target(folder, options, sleep));
  TM_ASSIGN_OR_RETURN(PreparedWrite prepared, prepare_write(options, std::move(stream), nullptr));
  // The leaves are written under the shaped stream's own root.
  TM_ASSIGN_OR_RETURN(Field root,
                      arrow_records::root_field_from_schema(prepared.writer_options.field_name(), *prepared.stream->schema()));
  // `root` had to be built first, as it takes its name from the `writer_options` that are moved
  // away here.
  snapshot.options = iobase::RecordOptions::with_declared_field(std::move(prepared.writer_options), std::move(root));
  if (!options.commit_row_size) return publish_overwrite(snapshot, folder, std::move(prepared.stream), sleep);
  // The splitter takes the stream, and the schema is still needed if it yields no commit at all.
  const std::shared_ptr<arrow::Schema> schema = prepared.stream->schema();
  TM_ASSIGN_OR_RETURN(CommitSplitter splitter, CommitSplitter::create(options, std::move(prepared.stream)));
  TM_ASSIGN_OR_RETURN(Batches first, splitter.next());
  if (first == nullptr) {
    auto empty = arrow::RecordBatchReader::Make({}, schema);
    if (!empty.ok()) return stream_item_error(empty.status());
    return publish_overwrite(snapshot, folder, std::move(*empty), sleep);
  }
  // Only the first commit may replace; replacing again would drop the rows of the commit before.
  // Five rows with a commit size of 2 make one replacing commit of two rows, then appends of two
  // and one.
  TM_TRY(publish_overwrite(snapshot, folder, std::move(first), sleep));
  for (;;) {
    TM_ASSIGN_OR_RETURN(Batches commit, splitter.next());
    if (commit == nullptr) return ok_status();
    // A failure ends the write at once, and this loop does not undo the commits that came before.
    TM_TRY(write_partition_groups(snapshot, folder, std::move(commit), true, sleep));
  }
}

Status write_partitioned_target(const iobase::IOHandle& folder, Batches stream, const iobase::RecordOptions& options,
                                bool append, const Sleeper& sleep) {
  TM_ASSIGN_OR_RETURN(PartitionedTarget<iobase::IOBase> snapshot, open_partitioned_target(folder, options, sleep));
  TM_ASSIGN_OR_RETURN(PreparedWrite prepared, prepare_write(options, std::move(stream), nullptr));
  TM_ASSIGN_OR_RETURN(Batches rows, peek_first_rows(std::move(prepared.stream)));
  // Returns before the merge keys are checked below, so an input without rows is not refused for
  // them at that step.
  if (rows == nullptr) return ok_status();
  iobase::RecordOptions writer =
      iobase::RecordOptions::with_declared_field(std::move(prepared.writer_options), std::move(prepared.declared_field));
  // Done before the first commit, so that refused merge keys stop the write while no leaf has been
  // touched.
  TM_TRY(install_writer_options(snapshot, std::move(writer)));
  if (!options.commit_row_size) return write_partition_groups(snapshot, folder, std::move(rows), append, sleep);
  TM_ASSIGN_OR_RETURN(CommitSplitter splitter, CommitSplitter::create(options, std::move(rows)));
  for (;;) {
    TM_ASSIGN_OR_RETURN(Batches commit, splitter.next());
    if (commit == nullptr) return ok_status();
    // Unlike in the overwrite, each commit uses the same mode, since none of them has to replace
    // the folder first.
    TM_TRY(write_partition_groups(snapshot, folder, std::move(commit), append, sleep));
  }
}

}  // namespace tessmar::media::partition
