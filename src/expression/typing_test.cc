/*
 * Checks the types, nullability, names and refusal texts that terms get against a struct root,
 * without reading a row. Term and type texts go through the parser helpers, then either through
 * output_field against one shared schema or straight into the typing functions. Rows that should
 * type are run a second time through simplify and bind, so that typing and binding cannot drift
 * apart. Refusals are compared by their exact wording, which makes the messages part of the tested
 * behaviour. Arity, column lookup, list cutting, arithmetic, branch merging and unification are
 * then tested directly, partly with trees and calls built by hand.
 */
#include "expression/typing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/bound.h"
#include "expression/field_path.h"
#include "expression/term.h"
#include "field/field.h"
#include "parser/datatype_text.h"

namespace tessmar {
namespace {
namespace typing_cases {

using expression::typing::arithmetic_type;
using expression::typing::column_index;
using expression::typing::merge_branch_type;

// Returns a value, so it cannot use ASSERT, which needs a void function. A text that does not
// parse is recorded as a failure and the default type, which is null, stands in for it; later
// mismatches in the same test may only follow from that first failure.
DataType type_of(std::string_view text) {
  Result<DataType> dtype = parser::parse_datatype(text);
  EXPECT_TRUE(dtype.ok()) << text;
  return dtype.ok() ? *dtype : DataType();
}

// Falls back to the literal false after recording a failure, for the same reason as type_of. The
// error is read only when the result is not ok, as the conditional in the message ensures.
Term parsed(std::string_view text) {
  Result<Term> term = Term::parse(text);
  EXPECT_TRUE(term.ok()) << text << ": " << (term.ok() ? "" : term.error().display());
  return term.ok() ? *term : Term::literal_bool(false);
}

// Borrows both texts, so they must stay alive until root_of has run. String literals do; a caller
// that passes c_str() has to keep the string.
struct Column {
  const char* name;
  const char* dtype;
  bool nullable;
};

// Children keep the order of the list, and that order is what column_index answers with and what
// the refusal for an unknown column prints. The call to value() assumes the struct is accepted, so
// columns must be ones that new_struct allows.
Field root_of(const std::vector<Column>& columns) {
  std::vector<Field> children;
  for (const Column& column : columns) children.emplace_back(SmallString(column.name), type_of(column.dtype), column.nullable);
  return Field(SmallString("row"), DataType::new_struct(std::move(children)).value(), false);
}

// One schema for every table: plain columns non-nullable unless their name
// says otherwise ("n..." nullable).
const Field& schema() {
  // Built once, on the first call, and shared by the tests. Order matters beyond readability: the
  // refusal for a missing column lists the names from the start and cuts at 64 bytes. Here "i, ni,
  // " up to "date, " takes 63 bytes, so only the "d" of date_ms still fits before the ellipsis.
  // Adding, renaming or moving a column up to date_ms changes that expected text. Names must also
  // stay distinct when ASCII case is ignored, or looking them up becomes ambiguous.
  static const Field root = root_of({
      {"i", "int64", false},
      {"ni", "int64", true},
      {"i32", "int32", false},
      {"u", "uint32", false},
      {"t", "utf8", false},
      {"nt", "utf8", true},
      {"b", "boolean", false},
      {"nb", "boolean", true},
      {"db", "dictionary<int32,boolean>", false},
      {"dt", "dictionary<int8,utf8>", false},
      {"dn", "dictionary<int8,int32>", false},
      {"f", "float64", false},
      {"d1", "decimal128(10,2)", false},
      {"d2", "decimal128(12,4)", false},
      {"big", "decimal128(38,10)", false},
      {"date", "date32", false},
      {"date_ms", "date64", false},
      {"ts_us", "datetime64(us)", false},
      {"ts_ns", "datetime64(ns)", false},
      {"tm", "time32(s)", false},
      {"du", "duration32(s)", false},
      {"du_ms", "duration64(ms)", false},
      {"fb", "fixed_binary(4)", false},
      {"m", "map<utf8,int64>", false},
      {"l", "list<int64>", false},
      {"ls", "list<struct<x: int64, y: utf8>>", false},
      {"dl", "dictionary<int32,list<int64>>", false},
      {"st", "struct<x: int32>", false},
      {"url", "url", false},
  });
  return root;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. The
// prefix is removed once: a reason that itself begins with the same words, as for geo.dist, keeps
// its own copy. Any other error comes back whole, so a comparison with an expected reason fails
// and shows the full text.
std::string reason_of(const Error& error) {
  const std::string text = error.display();
  const std::string prefix = "invalid record value at $: ";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

// The nullable flag is that of the output field itself. Nullability of elements and members is
// written inside dtype, where a child is nullable unless marked "not null": list<int64> and
// list<int64 not null> are different answers.
struct Typed {
  const char* term;
  const char* dtype;
  bool nullable;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Typed.
// It makes a failing case show its term instead of the raw bytes of the struct.
void PrintTo(const Typed& c, std::ostream* os) { *os << c.term; }

class OutputFieldTest : public testing::TestWithParam<Typed> {};

// The name is compared with the display of the parsed term, not with the text in the table, so a
// row may be spelled differently from how the term prints itself.
TEST_P(OutputFieldTest, TypesTheTerm) {
  const Term term = parsed(GetParam().term);
  Result<Field> field = term.output_field(schema());
  ASSERT_TRUE(field.ok()) << field.error().display();
  EXPECT_EQ(field->dtype(), type_of(GetParam().dtype)) << field->dtype().display();
  EXPECT_EQ(field->nullable(), GetParam().nullable);
  EXPECT_EQ(field->name(), term.display());
}

// Binding types every node by the same rules: the bound root is the field
// the simplified term's own typing answers.
TEST_P(OutputFieldTest, AgreesWithTheBoundRoot) {
  // Simplifying comes before both calls, because it may change the shape of the term and with it
  // the name. Comparing the bound root with the typing of the unsimplified term could then differ
  // in name alone.
  const Term term = parsed(GetParam().term).simplify();
  Result<Bound> bound = term.bind(schema());
  ASSERT_TRUE(bound.ok()) << bound.error().display();
  Result<Field> typed = term.output_field(schema());
  ASSERT_TRUE(typed.ok()) << typed.error().display();
  EXPECT_EQ(typed->dtype().display(), bound->field().dtype().display()) << bound->term().display();
  EXPECT_EQ(typed->nullable(), bound->field().nullable()) << bound->term().display();
  EXPECT_EQ(typed->name(), bound->field().name()) << bound->term().display();
}

// Nullability is worth tracing. A case without else is nullable, while a nullable condition alone,
// as in "case when nb then 1 else 2 end", is not enough. In the coalesce rows the last argument
// decides: coalesce(nt, 'x') is not nullable, coalesce('x', nt) is. Steps past a column are
// nullable even where the column is not. For decimals, d1 + d2 has 8 integer digits on both sides,
// the larger scale 4 and one digit for the carry, giving decimal128(13,4); big * big adds the
// scales to 20 and stops at precision 38.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputFieldTest,
    testing::Values(
        // Literals and logic.
        Typed{"null", "null", true}, Typed{"1", "int64", false}, Typed{"'x'", "utf8", false},
        Typed{"b and nb", "boolean", true}, Typed{"b or null", "boolean", true}, Typed{"not b", "boolean", false},
        Typed{"not nb", "boolean", true}, Typed{"db = true", "boolean", false},
        // Comparisons, memberships, ranges.
        Typed{"ni = null", "boolean", true}, Typed{"ni is distinct from null", "boolean", false},
        Typed{"ni is not distinct from i", "boolean", false}, Typed{"i < u", "boolean", false},
        Typed{"i32 = f", "boolean", false}, Typed{"dt = 'a'", "boolean", false},
        Typed{"i in (1, 2, null)", "boolean", true}, Typed{"i in ()", "boolean", false},
        Typed{"i between 1 and ni", "boolean", true}, Typed{"ni is null", "boolean", false},
        Typed{"t is not null", "boolean", false}, Typed{"nt like 'a%'", "boolean", true},
        Typed{"dt ilike 'a%'", "boolean", false}, Typed{"url like 'http%'", "boolean", false},
        Typed{"nt glob 'a*'", "boolean", true},
        // Arithmetic and negation.
        Typed{"i + i32", "int64", false}, Typed{"i32 * f", "float64", false}, Typed{"ni - 1", "int64", true},
        Typed{"d1 + d2", "decimal128(13,4)", false}, Typed{"d1 / i32", "decimal128(14,6)", false},
        Typed{"big * big", "decimal128(38,20)", false}, Typed{"d1 % d2", "decimal128(12,4)", false},
        Typed{"d1 + null", "decimal128(11,2)", true}, Typed{"date - date_ms", "duration64(ms)", false},
        Typed{"ts_us - ts_ns", "duration64(ns)", false}, Typed{"date - date", "duration64(d)", false},
        Typed{"ts_us + du", "datetime64(us)", false}, Typed{"du + ts_us", "datetime64(us)", false},
        Typed{"i32 * du", "duration32(s)", false}, Typed{"du / i", "duration32(s)", false},
        Typed{"du + du_ms", "duration64(ms)", false}, Typed{"-i", "int64", false}, Typed{"-du", "duration32(s)", false},
        Typed{"-d1", "decimal128(10,2)", false},
        // Wrappers are looked through for decisions and kept where a type passes unchanged.
        Typed{"-dn", "dictionary<int8,int32>", false}, Typed{"dn + 1", "int64", false},
        Typed{"case when b then dt end", "dictionary<int8,utf8>", true}, Typed{"coalesce(dn)", "dictionary<int8,int32>", false},
        Typed{"coalesce(dn, i)", "int64", false}, Typed{"upper(dt)", "utf8", false},
        // Casts, case, constructors.
        Typed{"cast(i as utf8)", "utf8", false}, Typed{"try_cast(i as utf8)", "utf8", true},
        Typed{"cast(ni as int8)", "int8", true},
        Typed{"case when b then i end", "int64", true}, Typed{"case when b then i32 else i end", "int64", false},
        Typed{"case when b then i else ni end", "int64", true}, Typed{"case when nb then 1 else 2 end", "int64", false},
        Typed{"struct(i as a, nt as b)", "struct<a: int64 not null, b: utf8>", false},
        Typed{"[i, ni]", "list<int64>", false}, Typed{"[i32, i]", "list<int64 not null>", false},
        Typed{"[]", "list<null not null>", false}, Typed{"{'k': ni}", "map<utf8, int64>", false},
        // Paths past the column.
        Typed{"st.x", "int32", true}, Typed{"m['k']", "int64", true}, Typed{"l[0]", "int64", true},
        Typed{"l[1:2]", "list<int64>", true}, Typed{"ls[x > 1]", "list<struct<x: int64, y: utf8>>", true},
        Typed{"ls[y like 'a%' and x > 0]", "list<struct<x: int64, y: utf8>>", true},
        // Built-in functions.
        Typed{"lower(t)", "utf8", false}, Typed{"upper(nt)", "utf8", true}, Typed{"lower(null)", "utf8", true},
        Typed{"trim(url)", "utf8", false}, Typed{"substring(t, 1, 2)", "utf8", false},
        Typed{"length(fb)", "int64", false}, Typed{"length(dt)", "int64", false},
        Typed{"starts_with(t, 'a')", "boolean", false}, Typed{"contains(nt, t)", "boolean", true},
        Typed{"concat('a')", "utf8", false}, Typed{"concat(t, nt, 'x')", "utf8", true},
        Typed{"year(date)", "int32", false}, Typed{"month(ts_us)", "int32", false}, Typed{"day(tm)", "int32", false},
        Typed{"hour(du_ms)", "int32", false}, Typed{"truncate(ts_us, 'day')", "datetime64(us)", false},
        Typed{"coalesce(nt, 'x')", "utf8", false}, Typed{"coalesce('x', nt)", "utf8", true},
        Typed{"coalesce(i32, ni, i)", "int64", false}, Typed{"if_null(ni, 0)", "int64", false},
        Typed{"size(l)", "int64", false}, Typed{"size(dl)", "int64", false}, Typed{"size(m)", "int64", false},
        Typed{"get(m, 'k')", "int64", true}, Typed{"get(l, 2)", "int64", true}, Typed{"get(l, i)", "int64", true},
        Typed{"get(st, 'X')", "int32", true}, Typed{"slice(l, 1, null)", "list<int64>", true},
        Typed{"slice(l, i)", "list<int64>", true}));

// The reason is what reason_of leaves, compared as a whole. Types in it use their display
// spelling, such as dictionary(int32,boolean), and not the angle-bracket spelling that the parser
// reads in the other tables.
struct Refused {
  const char* term;
  const char* reason;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.term; }

class OutputFieldRefusalTest : public testing::TestWithParam<Refused> {};

// On an unexpected success the message prints the type that was produced; the error is read only
// after the assertion has shown there is one.
TEST_P(OutputFieldRefusalTest, RefusesWithTheReason) {
  Result<Field> field = parsed(GetParam().term).output_field(schema());
  ASSERT_FALSE(field.ok()) << field->dtype().display();
  EXPECT_EQ(field.error().kind(), ErrorKind::InvalidRecord);
  EXPECT_EQ(reason_of(field.error()), GetParam().reason);
}

// Several rows also fix the order of checks. In "missing + t" the unknown column is reported
// before the text operand could be, and geo.dist(i, missing) fails at the registry lookup, so its
// missing argument is never reached. "b or db" is refused because logic does not look through a
// dictionary, although "db = true" is accepted as a comparison. Each row must keep the fault it
// targets as the first one met, or a different reason is returned.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputFieldRefusalTest,
    testing::Values(
        Refused{":p + 1", "expected parameter :p to be supplied before typing"},
        Refused{"i and b", "expected a boolean operand in i and b, got int64"},
        Refused{"b or db", "expected a boolean operand in b or db, got dictionary(int32,boolean)"},
        Refused{"not t", "expected a boolean operand in not t, got utf8"},
        Refused{"i = t", "expected comparable operands, got int64 = utf8"},
        Refused{"d1 is distinct from f", "expected comparable operands, got decimal128(10,2) is distinct from float64"},
        Refused{"date < ts_us", "expected comparable operands, got date32 < datetime64(us)"},
        Refused{"url = t", "expected comparable operands, got url = utf8"},
        Refused{"i in (1, 'a')", "expected every `in` value to be comparable with int64, got utf8"},
        Refused{"i between 'a' and 2", "expected `between` bounds comparable with int64, got utf8"},
        Refused{"i between 1 and 'b'", "expected `between` bounds comparable with int64, got utf8"},
        Refused{"i like 'a'", "expected text on both sides of a pattern match, got int64"},
        Refused{"t glob fb", "expected text on both sides of a pattern match, got fixed_binary(4)"},
        Refused{"t + 1", "expected arithmetic operands that share a type, got utf8 + int64"},
        Refused{"ts_us + ts_us", "expected arithmetic operands that share a type, got datetime64(us) + datetime64(us)"},
        Refused{"i / du", "expected arithmetic operands that share a type, got int64 / duration32(s)"},
        Refused{"du * du", "expected arithmetic operands that share a type, got duration32(s) * duration32(s)"},
        Refused{"b + b", "expected arithmetic operands that share a type, got boolean + boolean"},
        Refused{"d1 + f", "expected arithmetic operands that share a type, got decimal128(10,2) + float64"},
        Refused{"-u", "expected a signed number to negate, got uint32"},
        Refused{"-null", "expected a signed number to negate, got null"},
        Refused{"case when i then 1 end", "expected a boolean operand in case when i then 1 end, got int64"},
        Refused{"case when b then 1 else 'x' end",
                "expected every branch of case when b then 1 else 'x' end to share a type, got int64 and utf8"},
        Refused{"[1, 'a']", "expected every branch of [1, 'a'] to share a type, got int64 and utf8"},
        Refused{"{'a': 1, 2: 1}", "expected every branch of {'a': 1, 2: 1} to share a type, got utf8 and int64"},
        Refused{"st.z", "expected a child of struct(field(\"x\",int32,nullable=true,metadata={})), got \"z\""},
        Refused{"l[x > 1]",
                "expected a serie of structs to keep elements of by a predicate, got serie(field(\"item\",int64,"
                "nullable=true,metadata={}))"},
        Refused{"ls[x + 1]", "expected a boolean predicate to keep serie elements by, got [x + 1] of int64"},
        Refused{"ls[z > 1]", "expected a column the schema declares, got z; it has x, y"},
        // The first failure in source order wins.
        Refused{"missing + t", "expected a column the schema declares, got missing; it has i, ni, i32, u, t, nt, b, "
                               "nb, db, dt, dn, f, d1, d2, big, date, d\u2026"},
        Refused{"(i and b) or t", "expected a boolean operand in i and b, got int64"},
        // Functions: arity before argument typing, then each rule.
        Refused{"lower(i)", "expected text for lower, got int64"},
        Refused{"substring(i, 1)", "expected text for substring, got int64"},
        Refused{"length(i32)", "expected text or bytes for length, got int32"},
        Refused{"ends_with(t, 1)", "expected text for ends_with, got int64"},
        Refused{"concat('a', 1)", "expected text for concat, got int64"},
        Refused{"year(t)", "expected a date or a timestamp for year, got utf8"},
        Refused{"coalesce(i, t)", "expected every branch of coalesce(i, t) to share a type, got int64 and utf8"},
        Refused{"size(st)", "expected a serie or a map for size, got struct(field(\"x\",int32,nullable=true,metadata={}))"},
        Refused{"get(m, 1.5)", "expected a key comparable with utf8, got float64"},
        Refused{"get(i, 1)", "expected a serie to index into, got int64"},
        Refused{"slice(l, 'a')", "expected a whole position to slice at, got utf8"},
        Refused{"slice(t, 1)", "expected a serie to take a range of, got utf8"},
        // The lookup's whole text is the reason, before any argument is typed.
        Refused{"geo.dist(i, missing)", "invalid record value at $: expected a registered function for geo.dist, "
                                        "got none; register it before binding"}));

// Shares its suite name with the parameterised fixture without a clash, since those cases are
// registered under Kinds/OutputFieldTest. A path of one column answers the schema's field: asked
// for as PRICE, it is still named price and keeps its nullability and metadata.
TEST(OutputFieldTest, ColumnKeepsItsOwnFieldAndSpelling) {
  std::vector<Field> children;
  Field price = Field(SmallString("price"), type_of("decimal128(10,2)"), true);
  price = std::move(price).with_metadata_entry(MetadataEntry{"description", "euro price"}).value();
  // Copied rather than moved, because price is still needed below to compare the metadata.
  children.push_back(price);
  const Field root(SmallString("row"), DataType::new_struct(std::move(children)).value(), false);
  Result<Field> field = Term::column("PRICE").output_field(root);
  ASSERT_TRUE(field.ok()) << field.error().display();
  EXPECT_EQ(field->name(), "price");
  EXPECT_TRUE(field->nullable());
  EXPECT_EQ(field->metadata_map().size(), price.metadata_map().size());
  // A longer path is named by the path's text.
  Result<Field> nested = parsed("ls[0].X").output_field(schema());
  ASSERT_TRUE(nested.ok()) << nested.error().display();
  EXPECT_EQ(nested->name(), "ls[0].X");
  EXPECT_EQ(nested->dtype(), type_of("int64"));
}

TEST(OutputFieldTest, EdgeShapesOfTheTree) {
  // And and or without operands are built only by hand.
  for (const Term& empty : {Term::make(Term::And{}), Term::make(Term::Or{})}) {
    // With no operand there is nothing that could be null, so the answer is a plain boolean. This
    // pins the starting value of the fold over operands.
    Result<Field> field = empty.output_field(schema());
    ASSERT_TRUE(field.ok()) << field.error().display();
    EXPECT_EQ(field->dtype(), DataType(DataTypeTag::Boolean));
    EXPECT_FALSE(field->nullable());
  }
  Result<Field> row = Term::make(Term::Path{}).output_field(schema());
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(reason_of(row.error()), "expected a path to start at a column, got the row itself");
  // A path has to begin with a column name because the root is a struct looked up by name. An
  // index in first place is refused, and the reason shows the step itself, [3].
  const Term indexed = Term::make(Term::Path{SharedArray<FieldSegment>({FieldSegment::index(3)})});
  Result<Field> step = indexed.output_field(schema());
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(reason_of(step.error()), "expected a path to start at a column, got the step [3]");
  // A struct constructor refuses duplicate member names through the struct check.
  EXPECT_FALSE(parsed("struct(1 as a, 2 as a)").output_field(schema()).ok());
  // The empty map: utf8 keys, null values.
  Result<Field> map = parsed("{}").output_field(schema());
  ASSERT_TRUE(map.ok()) << map.error().display();
  // A reference into the type held by map, so map has to outlive it. The entries are a struct with
  // the key as child 0 and the value as child 1; the default DataType compared below is null.
  const Field& entries = map->dtype().entries();
  EXPECT_EQ(entries.dtype().child_at(0).dtype(), DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(entries.dtype().child_at(1).dtype(), DataType());
  // A term over the budget is refused before any column is looked up.
  Term deep = Term::column("missing");
  // Forty nested negations exceed the term budget. The column under them does not exist, so the
  // error kind tells which check ran first: a lookup would give InvalidRecord, while the budget
  // gives Parse.
  for (int i = 0; i < 40; ++i) deep = Term::not_(std::move(deep));
  Result<Field> over = deep.output_field(schema());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), ErrorKind::Parse);
}

// The lower call combines a wrong count with an unknown column, and the count must be the fault
// reported. Typing the arguments first would name the missing column instead.
TEST(FunctionTypingTest, ChecksTheArityBeforeTypingAnArgument) {
  // The grammar refuses these counts too, so the calls are built by hand.
  const auto call = [](GrammarFunction function, std::vector<Term> arguments) {
    return Term::function_call(FunctionRef::of(function), std::move(arguments));
  };
  struct Count {
    Term term;
    const char* reason;
  };
  // Concat has no practical upper bound: the number in its reason is the largest 64-bit
  // std::size_t, so the expected text holds where size_t has 64 bits.
  const Count counts[] = {
      {call(GrammarFunction::Substring, {parsed("'abc'")}), "expected substring to take 2 to 3 arguments, got 1"},
      {call(GrammarFunction::Lower, {Term::column("missing"), Term::column("t")}),
       "expected lower to take 1 to 1 arguments, got 2"},
      {call(GrammarFunction::Concat, {}), "expected concat to take 1 to 18446744073709551615 arguments, got 0"},
  };
  for (const Count& count : counts) {
    Result<Field> field = count.term.output_field(schema());
    ASSERT_FALSE(field.ok());
    EXPECT_EQ(reason_of(field.error()), count.reason);
  }
}

// The root holds Price and PRICE, which are equal once case is ignored, so asking for price finds
// two columns and is refused, with the candidates named in schema order. QTY matches only the
// second column and answers position 1.
TEST(ColumnLookupTest, MatchesIgnoringAsciiCaseAndNamesEveryCandidate) {
  const Field root = root_of({{"Price", "int64", false}, {"qty", "int64", false}, {"PRICE", "int64", false}});
  EXPECT_EQ(column_index("QTY", root).value(), 1U);
  Result<std::size_t> ambiguous = column_index("price", root);
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(reason_of(ambiguous.error()), "expected price to name one column, got Price and PRICE; quote the one meant");
  // Only ASCII letters fold.
  const Field accented = root_of({{"\xC3\xA9t\xC3\xA9", "int64", false}});
  // The two spellings differ in the second byte of each accented letter, 0x89 against 0xA9. Those
  // bytes are outside ASCII and are compared as they are, so the capital form finds nothing.
  EXPECT_FALSE(column_index("\xC3\x89T\xC3\x89", accented).ok());
  // A root that is not a struct declares no columns.
  Result<std::size_t> scalar_root = column_index("a", Field(SmallString("row"), DataType(DataTypeTag::Int64), false));
  ASSERT_FALSE(scalar_root.ok());
  // The list is empty here, so the reason ends in a space after "has"; the expected text needs
  // that trailing space.
  EXPECT_EQ(reason_of(scalar_root.error()), "expected a column the schema declares, got a; it has ");
}

TEST(ColumnLookupTest, CutsTheColumnListOnACharacterBoundary) {
  const std::string name61(61, 'a');
  struct Cut {
    std::vector<std::string> names;
    std::string listed;
  };
  // The limit counts bytes of the joined list, and the ellipsis is added on top of it. The first
  // list has 61 + 3 = 64 bytes and stays whole. The second has 63 + 3 = 66, and its first 64 end
  // after the comma. The third has 61 + 2 + 2 = 65, and a cut at 64 would split the last
  // character, so it falls back to 63. The fourth has 61 + 1 + 2 = 64 and is not cut.
  const std::vector<Cut> cuts = {
      // 64 bytes exactly: shown whole.
      {{name61, "b"}, name61 + ", b"},
      // The 65th byte would be the second byte of "é": cut before it.
      {{name61 + "\xC3\xA9", "b"}, name61 + "\xC3\xA9,\u2026"},
      {{name61 + "xx\xC3\xA9"}, name61 + "xx\u2026"},
      {{name61 + "x\xC3\xA9"}, name61 + "x\xC3\xA9"},
  };
  for (const Cut& cut : cuts) {
    std::vector<Column> columns;
    // The pointers refer to strings owned by cuts, which lives to the end of the test, so they
    // remain valid while root_of reads them.
    for (const std::string& name : cut.names) columns.push_back({name.c_str(), "int64", false});
    Result<std::size_t> missing = column_index("zz", root_of(columns));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(reason_of(missing.error()), "expected a column the schema declares, got zz; it has " + cut.listed)
        << cut.listed;
  }
}

TEST(ArithmeticTypeTest, FollowsTheTemporalAndDecimalRules) {
  struct Rule {
    const char* left;
    ArithmeticOp op;
    const char* right;
    const char* answer;  // null: refused
  };
  using Op = ArithmeticOp;
  // Operand order matters for time: a duration may be added to a date from either side, but a date
  // cannot be subtracted from a duration. Two durations or times meet at the finer unit. Decimal
  // products add precision and scale: (5,2) times (12,3) gives 5 + 12 = 17 and 2 + 3 = 5.
  // Precision is capped at 38, but a scale cannot be: (38,20) times (38,19) would need scale 39
  // and is refused. Null takes the type of a decimal partner, while null with null has no type to
  // offer.
  const Rule rules[] = {
      {"dictionary<int8,int32>", Op::Addition, "int64", "int64"},
      {"uint8", Op::Subtraction, "int8", "uint8"},
      {"float32", Op::Division, "int64", "float32"},
      {"duration64(us)", Op::Multiplication, "uint8", "duration64(us)"},
      {"duration64(us)", Op::Remainder, "int8", nullptr},
      {"int16", Op::Division, "duration32(ms)", nullptr},
      {"date32", Op::Addition, "duration64(s)", "date32"},
      {"time64(ns)", Op::Subtraction, "duration32(s)", "time64(ns)"},
      {"time32(ms)", Op::Subtraction, "time64(us)", "duration64(us)"},
      {"datetime64(s)", Op::Subtraction, "datetime64(ms)", "duration64(ms)"},
      {"date64", Op::Subtraction, "datetime64(ms)", nullptr},
      {"duration32(s)", Op::Addition, "date64", "date64"},
      {"duration32(s)", Op::Subtraction, "date64", nullptr},
      {"date32", Op::Multiplication, "date32", nullptr},
      {"decimal32(5,2)", Op::Multiplication, "decimal64(12,3)", "decimal128(17,5)"},
      {"decimal128(10,-2)", Op::Addition, "int8", "decimal128(11,0)"},
      {"decimal128(38,38)", Op::Division, "decimal128(38,38)", "decimal128(38,38)"},
      {"decimal128(38,20)", Op::Multiplication, "decimal128(38,19)", nullptr},
      {"decimal128(5,0)", Op::Division, "decimal128(5,0)", "decimal128(11,6)"},
      {"decimal128(38,0)", Op::Addition, "uint64", "decimal128(38,0)"},
      {"decimal128(10,2)", Op::Remainder, "null", "decimal128(10,2)"},
      {"null", Op::Addition, "null", nullptr},
      {"utf8", Op::Addition, "utf8", nullptr},
  };
  for (const Rule& rule : rules) {
    std::optional<DataType> answer = arithmetic_type(type_of(rule.left), rule.op, type_of(rule.right));
    SCOPED_TRACE(std::string(rule.left) + " op " + rule.right);
    // The row's null pointer must be tested before type_of, which would otherwise build a
    // string_view from it.
    if (rule.answer == nullptr) {
      EXPECT_FALSE(answer.has_value()) << answer->display();
    } else {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->display(), type_of(rule.answer).display());
    }
  }
}

// With no current type the first branch passes through with its dictionary wrapper intact. From
// the second branch on, value types are unified: int32 inside the dictionary meets int64 and gives
// plain int64. The parent term only supplies the text for the refusal, so its columns a and b need
// not exist anywhere.
TEST(MergeBranchTypeTest, KeepsTheFirstTypeAndUnifiesValueTypes) {
  const Term parent = parsed("coalesce(a, b)");
  const DataType dictionary = type_of("dictionary<int8,int32>");
  EXPECT_EQ(merge_branch_type(std::nullopt, dictionary, parent).value(), dictionary);
  EXPECT_EQ(merge_branch_type(dictionary, type_of("int64"), parent).value(), type_of("int64"));
  Result<DataType> refused = merge_branch_type(type_of("int64"), type_of("url"), parent);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(reason_of(refused.error()), "expected every branch of coalesce(a, b) to share a type, got int64 and url");
}

TEST(FunctionTypingTest, TypesCallsOverFieldsTheBinderAlreadyTyped) {
  using expression::typing::grammar_function_field;
  const Term call = parsed("coalesce(a, 'x')");
  const std::vector<Term> arguments = {Term::column("a"), parsed("'x'")};
  // Position i describes arguments[i], and the two lists must stay in step. No schema is passed:
  // the types come from these fields, and the result takes its name from the call.
  const std::vector<Field> fields = {Field(SmallString("a"), DataType(DataTypeTag::Utf8String), true),
                                     Field(SmallString("'x'"), DataType(DataTypeTag::Utf8String), false)};
  Result<Field> field = grammar_function_field(GrammarFunction::Coalesce, arguments, fields, call);
  ASSERT_TRUE(field.ok()) << field.error().display();
  EXPECT_EQ(field->name(), "coalesce(a, 'x')");
  EXPECT_FALSE(field->nullable());
  // Both fields are utf8, a type that lower accepts, so what remains to refuse is being given two
  // arguments.
  EXPECT_FALSE(grammar_function_field(GrammarFunction::Lower, arguments, fields, call).ok());
}

// Unification as typing relies on it: upward, families kept apart.
TEST(UnifyForTypingTest, AnswersTheCommonType) {
  // upscale picks the direction when two types could meet: int32 with uint32 gives uint32 when it
  // is true and int32 when false. strict keeps families apart: utf8 with int64 is refused when it
  // is true and merges when it is false.
  struct Pair {
    const char* a;
    const char* b;
    bool upscale;
    bool strict;
    const char* answer;  // null: refused
  };
  // Two dictionaries stay a dictionary, widening index and value separately, which differs from
  // branch merging, where wrappers are looked through first. Structs with different members are
  // joined, and a member found on one side only becomes nullable: a and b are both "not null"
  // before and nullable after.
  const Pair pairs[] = {
      {"null", "null", true, true, "null"},
      {"null", "utf8", true, true, "utf8"},
      {"utf8", "null", true, true, "utf8"},
      {"url", "url", true, true, "url"},
      {"dictionary<int8,int32>", "int64", true, true, "int64"},
      {"dictionary<int8,int32>", "dictionary<int16,int64>", true, true, "dictionary<int16,int64>"},
      {"int32", "uint32", true, true, "uint32"},
      {"int32", "uint32", false, true, "int32"},
      {"int64", "float32", true, true, "float32"},
      {"decimal128(10,2)", "float64", true, true, nullptr},
      {"date32", "datetime64(ms)", true, true, nullptr},
      {"utf8", "int64", true, true, nullptr},
      {"struct<a: int32 not null>", "struct<b: utf8 not null>", true, true, "struct<a: int32, b: utf8>"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(std::string(pair.a) + " with " + pair.b);
    Result<DataType> unified = DataType::unify(type_of(pair.a), type_of(pair.b), UnifyOptions{pair.upscale, pair.strict});
    if (pair.answer == nullptr) {
      EXPECT_FALSE(unified.ok()) << unified->display();
    } else {
      ASSERT_TRUE(unified.ok()) << unified.error().display();
      EXPECT_EQ(*unified, type_of(pair.answer)) << unified->display();
    }
  }
  // The text side absorbs a number only when families may meet.
  EXPECT_TRUE(DataType::unify(type_of("utf8"), type_of("int64"), UnifyOptions{true, false}).ok());
  // Url and utf8 stay apart even when strict is off, unlike utf8 and int64 above, so relaxing the
  // family rule does not turn a url into text.
  for (const UnifyOptions options : {UnifyOptions{true, true}, UnifyOptions{false, false}}) {
    Result<DataType> url = DataType::unify(type_of("url"), type_of("utf8"), options);
    ASSERT_FALSE(url.ok());
    // as answers null when the error is of another kind, so the assertion below has to come before
    // the fields are read.
    const auto* refusal = url.error().as<err::InvalidDataType>();
    ASSERT_NE(refusal, nullptr) << url.error().display();
    EXPECT_EQ(refusal->kind.view(), "DataType");
    EXPECT_EQ(refusal->reason, "expected a datatype that merges with url, got utf8");
  }
}

}  // namespace typing_cases
}  // namespace
}  // namespace tessmar
