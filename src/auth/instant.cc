/*
 * Does time arithmetic that saturates or reports failure instead of wrapping, and reads the system
 * clock in the same form. Results keep their nanoseconds below one second, which the additions
 * rely on in their inputs.
 */
#include "auth/instant.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace tessmar::auth {

namespace {
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
}

Duration Duration::from_seconds_saturating(double seconds) {
  // Written as a negation so that NaN also gives zero.
  if (!(seconds > 0)) return {};
  // 2^64 is the first double a u64 cannot hold.
  if (seconds >= 18446744073709551616.0) {
    return {std::numeric_limits<std::uint64_t>::max(), kNanosPerSecond - 1};
  }
  const double whole = std::floor(seconds);
  auto nanos = static_cast<std::uint32_t>(std::llround((seconds - whole) * 1e9));
  std::uint64_t secs = static_cast<std::uint64_t>(whole);
  // Rounding can reach a full second: 1.9999999999 has a fraction that rounds to 1000000000
  // nanoseconds, so the result becomes 2 seconds and 0.
  if (nanos >= kNanosPerSecond) {
    nanos = 0;
    if (secs == std::numeric_limits<std::uint64_t>::max()) return {secs, kNanosPerSecond - 1};
    ++secs;
  }
  return {secs, nanos};
}

std::optional<Instant> checked_add(Instant at, Duration span) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Keeps the signed cast below in range.
  if (span.seconds > static_cast<std::uint64_t>(kMax)) return std::nullopt;
  std::int64_t secs = 0;
  if (__builtin_add_overflow(at.seconds, static_cast<std::int64_t>(span.seconds), &secs)) return std::nullopt;
  std::uint32_t nanos = at.nanos + span.nanos;
  // Two parts below 1e9 sum to less than 2e9, so one carry is enough.
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    if (secs == kMax) return std::nullopt;
    ++secs;
  }
  return Instant{secs, nanos};
}

Instant saturating_add(Instant at, Duration span) {
  if (auto sum = checked_add(at, span)) return *sum;
  return {std::numeric_limits<std::int64_t>::max(), kNanosPerSecond - 1};
}

Instant system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Floor rounds down even before the epoch, which keeps the nanoseconds non-negative.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return {static_cast<std::int64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}

Clock system_clock() { return &system_now; }

}  // namespace tessmar::auth
