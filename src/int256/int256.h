// The signed 256-bit integer that carries every 256-bit decimal coefficient
// and is the working width of decimal arithmetic. A plain value of four
// machine words; nothing here allocates except the owned text.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// An unsigned 256-bit magnitude, least significant word first.
using Magnitude256 = std::array<std::uint64_t, 4>;

/// A signed 256-bit two's-complement integer, least significant word first.
class Int256 {
 public:
  /// The number of characters the decimal text of any value needs at most ("-" and 77 digits).
  static constexpr std::size_t kMaxTextLength = 78;

  /// Zero.
  constexpr Int256() = default;
  /// The value of a signed integer of at most 64 bits. Unsigned integers do
  /// not convert implicitly (a 64-bit one would change sign): `from_u128`.
  template <std::signed_integral T>
    requires(sizeof(T) <= 8)
  constexpr Int256(T value)  // NOLINT: signed integers widen implicitly
      : words_{static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), fill(value < 0), fill(value < 0),
               fill(value < 0)} {}
  /// The value of a signed 128-bit integer (sign-extended).
  static constexpr Int256 from_i128(__int128 value) {
    const auto u = static_cast<unsigned __int128>(value);
    return from_words({static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(u >> 64),
                       fill(value < 0), fill(value < 0)});
  }
  /// The value of an unsigned 128-bit integer (zero-extended; every value fits).
  static constexpr Int256 from_u128(unsigned __int128 value) {
    return from_words({static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(value >> 64), 0, 0});
  }
  /// The value of four two's-complement words, least significant first.
  static constexpr Int256 from_words(Magnitude256 words) {
    Int256 v;
    v.words_ = words;
    return v;
  }
  /// The most negative value, -2^255.
  static constexpr Int256 min() { return from_words({0, 0, 0, std::uint64_t{1} << 63}); }
  /// The largest value, 2^255 - 1.
  static constexpr Int256 max() { return from_words({~0ull, ~0ull, ~0ull, ~0ull >> 1}); }

  /// The two's-complement words, least significant first.
  constexpr const Magnitude256& words() const { return words_; }
  constexpr bool is_negative() const { return (words_[3] >> 63) != 0; }
  constexpr bool is_zero() const { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0; }

  /// The value as a signed 128-bit integer when it fits.
  std::optional<__int128> to_i128() const;
  /// The value as a signed 64-bit integer when it fits.
  std::optional<std::int64_t> to_i64() const;
  /// The magnitude (2^255 for the most negative value).
  Magnitude256 magnitude() const;
  /// The signed value of a magnitude and a sign, or none outside the range
  /// (a magnitude of 2^255 exists only with the negative sign). Zero is never negative.
  static std::optional<Int256> from_magnitude(const Magnitude256& magnitude, bool negative);

  /// Reads optionally signed base-10 digits with white space around them;
  /// `Parse` errors with target "i256" at position 0, the reason `kNotDigits`
  /// for a text that is not such digits, another for a value out of range.
  static Result<Int256> parse(std::string_view text);
  /// The reason of the refusal of a text that is not signed base-10 digits.
  static constexpr char kNotDigits[] = "expected base-10 digits";
  /// The decimal text: "-" for a negative value, then the digits.
  std::string to_text() const;
  /// Appends the decimal digits of a magnitude to the text.
  static void write_magnitude(const Magnitude256& magnitude, std::string& out);
  /// Appends ASCII digits (checked by the caller) to a magnitude: times ten
  /// plus the digit per digit; false when a step needs more than 256 bits.
  static bool accumulate_digits(Magnitude256& magnitude, std::string_view digits);
  /// Fills the buffer from its end with the value's text and answers the index where it starts.
  std::size_t write_digits(std::array<char, kMaxTextLength>& buffer) const;

  // Overflow-checked arithmetic: none instead of wrapping.
  static std::optional<Int256> checked_add(const Int256& a, const Int256& b);
  static std::optional<Int256> checked_sub(const Int256& a, const Int256& b);
  static std::optional<Int256> checked_mul(const Int256& a, const Int256& b);
  /// The quotient truncated toward zero; none for a zero divisor and for min / -1.
  static std::optional<Int256> checked_div(const Int256& dividend, const Int256& divisor);
  /// The remainder with the dividend's sign; none for a zero divisor.
  static std::optional<Int256> checked_rem(const Int256& dividend, const Int256& divisor);
  /// Ten times the value, or none when it leaves the range.
  std::optional<Int256> checked_mul10() const;
  /// The negation, or none for the most negative value.
  std::optional<Int256> checked_neg() const;

  /// The signed sum of two signed magnitudes, or none outside the range.
  static std::optional<Int256> add_magnitudes(const Magnitude256& a, bool a_negative,
                                              const Magnitude256& b, bool b_negative);
  /// The product of two magnitudes, or none when it needs more than 256 bits.
  static std::optional<Magnitude256> mul_magnitudes(const Magnitude256& a, const Magnitude256& b);
  /// The greatest common divisor, non-negative except for gcd(min, 0), which is min.
  static std::optional<Int256> gcd(Int256 a, Int256 b);
  /// Divides a non-zero value by the factor (at least 2) while exact; answers the count.
  static std::uint16_t strip_factor(Int256& value, std::uint64_t factor);
  /// The quotient by 1 or -1; none for every other divisor and for min / -1.
  static std::optional<Int256> div_unit(const Int256& value, const Int256& divisor);

  /// The quotient and remainder of the magnitude by a small divisor (not zero).
  static Magnitude256 div_small(const Magnitude256& magnitude, std::uint64_t divisor,
                                std::uint64_t& remainder);

  friend constexpr bool operator==(const Int256&, const Int256&) = default;
  friend std::strong_ordering operator<=>(const Int256& a, const Int256& b);
  /// Writes the decimal text (display and debug alike).
  friend std::ostream& operator<<(std::ostream& out, const Int256& value);

 private:
  static constexpr std::uint64_t fill(bool negative) { return negative ? ~0ull : 0; }
  Magnitude256 words_{};
};

}  // namespace tessmar
