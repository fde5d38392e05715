// The checks a book record's components pass against the record: the
// symbol, instants not in the record's future, live entries not expired,
// and the record's sequence and clocks covering each component.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "graph/book/side.h"

namespace tessmar::graph::book {

/// "$.{list}[{index}].{column}".
std::string component_path(std::string_view list, std::size_t index, std::string_view column);

/// Components of the expected symbol: none accepts only components without a
/// ticker, "GLOBAL" every component, another symbol components without a
/// ticker or with that one.
[[nodiscard]] Status check_symbol(const std::optional<SmallString>& expected, std::string_view list,
                                  std::span<const EventOperation> components);
[[nodiscard]] Status check_symbol(const std::optional<SmallString>& expected, std::string_view list,
                                  std::span<const LiveEntry> components);
[[nodiscard]] Status check_live_symbol(const std::optional<SmallString>& expected, std::string_view list,
                                       const BookSide& side);

/// `currunix` and `snapunix` at or before `instant`; with `live`, an
/// `exprtime` after it.
[[nodiscard]] Status check_component_instants(std::int64_t instant, std::string_view list,
                                              std::span<const EventOperation> components, bool live);
[[nodiscard]] Status check_component_instants(std::int64_t instant, std::string_view list,
                                              std::span<const LiveEntry> components, bool live);
[[nodiscard]] Status check_live_instants(std::int64_t instant, std::string_view list, const BookSide& side);

/// The book's `seqnum` at least each component's, its `creaunix` and
/// `recdunix` at or before, its `execunix` at or after each stated one.
[[nodiscard]] Status check_book_bounds(const OperationEventData& book, std::string_view list,
                                       std::span<const EventOperation> components);
[[nodiscard]] Status check_book_bounds(const OperationEventData& book, std::string_view list,
                                       std::span<const LiveEntry> components);
[[nodiscard]] Status check_live_book_bounds(const OperationEventData& book, std::string_view list,
                                            const BookSide& side);

/// The halves of the bound checks: a component instant that is stated needs
/// a book instant at or before (at or after) it.
[[nodiscard]] Status check_bound_at_or_before(std::optional<std::int64_t> book, std::optional<std::int64_t> component,
                                              std::string path);
[[nodiscard]] Status check_bound_at_or_after(std::optional<std::int64_t> book, std::optional<std::int64_t> component,
                                             std::string path);

}  // namespace tessmar::graph::book
