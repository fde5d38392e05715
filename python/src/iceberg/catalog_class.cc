// Python views of a warehouse catalog. Nothing here reads storage ahead:
// every view holds its level's name and the catalog object, and each answer
// resolves its name against the warehouse when it is asked. The iterators
// probe one child per step.
#include "iceberg/catalog_class.h"

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/fs_handles.h"
#include "fs/location.h"
#include "iceberg/catalog/catalog.h"
#include "iceberg/location.h"
#include "iceberg/options_class.h"
#include "iceberg/raisers.h"
#include "iceberg/rows_argument.h"
#include "iceberg/schema_field.h"
#include "iceberg/string_pairs.h"
#include "iceberg/table_class.h"
#include "iobase/fused.h"
#include "iobase/iobase.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "uri/uri.h"

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

namespace ice = ::tessmar::iceberg;
using CoreHandle = ::tessmar::iobase::IOBase;

// The one object that owns the core catalog. Views and iterators hold a reference to the Python
// object around it and reach the core through `catalog_of`. Code that uses the core catalog takes
// a shared borrow of `flag` first, and none here takes it exclusively, so lookups, writes and
// iterator steps on one catalog do not refuse each other.
struct PyCatalog {
  explicit PyCatalog(CoreHandle warehouse) : catalog(std::move(warehouse)) {}
  ice::Catalog catalog;
  BorrowFlag flag;
};

// A namespace, or a view of one level (no parent: the warehouse root).
struct PyLevel {
  PyLevel(std::optional<std::string> parent, nb::object catalog)
      : parent(std::move(parent)), catalog(std::move(catalog)) {}
  // The full dotted name of the level, counted from the warehouse and not from another view.
  // `view_at` copies it into the core view, which makes later names relative to this level.
  std::optional<std::string> parent;
  // A strong reference to the `Catalog` object, so a view stays usable after the caller drops the
  // catalog. Views derived from views pass this same object on instead of pointing at each other,
  // so no chain builds up.
  nb::object catalog;
  BorrowFlag flag;
};
// Unlike the other two levels, a namespace must have a parent name: `namespace_repr`,
// `namespace_get_name` and `core_namespace` dereference the optional without a test. Each place
// that builds one passes a name. The three structs add nothing to the base; they are separate
// types because each is bound to its own Python class.
struct PyNamespace : PyLevel {
  using PyLevel::PyLevel;
};
struct PyNamespaces : PyLevel {
  using PyLevel::PyLevel;
};
struct PyTables : PyLevel {
  using PyLevel::PyLevel;
};

// What an iterator step answers for a name.
enum class Yield : std::uint8_t { Names, Values, Items };

// A paused walk over one level. It copies the level's name and catalog reference, so it does not
// depend on the view that made it, and keeps no catalog borrow between steps. `iterator_next` does
// the stepping, and the derived type decides what an entry is turned into.
struct PyLevelIterator {
  PyLevelIterator(std::optional<std::string> parent, nb::object catalog, ice::LevelNames names, Yield yield)
      : parent(std::move(parent)), catalog(std::move(catalog)), names(std::move(names)), yield(yield) {}
  std::optional<std::string> parent;
  nb::object catalog;
  // The position of the walk. Each step changes it, which is why `iterator_next` takes `flag`
  // exclusively.
  ice::LevelNames names;
  Yield yield;
  BorrowFlag flag;
};
// Serves both namespaces and tables, since a name is answered the same way for either. Which of
// the two it lists was settled when `level_iterator` opened the names, and its `yield` is `Names`
// wherever one is made.
struct PyNames : PyLevelIterator {
  using PyLevelIterator::PyLevelIterator;
};
struct PyNamespaceIterator : PyLevelIterator {
  using PyLevelIterator::PyLevelIterator;
};
struct PyTableIterator : PyLevelIterator {
  using PyLevelIterator::PyLevelIterator;
};

// Filled in by `add_class` during registration and null before that, so no view can be built
// earlier. They are plain pointers and own no reference to the types. `register_iceberg_catalog`
// reads them again when the classes are added to another module.
PyTypeObject* g_catalog_type = nullptr;
PyTypeObject* g_namespace_type = nullptr;
PyTypeObject* g_namespaces_type = nullptr;
PyTypeObject* g_tables_type = nullptr;
PyTypeObject* g_names_type = nullptr;
PyTypeObject* g_namespace_iterator_type = nullptr;
PyTypeObject* g_table_iterator_type = nullptr;

// A number-answering slot body: a native exception becomes the pending
// Python exception and -1.
template <class F>
auto guard_number(F&& body) noexcept -> decltype(body()) {
  // Used by the length and containment slots, whose failure value is -1 where `guard` answers
  // null. Python calls these slots from C, so no C++ exception may leave them. `std::bad_alloc` is
  // caught first because it is itself a `std::exception`, and an exception already pending is kept
  // instead of being replaced.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  } catch (const std::exception& e) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
    return -1;
  } catch (...) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unknown native exception");
    return -1;
  }
}

// No type check happens here: the object must be a `Catalog` instance. That holds for a `self`
// handed in by a catalog slot and for the `catalog` member of views and iterators, which is filled
// only from such a `self`.
PyCatalog& catalog_of(PyObject* object) { return *nb::inst_ptr<PyCatalog>(object); }
template <class T>
T& level_of(PyObject* self) {
  return *nb::inst_ptr<T>(self);
}

