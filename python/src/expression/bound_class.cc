#include "expression/bound_class.h"

#include <nanobind/nanobind.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "expression/bound.h"
#include "expression/coercions.h"
#include "expression/eval.h"
#include "expression/filter.h"
#include "expression/filter_class.h"
#include "expression/term_class.h"
#include "expression/value_rows.h"
#include "field/object.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/instance.h"
#include "scalar/to_python.h"
#include "scalar/values.h"
#include "text/tree.h"

namespace nb = nanobind;

namespace tessmar::py::expression {
namespace {

// Immutable once made: every getter answers a copy.
struct PyBound {
  explicit PyBound(Bound b) : bound(std::move(b)) {}
  Bound bound;
  // For reading row dicts: the name of each column the term reads as an
  // interned `str` made once (its hash kept), beside the column's position.
  // Built on the first row, with the interpreter lock held.
  std::vector<std::pair<nb::object, std::size_t>> read_keys;
  // The same for the columns the term does not read: their values are only
  // checked to convert, as every value of a row must.
  std::vector<std::pair<nb::object, std::size_t>> other_keys;
  bool keys_ready = false;
  // The row the evaluator reads, one value per column, kept between rows so
  // that a row costs no allocation: only the read columns are ever set, and
  // they are null again after each row. A call that comes in while another
  // holds it (a registered function evaluating the same term) makes its own.
  ScalarList row_values;
  bool row_in_use = false;
  // The term as a plain-row predicate, when it is one: its columns are the
  // read keys, in the same order.
  std::optional<tessmar::expression::PlainRowPredicate> plain;
};

PyTypeObject* g_bound_type = nullptr;

// The most columns a row answered by the plain-row predicate reads.
constexpr std::size_t kPlainColumns = 16;

const Bound& bound_of(PyObject* self) { return nb::inst_ptr<PyBound>(nb::handle(self))->bound; }

bool ready_keys(PyBound& state) {
  if (state.keys_ready) return true;
  const Field& root = state.bound.schema();
  const auto children = root.dtype().tag() == DataTypeTag::Struct ? root.dtype().children() : std::span<const Field>();
  std::vector<bool> read(children.size(), false);
  for (const std::uint64_t at : state.bound.column_indices()) {
    if (at < children.size()) read[static_cast<std::size_t>(at)] = true;
  }
  const auto key_of = [&](std::size_t index) -> PyObject* {
    const std::string_view name = children[index].name();
    PyObject* key = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (key != nullptr) PyUnicode_InternInPlace(&key);
    return key;
  };
  for (const std::uint64_t at : state.bound.column_indices()) {
    const auto index = static_cast<std::size_t>(at);
    if (index >= children.size()) continue;
    PyObject* key = key_of(index);
    if (key == nullptr) return false;
    state.read_keys.emplace_back(nb::steal(key), index);
  }
  for (std::size_t index = 0; index < children.size(); ++index) {
    if (read[index]) continue;
    PyObject* key = key_of(index);
    if (key == nullptr) return false;
    state.other_keys.emplace_back(nb::steal(key), index);
  }
  state.row_values.resize(Bound::root_column_count(root));
  state.plain = tessmar::expression::PlainRowPredicate::compile(state.bound);
  if (state.plain) {
    const auto& columns = state.plain->columns();
    bool same = columns.size() == state.read_keys.size() && columns.size() <= kPlainColumns;
    for (std::size_t i = 0; same && i < columns.size(); ++i) same = columns[i].index == state.read_keys[i].second;
    if (!same) state.plain.reset();
  }
  state.keys_ready = true;
  return true;
}

// Whether `value_from_python` takes a value without any doubt: null, a
// boolean, a float, an `int` of 64 bits or ASCII text.
bool converts_plainly(PyObject* item) {
  if (item == Py_None || item == Py_True || item == Py_False || PyFloat_CheckExact(item)) return true;
  if (PyUnicode_CheckExact(item)) return PyUnicode_IS_ASCII(item) != 0;
  if (PyLong_CheckExact(item)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return overflow == 0;
  }
  return false;
}

// The values of a row dict's columns the term does not read convert as
// every value of a row must; what one of them refuses is raised, unless a
// read column before it in schema order refuses first. False with the
// exception set.
bool check_other_values(const PyBound& state, PyObject* row) {
  for (const auto& [key, index] : state.other_keys) {
    PyObject* item = PyDict_GetItemWithError(row, key.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    if (converts_plainly(item)) continue;
    Scalar ignored;
    if (value_from_python(item, &ignored)) continue;
    // The refusal of an earlier read column is the row's first.
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    for (const auto& [read_key, read_index] : state.read_keys) {
      if (read_index > index) continue;
      PyObject* earlier = PyDict_GetItem(row, read_key.ptr());
      if (earlier == nullptr || converts_plainly(earlier)) continue;
      Scalar first;
      if (!value_from_python(earlier, &first)) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return false;
      }
    }
    PyErr_Restore(type, value, trace);
    return false;
  }
  return true;
}

// The values of a row dict a plain-row predicate reads, without a `Scalar`
// each: 1 when every one is null, absent or of the exact Python class of its
// column's family (an `int` that fits 64 bits), 0 when one is not (the row
// then goes the general way, which reads or refuses it), -1 with the
// exception set. Texts are lent from the dict's own `str` objects.
int plain_values(const PyBound& state, PyObject* row, std::span<tessmar::expression::PlainValue> values) {
  using tessmar::expression::PlainKind;
  using tessmar::expression::PlainValue;
  const auto& columns = state.plain->columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    PyObject* item = PyDict_GetItemWithError(row, state.read_keys[i].first.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred()) return -1;
      values[i] = PlainValue::null_value();
      continue;
    }
    if (item == Py_None) {
      values[i] = PlainValue::null_value();
      continue;
    }
    switch (columns[i].kind) {
      case PlainKind::Boolean:
        if (item != Py_True && item != Py_False) return 0;
        values[i] = PlainValue::of_boolean(item == Py_True);
        break;
      case PlainKind::Integer: {
        if (!PyLong_CheckExact(item)) return 0;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0) return 0;
        if (v == -1 && PyErr_Occurred()) return -1;
        values[i] = PlainValue::of_integer(v);
        break;
      }
      case PlainKind::Real:
        if (!PyFloat_CheckExact(item)) return 0;
        values[i] = PlainValue::of_real(PyFloat_AS_DOUBLE(item));
        break;
      case PlainKind::Text: {
        if (!PyUnicode_CheckExact(item)) return 0;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(item, &size);
        if (text == nullptr) {
          // Not encodable: the general way raises its own error for it.
          PyErr_Clear();
          return 0;
        }
        values[i] = PlainValue::of_text(std::string_view(text, static_cast<std::size_t>(size)));
        break;
      }
    }
  }
  return 1;
}

