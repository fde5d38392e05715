// The merge: incoming rows laid out by partition, the snapshot planned for
// the partitions they touch, and per group only the files whose recorded
// bounds can hold an incoming key read back and merged on the row key by
// the data-file writer; every other file is carried. Files of another spec
// that a key can reach refuse the merge before anything is written.
#include <arrow/api.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "expression/bound.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "iceberg/manifest/values.h"
#include "iceberg/table/rewrite.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"

namespace tessmar::iceberg {
namespace {

Error foreign_spec_error(std::int32_t spec_id, const scan::ScanTask& task) {
  return manifest::iceberg_error("expected every live file a merge could change to belong to partition spec " +
                                 std::to_string(spec_id) + ", got " + task.entry.data_file.path + " under spec " +
                                 std::to_string(task.spec->spec_id()) + "; rewrite it into the current spec first");
}

bool same_tuple(const ScalarList& a, const ScalarList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Scalar::compare(a[i], b[i]) != 0) return false;
  }
  return true;
}

std::vector<std::shared_ptr<arrow::RecordBatch>> group_batches(const PartitionGroup& group) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  batches.reserve(group.pieces.size());
  for (const PartitionPiece& piece : group.pieces) batches.push_back(piece.batch);
  return batches;
}

}  // namespace

Status Table::merge(const FilterPairs& filters, std::shared_ptr<arrow::RecordBatchReader> batches,
                    const expression::Selector& merge_by, bool safe) {
  TM_TRY(table::refuse_row_id_rewrite(metadata_.format_version, "merge"));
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
  CarriedBase carried = table::carried_of(plan);
  std::vector<std::vector<scan::ScanTask>> planned(layout.groups.size());
  std::vector<scan::ScanTask> foreign;
  for (scan::ScanTask& task : plan.tasks) {
    if (task.spec->spec_id() != spec.spec_id()) {
      foreign.push_back(std::move(task));
      continue;
    }
    const auto group = std::find_if(tuples.begin(), tuples.end(), [&](const ScalarList& tuple) {
      return same_tuple(tuple, task.entry.data_file.partition);
    });
    if (group == tuples.end()) {
      carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
    } else {
      planned[static_cast<std::size_t>(group - tuples.begin())].push_back(std::move(task));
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

  if (!partition_keys_only) {
    for (std::size_t i = 0; i < layout.groups.size(); ++i) {
      PartitionGroup& group = layout.groups[i];
      TM_ASSIGN_OR_RETURN(const std::vector<table::MergeKeyRange> ranges,
                          table::merge_key_ranges(group_batches(group), schema, keys.row_key.projections()));
      auto rewrite = std::make_shared<std::vector<scan::ScanTask>>();
      for (scan::ScanTask& task : planned[i]) {
        if (table::may_hold_merge_keys(task.entry.data_file, ranges)) {
          rewrite->push_back(std::move(task));
        } else {
          carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
        }
      }
      if (rewrite->empty()) continue;
      // Read on the group's writer; the table stays put until the commit.
      group.stored_rows = [this, schema, rewrite]() -> Result<std::shared_ptr<arrow::RecordBatchReader>> {
        scan::PlannedScan stored;
        stored.tasks = std::move(*rewrite);
        rewrite->clear();
        return read_data_files(std::move(stored), schema, std::nullopt, {}, false);
      };
    }
    layout.merge = std::make_shared<const MergeContext>(MergeContext{keys.row_key, safe});
  }
  TM_ASSIGN_OR_RETURN(const std::size_t written, write(std::move(layout), "overwrite", std::move(carried)));
  (void)written;
  return ok_status();
}

}  // namespace tessmar::iceberg
