#include "datatype/limited_batch_reader.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/util/byte_size.h>

#include <vector>

namespace tessmar {
namespace {

std::shared_ptr<arrow::Schema> schema() { return arrow::schema({arrow::field("v", arrow::int64())}); }

// A batch of `rows` consecutive values starting at `first`.
std::shared_ptr<arrow::RecordBatch> batch(std::int64_t rows, std::int64_t first = 0) {
  arrow::Int64Builder builder;
  for (std::int64_t i = 0; i < rows; ++i) EXPECT_TRUE(builder.Append(first + i).ok());
  std::shared_ptr<arrow::Array> array;
  EXPECT_TRUE(builder.Finish(&array).ok());
  return arrow::RecordBatch::Make(schema(), rows, {array});
}

std::uint64_t memory(const arrow::RecordBatch& b) {
  return static_cast<std::uint64_t>(arrow::util::TotalBufferSize(*b.column_data(0)));
}

// Counts the requests it passes on; fails the request numbered `fail_at` (from 1).
class CountingReader : public arrow::RecordBatchReader {
 public:
  explicit CountingReader(std::vector<std::shared_ptr<arrow::RecordBatch>> batches, int fail_at = 0)
      : inner_(*arrow::RecordBatchReader::Make(std::move(batches), tessmar::schema())), fail_at_(fail_at) {}
  std::shared_ptr<arrow::Schema> schema() const override { return inner_->schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    if (++requests == fail_at_) return arrow::Status::IOError("disk gone");
    return inner_->ReadNext(out);
  }
  int requests = 0;

