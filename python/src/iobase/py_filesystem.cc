#include "iobase/py_filesystem.h"

#include <arrow/filesystem/localfs.h>
#include <nanobind/nanobind.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "iobase/kind_support.h"
#include "lib/exception_error.h"
#include "lib/gil.h"
#include "lib/held.h"
#include "unicode/unicode.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using ::tessmar::iobase::message_error;

Error finalizing() { return message_error(IoKind::Other, Attach::kFinalizingMessage); }

// The answer of a call, or the error its exception stands for.
Result<nb::object> answer(PyObject* result) {
  if (result == nullptr) return python_exception_error();
  return nb::steal(result);
}

nb::object text(std::string_view value) {
  return nb::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

// Calls `object.name(*args, **kwargs)`; the keyword arguments as (name, value) pairs.
Result<nb::object> call(PyObject* object, const char* name, std::initializer_list<nb::object> args,
                        std::initializer_list<std::pair<const char*, nb::object>> kwargs = {}) {
  nb::object method = nb::steal(PyObject_GetAttrString(object, name));
  if (!method.is_valid()) return python_exception_error();
  nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!tuple.is_valid()) return python_exception_error();
  Py_ssize_t i = 0;
  for (const nb::object& arg : args) {
    if (!arg.is_valid()) return python_exception_error();
    PyTuple_SET_ITEM(tuple.ptr(), i++, nb::object(arg).release().ptr());
  }
  nb::object keywords;
  if (kwargs.size() > 0) {
    keywords = nb::steal(PyDict_New());
    for (const auto& [key, value] : kwargs) {
      if (PyDict_SetItemString(keywords.ptr(), key, value.ptr()) != 0) return python_exception_error();
    }
  }
  return answer(PyObject_Call(method.ptr(), tuple.ptr(), keywords.is_valid() ? keywords.ptr() : nullptr));
}

Result<std::uint64_t> u64_of(const nb::object& value) {
  const unsigned long long n = PyLong_AsUnsignedLongLong(value.ptr());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return python_exception_error();
  return static_cast<std::uint64_t>(n);
}

Status done(Result<nb::object> result) {
  if (!result.ok()) return result.error();
  return ok_status();
}

Error over_reported(const char* what, std::uint64_t n, std::size_t asked) {
  return message_error(IoKind::InvalidData, std::string(what) + " read reported " + std::to_string(n) +
                                                " bytes for a " + std::to_string(asked) + "-byte buffer");
}

// The bytes a Python read answered, copied into `dest`; `what` names the read
// ("file", "stream") in the refusal of an answer longer than was asked for,
// which is never copied: it does not fit where it must go.
Result<std::size_t> copy_answered(const nb::object& got, std::span<char> dest, const char* what) {
  Py_buffer view;
  if (PyObject_GetBuffer(got.ptr(), &view, PyBUF_SIMPLE) != 0) return python_exception_error();
  const std::size_t n = static_cast<std::size_t>(view.len);
  if (n <= dest.size()) std::memcpy(dest.data(), view.buf, n);
  PyBuffer_Release(&view);
  if (n > dest.size()) return over_reported(what, n, dest.size());
  return n;
}

// The file information pyarrow reports, in our terms.
Result<fs::FileInfo> info_of(const nb::object& info) {
  fs::FileInfo out;
  nb::object type = nb::steal(PyObject_GetAttrString(info.ptr(), "type"));
  if (!type.is_valid()) return python_exception_error();
  const long code = PyLong_AsLong(type.ptr());
  if (code == -1 && PyErr_Occurred()) return python_exception_error();
  // pyarrow's FileType: NotFound 0, Unknown 1, File 2, Directory 3.
  switch (code) {
    case 0: out.kind = IOKind::Unknown; break;
    case 2: out.kind = IOKind::File; break;
    case 3: out.kind = IOKind::Directory; break;
    default: return message_error(IoKind::InvalidData, "unsupported Arrow file type");
  }
  nb::object path = nb::steal(PyObject_GetAttrString(info.ptr(), "path"));
  if (!path.is_valid()) return python_exception_error();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(path.ptr(), &size);
  if (data == nullptr) return python_exception_error();
  out.path.assign(data, static_cast<std::size_t>(size));
  if (out.kind == IOKind::File) {
    nb::object bytes = nb::steal(PyObject_GetAttrString(info.ptr(), "size"));
    if (!bytes.is_valid()) return python_exception_error();
    if (!bytes.is_none()) {
      TM_ASSIGN_OR_RETURN(out.size, u64_of(bytes));
    }
  }
  if (out.kind != IOKind::Unknown) {
    nb::object mtime = nb::steal(PyObject_GetAttrString(info.ptr(), "mtime_ns"));
    if (!mtime.is_valid()) return python_exception_error();
    if (!mtime.is_none()) {
      const long long ns = PyLong_AsLongLong(mtime.ptr());
      if (ns == -1 && PyErr_Occurred()) return python_exception_error();
      out.modified_ns = ns;
    }
  }
  return out;
}

