#include "fix/enrich/derived_fields.h"

#include <cmath>
#include <limits>

#include "ascii/ascii.h"
#include "decimal/decimal.h"
#include "decimal/decimal_value.h"
#include "fix/catalog.h"
#include "fix/registry.h"
#include "isin_code/isin_code.h"
#include "value/canonical.h"

namespace tessmar::fix::enrich {

namespace {

using U128 = unsigned __int128;

constexpr __int128 pow10(int n) {
  __int128 out = 1;
  for (int i = 0; i < n; ++i) out *= 10;
  return out;
}

constexpr __int128 kMaxUnits = pow10(38) - 1;

bool in_range(__int128 v) { return v <= kMaxUnits && v >= -kMaxUnits; }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<Scalar> DerivedFields::value_of(std::uint32_t tag) const {
  for (const DerivedEntry& entry : entries) {
    if (entry.tag == tag) return entry.value;
  }
  std::optional<Scalar> stated = message.get_by_tag(tag);
  if (stated && stated->is_null()) return std::nullopt;
  return stated;
}

bool DerivedFields::derived(std::uint32_t tag) const {
  for (const DerivedEntry& entry : entries) {
    if (entry.tag == tag) return true;
  }
  return false;
}

Scalar decimal18_scalar(market::Decimal18 value) { return Scalar::d128(Decimal128{value, 18}); }

bool push_derived(DerivedFields& fields, std::uint32_t tag, std::optional<Scalar> value) {
  if (!value || value->is_null()) return false;
  const tessmar::Field* field = fields.message.dictionary().field_by_tag(tag);
  if (field == nullptr) return false;
  static const DataType kDecimal18 = DataType::decimal128(38, 18).value();
  if (field->dtype() == kDecimal18) {
    const std::optional<market::Decimal18> exact = market::decimal_of(*value);
    if (!exact) return false;
    value = decimal18_scalar(*exact);
  }
  Result<Scalar> canonical = ::tessmar::value::canonical::canonical_for_field(*field, std::move(*value));
  if (!canonical.ok() || canonical.value().is_null()) return false;
  if (fields.entries.empty()) fields.entries.reserve(kDerivedReserve);
  fields.entries.push_back(DerivedEntry{tag, std::move(canonical).value()});
  return true;
}

std::optional<market::Decimal18> decimal_of_tag(const DerivedFields& fields, std::uint32_t tag) {
  const std::optional<Scalar> value = fields.value_of(tag);
  if (!value) return std::nullopt;
  return market::decimal_of(*value);
}

std::optional<__int128> decimal38_9_of_tag(const DerivedFields& fields, std::uint32_t tag) {
  const std::optional<Scalar> value = fields.value_of(tag);
  if (!value) return std::nullopt;
  std::optional<__int128> coefficient;
  if (const auto s = value->as_signed()) {
    __int128 out = 0;
    if (!__builtin_mul_overflow(*s, pow10(9), &out)) coefficient = out;
  } else if (const auto u = value->as_unsigned()) {
    if (*u <= static_cast<U128>(std::numeric_limits<__int128>::max())) {
      __int128 out = 0;
      if (!__builtin_mul_overflow(static_cast<__int128>(*u), pow10(9), &out)) coefficient = out;
    }
  } else if (const auto f = value->as_f64()) {
    const double scaled = *f * 1e9;
    if (std::isnan(scaled)) {
      coefficient = 0;
    } else if (scaled >= 1.7e38) {
      coefficient = std::numeric_limits<__int128>::max();
    } else if (scaled <= -1.7e38) {
      coefficient = std::numeric_limits<__int128>::min();
    } else {
      coefficient = static_cast<__int128>(scaled);
    }
  } else {
    coefficient = decimal::rescale_to_i128(*value, 9);
  }
  if (!coefficient || !in_range(*coefficient)) return std::nullopt;
  return coefficient;
}

std::optional<std::string> text_of_tag(const DerivedFields& fields, std::uint32_t tag) {
  const std::optional<Scalar> value = fields.value_of(tag);
  if (!value) return std::nullopt;
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return std::nullopt;
  return std::string(*text);
}

bool text_in(const DerivedFields& fields, std::uint32_t tag, std::initializer_list<std::string_view> texts) {
  const std::optional<Scalar> value = fields.value_of(tag);
  if (!value) return false;
  const std::optional<std::string_view> text = value->as_text();
  if (!text) return false;
  for (std::string_view t : texts) {
    if (*text == t) return true;
  }
  return false;
}

char put_or_call_letter(const DerivedFields& fields) {
  const std::optional<Scalar> value = fields.value_of(201);
  if (!value) return 'X';
  if (const auto s = value->as_signed()) return *s == 1 ? 'C' : *s == 0 ? 'P' : 'X';
  if (const auto u = value->as_unsigned()) return *u == 1 ? 'C' : *u == 0 ? 'P' : 'X';
  return 'X';
}

std::optional<Scalar> first_alt_id(const FixMsg& message, std::string_view source) {
  const tessmar::Field* group = message.dictionary().definition_by_kind_and_name(DefinitionKind::Group, "secaltids");
  if (group == nullptr || !is_serie_tag(group->dtype().tag())) return std::nullopt;
  // Elements are held as structs by name or as value lists in the order of
  // the element's children.
  std::optional<std::size_t> id_at, source_at;
  const auto children = group->dtype().item().dtype().children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].name() == "securityaltid") id_at = i;
    if (children[i].name() == "securityaltidsource") source_at = i;
  }
  if (!id_at || !source_at) return std::nullopt;
  const std::optional<Scalar> held = message.get_by_name("secaltids");
  if (!held) return std::nullopt;
  const ScalarList* items = held->items();
  if (items == nullptr) return std::nullopt;
  for (const Scalar& item : *items) {
    const Scalar* item_source = nullptr;
    const Scalar* id = nullptr;
    if (item.fields() != nullptr) {
      item_source = item.lookup("securityaltidsource");
      id = item.lookup("securityaltid");
    } else if (const ScalarList* values = item.items(); values != nullptr && values->size() == children.size()) {
      item_source = &(*values)[*source_at];
      id = &(*values)[*id_at];
    } else {
      return std::nullopt;
    }
    if (item_source == nullptr) continue;
    const std::optional<std::string_view> text = item_source->as_text();
    if (!text || *text != source) continue;
    if (id == nullptr || id->is_null()) return std::nullopt;
    return *id;
  }
  return std::nullopt;
}

