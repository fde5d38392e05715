#include "expression/selector.h"

#include <gtest/gtest.h>

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "arrow/root_schema.h"
#include "arrow/testing_json.h"
#include "field/field.h"

namespace tessmar::expression {
namespace {

TEST(SelectorTest, ReadsTheLeastClauseAndDisplaysItBack) {
  const struct {
    std::string_view text;
    std::string_view display;
    std::vector<std::string_view> keys;
  } cases[] = {
      {"id, name", "id, name", {"id", "name"}},
      {"select id", "id", {"id"}},
      {"SELECT a AS b, c", "a as b, c", {"a", "c"}},
      {"*", "*", {}},
      {"select * exclude (a, \"b c\")", "* exclude (a, \"b c\")", {}},
      {"* EXCEPT (a)", "* exclude (a)", {}},
      {"a as b as c", "a as c", {"a"}},
      {"\"my col\", \"as\", \"say \"\"hi\"\"\"", "\"my col\", \"as\", \"say \"\"hi\"\"\"", {"my col", "as", "say \"hi\""}},
      {" \"é\" ,\t\"É\"\n", "\"é\", \"É\"", {"é", "É"}},
      {"_x1", "_x1", {"_x1"}},
  };
  for (const auto& c : cases) {
    Result<Selector> selector = Selector::parse(c.text);
    ASSERT_TRUE(selector.ok()) << c.text << ": " << selector.error().display();
    EXPECT_EQ(selector->display(), c.display) << c.text;
    std::vector<std::string> keys;
    for (const Projection& p : selector->projections()) keys.push_back(p.to_text());
    EXPECT_EQ(keys, std::vector<std::string>(c.keys.begin(), c.keys.end())) << c.text;
    EXPECT_EQ(Selector::parse(selector->display()).value(), *selector) << c.text;
  }
}

Field bind_root();

TEST(SelectorTest, ReadsTermsAndRefusesBrokenLists) {
  const Selector computed = Selector::parse("a + 1, b.c, m['k'], x[0], lower(n) as l").value();
  std::vector<std::string> names;
  for (const Projection& p : computed.projections()) names.push_back(p.published_name());
  EXPECT_EQ(names, (std::vector<std::string>{"a + 1", "c", "k", "x[0]", "l"}));
  EXPECT_EQ(computed.display(), "a + 1, b.c, m['k'], x[0], lower(n) as l");
  EXPECT_FALSE(computed.projections()[0].is_plain_column());
  for (const std::string_view text : {"", "select", "a,", ", a", "a as", "* exclude a", "* exclude (a", "\"open",
                                      "a, *", "* , a", "* exclude ()"}) {
    const Result<Selector> selector = Selector::parse(text);
    ASSERT_FALSE(selector.ok()) << text;
    EXPECT_NE(selector.error().as<err::Parse>(), nullptr) << text;
  }
  // Binding waits for plain columns.
  EXPECT_EQ(computed.bind(bind_root()).error().display(),
            "filesystem \"expression language\" does not support binding projections other than plain columns with "
            "optional aliases");
}

TEST(SelectorTest, SequencesAreProjectionsAndCopiesShare) {
  const Selector keys = Selector::from_value(Scalar::serie({Scalar::utf8("id"), Scalar::utf8("name as n")})).value();
  EXPECT_EQ(keys.display(), "id, name as n");
  EXPECT_TRUE(Selector::from_value(Scalar::serie({})).value().empty());
  EXPECT_FALSE(Selector::from_value(Scalar::serie({Scalar::utf8("a"), Scalar::utf8("b -")})).ok());
  const Selector copy = keys;
  EXPECT_EQ(copy.projections().data(), keys.projections().data());
  EXPECT_EQ((Selector{"id", "name"}), Selector::parse("id, name").value());
}

TEST(SelectorTest, WithoutColumnsDropsPlainKeysIgnoringCaseAndAliases) {
  const Selector keys = Selector::parse("id, Year as y, day").value();
  const std::vector<std::string> year = {"year"};
  EXPECT_EQ(keys.without_columns(year).display(), "id, day");
  const std::vector<std::string> all = {"ID", "year", "DAY"};
  EXPECT_TRUE(keys.without_columns(all).empty());
  const std::vector<std::string> none = {"y", "other"};
  const Selector kept = keys.without_columns(none);
  EXPECT_EQ(kept.projections().data(), keys.projections().data());
  EXPECT_TRUE(Selector::parse("* exclude (a)").value().without_columns({}).excluded().empty());
}


Field bind_root() {
  const auto schema = ::arrow::schema({::arrow::field("id", ::arrow::int64()), ::arrow::field("Name", ::arrow::utf8()),
                                     ::arrow::field("day", ::arrow::date32())});
  return arrow_records::root_field_from_schema("row", *schema).value();
}

// Binding resolves names against the root's columns: outputs, identity and
// the output root's children follow the clause.
TEST(SelectorTest, BindsAgainstARecordRoot) {
  const struct {
    std::string_view text;
    std::vector<int> columns;
    std::vector<std::string_view> names;
    bool identity;
  } cases[] = {
      {"*", {0, 1, 2}, {"id", "Name", "day"}, true},
      {"id, Name, day", {0, 1, 2}, {"id", "Name", "day"}, true},
      {"id, name, day", {0, 1, 2}, {"id", "Name", "day"}, true},  // ASCII case
      {"* exclude (name)", {0, 2}, {"id", "day"}, false},
      {"day, id", {2, 0}, {"day", "id"}, false},
      {"id as key", {0}, {"key"}, false},
      {"id, id as again", {0, 0}, {"id", "again"}, false},
  };
  const Field root = bind_root();
  for (const auto& c : cases) {
    Result<BoundSelector> bound = Selector::parse(c.text).value().bind(root);
    ASSERT_TRUE(bound.ok()) << c.text << ": " << bound.error().display();
    std::vector<int> columns;
    std::vector<std::string_view> names;
    for (const BoundProjection& p : bound->projections()) {
      columns.push_back(p.column);
      names.push_back(p.name);
    }
    EXPECT_EQ(columns, c.columns) << c.text;
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(bound->is_identity(), c.identity) << c.text;
    ASSERT_EQ(bound->output_root().dtype().children().size(), c.names.size()) << c.text;
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      EXPECT_EQ(bound->output_root().dtype().children()[k].name(), c.names[k]) << c.text;
    }
  }
  for (const auto& [text, reason] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"nope", "expected a column of the record root, got nope"},
           {"* exclude (nope)", "expected a column of the record root, got nope"},
           {"id, ID", "expected each output column once, got id twice"},
           {"id, day as ID", "expected each output column once, got ID twice"}}) {
    Result<BoundSelector> bound = Selector::parse(text).value().bind(root);
    ASSERT_FALSE(bound.ok()) << text;
    EXPECT_EQ(bound.error().display(), "invalid record value at $: " + std::string(reason)) << text;
  }
}

