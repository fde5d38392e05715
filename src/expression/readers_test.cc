#include <gtest/gtest.h>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/struct_batches.h"
#include "arrow/testing_json.h"
#include "expression/filter.h"
#include "expression/plan.h"
#include "expression/records.h"
#include "expression/selector.h"
#include "media/partition/collect.h"

namespace tessmar {
namespace {
namespace reader_cases {

using expression::Expression;
using expression::Selector;
using BatchRef = std::shared_ptr<::arrow::RecordBatch>;
using Batches = std::shared_ptr<::arrow::RecordBatchReader>;

// Arrow's compute kernels are registered for this executable by arrow_test.cc.

std::shared_ptr<::arrow::Schema> ab_schema() {
  return ::arrow::schema({::arrow::field("a", ::arrow::int64()), ::arrow::field("b", ::arrow::int64())});
}

BatchRef ab_batch(const char* a, const char* b) {
  auto column_a = ArrayFromJson(::arrow::int64(), a);
  return ::arrow::RecordBatch::Make(ab_schema(), column_a->length(), {column_a, ArrayFromJson(::arrow::int64(), b)});
}

// A stream of fixed batches that counts what its consumers ask of it.
class CountingReader final : public ::arrow::RecordBatchReader {
 public:
  explicit CountingReader(std::vector<BatchRef> batches, std::shared_ptr<::arrow::Schema> schema = ab_schema())
      : batches_(std::move(batches)), schema_(std::move(schema)) {}
  std::shared_ptr<::arrow::Schema> schema() const override {
    ++schema_calls;
    return schema_;
  }
  ::arrow::Status ReadNext(BatchRef* out) override {
    ++pulls;
    if (next_ >= batches_.size()) {
      out->reset();
      return ::arrow::Status::OK();
    }
    *out = batches_[next_++];
    return ::arrow::Status::OK();
  }
  mutable int schema_calls = 0;
  int pulls = 0;

