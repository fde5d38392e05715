/*
 * Exercises columns of rows in three layouts, the schema-free run of scalars, the all-null column
 * and the boolean bitmap column, along with the bridge that makes typed columns from Arrow arrays
 * and the growable buffers that let edits run in place. Typed columns start as JSON text, become
 * an Arrow array and pass through the bridge; tests then edit them, export them with to_array and
 * compare the result with a second array parsed from the expected text. Copies, slices and
 * exported arrays may share buffers, so many tests keep such a holder across an edit and check
 * that its rows stay put. Tests of allocation install a counting pool before building a column,
 * because a buffer has to be made under that pool for its growth to be counted or failed there.
 */
#include "serie/serie.h"

#include <arrow/array.h>
#include <arrow/c/bridge.h>
#include <arrow/extension_type.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "arrow/growable_buffer.h"
#include "arrow/testing_json.h"
#include "arrow/testing_pool.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/arrow_bridge.h"
#include "serie/boolean.h"
#include "serie/check.h"
#include "serie/validity.h"

namespace tessmar {
namespace {
namespace serie_test {

using ArrayPtr = std::shared_ptr<arrow::Array>;

ArrayPtr json(const std::shared_ptr<arrow::DataType>& type, const std::string& text) {
  return ArrayFromJson(type, text);
}

// Fields are nullable unless a test says otherwise, so null rows are accepted by default; the
// tests of null refusal pass false.
FieldRef field_of(DataType dtype, std::string name = "flag", bool nullable = true) {
  return std::make_shared<const Field>(SmallString(name), std::move(dtype), nullable);
}

// The column starts on buffers that Arrow allocated, not on growable ones. Its first edit
// therefore has to copy, and tests that need an owned column start from "[]" and splice the rows
// in.
Serie column(const std::string& rows, std::string name = "flag") {
  auto r = serie::arrow::serie_from_array(field_of(DataType(DataTypeTag::Boolean), std::move(name)),
                                          json(arrow::boolean(), rows));
  // EXPECT rather than ASSERT, because a fatal gtest assertion can be used only in a function that
  // returns void.
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// The payload is dereferenced without a test of the kind, so these two helpers fit only errors
// that carry an InvalidRecord.
std::string reason(const Error& e) { return e.as<err::InvalidRecord>()->reason; }
std::string path(const Error& e) { return e.as<err::InvalidRecord>()->path; }

// The column's rows as Arrow's JSON form, for comparing with a peer array.
void expect_rows(const Serie& s, const std::string& rows) {
  // Full validation comes before the comparison because Equals trusts the buffers to be long
  // enough for the length and offset. A failed ASSERT leaves this helper, not the calling test.
  ArrayPtr got = s.to_array();
  ASSERT_TRUE(got->ValidateFull().ok());
  // Parsing with the exported array's own type keeps the comparison about rows; a wrong type has
  // to be caught elsewhere.
  ArrayPtr want = json(got->type(), rows);
  EXPECT_TRUE(got->Equals(*want)) << got->ToString() << " != " << want->ToString();
  // The column keeps its own null count, so it is compared with one counted from the text. A stale
  // count would otherwise pass while the bits agree.
  EXPECT_EQ(s.null_count(), static_cast<std::uint64_t>(want->null_count()));
}

// A negative number stands for null, zero for false and anything else for true: bools({1, -1, 0})
// gives true, null, false.
ScalarList bools(std::initializer_list<int> values) {
  ScalarList out;
  for (int v : values) out.push_back(v < 0 ? Scalar() : Scalar::boolean(v != 0));
  return out;
}

// ---- checks ---------------------------------------------------------------

struct CheckCase {
  const char* what;
  std::function<Status()> check;
  const char* reason;  // empty: ok
};

// The texts are pinned whole because callers see them. A range or window may be empty at the row
// count, which is where an append lands, while a single row must lie below it.
TEST(SerieCheckTest, RowRangeAndWindowTexts) {
  const std::uint64_t max = UINT64_MAX;
  // Rows 3..2 of a 1-row column break two rules, and the backwards text wins. A window of max rows
  // from 2 has an end that does not fit 64 bits, so its text gives length and start; from 0 the
  // end still fits and the ordinary text is used.
  const std::vector<CheckCase> cases = {
      {"row of empty run", [] { return serie::check_row("$", 0, 0); }, "row 0 is past the 0 rows $ holds"},
      {"row at end", [] { return serie::check_row("price", 5, 5); }, "row 5 is past the 5 rows price holds"},
      {"last row", [] { return serie::check_row("price", 4, 5); }, ""},
      {"backwards beats past end", [] { return serie::check_row_range("price", 3, 2, 1); },
       "rows 3..2 run backwards in price"},
      {"empty range at end", [] { return serie::check_row_range("price", 5, 5, 5); }, ""},
      {"range past end", [] { return serie::check_row_range("price", 5, 6, 5); },
       "rows 5..6 reach past the 5 rows price holds"},
      {"window past end", [] { return serie::check_window("q", 2, 3, 4); }, "rows 2..5 reach past the 4 rows q holds"},
      {"empty window at end", [] { return serie::check_window("q", 4, 0, 4); }, ""},
      {"window overflows", [max] { return serie::check_window("q", 2, max, 4); },
       "a window of 18446744073709551615 rows from 2 reaches past the 4 rows q holds"},
      {"window of max from 0", [max] { return serie::check_window("q", 0, max, 4); },
       "rows 0..18446744073709551615 reach past the 4 rows q holds"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    Status s = c.check();
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(s.ok());
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), ErrorKind::InvalidRecord);
    EXPECT_EQ(reason(s.error()), c.reason);
  }
  // The first argument is used twice, inside the text and as the error's path, so the path is
  // checked separately.
  Status named = serie::check_row("price", 5, 5);
  EXPECT_EQ(path(named.error()), "price");
}

// Every family answers the same checks through the dispatch.
TEST(SerieCheckTest, EveryBuiltFamilyChecksThroughTheDispatch) {
  // Each column has two rows, so one set of expected texts serves them all. The run has no field
  // and must answer "$" as its name for those texts to match.
  std::vector<Serie> columns = {Serie::run(bools({1, 0})), column("[true, null]")};
  auto nulls = serie::arrow::serie_from_array(field_of(DataType(), "flag"), json(arrow::null(), "[null, null]"));
  ASSERT_TRUE(nulls.ok());
  columns.push_back(*nulls);
  for (Serie& s : columns) {
    SCOPED_TRACE(std::string(serie_layout_name(s.tag())));
    const std::string name(s.name());
    EXPECT_EQ(reason(s.get(2).error()), "row 2 is past the 2 rows " + name + " holds");
    EXPECT_EQ(reason(s.is_null(2).error()), "row 2 is past the 2 rows " + name + " holds");
    // A plain sum of 1 and the largest 64-bit value wraps to 0, which a simple comparison with the
    // row count would let through.
    EXPECT_EQ(reason(s.slice(1, UINT64_MAX).error()),
              "a window of 18446744073709551615 rows from 1 reaches past the 2 rows " + name + " holds");
    EXPECT_EQ(reason(s.slice(1, 2).error()), "rows 1..3 reach past the 2 rows " + name + " holds");
    EXPECT_EQ(reason(s.splice(2, 1, {}).error()), "rows 2..1 run backwards in " + name);
    EXPECT_EQ(reason(s.splice(1, 3, {}).error()), "rows 1..3 reach past the 2 rows " + name + " holds");
    // An insert is checked as the empty range 3..3, so position 2, the row count, is still allowed
    // and 3 is the first one refused.
    EXPECT_EQ(reason(s.insert(3, Scalar()).error()), "rows 3..3 reach past the 2 rows " + name + " holds");
    ASSERT_TRUE(s.slice(2, 0).ok());
    EXPECT_EQ(s.slice(2, 0)->len(), 0u);
    // The refused edits above must not have changed the length on their way to the error.
    EXPECT_EQ(s.len(), 2u);
  }
}

// ---- run ------------------------------------------------------------------

TEST(SerieRunTest, CountsFieldAndArray) {
  // A default-constructed column is an empty run. It has neither field nor array: to_array answers
  // with a null pointer, while require_array turns the same absence into an error.
  Serie empty;
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.null_count(), 0u);
  EXPECT_EQ(empty.field(), nullptr);
  EXPECT_EQ(empty.to_array(), nullptr);
  EXPECT_EQ(reason(empty.require_array().error()), "a schema-free run declares no field");
  EXPECT_EQ(path(empty.get(0).error()), "$");

