/*
 * Implements the Python class `Field` over a core field: construction, attribute reads, setters,
 * freezing, metadata conversion and registration. Both construction routes meet in one function
 * that converts the arguments, checks the assembled field and only then creates an instance.
 * Attribute reads hold a shared borrow; the setters hold an exclusive one and also consult the
 * frozen and hashed marks. Registration has to come first, because it stores the type pointer that
 * creating a `Field` from C++ and recognising one both depend on.
 */
#include "field/object.h"

#include <nanobind/nanobind.h>

#include <map>
#include <string>
#include <vector>

#include "datatype/convert.h"
#include "datatype/object.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace field {
namespace {

// Null until the class is registered, and takes no reference of its own. `new_field` raises while
// it is null; `field_object` then recognises nothing.
PyTypeObject* g_field_type = nullptr;

PyField& self_of(PyObject* self) { return field_self(self); }

// One metadata item: a tuple of two `str`.
bool metadata_pair(PyObject* item, FieldMetadata::Map* out) {
  if (!PyTuple_Check(item)) return host::not_an_instance(item, "tuple");
  // `PyTuple_GET_ITEM` checks neither type nor bounds, so both tests must pass before the items
  // are read.
  if (!host::tuple_of_length(item, 2)) return false;
  std::string_view key, value;
  // The views do not own their text, so the map gets `std::string` copies that outlive the item,
  // which `stage_metadata` releases after each step.
  if (!host::text(PyTuple_GET_ITEM(item, 0), &key) || !host::text(PyTuple_GET_ITEM(item, 1), &value)) return false;
  (*out)[std::string(key)] = std::string(value);
  return true;
}

// The conversion order decides which error the caller sees: name, nullable, dtype, metadata, then
// the check of the whole field. With both a bad `nullable` and a bad `dtype`, the `nullable` error
// is the one raised. There is no guard here; `field_vectorcall` supplies one around its call.
PyObject* field_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("Field", {"name", "dtype", "nullable", "metadata"}, 2);
  Args<4> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::string_view name;
  if (!host::text_argument(a[0], "name", &name)) return nullptr;
  bool nullable = true;
  if (!host::optional_boolean(a[2], "nullable", &nullable)) return nullptr;
  DataType dtype;
  if (!datatype::datatype_from_python(a[1], &dtype)) return nullptr;
  FieldMetadata metadata;
  // Omitted metadata skips the conversion and leaves the field with default-constructed metadata.
  if (a.given(3) && !metadata_from_python(a[3], &metadata)) return nullptr;
  Field field(SmallString(name), std::move(dtype), nullable, std::move(metadata));
  // Runs on the assembled field before any instance exists, so a refused datatype raises
  // `ValueError` and leaves no half-built object behind.
  if (auto status = field.validate_datatype(); !status.ok()) return error_to_value_error(status.error());
  return new_instance<PyField>(type, std::move(field), false);
}

PyObject* field_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_from_tuple(field_construct, type, args, kwargs);
}

PyObject* field_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // `nargsf` may carry the vectorcall offset flag in its top bit; `PyVectorcall_NARGS` strips it
    // to leave the real positional count.
    return field_construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

template <class F>
PyObject* read(PyObject* self, F&& answer) {
  return read_field(self, std::forward<F>(answer));
}

PyObject* field_get_name(PyObject* self, void*) {
  return read(self, [](const PyField& f) { return to_str(f.field.name()); });
}

PyObject* get_nullable(PyObject* self, void*) {
  return read(self, [](const PyField& f) { return PyBool_FromLong(f.field.nullable()); });
}

PyObject* get_dtype(PyObject* self, void*) {
  return read(self, [](const PyField& f) {
    // Only the frozen mark is passed on as `owner_frozen`; a field that is merely hashed passes
    // false.
    return datatype::new_datatype(f.field.dtype(), datatype::Marks{.snapshot = true, .owner_frozen = f.frozen});
  });
}

// The setters whose argument is a plain conversion take writer access, then
// convert the argument (its error first), then judge the frozen and hashed marks.
template <class Value, class Convert, class Change>
PyObject* convert_then_change(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames, Convert&& convert, Change&& change) {
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyField& object = self_of(self);
    // Taken before the conversion and held until the change is done, so nothing else can borrow
    // this field in between.
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    Value value{};
    // The `||` fixes the order: on a frozen field, a value that fails conversion gets the
    // conversion error, and only a convertible one reaches the frozen refusal. `set_dtype` does
    // the reverse.
    if (!host::argument("value", [&] { return convert(a[0], &value); }) || refuses_change(object)) return nullptr;
    change(object.field, value);
    Py_RETURN_NONE;
  });
}

