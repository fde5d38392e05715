/*
 * Checks the column descriptions against values written out by hand. One test walks the complete
 * field list and compares name, title and nullability position by position; the other checks the
 * data type of each column and looks inside the metadata map. Because the expectations do not come
 * from the tested table, a swapped row or a changed type shows up here.
 */
#include "graph/market_column/market_column.h"

#include <gtest/gtest.h>

#include <string>

#include "idmap/idmap.h"

namespace tessmar::graph::market_column {
namespace {

TEST(MarketColumnTest, FieldsCarryNamesTitlesAndNullabilityInOrder) {
  struct Row {
    const char* name;
    const char* title;
    bool nullable;
  };
  // In enum order, as the comparison below goes by index. A new column needs its row here at the
  // same position.
  const Row expected[] = {
      {"price", "Price", true},
      {"currency", "Currency", false},
      {"quantity", "Quantity", true},
      {"unit", "Unit", false},
      {"side", "Side", false},
      {"securityids", "Security IDs", true},
      {"cficode", "CFI", true},
      {"miccode", "MIC", true},
      {"lastpx", "Last Price", true},
      {"lastqty", "Last Quantity", true},
      {"avgpx", "Average Price", true},
      {"cumqty", "Cumulative Quantity", true},
      {"leavesqty", "Leaves Quantity", true},
      {"prevpx", "Previous Price", true},
      {"prevqty", "Previous Quantity", true},
      {"spotrate", "Spot Rate", true},
      {"forwardpoints", "Forward Points", true},
      {"ticker", "Ticker", true},
      {"metadata", "Metadata", true},
  };
  const auto fields = market_column_fields();
  ASSERT_TRUE(fields.ok()) << fields.error().display();
  // Stops the test on a mismatch, so the loop cannot index past the end of `expected`.
  ASSERT_EQ(fields->size(), std::size(expected));
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const Field& field = (*fields)[i];
    EXPECT_EQ(field.name(), expected[i].name);
    // The name is added to the message because a failure in a loop does not tell which row it came
    // from.
    EXPECT_EQ(field.display_name(), std::optional<std::string_view>(expected[i].title)) << expected[i].name;
    EXPECT_EQ(field.nullable(), expected[i].nullable) << expected[i].name;
    // The title is the only metadata a market column carries.
    EXPECT_EQ(field.metadata_map().size(), 1u) << expected[i].name;
  }
}

TEST(MarketColumnTest, DataTypes) {
  const DataType decimal = *DataType::decimal128(38, 18);
  // The eleven columns that have no case of their own and take the default type. With the eight
  // checked below they cover all 19.
  for (const MarketColumn column : {MarketColumn::Price, MarketColumn::Quantity, MarketColumn::LastPx,
                                    MarketColumn::LastQty, MarketColumn::AvgPx, MarketColumn::CumQty,
                                    MarketColumn::LeavesQty, MarketColumn::PrevPx, MarketColumn::PrevQty,
                                    MarketColumn::SpotRate, MarketColumn::ForwardPoints}) {
    const DataType dtype = market_column_datatype(column);
    EXPECT_EQ(dtype, decimal) << market_column_name(column);
    // Checked apart from the equality above, so the two numbers are pinned on the type itself.
    EXPECT_EQ(dtype.precision(), 38);
    EXPECT_EQ(dtype.scale(), 18);
  }
  EXPECT_EQ(market_column_datatype(MarketColumn::Currency), DataType(DataTypeTag::Ccy));
  EXPECT_EQ(market_column_datatype(MarketColumn::Unit), DataType(DataTypeTag::Unit));
  EXPECT_EQ(market_column_datatype(MarketColumn::Side), DataType(DataTypeTag::Side));
  EXPECT_EQ(market_column_datatype(MarketColumn::CfiCode), DataType(DataTypeTag::CfiCode));
  EXPECT_EQ(market_column_datatype(MarketColumn::MicCode), DataType(DataTypeTag::MicCode));
  EXPECT_EQ(market_column_datatype(MarketColumn::Ticker), DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(market_column_datatype(MarketColumn::SecurityIds), idmap::map_datatype());

  // The metadata map: sorted utf8 keys that are never null, values that may be.
  const DataType metadata = market_column_datatype(MarketColumn::Metadata);
  // The last argument asks for sorted keys and has to match for the types to be equal.
  EXPECT_EQ(metadata, *DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), true));
  // A map type holds its entries as a single field whose children are the key, at 0, and the
  // value, at 1.
  const Field& entries = metadata.entries();
  EXPECT_FALSE(entries.nullable());
  // Must hold before the children are indexed below.
  ASSERT_EQ(entries.dtype().children().size(), 2u);
  EXPECT_FALSE(entries.dtype().children()[0].nullable());
  // Nullable values set this map apart from the identity map used for `securityids`, so the two
  // types are not interchangeable.
  EXPECT_TRUE(entries.dtype().children()[1].nullable());
  // The identity map's values are never null.
  EXPECT_FALSE(idmap::map_datatype().entries().dtype().children()[1].nullable());
}

}  // namespace
}  // namespace tessmar::graph::market_column
