// The Arrow storage of variant columns.
#pragma once

#include <memory>
#include <vector>

namespace arrow {
class Field;
}  // namespace arrow

namespace tessmar::serie::variant {

/// The two fields of a variant column's storage struct, built once: "metadata"
/// and "value", both non-null Binary.
const std::vector<std::shared_ptr<::arrow::Field>>& storage_fields();

}  // namespace tessmar::serie::variant