std::optional<std::string> isin_from_alt_ids(const FixMsg& message) {
  const std::optional<Scalar> id = first_alt_id(message, "4");
  if (!id) return std::nullopt;
  const std::optional<std::string_view> text = id->as_text();
  if (!text || !IsinCode::parse(*text).ok()) return std::nullopt;
  return std::string(*text);
}

std::optional<market::Decimal18> checked_sum(market::Decimal18 a, market::Decimal18 b) {
  __int128 out = 0;
  if (__builtin_add_overflow(a, b, &out) || !in_range(out)) return std::nullopt;
  return out;
}

std::optional<market::Decimal18> checked_product_int(market::Decimal18 a, __int128 factor) {
  __int128 out = 0;
  if (__builtin_mul_overflow(a, factor, &out) || !in_range(out)) return std::nullopt;
  return out;
}

std::optional<market::Decimal18> sum_of(const DerivedFields& fields, std::uint32_t a, std::uint32_t b) {
  const auto x = decimal_of_tag(fields, a);
  if (!x) return std::nullopt;
  const auto y = decimal_of_tag(fields, b);
  if (!y) return std::nullopt;
  return checked_sum(*x, *y);
}

std::optional<market::Decimal18> difference_of(const DerivedFields& fields, std::uint32_t a, std::uint32_t b) {
  const auto x = decimal_of_tag(fields, a);
  if (!x) return std::nullopt;
  const auto y = decimal_of_tag(fields, b);
  if (!y) return std::nullopt;
  return checked_sum(*x, -*y);
}

std::optional<market::Decimal18> product_at_scale_9(const DerivedFields& fields, std::uint32_t a, std::uint32_t b) {
  const auto x = decimal38_9_of_tag(fields, a);
  if (!x) return std::nullopt;
  const auto y = decimal38_9_of_tag(fields, b);
  if (!y) return std::nullopt;
  return checked_product_int(*x, *y);
}

bool text_starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  return equal_ignore_case(text.substr(0, prefix.size()), prefix);
}

bool text_is_any_ignore_case(std::string_view text, std::span<const std::string_view> texts) {
  for (std::string_view t : texts) {
    if (equal_ignore_case(text, t)) return true;
  }
  return false;
}

bool text_is_o_any_f_ignore_case(std::string_view text) {
  return text.size() >= 3 && fold(text[0]) == 'o' && fold(text[2]) == 'f';
}

}  // namespace tessmar::fix::enrich
