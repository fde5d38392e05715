#include "scalar/scalar.h"

#include <iterator>
#include <limits>

namespace tessmar {

std::optional<std::int64_t> Scalar::as_i64() const {
  constexpr Int128 kMin = std::numeric_limits<std::int64_t>::min();
  constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (const auto* s = std::get_if<Int128>(&payload_)) {
    if (*s < kMin || *s > kMax) return std::nullopt;
    return static_cast<std::int64_t>(*s);
  }
  if (const auto* u = std::get_if<UInt128>(&payload_)) {
    if (*u > static_cast<UInt128>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::string_view> Scalar::as_text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return std::string_view(*s);
  return std::nullopt;
}

std::optional<Scalar::Int128> Scalar::as_signed() const {
  const auto* s = std::get_if<Int128>(&payload_);
  if (s == nullptr) return std::nullopt;
  return *s;
}

std::optional<Scalar::UInt128> Scalar::as_unsigned() const {
  const auto* u = std::get_if<UInt128>(&payload_);
  if (u == nullptr) return std::nullopt;
  return *u;
}

namespace {

// In kind order; the text kinds other than "string" and the byte kinds other
// than "bytes" are named by their data type keyword.
constexpr std::string_view kTypeNames[] = {
    "null", "boolean", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "i128", "u128",
    "f16", "f32", "f64", "d32", "d64", "d128", "d256", "date32", "date64", "time32", "time64",
    "datetime64", "duration32", "duration64", "interval", "string", "large_utf8", "utf8_view",
    "large_utf8_view", "fixed_utf8", "sized_utf8", "ascii", "large_ascii", "ascii_view",
    "large_ascii_view", "fixed_ascii", "sized_ascii", "cp1252", "large_cp1252", "cp1252_view",
    "large_cp1252_view", "fixed_cp1252", "sized_cp1252", "country", "ccy", "mic", "cfi", "side",
    "state", "timeinforce", "isin", "cusip", "sedol", "bloomberg", "uuid", "version", "url", "urn",
    "timezone", "mimetype", "mediatype", "bytes", "large_binary", "binary_view",
    "large_binary_view", "fixed_binary", "sized_binary", "geometry", "geography", "serie",
    "serie_view", "fixed_size_serie", "large_serie", "large_serie_view", "map", "sorted_map",
    "struct", "variant", "figi", "unit",
};
static_assert(std::size(kTypeNames) == static_cast<std::size_t>(ScalarKind::Unit) + 1);

}  // namespace

std::string_view Scalar::type_name(ScalarKind kind) {
  return kTypeNames[static_cast<std::size_t>(kind)];
}

}  // namespace tessmar
