// The reader of outside Arrow C data interface schemas into Arrow fields and
// schemas: bounded, checked, metadata kept verbatim, no extension type built.
#pragma once

#include <memory>

#include "error/error.h"

struct ArrowSchema;

namespace arrow {
class DataType;
class Field;
class Schema;
}  // namespace arrow

namespace tessmar::c_schema {

/// Nesting levels a C schema may have: a type at this depth or below is refused.
inline constexpr unsigned kMaxDepth = 64;

/// Reads an outside C schema into an Arrow field (name, type, nullability,
/// metadata verbatim) and releases it, whether the read succeeds or not.
Result<std::shared_ptr<arrow::Field>> read_field(ArrowSchema* schema);

/// The same for a top-level struct schema read as a record schema (its
/// metadata on the schema); the schema is released on every path.
Result<std::shared_ptr<arrow::Schema>> read_schema(ArrowSchema* schema);

}  // namespace tessmar::c_schema
