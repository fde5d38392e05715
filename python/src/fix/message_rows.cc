// `FixMsg.into_row(schema)` and `FixMsg.from_row(schema, row, registry=None)`.
#include "fix/message_rows.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "field/object.h"
#include "fix/default_registry.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "fix/registry_class.h"
#include "fix/schema/rows.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "scalar/binding.h"
#include "scalar/values.h"

namespace tessmar::py::fix {

namespace message_rows {
namespace {

// Carries a message to one row of a Struct schema and back. Both Python methods parse their
// arguments and extract the schema first; `into_row` then formats the message inside
// `g_access.read`, while `from_row` shapes the converted value with `shape_to_field`, builds a
// message from it and hands it to `g_access.wrap`. `shape_to_field` and `shape_map_entry` call
// each other down the schema's nesting. `g_access` starts empty, so `register_fix_message_rows`
// must run before either method is called.
FixMsgAccess g_access{};

bool is_serie_type(DataTypeTag tag) {
  return tag == DataTypeTag::Serie || tag == DataTypeTag::SerieView || tag == DataTypeTag::FixedSizeSerie ||
         tag == DataTypeTag::LargeSerie || tag == DataTypeTag::LargeSerieView;
}

// Tests the value's side, as `is_serie_type` tests the field's. The two need not match: a Serie
// value is accepted under a LargeSerie field.
bool is_serie_value(ScalarKind kind) {
  return kind == ScalarKind::Serie || kind == ScalarKind::SerieView || kind == ScalarKind::FixedSizeSerie ||
         kind == ScalarKind::LargeSerie || kind == ScalarKind::LargeSerieView;
}

PyObject* into_row_body(const tessmar::fix::FixMsg& message, void* context) {
  // `context` is the address of the Field in `into_row`'s own frame, so it holds only while `read`
  // is running; the cast must match what is passed there.
  const Field& schema = *static_cast<const Field*>(context);
  // One message is short work: the lock stays held.
  Result<Scalar> row = tessmar::fix::schema::format_messages(message, schema);
  if (!row.ok()) return error_to_value_error(row.error());
  return scalar::scalar_object(std::move(row).value());
}

PyObject* into_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_row", {"schema"}, 1);
  return guard([&]() -> PyObject* {
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::optional<Field> schema = field::extract_field(slot[0]);
    if (!schema) return nullptr;
    return g_access.read(self, into_row_body, &*schema);
  });
}

PyObject* from_row(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_row", {"schema", "row", "registry"}, 2);
  return guard([&]() -> PyObject* {
    PyObject* slot[3] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    // A registry given is taken (and checked) before the other arguments.
    std::shared_ptr<tessmar::fix::FixRegistry> registry;
    // None counts as omitted. The default registry is then looked up only after the schema and row
    // have converted, so their errors come first.
    const bool given = slot[2] != nullptr && slot[2] != Py_None;
    if (given) {
      registry = registry_or_global(slot[2], "registry");
      if (!registry) return nullptr;
    }
    std::optional<Field> schema = field::extract_field(slot[0]);
    if (!schema) return nullptr;
    Scalar value;
    if (!value_from_python(slot[1], &value)) return nullptr;
    value = shape_to_field(*schema, std::move(value));
    if (!given) {
      registry = registry_or_global(nullptr, "registry");
      if (!registry) return nullptr;
    }
    Result<tessmar::fix::FixMsg> built =
        tessmar::fix::schema::message_from_any_row(std::move(registry), *schema, value);
    if (!built.ok()) return error_to_value_error(built.error());
    return g_access.wrap(reinterpret_cast<PyTypeObject*>(type), std::move(built).value());
  });
}

// METH_CLASS is what makes the first argument of `from_row` the class, passed on to `wrap`; the
// null entry ends the table.
PyMethodDef g_methods[] = {
    method_def("into_row", into_row,
               "into_row($self, schema)\n--\n\n"
               "The message as one row of a Struct schema such as fix_schema(): one value per column, filled by "
               "the tag each column carries; `fixentries` keeps what no column represents."),
    method_def("from_row", from_row,
               "from_row(schema, row, registry=None)\n--\n\n"
               "The message a row of a Struct schema holds (a mapping of names, a sequence in column order or a "
               "row value), read against the registry (the process-wide one by default).",
               METH_CLASS),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace message_rows

std::optional<std::pair<SmallString, Scalar>> shape_map_entry(std::span<const Field> children,
                                                              const std::pair<Scalar, Scalar>& entry) {
  const auto key = entry.first.as_text();
  if (!key) return std::nullopt;
  // The first child with the exact name wins. With children `a` and `b`, key `c` matches none and
  // keeps its pair, value unshaped, rather than being dropped.
  for (const Field& child : children) {
    if (child.name() == *key) return std::pair{SmallString(*key), shape_to_field(child, entry.second)};
  }
  return std::pair{SmallString(*key), entry.second};
}

// Recurses by the field's type. For a serie of Struct {a, b}, the value [{"a": 1}, [2, 3]] becomes
// a serie of a record with a = 1 and the positional serie [2, 3].
Scalar shape_to_field(const Field& field, Scalar value) {
  const DataTypeTag tag = field.kind();
  if (message_rows::is_serie_type(tag)) {
    if (!message_rows::is_serie_value(value.kind()) || value.items() == nullptr) return value;
    const Field& item = field.dtype().item();
    ScalarList shaped;
    shaped.reserve(value.items()->size());
    for (const Scalar& each : *value.items()) shaped.push_back(shape_to_field(item, each));
    return Scalar::serie(std::move(shaped));
  }
  if (tag != DataTypeTag::Struct) return value;
  const auto children = field.dtype().children();
  if (message_rows::is_serie_value(value.kind()) && value.items() != nullptr) {
    // A sequence stays positional: it is never turned into a record.
    const ScalarList& items = *value.items();
    // Two items against three children cannot be paired by position, so the serie goes back whole,
    // its nested items unshaped too.
    if (items.size() != children.size()) return value;
    ScalarList shaped;
    shaped.reserve(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) shaped.push_back(shape_to_field(children[at], items[at]));
    return Scalar::serie(std::move(shaped));
  }
  if ((value.kind() == ScalarKind::Map || value.kind() == ScalarKind::SortedMap) && value.entries() != nullptr) {
    std::vector<std::pair<SmallString, Scalar>> pairs;
    pairs.reserve(value.entries()->size());
    for (const auto& entry : *value.entries()) {
      auto pair = shape_map_entry(children, entry);
      // One key that is not text gives up the whole record. Entries were copied, not moved, so
      // `value` is still intact to return.
      if (!pair) return value;
      pairs.push_back(std::move(*pair));
    }
    auto record = Scalar::struct_from_pairs(std::move(pairs));
    if (!record.ok()) return value;
    return std::move(record).value();
  }
  return value;
}

bool register_fix_message_rows(PyObject* type, FixMsgAccess access) {
  // Set before the methods are added, so neither can be reached while the function pointers are
  // null.
  message_rows::g_access = access;
  return add_methods(type, message_rows::g_methods);
}

}  // namespace tessmar::py::fix
