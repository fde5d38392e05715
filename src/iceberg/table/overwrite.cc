// The overwrite: the files the filter pairs cannot rule out leave the
// snapshot and the new rows take their place, in one "overwrite" snapshot
// that carries every other file and manifest unchanged. A planned file that
// may also hold unselected rows is read back, and those rows are written
// again beside the new ones.
#include <arrow/api.h>

#include <algorithm>
#include <utility>

#include "expression/bound.h"
#include "expression/term.h"
#include "iceberg/table/rewrite.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write_plan.h"

namespace tessmar::iceberg {
namespace {

// Whether every pair's column is the source of an identity field of the
// spec: the file's partition value then decides the pair for all its rows.
Result<bool> identity_selected(const Field& schema, const PartitionSpec& spec, const FilterPairs& filters) {
  for (const auto& pair : filters) {
    const Field* column = schema.dtype().child_field(pair.first);
    if (column == nullptr) return false;
    TM_ASSIGN_OR_RETURN(const std::optional<std::int32_t> id, column->parquet_field_id());
    if (!id) return false;
    const bool identity = std::any_of(spec.fields().begin(), spec.fields().end(), [&](const PartitionField& field) {
      return field.source_id == *id && field.transform.kind == PartitionTransform::Kind::Identity;
    });
    if (!identity) return false;
  }
  return true;
}

}  // namespace

namespace table {

void merge_layouts(WriteLayout& into, WriteLayout from) {
  for (PartitionGroup& group : from.groups) {
    auto same = std::find_if(into.groups.begin(), into.groups.end(), [&](const PartitionGroup& other) {
      if (other.partition.size() != group.partition.size()) return false;
      for (std::size_t i = 0; i < group.partition.size(); ++i) {
        if (Scalar::compare(other.partition[i], group.partition[i]) != 0) return false;
      }
      return true;
    });
    if (same == into.groups.end()) {
      into.groups.push_back(std::move(group));
      continue;
    }
    std::move(group.pieces.begin(), group.pieces.end(), std::back_inserter(same->pieces));
  }
}

CarriedBase carried_of(scan::PlannedScan& plan) {
  CarriedBase carried;
  carried.manifests = std::move(plan.skipped_manifests);
  carried.data_files.reserve(plan.skipped_files.size());
  for (scan::ScanTask& task : plan.skipped_files) {
    carried.data_files.push_back(CarriedFile{std::move(task.entry), *task.spec});
  }
  plan.skipped_files.clear();
  return carried;
}

}  // namespace table

Status Table::overwrite(const FilterPairs& filters, std::shared_ptr<arrow::RecordBatchReader> batches) {
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan_where(filters));
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  std::vector<scan::ScanTask> partial;
  if (!filters.empty()) {
    for (scan::ScanTask& task : plan.tasks) {
      TM_ASSIGN_OR_RETURN(const bool whole, identity_selected(schema, *task.spec, filters));
      if (!whole || !task.residuals.empty()) partial.push_back(std::move(task));
    }
  }
  TM_ASSIGN_OR_RETURN(WriteLayout layout, write_layout(std::move(batches), false));
  if (!partial.empty()) {
    TM_ASSIGN_OR_RETURN(std::vector<Bound> kept_filters,
                        scan::bind_filter_conjuncts(schema, table::unselected_rows(schema, filters)));
    scan::PlannedScan reread;
    for (scan::ScanTask& task : partial) {
      task.residuals.clear();
      for (std::size_t i = 0; i < kept_filters.size(); ++i) task.residuals.push_back(i);
      reread.tasks.push_back(std::move(task));
    }
    TM_ASSIGN_OR_RETURN(ScanReader kept, read_data_files(std::move(reread), schema, std::nullopt,
                                                         std::move(kept_filters), false));
    TM_ASSIGN_OR_RETURN(WriteLayout rest, write_layout(std::move(kept), false));
    table::merge_layouts(layout, std::move(rest));
  }
  TM_ASSIGN_OR_RETURN(const std::size_t written, write(std::move(layout), "overwrite", table::carried_of(plan)));
  (void)written;
  return ok_status();
}

}  // namespace tessmar::iceberg