PyObject* set_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_name", {"value"}, 1);
  // The converted name is only a view of the argument's text, so the change copies it into a
  // `SmallString` that the field can keep.
  return convert_then_change<std::string_view>(params, self, args, nargs, kwnames, host::text,
                                               [](Field& f, std::string_view name) { f.set_name(SmallString(name)); });
}

PyObject* set_nullable(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_nullable", {"value"}, 1);
  return convert_then_change<bool>(params, self, args, nargs, kwnames, host::boolean,
                                   [](Field& f, bool nullable) { f.set_nullable(nullable); });
}

PyObject* set_dtype(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_dtype", {"value"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // The state is judged before the argument: a frozen field refuses any value.
  return field_for_mutation(self, [&](PyField& object) -> PyObject* {
    DataType dtype;
    if (!datatype::datatype_from_python(a[0], &dtype)) return nullptr;
    // The marks were already checked by `field_for_mutation`, so a failure here concerns the
    // datatype itself and becomes `ValueError`.
    if (auto status = object.field.replace_dtype(std::move(dtype)); !status.ok()) {
      return error_to_value_error(status.error());
    }
    Py_RETURN_NONE;
  });
}

PyObject* validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("validate", {}, 0);
  // C++ has no zero-length arrays, so a method without parameters still hands `parse` one slot,
  // which is never read.
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  // Needs only a shared borrow and ignores the marks, so frozen and hashed fields can be validated
  // too.
  return read(self, [](const PyField& f) -> PyObject* {
    if (auto status = f.field.validate_datatype(); !status.ok()) return error_to_value_error(status.error());
    Py_RETURN_NONE;
  });
}

PyObject* from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_str", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    std::optional<Field> field = field_from_text(text);
    // An empty optional means the exception is already set, so null is returned without raising
    // another.
    if (!field) return nullptr;
    return new_field(std::move(*field));
  });
}

PyObject* from_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_value", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> field = extract_field(a[0]);
    if (!field) return nullptr;
    // The frozen argument is left at its default of false, so passing a frozen `Field` yields a
    // new one that can be changed.
    return new_field(std::move(*field));
  });
}

// Needs exclusive access, so it fails while anyone else holds the field. It does not consult
// `refuses_change`, so freezing twice, or freezing a hashed field, succeeds.
PyObject* freeze(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_freeze", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    PyField& object = self_of(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    object.frozen = true;
    Py_RETURN_NONE;
  });
}

