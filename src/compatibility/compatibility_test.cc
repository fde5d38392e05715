/*
 * Checks how data types and fields are normalised for a target engine, by comparing the display
 * text of each result or refusal with literal strings. Most tests enter through
 * into_scheme_compat, with the target written as scheme text; one calls the normalize functions
 * directly, because the changed flag does not show in what the entry returns. Small builders make
 * the inputs, and the two normalized overloads fold success and failure into one string, so a
 * table cell can expect either. Some tests compare holders instead of text, to tell a shared type
 * from an equal copy. The tests share constants and builders but no mutable state, so their order
 * does not matter.
 */
#include "compatibility/compatibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/time_unit.h"
#include "edge_algorithm/edge_algorithm.h"
#include "fs/uri_scheme.h"
#include "uri/uri_scheme.h"

namespace tessmar {
namespace {

// The order must match the columns of LeafCase::expected, since LeafRuleTable indexes both with
// the same number. Arrow is left out because it keeps every type and has no rules to tabulate.
constexpr std::string_view kTargets[] = {"spark", "polars", "pandas", "iceberg"};

// Fields are nullable and carry no metadata unless a test says otherwise, which is why most
// expected texts end in "nullable=true,metadata={}".
Field field(std::string_view name, DataType t, bool nullable = true) {
  return Field(SmallString(name), std::move(t), nullable);
}
DataType plain(DataTypeTag tag) { return DataType(tag); }
DataType unit(DataTypeTag tag, TimeUnit u) { return DataType::with_unit(tag, u); }
// Takes plain ints so that calls need no casts. The narrowing is silent: precision must fit 0 to
// 255 and scale -128 to 127, or the test builds another type than it names (a precision of 300
// would become 44).
DataType decimal(DataTypeTag tag, int precision, int scale) {
  return DataType::decimal_unchecked(tag, static_cast<std::uint8_t>(precision), static_cast<std::int8_t>(scale));
}
// Dereferences the result unchecked, so the children must be a list that new_struct accepts.
// Callers that need to see a failure have to call new_struct themselves.
DataType struct_of(std::vector<Field> children) { return *DataType::new_struct(std::move(children)); }

// The text must parse as a scheme, as the result is dereferenced unchecked. It need not name a
// compatibility target: "custom+x" parses here and is refused later by from_scheme.
UriScheme scheme(std::string_view text) { return *fs::uri::parse_scheme(text); }

// Works only for the five target names, since the from_scheme result is dereferenced unchecked.
// "spark" gives "SparkCompatibility".
std::string label_of(std::string_view target) {
  return std::string(Compatibility::from_scheme(scheme(target))->error_label().view());
}

// The result's text; a refusal of the target's own label shows as its reason
// alone ("$: ..."), any other error in full.
std::string normalized(std::string_view target, const DataType& t) {
  auto r = t.into_scheme_compat(scheme(target));
  if (r.ok()) return r->display();
  // The cast gives null for an error of another kind, so the pointer is tested before its label is
  // read.
  const auto* e = r.error().as<err::InvalidDataType>();
  // Comparing the label keeps an error raised under another kind from passing as a rule's refusal:
  // its full text starts with "invalid ..." and cannot equal an expected "$: ...".
  if (e != nullptr && e->kind.view() == label_of(target)) return e->reason;
  return r.error().display();
}

// Unlike the overload for types, this one gives every error in full, so expectations for fields
// include the "invalid SparkCompatibility datatype: " prefix.
std::string normalized(std::string_view target, const Field& f) {
  auto r = f.into_scheme_compat(scheme(target));
  return r.ok() ? r->display() : r.error().display();
}

TEST(CompatibilityTest, TargetsAreReadAsSchemes) {
  // Three spellings of one name must give the same member, so the case of the text does not
  // matter.
  for (std::string_view text : {"arrow", "Arrow", "ARROW"}) {
    auto member = Compatibility::from_scheme(scheme(text));
    ASSERT_TRUE(member.ok()) << text;
    EXPECT_EQ(*member, Compatibility::Arrow);
  }
  EXPECT_EQ(*Compatibility::from_scheme(scheme("Iceberg")), Compatibility::Iceberg);
  // The display name is lower case while the label starts with a capital, so the label cannot be
  // built by appending "Compatibility" to the display name.
  EXPECT_EQ(Compatibility(Compatibility::Pandas).display_name(), "pandas");
  EXPECT_EQ(Compatibility(Compatibility::Pandas).error_label().view(), "PandasCompatibility");
  // These all parse as schemes, so the failure comes from from_scheme and not from the parser. The
  // message repeats the scheme's text.
  for (std::string_view text : {"s3", "s3tables", "glue", "custom+x"}) {
    auto member = Compatibility::from_scheme(scheme(text));
    ASSERT_FALSE(member.ok());
    EXPECT_EQ(member.error().display(),
              "invalid Compatibility datatype: expected one of arrow, spark, polars, pandas, iceberg, got \"" +
                  std::string(text) + "\"");
  }
}

TEST(CompatibilityTest, ArrowKeepsEveryValidTypeAndValidatesFirst) {
  auto u = DataType::new_union({UnionMember{0, field("a", plain(DataTypeTag::Int8))}}, UnionMode::Dense, true);
  ASSERT_TRUE(u.ok());
  // Each of these is changed or refused by some other target: Spark turns uint64 into
  // decimal128(20,0), and pandas refuses the union and the interval. Getting them back equal shows
  // that no rule ran for Arrow.
  for (const DataType& t : {*u, plain(DataTypeTag::UInt64), unit(DataTypeTag::Interval, TimeUnit::DayTime)}) {
    auto r = t.into_scheme_compat(scheme("arrow"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, t);
  }
  // with_width returns a type and not a result, so a width of 0 can be built here and only fails
  // once it is normalised.
  const DataType bad = DataType::with_width(DataTypeTag::FixedBinary, 0);
  // Arrow has no rule that could refuse this type, so its failure shows that validity is checked
  // before the target matters. Spark must give the same message, not turn the type into binary as
  // it does for a width of 16.
  for (std::string_view target : {"arrow", "spark"}) {
    auto r = bad.into_scheme_compat(scheme(target));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("expected a width of at least one byte, got 0"), std::string::npos);
  }
}

// One row of the rule table. A cell holds either the display text of the normalised type or a
// refusal's reason, which starts with "$: " because each input is normalised at the root of an
// empty path.
struct LeafCase {
  DataType input;
  std::string expected[4];  // Spark, Polars, pandas, Iceberg
};

TEST(CompatibilityTest, LeafRuleTable) {
  // Taken from display() so that the rows do not depend on how a time zone is written; the
  // expectation is only that the type comes back unchanged.
  const std::string tz_us = DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()).display();
  // The shared end of the refusals about time units. Changing a unit would mean rescaling the
  // stored numbers, so a unit the target lacks is refused and not converted.
  const std::string R = "; a resolution change is a value cast, not a schema normalization";
  // Integers widen to a type that holds their whole range. Spark has no unsigned types, so uint8,
  // up to 255, becomes int16 and not int8; uint64, up to 18446744073709551615, needs 20 digits and
  // becomes decimal128(20,0). Iceberg's smallest integer is int32, so int8 widens too. Types that
  // would need their values recomputed are refused: date64, a wrong time unit, decimal256. String
  // and binary layouts collapse to utf8 and binary, except where Iceberg keeps fixed_binary and
  // uuid.
  const LeafCase cases[] = {
      {plain(DataTypeTag::Boolean), {"boolean", "boolean", "boolean", "boolean"}},
      {plain(DataTypeTag::Int8), {"int8", "int8", "int8", "int32"}},
      {plain(DataTypeTag::UInt8), {"int16", "uint8", "uint8", "int32"}},
      {plain(DataTypeTag::UInt16), {"int32", "uint16", "uint16", "int32"}},
      {plain(DataTypeTag::UInt32), {"int64", "uint32", "uint32", "int64"}},
      {plain(DataTypeTag::UInt64), {"decimal128(20,0)", "uint64", "uint64", "decimal128(20,0)"}},
      {plain(DataTypeTag::Float16), {"float32", "float32", "float32", "float32"}},
      {DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc()), {tz_us, tz_us, "$: expected timestamp of ns, got us" + R, tz_us}},
      {DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone::naive()),
       {"$: expected timestamp of us, got ms" + R, "datetime64(ms)", "$: expected timestamp of ns, got ms" + R,
        "$: expected timestamp of us or ns, got ms" + R}},
      {DataType::datetime64_unchecked(TimeUnit::Second, Timezone::naive()),
       {"$: expected timestamp of us, got s" + R, "$: expected timestamp of ms, us, or ns, got s" + R,
        "$: expected timestamp of ns, got s" + R, "$: expected timestamp of us or ns, got s" + R}},
      {plain(DataTypeTag::Date64),
       {"$: date64 milliseconds require a value cast to Spark date32 days",
        "$: date64 milliseconds require a value cast to Polars date32 days",
        "$: date64 milliseconds require a value cast to a pandas date32 day representation",
        "$: date64 milliseconds require a value cast to Iceberg date32 days"}},
      {unit(DataTypeTag::Time32, TimeUnit::Millisecond),
       {"$: time-of-day compatibility is Spark-version-dependent and has no conservative common encoding, got "
        "time32 of ms",
        "$: expected time-of-day of time64 of ns, got ms" + R,
        "$: pandas has no time-of-day dtype and materializes it as opaque objects, got time32 of ms",
        "$: expected time-of-day of us, got ms" + R}},
      {unit(DataTypeTag::Time64, TimeUnit::Nanosecond),
       {"$: time-of-day compatibility is Spark-version-dependent and has no conservative common encoding, got "
        "time64 of ns",
        "time64(ns)",
        "$: pandas has no time-of-day dtype and materializes it as opaque objects, got time64 of ns",
        "$: expected time-of-day of us, got ns" + R}},
      {unit(DataTypeTag::Time64, TimeUnit::Microsecond),
       {"$: time-of-day compatibility is Spark-version-dependent and has no conservative common encoding, got "
        "time64 of us",
        "$: expected time-of-day of time64 of ns, got us" + R,
        "$: pandas has no time-of-day dtype and materializes it as opaque objects, got time64 of us",
        "time64(us)"}},
      {unit(DataTypeTag::Duration64, TimeUnit::Microsecond),
       {"duration64(us)", "duration64(us)", "$: expected duration64 of ns, got us" + R,
        "$: Iceberg has no elapsed-time type, got duration64(us)"}},
      {unit(DataTypeTag::Duration32, TimeUnit::Second),
       {"$: expected duration32 of us, got s" + R, "$: expected duration32 of ms, us, or ns, got s" + R,
        "$: expected duration32 of ns, got s" + R, "$: Iceberg has no elapsed-time type, got duration32(s)"}},
      {unit(DataTypeTag::Interval, TimeUnit::YearMonth),
       {"interval(year_month)", "$: Polars has no calendar interval type, got interval(year_month)",
        "$: a pandas IntervalDtype describes value bounds, not an Arrow calendar interval, got "
        "interval(year_month)",
        "$: Iceberg has no calendar interval type, got interval(year_month)"}},
      {unit(DataTypeTag::Interval, TimeUnit::DayTime),
       {"$: Spark day-time intervals use duration(microsecond), not interval(day_time)",
        "$: Polars has no calendar interval type, got interval(day_time)",
        "$: a pandas IntervalDtype describes value bounds, not an Arrow calendar interval, got interval(day_time)",
        "$: Iceberg has no calendar interval type, got interval(day_time)"}},
      {unit(DataTypeTag::Interval, TimeUnit::MonthDayNano),
       {"$: interval(month_day_nano) is not in the conservative cross-version Spark interchange subset",
        "$: Polars has no calendar interval type, got interval(month_day_nano)",
        "$: a pandas IntervalDtype describes value bounds, not an Arrow calendar interval, got "
        "interval(month_day_nano)",
        "$: Iceberg has no calendar interval type, got interval(month_day_nano)"}},
      {plain(DataTypeTag::Binary), {"binary", "binary", "binary", "binary"}},
      {plain(DataTypeTag::LargeBinaryView), {"binary", "binary", "binary", "binary"}},
      {DataType::with_width(DataTypeTag::SizedBinary, 8), {"binary", "binary", "binary", "binary"}},
      {DataType::with_width(DataTypeTag::FixedBinary, 16), {"binary", "binary", "binary", "fixed_binary(16)"}},
      {DataType::with_width(DataTypeTag::SizedCp1252String, 5), {"utf8", "utf8", "utf8", "utf8"}},
      {plain(DataTypeTag::LargeUtf8StringView), {"utf8", "utf8", "utf8", "utf8"}},
      {plain(DataTypeTag::IsinCode), {"utf8", "utf8", "utf8", "utf8"}},
      {plain(DataTypeTag::MediaType), {"utf8", "utf8", "utf8", "utf8"}},
      {plain(DataTypeTag::Uuid), {"utf8", "utf8", "utf8", "uuid"}},
      {decimal(DataTypeTag::Decimal32, 9, 2),
       {"decimal128(9,2)", "decimal128(9,2)", "decimal128(9,2)", "decimal128(9,2)"}},
      {decimal(DataTypeTag::Decimal64, 18, -2),
       {"$: expected a non-negative decimal scale, got -2; Spark does not exchange negative scales",
        "$: expected a non-negative decimal scale, got -2; Polars does not exchange negative scales",
        "$: expected a non-negative decimal scale, got -2; pandas does not exchange negative scales",
        "$: expected a non-negative decimal scale, got -2; Iceberg does not exchange negative scales"}},
      {decimal(DataTypeTag::Decimal256, 76, 10),
       {"$: decimal256(76, 10) requires a coefficient value cast and Spark precision is limited to 38",
        "$: decimal256(76, 10) requires a coefficient value cast and Polars precision is limited to 38",
        "$: decimal256(76, 10) exceeds the 38-digit decimal precision pandas exchanges through Arrow",
        "$: decimal256(76, 10) requires a coefficient value cast and Iceberg precision is limited to 38"}},
      {plain(DataTypeTag::Variant),
       {"$: Spark's variant is Spark-4-only and has no conservative Arrow interchange encoding",
        "$: Polars has no nested type; got variant", "$: pandas has no nested column type; got variant",
        "variant"}},
      {DataType::geometry_unchecked(SmallString("OGC:CRS84")),
       {"$: Spark has no first-class geospatial type; got geometry",
        "$: Polars has no geospatial type; got geometry", "$: pandas has no geospatial column type; got geometry",
        "geometry"}},
      {DataType::geography_unchecked(SmallString("OGC:CRS84"), EdgeAlgorithm::Spherical),
       {"$: Spark has no first-class geospatial type; got geography",
        "$: Polars has no geospatial type; got geography",
        "$: pandas has no geospatial column type; got geography", "geography"}},
  };
  for (const LeafCase& c : cases) {
    for (std::size_t m = 0; m < 4; ++m) {
      // One assertion serves the whole table, so the message names the input and the target;
      // without them a failure would not show which cell is wrong.
      EXPECT_EQ(normalized(kTargets[m], c.input), c.expected[m]) << c.input.display() << " for " << kTargets[m];
    }
  }
}

