#include "expression/selector_class.h"

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <vector>

#include "datatype/hash_sink.h"
#include "expression/selector.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py::expression {
namespace {

using Clause = ::tessmar::expression::Selector;

// Immutable: a selector object never changes, so it needs no borrow flag.
struct PySelector {
  explicit PySelector(Clause c) : clause(std::move(c)) {}
  Clause clause;
};

PyTypeObject* g_selector_type = nullptr;

const Clause& clause_of(PyObject* self) { return nb::inst_ptr<PySelector>(nb::handle(self))->clause; }

PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("Selector", {"value"}, 0);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  Clause clause;
  if (a[0] != nullptr && !selector_from_python(a[0], "value", &clause)) return nullptr;
  return new_instance<PySelector>(type, std::move(clause));
}

PyObject* selector_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

PyObject* selector_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

PyObject* selector_str(PyObject* self) {
  return guard([&]() -> PyObject* { return to_str(clause_of(self).display()); });
}

PyObject* selector_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    nb::object text = nb::steal(to_str(clause_of(self).display()));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("Selector(%R)", text.ptr());
  });
}

Py_hash_t selector_hash(PyObject* self) {
  Xxh3Sink sink;
  clause_of(self).hash(sink);
  return python_hash(sink.digest());
}

PyObject* selector_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if ((op != Py_EQ && op != Py_NE) || PyObject_TypeCheck(other, g_selector_type) == 0) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = clause_of(self) == clause_of(other);
    return PyBool_FromLong((op == Py_EQ) == equal);
  });
}

Py_ssize_t selector_len(PyObject* self) { return static_cast<Py_ssize_t>(clause_of(self).size()); }

template <class Pick>
PyObject* projection_texts(PyObject* self, Pick pick) {
  std::vector<std::string> owned;
  for (const ::tessmar::expression::Projection& projection : clause_of(self).projections()) {
    owned.push_back(pick(projection));
  }
  const std::vector<std::string_view> texts(owned.begin(), owned.end());
  return to_str_list(texts);
}

PyObject* get_columns(PyObject* self, void*) {
  return guard([&] { return projection_texts(self, [](const auto& p) { return p.to_text(); }); });
}

PyObject* get_names(PyObject* self, void*) {
  return guard([&] { return projection_texts(self, [](const auto& p) { return p.published_name(); }); });
}

PyObject* get_excluded(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    std::vector<std::string_view> names(clause_of(self).excluded().begin(), clause_of(self).excluded().end());
    return to_str_list(names);
  });
}

PyObject* selector_reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    nb::object text = nb::steal(to_str(clause_of(self).display()));
    return reduce_with_constructor(self, text ? PyTuple_Pack(1, text.ptr()) : nullptr);
  });
}

PyMethodDef g_selector_methods[] = {
    method_def("__reduce__", selector_reduce, "__reduce__($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_selector_getsets[] = {
    {"columns", get_columns, nullptr,
     "What each projection reads, in order (none for `*`): a bare column's name, else its term's text.", nullptr},
    {"names", get_names, nullptr,
     "The published name of each projection: its alias, else a path's last step, else its term's text.", nullptr},
    {"excluded", get_excluded, nullptr, "The names `* exclude (...)` leaves out.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_selector_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(selector_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(selector_vectorcall)},
    {Py_tp_str, reinterpret_cast<void*>(selector_str)},
    {Py_tp_repr, reinterpret_cast<void*>(selector_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(selector_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(selector_richcompare)},
    {Py_sq_length, reinterpret_cast<void*>(selector_len)},
    {0, nullptr},
};

constexpr const char* kSelectorDoc =
    "Selector(value=None)\n--\n\n"
    "A select clause: `*`, `* exclude (...)` or projections, each a term with an optional alias,\n"
    "declared datatype, nullability and metadata.\n\n"
    "`value` is a select clause's text, a sequence of projections (\"id\", \"name as n\") or None for `*`.";

}  // namespace

PyObject* selector_object(const Clause& selector) { return new_instance<PySelector>(g_selector_type, selector); }

const Clause* selector_value(PyObject* object) {
  if (g_selector_type == nullptr || PyObject_TypeCheck(object, g_selector_type) == 0) return nullptr;
  return &clause_of(object);
}

bool selector_from_python(PyObject* value, const char* argument, Clause* out) {
  if (value == Py_None) {
    *out = Clause();
    return true;
  }
  if (g_selector_type != nullptr && PyObject_TypeCheck(value, g_selector_type) != 0) {
    *out = clause_of(value);
    return true;
  }
  // A text or a list of texts, read as the dynamic value they are.
  Scalar form;
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!host::text(value, &text)) return false;
    form = Scalar::utf8(text);
  } else {
    std::vector<std::string> texts;
    if (!host::prefixed_argument(argument, [&] { return host::extract_string_list(value, &texts, argument); })) {
      return false;
    }
    ScalarList items;
    items.reserve(texts.size());
    for (const std::string& text : texts) items.push_back(Scalar::utf8(text));
    form = Scalar::serie(std::move(items));
  }
  Result<Clause> clause = Clause::from_value(form);
  if (!clause.ok()) {
    error_to_python(clause.error());
    return false;
  }
  *out = std::move(clause).value();
  return true;
}

bool register_selector(PyObject* module) {
  if (int added = add_existing_class<PySelector>(module, "Selector")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PySelector> cls(nb::handle(module), "Selector", nb::type_slots(g_selector_slots), kSelectorDoc);
    g_selector_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_selector_methods) && add_getsets(cls.ptr(), g_selector_getsets);
  });
}

}  // namespace tessmar::py::expression
