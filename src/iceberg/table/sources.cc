/*
 * Narrows a handle's pairs to columns of the current schema, joins them into one predicate and
 * runs the table's scan with it. A filter goes into the same scan unless it needs the selection's
 * output; selection and a held-back filter then run on the scanned batches, and the row limit
 * comes last. Counting uses the same narrowing, so it passes over the same pairs as a read.
 */
#include "iceberg/table/sources.h"

#include <arrow/record_batch.h>

#include <string>
#include <utility>
#include <vector>

#include "ascii/ascii_case.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "iobase/record_options.h"
#include "iomedia/leaf_records.h"

namespace tessmar::iceberg::catalog {

Result<FilterPairs> column_pairs(const TableHandle& handle) {
  TM_ASSIGN_OR_RETURN(const Field* schema, handle.table.metadata().current_schema());
  FilterPairs out;
  for (const auto& pair : handle.partitions) {
    if (schema->dtype().child_field(pair.first) != nullptr) out.push_back(pair);
  }
  return out;
}

Result<std::uint64_t> row_count(const TableHandle& handle) {
  TM_ASSIGN_OR_RETURN(const FilterPairs pairs, column_pairs(handle));
  return handle.table.logical_row_count(pairs);
}

Result<Term> partition_predicate(const TableHandle& handle) {
  TM_ASSIGN_OR_RETURN(const Field* schema, handle.table.metadata().current_schema());
  TM_ASSIGN_OR_RETURN(const FilterPairs pairs, column_pairs(handle));
  std::vector<Term> terms;
  for (const auto& [column, value] : pairs) {
    // child_field cannot be null here, as column_pairs kept only names found in this same schema.
    terms.push_back(table::equality_predicate(column, value, schema->dtype().child_field(column)->dtype()));
  }
  return table::conjunction(std::move(terms));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> open_records_reader(const TableHandle& handle,
                                                                      const iobase::RecordOptions& options) {
  const Table& table = handle.table;
  TM_ASSIGN_OR_RETURN(const Field* schema, table.metadata().current_schema());
  TM_ASSIGN_OR_RETURN(Term partitions, partition_predicate(handle));
  TM_ASSIGN_OR_RETURN(const expression::Selector select, options.select_clause());
  const std::optional<Term> filter = options.filter_term();
  // A filter naming a column the table lacks (an alias the selection
  // builds) can only follow the selection.
  bool filter_follows = false;
  if (filter && !select.is_all()) {
    for (const std::string& name : filter->columns()) {
      bool known = false;
      for (const Field& child : schema->dtype().children()) known = known || ascii::equal_ignore_case(child.name(), name);
      // One unknown name holds back the whole filter: with total built by the selection, `total >
      // 5 and id = 1` waits for it entirely, although id is a table column.
      filter_follows = filter_follows || !known;
    }
  }
  std::optional<Field> projection;
  if (const std::shared_ptr<const Field> declared = options.field()) projection = *declared;
  const bool row_bound = options.max_row_size.has_value();
  std::shared_ptr<arrow::RecordBatchReader> rows;
  iobase::RecordOptions rest = options;
  if (filter_follows || !filter) {
    TM_ASSIGN_OR_RETURN(rows, table.scan_matching(partitions, projection, row_bound));
  } else {
    // The scan settles the filter: by the plan where the metadata decides,
    // on the rows of the surviving files elsewhere.
    Term predicate = table::conjunction({std::move(partitions), *filter});
    TM_ASSIGN_OR_RETURN(rows, table.scan_matching(predicate, projection, row_bound));
    // The scan has already applied the filter. Left in place, it would run again in
    // apply_read_plan, where the selection may have dropped a column it names.
    rest.set_filter(Term::literal_bool(true));
  }
  if (!select.is_all() || filter_follows) {
    TM_ASSIGN_OR_RETURN(rows, iomedia::apply_read_plan(rest, std::move(rows)));
  }
  // The limit counts finished rows. Cutting to 10 before a held-back filter that keeps 3 of them
  // would return 3 even if more rows matched.
  return iomedia::limit_record_reader(options, std::move(rows));
}

}  // namespace tessmar::iceberg::catalog
