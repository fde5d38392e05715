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
#include "parallel/testing_capacity.h"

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

using expression::Plan;

Batches applied_plan(std::string_view text, Batches source) {
  Result<Batches> applied = Plan::parse(text).value().apply_reader(std::move(source));
  EXPECT_TRUE(applied.ok()) << text << ": " << applied.error().display();
  return applied.ok() ? *applied : nullptr;
}

TEST(PlanStreams, LimitAndOffsetCutAcrossBatchesAndStopPulling) {
  const auto three = [](std::int64_t first) {
    const std::string a = "[" + std::to_string(first) + ", " + std::to_string(first + 1) + ", " +
                          std::to_string(first + 2) + "]";
    return ab_batch(a.c_str(), a.c_str());
  };
  const struct {
    const char* plan;
    const char* rows;  // the `a` values of each delivered batch
    int pulls;         // asked of the source, its end included
  } cases[] = {
      {"select * limit 4", "a=[0,1,2]a=[3]", 2},       // no third pull once the limit is spent
      {"select * limit 0", "", 0},                     // never pulls
      {"select * limit 3", "a=[0,1,2]", 1},
      {"select * offset 5", "a=[5]a=[6,7,8]", 4},      // the last row of the second batch, then the third
      {"select * limit 2 offset 2", "a=[2]a=[3]", 2},
      {"select * offset 9", "", 4},
      {"select a where a <> 4 limit 3 offset 3", "a=[3,5]a=[6]", 3},  // the where runs first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    auto source = counting({three(0), three(3), three(6)});
    Batches reader = applied_plan(c.plan, source);
    ASSERT_NE(reader, nullptr);
    std::string got;
    for (BatchRef batch; reader->ReadNext(&batch).ok() && batch != nullptr;) {
      got += "a=" + squeeze(batch->GetColumnByName("a")->ToString());
    }
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(source->pulls, c.pulls);
  }
  // Offset 0 without a limit is no section: the very reader comes back.
  auto source = counting({three(0)});
  EXPECT_EQ(Plan::apply_limit_offset(source, 0, std::nullopt), source);
}

TEST(PlanStreams, ZeroRowBatchesAreDroppedOnlyUnderAnOffsetOrALimit) {
  const auto run = [](std::string_view plan) {
    return drain(applied_plan(plan, counting({ab_batch("[]", "[]"), ab_batch("[1]", "[2]"), ab_batch("[]", "[]")})));
  };
  EXPECT_EQ(squeeze(run("select * limit 5")), "a=[1]b=[2]");
  // Offset 0 without a limit is no section at all: the batches pass as they come.
  EXPECT_EQ(squeeze(run("select * offset 0")), "a=[]b=[]a=[1]b=[2]a=[]b=[]");
  // A where without a limit keeps delivering what it emptied.
  EXPECT_EQ(squeeze(run("where a > 5")), "a=[]b=[]a=[]b=[]a=[]b=[]");
}

