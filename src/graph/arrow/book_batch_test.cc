/*
 * Checks that the columnar builder writes the same batches as the slower route through one value
 * per row. A seeded generator makes market operations, a book iterator turns them into records,
 * and each record goes down both routes: appended to the builder, and written as a row value that
 * is kept until the batch closes. The two batches are then compared column by column, and the two
 * size measures row by row. Two smaller tests cover a batch without rows and schemas the builder
 * must refuse.
 */
#include "graph/arrow/book_batch.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arrow/root_schema.h"
#include "arrow/rows/row_batch_reader.h"
#include "graph/arrow/book_row.h"
#include "graph/arrow/schema.h"
#include "graph/book/book_iterator.h"
#include "graph/element/element.h"
#include "idmap/idmap.h"
#include "securityid/securityid.h"
#include "side/side.h"
#include "state/state.h"

namespace tessmar::graph::arrow {
namespace {

using book::BookItem;
using book::BookIterator;
using book::OrderBook;
using fix::OperationEventData;
using fix::market::BookEntry;
using fix::market::EventOperation;
using fix::market::MarketOperation;
using fix::market::OperationKind;
using fix::market::StreamItem;
using fix::market::UpdateAction;

constexpr fix::Fixed18 kBatchUnit = static_cast<fix::Fixed18>(1'000'000'000'000'000'000LL);

// A stream over three tickers of adds, deletes and executions whose facts
// reach every kind of column: optional clocks and sources, identity maps,
// identifiers, metadata, lanes and codes, some left out.
std::vector<StreamItem> varied_stream(std::size_t count, unsigned seed) {
  // The standard fixes the output of mt19937, and a plain remainder replaces the library-dependent
  // distributions, so a seed gives the same draws everywhere. Adding, removing or reordering a
  // pick shifts all later draws and so changes the stream.
  std::mt19937 random(seed);
  const auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  const std::vector<std::string> tickers = {"AAA", "BBB", "CCC"};
  // Codes added and not yet deleted, by ticker; deletes draw from here, so they name an entry that
  // was added earlier.
  std::vector<std::vector<std::string>> resting(tickers.size());
  std::vector<StreamItem> items;
  std::int64_t at = 1'000;
  for (std::size_t i = 0; i < count; ++i) {
    // About a third of the operations keep the previous time, so several can share one clock
    // value; time never runs backwards.
    if (pick(3) != 0) at += 1 + pick(5);
    const unsigned t = pick(static_cast<unsigned>(tickers.size()));
    EventOperation operation;
    OperationEventData& facts = operation.event;
    facts.set_ticker(SmallString(tickers[t]));
    facts.currunix = at;
    facts.state = *state::state_from_name("New");
    const bool execution = pick(9) == 0;
    const bool remove = !execution && !resting[t].empty() && pick(3) == 0;
    // Now and then a snapshot of the book with one entry in place of all.
    const bool snapshot = !execution && !remove && pick(25) == 0;
    std::string code;
    if (remove) {
      // The code leaves the list as it is chosen, so no entry is deleted twice.
      const std::size_t which = pick(static_cast<unsigned>(resting[t].size()));
      code = resting[t][which];
      resting[t].erase(resting[t].begin() + static_cast<std::ptrdiff_t>(which));
    } else {
      code = "e" + std::to_string(i);
      // Clearing comes before the push, so only the snapshot's own code stays open to later
      // deletes of this ticker.
      if (snapshot) resting[t].clear();
      if (!execution) resting[t].push_back(code);
    }
    // Codes keep their side: the even ones bid, the odd ones ask.
    const bool ask = std::stoul(code.substr(1)) % 2 == 1;
    facts.side = *side::side_from_text(ask ? "Sell" : "Buy");
    const int step = static_cast<int>(1 + std::stoul(code.substr(1)) % 7);
    // Price follows from the code alone, so a delete repeats the price of its add. Code e9 is an
    // ask with step 3, giving 103 / 4 = 25.75; e10 is a bid with step 4, giving 96 / 4 = 24. Bids
    // stay within 23.25 to 24.75 and asks within 25.25 to 26.75, so the sides never cross.
    facts.price = static_cast<fix::Fixed18>(100 + (ask ? 1 : -1) * step) * kBatchUnit / 4;
    facts.quantity = static_cast<fix::Fixed18>(1 + pick(9)) * kBatchUnit;
    if (pick(2) == 0) facts.creaunix = at - 1;
    if (pick(4) == 0) facts.seqnum = 1 + pick(100);
    if (pick(4) == 0) facts.srcuuids = {static_cast<fix::Uuid128>(7 + pick(3)), static_cast<fix::Uuid128>(99)};
    // The shift puts the drawn number above the low 64 bits, so a column that lost the upper half
    // would show a difference.
    if (pick(3) == 0) facts.prevuuid = static_cast<fix::Uuid128>(pick(1000)) << 70;
    // Ranges from -10 to 39, so negative values and zero are covered too.
    if (pick(4) == 0) facts.marketoperationid = static_cast<std::int32_t>(pick(50)) - 10;
    if (pick(3) == 0) facts.tradable = pick(2) == 0;
    if (pick(4) == 0) facts.tif = SmallString("DAY");
    if (pick(4) == 0) facts.miccode = SmallString("XNYS");
    if (pick(3) == 0) facts.currency = SmallString("USD");
    if (pick(5) == 0) facts.unit = SmallString("SHARES");
    // EXPECT is used here because ASSERT needs a function that returns void.
    if (pick(3) == 0) EXPECT_TRUE(idmap::check_key(facts.accountids, "ACCOUNT", "acc" + std::to_string(pick(4))).ok());
    if (pick(4) == 0) EXPECT_TRUE(idmap::check_key(facts.userids, "TRADER", "u" + std::to_string(pick(4))).ok());
    if (pick(4) == 0) {
      facts.securityids.insert(
          SecurityId::make(SecurityIdSource::parse("ISIN").value(), "US0378331005").value());
    }
    if (pick(4) == 0) {
      facts.metadata = fix::FactsMetadata::of({{"desk", "a"}, {"venue", "x" + std::to_string(pick(3))}});
    }
    if (pick(4) == 0) {
      fix::EventLane lane;
      lane.price = facts.price;
      if (pick(2) == 0) lane.currency = SmallString("EUR");
      if (pick(2) == 0) lane.quantity = facts.quantity;
      (ask ? facts.ask : facts.bid) = fix::Box<fix::EventLane>(lane);
    }
    if (execution) {
      operation.kind = OperationKind::Execution;
      facts.lastpx = facts.price;
      facts.lastqty = facts.quantity;
    } else {
      // The kind also comes from the code, so a delete has the kind of its add: e10 is a quote,
      // e12 an order.
      operation.kind = std::stoul(code.substr(1)) % 5 == 0 ? OperationKind::Quote : OperationKind::Order;
      EXPECT_TRUE(idmap::check_key(facts.altids, "MDENTRYID", code).ok());
      BookEntry entry;
      entry.mdentrypx = facts.price;
      entry.mdentrysize = facts.quantity;
      entry.mdupdateaction = remove ? UpdateAction::Delete : snapshot ? UpdateAction::Snapshot : UpdateAction::New;
      if (pick(3) == 0) entry.mdentrypositionno = 1 + pick(3);
      operation.book = std::make_shared<const BookEntry>(entry);
    }
    facts.set_crosscode(SmallString(code));
    element::element_fields(operation);
    items.emplace_back(std::optional<MarketOperation>(std::move(operation)));
  }
  return items;
}

struct Reference {
  Field root;
  std::shared_ptr<::arrow::Schema> schema;
};

Reference reference() {
  Field root = book_schema().value();
  auto schema = arrow_records::root_field_to_schema(root);
  EXPECT_TRUE(schema.ok());
  // The schema was derived before the root is moved out here; both describe the same columns.
  return {std::move(root), std::move(schema).value()};
}

// Every record of a stream, written both ways: the builder's batches (of
// `batch_rows` rows) equal the batches the row values make, and each row
// measures what its value measures.
void expect_same_batches(std::vector<StreamItem> items, std::optional<std::int64_t> width, bool global,
                         std::size_t batch_rows) {
  const Reference ref = reference();
  auto builder = BookBatchBuilder::make(ref.schema);
  ASSERT_TRUE(builder.ok()) << builder.error().display();
  BookIterator iterator(book::held_operations(std::move(items)), width, global);
  std::vector<Scalar> values;
  std::uint64_t row = 0;
  std::size_t batches = 0;
  bool executions = false;
  bool partitions = false;
  // Closes one batch on both routes. finish() empties the builder and clear() empties the expected
  // values, so the next batch starts at the same record on each side.
  const auto compare = [&] {
    auto expected = arrow_records::rows::batch_from_record_array(ref.root, ref.schema, values);
    ASSERT_TRUE(expected.ok());
    auto built = (*builder)->finish();
    ASSERT_TRUE(built.ok()) << built.error().display();
    // Schemas must match first, as the loop below uses one field index for both batches. Equals
    // ignores key-value metadata by default.
    ASSERT_TRUE((*built)->schema()->Equals(*ref.schema));
    for (int c = 0; c < ref.schema->num_fields(); ++c) {
      ASSERT_TRUE((*built)->column(c)->Equals(*(*expected)->column(c)))
          << "batch " << batches << ", column " << ref.schema->field(c)->name() << "\nbuilt:\n"
          << (*built)->column(c)->ToString() << "\nexpected:\n"
          << (*expected)->column(c)->ToString();
    }
    values.clear();
    ++batches;
  };
  // Each step is drained fully before the next, since one step may yield several records.
  while (iterator.step()) {
    while (std::optional<BookItem> item = iterator.take()) {
      ASSERT_TRUE(item->ok()) << item->error().display();
      const OrderBook& record = item->value();
      executions = executions || !record.executions.empty();
      partitions = partitions || !record.snapshotpartitions.empty();
      // The row number runs on across batches; it is not reset when a batch closes.
      Result<Scalar> value = write_book_row(record, row);
      ASSERT_TRUE(value.ok()) << value.error().display();
      Result<std::uint64_t> bytes = (*builder)->append(record);
      ASSERT_TRUE(bytes.ok()) << bytes.error().display();
      // Must come before the value is moved into the list below.
      EXPECT_EQ(*bytes, arrow_records::rows::row_bytes(*value)) << "row " << row;
      values.push_back(std::move(value).value());
      ++row;
      if (values.size() == batch_rows) compare();
    }
  }
  // Compares the short last batch: 20 rows at 7 a batch leave 6 for here. With the largest size_t
  // as the batch size, all rows arrive here as one batch.
  if (!values.empty()) compare();
  // These three checks keep the test from passing on a stream that yielded few rows, no executions
  // or no snapshot partitions.
  EXPECT_GT(row, 20u);
  EXPECT_TRUE(executions);
  EXPECT_TRUE(partitions);
}

TEST(BookBatchBuilder, WritesTheRowsTheRowValuesMake) {
  // Batch sizes vary how far rows share entries: with 1 the builder starts afresh after every row,
  // while larger batches gather repeated entries into many rows.
  expect_same_batches(varied_stream(400, 1), std::nullopt, false, 64);
  expect_same_batches(varied_stream(200, 2), std::nullopt, true, 7);
  // A grid restates every book at each point: rows of unchanged sides.
  expect_same_batches(varied_stream(150, 3), std::int64_t{10}, false, 1);
  // One batch of more distinct operations than its first table holds.
  expect_same_batches(varied_stream(1000, 4), std::nullopt, false, std::numeric_limits<std::size_t>::max());
}

TEST(BookBatchBuilder, AnEmptyBatchHasTheSchema) {
  const Reference ref = reference();
  auto builder = BookBatchBuilder::make(ref.schema);
  ASSERT_TRUE(builder.ok());
  // Finishing without any append is allowed and still yields the full schema.
  auto batch = (*builder)->finish();
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ((*batch)->num_rows(), 0);
  EXPECT_TRUE((*batch)->schema()->Equals(*ref.schema));
}

TEST(BookBatchBuilder, RefusesASchemaOfOtherColumns) {
  const Reference ref = reference();
  EXPECT_FALSE(BookBatchBuilder::make(::arrow::schema({::arrow::field("x", ::arrow::int32())})).ok());
  // The book's columns with one of them retyped.
  ::arrow::FieldVector fields = ref.schema->fields();
  // The vector is a copy, so the reference schema stays as it was. The name is kept, so a check of
  // names or column count alone would not refuse this schema.
  fields[0] = ::arrow::field(fields[0]->name(), ::arrow::int64());
  EXPECT_FALSE(BookBatchBuilder::make(::arrow::schema(fields)).ok());
}

}  // namespace
}  // namespace tessmar::graph::arrow