nb::object none() { return nb::none(); }

// What every stream of a Python file system keeps: the Python object, a
// position of its own, whether it was closed, and the first failure it met,
// which every later call answers again without calling Python. The Python
// `close` is called once over the stream's life; dropping a stream never
// calls it. No view of native memory is ever handed to Python: reads copy
// what Python answers, writes hand over a new `bytes`, so a stream that keeps
// what it was given never reaches freed memory.
class PyStream {
 public:
  PyStream(nb::object object, const char* label, std::uint64_t position = 0)
      : object_(object.release().ptr()), label_(label), position_(position) {}

  PyObject* object() const { return object_.get(); }
  std::uint64_t position() const { return position_; }
  void advance(std::uint64_t n) { position_ = n > UINT64_MAX - position_ ? UINT64_MAX : position_ + n; }
  void set_position(std::uint64_t at) { position_ = at; }
  bool closed() const { return closed_; }

  // The common steps of every operation but close: a recorded failure is
  // answered again, a closed stream refused (unrecorded), and a failure of
  // the body recorded.
  template <class F>
  auto run(F&& body) -> decltype(body()) {
    if (failure_) return *failure_;
    if (closed_) {
      return message_error(IoKind::BrokenPipe, std::string("I/O operation on closed ") + label_);
    }
    Attach attach;
    if (!attach) return finalizing();
    auto result = body();
    if (!result.ok()) failure_ = result.error();
    return result;
  }

  Status close() {
    if (closed_) return failure_ ? Status(*failure_) : ok_status();
    closed_ = true;
    Attach attach;
    if (!attach) return failure_ ? Status(*failure_) : Status(finalizing());
    Status closed = done(call(object_.get(), "close", {}));
    if (failure_) return *failure_;
    if (!closed.ok()) failure_ = closed.error();
    return closed;
  }

 private:
  Held object_;
  const char* label_;
  std::uint64_t position_;
  bool closed_ = false;
  std::optional<Error> failure_;
};

