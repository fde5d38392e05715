// Tables by name: the table a named write goes to, created from the rows'
// own schema on first write, and the append and overwrite entry points
// over the table writes.
#include <arrow/api.h>

#include <utility>

#include "iceberg/catalog/catalog.h"
#include "iceberg/field_ids.h"
#include "iceberg/partition.h"
#include "iceberg/table/write.h"
#include "value/canonical.h"

namespace tessmar::iceberg {

Result<Table> Tables::create_from_schema(iobase::IOBase folder, Field schema) {
  TM_ASSIGN_OR_RETURN(const std::optional<std::int32_t> highest, metadata::max_field_id(schema));
  TM_TRY(value::canonical::require_struct_root(schema));
  TM_TRY(schema.validate_datatype());
  // Numbering continues after the highest id in the schema: none gives 1 and 7 gives 8. At
  // INT32_MAX the value stays put, since adding one would overflow a signed integer.
  const std::int32_t start = !highest ? 1 : (*highest == INT32_MAX ? INT32_MAX : *highest + 1);
  TM_TRY(schema::assign_field_ids(schema, start));
  // Ids must be assigned first because partition fields refer to their source columns by id.
  TM_ASSIGN_OR_RETURN(PartitionSpec spec, PartitionSpec::from_marks(0, schema));
  return Table::create(std::move(folder), TableMetadata{}.format_version, std::move(schema), std::move(spec));
}

Result<Table> Tables::append_named(const CatalogView& view, std::string_view name,
                                   std::shared_ptr<arrow::RecordBatchReader> batches,
                                   std::optional<IcebergOptions> options) {
  // The reader is passed without a move, since the write below still needs it for the rows.
  TM_ASSIGN_OR_RETURN(Table table, write_named(view, name, batches));
  // Options are set before the write so that they apply to it and stay on the returned table.
  if (options) table.set_explicit_options(std::move(options));
  TM_ASSIGN_OR_RETURN(WriteLayout layout, table.write_layout(std::move(batches)));
  TM_ASSIGN_OR_RETURN(const std::size_t written, table.write(std::move(layout), "append"));
  (void)written;
  return table;
}

Result<Table> Tables::overwrite_named(const CatalogView& view, std::string_view name,
                                      std::shared_ptr<arrow::RecordBatchReader> batches,
                                      std::optional<IcebergOptions> options) {
  TM_ASSIGN_OR_RETURN(Table table, write_named(view, name, batches));
  if (options) table.set_explicit_options(std::move(options));
  // With the empty first argument the new rows replace all existing ones: three rows overwritten
  // by one leave one.
  TM_TRY(table.overwrite({}, std::move(batches)));
  return table;
}

}  // namespace tessmar::iceberg
