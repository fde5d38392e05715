// The difference lines of data types and fields: their order, paths and value
// texts, and the lazy walk of wide lists.
#include "wire/difference.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "datatype/time_unit.h"
#include "edge_algorithm/edge_algorithm.h"

namespace tessmar::wire {
namespace {

// Nullable by default, which is why the expected summaries mostly end in "nullable=true".
Field F(std::string_view name, DataType t, bool nullable = true) { return Field(SmallString(name), std::move(t), nullable); }
// Entries may be given out of key order; the stream still reports them sorted. The result is
// dereferenced unchecked, so they must form valid metadata.
Field FM(std::string_view name, DataType t, std::vector<MetadataEntry> entries) {
  return Field(SmallString(name), std::move(t), true, *FieldMetadata::from_entries(entries));
}
DataType T(DataTypeTag tag) { return DataType(tag); }
// Two calls with the same children give two separate lists, so quick equality fails between them
// and the walk really runs. Several tests depend on that; a copy of one result would end the
// stream at once.
DataType S(std::vector<Field> children) { return *DataType::new_struct(std::move(children)); }
// A fresh dictionary type each time, so two such fields are walked down to key and value. Those
// are equal leaves, which leaves the options as the sole source of lines.
Field dict(std::string_view name, std::int64_t id, bool ordered) {
  Field f = F(name, *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String)));
  f.set_dictionary_options(id, ordered);
  return f;
}
DataType U(std::vector<UnionMember> members, UnionMode mode) {
  return *DataType::new_union(std::move(members), mode, true);
}
// The run ends are not nullable and the values are, so a case that passes its own values field
// with nullable false gets a nullable line.
DataType ree(DataTypeTag run_ends, DataType values) {
  return *DataType::run_end_encoded(F("run_ends", T(run_ends), false), F("values", std::move(values)));
}
// Fills in the parameters directly, which lets a case state no algorithm at all by passing an
// empty optional.
DataType geography(std::optional<EdgeAlgorithm> algorithm) {
  return DataType::geospatial(DataTypeTag::Geography, GeospatialParameters{SmallString("OGC:CRS84"), algorithm});
}

// Takes the stream by value and drains it, so a case compares the complete report: a missing,
// extra or misplaced line fails it.
std::vector<std::string> lines_of(Differences stream) {
  std::vector<std::string> out;
  while (auto line = stream.next_line()) out.push_back(std::move(*line));
  EXPECT_EQ(stream.next_line(), std::nullopt);  // once exhausted, always exhausted
  return out;
}

struct Case {
  const char* label;
  // The first alternative compares data types, the second fields. `DT` and `FF` below return
  // different pair types, and that alone selects the alternative.
  std::variant<std::pair<DataType, DataType>, std::pair<Field, Field>> sides;
  bool with_metadata;
  std::vector<std::string> lines;

  // Starts a new stream on each call, so the case itself is not used up.
  Differences stream() const {
    if (const auto* t = std::get_if<0>(&sides)) return Differences::datatypes(t->first, t->second, with_metadata);
    const auto& f = std::get<1>(sides);
    return Differences::fields(f.first, f.second, with_metadata);
  }
};

std::pair<DataType, DataType> DT(DataType a, DataType b) { return {std::move(a), std::move(b)}; }
std::pair<Field, Field> FF(Field a, Field b) { return {std::move(a), std::move(b)}; }

