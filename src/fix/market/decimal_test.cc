/*
 * Tests the decimal conversions from three sides: generated notations judged by a Python oracle,
 * tables of edge cases, and direct calls for floats and fields. Most parser results are compared
 * as text, through the plain form of the value or the reason of the refusal. The oracle test needs
 * its helper to run and fails if no lines come back.
 */
#include "fix/market/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "decimal/decimal_value.h"
#include "fuzz/python_oracle.h"

namespace tessmar::fix::market {
namespace {

constexpr Decimal18 kOne = kDecimal18One;

// Reads a plain run of digits with an optional minus as a count of units, without any checks. It
// stays independent of parse_decimal, so the oracle's answer does not pass through the code under
// test.
Decimal18 units_of(const std::string& text) {
  Decimal18 out = 0;
  const bool negative = !text.empty() && text[0] == '-';
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) out = out * 10 + (text[i] - '0');
  return negative ? -out : out;
}

// Folds success and refusal into one string so that a table row needs a single comparison. An
// error of another type starts with "other", which matches no expected row.
std::string outcome(const Result<Decimal18>& r) {
  if (r.ok()) return "ok " + decimal_text(r.value());
  const auto* parse = r.error().as<err::Parse>();
  return parse ? "err " + parse->reason : "other " + r.error().display();
}

TEST(ParseDecimal, AgreesWithPythonsDecimalOnGeneratedNotations) {
  const std::vector<std::string> lines = fuzz::python_oracle_lines("decimal 3000 68");
  // With no lines the loop below would pass without checking a thing.
  ASSERT_FALSE(lines.empty()) << "the oracle helper did not run";
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string hex, verdict, rest;
    in >> hex >> verdict;
    // The remainder is read as a whole line because a reason contains spaces; for "ok" it is the
    // integer count of units.
    std::getline(in >> std::ws, rest);
    const std::string text = fuzz::unhex(hex);
    const Result<Decimal18> got = parse_decimal(text);
    if (verdict == "ok") {
      ASSERT_TRUE(got.ok()) << quoted_form(text) << ": " << got.error().display();
      EXPECT_EQ(decimal_text(got.value()), decimal_text(units_of(rest))) << quoted_form(text);
    } else {
      ASSERT_FALSE(got.ok()) << quoted_form(text) << " gave " << decimal_text(got.value());
      EXPECT_EQ(got.error().as<err::Parse>()->reason, rest + ": " + quoted_form(text));
    }
  }
}

TEST(ParseDecimal, EdgeTable) {
  // Twenty nines before the point and eighteen after make 10^38 - 1 units, the largest magnitude
  // accepted.
  const std::string nines = std::string(20, '9') + "." + std::string(18, '9');
  struct Case {
    std::string text;
    std::string want;  // "ok <plain text>" or "err <message>"
  } cases[] = {
      {"  -1,234.50  ", "ok -1234.5"},
      {"1 000", "ok 1000"},
      {"1_", "ok 1"},
      {"_1", "err expected a decimal"},
      {"1.5e2", "ok 150"},
      {"5.e3", "ok 5000"},
      {".5", "ok 0.5"},
      {".", "err expected a decimal"},
      {"-", "err expected a decimal"},
      {"-.", "err expected a decimal"},
      {"+-1", "err expected a decimal"},
      {"1.2.3", "err expected a decimal"},
      {"1.2_3", "err expected a decimal"},
      {"e5", "err expected a decimal"},
      {"12a", "err expected a decimal"},
      {"5e", "err expected an exponent"},
      {"5e+", "err expected an exponent"},
      {"5e3.0", "err expected an exponent"},
      {"5e2147483648", "err expected an exponent"},
      {"0.1234567890123456789", "ok 0.123456789012345678"},
      {"-0.0000000000000000009", "ok 0"},
      {nines, "ok " + nines},
      {"-" + nines, "ok -" + nines},
      {std::string(39, '9'), "err expected at most 38 digits"},
      {"1" + std::string(20, '0'), "err expected at most 38 digits"},
      {"0." + std::string(39, '9'), "ok 0.999999999999999999"},
      {"0e20", "ok 0"},
      {"0e21", "err expected at most 38 digits"},
      {"1e-100", "ok 0"},
      {"1e-2147483647", "ok 0"},
      {"", "ok 0"},
      {" \t\r\n\f", "ok 0"},
      {"\v1", "err expected a decimal"},
  };
  // The row of "1" and twenty zeros sits just past the limit: scaled by 10^18 it gives 10^38,
  // which still fits 127 bits, so the final magnitude check is what refuses it.
  for (const Case& c : cases) {
    // Error rows list the bare message; the quoted input that ends each refusal is added here.
    const std::string want = c.want.starts_with("err ") ? c.want + ": " + quoted_form(c.text) : c.want;
    EXPECT_EQ(outcome(parse_decimal(c.text)), want) << quoted_form(c.text);
  }
  const Result<Decimal18> refused = parse_decimal("12a");
  EXPECT_EQ(refused.error().display(), Error(err::Parse{"decimal", 0, "expected a decimal: \"12a\""}).display());
}

