// The values of the market graph's elements, positional as their structs:
// the event, market, operation and book entry columns of an event, a lane,
// one market operation and the rows of a trade's executions.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "fix/market/operation.h"
#include "fix/msg/message.h"
#include "graph/arrow/columns.h"
#include "graph/event_column.h"
#include "graph/market_column/market_column.h"
#include "scalar/scalar.h"

namespace tessmar::graph::arrow {

using market_column::MarketColumn;

/// The value of one event column: the clocks as datetime64 (nanoseconds,
/// UTC), the identities as uuid, `crosscode` as a string, the hash codes as
/// u64, `srcuuids` as a serie of uuid, `state` as a state; null where the
/// fact is absent, the cross code or the source list empty, `seqnum` 0.
Scalar event_column_value(const fix::OperationEventData& facts, EventColumn column);
/// Appends the values of the given event columns in the order given.
void push_event_values(ScalarList& values, const fix::OperationEventData& facts,
                       std::span<const EventColumn> columns = kEventColumns);

/// The value of one market column, or none where the fact is absent: the
/// decimals as d128 of scale 18, the codes as their code kinds, the
/// identifiers as a sorted map, the ticker as a string, the metadata as a map
/// of strings in key order (none when empty).
std::optional<Scalar> market_column_scalar(const fix::OperationEventData& facts, MarketColumn column);
/// Appends the values of the given market columns, null where absent.
void push_market_values(ScalarList& values, const fix::OperationEventData& facts,
                        std::span<const MarketColumn> columns = market_column::kMarketColumns);

/// A lane as the six values of its struct, null where it states nothing.
Scalar event_lane_value(const fix::EventLane& lane);

/// Appends the values of the given operation columns: the id as i32, the
/// time in force as its code, tradable as a boolean, the identity maps as
/// sorted maps and the lanes as their structs; null where absent or empty.
void push_operation_values(ScalarList& values, const fix::OperationEventData& facts,
                           std::span<const OperationColumn> columns = kOperationColumns);

/// The five book entry values: the action as its FIX code or "snapshot",
/// the scope as a string, the position as u32, price and size as d128; all
/// null without an entry.
std::array<Scalar, 5> entry_fact_values(const fix::market::BookEntry* entry);

/// One market operation as the 50 values of the `marketoperation` struct;
/// its `executions` value is null.
Scalar operation_value(const fix::market::EventOperation& operation);

/// The executions of a trade as a serie of rows, each the 48 values of the
/// `execution` struct.
Scalar execution_rows(std::span<const fix::market::EventOperation> executions);

/// A live entry or an applied operation of a book side, shared.
using SharedOperation = std::shared_ptr<const fix::market::EventOperation>;

/// A book side as the 27 values of its struct: the side's element facts
/// (`kSideElementColumns`), its market values, then `live` (one operation
/// value per entry, in the order given: levels best first, entries in their
/// order within a level) and `deltas` (in application order); both lists
/// are empty, never null, when there is nothing.
Scalar side_value(const fix::OperationEventData& facts, std::span<const SharedOperation> live,
                  std::span<const SharedOperation> deltas);

/// One snapshot partition as its struct's two values: the symbol (null where
/// none), the scope.
Scalar snapshot_partition_value(const std::optional<SmallString>& symbol, std::string_view scope);

/// The partitions of a row, each with a `ticker` and a `scope`, in their
/// order; null when there are none.
template <class Partitions>
Scalar snapshot_partitions_value(const Partitions& partitions) {
  if (partitions.empty()) return Scalar();
  ScalarList values;
  values.reserve(partitions.size());
  for (const auto& partition : partitions)
    values.push_back(snapshot_partition_value(partition.ticker, partition.scope.view()));
  return Scalar::serie(std::move(values));
}

/// A book row as the 39 values of the book struct: the book's event and
/// market values, then the two sides, the executions and the partitions as
/// given.
Scalar book_row_values(const fix::OperationEventData& facts, Scalar bid, Scalar ask, Scalar executions,
                       Scalar partitions);

}  // namespace tessmar::graph::arrow