  Serie five = Serie::run({Scalar::i64(1), Scalar(), Scalar::i64(3), Scalar(), Scalar::i64(5)});
  EXPECT_EQ(five.null_count(), 2u);
  EXPECT_EQ(*five.get(2), Scalar::i64(3));
  EXPECT_TRUE(*five.is_null(1));
}

TEST(SerieRunTest, EditsLeaveCopiesAndSlicesAlone) {
  Serie run = Serie::run({Scalar::i64(0), Scalar::i64(1), Scalar::i64(2)});
  // The copy and the window are taken before the edits, so they share the run's scalars at the
  // moment it is first written.
  Serie copy = run;
  Serie window = *run.slice(1, 2);
  ASSERT_TRUE(run.insert(3, Scalar::i64(3)).ok());  // at the row count: an append
  // After the append the run is 0, 1, 2, 3; replacing rows 0..2 with a single 9 leaves 9, 2, 3.
  ASSERT_TRUE(run.splice(0, 2, {Scalar::i64(9)}).ok());
  EXPECT_EQ(run.to_scalars(), (ScalarList{Scalar::i64(9), Scalar::i64(2), Scalar::i64(3)}));
  EXPECT_EQ(copy.to_scalars(), (ScalarList{Scalar::i64(0), Scalar::i64(1), Scalar::i64(2)}));
  EXPECT_EQ(window.to_scalars(), (ScalarList{Scalar::i64(1), Scalar::i64(2)}));

  // Row numbers count from the window's own start: position 1 lies between its values 1 and 2,
  // which are rows 1 and 2 of the original run.
  ASSERT_TRUE(window.splice(1, 1, {Scalar::i64(7), Scalar::i64(8)}).ok());
  EXPECT_EQ(window.to_scalars(), (ScalarList{Scalar::i64(1), Scalar::i64(7), Scalar::i64(8), Scalar::i64(2)}));
  EXPECT_EQ(copy.len(), 3u);
}

TEST(SerieRunTest, RemoveResizeAppend) {
  Serie run = Serie::run({Scalar::i64(0), Scalar::i64(1)});
  EXPECT_EQ(*run.remove(1), Scalar::i64(1));
  EXPECT_EQ(run.len(), 1u);
  // One row is left after the first removal, so index 1 now equals the row count and is refused.
  EXPECT_FALSE(run.remove(1).ok());
  // Growing from 1 to 3 rows adds two copies of the filler. When the size already matches, as in
  // the next resize, the filler is ignored, so the null count stays at 2.
  ASSERT_TRUE(run.resize(3, Scalar()).ok());
  EXPECT_EQ(run.null_count(), 2u);
  ASSERT_TRUE(run.resize(3, Scalar::i64(4)).ok());
  EXPECT_EQ(run.null_count(), 2u);
  ASSERT_TRUE(run.resize(1, Scalar()).ok());
  EXPECT_EQ(run.to_scalars(), ScalarList{Scalar::i64(0)});
  // A run has no element type, so rows of a boolean column can follow an integer; they are taken
  // over as scalars.
  ASSERT_TRUE(run.append(column("[true, null]")).ok());
  EXPECT_EQ(run.to_scalars(), (ScalarList{Scalar::i64(0), Scalar::boolean(true), Scalar()}));
  // A null row gives a null scalar, while a row past the end gives no value at all, so a caller
  // can tell the two apart.
  EXPECT_EQ(run.value_at(2), Scalar());
  EXPECT_EQ(run.value_at(3), std::nullopt);
}

TEST(SerieRunTest, RowValuePastTheEndIsAnInternalFault) {
  Serie run;
  // row_value treats a bad row as a broken precondition and throws, where get returns an error and
  // value_at returns nullopt.
  EXPECT_THROW(run.row_value(0), InternalFault);
}

// A run has no name to quote, so its text starts with a fixed phrase and its path is "$". A typed
// column uses its field's name in both places, and the caller's ending closes either sentence.
TEST(SerieTest, NotARecordError) {
  Error on_run = serie::not_a_record_error(Serie(), "holds no cell");
  EXPECT_EQ(path(on_run), "$");
  EXPECT_EQ(reason(on_run), "a schema-free run holds no cell");
  Error on_typed = serie::not_a_record_error(column("[]", "qty"), "holds no child");
  EXPECT_EQ(path(on_typed), "qty");
  EXPECT_EQ(reason(on_typed), "qty is not a record column, so it holds no child");
}

TEST(SerieTest, DebugFormOfARunListsItsScalars) {
  EXPECT_EQ(Serie().debug(), "Run([])");
  EXPECT_EQ(Serie::run({Scalar::i64(1), Scalar(), Scalar::boolean(true)}).debug(),
            "Run([" + Scalar::i64(1).debug() + ", Null, " + Scalar::boolean(true).debug() + "])");
}

TEST(SerieTest, DebugFormNamesLayoutFieldLenNulls) {
  Serie s = column("[true, null, false]");
  // The field's own debug text is taken as given, so this test pins only what the column adds
  // around it, in the one-line form and in the indented form with trailing commas.
  const std::string field = s.field()->debug();
  EXPECT_EQ(s.debug(), "BooleanSerie { field: " + field + ", len: 3, nulls: 1 }");
  EXPECT_EQ(s.debug(true), "BooleanSerie {\n    field: " + field + ",\n    len: 3,\n    nulls: 1,\n}");
}

// ---- layout choice --------------------------------------------------------

TEST(SerieBridgeTest, SelectsTheTagByArrowTypeAndField) {
  struct Case {
    DataType dtype;
    std::shared_ptr<arrow::DataType> arrow;
    // nullopt means that no layout fits the pair of field type and Arrow type.
    std::optional<SerieTag> tag;
  };
  // The storage kind comes from the Arrow type, and the field refines it where the two agree:
  // Country over utf8 keeps its own tag, Int64 over utf8 falls back to Utf8String, and Country
  // over large_utf8 becomes LargeUtf8String. In the last row the map field decides alone, whatever
  // the array's type.
  const std::vector<Case> cases = {
      {DataType(DataTypeTag::Country), arrow::utf8(), SerieTag::Country},
      {DataType(DataTypeTag::Utf8String), arrow::utf8(), SerieTag::Utf8String},
      {DataType(DataTypeTag::Unit), arrow::utf8(), SerieTag::Unit},
      {DataType(DataTypeTag::Int64), arrow::utf8(), SerieTag::Utf8String},
      {DataType(DataTypeTag::Country), arrow::large_utf8(), SerieTag::LargeUtf8String},
      {*DataType::geometry(), arrow::binary(), SerieTag::Geometry},
      {*DataType::geography(), arrow::binary(), SerieTag::Geography},
      {DataType(DataTypeTag::Utf8String), arrow::binary(), SerieTag::BinaryString},
      {DataType(DataTypeTag::Binary), arrow::binary(), SerieTag::Binary},
      {DataType(DataTypeTag::IsinCode), arrow::binary_view(), SerieTag::BinaryViewString},
      {DataType(DataTypeTag::Uuid), arrow::fixed_size_binary(16), SerieTag::Uuid},
      {DataType::with_width(DataTypeTag::FixedUtf8String, 4), arrow::fixed_size_binary(4), SerieTag::FixedString},
      {DataType::with_width(DataTypeTag::FixedBinary, 4), arrow::fixed_size_binary(4), SerieTag::FixedBytes},
      {DataType(DataTypeTag::Int64), arrow::int64(), SerieTag::Int64},
      {DataType(DataTypeTag::Utf8String), arrow::timestamp(arrow::TimeUnit::MICRO), SerieTag::DateTimeMicrosecond},
      {DataType(DataTypeTag::Int64), arrow::time32(arrow::TimeUnit::MILLI), SerieTag::Time32Millisecond},
      {DataType(DataTypeTag::Int64), arrow::time64(arrow::TimeUnit::NANO), SerieTag::Time64Nanosecond},
      {DataType(DataTypeTag::Int64), arrow::duration(arrow::TimeUnit::SECOND), SerieTag::DurationSecond},
      {DataType(DataTypeTag::Int64), arrow::month_day_nano_interval(), SerieTag::IntervalMonthDayNano},
      {DataType(DataTypeTag::Int64), arrow::decimal256(40, 2), SerieTag::Decimal256},
      {DataType(DataTypeTag::Boolean), arrow::boolean(), SerieTag::Boolean},
      {DataType(DataTypeTag::Boolean), arrow::int8(), std::nullopt},
      {DataType(), arrow::null(), SerieTag::Null},
      {DataType(), arrow::int8(), std::nullopt},
      {DataType(DataTypeTag::Int64), arrow::boolean(), std::nullopt},
      {*DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Int64), true), arrow::int8(), SerieTag::SortedMap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dtype.id().name()) + " " + c.arrow->ToString());
    EXPECT_EQ(serie::arrow::select_tag(Field("c", c.dtype, true), *c.arrow), c.tag);
  }
  // Several tags can share one layout, so the name printed for a tag is that of its layout and may
  // differ from the tag's own.
  EXPECT_EQ(serie_layout_name(SerieTag::Country), "Utf8StringSerie");
  EXPECT_EQ(serie_layout_name(SerieTag::Uuid), "FixedBytesSerie");
  EXPECT_EQ(serie_layout_name(SerieTag::Geography), "BinarySerie");
  // Widths are in bytes, 32 for a 256-bit decimal; a layout with variable-length rows answers 0.
  EXPECT_EQ(primitive_width(SerieTag::Decimal256), 32u);
  EXPECT_EQ(primitive_width(SerieTag::IntervalDayTime), 8u);
  EXPECT_EQ(primitive_width(SerieTag::Utf8String), 0u);
}

