// A diagnostic entry that raises a sample core error of a chosen kind through
// either conversion, so the exception mapping can be checked from Python.
#include <cerrno>
#include <string>

#include "error/arrow_record_error.h"
#include "lib/binding.h"
#include "lib/probe.h"
#include "lib/records.h"

namespace tessmar::py {
namespace {

// Matches `kind` exactly, one name per error shape. An unrecognized kind is not refused: it falls
// through to UnknownDataType carrying the kind's own text, so a misspelled name still yields an
// error, just a different one.
Error sample_error(std::string_view kind, std::string_view path) {
  if (kind == "absent") return Error::absent("file", path);
  if (kind == "conflict") return Error(err::Conflict{"file", "folder", std::string(path)});
  if (kind == "unsupported") return Error(err::Unsupported{"rename", std::string(path)});
  // The errno-based kinds ignore `path`; "permission" with any path builds the same EACCES error.
  if (kind == "not_found") return Error(err::Io{IoError::from_errno(ENOENT)});
  if (kind == "permission") return Error(err::Io{IoError::from_errno(EACCES)});
  if (kind == "exists") return Error(err::Io{IoError::from_errno(EEXIST)});
  if (kind == "not_a_directory") return Error(err::Io{IoError::from_errno(ENOTDIR)});
  if (kind == "is_a_directory") return Error(err::Io{IoError::from_errno(EISDIR)});
  if (kind == "not_empty") return Error(err::Io{IoError::from_errno(ENOTEMPTY)});
  // Here `path` serves as the message text, not as a location.
  if (kind == "io") return Error(err::Io{IoError::with_message(IoKind::Other, std::string(path))});
  if (kind == "remote") return Error::remote("s3", "GetObject", 403, "AccessDenied", "denied", path);
  if (kind == "secret") return Error(err::InvalidSecret{"xxh3", 136, 3});
  if (kind == "not_atomic") return Error(err::NotAtomic{"read", "folder", std::string(path)});
  if (kind == "record") return Error(err::InvalidRecord{std::string(path), "expected int, got str"});
  return Error(err::UnknownDataType{std::string(kind)});
}

PyObject* raise_core_error_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // The first two arguments are required and `storage` may be left out; the static keeps one
    // parsed signature for later calls.
    static const Params params("_raise_core_error", {"kind", "path", "storage"}, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view kind, path;
    bool storage = false;
    if (!arg_str(a[0], "kind", &kind) || !arg_str(a[1], "path", &path)) return nullptr;
    // When omitted, `storage` stays false and the general conversion is used.
    if (a.given(2) && !arg_bool(a[2], "storage", &storage)) return nullptr;
    // Handled before sample_error because it needs a different error type and its own conversion;
    // sample_error does not know this kind and would answer UnknownDataType. `storage` is still
    // parsed but has no effect here.
    if (kind == "arrow_record") {
      return record_error_to_value_error(ArrowRecordError::from_core(Error::absent("file", path)));
    }
    Error e = sample_error(kind, path);
    return storage ? error_to_python(e) : error_to_value_error(e);
  });
}

PyMethodDef g_raise_core_error = method_def(
    "_raise_core_error", raise_core_error_entry,
    "_raise_core_error(kind, path, storage=False)\n--\n\n"
    "Raise a sample core error of a kind, through the storage conversion when\n"
    "`storage` is true and the general one otherwise.");

}  // namespace

bool register_probe_functions(PyObject* module) {
  // Stops at the first failure, so the record functions are not added if the first function could
  // not be.
  return add_function(module, &g_raise_core_error) && lib::register_record_functions(module);
}

}  // namespace tessmar::py
