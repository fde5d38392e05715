// The merge: incoming rows laid out by partition, the snapshot planned for
// the partitions they touch, and per group only the files whose recorded
// bounds can hold an incoming key read back and merged on the row key by
// the data-file writer; every other file is carried. Where the partition
// does not follow from the match key (a day of a timestamp), a file of
// another partition that a key can reach is read back too and written again
// without the rows an incoming key replaces. Files of another spec that a
// key can reach refuse the merge before anything is written.
#include <arrow/api.h>

#include <algorithm>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "error/arrow_status.h"
#include "expression/bound.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "iceberg/manifest/values.h"
#include "iceberg/table/read.h"
#include "iceberg/table/rewrite.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"
#include "media/merge/merge.h"

namespace tessmar::iceberg {
namespace {

Error foreign_spec_error(std::int32_t spec_id, const scan::ScanTask& task) {
  return manifest::iceberg_error("expected every live file a merge could change to belong to partition spec " +
                                 std::to_string(spec_id) + ", got " + task.entry.data_file.path + " under spec " +
                                 std::to_string(task.spec->spec_id()) + "; rewrite it into the current spec first");
}

// Tuples of equal length ordered value by value; equal when every value
// compares equal.
struct KeyTupleLess {
  bool operator()(const ScalarList& a, const ScalarList& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::strong_ordering c = Scalar::compare(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

// The values of a tuple at the identity columns' positions (null past its end).
ScalarList identity_values(const table::MergeKeys& keys, const ScalarList& tuple) {
  ScalarList values;
  values.reserve(keys.identity_columns.size());
  for (const auto& [name, position] : keys.identity_columns) {
    values.push_back(position < tuple.size() ? tuple[position] : Scalar());
  }
  return values;
}

// The incoming groups by their identity values: a stored row can match an
// incoming row only within one bucket. Each bucket's key ranges span all of
// its groups and are computed at first use.
class Buckets {
 public:
  Buckets(const table::MergeKeys& keys, std::span<const ScalarList> tuples) : keys_(keys) {
    for (std::size_t g = 0; g < tuples.size(); ++g) {
      const auto [at, fresh] = index_.try_emplace(identity_values(keys, tuples[g]), members_.size());
      if (fresh) members_.emplace_back();
      members_[at->second].push_back(g);
    }
    ranges_.resize(members_.size());
  }
  std::optional<std::size_t> of(const ScalarList& tuple) const {
    const auto found = index_.find(identity_values(keys_, tuple));
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  const std::vector<std::size_t>& members(std::size_t bucket) const { return members_[bucket]; }
  Result<const std::vector<table::MergeKeyRange>*> ranges(std::size_t bucket, const WriteLayout& layout,
                                                          const Field& schema, const expression::Selector& row_key) {
    if (!ranges_[bucket]) {
      std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
      for (const std::size_t g : members_[bucket]) {
        for (const PartitionPiece& piece : layout.groups[g].pieces) batches.push_back(piece.batch);
      }
      TM_ASSIGN_OR_RETURN(ranges_[bucket], table::merge_key_ranges(batches, schema, row_key.projections()));
    }
    return &*ranges_[bucket];
  }

 private:
  const table::MergeKeys& keys_;
  std::map<ScalarList, std::size_t, KeyTupleLess> index_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<std::optional<std::vector<table::MergeKeyRange>>> ranges_;
};

// The stored files one written partition reads back, and the groups whose
// incoming keys are dropped from their rows (other partitions' groups).
struct Rewrite {
  std::shared_ptr<std::vector<scan::ScanTask>> files = std::make_shared<std::vector<scan::ScanTask>>();
  std::set<std::size_t> droppers;
};

std::vector<std::shared_ptr<arrow::RecordBatch>> group_batches(const PartitionGroup& group) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  batches.reserve(group.pieces.size());
  for (const PartitionPiece& piece : group.pieces) batches.push_back(piece.batch);
  return batches;
}

}  // namespace

Status Table::merge(const FilterPairs& filters, std::shared_ptr<arrow::RecordBatchReader> batches,
                    const expression::Selector& merge_by, bool safe) {
  TM_TRY(table::require_row_id_free_rewrite(metadata_.format_version, "merge"));
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  TM_ASSIGN_OR_RETURN(const PartitionSpec* default_spec, metadata_.default_partition_spec());
  const PartitionSpec spec = *default_spec;
  TM_ASSIGN_OR_RETURN(table::MergeKeys keys, table::merge_keys(schema, spec, merge_by));
  {
    TM_ASSIGN_OR_RETURN(const expression::BoundSelector bound, keys.match_key.bind(schema));
    (void)bound;
  }
  TM_ASSIGN_OR_RETURN(WriteLayout layout, write_layout(std::move(batches), safe));
  if (layout.groups.empty()) return ok_status();
  std::vector<ScalarList> tuples;
  tuples.reserve(layout.groups.size());
  for (PartitionGroup& group : layout.groups) {
    for (PartitionPiece& piece : group.pieces) {
      if (!piece.selection) continue;
      TM_ASSIGN_OR_RETURN(piece.batch, piece.rows());
      piece.selection.reset();
    }
    tuples.push_back(group.partition);
  }

  const Term predicate =
      table::conjunction({table::filters_to_term(schema, filters), table::touched_partitions(keys, tuples)});
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, this->plan(predicate));
  std::vector<scan::ScanTask> tasks = std::move(plan.tasks);
  CarriedBase carried = table::carried_base(std::move(plan));
  std::vector<std::vector<scan::ScanTask>> planned(layout.groups.size());
  std::vector<scan::ScanTask> foreign;
  std::vector<scan::ScanTask> outside;
  std::map<ScalarList, std::size_t, KeyTupleLess> group_of;
  for (std::size_t i = 0; i < tuples.size(); ++i) group_of.try_emplace(tuples[i], i);
  for (scan::ScanTask& task : tasks) {
    if (task.spec->spec_id() != spec.spec_id()) {
      foreign.push_back(std::move(task));
      continue;
    }
    const auto group = group_of.find(task.entry.data_file.partition);
    if (group == group_of.end()) {
      outside.push_back(std::move(task));
    } else {
      planned[group->second].push_back(std::move(task));
    }
  }

  const bool partition_keys_only = keys.row_key.empty();
  if (!foreign.empty()) {
    if (partition_keys_only) return foreign_spec_error(spec.spec_id(), foreign.front());
    std::vector<std::shared_ptr<arrow::RecordBatch>> all;
    for (const PartitionGroup& group : layout.groups) {
      for (const PartitionPiece& piece : group.pieces) all.push_back(piece.batch);
    }
    TM_ASSIGN_OR_RETURN(const std::vector<table::MergeKeyRange> ranges,
                        table::merge_key_ranges(all, schema, keys.row_key.projections()));
    for (scan::ScanTask& task : foreign) {
      if (table::may_hold_merge_keys(task.entry.data_file, ranges)) return foreign_spec_error(spec.spec_id(), task);
      carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
    }
  }

  if (partition_keys_only) {
    for (scan::ScanTask& task : outside) carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
  } else {
    const std::size_t count = layout.groups.size();
    std::vector<std::vector<table::MergeKeyRange>> ranges(count);
    for (std::size_t i = 0; i < count; ++i) {
      TM_ASSIGN_OR_RETURN(ranges[i],
                          table::merge_key_ranges(group_batches(layout.groups[i]), schema, keys.row_key.projections()));
    }
    // Unless every spec field is an identity column of the match key, one
    // key may sit in several partitions: each planned file is tested against
    // the groups of its identity values, and the stored rows an incoming row
    // of another partition matches are dropped from it.
    const bool crossing = keys.identity_columns.size() < spec.fields().size();
    Buckets buckets(keys, tuples);
    std::vector<Rewrite> rewrites(count);
    std::map<ScalarList, Rewrite, KeyTupleLess> trimmed;
    auto test = [&](scan::ScanTask task, std::optional<std::size_t> own) -> Status {
      Rewrite* target = own ? &rewrites[*own] : nullptr;
      bool reached = own && table::may_hold_merge_keys(task.entry.data_file, ranges[*own]);
      std::vector<std::size_t> others;
      if (crossing) {
        if (const std::optional<std::size_t> bucket = buckets.of(task.entry.data_file.partition)) {
          TM_ASSIGN_OR_RETURN(const std::vector<table::MergeKeyRange>* wide,
                              buckets.ranges(*bucket, layout, schema, keys.row_key));
          if (table::may_hold_merge_keys(task.entry.data_file, *wide)) {
            for (const std::size_t g : buckets.members(*bucket)) {
              if (g != own && table::may_hold_merge_keys(task.entry.data_file, ranges[g])) others.push_back(g);
            }
          }
        }
      }
      if (!reached && others.empty()) {
        carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
        return ok_status();
      }
      if (target == nullptr) target = &trimmed[task.entry.data_file.partition];
      target->droppers.insert(others.begin(), others.end());
      target->files->push_back(std::move(task));
      return ok_status();
    };
    for (std::size_t i = 0; i < count; ++i) {
      for (scan::ScanTask& task : planned[i]) TM_TRY(test(std::move(task), i));
    }
    for (scan::ScanTask& task : outside) TM_TRY(test(std::move(task), std::nullopt));

    auto opener = [this, &schema, &keys, &layout](Rewrite& rewrite) -> StoredRowsOpener {
      std::vector<std::shared_ptr<arrow::RecordBatch>> drop;
      for (const std::size_t g : rewrite.droppers) {
        for (const PartitionPiece& piece : layout.groups[g].pieces) drop.push_back(piece.batch);
      }
      // Read on the group's writer; the table stays put until the commit.
      return [this, schema, row_key = keys.row_key, files = rewrite.files,
              drop = std::move(drop)]() -> Result<std::shared_ptr<arrow::RecordBatchReader>> {
        std::vector<scan::ScanTask> tasks = std::move(*files);
        files->clear();
        TM_ASSIGN_OR_RETURN(ScanReader stored,
                            read_data_files(std::move(tasks), schema, std::nullopt, table::keep_all_filter(), false));
        if (drop.empty()) return stored;
        const std::shared_ptr<arrow::Schema> arrow_schema = stored->schema();
        TM_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::RecordBatch>> kept,
                            media::merge::rows_without_keys(std::move(stored), drop, schema, row_key));
        arrow::Result<std::shared_ptr<arrow::RecordBatchReader>> reader =
            arrow::RecordBatchReader::Make(std::move(kept), arrow_schema);
        if (!reader.ok()) return arrow_status_error(reader.status());
        return std::move(*reader);
      };
    };
    for (std::size_t i = 0; i < count; ++i) {
      if (!rewrites[i].files->empty()) layout.groups[i].stored_rows = opener(rewrites[i]);
    }
    // The partitions only a dropped row touches: their files are written
    // again with the rows that stay.
    for (auto& [partition, rewrite] : trimmed) {
      PartitionGroup group;
      group.partition = partition;
      group.stored_rows = opener(rewrite);
      layout.groups.push_back(std::move(group));
    }
    layout.merge = std::make_shared<const MergeContext>(MergeContext{keys.row_key, safe});
  }
  TM_ASSIGN_OR_RETURN(const std::size_t written, write(std::move(layout), "overwrite", std::move(carried)));
  (void)written;
  return ok_status();
}

}  // namespace tessmar::iceberg
