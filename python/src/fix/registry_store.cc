// The persistence and folding doors of `FixRegistry`: the registry JSON
// document and pickling, registry folders on any storage handle, and the
// lenient folds of fields and whole dictionaries. The folds require that
// nothing but this object holds the registry; the writers only read it.
#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <vector>

#include "field/object.h"
#include "fix/registry_class.h"
#include "fix/registry_merge.h"
#include "fix/store.h"
#include "holder/io_base.h"
#include "iobase/iobase.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py::fix {
namespace {

namespace core = tessmar::fix::registry;
namespace store = tessmar::fix::store;
using tessmar::fix::FixRegistry;
using CoreHandle = ::tessmar::iobase::IOBase;

// A handle object for a location: a handle as it is, anything else (a
// string, a path-like object, a `Url`) through the `IOBase` constructor.
PyObject* location_object(PyObject* value) {
  // Both branches answer a new reference, so the caller owns the result whichever way it came, and
  // a null means the constructor raised. The type check accepts subclasses of the handle class
  // too, and those are passed through as the same object.
  PyObject* type = reinterpret_cast<PyObject*>(nb::type<iobase::IOBase>().ptr());
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(type))) return Py_NewRef(value);
  return PyObject_CallOneArg(type, value);
}

// `body(const CoreHandle&)` over the handle a location argument names.
template <class Body>
PyObject* with_location(PyObject* value, const char* argument, Body&& body) {
  // The owned handle object lives until this function returns, so the core handle `body` receives
  // stays valid for the whole call, including the stretches where `body` gives up the interpreter
  // lock. When no handle can be made, the argument's name is noted on the failure and `body` never
  // runs.
  nb::object handle = nb::steal(location_object(value));
  if (!handle.is_valid()) {
    host::note_processing(argument);
    return nullptr;
  }
  return iobase::read_core(handle.ptr(), [&](const CoreHandle& core_handle) { return body(core_handle); });
}

// The `K` format reads an `unsigned long long` from a variadic call, where nothing converts the
// argument, so both casts are needed wherever `std::uint64_t` is another type. Three new and two
// merged fields answer as `(3, 2)`.
PyObject* counts_tuple(std::uint64_t added, std::uint64_t merged) {
  return Py_BuildValue("(KK)", static_cast<unsigned long long>(added), static_cast<unsigned long long>(merged));
}

// The list is created at its final length and filled slot by slot. `PyList_SET_ITEM` takes over
// the reference to each new string, so none is released here. If a string fails, the owned list
// drops what it holds; slots not yet filled are null, which list deallocation accepts.
PyObject* str_list(const std::vector<std::string>& texts) {
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* text = PyUnicode_FromStringAndSize(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()));
    if (text == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), text);
  }
  return list.release().ptr();
}

// The parsed text is a view into the argument, which the caller keeps alive for the call, so it
// can be read without the interpreter lock. The inner lambda bounds that stretch: the lock is back
// before an error is raised or the Python object is built.
PyObject* from_json(PyObject* /*type*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_json", {"document"}, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::argument("document", [&] { return host::text(a[0], &text); })) return nullptr;
    Result<FixRegistry> read = [&] {
      Release unlocked;
      return store::from_json(text);
    }();
    if (!read.ok()) return error_to_value_error(read.error());
    return new_registry(std::make_shared<FixRegistry>(std::move(*read)));
  });
}

PyObject* into_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("into_json", {}, 0);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    // The method takes no arguments, but the parser still wants a slot array and C++ has no
    // zero-length arrays, hence one unused element. Calling the parser is what refuses stray
    // arguments. `reduce` relies on an empty call, null arguments with a count of 0, being
    // accepted.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    Result<std::string> text = [&] {
      Release unlocked;
      return store::into_json(registry);
    }();
    if (!text.ok()) return error_to_value_error(text.error());
    return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
  });
}

// Answers the pair pickling expects: a callable and its argument tuple, here `from_json` and a
// tuple of one document string. `from_json` is looked up on the object's own type, so a subclass
// that defines its own is rebuilt through that one. Any change to what `into_json` writes must
// stay readable by `from_json`, or pickles stop loading.
PyObject* reduce(PyObject* self, PyObject* /*unused*/) {
  nb::object rebuild = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_json"));
  if (!rebuild.is_valid()) return nullptr;
  nb::object text = nb::steal(into_json(self, nullptr, 0, nullptr));
  if (!text.is_valid()) return nullptr;
  return Py_BuildValue("(O(O))", rebuild.ptr(), text.ptr());
}

