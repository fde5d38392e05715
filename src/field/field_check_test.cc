// The per-kind data type checks of fields, the typed accessors of data types
// and the row null test of Arrow layouts.
#include <arrow/api.h>
#include <arrow/array/array_base.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "serie/row_null.h"

namespace tessmar {
namespace {

// These tests pin the exact error texts of the field type checks, the one difference between the
// two field checks, the answers of the typed accessors, and the null test on raw Arrow array data.
// The short helpers build fields and types through constructors that accept faulty parameters, so
// that a bad unit, width or precision reaches the check under test. Each check's status is turned
// into one string and compared with the expected text. The row tests build small arrays and slices
// by hand and ask about rows on both sides of the slice's end.
Field F(std::string_view name, DataType t, bool nullable = true) { return Field(SmallString(name), std::move(t), nullable); }
DataType T(DataTypeTag tag) { return DataType(tag); }
DataType U(DataTypeTag tag, TimeUnit unit) { return DataType::with_unit(tag, unit); }
DataType W(DataTypeTag tag, std::uint32_t width) { return DataType::with_width(tag, width); }
DataType D(DataTypeTag tag, std::uint8_t p, std::int8_t s) { return DataType::decimal_unchecked(tag, p, s); }

// "" when the check passes, else "kind|reason".
std::string outcome(const Status& status) {
  if (status.ok()) return "";
  // as() answers null when the error is of another type, and that case gets the prefix "other: ".
  // An unexpected error then shows up as a readable mismatch instead of a null dereference.
  const auto* e = status.error().as<err::InvalidDataType>();
  if (e == nullptr) return "other: " + status.error().display();
  return std::string(e->kind.view()) + "|" + e->reason;
}

// Unchecked on purpose: the tests need structs with repeated names, faulty children or no children
// at all.
DataType struct_of(std::vector<Field> children) { return DataType::struct_unchecked(std::move(children)); }

TEST(FieldValidateTest, KindRules) {
  // Used below as the faulty child of a serie, a struct and a union, and as the value of a map.
  const DataType time32_ns = U(DataTypeTag::Time32, TimeUnit::Nanosecond);
  // Precision 39 is one above the limit of 38. In the struct case it sits after the bad time unit,
  // so the expected text shows that the first faulty child in field order is the one reported.
  const DataType bad_decimal = D(DataTypeTag::Decimal128, 39, 0);
  // The result is dereferenced without a test, so only a length the constructor accepts may be
  // passed, such as the 0 used below.
  auto fixed_serie = [](std::int32_t length) {
    return *DataType::new_fixed_size_serie(F("item", T(DataTypeTag::Int8)), length);
  };
  // The expected text has the form outcome() gives: empty for a pass, otherwise kind, bar and
  // reason.
  struct Case {
    const char* label;
    DataType dtype;
    std::string expected;
  };
  // For decimals only a positive scale is held against the precision: 5,7 fails because 7 > 5,
  // while 5,-3 passes. A zero width is refused for the fixed and sized layouts but passes for the
  // view layout.
  const std::vector<Case> cases = {
      {"datetime64 day", DataType::datetime64_unchecked(TimeUnit::Day, Timezone()), "datetime64|unit must be a temporal resolution"},
      {"datetime64 ms", DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone()), ""},
      {"time32 ns", time32_ns, "Time32|unit must be second or millisecond"},
      {"time64 ms", U(DataTypeTag::Time64, TimeUnit::Millisecond), "Time64|unit must be microsecond or nanosecond"},
      {"duration32 day", U(DataTypeTag::Duration32, TimeUnit::Day), ""},
      {"duration64 interval", U(DataTypeTag::Duration64, TimeUnit::DayTime),
       "Duration64|unit must be day, second, millisecond, microsecond, or nanosecond"},
      {"interval ns", U(DataTypeTag::Interval, TimeUnit::Nanosecond), "Interval|unit must be an interval layout"},
      {"interval day_time", U(DataTypeTag::Interval, TimeUnit::DayTime), ""},
      {"fixed_utf8 0", W(DataTypeTag::FixedUtf8String, 0), "string|expected a width of at least one byte, got 0"},
      {"utf8_view 0", W(DataTypeTag::Utf8StringView, 0), ""},
      {"sized_binary 0", W(DataTypeTag::SizedBinary, 0), "bytes|expected a width of at least one byte, got 0"},
      {"decimal128 39", bad_decimal, "Decimal128|precision must be between 1 and 38: 39"},
      {"decimal128 0", D(DataTypeTag::Decimal128, 0, 0), "Decimal128|precision must be between 1 and 38: 0"},
      {"decimal32 5,7", D(DataTypeTag::Decimal32, 5, 7), "Decimal32|positive scale cannot exceed precision: 7 > 5"},
      {"decimal32 5,-3", D(DataTypeTag::Decimal32, 5, -3), ""},
      {"fixed_size_serie 0", fixed_serie(0), ""},
      {"serie item", DataType::new_serie(F("item", time32_ns)), "Time32|unit must be second or millisecond"},
      {"struct order", struct_of({F("a", T(DataTypeTag::Int8)), F("b", time32_ns), F("c", bad_decimal)}),
       "Time32|unit must be second or millisecond"},
      // Narrower than the data type's check: repeated names pass here.
      {"struct names", struct_of({F("a", T(DataTypeTag::Int8)), F("a", T(DataTypeTag::Int8))}), ""},
      {"dictionary key", *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Int8)), ""},
      // Only the key of a dictionary and the shape of a map's entries are checked.
      {"map shape", *DataType::map_of(T(DataTypeTag::Int8), time32_ns, false), ""},
      {"union", *DataType::new_union({UnionMember{0, F("x", time32_ns)}}, UnionMode::Sparse, false),
       "Time32|unit must be second or millisecond"},
      {"geometry", DataType::geometry_unchecked(SmallString("")), ""},
      {"url", T(DataTypeTag::Url), ""},
  };
  for (const Case& c : cases) {
    // Both checks must give the same answer here because every type in the table is shallow. The
    // depth bound that separates them has its own test below.
    EXPECT_EQ(outcome(F("f", c.dtype).validate_datatype()), c.expected) << c.label;
    EXPECT_EQ(outcome(F("f", c.dtype).validate_for_cast()), c.expected) << c.label;
  }
  // The same struct that passed the field check as "struct names" fails the data type's own
  // validate(), which does look at repeated names.
  EXPECT_FALSE(struct_of({F("a", T(DataTypeTag::Int8)), F("a", T(DataTypeTag::Int8))}).validate().ok());
}

