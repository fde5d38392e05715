#include "graph/arrow/values.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "graph/arrow/schema.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "decimal/decimal_value.h"
#include "value/canonical.h"

namespace tessmar::graph::arrow {
namespace {

using fix::market::BookEntry;
using fix::market::EventOperation;
using fix::market::OperationKind;
using fix::market::UpdateAction;

constexpr fix::Fixed18 kOne = static_cast<fix::Fixed18>(1'000'000'000'000'000'000LL);

bool same(const Scalar& a, const Scalar& b) { return Scalar::compare(a, b) == 0; }

const ScalarList& items_of(const Scalar& value) {
  static const ScalarList kNone;
  const ScalarList* items = value.items();
  EXPECT_NE(items, nullptr) << "not a sequence";
  return items ? *items : kNone;
}

/// An operation with every optional fact absent.
EventOperation bare_operation() {
  EventOperation operation;
  operation.kind = OperationKind::Quote;
  operation.event.currunix = 1'700'000'000'000'000'000;
  operation.event.curruuid = 7;
  operation.event.crossuuid = 7;
  return operation;
}

/// An operation that states every fact once.
EventOperation full_operation() {
  EventOperation operation = bare_operation();
  fix::OperationEventData& facts = operation.event;
  facts.price = 101 * kOne;
  facts.quantity = 5 * kOne;
  facts.lastpx = facts.lastqty = facts.avgpx = facts.cumqty = facts.leavesqty = facts.prevpx = facts.prevqty =
      facts.spotrate = facts.forwardpoints = kOne / 2;
  facts.creaunix = facts.execunix = facts.recdunix = facts.exprtime = facts.prevunix = facts.snapunix = 1;
  facts.prevuuid = 3;
  facts.srcuuids = {1, 2};
  facts.crosscode = SmallString("ORD-1");
  facts.currhashcode = 11;
  facts.crosshashcode = 12;
  facts.seqnum = 2;
  facts.state = SmallString("20NEW");
  facts.side = 1;
  facts.currency = SmallString("USD");
  facts.unit = SmallString("SHS");
  facts.cficode = SmallString("ESVUFR");
  facts.miccode = SmallString("XNAS");
  facts.ticker = SmallString("AAPL");
  facts.tif = SmallString("DAY");
  facts.marketoperationid = 4;
  facts.tradable = false;
  facts.metadata = fix::FactsMetadata::of({{SmallString("b"), SmallString("2")}, {SmallString("a"), SmallString("1")}});
  facts.securityids.insert(*SecurityId::make(*SecurityIdSource::parse("ISIN"), "US0378331005"));
  facts.securityids.insert(*SecurityId::make(*SecurityIdSource::parse("CUSIP"), "037833100"));
  facts.accountids.insert_entry(0, idmap::pack_entry("ACCT", "A1"));
  facts.userids.insert_entry(0, idmap::pack_entry("TRADER", "U1"));
  facts.altids.insert_entry(0, idmap::pack_entry("DESK", "7"));
  fix::EventLane bid;
  bid.currency = SmallString("EUR");
  facts.set_bid_lane(bid);
  fix::EventLane ask;
  ask.price = 102 * kOne;
  ask.quantity = kOne;
  facts.set_ask_lane(ask);
  auto entry = std::make_shared<BookEntry>();
  entry->mdupdateaction = UpdateAction::Snapshot;
  entry->bookscope = SmallString("L2");
  entry->mdentrypositionno = 3;
  entry->mdentrypx = 101 * kOne;
  entry->mdentrysize = 5 * kOne;
  operation.book = entry;
  return operation;
}

TEST(OperationValueTest, BareOperationHoldsOnlyTheAlwaysPresentValues) {
  const Scalar value = operation_value(bare_operation());
  const ScalarList& values = items_of(value);
  ASSERT_EQ(values.size(), 50u);
  EXPECT_TRUE(same(values[0], Scalar::utf8("quote")));
  // Present always: currunix, curruuid, crossuuid, both hash codes (also 0),
  // state, currency, unit and side.
  const std::set<std::size_t> present{1, 8, 9, 11, 12, 16, 18, 20, 21};
  for (std::size_t i = 1; i < values.size(); ++i)
    EXPECT_EQ(values[i].is_null(), !present.contains(i)) << "value " << i;
  EXPECT_TRUE(same(values[11], Scalar::u64(0)));
  EXPECT_TRUE(same(values[16], Scalar::text_of(ScalarKind::State, "00UNKNOWN")));
  EXPECT_TRUE(same(values[18], Scalar::text_of(ScalarKind::Ccy, "XXX")));
  EXPECT_TRUE(same(values[21], Scalar::side(0)));
  EXPECT_TRUE(same(values[1], Scalar::temporal(ScalarKind::DateTime64, 1'700'000'000'000'000'000,
                                               TimeUnit::Nanosecond, Timezone::utc())));

  // The value fits the struct it is written into, nulls and all.
  const auto field = marketoperation_field();
  ASSERT_TRUE(field.ok());
  const auto canonical = value::canonical::canonical_for_field(*field, value);
  EXPECT_TRUE(canonical.ok()) << canonical.error().display();
}

TEST(OperationValueTest, FullOperationValuesByPosition) {
  const Scalar value = operation_value(full_operation());
  const ScalarList& values = items_of(value);
  ASSERT_EQ(values.size(), 50u);
  for (std::size_t i = 0; i < 49; ++i) EXPECT_FALSE(values[i].is_null()) << "value " << i;
  EXPECT_TRUE(values[49].is_null());
  EXPECT_TRUE(same(values[10], Scalar::utf8("ORD-1")));
  EXPECT_TRUE(same(values[14], Scalar::u64(2)));
  EXPECT_TRUE(same(values[15], Scalar::serie({Scalar::uuid(1), Scalar::uuid(2)})));
  EXPECT_TRUE(same(values[17], Scalar::d128(Decimal128{101 * kOne, 18})));

  // Identifiers in source order, as a sorted map.
  ASSERT_EQ(values[22].kind(), ScalarKind::SortedMap);
  EXPECT_EQ(values[22].entries()->front().first.as_text(), std::optional<std::string_view>("CUSIP"));
  // Metadata in key order, as a map.
  ASSERT_EQ(values[35].kind(), ScalarKind::Map);
  ASSERT_EQ(values[35].entries()->size(), 2u);
  EXPECT_EQ(values[35].entries()->front().first.as_text(), std::optional<std::string_view>("a"));

  EXPECT_TRUE(same(values[36], Scalar::i32(4)));
  EXPECT_TRUE(same(values[37], Scalar::text_of(ScalarKind::TimeInForce, "DAY")));
  EXPECT_TRUE(same(values[38], Scalar::boolean(false)));
  ASSERT_EQ(values[41].kind(), ScalarKind::SortedMap);
  ASSERT_EQ(values[41].entries()->size(), 1u);
  EXPECT_TRUE(same(values[41].entries()->front().first, Scalar::utf8("DESK")));
  // A lane that states only its currency.
  EXPECT_TRUE(same(values[42], Scalar::serie({Scalar(), Scalar(), Scalar(), Scalar::text_of(ScalarKind::Ccy, "EUR"),
                                              Scalar(), Scalar()})));
  EXPECT_TRUE(same(items_of(values[43])[0], Scalar::d128(Decimal128{102 * kOne, 18})));
  EXPECT_TRUE(same(values[44], Scalar::utf8("snapshot")));
  EXPECT_TRUE(same(values[45], Scalar::utf8("L2")));
  EXPECT_TRUE(same(values[46], Scalar::u32(3)));
  EXPECT_TRUE(same(values[48], Scalar::d128(Decimal128{5 * kOne, 18})));

  const auto field = marketoperation_field();
  ASSERT_TRUE(field.ok());
  const auto canonical = value::canonical::canonical_for_field(*field, value);
  EXPECT_TRUE(canonical.ok()) << canonical.error().display();
}

TEST(EntryFactValuesTest, ActionsAndAbsentEntry) {
  for (const Scalar& value : entry_fact_values(nullptr)) EXPECT_TRUE(value.is_null());
  struct Case {
    UpdateAction action;
    const char* text;
  };
  for (const Case& c : {Case{UpdateAction::New, "0"}, Case{UpdateAction::Delete, "2"},
                        Case{UpdateAction::Overlay, "5"}, Case{UpdateAction::Snapshot, "snapshot"}}) {
    BookEntry entry;
    entry.mdupdateaction = c.action;
    const auto values = entry_fact_values(&entry);
    EXPECT_TRUE(same(values[0], Scalar::utf8(c.text))) << c.text;
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_TRUE(values[i].is_null()) << c.text << " " << i;
  }
}

TEST(ExecutionRowsTest, OneRowOfFortyEightValuesPerExecution) {
  EXPECT_TRUE(items_of(execution_rows({})).empty());

  std::vector<EventOperation> executions{full_operation(), bare_operation(), full_operation()};
  executions[0].kind = executions[1].kind = executions[2].kind = OperationKind::Execution;
  executions[2].event.seqnum = 0;
  executions[2].event.crosscode = SmallString();
  const Scalar rows = execution_rows(executions);
  const ScalarList& list = items_of(rows);
  ASSERT_EQ(list.size(), 3u);
  for (const Scalar& row : list) ASSERT_EQ(items_of(row).size(), 48u);
  // Event values first, entry values last, no kind in front.
  EXPECT_EQ(items_of(list[0])[0].kind(), ScalarKind::DateTime64);
  EXPECT_TRUE(same(items_of(list[0])[43], Scalar::utf8("snapshot")));
  EXPECT_TRUE(items_of(list[1])[43].is_null());
  EXPECT_TRUE(items_of(list[2])[13].is_null());
  EXPECT_TRUE(items_of(list[2])[9].is_null());
  EXPECT_FALSE(items_of(list[2])[8].is_null());

  const auto field = execution_field();
  ASSERT_TRUE(field.ok());
  for (const Scalar& row : list) {
    const auto canonical = value::canonical::canonical_for_field(*field, row);
    EXPECT_TRUE(canonical.ok()) << canonical.error().display();
  }
}

TEST(SideValueTest, ElementFactsMarketValuesAndBothLists) {
  fix::OperationEventData facts = bare_operation().event;
  facts.side = 2;
  const Scalar empty = side_value(facts, {}, {});
  const ScalarList& values = items_of(empty);
  ASSERT_EQ(values.size(), 27u);
  // curruuid, crossuuid, crosscode (empty: null), both hash codes, srcuuids.
  EXPECT_TRUE(same(values[0], Scalar::uuid(7)));
  EXPECT_TRUE(values[2].is_null());
  EXPECT_TRUE(same(values[3], Scalar::u64(0)));
  EXPECT_TRUE(values[5].is_null());
  EXPECT_TRUE(same(values[10], Scalar::side(2)));
  EXPECT_TRUE(items_of(values[25]).empty());
  EXPECT_TRUE(items_of(values[26]).empty());

  const auto best = std::make_shared<const EventOperation>(full_operation());
  const auto next = std::make_shared<const EventOperation>(bare_operation());
  const std::vector<SharedOperation> live{best, next};
  const std::vector<SharedOperation> deltas{next};
  const Scalar side = side_value(facts, live, deltas);
  const ScalarList& filled = items_of(side);
  ASSERT_EQ(items_of(filled[25]).size(), 2u);
  EXPECT_TRUE(same(items_of(filled[25])[0], operation_value(*best)));
  EXPECT_TRUE(same(items_of(filled[25])[1], operation_value(*next)));
  ASSERT_EQ(items_of(filled[26]).size(), 1u);
  EXPECT_TRUE(same(items_of(filled[26])[0], operation_value(*next)));

  const auto field = side_field("bid");
  ASSERT_TRUE(field.ok());
  for (const Scalar* value : {&empty, &side}) {
    const auto canonical = value::canonical::canonical_for_field(*field, *value);
    EXPECT_TRUE(canonical.ok()) << canonical.error().display();
  }
}

TEST(BookRowValuesTest, RowOfThirtyNineValuesFitsTheBookStruct) {
  struct Partition {
    SmallString scope;
    std::optional<SmallString> ticker;
  };
  EXPECT_TRUE(snapshot_partitions_value(std::vector<Partition>{}).is_null());
  const std::vector<Partition> partitions{{SmallString("a"), SmallString("X")}, {SmallString("b"), std::nullopt}};
  const Scalar partition_value = snapshot_partitions_value(partitions);
  ASSERT_EQ(items_of(partition_value).size(), 2u);
  EXPECT_TRUE(same(items_of(partition_value)[0], Scalar::serie({Scalar::utf8("X"), Scalar::utf8("a")})));
  EXPECT_TRUE(same(items_of(partition_value)[1], Scalar::serie({Scalar(), Scalar::utf8("b")})));

  const fix::OperationEventData bare = bare_operation().event;
  const fix::OperationEventData full = full_operation().event;
  const std::vector<EventOperation> executions{full_operation()};
  const auto book = book_schema();
  ASSERT_TRUE(book.ok());
  struct Case {
    const char* name;
    const fix::OperationEventData* facts;
    Scalar executions;
    Scalar partitions;
  };
  for (const Case& c : {Case{"bare", &bare, execution_rows({}), Scalar()},
                        Case{"full", &full, execution_rows(executions), partition_value}}) {
    const Scalar row =
        book_row_values(*c.facts, side_value(bare, {}, {}), side_value(full, {}, {}), c.executions, c.partitions);
    const ScalarList& values = items_of(row);
    ASSERT_EQ(values.size(), 39u) << c.name;
    EXPECT_TRUE(same(values[0], event_column_value(*c.facts, EventColumn::CurrUnix))) << c.name;
    EXPECT_TRUE(same(values[34], Scalar(market_column_scalar(*c.facts, MarketColumn::Metadata).value_or(Scalar()))))
        << c.name;
    EXPECT_EQ(values[38].is_null(), c.partitions.is_null()) << c.name;
    const auto canonical = value::canonical::canonical_for_field(*book, row);
    EXPECT_TRUE(canonical.ok()) << c.name << ": " << canonical.error().display();
  }
  // The struct check bites: a non-null side may not be missing.
  const Scalar sideless = book_row_values(bare, Scalar(), side_value(bare, {}, {}), execution_rows({}), Scalar());
  EXPECT_FALSE(value::canonical::canonical_for_field(*book, sideless).ok());

  // Without metadata the column is null, not an empty map.
  const Scalar bare_row = book_row_values(bare, Scalar(), Scalar(), Scalar(), Scalar());
  EXPECT_TRUE(items_of(bare_row)[34].is_null());
  EXPECT_TRUE(items_of(bare_row)[21].is_null());
  EXPECT_TRUE(items_of(bare_row)[13].is_null());
}

}  // namespace
}  // namespace tessmar::graph::arrow