TEST(CompatibilityTest, ChangedFlagFollowsTheResult) {
  // An empty path stands for the root and prints as "$". It is a named variable because
  // normalize_datatype takes it by mutable reference.
  compatibility::Path path;
  auto same = compatibility::normalize_leaf(Compatibility::Spark, plain(DataTypeTag::Utf8String), path);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->changed);
  // decimal128 is already the target form, so precision 38 and scale 4 come back with changed
  // false. The decimal32(5,1) below keeps its digits but changes its tag, and that alone must set
  // the flag.
  auto d128 = compatibility::normalize_decimal(Compatibility::Spark, decimal(DataTypeTag::Decimal128, 38, 4), path);
  ASSERT_TRUE(d128.ok());
  EXPECT_FALSE(d128->changed);
  auto d32 = compatibility::normalize_decimal(Compatibility::Spark, decimal(DataTypeTag::Decimal32, 5, 1), path);
  ASSERT_TRUE(d32.ok());
  EXPECT_TRUE(d32->changed);
  // Arrow, which the entry answers itself, keeps everything when asked directly.
  const DataType u =
      *DataType::new_union({UnionMember{0, field("a", plain(DataTypeTag::UInt8))}}, UnionMode::Sparse, true);
  for (const DataType& t : {u, plain(DataTypeTag::UInt8), plain(DataTypeTag::Date64)}) {
    auto arrow = compatibility::normalize_datatype(Compatibility::Arrow, t, path);
    ASSERT_TRUE(arrow.ok());
    EXPECT_FALSE(arrow->changed);
    EXPECT_EQ(arrow->value, t);
    // The list includes a union, so the rule table must answer for Arrow before it refuses
    // containers, as it does for Iceberg below.
    EXPECT_FALSE(compatibility::normalize_leaf(Compatibility::Arrow, t, path)->changed);
  }
  // A container never reaches the rule table from the walk; called directly it is refused.
  auto container = compatibility::normalize_leaf(Compatibility::Iceberg, struct_of({}), path);
  ASSERT_FALSE(container.ok());
  EXPECT_EQ(container.error().display(),
            "invalid IcebergCompatibility datatype: $: expected a scalar datatype, got struct; this container "
            "is handled by the generic walker");
}

