// The static vocabularies the core publishes as canonical spellings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessmar::enums {

/// One vocabulary: its key and its canonical spellings in member order.
struct Vocabulary {
  std::string_view key;
  std::vector<std::string_view> members;
};

/// Every static enum vocabulary in publishing order, from "data_type_ids" to
/// "python_kinds". The lists of enumerations the core owns are read from
/// those enumerations, so they cannot drift.
std::vector<Vocabulary> enum_vocabularies();

/// The location schemes a data type or field can be made compatible with:
/// arrow, spark, polars, pandas, iceberg.
std::vector<std::string> compatibility_schemes();

/// A named level of the shared 0 to 9 compression scale.
struct NamedLevel {
  std::string_view name;
  std::uint8_t level;
};

/// none 0, fast 1, default 6, best 9 (a mapping: no order is meant).
std::span<const NamedLevel> named_levels();

}  // namespace tessmar::enums
