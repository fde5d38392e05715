/*
 * Tests how CommitSplitter cuts a stream, shares buffers, passes a stream through whole, refuses
 * size 0 and ends after an error. The input comes from ScriptedReader, which replays prepared
 * batches or failures and counts pulls, so a test can also tell when the source was touched.
 * source_of() numbers rows continuously across batches and groups_of() checks that the numbers
 * come back without gaps or repeats.
 */
#include "media/commit_splitter.h"

#include <gtest/gtest.h>

#include <arrow/record_batch.h>
#include <arrow/util/key_value_metadata.h>

#include <numeric>

#include "arrow/testing_json.h"
#include "error/arrow_status.h"
#include "iobase/record_options.h"

namespace tessmar::media {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using Reader = std::shared_ptr<arrow::RecordBatchReader>;

// The declared schema carries metadata the batches lack, so a group that
// answered its batches' schema would show.
std::shared_ptr<arrow::Schema> declared() {
  return arrow::schema({arrow::field("n", arrow::int64())}, arrow::key_value_metadata({"k"}, {"v"}));
}

// Consecutive row numbers, so the order and coverage of groups can be read back.
Batch rows_from(std::int64_t first, std::int64_t count) {
  std::string json = "[";
  // rows_from(3, 2) builds "[3,4]", and a count of 0 builds "[]", an empty batch.
  for (std::int64_t i = 0; i < count; ++i) json += (i ? "," : "") + std::to_string(first + i);
  json += "]";
  return arrow::RecordBatch::Make(arrow::schema({arrow::field("n", arrow::int64())}), count,
                                  {ArrayFromJson(arrow::int64(), json + "")});
}

// Yields its items in order and counts how often it was pulled.
class ScriptedReader final : public arrow::RecordBatchReader {
 public:
  explicit ScriptedReader(std::vector<arrow::Result<Batch>> items) : items_(std::move(items)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return declared(); }
  arrow::Status ReadNext(Batch* batch) override {
    // Counts the pulls that answer the end or a failure as well as those that yield a batch.
    ++pulls;
    if (next_ == items_.size()) {
      *batch = nullptr;
      return arrow::Status::OK();
    }
    arrow::Result<Batch> item = items_[next_++];
    // next_ has already moved on, so a pull after a failure would carry on with the following item
    // or the end. The splitter has to stop by itself.
    if (!item.ok()) return item.status();
    *batch = *item;
    return arrow::Status::OK();
  }
  int pulls = 0;

