// The one quiet NaN of each float width. Readers of outside bits store every
// NaN, whatever its sign and payload, as this value, so equal numbers keep
// equal bits; writers keep the bits a value already holds.
#pragma once

#include <bit>
#include <cstdint>

namespace tessmar::float_bits {

inline constexpr std::uint16_t kQuietNanF16 = 0x7E00;
inline constexpr std::uint32_t kQuietNanF32 = 0x7FC00000u;
inline constexpr std::uint64_t kQuietNanF64 = 0x7FF8000000000000ull;

/// Half-precision bits with any NaN replaced by the quiet NaN.
constexpr std::uint16_t canonical_f16(std::uint16_t bits) noexcept {
  return (bits & 0x7FFF) > 0x7C00 ? kQuietNanF16 : bits;
}
/// Single-precision bits with any NaN replaced by the quiet NaN.
constexpr std::uint32_t canonical_f32(std::uint32_t bits) noexcept {
  return (bits & 0x7FFFFFFFu) > 0x7F800000u ? kQuietNanF32 : bits;
}
/// Double-precision bits with any NaN replaced by the quiet NaN.
constexpr std::uint64_t canonical_f64(std::uint64_t bits) noexcept {
  return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull ? kQuietNanF64 : bits;
}
/// The float with any NaN replaced by the quiet NaN.
inline float canonical(float value) noexcept {
  return std::bit_cast<float>(canonical_f32(std::bit_cast<std::uint32_t>(value)));
}
/// The double with any NaN replaced by the quiet NaN.
inline double canonical(double value) noexcept {
  return std::bit_cast<double>(canonical_f64(std::bit_cast<std::uint64_t>(value)));
}

}  // namespace tessmar::float_bits
