// The Iceberg primitive types: their kinds in the declared order and the text
// names the schema writer and the partition messages print.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar {

class TextSink;

/// An Iceberg primitive type: the kind, with a decimal's precision and scale
/// and a fixed's length where the kind carries them.
struct IcebergPrimitive {
  enum class Kind : std::uint8_t {
    Boolean, Int, Long, Float, Double, Decimal, Date, Time, Timestamp, Timestamptz, TimestampNs,
    TimestamptzNs, Unknown, Variant, String, Uuid, Fixed, Binary,
  };

  Kind kind = Kind::Boolean;
  std::uint8_t precision = 0;  ///< decimal only
  std::int8_t scale = 0;       ///< decimal only
  std::uint32_t length = 0;    ///< fixed only, in bytes

  static IcebergPrimitive of(Kind kind) { return IcebergPrimitive{kind}; }
  static IcebergPrimitive decimal(std::uint8_t precision, std::int8_t scale) {
    return IcebergPrimitive{Kind::Decimal, precision, scale, 0};
  }
  static IcebergPrimitive fixed(std::uint32_t length) { return IcebergPrimitive{Kind::Fixed, 0, 0, length}; }

  /// Reads a type name as a schema document writes it: white space around
  /// it is ignored, names match exactly; "decimal(P, S)" (precision 1 to 38,
  /// scale -128 to 127), "fixed[L]" or "fixed(L)" (L up to 4294967295).
  /// Failures are parse errors of the target "iceberg type".
  static Result<IcebergPrimitive> parse(std::string_view text);

  /// Writes the name ("long", "decimal(10, 2)", "fixed[16]") and nothing else;
  /// the sink's first refusal is the answer. Validates nothing.
  Status display(TextSink& sink) const;

  friend bool operator==(const IcebergPrimitive&, const IcebergPrimitive&) = default;
};

namespace iceberg::types {

/// One integer parameter of a type or transform name: white space around it,
/// an optional sign and ASCII digits within the signed 64-bit range; the
/// parse error names the `label`.
Result<std::int64_t> integer_parameter(std::string_view text, std::string_view label);

}  // namespace iceberg::types

/// How many primitive kinds there are.
inline constexpr std::size_t kIcebergPrimitiveKindCount = 18;

}  // namespace tessmar
