// The logical data type of a column, a field or a value: the variants
// without children, each with its parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "datatype/datatype_id.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"

namespace tessmar {

/// A logical data type. A plain value: copied freely, compared by value.
class DataType {
 public:
  /// The data type of an identifier that needs no parameters; nothing for
  /// the identifiers that do, and for int128 and uint128.
  static std::optional<DataType> plain(DataTypeId id);
  /// A fixed or sized binary or string type of a byte count; nothing for
  /// other identifiers.
  static std::optional<DataType> with_width(DataTypeId id, std::uint32_t width);
  /// A timestamp of a unit in a zone (the naive zone for none).
  static DataType datetime64(TimeUnit unit, Timezone zone);
  /// A time of day in a unit.
  static DataType time64(TimeUnit unit);

  DataTypeId id() const { return id_; }
  DataTypeKind kind() const { return datatype_id_kind(id_); }
  /// The byte count of the fixed and sized binary and string types.
  std::optional<std::uint32_t> width() const;
  /// The unit of the temporal types that carry one.
  TimeUnit unit() const { return unit_; }
  Timezone timezone() const { return zone_; }

  /// The compact text the data type parser reads back: int32, fixed_ascii(4),
  /// time64(ns), datetime64(ns,"UTC").
  void fmt_display(std::string& out) const;
  std::string display() const;

  friend bool operator==(const DataType& a, const DataType& b) {
    return a.id_ == b.id_ && a.width_ == b.width_ && a.unit_ == b.unit_ && a.zone_ == b.zone_;
  }

 private:
  explicit DataType(DataTypeId id) : id_(id) {}

  DataTypeId id_;
  std::uint32_t width_ = 0;
  TimeUnit unit_ = TimeUnit::Day;
  Timezone zone_;
};

/// Whether an identifier carries a byte count (fixed and sized binaries and strings).
bool has_width(DataTypeId id);

}  // namespace tessmar
