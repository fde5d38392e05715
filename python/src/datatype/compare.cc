// The comparisons, hashes and difference lines of `DataType`, and the
// `DifferenceIterator` class that hands the lines out one by one.
#include "datatype/compare.h"

#include <nanobind/nanobind.h>

#include <string>
#include <utility>

#include "datatype/object.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "wire/difference.h"
#include "xxhash/xxhash.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace datatype {
namespace {

// Compares and hashes DataType values and reports their differences as text lines. The left
// operand is read through read_datatype and the right one under its own borrow; equals and the
// difference methods work on a copy of the right one. show_diff joins the whole walk into one
// string, while show_diffs moves the walk into a PyDifferenceIterator that yields a line per call.
// hash and stable_hash use the same digest, but hash also caches it and marks the object.
// register_difference_iterator must run before show_diffs can create an iterator.
struct PyDifferenceIterator {
  PyDifferenceIterator(wire::Differences w, bool r) : walk(std::move(w)), return_equal(r) {}
  wire::Differences walk;
  bool return_equal;
  // Set once a string has been handed out, be it a line or the equal marker. It keeps the marker
  // from following real lines or from being repeated.
  bool emitted = false;
  // Guards the walk against use while another call is advancing it.
  BorrowFlag borrow;
};

// Null until register_difference_iterator stores the class; new_difference_iterator checks for
// that.
PyTypeObject* g_difference_iterator_type = nullptr;

// Hashes the display text, so types that print the same share a digest. Python needs equal objects
// to hash alike, so types that compare equal must also print alike. Changing the display format
// changes the values stable_hash returns.
std::uint64_t digest(const DataType& dtype) { return xxhash::xxh3_64(dtype.display()); }

PyObject* compare_boolean(bool value) { return PyBool_FromLong(value); }

PyObject* richcompare(PyObject* self, PyObject* other, int op) {
  return read_datatype(self, [&](const DataType& left) -> PyObject* {
    // Py_LT is 0 and Py_GE is 5, so values such as -1 or 6 are turned away before order_holds sees
    // them.
    if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    // NotImplemented lets Python try the other operand's method. If that declines too, == falls
    // back to identity and < raises TypeError.
    PyDataType* right = datatype_object(other);
    if (right == nullptr) Py_RETURN_NOTIMPLEMENTED;
    // Never wait on the other operand: a writer holding it makes the comparison not ours to answer.
    if (!right->borrow.try_shared()) Py_RETURN_NOTIMPLEMENTED;
    // Equality alone skips the ordering walk and answers shared children at once.
    const bool answer = op == Py_EQ   ? left == right->dtype
                        : op == Py_NE ? !(left == right->dtype)
                                      : order_holds(op, DataType::compare(left, right->dtype));
    right->borrow.release_shared();
    return compare_boolean(answer);
  });
}

// Hashing freezes the object first: a value whose hash could change would be
// lost in every set and dict holding it.
Py_hash_t hash(PyObject* self) {
  PyDataType* object = datatype_object(self);
  if (object == nullptr) {
    PyErr_SetString(PyExc_TypeError, "expected a DataType");
    return -1;
  }
  // Exclusive rather than shared, because hashing writes the hashed mark and the cached digest.
  ExclusiveBorrow borrow(object->borrow);
  if (!borrow) return -1;
  object->marks.hashed = true;
  try {
    // The cached digest is not recomputed, which holds only as long as a hashed object can no
    // longer be edited. A new way of changing dtype has to respect the mark set above.
    if (!object->digest_known) {
      object->digest = digest(object->dtype);
      object->digest_known = true;
    }
    // CPython reads -1 from this slot as an error, so it may be returned only with an exception
    // set.
    return python_hash(object->digest);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}

PyObject* compare_stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("stable_hash", {}, 0);
  // The method takes no arguments, but parse needs a slot array and C++ has no zero-length arrays.
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  // Returns the full unsigned 64-bit digest, computed afresh. Unlike hash it neither marks the
  // object nor touches the cache, so the type stays editable.
  return read_datatype(self, [](const DataType& t) { return PyLong_FromUnsignedLongLong(digest(t)); });
}

// An optional flag: absent or `None` keeps the default.
bool flag_argument(PyObject* o, const char* name, bool* out) {
  if (o == nullptr || o == Py_None) return true;
  return host::argument(name, [&] { return host::boolean(o, out); });
}

// The other operand of `equals` and the difference members, read under its own
// shared borrow; false with the exception set.
bool other_datatype(PyObject* o, DataType* out) {
  PyDataType* other = datatype_object(o);
  if (other == nullptr) return host::argument("other", [&] { return host::not_an_instance(o, "DataType"); });
  // Held just long enough to copy dtype. The comparison then runs on the copy, so a long
  // difference walk does not keep the other object borrowed.
  SharedBorrow borrow(other->borrow);
  if (!borrow) return false;
  *out = other->dtype;
  return true;
}

PyObject* equals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("equals", {"other", "with_metadata"}, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_datatype(self, [&](const DataType& left) -> PyObject* {
    DataType right;
    bool with_metadata = true;
    // Short-circuiting fixes the order of errors: a wrong other is reported before a wrong flag.
    if (!other_datatype(a[0], &right) || !flag_argument(a[1], "with_metadata", &with_metadata)) return nullptr;
    return compare_boolean(DataType::equals(left, right, with_metadata));
  });
}

// The checks and the walk `show_diffs` and `show_diff` share; `return_equal`
// keeps the caller's default unless given.
template <class F>
PyObject* with_differences(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, bool return_equal, F&& answer) {
  Args<3> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_datatype(self, [&](const DataType& left) -> PyObject* {
    DataType right;
    bool with_metadata = true;
    // Starts from the caller's default, false for show_diffs and true for show_diff. Two equal
    // types thus give an empty iterator from the first and the marker text from the second.
    bool equal_marker = return_equal;
    if (!other_datatype(a[0], &right) || !flag_argument(a[1], "with_metadata", &with_metadata) ||
        !flag_argument(a[2], "return_equal", &equal_marker)) {
      return nullptr;
    }
    // The local right is destroyed and the borrow on left ends when this returns, yet show_diffs
    // keeps the walk, so the walk must not refer back to either.
    return answer(wire::Differences::datatypes(left, right, with_metadata), equal_marker);
  });
}

PyObject* show_diffs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("show_diffs", {"other", "with_metadata", "return_equal"}, 1);
  return with_differences(params, self, args, nargs, kwnames, false,
                          [](wire::Differences walk, bool return_equal) {
                            return new_difference_iterator(std::move(walk), return_equal);
                          });
}

