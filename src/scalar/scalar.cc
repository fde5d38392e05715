#include "scalar/scalar.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>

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

std::optional<double> Scalar::as_f64() const {
  if (const auto* d = std::get_if<double>(&payload_)) return *d;
  return std::nullopt;
}

std::optional<bool> Scalar::as_bool() const {
  if (kind_ != ScalarKind::Boolean) return std::nullopt;
  return std::get<bool>(payload_);
}

const ScalarList* Scalar::items() const {
  const auto* p = std::get_if<std::shared_ptr<const ScalarList>>(&payload_);
  return p != nullptr ? p->get() : nullptr;
}

const ScalarPairs* Scalar::entries() const {
  const auto* p = std::get_if<std::shared_ptr<const ScalarPairs>>(&payload_);
  return p != nullptr ? p->get() : nullptr;
}

const ScalarFields* Scalar::fields() const {
  const auto* p = std::get_if<std::shared_ptr<const ScalarFields>>(&payload_);
  return p != nullptr ? p->get() : nullptr;
}

const Scalar* Scalar::lookup(std::string_view key) const {
  if (const ScalarPairs* pairs = entries()) {
    for (const auto& [k, v] : *pairs) {
      if (auto text = k.as_text(); text && *text == key) return &v;
    }
    return nullptr;
  }
  if (const ScalarFields* named = fields()) {
    auto at = std::lower_bound(named->begin(), named->end(), key,
                               [](const auto& field, std::string_view name) { return field.first.view() < name; });
    if (at != named->end() && at->first.view() == key) return &at->second;
  }
  return nullptr;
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

namespace {

bool is_integer_kind(ScalarKind kind) { return kind >= ScalarKind::I8 && kind <= ScalarKind::U128; }

// The integer kinds of every width share the rank of i8, so that a key written
// as u8 finds the same key written as i64.
int kind_rank(ScalarKind kind) {
  return is_integer_kind(kind) ? static_cast<int>(ScalarKind::I8) : static_cast<int>(kind);
}

// The IEEE total order: negative values reversed below the positive ones.
std::int64_t float_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

template <class D>
std::strong_ordering compare_decimal(const D& a, const D& b) {
  if (auto c = a.coefficient <=> b.coefficient; c != 0) return c;
  return a.scale <=> b.scale;
}

std::strong_ordering compare_integers(const Scalar& a, const Scalar& b) {
  const auto as = a.as_signed();
  const auto bs = b.as_signed();
  const auto au = a.as_unsigned();
  const auto bu = b.as_unsigned();
  if (as && bs) return *as <=> *bs;
  if (au && bu) return *au <=> *bu;
  if (as) return *as < 0 ? std::strong_ordering::less : static_cast<Scalar::UInt128>(*as) <=> *bu;
  return *bs < 0 ? std::strong_ordering::greater : *au <=> static_cast<Scalar::UInt128>(*bs);
}

// The first index that repeats an earlier one under `same`, by a stable sort of
// the indexes: within each run of equal items the first index is the original.
template <class Less, class Same>
std::optional<std::size_t> first_repeat(std::size_t count, Less less, Same same) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), less);
  std::optional<std::size_t> found;
  for (std::size_t i = 1; i < count; ++i) {
    if (same(order[i - 1], order[i]) && (!found || order[i] < *found)) found = order[i];
  }
  return found;
}

const std::shared_ptr<const ScalarPairs>& empty_pairs() {
  static const auto* empty = new std::shared_ptr<const ScalarPairs>(std::make_shared<const ScalarPairs>());
  return *empty;
}

const std::shared_ptr<const ScalarFields>& empty_fields() {
  static const auto* empty = new std::shared_ptr<const ScalarFields>(std::make_shared<const ScalarFields>());
  return *empty;
}

Error duplicate(std::size_t position, StaticText reason) {
  return Error(err::Codec{"value", static_cast<std::uint64_t>(position), std::string(reason.view())});
}

}  // namespace

