/*
 * Checks that copied event facts can be changed without touching the original, that filling takes
 * over just the gaps, and that capture names resolve to the right kind of target. The fill test
 * runs in stages on one target, so its later expectations depend on the earlier calls.
 */
#include "graph/facts.h"

#include <gtest/gtest.h>

#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "securityid/securityid.h"

namespace tessmar::graph::facts {
namespace {

using fix::testing::kOne;

// Unwraps both results unchecked, so pass literals that are known to parse.
SecurityId id(std::string_view source, std::string_view value) {
  return SecurityId::make(SecurityIdSource::parse(source).value(), value).value();
}

TEST(EventFactsCopyTest, CopiesAreIndependentAndShareLongTexts) {
  OperationEventData facts;
  facts.ticker = SmallString(std::string(40, 'T'));
  facts.bid = fix::Box<EventLane>(EventLane{kOne, {}, {}, kOne, SmallString("EUR"), {}});
  ASSERT_TRUE(fix::idmap::check_key(facts.altids, "ORDERID", "O1").value());
  OperationEventData copied = copy(facts);
  EXPECT_EQ(copied, facts);
  // Sharing and independence are both asked for: the 40-character ticker uses the same storage,
  // while the lane box must be a different object.
  EXPECT_TRUE(copied.ticker->shares_storage_with(*facts.ticker));
  EXPECT_NE(copied.bid.get(), facts.bid.get());
  // The copy is changed through a setter, through its lane and through its identity map, and the
  // original is then read back for all three.
  copied.set_ticker(SmallString("OTHER"));
  copied.bid->price = kOne * 2;
  ASSERT_TRUE(fix::idmap::check_key(copied.altids, "CLORDID", "C1").value());
  EXPECT_EQ(facts.ticker->view(), std::string(40, 'T'));
  EXPECT_EQ(facts.bid->price, kOne);
  EXPECT_EQ(facts.altids.size(), 1u);
  EXPECT_EQ(*copy_lane(*facts.bid), *facts.bid);
}

TEST(FillMissingTest, TakesOnlyWhatTheTargetLacks) {
  OperationEventData source;
  source.currency = SmallString("EUR");
  source.side = 2;
  source.unit = SmallString("SHS");
  source.ticker = SmallString("AAPL");
  source.securityids.insert(id("ISIN", "US0378331005"));
  source.securityids.insert(id("CUSIP", "037833100"));
  source.cficode = SmallString("ESVUFR");
  source.miccode = SmallString("XNAS");

  OperationEventData target;
  // An ISIN is already present, so the source's must be turned away while its CUSIP goes in.
  target.securityids.insert(id("ISIN", "US5949181045"));
  // Agrees with the source's code save for an X in three places; folding the two yields ESVUFR.
  target.cficode = SmallString("ESXXXR");
  EXPECT_TRUE(fill_missing(target, source, false));
  EXPECT_EQ(target.currency.view(), "EUR");
  EXPECT_EQ(target.side, 0);  // the side only with the flag
  EXPECT_EQ(target.unit.view(), "SHS");
  EXPECT_EQ(target.ticker, SmallString("AAPL"));
  EXPECT_EQ(target.securityids.get("ISIN")->value(), "US5949181045");
  EXPECT_EQ(target.securityids.get("CUSIP")->value(), "037833100");
  EXPECT_EQ(target.cficode, SmallString("ESVUFR"));
  EXPECT_EQ(target.miccode, SmallString("XNAS"));
  // The other facts were filled by the first call, so true here comes from the side alone, going
  // from 0 to 2.
  EXPECT_TRUE(fill_missing(target, source, true));
  EXPECT_EQ(target.side, 2);
  // A complete target changes nothing.
  const OperationEventData complete = target;
  EXPECT_FALSE(fill_missing(target, source, true));
  EXPECT_EQ(target, complete);

  // XXX against XXX is no change; two codes that do not combine keep the target's.
  OperationEventData plain;
  OperationEventData bond;
  bond.cficode = SmallString("DBFTFB");
  plain.cficode = SmallString("ESVUFR");
  EXPECT_FALSE(fill_missing(plain, bond, true));
  EXPECT_EQ(plain.cficode, SmallString("ESVUFR"));
  EXPECT_EQ(plain.currency.view(), "XXX");
}

TEST(CaptureNameTest, LifecycleNamesResolveToNoTarget) {
  const auto registry = fix::testing::sample_registry();
  using Kind = CaptureTarget::Kind;
  for (const std::string_view name : kLifecycleFactNames) {
    EXPECT_EQ(resolve_capture_name(name, *registry).kind, Kind::None) << name;
  }
  for (const std::string_view name : {"CurrUnix", "curr_unix", "curr-unix", "CURR UNIX", "Src_UUIDs"}) {
    EXPECT_EQ(resolve_capture_name(name, *registry).kind, Kind::None) << name;
  }
  EXPECT_EQ(resolve_capture_name("Begin_String", *registry).kind, Kind::FixVersion);
  const CaptureTarget symbol = resolve_capture_name("symbol", *registry);
  ASSERT_EQ(symbol.kind, Kind::Field);
  EXPECT_EQ(symbol.field->name(), "Symbol");
  // A numeric name goes through the tag lookup and must reach the very same field object as the
  // name does.
  const CaptureTarget by_tag = resolve_capture_name("55", *registry);
  ASSERT_EQ(by_tag.kind, Kind::Field);
  EXPECT_EQ(by_tag.field, symbol.field);
  EXPECT_EQ(resolve_capture_name("nosuchfield", *registry).kind, Kind::None);
  EXPECT_EQ(resolve_capture_name("65026", *registry).kind, Kind::None);
}

}  // namespace
}  // namespace tessmar::graph::facts
