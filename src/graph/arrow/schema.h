// The nested record of a book stream: one row per book and instant with the
// book's event and market facts, both sides with their live entries and
// deltas, the instant's executions and its snapshot partitions.
#pragma once

#include <string_view>

#include "error/error.h"
#include "field/field.h"

namespace tessmar::graph::arrow {

/// The non-null struct `book` of 39 children: the event columns, the market
/// columns, `bid`, `ask`, `executions` (never null) and
/// `snapshotpartitions` (nullable).
Result<Field> book_schema();

/// A side's non-null struct of 27 children: the identity event columns
/// `curruuid`, `crossuuid`, `crosscode`, `currhashcode`, `crosshashcode` and
/// `srcuuids`, the market columns, then the lists `live` and `deltas` of
/// `marketoperation` items.
Result<Field> side_field(std::string_view name);

/// The non-null struct `marketoperation` of 50 children: `operationkind`,
/// the event, market, operation and book entry columns and a nullable
/// `executions` list.
Result<Field> marketoperation_field();

/// The non-null struct `execution` of 48 children: the event, market,
/// operation and book entry columns.
Result<Field> execution_field();

/// The nullable list `snapshotpartitions` of non-null `snapshotpartition`
/// structs {`symbol` nullable utf8, `scope` utf8}.
Result<Field> snapshot_partitions_field();

}  // namespace tessmar::graph::arrow