// The row of a dict as the evaluator reads it: the values of the columns the
// term reads, as `row_from_python` reads them (an absent name null), the
// other columns null. Lends the kept row when it is free.
class DictRow {
 public:
  explicit DictRow(PyBound& state) : state_(state) {}
  ~DictRow() {
    if (values_ == nullptr) return;
    for (const auto& read : state_.read_keys) (*values_)[read.second] = Scalar();
    if (values_ == &state_.row_values) state_.row_in_use = false;
  }
  DictRow(const DictRow&) = delete;
  DictRow& operator=(const DictRow&) = delete;

  // False with the exception set.
  bool read(PyObject* row) {
    if (!ready_keys(state_)) return false;
    if (state_.row_in_use) {
      own_.resize(state_.row_values.size());
      values_ = &own_;
    } else {
      state_.row_in_use = true;
      values_ = &state_.row_values;
    }
    for (const auto& [key, index] : state_.read_keys) {
      PyObject* item = PyDict_GetItemWithError(row, key.ptr());
      if (item == nullptr) {
        if (PyErr_Occurred()) return false;
        continue;
      }
      if (!value_from_python(item, &(*values_)[index])) return false;
    }
    return true;
  }

  std::span<const Scalar> values() const { return *values_; }

 private:
  PyBound& state_;
  ScalarList* values_ = nullptr;
  ScalarList own_;
};

template <class F>
PyObject* bound_answer(F&& body) {
  return guard([&]() -> PyObject* { return body(); });
}

PyObject* bound_schema(PyObject* self, void*) {
  return bound_answer([&] { return field::new_field(bound_of(self).schema()); });
}

PyObject* bound_field(PyObject* self, void*) {
  return bound_answer([&] { return field::new_field(bound_of(self).field()); });
}

PyObject* bound_term(PyObject* self, void*) { return bound_answer([&] { return term_object(bound_of(self).term()); }); }
PyObject* bound_is_predicate(PyObject* self, void*) { return PyBool_FromLong(bound_of(self).is_predicate()); }
PyObject* bound_reads_rows(PyObject* self, void*) { return PyBool_FromLong(bound_of(self).reads_rows()); }
PyObject* bound_columns(PyObject* self, void*) {
  return bound_answer([&] { return to_str_list(bound_of(self).columns()); });
}

PyObject* bound_column_indices(PyObject* self, void*) {
  return bound_answer([&]() -> PyObject* {
    const std::vector<std::uint64_t> indices = bound_of(self).column_indices();
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(indices.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      PyObject* index = PyLong_FromUnsignedLongLong(indices[i]);
      if (index == nullptr) return nullptr;
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), index);
    }
    return list.release().ptr();
  });
}

PyObject* bound_str(PyObject* self) { return bound_answer([&] { return to_str(bound_of(self).term().display()); }); }

PyObject* bound_repr(PyObject* self) {
  return bound_answer([&] { return to_str("Bound(" + quoted_form(bound_of(self).term().display()) + ")"); });
}

// The answer for one row: a plain-row predicate's truth, or a value.
struct RowAnswer {
  bool plain = false;
  std::optional<bool> truth;
  Scalar value;
};

