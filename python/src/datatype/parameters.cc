/*
 * Provides the immutable Python classes `StringParameters` and `BytesParameters`, and the string
 * and byte constructors of `DataType`. Both routes share the same resolvers: arguments are parsed,
 * converted and passed to `from_spelling`, and the resolved value is then either wrapped in a
 * parameter object or turned into a data type and validated. Most members are templates over the
 * value type, so the two classes differ mainly in their names, argument lists and the charset. The
 * type pointers are filled by `register_parameters`, which has to run before a parameter object
 * can be made.
 */
#include "datatype/parameters.h"

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "datatype/arguments.h"
#include "datatype/layout_parameters.h"
#include "datatype/object.h"
#include "lib/binding.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {
namespace {

// The storage of one instance: the value and nothing else. Instances never
// change, so they need no borrow flag.
template <class P>
struct PyParameters {
  P value;
};

// One pointer for each value type, null until `add_class` sets it.
template <class P>
PyTypeObject* g_parameters_type = nullptr;

// The general template holds the string name and the specialisation below the bytes name. A third
// value type would report itself as "StringParameters" until it got its own specialisation.
template <class P>
constexpr const char* kClassName = "StringParameters";
template <>
constexpr const char* kClassName<BytesParameters> = "BytesParameters";

// Reads the storage unchecked, so `self` must be an instance for this very `P`; use `value_if` for
// an object of unknown type. The reference points into the instance and is valid as long as that
// lives.
template <class P>
const P& value_of(PyObject* self) {
  return nb::inst_ptr<PyParameters<P>>(nb::handle(self))->value;
}

// The value of an instance of the class, or null for any other object.
template <class P>
const P* value_if(PyObject* o) {
  // The class is final, so comparing the exact type misses no subclass. Before registration the
  // pointer is null and no object matches.
  if (g_parameters_type<P> == nullptr || !Py_IS_TYPE(o, g_parameters_type<P>)) return nullptr;
  return &value_of<P>(o);
}

// Used while constructing from Python, where the type comes with the call; the overload below
// supplies the registered type for C++ callers and copies.
template <class P>
PyObject* make(PyTypeObject* type, const P& value) {
  return new_instance<PyParameters<P>>(type, PyParameters<P>{value});
}

template <class P>
PyObject* make(const P& value) {
  if (g_parameters_type<P> == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "the %s class is not registered", kClassName<P>);
    return nullptr;
  }
  return make(g_parameters_type<P>, value);
}

PyObject* optional_int(std::optional<std::uint32_t> value) {
  // An absent bound becomes None, while a present 0 would still be the integer 0.
  if (!value) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*value);
}

// ---- argument conversion ------------------------------------------------

bool u32_argument(PyObject* o, const char* name, std::uint32_t* out) {
  // The type of `out` sets the range asked for, 0 to 4294967295, and the conversion runs under the
  // argument's name.
  return host::argument(name, [&] { return host::integer(o, out); });
}

// An optional unsigned 32-bit bound: left out and `None` both mean absent.
bool optional_u32_argument(PyObject* o, const char* name, std::optional<std::uint32_t>* out) {
  // `out` is left as it was, so a caller has to pass an empty optional for "absent" to come out as
  // empty.
  if (o == nullptr || o == Py_None) return true;
  std::uint32_t value = 0;
  if (!u32_argument(o, name, &value)) return false;
  *out = value;
  return true;
}

// The arguments of `StringParameters(...)` and `DataType.string(...)`, resolved.
std::optional<StringParameters> resolve_string(const Params& params, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames) {
  // The slots follow the order of the names in the caller's `Params`: 0 layout, 1 charset, 2
  // bound. A `Params` with another order would feed the wrong conversion.
  Args<3> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return std::nullopt;
  std::string_view layout = "string";
  std::optional<std::string_view> charset;
  std::optional<std::uint32_t> bound;
  // Just a left-out layout falls back to "string". An explicit None is handed to `text_argument`,
  // unlike the charset and the bound, where None means absent.
  if (a[0] != nullptr && !text_argument(a[0], "layout", &layout)) return std::nullopt;
  if (!optional_text_argument(a[1], "charset", &charset)) return std::nullopt;
  if (!optional_u32_argument(a[2], "bound", &bound)) return std::nullopt;
  // Combining the three values is left to the core. `StringParameters(bound=10)` arrives here as
  // "string", no charset and 10, and the documented result is a sized leaf with a maximum of 10.
  Result<StringParameters> resolved = StringParameters::from_spelling(layout, charset, bound);
  if (!resolved.ok()) {
    // Called for the exception it sets; its return value is dropped because this function signals
    // failure with an empty optional.
    error_to_value_error(resolved.error());
    return std::nullopt;
  }
  return *resolved;
}

