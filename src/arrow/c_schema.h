// The reader of outside Arrow C data interface schemas into Arrow fields and
// schemas: bounded (a type 64 levels deep is refused), checked, metadata kept
// verbatim, no extension type built.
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

/// Reads an outside C schema into an Arrow field (name, type, nullability,
/// metadata verbatim) and releases it, whether the read succeeds or not.
/// A schema the interface does not allow (unknown or malformed format, wrong
/// child count, null or released pointers, bad metadata encoding) fails with
/// an `ErrorKind::Arrow` error; one the data type rules refuse (widths,
/// precision, nesting of 64 levels, more than the schema node limit) with
/// the error of that rule.
Result<std::shared_ptr<arrow::Field>> read_field(ArrowSchema* schema);

/// The same for a top-level struct schema read as a record schema (its
/// metadata on the schema); the schema is released on every path.
Result<std::shared_ptr<arrow::Schema>> read_schema(ArrowSchema* schema);

}  // namespace tessmar::c_schema
