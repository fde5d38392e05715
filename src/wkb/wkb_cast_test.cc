/*
 * Runs both WKB kernels on small hand-built columns and checks the texts, the exact budget charges
 * and the error messages. The helpers encode points and lines as WKB, wrap them in Arrow arrays,
 * and read a result back as plain strings whatever its text layout. Junk bytes are placed under
 * null bits or cleared mask bits, so a kernel that parsed a row it should skip would fail the
 * test. Budget expectations are taken relative to a reference budget that is charged for slots
 * alone.
 */
#include "wkb/wkb_cast.h"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "budget/budget.h"
#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar {
namespace {

// Copies the bytes as they lie in memory, which matches the 0x01 byte-order mark written by point
// and line only on a little-endian host.
void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void put_f64(std::string& out, double v) { out.append(reinterpret_cast<const char*>(&v), 8); }

// Little-endian WKB (the tests run on little-endian hosts only).
std::string point(double x, double y) {
  // One byte-order byte, a four-byte type code and two doubles make 21 bytes.
  std::string out(1, '\x01');
  put_u32(out, 1);
  put_f64(out, x);
  put_f64(out, y);
  return out;
}

// Unlike a point, a line carries a vertex count after its type code; two vertices take 1 + 4 + 4 +
// 32 = 41 bytes.
std::string line(std::initializer_list<std::pair<double, double>> coordinates) {
  std::string out(1, '\x01');
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(coordinates.size()));
  for (auto [x, y] : coordinates) {
    put_f64(out, x);
    put_f64(out, y);
  }
  return out;
}

// An absent optional becomes a null row, while an empty string would stay a present row of zero
// bytes.
std::shared_ptr<arrow::Array> binary(const std::vector<std::optional<std::string>>& rows) {
  arrow::BinaryBuilder builder;
  for (const auto& row : rows) EXPECT_TRUE((row ? builder.Append(*row) : builder.AppendNull()).ok());
  return *builder.Finish();
}

// The same offsets and bytes under another validity bitmap.
std::shared_ptr<arrow::Array> with_validity(const std::shared_ptr<arrow::Array>& array, std::uint8_t bits) {
  // One byte of bitmap covers at most eight rows. The new array starts at offset 0 of the shared
  // buffers, so the input must not be a slice.
  auto validity = *arrow::AllocateBuffer(1);
  validity->mutable_data()[0] = bits;
  const auto& binary = static_cast<const arrow::BinaryArray&>(*array);
  return std::make_shared<arrow::BinaryArray>(array->length(), binary.value_offsets(), binary.value_data(),
                                              std::shared_ptr<arrow::Buffer>(std::move(validity)));
}

// The rows of a text array, "null" for a null row.
std::vector<std::string> texts(const arrow::Array& array) {
  // Full validation also checks the offsets and the UTF-8 of the text, so a malformed array is
  // reported here and not just as a wrong string.
  EXPECT_TRUE(array.ValidateFull().ok());
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < array.length(); ++i) {
    if (array.IsNull(i)) {
      out.push_back("null");
      continue;
    }
    // Going through scalars avoids a cast to a concrete array class, so the same loop reads all
    // three text layouts.
    auto scalar = array.GetScalar(i);
    out.push_back((*scalar)->ToString());
  }
  return out;
}

// Gives the bare message of an IncompatibleSchema error, so tests can match its beginning; other
// kinds fall back to their full display text.
std::string message(const ArrowRecordError& error) {
  const auto* incompatible = error.as<rec::IncompatibleSchema>();
  return incompatible != nullptr ? incompatible->message : error.display();
}

// The field keeps this one type while the target layout varies, so the slot charge is the same for
// each target.
const Field kText("t", DataType(DataTypeTag::Utf8String), true);