// The text before `--` in each docstring is the signature CPython exposes to `inspect`, so it must
// match the `Params` of the function. The all-null entry ends the table.
PyMethodDef g_field_methods[] = {
    method_def("set_name", set_name,
               "set_name($self, value)\n--\n\nReplace the physical name this field is stored under."),
    method_def("set_dtype", set_dtype,
               "set_dtype($self, value)\n--\n\n"
               "Replace the datatype, validated against this field's own declarations.\n\n"
               "The name, nullability, metadata and dictionary options stay; a refused\n"
               "datatype raises `ValueError` and leaves the field as it was."),
    method_def("set_nullable", set_nullable,
               "set_nullable($self, value)\n--\n\nReplace whether a value of this field may be absent."),
    method_def("validate", validate,
               "validate($self)\n--\n\n"
               "Re-check the recursive datatype and this field's own declarations.\n\n"
               "Raises `ValueError` naming the first rule broken; nothing is changed."),
    method_def("from_str", from_str,
               "from_str(value)\n--\n\n"
               "Parse field text: a name and a datatype, or the `field(...)` form `str` writes.",
               METH_STATIC),
    method_def("from_value", from_value,
               "from_value(value)\n--\n\n"
               "A new Field from a Field, a dataclass, a field string or a PyArrow Field.",
               METH_STATIC),
    method_def("_freeze", freeze,
               "_freeze($self)\n--\n\nMakes a cached class field immutable at the Python boundary."),
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make plain assignment raise `AttributeError`; changes have to go through the
// `set_` methods, which check the borrow and the marks.
PyGetSetDef g_field_getsets[] = {
    {"name", field_get_name, nullptr, "The physical name.", nullptr},
    {"dtype", get_dtype, nullptr, "A read-only copy of the datatype.", nullptr},
    {"nullable", get_nullable, nullptr, "Whether a value may be absent.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// An ordinary call `Field(...)` takes the vectorcall slot, while an explicit `Field.__new__` takes
// `field_new`; both end in `field_construct`. Registration merges these slots with those of the
// member families.
PyType_Slot g_field_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(field_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(field_vectorcall)},
    {0, nullptr},
};

}  // namespace

// `inst_ptr` does not check the type, so an object of another class would be misread. Use
// `field_object` when the type is not known.
PyField& field_self(PyObject* self) { return *nb::inst_ptr<PyField>(nb::handle(self)); }

// Frozen is tested first, so a field with both marks reports the frozen message. Call it with
// writer access held.
bool refuses_change(const PyField& object) {
  if (object.frozen) {
    PyErr_SetString(PyExc_TypeError, "frozen fields are read-only");
    return true;
  }
  if (object.hashed) {
    PyErr_SetString(PyExc_TypeError, "a hashed Field is frozen; copy it before mutation");
    return true;
  }
  return false;
}

PyObject* new_field(Field field, bool frozen) {
  if (g_field_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the Field class is not registered");
    return nullptr;
  }
  return new_instance<PyField>(g_field_type, std::move(field), frozen);
}

PyField* field_object(PyObject* object) {
  // An exact type match is enough because the class is registered as final. `inst_ready` is asked
  // last, since it applies only to nanobind instances, and it turns away one whose storage has not
  // been constructed.
  if (g_field_type == nullptr || !Py_IS_TYPE(object, g_field_type) || !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return &self_of(object);
}

bool same_as_new_copy(PyObject* object, const Field& field) {
  PyField* held = field_object(object);
  // A digest already taken also counts as a difference, since a new copy starts without one. No
  // borrow is taken here, hence the caller's duty to be the sole holder.
  if (held == nullptr || held->frozen || held->hashed || held->digest_known) return false;
  return Field::quick_eq(held->field, field, true);
}

// Works in two steps, collecting the pairs and then validating them as a whole; `out` is assigned
// only when both succeed.
bool metadata_from_python(PyObject* value, FieldMetadata* out) {
  FieldMetadata::Map pairs;
  if (!stage_metadata(value, &pairs)) return false;
  auto metadata = FieldMetadata::from_map(std::move(pairs));
  if (!metadata.ok()) {
    error_to_value_error(metadata.error());
    return false;
  }
  *out = std::move(*metadata);
  return true;
}

// Both `{"a": "1"}` and `[("a", "1")]` give the entry a=1, and `[("a", "1"), ("a", "2")]` ends
// with a=2. On failure the entries read before the bad item remain in `out`, so callers should
// discard it.
bool stage_metadata(PyObject* value, FieldMetadata::Map* out) {
  nb::object source;
  nb::object method = nb::steal(PyObject_GetAttrString(value, "items"));
  if (method.is_valid()) {
    source = nb::steal(PyObject_CallNoArgs(method.ptr()));
    if (!source.is_valid()) return false;
  } else {
    // Only a missing `items` means the value should be iterated directly; any other error from the
    // lookup is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    // The pending error must go before more Python calls are made, or the final `PyErr_Occurred`
    // would report a failure.
    PyErr_Clear();
    source = nb::borrow(value);
  }
  nb::object iterator = nb::steal(PyObject_GetIter(source.ptr()));
  if (!iterator.is_valid()) return false;
  while (PyObject* raw = PyIter_Next(iterator.ptr())) {
    // `PyIter_Next` returns a new reference; owning it here releases it on the early return as
    // well.
    nb::object item = nb::steal(raw);
    if (!metadata_pair(item.ptr(), out)) return false;
  }
  // `PyIter_Next` returns null both at the end and on an error, and only the pending exception
  // tells them apart.
  return !PyErr_Occurred();
}

}  // namespace field

bool register_field(PyObject* module) {
  // Any nonzero result ends registration here: positive is success, negative is failure. Zero goes
  // on to create the class.
  if (int added = add_existing_class<field::PyField>(module, "Field")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<field::PyField> cls(nb::handle(module), "Field",
                                   nb::type_slots(Families<field::PyField>::all_slots(field::g_field_slots)),
                                   nb::is_final(), nb::pooled(),
                                   "Field(name, dtype, nullable=True, metadata=None)\n--\n\n"
                                   "A Tessmar field whose mapping protocol directly manages core metadata.");
    field::g_field_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // The `&&` chain stops at the first failed step, so later steps never run with an exception
    // pending.
    return add_methods(cls.ptr(), field::g_field_methods) && add_getsets(cls.ptr(), field::g_field_getsets) &&
           Families<field::PyField>::add_members(cls.ptr());
  });
}

}  // namespace tessmar::py