 private:
  std::shared_ptr<arrow::RecordBatchReader> inner_;
  int fail_at_;
};

using Bound = std::optional<std::uint64_t>;

// The row counts handed out until the end.
std::vector<std::int64_t> drain(LimitedBatchReader& reader) {
  std::vector<std::int64_t> rows;
  for (int guard = 0; guard < 100; ++guard) {
    auto next = reader.next();
    EXPECT_TRUE(next.ok());
    if (!next.ok() || *next == nullptr) break;
    EXPECT_TRUE((*next)->schema()->Equals(*schema()));
    rows.push_back((*next)->num_rows());
  }
  return rows;
}

TEST(LimitedBatchReaderTest, RowBoundCutsAcrossABatchBoundary) {
  const auto second = batch(3, 10);
  auto wrapped = std::make_shared<CountingReader>(std::vector{batch(3), second, batch(3, 20)});
  LimitedBatchReader reader(wrapped, Bound{5}, std::nullopt);
  auto first = reader.next();
  ASSERT_TRUE(first.ok() && *first != nullptr);
  EXPECT_EQ((*first)->num_rows(), 3);
  auto cut = reader.next();
  ASSERT_TRUE(cut.ok() && *cut != nullptr);
  ASSERT_EQ((*cut)->num_rows(), 2);
  // The cut is a view of the same buffer: the first two values of the second batch.
  const auto& data = (*cut)->column_data(0);
  EXPECT_EQ(data->buffers[1]->data(), second->column_data(0)->buffers[1]->data());
  EXPECT_EQ(data->offset, 0);
  EXPECT_TRUE((*cut)->column(0)->Equals(*second->column(0)->Slice(0, 2)));
  EXPECT_TRUE(reader.done());
  EXPECT_EQ(drain(reader), std::vector<std::int64_t>{});
  EXPECT_EQ(wrapped->requests, 2);
}

TEST(LimitedBatchReaderTest, RowBoundsAtAndBelowTheStream) {
  struct Case { std::uint64_t bound; std::vector<std::int64_t> rows; int requests; };
  const Case cases[] = {
      {6, {3, 3}, 2},     // exactly two batches: no third request
      {3, {3}, 1},        // exactly the first batch
      {2, {2}, 1},        // inside the first batch
      {100, {3, 3, 3}, 4},  // above the stream: the wrapped end is reached
      {0, {}, 0},         // no batches at all
  };
  for (const Case& c : cases) {
    auto wrapped = std::make_shared<CountingReader>(std::vector{batch(3), batch(3), batch(3)});
    LimitedBatchReader reader(wrapped, Bound{c.bound}, std::nullopt);
    EXPECT_TRUE(reader.schema()->Equals(*schema()));
    EXPECT_EQ(drain(reader), c.rows) << c.bound;
    EXPECT_EQ(wrapped->requests, c.requests) << c.bound;
  }
}

TEST(LimitedBatchReaderTest, ByteBoundCountsColumnMemory) {
  const std::uint64_t size = memory(*batch(4));
  ASSERT_GT(size, 0u);
  struct Case { std::uint64_t bound; std::vector<std::int64_t> rows; };
  const Case cases[] = {
      {size, {4}},                 // exactly the first batch, then the end
      {size - 1, {3}},             // (size - 1) * 4 / size rows fit
      {1, {1}},                    // nothing fits, but the first batch yields one row
      {size + size / 2, {4, 2}},   // across the boundary: half of the second batch
      {size + 1, {4}},             // after an emitted batch, a batch with no row that fits ends it
      {0, {}},
  };
  for (const Case& c : cases) {
    auto wrapped = std::make_shared<CountingReader>(std::vector{batch(4), batch(4), batch(4)});
    LimitedBatchReader reader(wrapped, std::nullopt, Bound{c.bound});
    EXPECT_EQ(drain(reader), c.rows) << c.bound;
  }
  // Both bounds: the tighter one decides.
  auto wrapped = std::make_shared<CountingReader>(std::vector{batch(4), batch(4)});
  LimitedBatchReader reader(wrapped, Bound{5}, Bound{size * 2});
  EXPECT_EQ(drain(reader), (std::vector<std::int64_t>{4, 1}));
}

TEST(LimitedBatchReaderTest, EmptyBatchesPassWithoutUsingTheFirstRowRule) {
  auto wrapped = std::make_shared<CountingReader>(std::vector{batch(0), batch(3), batch(3)});
  LimitedBatchReader reader(wrapped, std::nullopt, Bound{1});
  EXPECT_EQ(drain(reader), (std::vector<std::int64_t>{0, 1}));
}

TEST(LimitedBatchReaderTest, WrappedErrorIsHandedOutOnce) {
  auto wrapped = std::make_shared<CountingReader>(std::vector{batch(3), batch(3)}, /*fail_at=*/2);
  LimitedBatchReader reader(wrapped, Bound{10}, std::nullopt);
  ASSERT_TRUE(reader.next().ok());
  auto failed = reader.next();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Arrow);
  EXPECT_NE(failed.error().display().find("disk gone"), std::string::npos);
  auto after = reader.next();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, nullptr);
  EXPECT_EQ(wrapped->requests, 2);
}

TEST(LimitedBatchReaderTest, WrappedEndDoesNotEndTheStreamForGood) {
  auto wrapped = std::make_shared<CountingReader>(std::vector{batch(1)});
  LimitedBatchReader reader(wrapped, Bound{10}, std::nullopt);
  EXPECT_EQ(drain(reader), std::vector<std::int64_t>{1});
  EXPECT_FALSE(reader.done());
  EXPECT_EQ(*reader.next(), nullptr);
  EXPECT_EQ(wrapped->requests, 3);
}

TEST(LimitedBatchReaderTest, WrapWithoutBoundsKeepsTheReader) {
  auto plain = *arrow::RecordBatchReader::Make({batch(2)}, schema());
  EXPECT_EQ(LimitedBatchReader::wrap(plain, std::nullopt, std::nullopt), plain);
  auto limited = LimitedBatchReader::wrap(plain, Bound{1}, std::nullopt);
  ASSERT_NE(limited, plain);
  auto table = limited->ToTable();
  ASSERT_TRUE(table.ok());
  EXPECT_EQ((*table)->num_rows(), 1);
}

}  // namespace
}  // namespace tessmar
