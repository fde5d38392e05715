// The integer readings a literal offers when it is coerced to an integer data
// type, tried one after the other: each passes on a value found before it.
#pragma once

#include <optional>

namespace tessmar {

class Scalar;

namespace wire {

/// The found value, else an integer kind's value when it lies in 0..2^127-1.
std::optional<__int128> nonnegative_i128_of(std::optional<__int128> found, const Scalar& value);
/// The found value, else an `f16`, `f32` or `f64` truncated toward zero and
/// saturated to the signed 128-bit range (NaN reads 0).
std::optional<__int128> truncated_i128_of(std::optional<__int128> found, const Scalar& value);
/// The found value, else the text of a text-carrying kind read as an optional
/// sign and one or more ASCII digits, within the signed 128-bit range.
std::optional<__int128> text_i128_of(std::optional<__int128> found, const Scalar& value);

}  // namespace wire
}  // namespace tessmar
