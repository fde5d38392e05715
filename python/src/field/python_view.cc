// The python view of a field: the module, qualified name and kind of the
// Python class that declares it ("PYTHON:" keys), one by one or as one
// `PythonMetadata` value.
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "field/declaration.h"
#include "field/object.h"
#include "field/properties.h"
#include "field/python_metadata.h"
#include "field/views.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "metadata/validation/python_names.h"

namespace tessmar::py::field {
namespace python_view {
namespace {

// Used only in the message for a kind that is not a `str`. Kinds given as text are matched by
// `python_kind`, so this list has to be kept in step with the names known there.
constexpr const char* kKinds = "field, dataclass, typed_dict, named_tuple, enum, newtype, type_alias, class";

const MetadataNamespace& python_space() {
  static const MetadataNamespace space(KnownScheme::Python);
  return space;
}

// The returned view borrows the field's stored text, so use it only while the field is held.
std::optional<std::string_view> python_key(const Field& field, std::string_view name) {
  return field.metadata().get_property(python_space(), name);
}

// The shared path of the getters: check the scheme, borrow the field, then let `answer` build the
// object. `member` is passed along for the refusal, and `answer` runs inside the borrow, so it may
// use views into the field.
template <class F>
PyObject* read_python(PyObject* self, const char* member, F&& answer) {
  return guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_python_view(view.space, member)) return nullptr;
    return read_field(view.field.ptr(), [&](const PyField& f) -> PyObject* { return answer(f.field); });
  });
}

// Runs a write under the gate after the scheme check; 0, or -1 with the exception set.
template <class F>
int write_python(PyObject* self, PyObject* value, const char* member, bool accepts_none, F&& write) {
  // Null means `del`, which is different from assigning `None`; it is refused even for the member
  // that accepts `None`.
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "property has no deleter");
    return -1;
  }
  PyObject* done = guard([&]() -> PyObject* {
    const PyProtocolField& view = view_self(self);
    if (!require_python_view(view.space, member)) return nullptr;
    std::string_view text;
    // With `accepts_none` the conversion is skipped and `text` stays empty, so such a `write` has
    // to look at the original value itself. Without it, `None` is treated as any other value that
    // should have been a `str`.
    if (!accepts_none && !host::text_argument(value, "value", &text)) return nullptr;
    return write(view, text);
  });
  // The object only signals success: null means that an exception is set, and anything else is
  // released here.
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// The single-key writers end here. The text is checked when it is stored, so a refusal arrives as
// a `ValueError`; a replaced value is not reported, since an assignment has nowhere to return it.
PyObject* store(const PyProtocolField& view, std::string_view name, std::string_view text) {
  return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
    if (auto stored = object.field.set_property(python_space(), name, text); !stored.ok()) {
      return error_to_value_error(stored.error());
    }
    Py_RETURN_NONE;
  });
}

PyObject* get_module(PyObject* self, void*) {
  return read_python(self, "module", [](const Field& f) { return text_or_none(python_key(f, "module")); });
}
int set_module(PyObject* self, PyObject* value, void*) {
  return write_python(self, value, "module", false,
                      [](const PyProtocolField& view, std::string_view text) { return store(view, "module", text); });
}

PyObject* get_qualname(PyObject* self, void*) {
  return read_python(self, "qualname", [](const Field& f) { return text_or_none(python_key(f, "qualname")); });
}
int set_qualname(PyObject* self, PyObject* value, void*) {
  return write_python(self, value, "qualname", false, [](const PyProtocolField& view, std::string_view text) {
    return store(view, "qualname", text);
  });
}

PyObject* get_kind(PyObject* self, void*) {
  return read_python(self, "kind", [](const Field& f) -> PyObject* {
    const std::optional<std::string_view> text = python_key(f, "kind");
    if (!text) Py_RETURN_NONE;
    // The stored text is parsed and then named again, not handed out raw, so a stored kind that
    // `python_kind` does not know raises a `ValueError` on reading.
    Result<PythonKind> kind = python_kind(*text);
    if (!kind.ok()) return error_to_value_error(kind.error());
    return to_str(python_kind_name(*kind));
  });
}
int set_kind(PyObject* self, PyObject* value, void*) {
  return write_python(self, value, "kind", false, [](const PyProtocolField& view, std::string_view text) -> PyObject* {
    // Matched before the field is taken for writing.
    Result<PythonKind> kind = python_kind(text);
    if (!kind.ok()) return error_to_value_error(kind.error());
    // Stores the name of the matched kind and not the caller's text, so this setter writes no
    // spelling other than the one `python_kind_name` gives.
    return store(view, "kind", python_kind_name(*kind));
  });
}

PyObject* get_class_name(PyObject* self, void*) {
  return read_python(self, "class_name", [](const Field& f) -> PyObject* {
    const std::optional<std::string_view> qualname = python_key(f, "qualname");
    if (!qualname) Py_RETURN_NONE;
    // For "Outer.Inner" the last dot is at 5 and the text from 6 on is "Inner". Without a dot the
    // whole name is the answer.
    const std::size_t dot = qualname->rfind('.');
    return to_str(dot == std::string_view::npos ? *qualname : qualname->substr(dot + 1));
  });
}