// Runs whole pairs through the stream and compares the full list of lines, so the order of the
// report is checked together with its paths and texts.
TEST(DifferencesTest, LinesInOrder) {
  // Shares its first child's name and type with `ax`, differs in the second and has one child
  // more. Compared with `ax` it gives the count, the deletion at index 2 and then the renamed
  // child at index 1; the other way round the deletion becomes an addition.
  const DataType abc = S({F("a", T(DataTypeTag::Int32)), F("b", T(DataTypeTag::Int32)), F("c", T(DataTypeTag::Int32))});
  const DataType ax = S({F("a", T(DataTypeTag::Int32)), F("x", T(DataTypeTag::Int32))});
  // Together with `meta_right` this reaches each outcome of the metadata merge: "alias" and "note"
  // exist on the right only, "display" on the left only, "comment" and the key with a quote change
  // their value, and "same" must give no line. The line feed in "note" checks that values are
  // escaped. The data types differ too, to show that their line comes before the metadata.
  const Field meta_left =
      FM("m", T(DataTypeTag::Int32), {{"comment", "x"}, {"display", "y"}, {"k\"q", "1"}, {"same", "s"}});
  const Field meta_right = FM("m", T(DataTypeTag::Int64),
                              {{"alias", "w\u00e9"}, {"comment", "z"}, {"k\"q", "2"}, {"note", "a\nb"}, {"same", "s"}});
  // Differs from `utc_ms` in unit and zone at once, which fixes the order of the two lines.
  const DataType paris = *DataType::datetime64(TimeUnit::Nanosecond, *Timezone::parse("Europe/Paris"));
  const DataType utc_ms = *DataType::datetime64(TimeUnit::Millisecond, Timezone::utc());
  const Field x8 = F("x", T(DataTypeTag::Int8));
  const Field y8 = F("y", T(DataTypeTag::Int8));
  const Field z8 = F("z", T(DataTypeTag::Int8));
  // Its `display` text supplies the expected value of the deleted struct child, so that case does
  // not repeat the field's format.
  const Field c = F("c", T(DataTypeTag::Int32));

  // The expected lines follow the order in which tasks are pushed. For unions "dense → sparse" and
  // "2 → 3" come from the data type pair itself, then the walk reports the id at index 1, the
  // added member at index 2 and last the changed type inside member 0. An empty list means that no
  // line may appear, although the walk may still run, as it does for separately built equal
  // structs.
  const std::vector<Case> cases = {
      {"equal objects", DT(abc, abc), true, {}},
      {"separately built equal structs", DT(S({F("a", T(DataTypeTag::Int8))}), S({F("a", T(DataTypeTag::Int8))})), true, {}},
      {"kinds", DT(T(DataTypeTag::Int32), T(DataTypeTag::Int64)), true, {"≠ $.kind: int32 → int64"}},
      {"utf8 against sized utf8", DT(T(DataTypeTag::Utf8String), DataType::with_width(DataTypeTag::SizedUtf8String, 5)),
       true, {"≠ $.bound: None → Some(5)"}},
      {"sized binaries", DT(DataType::with_width(DataTypeTag::SizedBinary, 7), DataType::with_width(DataTypeTag::SizedBinary, 4294967295u)),
       true, {"≠ $.bound: Some(7) → Some(4294967295)"}},
      {"fixed against sized", DT(DataType::with_width(DataTypeTag::FixedUtf8String, 5),
                                 DataType::with_width(DataTypeTag::SizedUtf8String, 5)),
       true, {"≠ $.kind: fixed_utf8 → sized_utf8"}},
      {"charsets", DT(T(DataTypeTag::Utf8String), DataType::with_width(DataTypeTag::SizedAsciiString, 5)), true,
       {"≠ $.kind: utf8 → sized_ascii"}},
      {"name then nullable", FF(F("a", T(DataTypeTag::Int32), false), F("b\"\t", T(DataTypeTag::Int32), true)), true,
       {R"(≠ $.name: "a" → "b\"\t")", "≠ $.nullable: false → true"}},
      {"dictionary against plain", FF(dict("d", 0, false), F("d", T(DataTypeTag::Utf8String))), true,
       {"≠ $.dictionary_id: 0 → 0", "≠ $.dictionary_is_ordered: false → false", "≠ $.dtype.kind: dictionary → utf8"}},
      {"dictionary options", FF(dict("d", -4, false), dict("d", 9, true)), true,
       {"≠ $.dictionary_id: -4 → 9", "≠ $.dictionary_is_ordered: false → true"}},
      {"struct a,b,c against a,x", DT(abc, ax), true,
       {"≠ $.field_count: 3 → 2", "− $.fields[2]: " + c.display(), R"(≠ $.fields[1].name: "b" → "x")"}},
      {"struct additions in order", DT(ax, abc), false,
       {"≠ $.field_count: 2 → 3", R"(+ $.fields[2]: field(name="c",dtype=int32,nullable=true))",
        R"(≠ $.fields[1].name: "x" → "b")"}},
      {"data type before metadata", FF(meta_left, meta_right), true,
       {"≠ $.dtype.kind: int32 → int64", R"(+ $.metadata["alias"]: "wé")", R"(≠ $.metadata["comment"]: "x" → "z")",
        R"(− $.metadata["display"]: "y")", R"(≠ $.metadata["k\"q"]: "1" → "2")", R"(+ $.metadata["note"]: "a\nb")"}},
      {"without metadata", FF(meta_left, meta_right), false, {"≠ $.dtype.kind: int32 → int64"}},
      {"nested metadata without metadata", DT(S({meta_left}), S({F("m", T(DataTypeTag::Int32))})), false, {}},
      {"nested metadata", DT(S({FM("m", T(DataTypeTag::Int8), {{"comment", "x"}})}), S({F("m", T(DataTypeTag::Int8))})), true,
       {R"(− $.fields[0].metadata["comment"]: "x")"}},
      {"dictionary key before value",
       DT(*DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String)),
          *DataType::new_dictionary(T(DataTypeTag::Int16), T(DataTypeTag::Int32))),
       true, {"≠ $.key.kind: int8 → int16", "≠ $.value.kind: utf8 → int32"}},
      {"run ends before values", DT(ree(DataTypeTag::Int32, T(DataTypeTag::Utf8String)), ree(DataTypeTag::Int64, T(DataTypeTag::Int32))),
       true, {"≠ $.run_ends.dtype.kind: int32 → int64", "≠ $.values.dtype.kind: utf8 → int32"}},
      {"geography without an algorithm", DT(geography(EdgeAlgorithm::Karney), geography(std::nullopt)), true, {}},
      {"geospatial parameters",
       DT(*DataType::geography("OGC:CRS84", EdgeAlgorithm::Spherical), *DataType::geography("EPSG:4326", EdgeAlgorithm::Karney)),
       true, {R"(≠ $.crs: "OGC:CRS84" → "EPSG:4326")", "≠ $.algorithm: spherical → karney"}},
      {"geometry against geography", DT(*DataType::geometry(), *DataType::geography()), true,
       {"≠ $.kind: geometry → geography"}},
      {"union ids before member fields",
       DT(U({{0, x8}, {1, y8}}, UnionMode::Dense), U({{0, F("x", T(DataTypeTag::Int16))}, {2, y8}, {3, z8}}, UnionMode::Sparse)),
       false,
       {"≠ $.mode: dense → sparse", "≠ $.field_count: 2 → 3", "≠ $.fields[1].type_id: 1 → 2",
        R"(+ $.fields[2]: type_id=3, field(name="z",dtype=int8,nullable=true))", "≠ $.fields[0].dtype.kind: int8 → int16"}},
      {"union deletions", DT(U({{0, x8}, {1, y8}, {5, z8}}, UnionMode::Sparse), U({{0, x8}}, UnionMode::Sparse)), true,
       {"≠ $.field_count: 3 → 1", "− $.fields[1]: type_id=1, " + y8.display(), "− $.fields[2]: type_id=5, " + z8.display()}},
      {"datetime unit then zone", DT(utc_ms, paris), true,
       {"≠ $.unit: ms → ns", R"(≠ $.timezone: Timezone("UTC") → Timezone("Europe/Paris"))"}},
      {"time units", DT(*DataType::time32(TimeUnit::Second), *DataType::time32(TimeUnit::Millisecond)), true,
       {"≠ $.unit: s → ms"}},
      {"interval layouts", DT(DataType::with_unit(DataTypeTag::Interval, TimeUnit::YearMonth),
                              DataType::with_unit(DataTypeTag::Interval, TimeUnit::MonthDayNano)),
       true, {"≠ $.unit: year_month → month_day_nano"}},
      {"decimal precision then scale", DT(*DataType::decimal128(10, 2), *DataType::decimal128(12, -1)), true,
       {"≠ $.precision: 10 → 12", "≠ $.scale: 2 → -1"}},
      {"decimal widths", DT(*DataType::decimal128(10, 2), *DataType::decimal256(10, 2)), true,
       {"≠ $.kind: decimal128 → decimal256"}},
      {"map against sorted map", DT(*DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String), false),
                                    *DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String), true)),
       true, {"≠ $.keys_sorted: false → true"}},
      {"map entries", DT(*DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Int8), false),
                         *DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Int16), false)),
       true, {"≠ $.entries.dtype.fields[1].dtype.kind: int8 → int16"}},
      {"serie item", FF(F("s", DataType::new_serie(F("item", T(DataTypeTag::Int8)))),
                        F("s", DataType::new_serie(F("element", T(DataTypeTag::Int8), false)))),
       true, {R"(≠ $.dtype.item.name: "item" → "element")", "≠ $.dtype.item.nullable: true → false"}},
      {"fixed-size length", DT(*DataType::new_fixed_size_serie(x8, 3), *DataType::new_fixed_size_serie(x8, 4)), true,
       {"≠ $.length: 3 → 4"}},
      {"serie layouts", DT(DataType::new_serie(x8), DataType::new_large_serie(x8)), true,
       {"≠ $.kind: serie → large_serie"}},
      {"struct against map", DT(abc, *DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Int8), false)), true,
       {"≠ $.kind: struct → map"}},
  };
  // The label is printed on failure, since a list of lines alone would not tell which row it came
  // from.
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(c.stream()), c.lines) << c.label;
  }
}

