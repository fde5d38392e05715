// What differs between two fields, as difference lines, and the one field
// that describes both.
#include <optional>
#include <utility>

#include "datatype/compare.h"
#include "datatype/convert.h"
#include "field/object.h"
#include "lib/host.h"
#include "wire/difference.h"

namespace tessmar::py::field {
namespace {

// The checks and the walk `show_diffs` and `show_diff` share; `return_equal`
// keeps the caller's default unless given. The walk owns copies of both
// fields, so later edits of either never reach it.
template <class F>
PyObject* with_differences(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, bool return_equal, F&& answer) {
  Args<3> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // The left field is used in place, and only inside this callback. The right one is a copy, so
  // the walk must be built before the callback returns.
  return read_field(self, [&](const PyField& left) -> PyObject* {
    std::optional<Field> right;
    bool with_metadata = true;
    bool equal_marker = return_equal;
    // The arguments are converted in signature order and the first failure ends the chain, so a
    // bad `other` is reported before a bad flag. `other` must already be a `Field` here, because
    // `field_from_python` does not convert text or dataclasses the way `extract_field` does for
    // `merge_with`.
    if (!host::argument("other", [&] { return (right = field_from_python(a[0])).has_value(); }) ||
        !host::optional_boolean(a[1], "with_metadata", &with_metadata) ||
        !host::optional_boolean(a[2], "return_equal", &equal_marker)) {
      return nullptr;
    }
    return answer(wire::Differences::fields(left.field, *right, with_metadata), equal_marker);
  });
}

PyObject* show_diffs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The final 1 is the count of required arguments: `other` must be given, while both flags may be
  // left out.
  static const Params params("show_diffs", {"other", "with_metadata", "return_equal"}, 1);
  // The default is false here, so iterating over two equal fields reports no marker line unless
  // the caller asks for one.
  return with_differences(params, self, args, nargs, kwnames, false, [](wire::Differences walk, bool return_equal) {
    // The iterator outlives this call and produces its lines later, so the walk is moved into it
    // rather than referred to.
    return datatype::new_difference_iterator(std::move(walk), return_equal);
  });
}

PyObject* show_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("show_diff", {"other", "with_metadata", "return_equal"}, 1);
  // The walk is consumed at once into a single string. With the default of true, equal fields give
  // the marker text; with false they give an empty string.
  return with_differences(params, self, args, nargs, kwnames, true,
                          [](wire::Differences walk, bool return_equal) { return to_str(walk.join(return_equal)); });
}

PyObject* merge_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("merge_with", {"other", "upscale"}, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  return read_field(self, [&](const PyField& left) -> PyObject* {
    UnifyOptions options;
    // The flag is read before `other` is converted, so a call with both wrong reports `upscale`
    // first. An omitted flag keeps the default of `UnifyOptions`.
    if (!host::optional_boolean(a[1], "upscale", &options.upscale)) return nullptr;
    // Unlike the difference methods, this accepts anything `extract_field` can turn into a field:
    // field text, a dataclass or an object that exports an Arrow schema.
    std::optional<Field> right = extract_field(a[0]);
    if (!right) return nullptr;
    // The order of the operands matters: the receiver goes first because its name and its value
    // for a shared metadata key win. Neither input is changed; the result is a new field.
    auto merged = Field::merge(left.field, *right, options);
    if (!merged.ok()) return error_to_value_error(merged.error());
    // Two types within the limits can join into one past the node limit.
    if (!datatype::within_schema_limits(merged->dtype())) return nullptr;
    return new_field(std::move(*merged));
  });
}

PyMethodDef g_differences_methods[] = {
    method_def("show_diff", show_diff,
               "show_diff($self, other, with_metadata=True, return_equal=True)\n--\n\n"
               "Join every recursive difference line.\n\n"
               "``return_equal`` reports the equal marker instead of an empty string when\n"
               "the two values match."),
    method_def("show_diffs", show_diffs,
               "show_diffs($self, other, with_metadata=True, return_equal=False)\n--\n\n"
               "Iterate stable, terminal-readable recursive difference lines."),
    method_def("merge_with", merge_with,
               "merge_with($self, other, upscale=True)\n--\n\n"
               "Returns the field that describes both this one and `other`.\n\n"
               "The name is this field's; it is nullable when either side is; the\n"
               "metadata holds both sides' entries, this field's value winning a shared\n"
               "key. `upscale` picks the datatype direction as `DataType.merge_with` does."),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_differences_family([](PyObject* type) { return add_methods(type, g_differences_methods); });

}  // namespace
}  // namespace tessmar::py::field
