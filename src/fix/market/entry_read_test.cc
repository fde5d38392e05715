// Market-data entries read from messages built from tag=value frames on the
// standard fixture registry, extended by a compiled NoMDEntries(268) group.
#include <gtest/gtest.h>

#include "fix/build/frame.h"
#include "fix/codec/settings.h"
#include "fix/enrich/standard_test_support.h"
#include "fix/market/entry_record.h"

namespace tessmar::fix::market {
namespace {

using testing::make_field;
using testing::tagged;

// The entry's members are registered twice, at message level and inside the group's struct, so a
// tag such as 55 or 272 can stand before the group and within it. The "FIX:counter" metadata ties
// the MDEntries sequence to its count field 268.
std::shared_ptr<const FixRegistry> market_registry() {
  const DataType decimal = DataType::decimal128(38, 18).value();
  const DataType date(DataTypeTag::Date32);
  // Times are stored in microseconds, so reading them as nanoseconds exercises the unit
  // conversion.
  const DataType time = DataType::time64(TimeUnit::Microsecond).value();
  std::vector<tessmar::Field> entry_members = {
      tagged("MDEntryType", 269), tagged("MDUpdateAction", 279), tagged("MDEntryID", 278), tagged("symbol", 55),
      tagged("MDEntryPx", 270, decimal), tagged("MDEntrySize", 271, decimal),
      tagged("MDEntryDate", 272, date),  tagged("MDEntryTime", 273, time), tagged("MDEntryPositionNo", 290)};
  testing::StandardFixture fixture;
  fixture.derivations = false;
  fixture.extra = entry_members;
  fixture.extra.push_back(tagged("NoMDEntries", 268, DataType(DataTypeTag::Int32)));
  fixture.extra.push_back(tagged("MarketDepth", 264));
  fixture.extra.push_back(tagged("MDBookType", 1021));
  tessmar::Field item("entry", DataType::struct_unchecked(entry_members), false);
  fixture.extra.push_back(make_field("MDEntries", DataType::new_serie(std::move(item)), {{"FIX:counter", "268"}}));
  return testing::standard_registry(fixture);
}

FixMsg message_of(const std::string& frame) {
  // One registry serves all messages of the test run and is built on the first call.
  static const auto registry = market_registry();
  codec::CodecSettings codec = codec::CodecSettings::for_registry(registry);
  codec.default_sending_time = 1'700'000'000'000'000'000LL;
  auto built = build::build_message_of_bytes(codec, frame, '|');
  // Throws because gtest's fatal assertions cannot be used in a function that returns a value.
  if (!built.ok()) throw std::runtime_error(built.error().display());
  // A copy, whose wire entries are not built: the entries are read from the
  // typed row.
  return built->writable_copy();
}

// "-" marks an absent text, so a failed comparison shows it apart from an empty one.
std::string text_or(const std::optional<SmallString>& text) { return text ? std::string(text->view()) : "-"; }

// The date, symbol and request id stand before the group and are message-level. The second entry
// replaces symbol and date, and the third states only its type and inherits both.
TEST(MarketDataEntries, InheritMessageTextsAndReadTypedOrTextDecimalsAndInstants) {
  const FixMsg message = message_of(
      "35=W|262=REQ|55=EUR/USD|272=20240102|1021=2|268=3|269=0|270=1.25|271=1000000|273=12:00:00.001500|"
      "269=1|55=GBP/USD|270=1.5|272=20240103|269=2|");
  auto entries = read_market_data_entries(message);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  ASSERT_EQ(entries->size(), 3u);
  const std::int64_t day = 19'724;  // 2024-01-02
  struct Expected {
    std::string type, symbol;
    std::optional<Decimal18> px, size;
    std::optional<std::int64_t> date, time;
  };
  // Prices are built from whole numbers, 1.25 as 5/4, so no rounding enters. The time
  // 12:00:00.001500 is 43,200,001,500 microseconds, times 1000 in nanoseconds. Price and size are
  // not inherited, hence the empty ones.
  const Expected expected[] = {
      {"0", "EUR/USD", kDecimal18One * 5 / 4, kDecimal18One * 1'000'000, day, 43'200'001'500'000LL},
      {"1", "GBP/USD", kDecimal18One * 3 / 2, std::nullopt, day + 1, std::nullopt},
      {"2", "EUR/USD", std::nullopt, std::nullopt, day, std::nullopt},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const MarketDataEntry& e = (*entries)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.index, i);
    EXPECT_FALSE(e.synthetic);
    EXPECT_EQ(text_or(e.texts.of_tag(269)), expected[i].type);
    EXPECT_EQ(text_or(e.texts.of_tag(55)), expected[i].symbol);
    EXPECT_EQ(text_or(e.texts.of_tag(262)), "REQ");
    EXPECT_EQ(e.mdentrypx, expected[i].px);
    EXPECT_EQ(e.mdentrysize, expected[i].size);
    EXPECT_EQ(e.mdentrydate, expected[i].date);
    EXPECT_EQ(e.mdentrytime, expected[i].time);
    // The segments follow the order fixed in book_key: MDReqID comes last although the message
    // states 262 before 1021.
    EXPECT_EQ(book_key(e.texts, std::nullopt), "Symbol=" + expected[i].symbol + "|MDBookType=2|MDReqID=REQ");
  }
}

// A count of zero and a missing group are different things: zero gives a snapshot one synthetic
// entry and an incremental message none, while a missing group is refused.
TEST(MarketDataEntries, EmptyGroupsAndRefusals) {
  struct Case {
    std::string frame;
    std::size_t records;  // when `path` is empty
    std::string path, reason;
  };
  const Case cases[] = {
      {"35=W|55=XS|268=0|", 1, "", ""},
      {"35=X|55=XS|268=0|", 0, "", ""},
      {"35=W|55=XS|", 0, "$.NoMDEntries(268)", "expected a repeating group, got none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    auto entries = read_market_data_entries(message_of(c.frame));
    if (c.path.empty()) {
      ASSERT_TRUE(entries.ok()) << entries.error().display();
      ASSERT_EQ(entries->size(), c.records);
      // Only the snapshot case yields a record, and it must still carry the message's symbol.
      if (c.records == 1) {
        EXPECT_TRUE((*entries)[0].synthetic);
        EXPECT_EQ(text_or((*entries)[0].texts.of_tag(55)), "XS");
      }
    } else {
      ASSERT_FALSE(entries.ok());
      const auto* invalid = entries.error().as<err::InvalidRecord>();
      ASSERT_NE(invalid, nullptr) << entries.error().display();
      EXPECT_EQ(invalid->path, c.path);
      EXPECT_EQ(invalid->reason, c.reason);
    }
  }
}

}  // namespace
}  // namespace tessmar::fix::market
