// The partition transforms of our Iceberg table-metadata model: which source
// types each accepts, the type of its result, and its application to one
// typed value, exactly as Iceberg tables place rows (bucket[N] by the 32-bit
// Murmur3 hash, truncate[W], the calendar counts from 1970, identity, void).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bytes/small_bytes.h"
#include "iceberg/official/literal.h"
#include "iceberg/official/model_error.h"
#include "iceberg/primitive_type.h"

namespace tessmar::iceberg::official {

/// A decimal value: its unscaled number under a decimal type.
struct DecimalLiteral {
  IcebergPrimitive type;
  __int128 unscaled = 0;
  friend bool operator==(const DecimalLiteral&, const DecimalLiteral&) = default;
};

/// One typed value a transform reads or answers: a literal, or a decimal.
using Datum = std::variant<Literal, DecimalLiteral>;

/// Reads single-value bytes of any primitive type with a value: a decimal
/// from its big-endian two's complement (1 to 16 bytes), every other type
/// as `Literal::from_bytes` does.
ModelResult<Datum> datum_from_bytes(const IcebergPrimitive& type, std::string_view bytes);
/// The single-value bytes of a datum: a decimal in the fewest big-endian
/// two's complement bytes.
SmallBytes datum_to_bytes(const Datum& value);
/// The type of a datum.
const IcebergPrimitive& datum_type(const Datum& value);
/// The display text: a literal's, a decimal's unscaled number at its scale.
std::string datum_display(const Datum& value);

/// The 32-bit Murmur3 hash (x86 variant, seed 0) of bytes, as a signed number.
std::int32_t murmur3_32(std::string_view bytes);

class Transform {
 public:
  enum class Kind : std::uint8_t { Identity, Bucket, Truncate, Year, Month, Day, Hour, Void, Unknown };

  static Transform of(Kind kind) { return Transform(kind, 0); }
  static Transform bucket(std::uint32_t count) { return Transform(Kind::Bucket, count); }
  static Transform truncate(std::uint32_t width) { return Transform(Kind::Truncate, width); }

  Kind kind() const { return kind_; }
  /// The bucket count or truncate width; 0 for the other kinds.
  std::uint32_t parameter() const { return parameter_; }
  /// "identity", "bucket[16]", "truncate[4]", "year", ..., "void", "unknown".
  std::string text() const;

  /// Whether the transform applies to values of the type.
  bool accepts(const IcebergPrimitive& source) const;
  /// The type of the results on a source type: the source's for identity,
  /// truncate and void, int for bucket, year, month and hour, date for day,
  /// string for unknown; refused when the transform does not accept it.
  ModelResult<IcebergPrimitive> result_type(const IcebergPrimitive& source) const;
  /// The partition value of one value; none for void. Refused for a type
  /// the transform does not accept, a bucket count or truncate width of 0,
  /// unknown, and a result outside its type's range.
  ModelResult<std::optional<Datum>> apply(const Datum& value) const;

  friend bool operator==(const Transform&, const Transform&) = default;

 private:
  Transform(Kind kind, std::uint32_t parameter) : kind_(kind), parameter_(parameter) {}
  Kind kind_;
  std::uint32_t parameter_;
};

}  // namespace tessmar::iceberg::official
