// The members of `IOBase` in the manner of a `pyarrow.fs.FileSystem`, which
// work only on a handle bound to a file system: `info`, `create_dir`,
// `delete_dir`, `delete_file` and `delete_dir_contents`.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

#include "fs/file_system.h"
#include "fs/fs_handles.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace fs_members_impl {

using fs::FsBinding;

// The answer points into `h`, so it may be used only while the borrow that lent `h` is held. On
// null the `ValueError` is already set, and the caller returns null at once.
const FsBinding* require_fs_binding(const CoreHandle& h) {
  const FsBinding* binding = h.fs_binding();
  if (binding == nullptr) PyErr_SetString(PyExc_ValueError, "this handle has no bound filesystem location");
  return binding;
}

// Turns the status of a core call that yields no value into a method's answer: None on success,
// else the exception `error_to_python` raises for it.
PyObject* done_or_raise(const Status& status) {
  if (!status.ok()) return error_to_python(status.error());
  Py_RETURN_NONE;
}

// `body(binding)` on the bound file system of the handle, held exclusively.
template <class F>
PyObject* on_binding(PyObject* self, F&& body) {
  // The exclusive borrow spans both the lookup and `body`, so no other call can consume or change
  // the handle while `body` works with the binding that belongs to it.
  return change_core(self, [&](CoreHandle& h) -> PyObject* {
    const FsBinding* binding = require_fs_binding(h);
    if (binding == nullptr) return nullptr;
    return body(*binding);
  });
}

PyObject* info_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("info", {}, 0);
    // The method takes no arguments, but C++ has no arrays of length zero, so `parse` is handed
    // one slot that stays unused.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // A shared borrow is enough, since the query changes nothing in the handle; the four other
    // members go through `on_binding` and its exclusive borrow.
    return read_core(self, [](const CoreHandle& h) -> PyObject* {
      const FsBinding* binding = require_fs_binding(h);
      if (binding == nullptr) return nullptr;
      // The lambda bounds the release: once it returns the interpreter is held again, which the
      // error conversion and the Python calls below need.
      Result<fs::FileInfo> info = [&] {
        ReleaseIf release(releases_interpreter(h));
        return binding->filesystem->get_file_info(binding->raw_path());
      }();
      if (!info.ok()) return error_to_python(info.error());
      nb::object module = nb::steal(PyImport_ImportModule("pyarrow.fs"));
      if (!module.is_valid()) return nullptr;
      nb::object types = nb::steal(PyObject_GetAttrString(module.ptr(), "FileType"));
      if (!types.is_valid()) return nullptr;
      const char* member = nullptr;
      // Nothing at the path is an answer, not a failure: `Unknown` becomes `FileType.NotFound`. A
      // kind with no counterpart among these raises `ValueError`.
      switch (info->kind) {
        case IOKind::File: member = "File"; break;
        case IOKind::Directory: member = "Directory"; break;
        case IOKind::Unknown: member = "NotFound"; break;
        default:
          PyErr_Format(PyExc_ValueError, "a filesystem cannot report the storage kind %s",
                       std::string(io_kind_name(info->kind)).c_str());
          return nullptr;
      }
      nb::object type = nb::steal(PyObject_GetAttrString(types.ptr(), member));
      if (!type.is_valid()) return nullptr;
      nb::dict keywords;
      keywords["type"] = type;
      // A size or time the file system did not report is left out of the keywords and not passed
      // as zero, so a size of 0 is one that was really reported.
      if (info->size) keywords["size"] = nb::steal(PyLong_FromUnsignedLongLong(*info->size));
      if (info->modified_ns) keywords["mtime_ns"] = nb::steal(PyLong_FromLongLong(*info->modified_ns));
      nb::object file_info = nb::steal(PyObject_GetAttrString(module.ptr(), "FileInfo"));
      if (!file_info.is_valid()) return nullptr;
      nb::object path = nb::steal(
          PyUnicode_FromStringAndSize(info->path.data(), static_cast<Py_ssize_t>(info->path.size())));
      // When the path is no valid UTF-8, `path` is null and packing is skipped; the decoding
      // exception is still set when null is returned below.
      nb::object positional = nb::steal(path.is_valid() ? PyTuple_Pack(1, path.ptr()) : nullptr);
      if (!positional.is_valid()) return nullptr;
      return PyObject_Call(file_info.ptr(), positional.ptr(), keywords.ptr());
    });
  });
}

PyObject* create_dir_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("create_dir", {"recursive"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    bool recursive = false;
    // A bad flag returns here, before the borrow is taken and before the file system is called, so
    // a refused call creates nothing.
    if (a[0] != nullptr && !arg_bool(a[0], "recursive", &recursive)) return nullptr;
    return on_binding(self, [&](const FsBinding& binding) -> PyObject* {
      Status made = binding.filesystem->create_dir(binding.raw_path(), recursive);
      if (!made.ok()) return error_to_python(made.error());
      // The folder handle is built from the same binding; this object is not consumed and keeps
      // its own handle.
      return wrap_handle(CoreHandle(std::make_unique<fs::FsFolder>(binding)));
    });
  });
}

PyObject* delete_dir_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("delete_dir", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // The file system's own `delete_dir`, as a pyarrow file system words it.
    return on_binding(self, [](const FsBinding& binding) {
      // Calls the recursive form and offers no flag to choose another, unlike `create_dir`, where
      // the caller decides.
      return done_or_raise(binding.filesystem->delete_dir_recursive(binding.raw_path()));
    });
  });
}

PyObject* delete_file_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("delete_file", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return on_binding(self, [](const FsBinding& binding) {
      return done_or_raise(binding.filesystem->delete_file(binding.raw_path()));
    });
  });
}

PyObject* delete_dir_contents_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("delete_dir_contents", {"missing_dir_ok"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    bool missing_dir_ok = false;
    // An omitted argument leaves its slot null and the default of false stands, so a missing
    // directory is then not excused.
    if (a[0] != nullptr && !arg_bool(a[0], "missing_dir_ok", &missing_dir_ok)) return nullptr;
    return on_binding(self, [&](const FsBinding& binding) {
      return done_or_raise(binding.filesystem->delete_dir_contents(binding.raw_path(), missing_dir_ok));
    });
  });
}

// Python's method descriptors keep pointers to these entries, so the table must outlive the class;
// the null entry ends it.
PyMethodDef g_fs_members[] = {
    method_def("info", info_method, "info($self)\n--\n\nThe bound path as a pyarrow.fs.FileInfo."),
    method_def("create_dir", create_dir_method,
               "create_dir($self, recursive=False)\n--\n\nCreate the bound directory; its folder handle."),
    method_def("delete_dir", delete_dir_method, "delete_dir($self)\n--\n\nDelete the bound directory."),
    method_def("delete_file", delete_file_method, "delete_file($self)\n--\n\nDelete the bound file."),
    method_def("delete_dir_contents", delete_dir_contents_method,
               "delete_dir_contents($self, missing_dir_ok=False)\n--\n\nDelete descendants while retaining this directory."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace fs_members_impl

bool add_fs_members(PyObject* type) { return add_methods(type, fs_members_impl::g_fs_members); }

}  // namespace tessmar::py::iobase
