// The segments of an address into nested data. This first form holds the
// segments themselves; the address grammar reads text into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scalar/scalar.h"

namespace tessmar {

/// One step of a field path.
struct FieldPathSegment {
  enum class Kind : std::uint8_t { Name, Index, Key, Range, Predicate };

  static FieldPathSegment name(std::string text) { return {Kind::Name, std::move(text), 0, {}, {}, {}}; }
  static FieldPathSegment index(std::int64_t position) { return {Kind::Index, {}, position, {}, {}, {}}; }
  static FieldPathSegment key(Scalar value) { return {Kind::Key, {}, 0, std::move(value), {}, {}}; }
  static FieldPathSegment range(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return {Kind::Range, {}, 0, {}, start, end};
  }
  /// A predicate, held as the text it was written as.
  static FieldPathSegment predicate(std::string text) {
    return {Kind::Predicate, std::move(text), 0, {}, {}, {}};
  }

  /// The segment as the path syntax prints it: ".name", "[3]", "[\"k\"]", "[1:4]", "[pred]".
  std::string display() const;

  Kind kind;
  std::string text;         ///< the name, or the predicate text
  std::int64_t position;    ///< the index
  Scalar key_value;         ///< the key
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

}  // namespace tessmar
