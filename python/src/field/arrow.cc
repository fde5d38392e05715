// Fields and record roots crossing to PyArrow through the Arrow C data
// interface, and back: nothing crosses as text.
#include "field/arrow.h"

#include <arrow/c/abi.h>
#include <arrow/type.h>

#include <string>
#include <utility>

#include "arrow/c_schema.h"
#include "arrow/root_schema.h"
#include "field/object.h"
#include "lib/c_schema.h"
#include "lib/errors.h"
#include "lib/host.h"

namespace tessmar::py::field {

// The field arrives by value because the projection consumes it through an rvalue call. A failed
// projection is raised as ValueError before PyArrow is involved, so the import step receives a
// schema that was filled successfully.
PyObject* to_pyarrow_field(Field field) {
  ArrowSchema schema{};
  if (auto status = std::move(field).arrow_projection_with_children(&schema); !status.ok()) {
    return error_to_value_error(status.error());
  }
  return pyarrow_import_schema(&schema, "Field");
}

PyObject* to_pyarrow_schema(Field root) {
  // Metadata is worked out while `root` is still whole, since its name and dtype are read again
  // below to build the carrier. A failure here has its own error mapping, separate from the
  // projection's.
  auto metadata = arrow_records::schema_metadata(root);
  if (!metadata.ok()) return record_error_to_value_error(metadata.error());
  // The root's C schema is a struct of its children carrying the schema
  // metadata: exactly what PyArrow reads as a schema with that metadata, in one crossing.
  Field carrier = Field::from_parts(root.small_name(), root.dtype(), false, std::move(*metadata));
  ArrowSchema schema{};
  if (auto status = std::move(carrier).arrow_projection_with_children(&schema); !status.ok()) {
    return error_to_value_error(status.error());
  }
  return pyarrow_import_schema(&schema, "Schema");
}

namespace {

PyObject* from_arrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_arrow", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> field = extract_field(a[0]);
    if (!field) return nullptr;
    return new_field(std::move(*field));
  });
}

PyObject* into_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_arrow", {}, 0);
  // A method without parameters still has to hand `parse` a slot pointer, and C++ has no
  // zero-length arrays, hence one unused slot.
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  // Passing `f.field` to a by-value parameter copies it, so the move inside the projection empties
  // the copy and leaves the Python object's field intact.
  return read_field(self, [](const PyField& f) { return to_pyarrow_field(f.field); });
}

PyObject* from_arrow_schema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_arrow_schema", {"schema", "name"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name = "row";
    // An omitted name leaves the slot null and keeps "row". An explicit None is not null, so it
    // goes through the text conversion like another value.
    if (a[1] != nullptr && !host::argument("name", [&] { return host::text(a[1], &name); })) return nullptr;
    ArrowSchema c_schema{};
    // Three stages follow in a fixed order: take the C schema from the Python object, read it into
    // a schema, then build the root under `name`. Each stage reports failure in its own way, and
    // the later ones rely on the earlier result.
    if (!take_arrow_schema(a[0], "Schema", &c_schema)) return nullptr;
    auto schema = c_schema::read_schema(&c_schema);
    if (!schema.ok()) return schema_read_error(schema.error());
    // The first dereference opens the Result, the second the pointer-like holder inside it.
    auto root = arrow_records::root_field_from_schema(name, **schema);
    if (!root.ok()) return error_to_value_error(root.error());
    return new_field(std::move(*root));
  });
}

PyObject* into_arrow_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_arrow_schema", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_field(self, [](const PyField& f) { return to_pyarrow_schema(f.field); });
}

// CPython passes no instance to METH_STATIC functions, which is why the two importers leave their
// first parameter unnamed. The null entry ends the table.
PyMethodDef g_arrow_methods[] = {
    method_def("from_arrow", from_arrow, "from_arrow(value)\n--\n\n", METH_STATIC),
    method_def("into_arrow", into_arrow, "into_arrow($self)\n--\n\n"),
    method_def("from_arrow_schema", from_arrow_schema,
               "from_arrow_schema(schema, name=\"row\")\n--\n\n"
               "Imports one complete Arrow Schema through Tessmar's Arrow IPC metadata\n"
               "rules as a non-nullable Struct Field.",
               METH_STATIC),
    method_def("into_arrow_schema", into_arrow_schema,
               "into_arrow_schema($self)\n--\n\n"
               "Projects a complete Struct root as an Arrow transport Schema while\n"
               "keeping the reserved dictionary-ID sidecar out of Field metadata."),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_arrow_family([](PyObject* type) { return add_methods(type, g_arrow_methods); });

}  // namespace
}  // namespace tessmar::py::field