// Compares the tag table with Arrow's own types, so that a wrong width or type id in a row shows
// here and not as misread values later.
TEST(SerieTagTest, FixedWidthsAreTheWidthsArrowStores) {
  using D = DataTypeTag;
  std::vector<DataType> types;
  for (D tag : {D::Int8, D::Int16, D::Int32, D::Int64, D::UInt8, D::UInt16, D::UInt32, D::UInt64, D::Float16,
                D::Float32, D::Float64, D::Date32, D::Date64, D::Uuid}) {
    types.emplace_back(tag);
  }
  types.push_back(DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::naive()));
  types.push_back(DataType::with_unit(D::Time32, TimeUnit::Millisecond));
  types.push_back(DataType::with_unit(D::Time64, TimeUnit::Nanosecond));
  types.push_back(DataType::with_unit(D::Duration32, TimeUnit::Second));
  types.push_back(DataType::with_unit(D::Duration64, TimeUnit::Microsecond));
  for (TimeUnit layout : {TimeUnit::YearMonth, TimeUnit::DayTime, TimeUnit::MonthDayNano}) {
    types.push_back(DataType::with_unit(D::Interval, layout));
  }
  // Each decimal takes the greatest precision its width can hold: 9 digits in 32 bits, 18 in 64,
  // 38 in 128 and 76 in 256.
  types.push_back(DataType::decimal_unchecked(D::Decimal32, 9, 2));
  types.push_back(DataType::decimal_unchecked(D::Decimal64, 18, 2));
  types.push_back(DataType::decimal_unchecked(D::Decimal128, 38, 2));
  types.push_back(DataType::decimal_unchecked(D::Decimal256, 76, 2));
  for (const DataType& dtype : types) {
    SCOPED_TRACE(dtype.display());
    const std::optional<SerieTag> stored = fixed_storage_tag(dtype.tag(), dtype.unit());
    ASSERT_TRUE(stored.has_value());
    auto arrow_type = dtype.to_arrow();
    ASSERT_TRUE(arrow_type.ok());
    std::shared_ptr<arrow::DataType> storage = *arrow_type;
    // An extension type only wraps the type that lays out its values, so it is unwrapped before
    // ids and widths are compared.
    if (storage->id() == arrow::Type::EXTENSION) {
      storage = static_cast<const arrow::ExtensionType&>(*storage).storage_type();
    }
    const SerieTagRow& row = serie_tag_row(*stored);
    EXPECT_EQ(row.arrow_id, storage->id());
    // The table counts bytes and Arrow counts bits, so a width of 16 must match 128.
    EXPECT_EQ(row.width * 8, static_cast<const arrow::FixedWidthType&>(*storage).bit_width());
    // Fixed-size binary is outside the primitive family and has no primitive width, as the last
    // check below shows, so a row such as Uuid's would fail this comparison.
    if (row.family == SerieFamily::Primitive) EXPECT_EQ(primitive_storage_width(storage->id()), row.width);
  }
  // Booleans are bits and the byte layouts take their field's width.
  EXPECT_FALSE(fixed_storage_tag(D::Boolean, TimeUnit::Second).has_value());
  EXPECT_FALSE(fixed_storage_tag(D::FixedBinary, TimeUnit::Second).has_value());
  // An interval is stored by its layout unit, one of the three in the loop above; Second is not
  // among them and gives no tag.
  EXPECT_FALSE(fixed_storage_tag(D::Interval, TimeUnit::Second).has_value());
  EXPECT_EQ(primitive_storage_width(arrow::Type::FIXED_SIZE_BINARY), 0u);
}

