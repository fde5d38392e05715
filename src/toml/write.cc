// The value a TOML document tree holds.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "datatype/temporal_text.h"
#include "json/json.h"
#include "scalar/scalar.h"
#include "toml/toml.h"

namespace tessmar::toml {
namespace {

using Int128 = __int128;

// The unit a fraction of that many digits needs, and its counts per second.
std::pair<TimeUnit, std::int64_t> unit_for_digits(std::uint32_t digits) {
  if (digits == 0) return {TimeUnit::Second, 1};
  if (digits <= 3) return {TimeUnit::Millisecond, 1'000};
  if (digits <= 6) return {TimeUnit::Microsecond, 1'000'000};
  return {TimeUnit::Nanosecond, 1'000'000'000};
}

Result<Scalar> datetime_scalar(const Node& node) {
  const DateTime& dt = node.datetime();
  auto out_of_range = [&]() {
    return Error(err::Codec{"toml", node.offset(), "date-time out of range " + quoted_form(node.text())});
  };
  const std::int64_t days = dt.has_date ? temporal::days_from_civil(dt.year, dt.month, dt.day) : 0;
  if (!dt.has_time) {
    if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
      return out_of_range();
    }
    return Scalar::temporal(ScalarKind::Date32, days, TimeUnit::Day);
  }
  const auto [unit, per_second] = unit_for_digits(dt.fraction_digits);
  const Int128 fraction = dt.nanosecond / (1'000'000'000 / per_second);
  const Int128 second_of_day = dt.hour * 3600 + dt.minute * 60 + dt.second;
  if (!dt.has_date) {
    const ScalarKind kind = per_second <= 1'000 ? ScalarKind::Time32 : ScalarKind::Time64;
    return Scalar::temporal(kind, static_cast<std::int64_t>(second_of_day * per_second + fraction), unit);
  }
  const Int128 seconds = static_cast<Int128>(days) * 86'400 + second_of_day - dt.offset_minutes * 60;
  const Int128 count = seconds * per_second + fraction;
  if (count < std::numeric_limits<std::int64_t>::min() || count > std::numeric_limits<std::int64_t>::max()) {
    return out_of_range();
  }
  Timezone zone = Timezone::naive();
  if (dt.has_offset) {
    TM_ASSIGN_OR_RETURN(zone, Timezone::fixed_offset(dt.offset_minutes));
  }
  return Scalar::temporal(ScalarKind::DateTime64, static_cast<std::int64_t>(count), unit, zone);
}

}  // namespace

Result<Scalar> to_scalar(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::String: return Scalar::utf8(node.text());
    case Node::Kind::Integer: return Scalar::i64(node.integer());
    case Node::Kind::Float: return Scalar::f64(node.number());
    case Node::Kind::Boolean: return Scalar::boolean(node.boolean());
    case Node::Kind::OffsetDateTime:
    case Node::Kind::LocalDateTime:
    case Node::Kind::LocalDate:
    case Node::Kind::LocalTime: return datetime_scalar(node);
    case Node::Kind::Array: {
      ScalarList items;
      items.reserve(node.items().size());
      for (const Node& item : node.items()) {
        TM_ASSIGN_OR_RETURN(Scalar value, to_scalar(item));
        items.push_back(std::move(value));
      }
      return Scalar::serie(std::move(items));
    }
    case Node::Kind::Table: {
      ScalarPairs pairs;
      pairs.reserve(node.entries().size());
      for (const auto& [key, item] : node.entries()) {
        TM_ASSIGN_OR_RETURN(Scalar value, to_scalar(item));
        pairs.emplace_back(Scalar::utf8(key), std::move(value));
      }
      return Scalar::map_from_pairs(std::move(pairs));
    }
  }
  return Scalar();
}

Result<Scalar> decode_with_limits(std::string_view text, const codec::DecodeLimits& limits) {
  TM_ASSIGN_OR_RETURN(Node root, parse(text, limits));
  return to_scalar(root);
}

}  // namespace tessmar::toml
