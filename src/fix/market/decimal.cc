/*
 * Turns texts, floats and typed scalars into a signed count of 10^-18 units, and writes such
 * counts back as plain text. The parser gathers digits into an unsigned mantissa, keeps decimal
 * places and exponent apart, and scales once at the end. Floats are printed first and then parsed
 * like any other text, while integers and decimals are scaled directly. The field reader on top
 * chooses between a typed value and a text, and turns a failed conversion into an error that names
 * the path.
 */
#include "fix/market/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "decimal/decimal.h"

namespace tessmar::fix::market {

namespace {

using U128 = unsigned __int128;

// Holds for n up to 38; 10^39 would exceed 128 bits and wrap, so callers check their shift first.
constexpr U128 pow10_u128(int n) {
  U128 out = 1;
  for (int i = 0; i < n; ++i) out *= 10;
  return out;
}

// A mantissa below 10^37 can take one more digit and still be at most 10^38 - 1.
constexpr U128 kTen37 = pow10_u128(37);
constexpr U128 kMaxMagnitude = pow10_u128(38) - 1;
constexpr U128 kMax127 = static_cast<U128>(std::numeric_limits<__int128>::max());

constexpr std::string_view kNotDecimal = "expected a decimal";
constexpr std::string_view kNotExponent = "expected an exponent";
constexpr std::string_view kTooManyDigits = "expected at most 38 digits";

Error refusal(std::string_view message, std::string_view text) {
  std::string reason(message);
  reason += ": ";
  reason += quoted_form(text);
  return Error(err::Parse{"decimal", 0, std::move(reason)});
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_separator(char c) { return c == ' ' || c == '\'' || c == ',' || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Decimal18> parse_decimal(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  if (begin == end) return Decimal18{0};
  const std::string_view body = text.substr(begin, end - begin);

  std::size_t at = 0;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    ++at;
  }
  U128 mantissa = 0;
  std::int64_t fraction_digits = 0;
  std::int64_t exponent = 0;
  bool point = false;
  bool digit_seen = false;
  for (; at < body.size(); ++at) {
    const char c = body[at];
    if (is_digit(c)) {
      digit_seen = true;
      // Once 38 significant digits are held, a further digit after the point is dropped and not
      // counted as a place, which truncates. Before the point it would change the magnitude, so
      // the text is refused. Leading zeros use up no room, since the mantissa stays 0.
      if (mantissa < kTen37) {
        mantissa = mantissa * 10 + static_cast<U128>(c - '0');
        if (point) ++fraction_digits;
      } else if (!point) {
        return refusal(kTooManyDigits, text);
      }
    } else if (c == '.') {
      if (point) return refusal(kNotDecimal, text);
      point = true;
    } else if (is_separator(c)) {
      // A separator needs a digit somewhere before it but none after, so "1_" passes and "_1" does
      // not.
      if (!digit_seen || point) return refusal(kNotDecimal, text);
    } else if (c == 'e' || c == 'E') {
      if (!digit_seen) return refusal(kNotDecimal, text);
      std::size_t e = at + 1;
      bool exponent_negative = false;
      if (e < body.size() && (body[e] == '+' || body[e] == '-')) exponent_negative = body[e++] == '-';
      if (e == body.size()) return refusal(kNotExponent, text);
      std::int64_t magnitude = 0;
      for (; e < body.size(); ++e) {
        if (!is_digit(body[e])) return refusal(kNotExponent, text);
        magnitude = magnitude * 10 + (body[e] - '0');
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the
        // exponent is.
        if (magnitude > std::numeric_limits<std::int32_t>::max()) return refusal(kNotExponent, text);
      }
      exponent = exponent_negative ? -magnitude : magnitude;
      break;
    } else {
      return refusal(kNotDecimal, text);
    }
  }
  if (!digit_seen) return refusal(kNotDecimal, text);

  // The power of ten that takes the mantissa to 10^-18 units. For "1.5e2" the mantissa is 15 with
  // one place, so the shift is 2 + 18 - 1 = 19 and 15 * 10^19 units are 150.
  const std::int64_t shift = exponent + 18 - fraction_digits;
  U128 magnitude = mantissa;
  if (shift > 0) {
    // The factor itself would not fit from 39 on. This comes before any look at the mantissa, so
    // "0e20" (shift 38) is 0 while "0e21" is refused.
    if (shift >= 39) return refusal(kTooManyDigits, text);
    const U128 factor = pow10_u128(static_cast<int>(shift));
    // Dividing the limit first keeps the product from wrapping; the tighter bound of 10^38 - 1 is
    // applied below.
    if (mantissa != 0 && (mantissa > kMax127 / factor)) return refusal(kTooManyDigits, text);
    magnitude = mantissa * factor;
  } else if (shift < 0) {
    // Dividing the unsigned magnitude and adding the sign later drops digits toward zero. The
    // mantissa is below 10^38, so a shift beyond -38 leaves nothing, and the power is not
    // computed.
    magnitude = -shift > 38 ? 0 : mantissa / pow10_u128(static_cast<int>(-shift));
  }
  if (magnitude > kMaxMagnitude) return refusal(kTooManyDigits, text);
  const auto value = static_cast<Decimal18>(magnitude);
  return negative ? -value : value;
}

std::optional<Decimal18> decimal_of_float(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  // The largest double written positionally takes 309 digits before the
  // point; the smallest subnormal some 1075 places after it.
  char text[1100];
  // Without a precision, to_chars writes the shortest digits that read back as the same double, so
  // 0.1 becomes exactly 10^17 units. It adds no terminator, hence the length taken from
  // `written.ptr`.
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed);
  if (written.ec != std::errc()) return std::nullopt;
  const Result<Decimal18> parsed = parse_decimal(std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

std::optional<Decimal18> decimal_of(const Scalar& value) {
  if (const auto s = value.as_signed()) {
    // Within 64 bits the product with 10^18 stays below 10^37, so the multiplication cannot
    // overflow.
    if (*s < std::numeric_limits<std::int64_t>::min() || *s > std::numeric_limits<std::int64_t>::max()) {
      return std::nullopt;
    }
    return static_cast<Decimal18>(*s) * kDecimal18One;
  }
  if (const auto u = value.as_unsigned()) {
    // The bound is the signed maximum here too, so the upper half of the unsigned 64-bit range
    // gives none.
    if (*u > static_cast<U128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<Decimal18>(*u) * kDecimal18One;
  }
  switch (value.kind()) {
    case ScalarKind::D32:
    case ScalarKind::D64:
    case ScalarKind::D128:
    case ScalarKind::D256: {
      const std::optional<__int128> scaled = decimal::rescale_to_i128(value, 18);
      if (!scaled) return std::nullopt;
      // Negated as unsigned because the lowest __int128 has no positive counterpart.
      const U128 magnitude = *scaled < 0 ? -static_cast<U128>(*scaled) : static_cast<U128>(*scaled);
      if (magnitude > kMaxMagnitude) return std::nullopt;
      return *scaled;
    }
    case ScalarKind::F16:
    case ScalarKind::F32:
    case ScalarKind::F64: {
      const std::optional<double> number = value.as_f64();
      if (!number) return std::nullopt;
      return decimal_of_float(*number);
    }
    default:
      break;
  }
  if (Scalar::is_text_kind(value.kind())) {
    const std::optional<std::string_view> text = value.as_text();
    if (!text) return std::nullopt;
    const Result<Decimal18> parsed = parse_decimal(*text);
    if (!parsed.ok()) return std::nullopt;
    return parsed.value();
  }
  return std::nullopt;
}

Result<std::optional<Decimal18>> field_decimal(const std::optional<Scalar>& value,
                                               std::optional<std::string_view> text, std::string path) {
  constexpr std::string_view kReason = "expected an exact decimal, got ";
  // A typed value that is present and not null decides alone: if it does not convert, the result
  // is an error even when a usable text was passed.
  if (value && !value->is_null()) {
    if (const auto decimal = decimal_of(*value)) return std::optional<Decimal18>(*decimal);
    return Error(err::InvalidRecord{std::move(path), std::string(kReason) + value->debug()});
  }
  if (text) {
    // An empty text parses as 0, unlike an absent one, which gives none.
    const Result<Decimal18> parsed = parse_decimal(*text);
    if (parsed.ok()) return std::optional<Decimal18>(parsed.value());
    return Error(err::InvalidRecord{std::move(path), std::string(kReason) + quoted_form(*text)});
  }
  return std::optional<Decimal18>();
}

std::string decimal_text(Decimal18 value) {
  const bool negative = value < 0;
  U128 magnitude = negative ? -static_cast<U128>(value) : static_cast<U128>(value);
  std::string digits;
  // Runs at least once, so that zero yields the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  // Padding to 19 digits leaves one before the point: a value of 1 unit becomes "0" followed by 18
  // fraction digits.
  if (digits.size() <= 18) digits.insert(0, 19 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out += digits.substr(0, digits.size() - 18);
  std::string fraction = digits.substr(digits.size() - 18);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace tessmar::fix::market
