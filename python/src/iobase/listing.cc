// The Python iterator `Listing` over a core listing, and the members of
// `IOBase` that answer one: `iterdir`, `ls`, iteration, `glob`, `rglob` and
// `children_where`. A `Listing` owns its listing, so it outlives the handle
// object it came from; each step takes it exclusively. The interpreter stays
// held (the walks reach Python file systems on this thread) except for the
// kinds that release it around their calls: an object store's page may come
// from a server in this same process.
#include "lib/instance.h"
#include "iobase/iobase.h"
#include "iobase/conversions.h"

#include <nanobind/nanobind.h>

#include <string>
#include <utility>
#include <vector>

#include "iobase/hierarchy/listing.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using ::tessmar::iobase::ChildListing;
using ::tessmar::iobase::PartitionPair;

// State behind one Python iterator. `listing_from` makes the core listing, `make_listing` moves it
// in here, and `listing_next` then advances it one entry per call under `borrow`. Nothing refers
// back to the handle object the listing was made from.
struct Listing {
  ChildListing listing;
  // Held for the whole of a step. It matters most when the step releases the interpreter, because
  // another Python thread can then call `next` on the same object while `listing` is being
  // advanced.
  BorrowFlag borrow;
  // Settled once, from the handle, when the listing is made. The steps have no handle left to ask,
  // so the answer has to be stored.
  bool releases = false;
};

// Answers the same object, so a second `for` over a half-drained listing goes on from where the
// first stopped instead of starting again.
PyObject* listing_iter(PyObject* self) { return Py_NewRef(self); }

// One step of the iterator protocol, with three outcomes: a wrapped handle, null with an exception
// set for a core failure, or plain null at the end.
PyObject* listing_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    Listing& it = *nb::inst_ptr<Listing>(self);
    ExclusiveBorrow hold(it.borrow);
    if (!hold) return nullptr;
    // The lambda exists to bound the life of `ReleaseIf` to the core call. The interpreter is held
    // again by the time the result is inspected, which the error conversion and the wrapping below
    // need because they create Python objects.
    auto item = [&] {
      ReleaseIf release(it.releases);
      return ::tessmar::iobase::fused_next(it.listing);
    }();
    if (!item.ok()) return error_to_python(item.error());
    // Null with no exception set is how `tp_iternext` reports the end, and Python turns it into
    // `StopIteration`.
    if (!item->has_value()) return nullptr;
    // The first `*` opens the result and the second the optional, both checked above. The handle
    // is moved out, so the new Python object becomes its owner.
    return wrap_handle(handles::into_declared_media(std::move(**item)));
  });
}

PyType_Slot g_listing_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(listing_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(listing_next)},
    {0, nullptr},
};

// Builds the Python object in nanobind's separate steps: allocate raw storage, construct the C++
// value in it, then mark it ready. Answers a new reference, or null if the allocation failed.
PyObject* make_listing(ChildListing listing, bool releases) {
  nb::object object = nb::inst_alloc(nb::type<Listing>());
  if (!object.is_valid()) return nullptr;
  // `inst_alloc` leaves the storage unconstructed, so placement new has to run before any field is
  // assigned.
  Listing* it = new (nb::inst_ptr<Listing>(object)) Listing();
  it->listing = std::move(listing);
  it->releases = releases;
  // Comes after the construction because from here on nanobind treats the value as live and runs
  // its destructor when the Python object dies. Without this call the core listing would never be
  // destroyed.
  nb::inst_mark_ready(object);
  return object.release().ptr();
}

// Raises a failed result before any Python object is allocated. Both paths use the Python API, so
// the interpreter must be held here.
PyObject* listing_of(Result<ChildListing> listing, bool releases) {
  if (!listing.ok()) return error_to_python(listing.error());
  return make_listing(std::move(*listing), releases);
}

// A listing of the handle made by `make`, released around as the kind asks:
// a path may settle its role with a request before the first pull.
template <class Make>
PyObject* listing_from(PyObject* self, Make make) {
  return read_core(self, [&](const CoreHandle& h) {
    // Asked before `make` runs, and used twice: for the call that makes the listing and, stored in
    // the object, for each later step.
    const bool releases = releases_interpreter(h);
    Result<ChildListing> made = [&]() -> Result<ChildListing> {
      ReleaseIf release(releases);
      // `make` may run here without the interpreter, so the callables given to `listing_from` must
      // work on plain C++ values and touch no Python object.
      return make(h);
    }();
    return listing_of(std::move(made), releases);
  });
}

