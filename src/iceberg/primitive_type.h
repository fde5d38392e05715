// The Iceberg primitive types: their kinds in the declared order and the text
// names the schema writer and the partition messages print.
#pragma once

#include <cstdint>

#include "error/error.h"

namespace tessmar {

class TextSink;

/// An Iceberg primitive type: the kind, with a decimal's precision and scale
/// and a fixed's length where the kind carries them.
struct IcebergPrimitiveType {
  enum class Kind : std::uint8_t {
    Boolean, Int, Long, Float, Double, Decimal, Date, Time, Timestamp, Timestamptz, TimestampNs,
    TimestamptzNs, Unknown, Variant, String, Uuid, Fixed, Binary,
  };

  Kind kind = Kind::Boolean;
  std::uint8_t precision = 0;  ///< decimal only
  std::int8_t scale = 0;       ///< decimal only
  std::uint32_t length = 0;    ///< fixed only, in bytes

  static IcebergPrimitiveType of(Kind kind) { return IcebergPrimitiveType{kind}; }
  static IcebergPrimitiveType decimal(std::uint8_t precision, std::int8_t scale) {
    return IcebergPrimitiveType{Kind::Decimal, precision, scale, 0};
  }
  static IcebergPrimitiveType fixed(std::uint32_t length) { return IcebergPrimitiveType{Kind::Fixed, 0, 0, length}; }

  /// Writes the name ("long", "decimal(10, 2)", "fixed[16]") and nothing else;
  /// the sink's first refusal is the answer. Validates nothing.
  Status display(TextSink& sink) const;

  friend bool operator==(const IcebergPrimitiveType&, const IcebergPrimitiveType&) = default;
};

/// How many primitive kinds there are.
inline constexpr std::size_t kIcebergPrimitiveKindCount = 18;

}  // namespace tessmar
