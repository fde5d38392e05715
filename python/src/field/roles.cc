// Partition and digest roles of a field and of the children of a struct root:
// marks carried as metadata, so they survive Arrow, files and other runtimes.
#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "field/children.h"
#include "field/object.h"
#include "lib/host.h"
#include "value/canonical.h"

namespace nb = nanobind;

namespace tessmar::py::field {
namespace {

// Copies of the struct children that pass `keep`; none for another kind.
template <class Keep>
std::vector<Field> struct_children(const Field& field, Keep keep) {
  std::vector<Field> kept;
  // A field that is not a struct yields an empty vector, not an error. The getters built on this
  // helper therefore answer an empty list or 0 for such a field instead of raising.
  if (field.kind() != DataTypeTag::Struct) return kept;
  for (const Field& child : field.dtype().children()) {
    // Kept children stay in declaration order, because the loop walks the datatype's children once
    // and appends. Each one is copied into the result, so the vector does not refer back into the
    // parent's child list.
    if (keep(child)) kept.push_back(child);
  }
  return kept;
}

// These two predicates are passed as template arguments to the getters below. Each instantiation
// is then an ordinary function whose address fits a `PyGetSetDef` entry, with the closure pointer
// left unused.
bool partition_member(const Field& f) { return f.is_partition(); }
// This is a negative test: everything but a digest holder is kept, partition children included.
// With children a (partition), b (no mark) and c (digest holder only), `digest_fields` gives a and
// b, while `partition_fields` gives a alone.
bool digest_member(const Field& f) { return !f.is_digest_holder(); }

PyObject* names_of(const std::vector<Field>& fields) {
  // The views own no text, so `fields` has to stay alive until `to_str_list` returns.
  // `get_member_names` passes a temporary, which lives to the end of the full expression and so
  // covers the call.
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const Field& f : fields) names.push_back(f.name());
  return to_str_list(names);
}

template <bool (*Keep)(const Field&)>
PyObject* get_members(PyObject* self, void*) {
  // The list is computed on each read and nothing is cached, so a later read reflects the field as
  // it stands then, while a list returned earlier keeps its length.
  return read_field(self, [](const PyField& f) { return field_list(struct_children(f.field, Keep)); });
}

template <bool (*Keep)(const Field&)>
PyObject* get_member_names(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) { return names_of(struct_children(f.field, Keep)); });
}

template <bool (*Keep)(const Field&)>
PyObject* get_member_len(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) {
    // Counts by running the same filter as the list getter, so the length and the list cannot
    // disagree for one state of the field. The price is a temporary copy of each matching child.
    return PyLong_FromSize_t(struct_children(f.field, Keep).size());
  });
}

PyObject* get_is_partition(PyObject* self, void*) {
  // Reads the mark on the receiver itself, whatever its kind; its children play no part.
  return read_field(self, [](const PyField& f) { return PyBool_FromLong(f.field.is_partition()); });
}

PyObject* get_has_partition_fields(PyObject* self, void*) {
  // Asks the field for its own count instead of going through `struct_children`, so no child is
  // copied. Anyone changing `partition_member` must keep this answer in step with
  // `partition_field_len`.
  return read_field(self, [](const PyField& f) { return PyBool_FromLong(f.field.partition_field_len() != 0); });
}

PyObject* set_partition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_partition", {"partition"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    bool partition = false;
    // The flag is converted before the field is opened for mutation, so a refused argument returns
    // with the exception set and the old mark still in place.
    if (!host::argument("partition", [&] { return host::boolean(a[0], &partition); })) return nullptr;
    return field_for_mutation(self, [&](PyField& f) -> PyObject* {
      // Only the receiver's own mark changes. To mark children of a struct,
      // `with_partition_fields` builds a new root instead of editing this one.
      f.field.set_partition(partition);
      Py_RETURN_NONE;
    });
  });
}

// A new root from the receiver through one of the core's root builders.
template <class Build>
PyObject* derived_root(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, Build build) {
  return guard([&]() -> PyObject* {
    // A zero-length array is not valid C++, so one slot is declared although the callers' `params`
    // list no parameters. The slot is uninitialised and must not be read.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_field(self, [&](const PyField& f) -> PyObject* {
      // The builder sees the field as const and returns a separate `Field`, so the receiver stays
      // as it was. A failed result becomes a `ValueError` and no object is created.
      Result<Field> root = build(f.field);
      if (!root.ok()) return error_to_value_error(root.error());
      return new_field(std::move(*root));
    });
  });
}