// Reads an optional boolean argument. A null `given` means it was left out, which succeeds with
// `*out` false; otherwise the answer is that of `arg_bool`, and false tells the caller to return
// null.
bool flag(PyObject* given, const char* name, bool* out) {
  *out = false;
  return given == nullptr || arg_bool(given, name, out);
}

PyObject* children_listing(PyObject* self, bool recursive, bool include_private) {
  return listing_from(self, [&](const CoreHandle& h) -> Result<ChildListing> {
    return h.children(recursive, include_private);
  });
}

PyObject* iterdir(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("iterdir", {"include_private"}, 0);
    Args<1> a;
    bool include_private = false;
    // The order of the `||` chain matters: the slots are read only once `parse` has succeeded, and
    // the first failure ends the call.
    if (!params.parse(args, nargs, kwnames, a.slot) || !flag(a[0], "include_private", &include_private)) return nullptr;
    // The same listing as `ls` with `recursive` false, so `iterdir()` and `ls()` walk alike.
    return children_listing(self, false, include_private);
  });
}

PyObject* ls(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("ls", {"recursive", "include_private"}, 0);
    Args<2> a;
    bool recursive = false, include_private = false;
    if (!params.parse(args, nargs, kwnames, a.slot) || !flag(a[0], "recursive", &recursive) ||
        !flag(a[1], "include_private", &include_private)) {
      return nullptr;
    }
    return children_listing(self, recursive, include_private);
  });
}

template <bool Recursive>
PyObject* glob_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // Each instantiation of the template has its own static, so `glob` and `rglob` parse under
    // their own names.
    static const Params params(Recursive ? "rglob" : "glob", {"pattern", "include_private"}, 1);
    Args<2> a;
    std::string_view pattern;
    bool include_private = false;
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_str(a[0], "pattern", &pattern) ||
        !flag(a[1], "include_private", &include_private)) {
      return nullptr;
    }
    const std::string text = Recursive ? "**/" + std::string(pattern) : std::string(pattern);
    return listing_from(self, [&](const CoreHandle& h) { return h.glob(text, include_private); });
  });
}

// One text of a filter pair; `TypeError` for anything but `str`.
bool pair_text(PyObject* object, const char* what, std::string* out) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "filters %s must be str, not %s", what, Py_TYPE(object)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  // Null here means the text has no UTF-8 form, as with a lone surrogate, and the exception is
  // already set.
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) return false;
  // The buffer belongs to the `str` object, so it is copied. Passing the size keeps any embedded
  // null characters, where a plain C string copy would stop at the first.
  out->assign(text, static_cast<std::size_t>(size));
  return true;
}

// The pairs of a `dict` in its order, or of a sequence of 2-tuples of `str`.
bool filter_pairs(PyObject* filters, std::vector<PartitionPair>* out) {
  // On failure `out` may already hold the pairs read before the bad one, so a caller must drop it
  // when this answers false.
  if (PyDict_Check(filters)) {
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // `PyDict_Next` lends its key and value and needs the dict to keep its size during the walk.
    // The loop body only type-checks and copies text.
    while (PyDict_Next(filters, &at, &key, &value)) {
      PartitionPair pair;
      if (!pair_text(key, "key", &pair.first) || !pair_text(value, "value", &pair.second)) return false;
      out->push_back(std::move(pair));
    }
    return true;
  }
  // `str` and `bytes` are sequences too, so they are refused by name. Otherwise an empty string
  // would count as zero pairs and select every leaf.
  if (PyUnicode_Check(filters) || PyBytes_Check(filters) || !PySequence_Check(filters)) {
    PyErr_Format(PyExc_TypeError, "filters must be a dict or a sequence of (str, str) tuples, not %s",
                 Py_TYPE(filters)->tp_name);
    return false;
  }
  const Py_ssize_t count = PySequence_Size(filters);
  if (count < 0) return false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    // `PySequence_GetItem` gives a new reference, and `steal` hands it to `item`, which drops it
    // on every way out of the loop body. An index that no longer exists, after the sequence
    // shrank, comes back as null with an exception.
    nb::object item = nb::steal(PySequence_GetItem(filters, i));
    if (!item.is_valid()) return false;
    if (!PyTuple_Check(item.ptr())) {
      PyErr_Format(PyExc_TypeError, "filters[%zd] must be a tuple of two str, not %s", i, Py_TYPE(item.ptr())->tp_name);
      return false;
    }
    // A wrong type is a `TypeError` but a wrong length a `ValueError`: `[("year",)]` reports that
    // filters[0] must hold 2 items, not 1. The check must precede the `PyTuple_GET_ITEM` calls
    // below, which do no bounds checking.
    if (PyTuple_GET_SIZE(item.ptr()) != 2) {
      PyErr_Format(PyExc_ValueError, "filters[%zd] must hold 2 items, not %zd", i, PyTuple_GET_SIZE(item.ptr()));
      return false;
    }
    PartitionPair pair;
    if (!pair_text(PyTuple_GET_ITEM(item.ptr(), 0), "key", &pair.first) ||
        !pair_text(PyTuple_GET_ITEM(item.ptr(), 1), "value", &pair.second)) {
      return false;
    }
    out->push_back(std::move(pair));
  }
  return true;
}

