/*
 * Describes each market column from two sources: a constant table for names and titles, and a
 * switch for data types. `market_column_field` joins both with the nullability rule into one
 * field, and `market_column_fields` does so for each column in enum order, passing on the first
 * failure. The enum value doubles as the table index, so the table and the enum have to change
 * together.
 */
#include "graph/market_column/market_column.h"

#include "idmap/idmap.h"

namespace tessmar::graph::market_column {

namespace {

// The views point at string literals, so they stay valid for the whole run.
struct MarketColumnRow {
  std::string_view name;
  std::string_view title;
};

// Rows follow the order of `MarketColumn`, since the lookup goes by position: two swapped rows
// would swap names without a compile error. A missing row would leave an empty name at the end.
constexpr std::array<MarketColumnRow, kMarketColumnCount> kMarketColumnRows{{
    {"price", "Price"},
    {"currency", "Currency"},
    {"quantity", "Quantity"},
    {"unit", "Unit"},
    {"side", "Side"},
    {"securityids", "Security IDs"},
    {"cficode", "CFI"},
    {"miccode", "MIC"},
    {"lastpx", "Last Price"},
    {"lastqty", "Last Quantity"},
    {"avgpx", "Average Price"},
    {"cumqty", "Cumulative Quantity"},
    {"leavesqty", "Leaves Quantity"},
    {"prevpx", "Previous Price"},
    {"prevqty", "Previous Quantity"},
    {"spotrate", "Spot Rate"},
    {"forwardpoints", "Forward Points"},
    {"ticker", "Ticker"},
    {"metadata", "Metadata"},
}};

// The index is not checked, so the column must be one of the enumerators.
const MarketColumnRow& market_row(MarketColumn column) { return kMarketColumnRows[static_cast<std::size_t>(column)]; }

}  // namespace

std::string_view market_column_name(MarketColumn column) { return market_row(column).name; }
std::string_view market_column_title(MarketColumn column) { return market_row(column).title; }

bool market_column_nullable(MarketColumn column) {
  // Written as exclusions: a column added later is nullable unless it is named here.
  return column != MarketColumn::Currency && column != MarketColumn::Unit && column != MarketColumn::Side;
}

DataType market_decimal() {
  // Precision 38 and scale 18 are within the decimal128 bounds.
  return DataType::decimal128(38, 18).value();
}

DataType market_column_datatype(MarketColumn column) {
  switch (column) {
    case MarketColumn::Currency: return DataType(DataTypeTag::Ccy);
    case MarketColumn::Unit: return DataType(DataTypeTag::Unit);
    case MarketColumn::Side: return DataType(DataTypeTag::Side);
    case MarketColumn::SecurityIds: return idmap::map_datatype();
    case MarketColumn::CfiCode: return DataType(DataTypeTag::CfiCode);
    case MarketColumn::MicCode: return DataType(DataTypeTag::MicCode);
    case MarketColumn::Ticker: return DataType(DataTypeTag::Utf8String);
    case MarketColumn::Metadata: {
      auto map = DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), true);
      // A sorted map of two utf8 types is always a data type.
      return std::move(map).value();
    }
    // The prices, quantities and rates land here, and so does any new column without a case of its
    // own.
    default: return market_decimal();
  }
}

Result<Field> market_column_field(MarketColumn column) {
  Field field(SmallString(market_column_name(column)), market_column_datatype(column),
              market_column_nullable(column));
  // Setting the title can fail, which is why building a field returns a Result.
  TM_TRY(field.set_display(market_column_title(column)));
  return field;
}

Result<std::vector<Field>> market_column_fields() {
  std::vector<Field> fields;
  fields.reserve(kMarketColumnCount);
  for (const MarketColumn column : kMarketColumns) {
    // On a failure the fields gathered so far are dropped; callers get the full list or an error.
    TM_ASSIGN_OR_RETURN(Field field, market_column_field(column));
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace tessmar::graph::market_column