TEST(WkbCastTest, RendersEveryTextLayoutWithNullsAndMask) {
  // Row 1 holds bytes that are not WKB under a null bit, row 3 such bytes
  // that the mask clears: neither is parsed.
  const auto source = with_validity(binary({point(1, 2), std::string("junk"), std::nullopt, std::string("junk"),
                                            line({{0, 0}, {1.5, -2}})}),
                                    0b11001);
  // Bit 0 is row 0. The validity bits 0b11001 leave rows 0, 3 and 4 present and this mask clears
  // row 3, so rows 0 and 4 are the ones rendered.
  const std::uint8_t mask[] = {0b10111};
  const std::vector<std::string> expected = {"POINT (1 2)", "null", "null", "null", "LINESTRING (0 0, 1.5 -2)"};
  const std::uint64_t longest = std::string("LINESTRING (0 0, 1.5 -2)").size();
  // 11 bytes for the point plus 24 for the line, 35 in all.
  const std::uint64_t payload = std::string("POINT (1 2)").size() + longest;

  // Holds whatever the slot charge adds by itself for five rows, including any fixed bytes, so the
  // checks below need not know that amount.
  MaterializationBudget reference;
  ASSERT_TRUE(budget::expanded_slots(reference, kText.dtype(), 5).ok());
  std::uint64_t utf8_bytes = 0;
  for (const auto& target : {arrow::utf8(), arrow::large_utf8(), arrow::utf8_view()}) {
    MaterializationBudget budget;
    auto out = cast::wkb_to_wkt(source, *target, kText, std::span<const std::uint8_t>(mask), budget);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_TRUE((*out)->type()->Equals(*target));
    EXPECT_EQ(texts(**out), expected) << target->ToString();
    EXPECT_EQ(budget.expanded_slots, reference.expanded_slots);
    // Slots of the field, the payload, and 24 bytes of scratch a row; a view
    // target charges its longest text once more.
    const std::uint64_t view_extra = target->id() == arrow::Type::STRING_VIEW ? longest : 0;
    // Beyond the reference this is 35 + 120 = 155 bytes for the offset layouts and 155 + 24 = 179
    // for the view.
    EXPECT_EQ(budget.fixed_bytes, reference.fixed_bytes + payload + 24 * 5 + view_extra) << target->ToString();
    // The utf8 target must come before utf8_view in the loop, because the view case subtracts this
    // saved figure.
    if (target->id() == arrow::Type::STRING) utf8_bytes = budget.fixed_bytes;
    if (target->id() == arrow::Type::STRING_VIEW) {
      EXPECT_EQ(budget.fixed_bytes - utf8_bytes, longest);
    }
  }
  // Sliced sources read their own rows.
  MaterializationBudget budget;
  // The slice begins at source row 4, so its row 0 must resolve through the array offset for both
  // the null test and the bytes.
  auto sliced = cast::wkb_to_wkt(source->Slice(4), *arrow::utf8(), kText, std::nullopt, budget);
  ASSERT_TRUE(sliced.ok());
  EXPECT_EQ(texts(**sliced), std::vector<std::string>{"LINESTRING (0 0, 1.5 -2)"});
}

// With no rows, the payload and the scratch charge are both zero, so the budget must equal one
// charged for zero slots.
TEST(WkbCastTest, EmptySourceChargesOnlyZeroRows) {
  MaterializationBudget budget;
  auto out = cast::wkb_to_wkt(binary({}), *arrow::utf8(), kText, std::nullopt, budget);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)->length(), 0);
  MaterializationBudget reference;
  ASSERT_TRUE(budget::expanded_slots(reference, kText.dtype(), 0).ok());
  EXPECT_EQ(budget.expanded_slots, reference.expanded_slots);
  EXPECT_EQ(budget.fixed_bytes, reference.fixed_bytes);
}

// Every row is rendered before anything is charged: a bad row past the slot
// limit is reported as that row, and a clean column past it fails the charge
// before any output exists.
TEST(WkbCastTest, RowsRenderBeforeTheBudgetIsCharged) {
  constexpr std::int64_t kRows = 1'000'001;
  arrow::BinaryBuilder clean;
  ASSERT_TRUE(clean.Append(point(1, 2)).ok());
  // Null rows count toward the slot charge, so a single real value is enough to build a column
  // over the limit.
  ASSERT_TRUE(clean.AppendNulls(kRows - 1).ok());
  arrow::BinaryBuilder bad;
  ASSERT_TRUE(bad.AppendNulls(kRows - 1).ok());
  ASSERT_TRUE(bad.Append(std::string("junk")).ok());

  MaterializationBudget budget;
  auto bad_out = cast::wkb_to_wkt(*bad.Finish(), *arrow::utf8(), kText, std::nullopt, budget);
  ASSERT_FALSE(bad_out.ok());
  EXPECT_TRUE(message(bad_out.error()).starts_with("field t row 1000000: expected WKB bytes to render as WKT"));
  // A zero count shows that the bad row in the last position stopped the cast before its first
  // charge, and leaves the budget unused for the clean column.
  EXPECT_EQ(budget.expanded_slots, 0u);

  auto clean_out = cast::wkb_to_wkt(*clean.Finish(), *arrow::utf8(), kText, std::nullopt, budget);
  ASSERT_FALSE(clean_out.ok());
  const auto* limit = clean_out.error().as<rec::PhysicalLimit>();
  ASSERT_NE(limit, nullptr) << clean_out.error().display();
  EXPECT_EQ(limit->limit, EXPANDED_SLOT_LIMIT);
  // The slot charge is the first of the charges, so its failure leaves the payload and scratch
  // bytes uncharged.
  EXPECT_EQ(budget.fixed_bytes, 0u);
}

