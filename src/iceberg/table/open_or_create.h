// Opening the table a container holds, creating it when there is none.
#pragma once

#include <functional>

#include "error/error.h"
#include "iceberg/table/table.h"

namespace tessmar::iceberg {

/// Where a second look at the container comes from after a lost creation
/// race (a fresh handle: the first was given to the creation).
using ReopenContainer = std::function<Result<iobase::IOBase>()>;

/// Creates the table in `root`; when that creation loses the race for
/// version 1 (another creator wrote it between the caller's open and this
/// write), opens the container again and answers the winner's table. Any
/// other creation error, or no table on the second look, is the answer.
[[nodiscard]] Result<Table> create_or_adopt(iobase::IOBase root, FormatVersion version, const Field& schema,
                                            const PartitionSpec& spec, const ReopenContainer& reopen);

/// `Table::open` of the container, else `create_or_adopt` of the root it
/// gives back.
[[nodiscard]] Result<Table> open_or_create(iobase::IOBase container, FormatVersion version, const Field& schema,
                                           const PartitionSpec& spec, const ReopenContainer& reopen);

}  // namespace tessmar::iceberg