 private:
  std::vector<BatchRef> batches_;
  std::shared_ptr<::arrow::Schema> schema_;
  std::size_t next_ = 0;
};

std::shared_ptr<CountingReader> counting(std::vector<BatchRef> batches) {
  return std::make_shared<CountingReader>(std::move(batches));
}

Filter where(std::string_view text) { return Filter::parse(text).value(); }
Selector select(std::string_view text) { return Selector::parse(text).value(); }

// Every batch as "col=[..] col=[..]" lines, one a batch; a failing pull as
// "error: " and its text, after which the stream is read on.
std::string drain(const Batches& reader, int max_pulls = 10) {
  std::string out;
  for (int i = 0; i < max_pulls; ++i) {
    BatchRef batch;
    if (const ::arrow::Status status = reader->ReadNext(&batch); !status.ok()) {
      out += "error: " + status.message() + "\n";
      continue;
    }
    if (batch == nullptr) break;
    for (int c = 0; c < batch->num_columns(); ++c) {
      out += (c ? " " : "") + batch->schema()->field(c)->name() + "=" + batch->column(c)->ToString();
    }
    out += "\n";
  }
  return out;
}

std::string squeeze(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

TEST(WherePlacement, DecidesByTheFirstColumnFoundOnlyAmongThePublishedNames) {
  const auto input = ::arrow::schema({::arrow::field("a", ::arrow::int64()), ::arrow::field("b", ::arrow::int64())});
  const struct {
    const char* where;
    const char* select;
    bool after;
  } cases[] = {
      {"c > 2", "a + 1 as c", true},
      {"C > 2", "a + 1 as c", true},             // ASCII case folds
      {"b > 2", "a + 1 as c", false},            // an input column the select drops
      {"a > 1 and c > 2", "a + 1 as c", true},   // a is passed over, c decides
      {"z > 1", "a + 1 as c", false},            // in neither list: before, binding reports it
      {"z > 1 or c > 2", "a + 1 as c", true},    // passed over too
      {"a > 1", "a * 2 as a", false},            // found in the input first
      {"true", "a + 1 as c", false},             // always true never moves
      {"c > 2", "*", false},                     // bare `*` never moves
      {"c > 2", "* exclude (b)", false},         // no projection publishes c
      {"b > 2", "* exclude (b)", false},
      {"\"\xC3\x89\" > 1", "a as \"\xC3\xA9\"", false},  // E-acute folds no case
      {"\"\xC3\xA9\" > 1", "a as \"\xC3\xA9\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " / " + c.select);
    const Term term = Term::parse(c.where).value();
    EXPECT_EQ(expression::where_runs_after_select(term, select(c.select), *input), c.after);
  }
}

TEST(WherePlacement, ReadsAppliesTheWhereBeforeOrAfterTheSelect) {
  const BatchRef batch = ab_batch("[1, 2, 3]", "[9, 1, 4]");
  const struct {
    const char* where;
    const char* select;
    const char* rows;  // or the failure text it starts with
  } cases[] = {
      {"c > 2", "a + 1 as c", "c=[3,4]"},
      {"b > 2", "a + 1 as c", "c=[2,4]"},
      {"a > 1 and c > 2", "a + 1 as c", "error"},  // bound after the select, which drops a
      {"a > 1", "*", "a=[2,3]b=[1,4]"},
      {"true", "b", "b=[9,1,4]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " / " + c.select);
    auto applied = expression::apply_where_select(Term::parse(c.where).value(), select(c.select), counting({batch}));
    if (std::string(c.rows) == "error") {
      ASSERT_FALSE(applied.ok());
      EXPECT_NE(applied.error().display().find("expected a column the schema declares, got a; it has c"),
                std::string::npos)
          << applied.error().display();
      continue;
    }
    ASSERT_TRUE(applied.ok()) << applied.error().display();
    EXPECT_EQ(squeeze(drain(*applied)), c.rows);
  }
}

TEST(StreamClauses, ShortCutsAnswerTheReaderTheyWereGiven) {
  for (const char* text : {"*", "select *"}) {
    auto source = counting({ab_batch("[1]", "[2]")});
    auto applied = select(text).apply_reader(source);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->get(), source.get());
    EXPECT_EQ(source->schema_calls, 0);
  }
  for (const char* text : {"true", "where true"}) {
    auto source = counting({ab_batch("[1]", "[2]")});
    auto applied = where(text).apply_reader(source);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->get(), source.get());
    EXPECT_EQ(source->schema_calls, 0);
  }
  {
    // Folded to the constant true at binding: the schema was read, nothing wraps.
    auto source = counting({ab_batch("[1]", "[2]")});
    auto applied = where("1 = 1").apply_reader(source);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->get(), source.get());
    EXPECT_GT(source->schema_calls, 0);
  }
  {
    // Identity against the root: every column, unchanged, in order.
    auto source = counting({ab_batch("[1]", "[2]")});
    auto applied = select("a, b").apply_reader(source);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->get(), source.get());
  }
  {
    auto source = counting({ab_batch("[1]", "[2]")});
    auto applied = Expression::sequence({}).apply_reader(source);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->get(), source.get());
  }
  {
    // A batch every row of which the filter keeps is handed on itself.
    const BatchRef batch = ab_batch("[1, 2]", "[3, 4]");
    auto kept = where("a > 0").apply_batch(batch);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->get(), batch.get());
  }
}

TEST(StreamClauses, NothingIsPulledBeforeTheConsumerPulls) {
  const std::vector<std::string> texts = {"where a > 1", "select a + b as s", "where a > 1; select b; where b < 9"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto source = counting({ab_batch("[1, 2]", "[3, 4]"), ab_batch("[5]", "[6]")});
    auto applied = Expression::parse(text).value().apply_reader(source);
    ASSERT_TRUE(applied.ok()) << applied.error().display();
    EXPECT_EQ(source->pulls, 0);
    BatchRef batch;
    ASSERT_TRUE((*applied)->ReadNext(&batch).ok());
    EXPECT_EQ(source->pulls, 1);
  }
}

