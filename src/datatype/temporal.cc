#include "datatype/temporal.h"

#include <limits>
#include <string>

namespace tessmar::temporal {
namespace {

constexpr StaticText kOperation = "temporal arithmetic";

Error invalid_value(const char* reason) { return Error(err::InvalidRecord{"$", reason}); }

bool fits_32(std::int64_t count) {
  return count >= std::numeric_limits<std::int32_t>::min() && count <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::optional<std::int64_t> restate_exact(std::int64_t count, TimeUnit from, TimeUnit to) {
  if (from == to) return count;
  const auto from_nanos = nanos_per_unit(from);
  const auto to_nanos = nanos_per_unit(to);
  if (!from_nanos || !to_nanos) return std::nullopt;
  const __int128 nanos = static_cast<__int128>(count) * *from_nanos;
  if (nanos % *to_nanos != 0) return std::nullopt;
  const __int128 quotient = nanos / *to_nanos;
  if (quotient < std::numeric_limits<std::int64_t>::min() || quotient > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(quotient);
}

Result<std::int64_t> restate_count(std::int64_t count, TimeUnit from, TimeUnit to, std::string_view name) {
  if (auto restated = restate_exact(count, from, to)) return *restated;
  std::string reason(name);
  reason += " count is no exact ";
  reason += time_unit_text(to);
  return Error(err::InvalidRecord{"$", std::move(reason)});
}

Result<std::int32_t> narrow_count(std::int64_t count, std::string_view name) {
  if (fits_32(count)) return static_cast<std::int32_t>(count);
  std::string reason(name);
  reason += " count must fit signed 32 bits";
  return Error(err::InvalidRecord{"$", std::move(reason)});
}

Error invalid_result_unit(StaticText keyword) {
  return Error(err::InvalidArithmetic{kOperation, keyword, std::nullopt, "invalid result unit"});
}

Result<DateTime64> datetime64_value(TimeUnit type_unit, Timezone zone, std::int64_t count, TimeUnit unit) {
  if (unit != type_unit) return invalid_result_unit("datetime64");
  if (!datetime64_admits(unit)) return invalid_value("datetime64 requires an Arrow time unit");
  return DateTime64{count, unit, zone};
}

Result<Date32> date32_value(std::int64_t count, TimeUnit unit) {
  if (!fits_32(count)) return Error(err::ArithmeticOverflow{kOperation, "date32"});
  if (unit != TimeUnit::Day) return invalid_value("date32 unit must be day");
  return Date32{static_cast<std::int32_t>(count), TimeUnit::Day, Timezone::naive()};
}

Result<Date64> date64_value(std::int64_t count, TimeUnit unit) {
  if (unit != TimeUnit::Millisecond) return invalid_value("date64 unit must be millisecond");
  return Date64{count, TimeUnit::Millisecond, Timezone::naive()};
}

Result<Time32> time32_value(TimeUnit type_unit, std::int64_t count, TimeUnit unit) {
  if (unit != type_unit) return invalid_result_unit("time32");
  if (!fits_32(count)) return Error(err::ArithmeticOverflow{kOperation, "time32"});
  if (!time32_admits(unit)) return invalid_value("time32 unit must be second or millisecond");
  return Time32{static_cast<std::int32_t>(count), unit, Timezone::naive()};
}

Result<Time64> time64_value(TimeUnit type_unit, std::int64_t count, TimeUnit unit) {
  if (unit != type_unit) return invalid_result_unit("time64");
  if (!time64_admits(unit)) return invalid_value("time64 unit must be microsecond or nanosecond");
  return Time64{count, unit, Timezone::naive()};
}

Result<Duration32> duration32_value(TimeUnit type_unit, std::int64_t count, TimeUnit unit) {
  if (unit != type_unit) return invalid_result_unit("duration32");
  if (!fits_32(count)) return Error(err::ArithmeticOverflow{kOperation, "duration32"});
  if (!duration_admits(unit)) return invalid_value("duration32 requires a fixed temporal unit");
  return Duration32{static_cast<std::int32_t>(count), unit, Timezone::naive()};
}

Result<Duration64> duration64_value(TimeUnit type_unit, std::int64_t count, TimeUnit unit) {
  if (unit != type_unit) return invalid_result_unit("duration64");
  if (!duration_admits(unit)) return invalid_value("duration64 requires a fixed temporal unit");
  return Duration64{count, unit, Timezone::naive()};
}

}  // namespace tessmar::temporal