TEST(PlanStreams, OrderBySortsBeforeOrAfterTheSelect) {
  const auto sorted = [](std::string_view plan) {
    return squeeze(drain(applied_plan(plan, counting({ab_batch("[3, 1, null]", "[1, 2, 3]"),
                                                      ab_batch("[2, 1]", "[4, 5]")}))));
  };
  // b is read but not selected: the sort runs on the input, before the select.
  EXPECT_EQ(sorted("select a order by b desc"), "a=[1,2,null,1,3]");
  // x exists only after the select.
  EXPECT_EQ(sorted("select a as x order by x"), "x=[1,1,2,3,null]");
  EXPECT_EQ(sorted("select a as x order by x desc nulls first"), "x=[null,3,2,1,1]");
  // Equal keys keep their input order (the sort is stable).
  EXPECT_EQ(sorted("select b order by a"), "b=[2,5,4,1,3]");
  EXPECT_EQ(sorted("select b order by a nulls first, b desc"), "b=[3,5,2,4,1]");
  // Any term orders, and the where runs first.
  EXPECT_EQ(sorted("select b where a is not null order by a * -1 limit 2"), "b=[1,4]");

  // Under a limit only the rows that can reach it are sorted: ties at the
  // cut stay in input order, before and after the select alike.
  const auto top = [](std::string_view plan) {
    return squeeze(drain(applied_plan(plan, counting({ab_batch("[3, 1, 3]", "[1, 2, 3]"),
                                                      ab_batch("[2, 3, 0]", "[4, 5, 6]")}))));
  };
  EXPECT_EQ(top("select b order by a desc limit 2"), "b=[1,3]");
  EXPECT_EQ(top("select b order by a desc limit 2 offset 1"), "b=[3,5]");
  EXPECT_EQ(top("select b order by a, b desc limit 3"), "b=[6,2,4]");
  EXPECT_EQ(top("select a + 0 as x, b order by x desc limit 4"), "x=[3,3,3,2]b=[1,3,5,4]");
  EXPECT_EQ(top("select b where b > 1 order by a desc limit 1"), "b=[3]");

  // No input batch: one batch of zero rows under the input's schema.
  auto empty = applied_plan("select * order by a", counting({}));
  BatchRef batch;
  ASSERT_TRUE(empty->ReadNext(&batch).ok());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->num_rows(), 0);
  EXPECT_TRUE(batch->schema()->Equals(*ab_schema()));
  ASSERT_TRUE(empty->ReadNext(&batch).ok());
  EXPECT_EQ(batch, nullptr);

  // A key that does not bind fails the application at once.
  auto unknown = Plan::parse("select a order by zz").value().apply_reader(counting({}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().display().find("zz"), std::string::npos) << unknown.error().display();
}

TEST(PlanStreams, ReadSectionsAreSkippedUnderADeleteAndCatalogTargetsRefused) {
  Plan deleting = Plan::parse("select a where a > 1 limit 1").value();
  expression::Write remove;
  remove.verb = expression::WriteVerb::DeleteFrom;
  deleting.write = std::make_shared<const expression::Write>(remove);
  auto source = counting({ab_batch("[1, 2]", "[3, 4]")});
  auto applied = deleting.apply_reader(source);
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  EXPECT_EQ(applied->get(), source.get());

  // A catalog path has no base to resolve against when a plan writes.
  auto written = Plan::parse("insert into db.t select a").value().apply_reader(counting({}));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display().rfind("invalid record value at $.from: ", 0), 0u) << written.error().display();

  // A create section without a target conforms the stream to its columns.
  auto conformed = applied_plan("create (b int32 not null, a)", counting({ab_batch("[1, 2]", "[3, 4]")}));
  EXPECT_EQ(conformed->schema()->ToString(), "b: int32 not null\na: int64");
  EXPECT_EQ(squeeze(drain(conformed)), "b=[3,4]a=[1,2]");
}