nb::object bytes_of(std::string_view data) {
  return nb::steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

class PyOutputStream final : public fs::OutputStream {
 public:
  PyOutputStream(nb::object stream, std::uint64_t position) : stream_(std::move(stream), "output stream", position) {}
  Result<std::size_t> write(std::string_view bytes) override {
    return stream_.run([&]() -> Result<std::size_t> {
      TM_ASSIGN_OR_RETURN(nb::object written, call(stream_.object(), "write", {bytes_of(bytes)}));
      TM_ASSIGN_OR_RETURN(const std::uint64_t n, u64_of(written));
      stream_.advance(n);
      return static_cast<std::size_t>(std::min<std::uint64_t>(n, SIZE_MAX));
    });
  }
  Result<std::uint64_t> tell() const override { return stream_.position(); }
  Status flush() override {
    return stream_.run([&]() -> Status { return done(call(stream_.object(), "flush", {})); });
  }
  Status close() override { return stream_.close(); }
  bool closed() const override { return stream_.closed(); }

 private:
  PyStream stream_;
};

// Every read goes to the file at an offset, so a file object other openings
// share (fsspec's memory files) is never moved, and the position is the
// stream's own. A file of pyarrow's own file systems, a `NativeFile` each
// opening makes afresh, reads straight into the caller's buffer through a
// view released right after the call (pyarrow's C code keeps none); every
// other file answers `read_at` with bytes that are copied.
class PyInputFile final : public fs::InputFile {
 public:
  PyInputFile(nb::object file, bool into_view) : into_view_(into_view), file_(std::move(file), "input file") {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return file_.run([&]() -> Result<std::size_t> {
      if (into_view_) return read_into_view(offset, buffer);
      TM_ASSIGN_OR_RETURN(nb::object got, call(file_.object(), "read_at",
                                               {nb::steal(PyLong_FromSize_t(buffer.size())),
                                                nb::steal(PyLong_FromUnsignedLongLong(offset))}));
      return copy_answered(got, buffer, "file");
    });
  }
  Result<std::size_t> read(std::span<char> buffer) override {
    TM_ASSIGN_OR_RETURN(const std::size_t n, read_at(file_.position(), buffer));
    file_.advance(n);
    return n;
  }
  Result<std::uint64_t> seek(::tessmar::iobase::SeekFrom origin, std::int64_t delta) override {
    if (file_.closed()) return message_error(IoKind::BrokenPipe, "I/O operation on closed input file");
    std::uint64_t base = file_.position();
    if (origin == ::tessmar::iobase::SeekFrom::Start) base = 0;
    if (origin == ::tessmar::iobase::SeekFrom::End) {
      TM_ASSIGN_OR_RETURN(base, size());
    }
    const std::uint64_t magnitude = delta < 0 ? static_cast<std::uint64_t>(-(delta + 1)) + 1 : static_cast<std::uint64_t>(delta);
    if ((delta < 0 && (origin == ::tessmar::iobase::SeekFrom::Start || magnitude > base)) ||
        (delta > 0 && magnitude > UINT64_MAX - base)) {
      return message_error(IoKind::InvalidInput, "a seek cannot land before the start");
    }
    if (delta >= 0 && base + magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
      return message_error(IoKind::InvalidInput, "seek offset exceeds i64");
    }
    file_.set_position(delta < 0 ? base - magnitude : base + magnitude);
    return file_.position();
  }
  Result<std::uint64_t> tell() const override { return file_.position(); }
  Result<std::uint64_t> size() override {
    return file_.run([&]() -> Result<std::uint64_t> {
      TM_ASSIGN_OR_RETURN(nb::object n, call(file_.object(), "size", {}));
      return u64_of(n);
    });
  }
  Status close() override { return file_.close(); }
  bool closed() const override { return file_.closed(); }

 private:
  Result<std::size_t> read_into_view(std::uint64_t offset, std::span<char> buffer) {
    TM_TRY(done(call(file_.object(), "seek", {nb::steal(PyLong_FromUnsignedLongLong(offset))})));
    nb::object view =
        nb::steal(PyMemoryView_FromMemory(buffer.data(), static_cast<Py_ssize_t>(buffer.size()), PyBUF_WRITE));
    Result<nb::object> got = call(file_.object(), "readinto", {view});
    // A view kept past the call would reach freed memory: released, it raises.
    Result<nb::object> released = call(view.ptr(), "release", {});
    if (!got.ok()) return got.error();
    if (!released.ok()) return released.error();
    TM_ASSIGN_OR_RETURN(const std::uint64_t n, u64_of(*got));
    if (n > buffer.size()) return over_reported("file", n, buffer.size());
    return static_cast<std::size_t>(n);
  }

  bool into_view_;
  PyStream file_;
};

class PyInputStream final : public fs::InputStream {
 public:
  explicit PyInputStream(nb::object stream) : stream_(std::move(stream), "input stream") {}
  Result<std::size_t> read(std::span<char> dest) override {
    return stream_.run([&]() -> Result<std::size_t> {
      TM_ASSIGN_OR_RETURN(nb::object got, call(stream_.object(), "read", {nb::steal(PyLong_FromSize_t(dest.size()))}));
      TM_ASSIGN_OR_RETURN(const std::size_t n, copy_answered(got, dest, "stream"));
      stream_.advance(n);
      return n;
    });
  }
  Result<std::uint64_t> tell() const override { return stream_.position(); }
  Status close() override { return stream_.close(); }
  bool closed() const override { return stream_.closed(); }

 private:
  PyStream stream_;
};

}  // namespace

int is_pyarrow_filesystem(PyObject* object) {
  // The class lives in pyarrow._fs: until that module is loaded no object can
  // be one, and importing pyarrow.fs (with its cloud file systems) only to
  // learn so costs more than many a call asking.
  nb::object loaded = nb::steal(PyImport_GetModule(nb::str("pyarrow._fs").ptr()));
  if (!loaded.is_valid()) return PyErr_Occurred() != nullptr ? -1 : 0;
  nb::object module = nb::steal(PyImport_ImportModule("pyarrow.fs"));
  if (!module.is_valid()) return -1;
  nb::object type = nb::steal(PyObject_GetAttrString(module.ptr(), "FileSystem"));
  if (!type.is_valid()) return -1;
  return PyObject_IsInstance(object, type.ptr());
}