TEST(SerieBridgeTest, RefusesCorruptAndUnheldArrays) {
  // Values bitmap shorter than the row count: caught by the one full validation.
  auto bits = arrow::AllocateBuffer(1).ValueOrDie();
  // One byte holds 8 values, while 100 rows need 13 bytes.
  auto corrupt = arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), 100, {nullptr, std::move(bits)}, 0));
  EXPECT_FALSE(serie::arrow::serie_from_array(field_of(DataType(DataTypeTag::Boolean)), corrupt).ok());
  // This array is valid in itself, but a boolean field has no layout over int8, so the refusal is
  // about the schema and not about the data.
  auto wrong = serie::arrow::serie_from_array(field_of(DataType(DataTypeTag::Boolean)), json(arrow::int8(), "[1]"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), ArrowRecordErrorKind::IncompatibleSchema);
}

// A splice writes canonical rows in the element, unit, scale and width of the
// field's own Arrow type, so an array of another type would read, splice and
// export wrongly (or fault on the first write): the door refuses it.
TEST(SerieBridgeTest, RefusesArraysTheFieldLaysOutOtherwise) {
  struct Case {
    DataType dtype;
    std::shared_ptr<arrow::DataType> arrow;
    const char* rows;
  };
  // Every array here is well formed and differs from its field in kind or in width: rows of 4
  // bytes against fields of 2, or against the 16 bytes of a Uuid.
  const std::vector<Case> cases = {
      {DataType(DataTypeTag::Utf8String), arrow::int64(), "[1]"},
      {DataType::with_width(DataTypeTag::FixedBinary, 2), arrow::fixed_size_binary(4), R"(["abcd"])"},
      {DataType::with_width(DataTypeTag::FixedUtf8String, 2), arrow::fixed_size_binary(4), R"(["abcd"])"},
      {DataType(DataTypeTag::Uuid), arrow::fixed_size_binary(4), R"(["abcd"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dtype.id().name()) + " " + c.arrow->ToString());
    auto made = serie::arrow::serie_from_array(field_of(c.dtype, "c"), json(c.arrow, c.rows));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), ArrowRecordErrorKind::IncompatibleSchema);
    // A pair without any layout gives the same error kind, so the text is what shows that the
    // comparison with the field's own Arrow type refused the array.
    EXPECT_NE(made.error().display().find("differs from the c field's"), std::string::npos) << made.error().display();
  }
}

// ---- null and boolean -----------------------------------------------------