TEST(CompatibilityTest, ContainersAreWalked) {
  // A struct: changed children rebuilt, unchanged ones shared.
  const DataType inner = struct_of({field("n", plain(DataTypeTag::Int32))});
  // For Spark only "a" changes, from uint8 to int16. "b" and "c" stay as they are, so the struct
  // is rebuilt around one new child and two kept ones.
  const DataType s = struct_of({field("a", plain(DataTypeTag::UInt8)), field("b", plain(DataTypeTag::Utf8String)),
                                field("c", inner)});
  auto spark = s.into_scheme_compat(scheme("spark"));
  ASSERT_TRUE(spark.ok());
  EXPECT_EQ(spark->display(),
            "struct(field(\"a\",int16,nullable=true,metadata={}),field(\"b\",utf8,nullable=true,metadata={}),"
            "field(\"c\",struct(field(\"n\",int32,nullable=true,metadata={})),nullable=true,metadata={}))");
  // Compares holders, not values: a deep copy of "c" would pass the text check above and fail
  // here.
  EXPECT_TRUE(spark->children()[2].dtype().shares_holder_with(inner));
  // A change after unchanged children: those before it are kept, those after it walked.
  const DataType mid = struct_of({field("x", plain(DataTypeTag::Int32)), field("y", plain(DataTypeTag::UInt8)),
                                  field("z", plain(DataTypeTag::LargeUtf8String))});
  // "x" stays, "y" widens to int32 and "z" goes from large to plain utf8. If the walk stopped at
  // the first change, "z" would keep its large layout.
  EXPECT_EQ(normalized("iceberg", mid),
            "struct(field(\"x\",int32,nullable=true,metadata={}),field(\"y\",int32,nullable=true,metadata={}),"
            "field(\"z\",utf8,nullable=true,metadata={}))");
  // Nothing changed: the very same holder comes back.
  auto polars = s.into_scheme_compat(scheme("polars"));
  ASSERT_TRUE(polars.ok());
  // Polars keeps uint8, utf8 and int32, so no child changes at any depth and no new struct is
  // built.
  EXPECT_TRUE(polars->shares_holder_with(s));

  // Serie layouts all become a serie; the item keeps its name.
  const DataType view = DataType::new_serie_view(field("item", plain(DataTypeTag::LargeUtf8String)));
  EXPECT_EQ(normalized("spark", view), "serie(field(\"item\",utf8,nullable=true,metadata={}))");
  const DataType large = DataType::new_large_serie(field("item", plain(DataTypeTag::Int32)));
  // The item is int32 and does not change, yet the result must still be a new type, because the
  // large layout itself is replaced.
  EXPECT_EQ(normalized("pandas", large), "serie(field(\"item\",int32,nullable=true,metadata={}))");
  const DataType plain_serie = DataType::new_serie(field("x", plain(DataTypeTag::Int32)));
  EXPECT_TRUE(plain_serie.into_scheme_compat(scheme("iceberg"))->shares_holder_with(plain_serie));

  // Polars keeps a fixed-size serie; the others turn it into a serie.
  const DataType fixed = *DataType::new_fixed_size_serie(field("item", plain(DataTypeTag::UInt8)), 3);
  EXPECT_EQ(normalized("polars", fixed), "fixed_size_serie(field(\"item\",uint8,nullable=true,metadata={}),3)");
  const DataType fixed16 = *DataType::new_fixed_size_serie(field("item", plain(DataTypeTag::Float16)), 3);
  // The item changes from float16 to float32 while the length of 3 has to survive the rebuild.
  EXPECT_EQ(normalized("polars", fixed16), "fixed_size_serie(field(\"item\",float32,nullable=true,metadata={}),3)");
  for (std::string_view target : {"spark", "pandas", "iceberg"}) {
    // The length of 3 is dropped along with the layout, and the item is still normalised.
    EXPECT_EQ(normalized(target, fixed16), "serie(field(\"item\",float32,nullable=true,metadata={}))") << target;
  }

  // A dictionary becomes its normalised value type.
  const DataType dict = *DataType::new_dictionary(plain(DataTypeTag::Int32), plain(DataTypeTag::LargeUtf8String));
  // The int32 index type vanishes and the value type goes through the rules itself, so large utf8
  // comes out as plain utf8.
  for (std::string_view target : kTargets) EXPECT_EQ(normalized(target, dict), "utf8") << target;
  EXPECT_EQ(*dict.into_scheme_compat(scheme("arrow")), dict);
  const DataType dict_date = *DataType::new_dictionary(plain(DataTypeTag::Int8), plain(DataTypeTag::Date64));
  EXPECT_EQ(normalized("iceberg", dict_date),
            "$.dictionary_value: date64 milliseconds require a value cast to Iceberg date32 days");

  // Unions are refused by all four.
  const DataType u =
      *DataType::new_union({UnionMember{0, field("a", plain(DataTypeTag::Int8))}}, UnionMode::Sparse, true);
  // pandas keeps int8, the type of the only member, so the refusal is for the union and not for
  // something inside it.
  EXPECT_EQ(normalized("pandas", u), "$: pandas has no conservative tagged-union schema equivalent");
}