ice::CatalogView view_at(const PyLevel& level) {
  // Works on a copy of the catalog's view, so narrowing it to this level leaves the catalog and
  // every other view as they were. Callers take the catalog's borrow before asking for it.
  ice::CatalogView view = catalog_of(level.catalog.ptr()).catalog.view();
  view.parent = level.parent;
  return view;
}
// The view without a parent, for callers that already hold a full dotted name. `core_namespace`
// takes just the warehouse from it.
ice::CatalogView root_view(const PyLevel& level) { return catalog_of(level.catalog.ptr()).catalog.view(); }

PyObject* to_text(std::string_view text) {
  // The length is passed explicitly because a string view need not end in a null byte. The bytes
  // are decoded as UTF-8, and invalid ones give null with an exception set, so callers still have
  // to test the result.
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* properties_dict(const FieldMetadata& pairs) {
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  // A Python dict keeps insertion order, so the order of `entries()` is the order the user sees.
  // `PyDict_SetItem` takes its own references, which lets `k` and `v` drop theirs each round; a
  // failure part way discards the whole dict.
  for (const auto& [key, value] : pairs.entries()) {
    nb::object k = nb::steal(to_text(key));
    nb::object v = nb::steal(to_text(value));
    if (!k.is_valid() || !v.is_valid() || PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

// `updates` and `removes` of the `update_properties` methods. False with
// the exception set.
bool property_edits(PyObject* updates_arg, PyObject* removes_arg,
                    std::vector<std::pair<std::string, std::string>>* updates, std::vector<std::string>* removes) {
  // An omitted argument arrives as null and is treated like an explicit `None`: the output stays
  // empty. Callers run this before they borrow the catalog or write, so a bad `removes` is refused
  // before any of `updates` is stored.
  if (updates_arg != nullptr && updates_arg != Py_None && !string_pairs_from_object(updates_arg, updates)) return false;
  if (removes_arg != nullptr && removes_arg != Py_None) {
    // A `str` is itself iterable, so `removes="abc"` could otherwise pass for the three keys `a`,
    // `b` and `c`. It is refused up front with a message saying so.
    if (PyUnicode_Check(removes_arg)) {
      PyErr_SetString(PyExc_TypeError, "removes must be an iterable of strings, not one string");
      return false;
    }
    if (!host::extract_string_list(removes_arg, removes, "removes")) return false;
  }
  return true;
}

// The `name` argument: a `str`, else `TypeError` naming it.
bool name_argument(PyObject* value, std::string_view* out) { return host::text_argument(value, "name", out); }

// A lookup failure of indexing: nothing there is a `KeyError` with the
// error's text, anything else a `ValueError`.
PyObject* raise_lookup(const Error& error) {
  if (ice::catalog::is_missing(error)) {
    // The error text is built as a Python string first. If that fails, its own exception is
    // already pending and is the one that gets reported, so both paths answer null with something
    // raised.
    nb::object text = nb::steal(to_text(error.display()));
    if (text.is_valid()) PyErr_SetObject(PyExc_KeyError, text.ptr());
    return nullptr;
  }
  return raise_as_value_error(error);
}

template <class T>
PyObject* new_level(PyTypeObject* type, std::optional<std::string> parent, const nb::object& catalog) {
  // The name is moved into the new object, while `catalog` is a const reference and is copied,
  // which adds a reference. The `type` passed must be the Python class bound to `T`, since nothing
  // here checks that the two match.
  return new_instance<T>(type, std::move(parent), catalog);
}

PyObject* child_namespace(const std::optional<std::string>& parent, std::string_view name, const nb::object& catalog) {
  // The iterator yields names relative to its level, but a `Namespace` must carry its full dotted
  // name, so the parent is joined in before the object is built.
  return new_level<PyNamespace>(g_namespace_type, ice::catalog::qualified_name(parent, name), catalog);
}

// ---- the write by name, shared by `Catalog` and `Tables` ----

enum class NamedWrite : std::uint8_t { Append, Overwrite };

// The shared body of the four append and overwrite methods. It parses the arguments, opens the
// table if there is one, turns the rows into a batch reader, then writes without the interpreter
// lock and wraps the written table. `parent` is empty for `Catalog`, so names count from the
// warehouse; `Tables` passes its own level.
PyObject* write_by_name(const nb::object& catalog, const std::optional<std::string>& parent, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames, NamedWrite kind) {
  static const Params append_params("append", {"name", "data", "options"}, 2, 2);
  static const Params overwrite_params("overwrite", {"name", "data", "options"}, 2, 2);
  Args<3> a;
  // Both choices on `kind` are two-way: whatever is not `Append` gets the overwrite argument table
  // here, and whatever is not `Overwrite` runs as an append below. A third kind would need a
  // branch in both places.
  const Params& params = kind == NamedWrite::Append ? append_params : overwrite_params;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::string_view name;
  if (!name_argument(a[0], &name)) return nullptr;
  std::optional<ice::IcebergOptions> options;
  if (a[2] != nullptr && a[2] != Py_None) {
    options = options_from_python(a[2]);
    if (!options) return nullptr;
  }
  PyCatalog& c = catalog_of(catalog.ptr());
  // Taken after the name and options are parsed and held until the function returns, so it covers
  // the lookup, the reading of the row argument and the unlocked write. Being shared, it lets
  // other lookups on the same catalog go on meanwhile.
  SharedBorrow borrow(c.flag);
  if (!borrow) return nullptr;
  ice::CatalogView view = c.catalog.view();
  view.parent = parent;
  // An existing table shapes an empty input; failing to open it is no table.
  Result<ice::Table> existing = ice::Catalog::table_at(view, name);
  std::shared_ptr<arrow::RecordBatchReader> batches =
      rows_argument(a[1], existing.ok() ? &existing->metadata() : nullptr);
  if (batches == nullptr) return nullptr;
  // The lambda limits how long the lock is given up: it is held again before an error is raised or
  // the table is wrapped. `name` is still a view into the caller's argument, which stays alive for
  // the length of the call. The batches and options are moved in and must not be used afterwards.
  Result<ice::Table> written = [&] {
    // As for `Table.append`: Python batch sources and file systems attach
    // themselves for each call, so the write runs without the lock.
    Release release;
    if (kind == NamedWrite::Overwrite) {
      return ice::Tables::overwrite_named(view, name, std::move(batches), std::move(options));
    }
    return ice::Tables::append_named(view, name, std::move(batches), std::move(options));
  }();
  if (!written.ok()) return raise_as_value_error(written.error());
  return table_into_python(std::move(written).value());
}

// ---- Catalog ----

std::optional<CoreHandle> warehouse_argument(PyObject* value) {
  // A handle first: handles are path-like too, and a handle on a Python
  // file system must stay on it.
  const bool handle =
      PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(nb::type<::tessmar::py::iobase::IOBase>().ptr()));
  if (!handle && (PyUnicode_Check(value) || PyObject_HasAttrString(value, "__fspath__"))) {
    // `PyOS_FSPath` returns a `str` unchanged and calls `__fspath__` on anything else. A path
    // object may answer `bytes`, which the next check refuses, since a warehouse is named by text
    // only.
    nb::object path = nb::steal(PyOS_FSPath(value));
    if (!path.is_valid()) return std::nullopt;
    std::string_view text;
    if (!PyUnicode_Check(path.ptr()) || !host::text(path.ptr(), &text)) {
      PyErr_SetString(PyExc_TypeError, "expected a warehouse location as str");
      return std::nullopt;
    }
    Result<Url> url = text.find("://") != std::string_view::npos ? Url::parse(text) : Url::from_path(text);
    // The comma expression sets the Python exception, throws away the null pointer that call
    // answers, and returns an empty optional. The same form turns up below with -1, in functions
    // that answer a number.
    if (!url.ok()) return raise_as_value_error(url.error()), std::nullopt;
    return handle_from_location(*url);
  }
  // Reached by handles and by objects that are neither `str` nor path-like. Sending a handle
  // through the path branch instead would reduce it to its text and lose the file system it is
  // bound to.
  return require_container(value);
}

PyObject* catalog_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* keywords[] = {"warehouse", nullptr};
    PyObject* warehouse = nullptr;
    // The `O:Catalog` format wants exactly one argument, by position or as `warehouse=`, and puts
    // `Catalog` in its error messages. The instance is complete once this slot returns; calling
    // the type then runs the init slot with the same arguments, which is why the slot table also
    // names `init_done`.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Catalog", const_cast<char**>(keywords), &warehouse)) {
      return nullptr;
    }
    std::optional<CoreHandle> handle = warehouse_argument(warehouse);
    if (!handle) return nullptr;
    return new_instance<PyCatalog>(type, std::move(*handle));
  });
}