TEST(FieldValidateTest, DictionaryKeyAndMapShape) {
  // A dictionary's value with a bad unit is the data type's concern only.
  const DataType dict = *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Int8));
  EXPECT_EQ(outcome(F("d", dict).validate_datatype()), "");
  // The key is nullable, which is a fault, and stays so for all three checks below. The message
  // each one gives therefore shows which rule is tested first.
  std::vector<Field> pair = {F("key", T(DataTypeTag::Int8), true), F("value", T(DataTypeTag::Int8))};
  const Field entries = F("entries", struct_of(pair), false);
  EXPECT_EQ(outcome(DataType::check_map_entries(entries)), "Map|key field must be non-null");
  // Two faults at once, nullable entries and a nullable key: the entries are reported, so their
  // nullability is tested before the key's.
  EXPECT_EQ(outcome(DataType::check_map_entries(F("entries", struct_of(pair), true))),
            "Map|entries field must be non-null");
  // With three children and the key still nullable, the child count is reported, so it too is
  // tested before the key.
  pair.push_back(F("third", T(DataTypeTag::Int8)));
  EXPECT_EQ(outcome(DataType::check_map_entries(F("entries", struct_of(pair), false))),
            "Map|entries field must contain a key and a value");
  const std::string key_message =
      "Dictionary|expected an integer key datatype (int8, int16, int32, int64, uint8, uint16, uint32, or uint64), got utf8";
  EXPECT_EQ(outcome(DataType::check_dictionary_key(T(DataTypeTag::Utf8String))), key_message);
  EXPECT_EQ(outcome(DataType::check_fixed_size_serie_length(-1)), "FixedSizeSerie|length must be non-negative: -1");
}

// `levels` serie layers around an int8: the int8 lies `levels` levels below the root.
DataType nested(std::size_t levels, DataType leaf) {
  DataType t = std::move(leaf);
  // Each pass wraps the type built so far, so nested(2, int8) is a serie of a serie of int8.
  // Building in a loop keeps the 5000 levels used below from needing recursion here.
  for (std::size_t i = 0; i < levels; ++i) t = DataType::new_serie(F("item", std::move(t)));
  return t;
}