TEST(CompatibilityTest, MapsKeepTheirShapeOrAreRefused) {
  // The last argument marks the keys as sorted, which gives the type the SortedMap tag checked
  // below.
  const DataType m = *DataType::map_of(plain(DataTypeTag::Utf8String), plain(DataTypeTag::UInt16), true);
  const DataType root = struct_of({field("m", m)});
  // The map sits in field "m", so the refusal names "$.m"; the same kind of refusal at the root
  // reads "$".
  EXPECT_EQ(normalized("polars", root), "$.m: Polars has no first-class map type; use a serie of key/value structs");
  EXPECT_EQ(normalized("pandas", m), "$: pandas has no first-class map type; use a serie of key/value structs");
  auto spark = m.into_scheme_compat(scheme("spark"));
  ASSERT_TRUE(spark.ok());
  // The uint16 value forces a rebuild, and the rebuilt map must still be a SortedMap, or the key
  // order would be lost from the schema.
  EXPECT_EQ(spark->tag(), DataTypeTag::SortedMap);
  // The entries field holds a struct with the key first and the value second, so child 1 is the
  // value: uint16 widened to int32.
  EXPECT_EQ(spark->entries().dtype().children()[1].dtype().tag(), DataTypeTag::Int32);
  const DataType bad = *DataType::map_of(plain(DataTypeTag::Utf8String), plain(DataTypeTag::Date64), false);
  EXPECT_EQ(normalized("spark", bad),
            "$.entries.value: date64 milliseconds require a value cast to Spark date32 days");
}

