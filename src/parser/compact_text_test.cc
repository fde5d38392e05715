// The compact text of every data type variant and of fields, and the debug form of fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "edge_algorithm/edge_algorithm.h"
#include "field/field.h"
#include "parser/compact_text.h"

namespace tessmar {
namespace {

Field F(std::string_view name, DataType t, bool nullable = true) {
  return Field(SmallString(name), std::move(t), nullable);
}
// The result of from_entries is dereferenced without a check, so pass only entries it accepts.
// They may come in any order; a row below relies on them being printed by key.
Field FM(std::string_view name, DataType t, bool nullable, std::vector<MetadataEntry> entries) {
  return Field(SmallString(name), std::move(t), nullable, *FieldMetadata::from_entries(entries));
}
DataType T(DataTypeTag tag) { return DataType(tag); }
// Builds an int32 to utf8 dictionary field. The options are set after construction, and the setter
// is called even for id 0 and unordered, which lets a row check that those values leave no trace
// in the text.
Field dict(std::string_view name, std::int64_t id, bool ordered, bool nullable = true) {
  Field f = F(name, *DataType::new_dictionary(T(DataTypeTag::Int32), T(DataTypeTag::Utf8String)), nullable);
  f.set_dictionary_options(id, ordered);
  return f;
}

// Every variant has a row in the data type samples; these are the edges.
TEST(CompactTextTest, ParameterEdges) {
  const Field a = F("a", T(DataTypeTag::Int32));
  const Field entries = F("entries",
                          *DataType::new_struct({F("key", T(DataTypeTag::Utf8String), false), F("value", T(DataTypeTag::Int8))}),
                          false);
  // Spelled out by hand instead of taken from display(), so the two map rows also check the nested
  // struct, its non-null key and its nullable value. Only the keys_sorted tail differs between
  // them.
  const std::string entries_text =
      R"(field("entries",struct(field("key",utf8,nullable=false,metadata={}),)"
      R"(field("value",int8,nullable=true,metadata={})),nullable=false,metadata={}))";
  struct Case {
    DataType dtype;
    // A std::string, unlike the const char* in the test below, because the map rows join their
    // text at run time.
    std::string text;
  };
  // Rows sit at the limits of a parameter or on a choice in the writer. Width 4294967295 is the
  // largest 32-bit value, width 0 must still be printed, and scale -128 must keep its sign. A
  // geography with no algorithm and one with an explicit spherical algorithm both shrink to the
  // bare name, while a different CRS or algorithm brings the brackets back.
  const std::vector<Case> cases = {
      {DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::naive()), "datetime64(us)"},
      {DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()), R"(datetime64(us,"UTC"))"},
      {DataType::datetime64_unchecked(TimeUnit::Second, *Timezone::parse("+01:00")), R"(datetime64(s,"+01:00"))"},
      {DataType::datetime64_unchecked(TimeUnit::Nanosecond, *Timezone::parse("Europe/Paris")),
       R"(datetime64(ns,"Europe/Paris"))"},
      {DataType::with_unit(DataTypeTag::Duration32, TimeUnit::Day), "duration32(d)"},
      {DataType::with_unit(DataTypeTag::Interval, TimeUnit::YearMonth), "interval(year_month)"},
      {DataType::with_unit(DataTypeTag::Interval, TimeUnit::DayTime), "interval(day_time)"},
      {DataType::with_width(DataTypeTag::SizedBinary, 4294967295u), "sized_binary(4294967295)"},
      {DataType::with_width(DataTypeTag::SizedCp1252String, 0), "sized_cp1252(0)"},
      {*DataType::new_struct({}), "struct()"},
      {*DataType::new_struct({a}), R"(struct(field("a",int32,nullable=true,metadata={})))"},
      {*DataType::new_union({UnionMember{0, a}, UnionMember{5, F("b", T(DataTypeTag::Utf8String))}}, UnionMode::Sparse, true),
       R"(union(sparse,0=field("a",int32,nullable=true,metadata={}),5=field("b",utf8,nullable=true,metadata={})))"},
      {*DataType::new_dictionary(T(DataTypeTag::UInt8), DataType::with_width(DataTypeTag::FixedAsciiString, 2)),
       "dictionary(uint8,fixed_ascii(2))"},
      {DataType::decimal_unchecked(DataTypeTag::Decimal64, 18, -4), "decimal64(18,-4)"},
      {DataType::decimal_unchecked(DataTypeTag::Decimal256, 76, -128), "decimal256(76,-128)"},
      {*DataType::new_map(entries, false), "map(" + entries_text + ",keys_sorted=false)"},
      {*DataType::new_map(entries, true), "map(" + entries_text + ",keys_sorted=true)"},
      {*DataType::run_end_encoded(F("run_ends", T(DataTypeTag::Int16), false), F("values", T(DataTypeTag::Float64))),
       R"(run_end_encoded(field("run_ends",int16,nullable=false,metadata={}),)"
       R"(field("values",float64,nullable=true,metadata={})))"},
      {*DataType::geometry(), "geometry"},
      {*DataType::geometry("EPSG:4326"), R"(geometry("EPSG:4326"))"},
      {*DataType::geography(), "geography"},
      {*DataType::geography("OGC:CRS84", EdgeAlgorithm::Spherical), "geography"},
      {*DataType::geography("EPSG:4326"), R"(geography("EPSG:4326"))"},
      {*DataType::geography("OGC:CRS84", EdgeAlgorithm::Vincenty), R"(geography("OGC:CRS84",vincenty))"},
      {*DataType::geography("x", EdgeAlgorithm::Thomas), R"(geography("x",thomas))"},
      {*DataType::geography("x", EdgeAlgorithm::Andoyer), R"(geography("x",andoyer))"},
      {*DataType::geography("a\"b\\c\td", EdgeAlgorithm::Karney), R"(geography("a\"b\\c\td",karney))"},
      // A nested dictionary inside a serie inside a struct: the pieces close in order.
      {*DataType::new_struct({F("s", DataType::new_serie(F("item", *DataType::new_dictionary(
                                                                        T(DataTypeTag::Int8), T(DataTypeTag::Utf8String)))))}),
       R"(struct(field("s",serie(field("item",dictionary(int8,utf8),nullable=true,metadata={})),)"
       R"(nullable=true,metadata={})))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.dtype.display(), c.text);
    // Starts non-empty because display() always begins with an empty string and so could not
    // reveal a writer that clears or overwrites its buffer.
    std::string appended = "<";
    parser::write_datatype_text(appended, c.dtype);
    EXPECT_EQ(appended, "<" + c.text) << "appends to what the buffer holds";
  }
}