TEST(FieldValidateTest, DepthBoundsOnlyTheCastCheck) {
  // 63 is the deepest leaf the cast check accepts and 64 the first it refuses, so the pair pins
  // the bound from both sides.
  const Field at63 = F("f", nested(63, T(DataTypeTag::Int8)));
  const Field at64 = F("f", nested(64, T(DataTypeTag::Int8)));
  EXPECT_EQ(outcome(at63.validate_for_cast()), "");
  EXPECT_EQ(outcome(at63.validate_datatype()), "");
  EXPECT_EQ(outcome(at64.validate_for_cast()), "Field|$: schema nesting exceeds the hard limit of 64");
  EXPECT_EQ(outcome(at64.validate_datatype()), "");
  // The bound comes before any kind rule.
  const Field bad64 = F("f", nested(64, U(DataTypeTag::Time32, TimeUnit::Nanosecond)));
  EXPECT_EQ(outcome(bad64.validate_for_cast()), "Field|$: schema nesting exceeds the hard limit of 64");
  // No depth refusal and no recursion: a deep tree reaches its faulty leaf.
  const Field deep = F("f", nested(5000, U(DataTypeTag::Time32, TimeUnit::Nanosecond)));
  EXPECT_EQ(outcome(deep.validate_datatype()), "Time32|unit must be second or millisecond");
  // at64 comes first and passes in spite of its depth, so the error is that of the leaf in bad64.
  // Checking a list of children therefore has no depth bound either.
  EXPECT_EQ(outcome(Field::validate_children(std::vector<Field>{at64, bad64})),
            "Time32|unit must be second or millisecond");
}

TEST(DataTypeAccessorTest, TypedParameters) {
  EXPECT_EQ(D(DataTypeTag::Decimal256, 60, -3).decimal_parameters(), (DecimalParameters{3, 60, -3}));
  // A type of another kind answers an empty optional, not an error. The same holds for the string,
  // serie and map accessors below.
  EXPECT_EQ(T(DataTypeTag::Float64).decimal_parameters(), std::nullopt);
  EXPECT_EQ(W(DataTypeTag::FixedCp1252String, 10).string_layout(), (StringLayout{16, 10}));
  EXPECT_EQ(T(DataTypeTag::Binary).string_layout(), std::nullopt);
  const DataType fixed = *DataType::new_fixed_size_serie(F("item", T(DataTypeTag::Int8)), 4);
  const auto item = fixed.serie_item();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->layout, 2);
  EXPECT_EQ(item->length, 4);
  // Addresses are compared, since a copy would have equal content and go unnoticed in a comparison
  // by value.
  EXPECT_EQ(item->item.get(), &fixed.item());  // shared, not copied
  EXPECT_EQ(struct_of({}).serie_item().has_value(), false);
  const DataType sorted = *DataType::map_of(T(DataTypeTag::Int8), T(DataTypeTag::Int8), true);
  const auto entries = sorted.map_entries();
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->keys_sorted);
  EXPECT_EQ(entries->entries.get(), &sorted.entries());
  EXPECT_EQ(T(DataTypeTag::Int8).map_entries().has_value(), false);
}

TEST(DataTypeAccessorTest, TimeConstructors) {
  // The checked constructors refuse a wrong unit with the same texts as the field check above.
  EXPECT_EQ(outcome(DataType::time32(TimeUnit::Microsecond).error()), "Time32|unit must be second or millisecond");
  EXPECT_EQ(outcome(DataType::time64(TimeUnit::Second).error()), "Time64|unit must be microsecond or nanosecond");
  EXPECT_EQ(DataType::time64(TimeUnit::Nanosecond)->unit(), TimeUnit::Nanosecond);
  EXPECT_EQ(DataType::time32(TimeUnit::Second)->tag(), DataTypeTag::Time32);
}

std::shared_ptr<arrow::Array> int8_array(const std::vector<std::optional<std::int8_t>>& values) {
  arrow::Int8Builder builder;
  for (const auto& v : values) {
    if (v) {
      // EXPECT and not ASSERT, because an ASSERT returns from the function without a value and so
      // does not compile in one that returns an array.
      EXPECT_TRUE(builder.Append(*v).ok());
    } else {
      EXPECT_TRUE(builder.AppendNull().ok());
    }
  }
  return *builder.Finish();
}