// Covers rules one at a time, with pairs chosen so that a neighbouring rule would give another
// line: binary against sized binary is a change of bound, binary against fixed binary a change of
// kind.
TEST(DifferencesTest, EachRuleLineByLine) {
  const Field x8 = F("x", T(DataTypeTag::Int8));
  // Compared with a dense union of the same member, so the mode is the one line expected and the
  // separately built member list adds nothing.
  const DataType sparse = U({{0, x8}}, UnionMode::Sparse);
  // A naive time is a zone value of its own here, so against UTC it gives a timezone line and not
  // a kind line.
  const DataType naive_ns = *DataType::datetime64(TimeUnit::Nanosecond, Timezone::naive());
  const DataType utc_ns = *DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc());
  // In the metadata row the right side is given as ab, aa, b and must still merge in key order: a
  // is deleted, aa added, ab skipped as equal and b changed from 3 to 4. In the fixed-size row the
  // length line comes first because it is queued while the item is merely pushed as a task. The
  // time32 and time64 pair has different tags, so the unit branch is not taken and the kind is
  // reported without the unit.
  const std::vector<Case> cases = {
      // A dictionary field given no options still counts as dictionary-encoded.
      {"dictionary field without options against plain",
       FF(F("d", *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String))),
          F("d", T(DataTypeTag::Utf8String))),
       true,
       {"≠ $.dictionary_id: 0 → 0", "≠ $.dictionary_is_ordered: false → false", "≠ $.dtype.kind: dictionary → utf8"}},
      {"plain against ordered dictionary", FF(F("d", T(DataTypeTag::Utf8String)), dict("d", 5, true)), true,
       {"≠ $.dictionary_id: 0 → 5", "≠ $.dictionary_is_ordered: false → true", "≠ $.dtype.kind: utf8 → dictionary"}},
      {"duration units", DT(DataType::with_unit(DataTypeTag::Duration32, TimeUnit::Day),
                            DataType::with_unit(DataTypeTag::Duration32, TimeUnit::Second)),
       true, {"≠ $.unit: d → s"}},
      {"time widths", DT(*DataType::time32(TimeUnit::Millisecond), *DataType::time64(TimeUnit::Microsecond)), true,
       {"≠ $.kind: time32 → time64"}},
      {"naive against UTC", DT(naive_ns, utc_ns), true, {R"(≠ $.timezone: Timezone("NAIVE") → Timezone("UTC"))"}},
      {"binary against sized binary", DT(T(DataTypeTag::Binary), DataType::with_width(DataTypeTag::SizedBinary, 4)),
       true, {"≠ $.bound: None → Some(4)"}},
      {"binary against fixed binary", DT(T(DataTypeTag::Binary), DataType::with_width(DataTypeTag::FixedBinary, 4)),
       true, {"≠ $.kind: binary → fixed_binary"}},
      {"fixed binary widths", DT(DataType::with_width(DataTypeTag::FixedBinary, 4),
                                 DataType::with_width(DataTypeTag::FixedBinary, 8)),
       true, {"≠ $.bound: Some(4) → Some(8)"}},
      {"large text against sized text", DT(T(DataTypeTag::LargeUtf8String), DataType::with_width(DataTypeTag::SizedUtf8String, 4)),
       true, {"≠ $.kind: large_utf8 → sized_utf8"}},
      {"text against bytes", DT(T(DataTypeTag::Utf8String), T(DataTypeTag::Binary)), true, {"≠ $.kind: utf8 → binary"}},
      {"empty struct against one child", DT(T(DataTypeTag::Struct), S({x8})), false,
       {"≠ $.field_count: 0 → 1", R"(+ $.fields[0]: field(name="x",dtype=int8,nullable=true))"}},
      {"union modes only", DT(sparse, U({{0, x8}}, UnionMode::Dense)), true, {"≠ $.mode: sparse → dense"}},
      {"fixed-size length then item",
       DT(*DataType::new_fixed_size_serie(x8, 2), *DataType::new_fixed_size_serie(F("x", T(DataTypeTag::Int16)), 3)),
       true, {"≠ $.length: 2 → 3", "≠ $.item.dtype.kind: int8 → int16"}},
      {"dictionary against its value", DT(*DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Int8)),
                                          T(DataTypeTag::Int8)),
       true, {"≠ $.kind: dictionary → int8"}},
      {"run-end values", DT(ree(DataTypeTag::Int32, T(DataTypeTag::Int8)),
                            *DataType::run_end_encoded(F("run_ends", T(DataTypeTag::Int32), false),
                                                       F("v", T(DataTypeTag::Int8), false))),
       true, {R"(≠ $.values.name: "values" → "v")", "≠ $.values.nullable: true → false"}},
      {"metadata keys in byte order, a prefix first",
       FF(FM("m", T(DataTypeTag::Int8), {{"a", "1"}, {"ab", "2"}, {"b", "3"}}),
          FM("m", T(DataTypeTag::Int8), {{"ab", "2"}, {"aa", "0"}, {"b", "4"}})),
       true,
       {R"(− $.metadata["a"]: "1")", R"(+ $.metadata["aa"]: "0")", R"(≠ $.metadata["b"]: "3" → "4")"}},
      {"names quoted with escapes", FF(F("\x01\u0301", T(DataTypeTag::Int8)), F("it's \u00e9", T(DataTypeTag::Int8))), true,
       {R"(≠ $.name: "\u{1}\u{301}" → "it's é")"}},
      {"variants are equal", DT(T(DataTypeTag::Variant), T(DataTypeTag::Variant)), true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(c.stream()), c.lines) << c.label;
  }
}