TEST(StreamClauses, BatchesLosingEveryRowAreDeliveredEmpty) {
  auto source = counting({ab_batch("[1, 2]", "[3, 4]"), ab_batch("[5]", "[6]"), ab_batch("[]", "[]")});
  auto applied = where("a > 4").apply_reader(source);
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(drain(*applied), "a=[] b=[]\na=[\n  5\n] b=[\n  6\n]\na=[] b=[]\n");

  // A zero-row batch through a selector: zero rows under its output schema.
  auto shaped = select("a + 1 as c, b").apply_batch(ab_batch("[]", "[]"));
  ASSERT_TRUE(shaped.ok()) << shaped.error().display();
  EXPECT_EQ((*shaped)->num_rows(), 0);
  EXPECT_EQ((*shaped)->schema()->ToString(), "c: int64\nb: int64");
}

TEST(StreamClauses, BindingFailsAtApplyAndEvaluationAtThePull) {
  // Binding: answered before anything is pulled.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"where z > 1", "z"},
      {"where a", "expected a boolean `where` clause, got"},
      {"select a, z", "z"},
      {"where a > 1; select z", "z"},
      {"select a + 1 as c; where b > 1", "b"},
      {"where a > :p", "p"},
  };
  for (const auto& [text, needle] : refusals) {
    SCOPED_TRACE(text);
    auto source = counting({ab_batch("[1]", "[2]")});
    auto applied = Expression::parse(text).value().apply_reader(source);
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().display().find(needle), std::string::npos) << applied.error().display();
    EXPECT_EQ(source->pulls, 0);
  }
  // Evaluation: the pull that meets the failing batch fails, the stream reads on.
  const struct {
    const char* text;
    const char* last;
  } pulls[] = {{"where a + b > 0", "a=[3]b=[4]"}, {"select a + b as s", "s=[7]"}};
  for (const auto& c : pulls) {
    SCOPED_TRACE(c.text);
    auto source = counting({ab_batch("[1]", "[2]"), ab_batch("[9223372036854775807]", "[1]"), ab_batch("[3]", "[4]")});
    auto applied = Expression::parse(c.text).value().apply_reader(source);
    ASSERT_TRUE(applied.ok()) << applied.error().display();
    const std::string lines = drain(*applied);
    const std::size_t error = lines.find("error: ");
    ASSERT_NE(error, std::string::npos) << lines;
    EXPECT_NE(lines.find("overflow", error), std::string::npos) << lines;
    EXPECT_EQ(squeeze(lines.substr(lines.find('\n', error) + 1)), c.last);
  }
}

// Arrow's filter kernel has no case for the string and binary views (polars'
// text), at any depth: the rows kept are the same, in the same layout.
TEST(StreamClauses, FiltersViewLayoutsAsTheirOffsetTwins) {
  const auto words = ArrayFromJson(::arrow::utf8_view(), R"(["a", "bb", null, "a much longer text than twelve"])");
  const auto nested_type = ::arrow::struct_({::arrow::field("w", ::arrow::binary_view())});
  const auto nested = ArrayFromJson(nested_type, R"([{"w": "x"}, null, {"w": "z"}, {"w": "q"}])");
  const auto lists = ArrayFromJson(::arrow::large_list(::arrow::utf8_view()), R"([["p"], [], null, ["r", "s"]])");
  const auto n = ArrayFromJson(::arrow::int64(), "[1, 2, 3, 4]");
  const auto schema = ::arrow::schema({::arrow::field("n", ::arrow::int64()), ::arrow::field("w", words->type()),
                                       ::arrow::field("s", nested_type), ::arrow::field("l", lists->type())});
  const BatchRef batch = ::arrow::RecordBatch::Make(schema, 4, {n, words, nested, lists});
  auto kept = where("n <> 2").apply_batch(batch);
  ASSERT_TRUE(kept.ok()) << kept.error().display();
  ASSERT_TRUE((*kept)->ValidateFull().ok());
  EXPECT_TRUE((*kept)->schema()->Equals(*schema));
  const BatchRef want = ::arrow::RecordBatch::Make(
      schema, 3,
      {ArrayFromJson(::arrow::int64(), "[1, 3, 4]"),
       ArrayFromJson(::arrow::utf8_view(), R"(["a", null, "a much longer text than twelve"])"),
       ArrayFromJson(nested_type, R"([{"w": "x"}, {"w": "z"}, {"w": "q"}])"),
       ArrayFromJson(::arrow::large_list(::arrow::utf8_view()), R"([["p"], null, ["r", "s"]])")});
  EXPECT_TRUE((*kept)->Equals(*want)) << (*kept)->ToString();

  // A struct array of them through the filter's array door.
  auto records = ::arrow::StructArray::Make(batch->columns(), schema->fields());
  auto rows = where("n > 2").apply_array(*records);
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  EXPECT_EQ((*rows)->length(), 2);
  EXPECT_TRUE((*rows)->ValidateFull().ok());
}

