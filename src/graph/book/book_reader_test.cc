/*
 * Tests the book record reader on operations held in memory: the limits of the grid width, the
 * order of rows, failure and end, and the two bounds that close a batch. The batch tests drain a
 * reader and compare the row counts of its batches with an expected list.
 */
#include "graph/book/book_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "arrow/rows/row_batch_reader.h"
#include "graph/arrow/book_row.h"
#include "graph/book/order_book_test_support.h"

namespace tessmar::graph::book {
namespace {

using fix::market::StreamItem;
using testing::Op;
using testing::refusal;

TEST(BookReader, SnapshotWidthInCheckedNanoseconds) {
  struct Case {
    std::uint64_t millis;
    std::optional<std::int64_t> width;
  };
  // The last case is the largest count of whole milliseconds whose nanoseconds still fit an i64.
  for (const Case& c : std::vector<Case>{{0, std::nullopt},
                                         {1, 1'000'000},
                                         {9'223'372'036'854, 9'223'372'036'854'000'000}}) {
    auto width = snapshot_width(c.millis);
    ASSERT_TRUE(width.ok()) << c.millis;
    EXPECT_EQ(width.value(), c.width);
  }
  // The first value survives the u64 multiplication and fails the i64 bound; the second overflows
  // the multiplication itself, so both halves of the range test are reached.
  for (std::uint64_t millis : {std::uint64_t{9'223'372'036'855}, std::numeric_limits<std::uint64_t>::max()}) {
    auto width = snapshot_width(millis);
    ASSERT_FALSE(width.ok());
    EXPECT_EQ(refusal(width.error()),
              std::make_pair(std::string("$.snapshot_millis"),
                             std::to_string(millis) + " milliseconds exceeds an i64 nanosecond grid"));
  }
}

// Price level and size are fixed; ticker, instant and code are what the tests vary.
StreamItem order(std::string_view ticker, std::int64_t at, std::string_view code) {
  return StreamItem(std::optional<MarketOperation>(Op(code).ticker(ticker).level(100, 1).at(at)));
}

TEST(BookReader, RowsBeforeAFailureComeFirstThenTheFailureThenTheEnd) {
  // The last item takes AAA back from 20 to 5 and must be refused; the three before it give one
  // row each.
  std::vector<StreamItem> items = {order("AAA", 10, "a"), order("BBB", 10, "b"), order("AAA", 20, "c"),
                                   order("AAA", 5, "late")};
  BookReaderOptions options;
  // Three rows under a cap of 2 split as 2 and 1, so the failure arrives while the second batch
  // holds a row and has to wait for the next pull.
  options.batch_row_size = 2;
  auto reader = book_arrow_reader(held_operations(std::move(items)), options);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader.value()->schema()->num_fields(), 39);
  std::shared_ptr<::arrow::RecordBatch> batch;
  std::vector<std::int64_t> sizes;
  ::arrow::Status status;
  while ((status = reader.value()->ReadNext(&batch)).ok() && batch) sizes.push_back(batch->num_rows());
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{2, 1}));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("$.operations"), std::string::npos) << status.message();
  // The failure is told once; the pull after it is the plain end of the stream.
  ASSERT_TRUE(reader.value()->ReadNext(&batch).ok());
  EXPECT_EQ(batch, nullptr);
}

// The batch sizes a reader over `items` answers.
std::vector<std::int64_t> batch_sizes(std::vector<StreamItem> items, const BookReaderOptions& options) {
  auto reader = book_arrow_reader(held_operations(std::move(items)), options);
  EXPECT_TRUE(reader.ok());
  std::vector<std::int64_t> sizes;
  std::shared_ptr<::arrow::RecordBatch> batch;
  while (reader.value()->ReadNext(&batch).ok() && batch) sizes.push_back(batch->num_rows());
  // The loop stops on an error as it does at the end, so a failure would show as missing sizes.
  return sizes;
}

TEST(BookReader, ABatchClosesOnceItsRowsMeasureTheBudget) {
  // Four instants of one book, each row one resting entry more than the last.
  std::vector<StreamItem> items;
  for (int i = 0; i < 4; ++i) items.push_back(order("AAA", 10 * (i + 1), "e" + std::to_string(i)));
  std::vector<std::uint64_t> measures;
  BookIterator iterator(held_operations(items), std::nullopt, false);
  while (iterator.step()) {
    while (auto item = iterator.take()) {
      // The budgets below are built from these measures, not from fixed byte counts, so they
      // follow the row layout.
      measures.push_back(arrow_records::rows::row_bytes(graph::arrow::write_book_row(item->value(), 0).value()));
    }
  }
  ASSERT_EQ(measures.size(), 4u);
  BookReaderOptions options;
  options.batch_byte_size = measures[0];
  EXPECT_EQ(batch_sizes(items, options), (std::vector<std::int64_t>{1, 1, 1, 1}));
  // Later rows measure more than the first: each reaches the budget alone.
  options.batch_byte_size = measures[0] + 1;
  // The first row falls one byte short, so the second joins it.
  EXPECT_EQ(batch_sizes(items, options), (std::vector<std::int64_t>{2, 1, 1}));
  options.batch_byte_size = measures[0] + measures[1] + measures[2];
  // Three rows reach the sum exactly; the fourth is closed by the end of the input.
  EXPECT_EQ(batch_sizes(items, options), (std::vector<std::int64_t>{3, 1}));
  // The row cap closes first where it is the smaller bound.
  options.batch_row_size = 2;
  EXPECT_EQ(batch_sizes(items, options), (std::vector<std::int64_t>{2, 2}));
}

TEST(BookReader, RefusesAnOutOfRangeGridAtTheCall) {
  BookReaderOptions options;
  options.snapshot_millis = 9'223'372'036'855;
  // No batch is pulled, so the refusal comes from the call itself.
  auto reader = book_arrow_reader(held_operations({}), options);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(refusal(reader.error()).first, "$.snapshot_millis");
}

}  // namespace
}  // namespace tessmar::graph::book
