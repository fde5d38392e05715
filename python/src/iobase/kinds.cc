// The handle classes of locations on disk (`LocalFolder`, `LocalPath`,
// `LocalFile`) and on Python file systems (`FsFolder`, `FsPath`, `FsFile`),
// the constructor `IOBase(value, path=None)`, `IOBase.from_fs`, and the
// members that say where a handle is bound.
#include "lib/instance.h"
#include "iobase/iobase.h"
#include "iobase/conversions.h"

#include <nanobind/nanobind.h>

#include <cstdlib>
#include <map>

#include "fs/filesystem_uri.h"
#include "fs/fs_handles.h"
#include "fs/home.h"
#include "fs/location.h"
#include "coding/coded_handle.h"
#include "holder/buffer.h"
#include "holder/buffered.h"
#include "iobase/py_filesystem.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "local/local_path.h"
#include "uri/classes.h"
#include "zip/mount.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using fs::FsBinding;
using fs::FsFile;
using fs::FsFolder;
using fs::FsPath;
using local::LocalFile;
using local::LocalFolder;
using local::LocalPath;
using ::tessmar::iobase::HandleKind;

// Six empty subtypes, so that nanobind can register a separate Python class for each while they
// all share the storage of IOBase. They must stay without fields of their own: new_handle_object
// builds a plain IOBase inside the instance, whichever class was asked for. The kind of location
// is held by the core handle in `state`, not by these types.
struct LocalFolderObject : IOBase {};
struct LocalPathObject : IOBase {};
struct LocalFileObject : IOBase {};
struct FsFolderObject : IOBase {};
struct FsPathObject : IOBase {};
struct FsFileObject : IOBase {};


// Turns the outcome of an operation that yields no value into a Python return: None on success,
// otherwise whatever error_to_python returns after setting the exception. It uses the Python API,
// so its callers end their Release scope first.
PyObject* status_or_raise(const Status& status) {
  if (!status.ok()) return error_to_python(status.error());
  Py_RETURN_NONE;
}

// Used for error messages, so it has to produce some text whatever happens: it asks the type for
// `__name__` and falls back to the C-level tp_name when that lookup fails or is not a string that
// encodes as UTF-8.
std::string type_name_of(PyObject* object) {
  nb::object name = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  const char* text = name.is_valid() ? PyUnicode_AsUTF8(name.ptr()) : nullptr;
  if (text == nullptr) {
    // The failed lookup left an exception pending; without this it would stay set behind the
    // message the caller is about to raise.
    PyErr_Clear();
    return Py_TYPE(object)->tp_name;
  }
  // The characters belong to the string held by `name`; building the returned std::string copies
  // them before that reference is dropped.
  return text;
}

// ----- making handles ----------------------------------------------------

Result<CoreHandle> local_path_handle(Url location) {
  // A failed from_url returns its error from here, so callers receive it through the Result and
  // decide which Python exception it becomes.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalPath> path, LocalPath::from_url(std::move(location)));
  return CoreHandle(std::move(path));
}

// The handle of a URL naming a location: an object-store location as an
// `S3Path`, a file URL as a `LocalPath`, or with a fragment as the zip
// member the fragment names in the archive at the path; no other scheme
// holds a location.
PyObject* handle_from_url(Url location, PyTypeObject* type) {
  // Store schemes are settled first, because the scheme test below refuses everything that is not
  // a file URL. The class of the result comes from wrap_handle, and `type` plays no part in this
  // branch.
  if (location.uri().scheme().is_store_folder()) {
    Result<CoreHandle> path = object_store_path(location);
    if (!path.ok()) return error_to_python(path.error());
    return wrap_handle(handles::into_declared_media(std::move(*path)));
  }
  if (location.uri().scheme().known() != KnownScheme::File) {
    return error_to_value_error(Error(err::Unsupported{StaticText::from_static("holding a location of this scheme"),
                                                       std::string(location.uri().scheme().name())}));
  }
  const std::optional<std::string_view> fragment = location.uri().fragment();
  Result<CoreHandle> handle =
      fragment && !fragment->empty() ? zip::mount_location(location) : local_path_handle(std::move(location));
  if (!handle.ok()) return error_to_python(handle.error());
  // Without a requested class, the handle first passes through into_declared_media and wrap_handle
  // picks the class, so the result may be something more specific than a path.
  return type != nullptr ? new_handle_object(type, std::move(*handle)) : wrap_handle(handles::into_declared_media(std::move(*handle)));
}

// A binding of a Python file system, a path and an optional URI; none with
// the exception set.
std::optional<FsBinding> binding_of(PyObject* filesystem, std::string path, std::optional<std::string> uri) {
  // An empty adapter means from_python has already set the Python exception, so it is passed on
  // untouched. The shared_ptr is then handed to the binding, and copies of that binding share one
  // adapter.
  std::shared_ptr<PyFileSystem> adapter = PyFileSystem::from_python(filesystem);
  if (!adapter) return std::nullopt;
  Result<FsBinding> binding = FsBinding::make(std::move(adapter), std::move(path), std::move(uri));
  if (!binding.ok()) {
    // Called for its effect of setting the exception; the pointer it returns is of no use in a
    // function that answers an optional.
    error_to_python(binding.error());
    return std::nullopt;
  }
  return std::move(*binding);
}

// The file system, path and URI arguments of `from_fs` and the Fs class
// constructors; none with the exception set.
std::optional<FsBinding> filesystem_arguments(PyObject* filesystem, PyObject* path, PyObject* uri) {
  // The check has three answers: negative for a failure with an exception set, 0 for some other
  // object and 1 for a file system. The negative case must be tested first, or the ValueError
  // below would replace the real error.
  const int is_fs = is_pyarrow_filesystem(filesystem);
  if (is_fs < 0) return std::nullopt;
  if (is_fs == 0) {
    PyErr_Format(PyExc_ValueError, "expected a pyarrow.fs.FileSystem, got %s", type_name_of(filesystem).c_str());
    return std::nullopt;
  }
  std::optional<std::string> raw = extract_path(path);
  if (!raw) return std::nullopt;
  std::optional<std::string> text;
  // An omitted argument arrives as a null pointer and an explicit one may be None; both mean there
  // is no URI. Once a URI is given, failing to extract it is an error and is not treated as
  // absence.
  if (uri != nullptr && uri != Py_None) {
    text = extract_path(uri);
    if (!text) return std::nullopt;
  }
  return binding_of(filesystem, std::move(*raw), std::move(text));
}