PyObject* show_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("show_diff", {"other", "with_metadata", "return_equal"}, 1);
  return with_differences(params, self, args, nargs, kwnames, true,
                          [](wire::Differences walk, bool return_equal) { return to_str(walk.join(return_equal)); });
}

PyMethodDef g_compare_methods[] = {
    method_def("equals", equals,
               "equals($self, other, with_metadata=True)\n--\n\n"
               "Compare recursively, optionally ignoring metadata on every child Field."),
    method_def("stable_hash", compare_stable_hash, "stable_hash($self)\n--\n\n"),
    method_def("show_diffs", show_diffs,
               "show_diffs($self, other, with_metadata=True, return_equal=False)\n--\n\n"
               "Iterate stable, terminal-readable recursive difference lines."),
    method_def("show_diff", show_diff,
               "show_diff($self, other, with_metadata=True, return_equal=True)\n--\n\n"
               "Join every recursive difference line.\n\n"
               "``return_equal`` reports the equal marker instead of an empty string when\n"
               "the two values match."),
    {nullptr, nullptr, 0, nullptr},
};

// Rich comparison and hash are installed together because CPython makes a type unhashable when it
// defines the first without the second.
const MemberFamily g_compare_family([](PyObject* type) { return add_methods(type, g_compare_methods); },
                            {
                                {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
                                {Py_tp_hash, reinterpret_cast<void*>(hash)},
                            });

// ---- DifferenceIterator -----------------------------------------------------

PyDifferenceIterator& difference_iterator_of(PyObject* self) {
  // inst_ptr makes no type check, so self must be a PyDifferenceIterator. The slots below satisfy
  // that, as they are installed on that class alone.
  return *nb::inst_ptr<PyDifferenceIterator>(nb::handle(self));
}

PyObject* difference_iterator_iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    SharedBorrow borrow(difference_iterator_of(self).borrow);
    if (!borrow) return nullptr;
    return Py_NewRef(self);
  });
}

PyObject* difference_iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PyDifferenceIterator& it = difference_iterator_of(self);
    // Taking a line advances the walk, so a second call arriving during the first is refused.
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    if (std::optional<std::string> line = it.walk.next_line()) {
      it.emitted = true;
      return to_str(*line);
    }
    // For equal types with return_equal set, the first call finds no line and returns the marker;
    // the second finds emitted true and ends. After one real line, the next empty read ends at
    // once.
    if (it.return_equal && !it.emitted) {
      it.emitted = true;
      return to_str(wire::kEqualMarker);
    }
    return nullptr;  // the end, without an exception
  });
}

PyType_Slot g_difference_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(difference_iterator_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(difference_iterator_next)},
    {0, nullptr},
};

}  // namespace

PyObject* new_difference_iterator(wire::Differences&& walk, bool return_equal) {
  if (g_difference_iterator_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the DifferenceIterator class is not registered");
    return nullptr;
  }
  return new_instance<PyDifferenceIterator>(g_difference_iterator_type, std::move(walk), return_equal);
}

}  // namespace datatype

bool register_difference_iterator(PyObject* module) {
  // A positive result means the class was added and a negative one that adding failed. Zero falls
  // through to creating the class.
  if (int added = add_existing_class<datatype::PyDifferenceIterator>(module, "DifferenceIterator")) {
    return added > 0;
  }
  return run_register_step(module, [](PyObject* module) {
    // No constructor is bound, so Python code cannot create instances; they come from
    // new_difference_iterator.
    nb::class_<datatype::PyDifferenceIterator> cls(
        nb::handle(module), "DifferenceIterator", nb::type_slots(datatype::g_difference_iterator_slots), nb::is_final(),
        "Owning lazy iterator over stable native schema-difference lines.");
    datatype::g_difference_iterator_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py
