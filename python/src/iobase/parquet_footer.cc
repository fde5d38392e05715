// The members of `IOBase` that read what a Parquet footer records without
// decoding rows: the whole footer statistics, the null count of one leaf
// column and the split offsets of the row groups. The core checks that the
// handle holds one Parquet leaf; every refusal is a `ValueError` here.
#include "iobase/iobase.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "iomedia/parquet_statistics.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "scalar/values.h"

namespace tessmar::py::iobase {
namespace {

using Statistics = ::tessmar::parquet::ParquetFooterStatistics;

// The footer statistics of the handle, read with the interpreter released
// where its kind waits on storage; the error as `ValueError`.
Result<Statistics> footer_statistics(const CoreHandle& handle) {
  ReleaseIf release(releases_interpreter(handle));
  return handle.read_parquet_statistics();
}

PyObject* read_parquet_statistics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_parquet_statistics", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_core(self, [](const CoreHandle& handle) -> PyObject* {
      Result<Statistics> statistics = footer_statistics(handle);
      if (!statistics.ok()) return error_to_value_error(statistics.error());
      Result<Scalar> record = ::tessmar::parquet::statistics_record(*statistics);
      if (!record.ok()) return error_to_value_error(record.error());
      return scalar::scalar_to_python(*record);
    });
  });
}

PyObject* read_parquet_null_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_parquet_null_count", {"path"}, 1);
    Args<1> a;
    std::string_view path;
    if (!params.parse(args, nargs, kwnames, a.slot) || !host::text_argument(a[0], "path", &path)) return nullptr;
    return read_core(self, [&](const CoreHandle& handle) -> PyObject* {
      Result<Statistics> statistics = footer_statistics(handle);
      if (!statistics.ok()) return error_to_value_error(statistics.error());
      Result<std::optional<std::uint64_t>> nulls = statistics->null_count(path);
      if (!nulls.ok()) return error_to_value_error(nulls.error());
      if (!*nulls) Py_RETURN_NONE;
      return PyLong_FromUnsignedLongLong(**nulls);
    });
  });
}

PyObject* read_parquet_split_offsets(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_parquet_split_offsets", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_core(self, [](const CoreHandle& handle) -> PyObject* {
      Result<Statistics> statistics = footer_statistics(handle);
      if (!statistics.ok()) return error_to_value_error(statistics.error());
      const std::vector<std::int64_t> offsets = statistics->split_offsets();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(offsets.size()));
      if (list == nullptr) return nullptr;
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        PyObject* offset = PyLong_FromLongLong(offsets[i]);
        if (offset == nullptr) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), offset);
      }
      return list;
    });
  });
}

PyMethodDef g_parquet_footer_methods[] = {
    method_def("read_parquet_statistics", read_parquet_statistics,
               "read_parquet_statistics($self)\n--\n\n"
               "Read one Parquet leaf's footer statistics without decoding rows.\n\n"
               "The core checks that the handle holds one Parquet file before it parses\n"
               "the footer; this boundary only turns the statistics record into Python\n"
               "values."),
    method_def("read_parquet_null_count", read_parquet_null_count,
               "read_parquet_null_count($self, path)\n--\n\n"
               "The null count one Parquet leaf column records across every row group.\n\n"
               "`path` is the leaf's dotted column path. None means no row group recorded\n"
               "the statistic, which is not the same answer as zero: a missing statistic\n"
               "prunes nothing."),
    method_def("read_parquet_split_offsets", read_parquet_split_offsets,
               "read_parquet_split_offsets($self)\n--\n\n"
               "The row-group split offsets a Parquet footer records.\n\n"
               "These are what a table format writes as a data file's split points, so a\n"
               "reader can divide the file without decoding it."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_parquet_footer_members(PyObject* type) { return add_methods(type, g_parquet_footer_methods); }

}  // namespace tessmar::py::iobase