// A fresh handle at the location of another: the same binding as an
// `FsPath`, else the handle of its URL.
PyObject* rebuild_at_location(const CoreHandle& h) {
  // The binding is copied, so the new handle uses the same file system object. The result starts
  // again as an FsPath even when the source was an FsFolder or FsFile, and its role is worked out
  // anew.
  if (const FsBinding* binding = h.fs_binding()) {
    return wrap_handle(handles::into_declared_media(CoreHandle(std::make_unique<FsPath>(*binding))));
  }
  std::optional<Url> location = h.url();
  // Both tests are needed: having a URL does not prove that a handle has a location, since a
  // handle whose innermost layer is a buffer is refused even when it reports one.
  if (!location || in_memory(h)) {
    PyErr_SetString(PyExc_ValueError, "an in-memory resource has no location to rebuild from");
    return nullptr;
  }
  return handle_from_url(std::move(*location), nullptr);
}

// The bytes a file-like object's `read` answers, as a buffer.
PyObject* buffer_from_reader(PyObject* value) {
  // `read` is called without a size, so for an ordinary stream this takes everything from its
  // current position to the end, not from its start.
  nb::object read = nb::steal(PyObject_CallMethod(value, "read", nullptr));
  if (!read.is_valid()) return nullptr;
  nb::object bytes;
  // Text is stored as its UTF-8 bytes. A string that cannot be encoded, such as one with a lone
  // surrogate, leaves `bytes` invalid and is caught by the shared check further down.
  if (PyUnicode_Check(read.ptr())) {
    bytes = nb::steal(PyUnicode_AsUTF8String(read.ptr()));
  } else if (PyBytes_Check(read.ptr())) {
    bytes = read;
  } else {
    // Accepts other byte carriers such as bytearray or memoryview. Whatever exception the
    // conversion raised is replaced by one ValueError that speaks of the resource, not of the
    // conversion.
    bytes = nb::steal(PyBytes_FromObject(read.ptr()));
    if (!bytes.is_valid()) {
      PyErr_Clear();
      PyErr_SetString(PyExc_ValueError, "a file-like resource must read bytes or text");
      return nullptr;
    }
  }
  // Reached with an invalid object when encoding text failed; that exception is already set and is
  // passed on as it is.
  if (!bytes.is_valid()) return nullptr;
  // The view is built with an explicit length, so content with zero bytes in the middle is taken
  // whole.
  return wrap_handle(handles::into_declared_media(CoreHandle(holder::Buffer(std::string_view(
      PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())))))));
}

// Sorts the first argument by trying the most specific meaning first: a file system with a path,
// then another IOBase, then an object with `read`, and at last anything extract_url accepts. The
// order matters, because each later test would take or refuse objects meant for an earlier one.
// The class argument is ignored; wrap_handle chooses the class from the handle.
PyObject* construct_iobase(PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("IOBase", {"value", "path"}, 1);
  Args<2> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  PyObject* value = a[0];
  const int is_fs = is_pyarrow_filesystem(value);
  if (is_fs < 0) return nullptr;
  // A file system says nothing about where to look, so the second argument becomes mandatory here
  // although the parser treats it as optional. No URI is recorded, so `bound_uri` of a plain
  // FsPath made this way is None.
  if (is_fs == 1) {
    if (!a.given(1)) {
      PyErr_SetString(PyExc_ValueError, "expected a path on the filesystem as the second argument, got none");
      return nullptr;
    }
    std::optional<std::string> path = extract_path(a[1]);
    if (!path) return nullptr;
    std::optional<FsBinding> binding = binding_of(value, std::move(*path), std::nullopt);
    if (!binding) return nullptr;
    return wrap_handle(handles::into_declared_media(CoreHandle(std::make_unique<FsPath>(std::move(*binding)))));
  }
  // A path has a meaning only next to a file system. Refusing it here keeps a call such as
  // IOBase("a", "b") from quietly dropping "b".
  if (a.given(1)) {
    nb::object shown = nb::steal(PyObject_Repr(a[1]));
    const char* text = shown.is_valid() ? PyUnicode_AsUTF8(shown.ptr()) : nullptr;
    // A failing `__repr__` must not hide the real complaint, so its exception is cleared and a
    // fixed phrase stands in for the text.
    if (text == nullptr) PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "expected a pyarrow.fs.FileSystem to resolve %s against, got %s",
                 text != nullptr ? text : "a second argument", type_name_of(value).c_str());
    return nullptr;
  }
  // Wrapping an existing handle makes an independent one. A located handle is reopened from its
  // location, so nothing but the location is carried over; an in-memory one has nothing to reopen,
  // so its bytes and media type go into a new buffer.
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(nb::type<IOBase>().ptr()))) {
    return read_core(value, [](const CoreHandle& h) -> PyObject* {
      if (!in_memory(h)) return rebuild_at_location(h);
      Result<std::string> bytes = h.read_bytes();
      if (!bytes.ok()) return error_to_python(bytes.error());
      return wrap_handle(handles::into_declared_media(CoreHandle(holder::Buffer(*bytes, h.media_type()))));
    });
  }
  // A str skips the `read` test and goes straight to extract_url below.
  if (!PyUnicode_Check(value)) {
    const int readable = PyObject_HasAttrString(value, "read");
    if (readable) {
      nb::object name = nb::steal(PyObject_GetAttrString(value, "name"));
      // A stream that knows its name is replaced by a handle on that name, and its content is not
      // read. With open("a.txt") the name is "a.txt" and the result is a handle on that path; a
      // stream opened from a descriptor has an integer name, and io.BytesIO has none, so both fall
      // through to reading.
      if (name.is_valid() && PyUnicode_Check(name.ptr())) {
        std::optional<std::string> path = extract_path(name.ptr());
        if (!path) return nullptr;
        // A name is a path, not URI text, so it is converted by from_path instead of being parsed;
        // characters that have a meaning in URI syntax are then not read as syntax.
        Result<Uri> uri = Uri::from_path(*path);
        if (!uri.ok()) return error_to_python(uri.error());
        Result<Url> location = uri->locator();
        if (!location.ok()) return error_to_python(location.error());
        return handle_from_url(std::move(*location), nullptr);
      }
      // Looking up a missing `name` left an AttributeError pending, and calling `read` with an
      // exception set would confuse the interpreter.
      PyErr_Clear();
      return buffer_from_reader(value);
    }
  }
  std::optional<Url> location = uri::extract_url(value);
  if (!location) return nullptr;
  return handle_from_url(std::move(*location), nullptr);
}