// Covers what a field adds around its type: the escaped name, nullability, dictionary options and
// metadata.
TEST(CompactTextTest, Fields) {
  struct Case {
    const char* label;
    Field field;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"plain", F("a", T(DataTypeTag::Int32)), R"(field("a",int32,nullable=true,metadata={}))"},
      {"required", F("a", T(DataTypeTag::Int32), false), R"(field("a",int32,nullable=false,metadata={}))"},
      {"empty name", F("", T(DataTypeTag::Int8)), R"(field("",int8,nullable=true,metadata={}))"},
      {"quote", F("a\"b", T(DataTypeTag::Int8)), R"(field("a\"b",int8,nullable=true,metadata={}))"},
      {"backslash", F("a\\b", T(DataTypeTag::Int8)), R"(field("a\\b",int8,nullable=true,metadata={}))"},
      {"tab", F("a\tb", T(DataTypeTag::Int8)), R"(field("a\tb",int8,nullable=true,metadata={}))"},
      {"U+0001", F("a\x01", T(DataTypeTag::Int8)), R"(field("a\u0001",int8,nullable=true,metadata={}))"},
      {"JSON short escapes", F("\b\f\n\r", T(DataTypeTag::Int8)),
       R"(field("\b\f\n\r",int8,nullable=true,metadata={}))"},
      {"C1 control and DEL", F("\x7f\xc2\x85\xc2\xa0", T(DataTypeTag::Int8)),
       "field(\"\\u007f\\u0085\xc2\xa0\",int8,nullable=true,metadata={})"},
      {"metadata in key order, colons and commas",
       FM("m", T(DataTypeTag::Int8), true, {{"display", "x,y"}, {"comment", "a:b, \"c\"}"}}),
       R"(field("m",int8,nullable=true,metadata={"comment":"a:b, \"c\"}","display":"x,y"}))"},
      {"namespaced key", FM("m", T(DataTypeTag::Int8), true, {{"FIELD:init", "true"}}),
       R"(field("m",int8,nullable=true,metadata={"FIELD:init":"true"}))"},
      {"dictionary id 0, unordered: like a plain field", dict("d", 0, false),
       R"(field("d",dictionary(int32,utf8),nullable=true,metadata={}))"},
      {"dictionary id only", dict("d", 3, false),
       R"(field("d",dictionary(int32,utf8),nullable=true,dictionary_id=3,metadata={}))"},
      {"dictionary ordered only", dict("d", 0, true, false),
       R"(field("d",dictionary(int32,utf8),nullable=false,dictionary_is_ordered=true,metadata={}))"},
      {"dictionary i64 id", dict("d", INT64_MIN, true),
       R"(field("d",dictionary(int32,utf8),nullable=true,dictionary_id=-9223372036854775808,)"
       R"(dictionary_is_ordered=true,metadata={}))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.field.display(), c.text) << c.label;
    std::string plain;
    // With false, fmt_display must give the same line as display(); with true it gives the
    // indented tree checked further down.
    c.field.fmt_display(plain, false);
    EXPECT_EQ(plain, c.text) << c.label;
  }
}

