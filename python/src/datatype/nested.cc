// The exact nested constructors of `DataType` and the variant sugar: each takes
// finished children and puts copies of them into the new type unchanged.
#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/arguments.h"
#include "datatype/convert.h"
#include "datatype/object.h"
#include "field/field.h"
#include "field/object.h"
#include "lib/host.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {
namespace {

// --- series ------------------------------------------------------------------

PyObject* combination_error(std::string_view kind, std::optional<std::int32_t> length) {
  // The length is shown as an optional: 4 gives "Some(4)" and a missing one gives "None", after
  // the quoted kind.
  const std::string shown = length ? "Some(" + std::to_string(*length) + ")" : std::string("None");
  PyErr_Format(PyExc_ValueError, "invalid serie kind/length combination: %s, %s", quoted_form(kind).c_str(),
               shown.c_str());
  return nullptr;
}

// Converts the arguments in the order kind, item, length and looks up what the kind means
// afterwards. A bad item or length is therefore reported before an unknown kind.
PyObject* serie(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_serie", {"kind", "item", "length"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view kind;
    if (!text_argument(a[0], "kind", &kind)) return nullptr;
    std::optional<Field> item = field_argument(a[1], "item");
    if (!item) return nullptr;
    std::optional<std::int32_t> length;
    // `length` stays empty when it was not given, which the layout checks below tell apart from a
    // number, 0 included.
    if (a.given(2)) {
      std::int32_t n = 0;
      // The conversion runs inside `host::argument` so that a refusal can be tied to the name
      // "length". The target is a signed 32-bit integer.
      if (!host::argument("length", [&] { return host::integer(a[2], &n); })) return nullptr;
      length = n;
    }
    // A kind naming no identifier is refused like one naming no serie layout.
    auto id = DataTypeId::parse(kind);
    const auto tag = id.ok() ? id->tag() : std::nullopt;
    if (!tag || !is_serie_tag(*tag)) return combination_error(kind, length);
    // This layout is the one that needs a length. Its absence is a `TypeError`, like a missing
    // argument, while a length on another layout is the `ValueError` of `combination_error`.
    if (*tag == DataTypeTag::FixedSizeSerie) {
      if (!length) {
        PyErr_SetString(PyExc_TypeError, "fixed_size_serie requires a length");
        return nullptr;
      }
      return validated(DataType::new_fixed_size_serie(std::move(*item), *length));
    }
    // The remaining serie layouts carry no length, so a given one is refused instead of being
    // dropped. With a length of 4 the message ends in "Some(4)".
    if (length) return combination_error(kind, length);
    return validated(DataType::serie_of(*tag, std::move(*item)));
  });
}

// --- unions ------------------------------------------------------------------

// One (int8, Field) pair; none, with nothing raised, when the item is not one.
std::optional<UnionMember> union_member(PyObject* item) {
  // A tuple subclass such as a named tuple passes this test; a two-item list does not.
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return std::nullopt;
  std::int8_t id = 0;
  std::optional<Field> field;
  // The id is converted first, and the field is not touched when that fails. An id must fit in a
  // signed byte: 127 is accepted, 128 makes the pair invalid.
  if (host::integer(PyTuple_GET_ITEM(item, 0), &id)) field = field::field_from_python(PyTuple_GET_ITEM(item, 1));
  if (!field) {
    // Drops the exception left by the failed conversion, because `union_` raises its own, which
    // gives the index of the bad member.
    PyErr_Clear();
    return std::nullopt;
  }
  return UnionMember{id, std::move(*field)};
}

// Reads the mode, then walks `fields` once, collecting members in iteration order, and stops at
// the first item that `union_member` turns down.
PyObject* union_(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_union", {"fields", "mode"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The mode is examined before the members are touched.
    std::string_view mode_text;
    if (!text_argument(a[1], "mode", &mode_text)) return nullptr;
    if (mode_text != "dense" && mode_text != "sparse") {
      PyErr_SetString(PyExc_ValueError, "union mode must be 'sparse' or 'dense'");
      return nullptr;
    }
    // Two spellings are left after the check above, so anything but "dense" is "sparse" here.
    const UnionMode mode = mode_text == "dense" ? UnionMode::Dense : UnionMode::Sparse;
    // Owned references, so an allocation failure thrown mid-walk leaks nothing.
    nb::object iterator = nb::steal(PyObject_GetIter(a[0]));
    // An object that cannot be iterated fails here, with the exception that `PyObject_GetIter` has
    // set.
    if (!iterator.is_valid()) return nullptr;
    std::vector<UnionMember> members;
    for (Py_ssize_t index = 0;; ++index) {
      nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
      // `PyIter_Next` returns null both at the end and when the iterator raises, so the loop stops
      // for either and the check after it tells them apart.
      if (!item.is_valid()) break;
      std::optional<UnionMember> member = union_member(item.ptr());
      if (!member) {
        // The index counts from zero: a bad third item is reported at index 2.
        PyErr_Format(PyExc_TypeError, "union member at index %zd must be an (int8, Field) pair", index);
        return nullptr;
      }
      members.push_back(std::move(*member));
    }
    // Without this check, an iterator that raised halfway would give a union of just the members
    // read before the exception.
    if (PyErr_Occurred()) return nullptr;
    return validated(DataType::new_union(std::move(members), mode, true));
  });
}

