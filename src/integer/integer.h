// The integer value records: the payloads of the integer scalar kinds, one
// field each in the kind's native width.
#pragma once

#include <compare>
#include <iterator>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "int256/int256.h"

namespace tessmar {

/// The value of an i8 scalar.
struct Int8 {
  std::int8_t value = 0;
  friend constexpr auto operator<=>(const Int8&, const Int8&) = default;
};
/// The value of an i16 scalar.
struct Int16 {
  std::int16_t value = 0;
  friend constexpr auto operator<=>(const Int16&, const Int16&) = default;
};
/// The value of an i32 scalar.
struct Int32 {
  std::int32_t value = 0;
  friend constexpr auto operator<=>(const Int32&, const Int32&) = default;
};
/// The value of an i64 scalar.
struct Int64 {
  std::int64_t value = 0;
  friend constexpr auto operator<=>(const Int64&, const Int64&) = default;
};
/// The value of a u8 scalar.
struct UInt8 {
  std::uint8_t value = 0;
  friend constexpr auto operator<=>(const UInt8&, const UInt8&) = default;
};
/// The value of a u16 scalar.
struct UInt16 {
  std::uint16_t value = 0;
  friend constexpr auto operator<=>(const UInt16&, const UInt16&) = default;
};
/// The value of a u32 scalar.
struct UInt32 {
  std::uint32_t value = 0;
  friend constexpr auto operator<=>(const UInt32&, const UInt32&) = default;
};
/// The value of a u64 scalar.
struct UInt64 {
  std::uint64_t value = 0;
  friend constexpr auto operator<=>(const UInt64&, const UInt64&) = default;
};
/// The value of an i128 scalar.
struct Int128 {
  __int128 value = 0;
  friend constexpr auto operator<=>(const Int128&, const Int128&) = default;
};
/// The value of a u128 scalar.
struct UInt128 {
  unsigned __int128 value = 0;
  friend constexpr auto operator<=>(const UInt128&, const UInt128&) = default;
};

namespace integer {

/// A record's value widened to 256 bits: sign-extended for the signed
/// records, zero-extended for the unsigned ones (every value fits).
constexpr Int256 widen(Int8 v) { return Int256(v.value); }
constexpr Int256 widen(Int16 v) { return Int256(v.value); }
constexpr Int256 widen(Int32 v) { return Int256(v.value); }
constexpr Int256 widen(Int64 v) { return Int256(v.value); }
constexpr Int256 widen(UInt8 v) { return Int256(std::int16_t{v.value}); }
constexpr Int256 widen(UInt16 v) { return Int256(std::int32_t{v.value}); }
constexpr Int256 widen(UInt32 v) { return Int256(std::int64_t{v.value}); }
constexpr Int256 widen(UInt64 v) { return Int256::from_u128(v.value); }
constexpr Int256 widen(Int128 v) { return Int256::from_i128(v.value); }
constexpr Int256 widen(UInt128 v) { return Int256::from_u128(v.value); }

/// The record of a width when the 256-bit value fits it, else none.
template <class Record>
std::optional<Record> narrow(const Int256& value) {
  using T = decltype(Record::value);
  if constexpr (std::is_same_v<T, __int128>) {
    auto v = value.to_i128();
    if (!v) return std::nullopt;
    return Record{*v};
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    const auto& w = value.words();
    if ((w[2] | w[3]) != 0) return std::nullopt;
    return Record{(static_cast<unsigned __int128>(w[1]) << 64) | w[0]};
  } else if constexpr (std::is_signed_v<T>) {
    auto v = value.to_i64();
    if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return std::nullopt;
    return Record{static_cast<T>(*v)};
  } else {
    const auto& w = value.words();
    if ((w[1] | w[2] | w[3]) != 0 || w[0] > std::numeric_limits<T>::max()) return std::nullopt;
    return Record{static_cast<T>(w[0])};
  }
}

/// A signed decimal text: an optional "+" or "-", then at least one ASCII
/// digit and nothing else, within the range of S; nothing otherwise. U is the
/// unsigned twin of S, so narrow widths need no 128-bit arithmetic.
template <class S, class U>
constexpr std::optional<S> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const U max = static_cast<U>(std::numeric_limits<S>::max());
  const U limit = negative ? max + 1 : max;
  U magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<U>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return static_cast<S>(negative ? U(0) - magnitude : magnitude);
}

/// Appends the decimal digits of a 128-bit magnitude, after a "-" when
/// `negative`: the one writer of wide integer text.
inline void append_decimal(std::string& out, unsigned __int128 magnitude, bool negative = false) {
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out += '-';
  out.append(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

}  // namespace integer

}  // namespace tessmar