std::string warehouse_text(const ice::Catalog& catalog) {
  const std::optional<std::string> url = catalog.warehouse().url_text();
  // The URL goes through `mask_credentials` before it is shown, because a repr easily ends up in
  // logs and tracebacks. A warehouse without a URL shows as `<memory>`.
  return url ? fs::location::mask_credentials(*url) : std::string("<memory>");
}

PyObject* catalog_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyCatalog& c = catalog_of(self);
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    return to_text("Catalog(" + quoted_form(warehouse_text(c.catalog)) + ")");
  });
}

PyObject* catalog_get_warehouse(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    PyCatalog& c = catalog_of(self);
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    const CoreHandle& warehouse = c.catalog.warehouse();
    // Either a file system binding or a URL is enough to make a new handle from. Only when both
    // are absent is there nothing to point one at, and the property raises instead of answering
    // `None`.
    if (warehouse.fs_binding() == nullptr && !warehouse.url()) {
      PyErr_SetString(PyExc_ValueError, "this catalog has no location");
      return nullptr;
    }
    std::optional<CoreHandle> handle = folder_from_handle(warehouse);
    if (!handle) return nullptr;
    return ::tessmar::py::iobase::wrap_handle(std::move(*handle));
  });
}

PyObject* catalog_get_namespaces(PyObject* self, void*) {
  // `nb::borrow` adds a reference to `self`, which the view then holds, so `Catalog(x).namespaces`
  // works although the catalog has no other owner. The empty parent marks the warehouse root. No
  // borrow is needed, as the core catalog is not touched.
  return new_level<PyNamespaces>(g_namespaces_type, std::nullopt, nb::borrow(self));
}
PyObject* catalog_get_tables(PyObject* self, void*) {
  return new_level<PyTables>(g_tables_type, std::nullopt, nb::borrow(self));
}

PyObject* catalog_get_properties(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    PyCatalog& c = catalog_of(self);
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    Result<FieldMetadata> pairs = c.catalog.properties();
    if (!pairs.ok()) return raise_as_value_error(pairs.error());
    return properties_dict(*pairs);
  });
}

PyObject* catalog_update_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("update_properties", {"updates", "removes"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<std::string> removes;
    // Converting the arguments can run Python code, so it is finished before the catalog is
    // borrowed. Two empty lists are still passed on to the core here, whereas the namespace
    // version returns early.
    if (!property_edits(a[0], a[1], &updates, &removes)) return nullptr;
    PyCatalog& c = catalog_of(self);
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    if (Status s = c.catalog.update_properties(updates, removes); !s.ok()) return raise_as_value_error(s.error());
    Py_RETURN_NONE;
  });
}