// Pins the check that decides whether a pair is entered at all. For nested kinds it holds between
// copies of one object and fails between separately built equals, while leaves are compared by
// their parameters. Without the first half, subtrees that both sides share would be walked for
// nothing.
TEST(DifferencesTest, QuickEqualityGoesByIdentityForNestedKinds) {
  const Field x = F("x", T(DataTypeTag::Int8));
  // The base of a copy row and a rebuilt row: the copy shares the child list, whereas `S({x})` has
  // the same child in a new list.
  const DataType s = S({x});
  const DataType fixed = *DataType::new_fixed_size_serie(x, 3);
  const DataType u = U({{0, x}}, UnionMode::Dense);
  const DataType map = *DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Int8), false);
  const DataType d = *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String));
  const DataType r = ree(DataTypeTag::Int32, T(DataTypeTag::Int8));
  struct QuickCase {
    const char* label;
    DataType a;
    DataType b;
    bool expected;
  };
  // The serie row builds two types around the same field and expects false: sharing the item is
  // not enough, the serie itself must be shared. Two structs without children hold no list and
  // count as equal. The decimal rows show that a leaf needs no shared object, as (10, 2) equals
  // (10, 2) and differs from (10, 3).
  const std::vector<QuickCase> cases = {
      {"struct copy", s, DataType(s), true},
      {"struct rebuilt", s, S({x}), false},
      {"structs without children", T(DataTypeTag::Struct), T(DataTypeTag::Struct), true},
      {"serie copy", DataType::new_serie(x), DataType::new_serie(x), false},
      {"fixed-size copy", fixed, DataType(fixed), true},
      {"union copy", u, DataType(u), true},
      {"union rebuilt", u, U({{0, x}}, UnionMode::Dense), false},
      {"map copy", map, DataType(map), true},
      {"dictionary copy", d, DataType(d), true},
      {"dictionary rebuilt", d, *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String)), false},
      {"run-end copy", r, DataType(r), true},
      {"map against sorted map", map, *DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Int8), true), false},
      {"equal leaves", *DataType::decimal128(10, 2), *DataType::decimal128(10, 2), true},
      {"other leaves", *DataType::decimal128(10, 2), *DataType::decimal128(10, 3), false},
  };
  for (const QuickCase& c : cases) {
    EXPECT_EQ(DataType::quick_eq(c.a, c.b), c.expected) << c.label;
  }
  // Equal metadata in two maps counts only when metadata is left out.
  const Field m1 = FM("m", T(DataTypeTag::Int8), {{"comment", "x"}});
  // The same entries as `m1` in a separate block, so the two fields agree in content but not in
  // identity.
  const Field m2 = FM("m", T(DataTypeTag::Int8), {{"comment", "x"}});
  EXPECT_FALSE(Field::quick_eq(m1, m2, true));
  EXPECT_TRUE(Field::quick_eq(m1, m2, false));
  // A copy shares the metadata block with its source, so it passes even when metadata counts.
  EXPECT_TRUE(Field::quick_eq(m1, Field(m1), true));
  // The options differ, and so do the dictionary types, which `dict` builds anew.
  EXPECT_FALSE(Field::quick_eq(dict("d", 1, false), dict("d", 2, false), false));
  // The field check depends on the check of its data type, so a rebuilt struct makes the field
  // unequal as well.
  EXPECT_FALSE(Field::quick_eq(F("x", s), F("x", S({x})), false));
}

