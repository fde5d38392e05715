// The partition group writer: the rows of one record stream written into a
// partitioned folder, batch by batch, each batch split into groups that
// share their partition values and each group written into the leaf its
// values name. An append appends every group once; a merge merges every
// group under the bounded attempts; a replacing call (no append, no merge
// keys) writes each reached leaf into a private stage beside it (a name
// beginning with ".", which listings leave out), moves every stage over its
// leaf only once the whole stream is written, then empties the stored leaves
// no group reached. A failure before the moves removes the stages and leaves
// the folder as it was; a failure during them leaves each leaf old or new.
//
// The leaves of one batch are independent files: up to the write's
// `thread_count` of them (none: the processors available) are written at a
// time on Arrow's CPU pool, each with one thread of its own, where the
// family says its leaves may be written side by side; the stages and the
// moves keep their order and their rule.
//
// A template over the handle family: the folder answers `url()` and
// `joinpath(path)`; a leaf handle answers `url()`, the three record writes
// (`overwrite_arrow_reader`, `append_arrow_reader`, `merge_arrow_reader`),
// `flush()`, `clear()` and `remove(recursive)`; `LeafStorage<Handle>` says
// how a stage replaces its leaf and whether a leaf replacement is atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "error/arrow_record_error.h"
#include "error/error.h"
#include "expression/selector.h"
#include "field/field.h"
#include "media/partition/attempts.h"
#include "media/partition/leaf.h"
#include "media/partition/target.h"
#include "media/partition_columns.h"
#include "parallel/cpu_tasks.h"
#include "parallel/processors.h"

namespace tessmar::media::partition {

/// How a family resolves a leaf path below its folder (`join`: the handle
/// at exactly that path below the folder, or an error), how its stage
/// replaces its leaf, whether its leaf writes are whole atomic
/// replacements (so a failed merge may be tried again), and whether the
/// leaves below a folder may be written on several threads at once
/// (`parallel_leaves`).
template <class Handle>
struct LeafStorage;

/// The private sibling a replacing call stages a leaf's rows in: the leaf's
/// folder, "." and the call's tag, "-" and the leaf's own name (so its
/// extensions, and the media type they imply, stay).
std::string stage_path(std::string_view leaf_path, std::string_view tag);
/// A fresh tag for the stages of one call.
std::string stage_tag();

/// Refuses a resolved leaf whose location is not below the folder's.
Status check_inside(const std::optional<Url>& leaf, const std::optional<Url>& folder, std::string_view path);

/// The resolved partition columns of the last schema seen, kept while the
/// field lists of later batches hit it (the cast plan slots' rule).
class PartitionColumnSlot {
 public:
  Result<const ResolvedPartitionColumns*> get(const arrow::Schema& schema, std::span<const std::string> names);
  /// How often a schema missed and was checked.
  std::size_t checks() const { return checks_; }