PyObject* catalog_namespace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("namespace", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!name_argument(a[0], &name)) return nullptr;
    // The name is copied into a string because the view outlives the argument it came from. It is
    // not looked up, so no borrow is taken and the name's spelling is not judged here.
    return new_level<PyNamespace>(g_namespace_type, std::string(name), nb::borrow(self));
  });
}

PyObject* catalog_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("table", {"name"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!name_argument(a[0], &name)) return nullptr;
    PyCatalog& c = catalog_of(self);
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    // The catalog's own view has no parent, so the dotted name is resolved from the warehouse. The
    // error goes to `raise_as_value_error` and not to `raise_lookup`, which keeps `KeyError` for
    // indexing.
    Result<ice::Table> table = ice::Catalog::table_at(c.catalog.view(), name);
    if (!table.ok()) return raise_as_value_error(table.error());
    return table_into_python(std::move(table).value());
  });
}

PyObject* catalog_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return write_by_name(nb::borrow(self), std::nullopt, args, nargs, kwnames, NamedWrite::Append);
  });
}

PyObject* catalog_overwrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return write_by_name(nb::borrow(self), std::nullopt, args, nargs, kwnames, NamedWrite::Overwrite);
  });
}

// ---- Namespace ----

PyObject* namespace_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    return to_text("Namespace(" + quoted_form(*level_of<PyNamespace>(self).parent) + ")");
  });
}
PyObject* namespace_get_name(PyObject* self, void*) { return to_text(*level_of<PyNamespace>(self).parent); }
PyObject* namespace_get_tables(PyObject* self, void*) {
  const PyNamespace& n = level_of<PyNamespace>(self);
  // Hands on the namespace's own name and its catalog reference, not `self`. The new view
  // therefore keeps the catalog alive, but not the namespace object it was reached through.
  return new_level<PyTables>(g_tables_type, n.parent, n.catalog);
}
PyObject* namespace_get_namespaces(PyObject* self, void*) {
  const PyNamespace& n = level_of<PyNamespace>(self);
  return new_level<PyNamespaces>(g_namespaces_type, n.parent, n.catalog);
}

ice::Namespace core_namespace(const PyNamespace& n) {
  // Built afresh for each call. The stored name is already complete, so it is paired with the
  // warehouse itself; going through `view_at` would count the same name a second time. Both
  // callers hold the catalog's shared borrow by the time they call.
  return ice::Namespace{*n.parent, root_view(n).warehouse};
}

PyObject* namespace_get_properties(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const PyNamespace& n = level_of<PyNamespace>(self);
    PyCatalog& c = catalog_of(n.catalog.ptr());
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    Result<FieldMetadata> pairs = core_namespace(n).properties();
    if (!pairs.ok()) return raise_as_value_error(pairs.error());
    return properties_dict(*pairs);
  });
}

PyObject* namespace_update_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("update_properties", {"updates", "removes"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<std::string> removes;
    if (!property_edits(a[0], a[1], &updates, &removes)) return nullptr;
    // With nothing to change the call ends before storage is touched, so it succeeds even for a
    // namespace that does not exist. The arguments have been checked by then, so wrong types are
    // still refused.
    if (updates.empty() && removes.empty()) Py_RETURN_NONE;
    const PyNamespace& n = level_of<PyNamespace>(self);
    PyCatalog& c = catalog_of(n.catalog.ptr());
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    if (Status s = core_namespace(n).update_properties(updates, removes); !s.ok()) {
      return raise_as_value_error(s.error());
    }
    Py_RETURN_NONE;
  });
}

// ---- the two level views ----

std::string level_repr(const char* cls, const PyLevel& level) {
  // At the warehouse root the brackets stay empty, as in `Tables()`; below it they hold the quoted
  // full name of the level.
  return std::string(cls) + "(" + (level.parent ? quoted_form(*level.parent) : std::string()) + ")";
}

// A new iterator of the level's names; null with the exception set.
template <class Iterator>
PyObject* level_iterator(const PyLevel& level, bool want_tables, Yield yield, PyTypeObject* type) {
  // Opens the names under a shared borrow that ends on return, so an iterator left half used does
  // not keep the catalog borrowed. `Iterator` and `type` must belong together, and `want_tables`
  // picks which kind of entry is listed. A failure to open the level is raised here, before the
  // first step.
  PyCatalog& c = catalog_of(level.catalog.ptr());
  SharedBorrow borrow(c.flag);
  if (!borrow) return nullptr;
  Result<ice::LevelNames> names = ice::catalog::level_names(view_at(level), want_tables);
  if (!names.ok()) return raise_as_value_error(names.error());
  return new_instance<Iterator>(type, level.parent, level.catalog, std::move(*names), yield);
}

Py_ssize_t level_length(const PyLevel& level, bool want_tables) {
  PyCatalog& c = catalog_of(level.catalog.ptr());
  SharedBorrow borrow(c.flag);
  if (!borrow) return -1;
  Result<ice::LevelNames> names = ice::catalog::level_names(view_at(level), want_tables);
  if (!names.ok()) return raise_as_value_error(names.error()), -1;
  Py_ssize_t count = 0;
  // Counting means walking the level to its end with a cursor of its own, so the cost grows with
  // the level and running iterators are not moved. An error part way answers -1 with the exception
  // set, not the count so far. A truth test such as `if catalog.tables:` also ends up here, as the
  // views define no other one.
  while (true) {
    Result<std::optional<std::string>> next = ::tessmar::iobase::fused_next(*names);
    if (!next.ok()) return raise_as_value_error(next.error()), -1;
    if (!next->has_value()) return count;
    ++count;
  }
}