// Checks the separator, the marker and the empty text. A report has one line feed between lines
// and none at the end, so one line comes back unchanged.
TEST(DifferencesTest, JoinAndTheEqualMarker) {
  const DataType a = S({F("a", T(DataTypeTag::Int8))});
  const DataType b = S({F("a", T(DataTypeTag::Int8))});
  // The size is in bytes: three for the check mark in UTF-8, one for the space and five for the
  // word.
  EXPECT_EQ(kEqualMarker.size(), 9u);
  // `a` and `b` are built separately, so the root task is pushed and expanded; the marker
  // therefore stands for a walk that found nothing, not for a skipped one.
  EXPECT_EQ(Differences::datatypes(a, b, true).join(true), "✓ equal");
  EXPECT_EQ(Differences::datatypes(a, b, true).join(false), "");
  // Unequal types whose walk finds nothing to report still answer the marker.
  EXPECT_EQ(Differences::datatypes(geography(EdgeAlgorithm::Vincenty), geography(std::nullopt), true).join(true),
            "✓ equal");
  EXPECT_EQ(Differences::datatypes(T(DataTypeTag::Int8), a, true).join(true), "≠ $.kind: int8 → struct");
  // Against `a` this has a renamed first child and a second one that is not nullable, which gives
  // three lines: the count, the addition at index 1 and the new name at index 0.
  const DataType c = S({F("b", T(DataTypeTag::Int8)), F("c", T(DataTypeTag::Int8), false)});
  EXPECT_EQ(Differences::datatypes(a, c, false).join(true),
            "≠ $.field_count: 1 → 2\n"
            R"(+ $.fields[1]: field(name="c",dtype=int8,nullable=false))" "\n"
            R"(≠ $.fields[0].name: "a" → "b")");
}