// The constructors of the six classes; `type` is the class called.
PyObject* construct_local(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const char* name, HandleKind kind) {
  // Built on each call and not static: one function serves three classes, and a static object
  // would keep the name of whichever class was constructed first.
  const Params params(name, {"location"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::optional<Url> location = uri::extract_url(a[0]);
  if (!location) return nullptr;
  // The lambda gives TM_ASSIGN_OR_RETURN a function returning Result to leave from, so the
  // failures of all three kinds meet in the single check below.
  Result<CoreHandle> handle = [&]() -> Result<CoreHandle> {
    switch (kind) {
      case HandleKind::LocalFolder: {
        TM_ASSIGN_OR_RETURN(LocalFolder folder, LocalFolder::from_url(std::move(*location)));
        return CoreHandle(std::make_unique<LocalFolder>(std::move(folder)));
      }
      case HandleKind::LocalFile: {
        TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, LocalFile::from_url(*location));
        return CoreHandle(std::move(file));
      }
      default: return local_path_handle(std::move(*location));
    }
  }();
  // The class constructors report a location they cannot take as ValueError, where handle_from_url
  // leaves the choice of exception to error_to_python for the errors of the handle itself.
  if (!handle.ok()) return error_to_value_error(handle.error());
  // The class that was called is the class that is built, so a Python subclass yields instances of
  // itself. The declared media type is not consulted, unlike in handle_from_url.
  return new_handle_object(type, std::move(*handle));
}

// Constructor shared by the three Fs classes. The counts passed to Params make `filesystem` and
// `path` required and leave `uri` to be given by keyword. An omitted `uri` reaches
// filesystem_arguments as a null slot, which that function accepts.
PyObject* construct_bound(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const char* name, HandleKind kind) {
  const Params params(name, {"filesystem", "path", "uri"}, 2, 2);
  Args<3> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  std::optional<FsBinding> binding = filesystem_arguments(a[0], a[1], a[2]);
  if (!binding) return nullptr;
  // Only the role put on the binding differs between the cases. Unlike from_fs, no case applies
  // into_declared_media, so the object stays exactly the class that was called.
  switch (kind) {
    case HandleKind::FsFolder: return new_handle_object(type, CoreHandle(std::make_unique<FsFolder>(std::move(*binding))));
    case HandleKind::FsFile: return new_handle_object(type, CoreHandle(std::make_unique<FsFile>(std::move(*binding))));
    default: return new_handle_object(type, CoreHandle(std::make_unique<FsPath>(std::move(*binding))));
  }
}

// The tp_new of each of the six classes, one instantiation per kind. A type slot has a fixed
// signature with no room for extra data, so the kind travels as a template argument instead.
template <HandleKind Kind>
PyObject* kind_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Indexed by the numeric value of HandleKind, so the order here must follow the enum: LocalPath
  // with the value 2 finds the third entry. The leading "Buffer" is there to keep the positions
  // aligned, as no class is registered with that kind here.
  static constexpr const char* kNames[] = {"Buffer", "LocalFolder", "LocalPath", "LocalFile",
                                           "FsFolder", "FsPath", "FsFile"};
  // construct_from_tuple takes a plain function, so this lambda must capture nothing; it reaches
  // the names and the kind through a static array and a template argument.
  return construct_from_tuple(
      [](PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
        const char* name = kNames[static_cast<int>(Kind)];
        return guard([&]() -> PyObject* {
          // Relies on the enum listing the local kinds before the Fs kinds. A new kind placed
          // between them would be sent to the wrong constructor without a compile error.
          if constexpr (Kind <= HandleKind::LocalFile) return construct_local(type, args, nargs, kwnames, name, Kind);
          return construct_bound(type, args, nargs, kwnames, name, Kind);
        });
      },
      type, args, kwargs);
}

// ----- members on bound and local locations --------------------------------

PyObject* optional_text(const std::optional<std::shared_ptr<const std::string>>& text) {
  // Both layers are opened in turn: the optional says whether there is a URI, and the shared
  // pointer holds its text.
  if (!text) Py_RETURN_NONE;
  return to_str(**text);
}

// None has two causes here: the handle is not bound to a file system, or it is bound but was given
// no URI. `filesystem` tells the two apart.
PyObject* bound_uri_getter(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    const FsBinding* binding = h.fs_binding();
    if (binding == nullptr) Py_RETURN_NONE;
    return optional_text(binding->bound_uri);
  });
}

// The masking is not done here; the binding carries the masked text as a separate field beside the
// spelled one, and this getter just reports it.
PyObject* masked_uri_getter(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    const FsBinding* binding = h.fs_binding();
    if (binding == nullptr) Py_RETURN_NONE;
    return optional_text(binding->masked_uri);
  });
}

PyObject* filesystem_getter(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    const FsBinding* binding = h.fs_binding();
    // The binding holds its file system through a general interface, and only the PyFileSystem
    // adapter has a Python object to show. The cast therefore gives null, and the getter None, for
    // another implementation as well as for an unbound handle.
    const auto* python = binding != nullptr ? dynamic_cast<const PyFileSystem*>(binding->filesystem.get()) : nullptr;
    if (python == nullptr) Py_RETURN_NONE;
    // The adapter keeps its own reference, so the caller is given a new one.
    return Py_NewRef(python->object());
  });
}

// Answers None for an unbound handle, local ones included, where `__fspath__` would go on to
// derive a path from the URL.
PyObject* path_getter(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    const FsBinding* binding = h.fs_binding();
    if (binding == nullptr) Py_RETURN_NONE;
    return to_str(binding->raw_path());
  });
}

// For members that make sense only on a bound handle: a null result means ValueError is already
// set and the caller just returns null. The pointer is borrowed from `h`, so it must not be kept
// past the read_core or change_core callback.
const FsBinding* require_binding(const CoreHandle& h) {
  const FsBinding* binding = h.fs_binding();
  if (binding == nullptr) PyErr_SetString(PyExc_ValueError, "this handle has no bound filesystem location");
  return binding;
}