int level_contains(const PyLevel& level, PyObject* key, ice::EntryKind wanted) {
  std::string_view name;
  // A key that is not a `str` raises `TypeError` instead of answering false, which differs from a
  // plain dict.
  if (!name_argument(key, &name)) return -1;
  PyCatalog& c = catalog_of(level.catalog.ptr());
  SharedBorrow borrow(c.flag);
  if (!borrow) return -1;
  Result<ice::EntryKind> kind = ice::catalog::classify_entry(view_at(level), name);
  if (!kind.ok()) return raise_as_value_error(kind.error()), -1;
  // The entry must be of the wanted kind and not merely exist: a table's name tested against
  // `Namespaces` answers false, as does a namespace's name against `Tables`.
  return *kind == wanted ? 1 : 0;
}

// Produces one argument-free view method per use. `tables` and `yield` go straight to
// `level_iterator`, and `type` has to be the Python class bound to `Iterator`. The one-element
// array is there because the parser needs somewhere to point even when there are no parameters.
// The macro is undefined after its last use below.
#define TM_LEVEL_ITERATOR_METHOD(fn, View, Iterator, tables, yield, type)                               \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {          \
    return guard([&]() -> PyObject* {                                                                 \
      static const Params params(#fn, {}, 0);                                                         \
      PyObject* none[1];                                                                              \
      if (!params.parse(args, nargs, kwnames, none)) return nullptr;                                  \
      return level_iterator<Iterator>(level_of<View>(self), tables, yield, type);                     \
    });                                                                                               \
  }

// The `false` asks for namespaces, not tables. `values` and `items` make the same iterator class
// and differ only in the `Yield` stored in it, while `keys` uses the names-only class.
TM_LEVEL_ITERATOR_METHOD(keys, PyNamespaces, PyNames, false, Yield::Names, g_names_type)
TM_LEVEL_ITERATOR_METHOD(values, PyNamespaces, PyNamespaceIterator, false, Yield::Values, g_namespace_iterator_type)
TM_LEVEL_ITERATOR_METHOD(items, PyNamespaces, PyNamespaceIterator, false, Yield::Items, g_namespace_iterator_type)

PyObject* namespaces_iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    // Iterating the view gives names, as iterating a dict gives keys, so this is the same walk as
    // `keys()`.
    return level_iterator<PyNames>(level_of<PyNamespaces>(self), false, Yield::Names, g_names_type);
  });
}
Py_ssize_t namespaces_len(PyObject* self) {
  return guard_number([&] { return level_length(level_of<PyNamespaces>(self), false); });
}
int namespaces_contains(PyObject* self, PyObject* key) {
  return guard_number([&] { return level_contains(level_of<PyNamespaces>(self), key, ice::EntryKind::Namespace); });
}
PyObject* namespaces_getitem(PyObject* self, PyObject* key) {
  return guard([&]() -> PyObject* {
    std::string_view name;
    if (!name_argument(key, &name)) return nullptr;
    const PyNamespaces& level = level_of<PyNamespaces>(self);
    PyCatalog& c = catalog_of(level.catalog.ptr());
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    Result<ice::Namespace> found = ice::Catalog::namespace_at(view_at(level), name);
    // Indexing must raise `KeyError` for a missing entry, as mappings do, and `raise_lookup` makes
    // that distinction. The object is then built from the name the lookup answered, not from the
    // key, because the key is relative to this level.
    if (!found.ok()) return raise_lookup(found.error());
    return new_level<PyNamespace>(g_namespace_type, found->name, level.catalog);
  });
}

// The core function is a template argument, so `create` and `open_or_create` share one body and
// cannot drift apart in their checks. The argument table comes from the wrapper instead, since it
// carries the method name. A failure here is a `ValueError`, even where indexing would raise
// `KeyError`.
template <Result<ice::Namespace> (*Make)(const ice::CatalogView&, std::string_view)>
PyObject* namespaces_make(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const Params& params) {
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!name_argument(a[0], &name)) return nullptr;
    const PyNamespaces& level = level_of<PyNamespaces>(self);
    PyCatalog& c = catalog_of(level.catalog.ptr());
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    Result<ice::Namespace> made = Make(view_at(level), name);
    if (!made.ok()) return raise_as_value_error(made.error());
    return new_level<PyNamespace>(g_namespace_type, made->name, level.catalog);
  });
}
PyObject* namespaces_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("create", {"name"}, 1);
  return namespaces_make<&ice::Namespaces::create>(self, args, nargs, kwnames, params);
}
PyObject* namespaces_open_or_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("open_or_create", {"name"}, 1);
  return namespaces_make<&ice::Namespaces::open_or_create>(self, args, nargs, kwnames, params);
}
PyObject* namespaces_repr(PyObject* self) {
  return guard([&]() -> PyObject* { return to_text(level_repr("Namespaces", level_of<PyNamespaces>(self))); });
}

// The same three methods with `true`, which lists tables. `values` and `items` open each table as
// the walk reaches it; `table_keys` opens none.
TM_LEVEL_ITERATOR_METHOD(table_keys, PyTables, PyNames, true, Yield::Names, g_names_type)
TM_LEVEL_ITERATOR_METHOD(table_values, PyTables, PyTableIterator, true, Yield::Values, g_table_iterator_type)
TM_LEVEL_ITERATOR_METHOD(table_items, PyTables, PyTableIterator, true, Yield::Items, g_table_iterator_type)

#undef TM_LEVEL_ITERATOR_METHOD