TEST(DifferencesTest, TheStreamOwnsWhatItCompares) {
  // Both fields are temporaries that are gone when this statement ends, while the comparison
  // happens in the calls below. A stream that kept references would read destroyed objects.
  Differences stream = Differences::fields(F("a", S({F("x", T(DataTypeTag::Int8))})),
                                           F("a", S({F("y", T(DataTypeTag::Int8))})), true);
  EXPECT_EQ(stream.next_line(), R"(≠ $.dtype.fields[0].name: "x" → "y")");
  EXPECT_EQ(stream.next_line(), std::nullopt);
}

// Guards the lazy walk by its count of examined pairs rather than by time, so the result does not
// depend on the machine.
TEST(DifferencesTest, WideStructsGiveTheirFirstLineAtOnce) {
  constexpr std::size_t kWidth = 10000;
  std::vector<Field> left;
  left.reserve(kWidth);
  for (std::size_t i = 0; i < kWidth; ++i) left.push_back(F("c" + std::to_string(i), T(DataTypeTag::Int32)));
  // Copies of the same fields, so beyond the one replaced next, quick equality passes over the
  // children without entering them.
  std::vector<Field> right = left;
  right[0] = F("d0", T(DataTypeTag::Int32));
  Differences stream = Differences::datatypes(S(std::move(left)), S(std::move(right)), true);
  EXPECT_EQ(stream.next_line(), R"(≠ $.fields[0].name: "c0" → "d0")");
  EXPECT_LE(stream.examined(), 4u);  // the root, child 0 and its data type: none of the rest
  // Returning nothing takes the most work here: the 9999 remaining pairs have to be passed over
  // before the stream can end. They join the two pairs counted for child 0 and its data type,
  // 10001 in all.
  EXPECT_EQ(stream.next_line(), std::nullopt);
  EXPECT_GE(stream.examined(), kWidth);  // the rest is walked only on demand
}