TEST(SerieNullTest, ReadsSlicesAndSplices) {
  auto made = serie::arrow::serie_from_array(field_of(DataType(), "n"), json(arrow::null(), "[null, null, null]"));
  ASSERT_TRUE(made.ok());
  Serie s = *made;
  EXPECT_EQ(s.tag(), SerieTag::Null);
  EXPECT_EQ(s.null_count(), 3u);
  EXPECT_TRUE(*s.is_null(2));
  EXPECT_EQ(*s.get(0), Scalar());
  EXPECT_EQ(s.slice(1, 2)->len(), 2u);
  // One of three rows is replaced by two, so the length becomes 3 - 1 + 2 = 4. Every row is null,
  // so the null count follows the length.
  ASSERT_TRUE(s.splice(0, 1, {Scalar(), Scalar()}).ok());
  EXPECT_EQ(s.len(), 4u);
  EXPECT_EQ(s.to_array()->length(), 4);
  EXPECT_EQ(s.to_array()->null_count(), 4);
  // A null column has nowhere to keep a value, so the splice is refused and the length stays as it
  // was.
  EXPECT_FALSE(s.splice(0, 0, {Scalar::boolean(true)}).ok());
  EXPECT_EQ(s.len(), 4u);

  // A window of no rows at the end is still a typed column: it keeps the field's name and exports
  // an array of length 0, not a null pointer.
  Serie empty = *s.slice(4, 0);
  EXPECT_EQ(reason(empty.get(0).error()), "row 0 is past the 0 rows n holds");
  EXPECT_EQ(empty.to_array()->length(), 0);
}

TEST(SerieBooleanTest, SliceAtAnOddBitOffsetSharesTheBuffer) {
  Serie s = column("[true, false, null, true, true, false, false, true, null, true, false]");
  // Rows 3..10 start in the middle of the first byte and run into the second, so each read has to
  // add the offset before it picks a byte and a bit.
  Serie window = *s.slice(3, 7);
  expect_rows(window, "[true, true, false, false, true, null, true]");
  // Row 5 of the window is row 8 of the column, a null; row 4 is row 7, a valid true.
  EXPECT_EQ(*window.get(5), Scalar());
  EXPECT_FALSE(*window.is_null(4));
  ArrayPtr a = window.to_array();
  EXPECT_EQ(a->offset(), 3);
  // The same values buffer under a different offset shows that slicing copied no bits.
  EXPECT_EQ(a->data()->buffers[1], s.to_array()->data()->buffers[1]);

  // An array sliced outside reads and edits from its own offset.
  ArrayPtr outside = json(arrow::boolean(), "[null, true, false, null, true]")->Slice(1, 3);
  auto imported = serie::arrow::serie_from_array(field_of(DataType(DataTypeTag::Boolean)), outside);
  ASSERT_TRUE(imported.ok());
  Serie t = *imported;
  expect_rows(t, "[true, false, null]");
  // Only the middle row, false, is replaced; true and null take its place and push the old last
  // null to row 3.
  ASSERT_TRUE(t.splice(1, 2, bools({1, -1})).ok());
  expect_rows(t, "[true, true, null, null]");
  // The outside array still holds the buffers the column was built on, so the edit must have
  // written to a copy.
  EXPECT_TRUE(outside->Equals(*json(arrow::boolean(), "[true, false, null]")));
}