PyObject* tables_iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    return level_iterator<PyNames>(level_of<PyTables>(self), true, Yield::Names, g_names_type);
  });
}
Py_ssize_t tables_len(PyObject* self) {
  return guard_number([&] { return level_length(level_of<PyTables>(self), true); });
}
int tables_contains(PyObject* self, PyObject* key) {
  return guard_number([&] { return level_contains(level_of<PyTables>(self), key, ice::EntryKind::Table); });
}
PyObject* tables_getitem(PyObject* self, PyObject* key) {
  return guard([&]() -> PyObject* {
    std::string_view name;
    if (!name_argument(key, &name)) return nullptr;
    const PyTables& level = level_of<PyTables>(self);
    PyCatalog& c = catalog_of(level.catalog.ptr());
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    Result<ice::Table> table = ice::Catalog::table_at(view_at(level), name);
    // Opening is the lookup: the table is loaded here, and one that is missing becomes a
    // `KeyError`. A table that is there but cannot be opened gives a `ValueError`, so the two
    // cases stay apart for the caller.
    if (!table.ok()) return raise_lookup(table.error());
    return table_into_python(std::move(table).value());
  });
}

template <Result<ice::Table> (*Make)(const ice::CatalogView&, std::string_view, Field)>
PyObject* tables_make(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      const Params& params) {
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!name_argument(a[0], &name)) return nullptr;
    // The schema is converted before the borrow is taken and before storage is asked, so a bad
    // schema is refused even when `open_or_create` would have found an existing table. It is moved
    // into the core call and is empty afterwards.
    std::optional<Field> schema = extract_schema_field(a[1], "row");
    if (!schema) return nullptr;
    const PyTables& level = level_of<PyTables>(self);
    PyCatalog& c = catalog_of(level.catalog.ptr());
    SharedBorrow borrow(c.flag);
    if (!borrow) return nullptr;
    Result<ice::Table> made = Make(view_at(level), name, std::move(*schema));
    if (!made.ok()) return raise_as_value_error(made.error());
    return table_into_python(std::move(made).value());
  });
}
PyObject* tables_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("create", {"name", "schema"}, 2);
  return tables_make<&ice::Tables::create>(self, args, nargs, kwnames, params);
}
PyObject* tables_open_or_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("open_or_create", {"name", "schema"}, 2);
  return tables_make<&ice::Tables::open_or_create>(self, args, nargs, kwnames, params);
}
PyObject* tables_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    const PyTables& level = level_of<PyTables>(self);
    // Passes the level's name along, so the table name is read relative to this view, while
    // `Catalog.append` counts from the warehouse. The references point into `self`, which the
    // caller keeps alive during the call.
    return write_by_name(level.catalog, level.parent, args, nargs, kwnames, NamedWrite::Append);
  });
}
PyObject* tables_overwrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    const PyTables& level = level_of<PyTables>(self);
    return write_by_name(level.catalog, level.parent, args, nargs, kwnames, NamedWrite::Overwrite);
  });
}
PyObject* tables_repr(PyObject* self) {
  return guard([&]() -> PyObject* { return to_text(level_repr("Tables", level_of<PyTables>(self))); });
}

// ---- the iterators ----

PyObject* iterator_self(PyObject* self) {
  // One function serves all three iterator classes by reading the instance as their common base.
  // That relies on `PyLevelIterator` being the first and only base of each. The shared borrow is
  // refused while a step is running, since the step holds the flag exclusively.
  PyLevelIterator& it = *nb::inst_ptr<PyLevelIterator>(self);
  SharedBorrow borrow(it.flag);
  if (!borrow) return nullptr;
  Py_INCREF(self);
  return self;
}

template <class Iterator>
PyObject* iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    Iterator& it = *nb::inst_ptr<Iterator>(self);
    // A step moves the cursor, so it needs the iterator to itself: a second step started while one
    // is running is refused instead of advancing the same position twice.
    ExclusiveBorrow borrow(it.flag);
    if (!borrow) return nullptr;
    Result<std::optional<std::string>> next = ::tessmar::iobase::fused_next(it.names);
    if (!next.ok()) return raise_as_value_error(next.error());
    // Null with no exception set is how a next slot reports the end, which Python turns into
    // `StopIteration`. The other null answers in this function come with an exception already set.
    if (!next->has_value()) return nullptr;
    const std::string& name = **next;
    nb::object value;
    // Names are answered before anything is opened, so `keys()` costs only the listing. This
    // return also covers the whole `PyNames` class, for which the code below is compiled but not
    // reached.
    if (it.yield == Yield::Names) return to_text(name);
    if constexpr (std::is_same_v<Iterator, PyTableIterator>) {
      PyCatalog& c = catalog_of(it.catalog.ptr());
      // The catalog is borrowed for this step only, on top of the iterator's own exclusive borrow.
      // The view is rebuilt from the stored parent each time, because the iterator keeps the
      // level's name and not a core view.
      SharedBorrow catalog_borrow(c.flag);
      if (!catalog_borrow) return nullptr;
      ice::CatalogView view = c.catalog.view();
      view.parent = it.parent;
      // A failure here is this entry's alone: the walk goes on after it.
      Result<ice::Table> table = ice::Catalog::table_at(view, name);
      // The cursor has already moved past this name, so the next call takes the following entry. A
      // table removed between being listed and being opened shows up here as a `KeyError`.
      if (!table.ok()) return raise_lookup(table.error());
      value = nb::steal(table_into_python(std::move(table).value()));
    } else {
      // Building a namespace object reads no storage, so this branch needs no catalog borrow and
      // cannot fail on the entry's contents.
      value = nb::steal(child_namespace(it.parent, name, it.catalog));
    }
    if (!value.is_valid()) return nullptr;
    if (it.yield == Yield::Values) return value.release().ptr();
    nb::object key = nb::steal(to_text(name));
    if (!key.is_valid()) return nullptr;
    // `PyTuple_Pack` takes references of its own, so `key` and `value` release theirs as usual on
    // return.
    return PyTuple_Pack(2, key.ptr(), value.ptr());
  });
}