TEST(CompatibilityTest, RunEndEncodingIsDroppedUnlessItCarriesExtensionMetadata) {
  const Field run_ends = field("run_ends", plain(DataTypeTag::Int32), false);
  const DataType ree = *DataType::run_end_encoded(run_ends, field("values", plain(DataTypeTag::LargeUtf8String)));
  // The run ends vanish and only the value type remains, itself normalised from large to plain
  // utf8.
  EXPECT_EQ(normalized("iceberg", ree), "utf8");
  const MetadataEntry ext[] = {{"ARROW:extension:metadata", "{}"}};
  // Spark keeps int32, so the refusal below can only come from the metadata. The extension
  // metadata key is enough without an extension name.
  const Field tagged_values = *Field::new_struct(SmallString("values"), plain(DataTypeTag::Int32), true, ext);
  EXPECT_EQ(normalized("spark", *DataType::run_end_encoded(run_ends, tagged_values)),
            "$.run_end_values: dropping run-end encoding would discard logical-value extension storage metadata");
  const Field tagged_ends = *Field::new_struct(SmallString("run_ends"), plain(DataTypeTag::Int32), false, ext);
  // Both children carry the metadata, and the error names the run ends, so that child is checked
  // before the values.
  EXPECT_EQ(normalized("spark", *DataType::run_end_encoded(tagged_ends, tagged_values)),
            "$.run_ends: dropping run-end encoding would discard run-end extension storage metadata");
  const DataType ree_date = *DataType::run_end_encoded(run_ends, field("values", plain(DataTypeTag::Date64)));
  EXPECT_EQ(normalized("polars", ree_date),
            "$.run_end_values: date64 milliseconds require a value cast to Polars date32 days");
}

