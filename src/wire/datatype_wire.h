// The wire form of data types as the writers see it: a tag and the
// variant's keys, borrowed from the data type without copying. A zone leaves
// the process here by its name, never by its process-local identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "datatype/datatype.h"

namespace tessmar {

namespace json {
class Node;
}
struct DataTypeWireValue;

/// The variants of the data type wire form, in their fixed order (0 to 59).
enum class DataTypeWireTag : std::uint8_t {
  Null, Boolean, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float16, Float32, Float64,
  DateTime64, Date32, Date64, Time32, Time64, Duration32, Duration64, Interval, Binary, String,
  Country, Ccy, MicCode, CfiCode, IsinCode, CusipCode, SedolCode, BloombergCode, FIGICode, Side, State,
  TimeInForce, Unit, Uuid, Version, Url, Urn, Timezone, MimeType, MediaType, Serie, SerieView,
  FixedSizeSerie, LargeSerie, LargeSerieView, Struct, Union, Dictionary, Decimal32, Decimal64, Decimal128,
  Decimal256, Map, RunEndEncoded, Variant, Geometry, Geography,
};

/// Number of wire variants.
inline constexpr std::size_t kDataTypeWireTagCount = 60;

/// The "type" text of a wire variant ("datetime64", "binary", "mic").
std::string_view wire_type_text(DataTypeWireTag tag);
/// The variant identifier that messages name ("DateTime64", "MicCode").
std::string_view wire_variant_name(DataTypeWireTag tag);

/// The wire value of one data type. Only the keys of its variant are set;
/// the pointers, spans and texts refer into the data type it was built from
/// (zone names into the process's zone names), which must outlive it.
struct DataTypeWire {
  DataTypeWireTag tag = DataTypeWireTag::Null;
  /// datetime64, time32, time64, duration32, duration64, interval.
  std::optional<TimeUnit> unit;
  /// datetime64: the zone's name; absent for a naive one.
  std::optional<std::string_view> timezone;
  /// binary and string: the layout or string code, absent for `binary` and `utf8`.
  std::optional<std::uint32_t> layout;
  /// The maximum width of a sized layout.
  std::optional<std::uint32_t> max;
  /// The exact width of a fixed layout.
  std::optional<std::uint32_t> fixed;
  /// The item field of a serie.
  const Field* field = nullptr;
  /// fixed_size_serie: the length.
  std::optional<std::int32_t> length;
  /// struct: the children (empty for a struct without children).
  std::span<const Field> fields;
  /// union: the mode and the members.
  std::optional<UnionMode> mode;
  std::span<const UnionMember> members;
  /// dictionary: the key and value types.
  const DataType* key = nullptr;
  const DataType* value = nullptr;
  /// The decimals.
  std::optional<std::uint8_t> precision;
  std::optional<std::int8_t> scale;
  /// map: the entries field and whether keys are sorted.
  const Field* entries = nullptr;
  std::optional<bool> keys_sorted;
  /// run_end_encoded: the two fields.
  const Field* run_ends = nullptr;
  const Field* values = nullptr;
  /// geometry and geography: the reference system; geography also its edge
  /// algorithm, spherical when it holds none.
  std::optional<std::string_view> crs;
  std::optional<EdgeAlgorithm> algorithm;

  /// The wire value of a data type. Never fails.
  static DataTypeWire from_datatype(const DataType& dtype);
  /// The data type of a value read from a document, checked only as far as
  /// its constructor checks.
  static Result<DataType> into_datatype(DataTypeWireValue&& wire);
  /// Reads a whole JSON text (from a string or bytes) as one data type object,
  /// its tag a JSON string, then builds and validates it. Failures are of the
  /// JSON kind with their position.
  static Result<DataType> deserialize(std::string_view json_text);
  /// Reads a data type from a document tree value nested in an enclosing
  /// document, where the tag may also be a variant position. `text` is the
  /// text the tree was read from, for error positions, or empty.
  static Result<DataType> deserialize(const json::Node& node, std::string_view text = {});
};

/// The wire variant of a data type variant.
DataTypeWireTag wire_tag_of(DataTypeTag tag);

}  // namespace tessmar