TEST(SerieBooleanTest, SplicesMatchTheRowsArrowWouldHold) {
  struct Case {
    const char* what;
    std::uint64_t start, end;
    ScalarList rows;
    const char* want;
  };
  // Ten rows take two bytes of bits, so inserts and deletes have to carry the tail across a byte
  // boundary.
  const char* ten = "[true, false, true, false, true, false, true, false, true, false]";
  const std::vector<Case> cases = {
      {"push", 10, 10, bools({1}), "[true, false, true, false, true, false, true, false, true, false, true]"},
      {"set row 3", 3, 4, bools({1}), "[true, false, true, true, true, false, true, false, true, false]"},
      {"rows 3..5 by one", 3, 5, bools({0}), "[true, false, true, false, false, true, false, true, false]"},
      {"insert in the middle", 2, 2, bools({0, 0}),
       "[true, false, false, false, true, false, true, false, true, false, true, false]"},
      {"truncate", 4, 10, {}, "[true, false, true, false]"},
      {"one null makes a bitmap", 0, 1, bools({-1}),
       "[null, false, true, false, true, false, true, false, true, false]"},
      {"clear everything", 0, 10, {}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh column for each case keeps one splice from shifting the rows of the next.
    Serie s = column(ten);
    ASSERT_TRUE(s.splice(c.start, c.end, c.rows).ok());
    expect_rows(s, c.want);
  }
  // Valid rows into a column without a bitmap keep it without one.
  Serie s = column(ten);
  ASSERT_TRUE(s.splice(5, 5, bools({1, 0})).ok());
  // Slot 0 is the validity bitmap in Arrow's layout, and a null pointer there means that each row
  // is valid.
  EXPECT_EQ(s.to_array()->data()->buffers[0], nullptr);
}

TEST(SerieBooleanTest, OwnedEditsRunInPlaceAndKeepNulls) {
  Serie s = column("[]");
  // Row 0 is null, so the validity bitmap exists from the first push and slot 0 can be read below.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.insert(s.len(), i % 7 == 0 ? Scalar() : Scalar::boolean(i % 2)).ok());
  // Only raw addresses are kept. A shared pointer to either buffer would count as another holder
  // and make the next edit copy instead of writing in place.
  const std::uint8_t* values = s.record<BooleanSerie>().array->buffers[1]->data();
  const std::uint8_t* validity = s.record<BooleanSerie>().array->buffers[0]->data();
  // The rows grow from 1000 to 1004, which is from 125 to 126 bytes per bitmap, so the three edits
  // have to fit in the capacity that the pushes left over.
  ASSERT_TRUE(s.insert(s.len(), Scalar::boolean(true)).ok());
  ASSERT_TRUE(s.splice(500, 501, bools({-1})).ok());
  ASSERT_TRUE(s.splice(10, 10, bools({1, 1, 1})).ok());
  EXPECT_EQ(s.record<BooleanSerie>().array->buffers[1]->data(), values);
  EXPECT_EQ(s.record<BooleanSerie>().array->buffers[0]->data(), validity);
  EXPECT_EQ(s.len(), 1004u);
  ScalarList want;
  for (int i = 0; i < 1000; ++i) want.push_back(i % 7 == 0 ? Scalar() : Scalar::boolean(i % 2));
  want.push_back(Scalar::boolean(true));
  // The expected list repeats the edits in their order. Were the three rows inserted first, index
  // 500 would name the row that began at 497.
  want[500] = Scalar();
  want.insert(want.begin() + 10, 3, Scalar::boolean(true));
  EXPECT_EQ(s.to_scalars(), want);
  // Row 500 held a value before, since 500 % 7 is 3, so the edit has to add one to the count of
  // nulls.
  std::uint64_t nulls = 0;
  for (const Scalar& v : want) nulls += v.is_null() ? 1 : 0;
  EXPECT_EQ(s.null_count(), nulls);
  EXPECT_TRUE(s.to_array()->ValidateFull().ok());
}

TEST(SerieBooleanTest, EditsLeaveEveryOtherHolderUnchanged) {
  const char* rows = "[true, null, false, true]";
  // Each edit returns the rows it left, or an empty list when it failed. The columns start with
  // four rows and no edit takes more than one away, so an empty list can only mean failure.
  const std::vector<std::pair<const char*, std::function<ScalarList(Serie&)>>> edits = {
      {"push", [](Serie& s) { return s.insert(s.len(), Scalar::boolean(false)).ok() ? s.to_scalars() : ScalarList{}; }},
      {"set", [](Serie& s) { return s.splice(0, 1, bools({0})).ok() ? s.to_scalars() : ScalarList{}; }},
      {"insert", [](Serie& s) { return s.insert(1, Scalar()).ok() ? s.to_scalars() : ScalarList{}; }},
      {"remove", [](Serie& s) { return s.remove(0).ok() ? s.to_scalars() : ScalarList{}; }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    // The column is made owned first, so the holders below are what keeps it from growing in place.
    Serie s = column("[]");
    ASSERT_TRUE(s.splice(0, 0, bools({1, -1, 0, 1})).ok());
    Serie copy = s;
    // The window covers the whole column, so any write in place would show in it.
    Serie window = *s.slice(0, 4);
    ArrayPtr handed = s.to_array();
    ArrowArray exported;
    // The round trip through the C data interface yields an array whose buffers are kept alive by
    // the exported struct. ImportArray takes that struct over, so it must not be released here.
    ASSERT_TRUE(arrow::ExportArray(*handed, &exported).ok());
    ArrayPtr imported = arrow::ImportArray(&exported, arrow::boolean()).ValueOrDie();
    auto from_import = serie::arrow::serie_from_array(field_of(DataType(DataTypeTag::Boolean)), imported);
    ASSERT_TRUE(from_import.ok());
    Serie other = *from_import;

    // The first target owns growable buffers that others hold too, and the second sits on imported
    // memory. Both must copy before writing, and both must end with the same rows.
    for (Serie* target : {&s, &other}) ASSERT_FALSE(edit(*target).empty());
    EXPECT_EQ(s.to_scalars(), other.to_scalars());
    expect_rows(copy, rows);
    expect_rows(window, rows);
    EXPECT_TRUE(handed->Equals(*json(arrow::boolean(), rows)));
    EXPECT_TRUE(imported->Equals(*json(arrow::boolean(), rows)));
  }
}

TEST(SerieBooleanTest, PushesAllocateLinearBytes) {
  TestingPool pool;
  // The pool is declared first and the column last, so the column gives its buffers back while the
  // pool still exists.
  ScopedMemoryPool scope(&pool);
  Serie s = column("[]");
  // One bit per row makes 12500 bytes per bitmap, which puts the byte limit below at 2 * 4 * 12500
  // + 4096 = 104096. Copying both bitmaps on each push would request hundreds of megabytes.
  constexpr int kPushes = 100000;
  for (int i = 0; i < kPushes; ++i) {
    ASSERT_TRUE(s.insert(s.len(), i % 5 == 1 ? Scalar() : Scalar::boolean(i % 3 == 0)).ok());
  }
  EXPECT_EQ(s.len(), static_cast<std::uint64_t>(kPushes));
  // One row in five is null, 20000 in all; the first is row 1, so the validity bitmap is created
  // during the pushes.
  EXPECT_EQ(s.null_count(), static_cast<std::uint64_t>(kPushes / 5));
  // Doubling capacities: the bytes requested stay within a small multiple of the two final bitmaps.
  EXPECT_LT(pool.requested, 2 * 4 * (kPushes / 8) + 4096);
  // A buffer that doubles from 64 bytes passes 12500 after 8 steps, so two of them stay far below
  // this limit.
  EXPECT_LT(pool.calls, 64);
}

TEST(SerieBooleanTest, FailedAllocationKeepsTheOldRows) {
  struct Edit {
    const char* what;
    std::function<Status(Serie&)> run;
  };
  const std::vector<Edit> edits = {
      {"push null", [](Serie& s) { return s.insert(s.len(), Scalar()); }},
      {"insert", [](Serie& s) { return s.insert(1, Scalar::boolean(true)); }},
      {"set", [](Serie& s) { return s.splice(2, 3, bools({-1})); }},
      {"append", [](Serie& s) { return s.append(Serie::run(bools({1, -1, 0}))); }},
  };
  const char* rows = "[true, null, false, true, false]";
  for (const Edit& e : edits) {
    for (bool owned : {false, true}) {
      bool failed_once = false;
      // Each round fails a later allocation of the same edit on a new column, until the edit
      // completes. This way a failure is tried at each point where the edit allocates.
      for (std::int64_t k = 1; k < 20; ++k) {
        SCOPED_TRACE(std::string(e.what) + (owned ? " owned" : " imported") + ", failing allocation " +
                     std::to_string(k));
        // Owned buffers are made under the testing pool, so their growth fails there too.
        TestingPool pool;
        ScopedMemoryPool scope(&pool);
        Serie s = column(owned ? "[]" : rows);
        if (owned) {
          ASSERT_TRUE(s.splice(0, 0, bools({1, -1, 0, 1, 0})).ok());
        }
        // Counting from the calls made so far leaves out the allocations of the setup, so k = 1 is
        // the first one the edit itself makes.
        pool.fail_at = pool.calls + k;
        try {
          ASSERT_TRUE(e.run(s).ok());
          // Passing the first injection means the edit allocated nothing (an owned set or push).
          EXPECT_TRUE(failed_once || (owned && k == 1)) << e.what;
          break;
        } catch (const std::bad_alloc&) {
          failed_once = true;
          // The old rows and the old null count must both survive, so an edit may change the
          // column only after its last allocation has succeeded.
          expect_rows(s, rows);
        }
      }
    }
  }
}

TEST(SerieBooleanTest, AppendsAColumnOfTheSameLayoutInPlace) {
  Serie s = column("[true, null]");
  Serie other = column("[false, true, null]");
  // The result tells whether the rows were taken over as bitmaps. For a source of another layout,
  // such as the run below, it is false and nothing is appended.
  ASSERT_TRUE(s.append_in_place(other));
  expect_rows(s, "[true, null, false, true, null]");
  ASSERT_TRUE(s.append(s).ok());  // itself: read before it is made its own
  expect_rows(s, "[true, null, false, true, null, true, null, false, true, null]");
  expect_rows(other, "[false, true, null]");
  EXPECT_FALSE(s.append_in_place(Serie::run(bools({1}))));
  // An empty array without a values buffer appends nothing.
  auto bare = serie::arrow::serie_from_array(
      field_of(DataType(DataTypeTag::Boolean)),
      arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), 0, {nullptr, nullptr}, 0)));
  ASSERT_TRUE(bare.ok());
  // The source has no bits to read, so the column must keep its 10 rows without touching the
  // missing buffer.
  ASSERT_TRUE(s.append_in_place(*bare));
  EXPECT_EQ(s.len(), 10u);

  // A receiver that refuses nulls takes the rows as scalars and stops at the first null.
  auto strict = serie::arrow::serie_from_array(field_of(DataType(DataTypeTag::Boolean), "flag", false),
                                               json(arrow::boolean(), "[true]"));
  ASSERT_TRUE(strict.ok());
  Serie receiver = *strict;
  // The source is false, true, null. Its first two rows would be acceptable, yet none of them may
  // stay behind once the null is refused.
  Status refused = receiver.append(other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(reason(refused.error()), "non-nullable field received null");
  expect_rows(receiver, "[true]");
  // The filler obeys the field as any other row does, so growing with nulls fails and the length
  // remains 1.
  EXPECT_FALSE(receiver.resize(3, Scalar()).ok());
  EXPECT_EQ(receiver.len(), 1u);
  ASSERT_TRUE(receiver.resize(3, Scalar::boolean(false)).ok());
  expect_rows(receiver, "[true, false, false]");

  auto nulls = serie::arrow::serie_from_array(field_of(DataType(), "n"), json(arrow::null(), "[null]"));
  Serie n = *nulls;
  // Appending a null column to itself must read the source length before changing it: 1 + 1 = 2.
  ASSERT_TRUE(n.append(n).ok());
  EXPECT_EQ(n.len(), 2u);
}

