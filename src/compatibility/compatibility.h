// Compatibility profiles: which data types another engine holds, and the
// nearest form of a data type or field that it holds without changing what
// the values mean.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"
#include "value/canonical.h"

namespace tessmar {

class UriScheme;

/// The engine a normalisation targets.
class Compatibility {
 public:
  enum Value : std::uint8_t { Arrow, Spark, Polars, Pandas, Iceberg };
  constexpr Compatibility(Value v) : value_(v) {}  // NOLINT
  constexpr operator Value() const { return value_; }  // NOLINT

  /// The member whose scheme it is; other schemes fail with `InvalidDataType`
  /// "Compatibility": "expected one of arrow, spark, polars, pandas, iceberg, got \"{name}\"".
  static Result<Compatibility> from_scheme(const UriScheme& scheme);

  /// "arrow", "spark", "polars", "pandas", "iceberg".
  std::string_view scheme() const;
  /// "Arrow", "Spark", "Polars", "pandas", "Iceberg".
  std::string_view display_name() const;
  /// The kind label of its refusals ("SparkCompatibility").
  StaticText error_label() const;

 private:
  Value value_;
};

namespace compatibility {

/// A normalised value and whether it differs from the input.
template <class T>
struct Normalized {
  T value;
  bool changed = false;
};

/// The place of the type being normalised; the walk extends it and restores it
/// before returning, also on failure.
using Path = value::canonical::ValuePath;

/// Normalises a data type, walking containers; Arrow keeps every type.
Result<Normalized<DataType>> normalize_datatype(Compatibility member, const DataType& dtype, Path& path);
/// Normalises a field's data type at the field's path; rebuilds the field when it changed.
Result<Normalized<Field>> normalize_field(Compatibility member, const Field& field, Path& path);
/// The rule table for a data type that is not a container.
Result<Normalized<DataType>> normalize_leaf(Compatibility member, const DataType& dtype, const Path& path);
/// `decimal32`, `decimal64` and `decimal128` become `decimal128`; negative scales are refused.
Result<Normalized<DataType>> normalize_decimal(Compatibility member, const DataType& dtype,
                                               const Path& path);
/// Normalises each child of a struct; nothing is copied while no child changes.
Result<Normalized<DataType>> normalize_struct(Compatibility member, const DataType& dtype, Path& path);
/// The field around its new data type, refused when it carries an Arrow extension identity.
Result<Field> rebuild_field(Compatibility member, const Field& field, DataType dtype, const Path& path);

/// `InvalidDataType` of the member's label whose reason is "$", the path and ": {message}".
Error error(Compatibility member, std::span<const value::canonical::PathSegment> path,
            std::string_view message);

}  // namespace compatibility
}  // namespace tessmar
