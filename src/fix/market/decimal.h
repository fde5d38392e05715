// The exact decimal of prices and quantities: a signed 128-bit count of
// 10^-18 units, at most 10^38 - 1 in magnitude (a decimal128(38, 18)), and
// the ways a text, a typed value or a float becomes one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar::fix::market {

/// Units of 10^-18.
using Decimal18 = __int128;

/// 10^18, one whole unit.
inline constexpr Decimal18 kDecimal18One = static_cast<Decimal18>(1'000'000'000'000'000'000LL);

/// The loose notation of a log: blanks around, one sign, digit groups split by
/// blanks, "'", "," or "_" before the point, an exponent; digits past 18
/// places are dropped toward zero. An empty or blank text is 0. Refusals are
/// `Parse` errors of target "decimal" whose reason is "expected a decimal",
/// "expected an exponent" or "expected at most 38 digits", then ": " and the
/// quoted text.
Result<Decimal18> parse_decimal(std::string_view text);

/// A finite float as its shortest round-trip text states it, in positional
/// notation; none for NaN, the infinities and magnitudes of 10^20 or more.
std::optional<Decimal18> decimal_of_float(double x);

/// Integers in the signed 64-bit range, decimals brought exactly to scale 18,
/// texts by `parse_decimal`, floats by `decimal_of_float` of their 64-bit
/// widening; none for every other value and whatever does not fit.
std::optional<Decimal18> decimal_of(const Scalar& value);

/// One field that may come typed or as text: the typed value when present and
/// not null, else the text; none without either. A value that is no exact
/// decimal is an `InvalidRecord` refusal at `path`.
Result<std::optional<Decimal18>> field_decimal(const std::optional<Scalar>& value,
                                               std::optional<std::string_view> text, std::string path);

/// The plain text of a decimal: digits, a point and the significant fraction
/// digits ("-1234.5", "0", "0.000000000000000001").
std::string decimal_text(Decimal18 value);

}  // namespace tessmar::fix::market