// ---- shared pieces --------------------------------------------------------

TEST(SerieValidityTest, SplicesOldAndNewBits) {
  // Builds a bitmap from text with its first row at bit 3, so that the splice cannot get by with
  // copying whole bytes. Only ones are written, so the zeros rely on with_bits handing out cleared
  // bytes.
  auto bitmap = [](const std::string& bits) {
    std::shared_ptr<GrowableBuffer> b = GrowableBuffer::with_bits(bits.size() + 3);
    std::uint64_t nulls = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      // Bits are numbered from the lowest in each byte: row 5 is bit 8, the lowest bit of the
      // second byte.
      if (bits[i] == '1') b->mutable_data()[(i + 3) / 8] |= static_cast<std::uint8_t>(1u << ((i + 3) % 8));
      nulls += bits[i] == '0';
    }
    return Bitmap{b, 3, bits.size(), nulls};
  };
  // Writes the bits and the stored null count as "1011/1", or "none" without a bitmap, so one
  // comparison covers both the bits and the count.
  auto text = [](const std::optional<Bitmap>& b) {
    if (!b) return std::string("none");
    std::string out;
    for (std::uint64_t i = 0; i < b->length; ++i) out += b->valid(i) ? '1' : '0';
    return out + "/" + std::to_string(b->null_count);
  };
  // New rows come as one byte each, 1 for valid and 0 for null, not as packed bits.
  const std::vector<std::uint8_t> valid1 = {1}, null1 = {0}, mixed = {1, 0, 1};
  // No bitmap means that all rows are valid, and valid new rows keep it that way; the null in the
  // next check forces one to be made for the old rows too.
  EXPECT_EQ(text(serie::splice_validity(std::nullopt, 4, 1, 2, valid1)), "none");
  EXPECT_EQ(text(serie::splice_validity(std::nullopt, 4, 1, 2, null1)), "1011/1");
  EXPECT_EQ(text(serie::splice_validity(bitmap("10110"), 5, 1, 2, {})), "1110/1");
  // The removed row was the only null, so the bitmap is dropped rather than kept with nothing but
  // ones.
  EXPECT_EQ(text(serie::splice_validity(bitmap("10111"), 5, 1, 2, {})), "none");
  // The new 101 goes between 10 and 110, and the nulls add up to 1 + 1 + 1 = 3.
  EXPECT_EQ(text(serie::splice_validity(bitmap("10110"), 5, 2, 2, mixed)), "10101110/3");
  EXPECT_EQ(text(serie::splice_validity(bitmap("10110"), 5, 0, 5, valid1)), "none");
}

TEST(GrowableBufferTest, SizesPastInt64AreBadAlloc) {
  // Rounding this many bits up to bytes by adding 7 would wrap round to a tiny size, so the
  // request has to fail before any such sum is used.
  EXPECT_THROW(GrowableBuffer::with_bits(UINT64_MAX), std::bad_alloc);
  EXPECT_THROW(GrowableBuffer::with_capacity(-1), std::bad_alloc);
  auto b = GrowableBuffer::with_capacity(10);
  // The largest 64-bit size cannot be rounded up to a multiple of 64 without overflow. The failed
  // call must leave the buffer usable, still with size 0, since capacity alone adds no bytes.
  EXPECT_THROW(b->reserve_bytes(INT64_MAX), std::bad_alloc);
  EXPECT_EQ(b->size(), 0);
  std::shared_ptr<arrow::Buffer> own = std::move(b);
  // sole gives the growable buffer back only when a single pointer holds it, which is the
  // condition for writing in place.
  EXPECT_NE(GrowableBuffer::sole(own), nullptr);
  std::shared_ptr<arrow::Buffer> held = own;
  EXPECT_EQ(GrowableBuffer::sole(held), nullptr);
  // A slice is a plain view that keeps its parent alive, so even a single holder of it may not
  // grow it.
  EXPECT_EQ(GrowableBuffer::sole(arrow::SliceBuffer(GrowableBuffer::with_capacity(8), 0, 0)), nullptr);
  std::shared_ptr<arrow::Buffer> plain = arrow::AllocateBuffer(8).ValueOrDie();
  // This buffer has one holder, but Arrow allocated it as an ordinary buffer, so it does not
  // qualify either.
  EXPECT_EQ(GrowableBuffer::sole(plain), nullptr);
}

