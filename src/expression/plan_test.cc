#include "expression/plan.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessmar::expression {
namespace {

std::shared_ptr<::arrow::Schema> value_schema() { return ::arrow::schema({::arrow::field("v", ::arrow::int64())}); }

// A batch of `rows` consecutive values starting at `first`.
std::shared_ptr<::arrow::RecordBatch> values(std::int64_t rows, std::int64_t first) {
  ::arrow::Int64Builder builder;
  for (std::int64_t i = 0; i < rows; ++i) EXPECT_TRUE(builder.Append(first + i).ok());
  return ::arrow::RecordBatch::Make(value_schema(), rows, {builder.Finish().ValueOrDie()});
}

// Batches of the given sizes holding 0, 1, 2, ... in order; counts the
// batches pulled and answers a new schema object after the first pull, so a
// reader that asks again is seen.
class Source final : public ::arrow::RecordBatchReader {
 public:
  explicit Source(std::vector<std::int64_t> sizes, int fail_at = 0) : sizes_(std::move(sizes)), fail_at_(fail_at) {}
  std::shared_ptr<::arrow::Schema> schema() const override { return pulls == 0 ? first_ : value_schema(); }
  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* out) override {
    if (++pulls == fail_at_) return ::arrow::Status::IOError("disk gone");
    out->reset();
    if (next_ == sizes_.size()) return ::arrow::Status::OK();
    *out = values(sizes_[next_], first_value_);
    first_value_ += sizes_[next_++];
    return ::arrow::Status::OK();
  }
  std::shared_ptr<::arrow::Schema> first_ = value_schema();
  int pulls = 0;

 private:
  std::vector<std::int64_t> sizes_;
  int fail_at_;
  std::size_t next_ = 0;
  std::int64_t first_value_ = 0;
};

// Every batch handed out, as "first..last" (or "-" for an empty one).
std::vector<std::string> drain(::arrow::RecordBatchReader& reader) {
  std::vector<std::string> out;
  for (;;) {
    std::shared_ptr<::arrow::RecordBatch> batch;
    EXPECT_TRUE(reader.ReadNext(&batch).ok());
    if (batch == nullptr) return out;
    const auto& column = static_cast<const ::arrow::Int64Array&>(*batch->column(0));
    out.push_back(batch->num_rows() == 0 ? "-"
                                         : std::to_string(column.Value(0)) + ".." +
                                               std::to_string(column.Value(batch->num_rows() - 1)));
  }
}

TEST(OffsetLimitReaderTest, SkipsThenYieldsAtMostTheLimit) {
  using Limit = std::optional<std::uint64_t>;
  // Batches of 3, 0, 4 and 2 rows: values 0..8.
  const struct {
    std::uint64_t offset;
    Limit limit;
    std::vector<std::string> batches;
    int pulls;  // batches asked of the source, its end included
  } cases[] = {
      {0, std::nullopt, {"0..2", "3..6", "7..8"}, 5},  // the empty batch is never handed out
      {2, std::nullopt, {"2..2", "3..6", "7..8"}, 5},
      {3, std::nullopt, {"3..6", "7..8"}, 5},  // the skip ends with the first batch
      {4, std::nullopt, {"4..6", "7..8"}, 5},
      {4, 3, {"4..6"}, 3},                      // the limit ends at a batch end: nothing more is pulled
      {5, 3, {"5..6", "7..7"}, 4},
      {1, 1, {"1..1"}, 1},
      {0, 0, {}, 0},  // no row allowed: the source is never asked
      {9, std::nullopt, {}, 5},
      {20, 5, {}, 5},
      {8, 100, {"8..8"}, 5},
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<Source>(std::vector<std::int64_t>{3, 0, 4, 2});
    auto reader = Plan::offset_limit_reader(source, c.offset, c.limit);
    const std::string name = std::to_string(c.offset) + "/" + (c.limit ? std::to_string(*c.limit) : "none");
    EXPECT_EQ(drain(*reader), c.batches) << name;
    EXPECT_EQ(source->pulls, c.pulls) << name;
  }
}

TEST(OffsetLimitReaderTest, TheSchemaIsTakenOnceWhenBuilt) {
  auto source = std::make_shared<Source>(std::vector<std::int64_t>{2, 2});
  const std::shared_ptr<::arrow::Schema> at_build = source->schema();
  auto reader = Plan::offset_limit_reader(source, 1, std::nullopt);
  EXPECT_EQ(reader->schema(), at_build);
  EXPECT_EQ(drain(*reader), (std::vector<std::string>{"1..1", "2..3"}));
  // The source now answers another schema object; the reader keeps its own.
  EXPECT_NE(source->schema(), at_build);
  EXPECT_EQ(reader->schema(), at_build);
}

TEST(OffsetLimitReaderTest, AnErrorOfTheSourceIsPassedOn) {
  auto source = std::make_shared<Source>(std::vector<std::int64_t>{3, 3}, 2);
  auto reader = Plan::offset_limit_reader(source, 4, std::nullopt);
  std::shared_ptr<::arrow::RecordBatch> batch;
  const ::arrow::Status status = reader->ReadNext(&batch);
  EXPECT_TRUE(status.IsIOError());
  EXPECT_EQ(status.message(), "disk gone");
  EXPECT_EQ(batch, nullptr);
}

}  // namespace
}  // namespace tessmar::expression
