#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/selector.h"
#include "field/field.h"
#include "parser/datatype_text.h"
#include "parser/field_text.h"

namespace tessmar::expression {
namespace {

Projection aliased_term(std::string_view term, std::string_view alias) {
  return Projection::aliased(Term::parse(term).value(), alias);
}

Projection typed_column(std::string_view name, std::string_view dtype, std::optional<bool> nullable = std::nullopt) {
  Projection projection = Projection::of_column(name);
  projection.dtype = tessmar::parser::parse_datatype(dtype).value();
  projection.nullable = nullable;
  return projection;
}

std::string field_failure(const Result<Field>& result) { return result.ok() ? "ok" : result.error().display(); }

TEST(SelectorOperations, ParametersAndColumnsFirstSeenFirst) {
  const Selector selector({aliased_term(":b + a", "x"), aliased_term("concat(lower(B), :a, :b)", "y"), Projection::of_column("c")});
  EXPECT_EQ(selector.parameters(), (std::vector<std::string>{"b", "a"}));
  // B repeats a ignoring ASCII case: the first spelling stays.
  EXPECT_EQ(selector.columns(), (std::vector<std::string>{"a", "B", "c"}));
  EXPECT_TRUE(Selector().parameters().empty() && Selector().columns().empty());
  std::vector<std::string> names = {"Id"};
  push_unique_name(names, "ID");
  push_unique_name(names, "\xc3\xa9");
  push_unique_name(names, "\xc3\x89");  // only ASCII letters fold
  EXPECT_EQ(names, (std::vector<std::string>{"Id", "\xc3\xa9", "\xc3\x89"}));
}

TEST(SelectorOperations, WithProjectionDropsTheStar) {
  const Selector excluding({}, {"x"});
  const Selector added = excluding.with_projection(Projection::of_column("a"));
  EXPECT_EQ(added.display(), "a");
  EXPECT_TRUE(added.excluded().empty());
  EXPECT_EQ(excluding.display(), "* exclude (x)");  // unchanged
  EXPECT_EQ(Selector{"a"}.with_projection(aliased_term("b + 1", "c")).display(), "a, b + 1 as c");
}

TEST(SelectorOperations, ExpandsTheStarAgainstAStructRoot) {
  const Field root = tessmar::parser::parse_field("row struct(a int64, b utf8, c bool)").value();
  const auto names = [](const std::vector<Projection>& projections) {
    std::vector<std::string> out;
    for (const Projection& p : projections) out.push_back(p.display());
    return out;
  };
  EXPECT_EQ(names(Selector().expand(root)), (std::vector<std::string>{"a", "b", "c"}));
  // Exclusion ignores ASCII case; a name the root lacks changes nothing.
  EXPECT_EQ(names(Selector({}, {"A", "zz"}).expand(root)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(names(Selector{"c", "zz"}.expand(root)), (std::vector<std::string>{"c", "zz"}));
  EXPECT_TRUE(Selector().expand(tessmar::parser::parse_field("row int64").value()).empty());
}

TEST(SelectorOperations, DeclaresARootWithoutRows) {
  Projection tagged = typed_column("c", "int64");
  tagged.metadata = FieldMetadata::from_pairs({{"k", "v"}}).value();
  const Result<Field> root = Selector({typed_column("a", "int32", false), typed_column("b", "utf8"), tagged}).declared_field("t");
  ASSERT_TRUE(root.ok()) << field_failure(root);
  EXPECT_EQ(root->name(), "t");
  EXPECT_FALSE(root->nullable());
  EXPECT_TRUE(root->metadata().empty_map());
  const std::span<const Field> columns = root->dtype().children();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].summary_text(false), Field(SmallString("a"), tessmar::parser::parse_datatype("int32").value(), false).summary_text(false));
  EXPECT_TRUE(columns[1].nullable());
  EXPECT_EQ(columns[2].metadata().get_by_key("k"), std::optional<std::string_view>("v"));
  EXPECT_TRUE(Selector().declared_field("t")->dtype().children().empty());

  Projection computed_typed = aliased_term("a + 1", "b");
  computed_typed.dtype = tessmar::parser::parse_datatype("int64").value();
  const struct {
    Selector selector;
    std::string refusal;
  } refused[] = {
      {Selector{"a"},
       "invalid record value at $.a: expected a declared datatype for a column declared without rows to type it "
       "against, got `a`"},
      {Selector({computed_typed}),
       "invalid record value at $.b: expected a declared datatype for a column declared without rows to type it "
       "against, got `a + 1`"},
      {Selector({typed_column("a", "int32"), typed_column("A", "int64")}),
       "invalid record value at $.A: expected every column to publish its own name, got \"A\" twice"},
  };
  for (const auto& c : refused) EXPECT_EQ(field_failure(c.selector.declared_field("t")), c.refusal) << c.selector.display();
}

TEST(SelectorOperations, FromFieldDeclaresEachChild) {
  const Field root = tessmar::parser::parse_field("t struct(a int32 not null, b utf8)").value();
  const Selector selector = Selector::from_field(root);
  ASSERT_EQ(selector.size(), 2u);
  EXPECT_EQ(selector.projections()[0].column_name(), std::optional<std::string_view>("a"));
  EXPECT_EQ(selector.projections()[0].nullable, std::optional<bool>(false));
  EXPECT_EQ(selector.projections()[1].nullable, std::optional<bool>(true));
  // The root it declares again is the root.
  const Result<Field> again = selector.declared_field("t");
  ASSERT_TRUE(again.ok()) << field_failure(again);
  EXPECT_TRUE(Field::equals(*again, Field(root).with_nullable(false), true));
  EXPECT_TRUE(Selector::from_field(tessmar::parser::parse_field("t int64").value()).is_all());
}

TEST(SelectorJson, RoundTripsEveryShape) {
  Projection full = aliased_term("x + 1", "y");
  full.dtype = tessmar::parser::parse_datatype("int64").value();
  full.nullable = false;
  full.metadata = FieldMetadata::from_pairs({{"k", "v"}}).value();
  const Selector cases[] = {
      Selector(), Selector({}, {"a", "b \"c\""}), Selector{"a", "b"}, Selector({full, Projection::of_column("z")}),
  };
  for (const Selector& selector : cases) {
    const Result<std::string> text = selector.to_json();
    ASSERT_TRUE(text.ok()) << selector.display();
    const Result<Selector> again = Selector::from_json(*text);
    ASSERT_TRUE(again.ok()) << *text << ": " << again.error().display();
    EXPECT_EQ(*again, selector) << *text;
  }
  EXPECT_EQ(*Selector().to_json(), "{}");
  EXPECT_EQ(*Selector({}, {"a"}).to_json(), "{\"exclude\":[\"a\"]}");
}

TEST(SelectorJson, RefusesBadDocuments) {
  const std::string column = Term::column("a").to_json().value();
  EXPECT_TRUE(Selector::from_json("{} \t\r\n")->is_all());
  const std::pair<std::string, std::string> cases[] = {
      {"{} x", "trailing characters"},
      {"[]", "invalid type: sequence, expected struct Selector"},
      {R"({"projections":[{"alias":"a"}]})", "missing field `term`"},
      {R"({"exclude":[],"exclude":[]})", "duplicate field `exclude`"},
      {R"({"projections":[{"term":)" + column + R"(,"alias":"a","alias":"b"}]})", "duplicate field `alias`"},
      {R"({"projection":[]})", "unknown field `projection`, expected `projections` or `exclude`"},
      {R"({"projections":[{"term":)" + column + R"(,"nullable":1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"projections":[{"term":)" + column + R"(,"dtype":"nope"}]})", ""},
      {R"({"projections":[{"term":{"nope":1}}]})", ""},
  };
  for (const auto& [text, message] : cases) {
    const Result<Selector> read = Selector::from_json(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().kind(), ErrorKind::Json) << text << ": " << read.error().display();
    EXPECT_NE(read.error().display().find(message), std::string::npos) << text << ": " << read.error().display();
  }
  // A term nested past the budget is refused after the document was read.
  Term term = Term::column("a");
  for (int i = 0; i < 40; ++i) term = Term::not_(std::move(term));
  const Result<Selector> over = Selector::from_json(R"({"projections":[{"term":)" + *term.to_json() + "}]}");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().display(), term.check_budget().error().display());
}

}  // namespace
}  // namespace tessmar::expression
