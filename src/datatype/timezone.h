// Time zones as small numbers: the zone-free marker, UTC, fixed offsets by
// whole minutes, built-in named zones and names registered by the process.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// A time zone: a 32-bit identifier. Equal zones have equal identifiers.
class Timezone {
 public:
  static constexpr std::uint32_t kNaiveId = 1;
  static constexpr std::uint32_t kUtcId = 2;
  static constexpr std::uint32_t kFirstOffsetId = 3;
  static constexpr std::uint32_t kLastOffsetId = 2881;
  static constexpr std::uint32_t kZeroOffsetId = 1442;

  /// The zone-free marker.
  constexpr Timezone() : id_(kNaiveId) {}
  static constexpr Timezone naive() { return Timezone(kNaiveId); }
  static constexpr Timezone utc() { return Timezone(kUtcId); }
  /// A fixed offset east of UTC in whole minutes (−1439 to 1439); zero is UTC.
  static Result<Timezone> fixed_offset(int minutes);
  /// The zone a text names ("NAIVE", "UTC", "+05:30", "Europe/Paris", ...).
  static Result<Timezone> parse(std::string_view text);
  /// The zone of an identifier; the caller vouches that it was produced in this process.
  static constexpr Timezone from_id(std::uint32_t id) { return Timezone(id); }

  constexpr std::uint32_t id() const { return id_; }
  constexpr bool is_naive() const { return id_ == kNaiveId; }
  constexpr bool is_utc() const { return id_ == kUtcId; }
  constexpr bool is_fixed_offset() const { return id_ >= kFirstOffsetId && id_ <= kLastOffsetId; }

  /// The zone's name: "NAIVE", "UTC", "+05:30", or the zone's own name.
  std::string name() const;
  /// "Timezone(\"UTC\")".
  std::string debug() const;

  /// Orders zones by the bytes of their names, a prefix first.
  static int compare(Timezone a, Timezone b);

  friend constexpr bool operator==(Timezone a, Timezone b) { return a.id_ == b.id_; }

 private:
  constexpr explicit Timezone(std::uint32_t id) : id_(id) {}
  std::uint32_t id_;
};

}  // namespace tessmar
