/*
 * Checks the adding and dropping of partition columns, first on single batches and then through
 * the readers. The cases share a small two-row batch and a declared row type whose nullability can
 * be switched. Where nothing should change, the tests compare pointers rather than contents, so a
 * needless copy would fail them too.
 */
#include "media/partition/columns.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "arrow/testing_json.h"

namespace tessmar::media::partition {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

// The row count is fixed at 2, so `a` must list two values. The schema metadata is there to show
// that widening carries it over.
Batch rows_ab(const char* a = "[1, 2]") {
  auto schema = arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())},
                              arrow::key_value_metadata({"k"}, {"v"}));
  return arrow::RecordBatch::Make(schema, 2, {ArrayFromJson(arrow::int64(), a), ArrayFromJson(arrow::utf8(), R"(["x", "y"])")});
}

// Declares `year` but neither `month` nor `b`, so one call can show a typed and an untyped
// partition column side by side.
Field declared_row(bool year_nullable) {
  return Field("row", DataType::struct_unchecked({Field("a", DataType(DataTypeTag::Int64), true),
                                                  Field("year", DataType(DataTypeTag::Int32), year_nullable)}),
               false);
}

// Answers an empty text when the metadata or the key is missing, so the comparison with "true"
// fails as a plain expectation.
std::string marked(const arrow::Field& field) {
  const auto& metadata = field.metadata();
  if (!metadata) return "";
  auto value = metadata->Get("FIELD:partition");
  return value.ok() ? *value : "";
}

TEST(WithPartitions, AddsTextColumnsOrDeclaredOnesAfterTheRows) {
  // The leading zero of "05" would be lost if the undeclared column were read as a number.
  const std::vector<PartitionPair> pairs = {{"year", "2024"}, {"month", "05"}};
  const Batch rows = rows_ab();
  auto plain = with_partitions(rows, pairs, std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  const Batch& widened = *plain;
  ASSERT_EQ(widened->num_columns(), 4);
  EXPECT_EQ(widened->schema()->field(2)->name(), "year");
  EXPECT_EQ(widened->schema()->field(3)->name(), "month");
  for (int i : {2, 3}) {
    EXPECT_EQ(widened->schema()->field(i)->type()->id(), arrow::Type::STRING);
    EXPECT_FALSE(widened->schema()->field(i)->nullable());
    EXPECT_EQ(marked(*widened->schema()->field(i)), "true");
  }
  EXPECT_TRUE(widened->column(3)->Equals(*ArrayFromJson(arrow::utf8(), R"(["05", "05"])")));
  EXPECT_EQ(widened->schema()->metadata()->Get("k").ValueOrDie(), "v");
  EXPECT_EQ(widened->column(0).get(), rows->column(0).get());  // shared, not copied

  auto typed = with_partitions(rows_ab(), pairs, declared_row(false));
  ASSERT_TRUE(typed.ok()) << typed.error().display();
  EXPECT_TRUE((*typed)->column(2)->Equals(*ArrayFromJson(arrow::int32(), "[2024, 2024]")));
  EXPECT_EQ(marked(*(*typed)->schema()->field(2)), "true");
  EXPECT_EQ((*typed)->schema()->field(3)->type()->id(), arrow::Type::STRING);  // month is not declared
}

TEST(WithPartitions, TheRowsOwnColumnAndTheFirstPairWin) {
  const Batch rows = rows_ab();
  // The pair for `a` meets a column of the rows and the second `y` meets the first, so two columns
  // grow to three, not five.
  auto widened = with_partitions(rows, {{"a", "9"}, {"y", "1"}, {"y", "2"}}, std::nullopt);
  ASSERT_TRUE(widened.ok());
  ASSERT_EQ((*widened)->num_columns(), 3);
  EXPECT_TRUE((*widened)->column(0)->Equals(*ArrayFromJson(arrow::int64(), "[1, 2]")));
  EXPECT_TRUE((*widened)->column(2)->Equals(*ArrayFromJson(arrow::utf8(), R"(["1", "1"])")));
  auto same = with_partitions(rows, {}, std::nullopt);
  EXPECT_EQ(same->get(), rows.get());
}

TEST(WithPartitions, TextsThatDoNotConvert) {
  // Both texts appear with a nullable and a non-nullable child, which shows that nullability alone
  // decides between null and refusal.
  const struct {
    const char* value;
    bool nullable;
    bool refused;
  } cases[] = {{"null", true, false}, {"2024x", true, false}, {"2024x", false, true}, {"null", false, true}};
  for (const auto& c : cases) {
    auto widened = with_partitions(rows_ab(), {{"year", c.value}}, declared_row(c.nullable));
    ASSERT_EQ(!widened.ok(), c.refused) << c.value;
    // One text fills the whole column, so when it does not convert, both rows are null.
    if (!c.refused) EXPECT_EQ((*widened)->column(2)->null_count(), 2);
  }
}

TEST(WithoutPartitions, DropsExactNamesOnly) {
  const Batch rows = rows_ab();
  auto narrowed = without_partitions(rows, std::vector<std::string>{"a"});
  ASSERT_TRUE(narrowed.ok());
  EXPECT_EQ((*narrowed)->schema()->ToString(), "b: string");
  // A name in the wrong case, an unknown name and no names at all must each give back the very
  // same batch.
  for (const std::vector<std::string>& names : {std::vector<std::string>{"A"}, std::vector<std::string>{"zz"},
                                                std::vector<std::string>{}}) {
    auto same = without_partitions(rows, names);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->get(), rows.get());
  }
}

