// The values of the market graph's elements, positional as their structs:
// the event, market, operation and book entry columns of an event, a lane,
// one market operation and the rows of a trade's executions.
#pragma once

#include <array>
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

}  // namespace tessmar::graph::arrow