TEST(StreamClauses, ExcludingEveryColumnKeepsTheRowsAndNoColumn) {
  auto applied = select("* exclude (a, B)").apply_reader(counting({ab_batch("[1, 2]", "[3, 4]")}));
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  EXPECT_EQ((*applied)->schema()->num_fields(), 0);
  BatchRef batch;
  ASSERT_TRUE((*applied)->ReadNext(&batch).ok());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->num_columns(), 0);
  EXPECT_EQ(batch->num_rows(), 2);
}

TEST(StreamClauses, ProjectingReaderAnswersItsSchemaBeforeThePull) {
  auto source = counting({ab_batch("[1, 2]", "[3, 4]")});
  auto applied = select("b, a * 2 as d").apply_reader(source);
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ((*applied)->schema()->ToString(), "b: int64\nd: int64");
  EXPECT_EQ(source->pulls, 0);
  EXPECT_EQ(squeeze(drain(*applied)), "b=[3,4]d=[2,4]");
}

TEST(StreamClauses, PlansAreRefusedForNow) {
  auto applied = Expression::parse("select a from t order by a").value().apply_reader(counting({}));
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().kind(), ErrorKind::Unsupported);
  EXPECT_NE(applied.error().display().find("does not support applying a plan to a batch stream"), std::string::npos)
      << applied.error().display();
}

std::unique_ptr<expression::RecordIterator> abc_records() {
  ScalarList records;
  for (std::int64_t a : {1, 5, 9}) {
    records.push_back(
        Scalar::struct_from_pairs({{SmallString("a"), Scalar::i64(a)}, {SmallString("b"), Scalar::i64(a * 2)}})
            .value());
  }
  return expression::records_of(std::move(records));
}

std::string rows_text(Result<expression::RecordRows> rows) {
  if (!rows.ok()) return rows.error().display();
  std::string out;
  while (std::optional<expression::RecordItem> item = rows->rows->next()) {
    out += (item->ok() ? (*item)->debug() : item->error().display()) + ";";
  }
  return out;
}

TEST(StreamClauses, ExpressionsOverNativeRecordsTakeTheClausesOwnRoads) {
  const auto over = [](std::string_view text) {
    return rows_text(Expression::parse(text).value().apply_records(std::nullopt, abc_records()));
  };
  EXPECT_EQ(over("where a > 2"), rows_text(where("a > 2").apply_records(std::nullopt, abc_records())));
  EXPECT_EQ(over("select b * 10 as c"),
            rows_text(select("b * 10 as c").apply_records(std::nullopt, abc_records())));
  EXPECT_NE(over("where a > 2"), over("where a > 0"));
  EXPECT_NE(over("where a > 2; select b").find("does not support applying a plan or a sequence"), std::string::npos);
}

std::shared_ptr<::arrow::Array> records_with_null_row() {
  const auto validity = ArrayFromJson(::arrow::boolean(), "[true, false, true, true]");
  auto made = ::arrow::StructArray::Make({ArrayFromJson(::arrow::int64(), "[1, 0, 3, 4]"),
                                          ArrayFromJson(::arrow::int64(), "[5, 6, 7, 8]")},
                                         ab_schema()->fields(), validity->data()->buffers[1], 1);
  return *made;
}

