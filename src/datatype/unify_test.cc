/*
 * Checks what one datatype or field becomes when it is unified with another, upwards or downwards,
 * with crossing between type families allowed or refused. Leaf types are written as short texts,
 * built by a small helper, unified, and compared through their display text, so a success and a
 * refusal can stand in the same table of cases. The later tests build dictionaries, run ends,
 * structs, unions, maps and series by hand, then merge whole fields with their names, nullability,
 * metadata and dictionary options. Tests share no mutable state and may run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "field/field.h"
#include "merge/merge.h"
#include "parser/datatype_text.h"

namespace tessmar {
namespace {

// A leaf type from its display text; decimals and unit types take their
// parameters, a datetime zone may be quoted as the display writes it.
DataType T(std::string_view text) {
  // With no parenthesis, open is npos and substr(0, npos) gives the whole text, so one keyword
  // lookup serves both forms. The tag is dereferenced at once, so the keyword must be a known one.
  const std::size_t open = text.find('(');
  const std::string_view keyword = text.substr(0, open);
  const DataTypeTag tag = *DataTypeId::parse(keyword)->tag();
  if (open == std::string_view::npos) return *parser::parse_datatype(text);
  // Starting with one empty argument makes args[0] valid before any character is read, and each
  // comma opens the next one. The length less open less 2 drops both parentheses: "time32(s)" has
  // 9 characters with open at 6, which leaves 1, the "s".
  std::vector<std::string> args(1);
  for (char c : text.substr(open + 1, text.size() - open - 2)) {
    if (c == ',') args.emplace_back();
    else if (c != '"') args.back() += c;
  }
  // Widths are taken as given, 0 included, which the grammar refuses.
  if (has_width(tag)) return DataType::with_width(tag, static_cast<std::uint32_t>(std::stoul(args[0])));
  // Both precision and scale must be written, since args[1] is read without a size check. The
  // scale is signed, so "decimal32(5,-2)" arrives as 5 and -2.
  if (is_decimal_tag(tag)) {
    return DataType::decimal_unchecked(tag, static_cast<std::uint8_t>(std::stoi(args[0])),
                                       static_cast<std::int8_t>(std::stoi(args[1])));
  }
  // The unit is found by comparing the display text of codes 0 to 7 with the argument. A text that
  // matches none of them leaves Day in place, so a misspelt unit in a case silently tests days.
  TimeUnit unit = TimeUnit::Day;
  for (std::uint8_t code = 0; code < 8; ++code) {
    if (time_unit_text(*time_unit_from_code(code)) == args[0]) unit = *time_unit_from_code(code);
  }
  // The zone is optional: "datetime64(ns)" has one argument and gets a default Timezone, while a
  // second argument must parse because its result is dereferenced.
  if (tag == DataTypeTag::DateTime64) {
    return DataType::datetime64_unchecked(unit, args.size() > 1 ? *Timezone::parse(args[1]) : Timezone());
  }
  return DataType::with_unit(tag, unit);
}

// Nullable unless told otherwise, so a test that depends on a required field has to pass false
// itself.
Field F(std::string_view name, DataType t, bool nullable = true) {
  return Field(SmallString(name), std::move(t), nullable);
}

// Folds success and failure into one string, which lets an expected value be either a type's
// display or an error message.
std::string shown(const Result<DataType>& r) { return r.ok() ? r->display() : r.error().display(); }

// The defaults are upwards and loose. A test that leaves out the last argument therefore allows
// text and bytes to absorb other leaves.
std::string unified(const DataType& a, const DataType& b, bool upscale = true, bool strict = false) {
  return shown(DataType::unify(a, b, UnifyOptions{upscale, strict}));
}

// The order matters: the left type is named first, so a case with its sides swapped needs its
// message swapped too.
std::string no_merge(std::string_view a, std::string_view b) {
  return "invalid DataType datatype: expected a datatype that merges with " + std::string(a) + ", got " +
         std::string(b);
}

// The inputs can be views because the cases use string literals, but the expected text is owned
// since no_merge builds it at run time.
struct LeafCase {
  std::string_view left;
  std::string_view right;
  bool upscale;
  bool strict;
  std::string expected;
};

// EXPECT_EQ lets the remaining cases run after a failure. All cases fail at the same source
// position, so the streamed texts and switches are what tell them apart.
void run(std::span<const LeafCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(unified(T(c.left), T(c.right), c.upscale, c.strict), c.expected)
        << c.left << " with " << c.right << " upscale=" << c.upscale << " strict=" << c.strict;
  }
}

// Names for the two switch columns. All four are plain bools, so a direction and a strictness
// written in each other's place would still compile.
constexpr bool kUp = true, kDown = false, kLoose = false, kStrict = true;

// Null gives way to the other side in both directions, even when strict. The named text types here
// meet only themselves or null: url with utf8 is refused even when loose, unlike the short codes
// in the text layout test.
TEST(UnifyTest, TrivialCasesAndNamedTextTypes) {
  const LeafCase cases[] = {
      {"null", "null", kUp, kStrict, "null"},
      {"null", "utf8", kUp, kStrict, "utf8"},
      {"utf8", "null", kDown, kStrict, "utf8"},
      {"int32", "int32", kDown, kStrict, "int32"},
      {"timezone", "timezone", kUp, kLoose, "timezone"},
      {"null", "version", kUp, kLoose, "version"},
      {"url", "url", kDown, kStrict, "url"},
      {"url", "utf8", kUp, kLoose, no_merge("url", "utf8")},
      {"url", "utf8", kDown, kStrict, no_merge("url", "utf8")},
      {"utf8", "mimetype", kUp, kLoose, no_merge("utf8", "mimetype")},
      {"version", "url", kUp, kLoose, no_merge("version", "url")},
      {"url", "version", kUp, kLoose, no_merge("url", "version")},
      {"urn", "binary", kUp, kLoose, no_merge("urn", "binary")},
      {"boolean", "int8", kUp, kLoose, no_merge("boolean", "int8")},
      {"uuid", "int8", kUp, kLoose, no_merge("uuid", "int8")},
  };
  run(cases);
}

// Integers follow a rank in which uint8 stands above int8 and int32 above uint16, and the
// direction picks the higher or the lower. A float beats an integer both ways, so int64 with
// float32 going down is still float32. Decimals and floats refuse each other even when loose.
TEST(UnifyTest, NumbersByRankWidthAndDigits) {
  // Upwards, a decimal needs the larger count of integer digits plus the larger scale. For
  // decimal32(5,2) with int32 that is max(3, 10) + 2 = 12 digits at scale 2, too many for 9, hence
  // decimal64(12,2). Downwards the smaller scale is used: decimal256(10,2) with decimal32(3,1)
  // gives max(8, 2) + 1 = 9 digits, which fits decimal32(9,1).
  const LeafCase cases[] = {
      {"int8", "uint8", kUp, kStrict, "uint8"},
      {"int8", "uint8", kDown, kStrict, "int8"},
      {"uint8", "int8", kDown, kLoose, "int8"},
      {"int32", "uint16", kUp, kStrict, "int32"},
      {"int32", "uint16", kDown, kStrict, "uint16"},
      {"uint64", "int64", kUp, kStrict, "uint64"},
      {"float32", "int64", kUp, kStrict, "float32"},
      {"int64", "float32", kDown, kStrict, "float32"},
      {"float16", "float64", kUp, kStrict, "float64"},
      {"float16", "float64", kDown, kStrict, "float16"},
      // The integer enters as a decimal of its digits at scale 0.
      {"decimal32(5,2)", "int32", kUp, kStrict, "decimal64(12,2)"},
      {"int32", "decimal32(5,2)", kDown, kStrict, "decimal64(10,0)"},
      {"decimal128(20,4)", "decimal32(9,6)", kUp, kStrict, "decimal128(22,6)"},
      {"decimal128(20,4)", "decimal32(9,6)", kDown, kStrict, "decimal128(20,4)"},
      // Upwards never narrower than the widest decimal given; downwards the narrowest that holds.
      {"decimal256(10,2)", "decimal32(3,1)", kUp, kStrict, "decimal256(10,2)"},
      {"decimal256(10,2)", "decimal32(3,1)", kDown, kStrict, "decimal32(9,1)"},
      // A negative scale's zeros are integer digits: 5 digits at scale -2 reach 9999900, so
      // upwards the result keeps all 7 of them; downwards the precision stays the narrow one.
      {"decimal32(5,-2)", "int8", kUp, kStrict, "decimal32(7,0)"},
      {"decimal32(5,-2)", "int8", kDown, kStrict, "decimal32(5,-2)"},
      {"decimal32(3,-5)", "decimal32(5,-2)", kUp, kStrict, "decimal32(6,-2)"},
      {"decimal32(5,-2)", "decimal32(4,-2)", kUp, kStrict, "decimal32(5,-2)"},
      {"decimal64(18,-2)", "decimal32(9,2)", kUp, kStrict, "decimal128(22,2)"},
      {"decimal32(9,2)", "decimal32(5,-2)", kDown, kStrict, "decimal32(7,-2)"},
      {"uint64", "decimal128(38,20)", kUp, kStrict, "decimal256(40,20)"},
      {"uint64", "decimal128(38,30)", kUp, kStrict, "decimal256(50,30)"},
      // 76 integer digits and 76 fractional ones: refused, never capped to a type that loses the 1.
      {"decimal256(76,0)", "decimal256(76,76)", kUp, kLoose,
       "invalid Decimal256 datatype: precision must be between 1 and 76: 152"},
      {"decimal256(76,76)", "decimal256(76,0)", kUp, kStrict,
       "invalid Decimal256 datatype: precision must be between 1 and 76: 152"},
      {"decimal256(76,0)", "decimal256(76,76)", kDown, kLoose, "decimal256(76,0)"},
      {"decimal128(38,0)", "decimal128(38,38)", kUp, kStrict, "decimal256(76,38)"},
      {"decimal256(76,0)", "decimal32(1,1)", kUp, kStrict,
       "invalid Decimal256 datatype: precision must be between 1 and 76: 77"},
      {"decimal128(10,2)", "float64", kUp, kLoose, no_merge("decimal128(10,2)", "float64")},
      {"float32", "decimal32(3,1)", kDown, kLoose, no_merge("float32", "decimal32(3,1)")},
  };
  run(cases);
}

// The direction picks the finer or the coarser unit, but not everything follows it: date64 wins
// both ways, and a duration keeps the wider storage even downwards, so duration32(ms) with
// duration64(s) becomes duration64(s). A lone zone is kept, and of two zones the left one stays.
// Dates, datetimes, times and durations do not mix, even when loose.
TEST(UnifyTest, TemporalWithinOneClass) {
  const LeafCase cases[] = {
      {"date32", "date64", kUp, kStrict, "date64"},
      {"date32", "date64", kDown, kStrict, "date64"},
      {"time32(s)", "time64(ns)", kUp, kStrict, "time64(ns)"},
      {"time32(s)", "time64(ns)", kDown, kStrict, "time32(s)"},
      {"time64(us)", "time32(ms)", kDown, kStrict, "time32(ms)"},
      {"datetime64(ns)", "datetime64(ms,\"UTC\")", kUp, kStrict, "datetime64(ns,\"UTC\")"},
      {"datetime64(ns)", "datetime64(ms,\"UTC\")", kDown, kStrict, "datetime64(ms,\"UTC\")"},
      {"datetime64(ns)", "datetime64(ms)", kUp, kStrict, "datetime64(ns)"},
      {"datetime64(us,\"UTC\")", "datetime64(us,\"+05:30\")", kUp, kStrict, "datetime64(us,\"UTC\")"},
      {"datetime64(us,\"+05:30\")", "datetime64(ns,\"UTC\")", kDown, kStrict, "datetime64(us,\"+05:30\")"},
      {"datetime64(d)", "datetime64(s)", kDown, kStrict, no_merge("datetime64(d)", "datetime64(s)")},
      {"duration32(ms)", "duration64(s)", kUp, kStrict, "duration64(ms)"},
      {"duration32(ms)", "duration64(s)", kDown, kStrict, "duration64(s)"},
      {"duration32(s)", "duration32(ms)", kUp, kStrict, "duration32(ms)"},
      {"date32", "datetime64(ns)", kUp, kLoose, no_merge("date32", "datetime64(ns)")},
      {"time32(s)", "duration32(s)", kUp, kLoose, no_merge("time32(s)", "duration32(s)")},
      {"interval(year_month)", "interval(day_time)", kUp, kLoose,
       no_merge("interval(year_month)", "interval(day_time)")},
  };
  run(cases);
}

// Character set and layout are settled separately, so the result may equal neither side: ascii
// with cp1252 going up gives utf8, and large_utf8 with utf8_view going down gives plain utf8.
// Fixed widths that differ cannot stay fixed upwards, so 5 and 8 become sized_utf8(8). A code
// keeps its name going down against wider text, but two different codes become sized ascii.
TEST(UnifyTest, TextLayoutsAndCodes) {
  const LeafCase cases[] = {
      {"ascii", "utf8", kUp, kStrict, "utf8"},
      {"ascii", "utf8", kDown, kStrict, "ascii"},
      {"cp1252", "ascii", kUp, kStrict, "utf8"},
      {"cp1252", "ascii", kDown, kStrict, "ascii"},
      {"cp1252", "utf8", kDown, kStrict, "cp1252"},
      {"large_utf8", "utf8_view", kUp, kStrict, "large_utf8"},
      {"large_utf8", "utf8_view", kDown, kStrict, "utf8"},
      {"large_utf8", "large_utf8_view", kUp, kStrict, "large_utf8"},
      {"large_utf8", "large_utf8_view", kDown, kStrict, "large_utf8"},
      {"utf8_view", "large_utf8_view", kUp, kStrict, "large_utf8_view"},
      {"utf8_view", "large_utf8_view", kDown, kStrict, "utf8_view"},
      {"sized_utf8(10)", "sized_utf8(20)", kUp, kStrict, "sized_utf8(20)"},
      {"sized_utf8(10)", "sized_utf8(20)", kDown, kStrict, "sized_utf8(10)"},
      {"fixed_utf8(5)", "fixed_utf8(8)", kUp, kStrict, "sized_utf8(8)"},
      {"fixed_utf8(5)", "fixed_utf8(8)", kDown, kStrict, "fixed_utf8(5)"},
      {"fixed_utf8(5)", "sized_utf8(10)", kUp, kStrict, "sized_utf8(10)"},
      {"sized_utf8(10)", "fixed_utf8(5)", kDown, kStrict, "fixed_utf8(5)"},
      {"fixed_utf8(5)", "large_utf8", kUp, kStrict, "large_utf8"},
      {"fixed_utf8(5)", "large_utf8_view", kUp, kStrict, "large_utf8_view"},
      {"fixed_utf8(5)", "large_utf8", kDown, kStrict, "fixed_utf8(5)"},
      {"sized_utf8(10)", "large_utf8", kUp, kStrict, "large_utf8"},
      {"sized_utf8(10)", "large_utf8", kDown, kStrict, "sized_utf8(10)"},
      {"sized_ascii(4)", "utf8", kUp, kStrict, "utf8"},
      {"sized_ascii(4)", "utf8", kDown, kStrict, "sized_ascii(4)"},
      {"fixed_ascii(3)", "fixed_cp1252(3)", kUp, kStrict, "fixed_utf8(3)"},
      {"fixed_ascii(3)", "fixed_cp1252(7)", kDown, kStrict, "fixed_ascii(3)"},
      {"fixed_cp1252(7)", "sized_utf8(9)", kUp, kStrict, "sized_utf8(9)"},
      // Codes enter as sized ascii of their code width.
      {"ccy", "isin", kUp, kStrict, "sized_ascii(12)"},
      {"ccy", "isin", kDown, kStrict, "sized_ascii(3)"},
      {"bloomberg", "unit", kUp, kStrict, "sized_ascii(32)"},
      {"bloomberg", "unit", kDown, kStrict, "sized_ascii(32)"},
      {"bloomberg", "utf8", kUp, kStrict, "utf8"},
      {"ccy", "utf8", kDown, kStrict, "ccy"},
      {"utf8", "ccy", kDown, kStrict, "ccy"},
      {"isin", "fixed_utf8(12)", kDown, kStrict, "isin"},
      {"isin", "sized_ascii(5)", kDown, kStrict, "sized_ascii(5)"},
      {"isin", "sized_ascii(5)", kUp, kStrict, "sized_ascii(12)"},
      // A text side absorbs another leaf only when families may cross.
      {"utf8", "int64", kUp, kLoose, "utf8"},
      {"int64", "large_utf8", kDown, kLoose, "large_utf8"},
      {"country", "int32", kUp, kLoose, "sized_ascii(2)"},
      {"utf8", "uuid", kUp, kLoose, "utf8"},
      {"utf8", "int64", kUp, kStrict, no_merge("utf8", "int64")},
      {"country", "int32", kDown, kStrict, no_merge("country", "int32")},
      {"fixed_utf8(0)", "utf8", kDown, kStrict, "invalid string datatype: expected a width of at least one byte, got 0"},
  };
  run(cases);
}

// A view survives upwards beside a fixed width but not beside a sized type: sized_binary(10) with
// binary_view gives binary. Across families, the cases with equal widths expect the byte type
// upwards and the other type downwards, as with uuid and 16 bytes. Widths 3 and 4 do not meet, so
// the byte side stays even downwards.
TEST(UnifyTest, ByteLayoutsAndCrossFamily) {
  const LeafCase cases[] = {
      {"binary", "large_binary", kUp, kStrict, "large_binary"},
      {"binary", "large_binary", kDown, kStrict, "binary"},
      {"binary", "binary_view", kUp, kStrict, "binary"},
      {"binary", "binary_view", kDown, kStrict, "binary"},
      {"binary_view", "large_binary_view", kUp, kStrict, "large_binary_view"},
      {"binary_view", "large_binary_view", kDown, kStrict, "binary_view"},
      {"large_binary", "binary_view", kUp, kStrict, "large_binary"},
      {"large_binary", "binary_view", kDown, kStrict, "binary"},
      {"large_binary", "large_binary_view", kDown, kStrict, "large_binary"},
      {"fixed_binary(4)", "binary_view", kUp, kStrict, "binary_view"},
      {"binary_view", "fixed_binary(4)", kDown, kStrict, "fixed_binary(4)"},
      {"fixed_binary(4)", "fixed_binary(8)", kUp, kStrict, "sized_binary(8)"},
      {"fixed_binary(4)", "fixed_binary(8)", kDown, kStrict, "fixed_binary(4)"},
      {"sized_binary(10)", "binary_view", kUp, kStrict, "binary"},
      {"sized_binary(10)", "large_binary_view", kUp, kStrict, "large_binary"},
      {"large_binary_view", "sized_binary(10)", kDown, kStrict, "sized_binary(10)"},
      {"sized_binary(4)", "fixed_binary(8)", kUp, kStrict, "sized_binary(4)"},
      {"fixed_binary(8)", "sized_binary(4)", kDown, kStrict, "fixed_binary(8)"},
      {"sized_binary(4)", "sized_binary(9)", kUp, kStrict, "sized_binary(9)"},
      {"sized_binary(4)", "sized_binary(9)", kDown, kStrict, "sized_binary(4)"},
      {"fixed_binary(0)", "binary", kDown, kStrict, "invalid bytes datatype: expected a width of at least one byte, got 0"},
      // Across families: equal fixed widths meet, otherwise the byte side stays.
      {"fixed_binary(16)", "uuid", kUp, kLoose, "fixed_binary(16)"},
      {"uuid", "fixed_binary(16)", kDown, kLoose, "uuid"},
      {"fixed_binary(3)", "fixed_utf8(3)", kUp, kLoose, "fixed_binary(3)"},
      {"fixed_utf8(3)", "fixed_binary(3)", kDown, kLoose, "fixed_utf8(3)"},
      {"fixed_binary(3)", "fixed_utf8(4)", kDown, kLoose, "fixed_binary(3)"},
      {"binary", "utf8", kUp, kLoose, "binary"},
      {"utf8", "large_binary", kDown, kLoose, "large_binary"},
      {"int32", "binary_view", kUp, kLoose, "binary_view"},
      {"fixed_binary(0)", "fixed_utf8(0)", kUp, kLoose, "invalid bytes datatype: expected a width of at least one byte, got 0"},
      {"fixed_binary(16)", "uuid", kUp, kStrict, no_merge("fixed_binary(16)", "uuid")},
      {"utf8", "binary", kUp, kStrict, no_merge("utf8", "binary")},
  };
  run(cases);
}

// Ties the wording that no_merge repeats by hand to the error the merge module really produces. If
// that message changes, this test fails along with the tables and shows where the change came
// from.
TEST(UnifyTest, FallbackErrorIsTheMergeFailure) {
  const Error e = merge::merge_datatypes(T("version"), T("url"));
  // This has to be an ASSERT, because the next check dereferences the same pointer.
  ASSERT_NE(e.as<err::InvalidDataType>(), nullptr);
  EXPECT_EQ(e.as<err::InvalidDataType>()->kind.view(), "DataType");
  EXPECT_EQ(e.display(), no_merge("version", "url"));
}

// ---- Wrappers ----

TEST(UnifyTest, DictionariesAndRunEndsPerSide) {
  // Against a plain type only the dictionary's values count and the wrapper is dropped: int32
  // values with int64 give int64 upwards and int32 downwards, with no trace of the int8 index.
  const DataType dict_i32 = *DataType::new_dictionary(T("int8"), T("int32"));
  EXPECT_EQ(unified(dict_i32, T("int64")), "int64");
  EXPECT_EQ(unified(T("int64"), dict_i32, kDown), "int32");
  const DataType d1 = *DataType::new_dictionary(T("int8"), T("utf8"));
  const DataType d2 = *DataType::new_dictionary(T("int16"), T("large_utf8"));
  // With a dictionary on both sides the wrapper stays, and the direction applies to index and
  // values alike.
  EXPECT_EQ(unified(d1, d2, kUp), "dictionary(int16,large_utf8)");
  EXPECT_EQ(unified(d1, d2, kDown), "dictionary(int8,utf8)");
  const DataType d_url = *DataType::new_dictionary(T("int8"), T("url"));
  // The refusal names the value types, not the dictionaries, because the failure arises after the
  // wrappers have been looked through.
  EXPECT_EQ(unified(d1, d_url), no_merge("utf8", "url"));
  EXPECT_EQ(unified(d_url, T("utf8")), no_merge("url", "utf8"));

  // The run ends field is required and the values field is nullable, which the expected types
  // below have to repeat for their displays to match.
  auto ree = [](const char* run_ends, const char* values) {
    return *DataType::run_end_encoded(F("run_ends", T(run_ends), false), F("values", T(values)));
  };
  const DataType r1 = ree("int16", "int32");
  EXPECT_EQ(unified(r1, T("int64")), "int64");
  EXPECT_EQ(unified(T("uint8"), r1, kUp), "int32");
  // Passes empty options straight to unify, so it also pins the default direction: the run ends
  // must widen from int16 to int64.
  EXPECT_EQ(shown(DataType::unify(r1, ree("int64", "float32"), {})),
            shown(DataType::run_end_encoded(F("run_ends", T("int64"), false), F("values", T("float32")))));
  // Going down, the run ends narrow to int16, yet the values are still float32, since a float
  // beats int32 in either direction.
  EXPECT_EQ(shown(DataType::unify(r1, ree("int64", "float32"), {kDown, kStrict})),
            shown(DataType::run_end_encoded(F("run_ends", T("int16"), false), F("values", T("float32")))));
  // A dictionary inside run-end values is looked through as well.
  const DataType ree_dict =
      *DataType::run_end_encoded(F("run_ends", T("int32"), false), F("values", dict_i32));
  // Two wrappers are peeled here, run ends and then the dictionary, before int32 meets uint32 and
  // wins as the lower rank.
  EXPECT_EQ(unified(T("uint32"), ree_dict, kDown), "int32");
}

// ---- Nested ----

TEST(UnifyTest, StructsMatchChildrenByName) {
  // Child b is on both sides and required on both, so it stays required. Children a and c are each
  // on one side only and turn nullable, because rows from the other side have no value for them.
  // The order is the left's children, then the right's new ones.
  const DataType left = *DataType::new_struct({F("a", T("int32"), false), F("b", T("int32"), false)});
  const DataType right = *DataType::new_struct({F("b", T("int64"), false), F("c", T("utf8"), false)});
  const DataType expected = *DataType::new_struct(
      {F("a", T("int32"), true), F("b", T("int64"), false), F("c", T("utf8"), true)});
  EXPECT_EQ(unified(left, right), expected.display());
  const DataType narrow = *DataType::new_struct(
      {F("a", T("int32"), true), F("b", T("int32"), false), F("c", T("utf8"), true)});
  // Going down narrows only the shared child b. Unmatched children are still kept and still
  // nullable, so downwards does not mean an intersection.
  EXPECT_EQ(unified(left, right, kDown, kStrict), narrow.display());
  // A failing child merge fails the whole.
  const DataType bad = *DataType::new_struct({F("a", T("url"))});
  EXPECT_EQ(unified(left, bad), no_merge("int32", "url"));
  // The switches reach the children.
  const DataType text_a = *DataType::new_struct({F("a", T("utf8"))});
  // Here b turns nullable because the right side lacks it, and a turns nullable because the
  // right's a is. Its int32 is absorbed by utf8 only while the merge is loose, as the strict call
  // after it shows.
  EXPECT_EQ(unified(left, text_a, kUp, kLoose), DataType::new_struct({F("a", T("utf8")), F("b", T("int32"))})->display());
  EXPECT_EQ(unified(left, text_a, kUp, kStrict), no_merge("int32", "utf8"));
  // Text and bytes absorb leaves, not nested types, so both orders are refused although these
  // calls are loose.
  EXPECT_EQ(unified(left, T("utf8")), no_merge(left.display(), "utf8"));
  EXPECT_EQ(unified(T("binary"), left), no_merge("binary", left.display()));
}

TEST(UnifyTest, UnionsMatchMembersByTypeId) {
  auto un = [](std::vector<UnionMember> m, UnionMode mode) { return *DataType::new_union(std::move(m), mode, true); };
  const DataType dense = un({{0, F("a", T("int32"), false)}, {1, F("b", T("utf8"))}}, UnionMode::Dense);
  const DataType sparse = un({{1, F("x", T("large_utf8"))}, {2, F("c", T("float64"))}}, UnionMode::Sparse);
  // Member 1 is matched by its id although the names differ, and the left name b is kept. One
  // sparse side makes the result sparse. Unlike an unmatched struct child, member 0 stays required
  // when the other union lacks it.
  const DataType expected =
      un({{0, F("a", T("int32"), false)}, {1, F("b", T("large_utf8"))}, {2, F("c", T("float64"))}},
         UnionMode::Sparse);
  EXPECT_EQ(unified(dense, sparse), expected.display());
  const DataType dense2 = un({{1, F("b", T("int8"))}}, UnionMode::Dense);
  EXPECT_EQ(unified(T("null"), dense2), dense2.display());
  // Two dense unions stay dense. The shared member 1 is utf8 against int8, which needs the loose
  // switch to reach the members.
  EXPECT_EQ(shown(DataType::unify(dense, dense2, {kUp, kLoose})),
            un({{0, F("a", T("int32"), false)}, {1, F("b", T("utf8"))}}, UnionMode::Dense).display());
  // The union constructor's own refusal passes through.
  const DataType clash = un({{5, F("a", T("int64"))}}, UnionMode::Dense);
  // Ids 0 and 5 do not match, so both members are kept, and both are called "a".
  EXPECT_EQ(unified(dense, clash), R"(invalid Union datatype: duplicate field name "a")");
}

TEST(UnifyTest, MapsMergeEntriesAndSortOnlyWhenBothDo) {
  // The sorted flag survives only if both maps carry it: true with false gives false here, and
  // true with true stays true below. Keys and values are unified like other types, so int32 with
  // int64 gives int64.
  const DataType sorted = *DataType::map_of(T("utf8"), T("int32"), true);
  const DataType plain = *DataType::map_of(T("utf8"), T("int64"), false);
  EXPECT_EQ(unified(sorted, plain), DataType::map_of(T("utf8"), T("int64"), false)->display());
  EXPECT_EQ(unified(sorted, *DataType::map_of(T("large_utf8"), T("int8"), true)),
            DataType::map_of(T("large_utf8"), T("int32"), true)->display());
  EXPECT_EQ(unified(plain, T("int64")), no_merge(plain.display(), "int64"));
  // Entries whose children are named otherwise merge into four children, which the map refuses.
  const Field other_entries = F("entries", *DataType::new_struct({F("k", T("utf8"), false), F("v", T("int8"))}), false);
  EXPECT_EQ(unified(plain, *DataType::new_map(other_entries, false)),
            "invalid map datatype: entries field must hold a key and a value");
}

// Loose is not enough to turn a series into text, and an item failure is reported with the item
// types, as the last two checks show.
TEST(UnifyTest, SeriesChooseTheirLayoutByRank) {
  const Field i32 = F("item", T("int32"));
  const Field i64 = F("item", T("int64"));
  // Holds built types rather than texts, because the text helper makes leaf types only.
  struct Case {
    DataType left, right;
    bool upscale;
    DataType expected;
  };
  // A fixed size survives only against the same size: 3 with 3 stays fixed, 3 with 4 becomes a
  // serie view. Against a plain serie the view is expected in both directions, so the result can
  // be a layout that neither side had. The item type is unified separately from the layout.
  const Case cases[] = {
      {DataType::new_serie(i32), DataType::new_large_serie_view(i64), kUp, DataType::new_large_serie_view(i64)},
      {DataType::new_serie(i32), DataType::new_large_serie_view(i64), kDown, DataType::new_serie(i32)},
      {DataType::new_large_serie(i32), DataType::new_serie_view(i32), kDown, DataType::new_serie_view(i32)},
      {*DataType::new_fixed_size_serie(i32, 3), DataType::new_large_serie(i32), kUp, DataType::new_large_serie(i32)},
      {*DataType::new_fixed_size_serie(i32, 3), DataType::new_large_serie(i32), kDown, DataType::new_serie_view(i32)},
      {*DataType::new_fixed_size_serie(i32, 3), DataType::new_serie(i32), kUp, DataType::new_serie_view(i32)},
      {DataType::new_serie(i32), *DataType::new_fixed_size_serie(i32, 3), kDown, DataType::new_serie_view(i32)},
      {*DataType::new_fixed_size_serie(i32, 3), *DataType::new_fixed_size_serie(i64, 3), kUp,
       *DataType::new_fixed_size_serie(i64, 3)},
      {*DataType::new_fixed_size_serie(i32, 3), *DataType::new_fixed_size_serie(i32, 4), kUp,
       DataType::new_serie_view(i32)},
      {*DataType::new_fixed_size_serie(i32, 3), DataType::new_large_serie_view(i32), kDown,
       DataType::new_serie_view(i32)},
  };
  for (const auto& c : cases) {
    // Only the direction comes from the case; strictness keeps its loose default.
    EXPECT_EQ(unified(c.left, c.right, c.upscale), c.expected.display())
        << c.left.display() << " with " << c.right.display();
  }
  EXPECT_EQ(unified(DataType::new_serie(i32), T("utf8")), no_merge(DataType::new_serie(i32).display(), "utf8"));
  EXPECT_EQ(unified(DataType::new_serie(F("item", T("url"))), DataType::new_serie(i32)), no_merge("url", "int32"));
}

// ---- Field merge ----

TEST(FieldMergeTest, NameNullabilityAndMetadataOfBoth) {
  // The two lists share the key "alias" with different values, and each has one key of its own,
  // which covers both a conflict and a plain union.
  const MetadataEntry left_entries[] = {{"alias", "left"}, {"comment", "kept"}};
  const MetadataEntry right_entries[] = {{"alias", "right"}, {"display", "added"}};
  // Despite its name, this call makes a field of the given type, here a plain int8, along with its
  // metadata.
  const Field a = *Field::new_struct("a", T("int8"), false, left_entries);
  const Field b = *Field::new_struct("b", T("int16"), true, right_entries);
  const Field merged = *Field::merge(a, b, {});
  EXPECT_EQ(merged.name(), "a");
  // One nullable side is enough, since the merged field must be able to hold the nulls of either.
  EXPECT_TRUE(merged.nullable());
  EXPECT_EQ(merged.dtype().display(), "int16");
  // On the shared key the first field's value wins, while keys found on one side only are carried
  // over.
  EXPECT_EQ(merged.metadata().entries(),
            (FieldMetadata::Map{{"alias", "left"}, {"comment", "kept"}, {"display", "added"}}));
  // Neither side changed.
  EXPECT_EQ(b.metadata().get_by_key("alias"), "right");
  EXPECT_FALSE(a.nullable());

  // Two required fields stay required even under different names, so a name mismatch does not
  // loosen nullability.
  EXPECT_FALSE(Field::merge(F("x", T("int8"), false), F("y", T("int8"), false), {})->nullable());
  // Strict is needed for the refusal: under the loose default int8 with utf8 would become utf8.
  // The ASSERT then guards the call to error().
  const auto refused = Field::merge(a, F("b", T("utf8")), {kUp, kStrict});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), no_merge("int8", "utf8"));
}

TEST(FieldMergeTest, DictionaryOptionsOfBothSides) {
  const DataType dict = *DataType::new_dictionary(T("int8"), T("utf8"));
  // Not const, because the options are set on the field after it is built. The call can fail,
  // hence the ASSERT.
  Field a = F("a", dict);
  ASSERT_TRUE(a.with_dictionary_options({7, true}).ok());
  Field b = F("b", *DataType::new_dictionary(T("int16"), T("utf8")));
  ASSERT_TRUE(b.with_dictionary_options({9, false}).ok());
  // The first's identifier; ordered only when both are.
  EXPECT_EQ(*Field::merge(a, b, {})->dictionary_options(), (DictionaryOptions{7, false}));
  // Merging a field with itself shows that ordered can survive and is not simply cleared by a
  // merge.
  EXPECT_EQ(*Field::merge(a, a, {})->dictionary_options(), (DictionaryOptions{7, true}));
  // One dictionary side: the defaults of a new field.
  EXPECT_EQ(*Field::merge(F("p", T("null")), b, {})->dictionary_options(), (DictionaryOptions{}));
}

}  // namespace
}  // namespace tessmar