// Plays back a fixed list of batches, then answers null on each further pull. The list must not be
// empty, since schema() reads its first batch.
class ListedBatches final : public arrow::RecordBatchReader {
 public:
  explicit ListedBatches(std::vector<Batch> batches) : batches_(std::move(batches)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return batches_.front()->schema(); }
  arrow::Status ReadNext(Batch* out) override {
    *out = at_ < batches_.size() ? batches_[at_++] : nullptr;
    return arrow::Status::OK();
  }

 private:
  std::vector<Batch> batches_;
  std::size_t at_ = 0;
};

TEST(PartitionReaders, SchemaBeforeThePullAndFailuresPerBatch) {
  // Two batches make the reader use its kept cast a second time.
  auto inner = std::make_shared<ListedBatches>(std::vector<Batch>{rows_ab(), rows_ab("[3, 4]")});
  auto widening = widening_reader(inner, {{"year", "2024"}}, declared_row(false));
  ASSERT_TRUE(widening.ok()) << widening.error().display();
  // Read before the first pull, so the type can only come from the trial run on an empty batch.
  EXPECT_EQ((*widening)->schema()->field(2)->type()->id(), arrow::Type::INT32);
  Batch batch;
  int batches = 0;
  // The loop also stops on a failed pull, so the count of 2 below is what proves that both batches
  // were widened.
  while ((*widening)->ReadNext(&batch).ok() && batch != nullptr) {
    EXPECT_EQ(batch->num_columns(), 3);
    ++batches;
  }
  EXPECT_EQ(batches, 2);

  auto failing = widening_reader(std::make_shared<ListedBatches>(std::vector<Batch>{rows_ab()}), {{"year", "2024x"}},
                                 declared_row(false));
  ASSERT_TRUE(failing.ok());  // an empty batch converts
  // The first batch with rows is where "2024x" meets the non-nullable child, so the failure shows
  // up as an Arrow status here and not when the reader is built.
  const arrow::Status status = (*failing)->ReadNext(&batch);
  ASSERT_FALSE(status.ok());
  // The prefix is what lets a caller see that the projection failed and not the inner read.
  EXPECT_NE(status.ToString().find("the partition columns could not be projected: "), std::string::npos)
      << status.ToString();

  auto narrowing = narrowing_reader(std::make_shared<ListedBatches>(std::vector<Batch>{rows_ab()}), {"b"});
  ASSERT_TRUE(narrowing.ok());
  EXPECT_EQ((*narrowing)->schema()->ToString(), "a: int64");
  ASSERT_TRUE((*narrowing)->ReadNext(&batch).ok());
  EXPECT_EQ(batch->num_columns(), 1);

  // Held as the base type so that its pointer can be compared with the one the factories hand
  // back.
  std::shared_ptr<arrow::RecordBatchReader> plain = std::make_shared<ListedBatches>(std::vector<Batch>{rows_ab()});
  EXPECT_EQ(widening_reader(plain, {}, std::nullopt)->get(), plain.get());
  EXPECT_EQ(narrowing_reader(plain, {})->get(), plain.get());
}

}  // namespace
}  // namespace tessmar::media::partition