// The arguments of `BytesParameters(...)` and `DataType.bytes(...)`, resolved.
std::optional<BytesParameters> resolve_bytes(const Params& params, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
  // There is no charset here, so the bound sits in slot 1 and not in slot 2 as for strings.
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return std::nullopt;
  std::string_view layout = "binary";
  std::optional<std::uint32_t> bound;
  // As for strings, None is not a way to ask for the default layout; leave the argument out
  // instead.
  if (a[0] != nullptr && !text_argument(a[0], "layout", &layout)) return std::nullopt;
  if (!optional_u32_argument(a[1], "bound", &bound)) return std::nullopt;
  Result<BytesParameters> resolved = BytesParameters::from_spelling(layout, bound);
  if (!resolved.ok()) {
    error_to_value_error(resolved.error());
    return std::nullopt;
  }
  return *resolved;
}

// ---- construction -------------------------------------------------------

PyObject* construct_string(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The zero says that no argument is required, so `StringParameters()` is valid and resolves the
  // default layout. The names must stay in the slot order that `resolve_string` reads.
  static const Params params("StringParameters", {"layout", "charset", "bound"}, 0);
  std::optional<StringParameters> value = resolve_string(params, args, nargs, kwnames);
  return value ? make(type, *value) : nullptr;
}

PyObject* construct_bytes(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("BytesParameters", {"layout", "bound"}, 0);
  std::optional<BytesParameters> value = resolve_bytes(params, args, nargs, kwnames);
  // An empty optional means that the resolver has already set the exception, so null can be
  // returned as it is.
  return value ? make(type, *value) : nullptr;
}

// The constructor is a template argument because a type slot holds a bare function pointer with no
// room for extra data; each class thus gets its own function.
template <Constructor construct>
PyObject* parameters_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

template <Constructor construct>
PyObject* parameters_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // The count has to go through `PyVectorcall_NARGS`, since `nargsf` can carry a flag bit that
    // would make it look huge.
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// ---- members --------------------------------------------------------------

template <class P>
PyObject* parameters_stable_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stable_hash", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // Returned as an unsigned 64-bit number, so a hash with the top bit set shows up as a large
    // positive integer and not as a negative one.
    return PyLong_FromUnsignedLongLong(value_of<P>(self).stable_hash());
  });
}

// Makes a new instance instead of returning `self`, and serves both `__copy__` and `__deepcopy__`
// in the method table.
template <class P>
PyObject* parameters_copy_of(PyObject* self) {
  return make(value_of<P>(self));
}

// Describes the instance as a constructor call. A string leaf with bound 8 gives the arguments
// (layout, None, 8), a byte leaf (layout, 8), and an unbounded leaf has None in the last place.
template <class P>
PyObject* parameters_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const P& value = value_of<P>(self);
    nb::object layout = nb::steal(to_str(value.layout_name()));
    nb::object bound = nb::steal(optional_int(value.bound_if_any()));
    // Both conversions can fail and leave a null handle, which `PyTuple_Pack` must not be given.
    // The owning handles release whichever one did succeed.
    if (!layout.is_valid() || !bound.is_valid()) return nullptr;
    // Unpickling calls the constructor with the canonical spelling; the
    // string class takes its charset from the leaf name, so it passes None.
    PyObject* constructor_args = std::is_same_v<P, StringParameters>
                                     ? PyTuple_Pack(3, layout.ptr(), Py_None, bound.ptr())
                                     : PyTuple_Pack(2, layout.ptr(), bound.ptr());
    return reduce_with_constructor(self, constructor_args);
  });
}

template <class P>
PyObject* get_layout(PyObject* self, void*) {
  return guard([&] { return to_str(value_of<P>(self).layout_name()); });
}

// Not a template like its neighbours: the charset exists for strings alone and is listed just in
// the string getters.
PyObject* parameters_get_charset(PyObject* self, void*) {
  return guard([&] { return to_str(value_of<StringParameters>(self).charset_name()); });
}

template <class P>
PyObject* get_bound(PyObject* self, void*) {
  return guard([&] { return optional_int(value_of<P>(self).bound_if_any()); });
}

// The bound on the family position `position` (4 fixed, 5 sized), else None:
// string leaves repeat the six byte positions in each charset row.
template <class P, int position>
PyObject* get_bound_at(PyObject* self, void*) {
  // Serves both `fixed` and `max`, which differ in the position they ask for. At most one of the
  // two can answer with a number for a given leaf.
  return guard([&] {
    const P& value = value_of<P>(self);
    // Leaf number 10 gives 10 % 6 = 4, so `fixed` returns the bound and `max` returns None; leaf
    // 11 gives 5 and the reverse. A change to the order or number of leaves in a row would break
    // this arithmetic.
    return optional_int(value.leaf_number() % 6 == position ? value.bound_if_any() : std::nullopt);
  });
}