TEST(CompatibilityTest, FieldsAreNormalisedAtTheirOwnName) {
  EXPECT_EQ(normalized("spark", field("price", plain(DataTypeTag::Date64))),
            "invalid SparkCompatibility datatype: $.price: date64 milliseconds require a value cast to Spark "
            "date32 days");
  // Names that are not plain identifiers, such as one with a space or a leading digit, are quoted
  // in brackets so that the path stays unambiguous.
  const Field odd = field("a b", struct_of({field("1x", plain(DataTypeTag::Date64))}));
  EXPECT_EQ(normalized("pandas", odd),
            "invalid PandasCompatibility datatype: $[\"a b\"][\"1x\"]: date64 milliseconds require a value cast "
            "to a pandas date32 day representation");
  const DataType items = DataType::new_serie(field("item", plain(DataTypeTag::Date64)));
  // "[]" marks the step into the serie and ".item" the name of its child field, so a serie adds
  // two parts to the path.
  EXPECT_EQ(normalized("iceberg", field("xs", items)),
            "invalid IcebergCompatibility datatype: $.xs[].item: date64 milliseconds require a value cast to "
            "Iceberg date32 days");

  // A field that carries an extension identity may not change its data type.
  const MetadataEntry ext[] = {{"ARROW:extension:name", "arrow.uuid"}};
  // Spark would turn uuid into utf8 under a field still labelled arrow.uuid, so it refuses.
  // Iceberg keeps uuid, so the same field passes untouched: the label matters only when the type
  // changes.
  const Field id = *Field::new_struct(SmallString("id"), plain(DataTypeTag::Uuid), false, ext);
  EXPECT_EQ(normalized("spark", id),
            "invalid SparkCompatibility datatype: $.id: normalizing uuid to utf8 would relabel Arrow extension "
            "storage");
  auto iceberg = id.into_scheme_compat(scheme("iceberg"));
  ASSERT_TRUE(iceberg.ok());
  EXPECT_EQ(*iceberg, id);
  // The same rule holds for a child; the field's metadata and nullability stay.
  const MetadataEntry comment[] = {{"comment", "kept"}};
  // Ordinary metadata does not block a change of type: uint8 becomes int32 while the comment and
  // nullable=false stay.
  const Field small = *Field::new_struct(SmallString("n"), plain(DataTypeTag::UInt8), false, comment);
  auto widened = field("root", struct_of({small})).into_scheme_compat(scheme("iceberg"));
  ASSERT_TRUE(widened.ok());
  EXPECT_EQ(widened->dtype().children()[0].display(),
            "field(\"n\",int32,nullable=false,metadata={\"comment\":\"kept\"})");
}

