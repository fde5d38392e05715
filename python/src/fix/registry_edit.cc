// The editing doors of `FixRegistry`: insert, update, remove and
// remove_by_id. Each requires that nothing but this object holds the
// registry; a refused change leaves it as it was.
#include <string>

#include "field/object.h"
#include "fix/registry_class.h"
#include "fix/registry_edit.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"

namespace tessmar::py::fix {
namespace {

namespace core = tessmar::fix::registry;

// One argument converted, then the sharing refusal, then the change.
template <class Change>
PyObject* edit(const char* function, const char* argument, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames, Change&& change) {
  // Built per call, since both the method name and the name of its one argument come from the
  // caller.
  const Params params(function, {argument}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The callback gets the raw argument under the exclusive borrow. It has to convert it and call
    // `refuses_shared` itself before it touches the registry.
    return change(object, a[0]);
  });
}

// Turns the definition a core edit hands back into a Python object. It is moved, not copied, as
// the registry no longer holds it.
PyObject* field_or_none(std::optional<Field> field) {
  if (!field) return Py_NewRef(Py_None);
  return field::new_field(std::move(*field));
}

PyObject* insert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return edit("insert", "field", self, args, nargs, kwnames, [](PyFixRegistry& object, PyObject* value) -> PyObject* {
    std::optional<Field> field;
    // The lambda stores the field and reports success in one step. As the conversion stands left
    // of `||`, a bad argument fails before `refuses_shared` can raise or swap the registry.
    if (!host::argument("field", [&] { return (field = field::field_from_python(value)).has_value(); }) ||
        refuses_shared(object)) {
      return nullptr;
    }
    // The core refuses before it changes anything: no copy is staged here.
    auto replaced = core::insert(*object.registry, std::move(*field));
    if (!replaced.ok()) return error_to_value_error(replaced.error());
    // Empty when the definition was new, which answers None; otherwise the caller gets the
    // definition that was pushed out.
    return field_or_none(std::move(*replaced));
  });
}

PyObject* update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return edit("update", "field", self, args, nargs, kwnames, [](PyFixRegistry& object, PyObject* value) -> PyObject* {
    std::optional<Field> field;
    if (!host::argument("field", [&] { return (field = field::field_from_python(value)).has_value(); }) ||
        refuses_shared(object)) {
      return nullptr;
    }
    // The core reports only success or refusal here, so unlike `insert` there is no earlier
    // definition to answer.
    if (auto status = core::update(*object.registry, std::move(*field)); !status.ok()) {
      return error_to_value_error(status.error());
    }
    return Py_NewRef(Py_None);
  });
}

PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return edit("remove", "key", self, args, nargs, kwnames, [](PyFixRegistry& object, PyObject* value) -> PyObject* {
    const std::optional<FixKey> key = extract_key(value);
    if (!key || refuses_shared(object)) return nullptr;
    // Starts as a removal by name, with the text still empty; the branches below either replace it
    // by a tag or fill in the name.
    core::RemovalKey removal{core::RemovalKey::Kind::Name, 0, {}};
    if (const auto* tag = std::get_if<std::int32_t>(&*key)) {
      // Tags start at 1, so zero or less can match nothing. Answering None here also keeps -1 from
      // being cast to 4294967295.
      if (*tag <= 0) return Py_NewRef(Py_None);
      removal = {core::RemovalKey::Kind::Tag, static_cast<std::uint32_t>(*tag), {}};
    } else {
      // Copied into a string of its own, because the key holds only a view of the Python
      // argument's text.
      removal.name = std::string(std::get<std::string_view>(*key));
    }
    return field_or_none(core::remove(*object.registry, removal));
  });
}

PyObject* remove_by_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return edit("remove_by_id", "id", self, args, nargs, kwnames, [](PyFixRegistry& object, PyObject* value) -> PyObject* {
    // In Python bool is a subclass of int, so without this test `True` would be taken as the
    // identifier 1.
    if (PyBool_Check(value)) {
      PyErr_SetString(PyExc_TypeError, "a FIX identifier must be an integer, not bool");
      return nullptr;
    }
    std::int32_t id = 0;
    if (!host::integer(value, &id, host::Overflow::Interpreter) || refuses_shared(object)) return nullptr;
    // The cast keeps the bits of a signed identifier: 7 stays 7, and -1 is passed on as
    // 4294967295.
    return field_or_none(
        core::remove(*object.registry, {core::RemovalKey::Kind::Id, static_cast<std::uint32_t>(id), {}}));
  });
}

// Needs neither a borrow nor the sharing test: the registry is local until the end, so nothing
// else can see it half built.
PyObject* from_fields(PyObject* /*type*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_fields", {"fields"}, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* iterator = PyObject_GetIter(a[0]);
    if (iterator == nullptr) return nullptr;
    auto registry = std::make_shared<tessmar::fix::FixRegistry>(tessmar::fix::FixRegistry::fresh());
    // `PyIter_Next` answers null both at the end and on an error, so leaving the loop does not yet
    // mean success.
    while (PyObject* item = PyIter_Next(iterator)) {
      std::optional<Field> field = field::field_from_python(item);
      // The converted field is a C++ value, so the item can be released at once, before the test
      // that may leave the loop.
      Py_DECREF(item);
      if (!field) break;
      // A later field may replace an earlier one of the same identity; the replaced definition is
      // simply dropped here.
      if (auto filed = core::insert(*registry, std::move(*field)); !filed.ok()) {
        error_to_value_error(filed.error());
        break;
      }
    }
    Py_DECREF(iterator);
    // Every way out of the loop meets here, after the iterator is released. A pending exception
    // from the iterator, a conversion or a refusal discards the registry; with none, the input was
    // used up.
    if (PyErr_Occurred()) return nullptr;
    return new_registry(std::move(registry));
  });
}

PyMethodDef g_edit_methods[] = {
    method_def("from_fields", from_fields,
               "from_fields(fields)\n--\n\n"
               "A fresh registry with every field inserted in order; the first refusal fails the whole build.",
               METH_STATIC),
    method_def("insert", insert,
               "insert($self, field)\n--\n\n"
               "Files a definition by its shape: a Struct as a component (a message when it states FIX:msgtype), "
               "a Serie of non-null Struct occurrences or a Map as a group, anything else as a scalar field. "
               "Answers the definition it replaced, or None; a refused definition leaves the registry as it was."),
    method_def("update", update,
               "update($self, field)\n--\n\n"
               "Merges a scalar field into the stored field of its identity, or replaces a stored component or "
               "group; a definition nothing holds is refused."),
    method_def("remove", remove,
               "remove($self, key)\n--\n\n"
               "Removes the scalar field a tag or a name reaches, else the component, else the group of that "
               "name, and answers it; None when nothing was removed or another definition still references it."),
    method_def("remove_by_id", remove_by_id,
               "remove_by_id($self, id)\n--\n\n"
               "Removes the scalar field of an exact identifier and answers it; None when there is none or "
               "another definition still references it."),
    {nullptr, nullptr, 0, nullptr},
};

// Enrols the table above in the same way as the code-set methods, so the class gains these methods
// when it is registered.
const MemberFamily g_edit_family([](PyObject* type) { return add_methods(type, g_edit_methods); });

}  // namespace
}  // namespace tessmar::py::fix
