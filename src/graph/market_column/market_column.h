// The market columns: the market values of an event, an order, a quote or a
// book side, with their names, display titles, data types and nullability.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"

namespace tessmar::graph::market_column {

/// The market columns in their written order.
enum class MarketColumn : std::uint8_t {
  Price,
  Currency,
  Quantity,
  Unit,
  Side,
  SecurityIds,
  CfiCode,
  MicCode,
  LastPx,
  LastQty,
  AvgPx,
  CumQty,
  LeavesQty,
  PrevPx,
  PrevQty,
  SpotRate,
  ForwardPoints,
  Ticker,
  Metadata,
};

inline constexpr std::size_t kMarketColumnCount = 19;

/// Every market column, in order.
inline constexpr std::array<MarketColumn, kMarketColumnCount> kMarketColumns = [] {
  std::array<MarketColumn, kMarketColumnCount> all{};
  for (std::size_t i = 0; i < kMarketColumnCount; ++i) all[i] = static_cast<MarketColumn>(i);
  return all;
}();

/// The column name ("price").
std::string_view market_column_name(MarketColumn column);
/// The display title ("Price").
std::string_view market_column_title(MarketColumn column);
/// Whether the column may be null: all but `currency`, `unit` and `side`.
bool market_column_nullable(MarketColumn column);

/// The market decimal: decimal128 with precision 38 and scale 18.
DataType market_decimal();

/// The column's data type.
DataType market_column_datatype(MarketColumn column);
/// The column's field with its title.
Result<Field> market_column_field(MarketColumn column);
/// The 19 fields in order, or the first failure.
Result<std::vector<Field>> market_column_fields();

}  // namespace tessmar::graph::market_column