// Decimals must reach scale 18 without loss: 10^19 + 1 at scale 19 would lose its last digit and
// gives none, while 15 * 10^18 at scale 19 drops only a zero and gives 1.5. The f32 row shows the
// widening to double, whose shortest text is 0.10000000149011612, not 0.1.
TEST(DecimalOf, EachScalarKind) {
  const std::optional<Decimal18> none;
  struct Case {
    Scalar value;
    std::optional<Decimal18> want;
  } cases[] = {
      {Scalar::u64(std::numeric_limits<std::uint64_t>::max()), none},
      {Scalar::u64(7), 7 * kOne},
      {Scalar::i64(-5), -5 * kOne},
      {Scalar::i64(std::numeric_limits<std::int64_t>::min()),
       static_cast<Decimal18>(std::numeric_limits<std::int64_t>::min()) * kOne},
      {Scalar::i128(static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1), none},
      {Scalar::d128(Decimal128{static_cast<__int128>(10'000'000'000'000'000'000ULL) + 1, 19}), none},
      {Scalar::d128(Decimal128{static_cast<__int128>(15'000'000'000'000'000'000ULL), 19}), kOne + kOne / 2},
      {Scalar::d128(Decimal128{125, 2}), kOne + kOne / 4},
      {Scalar::f64(0.1), kOne / 10},
      {Scalar::f32(0.1f), static_cast<Decimal18>(100'000'001'490'116'120LL)},
      {Scalar::f64(1e300), none},
      {Scalar::f64(std::nan("")), none},
      {Scalar::utf8(" 1,000.25 "), 1000 * kOne + kOne / 4},
      {Scalar::utf8("abc"), none},
      {Scalar::boolean(true), none},
      {Scalar(), none},
  };
  for (const Case& c : cases) {
    const std::optional<Decimal18> got = decimal_of(c.value);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.value.debug();
    // Presence was already compared above, so this only guards the dereference when one side is
    // empty.
    if (got && c.want) EXPECT_EQ(decimal_text(*got), decimal_text(*c.want)) << c.value.debug();
  }
}

TEST(DecimalOfFloat, ShortestTextThenTruncation) {
  EXPECT_EQ(decimal_of_float(0.1), kOne / 10);
  EXPECT_EQ(decimal_of_float(1e-7), kOne / 10'000'000);
  // Too small a float is truncated to 0, whereas too large a one gives none.
  EXPECT_EQ(decimal_of_float(1e-20), 0);
  EXPECT_EQ(decimal_of_float(-2.5), -2 * kOne - kOne / 2);
  // Above the signed 64-bit maximum, so an integer scalar of this size would give none; floats are
  // bound only by the 38 digits.
  EXPECT_EQ(decimal_of_float(1e19), static_cast<Decimal18>(10'000'000'000'000'000'000ULL) * kOne);
  EXPECT_EQ(decimal_of_float(1e20), std::nullopt);
  EXPECT_EQ(decimal_of_float(std::numeric_limits<double>::infinity()), std::nullopt);
  // The shortest text has its one nonzero digit at place 324, so the shift is 18 - 324 = -306 and
  // the parser returns 0 without dividing.
  EXPECT_EQ(decimal_of_float(std::numeric_limits<double>::denorm_min()), 0);
}

TEST(FieldDecimal, TypedValueThenTextThenNothing) {
  // A null typed value gives way to the text; on the next line a typed value that is present wins
  // over it.
  EXPECT_EQ(field_decimal(Scalar(), "12", "$.X").value(), 12 * kOne);
  EXPECT_EQ(field_decimal(Scalar::utf8("3"), "12", "$.X").value(), 3 * kOne);
  EXPECT_EQ(field_decimal(std::nullopt, std::nullopt, "$.X").value(), std::nullopt);
  const auto typed = field_decimal(Scalar::boolean(true), std::nullopt, "$.MDEntryPx(270)");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().as<err::InvalidRecord>()->path, "$.MDEntryPx(270)");
  EXPECT_EQ(typed.error().as<err::InvalidRecord>()->reason, "expected an exact decimal, got " + Scalar::boolean(true).debug());
  const auto text = field_decimal(std::nullopt, "1x", "$.X");
  // The reason quotes the text itself and leaves out the parser's own message.
  EXPECT_EQ(text.error().as<err::InvalidRecord>()->reason, "expected an exact decimal, got \"1x\"");
}

}  // namespace
}  // namespace tessmar::fix::market