PyObject* from_handle(PyObject* /*type*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_handle", {"location"}, 1, 1);
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Building the handle may run Python code, so it happens with the lock held; only the folder
    // read inside runs without it. The registry that comes back is wrapped in a fresh shared
    // pointer, so at first the new object is its only holder.
    return with_location(a[0], "location", [](const CoreHandle& location) -> PyObject* {
      Result<FixRegistry> read = [&] {
        Release unlocked;
        return store::from_folder(location);
      }();
      if (!read.ok()) return error_to_value_error(read.error());
      return new_registry(std::make_shared<FixRegistry>(std::move(*read)));
    });
  });
}

// The writers take a shared borrow only: a registry held by messages or
// installed as the process default may be committed.
PyObject* run_commit(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, bool answer_report) {
  // Not `static`, unlike the other argument tables: `commit` and `write_into` share this body, and
  // a static table would keep the function name of whichever was called first.
  const Params params(function, {"location"}, 1, 1);
  return read_registry(self, [&](const FixRegistry& registry) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return with_location(a[0], "location", [&](const CoreHandle& location) -> PyObject* {
      Result<store::CommitReport> report = [&] {
        Release unlocked;
        return store::commit(registry, location);
      }();
      if (!report.ok()) return error_to_value_error(report.error());
      // Both callers do the same write and the report is computed either way; the flag only
      // decides whether it is turned into Python objects. An error is raised before this point, so
      // `write_into` does not hide a failed write.
      if (!answer_report) return Py_NewRef(Py_None);
      nb::object written = nb::steal(str_list(report->written));
      nb::object removed = nb::steal(str_list(report->removed));
      if (!written.is_valid() || !removed.is_valid()) return nullptr;
      // The `O` codes take their own references, so the two owned lists can go out of scope
      // normally afterwards. `skipped` is a plain count, while the other two entries are lists of
      // strings.
      return Py_BuildValue("{sOsKsO}", "written", written.ptr(), "skipped",
                           static_cast<unsigned long long>(report->skipped), "removed", removed.ptr());
    });
  });
}

PyObject* commit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_commit("commit", self, args, nargs, kwnames, true);
}

PyObject* write_into(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_commit("write_into", self, args, nargs, kwnames, false);
}

PyObject* add_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("add_field", {"field"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> field;
    if (!host::argument("field", [&] { return (field = field::field_from_python(a[0])).has_value(); })) return nullptr;
    // The holder check comes after the argument is converted, because conversion may run Python
    // code that hands the registry to another holder. Checked earlier, the answer could be stale
    // by the time the fold changes the registry in place.
    if (refuses_shared(object)) return nullptr;
    Result<core::FoldOutcome> outcome = [&] {
      Release unlocked;
      return core::add_field(*object.registry, std::move(*field));
    }();
    if (!outcome.ok()) return error_to_value_error(outcome.error());
    return PyBool_FromLong(*outcome == core::FoldOutcome::Added);
  });
}

PyObject* add_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("add_fields", {"fields"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<Field> fields;
    nb::object iterator = nb::steal(PyObject_GetIter(a[0]));
    if (!iterator.is_valid()) {
      host::note_processing("fields");
      return nullptr;
    }
    // All items are converted before the registry is touched. If the third of five fails, the
    // first two sit only in the local vector and nothing has been folded. The item's reference is
    // dropped before the result is tested, so both outcomes release it.
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
      std::optional<Field> field = field::field_from_python(item);
      Py_DECREF(item);
      if (!field) {
        host::note_processing("fields");
        return nullptr;
      }
      fields.push_back(std::move(*field));
    }
    // `PyIter_Next` answers null both at the end and when the iterator raises, so only the pending
    // exception tells them apart. Without this test a generator failing halfway would have its
    // first items folded as if they were the full input.
    if (PyErr_Occurred()) return nullptr;
    if (refuses_shared(object)) return nullptr;
    Result<core::FoldCounts> counts = [&] {
      Release unlocked;
      return core::add_fields(*object.registry, fields);
    }();
    if (!counts.ok()) return error_to_value_error(counts.error());
    return counts_tuple(counts->added, counts->merged);
  });
}

PyObject* merge_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("merge_with", {"other"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // A null here means the argument is not a registry object and sets no exception the code
    // relies on, so the `TypeError` is built by hand with the name of the type that was passed.
    PyFixRegistry* other = registry_object(a[0]);
    if (other == nullptr) {
      const std::string message = std::string("expected a FixRegistry, got ") + Py_TYPE(a[0])->tp_name;
      PyErr_SetString(PyExc_TypeError, message.c_str());
      host::note_processing("other");
      return nullptr;
    }
    // The argument is read under its own shared borrow, which the receiver's
    // exclusive borrow refuses when the two are one object.
    SharedBorrow reading(other->borrow);
    if (!reading) return nullptr;
    if (refuses_shared(object)) return nullptr;
    // A second owner of the source registry, so it outlives the unlocked merge. It is taken after
    // the receiver's holder check and points at the argument's registry, so it does not count
    // against the receiver.
    std::shared_ptr<const FixRegistry> source = other->registry;
    Result<core::FoldCounts> counts = [&] {
      Release unlocked;
      return core::merge_with(*object.registry, *source);
    }();
    if (!counts.ok()) return error_to_value_error(counts.error());
    return counts_tuple(counts->added, counts->merged);
  });
}

PyObject* add_json_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("add_json_file", {"location"}, 1);
  return change_registry(self, [&](PyFixRegistry& object) -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return with_location(a[0], "location", [&](const CoreHandle& file) -> PyObject* {
      // The check sits inside the location callback, after the handle has been built, since
      // building it can run Python code. The fold's pair is read as added first, merged second,
      // the order `counts_tuple` expects.
      if (refuses_shared(object)) return nullptr;
      Result<std::pair<std::uint64_t, std::uint64_t>> counts = [&] {
        Release unlocked;
        return store::add_json_file(*object.registry, file);
      }();
      if (!counts.ok()) return error_to_value_error(counts.error());
      return counts_tuple(counts->first, counts->second);
    });
  });
}

// The two readers are static methods: they receive no instance, build a plain registry object and
// ignore their first parameter. `__reduce__` is a no-argument entry with its own flag, so its
// function has the two-parameter signature instead of the array one. The null entry at the end
// stops the walk over the table.
PyMethodDef g_store_methods[] = {
    method_def("from_json", from_json,
               "from_json(document)\n--\n\n"
               "A new registry built from a registry JSON document: the system's own definitions, then the "
               "document's code sets, fields, components and groups, linked and validated.",
               METH_STATIC),
    method_def("into_json", into_json,
               "into_json($self)\n--\n\n"
               "The registry JSON document: compact JSON with the keys codesets, components, fields and groups."),
    {"__reduce__", reduce, METH_NOARGS, "__reduce__($self)\n--\n\nPickles as from_json of the registry document."},
    method_def("from_handle", from_handle,
               "from_handle(location, /)\n--\n\n"
               "A new registry read from a registry folder: a storage handle, or a string, path-like or Url "
               "naming a folder. A missing or empty folder reads as a fresh registry.",
               METH_STATIC),
    method_def("commit", commit,
               "commit($self, location, /)\n--\n\n"
               "Writes the registry into a registry folder, rewriting only the documents whose bytes change "
               "and removing those no definition populates; answers {'written', 'skipped', 'removed'}."),
    method_def("write_into", write_into,
               "write_into($self, location, /)\n--\n\n"
               "As commit, answering None."),
    method_def("add_field", add_field,
               "add_field($self, field)\n--\n\n"
               "Folds one definition in: True when it arrived as a new definition, False when it merged into "
               "a stored one or was skipped. A refusal leaves the registry as it was."),
    method_def("add_fields", add_fields,
               "add_fields($self, fields)\n--\n\n"
               "Folds every definition in order on one copy, validated whole; answers (added, merged)."),
    method_def("merge_with", merge_with,
               "merge_with($self, other)\n--\n\n"
               "Folds another registry's code sets, fields, components and groups in; answers (added, merged) "
               "over the scalar fields. A refusal leaves the registry as it was."),
    method_def("add_json_file", add_json_file,
               "add_json_file($self, location)\n--\n\n"
               "Folds the registry JSON document a file holds in; answers (added, merged)."),
    {nullptr, nullptr, 0, nullptr},
};

// A namespace-scope object, so it is constructed during static initialization, before any Python
// type need exist. It carries only a function; the method table reaches a type when that function
// is called with it.
const MemberFamily g_store_family([](PyObject* type) { return add_methods(type, g_store_methods); });

}  // namespace
}  // namespace tessmar::py::fix