TEST(ArrayAdapters, SelectorsKeepTheNullRowsOfAStructArray) {
  const auto records = records_with_null_row();
  auto every = select("*").apply_array(records);
  ASSERT_TRUE(every.ok());
  EXPECT_EQ(every->get(), records.get());

  // Sliced: the mask comes along from the slice's own offset.
  for (const auto& [input, nulls] :
       std::vector<std::pair<std::shared_ptr<::arrow::Array>, std::string>>{{records, "[true,false,true,true]"},
                                                                              {records->Slice(1, 2), "[false,true]"}}) {
    auto shaped = select("b, a + 1 as c").apply_array(input);
    ASSERT_TRUE(shaped.ok()) << shaped.error().display();
    ASSERT_EQ((*shaped)->length(), input->length());
    EXPECT_EQ((*shaped)->null_count(), 1);
    std::string valid = "[";
    for (int64_t i = 0; i < (*shaped)->length(); ++i) valid += std::string(i ? "," : "") + ((*shaped)->IsValid(i) ? "true" : "false");
    EXPECT_EQ(valid + "]", nulls);
    EXPECT_TRUE((*shaped)->ValidateFull().ok());
  }

  // Plans and sequences answer no mask.
  auto stepped = Expression::parse("where b > 5; select b").value().apply_array(records);
  ASSERT_TRUE(stepped.ok()) << stepped.error().display();
  EXPECT_EQ((*stepped)->null_count(), 0);
  EXPECT_EQ((*stepped)->ToString(), ArrayFromJson(::arrow::struct_({::arrow::field("b", ::arrow::int64())}),
                                                  R"([{"b": 6}, {"b": 7}, {"b": 8}])")
                                        ->ToString());
}

TEST(ArrayAdapters, OnlyStructArraysAreRead) {
  const auto integers = ArrayFromJson(::arrow::int64(), "[1]");
  const auto texts = ArrayFromJson(::arrow::utf8(), R"(["x"])");
  auto selected = select("a").apply_array(integers);
  ASSERT_FALSE(selected.ok());
  EXPECT_NE(selected.error().display().find("expected a struct array to select from, got int64"), std::string::npos)
      << selected.error().display();
  auto planned = Expression::parse("where a > 1; select a").value().apply_array(texts);
  ASSERT_FALSE(planned.ok());
  EXPECT_NE(planned.error().display().find("expected a struct array to run a plan over, got string"),
            std::string::npos)
      << planned.error().display();
}

TEST(CollectReaderBatches, AnswersOneBatchUncopiedAndConcatenatesOnce) {
  const BatchRef one = ab_batch("[1, 2]", "[3, 4]");
  auto single = media::partition::collect_reader_batches(counting({one}));
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->get(), one.get());

  auto three = media::partition::collect_reader_batches(counting({one, ab_batch("[5, 6]", "[7, 8]"), one}));
  ASSERT_TRUE(three.ok());
  EXPECT_EQ((*three)->num_rows(), 6);
  EXPECT_EQ((*three)->column(0)->ToString(), ArrayFromJson(::arrow::int64(), "[1, 2, 5, 6, 1, 2]")->ToString());

  auto none = media::partition::collect_reader_batches(counting({}));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)->num_rows(), 0);
  EXPECT_TRUE((*none)->schema()->Equals(*ab_schema()));

  // The first failing pull is the answer, its core error carried whole.
  auto failing = where("a + b > 0").apply_reader(counting({one, ab_batch("[9223372036854775807]", "[1]")}));
  ASSERT_TRUE(failing.ok());
  auto collected = media::partition::collect_reader_batches(std::move(failing).value());
  ASSERT_FALSE(collected.ok());
  EXPECT_NE(collected.error().display().find("overflow"), std::string::npos) << collected.error().display();
}

}  // namespace reader_cases
}  // namespace
}  // namespace tessmar
