// The partition text of a value: how a directory name spells it. One
// formatter serves a scalar and a row of an Arrow column, so a read that pins
// a value finds the directory a write spelled for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "string/small_string.h"
#include "string/string_cast.h"

namespace arrow {
class Array;
class Field;
class StringArray;
}  // namespace arrow

namespace tessmar {
class Field;
class Scalar;
class Term;
}  // namespace tessmar

namespace tessmar::media::partition {

/// The text a null value of any type is spelled with.
inline constexpr std::string_view kNullPartition = "null";

/// The interned "value" field (nullable) of the data type inferred from a
/// scalar, shared and never freed; none when the type cannot be inferred or
/// is not interned (nested and geospatial types).
std::shared_ptr<const Field> value_field_of(const Scalar& value);

/// The partition text of a scalar: "null" for a null, the held text of text
/// and code kinds, and for every other kind the text of row 0 of the one-row
/// column of its value field.
Result<SmallString> partition_text(const Scalar& value);

/// The (column, partition text) pairs a filter pins, in the order of its
/// conjuncts: an equality between a plain column name and a literal (either
/// side first) and an "is null" test of one ("null"). Other conjuncts, a
/// literal without a partition text and a filter over the expression budget
/// pin nothing, so a read prunes less, never more. A column `root`
/// declares of another type than the literal's is pinned to the literal
/// cast to that type, spelled as the column's rows are (nothing where the
/// cast refuses the literal).
std::vector<std::pair<std::string, std::string>> filter_partition_pairs(const Term& filter,
                                                                        const Field* root = nullptr);

/// How the rows of one Arrow column become partition text, chosen once per
/// column from its data type.
class PartitionTextColumn {
 public:
  /// The reading of a column of this data type.
  static PartitionTextColumn of(const DataType& dtype);
  /// The reading of an Arrow column: its logical type when the field names
  /// one, else its Arrow type alone.
  static PartitionTextColumn of(const std::shared_ptr<arrow::Field>& field);

  /// Appends the text of one row ("null" for a null row).
  Status append(const arrow::Array& array, std::int64_t row, std::string& out) const;
  /// The texts of every row of a column, a null row as "null".
  Result<std::shared_ptr<arrow::StringArray>> texts(const arrow::Array& array) const;

 private:
  struct ByArrowType {};
  struct Uuid {};
  struct Text {
    StringSource source;
  };
  std::variant<ByArrowType, Uuid, Text> reading_ = ByArrowType{};
};

}  // namespace tessmar::media::partition