// ---- slots ----------------------------------------------------------------

template <class P>
PyObject* parameters_str(PyObject* self) {
  return guard([&] { return to_str(value_of<P>(self).text()); });
}

// Writes a constructor call with the canonical layout name and adds the bound when there is one.
template <class P>
PyObject* parameters_repr(PyObject* self) {
  return guard([&] {
    const P& value = value_of<P>(self);
    std::string text = std::string(kClassName<P>) + "(" + quoted_form(value.layout_name());
    if (auto bound = value.bound_if_any()) {
      // The second positional parameter of the string class is the charset, so its bound needs the
      // keyword. With a bound of 16 the text ends in ", bound=16)" for strings and ", 16)" for
      // bytes.
      text += std::is_same_v<P, StringParameters> ? ", bound=" : ", ";
      text += std::to_string(*bound);
    }
    text += ")";
    return to_str(text);
  });
}

template <class P>
Py_hash_t parameters_hash(PyObject* self) {
  // Python's hash is signed and reserves -1 for failure, so the unsigned 64-bit value goes through
  // `python_hash` and is not returned directly.
  return python_hash(value_of<P>(self).stable_hash());
}

template <class P>
PyObject* parameters_richcompare(PyObject* self, PyObject* other, int op) {
  const P* a = value_if<P>(self);
  const P* b = value_if<P>(other);
  // For a foreign operand, NotImplemented lets Python try the other side, and `==` then falls back
  // to identity. The range test on `op` matters because the macro below treats a value outside the
  // six comparisons as unreachable.
  if (a == nullptr || b == nullptr || op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
  // Expands to all six operators, so `P` has to define each of them.
  Py_RETURN_RICHCOMPARE(*a, *b, op);
}

// ---- tables -------------------------------------------------------------

template <class P>
PyMethodDef g_parameters_methods[] = {
    method_def("stable_hash", parameters_stable_hash<P>,
               "stable_hash($self)\n--\n\nA deterministic cross-language hash of the canonical spelling."),
    method_def("__copy__", copy_method<parameters_copy_of<P>>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<parameters_copy_of<P>>, "__deepcopy__($self, _memo)\n--\n\n"),
    method_def("__reduce__", parameters_reduce<P>, "__reduce__($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The null after each getter is the setter, which makes the attributes read-only; the hash relies
// on the value staying the same.
PyGetSetDef g_string_getsets[] = {
    {"layout", get_layout<StringParameters>, nullptr, "The canonical name of the string leaf.", nullptr},
    {"charset", parameters_get_charset, nullptr, "The charset of the leaf: utf-8, us-ascii or windows-1252.", nullptr},
    {"bound", get_bound<StringParameters>, nullptr, "The width of a fixed leaf or the maximum of a sized one.",
     nullptr},
    {"fixed", get_bound_at<StringParameters, 4>, nullptr, "The width of a fixed leaf, else None.", nullptr},
    {"max", get_bound_at<StringParameters, 5>, nullptr, "The maximum of a sized leaf, else None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The same positions 4 and 5 work for bytes, whose leaves form a single row. There is no charset
// entry.
PyGetSetDef g_bytes_getsets[] = {
    {"layout", get_layout<BytesParameters>, nullptr, "The canonical name of the byte leaf.", nullptr},
    {"bound", get_bound<BytesParameters>, nullptr, "The width of fixed_binary or the maximum of sized_binary.",
     nullptr},
    {"fixed", get_bound_at<BytesParameters, 4>, nullptr, "The width of fixed_binary, else None.", nullptr},
    {"max", get_bound_at<BytesParameters, 5>, nullptr, "The maximum of sized_binary, else None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hash and comparison have to stay together: a Python type that defines comparison without a hash
// becomes unhashable. The constructor is a parameter of the table because both `tp_new` and the
// vectorcall need it.
template <class P, Constructor construct>
PyType_Slot g_parameters_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(parameters_new<construct>)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(parameters_vectorcall<construct>)},
    {Py_tp_str, reinterpret_cast<void*>(parameters_str<P>)},
    {Py_tp_repr, reinterpret_cast<void*>(parameters_repr<P>)},
    {Py_tp_hash, reinterpret_cast<void*>(parameters_hash<P>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(parameters_richcompare<P>)},
    {0, nullptr},
};

// Python takes the part before the "--" line as the call signature, so the defaults written there
// have to match those in `resolve_string`.
constexpr const char* kStringDoc =
    "StringParameters(layout='string', charset=None, bound=None)\n--\n\n"
    "The layout, charset and byte bound a string column declares.\n\n"
    "`layout` is any spelling of a string leaf (\"varchar\", \"large utf8 view\",\n"
    "\"fixed_ascii\", ...); `charset` restates a charset-free spelling such as\n"
    "\"string\" in utf-8, us-ascii or windows-1252; `bound` is the width of a\n"
    "fixed leaf or the maximum of a sized one, and makes a plain leaf sized.";

// The signature line has to follow `resolve_bytes` in the same way: layout first with "binary" as
// its default, then the bound.
constexpr const char* kBytesDoc =
    "BytesParameters(layout='binary', bound=None)\n--\n\n"
    "The layout and byte bound a byte column declares.\n\n"
    "`layout` is any spelling of a byte leaf (\"blob\", \"varbinary\",\n"
    "\"fixed_size_binary\", ...); `bound` is the width of fixed_binary or the\n"
    "maximum of sized_binary, and makes binary sized.";

// Creates the class, records it and then adds its members. The getters come in as a parameter
// because the two classes do not share a list, whereas the methods are the same template.
template <class P, Constructor construct>
bool add_class(PyObject* module, PyGetSetDef* getsets, const char* doc) {
  nb::class_<PyParameters<P>> cls(nb::handle(module), kClassName<P>, nb::type_slots(g_parameters_slots<P, construct>),
                                  nb::is_final(), doc);
  // From here on `make` and `value_if` recognise the class; until then the first raises a
  // `RuntimeError` and the second matches nothing.
  g_parameters_type<P> = reinterpret_cast<PyTypeObject*>(cls.ptr());
  return add_methods(cls.ptr(), g_parameters_methods<P>) && add_getsets(cls.ptr(), getsets);
}

// ---- DataType constructors of the string and byte families ----------------

PyObject* datatype_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("string", {"layout", "charset", "bound"}, 0);
    std::optional<StringParameters> value = resolve_string(params, args, nargs, kwnames);
    // Stops on an empty optional, whose exception is already set. Otherwise the resolved
    // parameters become a data type, which still has to pass `validate`.
    return value ? validated(value->datatype()) : nullptr;
  });
}

PyObject* datatype_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("bytes", {"layout", "bound"}, 0);
    std::optional<BytesParameters> value = resolve_bytes(params, args, nargs, kwnames);
    // Same path as `string`, with the two-slot resolver.
    return value ? validated(value->datatype()) : nullptr;
  });
}