TEST(CompatibilityTest, RelabelMessageBoundsLongTypes) {
  std::vector<Field> many;
  // Spark widens every column to int16, so the struct changes under an extension name and is
  // refused. One child's text is 49 bytes, so eight run far past the 64-byte cut both before and
  // after the change.
  for (int i = 0; i < 8; ++i) many.push_back(field("column_" + std::to_string(i), plain(DataTypeTag::UInt8)));
  const MetadataEntry ext[] = {{"ARROW:extension:name", "x.y"}};
  const Field f = *Field::new_struct(SmallString("f"), struct_of(many), true, ext);
  auto r = f.into_scheme_compat(scheme("spark"));
  ASSERT_FALSE(r.ok());
  const std::string text = r.error().display();
  const std::string ellipsis = "\xE2\x80\xA6";
  // Both type texts are cut to 64 bytes and marked.
  EXPECT_NE(text.find(ellipsis + " to "), std::string::npos) << text;
  // The ellipsis before " to " belongs to the old type and this one to the new type, so the two
  // checks cover both cuts.
  EXPECT_NE(text.find(ellipsis + " would relabel Arrow extension storage"), std::string::npos) << text;
}

TEST(CompatibilityTest, SizeLimitsComeFirst) {
  // Wraps a date64 in the given number of series. Spark refuses date64, so that refusal shows the
  // walk reached the bottom.
  auto chain = [](int levels) {
    DataType t = plain(DataTypeTag::Date64);
    for (int i = 0; i < levels; ++i) t = DataType::new_serie(field("item", t));
    return t;
  };
  // A type 63 levels down is walked (and refused by the rule); 64 levels down fails the size check.
  const std::string deep_path = [] {
    std::string p = "$";
    // One "[].item" for each of the 63 series, so the expected path leads to the innermost type.
    for (int i = 0; i < 63; ++i) p += "[].item";
    return p;
  }();
  EXPECT_EQ(normalized("spark", chain(63)),
            deep_path + ": date64 milliseconds require a value cast to Spark date32 days");
  // Arrow fails as well, although it keeps every type, so the limit is checked before the target's
  // rules. For Spark the size error replaces the date64 refusal.
  for (std::string_view target : {"arrow", "spark"}) {
    auto r = chain(64).into_scheme_compat(scheme(target));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "invalid " + label_of(target) + " datatype: $: schema nesting exceeds the hard limit of 64");
  }
  // 1 + 1000 + 1000 * 1000 types, built from one shared inner struct.
  std::vector<Field> leaves(1000, field("x", plain(DataTypeTag::Int8)));
  // The vector starts as 1000 copies of one field; each gets its own name, x0 to x999, before the
  // struct is built.
  for (std::size_t i = 0; i < leaves.size(); ++i) leaves[i].set_name(SmallString("x" + std::to_string(i)));
  const DataType inner = struct_of(leaves);
  std::vector<Field> outer;
  // Every outer field holds the same inner struct, which keeps memory small. The limit must count
  // it once for each use: counted once overall, the schema would have about two thousand nodes and
  // pass.
  for (int i = 0; i < 1000; ++i) outer.push_back(field("s" + std::to_string(i), inner));
  const Field wide = field("wide", DataType::struct_unchecked(std::move(outer)));
  // The leaves alone are exactly 1000000; the 1000 inner structs and the root take the count to
  // 1001001. Iceberg widens int8 and does not refuse it, so this error can only come from the
  // limit.
  EXPECT_EQ(normalized("iceberg", wide),
            "invalid IcebergCompatibility datatype: $: schema exceeds the 1000000 node safety limit");
}

}  // namespace
}  // namespace tessmar