 private:
  std::size_t checks_ = 0;
  std::optional<arrow::FieldVector> key_;
  ResolvedPartitionColumns value_;
};

/// Whether a failed stream item's error goes back unchanged: a carried core
/// error does, any other is kept whole under the `Arrow` kind.
inline Error stream_item_error(const arrow::Status& status) {
  return ArrowRecordError::from_boxed(status).into_error();
}

namespace detail {

enum class LeafWrite { Overwrite, Append, Merge };

template <class Handle>
Status write_once(Handle& leaf, LeafWrite how, const std::shared_ptr<arrow::RecordBatch>& rows,
                  const iobase::RecordOptions& options) {
  auto made = arrow::RecordBatchReader::Make({rows}, rows->schema());
  if (!made.ok()) return stream_item_error(made.status());
  Status written = [&] {
    switch (how) {
      case LeafWrite::Overwrite: return leaf.overwrite_arrow_reader(std::move(*made), options);
      case LeafWrite::Append: return leaf.append_arrow_reader(std::move(*made), options);
      case LeafWrite::Merge: return leaf.merge_arrow_reader(std::move(*made), options);
    }
    return leaf.append_arrow_reader(std::move(*made), options);
  }();
  TM_TRY(written);
  return leaf.flush();
}

// One leaf's write of one batch, its handle resolved beforehand.
template <class Handle>
struct LeafTask {
  Handle leaf;
  LeafWrite how;
  iobase::RecordOptions options;
  std::shared_ptr<arrow::RecordBatch> rows;
};

template <class Handle>
Status write_leaf(LeafTask<Handle>& task, const Sleeper& sleep) {
  if (task.how == LeafWrite::Append) return write_once(task.leaf, task.how, task.rows, task.options);
  if (task.how == LeafWrite::Merge && !LeafStorage<Handle>::replaces_atomically(task.leaf)) {
    // A merge that stopped halfway through a leaf it rewrites in place
    // cannot start again from the stored rows.
    return write_once(task.leaf, task.how, task.rows, task.options);
  }
  return with_attempts([&] { return write_once(task.leaf, task.how, task.rows, task.options); }, sleep);
}

// How many leaves of a batch of `leaves` are written at once.
inline std::size_t leaf_threads(const iobase::RecordOptions& options, std::size_t leaves) {
  const std::uint64_t wanted =
      options.thread_count ? std::max<std::uint32_t>(1, *options.thread_count) : parallel::available_processors();
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({wanted, static_cast<std::uint64_t>(leaves), parallel::cpu_task_threads()}));
}

// Writes every task, `threads` at a time; the error of the first failed
// task by index. Once one fails no further task starts.
template <class Handle>
Status write_leaves(std::vector<LeafTask<Handle>>& tasks, std::size_t threads, const Sleeper& sleep) {
  if (threads <= 1) {
    for (LeafTask<Handle>& task : tasks) TM_TRY(write_leaf(task, sleep));
    return ok_status();
  }
  std::vector<std::optional<Status>> done(tasks.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  parallel::run_cpu_tasks(threads, [&](std::size_t) {
    for (std::size_t i = next.fetch_add(1); i < tasks.size() && !failed.load(); i = next.fetch_add(1)) {
      done[i] = write_leaf(tasks[i], sleep);
      if (!done[i]->ok()) failed.store(true);
    }
  });
  for (std::optional<Status>& status : done) {
    if (status && !status->ok()) return std::move(*status);
  }
  return ok_status();
}

}  // namespace detail

/// Writes the stream into the folder the snapshot describes (see above).
/// `append` keeps the stored rows; without it and without merge keys the
/// call replaces them. The stream is released on every path.
template <class Handle, class Folder>
Status write_partition_groups(PartitionedTarget<Handle>& snapshot, const Folder& folder,
                              std::shared_ptr<arrow::RecordBatchReader> stream, bool append,
                              const Sleeper& sleep = pause_sleeper()) {
  using detail::LeafWrite;
  const bool replacing = !append && snapshot.options.merge_by->empty();
  const std::optional<Url> folder_location = folder.url();
  const std::optional<std::size_t> name_limit = LeafStorage<Handle>::name_limit(folder);
  PartitionColumnSlot slot;
  std::unordered_set<std::string> written;
  // Leaf path and stage path of every leaf a replacing call reached, in order.
  std::vector<std::pair<std::string, std::string>> stages;
  std::unordered_map<std::string, std::size_t> stage_of;
  const std::string tag = replacing ? stage_tag() : std::string();

  const auto resolve = [&](const std::string& path) -> Result<Handle> {
    return LeafStorage<Handle>::join(folder, path, folder_location);
  };
  const auto drop_stages = [&](std::size_t from) {
    for (std::size_t i = from; i < stages.size(); ++i) {
      Result<Handle> stage = resolve(stages[i].second);
      if (stage.ok()) (void)stage->remove(false);
    }
  };
  const auto fail = [&](Error error) -> Status {
    stream.reset();
    if (replacing) drop_stages(0);
    return error;
  };

  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (const arrow::Status read = stream->ReadNext(&batch); !read.ok()) return fail(stream_item_error(read));
    if (batch == nullptr) break;
    if (batch->num_rows() == 0) continue;
    Result<const ResolvedPartitionColumns*> columns = slot.get(*batch->schema(), snapshot.partition_columns);
    if (!columns.ok()) return fail(std::move(columns).error());
    Result<std::vector<PartitionGroup>> grouped = group_by_partition(batch, snapshot.partition_columns, **columns);
    if (!grouped.ok()) return fail(std::move(grouped).error());
    batch.reset();
    // No leaf of the batch is written before every group's path is known sound.
    for (const PartitionGroup& group : *grouped) {
      if (Status sound = check_partition_pairs(group.pairs, name_limit); !sound.ok()) {
        return fail(std::move(sound).error());
      }
    }
    std::vector<detail::LeafTask<Handle>> tasks;
    tasks.reserve(grouped->size());
    std::unordered_set<std::string> in_batch;
    for (PartitionGroup& group : *grouped) {
      std::string path = leaf_path(snapshot, group.pairs);
      Result<iobase::RecordOptions> options = dispatch_options(snapshot, group.pairs);
      if (!options.ok()) return fail(std::move(options).error());
      (void)options->remove_field();
      const bool reached = !written.insert(path).second;
      LeafWrite how = LeafWrite::Append;
      if (!options->merge_by->empty()) {
        how = LeafWrite::Merge;
      } else if (!append && !reached) {
        how = LeafWrite::Overwrite;
      }
      std::string target_path = path;
      if (replacing) {
        if (!reached) {
          stage_of.emplace(path, stages.size());
          stages.emplace_back(path, stage_path(path, tag));
        }
        target_path = stages[stage_of.at(path)].second;
      }
      Result<Handle> leaf = resolve(target_path);
      if (!leaf.ok()) return fail(std::move(leaf).error());
      if (!in_batch.insert(target_path).second) {
        // A leaf a batch reaches twice takes its groups in order.
        if (Status done = detail::write_leaves(tasks, 1, sleep); !done.ok()) return fail(std::move(done).error());
        tasks.clear();
        in_batch = {target_path};
      }
      tasks.push_back({std::move(*leaf), how, std::move(*options), std::move(group.rows)});
    }
    grouped->clear();
    const std::size_t threads =
        !tasks.empty() && LeafStorage<Handle>::parallel_leaves(tasks.front().leaf)
            ? detail::leaf_threads(snapshot.options, tasks.size())
            : 1;
    if (threads > 1) {
      // The leaves share the threads: each writes on its own.
      for (detail::LeafTask<Handle>& task : tasks) {
        task.options.thread_count = 1;
        task.options.decode_workers = 1;
      }
    }
    if (Status done = detail::write_leaves(tasks, threads, sleep); !done.ok()) return fail(std::move(done).error());
  }
  stream.reset();
  if (!replacing) return ok_status();

  for (std::size_t i = 0; i < stages.size(); ++i) {
    Status moved = [&]() -> Status {
      TM_ASSIGN_OR_RETURN(Handle stage, resolve(stages[i].second));
      TM_ASSIGN_OR_RETURN(Handle leaf, resolve(stages[i].first));
      return LeafStorage<Handle>::move_over(stage, leaf);
    }();
    if (!moved.ok()) {
      drop_stages(i);
      return moved;
    }
  }
  for (std::size_t i = 0; i < snapshot.leaves.size(); ++i) {
    const std::optional<std::string>& path = snapshot.leaf_paths[i];
    if (path && written.contains(*path)) continue;
    TM_TRY(snapshot.leaves[i].clear());
  }
  return ok_status();
}

}  // namespace tessmar::media::partition