TEST(GrowableBufferTest, GrowthKeepsTheBytesAndAFailedOneLeavesThem) {
  // Below and past the size from which large buffers move by hand.
  for (const std::int64_t size : {std::int64_t{1000}, (std::int64_t{1} << 20) - 64, std::int64_t{1} << 20,
                                  (std::int64_t{8} << 20) - 64, (std::int64_t{9} << 20) + 64}) {
    SCOPED_TRACE(size);
    TestingPool pool;
    ScopedMemoryPool scope(&pool);
    std::shared_ptr<GrowableBuffer> b = GrowableBuffer::with_size(size, size);
    // The pattern repeats every 251 bytes, a prime, so a block moved by a multiple of 64 or of a
    // page would not match its neighbour by chance.
    for (std::int64_t i = 0; i < size; ++i) b->mutable_data()[i] = static_cast<std::uint8_t>(i * 131 % 251);
    const auto intact = [&] {
      for (std::int64_t i = 0; i < size; ++i) {
        if (b->data()[i] != static_cast<std::uint8_t>(i * 131 % 251)) return false;
      }
      return b->size() == size;
    };
    const std::uint8_t* before = b->data();
    const std::int64_t capacity = b->capacity();
    // Neither the grown size nor the exact one: nothing changes.
    pool.fail_at = pool.calls + 1;
    // A reserve first asks for a larger, grown size and then for the exact one, so both calls have
    // to fail for the exception to get out.
    pool.failures = 2;
    EXPECT_THROW(b->reserve_bytes(capacity + 1), std::bad_alloc);
    EXPECT_EQ(b->data(), before);
    EXPECT_EQ(b->capacity(), capacity);
    EXPECT_TRUE(intact());
    // The injected failures are used up, so the same request now succeeds and takes the grown
    // size, at least twice the old capacity.
    b->reserve_bytes(capacity + 1);
    EXPECT_GE(b->capacity(), 2 * capacity);
    // Moving a large buffer by hand must keep the 64-byte alignment that Arrow recommends for its
    // buffers.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % 64, 0u);
    EXPECT_TRUE(intact());
    // A pool that cannot give the grown size still gives the room asked for.
    const std::int64_t grown = b->capacity();
    pool.fail_at = pool.calls + 1;
    pool.failures = 1;
    b->reserve_bytes(grown + 1);
    // The capacity is already a multiple of 64, so one more byte rounds up to exactly 64 more.
    EXPECT_EQ(b->capacity(), grown + 64);
    EXPECT_TRUE(intact());
  }
}

}  // namespace serie_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace serie_test {

TEST(SerieWriteTest, WriteSpliceAppendsInsertsDeletesAndCopiesShared) {
  Serie s = column("[true, false, null]", "x");
  // This copy shares the buffers, so the first write below has to leave them alone.
  const Serie before = s;
  // write_splice returns no status, unlike splice, so its range and rows must already be valid
  // when it is called.
  s.write_splice(3, 3, bools({1}));
  expect_rows(s, "[true, false, null, true]");
  s.write_splice(1, 1, bools({0, 0}));
  expect_rows(s, "[true, false, false, false, null, true]");
  // Dropping the first two of true, false, false, false, null, true leaves false, false, null,
  // true. The empty edit after it must change nothing.
  s.write_splice(0, 2, {});
  expect_rows(s, "[false, false, null, true]");
  s.write_splice(2, 2, {});
  expect_rows(s, "[false, false, null, true]");
  expect_rows(before, "[true, false, null]");

  auto made = serie::arrow::serie_from_array(field_of(DataType(), "n"), json(arrow::null(), "[null, null, null, null, null]"));
  ASSERT_TRUE(made.ok());
  Serie nulls = *made;
  // Two of five rows give way to four: 5 - 2 + 4 = 7.
  nulls.write_splice(1, 3, {Scalar(), Scalar(), Scalar(), Scalar()});
  EXPECT_EQ(nulls.len(), 7u);

  Serie run = Serie::run({Scalar::i64(1)});
  run.write_splice(1, 1, {Scalar::utf8("a"), Scalar::boolean(true)});
  EXPECT_EQ(run.len(), 3u);
  EXPECT_EQ(*run.get(1), Scalar::utf8("a"));
}

TEST(SerieWriteTest, SetReplacesOneCheckedRow) {
  Serie s = column("[true, false, null, true]", "x");
  // The old row is null, so the set has to mark it valid and lower the null count as well as write
  // the value bit.
  ASSERT_TRUE(s.set(2, Scalar::boolean(false)).ok());
  expect_rows(s, "[true, false, false, true]");
  // Row 4 equals the row count. set needs an existing row and refuses it, while the insert at 4
  // further down is an append and succeeds.
  Status past = s.set(4, Scalar::boolean(true));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().display(), "invalid record value at x: row 4 is past the 4 rows x holds");
  // A text scalar does not fit a boolean column; the refusal has to come before anything is
  // written, as the next check shows.
  EXPECT_FALSE(s.set(0, Scalar::utf8("no")).ok());
  expect_rows(s, "[true, false, false, true]");
  ASSERT_TRUE(s.insert(4, Scalar::boolean(false)).ok());
  expect_rows(s, "[true, false, false, true, false]");
  Serie run = Serie::run({Scalar::i64(1)});
  EXPECT_EQ(run.set(1, Scalar()).error().display(), "invalid record value at $: row 1 is past the 1 rows $ holds");
  // A run has no field to check against, so a row may change from an integer to text.
  ASSERT_TRUE(run.set(0, Scalar::utf8("a")).ok());
  EXPECT_EQ(*run.get(0), Scalar::utf8("a"));
}

}  // namespace serie_test
}  // namespace
}  // namespace tessmar