Scalar Scalar::sequence(ScalarKind kind, ScalarList items) {
  if (!is_sequence_kind(kind)) kind = ScalarKind::Serie;
  return Scalar(kind, std::make_shared<const ScalarList>(std::move(items)));
}

Result<Scalar> Scalar::map_from_pairs(ScalarPairs pairs) {
  if (pairs.empty()) return Scalar(ScalarKind::Map, empty_pairs());
  const auto repeat = first_repeat(
      pairs.size(), [&](std::size_t x, std::size_t y) { return compare(pairs[x].first, pairs[y].first) < 0; },
      [&](std::size_t x, std::size_t y) { return compare(pairs[x].first, pairs[y].first) == 0; });
  if (repeat) return duplicate(*repeat, "mapping contains a duplicate key");
  return Scalar(ScalarKind::Map, std::make_shared<const ScalarPairs>(std::move(pairs)));
}

Result<Scalar> Scalar::sorted_map_from_pairs(ScalarPairs pairs) {
  TM_ASSIGN_OR_RETURN(Scalar map, map_from_pairs(std::move(pairs)));
  auto sorted = std::make_shared<ScalarPairs>(*map.entries());
  std::sort(sorted->begin(), sorted->end(),
            [](const auto& x, const auto& y) { return compare(x.first, y.first) < 0; });
  return Scalar(ScalarKind::SortedMap, std::shared_ptr<const ScalarPairs>(std::move(sorted)));
}

Result<Scalar> Scalar::struct_from_pairs(std::vector<std::pair<SmallString, Scalar>> pairs) {
  if (pairs.empty()) return Scalar(ScalarKind::Struct, empty_fields());
  const auto repeat = first_repeat(
      pairs.size(), [&](std::size_t x, std::size_t y) { return pairs[x].first.view() < pairs[y].first.view(); },
      [&](std::size_t x, std::size_t y) { return pairs[x].first.view() == pairs[y].first.view(); });
  if (repeat) return duplicate(*repeat, "record contains a duplicate field name");
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& x, const auto& y) { return x.first.view() < y.first.view(); });
  return Scalar(ScalarKind::Struct, std::make_shared<const ScalarFields>(std::move(pairs)));
}

std::strong_ordering Scalar::compare(const Scalar& a, const Scalar& b) {
  if (auto c = kind_rank(a.kind_) <=> kind_rank(b.kind_); c != 0) return c;
  if (is_integer_kind(a.kind_)) return compare_integers(a, b);
  if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
  switch (a.payload_.index()) {
    case 1: return std::get<bool>(a.payload_) <=> std::get<bool>(b.payload_);
    case 4: return float_order_key(std::get<double>(a.payload_)) <=> float_order_key(std::get<double>(b.payload_));
    case 5: return std::get<std::string>(a.payload_).compare(std::get<std::string>(b.payload_)) <=> 0;
    case 6: return compare_decimal(std::get<Decimal32>(a.payload_), std::get<Decimal32>(b.payload_));
    case 7: return compare_decimal(std::get<Decimal64>(a.payload_), std::get<Decimal64>(b.payload_));
    case 8: return compare_decimal(std::get<Decimal128>(a.payload_), std::get<Decimal128>(b.payload_));
    case 9: return compare_decimal(std::get<Decimal256>(a.payload_), std::get<Decimal256>(b.payload_));
    case 10: {
      const ScalarList& x = *a.items();
      const ScalarList& y = *b.items();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (auto c = compare(x[i], y[i]); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case 11: {
      const ScalarPairs& x = *a.entries();
      const ScalarPairs& y = *b.entries();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (auto c = compare(x[i].first, y[i].first); c != 0) return c;
        if (auto c = compare(x[i].second, y[i].second); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case 12: {
      const ScalarFields& x = *a.fields();
      const ScalarFields& y = *b.fields();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (auto c = x[i].first.view().compare(y[i].first.view()) <=> 0; c != 0) return c;
        if (auto c = compare(x[i].second, y[i].second); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    default: return std::strong_ordering::equal;
  }
}

}  // namespace tessmar
