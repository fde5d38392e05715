// Scalars from JSON text, for the tables of the map-form tests.
#pragma once

#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "json/json.h"
#include "scalar/scalar.h"

namespace tessmar::testing {

/// The scalar of a JSON value: objects as maps, arrays as series, integers as
/// i64 (u64 above its range), numbers as f64, strings as string scalars.
inline Scalar scalar_of(const json::Value& value) {
  struct Visitor {
    Scalar operator()(json::Value::Null) const { return Scalar(); }
    Scalar operator()(bool b) const { return Scalar::boolean(b); }
    Scalar operator()(std::int64_t n) const { return Scalar::i64(n); }
    Scalar operator()(std::uint64_t n) const { return Scalar::u64(n); }
    Scalar operator()(double d) const { return Scalar::f64(d); }
    Scalar operator()(const std::string& s) const { return Scalar::utf8(s); }
    Scalar operator()(const json::Array& items) const {
      ScalarList list;
      for (const json::Value& item : items) list.push_back(scalar_of(item));
      return Scalar::serie(std::move(list));
    }
    Scalar operator()(const json::Object& members) const {
      ScalarPairs pairs;
      for (const auto& [key, v] : members) pairs.emplace_back(Scalar::utf8(key), scalar_of(v));
      return *Scalar::map_from_pairs(std::move(pairs));
    }
  };
  return std::visit(Visitor{}, value.repr());
}

/// The scalar of a JSON text, which must parse.
inline Scalar scalar_of_json(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(std::holds_alternative<json::Value>(parsed)) << text;
  if (!std::holds_alternative<json::Value>(parsed)) return Scalar();
  return scalar_of(std::get<json::Value>(parsed));
}

/// Whether a JSON value holds what a scalar holds: objects and maps by key
/// lookup (member order aside), arrays and sequences item by item, numbers by value.
inline bool same_document(const json::Value& value, const Scalar& scalar) {
  if (const json::Object* members = value.as_object()) {
    const ScalarPairs* entries = scalar.entries();
    if (entries == nullptr || entries->size() != members->size()) return false;
    for (const auto& [key, v] : *members) {
      const Scalar* found = scalar.lookup(key);
      if (found == nullptr || !same_document(v, *found)) return false;
    }
    return true;
  }
  if (const json::Array* items = value.as_array()) {
    const ScalarList* list = scalar.items();
    if (list == nullptr || list->size() != items->size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (!same_document((*items)[i], (*list)[i])) return false;
    }
    return true;
  }
  return scalar_of(value) == scalar;
}

}  // namespace tessmar::testing