// --- dictionaries, maps, run-end encoding --------------------------------------

PyObject* dictionary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_dictionary", {"key", "value"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    DataType key, value;
    // The conversions run from left to right and stop at the first failure, so a bad key is
    // reported and the value is not looked at.
    if (!datatype_from_python(a[0], &key) || !datatype_from_python(a[1], &value)) return nullptr;
    return validated(DataType::new_dictionary(std::move(key), std::move(value)));
  });
}

// Looks at the build result itself before `validated` gets it, because one kind of build error has
// to be reworded and `validated` would pass it on as it is.
PyObject* map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_map", {"entries", "keys_sorted"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> entries = field_argument(a[0], "entries");
    bool keys_sorted = false;
    if (!entries || !bool_argument(a[1], "keys_sorted", &keys_sorted)) return nullptr;
    auto built = DataType::new_map(std::move(*entries), keys_sorted);
    if (!built.ok()) {
      // The core's first two refusals carry the lower-case label of its own
      // reader; every map refusal of this constructor names "Map".
      if (const auto* invalid = built.error().as<err::InvalidDataType>(); invalid && invalid->kind == "map") {
        // Builds a new error that keeps the reason and changes just the label.
        return error_to_value_error(Error(err::InvalidDataType{"Map", invalid->reason}));
      }
      return error_to_value_error(built.error());
    }
    // The build has succeeded by now, so what `validated` can still refuse comes from `validate`.
    return validated(std::move(built));
  });
}

PyObject* run_end_encoded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_run_end_encoded", {"run_ends", "values"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> run_ends = field_argument(a[0], "run_ends");
    // Returning here, before `values` is converted, makes the first bad argument the one reported
    // and avoids running a second conversion with an exception already set.
    if (!run_ends) return nullptr;
    std::optional<Field> values = field_argument(a[1], "values");
    if (!values) return nullptr;
    return validated(DataType::run_end_encoded(std::move(*run_ends), std::move(*values)));
  });
}

// --- variant -----------------------------------------------------------------

PyObject* variant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("variant", {"fields"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // A missing `fields` is not the same as an empty iterable. The first gives the plain Variant
    // type, the second goes on and calls `variant_from_members` with no members.
    if (!a.given(0)) return validated(DataType(DataTypeTag::Variant));
    std::vector<Field> fields;
    if (!fields_from_python(a[0], &fields)) return nullptr;
    std::vector<UnionMember> members;
    members.reserve(fields.size());
    // The members leave this loop with id 0 and in the order of the iterable. The numbering by
    // position that the method documents is not done here, so keep the order intact.
    for (Field& f : fields) members.push_back(UnionMember{0, std::move(f)});
    return validated(DataType::variant_from_members(std::move(members)));
  });
}

// These are static methods, so Python passes no receiver and the functions leave their first
// parameter unnamed. The null entry ends the table.
PyMethodDef g_nested_methods[] = {
    method_def("_serie", serie,
               "_serie(kind, item, length=None)\n--\n\n"
               "Internal serie-layout constructor preserving the exact child Field.\n\n"
               "`kind` is read as a datatype identifier, so a legacy spelling (`list`,\n"
               "`large_list_view`, ...) names the layout it always did.",
               METH_STATIC),
    method_def("_union", union_,
               "_union(fields, mode)\n--\n\nInternal Union constructor preserving exact child Fields.",
               METH_STATIC),
    method_def("_dictionary", dictionary,
               "_dictionary(key, value)\n--\n\nInternal Dictionary constructor preserving exact native datatypes.",
               METH_STATIC),
    method_def("_map", map,
               "_map(entries, keys_sorted)\n--\n\nInternal Map constructor preserving the exact entries Field.",
               METH_STATIC),
    method_def("_run_end_encoded", run_end_encoded,
               "_run_end_encoded(run_ends, values)\n--\n\n"
               "Internal run-end constructor preserving both exact child Fields.",
               METH_STATIC),
    method_def("variant", variant,
               "variant(fields=None)\n--\n\n"
               "Builds a variant datatype, or the dense-union sugar over members.\n\n"
               "Without `fields` (or with `None`) the result is the self-describing Variant\n"
               "datatype; with an iterable of Fields it is the dense union whose member at\n"
               "position i has type id i (at most 128 members).",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

// Constructing this object while the library loads enrols the table with `DataType`. It has to
// exist before `register_datatype` calls `add_members`, or the constructors would be absent from
// the class.
const MemberFamily g_nested_family([](PyObject* type) { return add_methods(type, g_nested_methods); });

}  // namespace
}  // namespace tessmar::py::datatype