TEST(RowNullTest, SlicesCountTheirOwnRows) {
  // Rows 0..7 of the parent: valid except 5, 6 and 7; a slice of 3 from 5 is all null.
  const auto parent = int8_array({1, 2, 3, 4, 5, std::nullopt, std::nullopt, std::nullopt, 9, 10});
  // A slice shares the parent's buffers and carries only an offset and a length. Row r of this one
  // reads bit 5 + r, so rows 0 to 2 read the clear bits 5, 6 and 7.
  const auto slice = parent->Slice(5, 3);
  for (std::uint64_t row = 0; row < 3; ++row) EXPECT_TRUE(*serie::row_is_null(*slice->data(), "c", row));
  const auto past = serie::row_is_null(*slice->data(), "c", 3);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().display(), "invalid record value at c: row 3 is past the 3 rows c holds");
  // The parent's bitmap still holds the neighbour's bit 8 (valid): a count
  // from buffer sizes would answer it instead of refusing.
  const auto head = parent->Slice(0, 2);
  EXPECT_FALSE(*serie::row_is_null(*head->data(), "c", 1));
  // Row 2 of the parent exists and is valid, yet it lies outside this slice of two rows and must
  // be refused.
  EXPECT_FALSE(serie::row_is_null(*head->data(), "c", 2).ok());
  // Rows 4 and 5 of the parent: the value 5, then a null. Ignoring the offset would read bits 0
  // and 1 and call both valid.
  const auto tail = parent->Slice(4, 2);
  EXPECT_FALSE(*serie::row_is_null(*tail->data(), "c", 0));
  EXPECT_TRUE(*serie::row_is_null(*tail->data(), "c", 1));
}

TEST(RowNullTest, LayoutsWithoutABitmapAndOffsets) {
  const auto plain = int8_array({1, 2, 3});
  // Guards the premise of the test: without nulls the builder leaves the bitmap out, and a missing
  // bitmap means that the rows are valid.
  ASSERT_EQ(plain->data()->buffers[0], nullptr);
  EXPECT_FALSE(*serie::row_is_null(*plain->data(), "c", 2));
  // A string layout sliced: the offsets buffer's size counts the parent's rows.
  arrow::StringBuilder strings;
  ASSERT_TRUE(strings.AppendValues({"a", "b", "c", "d"}).ok());
  ASSERT_TRUE(strings.AppendNull().ok());
  // The slice holds "b" and "c". Row 2 would be the parent's "d", which is valid but not part of
  // the slice.
  const auto text = (*strings.Finish())->Slice(1, 2);
  EXPECT_FALSE(*serie::row_is_null(*text->data(), "s", 1));
  EXPECT_FALSE(serie::row_is_null(*text->data(), "s", 2).ok());
  // Every row of the null layout is null.
  const auto nulls = std::make_shared<arrow::NullArray>(4);
  // This layout has no bitmap either, so the type has to be looked at before a missing bitmap is
  // taken to mean valid.
  EXPECT_TRUE(*serie::row_is_null(*nulls->data(), "n", 3));
  // Bit offset 5 of a 3-row layout: row 2 reads bit 7 of the first byte.
  auto bitmap = *arrow::AllocateBuffer(1);
  // Arrow numbers bits from the least significant one, so 0x7F sets bits 0 to 6. With offset 5,
  // row 1 reads bit 6 and is valid, and row 2 reads bit 7 and is null.
  bitmap->mutable_data()[0] = 0x7F;  // bit 7 clear
  auto data = arrow::ArrayData::Make(arrow::int8(), 3, {std::shared_ptr<arrow::Buffer>(std::move(bitmap)), nullptr},
                                     arrow::kUnknownNullCount, 5);
  EXPECT_TRUE(*serie::row_is_null(*data, "c", 2));
  EXPECT_FALSE(*serie::row_is_null(*data, "c", 1));
  // A bitmap shorter than the rows it claims is refused, not read past its end.
  auto short_data = arrow::ArrayData::Make(arrow::int8(), 20, {data->buffers[0], nullptr}, arrow::kUnknownNullCount, 0);
  // Row 12 is within the claimed 20 rows, so the row count alone would let it through. Its bit
  // lies in the second byte, and the buffer has only one.
  EXPECT_FALSE(serie::row_is_null(*short_data, "c", 12).ok());
}

}  // namespace
}  // namespace tessmar
