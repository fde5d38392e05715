/*
 * Turns market facts into rows of scalars that line up by position with the fields of the book
 * schema. The push functions append one value per requested column to a shared list, writing a
 * null where a fact is absent so that later values keep their places. operation_value,
 * execution_rows and side_value combine these into nested values, and book_row_values puts the
 * finished parts into one book row. Structs and lists are both built with Scalar::serie, so
 * nothing here names a column: a change of order must be made in the schema too.
 */
#include "graph/arrow/values.h"

#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal_value.h"
#include "idmap/idmap.h"
#include "securityid/security_ids.h"

namespace tessmar::graph::arrow {

namespace {

// These counts only size the reservations, so a wrong one costs a reallocation and doesn't change
// a row. They should still follow the schema: 1 kind, 48 element values and 1 executions slot make
// 50.
constexpr std::size_t kOperationValueCount = 50;
constexpr std::size_t kExecutionRowCount = 48;
constexpr std::size_t kSideValueCount = 27;
constexpr std::size_t kBookRowCount = 39;

Scalar instant_value(std::int64_t nanoseconds) {
  return Scalar::temporal(ScalarKind::DateTime64, nanoseconds, TimeUnit::Nanosecond, Timezone::utc());
}

// Presence decides, not the number: a stated 0 is written as the epoch, and only an absent instant
// becomes null.
Scalar optional_instant(const std::optional<std::int64_t>& nanoseconds) {
  return nanoseconds ? instant_value(*nanoseconds) : Scalar();
}

// The coefficient already counts units of 10^-18, so it is passed on unscaled: 1.5 arrives as
// 1500000000000000000.
Scalar market_decimal_value(fix::Fixed18 coefficient) { return Scalar::d128(Decimal128{coefficient, 18}); }

// Reports absence as nullopt for market_column_scalar, whose callers can tell "no value" from a
// scalar. decimal_or_null gives a null scalar at once, for lists that need a value in each place.
std::optional<Scalar> optional_decimal(const std::optional<fix::Fixed18>& value) {
  if (!value) return std::nullopt;
  return market_decimal_value(*value);
}

Scalar decimal_or_null(const std::optional<fix::Fixed18>& value) {
  return value ? market_decimal_value(*value) : Scalar();
}

Scalar code_or_null(ScalarKind kind, const std::optional<SmallString>& text) {
  return text ? Scalar::text_of(kind, text->view()) : Scalar();
}

// An empty map yields no value, so the column becomes null and not an empty map.
std::optional<Scalar> metadata_value(const fix::FactsMetadata& metadata) {
  if (metadata.empty()) return std::nullopt;
  ScalarPairs pairs;
  pairs.reserve(metadata.entries().size());
  for (const auto& [key, value] : metadata.entries())
    pairs.emplace_back(Scalar::utf8(key.view()), Scalar::utf8(value.view()));
  // The keys are unique; a refusal would leave the column without a value.
  auto map = Scalar::map_from_pairs(std::move(pairs));
  if (!map.ok()) return std::nullopt;
  return std::move(map).value();
}

// As with metadata, an empty id map is written as null.
Scalar idmap_value(const idmap::IdMap& map) { return map.empty() ? Scalar() : idmap::to_scalar(map); }

Scalar lane_or_null(const fix::Box<fix::EventLane>& lane) { return lane ? event_lane_value(*lane) : Scalar(); }

void push_entry_values(ScalarList& values, const fix::market::BookEntry* entry) {
  // Always appends five values, even for a null entry, which keeps the values after them in place.
  // The loop keeps the returned array alive while its elements are moved out.
  for (Scalar& value : entry_fact_values(entry)) values.push_back(std::move(value));
}

}  // namespace

// Some facts have their own mark for absence: an empty crosscode, a seqnum of 0 and an empty
// srcuuids list all become null. The current instant, both identity uuids, both hash codes and the
// state are written as they are.
Scalar event_column_value(const fix::OperationEventData& facts, EventColumn column) {
  switch (column) {
    case EventColumn::CurrUnix: return instant_value(facts.currunix);
    case EventColumn::CreaUnix: return optional_instant(facts.creaunix);
    case EventColumn::ExecUnix: return optional_instant(facts.execunix);
    case EventColumn::RecdUnix: return optional_instant(facts.recdunix);
    case EventColumn::ExprTime: return optional_instant(facts.exprtime);
    case EventColumn::PrevUnix: return optional_instant(facts.prevunix);
    case EventColumn::SnapUnix: return optional_instant(facts.snapunix);
    case EventColumn::CurrUuid: return Scalar::uuid(facts.curruuid);
    case EventColumn::CrossUuid: return Scalar::uuid(facts.crossuuid);
    case EventColumn::CrossCode:
      return facts.crosscode.view().empty() ? Scalar() : Scalar::utf8(facts.crosscode.view());
    case EventColumn::CurrHashCode: return Scalar::u64(facts.currhashcode);
    case EventColumn::CrossHashCode: return Scalar::u64(facts.crosshashcode);
    case EventColumn::PrevUuid: return facts.prevuuid ? Scalar::uuid(*facts.prevuuid) : Scalar();
    case EventColumn::SeqNum: return facts.seqnum == 0 ? Scalar() : Scalar::u64(facts.seqnum);
    case EventColumn::SrcUuids: {
      if (facts.srcuuids.empty()) return Scalar();
      ScalarList items;
      items.reserve(facts.srcuuids.size());
      for (const fix::Uuid128 uuid : facts.srcuuids) items.push_back(Scalar::uuid(uuid));
      return Scalar::serie(std::move(items));
    }
    case EventColumn::State: return Scalar::text_of(ScalarKind::State, facts.state.view());
  }
  // Reached only if the column holds a value outside the enumerators above.
  return Scalar();
}

// The span sets both which values are written and their order. A side passes kSideElementColumns
// and gets 6 values where a full element gets 16.
void push_event_values(ScalarList& values, const fix::OperationEventData& facts,
                       std::span<const EventColumn> columns) {
  values.reserve(values.size() + columns.size());
  for (const EventColumn column : columns) values.push_back(event_column_value(facts, column));
}

// Currency, unit and side always give a scalar, while the other columns return nullopt when their
// fact is absent or empty.
std::optional<Scalar> market_column_scalar(const fix::OperationEventData& facts, MarketColumn column) {
  switch (column) {
    case MarketColumn::Price: return optional_decimal(facts.price);
    case MarketColumn::Currency: return Scalar::text_of(ScalarKind::Ccy, facts.currency.view());
    case MarketColumn::Quantity: return optional_decimal(facts.quantity);
    case MarketColumn::Unit: return Scalar::text_of(ScalarKind::Unit, facts.unit.view());
    case MarketColumn::Side: return Scalar::side(facts.side);
    case MarketColumn::SecurityIds:
      if (facts.securityids.empty()) return std::nullopt;
      return facts.securityids.to_scalar();
    case MarketColumn::CfiCode:
      if (!facts.cficode) return std::nullopt;
      return Scalar::text_of(ScalarKind::Cfi, facts.cficode->view());
    case MarketColumn::MicCode:
      if (!facts.miccode) return std::nullopt;
      return Scalar::text_of(ScalarKind::Mic, facts.miccode->view());
    case MarketColumn::LastPx: return optional_decimal(facts.lastpx);
    case MarketColumn::LastQty: return optional_decimal(facts.lastqty);
    case MarketColumn::AvgPx: return optional_decimal(facts.avgpx);
    case MarketColumn::CumQty: return optional_decimal(facts.cumqty);
    case MarketColumn::LeavesQty: return optional_decimal(facts.leavesqty);
    case MarketColumn::PrevPx: return optional_decimal(facts.prevpx);
    case MarketColumn::PrevQty: return optional_decimal(facts.prevqty);
    case MarketColumn::SpotRate: return optional_decimal(facts.spotrate);
    case MarketColumn::ForwardPoints: return optional_decimal(facts.forwardpoints);
    case MarketColumn::Ticker:
      if (!facts.ticker) return std::nullopt;
      return Scalar::utf8(facts.ticker->view());
    case MarketColumn::Metadata: return metadata_value(facts.metadata);
  }
  return std::nullopt;
}

void push_market_values(ScalarList& values, const fix::OperationEventData& facts,
                        std::span<const MarketColumn> columns) {
  values.reserve(values.size() + columns.size());
  for (const MarketColumn column : columns) {
    std::optional<Scalar> value = market_column_scalar(facts, column);
    // An absent fact still takes up a place. Skipping it would shift the following values onto the
    // wrong fields.
    values.push_back(value ? std::move(*value) : Scalar());
  }
}

// The six values follow the child order of event_lane_datatype. A lane that exists but states
// nothing becomes a struct of six nulls, whereas lane_or_null writes a null for a lane that isn't
// there.
Scalar event_lane_value(const fix::EventLane& lane) {
  ScalarList values;
  values.reserve(6);
  values.push_back(decimal_or_null(lane.price));
  values.push_back(decimal_or_null(lane.spotrate));
  values.push_back(decimal_or_null(lane.forwardpoints));
  values.push_back(code_or_null(ScalarKind::Ccy, lane.currency));
  values.push_back(decimal_or_null(lane.quantity));
  values.push_back(code_or_null(ScalarKind::Unit, lane.unit));
  return Scalar::serie(std::move(values));
}

// Each case must push exactly one value, or the rest of the row moves out of line with its fields.
void push_operation_values(ScalarList& values, const fix::OperationEventData& facts,
                           std::span<const OperationColumn> columns) {
  values.reserve(values.size() + columns.size());
  for (const OperationColumn column : columns) {
    switch (column) {
      case OperationColumn::MarketOperationId:
        values.push_back(facts.marketoperationid ? Scalar::i32(*facts.marketoperationid) : Scalar());
        break;
      case OperationColumn::Tif: values.push_back(code_or_null(ScalarKind::TimeInForce, facts.tif)); break;
      case OperationColumn::Tradable:
        // Tests whether the fact is stated, not what it says, so a stated false is written as
        // false and not as null.
        values.push_back(facts.tradable ? Scalar::boolean(*facts.tradable) : Scalar());
        break;
      case OperationColumn::AccountIds: values.push_back(idmap_value(facts.accountids)); break;
      case OperationColumn::UserIds: values.push_back(idmap_value(facts.userids)); break;
      case OperationColumn::AltIds: values.push_back(idmap_value(facts.altids)); break;
      case OperationColumn::Bid: values.push_back(lane_or_null(facts.bid)); break;
      case OperationColumn::Ask: values.push_back(lane_or_null(facts.ask)); break;
    }
  }
}

std::array<Scalar, 5> entry_fact_values(const fix::market::BookEntry* entry) {
  // The empty braces produce five default scalars, which are nulls, so an operation without a book
  // entry still fills its five columns.
  if (entry == nullptr) return {};
  return {
      entry->mdupdateaction ? Scalar::utf8(fix::market::action_text(*entry->mdupdateaction)) : Scalar(),
      entry->bookscope ? Scalar::utf8(entry->bookscope->view()) : Scalar(),
      entry->mdentrypositionno ? Scalar::u32(*entry->mdentrypositionno) : Scalar(),
      decimal_or_null(entry->mdentrypx),
      decimal_or_null(entry->mdentrysize),
  };
}

Scalar operation_value(const fix::market::EventOperation& operation) {
  ScalarList values;
  values.reserve(kOperationValueCount);
  values.push_back(Scalar::utf8(fix::market::kind_name(operation.kind)));
  push_event_values(values, operation.event);
  push_market_values(values, operation.event);
  push_operation_values(values, operation.event);
  push_entry_values(values, operation.book.get());
  // Fills the nested executions slot, which the schema makes nullable. Without this null the row
  // would have 49 values for 50 fields.
  values.push_back(Scalar());
  return Scalar::serie(std::move(values));
}

// Rows have neither the kind in front nor the executions slot behind, so each holds 48 values. An
// empty span gives an empty list and not a null, as the book's non-null executions field requires.
Scalar execution_rows(std::span<const fix::market::EventOperation> executions) {
  ScalarList rows;
  rows.reserve(executions.size());
  for (const fix::market::EventOperation& execution : executions) {
    ScalarList values;
    values.reserve(kExecutionRowCount);
    push_event_values(values, execution.event);
    push_market_values(values, execution.event);
    push_operation_values(values, execution.event);
    push_entry_values(values, execution.book.get());
    rows.push_back(Scalar::serie(std::move(values)));
  }
  return Scalar::serie(std::move(rows));
}

// Each pointer in live and deltas is dereferenced without a check, so the caller must pass no null
// entries.
Scalar side_value(const fix::OperationEventData& facts, std::span<const SharedOperation> live,
                  std::span<const SharedOperation> deltas) {
  ScalarList values;
  values.reserve(kSideValueCount);
  push_event_values(values, facts, kSideElementColumns);
  push_market_values(values, facts);
  // Live comes before deltas because the schema puts them in that order; both have the same item
  // type, so a swap would go unnoticed by type.
  for (const std::span<const SharedOperation> list : {live, deltas}) {
    ScalarList operations;
    operations.reserve(list.size());
    for (const SharedOperation& operation : list) operations.push_back(operation_value(*operation));
    values.push_back(Scalar::serie(std::move(operations)));
  }
  return Scalar::serie(std::move(values));
}

// Only the symbol may be null. The scope field is non-null, so an empty scope is written as empty
// text.
Scalar snapshot_partition_value(const std::optional<SmallString>& symbol, std::string_view scope) {
  return Scalar::serie({symbol ? Scalar::utf8(symbol->view()) : Scalar(), Scalar::utf8(scope)});
}

// The four nested values are moved in unchecked after the 16 event and 19 market values. The
// schema lets only partitions be null, so the caller must supply real values for bid, ask and
// executions, with an empty list where there are no executions.
Scalar book_row_values(const fix::OperationEventData& facts, Scalar bid, Scalar ask, Scalar executions,
                       Scalar partitions) {
  ScalarList values;
  values.reserve(kBookRowCount);
  push_event_values(values, facts);
  push_market_values(values, facts);
  values.push_back(std::move(bid));
  values.push_back(std::move(ask));
  values.push_back(std::move(executions));
  values.push_back(std::move(partitions));
  return Scalar::serie(std::move(values));
}

}  // namespace tessmar::graph::arrow
