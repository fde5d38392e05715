/*
 * Offers the process default registry and the fixed message row's schema to Python as module
 * functions. Each one parses its arguments inside `guard` and turns a failed native result into a
 * `ValueError`. Loading, copying, installing and building the root run with the interpreter lock
 * released, and Python objects are touched again only once it is back. `default_registry` is the
 * shared way to the default, and calling it resolves that default, so `install_global_registry`
 * has to run before anything that asks for it.
 */
#include "fix/default_registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field/object.h"
#include "fix/crated.h"
#include "fix/fixed_root.h"
#include "fix/global.h"
#include "fix/registry.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"

namespace tessmar::py::fix {
namespace {

// The object returned wraps the default registry itself and not a copy, so changes made through it
// are seen by other holders of the default.
PyObject* global_registry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("global_registry", {}, 0);
  return guard([&]() -> PyObject* {
    // No parameter is accepted, but `parse` wants a slot array and C++ has no arrays of length
    // zero.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::shared_ptr<tessmar::fix::FixRegistry> held = default_registry();
    if (held == nullptr) return nullptr;
    return new_registry(std::move(held));
  });
}

PyObject* install_global_registry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  static const Params params("install_global_registry", {"registry"}, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // `None` is refused explicitly here, whereas in `registry_or_global` it selects the default.
    PyFixRegistry* object = a[0] == Py_None ? nullptr : registry_object(a[0]);
    if (object == nullptr) {
      argument_error("registry", std::string("expected a FixRegistry, got ") + Py_TYPE(a[0])->tp_name);
      return nullptr;
    }
    // The optional lets the copy be made inside the borrow's scope and still outlive it.
    std::optional<tessmar::fix::FixRegistry> copy;
    {
      SharedBorrow borrow(object->borrow);
      if (!borrow) return nullptr;
      // A deep copy: later changes to the object never reach the default.
      const tessmar::fix::FixRegistry& source = *object->registry;
      // The borrow stays held while the lock is released, which keeps the source from changing
      // during the copy. Destruction runs in reverse, so the lock is back before the borrow ends.
      Release unlocked;
      copy.emplace(source);
    }
    // The lambda bounds the unlocked stretch: the lock is taken again on return, before the error
    // below is turned into a Python exception.
    Status installed = [&] {
      Release unlocked;
      return tessmar::fix::global::install_default_registry(std::move(*copy));
    }();
    if (!installed.ok()) return error_to_value_error(installed.error());
    Py_RETURN_NONE;
  });
}

PyObject* fix_schema_tags(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("fix_schema_tags", {}, 0);
  return guard([&]() -> PyObject* {
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const std::vector<std::uint32_t> tags = tessmar::fix::schema::fixed_root_tags();
    // The list starts with null slots, which its deallocation tolerates, so dropping it halfway
    // through is fine.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(tags.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t at = 0; at < tags.size(); ++at) {
      PyObject* tag = PyLong_FromUnsignedLong(tags[at]);
      if (tag == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      // The slot takes over the reference to `tag`, so there is no decrement on success.
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(at), tag);
    }
    return list;
  });
}

PyObject* fix_crate_fields(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("fix_crate_fields", {}, 0);
  return guard([&]() -> PyObject* {
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    auto built = tessmar::fix::crated::crate_fields();
    if (!built.ok()) return error_to_value_error(built.error());
    // The first star opens the result and the second what it holds. `fields` is only a reference,
    // so `built` must stay in scope until the loop is done.
    const std::vector<tessmar::Field>& fields = **built;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(fields.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t at = 0; at < fields.size(); ++at) {
      PyObject* field = definition_or_none(&fields[at]);
      if (field == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(at), field);
    }
    return list;
  });
}

