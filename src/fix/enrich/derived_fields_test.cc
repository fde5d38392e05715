#include "fix/enrich/derived_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fix/build/frame.h"
#include "decimal/decimal.h"
#include "fix/codec/settings.h"
#include "fix/enrich/enrich.h"
#include "fix/enrich/standard_test_support.h"
#include "value/canonical.h"

namespace tessmar::fix::enrich {
namespace {

// Messages of the standard registry without its derivations, so that what
// a helper reads is exactly what the frame states.
FixMsg message_of(const std::string& frame) {
  static const auto registry = testing::standard_registry({.derivations = false});
  codec::CodecSettings codec = codec::CodecSettings::for_registry(registry);
  codec.default_sending_time = 1'700'000'000'000'000'000LL;
  return build::build_message_of_bytes(codec, frame, '|').value();
}

TEST(DerivedFields, TheListIsReadBeforeTheMessageAndNullCountsAsAbsent) {
  const FixMsg message = message_of("35=8|38=100|201=2|");
  std::vector<DerivedEntry> entries;
  DerivedFields fields{message, entries};
  EXPECT_TRUE(push_derived(fields, 14, Scalar::utf8("40")));
  EXPECT_EQ(entries.capacity(), kDerivedReserve);
  EXPECT_TRUE(push_derived(fields, 14, Scalar::utf8("41")));
  EXPECT_EQ(decimal_of_tag(fields, 14), 40 * market::kDecimal18One);  // the first entry wins
  EXPECT_EQ(entries[0].value.as_d128()->scale, 18);                   // shaped for decimal128(38, 18)
  EXPECT_FALSE(push_derived(fields, 15, Scalar()));                   // null is dropped
  EXPECT_FALSE(push_derived(fields, 15, std::nullopt));
  EXPECT_FALSE(push_derived(fields, 99999, Scalar::utf8("x")));     // no field of that tag
  EXPECT_FALSE(push_derived(fields, 38, Scalar::utf8("not a number")));
  EXPECT_EQ(decimal_of_tag(fields, 38), 100 * market::kDecimal18One);
  EXPECT_EQ(decimal_of_tag(fields, 151), std::nullopt);
  EXPECT_EQ(put_or_call_letter(fields), 'X');  // 2 is neither put nor call
  EXPECT_EQ(difference_of(fields, 38, 14), 60 * market::kDecimal18One);
  EXPECT_EQ(sum_of(fields, 38, 151), std::nullopt);
}

// The state's reads of the message (a short cut for absent tags, and under
// a standard dictionary one walk of the row's tags) answer as the message's
// own read by tag, also for a row child that only its name ties to a tag.
TEST(DerivedFields, EveryStandardReadAgreesWithTheMessage) {
  const auto bare = testing::standard_registry({.derivations = false});
  const auto standard = testing::standard_registry();
  ASSERT_TRUE(plan_of(*standard)->plan->standard);
  for (const auto& registry : {bare, standard}) {
    codec::CodecSettings codec = codec::CodecSettings::for_registry(registry);
    codec.default_sending_time = 1'700'000'000'000'000'000LL;
    const auto of = [&](const std::string& frame) { return build::build_message_of_bytes(codec, frame, '|').value(); };
    const std::vector<FixMsg> messages = {
        of("35=8|39=1|150=F|38=100|14=40|55=IBM|167=CS|120=EUR|"),
        of("35=d|48=US0378331005|22=4|454=1|455=US0378331005|456=4|"),
        of("35=8|39=|55=|"),
        of("35=8|43=Y|52=20240102-10:00:00|6=1.5|32=2|31=3|188=1.1|9001=x|2353=4|151=0|"),
        testing::build(registry, {testing::text_field("ordstatus"), testing::text_field("securitytype"),
                                  testing::text_field("symbol"), testing::text_field("currency"),
                                  testing::text_field("secaltids")},
                       {Scalar::utf8("1"), Scalar::utf8("CS"), Scalar(), Scalar::utf8("USD"), Scalar::utf8("x")}),
    };
    for (const FixMsg& message : messages) {
      std::vector<DerivedEntry> entries;
      DerivedFields fields{message, entries};
      for (const StandardField& row : kStandardFields) {
        std::optional<Scalar> want = message.get_by_tag(row.tag);
        if (want && want->is_null()) want.reset();
        EXPECT_EQ(fields.is_stated(row.tag), want.has_value()) << row.name;
        EXPECT_EQ(fields.stated(row.tag), want) << row.name;
        EXPECT_EQ(fields.value_of(row.tag), want) << row.name;
        EXPECT_EQ(decimal_of_tag(fields, row.tag), want ? market::decimal_of(*want) : std::nullopt) << row.name;
      }
      for (const std::string_view source : {"4", "8"}) {
        EXPECT_EQ(first_alt_id(fields, source), first_alt_id(message, source));
      }
    }
    EXPECT_EQ(first_alt_id(messages[1], "4"), Scalar::utf8("US0378331005"));
    // The untagged children are read by their names.
    EXPECT_EQ(messages[4].get_by_tag(39), Scalar::utf8("1"));
  }
}

// A decimal entry is written as held: it must be its field's canonical value.
TEST(DerivedFields, DecimalEntriesHoldTheirFieldsCanonicalValue) {
  const FixMsg message = message_of("35=8|");
  const tessmar::Field& field = *message.dictionary().field_by_tag(14);
  constexpr __int128 kMax = static_cast<__int128>(market::kDecimal18One) * market::kDecimal18One * 100 - 1;
  const std::vector<Scalar> given = {Scalar::utf8("0"), Scalar::utf8("-0.000000000000000001"), Scalar::i64(7),
                                     Scalar::d128(Decimal128{125, 1}), Scalar::d128(Decimal128{kMax, 18}),
                                     Scalar::d128(Decimal128{-kMax, 18}), Scalar::f64(0.5)};
  for (const Scalar& value : given) {
    std::vector<DerivedEntry> entries;
    DerivedFields fields{message, entries};
    ASSERT_TRUE(push_derived(fields, 14, value)) << value.debug();
    const Result<Scalar> canonical = value::canonical::canonical_for_field(field, entries[0].value);
    ASSERT_TRUE(canonical.ok()) << value.debug();
    EXPECT_EQ(canonical.value(), entries[0].value) << value.debug();
    EXPECT_EQ(canonical.value().as_d128()->scale, 18);
  }
}

TEST(DerivedFields, ScaleNineReadsAndTheirProducts) {
  const FixMsg message = message_of("35=8|32=5|231=2.5|155=1e300|");
  std::vector<DerivedEntry> entries;
  DerivedFields fields{message, entries};
  EXPECT_EQ(decimal38_9_of_tag(fields, 32), 5'000'000'000LL);
  EXPECT_EQ(decimal38_9_of_tag(fields, 231), 2'500'000'000LL);
  EXPECT_EQ(decimal38_9_of_tag(fields, 155), std::nullopt);  // saturated beyond 38 digits
  EXPECT_EQ(product_at_scale_9(fields, 32, 231), 12 * market::kDecimal18One + market::kDecimal18One / 2);
  entries.push_back({9, Scalar::f64(std::nan(""))});
  EXPECT_EQ(decimal38_9_of_tag(fields, 9), 0);
  entries.push_back({10, Scalar::u128(static_cast<unsigned __int128>(1) << 127)});
  EXPECT_EQ(decimal38_9_of_tag(fields, 10), std::nullopt);
}

// Decimals at scale 18 are read in place; any other decimal by the general
// conversions, which these answers must equal.
TEST(DerivedFields, ScaleEighteenReadsAgreeWithTheGeneralConversions) {
  const FixMsg message = message_of("35=8|");
  constexpr __int128 kTen38 = static_cast<__int128>(market::kDecimal18One) * market::kDecimal18One * 100;
  const std::vector<Scalar> values = {
      Scalar::d128(Decimal128{0, 18}),         Scalar::d128(Decimal128{1'500'000'000, 18}),
      Scalar::d128(Decimal128{1'500'000'001, 18}), Scalar::d128(Decimal128{-7'000'000'000'000, 18}),
      Scalar::d128(Decimal128{kTen38 - 1, 18}), Scalar::d128(Decimal128{kTen38, 18}),
      Scalar::d128(Decimal128{-kTen38, 18}),   Scalar::d128(Decimal128{std::numeric_limits<__int128>::min(), 18}),
      Scalar::d128(Decimal128{15, 1}),         Scalar::d128(Decimal128{15, 19}),
  };
  for (const Scalar& value : values) {
    std::vector<DerivedEntry> entries{{9, value}};
    DerivedFields fields{message, entries};
    EXPECT_EQ(decimal_of_tag(fields, 9), market::decimal_of(value)) << value.debug();
    std::optional<__int128> nine = decimal::rescale_to_i128(value, 9);
    if (nine && (*nine >= kTen38 || *nine <= -kTen38)) nine.reset();
    EXPECT_EQ(decimal38_9_of_tag(fields, 9), nine) << value.debug();
  }
}

TEST(DerivedFields, CaseInsensitiveTests) {
  constexpr std::string_view kFunds[] = {"MF", "MMF"};
  constexpr std::string_view kTypes[] = {"CS", "SS", "ETF"};
  struct Case {
    bool got, want;
  } cases[] = {
      {text_starts_with_ignore_case("Esxxxx", "E"), true},
      {text_starts_with_ignore_case("e", "E"), true},
      {text_starts_with_ignore_case("", "E"), false},
      {text_starts_with_ignore_case("O", "OC"), false},
      {text_is_any_ignore_case("mmf", kFunds), true},
      {text_is_any_ignore_case("MMFX", kFunds), false},
      {text_is_o_any_f_ignore_case("oPfxxx"), true},
      {text_is_o_any_f_ignore_case("OF"), false},
      {text_is_o_any_f_ignore_case("OPX"), false},
      // Other text: lower-cased by the full mapping for the prefix tests,
      // upper-cased for the equality, as the expression language does.
      {text_starts_with_ignore_case("\u212Aey", "K"), true},  // KELVIN SIGN lowers to k
      {text_starts_with_ignore_case("\u0130S", "I"), true},   // I WITH DOT lowers to i, U+0307
      {text_starts_with_ignore_case("\u0130S", "IS"), false},
      {text_starts_with_ignore_case("\u00c9S", "E"), false},
      {text_is_any_ignore_case("c\u017f", kTypes), true},     // LONG S uppers to S
      {text_is_any_ignore_case("\u00df", kTypes), true},      // SHARP S uppers to SS
      {text_is_any_ignore_case("\u00e9tf", kTypes), false},
      {text_is_o_any_f_ignore_case("O\u00e9F"), true},        // characters, not bytes
      {text_is_o_any_f_ignore_case("O\u212Af"), true},
      {text_is_o_any_f_ignore_case("O\u0130F"), false},       // the third character is U+0307
      {text_is_o_any_f_ignore_case("\u00d6PF"), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(DerivedFields, AlternativeIdentifiersMatchTheWholeSource) {
  const FixMsg message = message_of("35=d|454=3|455=AAA|456=44|455=US0378331005|456=4|455=XS0000000009|456=4|");
  EXPECT_EQ(first_alt_id(message, "4")->as_text(), "US0378331005");
  EXPECT_EQ(isin_from_alt_ids(message), "US0378331005");
  EXPECT_EQ(first_alt_id(message, "8"), std::nullopt);
  const FixMsg invalid = message_of("35=d|454=1|455=US0378331006|456=4|");
  EXPECT_EQ(isin_from_alt_ids(invalid), std::nullopt);
}

}  // namespace
}  // namespace tessmar::fix::enrich