PyObject* fspath_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__fspath__", {}, 0);
    // The parser wants an array to fill even when there are no parameters, and C++ has no
    // zero-length arrays; the one element is never read.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_core(self, [](const CoreHandle& h) -> PyObject* {
      // A bound path is returned as the file system knows it. For a remote file system that is not
      // a path the operating system could open.
      if (const FsBinding* binding = h.fs_binding()) return to_str(binding->raw_path());
      std::optional<Url> location = h.url();
      // In-memory handles are refused even when they report a URL, since nothing exists on disk
      // under that name.
      if (!location || in_memory(h)) {
        PyErr_SetString(PyExc_ValueError, "this resource has no file system path");
        return nullptr;
      }
      Result<std::string> path = location->uri().into_path();
      if (!path.ok()) return error_to_value_error(path.error());
      return to_str(*path);
    });
  });
}

// The path to normalize is the argument, not the one the handle is bound to; the handle only
// supplies the file system whose rules apply. The argument is extracted first, so a bad argument
// is reported before a missing binding.
PyObject* normalize_path_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("normalize_path", {"path"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> path = extract_path(a[0]);
    if (!path) return nullptr;
    return read_core(self, [&](const CoreHandle& h) -> PyObject* {
      const FsBinding* binding = require_binding(h);
      if (binding == nullptr) return nullptr;
      Result<std::string> normal = binding->filesystem->normalize_path(*path);
      if (!normal.ok()) return error_to_python(normal.error());
      return to_str(*normal);
    });
  });
}

PyObject* same_location_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("same_location", {"other"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* other = a[0];
    if (!PyObject_TypeCheck(other, reinterpret_cast<PyTypeObject*>(nb::type<IOBase>().ptr()))) {
      PyErr_Format(PyExc_TypeError, "argument 'other': expected an IOBase, got %s", type_name_of(other).c_str());
      return nullptr;
    }
    return read_core(other, [&](const CoreHandle& there) -> PyObject* {
      // The other side's binding is copied out before the second handle is read, so the comparison
      // works on a value of its own that keeps the file system alive through its shared pointer.
      std::optional<FsBinding> theirs;
      if (const FsBinding* binding = there.fs_binding()) theirs = *binding;
      return read_core(self, [&](const CoreHandle& here) -> PyObject* {
        const FsBinding* mine = here.fs_binding();
        // Two handles match only when both are bound, so two LocalPath objects on the same file
        // compare as False. Paths are compared as exact text: "a/b" and "a//b" differ unless they
        // were brought to one form beforehand.
        if (mine == nullptr || !theirs || mine->raw_path() != theirs->raw_path()) Py_RETURN_FALSE;
        // The file systems are compared last, because this may call into Python and can fail;
        // unequal paths have already settled the answer without it.
        Result<bool> same = mine->filesystem->equals(*theirs->filesystem);
        if (!same.ok()) return error_to_python(same.error());
        return PyBool_FromLong(*same ? 1 : 0);
      });
    });
  });
}

// Creates the directory by the route that fits the handle: the bound file system, then an object
// store, then the local disk. Each route answers a new folder handle, and the handle it was called
// on keeps its own role. The binding is tried first because a bound handle need not have a URL
// that the later steps understand.
PyObject* mkdir_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("mkdir", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return change_core(self, [](CoreHandle& h) -> PyObject* {
      if (const FsBinding* binding = h.fs_binding()) {
        CoreHandle folder(std::make_unique<FsFolder>(*binding));
        Status made = ok_status();
        {
          Release release;
          // The `true` asks for missing parents as well. The Release scope ends right after this
          // call, since raising an error and wrapping the result both need the interpreter lock.
          made = binding->filesystem->create_dir(binding->raw_path(), true);
        }
        if (!made.ok()) return error_to_python(made.error());
        return wrap_handle(std::move(folder));
      }
      std::optional<Url> location = h.url();
      if (!location || in_memory(h)) {
        PyErr_SetString(PyExc_ValueError, "an in-memory resource cannot become a directory");
        return nullptr;
      }
      // An object store keeps no folders: the folder shares the handle's
      // client, and its truncation to 0 makes the bucket at a root.
      if (std::optional<Result<CoreHandle>> stored = object_store_folder(h)) {
        // An empty optional means the handle does not belong to an object store and falls through
        // to the file case; a filled one may still hold an error, which is why there are two
        // levels to check.
        if (!stored->ok()) return error_to_value_error(stored->error());
        Status made = ok_status();
        {
          Release release;
          made = (*stored)->truncate(0);
        }
        if (!made.ok()) return error_to_value_error(made.error());
        return wrap_handle(std::move(**stored));
      }
      // What is left must be on the local disk. The check comes before `location` is moved into
      // LocalFolder::from_url below, after which its scheme could no longer be read.
      if (location->uri().scheme().known() != KnownScheme::File) {
        return error_to_value_error(Error(err::Unsupported{StaticText::from_static("holding a location of this scheme"),
                                                           std::string(location->uri().scheme().name())}));
      }
      Result<LocalFolder> folder = LocalFolder::from_url(std::move(*location));
      if (!folder.ok()) return error_to_value_error(folder.error());
      CoreHandle handle(std::make_unique<LocalFolder>(std::move(*folder)));
      Status made = ok_status();
      {
        Release release;
        // On a folder handle, truncating to 0 is the operation that makes the directory, the same
        // call the object-store branch uses.
        made = handle.truncate(0);
      }
      if (!made.ok()) return error_to_value_error(made.error());
      return wrap_handle(std::move(handle));
    });
  });
}

// Writes zero bytes at offset 0 and flushes: that is enough to bring a missing file into being,
// while an existing file of, say, 10 bytes keeps all 10, because nothing is overwritten or cut.
PyObject* touch_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("touch", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return change_core(self, [](CoreHandle& h) -> PyObject* {
      Status done = ok_status();
      {
        // The lock is released only for handles that reach disk, a file system or an object store;
        // a memory buffer is changed while the lock is held.
        ReleaseIf release(releases_interpreter(h));
        Result<std::size_t> wrote = h.pwrite(0, {});
        // The flush runs only after a successful write, so the first error is the one reported.
        done = wrote.ok() ? h.flush() : Status(wrote.error());
      }
      if (!done.ok()) {
        // A directory at the location gets Python's own IsADirectoryError, so callers can catch it
        // by type; other failures take the general conversion below.
        const err::Io* io = done.error().as<err::Io>();
        if (io != nullptr && io->error.kind == IoKind::IsADirectory) {
          PyErr_SetString(PyExc_IsADirectoryError, io->error.display().c_str());
          return nullptr;
        }
      }
      return status_or_raise(done);
    });
  });
}

