// Decimal notation under outside text: a parsed value written at scale 18
// parses back to itself, and every refusal carries one of the three reasons.
#include "fix/market/decimal.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(fix_decimal) {
  const std::string_view input = fuzz::as_text(data, size);
  const Result<fix::market::Decimal18> parsed = fix::market::parse_decimal(input);
  if (parsed.ok()) {
    const std::string written = fix::market::decimal_text(parsed.value());
    const Result<fix::market::Decimal18> again = fix::market::parse_decimal(written);
    TESSMAR_FUZZ_CHECK(again.ok() && again.value() == parsed.value());
    return 0;
  }
  const auto* refusal = parsed.error().as<err::Parse>();
  TESSMAR_FUZZ_CHECK(refusal != nullptr && refusal->target.view() == "decimal" && refusal->position == 0);
  const std::string_view reason = refusal->reason;
  TESSMAR_FUZZ_CHECK(reason.starts_with("expected a decimal: ") || reason.starts_with("expected an exponent: ") ||
                     reason.starts_with("expected at most 38 digits: "));
  return 0;
}