TEST(SelectorTest, BoundSelectorTakesTheColumnsOfABatch) {
  const Field root = bind_root();
  const BoundSelector bound = Selector::parse("day, id as key").value().bind(root).value();
  const auto schema = arrow_records::root_field_to_schema(root).value();
  const auto batch = ::arrow::RecordBatch::Make(
      schema, 2,
      {ArrayFromJson(::arrow::int64(), "[1, 2]"), ArrayFromJson(::arrow::utf8(), R"(["a", "b"])"),
       ArrayFromJson(::arrow::date32(), "[10, 11]")});
  Result<std::vector<std::shared_ptr<::arrow::Array>>> columns = bound.apply_batch(*batch);
  ASSERT_TRUE(columns.ok()) << columns.error().display();
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0], batch->column(2));
  EXPECT_EQ((*columns)[1], batch->column(0));
  // A batch holding the column with another type does not fit.
  const auto other = ::arrow::RecordBatch::Make(
      ::arrow::schema({::arrow::field("id", ::arrow::utf8()), ::arrow::field("day", ::arrow::date32())}), 1,
      {ArrayFromJson(::arrow::utf8(), R"(["x"])"), ArrayFromJson(::arrow::date32(), "[1]")});
  Result<std::vector<std::shared_ptr<::arrow::Array>>> refused = bound.apply_batch(*other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "invalid record value at $: expected every value to fit the required column key");
}

}  // namespace
}  // namespace tessmar::expression