PyObject* only_partition_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("only_partition_fields", {}, 0);
  // Unlike the `partition_fields` getter, which answers an empty list for a non-struct, this
  // leaves the decision to the core builder, and any error it returns is raised.
  return derived_root(self, params, args, nargs, kwnames,
                      [](const Field& f) { return f.only_partition_fields(); });
}

PyObject* without_partition_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("without_partition_fields", {}, 0);
  // The static `params` is built on the first call and outlives it, so handing it to
  // `derived_root` by reference is sound on each later call too.
  return derived_root(self, params, args, nargs, kwnames,
                      [](const Field& f) { return f.without_partition_fields(); });
}

PyObject* only_digest_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("only_digest_fields", {}, 0);
  // The core method picks the children here, not `digest_member`. Changing that predicate alone
  // would alter the `digest_fields` getters but not the root returned by this method.
  return derived_root(self, params, args, nargs, kwnames,
                      [](const Field& f) { return f.only_digest_fields(); });
}

// A sequence of `str`: a text, a set or an iterator is not a list of names.
bool name_sequence(PyObject* o, std::vector<std::string>* out) {
  // Text has to be refused first because a Python `str` is itself a sequence: "year" would
  // otherwise pass the second test and could be read as the four names y, e, a and r. Sets and
  // iterators fail `PySequence_Check`, while lists and tuples pass.
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected a sequence of str, got '%.200s'", Py_TYPE(o)->tp_name);
    return false;
  }
  return host::extract_string_list(o, out);
}

PyObject* with_partition_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("with_partition_fields", {"names"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::vector<std::string> names;
    if (!host::argument("names", [&] { return name_sequence(a[0], &names); })) return nullptr;
    // The views point into the strings of `names`, so they are made only once that vector is
    // complete. It must not be changed or destroyed before the core call below has returned.
    const std::vector<std::string_view> views(names.begin(), names.end());
    return read_field(self, [&](const PyField& f) -> PyObject* {
      Result<Field> root = f.field.with_partition_fields(views);
      if (!root.ok()) return error_to_value_error(root.error());
      return new_field(std::move(*root));
    });
  });
}

// CPython method descriptors keep a pointer to their `PyMethodDef` and not a copy, so the table
// needs static storage. The all-null entry marks its end and has to stay last.
PyMethodDef g_roles_methods[] = {
    method_def("set_partition", set_partition,
               "set_partition($self, partition)\n--\n\nMarks or unmarks this field as one a path spells out."),
    method_def("only_partition_fields", only_partition_fields,
               "only_partition_fields($self)\n--\n\n"
               "Returns this struct root holding only the columns a path spells out."),
    method_def("without_partition_fields", without_partition_fields,
               "without_partition_fields($self)\n--\n\n"
               "Returns this struct root without the columns a path spells out."),
    method_def("with_partition_fields", with_partition_fields,
               "with_partition_fields($self, names)\n--\n\n"
               "Returns this struct root with the named children marked as partitions.\n\n"
               "Exactly the listed children carry the mark afterwards; an empty list\n"
               "clears every mark."),
    method_def("only_digest_fields", only_digest_fields,
               "only_digest_fields($self)\n--\n\nReturns this struct root holding only the children a digest reads."),
    {nullptr, nullptr, 0, nullptr},
};

// The setter slot is null in each entry, which makes these attributes read-only from Python. The
// partition mark is changed through `set_partition` instead.
PyGetSetDef g_roles_getsets[] = {
    {"is_partition", get_is_partition, nullptr, "Returns whether this field carries the values a path spells out.",
     nullptr},
    {"partition_fields", get_members<partition_member>, nullptr,
     "Returns the struct children that partition the rows.", nullptr},
    {"partition_field_names", get_member_names<partition_member>, nullptr,
     "Returns the names of the struct children that partition the rows.", nullptr},
    {"partition_field_len", get_member_len<partition_member>, nullptr,
     "Returns how many struct children partition the rows.", nullptr},
    {"has_partition_fields", get_has_partition_fields, nullptr,
     "Returns whether any struct child partitions the rows.", nullptr},
    {"digest_fields", get_members<digest_member>, nullptr,
     "Returns the children a row digest reads by default, in declaration order.", nullptr},
    {"digest_field_names", get_member_names<digest_member>, nullptr,
     "Returns the names of the children a row digest reads by default.", nullptr},
    {"digest_field_len", get_member_len<digest_member>, nullptr,
     "Returns how many fields contribute to each row digest.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberFamily g_roles_family([](PyObject* type) {
  // The getters are added only if the methods went in, and a false result from either step is
  // passed back to whoever runs the family.
  return add_methods(type, g_roles_methods) && add_getsets(type, g_roles_getsets);
});

}  // namespace
}  // namespace tessmar::py::field