// One function for each unbounded leaf. The tag alone describes the type, so it goes straight to
// `new_datatype` and takes no resolver or validation step.
template <DataTypeTag tag>
PyObject* datatype_leaf(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // `params` is built from a pointer into this string, so the string is static as well and
    // declared first, which means that it is also destroyed last. Each tag gets its own pair.
    static const std::string name(DataTypeId::of(tag).name());
    static const Params params(name.c_str(), {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return new_datatype(DataType(tag));
  });
}

// A fixed leaf of a width, through the same resolution as the parameter
// classes, so a width of 0 gets the family's zero-width message.
template <class P>
PyObject* datatype_fixed(const Params& params, std::string_view layout, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The width is a required argument and does not go through the optional conversion, so None is
    // not read as "no width".
    std::uint32_t width = 0;
    if (!u32_argument(a[0], "width", &width)) return nullptr;
    // The two `from_spelling` functions take different argument lists, so the branch is chosen at
    // compile time and the unused one is not instantiated for this `P`.
    Result<P> value = [&] {
      if constexpr (std::is_same_v<P, StringParameters>) {
        return StringParameters::from_spelling(layout, std::nullopt, width);
      } else {
        return BytesParameters::from_spelling(layout, width);
      }
    }();
    // Resolution errors are reported here, since there is no value to take a data type from;
    // errors of the data type itself are left to `validated`.
    if (!value.ok()) return error_to_value_error(value.error());
    return validated(value->datatype());
  });
}

PyObject* datatype_fixed_utf8(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Each wrapper keeps its own `Params`, whose 1 makes the width required, and passes it by
  // reference to the shared template.
  static const Params params("fixed_utf8", {"width"}, 1);
  return datatype_fixed<StringParameters>(params, "fixed_utf8", args, nargs, kwnames);
}

PyObject* datatype_fixed_ascii(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("fixed_ascii", {"width"}, 1);
  return datatype_fixed<StringParameters>(params, "fixed_ascii", args, nargs, kwnames);
}