TEST(PlanStreams, ExpressionsApplyPlansAndFoldSequences) {
  // A plan step inside a sequence runs over what the step before answered.
  auto source = counting({ab_batch("[1, 2, 3, 4]", "[8, 7, 6, 5]")});
  auto stepped = Expression::parse("where a > 1; select b order by b limit 2").value().apply_reader(source);
  ASSERT_TRUE(stepped.ok()) << stepped.error().display();
  EXPECT_EQ(source->pulls, 2);  // the order by drained its input when it was applied
  EXPECT_EQ(squeeze(drain(*stepped)), "b=[5,6]");

  const auto fold = [](std::string_view text) -> std::string {
    Result<Plan> plan = Plan::from_value(Expression::parse(text).value());
    return plan.ok() ? plan->display() : plan.error().display();
  };
  EXPECT_EQ(fold("where a > 1; select b"), "select b where a > 1");
  EXPECT_EQ(fold("select *; where a > 1; select b"), "select b where a > 1");
  EXPECT_EQ(fold("select b; where a > 1"),
            "invalid record value at $.plan: expected one plan, got a sequence that `where a > 1` cannot fold "
            "into; apply the sequence to a stream instead");
  EXPECT_EQ(fold("select a; select b"),
            "invalid record value at $.plan: expected one plan, got a sequence that `select b` cannot fold "
            "into; apply the sequence to a stream instead");
  EXPECT_NE(fold("where a > 1; select b limit 1").find("`select b limit 1` cannot fold"), std::string::npos);
  EXPECT_EQ(Plan::from_value(Expression::sequence({})).value(), Plan::empty());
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
  // Plans and sequences run through a batch stream and come back as rows.
  EXPECT_EQ(over("where a > 2; select b"), over("select b where a > 2"));
  EXPECT_EQ(over("select b * 10 as c where a > 2 order by b desc limit 1"), "Serie([Int64(180)]);");
  Result<expression::RecordRows> declared =
      Expression::parse("select a limit 1").value().apply_records(std::nullopt, expression::records_of({}));
  ASSERT_FALSE(declared.ok());
  EXPECT_NE(declared.error().display().find("expected a declared schema, or at least one record to infer one from"),
            std::string::npos);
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

// A stream of fixed batches whose pull `fail_at` (counted from 0) fails
// instead, the batches read on after it; it knows whether it was closed and
// whether it is still alive.
class FailingReader final : public ::arrow::RecordBatchReader {
 public:
  FailingReader(std::vector<BatchRef> batches, int fail_at, std::shared_ptr<int> alive)
      : batches_(std::move(batches)), fail_at_(fail_at), alive_(std::move(alive)) {}
  std::shared_ptr<::arrow::Schema> schema() const override { return ab_schema(); }
  ::arrow::Status ReadNext(BatchRef* out) override {
    out->reset();
    if (pulls++ == fail_at_) return ::arrow::Status::IOError("the disk went away");
    if (next_ < batches_.size()) *out = batches_[next_++];
    return ::arrow::Status::OK();
  }
  ::arrow::Status Close() override {
    closed = true;
    return ::arrow::Status::OK();
  }
  int pulls = 0;
  bool closed = false;

 private:
  std::vector<BatchRef> batches_;
  int fail_at_;
  std::shared_ptr<int> alive_;
  std::size_t next_ = 0;
};

// `count` batches of 1 to 64 rows whose rows vary with their position: nulls
// in b every seventh row, every fifth batch empty, every ninth one overflowing
// `a + b` when `overflow` is set.
std::vector<BatchRef> varied_batches(int count, bool overflow) {
  std::vector<BatchRef> out;
  for (int k = 0; k < count; ++k) {
    std::string a = "[";
    std::string b = "[";
    const int rows = k % 5 == 4 ? 0 : 1 + (k * 37) % 64;
    for (int r = 0; r < rows; ++r) {
      const char* sep = r ? ", " : "";
      a += sep + (overflow && k % 9 == 8 && r == rows / 2 ? std::string("9223372036854775807")
                                                          : std::to_string((k + r) % 11));
      b += sep + ((k + r) % 7 == 0 ? std::string("null") : std::to_string((k * r) % 5));
    }
    out.push_back(ab_batch((a + "]").c_str(), (b + "]").c_str()));
  }
  return out;
}

// Each batch filtered alone, as "drain" words a stream.
std::string batch_by_batch(const Filter& filter, const std::vector<BatchRef>& batches) {
  std::string out;
  for (const BatchRef& batch : batches) {
    auto kept = filter.apply_reader(counting({batch}));
    out += drain(*kept, 2);
  }
  return out;
}

// From the second batch on, a pool of several threads filters a window of
// batches ahead; what the stream answers, failures in their places included,
// is what filtering batch by batch answers.
TEST(StreamClauses, FilteringAheadAnswersAsBatchByBatch) {
  const struct {
    const char* where;
    int count;
    bool overflow;
  } cases[] = {
      {"a > 5 and b < 3", 200, false},
      {"a > 100", 60, false},           // every batch delivered empty
      {"a >= 0", 60, false},            // every row kept
      {"b is null or a = 3", 90, false},
      {"a + b > 4", 90, true},          // failing batches, the stream read on past each
      {"a > 5", 2, false},
      {"a > 5", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " over " + std::to_string(c.count));
    const std::vector<BatchRef> batches = varied_batches(c.count, c.overflow);
    const Filter filter = where(c.where);
    const std::string want = batch_by_batch(filter, batches);
    if (c.overflow) {
      ASSERT_NE(want.find("error: "), std::string::npos);
    }
    for (int threads : {1, 2, 6}) {
      SCOPED_TRACE(threads);
      parallel::PoolCapacity capacity(threads);
      auto source = counting(batches);
      auto applied = filter.apply_reader(source);
      ASSERT_TRUE(applied.ok()) << applied.error().display();
      EXPECT_EQ(drain(*applied, 1000), want);
      // Ended, the source is not pulled again.
      const int pulls = source->pulls;
      BatchRef after;
      ASSERT_TRUE((*applied)->ReadNext(&after).ok());
      EXPECT_EQ(after, nullptr);
      EXPECT_EQ(source->pulls, threads == 1 ? pulls + 1 : pulls);
    }
  }
}

TEST(StreamClauses, FilteringAheadPullsAWindowAndKeepsSourceFailuresInPlace) {
  const std::vector<BatchRef> batches = varied_batches(40, false);
  const Filter filter = where("a > 5 and b < 3");
  for (int fail_at : {1, 7, 39, 40}) {
    SCOPED_TRACE(fail_at);
    std::string want;
    {
      parallel::PoolCapacity capacity(1);
      want = drain(filter.apply_reader(std::make_shared<FailingReader>(batches, fail_at, nullptr)).value(), 1000);
    }
    ASSERT_NE(want.find("error: the disk went away"), std::string::npos) << want;
    parallel::PoolCapacity capacity(4);
    auto source = std::make_shared<FailingReader>(batches, fail_at, nullptr);
    auto applied = filter.apply_reader(source).value();
    BatchRef batch;
    ASSERT_TRUE(applied->ReadNext(&batch).ok());
    EXPECT_EQ(source->pulls, 1);  // the first batch is filtered as it is pulled
    // The window is pulled ahead, never past the failure, which comes after
    // the batches before it; the stream then reads on.
    int answered = 1;
    while (applied->ReadNext(&batch).ok()) ++answered;
    EXPECT_EQ(answered, fail_at);
    EXPECT_EQ(source->pulls, fail_at + 1);
    const std::size_t error = want.find("error: ");
    EXPECT_EQ(drain(applied, 1000), want.substr(want.find('\n', error) + 1));
  }
  // Dropped early: what was pulled ahead is let go with the source.
  for (bool close : {false, true}) {
    SCOPED_TRACE(close);
    parallel::PoolCapacity capacity(4);
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> source_alive = alive;
    auto source = std::make_shared<FailingReader>(batches, -1, std::move(alive));
    auto applied = filter.apply_reader(source).value();
    BatchRef batch;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(applied->ReadNext(&batch).ok());
    EXPECT_GT(source->pulls, 3);
    EXPECT_LT(source->pulls, 40);
    if (close) {
      ASSERT_TRUE(applied->Close().ok());
      EXPECT_TRUE(source->closed);
      ASSERT_TRUE(applied->ReadNext(&batch).ok());
      EXPECT_EQ(batch, nullptr);
    }
    source.reset();
    batch.reset();
    EXPECT_FALSE(source_alive.expired());
    applied.reset();
    EXPECT_TRUE(source_alive.expired());
  }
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