// One child against 10000: after the count line the deletion stage has nothing to do and the
// additions start at index 1. Each call adds one line and leaves the task behind for the next, so
// the other 9998 additions are not built here.
TEST(DifferencesTest, WideListsAddAndDeleteOneLinePerStep) {
  std::vector<Field> children;
  for (std::size_t i = 0; i < 10000; ++i) children.push_back(F("c" + std::to_string(i), T(DataTypeTag::Int8)));
  Differences stream = Differences::datatypes(S({children[0]}), S(children), false);
  EXPECT_EQ(stream.next_line(), "≠ $.field_count: 1 → 10000");
  EXPECT_EQ(stream.next_line(), R"(+ $.fields[1]: field(name="c1",dtype=int8,nullable=true))");
  // Listing an addition examines no pair, so the counter stays low however long the list is;
  // building the whole list first would defeat that.
  EXPECT_LE(stream.examined(), 2u);
}

// Pending work lives in the task vector, so depth costs heap memory and not call stack. A
// recursive walk would need nested calls for each of the 2000 levels.
TEST(DifferencesTest, DeepNestingIsWalkedWithoutRecursion) {
  // A serie of a serie ... 2000 levels deep, differing only at the bottom.
  DataType left = T(DataTypeTag::Int8);
  DataType right = T(DataTypeTag::Int16);
  std::string path = "$";
  for (int i = 0; i < 2000; ++i) {
    left = DataType::new_serie(F("item", std::move(left)));
    right = DataType::new_serie(F("item", std::move(right)));
    // A level takes two steps, from the serie to its item field and from there to the field's data
    // type, hence two path parts per turn. The loop builds from the inside out, but the parts are
    // the same at each level, so appending gives the right path.
    path += ".item.dtype";
  }
  EXPECT_EQ(Differences::datatypes(left, right, true).join(true), "≠ " + path + ".kind: int8 → int16");
}

// Calls the line functions directly, with values at the ends of their ranges, so a wrong format or
// overload shows without a walk.
TEST(DifferencesTest, ChangedValueTexts) {
  EXPECT_EQ(difference_line("$.timezone", Timezone::utc(), *Timezone::parse("Europe/Paris")),
            R"(≠ $.timezone: Timezone("UTC") → Timezone("Europe/Paris"))");
  EXPECT_EQ(difference_line("$.mode", UnionMode::Sparse, UnionMode::Dense), "≠ $.mode: sparse → dense");
  EXPECT_EQ(difference_line("$.unit", TimeUnit::Millisecond, TimeUnit::Nanosecond), "≠ $.unit: ms → ns");
  // Interval layouts belong to the same enumeration as time units and go through the same
  // overload.
  EXPECT_EQ(difference_line("$.unit", TimeUnit::Day, TimeUnit::DayTime), "≠ $.unit: d → day_time");
  // The smallest 32-bit value is written as a subtraction because 2147483648 by itself does not
  // fit a 32-bit int. The explicit type selects the signed overload.
  EXPECT_EQ(difference_line("$.length", std::int32_t{-2147483647 - 1}, std::int32_t{7}),
            "≠ $.length: -2147483648 → 7");
  // The largest 64-bit count must print in full; passing through a signed or narrower type would
  // change its digits.
  EXPECT_EQ(difference_line("$.field_count", std::uint64_t{18446744073709551615u}, std::uint64_t{0}),
            "≠ $.field_count: 18446744073709551615 → 0");
  EXPECT_EQ(added_line("$.x", "v"), "+ $.x: v");
  // The sign is U+2212, spelled as an escape here because it is easily confused with the hyphen on
  // the keyboard.
  EXPECT_EQ(deleted_line("$.x", "v"), "\u2212 $.x: v");
}

}  // namespace
}  // namespace tessmar::wire
