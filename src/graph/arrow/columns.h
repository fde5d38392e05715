// The operation columns and the book entry columns of the market graph, and
// the data type of an event's bid or ask lane.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"

namespace tessmar::graph::arrow {

/// What a market operation states beyond its event facts, in written order.
enum class OperationColumn : std::uint8_t {
  MarketOperationId,
  Tif,
  Tradable,
  AccountIds,
  UserIds,
  AltIds,
  Bid,
  Ask,
};

inline constexpr std::size_t kOperationColumnCount = 8;

/// Every operation column, in order.
inline constexpr std::array<OperationColumn, kOperationColumnCount> kOperationColumns = [] {
  std::array<OperationColumn, kOperationColumnCount> all{};
  for (std::size_t i = 0; i < kOperationColumnCount; ++i) all[i] = static_cast<OperationColumn>(i);
  return all;
}();

/// The column name ("marketoperationid").
std::string_view operation_column_name(OperationColumn column);
/// The display title ("Time In Force").
std::string_view operation_column_title(OperationColumn column);

/// The lane struct: nullable `price`, `spotrate`, `forwardpoints` (market
/// decimals), `currency` (ccy), `quantity` (market decimal), `unit` (unit).
Result<DataType> event_lane_datatype();

/// The column's field with its title; `bid` and `ask` take the lane struct.
Result<Field> operation_column_field(OperationColumn column);
/// The 8 fields in order, or the first failure.
Result<std::vector<Field>> operation_column_fields();

/// The 5 book entry fields, all nullable, each with its title:
/// `mdupdateaction`, `bookscope`, `mdentrypositionno`, `mdentrypx`,
/// `mdentrysize`.
Result<std::vector<Field>> book_entry_fields();

}  // namespace tessmar::graph::arrow