PyObject* unlink_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("unlink", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return change_core(self, [](CoreHandle& h) -> PyObject* {
      Status done = ok_status();
      {
        ReleaseIf release(releases_interpreter(h));
        const FsBinding* binding = h.fs_binding();
        // A bound handle asks its file system for delete_file with the path, whatever role the
        // handle has; the others go through their own remove.
        done = binding != nullptr ? binding->filesystem->delete_file(binding->raw_path()) : h.remove(false);
      }
      return status_or_raise(done);
    });
  });
}

// Accepts only bound handles and checks that before releasing the lock, because setting the
// ValueError needs the interpreter. The path of the handle is not passed along: the operation
// belongs to the binding as a whole.
PyObject* delete_root_dir_contents(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("delete_root_dir_contents", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return change_core(self, [](CoreHandle& h) -> PyObject* {
      const FsBinding* binding = require_binding(h);
      if (binding == nullptr) return nullptr;
      Status done = ok_status();
      {
        Release release;
        done = binding->delete_root_dir_contents();
      }
      return status_or_raise(done);
    });
  });
}

// A class method that ignores the class it is called on. The handle begins as an FsPath, and
// into_declared_media may then wrap it, so the class of the result depends on the path.
PyObject* from_fs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_fs", {"filesystem", "path", "uri"}, 2, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<FsBinding> binding = filesystem_arguments(a[0], a[1], a[2]);
    if (!binding) return nullptr;
    return wrap_handle(handles::into_declared_media(CoreHandle(std::make_unique<FsPath>(std::move(*binding)))));
  });
}

// The `options` of `from_uri`: whatever answers `items()` with pairs of a
// `str` name and a `str` or `bool` value; a later name replaces an earlier.
bool filesystem_options(PyObject* mapping, std::map<std::string, std::string>* out) {
  nb::object items = nb::steal(PyObject_CallMethod(mapping, "items", nullptr));
  if (!items.is_valid()) return false;
  nb::object iterator = nb::steal(PyObject_GetIter(items.ptr()));
  if (!iterator.is_valid()) return false;
  // PyIter_Next returns null both at the end and on an error, so this loop stops for either; the
  // last line of the function tells them apart.
  while (nb::object item = nb::steal(PyIter_Next(iterator.ptr()))) {
    // The helper sets the exception and returns false, which is also this function's failure
    // value. Options added to `out` before a failure remain there, so callers must drop the map.
    if (!PyTuple_Check(item.ptr())) return host::cannot_convert(item.ptr(), "PyTuple");
    if (PyTuple_GET_SIZE(item.ptr()) != 2) {
      PyErr_SetString(PyExc_TypeError, "filesystem options must be a mapping");
      return false;
    }
    PyObject* key = PyTuple_GET_ITEM(item.ptr(), 0);
    PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
    if (!PyUnicode_Check(key)) return host::cannot_convert(key, "PyString");
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key, &size);
    if (name == nullptr) return false;
    std::string text;
    // Python booleans become lower-case words, because the options are kept as text: True is
    // stored as "true", the same as if the string had been passed.
    if (PyBool_Check(value)) {
      text = value == Py_True ? "true" : "false";
    } else if (PyUnicode_Check(value)) {
      Py_ssize_t length = 0;
      const char* data = PyUnicode_AsUTF8AndSize(value, &length);
      if (data == nullptr) return false;
      // Copied by length, so an embedded zero character does not cut the value short.
      text.assign(data, static_cast<std::size_t>(length));
    } else {
      PyErr_Format(PyExc_TypeError, "filesystem option %s must be a string or boolean", name);
      return false;
    }
    (*out)[std::string(name, static_cast<std::size_t>(size))] = std::move(text);
  }
  // False when the iterator stopped because of an exception, true when it simply ran out.
  return !PyErr_Occurred();
}

// The pyarrow file system a resolved URI names; built, never contacted.
nb::object filesystem_of(const fs::FileSystemUri& resolved) {
  // This function reports failure by throwing nb::python_error, both for a failed import and for a
  // constructor that refuses its arguments; the caller has to catch it.
  nb::module_ pafs = nb::module_::import_("pyarrow.fs");
  if (resolved.kind == fs::FileSystemUri::Kind::Local) return pafs.attr("LocalFileSystem")();
  const fs::S3FileSystemOptions& s3 = resolved.s3;
  nb::dict kw;
  auto text = [](const std::string& value) { return nb::str(value.data(), value.size()); };
  // Settings that are absent are left out of the keyword arguments instead of being passed as
  // empty, so pyarrow applies its own defaults, such as its usual search for credentials.
  if (s3.access_key) kw["access_key"] = text(*s3.access_key);
  if (s3.secret_key) kw["secret_key"] = text(*s3.secret_key);
  if (s3.session_token) kw["session_token"] = text(*s3.session_token);
  if (s3.endpoint_override) kw["endpoint_override"] = text(*s3.endpoint_override);
  if (s3.region) kw["region"] = text(*s3.region);
  kw["scheme"] = text(s3.scheme);
  kw["anonymous"] = nb::bool_(s3.anonymous);
  // Automatic passes nothing and leaves the choice to pyarrow. Otherwise the keyword is always
  // present: True for Virtual addressing, False for the remaining style.
  if (s3.addressing != fs::S3Addressing::Automatic) {
    kw["force_virtual_addressing"] = nb::bool_(s3.addressing == fs::S3Addressing::Virtual);
  }
  return pafs.attr("S3FileSystem")(**kw);
}

