#include "graph/book/book_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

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
  for (const Case& c : std::vector<Case>{{0, std::nullopt},
                                         {1, 1'000'000},
                                         {9'223'372'036'854, 9'223'372'036'854'000'000}}) {
    auto width = snapshot_width(c.millis);
    ASSERT_TRUE(width.ok()) << c.millis;
    EXPECT_EQ(width.value(), c.width);
  }
  for (std::uint64_t millis : {std::uint64_t{9'223'372'036'855}, std::numeric_limits<std::uint64_t>::max()}) {
    auto width = snapshot_width(millis);
    ASSERT_FALSE(width.ok());
    EXPECT_EQ(refusal(width.error()),
              std::make_pair(std::string("$.snapshot_millis"),
                             std::to_string(millis) + " milliseconds exceeds an i64 nanosecond grid"));
  }
}

StreamItem order(std::string_view ticker, std::int64_t at, std::string_view code) {
  return StreamItem(std::optional<MarketOperation>(Op(code).ticker(ticker).level(100, 1).at(at)));
}

TEST(BookReader, RowsBeforeAFailureComeFirstThenTheFailureThenTheEnd) {
  std::vector<StreamItem> items = {order("AAA", 10, "a"), order("BBB", 10, "b"), order("AAA", 20, "c"),
                                   order("AAA", 5, "late")};
  BookReaderOptions options;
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
  ASSERT_TRUE(reader.value()->ReadNext(&batch).ok());
  EXPECT_EQ(batch, nullptr);
}

TEST(BookReader, RefusesAnOutOfRangeGridAtTheCall) {
  BookReaderOptions options;
  options.snapshot_millis = 9'223'372'036'855;
  auto reader = book_arrow_reader(held_operations({}), options);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(refusal(reader.error()).first, "$.snapshot_millis");
}

}  // namespace
}  // namespace tessmar::graph::book