// Whether the files the file system opens are pyarrow's own, each with a
// position of its own: its local, object-store and Hadoop file systems, and a
// subtree over one of them. Files of a Python handler may be shared objects.
bool opens_native_files(PyObject* object) {
  nb::object module = nb::steal(PyImport_ImportModule("pyarrow.fs"));
  if (!module.is_valid()) {
    PyErr_Clear();
    return false;
  }
  for (const char* name : {"LocalFileSystem", "S3FileSystem", "GcsFileSystem", "HadoopFileSystem", "AzureFileSystem"}) {
    nb::object type = nb::steal(PyObject_GetAttrString(module.ptr(), name));
    if (!type.is_valid()) {
      PyErr_Clear();
      continue;
    }
    if (PyObject_IsInstance(object, type.ptr()) == 1) return true;
    PyErr_Clear();
  }
  nb::object subtree = nb::steal(PyObject_GetAttrString(module.ptr(), "SubTreeFileSystem"));
  if (!subtree.is_valid() || PyObject_IsInstance(object, subtree.ptr()) != 1) {
    PyErr_Clear();
    return false;
  }
  nb::object base = nb::steal(PyObject_GetAttrString(object, "base_fs"));
  if (!base.is_valid()) {
    PyErr_Clear();
    return false;
  }
  return opens_native_files(base.ptr());
}