// ---- tables of members ----

PyMethodDef g_catalog_methods[] = {
    method_def("namespace", catalog_namespace,
               "namespace($self, name)\n--\n\nThe Namespace view of a dotted name; nothing is read until it is "
               "used, so a bad or missing name fails only then."),
    method_def("table", catalog_table,
               "table($self, name)\n--\n\nOpen the table a dotted name addresses.\n\nThe one-call form of "
               "`catalog.tables[name]`, raising the lookup's own `ValueError` rather than `KeyError`."),
    method_def("append", catalog_append,
               "append($self, name, data, *, options=None)\n--\n\n"
               "Append rows to the table a dotted name addresses, creating it from the rows' schema on first "
               "write.\n\nReturns the table after the append; `options` live on the returned object alone. A "
               "write that fails after creating its table leaves the new, empty table in place."),
    method_def("overwrite", catalog_overwrite,
               "overwrite($self, name, data, *, options=None)\n--\n\n"
               "Replace every row of the table a dotted name addresses, creating it from the rows' schema on "
               "first write.\n\nThe rows land as one overwrite snapshot; the previous snapshot stays readable. "
               "Returns the table after the overwrite; `options` live on the returned object alone. A write that "
               "fails after creating its table leaves the new, empty table in place."),
    method_def("update_properties", catalog_update_properties,
               "update_properties($self, updates=None, removes=None)\n--\n\n"
               "Set and remove catalog properties as one whole-document write.\n\nUpdates land first, so a key "
               "named by both ends up removed. The document is read, changed and written whole: concurrent "
               "updates are last-writer-wins. Keys under the reserved ICEBERG: prefix are refused."),
    {nullptr, nullptr, 0, nullptr},
};
// The null in each setter position makes the attribute read-only. Each access runs the getter
// again: `properties` is read from storage every time, and `tables` gives a new view object on
// every use.
PyGetSetDef g_catalog_getsets[] = {
    {"warehouse", catalog_get_warehouse, nullptr, "A new handle of the warehouse location.", nullptr},
    {"namespaces", catalog_get_namespaces, nullptr, "The namespaces directly below the warehouse.", nullptr},
    {"tables", catalog_get_tables, nullptr,
     "The tables directly below the warehouse; indexing also takes fully dotted names.", nullptr},
    {"properties", catalog_get_properties, nullptr,
     "The catalog's properties, ascending by key (empty without a document).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot g_catalog_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(catalog_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_repr, reinterpret_cast<void*>(catalog_repr)},
    {0, nullptr},
};

PyMethodDef g_namespace_methods[] = {
    method_def("update_properties", namespace_update_properties,
               "update_properties($self, updates=None, removes=None)\n--\n\n"
               "Set and remove this namespace's properties as one whole-document write.\n\nThe namespace must "
               "exist unless there is nothing to change; concurrent updates are last-writer-wins."),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef g_namespace_getsets[] = {
    {"name", namespace_get_name, nullptr, "The full dotted name, counted from the warehouse.", nullptr},
    {"tables", namespace_get_tables, nullptr, "The tables directly in this namespace.", nullptr},
    {"namespaces", namespace_get_namespaces, nullptr, "The namespaces directly in this namespace.", nullptr},
    {"properties", namespace_get_properties, nullptr,
     "This namespace's properties, ascending by key (empty without a document).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// No constructor slot is listed here, nor for the other views and iterators. Their instances come
// from `new_instance` in the functions above, which supply the name and catalog that the methods
// rely on.
PyType_Slot g_namespace_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(namespace_repr)},
    {0, nullptr},
};

PyMethodDef g_namespaces_methods[] = {
    method_def("keys", keys, "keys($self)\n--\n\nThe names of the child namespaces, read lazily."),
    method_def("values", values, "values($self)\n--\n\nThe child namespaces, read lazily."),
    method_def("items", items, "items($self)\n--\n\nThe (name, Namespace) pairs of the children, read lazily."),
    method_def("create", namespaces_create,
               "create($self, name)\n--\n\nCreate a namespace; any existing entry at the name is an error."),
    method_def("open_or_create", namespaces_open_or_create,
               "open_or_create($self, name)\n--\n\nThe namespace, its folder created when nothing is there."),
    {nullptr, nullptr, 0, nullptr},
};
// The length is given in both its mapping and sequence forms, with one function behind them. The
// containment slot matters for cost and meaning: without it, `in` would fall back to walking the
// names one by one, whereas this asks about a single entry. Indexing is defined only in the
// mapping form, so keys arrive as objects and not as integers.
PyType_Slot g_namespaces_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(namespaces_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(namespaces_iter)},
    {Py_mp_length, reinterpret_cast<void*>(namespaces_len)},
    {Py_sq_length, reinterpret_cast<void*>(namespaces_len)},
    {Py_sq_contains, reinterpret_cast<void*>(namespaces_contains)},
    {Py_mp_subscript, reinterpret_cast<void*>(namespaces_getitem)},
    {0, nullptr},
};

PyMethodDef g_tables_methods[] = {
    method_def("keys", table_keys, "keys($self)\n--\n\nThe names of the tables of this level, read lazily."),
    method_def("values", table_values, "values($self)\n--\n\nThe tables of this level, each opened when reached."),
    method_def("items", table_items,
               "items($self)\n--\n\nThe (name, Table) pairs of this level, each table opened when reached."),
    method_def("create", tables_create,
               "create($self, name, schema)\n--\n\nCreate a table; any existing entry at the name is an error."),
    method_def("open_or_create", tables_open_or_create,
               "open_or_create($self, name, schema)\n--\n\nThe table, created with `schema` when nothing is "
               "there."),
    method_def("append", tables_append,
               "append($self, name, data, *, options=None)\n--\n\nAppend rows to the named table of this level, "
               "creating it from the rows' schema on first write."),
    method_def("overwrite", tables_overwrite,
               "overwrite($self, name, data, *, options=None)\n--\n\nReplace every row of the named table of "
               "this level, creating it from the rows' schema on first write."),
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot g_tables_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(tables_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(tables_iter)},
    {Py_mp_length, reinterpret_cast<void*>(tables_len)},
    {Py_sq_length, reinterpret_cast<void*>(tables_len)},
    {Py_sq_contains, reinterpret_cast<void*>(tables_contains)},
    {Py_mp_subscript, reinterpret_cast<void*>(tables_getitem)},
    {0, nullptr},
};

// Returning itself from the iter slot lets an iterator stand directly in a `for` loop. The next
// slot must name the instantiation for the same type the class is bound to, as the instance memory
// is read as that type without a check.
PyType_Slot g_names_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(iterator_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next<PyNames>)},
    {0, nullptr},
};
PyType_Slot g_namespace_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(iterator_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next<PyNamespaceIterator>)},
    {0, nullptr},
};
PyType_Slot g_table_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(iterator_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next<PyTableIterator>)},
    {0, nullptr},
};

