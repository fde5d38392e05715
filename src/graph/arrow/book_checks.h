// The canonical value checks of a book record: every operation the record
// holds, both sides' live-depth values and the book's own facts are derived
// again from the record's content and must equal what the record stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"
#include "fix/market/operation.h"
#include "fix/msg/message.h"
#include "graph/book/side.h"

namespace tessmar::graph::arrow {

/// Where an element of a record sits: the live entries or the deltas of a
/// named side, or the record's executions.
struct ElementLocation {
  enum class List : std::uint8_t { Live, Deltas, Executions };
  List list = List::Executions;
  /// "bid" or "ask"; empty for the executions.
  std::string_view side;

  static ElementLocation live(std::string_view side) { return {List::Live, side}; }
  static ElementLocation deltas(std::string_view side) { return {List::Deltas, side}; }
  static ElementLocation executions() { return {List::Executions, {}}; }
};

/// "$[{row}].{side}.live[{index}].{field}", "...deltas[...]..." or
/// "$[{row}].executions[{index}].{field}".
std::string element_path(const ElementLocation& location, std::uint64_t row, std::size_t index,
                          std::string_view field);
/// "$[{row}].{field}".
std::string row_path(std::uint64_t row, std::string_view field);

/// Identities, hash codes, cross code, sources and the market columns equal.
bool value_facts_equal(const fix::OperationEventData& a, const fix::OperationEventData& b);
/// `currunix`, `seqnum`, the value facts, `state` and the other clocks equal.
bool core_facts_equal(const fix::OperationEventData& a, const fix::OperationEventData& b);
/// Order id, time in force, tradable, the identity maps and both lanes equal.
bool operation_facts_equal(const fix::OperationEventData& a, const fix::OperationEventData& b);

/// The element against its canonical finalized value.
[[nodiscard]] Status check_element(const ElementLocation& location, std::uint64_t row, std::size_t index,
                                   const fix::market::EventOperation& element);
/// The side against its live depth; answers the canonical live-depth facts.
[[nodiscard]] Result<fix::OperationEventData> check_side_depth(const book::BookSide& side, std::uint64_t row,
                                                               std::string_view side_name);
/// The record's identity facts against the derived book facts.
[[nodiscard]] Status check_book_identities(const fix::OperationEventData& record,
                                           const fix::OperationEventData& derived, std::uint64_t row);
/// The record's other facts against the derived book facts.
[[nodiscard]] Status check_book_values(const fix::OperationEventData& record, const fix::OperationEventData& derived,
                                       std::uint64_t row);

}  // namespace tessmar::graph::arrow
