// The identity of `Field`: comparisons, equality with and without metadata,
// layout equality, Python and stable hashes, copies and the text forms.
#include <nanobind/nanobind.h>

#include <compare>
#include <string>

#include "digest/field_hash.h"
#include "field/object.h"
#include "lib/host.h"
#include "xxhash/xxhash.h"

namespace nb = nanobind;

namespace tessmar::py::field {
namespace {

// Hashes the compact display text, so a change to that text changes the digest. Both the Python
// hash and stable_hash start from it, which lets stable_hash reuse the value cached by hash.
std::uint64_t display_digest(const Field& field) { return xxhash::xxh3_64(field.display()); }

// Compares two Field objects under a read of the left one. For anything it cannot answer it
// returns NotImplemented, which lets Python try the other operand's method.
PyObject* richcompare(PyObject* self, PyObject* other, int op) {
  return read_field(self, [&](const PyField& a) -> PyObject* {
    PyField* b = field_object(other);
    // The six comparison codes run from Py_LT, 0, to Py_GE, 5, so the range test accepts exactly
    // those.
    if (b == nullptr || op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    // An object compared with itself keeps this value: == and <= hold, while < and != do not. It
    // also avoids borrowing the same object a second time.
    std::strong_ordering order = std::strong_ordering::equal;
    if (b != &a) {
      // Never wait on the other operand: a writer holding it makes the comparison not ours to answer.
      if (!b->borrow.try_shared()) Py_RETURN_NOTIMPLEMENTED;
      // Equality alone skips the ordering walk.
      if (op == Py_EQ || op == Py_NE) {
        // For == and != only equal or not equal matters, so less simply stands for different and
        // says nothing about order.
        order = a.field == b->field ? std::strong_ordering::equal : std::strong_ordering::less;
      } else {
        order = Field::compare(a.field, b->field);
      }
      // This borrow is released by hand, as no guard object holds it, so a return added between
      // taking it and this line would leave the operand marked as shared.
      b->borrow.release_shared();
    }
    // Turns the ordering into the answer for the operator: less makes <, <= and != true.
    return PyBool_FromLong(order_holds(op, order));
  });
}

// Hashing freezes the object first: a value whose hash could change would be
// lost in every set and dict holding it.
Py_hash_t hash(PyObject* self) {
  PyField& object = field_self(self);
  // Hashing writes the mark and the cached digest, so it needs the exclusive borrow although it
  // looks like a read.
  ExclusiveBorrow borrow(object.borrow);
  // A hash function reports failure to CPython by returning -1 with an error set.
  if (!borrow) return -1;
  // Set before the digest is computed, so the mark stays even if the computation runs out of
  // memory.
  object.hashed = true;
  try {
    // The digest is computed once and reused by later calls and by stable_hash. Code that changes
    // the field must not leave a digest marked as known.
    if (!object.digest_known) {
      object.digest = display_digest(object.field);
      object.digest_known = true;
    }
    return python_hash(object.digest);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}

// Accepts an optional flag that decides whether metadata counts. The other operand is converted to
// its own copy first, then the flag is read, so a bad operand is reported before a bad flag.
PyObject* equals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("equals", {"other", "with_metadata"}, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_field(self, [&](const PyField& left) -> PyObject* {
    // The receiver itself is not copied: it equals itself whatever the flag.
    std::optional<Field> right;
    // Identity is decided by comparing addresses. When it holds, the conversion in the next
    // condition is skipped and right stays empty.
    const bool itself = field_object(a[0]) == &left;
    if (!itself && !host::argument("other", [&] { return (right = field_from_python(a[0])).has_value(); })) {
      return nullptr;
    }
    bool with_metadata = true;
    // The flag is read even when both operands are the same object, so a value of the wrong type
    // fails either way.
    if (!host::optional_boolean(a[1], "with_metadata", &with_metadata)) return nullptr;
    // The short circuit also protects the dereference: right holds a value only when the operand
    // is a different object.
    return PyBool_FromLong(itself || Field::equals(left.field, *right, with_metadata));
  });
}

// Ignores metadata by comparing only the name, the nullability and the nested data type.
PyObject* layout_eq(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("layout_eq", {"other"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_field(self, [&](const PyField& left) -> PyObject* {
    if (field_object(a[0]) == &left) Py_RETURN_TRUE;
    // An empty result means the operand could not be read as a field, with the Python error
    // already set.
    std::optional<Field> right = extract_field(a[0]);
    if (!right) return nullptr;
    const Field& x = left.field;
    // The two cheap comparisons come first, so fields that differ in name or nullability never
    // reach the walk through nested types.
    return PyBool_FromLong(x.name() == right->name() && x.nullable() == right->nullable() &&
                           DataType::layout_eq(x.dtype(), right->dtype(), true));
  });
}

// Shared by the methods that take no arguments: it rejects stray arguments, then runs the callback
// on the field under read_field.
template <class F>
PyObject* no_argument_reader(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, F&& answer) {
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_field(self, std::forward<F>(answer));
}

PyObject* identity_stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("stable_hash", {}, 0);
  return no_argument_reader(params, self, args, nargs, kwnames, [](const PyField& f) {
    // Reuses the digest if hash has stored one, and otherwise computes it without storing it,
    // because the field is only read here. Both ways give the same number, and unlike hash this
    // call does not mark the field as hashed.
    return PyLong_FromUnsignedLongLong(f.digest_known ? f.digest : display_digest(f.field));
  });
}

PyObject* stable_layout_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("stable_layout_hash", {}, 0);
  return no_argument_reader(params, self, args, nargs, kwnames, [](const PyField& f) {
    // Computed anew on each call, since the cached digest covers the display text and not the
    // layout alone.
    return PyLong_FromUnsignedLongLong(digest::field_layout_hash(f.field));
  });
}

// The frozen mark is passed on but the hashed mark is not, so a copy of a field that was hashed
// but not frozen can still be changed.
PyObject* identity_copy_of(const PyField& f) { return new_field(f.field, f.frozen); }

// The core field is immutable where shared, so a deep copy is the same O(1) copy.
PyObject* copy_self(PyObject* self) { return read_field(self, identity_copy_of); }

// The flag asks for the indented form. Both pretty and _repr_pretty_ use this, so they show the
// same text.
std::string readable_text(const Field& field) {
  std::string out;
  field.fmt_display(out, true);
  return out;
}

PyObject* str(PyObject* self) {
  return read_field(self, [](const PyField& f) { return to_str(f.field.display()); });
}

// Wraps the compact text in a call to Field.from_str, quoted so that special characters in it stay
// inside the string.
PyObject* repr(PyObject* self) {
  return read_field(self, [](const PyField& f) {
    return to_str("Field.from_str(" + quoted_form(f.field.display()) + ")");
  });
}

PyObject* pretty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("pretty", {}, 0);
  return no_argument_reader(params, self, args, nargs, kwnames,
                            [](const PyField& f) { return to_str(readable_text(f.field)); });
}

// Follows IPython's pretty-printer protocol: the text goes to the printer through its text method,
// and the return value is None.
PyObject* repr_pretty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("_repr_pretty_", {"printer", "_cycle"}, 2);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_field(self, [&](const PyField& f) -> PyObject* {
    bool cycle = false;
    // The flag is only checked for its type. Its value changes nothing, because the text is built
    // natively from the field and not by recursion through the printer.
    if (!host::argument("_cycle", [&] { return host::boolean(a[1], &cycle); })) return nullptr;
    nb::object text = nb::steal(to_str(readable_text(f.field)));
    if (!text.is_valid()) return nullptr;
    // What the printer returns is dropped; only an exception from it matters.
    nb::object done = nb::steal(PyObject_CallMethod(a[0], "text", "O", text.ptr()));
    if (!done.is_valid()) return nullptr;
    Py_RETURN_NONE;
  });
}

// The last entry must stay null, as it marks the end of the table.
PyMethodDef g_identity_methods[] = {
    method_def("equals", equals,
               "equals($self, other, with_metadata=True)\n--\n\n"
               "Compare recursively, optionally ignoring metadata on every Field."),
    method_def("layout_eq", layout_eq,
               "layout_eq($self, other)\n--\n\n"
               "Compare name, nullability, and nested layout, ignoring all metadata.\n\n"
               "`other` may be a Field, a field string, a dataclass or a PyArrow Field."),
    method_def("stable_hash", identity_stable_hash,
               "stable_hash($self)\n--\n\n"
               "The cross-language hash of the compact text: XXH3-64, seed 0."),
    method_def("stable_layout_hash", stable_layout_hash,
               "stable_layout_hash($self)\n--\n\n"
               "The cross-language hash of name, datatype, and nullability alone."),
    method_def("__copy__", copy_method<copy_self>,
               "__copy__($self)\n--\n\n"
               "A copy that keeps the frozen mark and can be hashed or changed on its own."),
    method_def("__deepcopy__", deepcopy_method<copy_self>,
               "__deepcopy__($self, _memo)\n--\n\n"
               "The same as `__copy__`: the parts a field shares are never changed in place."),
    method_def("pretty", pretty,
               "pretty($self)\n--\n\n"
               "A readable, indented rendering of this value and everything under it.\n\n"
               "`str` and `repr` stay the compact constructor form, which round-trips\n"
               "through `from_str`."),
    method_def("_repr_pretty_", repr_pretty,
               "_repr_pretty_($self, printer, _cycle)\n--\n\n"
               "The readable rendering, for `IPython` and notebook cells."),
    {nullptr, nullptr, 0, nullptr},
};

// Comparison, hash and text forms are type slots, so they are passed next to the method table. The
// hash is given along with the comparison because a CPython type that defines comparison alone
// does not inherit a hash.
const MemberFamily g_identity_family([](PyObject* type) { return add_methods(type, g_identity_methods); },
                            {
                                {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
                                {Py_tp_hash, reinterpret_cast<void*>(hash)},
                                {Py_tp_str, reinterpret_cast<void*>(str)},
                                {Py_tp_repr, reinterpret_cast<void*>(repr)},
                            });

}  // namespace
}  // namespace tessmar::py::field
