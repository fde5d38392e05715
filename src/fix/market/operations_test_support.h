// The registry market-operation tests and fuzzing build messages against:
// the standard fixture registry with the NoMDEntries(268) and NoSides(552)
// groups and the fields an actual trade is told by.
#pragma once

#include <memory>

#include "fix/codec/settings.h"
#include "fix/enrich/standard_test_support.h"

namespace tessmar::fix::market::testing {

// A fixed count of nanoseconds, so that instants and the identities derived from them do not
// change from run to run.
inline constexpr std::int64_t kOperationsSendingTime = 1'700'000'000'000'000'000LL;

// Builds a new registry on each call, so a caller with many frames should keep the result or the
// codec made from it.
inline std::shared_ptr<const FixRegistry> operations_registry() {
  using fix::testing::make_field;
  using fix::testing::tagged;
  // Eighteen decimal places for prices and sizes, given to the market data entries; the side
  // members keep the default type of `tagged`.
  const DataType decimal = DataType::decimal128(38, 18).value();
  std::vector<tessmar::Field> entry_members = {tagged("MDEntryType", 269), tagged("MDUpdateAction", 279),
                                               tagged("MDEntryID", 278), tagged("MDEntryPx", 270, decimal),
                                               tagged("MDEntrySize", 271, decimal)};
  std::vector<tessmar::Field> side_members = {tagged("Side", 54), tagged("SideLastQty", 1009),
                                              tagged("SideExecID", 1427), tagged("SideTradeID", 1506)};
  fix::testing::StandardFixture fixture;
  fixture.derivations = false;
  // The group members are registered twice: here as fields of their own, and below as members of
  // the struct that forms one occurrence.
  fixture.extra = entry_members;
  for (const tessmar::Field& member : side_members) fixture.extra.push_back(member);
  fixture.extra.push_back(tagged("NoMDEntries", 268, DataType(DataTypeTag::Int32)));
  fixture.extra.push_back(tagged("NoSides", 552, DataType(DataTypeTag::Int32)));
  fixture.extra.push_back(tagged("TradeReportTransType", 487));
  tessmar::Field entry_item("entry", DataType::struct_unchecked(entry_members), false);
  // The "FIX:counter" entry ties the list to the tag of the field that counts it, 268 here and 552
  // for the sides, so it has to agree with the counter fields added above.
  fixture.extra.push_back(
      make_field("MDEntries", DataType::new_serie(std::move(entry_item)), {{"FIX:counter", "268"}}));
  tessmar::Field side_item("side", DataType::struct_unchecked(side_members), false);
  fixture.extra.push_back(make_field("Sides", DataType::new_serie(std::move(side_item)), {{"FIX:counter", "552"}}));
  return fix::testing::standard_registry(fixture);
}

/// A codec over that registry whose messages without SendingTime(52) are at
/// `kOperationsSendingTime`.
inline codec::CodecSettings operations_codec() {
  codec::CodecSettings codec = codec::CodecSettings::for_registry(operations_registry());
  codec.default_sending_time = kOperationsSendingTime;
  return codec;
}

}  // namespace tessmar::fix::market::testing
