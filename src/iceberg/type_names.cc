#include "iceberg/type_names.h"

#include "scalar/scalar.h"

namespace tessmar::iceberg::schema {
namespace {

constexpr std::string_view kBinary = "binary";
constexpr std::string_view kVariant = "variant";
constexpr std::string_view kUnknown = "unknown";

}  // namespace

std::optional<std::int64_t> schema_id_of(const Scalar& document) {
  const Scalar* id = document.lookup("schema-id");
  if (id == nullptr) return std::nullopt;
  const std::optional<std::int64_t> value = id->as_i64();
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::optional<std::string_view> TypeNameMemory::on_read(const TypeLocation& at, std::string_view name) {
  // Exact bytes only: "Variant" or "UNKNOWN" are other names to the model.
  std::string_view recorded;
  if (name == kVariant) {
    recorded = kVariant;
  } else if (name == kUnknown) {
    recorded = kUnknown;
  } else {
    return std::nullopt;
  }
  names_.insert_or_assign(at, recorded);
  return kBinary;
}

std::optional<std::string_view> TypeNameMemory::on_write(const TypeLocation& at, std::string_view name) const {
  if (name != kBinary) return std::nullopt;
  auto found = names_.find(at);
  // A document without a schema id recorded its names under the absent id,
  // while the model writes the id it gave the schema: the absent-id record of
  // the same field stands in, so such types never come back as "binary".
  if (found == names_.end() && at.schema_id) found = names_.find(TypeLocation{std::nullopt, at.id});
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessmar::iceberg::schema