// Builds from the inside out, wrapping the previous result once per turn. Depth 0 is plain int8;
// depth 2 is a serie whose item "i" is a serie of int8. The moved-from t is assigned again in the
// same statement.
DataType nested_series(int depth) {
  DataType t = T(DataTypeTag::Int8);
  for (int i = 0; i < depth; ++i) t = DataType::new_serie(F("i", std::move(t)));
  return t;
}

TEST(CompactTextTest, DeepNestingPrintsWithoutRecursion) {
  // Deeper than any reader accepts: the writers keep their pending pieces on the heap.
  constexpr std::size_t kDepth = 10000;
  const std::string text = nested_series(kDepth).display();
  // Each level contributes this head before its item and the tail after it. In the tail, the first
  // bracket closes the field and the second the serie.
  const std::string head = R"(serie(field("i",)";
  const std::string tail = ",nullable=true,metadata={}))";
  // The head has 16 characters and the tail 28, so the total is 10000 * 44 + 4 = 440004, the 4
  // being "int8". It is an ASSERT because substr throws when its start lies past the end of a
  // shorter text.
  ASSERT_EQ(text.size(), kDepth * (head.size() + tail.size()) + 4);
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(kDepth * head.size(), 4), "int8");
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // The tree's indentation grows with depth, so a shallower chain keeps it small.
  constexpr std::size_t kTreeDepth = 1000;
  // At two spaces per level, 1000 levels already take 1001000 characters of indentation; 10000
  // would take about a hundred million.
  std::string tree;
  nested_series(kTreeDepth).fmt_display(tree, true);
  // The 22 characters stop in the middle of "nullable"; they show the root without indentation and
  // its item one level in.
  EXPECT_EQ(tree.substr(0, 22), "serie\n  i: serie, null");
  const std::string last = std::string(2 * kTreeDepth, ' ') + "i: int8, nullable";
  // A shorter tree would make the unsigned subtraction below wrap around, and substr would throw.
  ASSERT_GE(tree.size(), last.size());
  // The leading newline pins the indentation to exactly 2000 spaces, and running to the end of the
  // tree shows that nothing follows the innermost item.
  EXPECT_EQ(tree.substr(tree.size() - last.size() - 1), "\n" + last);
}

// The debug form names types by variant, Int32 where the compact text has int32, and always lists
// both dictionary options: None when the field has none, Some(...) once they are set.
TEST(CompactTextTest, FieldDebugForm) {
  EXPECT_EQ(F("a\"b", T(DataTypeTag::Int32), false).debug(),
            R"(Field { name: "a\"b", dtype: Int32, nullable: false, dictionary_id: None, )"
            R"(dictionary_is_ordered: None, metadata: {} })");
  EXPECT_EQ(dict("d", 7, true).debug(),
            R"(Field { name: "d", dtype: Dictionary(DictionaryType { key: Int32, value: Utf8String }), )"
            R"(nullable: true, dictionary_id: Some(7), dictionary_is_ordered: Some(true), metadata: {} })");
  EXPECT_EQ(FM("m", T(DataTypeTag::Int8), true, {{"comment", "x"}, {"display", "y"}}).debug(),
            R"(Field { name: "m", dtype: Int8, nullable: true, dictionary_id: None, )"
            R"(dictionary_is_ordered: None, metadata: {"comment": "x", "display": "y"} })");
  // As with the compact text, the buffer starts non-empty to show that fmt_debug appends. Sixteen
  // characters cover the old content and the opening up to the name.
  std::string out = "> ";
  F("a", T(DataTypeTag::Null)).fmt_debug(out);
  EXPECT_EQ(out.substr(0, 16), "> Field { name: ");
}

}  // namespace
}  // namespace tessmar