 private:
  std::vector<arrow::Result<Batch>> items_;
  std::size_t next_ = 0;
};

std::shared_ptr<ScriptedReader> source_of(const std::vector<std::int64_t>& sizes) {
  std::vector<arrow::Result<Batch>> items;
  std::int64_t first = 0;
  for (const std::int64_t size : sizes) {
    items.emplace_back(rows_from(first, size));
    // The sizes {2, 2} give rows 0, 1 and then 2, 3.
    first += size;
  }
  return std::make_shared<ScriptedReader>(std::move(items));
}

// Every group as the row counts of its batches; the rows read back must be
// 0, 1, 2, ... in order and every group must answer the declared schema.
std::vector<std::vector<std::int64_t>> groups_of(CommitSplitter& splitter) {
  std::vector<std::vector<std::int64_t>> groups;
  // Runs on across groups, so a row lost or repeated at a group boundary shows up as a mismatch.
  std::int64_t expected_row = 0;
  while (true) {
    Result<Reader> group = splitter.next();
    EXPECT_TRUE(group.ok()) << group.error().display();
    // A failed result has no value to read, so the loop stops on it as it does at the end.
    if (!group.ok() || *group == nullptr) break;
    EXPECT_TRUE((*group)->schema()->Equals(*declared(), /*check_metadata=*/true));
    std::vector<std::int64_t> pieces;
    for (const arrow::Result<Batch>& piece : **group) {
      const auto& values = static_cast<const arrow::Int64Array&>(*(*piece)->column(0));
      // Value() counts from the start of the slice, so cut batches need no offset here.
      for (std::int64_t i = 0; i < values.length(); ++i) EXPECT_EQ(values.Value(i), expected_row++);
      pieces.push_back((*piece)->num_rows());
    }
    groups.push_back(pieces);
  }
  // Asking once more after the end must give the end again.
  EXPECT_EQ(splitter.next().value(), nullptr);
  return groups;
}

TEST(CommitSplitterTest, CutsGroupsOfTheCommitSize) {
  using Groups = std::vector<std::vector<std::int64_t>>;
  // In the first case the first group takes 2 rows and 1 of the next batch, and the second takes
  // the row left over and the last 2. The other cases cover a batch larger than several groups,
  // exact fits, empty batches between full ones, streams without rows, and a stream shorter than
  // one group.
  const struct {
    std::uint64_t size;
    std::vector<std::int64_t> batches;
    Groups groups;
  } cases[] = {
      {3, {2, 2, 2}, {{2, 1}, {1, 2}}},
      {3, {7}, {{3}, {3}, {1}}},
      {3, {3}, {{3}}},
      {3, {3, 3}, {{3}, {3}}},
      {3, {0, 2, 0, 0, 1, 0}, {{2, 1}}},
      {1, {2, 1}, {{1}, {1}, {1}}},
      {3, {}, {}},
      {3, {0, 0}, {}},
      {5, {2, 2}, {{2, 2}}},
  };
  for (const auto& c : cases) {
    Result<CommitSplitter> splitter = CommitSplitter::create(c.size, source_of(c.batches));
    ASSERT_TRUE(splitter.ok());
    EXPECT_EQ(groups_of(*splitter), c.groups) << "size " << c.size << ", " << c.batches.size() << " batches";
  }
}

TEST(CommitSplitterTest, GroupsShareTheSourceBuffers) {
  const Batch whole = rows_from(0, 7);
  Result<CommitSplitter> splitter =
      CommitSplitter::create(3, std::make_shared<ScriptedReader>(std::vector<arrow::Result<Batch>>{whole}));
  ASSERT_TRUE(splitter.ok());
  // Buffer 1 of an int64 column holds the values; buffer 0 is the validity bitmap.
  const std::uint8_t* values = whole->column_data(0)->buffers[1]->data();
  std::int64_t offset = 0;
  while (const Reader group = splitter->next().value()) {
    for (const arrow::Result<Batch>& piece : *group) {
      const std::shared_ptr<arrow::ArrayData>& data = (*piece)->column_data(0);
      // An equal address proves that nothing was copied. The 7 rows come out as slices at offsets
      // 0, 3 and 6 of the same buffer.
      EXPECT_EQ(data->buffers[1]->data(), values);
      EXPECT_EQ(data->offset, offset);
      offset += data->length;
    }
  }
  EXPECT_EQ(offset, 7);

  // A batch that fits a group from its first row is the batch itself.
  splitter = CommitSplitter::create(3, std::make_shared<ScriptedReader>(std::vector<arrow::Result<Batch>>{rows_from(0, 3)}));
  const Reader group = splitter->next().value();
  Batch only;
  ASSERT_TRUE(group->ReadNext(&only).ok());
  EXPECT_EQ(only->num_rows(), 3);
  EXPECT_EQ(only->column_data(0)->offset, 0);
}

TEST(CommitSplitterTest, WithoutASizeTheSourceIsTheOneGroup) {
  // The empty stream matters here: without a size it is still handed out as one group, while with
  // a size it gives no group at all.
  for (const std::vector<std::int64_t>& batches : {std::vector<std::int64_t>{4, 5}, std::vector<std::int64_t>{}}) {
    const std::shared_ptr<ScriptedReader> source = source_of(batches);
    Result<CommitSplitter> splitter = CommitSplitter::create(std::nullopt, source);
    ASSERT_TRUE(splitter.ok());
    EXPECT_EQ(splitter->next().value(), source);
    // Handing the source over must not read from it, since the receiver expects its first batch.
    EXPECT_EQ(source->pulls, 0);
    EXPECT_EQ(splitter->next().value(), nullptr);
  }
  // Options that set no commit size leave the stream whole as well.
  const std::shared_ptr<ScriptedReader> source = source_of({2});
  Result<CommitSplitter> splitter = CommitSplitter::create(iobase::RecordOptions::default_for_media(), source);
  EXPECT_EQ(splitter->next().value(), source);
}

TEST(CommitSplitterTest, ZeroSizeIsRefusedUnpulled) {
  const std::shared_ptr<ScriptedReader> source = source_of({2});
  const Result<CommitSplitter> splitter = CommitSplitter::create(0, source);
  ASSERT_FALSE(splitter.ok());
  EXPECT_EQ(splitter.error().display(),
            "invalid record value at $.commit_row_size: expected commit_row_size to be a non-zero row count, got 0");
  // The size is checked before any row is read.
  EXPECT_EQ(source->pulls, 0);
}

TEST(CommitSplitterTest, AnErrorDiscardsTheUnfinishedGroupOnce) {
  const Error carried(err::InvalidRecord{"$[7]", "bad row"});
  // One failure carries a project error inside an Arrow status, the other is a plain Arrow error;
  // both must end the stream in the same way.
  for (const arrow::Status& failure : {error_status(carried), arrow::Status::IOError("gone")}) {
    auto source = std::make_shared<ScriptedReader>(
        std::vector<arrow::Result<Batch>>{rows_from(0, 3), rows_from(3, 4), rows_from(7, 1), failure});
    Result<CommitSplitter> splitter = CommitSplitter::create(3, source);
    ASSERT_TRUE(splitter.ok());
    // Rows 0 to 2 and 3 to 5 form the two full groups, which leaves row 6 carried over.
    for (int group = 0; group < 2; ++group) ASSERT_NE(splitter->next().value(), nullptr);
    // Row 6 starts the third group and row 7 joins it, then the fourth pull fails and both rows
    // are dropped.
    const Result<Reader> failed = splitter->next();
    ASSERT_FALSE(failed.ok());
    if (failure.IsIOError()) {
      EXPECT_NE(failed.error().display().find("gone"), std::string::npos) << failed.error().display();
    } else {
      // The wrapped error must come back with its text unchanged, while the plain one above need
      // only contain its message.
      EXPECT_EQ(failed.error().display(), carried.display());
    }
    EXPECT_EQ(splitter->next().value(), nullptr);
    // Still 4 after the extra next(), so the splitter did not go back to the failed source.
    EXPECT_EQ(source->pulls, 4);
  }
}

}  // namespace
}  // namespace tessmar::media
