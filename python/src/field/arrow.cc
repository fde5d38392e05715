// Fields handed to PyArrow through the Arrow C data interface.
#include <arrow/c/abi.h>

#include <optional>
#include <string>
#include <utility>

#include "error/arrow_record_error.h"
#include "field/object.h"
#include "lib/c_schema.h"
#include "lib/errors.h"

namespace tessmar::py::field {
namespace {

// Nullability is judged first, so a nullable root of another type gets that complaint.
std::optional<ArrowRecordError> tabular_root_error(const Field& root) {
  if (root.nullable()) {
    return ArrowRecordError(rec::IncompatibleSchema{"tabular root Struct Field must be non-nullable"});
  }
  if (root.kind() != DataTypeTag::Struct) {
    return ArrowRecordError(
        rec::IncompatibleSchema{"tabular field " + quoted_form(root.name()) + " must have a Struct datatype"});
  }
  return std::nullopt;
}

}  // namespace

PyObject* to_pyarrow_schema(Field root) {
  if (auto refusal = tabular_root_error(root)) return record_error_to_value_error(*refusal);
  // The root's own C schema is a struct of its children carrying its metadata:
  // exactly what PyArrow reads as a schema with that metadata.
  ArrowSchema schema{};
  if (auto status = std::move(root).arrow_projection_with_children(&schema); !status.ok()) {
    return error_to_value_error(status.error());
  }
  return pyarrow_import_schema(&schema, "Schema");
}

}  // namespace tessmar::py::field