template <class T>
bool add_class(PyObject* module, const char* name, PyType_Slot* slots, const char* doc, PyTypeObject** out,
               PyMethodDef* methods = nullptr, PyGetSetDef* getsets = nullptr) {
  // The slots go in while the class is created; methods and properties are added to the finished
  // type afterwards. The pointer is stored before those additions, so after a failure it may
  // already be set although the class is incomplete.
  nb::class_<T> cls(nb::handle(module), name, nb::type_slots(slots), doc);
  *out = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // Null tables are skipped, which is how the iterator classes and the two views without
  // properties use the defaults. The chain stops at the first failure. Each class is made
  // unhashable as its last step, so none of these objects can serve as a dict key or set member.
  return (methods == nullptr || add_methods(cls.ptr(), methods)) &&
         (getsets == nullptr || add_getsets(cls.ptr(), getsets)) && set_unhashable(cls.ptr());
}

}  // namespace

bool register_iceberg_catalog(PyObject* module) {
  // `Catalog` stands for the whole group: a positive answer means the classes were made earlier, a
  // negative one is an error, and zero goes on to create them. In the first case the remaining
  // types are taken from the global pointers and added to this module, so every module shares the
  // same classes.
  if (int added = add_existing_class<PyCatalog>(module, "Catalog")) {
    if (added < 0) return false;
    for (const char* name : {"Namespace", "Namespaces", "Tables", "IcebergNames", "IcebergNamespaceIterator",
                             "IcebergTableIterator"}) {
      // The comparison goes through `std::string_view` because comparing two `const char*` would
      // compare addresses. The last branch catches whatever did not match, so a name added to the
      // list without its own branch would be exported as the table iterator.
      PyTypeObject* type = name == std::string_view("Namespace")                  ? g_namespace_type
                           : name == std::string_view("Namespaces")               ? g_namespaces_type
                           : name == std::string_view("Tables")                   ? g_tables_type
                           : name == std::string_view("IcebergNames")             ? g_names_type
                           : name == std::string_view("IcebergNamespaceIterator") ? g_namespace_iterator_type
                                                                                  : g_table_iterator_type;
      // Adds a reference for the module and leaves the global pointer as it was, so there is
      // nothing to release on either outcome.
      if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) != 0) return false;
    }
    return true;
  }
  // Runs only when the classes do not exist yet. The `&&` chain creates them in order and stops at
  // the first that fails. A class added here must also join the name list above, or it will be
  // absent from any module registered later.
  return run_register_step(module, [](PyObject* module) {
    return add_class<PyCatalog>(module, "Catalog", g_catalog_slots,
                                "Catalog(warehouse)\n--\n\nIceberg tables reached by dotted name in a warehouse "
                                "folder.\n\nConstructing one touches no storage; every view and lookup answers "
                                "from storage when it is asked.",
                                &g_catalog_type, g_catalog_methods, g_catalog_getsets) &&
           add_class<PyNamespace>(module, "Namespace", g_namespace_slots, "One namespace of a catalog.",
                                  &g_namespace_type, g_namespace_methods, g_namespace_getsets) &&
           add_class<PyNamespaces>(module, "Namespaces", g_namespaces_slots,
                                   "The namespaces of one catalog level, a lazy view.\n\n`len` walks the level.",
                                   &g_namespaces_type, g_namespaces_methods) &&
           add_class<PyTables>(module, "Tables", g_tables_slots,
                               "The tables of one catalog level, a lazy view.\n\n`len` walks the level.",
                               &g_tables_type, g_tables_methods) &&
           add_class<PyNames>(module, "IcebergNames", g_names_slots, "The names of a catalog level, read lazily.",
                              &g_names_type) &&
           add_class<PyNamespaceIterator>(module, "IcebergNamespaceIterator", g_namespace_iterator_slots,
                                          "The namespaces of a catalog level, read lazily.",
                                          &g_namespace_iterator_type) &&
           add_class<PyTableIterator>(module, "IcebergTableIterator", g_table_iterator_slots,
                                      "The tables of a catalog level, each opened when reached.",
                                      &g_table_iterator_type);
  });
}

}  // namespace tessmar::py::iceberg
