#include "text/codec/expression_values.h"

#include <string>
#include <utility>
#include <vector>

#include "expression/filter.h"
#include "expression/selector.h"
#include "expression/filter_class.h"
#include "expression/selector_class.h"
#include "expression/term_class.h"
#include "lib/errors.h"
#include "lib/args.h"
#include "media/partition/text.h"
#include "scalar/values.h"

namespace tessmar::py::text::codec {

bool filter_from_python(PyObject* value, Term* out) {
  // The expression classes come first: the value conversion would render
  // them as their text, which would then be parsed again.
  if (const Filter* filter = expression::filter_value(value)) {
    *out = filter->predicate;
    return true;
  }
  if (const Term* term = expression::term_value(value)) {
    *out = *term;
    return true;
  }
  // The value is converted whole before it is read: the result owns
  // everything it holds, and a later change to a list given here cannot
  // reach it.
  Scalar form;
  if (!value_from_python(value, &form)) return false;
  Result<Term> predicate = Filter::from_value(form);
  if (!predicate.ok()) {
    error_to_value_error(predicate.error());
    return false;
  }
  *out = std::move(predicate).value();
  return true;
}

bool selection_from_python(PyObject* value, ::tessmar::expression::Selector* out) {
  return expression::selector_from_python(value, out);
}

PyObject* partition_pairs_object(const Term& filter) {
  const std::vector<std::pair<std::string, std::string>> pairs = ::tessmar::media::partition::filter_partition_pairs(filter);
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(pairs.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    PyObject* column = to_str(pairs[i].first);
    PyObject* text = column != nullptr ? to_str(pairs[i].second) : nullptr;
    PyObject* pair = text != nullptr ? PyTuple_Pack(2, column, text) : nullptr;
    Py_XDECREF(column);
    Py_XDECREF(text);
    if (pair == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

}  // namespace tessmar::py::text::codec