PyObject* children_where(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("children_where", {"filters", "include_private"}, 1);
    Args<2> a;
    bool include_private = false;
    if (!params.parse(args, nargs, kwnames, a.slot) || !flag(a[1], "include_private", &include_private)) return nullptr;
    std::vector<PartitionPair> filters;
    // The Python filters are turned into C++ strings here, while the interpreter is held, because
    // the callable below may run with it released.
    if (!filter_pairs(a[0], &filters)) return nullptr;
    return listing_from(self, [&](const CoreHandle& h) -> Result<ChildListing> {
      // Moves out of the captured vector, so this callable is good for one call only; a second
      // would see emptied filters.
      return h.children_where(std::move(filters), include_private);
    });
  });
}

// CPython reads the part before the "--" line as the signature shown by `inspect` and `help`, so
// that layout has to be kept when the text is edited.
constexpr const char* kGlobDoc =
    "glob($self, pattern, include_private=False)\n--\n\n"
    "The resources below that match `pattern`, as a lazy iterator.\n\n"
    "Pieces are separated by \"/\"; a piece holding \"*\", \"?\" or \"[\" is a glob\n"
    "piece (there is no escape) and \"**\" spans any number of folder levels.\n"
    "Names beginning with \".\" are skipped unless `include_private` is true.\n"
    "The pattern is joined as written, so \"..\" or a literal piece may name\n"
    "places outside this handle: do not pass patterns from untrusted input.";
constexpr const char* kRglobDoc =
    "rglob($self, pattern, include_private=False)\n--\n\n"
    "`glob` of \"**/\" followed by `pattern`: the matches at any depth, this\n"
    "level included. The pattern is joined as written, so \"..\" or a literal\n"
    "piece may name places outside this handle: do not pass patterns from\n"
    "untrusted input.";

// The entry with null fields ends the table, so new methods go before it.
PyMethodDef g_listing_methods[] = {
    method_def("iterdir", iterdir,
               "iterdir($self, include_private=False)\n--\n\nThe immediate children, as a lazy iterator."),
    method_def("ls", ls,
               "ls($self, recursive=False, include_private=False)\n--\n\n"
               "The children, and with `recursive` everything below, depth first; the walk\n"
               "runs as the iterator is drained."),
    method_def("glob", glob_method<false>, kGlobDoc),
    method_def("rglob", glob_method<true>, kRglobDoc),
    method_def("children_where", children_where,
               "children_where($self, filters, include_private=False)\n--\n\n"
               "The leaves at any depth whose location spells every (column, value)\n"
               "partition pair of `filters` (a dict, or a sequence of pairs of str); the\n"
               "first pair of a column in the path decides. No pairs: every leaf."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Unlike `listing_iter`, this makes a fresh listing each time, so every `for` over a handle starts
// from its first child.
PyObject* iobase_iter(PyObject* self) { return children_listing(self, false, false); }

bool add_listing_members(PyObject* type) { return add_methods(type, g_listing_methods); }

bool register_listing(PyObject* module) {
  // Zero means the class does not exist yet and registration goes on below. Any other value
  // settles the call: positive is success, negative failure.
  if (int added = add_existing_class<Listing>(module, "Listing")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    // `make_listing` looks this class up through `nb::type<Listing>()`, so it has to be registered
    // before any listing is made.
    nb::class_<Listing> listing(nb::handle(module), "Listing",
                                "The handles of a listing, one per step; a failure raises at the entry it\n"
                                "happened on, and the iterator is exhausted after it.",
                                nb::type_slots(g_listing_slots));
    return set_unhashable(listing.ptr());
  });
}

}  // namespace tessmar::py::iobase
