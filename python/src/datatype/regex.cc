// `DataType.from_regex`: a struct data type from a pattern's named capture
// groups, built without reading data.
#include <nanobind/nanobind.h>

#include "datatype/arguments.h"
#include "datatype/object.h"
#include "lib/host.h"
#include "regex/regex.h"

namespace nb = nanobind;

namespace tessmar::py::datatype {
namespace {

PyObject* from_regex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_regex", {"regex", "autotype"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view pattern;
    if (!text_argument(a[0], "regex", &pattern)) return nullptr;
    bool autotype = true;
    if (a[1] != nullptr && !bool_argument(a[1], "autotype", &autotype)) return nullptr;
    Result<DataType> dtype = DataType();
    {
      // The probes run compiled expressions over sample arrays; no Python object is touched.
      nb::gil_scoped_release unlocked;
      dtype = regex::compile_bounded(pattern, autotype);
    }
    if (!dtype.ok()) return error_to_value_error(dtype.error());
    return new_datatype(std::move(*dtype));
  });
}

PyMethodDef g_regex_methods[] = {
    method_def("from_regex", from_regex,
               "from_regex(regex, autotype=True)\n--\n\n"
               "Build a Struct from named regex captures without reading data.",
               METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

const MemberFamily g_regex_family([](PyObject* type) { return add_methods(type, g_regex_methods); });

}  // namespace
}  // namespace tessmar::py::datatype