PyObject* get_import_path(PyObject* self, void*) {
  return read_python(self, "import_path", [](const Field& f) -> PyObject* {
    const std::optional<std::string_view> module = python_key(f, "module");
    const std::optional<std::string_view> qualname = python_key(f, "qualname");
    // Half a path would be misleading, so either key missing gives `None`. With "pkg.mod" and
    // "Outer.Inner" the result is "pkg.mod.Outer.Inner", which no longer shows where the module
    // ends.
    if (!module || !qualname) Py_RETURN_NONE;
    return to_str(std::string(*module) + "." + std::string(*qualname));
  });
}

PyObject* get_class_metadata(PyObject* self, void*) {
  return read_python(self, "class_metadata", [](const Field& f) -> PyObject* {
    // Two layers again: an error for a declaration that cannot be read, and an empty optional for
    // one that is not complete, which gives `None`.
    Result<std::optional<PythonMetadata>> declaration = PythonMetadata::from_field(f);
    if (!declaration.ok()) return error_to_value_error(declaration.error());
    if (!*declaration) Py_RETURN_NONE;
    return new_python_metadata(std::move(**declaration));
  });
}

// A `PythonMetadata`, or a (module, qualname, kind) tuple of texts checked as
// that class checks them; false with the exception set.
bool declaration_from_python(PyObject* value, std::optional<PythonMetadata>* out) {
  // Null here only says that the value is of another type, so the tuple form is tried next.
  if (const PythonMetadata* given = python_metadata_of(value)) {
    *out = *given;
    return true;
  }
  // Returns false so that each caller can raise and leave in one statement.
  const auto shape_error = [] {
    PyErr_SetString(PyExc_TypeError, "expected a PythonMetadata or a (module, qualname, kind) tuple");
    return false;
  };
  // The type test must come first because `PyTuple_GET_SIZE` does no checking. Tuple subclasses
  // such as named tuples pass; a list of three does not.
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) return shape_error();
  // The items are borrowed references: the tuple keeps them alive for the whole function, and none
  // of them is released here.
  PyObject* module = PyTuple_GET_ITEM(value, 0);
  PyObject* qualname = PyTuple_GET_ITEM(value, 1);
  PyObject* kind = PyTuple_GET_ITEM(value, 2);
  if (!PyUnicode_Check(module) || !PyUnicode_Check(qualname)) return shape_error();
  // Tested apart from the other two so that the message can list the accepted kinds.
  if (!PyUnicode_Check(kind)) {
    PyErr_Format(PyExc_TypeError, "expected a Python class kind, one of %s", kKinds);
    return false;
  }
  std::string_view m, q, k;
  if (!host::text(module, &m) || !host::text(qualname, &q) || !host::text(kind, &k)) return false;
  // The three texts are checked together as one declaration, and `*out` is assigned only on
  // success, so a failure leaves it empty for the caller.
  Result<PythonMetadata> made = PythonMetadata::make(m, q, k);
  if (!made.ok()) {
    error_to_value_error(made.error());
    return false;
  }
  *out = std::move(made).value();
  return true;
}

int set_class_metadata(PyObject* self, PyObject* value, void*) {
  return write_python(self, value, "class_metadata", true,
                      [&](const PyProtocolField& view, std::string_view) -> PyObject* {
                        std::optional<PythonMetadata> declaration;
                        // Done before the field is taken for mutation, so a bad value never
                        // reaches it. For `None` the optional stays empty, which the callback
                        // below reads as a request to remove.
                        if (value != Py_None && !declaration_from_python(value, &declaration)) return nullptr;
                        return field_for_mutation(view.field.ptr(), [&](PyField& object) -> PyObject* {
                          if (!declaration) {
                            // Removal reports no status, so clearing a field without a declaration
                            // succeeds as well.
                            PythonMetadata::remove_from_field(object.field);
                            Py_RETURN_NONE;
                          }
                          if (Status status = PythonMetadata::write_to_field(object.field, *declaration);
                              !status.ok()) {
                            return error_to_value_error(status.error());
                          }
                          Py_RETURN_NONE;
                        });
                      });
}

// The two entries with a null setter are derived from the stored keys and read-only; change them
// through `module` and `qualname`.
PyGetSetDef g_getsets[] = {
    {"module", get_module, set_module, "The module of the declaring class (\"PYTHON:module\").", nullptr},
    {"qualname", get_qualname, set_qualname, "The qualified name of the declaring class (\"PYTHON:qualname\").",
     nullptr},
    {"kind", get_kind, set_kind, "The form of the declaration (\"PYTHON:kind\"): dataclass, enum, class, ...",
     nullptr},
    {"class_name", get_class_name, nullptr, "The last segment of the qualified name, or None.", nullptr},
    {"import_path", get_import_path, nullptr, "The module, a dot and the qualified name; None without both.",
     nullptr},
    {"class_metadata", get_class_metadata, set_class_metadata,
     "The whole declaration as a `PythonMetadata`, None unless complete; set it from a\n"
     "`PythonMetadata` or a (module, qualname, kind) tuple, or None to remove it.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace
}  // namespace python_view

// Only attributes are added, so one table is enough; on false the exception is already set.
bool add_python_view_members(PyObject* type) { return add_getsets(type, python_view::g_getsets); }

}  // namespace tessmar::py::field
