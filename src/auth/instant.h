// Wall-clock instants and durations of the credential code, with arithmetic
// that never overflows, and the clock every lease reads through.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

namespace tessmar::auth {

/// A span of time: whole seconds and nanoseconds below 1e9.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  /// Whole seconds.
  static constexpr Duration of_seconds(std::uint64_t s) { return {s, 0}; }
  /// A non-negative, finite number of seconds to the nanosecond; a number
  /// beyond what a duration holds saturates at the largest duration.
  static Duration from_seconds_saturating(double seconds);
};

/// A wall-clock time: whole seconds since the Unix epoch and nanoseconds.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};

/// `at` plus `span`, or none when the sum cannot be represented.
std::optional<Instant> checked_add(Instant at, Duration span);
/// `at` plus `span`, saturating at the latest instant.
Instant saturating_add(Instant at, Duration span);

/// The source of "now" for leases and their callers; tests inject their own.
using Clock = std::function<Instant()>;
/// The system's wall clock.
Instant system_now();
/// A clock reading the system's wall clock.
Clock system_clock();

}  // namespace tessmar::auth