// The answer for one row. One row is quick: the interpreter lock stays held.
bool answer_row(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                RowAnswer* out) {
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return false;
  PyBound& state = *nb::inst_ptr<PyBound>(nb::handle(self));
  const Bound& bound = state.bound;
  Result<Scalar> answer = Scalar();
  if (PyDict_Check(a[0])) {
    if (!ready_keys(state)) return false;
    if (!check_other_values(state, a[0])) return false;
    if (state.plain) {
      std::array<tessmar::expression::PlainValue, kPlainColumns> values;
      const int read = plain_values(state, a[0], values);
      if (read < 0) return false;
      if (read > 0) {
        out->plain = true;
        out->truth = state.plain->answer(std::span(values.data(), state.plain->columns().size()));
        return true;
      }
    }
    // The common case, read straight into the row the evaluator takes.
    DictRow row(state);
    if (!row.read(a[0])) return false;
    answer = tessmar::expression::eval::evaluate_node(bound.root(), row.values());
  } else {
    Scalar row;
    if (!row_from_python(bound.schema(), a[0], &row)) return false;
    answer = bound.eval(row);
  }
  if (!answer.ok()) {
    error_to_value_error(answer.error());
    return false;
  }
  out->value = std::move(answer).value();
  return true;
}

PyObject* bound_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    RowAnswer answer;
    static const Params params("eval", {"row"}, 1);
    if (!answer_row(self, params, args, nargs, kwnames, &answer)) return nullptr;
    if (answer.plain) {
      if (!answer.truth) Py_RETURN_NONE;
      return PyBool_FromLong(*answer.truth);
    }
    return scalar::typed_scalar_to_python(answer.value, bound_of(self).field());
  });
}

PyObject* bound_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    RowAnswer answer;
    static const Params params("matches", {"row"}, 1);
    if (!answer_row(self, params, args, nargs, kwnames, &answer)) return nullptr;
    if (answer.plain) return PyBool_FromLong(answer.truth == std::optional<bool>(true));
    return PyBool_FromLong(answer.value.as_bool() == std::optional<bool>(true));
  });
}

PyObject* bound_explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("explain", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return to_str(::tessmar::text::display::tree_text(bound_of(self).explain_tree()));
  });
}

PyObject* bound_partition_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("partition_split", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    auto [partition, rest] = bound_of(self).partition_split();
    nb::object first = nb::steal(filter_object(Filter{std::move(partition)}));
    if (!first) return nullptr;
    nb::object second = nb::steal(filter_object(Filter{std::move(rest)}));
    if (!second) return nullptr;
    return PyTuple_Pack(2, first.ptr(), second.ptr());
  });
}

PyMethodDef g_bound_methods[] = {
    method_def("eval", bound_eval, "eval($self, row)\n--\n\nEvaluate this term for one row."),
    method_def("matches", bound_matches,
               "matches($self, row)\n--\n\nWhether this predicate holds for one row; unknown is no match."),
    method_def("explain", bound_explain,
               "explain($self)\n--\n\nThe bound tree, one node per line with its datatype and cost."),
    method_def("partition_split", bound_partition_split,
               "partition_split($self)\n--\n\n"
               "(the conjuncts reading only partition columns, the rest), each as a `Filter`."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_bound_getsets[] = {
    {"schema", bound_schema, nullptr, "The struct root the term was bound against.", nullptr},
    {"field", bound_field, nullptr, "The output field: name, datatype and nullability.", nullptr},
    {"term", bound_term, nullptr, "The term after substitution, folding and ordering, in the schema's spelling.",
     nullptr},
    {"is_predicate", bound_is_predicate, nullptr, "Whether the term answers a boolean (or only nulls).", nullptr},
    {"columns", bound_columns, nullptr, "The schema columns the term reads, in index order.", nullptr},
    {"column_indices", bound_column_indices, nullptr,
     "The schema column indices the term reads, ascending, each once.", nullptr},
    {"reads_rows", bound_reads_rows, nullptr, "Whether answering the term reads row data.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_bound_slots[] = {
    {Py_tp_str, reinterpret_cast<void*>(bound_str)},
    {Py_tp_repr, reinterpret_cast<void*>(bound_repr)},
    {0, nullptr},
};

constexpr const char* kBoundDoc =
    "A term resolved against one struct root schema: names resolved and every node typed.";

}  // namespace

const Bound& bound_held(PyObject* self) { return bound_of(self); }

PyObject* bound_into_python(Bound bound) { return new_instance<PyBound>(g_bound_type, std::move(bound)); }

bool register_bound(PyObject* module) {
  if (int added = add_existing_class<PyBound>(module, "Bound")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyBound> cls(nb::handle(module), "Bound", nb::type_slots(g_bound_slots), nb::is_final(), kBoundDoc);
    g_bound_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_bound_methods) && add_getsets(cls.ptr(), g_bound_getsets) &&
           add_bound_batch_methods(cls.ptr()) && add_bound_statistics_methods(cls.ptr()) &&
           set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py::expression