// Works in stages, each of which can stop with an exception: read the text, collect the options,
// parse the URI, resolve it by scheme, build the pyarrow file system and bind the resolved path to
// it. The result has the same form as that of from_fs, but with the URI recorded in the binding.
PyObject* from_uri(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_uri", {"uri", "options"}, 1, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> text = extract_path(a[0]);
    if (!text) return nullptr;
    std::map<std::string, std::string> options;
    // Options are read and type-checked before the URI is parsed and whatever its scheme, so a
    // malformed mapping fails for file URIs too, although only the S3 branch uses the values.
    if (a.given(1) && a[1] != Py_None && !filesystem_options(a[1], &options)) return nullptr;
    Result<Uri> uri = Uri::parse(*text);
    if (!uri.ok()) return error_to_python(uri.error());
    const std::string_view scheme = uri->scheme().name();
    Result<fs::FileSystemUri> resolved = [&]() -> Result<fs::FileSystemUri> {
      if (scheme == "file") return fs::FileSystemUri::from_file_uri(*text, *uri);
      // The three spellings share one resolver, which also receives the original text and not just
      // the parsed form.
      if (scheme == "s3" || scheme == "s3a" || scheme == "s3n") {
        return fs::FileSystemUri::from_s3_uri(*text, *uri, &options);
      }
      return Error(err::Unsupported{"filesystem URI scheme", std::string(scheme)});
    }();
    if (!resolved.ok()) return error_to_python(resolved.error());
    nb::object filesystem;
    try {
      // The assignment goes to a variable declared outside the try block, so the file system
      // outlives it and can be bound below.
      filesystem = filesystem_of(*resolved);
    } catch (nb::python_error& error) {
      error.restore();  // pyarrow's own refusal, as it raised it
      return nullptr;
    }
    std::optional<FsBinding> binding = binding_of(filesystem.ptr(), resolved->path, std::move(resolved->uri));
    if (!binding) return nullptr;
    return wrap_handle(handles::into_declared_media(CoreHandle(std::make_unique<FsPath>(std::move(*binding)))));
  });
}

// No entry has a setter, which makes the attributes read-only in Python. The all-null entry ends
// the table and must stay last.
PyGetSetDef g_location_getsets[] = {
    {"bound_uri", bound_uri_getter, nullptr, "The URI the binding was given, as spelled; None without one.", nullptr},
    {"masked_uri", masked_uri_getter, nullptr, "The bound URI with its credentials masked; None without one.", nullptr},
    {"filesystem", filesystem_getter, nullptr, "The pyarrow.fs.FileSystem the handle is bound to, or None.", nullptr},
    {"path", path_getter, nullptr, "The path handed to the bound file system, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Members given to the type passed to add_location_members. Method descriptors in Python keep
// pointers into such a table, so it has to live as long as the process. Those marked METH_CLASS
// receive the class in place of a handle.
PyMethodDef g_location_methods[] = {
    method_def("from_fs", from_fs,
               "from_fs($cls, filesystem, path, *, uri=None)\n--\n\n"
               "A handle at a path of a pyarrow.fs.FileSystem, resolved as file or\nfolder when used.",
               METH_CLASS),
    method_def("from_uri", from_uri,
               "from_uri($cls, uri, *, options=None)\n--\n\n"
               "Resolve one `file`, `s3`, `s3a`, or `s3n` URI through the core parser.",
               METH_CLASS),
    method_def("__fspath__", fspath_method, "__fspath__($self)\n--\n\nThe file-system path of the location."),
    method_def("normalize_path", normalize_path_method,
               "normalize_path($self, path)\n--\n\nThe bound file system's normal form of a path."),
    method_def("same_location", same_location_method,
               "same_location($self, other)\n--\n\nWhether both handles name one path of one file system."),
    method_def("mkdir", mkdir_method, "mkdir($self)\n--\n\nMake this location a directory, parents too; the folder handle."),
    method_def("touch", touch_method, "touch($self)\n--\n\nCreate an empty file here; an existing one keeps its bytes."),
    method_def("unlink", unlink_method, "unlink($self)\n--\n\nDelete the resource here."),
    method_def("delete_root_dir_contents", delete_root_dir_contents,
               "delete_root_dir_contents($self)\n--\n\nDelete all filesystem-root children while retaining its root."),
    {nullptr, nullptr, 0, nullptr},
};

// ----- members of the Fs classes: answers of the bound file system -------

// The file information of the bound path; none with the exception set.
std::optional<fs::FileInfo> bound_info(const CoreHandle& h) {
  // Nothing is cached: each use asks the file system again, so `exists` followed by `size` makes
  // two calls and may see two different states.
  const FsBinding* binding = require_binding(h);
  if (binding == nullptr) return std::nullopt;
  // The lambda bounds the time without the lock: Release ends when it returns, so the error
  // conversion below runs with the interpreter held.
  Result<fs::FileInfo> info = [&] {
    Release release;
    return binding->filesystem->get_file_info(binding->raw_path());
  }();
  if (!info.ok()) {
    error_to_python(info.error());
    return std::nullopt;
  }
  return std::move(*info);
}

// A predicate over the kind the bound file system reports.
template <bool (*Test)(IOKind)>
PyObject* bound_predicate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("predicate", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_core(self, [](const CoreHandle& h) -> PyObject* {
      std::optional<fs::FileInfo> info = bound_info(h);
      if (!info) return nullptr;
      // The test is a template argument, so exists, is_dir and is_file share this body and differ
      // in the one function applied to the reported kind.
      return PyBool_FromLong(Test(info->kind) ? 1 : 0);
    });
  });
}

// Unknown is how an absent path is reported, so each kind other than Unknown counts as present,
// including ones that are neither file nor directory.
bool reported_present(IOKind kind) { return kind != IOKind::Unknown; }
bool reported_directory(IOKind kind) { return kind == IOKind::Directory; }
bool reported_file(IOKind kind) { return kind == IOKind::File; }

PyObject* bound_kind(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    std::optional<fs::FileInfo> info = bound_info(h);
    if (!info) return nullptr;
    return to_str(io_kind_name(info->kind));
  });
}

PyObject* bound_size(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    std::optional<fs::FileInfo> info = bound_info(h);
    if (!info) return nullptr;
    // A missing size, as may happen for a directory, becomes 0, so 0 alone does not prove that an
    // empty file is there.
    return PyLong_FromUnsignedLongLong(info->size.value_or(0));
  });
}

// Works on the text of the path alone and asks the file system nothing, so it answers for paths
// that do not exist.
PyObject* bound_name(PyObject* self, void*) {
  return read_core(self, [](const CoreHandle& h) -> PyObject* {
    std::string_view path = h.fs_binding()->raw_path();
    // One trailing slash is ignored: "a/b/" becomes "a/b", the last slash is at index 1, and the
    // name is "b". A path without a slash is its own name, and "/" gives an empty one.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return to_str(slash == std::string_view::npos ? path : path.substr(slash + 1));
  });
}

