// Iceberg format version 3 primitive types that the table-metadata model does
// not know ("variant", "unknown") travel through it as "binary"; the memory
// here restores them when the model writes the schema back.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace tessmar {
class Scalar;
}

namespace tessmar::iceberg::schema {

/// Where a type name sits: the schema's id (absent when the document has no
/// usable one) and the id of the field, list element, map key or map value.
/// Absent schema ids order first, then by schema id, then by id.
struct TypeLocation {
  std::optional<std::int64_t> schema_id;
  std::int64_t id = 0;

  friend auto operator<=>(const TypeLocation&, const TypeLocation&) = default;
};

/// The schema id of a schema document (a map or record): its "schema-id"
/// when that is an integer of any kind, not negative and within 64 signed
/// bits; nothing otherwise.
std::optional<std::int64_t> schema_id_of(const Scalar& document);

/// The type names one schema conversion replaced, by location. Both hooks of
/// that conversion share one memory, created empty for it.
class TypeNameMemory {
 public:
  /// Towards the model: "variant" or "unknown" is recorded at the location
  /// (replacing an earlier record) and answers "binary"; any other name
  /// answers nothing and records nothing.
  std::optional<std::string_view> on_read(const TypeLocation& at, std::string_view name);
  /// From the model: "binary" at a recorded location answers the recorded
  /// name, a location with a schema id falling back to the record of the
  /// same id under the absent schema id; anything else answers nothing.
  std::optional<std::string_view> on_write(const TypeLocation& at, std::string_view name) const;
  /// The number of recorded locations.
  std::size_t size() const { return names_.size(); }

 private:
  // The values view the static names, so recording allocates only the node.
  std::map<TypeLocation, std::string_view> names_;
};

}  // namespace tessmar::iceberg::schema
