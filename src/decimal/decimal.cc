#include "decimal/decimal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#include "datatype/datatype.h"
#include "scalar/scalar.h"
#include "text/display.h"
#include "unicode/unicode.h"
#include "xxhash/scalar.h"

namespace tessmar {

namespace {

using value::canonical::Failure;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Unicode trimming decodes every byte it looks at; a text that starts and
// ends with a visible ASCII character has nothing to trim.
std::string_view trim(std::string_view text) {
  if (!text.empty()) {
    const auto front = static_cast<unsigned char>(text.front());
    const auto back = static_cast<unsigned char>(text.back());
    if (front > 0x20 && front < 0x7F && back > 0x20 && back < 0x7F) return text;
  }
  return unicode::trim_white_space(text);
}

std::optional<Failure> failure(std::string reason) { return Failure{{}, std::move(reason)}; }

// 10^0 to 10^38: a magnitude has at most p digits when it is below entry p.
constexpr auto kPowers = [] {
  std::array<unsigned __int128, 39> powers{};
  unsigned __int128 p = 1;
  for (auto& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

// The number of decimal digits of a magnitude (zero has one).
std::size_t digit_count(const Int256& value) {
  const std::size_t n = decimal::i256_digits(value).view().size();
  return value.is_negative() ? n - 1 : n;
}

enum class Restated : std::uint8_t { Exact, Overflow, Inexact };

// Steps one digit at a time so that a loop ends at the first overflow or
// remainder: at most 78 steps for a non-zero coefficient, none for zero.
Restated restate(Int256& coefficient, int scale, int target) {
  if (coefficient.is_zero()) return Restated::Exact;
  for (; scale < target; ++scale) {
    auto next = coefficient.checked_mul10();
    if (!next) return Restated::Overflow;
    coefficient = *next;
  }
  for (; scale > target; --scale) {
    auto next = xxhash::scalar::trim_decimal_zero(coefficient);
    if (!next) return Restated::Inexact;
    coefficient = *next;
  }
  return Restated::Exact;
}

// The reasons that begin with "invalid" are malformed text; the others are
// well-formed numbers the data type cannot take.
Error parse_failure_error(StaticText reason) {
  if (reason.view().starts_with("invalid")) return Error(err::Parse{"decimal", 0, std::string(reason.view())});
  return Error(err::InvalidRecord{"$", std::string(reason.view())});
}

// A signed 32-bit exponent: optional sign, at least one ASCII digit.
std::optional<std::int32_t> parse_exponent(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The signed value of the digits read as one integer, or none beyond 256 bits.
std::optional<Int256> accumulate(std::string_view whole, std::string_view fraction, bool negative) {
  Magnitude256 magnitude{};
  if (!Int256::accumulate_digits(magnitude, whole) || !Int256::accumulate_digits(magnitude, fraction)) {
    return std::nullopt;
  }
  return Int256::from_magnitude(magnitude, negative);
}

std::optional<Int256> accumulate(std::pair<std::string_view, std::string_view> digits, bool negative) {
  return accumulate(digits.first, digits.second, negative);
}

// The number of '0' digits ending the integer and fraction digits read together.
std::size_t trailing_zeros(std::string_view whole, std::string_view fraction) {
  const std::size_t in_fraction = fraction.size() - std::min(fraction.size(), fraction.find_last_not_of('0') + 1);
  if (in_fraction < fraction.size()) return in_fraction;
  const std::size_t last = whole.find_last_not_of('0');
  return fraction.size() + (last == std::string_view::npos ? whole.size() : whole.size() - last - 1);
}

// The digits without their last n digits.
std::pair<std::string_view, std::string_view> drop_digits(std::string_view whole, std::string_view fraction,
                                                          std::int64_t n) {
  const auto count = static_cast<std::size_t>(n);
  if (count <= fraction.size()) return {whole, fraction.substr(0, fraction.size() - count)};
  return {whole.substr(0, whole.size() - (count - fraction.size())), {}};
}

// The coefficient at the data type's scale, or the reason it cannot be read.
std::variant<Int256, StaticText> read_coefficient(std::string_view text, int type_scale) {
  text = trim(text);
  // One pass reads the mantissa up to the first 'e' or 'E': it checks the
  // digits, finds the point and reads the first 19 digits, which is the whole
  // coefficient of most texts. A second point is a non-digit of the fraction.
  bool negative = false;
  std::size_t i = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    i = 1;
  }
  const std::size_t begin = i;
  std::size_t dot = std::string_view::npos;
  std::size_t digit_total = 0;
  std::uint64_t leading = 0;
  for (; i < text.size(); ++i) {
    const auto d = static_cast<unsigned>(text[i] - '0');
    if (d <= 9) {
      if (digit_total < 19) leading = leading * 10 + d;
      ++digit_total;
    } else if (text[i] == '.' && dot == std::string_view::npos) {
      dot = i - begin;
    } else {
      break;
    }
  }
  std::string_view mantissa = text.substr(begin, i - begin);
  std::int32_t exponent = 0;
  if (i < text.size()) {
    // The exponent is judged before the mantissa's digits.
    const std::size_t e = (text[i] | 0x20) == 'e' ? i : text.find_first_of("eE", i);
    if (e != std::string_view::npos) {
      auto parsed = parse_exponent(text.substr(e + 1));
      if (!parsed) return StaticText("invalid decimal exponent");
      exponent = *parsed;
    }
    if (e != i) return StaticText("invalid decimal digits");
  }
  if (digit_total == 0) return StaticText("invalid decimal digits");
  std::string_view whole = mantissa;
  std::string_view fraction;
  if (dot != std::string_view::npos) {
    whole = mantissa.substr(0, dot);
    fraction = mantissa.substr(dot + 1);
  }

  // Scales in 64 bits, refused outside the signed 32-bit range they are defined in.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const auto fraction_count = static_cast<std::int64_t>(fraction.size());
  const std::int64_t own_scale = fraction_count - exponent;
  const std::int64_t adjustment = type_scale - own_scale;
  const bool scales_valid = fraction_count <= kMax && own_scale >= kMin && own_scale <= kMax &&
                            adjustment >= kMin && adjustment <= kMax;

  Int256 coefficient;
  std::int64_t dropped = 0;  // trailing zeros already taken off the digits
  if (digit_total <= 19) {
    // Up to 19 digits fit one word: the common case costs no wide arithmetic.
    coefficient = negative ? Int256::from_words({~leading + 1, ~0ull, ~0ull, ~0ull}) : Int256::from_words({leading, 0, 0, 0});
    if (leading == 0) coefficient = Int256();
  } else {
    auto accumulated = accumulate(whole, fraction, negative);
    if (!accumulated && scales_valid && adjustment < 0) {
      // The text of a wide value at a negative scale carries its trailing
      // zeros (12 at scale -80 is written with 80 of them): the digits the
      // scale drops anyway are dropped before reading, so every value the
      // writer produces reads back. The division would have been exact.
      dropped = std::min<std::int64_t>(-adjustment, static_cast<std::int64_t>(trailing_zeros(whole, fraction)));
      accumulated = accumulate(drop_digits(whole, fraction, dropped), negative);
    }
    if (!accumulated) return StaticText("decimal coefficient exceeds 256 bits");
    coefficient = *accumulated;
  }
  if (coefficient.is_zero()) return coefficient;
  if (!scales_valid) return StaticText("decimal scale is too large");

  // A non-zero coefficient overflows within 77 multiplications and meets a
  // remainder within 77 divisions, so neither loop runs long.
  for (std::int64_t i = 0; i < adjustment; ++i) {
    auto next = coefficient.checked_mul10();
    if (!next) return StaticText("decimal coefficient exceeds 256 bits");
    coefficient = *next;
  }
  for (std::int64_t i = -dropped; i > adjustment; --i) {
    auto next = xxhash::scalar::trim_decimal_zero(coefficient);
    if (!next) return StaticText("decimal has more fractional digits than the field allows");
    coefficient = *next;
  }
  return coefficient;
}

}  // namespace

std::string Decimal::to_text(const Int256& coefficient, std::int8_t scale) {
  const decimal::Digits digits = decimal::i256_digits(coefficient);
  std::string_view text = digits.view();
  if (scale == 0) return std::string(text);
  const bool negative = coefficient.is_negative();
  if (negative) text.remove_prefix(1);
  std::string out;
  out.reserve(text.size() + 4 + static_cast<std::size_t>(scale < 0 ? -scale : scale));
  if (negative) out += '-';
  const std::size_t n = text.size();
  if (scale < 0) {
    out.append(text);
    out.append(static_cast<std::size_t>(-scale), '0');
  } else if (static_cast<std::size_t>(scale) < n) {
    out.append(text.substr(0, n - scale));
    out += '.';
    out.append(text.substr(n - scale));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(scale) - n, '0');
    out.append(text);
  }
  return out;
}

std::string Decimal::to_text(const Decimal32& v) { return to_text(Int256(v.coefficient), v.scale); }
std::string Decimal::to_text(const Decimal64& v) { return to_text(Int256(v.coefficient), v.scale); }
std::string Decimal::to_text(const Decimal128& v) { return to_text(Int256::from_i128(v.coefficient), v.scale); }
std::string Decimal::to_text(const Decimal256& v) { return to_text(v.coefficient, v.scale); }

namespace decimal {

Result<Scalar> parse_text(const DataType& dtype, std::string_view text) {
  const DataTypeTag tag = dtype.tag();
  if (!is_decimal_tag(tag)) {
    return Error(err::InvalidRecord{"$", dtype.display() + " is not a decimal datatype"});
  }
  const std::int8_t scale = dtype.scale();
  auto read = read_coefficient(text, scale);
  if (const auto* reason = std::get_if<StaticText>(&read)) return parse_failure_error(*reason);
  const Int256& coefficient = std::get<Int256>(read);
  if (tag == DataTypeTag::Decimal256) return Scalar::d256(Decimal256{coefficient, scale});
  auto narrow = coefficient.to_i128();
  if (!narrow) return parse_failure_error("decimal coefficient exceeds 128 bits");
  return Scalar::d128(Decimal128{*narrow, scale});
}

Result<Int256> read_field_coefficient(const DataType& dtype, std::string_view text) {
  const DataTypeTag tag = dtype.tag();
  if (!is_decimal_tag(tag)) {
    return Error(err::InvalidRecord{"$", dtype.display() + " is not a decimal datatype"});
  }
  auto read = read_coefficient(text, dtype.scale());
  if (const auto* reason = std::get_if<StaticText>(&read)) return parse_failure_error(*reason);
  const Int256& coefficient = std::get<Int256>(read);
  const std::uint8_t precision = dtype.precision();
  if (tag == DataTypeTag::Decimal256) {
    if (digit_count(coefficient) > precision) {
      return Error(err::InvalidRecord{"$", "decimal256 value exceeds precision " + std::to_string(precision)});
    }
    return coefficient;
  }
  const auto narrow = coefficient.to_i128();
  if (!narrow) return parse_failure_error("decimal coefficient exceeds 128 bits");
  // The narrow widths hold at most 38 digits: the magnitude is compared with
  // 10^precision rather than written out.
  const unsigned __int128 magnitude =
      *narrow < 0 ? -static_cast<unsigned __int128>(*narrow) : static_cast<unsigned __int128>(*narrow);
  std::uint32_t width = 128;
  bool fits = precision < kPowers.size() && magnitude < kPowers[precision];
  if (tag == DataTypeTag::Decimal32) {
    width = 32;
    fits = fits && *narrow >= std::numeric_limits<std::int32_t>::min() && *narrow <= std::numeric_limits<std::int32_t>::max();
  } else if (tag == DataTypeTag::Decimal64) {
    width = 64;
    fits = fits && *narrow >= std::numeric_limits<std::int64_t>::min() && *narrow <= std::numeric_limits<std::int64_t>::max();
  }
  if (!fits) {
    return Error(err::InvalidRecord{"$", "decimal value exceeds precision " + std::to_string(precision) +
                                             " or physical width " + std::to_string(width)});
  }
  return coefficient;
}

std::string write_fixed18(__int128 count) {
  std::string text = Decimal::to_text(Int256::from_i128(count), 18);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty()) text = "0";
  }
  return text;
}

std::optional<ExactParts> exact_parts(const Scalar& value) {
  if (auto s = value.as_signed()) return ExactParts{Int256::from_i128(*s), 0};
  if (auto u = value.as_unsigned()) return ExactParts{Int256::from_u128(*u), 0};
  if (const auto d = value.as_d32()) return ExactParts{Int256(d->coefficient), d->scale};
  if (const auto d = value.as_d64()) return ExactParts{Int256(d->coefficient), d->scale};
  if (const auto d = value.as_d128()) return ExactParts{Int256::from_i128(d->coefficient), d->scale};
  if (const auto d = value.as_d256()) return ExactParts{d->coefficient, d->scale};
  return std::nullopt;
}

namespace {

// The coefficient and scale of a decimal scalar only.
std::optional<ExactParts> decimal_parts(const Scalar& value) {
  const ScalarKind kind = value.kind();
  if (kind < ScalarKind::D32 || kind > ScalarKind::D256) return std::nullopt;
  return exact_parts(value);
}

constexpr __int128 pow10_i128(int k) {
  __int128 v = 1;
  for (int i = 0; i < k; ++i) v *= 10;
  return v;
}

}  // namespace

std::optional<__int128> rescale_to_i128(const Scalar& value, std::int8_t target_scale) {
  auto parts = decimal_parts(value);
  if (!parts) return std::nullopt;
  auto coefficient = parts->coefficient.to_i128();
  if (!coefficient) return std::nullopt;
  __int128 c = *coefficient;
  if (target_scale > parts->scale) {
    if (c == 0) return c;
    for (int s = parts->scale; s < target_scale; ++s) {
      if (__builtin_mul_overflow(c, __int128{10}, &c)) return std::nullopt;
    }
    return c;
  }
  const int k = parts->scale - target_scale;
  if (k > 38) return std::nullopt;
  const __int128 divisor = pow10_i128(k);
  if (c % divisor != 0) return std::nullopt;
  return c / divisor;
}

std::optional<Int256> rescale_coefficient(const Int256& coefficient, std::int8_t scale,
                                          std::int8_t target_scale) {
  Int256 c = coefficient;
  if (restate(c, scale, target_scale) != Restated::Exact) return std::nullopt;
  return c;
}

std::optional<Int256> restate_at_scale(const Scalar& value, std::int8_t target_scale) {
  auto parts = decimal_parts(value);
  if (!parts) return std::nullopt;
  return rescale_coefficient(parts->coefficient, parts->scale, target_scale);
}

std::optional<Failure> check_unscaled_integer(const Scalar& value, std::uint8_t precision,
                                              std::uint32_t width_bits) {
  std::optional<__int128> integer = value.as_signed();
  if (auto u = value.as_unsigned()) {
    if (*u <= static_cast<unsigned __int128>(std::numeric_limits<__int128>::max())) {
      integer = static_cast<__int128>(*u);
    }
  }
  if (!integer) return failure(text::display::expected_got("unscaled decimal integer", value.type_name()));
  const __int128 v = *integer;
  bool fits = true;
  if (width_bits == 32) {
    fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
  } else if (width_bits == 64) {
    fits = v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
  }
  if (!fits || digit_count(Int256::from_i128(v)) > precision) {
    return failure("decimal value exceeds precision " + std::to_string(precision) + " or physical width " +
                   std::to_string(width_bits));
  }
  return std::nullopt;
}

std::optional<Failure> check_decimal256_value(const Scalar& value, std::uint8_t precision,
                                              std::int8_t scale) {
  const auto refused = [&] { return failure(text::display::expected_got("d256", value.type_name())); };
  // Every integer (a u128 above the signed 128-bit range too: 256 bits hold
  // it) and decimal is a number at its scale (0 for integers) and is
  // restated exactly at the field's.
  auto parts = exact_parts(value);
  if (!parts) return refused();
  auto coefficient = rescale_coefficient(parts->coefficient, parts->scale, scale);
  if (!coefficient) return refused();
  if (digit_count(*coefficient) > precision) {
    return failure("decimal256 value exceeds precision " + std::to_string(precision));
  }
  return std::nullopt;
}

std::optional<Failure> check_field_value(const Scalar& value, const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  if (!is_decimal_tag(tag)) return failure(dtype.display() + " is not a decimal datatype");
  if (tag == DataTypeTag::Decimal256) return check_decimal256_value(value, dtype.precision(), dtype.scale());
  std::uint32_t width = 128;
  if (tag == DataTypeTag::Decimal32) width = 32;
  if (tag == DataTypeTag::Decimal64) width = 64;
  auto parts = exact_parts(value);
  // Other kinds get the kind refusal of the coefficient check.
  if (!parts) return check_unscaled_integer(value, dtype.precision(), width);
  const std::string too_wide = "decimal value exceeds precision " + std::to_string(dtype.precision()) +
                               " or physical width " + std::to_string(width);
  if (auto u = value.as_unsigned();
      u && *u > static_cast<unsigned __int128>(std::numeric_limits<__int128>::max())) {
    return check_unscaled_integer(value, dtype.precision(), width);
  }
  Int256 coefficient = parts->coefficient;
  switch (restate(coefficient, parts->scale, dtype.scale())) {
    case Restated::Overflow: return failure(too_wide);
    case Restated::Inexact: return failure("decimal has more fractional digits than the field allows");
    case Restated::Exact: break;
  }
  auto narrow = coefficient.to_i128();
  if (!narrow) return failure(too_wide);
  return check_unscaled_integer(Scalar::i128(*narrow), dtype.precision(), width);
}

bool slots_within_precision(const std::uint8_t* values, std::int64_t width, std::int64_t length,
                            const std::uint8_t* validity, std::int64_t offset, std::uint8_t precision) {
  if (precision >= kPowers.size() || (width != 4 && width != 8 && width != 16)) return false;
  const unsigned __int128 bound = kPowers[precision];
  const auto present = [&](std::int64_t row) {
    const std::int64_t bit = offset + row;
    return validity == nullptr || ((validity[bit >> 3] >> (bit & 7)) & 1) != 0;
  };
  // The rows are read in the slots' own width; an absent row's slot may hold
  // anything and is passed over.
  const auto scan = [&]<class Slot>(Slot) {
    const std::uint8_t* at = values + offset * width;
    for (std::int64_t row = 0; row < length; ++row, at += sizeof(Slot)) {
      Slot v;
      std::memcpy(&v, at, sizeof(Slot));
      const unsigned __int128 magnitude =
          v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
      if (magnitude >= bound && present(row)) return false;
    }
    return true;
  };
  if (width == 4) return scan(std::int32_t{});
  if (width == 8) return scan(std::int64_t{});
  return scan(__int128{});
}

Digits i256_digits(const Int256& value) {
  Digits d;
  d.start = value.write_digits(d.buffer);
  return d;
}

Error parse_error(std::string_view message, std::string_view text) {
  std::string reason(message);
  reason += ": ";
  reason += quoted_form(text);
  return Error(err::Parse{"decimal", 0, std::move(reason)});
}

}  // namespace decimal

}  // namespace tessmar