PyGetSetDef g_bound_getsets[] = {
    {"kind", bound_kind, nullptr, "The storage role the bound file system reports.", nullptr},
    {"size", bound_size, nullptr, "The bytes the bound file system reports; 0 without a report.", nullptr},
    {"name", bound_name, nullptr, "The final component of the bound path.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Attached to the three Fs classes during registration; the local classes do not receive these.
PyMethodDef g_bound_methods[] = {
    method_def("exists", bound_predicate<reported_present>,
               "exists($self)\n--\n\nWhether the bound file system reports something at the path."),
    method_def("is_dir", bound_predicate<reported_directory>,
               "is_dir($self)\n--\n\nWhether the bound file system reports a directory at the path."),
    method_def("is_file", bound_predicate<reported_file>,
               "is_file($self)\n--\n\nWhether the bound file system reports a file at the path."),
    {nullptr, nullptr, 0, nullptr},
};

// ----- role conversions of the path classes -------------------------------

PyObject* as_role(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name,
                  bool file) {
  // Not static, because as_file and as_directory share this function under different names and
  // each error message must carry the right one.
  const Params params(name, {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_core(self, [&](const CoreHandle& h) -> PyObject* {
    // The test looks at what the handle holds now, not at the Python class of `self`, since the
    // two can come apart.
    if (const LocalPath* path = h.as<LocalPath>()) {
      if (!file) return wrap_handle(CoreHandle(std::make_unique<LocalFolder>(path->to_local_folder())));
      // Only this conversion can fail, so it alone is checked; a folder view is made from the path
      // without a Result.
      Result<std::unique_ptr<LocalFile>> made = path->to_local_file();
      if (!made.ok()) return error_to_value_error(made.error());
      return wrap_handle(CoreHandle(std::move(*made)));
    }
    if (const FsPath* path = h.as<FsPath>()) {
      if (!file) return wrap_handle(CoreHandle(std::make_unique<FsFolder>(path->folder_view())));
      return wrap_handle(CoreHandle(std::make_unique<FsFile>(path->file_view())));
    }
    // Reached when a path object's handle has been replaced by something else. The class of `self`
    // then decides which of the two names the message uses.
    PyErr_SetString(PyExc_ValueError, PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(
                                                                      nb::type<LocalPathObject>().ptr()))
                                          ? "this handle is no longer a LocalPath"
                                          : "this handle is no longer an FsPath");
    return nullptr;
  });
}

PyObject* as_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return as_role(self, args, nargs, kwnames, "as_file", true); });
}
PyObject* as_directory(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return as_role(self, args, nargs, kwnames, "as_directory", false); });
}

PyMethodDef g_path_methods[] = {
    method_def("as_file", as_file, "as_file($self)\n--\n\nA file handle at the same location, whatever is there."),
    method_def("as_directory", as_directory,
               "as_directory($self)\n--\n\nA folder handle at the same location, whatever is there."),
    {nullptr, nullptr, 0, nullptr},
};

// ----- folders the process knows ------------------------------------------

PyObject* folder_at(Result<Url> location) {
  // Accepts the Result as it comes, so known_folder can pass on the outcome of its lookup, failure
  // included, without handling it.
  if (!location.ok()) return error_to_value_error(location.error());
  return wrap_handle(CoreHandle(std::make_unique<LocalFolder>(std::move(*location))));
}

// The lookup function is a template argument, because a method table entry holds a plain function
// pointer with no place for data. It is called anew for each Python call, so for temporary() a
// change of TMPDIR is noticed.
template <Result<Url> (*Where)()>
PyObject* known_folder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("folder", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return folder_at(Where());
  });
}

// The folder of temporary files: TMPDIR, else /tmp (the names other
// platforms read are not this one's).
Result<Url> temporary_dir() {
  const char* value = std::getenv("TMPDIR");
  // A variable that is set but empty counts as unset. This also guarantees that `path` below has a
  // last character to look at.
  if (value == nullptr || *value == '\0') return Url::from_path("/tmp/");
  std::string path(value);
  // The trailing slash marks the URL as a folder: "/var/tmp" becomes "/var/tmp/", while
  // "/var/tmp/" is left alone, matching the form of the default.
  if (path.back() != '/') path += '/';
  return Url::from_path(path);
}

PyMethodDef g_local_folder_methods[] = {
    method_def("temporary", known_folder<temporary_dir>,
               "temporary($cls)\n--\n\nThe folder of temporary files.", METH_CLASS),
    method_def("home", known_folder<fs::home_dir>,
               "home($cls)\n--\n\nThe user's home directory, from `HOME` then `USERPROFILE`.", METH_CLASS),
    method_def("config", known_folder<fs::config_dir>,
               "config($cls)\n--\n\nThe user's configuration directory: `home` joined with `.config`.", METH_CLASS),
    {nullptr, nullptr, 0, nullptr},
};

// Type slots for one kind. Python calls tp_init with the same arguments right after tp_new; since
// kind_new already returns a complete object, init_done takes the place of the initializer that
// would otherwise try to build it again.
template <HandleKind Kind>
PyType_Slot g_kind_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(kind_new<Kind>)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {0, nullptr},
};

// Puts the guard around construct_iobase and gives it the signature construct_from_tuple expects,
// as kind_new does for the six classes.
PyObject* iobase_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return construct_iobase(type, args, nargs, kwnames); });
}

}  // namespace

// Builds a Python object of the given class around a handle without running its constructor. The
// caller receives the one new reference, or null with the exception set when allocation fails.
PyObject* new_handle_object(PyTypeObject* type, CoreHandle handle) {
  nb::object object = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(type)));
  if (!object.is_valid()) return nullptr;
  // inst_alloc provides raw memory, so the C++ object is constructed in place. Its `state` can be
  // assigned only after that.
  IOBase* storage = new (nb::inst_ptr<IOBase>(object)) IOBase();
  storage->state = std::move(handle);
  // Tells nanobind that the object is constructed and must be destroyed along with the Python
  // instance. It has to follow the construction: an instance marked earlier would have its
  // destructor run on raw memory.
  nb::inst_mark_ready(object);
  return object.release().ptr();
}

PyObject* iobase_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_from_tuple(iobase_construct, type, args, kwargs);
}

PyObject* handle_at_location(const CoreHandle& handle) { return rebuild_at_location(handle); }

bool add_location_members(PyObject* type) {
  return add_methods(type, g_location_methods) && add_getsets(type, g_location_getsets);
}

