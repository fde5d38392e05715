/*
 * Pins, byte for byte, how outside values are shortened in messages and how the message builders
 * word their sentences. The cutting tests feed texts whose characters straddle the budget, first
 * through the string helpers, then through a budget writer fed piece by piece, then through the
 * displays of several kinds of value. The message tests compare whole sentences, so a changed word
 * or space fails them. Small local types stand in for a value displayed in pieces and for a sink
 * that refuses every write.
 */
#include "text/display.h"

#include <gtest/gtest.h>

#include <arrow/type.h>

#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "decimal/decimal_value.h"
#include "field/field.h"
#include "scalar/scalar.h"
#include "version/version.h"

namespace tessmar::text::display {
namespace {

// Spelled as raw UTF-8 bytes because the budget counts bytes: this character takes three, the next
// two constants two and three.
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kTwoByte = "\xC3\xA9";      // é
const std::string kThreeByte = "\xE2\x82\xAC";  // €

TEST(BoundedTest, ShowsAtMostTheBudgetCutAtACharacter) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // These lengths place a multi-byte character just before, across or after the 64-byte limit. For
  // instance, 62 bytes plus a two-byte character make exactly 64 and stay whole, while 62 plus a
  // three-byte one make 65 and are cut back to 62.
  const std::string a62(62, 'a'), a63(63, 'a'), a64(64, 'a');
  const Case cases[] = {
      {"", ""},
      {"short", "short"},
      {a64, a64},
      {a64 + "b", a64 + kEllipsis},
      // The 64th and 65th bytes are one character: it goes whole.
      {a63 + kTwoByte, a63 + kEllipsis},
      {a63 + kTwoByte + "z", a63 + kEllipsis},
      {a62 + kTwoByte, a62 + kTwoByte},
      {a62 + kThreeByte, a62 + kEllipsis},
      {std::string(40, 'x') + std::string(40, 'y'), std::string(40, 'x') + std::string(24, 'y') + kEllipsis},
  };
  // Each case goes through the borrowing struct, the owning function and the sentence builder,
  // which must agree on where the cut falls.
  for (const Case& c : cases) {
    EXPECT_EQ(Bounded{c.text}.str(), c.expected) << c.text;
    EXPECT_EQ(bounded(c.text), c.expected) << c.text;
    EXPECT_EQ(expected_got("a name", Bounded{c.text}), "expected a name, got " + c.expected) << c.text;
  }
  // With a budget of zero a non-empty text shrinks to the ellipsis alone, while an empty text
  // shows nothing because nothing was held back.
  EXPECT_EQ((Bounded{"abc", 0}.str()), kEllipsis);
  EXPECT_EQ((Bounded{"", 0}.str()), "");
}

TEST(BoundedTest, WriterTakesPiecesAfterACutWhenTheyFit) {
  // The sink starts with text already in it, so the final comparison also shows that writing
  // appends and that the prefix does not count against the budget.
  std::string out = "> ";
  StringTextSink sink(out);
  BoundedWriter writer(sink, 4);
  ASSERT_TRUE(writer.write("ab").ok());
  // After "ab" two bytes are left. This piece is three bytes long: "c" takes one, and the two-byte
  // character no longer fits in the last one.
  ASSERT_TRUE(writer.write("c" + kTwoByte).ok());  // only "c" fits
  EXPECT_TRUE(writer.cut());
  EXPECT_EQ(writer.remaining(), 1u);
  ASSERT_TRUE(writer.write("d").ok());
  // An empty piece is accepted without using budget.
  ASSERT_TRUE(writer.write("").ok());
  EXPECT_EQ(writer.remaining(), 0u);
  // The budget is spent, so "e" is dropped, yet the write still succeeds: holding back is not a
  // failure.
  ASSERT_TRUE(writer.write("e").ok());
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(out, "> abcd" + kEllipsis);

  // Filling the budget exactly drops nothing.
  EXPECT_EQ(bounded_text(std::string_view("abcd"), 4), "abcd");
}

// A value formatted in pieces: a piece that fits after a cut still goes out,
// and the ellipsis comes once, at the end.
struct Pieces {
  // Borrowed views, so the texts they point to must outlive the display call.
  std::vector<std::string_view> parts;
  Status fmt_display(TextSink& sink) const {
    for (const std::string_view part : parts) TM_TRY(sink.write(part));
    return ok_status();
  }
};

class RefusingSink final : public TextSink {
 public:
  // Fails on the first write, which lets a test tell a destination's refusal from a mere cut.
  Status write(std::string_view) override { return Error(err::InvalidRecord{"$", "full"}); }
};

TEST(BoundedTest, FamilyOfDisplayedValues) {
  // The first piece uses four of five bytes. The two-byte character does not fit and is skipped
  // whole, then "x" takes the last byte, so the output can miss a middle piece.
  EXPECT_EQ(bounded_text(Pieces{{"abcd", kTwoByte, "x"}}, 5), "abcdx" + kEllipsis);
  EXPECT_EQ(bounded_text(Version{1, 2, 3}, 3), "1.2" + kEllipsis);
  EXPECT_EQ(bounded_text(std::string(63, 'a') + kTwoByte, 64), std::string(63, 'a') + kEllipsis);
  EXPECT_EQ(bounded_text(std::string_view(""), 0), "");
  EXPECT_EQ(bounded_text(std::string_view("a"), 0), kEllipsis);
  EXPECT_EQ(bounded_text(std::uint64_t{123456}, 4), "1234" + kEllipsis);
  EXPECT_EQ(bounded_text(Error(err::InvalidRecord{"$.a", "b"}), 64), "invalid record value at $.a: b");
  EXPECT_EQ(bounded_text(DataType(DataTypeTag::Int32), 3), "int" + kEllipsis);
  EXPECT_EQ(bounded_text(*arrow::utf8(), 64), "string");
  std::string with_unit;
  StringTextSink sink(with_unit);
  // Two digits and the qualifier fill the three bytes exactly, so no ellipsis follows.
  ASSERT_TRUE(bounded_display(64, 'K', 3, sink).ok());
  EXPECT_EQ(with_unit, "64K");

  RefusingSink refusing;
  auto failed = bounded_display(Pieces{{"x"}}, 3, refusing);
  ASSERT_FALSE(failed.ok());
  // The sink's own error comes out unchanged through the writer and the value's display.
  EXPECT_EQ(failed.error().display(), "invalid record value at $: full");
}

TEST(MessageTest, ExpectedGotSentences) {
  EXPECT_EQ(expected_got("true or false", "\"yes\""), "expected true or false, got \"yes\"");
  EXPECT_EQ(expected_got("a value", ""), "expected a value, got ");
  EXPECT_EQ(expected_got("a struct", DataType(DataTypeTag::Int32)), "expected a struct, got int32");
  const DataType serie = DataType::new_serie(Field("item", DataType(DataTypeTag::Utf8String), true));
  // The expected text is taken from the type's own display, so this case fixes the sentence and
  // not the spelling of a nested type.
  EXPECT_EQ(expected_got("a map", serie), "expected a map, got " + serie.display());
  EXPECT_EQ(merge_limits_message("max_row_size = 10 with merge_by `id`"),
            "expected max_row_size and max_byte_size without merge_by - a truncated merge updates the "
            "matched keys it kept and silently drops the rest, corrupting rather than shortening, got "
            "max_row_size = 10 with merge_by `id`");
  EXPECT_EQ(empty_partition_message("year, month"),
            "expected at least one row or stored partition path to publish an empty partitioned folder, "
            "got an empty stream for partition columns [year, month]");
}

TEST(MessageTest, ErrorBuilders) {
  // Passed by value to the builder in the table, so each case gets a copy and this one can still
  // supply the expected display.
  const Error underlying = err::DivisionByZero{"division"};
  struct Case {
    Error error;
    ErrorKind kind;
    std::string display;
  };
  // The two count cases sit at both ends of the 32-bit range, zero and 4294967295, and both must
  // print as plain unsigned digits.
  const Case cases[] = {
      {field_datatype_error(Field("price", DataType(DataTypeTag::Int64), true), "a decimal"),
       ErrorKind::InvalidRecord, "invalid record value at price: expected a decimal, got int64"},
      {invalid_code_error("ISIN", "\"X\", not twelve characters"), ErrorKind::InvalidRecord,
       "invalid record value at ISIN: expected a ISIN code, got \"X\", not twelve characters"},
      {ascii_name_error("$.source", "a security identifier source", 32, "33 bytes"), ErrorKind::InvalidRecord,
       "invalid record value at $.source: expected a security identifier source of 1 to 32 ASCII bytes, "
       "got 33 bytes"},
      {count_error("$.rows", "a row count", 0), ErrorKind::InvalidRecord,
       "invalid record value at $.rows: expected a row count, got 0"},
      {count_error("$.rows", "a row count", 4294967295u), ErrorKind::InvalidRecord,
       "invalid record value at $.rows: expected a row count, got 4294967295"},
      {operand_error(ArithmeticOp::Division, Scalar::i8(1), Scalar::d128({5, 1}), underlying),
       ErrorKind::InvalidArithmetic, "invalid division for i8 and d128: " + underlying.display()},
      {operand_error(ArithmeticOp::Remainder, Scalar::u64(1), Scalar::f64(0), underlying),
       ErrorKind::InvalidArithmetic, "invalid remainder for u64 and f64: " + underlying.display()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
  }
}

}  // namespace
}  // namespace tessmar::text::display