// Builds the row from the registry passed in or, without one, from the process default, which this
// call then resolves.
PyObject* fix_schema(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("fix_schema", {"registry", "name"}, 0);
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name = "fix";
    if (a.given(1) && !arg_str(a[1], "name", &name)) return nullptr;
    std::shared_ptr<tessmar::fix::FixRegistry> held;
    PyFixRegistry* object = nullptr;
    if (a.given(0)) {
      object = registry_object(a[0]);
      if (object == nullptr) {
        argument_error("registry", std::string("expected a FixRegistry or None, got ") + Py_TYPE(a[0])->tp_name);
        return nullptr;
      }
      held = object->registry;
    } else {
      held = default_registry();
      if (held == nullptr) return nullptr;
    }
    // Only a registry that came in as a Python object has a borrow to take. Declared at this
    // level, it lasts until the function returns and so spans the unlocked build below.
    std::optional<SharedBorrow> borrow;
    if (object != nullptr) {
      borrow.emplace(object->borrow);
      if (!*borrow) return nullptr;
    }
    Result<tessmar::Field> root = [&] {
      Release unlocked;
      // The plan is kept in this thread's caches, which then share the registry.
      const std::shared_ptr<const tessmar::fix::FixRegistry> read = held;
      // The tags are the same list that `fix_schema_tags` returns, which keeps the two functions
      // in step.
      return tessmar::fix::catalog::build_fixed_root(read, tessmar::fix::schema::fixed_root_tags(), name);
    }();
    if (!root.ok()) return error_to_value_error(root.error());
    return definition_or_none(&*root);
  });
}

// Both fields are required and are read in order, so when neither is valid the error concerns
// `carrier`. The order also matters to `carrying_root`, which treats the two differently.
PyObject* fix_schema_carrying(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("fix_schema_carrying", {"carrier", "read"}, 2);
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    const std::optional<tessmar::Field> carrier = field::extract_field(a[0]);
    if (!carrier) return nullptr;
    const std::optional<tessmar::Field> read = field::extract_field(a[1]);
    if (!read) return nullptr;
    Result<tessmar::Field> root = tessmar::fix::batch::carrying_root(*carrier, *read);
    if (!root.ok()) return error_to_value_error(root.error());
    return definition_or_none(&*root);
  });
}

// Python keeps pointers to these entries after registration, so the table needs static lifetime.
// The signature line and the `--` after it in each text are what Python reads as the function's
// signature.
PyMethodDef g_functions[] = {
    method_def("global_registry", global_registry,
               "global_registry()\n--\n\n"
               "The process-wide FixRegistry, shared: resolved on first use from the folder "
               "TESSMAR_FIX_REGISTRY names, else ~/.config/fix, else a fresh registry."),
    method_def("install_global_registry", install_global_registry,
               "install_global_registry(registry)\n--\n\n"
               "Install a copy of the registry as the process-wide default; refused once one is resolved."),
    method_def("fix_schema", fix_schema,
               "fix_schema(registry=None, name='fix')\n--\n\n"
               "The fixed message row named `name`, read against the registry (the process-wide one by default)."),
    method_def("fix_schema_carrying", fix_schema_carrying,
               "fix_schema_carrying(carrier, read)\n--\n\n"
               "The root a capture's rows are written as: the carrier's columns that no column of `read` names "
               "(loosely), each nullable, then the columns of `read`."),
    method_def("fix_schema_tags", fix_schema_tags,
               "fix_schema_tags()\n--\n\n"
               "The FIX tags of the fixed message row, in column order."),
    method_def("fix_crate_fields", fix_crate_fields,
               "fix_crate_fields()\n--\n\n"
               "The system's own FIX fields, in tag order."),
};

}  // namespace

// Must be called with the interpreter lock held, since it releases the lock and takes it back.
// Null means a `ValueError` is already set, so callers simply return.
std::shared_ptr<tessmar::fix::FixRegistry> default_registry() {
  Result<std::shared_ptr<tessmar::fix::FixRegistry>> loaded = [] {
    // Resolution reads a folder: the lock is released around it.
    Release unlocked;
    return tessmar::fix::global::load_default_registry();
  }();
  if (!loaded.ok()) {
    error_to_value_error(loaded.error());
    return nullptr;
  }
  // Moving the pointer out of the local result avoids an extra change to the shared count.
  return std::move(*loaded);
}

bool register_fix_functions(PyObject* module) {
  // The reference is essential: a copy would give `add_function` the address of a loop variable
  // that is soon gone.
  for (PyMethodDef& def : g_functions) {
    if (!add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace tessmar::py::fix