namespace {

// Exactly pyarrow's `LocalFileSystem`: a subclass may answer its listings its own way.
bool is_arrow_local(PyObject* object) {
  nb::object module = nb::steal(PyImport_ImportModule("pyarrow.fs"));
  nb::object type = module.is_valid() ? nb::steal(PyObject_GetAttrString(module.ptr(), "LocalFileSystem")) : nb::object();
  if (!type.is_valid()) {
    PyErr_Clear();
    return false;
  }
  return reinterpret_cast<PyObject*>(Py_TYPE(object)) == type.ptr();
}

// pyarrow lists a `LocalFileSystem` through Arrow's own local listing and
// wraps every entry in a Python `FileInfo` that `info_of` reads back: the same
// entries taken straight from Arrow, without the interpreter. None wherever
// the Python road would answer anything else (a failed listing, a name that
// is not UTF-8, a type `info_of` refuses), so that road runs and words it.
std::optional<std::vector<fs::FileInfo>> arrow_local_listing(std::string_view base, bool recursive,
                                                             bool allow_not_found) {
  static const auto local = std::make_shared<arrow::fs::LocalFileSystem>();
  arrow::fs::FileSelector selector;
  selector.base_dir = std::string(base);
  selector.allow_not_found = allow_not_found;
  selector.recursive = recursive;
  arrow::Result<std::vector<arrow::fs::FileInfo>> infos = local->GetFileInfo(selector);
  if (!infos.ok()) return std::nullopt;
  std::vector<fs::FileInfo> out;
  out.reserve(infos->size());
  for (const arrow::fs::FileInfo& info : *infos) {
    fs::FileInfo entry;
    switch (info.type()) {
      case arrow::fs::FileType::NotFound: entry.kind = IOKind::Unknown; break;
      case arrow::fs::FileType::File: entry.kind = IOKind::File; break;
      case arrow::fs::FileType::Directory: entry.kind = IOKind::Directory; break;
      default: return std::nullopt;
    }
    if (!unicode::is_valid_utf8(info.path())) return std::nullopt;
    entry.path = info.path();
    if (entry.kind == IOKind::File && info.size() != arrow::fs::kNoSize) {
      if (info.size() < 0) return std::nullopt;
      entry.size = static_cast<std::uint64_t>(info.size());
    }
    if (entry.kind != IOKind::Unknown) {
      const std::int64_t ns = info.mtime().time_since_epoch().count();
      if (ns != -1) entry.modified_ns = ns;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Whether a base path spells the paths Arrow's local listing answers below
// it by plain joining: absolute, with no trailing '/', no empty, "." or ".."
// segment.
bool plainly_joined(std::string_view base) {
  if (base.size() < 2 || base.front() != '/' || base.back() == '/') return false;
  std::size_t at = 1;
  for (;;) {
    const std::size_t slash = base.find('/', at);
    const std::string_view segment = base.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

// The paths and kinds Arrow's local listing answers, from the directory
// entries' own types, without its status query per entry (a listing of
// paths needs neither size nor time). None whenever an entry's type would
// take that query to settle (a link, a special file, a type the directory
// does not record), a name is not UTF-8, or anything fails: the caller asks
// Arrow's listing then, and its answer stands, failures included.
std::optional<std::vector<fs::FileInfo>> typed_local_listing(std::string_view base, bool recursive) {
  if (!plainly_joined(base)) return std::nullopt;
  std::vector<fs::FileInfo> out;
  std::vector<std::string> pending{std::string(base)};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (dir == nullptr) return std::nullopt;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return std::nullopt;
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      fs::FileInfo info;
      switch (entry->d_type) {
        case DT_REG: info.kind = IOKind::File; break;
        case DT_DIR: info.kind = IOKind::Directory; break;
        default: return std::nullopt;
      }
      if (!unicode::is_valid_utf8(name)) return std::nullopt;
      info.path.reserve(folder.size() + 1 + name.size());
      info.path.append(folder).append(1, '/').append(name);
      if (recursive && info.kind == IOKind::Directory) pending.push_back(info.path);
      out.push_back(std::move(info));
    }
  }
  return out;
}

bool by_path(const fs::FileInfo& a, const fs::FileInfo& b) { return a.path < b.path; }

}  // namespace

std::shared_ptr<PyFileSystem> PyFileSystem::from_python(PyObject* object) {
  nb::object name = nb::steal(PyObject_GetAttrString(object, "type_name"));
  if (!name.is_valid()) return nullptr;
  if (!PyUnicode_Check(name.ptr())) {
    PyErr_Format(PyExc_TypeError, "expected a str type_name, got %s", Py_TYPE(name.ptr())->tp_name);
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (data == nullptr) return nullptr;
  Py_INCREF(object);
  const bool native_files = opens_native_files(object);
  return std::shared_ptr<PyFileSystem>(
      new PyFileSystem(object, std::string(data, static_cast<std::size_t>(size)), native_files, is_arrow_local(object)));
}

PyFileSystem::~PyFileSystem() { release_reference(object_); }

Result<bool> PyFileSystem::equals(const fs::FileSystem& other) const {
  const auto* python = dynamic_cast<const PyFileSystem*>(&other);
  if (python == nullptr) return false;
  if (python->object_ == object_) return true;
  Attach attach;
  if (!attach) return finalizing();
  TM_ASSIGN_OR_RETURN(nb::object same, call(object_, "equals", {nb::borrow(python->object_)}));
  if (!PyBool_Check(same.ptr())) return message_error(IoKind::InvalidData, "filesystem equals must answer a bool");
  return same.ptr() == Py_True;
}

std::optional<std::string> PyFileSystem::local_file_path(std::string_view path) const {
  Attach attach;
  if (!attach) return std::nullopt;
  const auto text_of = [](PyObject* value) -> std::optional<std::string> {
    Py_ssize_t size = 0;
    const char* data = value != nullptr && PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
    if (data == nullptr) return std::nullopt;
    return std::string(data, static_cast<std::size_t>(size));
  };
  const auto walk = [&]() -> std::optional<std::string> {
    nb::object module = nb::steal(PyImport_ImportModule("pyarrow.fs"));
    if (!module.is_valid()) return std::nullopt;
    nb::object local = nb::steal(PyObject_GetAttrString(module.ptr(), "LocalFileSystem"));
    nb::object subtree = nb::steal(PyObject_GetAttrString(module.ptr(), "SubTreeFileSystem"));
    if (!local.is_valid() || !subtree.is_valid()) return std::nullopt;
    nb::object at = nb::borrow(object_);
    std::string joined(path);
    // A sub-tree names its files below its base path on its base file system.
    while (PyObject_IsInstance(at.ptr(), subtree.ptr()) == 1) {
      nb::object base_path = nb::steal(PyObject_GetAttrString(at.ptr(), "base_path"));
      std::optional<std::string> base = text_of(base_path.ptr());
      if (!base) return std::nullopt;
      while (!base->empty() && base->back() == '/') base->pop_back();
      std::size_t start = 0;
      while (start < joined.size() && joined[start] == '/') ++start;
      joined = *base + "/" + joined.substr(start);
      at = nb::steal(PyObject_GetAttrString(at.ptr(), "base_fs"));
      if (!at.is_valid()) return std::nullopt;
    }
    if (PyObject_IsInstance(at.ptr(), local.ptr()) != 1) return std::nullopt;
    nb::object os_path = nb::steal(PyImport_ImportModule("os.path"));
    if (!os_path.is_valid()) return std::nullopt;
    nb::object name = nb::steal(PyUnicode_FromStringAndSize(joined.data(), static_cast<Py_ssize_t>(joined.size())));
    nb::object method = nb::steal(PyUnicode_FromString("realpath"));
    if (!name.is_valid() || !method.is_valid()) return std::nullopt;
    nb::object real = nb::steal(PyObject_CallMethodOneArg(os_path.ptr(), method.ptr(), name.ptr()));
    return text_of(real.ptr());
  };
  std::optional<std::string> found = walk();
  PyErr_Clear();
  return found;
}

Result<std::string> PyFileSystem::normalize_path(std::string_view path) const {
  Attach attach;
  if (!attach) return finalizing();
  TM_ASSIGN_OR_RETURN(nb::object normal, call(object_, "normalize_path", {text(path)}));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(normal.ptr(), &size);
  if (data == nullptr) return python_exception_error();
  return std::string(data, static_cast<std::size_t>(size));
}

Result<fs::FileInfo> PyFileSystem::get_file_info(std::string_view path) const {
  Attach attach;
  if (!attach) return finalizing();
  TM_ASSIGN_OR_RETURN(nb::object info, call(object_, "get_file_info", {text(path)}));
  return info_of(info);
}

Result<std::vector<fs::FileInfo>> PyFileSystem::get_file_info_selector(std::string_view base, bool recursive,
                                                                       bool allow_not_found) const {
  if (arrow_local_) {
    if (std::optional<std::vector<fs::FileInfo>> listed = arrow_local_listing(base, recursive, allow_not_found)) {
      std::sort(listed->begin(), listed->end(), by_path);
      return std::move(*listed);
    }
  }
  Attach attach;
  if (!attach) return finalizing();
  nb::object module = nb::steal(PyImport_ImportModule("pyarrow.fs"));
  if (!module.is_valid()) return python_exception_error();
  TM_ASSIGN_OR_RETURN(nb::object selector,
                      call(module.ptr(), "FileSelector", {text(base)},
                           {{"allow_not_found", nb::bool_(allow_not_found)}, {"recursive", nb::bool_(recursive)}}));
  TM_ASSIGN_OR_RETURN(nb::object infos, call(object_, "get_file_info", {selector}));
  nb::object items = nb::steal(PySequence_Fast(infos.ptr(), "get_file_info must answer a list"));
  if (!items.is_valid()) return python_exception_error();
  std::vector<fs::FileInfo> out;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    TM_ASSIGN_OR_RETURN(fs::FileInfo info, info_of(nb::borrow(PySequence_Fast_GET_ITEM(items.ptr(), i))));
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), by_path);
  return out;
}

Result<std::unique_ptr<fs::FileInfoIterator>> PyFileSystem::list_file_info(std::string_view base, bool recursive,
                                                                         bool allow_not_found) const {
  if (arrow_local_) {
    if (std::optional<std::vector<fs::FileInfo>> listed = typed_local_listing(base, recursive)) {
      std::sort(listed->begin(), listed->end(), by_path);
      return fs::listing_of(std::move(*listed));
    }
  }
  return fs::FileSystem::list_file_info(base, recursive, allow_not_found);
}

Status PyFileSystem::create_dir(std::string_view path, bool recursive) {
  Attach attach;
  if (!attach) return finalizing();
  return done(call(object_, "create_dir", {text(path)}, {{"recursive", nb::bool_(recursive)}}));
}

Status PyFileSystem::delete_dir(std::string_view) {
  return Error(err::Unsupported{StaticText::from_static("non-recursive directory deletion"), type_name_});
}

Status PyFileSystem::delete_dir_recursive(std::string_view path) {
  Attach attach;
  if (!attach) return finalizing();
  return done(call(object_, "delete_dir", {text(path)}));
}

// A failed deletion of the wrong role is reported by that role: file
// systems word it each their own way (pyarrow's local one as a plain OSError).
Status PyFileSystem::wrong_role(Status failed, std::string_view path, IOKind found, IoKind kind,
                                const char* message) const {
  if (failed.ok() || fs::is_io_kind(failed.error(), kind)) return failed;
  Result<fs::FileInfo> info = get_file_info(path);
  if (!info.ok() || info->kind != found) return failed;
  return message_error(kind, std::string("expected ") + message + std::string(path) +
                                 (found == IOKind::File ? ", got a file" : ", got a directory"));
}

Status PyFileSystem::delete_dir_contents(std::string_view path, bool missing_dir_ok) {
  Attach attach;
  if (!attach) return finalizing();
  Status deleted =
      done(call(object_, "delete_dir_contents", {text(path)}, {{"missing_dir_ok", nb::bool_(missing_dir_ok)}}));
  return wrong_role(std::move(deleted), path, IOKind::File, IoKind::NotADirectory, "a directory at ");
}

Status PyFileSystem::delete_root_dir_contents() {
  Attach attach;
  if (!attach) return finalizing();
  return done(call(object_, "delete_dir_contents", {text("/")}, {{"accept_root_dir", nb::bool_(true)}}));
}

Status PyFileSystem::delete_file(std::string_view path) {
  Attach attach;
  if (!attach) return finalizing();
  Status deleted = done(call(object_, "delete_file", {text(path)}));
  return wrong_role(std::move(deleted), path, IOKind::Directory, IoKind::IsADirectory, "a file at ");
}

Status PyFileSystem::copy_file(std::string_view source, std::string_view target) {
  Attach attach;
  if (!attach) return finalizing();
  return done(call(object_, "copy_file", {text(source), text(target)}));
}

Status PyFileSystem::move(std::string_view source, std::string_view target) {
  Attach attach;
  if (!attach) return finalizing();
  return done(call(object_, "move", {text(source), text(target)}));
}

Result<std::unique_ptr<fs::InputFile>> PyFileSystem::open_input_file(std::string_view path) {
  Attach attach;
  if (!attach) return finalizing();
  TM_ASSIGN_OR_RETURN(nb::object file, call(object_, "open_input_file", {text(path)}));
  // Only a pyarrow file, whose reads copy into the view in C: a Python object
  // may keep what it is handed.
  bool into_view = false;
  if (native_files_) {
    nb::object lib = nb::steal(PyImport_ImportModule("pyarrow.lib"));
    nb::object native = lib.is_valid() ? nb::steal(PyObject_GetAttrString(lib.ptr(), "NativeFile")) : nb::object();
    if (!native.is_valid()) return python_exception_error();
    const int is_native = PyObject_IsInstance(file.ptr(), native.ptr());
    if (is_native < 0) return python_exception_error();
    into_view = is_native == 1;
  }
  return std::unique_ptr<fs::InputFile>(new PyInputFile(std::move(file), into_view));
}

Result<std::unique_ptr<fs::InputStream>> PyFileSystem::open_input_stream(std::string_view path) {
  Attach attach;
  if (!attach) return finalizing();
  // Bytes pass through as stored: no coding is guessed from the name.
  TM_ASSIGN_OR_RETURN(nb::object stream, call(object_, "open_input_stream", {text(path)}, {{"compression", none()}}));
  return std::unique_ptr<fs::InputStream>(new PyInputStream(std::move(stream)));
}

Result<std::unique_ptr<fs::OutputStream>> PyFileSystem::open_output_stream(std::string_view path) {
  Attach attach;
  if (!attach) return finalizing();
  TM_ASSIGN_OR_RETURN(nb::object stream, call(object_, "open_output_stream", {text(path)}, {{"compression", none()}}));
  return std::unique_ptr<fs::OutputStream>(new PyOutputStream(std::move(stream), 0));
}

Result<std::unique_ptr<fs::OutputStream>> PyFileSystem::open_append_stream(std::string_view path) {
  Attach attach;
  if (!attach) return finalizing();
  TM_ASSIGN_OR_RETURN(nb::object stream, call(object_, "open_append_stream", {text(path)}, {{"compression", none()}}));
  // An append stream counts from where the file ends.
  TM_ASSIGN_OR_RETURN(nb::object at, call(stream.ptr(), "tell", {}));
  TM_ASSIGN_OR_RETURN(const std::uint64_t end, u64_of(at));
  return std::unique_ptr<fs::OutputStream>(new PyOutputStream(std::move(stream), end));
}

}  // namespace tessmar::py::iobase
