/*
 * Opens a container's table or creates one, and settles a creation lost to another writer.
 * `open_or_create` passes the root of a container without a table to `create_or_adopt`, which
 * looks at the container once more after a lost race.
 */
#include "iceberg/table/open_or_create.h"

#include <utility>
#include <variant>

namespace tessmar::iceberg {

Result<Table> create_or_adopt(iobase::IOBase root, FormatVersion version, const Field& schema,
                              const PartitionSpec& spec, const ReopenContainer& reopen) {
  Result<Table> created = Table::create(std::move(root), version, schema, spec);
  if (created.ok() || !is_lost_commit_race(created.error())) return created;
  // The one place `reopen` is called; an empty function would throw here.
  TM_ASSIGN_OR_RETURN(iobase::IOBase again, reopen());
  TM_ASSIGN_OR_RETURN(OpenOutcome winner, Table::open(std::move(again)));
  if (auto* table = std::get_if<Table>(&winner)) return std::move(*table);
  // `created` still holds the lost-race error.
  return created;
}

Result<Table> open_or_create(iobase::IOBase container, FormatVersion version, const Field& schema,
                             const PartitionSpec& spec, const ReopenContainer& reopen) {
  TM_ASSIGN_OR_RETURN(OpenOutcome opened, Table::open(std::move(container)));
  if (auto* table = std::get_if<Table>(&opened)) return std::move(*table);
  return create_or_adopt(std::move(std::get<Table::NoTable>(opened).root), version, schema, spec, reopen);
}

}  // namespace tessmar::iceberg