PyObject* datatype_fixed_size_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("fixed_size_binary", {"width"}, 1);
  // The Python name and the layout spelling differ here: the method is `fixed_size_binary`, but
  // the spelling handed to the core is "fixed_binary".
  return datatype_fixed<BytesParameters>(params, "fixed_binary", args, nargs, kwnames);
}

// `string` and `bytes` are class methods and the others static. Either way the functions ignore
// their first argument, and the result is a `DataType` from the registered class.
PyMethodDef g_datatype_methods[] = {
    method_def("string", datatype_string,
               "string($cls, layout='string', charset=None, bound=None)\n--\n\n"
               "The string datatype of a layout spelling, an optional charset and an optional bound,\n"
               "resolved as `StringParameters` resolves them.",
               METH_CLASS),
    method_def("bytes", datatype_bytes,
               "bytes($cls, layout='binary', bound=None)\n--\n\n"
               "The byte datatype of a layout spelling and an optional bound, resolved as\n"
               "`BytesParameters` resolves them.",
               METH_CLASS),
    method_def("utf8", datatype_leaf<DataTypeTag::Utf8String>,
               "utf8()\n--\n\nUnbounded UTF-8 text with 32-bit offsets.", METH_STATIC),
    method_def("large_utf8", datatype_leaf<DataTypeTag::LargeUtf8String>,
               "large_utf8()\n--\n\nUnbounded UTF-8 text with 64-bit offsets.", METH_STATIC),
    method_def("utf8_view", datatype_leaf<DataTypeTag::Utf8StringView>,
               "utf8_view()\n--\n\nUnbounded UTF-8 text in the view layout.", METH_STATIC),
    method_def("ascii", datatype_leaf<DataTypeTag::AsciiString>,
               "ascii()\n--\n\nUnbounded US-ASCII text with 32-bit offsets: every byte below 0x80, none NUL.",
               METH_STATIC),
    method_def("fixed_utf8", datatype_fixed_utf8,
               "fixed_utf8(width)\n--\n\nUTF-8 text of exactly `width` stored bytes, padded with trailing NUL.",
               METH_STATIC),
    method_def("fixed_ascii", datatype_fixed_ascii,
               "fixed_ascii(width)\n--\n\nUS-ASCII text of exactly `width` stored bytes, padded with trailing NUL.",
               METH_STATIC),
    method_def("binary", datatype_leaf<DataTypeTag::Binary>,
               "binary()\n--\n\nUnbounded bytes with 32-bit offsets.", METH_STATIC),
    method_def("large_binary", datatype_leaf<DataTypeTag::LargeBinary>,
               "large_binary()\n--\n\nUnbounded bytes with 64-bit offsets.", METH_STATIC),
    method_def("binary_view", datatype_leaf<DataTypeTag::BinaryView>,
               "binary_view()\n--\n\nUnbounded bytes in the view layout.", METH_STATIC),
    method_def("fixed_size_binary", datatype_fixed_size_binary,
               "fixed_size_binary(width)\n--\n\nBytes of exactly `width` per value (fixed_binary).", METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

// Enrols at load time, like the nested constructors, so these methods are in place when
// `register_datatype` collects the members of the class.
const MemberFamily g_datatype_family([](PyObject* type) { return add_methods(type, g_datatype_methods); });

}  // namespace

// These two let other C++ code wrap a value it already has, skipping argument parsing. They fail
// with a `RuntimeError` before registration.
PyObject* string_parameters_object(const StringParameters& value) { return make(value); }

PyObject* bytes_parameters_object(const BytesParameters& value) { return make(value); }

}  // namespace tessmar::py::datatype

namespace tessmar::py {

bool register_parameters(PyObject* module) {
  using datatype::PyParameters;
  // A later module object takes the existing classes.
  const int string_added = add_existing_class<PyParameters<StringParameters>>(module, "StringParameters");
  // Both classes are created in one step below, so once the string class exists the bytes class is
  // looked up as well, and both have to be added for success.
  if (string_added != 0) {
    return string_added > 0 && add_existing_class<PyParameters<BytesParameters>>(module, "BytesParameters") > 0;
  }
  // The bytes class is not attempted when adding the string class fails, which leaves the first
  // exception in place for the caller.
  return run_register_step(module, [](PyObject* module) {
    return datatype::add_class<StringParameters, datatype::construct_string>(module, datatype::g_string_getsets,
                                                                              datatype::kStringDoc) &&
           datatype::add_class<BytesParameters, datatype::construct_bytes>(module, datatype::g_bytes_getsets,
                                                                            datatype::kBytesDoc);
  });
}

}  // namespace tessmar::py