// Decides whether an operation on the handle may run without the interpreter lock. Locations on
// disk, on file systems and in object stores answer true, as their calls may wait; the rest,
// memory buffers among them, answer false. A new kind falls into the default and keeps the lock
// until it is listed here.
bool releases_interpreter(const CoreHandle& handle) {
  switch (handle.handle_kind()) {
    case HandleKind::LocalFolder:
    case HandleKind::LocalPath:
    case HandleKind::LocalFile:
    case HandleKind::FsFolder:
    case HandleKind::FsPath:
    case HandleKind::FsFile:
    // Object-store calls may send, sleep or renew a credential, and a server
    // in this same process must be able to answer them.
    case HandleKind::S3Folder:
    case HandleKind::S3Path:
    case HandleKind::S3File: return true;
    default: return false;
  }
}

// Walks inward through wrapping layers until it finds one that wraps nothing it recognizes. Layers
// may be nested in different orders, hence the loop: a cache over a coding over a buffer takes two
// steps to reach the buffer. The reference points into the handle passed in and is valid only as
// long as that handle is.
const CoreHandle& below_views(const CoreHandle& handle, bool through_codings) {
  const CoreHandle* at = &handle;
  for (;;) {
    if (const holder::Buffered* cache = at->as_buffered()) {
      at = &cache->inner();
    } else if (const auto* coded = through_codings ? at->as<::tessmar::coding::CodedHandle>() : nullptr) {
      at = &coded->inner();
    } else if (const CoreHandle* inner = record_media_inner(*at)) {
      at = inner;
    } else {
      return *at;
    }
  }
}

// Looks through codings as well, so a compressed resource held in a buffer still counts as being
// in memory and having no location.
bool in_memory(const CoreHandle& handle) { return below_views(handle, true).as_buffer() != nullptr; }

// Returns a borrowed pointer to the registered class, so callers must not release it. The classes
// have to be registered first, as nanobind has no type object to give before that.
PyObject* storage_kind_type(const CoreHandle& handle) {
  switch (handle.handle_kind()) {
    case HandleKind::LocalFolder: return nb::type<LocalFolderObject>().ptr();
    case HandleKind::LocalPath: return nb::type<LocalPathObject>().ptr();
    case HandleKind::LocalFile: return nb::type<LocalFileObject>().ptr();
    case HandleKind::FsFolder: return nb::type<FsFolderObject>().ptr();
    case HandleKind::FsPath: return nb::type<FsPathObject>().ptr();
    case HandleKind::FsFile: return nb::type<FsFileObject>().ptr();
    default: return object_store_type(handle);
  }
}

// Null means that the handle is not a storage location of its own, for example a buffer, so
// callers must test the result before using it as text.
const char* storage_kind_name(const CoreHandle& handle) {
  switch (handle.handle_kind()) {
    case HandleKind::LocalFolder: return "LocalFolder";
    case HandleKind::LocalPath: return "LocalPath";
    case HandleKind::LocalFile: return "LocalFile";
    case HandleKind::FsFolder: return "FsFolder";
    case HandleKind::FsPath: return "FsPath";
    case HandleKind::FsFile: return "FsFile";
    case HandleKind::S3Folder: return "S3Folder";
    case HandleKind::S3Path: return "S3Path";
    case HandleKind::S3File: return "S3File";
    default: return nullptr;
  }
}

// Adds the six classes to a module, creating them only if they do not exist yet. IOBase must be
// registered earlier, because nanobind needs the base class before it can derive from it.
bool register_storage_kinds(PyObject* module) {
  // LocalFile serves as the probe: 0 means the classes have not been created and the code below
  // does so, a positive value means it was added to this module, and a negative one is a failure.
  // Since the six are created together, finding one implies the others, so from here on a 0 also
  // counts as failure.
  if (int added = add_existing_class<LocalFileObject>(module, "LocalFile")) {
    return added > 0 && add_existing_class<LocalFolderObject>(module, "LocalFolder") > 0 &&
           add_existing_class<LocalPathObject>(module, "LocalPath") > 0 &&
           add_existing_class<FsFileObject>(module, "FsFile") > 0 &&
           add_existing_class<FsFolderObject>(module, "FsFolder") > 0 &&
           add_existing_class<FsPathObject>(module, "FsPath") > 0;
  }
  return run_register_step(module, [](PyObject* module) {
    nb::handle m(module);
    nb::class_<LocalFileObject, IOBase> local_file(
        m, "LocalFile",
        "LocalFile(location)\n--\n\nOne local file, opened by the first operation that needs it.\n\n"
        "Its role is file whenever something is at the path, a directory too.",
        nb::type_slots(g_kind_slots<HandleKind::LocalFile>));
    nb::class_<LocalFolderObject, IOBase> local_folder(
        m, "LocalFolder", "LocalFolder(location)\n--\n\nOne local directory, listed and walked without being opened.",
        nb::type_slots(g_kind_slots<HandleKind::LocalFolder>));
    nb::class_<LocalPathObject, IOBase> local_path(
        m, "LocalPath", "LocalPath(location)\n--\n\nOne local location that is a file or a folder by what is there when asked.",
        nb::type_slots(g_kind_slots<HandleKind::LocalPath>));
    nb::class_<FsFileObject, IOBase> fs_file(m, "FsFile", "FsFile(filesystem, path, *, uri=None)\n--\n\nOne file on a pyarrow.fs.FileSystem, read and written "
                                                          "through its streams.",
                                             nb::type_slots(g_kind_slots<HandleKind::FsFile>));
    nb::class_<FsFolderObject, IOBase> fs_folder(m, "FsFolder", "FsFolder(filesystem, path, *, uri=None)\n--\n\nOne directory on a pyarrow.fs.FileSystem.",
                                                 nb::type_slots(g_kind_slots<HandleKind::FsFolder>));
    nb::class_<FsPathObject, IOBase> fs_path(
        m, "FsPath", "FsPath(filesystem, path, *, uri=None)\n--\n\nOne location on a pyarrow.fs.FileSystem, asked what it is on every call.",
        nb::type_slots(g_kind_slots<HandleKind::FsPath>));
    // The three Fs classes receive the same members, so one helper adds both tables; the chain
    // below stops at the first failure and reports it as false.
    const auto bound = [](PyObject* type) { return add_methods(type, g_bound_methods) && add_getsets(type, g_bound_getsets); };
    return add_methods(local_folder.ptr(), g_local_folder_methods) && add_methods(local_path.ptr(), g_path_methods) &&
           add_methods(fs_path.ptr(), g_path_methods) && bound(fs_folder.ptr()) && bound(fs_path.ptr()) &&
           bound(fs_file.ptr());
  });
}

}  // namespace tessmar::py::iobase
