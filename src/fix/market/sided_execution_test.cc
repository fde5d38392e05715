/*
 * Checks the conversion of sides on nodes built by hand, with no codec or registry involved.
 * `occurrence` makes a node from tags and texts, `report_facts` supplies what a side inherits, and
 * `walk_all` takes sides until the walk gives none and passes on its error. The tests cover
 * overridden and inherited facts, the naming of sides without identifiers, and the point where a
 * refusal stops the walk.
 */
#include "fix/market/sided_execution.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "idmap/idmap.h"
#include "side/side.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::market {
namespace {

// Names are left empty because fields are found by tag, and the names in refusal paths come from
// the conversion itself.
entry::WireEntry occurrence(std::initializer_list<std::pair<std::uint32_t, std::string_view>> fields) {
  entry::WireEntry node;
  for (const auto& [tag, text] : fields) node.entries.push_back({tag, {}, std::string(text), {}});
  return node;
}

// These values differ from those the sides state, so an inherited fact can be told from an
// overridden one.
OperationEventData report_facts() {
  OperationEventData facts;
  facts.currunix = 1'700'000'000'000'000'000LL;
  facts.lastqty = 5 * kDecimal18One;
  facts.crosscode = SmallString("RPT");
  facts.currency = SmallString("EUR");
  return facts;
}

std::vector<EventOperation> walk_all(const std::vector<entry::WireEntry>& sides, const OperationEventData& report,
                                     std::optional<Error>* error) {
  // The walk only views the sides and points at the report, so both have to live until the loop is
  // done; the executions are moved out and returned.
  SidedExecutionWalk walk{sides, 0, &report, std::nullopt};
  std::vector<EventOperation> out;
  while (auto next = next_sided_execution(walk)) out.push_back(std::move(*next));
  *error = walk.error;
  return out;
}

TEST(SidedExecutions, SidesCrossCodesQuantitiesAndCurrencies) {
  struct Case {
    entry::WireEntry side;
    std::string stored, crosscode;
    Decimal18 lastqty;
    std::string currency;
  };
  // The second side names no order, quantity or execution id, so it takes "RPT" with its length 3
  // and the quantity 5 from the report and falls back to tag 1506. In the third, ClOrdID(11)
  // serves twice, as the order and as the execution, giving "2:C9" and "11:2:C9".
  const Case cases[] = {
      {occurrence({{54, "1"}, {1009, "100"}, {1427, "E1"}, {37, "O1"}}), "BUY", "2:O1|TradeSide=BUY|1427:2:E1",
       100 * kDecimal18One, "EUR"},
      {occurrence({{54, "5"}, {1506, "T"}, {1154, "usd"}}), "SSHORT", "3:RPT|TradeSide=SSHORT|1506:1:T",
       5 * kDecimal18One, "usd"},
      {occurrence({{54, "2"}, {11, "C9"}, {1852, "1.5"}}), "SELL", "2:C9|TradeSide=SELL|11:2:C9", 5 * kDecimal18One,
       "EUR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crosscode);
    std::optional<Error> error;
    const auto sides = walk_all({c.side}, report_facts(), &error);
    ASSERT_FALSE(error) << error->display();
    ASSERT_EQ(sides.size(), 1u);
    const OperationEventData& facts = sides[0].event;
    EXPECT_EQ(sides[0].kind, OperationKind::Execution);
    EXPECT_EQ(sides[0].book, nullptr);
    EXPECT_EQ(side::sides()[facts.side].stored, c.stored);
    EXPECT_EQ(facts.crosscode.view(), c.crosscode);
    EXPECT_EQ(facts.crosshashcode, xxhash::xxh3_64(c.crosscode));
    EXPECT_EQ(facts.lastqty, c.lastqty);
    EXPECT_EQ(facts.currency.view(), c.currency);
    EXPECT_NE(facts.crossuuid, facts.curruuid);
  }
  std::optional<Error> error;
  const auto sides = walk_all({occurrence({{54, "1"}, {1427, "E1"}, {37, "O1"}})}, report_facts(), &error);
  ASSERT_EQ(sides.size(), 1u);
  // The identifiers that went into the cross code must also be found on their own in `altids`.
  EXPECT_EQ(idmap::lookup(sides[0].event.altids, "SIDEEXECID"), std::optional<std::string_view>("E1"));
  EXPECT_EQ(idmap::lookup(sides[0].event.altids, "ORDERID"), std::optional<std::string_view>("O1"));
}

TEST(SidedExecutions, AnonymousSidesAreNamedByTheirContent) {
  OperationEventData report = report_facts();
  // With no cross code on the report and no identifier on the side, nothing but the content is
  // left to name it.
  report.crosscode = SmallString();
  std::optional<Error> error;
  const auto sides =
      walk_all({occurrence({{54, "1"}, {1009, "2"}}), occurrence({{54, "1"}, {1009, "3"}})}, report, &error);
  ASSERT_FALSE(error);
  ASSERT_EQ(sides.size(), 2u);
  const std::string_view first = sides[0].event.crosscode.view();
  // The prefix has 25 characters, with "0:" for an order of length zero; the 32 digits of the
  // digest follow.
  EXPECT_EQ(first.substr(0, 25), "0:|TradeSide=BUY|content:");
  EXPECT_EQ(first.size(), 25u + 32u);
  // The two sides differ only in quantity, 2 against 3, and that alone must separate their names.
  EXPECT_NE(first, sides[1].event.crosscode.view());
  // The content is the digest of the occurrence's node, in 32 hexadecimal digits.
  const entry::WireEntry node = occurrence({{54, "1"}, {1009, "2"}});
  const unsigned __int128 digest = entry::entries_digest(std::span<const entry::WireEntry>(&node, 1));
  char hex[33];
  // printf has no conversion for 128-bit integers, so the halves are printed one after the other,
  // each padded to 16 digits; the 33rd byte holds the terminator.
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(digest >> 64),
                static_cast<unsigned long long>(digest));
  EXPECT_EQ(first.substr(25), hex);
}

TEST(SidedExecutions, RefusalsEndTheWalkAtTheFailingSide) {
  struct Case {
    entry::WireEntry side;
    std::string path, reason;
  };
  // The third case has a wrong side and a bad quantity at once; the expected refusal names the
  // side, which fixes the order of the checks.
  const Case cases[] = {
      {occurrence({{1009, "1"}}), "$.NoSides(552)[1].Side(54)", "expected a bid or ask side, got no value"},
      {occurrence({{54, "Z"}}), "$.NoSides(552)[1].Side(54)", "expected a bid or ask side, got \"Z\""},
      {occurrence({{54, "8"}, {1009, "x"}}), "$.NoSides(552)[1].Side(54)", "expected a bid or ask side, got \"CROSS\""},
      {occurrence({{54, "1"}, {1009, "x"}}), "$.NoSides(552)[1].SideLastQty(1009)",
       "expected an exact decimal, got \"x\""},
      {occurrence({{54, "1"}, {1852, "1e"}}), "$.NoSides(552)[1].SideAvgPx(1852)",
       "expected an exact decimal, got \"1e\""},
      {occurrence({{54, "1"}, {1154, "EURO"}}), "$.NoSides(552)[1].SideCurrency(1154)",
       "expected a currency code, got \"EURO\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::optional<Error> error;
    // The failing side stands between two good ones: the first is returned, the path carries index
    // 1, and the last is never taken.
    const auto sides = walk_all({occurrence({{54, "1"}}), c.side, occurrence({{54, "2"}})}, report_facts(), &error);
    EXPECT_EQ(sides.size(), 1u);
    ASSERT_TRUE(error);
    const auto* invalid = error->as<err::InvalidRecord>();
    // Asserted because the lines below read through the pointer.
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->path, c.path);
    EXPECT_EQ(invalid->reason, c.reason);
  }
}

}  // namespace
}  // namespace tessmar::fix::market