TEST(WkbCastTest, RenderingFailures) {
  const Field g("g", DataType(DataTypeTag::Utf8String), true);
  MaterializationBudget budget;
  // Row 2 stops after the byte-order byte and two of the four type-code bytes. The explicit length
  // keeps the trailing zero byte, which would otherwise end the string literal early.
  auto bad_row = cast::wkb_to_wkt(binary({point(0, 0), point(1, 1), std::string("\x01\x01\x00", 3)}), *arrow::utf8(),
                                  g, std::nullopt, budget);
  ASSERT_FALSE(bad_row.ok());
  EXPECT_EQ(bad_row.error().kind(), ArrowRecordErrorKind::IncompatibleSchema);
  EXPECT_TRUE(message(bad_row.error())
                  .starts_with("field g row 2: expected WKB bytes to render as WKT, got invalid wkb data at byte "))
      << message(bad_row.error());

  // A source that is not a Binary array with 32-bit offsets.
  arrow::LargeBinaryBuilder large;
  ASSERT_TRUE(large.Append(point(0, 0)).ok());
  auto wide = cast::wkb_to_wkt(*large.Finish(), *arrow::utf8(), g, std::nullopt, budget);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(message(wide.error()), "Arrow array implementation does not match datatype large_binary");

  // The source row is valid and within budget, so the call gets as far as choosing a builder and
  // fails on the target alone.
  auto target = cast::wkb_to_wkt(binary({point(0, 0)}), *arrow::binary(), g, std::nullopt, budget);
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().display(),
            "unsupported Arrow record datatype geospatial WKT: validated target projected an unexpected Arrow "
            "datatype");

  // A mask shorter than the array is reported, not read past.
  const std::uint8_t short_mask[] = {0xFF};
  // Nine rows need two mask bytes; the single byte above covers eight.
  std::vector<std::optional<std::string>> nine(9, point(0, 0));
  auto masked = cast::wkb_to_wkt(binary(nine), *arrow::utf8(), g, std::span<const std::uint8_t>(short_mask), budget);
  ASSERT_FALSE(masked.ok());
  EXPECT_EQ(masked.error().kind(), ArrowRecordErrorKind::Internal);
  EXPECT_EQ(cast::validate_wkb(binary(nine), g, std::span<const std::uint8_t>(short_mask)).error().kind(),
            ArrowRecordErrorKind::Internal);
}

TEST(WkbCastTest, ValidationNamesFieldRowAndKeyword) {
  const Field geometry("geo", *DataType::geometry(), true);
  const Field geography("sphere", *DataType::geography(), true);
  // A byte-order byte followed by one byte of a four-byte type code, too short to be a header.
  const std::string junk = "\x01\x02";
  // Keeps row 0 and clears row 1, where the junk sits.
  const std::uint8_t keep_first[] = {0b01};

  EXPECT_TRUE(
      cast::validate_wkb(binary({point(0, 0), std::nullopt, line({{0, 0}, {1, 1}})}), geometry, std::nullopt).ok());
  // Null rows and masked rows are never parsed.
  EXPECT_TRUE(
      cast::validate_wkb(binary({point(0, 0), junk}), geometry, std::span<const std::uint8_t>(keep_first)).ok());

  struct Case {
    const Field* field;
    std::string prefix;
  };
  const std::string got = " value, got invalid wkb data at byte ";
  for (const Case& c : {Case{&geometry, "field geo row 1: expected WKB bytes for a geometry" + got},
                        Case{&geography, "field sphere row 1: expected WKB bytes for a geography" + got}}) {
    // Two junk rows follow a good one, so the expected row 1 also shows that checking stops at the
    // first failure.
    auto status = cast::validate_wkb(binary({point(0, 0), junk, junk}), *c.field, std::nullopt);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), ArrowRecordErrorKind::IncompatibleSchema);
    EXPECT_TRUE(message(status.error()).starts_with(c.prefix)) << message(status.error());
  }
  // A trailing byte after a whole geometry is refused too.
  EXPECT_FALSE(cast::validate_wkb(binary({point(0, 0) + "x"}), geometry, std::nullopt).ok());
  // The view array holds a well-formed point, so the refusal comes from its layout and not from
  // its bytes.
  arrow::BinaryViewBuilder view;
  ASSERT_TRUE(view.Append(point(0, 0)).ok());
  EXPECT_EQ(message(cast::validate_wkb(*view.Finish(), geometry, std::nullopt).error()),
            "Arrow array implementation does not match datatype binary_view");
}

}  // namespace
}  // namespace tessmar
