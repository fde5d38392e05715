// The members of `IOBase` and the handle classes `Buffer` and `Buffered`,
// with the iterator of byte batches. Every member runs one frame: parse the
// arguments, borrow the object, refuse a consumed handle, run the core
// operation, convert a failure, convert the answer.
#include "lib/instance.h"
#include "iobase/iobase.h"
#include "iobase/conversions.h"

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>
#include <pythread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/record_options.h"
#include "coding/coded_handle.h"
#include "coding/handles.h"
#include "digest/digest_value.h"
#include "field/object.h"
#include "fs/file_system.h"
#include "fs/fs_handles.h"
#include "holder/buffered.h"
#include "iobase/allocation.h"
#include "iobase/read_target.h"
#include "iomedia/media_handles.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "local/local_file.h"
#include "scalar/binding.h"
#include "scalar/to_python.h"
#include "scalar/values.h"
#include "uri/classes.h"
#include "uri/object.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using holder::BufferedOptions;
using ::tessmar::iobase::HandleKind;

// One C++ type per Python class; the storage is the base handle's.
struct Buffer : IOBase {};
struct Buffered : IOBase {};

// The bytes of one batch, 64 KiB, where a caller of `pstream_bytes` gives no `batch_size`.
constexpr std::uint64_t kDefaultBatchSize = 65536;

// The core handle of a borrowed object; null with `ValueError` set when the
// object holds none.
template <class Object>
auto* core_of(Object& object) {
  using Core = std::conditional_t<std::is_const_v<Object>, const CoreHandle, CoreHandle>;
  // `state` holds either a core handle or `Consumed`, which `buffered` and `into_handle` leave
  // behind after moving the handle out. The constness of `Object` carries over to the answer, so a
  // shared borrow yields a const handle.
  Core* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) {
    PyErr_SetString(PyExc_ValueError, kConsumedMessage);
  }
  return core;
}

// Runs `body(const CoreHandle&)` under a shared borrow.
template <class F>
PyObject* read_handle(PyObject* self, F&& body) {
  // The order matters: the borrow comes before the look at `state`, since a writer could replace
  // `state` otherwise, and it lasts until `body` has returned. `body` must therefore answer a
  // finished Python object, not a view into the handle.
  return guard([&]() -> PyObject* {
    IOBase& object = handle_of(self);
    SharedBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    const CoreHandle* core = core_of(std::as_const(object));
    if (core == nullptr) return nullptr;
    return body(*core);
  });
}

// Runs `body(CoreHandle&)` under the exclusive borrow.
template <class F>
PyObject* change_handle(PyObject* self, F&& body) {
  // The same steps as `read_handle`, with a borrow that shares the object with nobody. A second
  // call on the same object, from another thread while `body` has released the interpreter or from
  // Python code that `body` runs, is refused with an exception and does not wait.
  return guard([&]() -> PyObject* {
    IOBase& object = handle_of(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    CoreHandle* core = core_of(object);
    if (core == nullptr) return nullptr;
    return body(*core);
  });
}

// Runs a core call; around a page cache the interpreter is released first,
// since the call may wait on the cache lock while its holder calls Python.
template <class H, class F>
auto run(H& handle, F&& call) {
  // `call` may run without the interpreter, so it must not touch Python objects; callers convert
  // its result after `run` has returned. The borrow taken by the caller stays in force meanwhile,
  // which keeps other threads from changing the handle during the call.
  if (handle.as_buffered() != nullptr || releases_interpreter(handle)) {
    Release release;
    return call();
  }
  return call();
}

// For core calls that yield no value of their own: None on success, else the exception made from
// the error.
PyObject* none_or_raise(const Status& status) {
  if (!status.ok()) return error_to_python(status.error());
  Py_RETURN_NONE;
}

PyObject* bool_object(bool value) { return PyBool_FromLong(value ? 1 : 0); }

// Bytes of a `bytes`-like object or any sequence of byte values; `str` is refused.
bool data_argument(PyObject* object, const char* name, nb::object& holder, std::string_view* out) {
  // The refusal names the argument and answers false, so each rejected form gives the caller the
  // same kind of message, whatever Python itself raised.
  const auto refuse = [&] { return host::prefixed_argument(name, [&] { return host::cannot_convert(object, "PyBytes"); }); };
  // A `str` is refused first, so that text is not taken for bytes under an encoding the caller did
  // not name; `write_text` and `append` accept it as UTF-8.
  if (PyUnicode_Check(object)) return refuse();
  if (PyBytes_Check(object)) {
    holder = nb::borrow(object);
  } else {
    // Copies the byte values into a new object: the list `[104, 105]` becomes `b"hi"`. A bare
    // `int` fails here, where Python's own `bytes(5)` would make five zero bytes. `holder` owns
    // the result, and `out` is valid only while `holder` lives.
    holder = nb::steal(PyBytes_FromObject(object));
    if (!holder.is_valid()) {
      // Python's exception is dropped whatever it was, since `refuse` raises the message that
      // names the argument.
      PyErr_Clear();
      return refuse();
    }
  }
  *out = std::string_view(PyBytes_AS_STRING(holder.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(holder.ptr())));
  return true;
}

// The Python class of a core handle's kind.
// The zip kinds have no class of their own: they are `IOBase` objects.
bool is_zip_kind(const CoreHandle& handle) {
  // One test serves `type_of_kind` and `repr_text`, which keeps the class of a zip handle and the
  // name its repr shows in agreement.
  const HandleKind kind = handle.handle_kind();
  return kind == HandleKind::ZipFolder || kind == HandleKind::ZipPath || kind == HandleKind::ZipLeaf;
}

PyObject* type_of_kind(const CoreHandle& handle) {
  // The order decides: the tests run from the specific classes to the general ones, and `Buffer`
  // is the fallback for a handle that none of them claims. A class not yet registered gives null,
  // which `wrap_handle` turns into a `RuntimeError`. A new kind needs its test above the fallback,
  // and one in `repr_text` to match.
  if (PyObject* kind = storage_kind_type(handle)) return kind;
  if (const auto* coded = handle.as<::tessmar::coding::CodedHandle>()) return coding::coded_type(coded->coding());
  if (PyObject* media = record_media_type(handle)) return media;
  if (is_zip_kind(handle)) return nb::type<IOBase>().ptr();
  nb::handle type = handle.as_buffered() != nullptr ? nb::type<Buffered>() : nb::type<Buffer>();
  return type.ptr();
}

// The walk of `codec`: through page caches to the storage handle's media type.
PyObject* codec_text(const CoreHandle& handle) {
  // `at` may be a handle inside `handle`, not a copy, so it stays valid only because the caller's
  // borrow covers the whole function. The release decision in `run` is then made for this inner
  // handle.
  const CoreHandle* at = &below_views(handle, false);
  // A coded layer answers the coding it decodes.
  const auto* coded = at->as<::tessmar::coding::CodedHandle>();
  // A path of unsettled role settles it first: a folder answers identity.
  const ContentCoding coding = coded != nullptr ? coded->coding() : run(*at, [&] { return at->codec(); });
  // Identity means that no coding applies, which Python sees as None and not as a name.
  if (coding == ContentCoding::Identity) Py_RETURN_NONE;
  return to_str(content_coding_name(coding));
}

// The text str and repr show: the location, "<memory>" for memory.
std::string location_text(const CoreHandle& handle) {
  // The most specific text wins: a bound file system's own display, then the object store's, then
  // the memory marker. The URL comes last among them, so a memory buffer that has a URL still
  // shows as `<memory>`.
  if (const fs::FsBinding* binding = handle.fs_binding()) return binding->display();
  if (std::optional<std::string> store = object_store_display(handle)) return *store;
  if (in_memory(handle)) return "<memory>";
  std::optional<std::string> url = handle.url_text();
  return url ? *url : "<memory>";
}

std::string repr_text(const CoreHandle& handle) {
  // Wrappers recurse into what they wrap, so the text nests from the outside in: a page cache over
  // a memory buffer gives `Buffered(Buffer(...))` with the location inside. Each layer consumes
  // one wrapper, and the storage forms below end the recursion.
  if (const auto* coded = handle.as<::tessmar::coding::CodedHandle>()) {
    return std::string(coding::coded_class_name(coded->coding())) + "(" + repr_text(coded->inner()) + ")";
  }
  if (const holder::Buffered* cache = handle.as_buffered()) return "Buffered(" + repr_text(cache->inner()) + ")";
  if (const char* name = record_media_name(handle)) return std::string(name) + "(" + repr_text(*record_media_inner(handle)) + ")";
  if (const char* name = storage_kind_name(handle)) return std::string(name) + "(" + quoted_form(location_text(handle)) + ")";
  if (is_zip_kind(handle)) return "IOBase(" + quoted_form(location_text(handle)) + ")";
  return "Buffer(" + quoted_form(location_text(handle)) + ")";
}

// ----- class members of IOBase -------------------------------------------

PyObject* from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_bytes", {"data", "capacity"}, 0, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // `holder` must outlive `data`, which views its bytes, until `make` has copied them into the
    // buffer.
    nb::object holder;
    std::string_view data;
    if (a.given(0) && !data_argument(a[0], "data", holder, &data)) return nullptr;
    // An unset capacity is kept apart from a given 0: the optional is passed on empty, and `make`
    // sees that nothing was asked for.
    std::optional<std::uint64_t> capacity;
    if (a.given(1)) {
      std::uint64_t value = 0;
      if (!arg_u64(a[1], "capacity", &value)) return nullptr;
      capacity = value;
    }
    auto buffer = holder::Buffer::make(data, capacity);
    if (!buffer.ok()) return error_to_python(buffer.error());
    return wrap_handle(CoreHandle(std::move(*buffer)));
  });
}

// ----- properties ------------------------------------------------------

PyObject* uri_getter(PyObject* self, void*) {
  // The conversion runs inside the borrow because the identifier belongs to the handle.
  return read_handle(self, [](const CoreHandle& h) { return uri::narrow_uri(h.uri()); });
}

PyObject* url_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) -> PyObject* {
    std::optional<Url> url = h.url();
    if (!url) Py_RETURN_NONE;
    return uri::new_url(std::move(*url));
  });
}

PyObject* name_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) -> PyObject* {
    std::optional<Url> url = h.url();
    // A memory buffer has no name even where it has a URL, in line with `location_text`, which
    // shows it as `<memory>`.
    if (!url || in_memory(h)) return to_str("");
    const std::string_view path = url->uri().path();
    // A path that ends in a slash has no final component: `/data/` gives an empty name, while
    // `/data/a.csv` gives `a.csv`.
    if (path.empty() || path.back() == '/') return to_str("");
    // Without a slash `rfind` answers `npos`, and `npos + 1` wraps to 0, so the whole path is the
    // name: `a.csv` stays `a.csv`.
    return to_str(path.substr(path.rfind('/') + 1));
  });
}

PyObject* size_getter(PyObject* self, void*) {
  // The core call sits inside `run` and the `int` is made outside it, since asking for the size
  // may release the interpreter and creating an object needs it.
  return read_handle(self, [](const CoreHandle& h) { return PyLong_FromUnsignedLongLong(run(h, [&] { return h.size(); })); });
}

PyObject* capacity_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) { return PyLong_FromUnsignedLongLong(run(h, [&] { return h.capacity(); })); });
}

PyObject* kind_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) { return to_str(io_kind_name(run(h, [&] { return h.kind(); }))); });
}

PyObject* opened_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) { return bool_object(h.opened()); });
}

PyObject* closed_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) { return bool_object(h.closed()); });
}

PyObject* codec_getter(PyObject* self, void*) { return read_handle(self, codec_text); }

PyObject* media_type_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) { return uri::new_media_type(h.media_type()); });
}

int media_type_setter(PyObject* self, PyObject* value, void*) {
  // Python calls a setter with a null value for `del handle.media_type`; without this test the
  // null would reach the conversion.
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute 'media_type'");
    return -1;
  }
  // The value is converted before the borrow is taken, so Python code run by the conversion may
  // still use this handle, and a refused value leaves the old media type in place.
  std::optional<MediaType> media = uri::extract_media_type(value);
  if (!media) return -1;
  PyObject* done = change_handle(self, [&](CoreHandle& h) -> PyObject* {
    h.set_media_type(std::move(*media));
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  // A setter reports by its number only, so the None that `change_handle` answered is released
  // here.
  Py_DECREF(done);
  return 0;
}

PyObject* parent_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) -> PyObject* {
    std::optional<CoreHandle> parent = h.parent();
    if (!parent) Py_RETURN_NONE;
    // The parent is a new handle, wrapped in a class chosen by its own kind; it shares neither the
    // borrow nor the consumed state of this object.
    return wrap_handle(handles::into_declared_media(std::move(*parent)));
  });
}

PyObject* partitions_getter(PyObject* self, void*) {
  return read_handle(self, [](const CoreHandle& h) -> PyObject* {
    return uri::str_pair_tuple(h.partitions());
  });
}

PyGetSetDef g_iobase_getsets[] = {
    {"uri", uri_getter, nullptr, "The identifier the handle is addressed by.", nullptr},
    {"url", url_getter, nullptr, "The location the handle addresses, or None.", nullptr},
    {"name", name_getter, nullptr, "The final component of the location's path; empty when there is none.", nullptr},
    {"size", size_getter, nullptr, "How many bytes the resource holds.", nullptr},
    {"capacity", capacity_getter, nullptr, "The bytes the resource can hold without growing.", nullptr},
    {"kind", kind_getter, nullptr,
     "The storage role: memory, file, directory, table, namespace, catalog or unknown.", nullptr},
    {"opened", opened_getter, nullptr, "Whether the handle holds cached open state.", nullptr},
    {"closed", closed_getter, nullptr, "Whether the handle holds no cached open state.", nullptr},
    {"codec", codec_getter, nullptr, "The content coding of the bytes: gzip, zlib, zstd, or None.", nullptr},
    {"media_type", media_type_getter, media_type_setter, "What the bytes are: declared, else inferred.", nullptr},
    {"parent", parent_getter, nullptr, "The containing resource, or None.", nullptr},
    {"partitions", partitions_getter, nullptr, "The Hive partition pairs the location's path spells.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ----- lifecycle and predicates -----------------------------------------

template <Status (CoreHandle::*Op)()>
PyObject* lifecycle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name) {
  return guard([&]() -> PyObject* {
    // The table is built per call because `open` and `__enter__` share one instantiation of this
    // template: a static table would keep the name of whichever ran first and report the other's
    // errors under it.
    const Params params(name, {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // Exclusive even for `flush` and `close`: these operations change the handle's cached state,
    // so no read may overlap them.
    return change_handle(self, [](CoreHandle& h) { return none_or_raise(run(h, [&] { return (h.*Op)(); })); });
  });
}

PyObject* open_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return lifecycle<&CoreHandle::open>(self, args, nargs, kwnames, "open");
}
PyObject* close_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return lifecycle<&CoreHandle::close>(self, args, nargs, kwnames, "close");
}
PyObject* flush_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return lifecycle<&CoreHandle::flush>(self, args, nargs, kwnames, "flush");
}
PyObject* clear_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return lifecycle<&CoreHandle::clear>(self, args, nargs, kwnames, "clear");
}

PyObject* enter_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* opened = lifecycle<&CoreHandle::open>(self, args, nargs, kwnames, "__enter__");
  if (opened == nullptr) return nullptr;
  // `open` answered None, which is dropped; the `with` block gets the handle object itself, under
  // a new reference.
  Py_DECREF(opened);
  return Py_NewRef(self);
}

PyObject* exit_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__exit__", {"exception_type", "exception", "traceback"}, 0);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The three exception arguments are accepted and ignored: the handle is closed whether or not
    // the block failed. When closing fails, that error is raised from `__exit__`.
    PyObject* closed = change_handle(self, [](CoreHandle& h) { return none_or_raise(run(h, [&] { return h.close(); })); });
    if (closed == nullptr) return nullptr;
    Py_DECREF(closed);
    // False tells Python not to suppress the block's exception, so a failure inside `with` still
    // reaches the caller.
    Py_RETURN_FALSE;
  });
}

PyObject* remove_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("remove", {"recursive"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    bool recursive = false;
    if (a[0] != nullptr && !arg_bool(a[0], "recursive", &recursive)) return nullptr;
    // The object is not marked consumed by a removal; its handle stays in `state` and later calls
    // still reach it.
    return change_handle(self, [&](CoreHandle& h) { return none_or_raise(run(h, [&] { return h.remove(recursive); })); });
  });
}

template <bool (*Test)(const CoreHandle&)>
PyObject* predicate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("predicate", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // `Test` runs inside `run`, possibly without the interpreter, so a test function may look at
    // the core handle but must not use Python objects.
    return read_handle(self, [](const CoreHandle& h) { return bool_object(run(h, [&] { return Test(h); })); });
  });
}

// `Unknown` is the kind of a location where nothing was found, so existence is read from the kind
// and needs no query of its own.
bool exists_test(const CoreHandle& h) { return h.kind() != IOKind::Unknown; }
bool is_dir_test(const CoreHandle& h) { return h.is_container(); }
// Narrower than `exists`: a memory buffer or a directory has a kind, but not this one, so the
// answer for them is false.
bool is_file_test(const CoreHandle& h) { return h.kind() == IOKind::File; }
bool is_atomic_test(const CoreHandle& h) { return h.is_atomic(); }
bool is_tabular_test(const CoreHandle& h) { return h.is_tabular(); }
bool is_io_test(const CoreHandle& h) { return h.is_io(); }
bool is_empty_test(const CoreHandle& h) { return h.is_empty(); }

// ----- byte reads and writes --------------------------------------------

PyObject* bytes_result(Result<std::string> bytes) {
  if (!bytes.ok()) return error_to_python(bytes.error());
  return to_bytes(*bytes);
}

// A `bytes` object as the storage a core read grows its bytes in: the
// bytes land in the answer, with no copy between. The interpreter is taken
// around each change of the object, since a read may run without it.
class BytesTarget final : public ::tessmar::iobase::ReadTarget {
 public:
  BytesTarget() = default;
  BytesTarget(const BytesTarget&) = delete;
  BytesTarget& operator=(const BytesTarget&) = delete;
  ~BytesTarget() override {
    // Nothing is held after `release` or an empty read. Otherwise the read failed or was
    // abandoned, and the interpreter is taken here because the target may be destroyed where it is
    // not held.
    if (bytes_ == nullptr) return;
    nb::gil_scoped_acquire gil;
    Py_DECREF(bytes_);
  }

  Result<char*> resize(std::uint64_t n) override {
    nb::gil_scoped_acquire gil;
    if (n == 0) {
      // No bytes are held: the empty answer is made when the read is done.
      Py_CLEAR(bytes_);
      size_ = 0;
      // A valid pointer is answered even for zero bytes, so the reader need not treat an empty
      // target as a failure.
      return empty_;
    }
    // Python sizes are signed, so a larger count would turn negative in the cast below; it is
    // refused as an allocation that cannot be met.
    if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return refused(n);
    if (bytes_ == nullptr) {
      bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
      // A resize may move the object, so a pointer from an earlier `resize` is dead after this
      // call; the reader has to go on with the one answered. The resize is allowed because this
      // target holds the only reference.
      if (bytes_ == nullptr) return refused(n);
    } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(n)) != 0) {
      bytes_ = nullptr;  // freed by the failed resize
      size_ = 0;
      return refused(n);
    }
    size_ = n;
    return PyBytes_AS_STRING(bytes_);
  }
  std::uint64_t size() const override { return size_; }

  /// The `bytes` read (the interpreter held); null with the exception set.
  PyObject* release() {
    // An empty read holds no object, so the empty `bytes` is made now. Otherwise the reference
    // passes to the caller and the fields are reset, which leaves the destructor nothing to
    // release.
    if (bytes_ == nullptr) return PyBytes_FromStringAndSize(nullptr, 0);
    PyObject* out = bytes_;
    bytes_ = nullptr;
    size_ = 0;
    return out;
  }

 private:
  static Error refused(std::uint64_t n) {
    // The failure travels as a core `Error` and is raised by `error_to_python` later, so Python's
    // own `MemoryError` must not stay set while core code unwinds.
    PyErr_Clear();
    return ::tessmar::iobase::read_allocation_error(n, ::tessmar::iobase::kAllocatorRefused);
  }

  PyObject* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  char empty_[1] = {0};
};

// The bytes a core read places, as `bytes`: a memory buffer copies once,
// straight from its own bytes; every other kind reads through its own
// operation straight into the answer.
template <class Read>
PyObject* read_into_bytes(const CoreHandle& h, Read&& read) {
  BytesTarget out;
  // `out` is filled while the interpreter may be released, and `release` is called after `run` has
  // taken it back. On failure the partly filled object is dropped by the destructor of `out`.
  const Status done = run(h, [&] { return read(out); });
  if (!done.ok()) return error_to_python(done.error());
  return out.release();
}

// What a memory buffer holds of a range, copied straight from its bytes.
PyObject* buffer_range(const holder::Buffer& buffer, std::uint64_t offset, std::uint64_t length) {
  const std::string_view bytes = buffer.bytes();
  // An offset at or past the end answers empty bytes; without this test the subtraction below
  // would wrap around for an offset beyond the size.
  if (offset >= bytes.size()) return to_bytes({});
  // Clamps to what remains: with 10 bytes held, offset 8 and length 5 give min(5, 2) = 2 bytes.
  // Taking the remainder, and not `offset + length`, cannot overflow, so a length of `UINT64_MAX`
  // is fine.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size() - offset));
  return PyBytes_FromStringAndSize(bytes.data() + offset, static_cast<Py_ssize_t>(n));
}

PyObject* range_bytes(const CoreHandle& h, std::uint64_t offset, std::uint64_t length) {
  if (const holder::Buffer* buffer = h.as_buffer()) return buffer_range(*buffer, offset, length);
  return read_into_bytes(h, [&](BytesTarget& out) { return h.read_range_into(offset, length, out); });
}

PyObject* whole_bytes(const CoreHandle& h) {
  // The largest length stands for "to the end", since `buffer_range` cuts it to the size of the
  // buffer.
  if (h.as_buffer() != nullptr) return range_bytes(h, 0, UINT64_MAX);
  return read_into_bytes(h, [&](BytesTarget& out) { return h.read_bytes_into(out); });
}

PyObject* read_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_bytes", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_handle(self, [](const CoreHandle& h) { return whole_bytes(h); });
  });
}

PyObject* read_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_text", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return read_handle(self, [](const CoreHandle& h) -> PyObject* {
      // The bytes land in a C++ string first, as the text has to be decoded from them with the
      // interpreter held.
      auto bytes = run(h, [&] { return h.read_bytes(); });
      if (!bytes.ok()) return error_to_python(bytes.error());
      // Strict decoding raises `UnicodeDecodeError` for bytes that are no valid UTF-8; nothing is
      // replaced or skipped.
      return PyUnicode_DecodeUTF8(bytes->data(), static_cast<Py_ssize_t>(bytes->size()), "strict");
    });
  });
}

// A read of at most this many bytes from a local file's page cache keeps
// the interpreter: releasing and retaking it costs more than the copy.
constexpr std::uint64_t kHeldReadLimit = std::uint64_t{16} << 10;

// The usual arguments of a ranged read: exact `int` offset and length given
// by position, each below 2**63. False for any other form, with no
// exception set: the general path parses those.
bool exact_range(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::uint64_t* offset,
                 std::uint64_t* length) {
  // The exact checks also turn away `bool` and other subclasses of `int`, so `True` as an offset
  // goes the general way. Keywords and a missing argument do too.
  if (nargs != 2 || kwnames != nullptr || !PyLong_CheckExact(args[0]) || !PyLong_CheckExact(args[1])) return false;
  int overflow = 0;
  const long long at = PyLong_AsLongLongAndOverflow(args[0], &overflow);
  // Overflow is reported through the flag with no exception set, which is what lets this function
  // answer false cleanly. Negative numbers are left to the general path as well, which raises the
  // error for them.
  if (overflow != 0 || at < 0) return false;
  const long long count = PyLong_AsLongLongAndOverflow(args[1], &overflow);
  if (overflow != 0 || count < 0) return false;
  *offset = static_cast<std::uint64_t>(at);
  *length = static_cast<std::uint64_t>(count);
  // The outputs are written only once both numbers have passed, so a false answer leaves them as
  // they were.
  return true;
}

// The core handle of an object for a read that keeps the interpreter lock
// from here to its end and runs no Python code: no call can begin
// meanwhile, so no share of the borrow is taken, only a test that no writer
// holds it. Null where the general path decides (a writer, a consumed
// handle, no interpreter lock).
const CoreHandle* unshared_core(PyObject* self) {
#if defined(Py_GIL_DISABLED)
  // Without an interpreter lock another thread could start a write right after the test, so the
  // short path is closed and callers take a real borrow.
  static_cast<void>(self);
  return nullptr;
#else
  const IOBase& object = handle_of(self);
  // Other readers do no harm and are not tested for. A writer that has released the interpreter
  // still holds its borrow, and reading beside it would see bytes in change.
  if (object.borrow.held_by_writer()) return nullptr;
  return std::get_if<CoreHandle>(&object.state);
#endif
}

// A read of 1 to `kHeldReadLimit` bytes of a local file, copied with the
// interpreter held, so only where that cannot wait: out of the page cache,
// with the handle's lock free. Null with no exception set where it does not
// apply (another length, a read that would wait, a shortfall when `exact`):
// the general read then runs, and answers or raises what it does.
PyObject* cached_local_read(const local::LocalFile& file, std::uint64_t offset, std::uint64_t length, bool exact) {
  // At most 16 * 1024 = 16384 bytes qualify. A zero length is left to the general read as well.
  if (length == 0 || length > kHeldReadLimit) return nullptr;
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length));
  if (out == nullptr) {
    // The short path must answer null without an exception, or the general read that follows would
    // run with a stale one set.
    PyErr_Clear();
    return nullptr;
  }
  const std::optional<std::size_t> got =
      file.pread_cached(offset, std::span<char>(PyBytes_AS_STRING(out), static_cast<std::size_t>(length)));
  // `got` is empty when the file could not answer at once. When `exact`, a short count is given up
  // too, so that the general path can raise the error for the shortfall.
  if (!got || (exact && *got != length)) {
    Py_DECREF(out);
    return nullptr;
  }
  // A resize that fails frees the object.
  if (*got != length && _PyBytes_Resize(&out, static_cast<Py_ssize_t>(*got)) != 0) {
    PyErr_Clear();
    return nullptr;
  }
  return out;
}

PyObject* read_range_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The usual call on a buffer or a local file skips the parameter table,
  // the converters and the borrow's share.
  std::uint64_t offset = 0, length = 0;
  // These outputs belong to the short path; the general path below parses the arguments again into
  // variables of its own, so nothing carries over when the short path gives up.
  if (exact_range(args, nargs, kwnames, &offset, &length)) {
    if (const CoreHandle* core = unshared_core(self)) {
      // Returned directly, as a buffer answers any range: past its end the result is empty bytes,
      // not a null that would need the general path.
      if (const holder::Buffer* buffer = core->as_buffer()) return buffer_range(*buffer, offset, length);
      if (const auto* file = core->as<local::LocalFile>()) {
        // Null means the cached read did not apply, so control falls through to the general path,
        // which reads the same range from the start.
        if (PyObject* read = cached_local_read(*file, offset, length, false)) return read;
      }
    }
  }
  return guard([&]() -> PyObject* {
    static const Params params("read_range_bytes", {"offset", "length"}, 2);
    Args<2> a;
    std::uint64_t offset = 0, length = 0;
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_u64(a[0], "offset", &offset) ||
        !arg_u64(a[1], "length", &length)) {
      return nullptr;
    }
    // The range may reach past the end of the resource: what exists of it is answered, where
    // `pread_exact` raises an error.
    return read_handle(self, [&](const CoreHandle& h) { return range_bytes(h, offset, length); });
  });
}

PyObject* read_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_range", {"offset", "length", "cls"}, 2, 2);
    Args<3> a;
    std::uint64_t offset = 0, length = 0;
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_u64(a[0], "offset", &offset) ||
        !arg_u64(a[1], "length", &length)) {
      return nullptr;
    }
    // `cls` is compared by identity with the two built-in types, so a subclass of `str` or `bytes`
    // is refused with a `TypeError` before the handle is touched.
    const bool text = a.given(2) && a[2] == reinterpret_cast<PyObject*>(&PyUnicode_Type);
    if (a.given(2) && !text && a[2] != reinterpret_cast<PyObject*>(&PyBytes_Type)) {
      PyErr_SetString(PyExc_TypeError, "cls must be bytes, str or None");
      return nullptr;
    }
    return read_handle(self, [&](const CoreHandle& h) -> PyObject* {
      auto bytes = run(h, [&] { return h.read_range_bytes(offset, length); });
      if (!bytes.ok()) return error_to_python(bytes.error());
      // The range counts bytes, not characters, and is decoded on its own: a range that cuts a
      // character raises `UnicodeDecodeError`. For "é", two bytes in UTF-8, offset 0 and length 1
      // fail while length 2 succeeds.
      if (text) return PyUnicode_DecodeUTF8(bytes->data(), static_cast<Py_ssize_t>(bytes->size()), "strict");
      return to_bytes(*bytes);
    });
  });
}

PyObject* pread_exact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("pread_exact", {"offset", "length"}, 2);
    Args<2> a;
    std::uint64_t offset = 0, length = 0;
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_u64(a[0], "offset", &offset) ||
        !arg_u64(a[1], "length", &length)) {
      return nullptr;
    }
    // No `bytes` object can be that long, so the call ends with `MemoryError` before the handle is
    // borrowed or read.
    if (length > ::tessmar::iobase::kUpFrontLimit && length > PY_SSIZE_T_MAX) return PyErr_NoMemory();
    return read_handle(self, [&](const CoreHandle& h) -> PyObject* {
      if (const auto* file = h.as<local::LocalFile>()) {
        // Tried under the shared borrow with `exact` true, so a result here has the full length
        // asked for; anything less falls through to the reads below.
        if (PyObject* read = cached_local_read(*file, offset, length, true)) return read;
      }
      // Past the up-front bound the answer grows with the bytes that arrive.
      if (length > ::tessmar::iobase::kUpFrontLimit) {
        return bytes_result(run(h, [&] { return ::tessmar::iobase::read_exact(h, offset, length); }));
      }
      // At or below the bound the whole answer is allocated first and filled in place. Its bytes
      // are uninitialised until the read succeeds, and on failure `out` drops the object, so they
      // are not shown to Python.
      nb::object out = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length)));
      if (!out.is_valid()) return nullptr;
      // Writing into the object without the interpreter is possible because no other code has a
      // reference to it yet.
      const Status filled = run(h, [&] {
        return h.pread_exact(offset, std::span<char>(PyBytes_AS_STRING(out.ptr()), static_cast<std::size_t>(length)));
      });
      if (!filled.ok()) return error_to_python(filled.error());
      return out.release().ptr();
    });
  });
}

// The bytes of `data` handed to `write(CoreHandle&, std::string_view)` under the exclusive borrow.
template <class Write>
PyObject* write_data(PyObject* self, const char* name, std::initializer_list<const char*> names, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Write&& write) {
  return guard([&]() -> PyObject* {
    // Each caller passes its own `write`, so each has a table of its own,
    // built once: a per-call table costs an allocation on every write.
    static const Params params(name, names, names.size());
    // Two slots cover both forms that callers use: `offset` and `data`, or `data` alone.
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::uint64_t offset = 0;
    // `data` is the last parameter: index 1 for `{"offset", "data"}` and index 0 for `{"data"}`.
    // In the second form `offset` stays 0 and the callers' functions ignore it.
    const std::size_t data_at = names.size() - 1;
    if (names.size() == 2 && !arg_u64(a[0], "offset", &offset)) return nullptr;
    nb::object holder;
    std::string_view data;
    // The data is converted before the exclusive borrow, since the conversion may run Python code
    // that uses this same handle. `holder` then keeps the bytes alive until `write` is done, even
    // while the interpreter is released.
    if (!data_argument(a[data_at], *(names.begin() + data_at), holder, &data)) return nullptr;
    return change_handle(self, [&](CoreHandle& h) { return write(h, offset, data); });
  });
}

// The `int` of a count a buffer write answers. A run of writes of one size
// answers one object (an `int` never changes), sparing an allocation each.
PyObject* written_count(std::size_t n) {
#if defined(Py_GIL_DISABLED)
  // Without an interpreter lock the shared static below would need a lock of its own, so each call
  // makes its object.
  return PyLong_FromSize_t(n);
#else
  // Read and replaced under the interpreter lock only.
  static PyObject* last = nullptr;
  static std::size_t last_n = 0;
  // Writing 4096 bytes a thousand times in a row makes the `int` 4096 once; the next write of
  // another size replaces it. `last` keeps one reference of its own, and callers get new ones.
  if (last != nullptr && last_n == n) return Py_NewRef(last);
  PyObject* count = PyLong_FromSize_t(n);
  if (count == nullptr) return nullptr;
  // `last` takes a second reference beside the one returned, and `last_n` is set after it, so the
  // pair agrees. A failed allocation above leaves both as they were.
  Py_XSETREF(last, Py_NewRef(count));
  last_n = n;
  return count;
#endif
}

// The usual call of `pwrite`: an exact `int` offset and `bytes` data, given
// by position, into a memory buffer. It goes straight to the buffer, with no
// parameter table, converters or dispatch over the handle's kinds; a buffer
// never releases the interpreter, so (with an interpreter lock) the write
// needs no claim on the borrow, only a test that nobody holds it. Answers
// null with no exception set when the call is not of that form: the general
// path then runs, and raises what it raises.
PyObject* pwrite_into_buffer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                             bool* taken) {
  *taken = false;
  // Only exact `bytes` qualify: other data needs the converters of `write_data`, which may run
  // Python code.
  if (nargs != 2 || kwnames != nullptr || !PyLong_CheckExact(args[0]) || !PyBytes_CheckExact(args[1])) return nullptr;
  int overflow = 0;
  const long long offset = PyLong_AsLongLongAndOverflow(args[0], &overflow);
  // Too large or negative: with `taken` still false, the general path parses the offset again and
  // raises for it.
  if (overflow != 0 || offset < 0) return nullptr;
  IOBase& object = handle_of(self);
#if defined(Py_GIL_DISABLED)
  // The arguments are valid, so a refused borrow is the general path's answer too.
  ExclusiveBorrow borrow(object.borrow);
  *taken = true;
  // In this build a null comes with `taken` true, so the exception of the refused borrow goes
  // straight to the caller.
  if (!borrow) return nullptr;
#else
  // A held borrow is refused by the general path.
  if (object.borrow.held()) return nullptr;
#endif
  CoreHandle* core = std::get_if<CoreHandle>(&object.state);
  ::tessmar::holder::Buffer* buffer = core != nullptr ? core->as_buffer() : nullptr;
  // A consumed object and a handle of another kind both land here, and the general path answers or
  // raises for them.
  if (buffer == nullptr) {
    *taken = false;
    return nullptr;
  }
  *taken = true;
  // `guard` is needed here because the short path lies outside the one in `write_data`; the buffer
  // may have to grow, and a C++ exception must not pass into Python.
  return guard([&]() -> PyObject* {
    PyObject* data = args[1];
    const Result<std::size_t> n = buffer->pwrite(
        static_cast<std::uint64_t>(offset),
        std::string_view(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data))));
    if (!n.ok()) return error_to_python(n.error());
    return written_count(*n);
  });
}

PyObject* pwrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bool taken = false;
  PyObject* written = pwrite_into_buffer(self, args, nargs, kwnames, &taken);
  // `taken` decides, not the null: a write that was taken and failed has its exception set, and
  // falling through would attempt it a second time.
  if (taken) return written;
  return write_data(self, "pwrite", {"offset", "data"}, args, nargs, kwnames,
                    [](CoreHandle& h, std::uint64_t offset, std::string_view data) -> PyObject* {
                      // One write may place fewer bytes than it was given; the count is answered
                      // so the caller can go on from there. `pwrite_all` is the form that has no
                      // count to check.
                      auto n = run(h, [&] { return h.pwrite(offset, data); });
                      if (!n.ok()) return error_to_python(n.error());
                      return PyLong_FromSize_t(*n);
                    });
}

PyObject* pwrite_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_data(self, "pwrite_all", {"offset", "data"}, args, nargs, kwnames,
                    [](CoreHandle& h, std::uint64_t offset, std::string_view data) {
                      return none_or_raise(run(h, [&] { return h.pwrite_all(offset, data); }));
                    });
}

PyObject* write_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_data(self, "write_bytes", {"data"}, args, nargs, kwnames,
                    [](CoreHandle& h, std::uint64_t, std::string_view data) -> PyObject* {
                      const Status written = run(h, [&] { return h.write_bytes(data); });
                      if (!written.ok()) return error_to_python(written.error());
                      // The core call reports no count, so the length of the data is answered once
                      // the whole content has been replaced.
                      return PyLong_FromSize_t(data.size());
                    });
}

PyObject* write_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("write_text", {"text"}, 1);
    Args<1> a;
    std::string_view text;
    // `text` views the UTF-8 form that belongs to the `str` argument, which the caller keeps alive
    // during the call, so no holder is needed.
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_str(a[0], "text", &text)) return nullptr;
    return change_handle(self, [&](CoreHandle& h) -> PyObject* {
      const Status written = run(h, [&] { return h.write_bytes(text); });
      if (!written.ok()) return error_to_python(written.error());
      // The count is in bytes of UTF-8, not in characters: writing "é" answers 2.
      return PyLong_FromSize_t(text.size());
    });
  });
}

PyObject* read_scalar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_scalar", {"field", "cls"}, 0, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    const bool as_scalar = a.given(1) && a[1] == reinterpret_cast<PyObject*>(py::scalar::scalar_class());
    // `cls` is checked before the field is converted and before the handle is read, so a wrong
    // class costs no read.
    if (a.given(1) && !as_scalar) {
      PyErr_SetString(PyExc_TypeError, "cls must be Scalar or None");
      return nullptr;
    }
    std::optional<Field> field;
    if (a.given(0)) {
      field = py::field::extract_field(a[0]);
      if (!field) return nullptr;
    }
    return read_handle(self, [&](const CoreHandle& h) -> PyObject* {
      // Without a field a null pointer is passed, and the core settles the type from the content.
      // `field` lives outside the lambda, so the pointer stays valid for the whole call.
      auto value = run(h, [&] { return h.read_scalar(field ? &*field : nullptr); });
      if (!value.ok()) return error_to_python(value.error());
      if (as_scalar) return py::scalar::scalar_object(std::move(value).value());
      // A given field also steers the conversion to Python, not just the decoding; without one the
      // value is converted by its own type.
      if (field) return py::scalar::typed_scalar_to_python(*value, *field);
      return py::scalar::scalar_to_python(*value);
    });
  });
}

PyObject* write_scalar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("write_scalar", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return change_handle(self, [&](CoreHandle& h) -> PyObject* {
      Scalar value;
      // The conversion reads Python objects, so it stands before `run`, which may release the
      // interpreter; `value` is a core value that can be written without it.
      if (!py::value_from_python(a[0], &value)) return nullptr;
      return none_or_raise(run(h, [&] { return h.write_scalar(value); }));
    });
  });
}

// The bytes `append` writes: a str as its UTF-8, bytes as they are, a copy of
// a bytearray, what a memoryview's `tobytes()` answers; false with the
// exception set for anything else.
bool appended_data(PyObject* object, nb::object& holder, std::string_view* out) {
  if (PyUnicode_Check(object)) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &length);
    // A `str` with a lone surrogate has no UTF-8 form; the `UnicodeEncodeError` is already set and
    // passes on unchanged.
    if (utf8 == nullptr) return false;
    // The UTF-8 bytes are cached inside the `str`, so holding the `str` is what keeps `out` valid.
    holder = nb::borrow(object);
    *out = std::string_view(utf8, static_cast<std::size_t>(length));
    return true;
  }
  if (PyBytes_Check(object)) {
    holder = nb::borrow(object);
  } else if (PyByteArray_Check(object)) {
    // A `bytearray` can be resized by other code once the interpreter is released, which would
    // leave a view dangling, so its bytes are copied first.
    holder = nb::steal(PyBytes_FromStringAndSize(PyByteArray_AS_STRING(object), PyByteArray_GET_SIZE(object)));
    if (!holder.is_valid()) return false;
  } else if (Py_IS_TYPE(object, &PyMemoryView_Type)) {
    // `tobytes` also handles a view with strides, whose bytes do not lie side by side in memory.
    holder = nb::steal(PyObject_CallMethod(object, "tobytes", nullptr));
    if (!holder.is_valid()) return false;
    if (!PyBytes_Check(holder.ptr())) {
      PyErr_SetString(PyExc_TypeError, "memoryview.tobytes() must answer bytes");
      return false;
    }
  } else {
    PyErr_SetString(PyExc_TypeError, "appended data must be bytes, bytearray, memoryview, or str");
    return false;
  }
  *out = std::string_view(PyBytes_AS_STRING(holder.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(holder.ptr())));
  return true;
}

PyObject* append_offset(CoreHandle& h, std::string_view data) {
  auto offset = run(h, [&] { return h.append_bytes(data); });
  if (!offset.ok()) return error_to_python(offset.error());
  // The offset is where the data begins, not the new size: appending 3 bytes to a resource of 10
  // answers 10.
  return PyLong_FromUnsignedLongLong(*offset);
}

PyObject* append_bytes_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_data(self, "append_bytes", {"data"}, args, nargs, kwnames,
                    [](CoreHandle& h, std::uint64_t, std::string_view data) { return append_offset(h, data); });
}

PyObject* append_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("append", {"data"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    nb::object holder;
    std::string_view data;
    // Differs from `append_bytes` in what it accepts: `str` is taken as UTF-8 here, while a plain
    // list of numbers is refused.
    if (!appended_data(a[0], holder, &data)) return nullptr;
    return change_handle(self, [&](CoreHandle& h) { return append_offset(h, data); });
  });
}
// The handle's own record options, as a fresh object the caller may change.
PyObject* record_options_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("record_options", {}, 0);
  PyObject* none[1];
  if (!params.parse(args, nargs, kwnames, none)) return nullptr;
  return read_handle(self, [](const CoreHandle& h) -> PyObject* {
    Result<::tessmar::iobase::RecordOptions> options = run(h, [&] { return h.record_options(); });
    // An error here is raised as `ValueError` whatever its kind, unlike in the byte operations,
    // where `error_to_python` chooses the exception.
    if (!options.ok()) return error_to_value_error(options.error());
    return codec::record_options_into_python(std::move(options).value());
  });
}


template <Status (CoreHandle::*Op)(std::uint64_t)>
PyObject* sizing(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name,
                 const char* argument) {
  return guard([&]() -> PyObject* {
    const Params params(name, {argument}, 1);
    Args<1> a;
    std::uint64_t value = 0;
    // `parse` comes first in the chain, as the slot it fills is what the conversion reads; either
    // failure returns before the handle is borrowed.
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_u64(a[0], argument, &value)) return nullptr;
    return change_handle(self, [&](CoreHandle& h) { return none_or_raise(run(h, [&] { return (h.*Op)(value); })); });
  });
}

PyObject* truncate_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return sizing<&CoreHandle::truncate>(self, args, nargs, kwnames, "truncate", "size");
}
PyObject* reserve_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return sizing<&CoreHandle::reserve>(self, args, nargs, kwnames, "reserve", "capacity");
}

// ----- digests ------------------------------------------------------------

PyObject* digest_result(Result<Digest> value) {
  if (!value.ok()) return error_to_python(value.error());
  return digest::digest_object(*value);
}

PyObject* read_digest(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_digest", {"algorithm"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // The default stands when the argument is omitted and matches the `xxh3-64` of the signature
    // text shown to Python; change the two together.
    DigestAlgorithm algorithm = DigestAlgorithm::Xxh3_64;
    if (a[0] != nullptr && !digest::algorithm_from_python(a[0], "algorithm", &algorithm)) return nullptr;
    return read_handle(self, [&](const CoreHandle& h) {
      // The interpreter is released for each kind of handle, memory included, since hashing takes
      // time even without input. The shared borrow stays in force, so a write from another thread
      // is refused while the digest runs. The result is converted after the lambda has taken the
      // interpreter back.
      Result<Digest> value = [&] {
        Release release;
        return h.read_digest(algorithm);
      }();
      return digest_result(std::move(value));
    });
  });
}

PyObject* read_range_digest(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read_range_digest", {"offset", "length", "algorithm"}, 2);
    Args<3> a;
    std::uint64_t offset = 0, length = 0;
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_u64(a[0], "offset", &offset) ||
        !arg_u64(a[1], "length", &length)) {
      return nullptr;
    }
    DigestAlgorithm algorithm = DigestAlgorithm::Xxh3_64;
    if (a[2] != nullptr && !digest::algorithm_from_python(a[2], "algorithm", &algorithm)) return nullptr;
    return read_handle(self, [&](const CoreHandle& h) {
      // As in `read_digest`, the release ends with the lambda, before `digest_result` makes a
      // Python object or raises.
      Result<Digest> value = [&] {
        Release release;
        return h.read_range_digest(offset, length, algorithm);
      }();
      return digest_result(std::move(value));
    });
  });
}

// ----- byte iterators ---------------------------------------------------

// The state of a `ByteIterator`. Over a handle object it reopens a stream at
// its position for every batch, so it holds no borrow of the handle between
// steps and a conversion of the handle never leaves it dangling. Over a handle
// bound to a file system it holds the one input file it opened (`input`), or
// nothing at all when the file was absent (`exhausted`).
struct ByteIterator {
  // A strong reference, so the handle object lives as long as the iterator. It does not stop the
  // handle from being consumed: the next step then finds that out under its own borrow and raises.
  nb::object handle;
  // Over a cursor, each step reads one block at the cursor's position.
  nb::object cursor;
  // Null means that the iterator reads through `handle` or `cursor`, or that the file has been
  // closed; `fused` is set in the last case.
  std::unique_ptr<::tessmar::fs::InputFile> input;
  // Set once at creation for an absent file; the first step turns it into `fused` and ends the
  // iteration without an error.
  bool exhausted = false;
  // The offset of the next read, moved on by the bytes answered. The cursor form leaves it at 0,
  // as the cursor keeps its own position.
  std::uint64_t position = 0;
  std::uint64_t batch_size = kDefaultBatchSize;
  // Once set, each later step ends the iteration at once, so an iterator that has finished or
  // failed does not start to yield again.
  bool fused = false;
  unsigned long thread = 0;
  // Guards the iterator itself, apart from the borrow of the handle: a step that releases the
  // interpreter cannot be entered again by a nested call.
  BorrowFlag borrow;
};

bool same_thread(const ByteIterator& it) {
  // Compares with the thread recorded at creation. Both `__iter__` and `__next__` ask, so passing
  // the iterator to another thread fails at its first use there.
  if (it.thread == PyThread_get_thread_ident()) return true;
  PyErr_SetString(PyExc_RuntimeError, "a ByteIterator belongs to the thread that made it; it was sent to another thread");
  return false;
}

PyObject* byte_iterator_iter(PyObject* self) {
  ByteIterator& it = *nb::inst_ptr<ByteIterator>(self);
  if (!same_thread(it)) return nullptr;
  return Py_NewRef(self);
}

// The next batch read straight into a new `bytes` object; none at the end.
// `release`: the stream's reads may send, so the interpreter is released around them.
Result<std::optional<nb::object>> next_batch(::tessmar::iobase::ByteStream& stream, std::uint64_t batch_size,
                                             bool release = false) {
  // Past the bound no full-size object is allocated in advance, so a huge `batch_size` over a
  // small resource costs no more than the bytes that arrive, at the price of one copy into the
  // answer.
  if (batch_size > ::tessmar::iobase::kUpFrontLimit) {
    auto next = [&] {
      ReleaseIf released(release);
      return stream.next_batch();
    }();
    TM_ASSIGN_OR_RETURN(std::optional<std::string> batch, std::move(next));
    if (!batch) return std::optional<nb::object>();
    return std::optional<nb::object>(nb::steal(to_bytes(*batch)));
  }
  // Three outcomes must be told apart by the caller: an error; an empty optional for the end; and
  // an optional with a null object inside, which means that a Python exception is already set.
  nb::object out = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(batch_size)));
  if (!out.is_valid()) {
    PyErr_Clear();
    return Error(err::Io{IoError::with_message(
        IoKind::Other, "cannot allocate a " + std::to_string(batch_size) + "-byte stream batch: " +
                           ::tessmar::iobase::kAllocatorRefused)});
  }
  const std::span<char> room(PyBytes_AS_STRING(out.ptr()), static_cast<std::size_t>(batch_size));
  auto filled = [&] {
    ReleaseIf released(release);
    return stream.fill(room);
  }();
  TM_ASSIGN_OR_RETURN(const std::size_t n, std::move(filled));
  // A failure after some bytes comes with the next step, which reopens at the new position.
  if (n == 0) return std::optional<nb::object>();
  // The last batch is usually short, so the object is cut to what was read. A failed resize frees
  // it and sets the exception, which the null object reports.
  if (n < batch_size) {
    PyObject* raw = out.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(n)) != 0) return std::optional<nb::object>(nb::object());
    out = nb::steal(raw);
  }
  return std::optional<nb::object>(std::move(out));
}

// One read of the bound input file at the held position: a batch of at most
// the batch size (a file may answer short before its end), the end closing
// the file, a failure closing it and raising.
PyObject* next_file_batch(ByteIterator& it) {
  // Moving the file out of `it` and setting `fused` before the close means that a close that fails
  // is not tried again. Its error is reported only at the regular end; after a failed read, the
  // read's own error matters more.
  const auto finish = [&](bool report_close) -> Status {
    std::unique_ptr<::tessmar::fs::InputFile> input = std::move(it.input);
    it.fused = true;
    Status closed = input->close();
    return report_close ? closed : ok_status();
  };
  // A batch is capped at the bound, so a larger `batch_size` yields more and smaller batches here,
  // and the allocation stays limited.
  const std::uint64_t want = std::min<std::uint64_t>(it.batch_size, ::tessmar::iobase::kUpFrontLimit);
  nb::object out = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(want)));
  if (!out.is_valid()) return nullptr;
  // A `bytes` object made without data is uninitialised; zeroing it keeps stray memory from
  // reaching the file's code through the span.
  std::memset(PyBytes_AS_STRING(out.ptr()), 0, static_cast<std::size_t>(want));
  Result<std::size_t> read =
      it.input->read_at(it.position, std::span<char>(PyBytes_AS_STRING(out.ptr()), static_cast<std::size_t>(want)));
  if (!read.ok()) {
    (void)finish(false);
    return error_to_python(read.error());
  }
  const std::size_t n = *read;
  // Zero bytes mean the end of the file, while a short count does not. A null without an exception
  // ends the iteration; a failed close raises instead.
  if (n == 0) {
    Status closed = finish(true);
    if (!closed.ok()) return error_to_python(closed.error());
    return nullptr;
  }
  // The count comes from the file's own code, so it is checked before it is used: a larger one
  // would move the position too far and claim bytes that were not read.
  if (n > want) {
    (void)finish(false);
    PyErr_SetString(PyExc_ValueError, "a file read answered more bytes than were asked");
    return nullptr;
  }
  if (n > UINT64_MAX - it.position) {
    PyErr_SetString(PyExc_ValueError, "byte stream position exceeds u64::MAX");
    return nullptr;
  }
  // The position moves by what was read, not by what was asked: 100 bytes out of 65536 make the
  // next read start 100 further on.
  it.position += n;
  if (n < want) {
    PyObject* raw = out.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(n)) != 0) return nullptr;
    return raw;
  }
  return out.release().ptr();
}

PyObject* byte_iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    ByteIterator& it = *nb::inst_ptr<ByteIterator>(self);
    if (!same_thread(it)) return nullptr;
    // Taken before the state is looked at, so two steps cannot read the same position and yield
    // the same batch twice.
    ExclusiveBorrow hold(it.borrow);
    if (!hold) return nullptr;
    // A null with no exception set is how `tp_iternext` says that the iteration is over; Python
    // makes the `StopIteration` itself.
    if (it.fused) return nullptr;
    if (it.exhausted) {
      it.fused = true;
      return nullptr;
    }
    // The sources are tried in this order, and an iterator has just one of them in use: a file it
    // opened, a cursor, or a stream reopened from the handle.
    if (it.input != nullptr) return next_file_batch(it);
    if (it.cursor.is_valid()) {
      PyObject* block = cursor_read_block(it.cursor.ptr(), it.batch_size);
      // A failed read comes as null with the exception set and an empty block is the end; both
      // fuse the iterator, and `Py_XDECREF` accepts the null of the first case.
      if (block == nullptr || PyBytes_GET_SIZE(block) == 0) {
        it.fused = true;
        Py_XDECREF(block);
        return nullptr;
      }
      return block;
    }
    return read_handle(it.handle.ptr(), [&](const CoreHandle& h) -> PyObject* {
      // Opens a stream at the held position for this step alone. With 100000 bytes, batches of
      // 65536 and full reads, the steps start at 0, 65536 and 100000: they yield 65536 bytes, then
      // 34464, and the third finds the end.
      auto opened = run(h, [&] { return h.pstream_bytes(it.position, it.batch_size); });
      // A stream that cannot be opened raises but does not fuse the iterator, so a later step
      // tries the same position again.
      if (!opened.ok()) return error_to_value_error(opened.error());
      auto batch = next_batch(*opened, it.batch_size, releases_interpreter(h));
      if (!batch.ok()) {
        it.fused = true;
        return error_to_python(batch.error());
      }
      if (!*batch) {
        it.fused = true;
        return nullptr;
      }
      // The null object from `next_batch`: its exception is already set, so null is passed on as
      // it is.
      if (!(*batch)->is_valid()) return nullptr;
      const auto n = static_cast<std::uint64_t>(PyBytes_GET_SIZE((*batch)->ptr()));
      if (n > UINT64_MAX - it.position) {
        PyErr_SetString(PyExc_ValueError, "byte stream position exceeds u64::MAX");
        return nullptr;
      }
      // Moved on only once a batch is complete, so a step that failed before this point has not
      // skipped any bytes.
      it.position += n;
      return (*batch)->release().ptr();
    });
  });
}

PyType_Slot g_byte_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(byte_iterator_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(byte_iterator_next)},
    {0, nullptr},
};

PyObject* pstream_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("pstream_bytes", {"position", "batch_size"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::uint64_t position = 0, batch_size = kDefaultBatchSize;
    if (a[0] != nullptr && !arg_u64(a[0], "position", &position)) return nullptr;
    if (a[1] != nullptr && !arg_u64(a[1], "batch_size", &batch_size)) return nullptr;
    // With a size of zero each batch would be empty, which the iterator takes for the end, so the
    // data would seem to be missing without an error.
    if (batch_size == 0) {
      PyErr_SetString(PyExc_ValueError, "batch_size must be greater than zero");
      return nullptr;
    }
    return read_handle(self, [&](const CoreHandle& h) -> PyObject* {
      const auto make = [&](std::unique_ptr<::tessmar::fs::InputFile> input, bool exhausted) -> PyObject* {
        nb::object object = nb::inst_alloc(nb::type<ByteIterator>());
        if (!object.is_valid()) return nullptr;
        // `inst_alloc` gives raw storage, so the object is constructed in place before a field is
        // set. `inst_mark_ready` must follow, as it is what tells nanobind to run the destructor
        // that frees the references and the file.
        ByteIterator* it = new (nb::inst_ptr<ByteIterator>(object)) ByteIterator();
        it->handle = nb::borrow(self);
        it->input = std::move(input);
        it->exhausted = exhausted;
        it->position = position;
        it->batch_size = batch_size;
        // Ties the iterator to the thread that called `pstream_bytes`, which `same_thread` checks
        // at each use.
        it->thread = PyThread_get_thread_ident();
        nb::inst_mark_ready(object);
        return object.release().ptr();
      };
      // A handle bound to a file system streams one input file of it; an
      // absent file streams nothing.
      if (const ::tessmar::fs::FsBinding* binding = h.copy_binding()) {
        auto input = binding->filesystem->open_input_file(binding->raw_path());
        // The file is opened once and handed to the iterator, which then reads it without going
        // back to the handle.
        if (input.ok()) return make(std::move(*input), false);
        if (::tessmar::fs::is_absence(input.error())) return make(nullptr, true);
        return error_to_python(input.error());
      }
      // Opening proves a stream can start there; each step opens its own.
      auto opened = run(h, [&] { return h.pstream_bytes(position, batch_size); });
      if (!opened.ok()) return error_to_python(opened.error());
      return make(nullptr, false);
    });
  });
}

}  // namespace

PyObject* cursor_byte_iterator(PyObject* cursor, std::uint64_t batch_size) {
  // The same construction as in `pstream_bytes`, but `cursor` is set in place of `handle` and
  // `position` is unused. `batch_size` is taken as given, so the caller must not pass zero: an
  // empty block would end the iteration.
  nb::object object = nb::inst_alloc(nb::type<ByteIterator>());
  if (!object.is_valid()) return nullptr;
  ByteIterator* it = new (nb::inst_ptr<ByteIterator>(object)) ByteIterator();
  it->cursor = nb::borrow(cursor);
  it->batch_size = batch_size;
  it->thread = PyThread_get_thread_ident();
  nb::inst_mark_ready(object);
  return object.release().ptr();
}

namespace {

// ----- locations and conversions -------------------------------------------

// Joins each path in turn; a refused join raises `ValueError` with its text.
// No path at all is a fresh handle at the same location.
PyObject* join_all(const CoreHandle& h, PyObject* const* paths, Py_ssize_t count) {
  if (count == 0) return handle_at_location(h);
  std::optional<CoreHandle> current;
  for (Py_ssize_t i = 0; i < count; ++i) {
    std::optional<std::string> path = extract_path(paths[i]);
    if (!path) return nullptr;
    const CoreHandle& from = current ? *current : h;
    // `from` may refer to `*current`, so the join has to be finished before `current` is replaced
    // below. Joining `a` and then `b` goes through the handle for `a`; the original `h` is not
    // changed.
    auto joined = from.joinpath(*path);
    if (!joined.ok()) return error_to_value_error(joined.error());
    current = std::move(*joined);
  }
  // Only the last handle is settled into its declared medium and wrapped; the ones between are
  // dropped as they are replaced.
  return wrap_handle(handles::into_declared_media(std::move(*current)));
}

PyObject* joinpath(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // The number of paths is open, so there is no parameter table and keywords are refused by
    // hand. Python may pass an empty tuple of names, which is no keyword.
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
      PyErr_SetString(PyExc_TypeError, "joinpath() takes no keyword arguments");
      return nullptr;
    }
    return read_handle(self, [&](const CoreHandle& h) { return join_all(h, args, nargs); });
  });
}

// A left operand held by a running call is no operand of ours: Python then
// tries the reflected operation.
PyObject* true_divide(PyObject* left, PyObject* right) {
  return guard([&]() -> PyObject* {
    // Python also calls this slot when only the right operand is an `IOBase`, as in `"a" /
    // handle`; `left` is then of another type and must not be read as a handle.
    if (!PyObject_TypeCheck(left, reinterpret_cast<PyTypeObject*>(nb::type<IOBase>().ptr()))) Py_RETURN_NOTIMPLEMENTED;
    IOBase& object = handle_of(left);
    SharedBorrow borrow(object.borrow);
    if (!borrow) {
      // `NotImplemented` must be returned with no exception set, so the one from the refused
      // borrow is cleared first.
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    const CoreHandle* core = core_of(std::as_const(object));
    if (core == nullptr) return nullptr;
    // One operand is joined like `joinpath` with one path. A consumed handle, unlike a held one,
    // has already raised above.
    return join_all(*core, &right, 1);
  });
}

PyObject* buffered_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("buffered", {"page_size", "max_bytes", "ttl"}, 0, 0);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::uint64_t> page_size, max_bytes;
    std::optional<double> ttl;
    std::uint64_t value = 0;
    if (a.given(0)) {
      if (!arg_u64(a[0], "page_size", &value)) return nullptr;
      page_size = value;
    }
    if (a.given(1)) {
      if (!arg_u64(a[1], "max_bytes", &value)) return nullptr;
      max_bytes = value;
    }
    if (a.given(2)) {
      const double seconds = PyFloat_AsDouble(a[2]);
      // -1.0 is both the error value of `PyFloat_AsDouble` and a number that a caller may pass, so
      // the exception is checked too; a real -1.0 goes on to `BufferedOptions::make`.
      if (seconds == -1.0 && PyErr_Occurred()) {
        host::prefix_argument("ttl");
        return nullptr;
      }
      ttl = seconds;
    }
    // The options are settled before the handle is taken: a refused one raises while this object
    // still holds its handle and can be used.
    auto options = BufferedOptions::make(page_size, max_bytes, ttl);
    if (!options.ok()) {
      PyErr_SetString(PyExc_ValueError, options.error().as<err::Io>()->error.message.c_str());
      return nullptr;
    }
    IOBase& object = handle_of(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    CoreHandle* core = core_of(object);
    if (core == nullptr) return nullptr;
    // The handle moves out, and the state is set to `Consumed` at once, so the moved-from value
    // cannot be reached through this object. Later calls on it raise `ValueError`; the returned
    // page cache is the one owner.
    CoreHandle taken = std::move(*core);
    object.state = Consumed{};
    return wrap_handle(CoreHandle::buffered(std::move(taken), *options));
  });
}

PyObject* iobase_str(PyObject* self) {
  return read_handle(self, [](const CoreHandle& h) { return to_str(location_text(h)); });
}

PyObject* iobase_repr(PyObject* self) {
  return read_handle(self, [](const CoreHandle& h) { return to_str(repr_text(h)); });
}

Py_ssize_t iobase_length(PyObject* self) {
  PyObject* size = size_getter(self, nullptr);
  // -1 with the exception set is how a length slot reports failure, and it passes on what
  // `size_getter` raised.
  if (size == nullptr) return -1;
  // `len()` is limited to the signed size type: a larger resource raises `OverflowError` here,
  // while the `size` property can still answer it.
  const Py_ssize_t n = PyLong_AsSsize_t(size);
  Py_DECREF(size);
  return n;
}

PyMethodDef g_iobase_methods[] = {
    method_def("from_bytes", from_bytes,
               "from_bytes($cls, data=None, *, capacity=None)\n--\n\n"
               "A memory buffer holding a copy of the bytes, with room for `capacity`\nbytes reserved first.",
               METH_CLASS),
    method_def("open", open_method, "open($self)\n--\n\nMaterialise the resource and cache what repeated calls need."),
    method_def("into_handle", into_handle_method,
               "into_handle($self)\n--\n\nThe handle this one wraps, as its own role.\n\n"
               "A storage handle wraps none: it refuses and stays usable."),
    method_def("close", close_method, "close($self)\n--\n\nPublish and release what `open` cached; the handle stays usable."),
    method_def("flush", flush_method, "flush($self)\n--\n\nPublish buffered writes."),
    method_def("clear", clear_method, "clear($self)\n--\n\nEmpty the contents and keep the resource."),
    method_def("remove", remove_method, "remove($self, recursive=False)\n--\n\nDelete the resource and any cached state."),
    method_def("__enter__", enter_method, "__enter__($self)\n--\n\nOpen the handle for a `with` block."),
    method_def("__exit__", exit_method,
               "__exit__($self, exception_type=None, exception=None, traceback=None)\n--\n\nClose the handle."),
    method_def("exists", predicate<exists_test>, "exists($self)\n--\n\nWhether something is at the location."),
    method_def("is_dir", predicate<is_dir_test>, "is_dir($self)\n--\n\nWhether the resource contains others."),
    method_def("is_file", predicate<is_file_test>, "is_file($self)\n--\n\nWhether the resource is a file."),
    method_def("is_atomic", predicate<is_atomic_test>, "is_atomic($self)\n--\n\nWhether the resource is one byte value."),
    method_def("is_tabular", predicate<is_tabular_test>, "is_tabular($self)\n--\n\nWhether the resource holds rows."),
    method_def("is_io", predicate<is_io_test>, "is_io($self)\n--\n\nWhether the byte or the record surface is exposed."),
    method_def("is_empty", predicate<is_empty_test>, "is_empty($self)\n--\n\nWhether the resource holds no bytes."),
    method_def("read_bytes", read_bytes, "read_bytes($self)\n--\n\nEvery byte of the resource."),
    method_def("read_text", read_text, "read_text($self)\n--\n\nEvery byte of the resource, decoded as UTF-8."),
    method_def("read_range", read_range,
               "read_range($self, offset, length, *, cls=None)\n--\n\nWhat exists of a range, as bytes or str."),
    method_def("read_range_bytes", read_range_bytes,
               "read_range_bytes($self, offset, length)\n--\n\nWhat exists of a range: at most `length` bytes."),
    method_def("pread_exact", pread_exact,
               "pread_exact($self, offset, length)\n--\n\nExactly `length` bytes from `offset`, or an error naming the "
               "shortfall."),
    method_def("pwrite", pwrite, "pwrite($self, offset, data)\n--\n\nWrite once at `offset`; the bytes that landed."),
    method_def("pwrite_all", pwrite_all, "pwrite_all($self, offset, data)\n--\n\nWrite every byte at `offset`."),
    method_def("write_bytes", write_bytes, "write_bytes($self, data)\n--\n\nReplace the whole content."),
    method_def("write_text", write_text, "write_text($self, text)\n--\n\nReplace the whole content with UTF-8 text."),
    method_def("read_scalar", read_scalar,
               "read_scalar($self, field=None, *, cls=None)\n--\n\nDecode the whole content as one JSON, YAML, or TOML "
               "document."),
    method_def("write_scalar", write_scalar,
               "write_scalar($self, value)\n--\n\nEncode one Python value as inferred JSON, YAML, or TOML."),
    method_def("append_bytes", append_bytes_method,
               "append_bytes($self, data)\n--\n\nWrite after the last byte; the offset the data landed at."),
    method_def("append", append_method,
               "append($self, data)\n--\n\nWrite bytes, or a str as UTF-8, after the last byte; the offset the data "
               "landed at."),
    method_def("record_options", record_options_method,
               "record_options($self)\n--\n\nThe record options of the handle's encoding, as a new object that may "
               "be changed:\na `TextOptions` for plain text, else a `RecordOptions`."),
    method_def("truncate", truncate_method, "truncate($self, size)\n--\n\nCut or zero-extend the resource to `size` bytes."),
    method_def("reserve", reserve_method, "reserve($self, capacity)\n--\n\nMake room for `capacity` bytes."),
    method_def("pstream_bytes", pstream_bytes,
               "pstream_bytes($self, position=0, batch_size=65536)\n--\n\nThe bytes from `position` in batches."),
    method_def("read_digest", read_digest,
               "read_digest($self, algorithm=\"xxh3-64\")\n--\n\nThe digest of every byte, streamed."),
    method_def("read_range_digest", read_range_digest,
               "read_range_digest($self, offset, length, algorithm=\"xxh3-64\")\n--\n\nThe digest of one window, "
               "streamed."),
    method_def("joinpath", joinpath, "joinpath($self, *others)\n--\n\nThe child the paths name, joined in turn."),
    method_def("buffered", buffered_method,
               "buffered($self, *, page_size=None, max_bytes=None, ttl=None)\n--\n\n"
               "A page cache in front of this handle, which it takes over."),
    {nullptr, nullptr, 0, nullptr},
};

// ----- Buffered ---------------------------------------------------------

// Runs `body(holder::Buffered&)` under a shared borrow of a page-cache object.
template <class F>
PyObject* with_cache(PyObject* self, F&& body) {
  return read_handle(self, [&](const CoreHandle& h) -> PyObject* {
    // Asked on each call, because the class of the Python object does not prove what its state
    // holds now.
    const holder::Buffered* cache = h.as_buffered();
    if (cache == nullptr) {
      PyErr_SetString(PyExc_ValueError, "this handle no longer holds a page cache");
      return nullptr;
    }
    // The cast lifts the const that the shared borrow put on the handle. The functions passed in
    // must keep to reads of the cache; `clear_cache`, which drops pages, goes through
    // `change_handle` for that reason.
    return body(*const_cast<holder::Buffered*>(cache));
  });
}

PyObject* page_size_getter(PyObject* self, void*) {
  // The options are plain values, read without releasing the interpreter; the counters of resident
  // pages below do release it.
  return with_cache(self, [](holder::Buffered& c) { return PyLong_FromUnsignedLongLong(c.options().page_size); });
}
PyObject* max_bytes_getter(PyObject* self, void*) {
  return with_cache(self, [](holder::Buffered& c) { return PyLong_FromUnsignedLongLong(c.options().max_bytes); });
}
PyObject* ttl_getter(PyObject* self, void*) {
  return with_cache(self, [](holder::Buffered& c) {
    // The time is stored as whole seconds and nanoseconds: 1 second and 500000000 nanoseconds give
    // 1.5.
    return PyFloat_FromDouble(static_cast<double>(c.options().ttl_seconds) + c.options().ttl_nanos / 1e9);
  });
}
PyObject* cached_bytes_getter(PyObject* self, void*) {
  return with_cache(self, [](holder::Buffered& c) {
    std::uint64_t n;
    {
      // Counting may wait on the cache lock, whose holder may itself need the interpreter; waiting
      // with it held could block both threads. The braces end the release before the `int` is
      // made.
      Release release;
      n = c.cached_bytes();
    }
    return PyLong_FromUnsignedLongLong(n);
  });
}
PyObject* cached_pages_getter(PyObject* self, void*) {
  return with_cache(self, [](holder::Buffered& c) {
    std::uint64_t n;
    {
      Release release;
      n = c.cached_pages();
    }
    return PyLong_FromUnsignedLongLong(n);
  });
}

PyGetSetDef g_buffered_getsets[] = {
    {"page_size", page_size_getter, nullptr, "The bytes of one page.", nullptr},
    {"max_bytes", max_bytes_getter, nullptr, "The byte budget of resident pages.", nullptr},
    {"ttl", ttl_getter, nullptr, "Seconds a page survives untouched.", nullptr},
    {"cached_bytes", cached_bytes_getter, nullptr, "The bytes of the resident pages.", nullptr},
    {"cached_pages", cached_pages_getter, nullptr, "How many pages are resident.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class F>
PyObject* page_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name,
                      const char* argument, F&& body) {
  return guard([&]() -> PyObject* {
    const Params params(name, {argument}, 1);
    Args<1> a;
    std::uint64_t value = 0;
    if (!params.parse(args, nargs, kwnames, a.slot) || !arg_u64(a[0], argument, &value)) return nullptr;
    // The index or offset is parsed before the borrow, and `body` runs with the interpreter held;
    // one that may wait on the cache lock releases it itself, as `has_cached_page` does.
    return with_cache(self, [&](holder::Buffered& c) { return body(c, value); });
  });
}

PyObject* has_cached_page(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return page_method(self, args, nargs, kwnames, "has_cached_page", "index", [](holder::Buffered& c, std::uint64_t i) {
    bool held;
    {
      // The answer is true for the moment of the test only: another reader may load or drop pages
      // once the cache lock is free again.
      Release release;
      held = c.has_cached_page(i);
    }
    return bool_object(held);
  });
}
PyObject* page_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return page_method(self, args, nargs, kwnames, "page_index", "offset", [](holder::Buffered& c, std::uint64_t o) {
    // Computed from the page size alone, so the offset need not lie inside the resource, and no
    // page is loaded.
    return PyLong_FromUnsignedLongLong(c.options().page_index(o));
  });
}
PyObject* page_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return page_method(self, args, nargs, kwnames, "page_start", "index", [](holder::Buffered& c, std::uint64_t i) {
    // The reverse of `page_index` for the first byte of a page, again from the options alone; the
    // page need not be resident.
    return PyLong_FromUnsignedLongLong(c.options().page_start(i));
  });
}

PyObject* clear_cache(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("clear_cache", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    // Exclusive, so no read through this object is under way while its pages are dropped.
    return change_handle(self, [](CoreHandle& h) -> PyObject* {
      holder::Buffered* cache = h.as_buffered();
      if (cache == nullptr) {
        PyErr_SetString(PyExc_ValueError, "this handle no longer holds a page cache");
        return nullptr;
      }
      {
        // Released for the same reason as in the counters: the call may wait on the cache lock.
        Release release;
        cache->clear_cache();
      }
      Py_RETURN_NONE;
    });
  });
}

PyMethodDef g_buffered_methods[] = {
    method_def("has_cached_page", has_cached_page,
               "has_cached_page($self, index)\n--\n\nWhether the page of that index is resident."),
    method_def("page_index", page_index, "page_index($self, offset)\n--\n\nThe index of the page holding an offset."),
    method_def("page_start", page_start, "page_start($self, index)\n--\n\nThe offset a page starts at."),
    method_def("clear_cache", clear_cache, "clear_cache($self)\n--\n\nDrop every page; the options stay."),
    method_def("into_handle", into_handle_method,
               "into_handle($self)\n--\n\nThe handle underneath the cache, as its own role.\n\n"
               "This handle is spent: a cache owns the handle it caches, so descending\n"
               "moves the value to the one this answers with."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* into_handle_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_handle", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    IOBase& object = handle_of(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    CoreHandle* core = core_of(object);
    if (core == nullptr) return nullptr;
    std::optional<CoreHandle> inner;
    // Exactly one layer is taken off per call, and the three kinds of wrapper differ in how they
    // give up what they wrap. A page cache moves its handle out directly.
    if (core->as_buffered() != nullptr) {
      inner = std::move(*core).take_cached();
    } else if (const auto* coded = core->as<::tessmar::coding::CodedHandle>()) {
      // Pending writes reach the handle below first; when they cannot, this
      // object keeps its handle and bytes, so the caller may retry or drop it.
      Result<CoreHandle> freed = [&] {
        // The release depends on the inner handle, since that is where the pending writes go.
        ReleaseIf release(releases_interpreter(coded->inner()));
        return handles::coded_inner(*core);
      }();
      // Returns before `state` is touched, so the object is not consumed by a failed write.
      if (!freed.ok()) return error_to_value_error(freed.error());
      inner = std::move(*freed);
    } else if (::tessmar::iomedia::is_record_medium(*core)) {
      inner = ::tessmar::iomedia::media_inner(std::move(*core));
    } else {
      // A storage handle ends here unchanged: nothing has been moved and the object stays usable.
      PyErr_SetString(PyExc_ValueError, "this handle wraps no other handle to descend to");
      return nullptr;
    }
    // Reached only when an inner handle was obtained. The old object is spent from here on, and
    // the inner handle gets a new object in the class of its own kind.
    object.state = Consumed{};
    return wrap_handle(std::move(*inner));
  });
}

PyObject* read_core(PyObject* self, const std::function<PyObject*(const CoreHandle&)>& body) {
  // Lets the other sources use the borrow rules of this one without its templates; `body` is
  // wrapped in a `std::function`, and the checks and the guard are the same.
  return read_handle(self, body);
}

PyObject* change_core(PyObject* self, const std::function<PyObject*(CoreHandle&)>& body) {
  // The exclusive counterpart of `read_core`, used for instance by the file system members.
  return change_handle(self, body);
}

PyType_Slot g_iobase_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(iobase_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_str, reinterpret_cast<void*>(iobase_str)},
    {Py_tp_repr, reinterpret_cast<void*>(iobase_repr)},
    {Py_mp_length, reinterpret_cast<void*>(iobase_length)},
    {Py_nb_true_divide, reinterpret_cast<void*>(true_divide)},
    {Py_tp_iter, reinterpret_cast<void*>(iobase_iter)},
    {0, nullptr},
};

bool add_iobase_members(PyObject* type) {
  // Stops at the first group that fails and answers false, leaving the exception to the caller;
  // the groups added before it stay on the type.
  return add_methods(type, g_iobase_methods) && add_getsets(type, g_iobase_getsets) &&
         add_text_line_members(type) && add_listing_members(type) && add_record_members(type) &&
         add_record_write_members(type) && add_parquet_footer_members(type);
}

PyObject* wrap_handle(CoreHandle handle) {
  return guard([&]() -> PyObject* {
    // The class is chosen from the handle before it is moved into the object, as a moved-from
    // handle no longer tells its kind.
    PyObject* type = type_of_kind(handle);
    if (type == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "the storage handle classes are not registered");
      return nullptr;
    }
    nb::object object = nb::inst_alloc(nb::handle(type));
    if (!object.is_valid()) return nullptr;
    // `Buffer` and `Buffered` add no fields to `IOBase`, so constructing the base in their storage
    // fills the instance. The handle must be in place before `inst_mark_ready`, which makes the
    // object count as constructed.
    IOBase* storage = new (nb::inst_ptr<IOBase>(object)) IOBase();
    storage->state = std::move(handle);
    nb::inst_mark_ready(object);
    return object.release().ptr();
  });
}

namespace {
// `IOBase(...)` answers objects of these classes; what it built needs no `__init__`.
PyType_Slot g_made_handle_slots[] = {{Py_tp_init, reinterpret_cast<void*>(init_done)},
                                     {Py_tp_new, reinterpret_cast<void*>(made_elsewhere)},
                                     {0, nullptr}};
}  // namespace

bool register_handles(PyObject* module) {
  // Nonzero means the question is settled: positive when a class that already exists was added to
  // the module, negative on failure. Zero goes on to create the class.
  if (int added = add_existing_class<Buffer>(module, "Buffer")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<Buffer, IOBase> buffer(nb::handle(module), "Buffer",
                                      "Bytes held in process memory: the handle `IOBase.from_bytes` makes.",
                                      nb::type_slots(g_made_handle_slots));
    (void)buffer;
    return true;
  });
}

bool register_buffered(PyObject* module) {
  if (int added = add_existing_class<Buffered>(module, "Buffered")) return added > 0;
  // `IOBase` has to be registered before this runs, since nanobind looks up the base class while
  // it creates the new one. The same holds for `Buffer`.
  return run_register_step(module, [](PyObject* module) {
    nb::class_<Buffered, IOBase> buffered(nb::handle(module), "Buffered",
                                          "A bounded cache of fixed-size pages in front of another handle.\n\n"
                                          "A cache stays the outermost wrapper: it never sits under a coding or a\n"
                                          "record encoding.",
                                          nb::type_slots(g_made_handle_slots));
    // The cache members are added to this class only; the byte and record members come from
    // `IOBase` by inheritance.
    return add_methods(buffered.ptr(), g_buffered_methods) && add_getsets(buffered.ptr(), g_buffered_getsets);
  });
}

bool register_byte_iterator(PyObject* module) {
  if (int added = add_existing_class<ByteIterator>(module, "ByteIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<ByteIterator> iterator(nb::handle(module), "ByteIterator",
                                      "The bytes of a handle in batches, from a position.",
                                      nb::type_slots(g_byte_iterator_slots));
    // The class must be registered before `pstream_bytes` or `cursor_byte_iterator` is called,
    // since both allocate instances through `nb::type<ByteIterator>()`.
    return set_unhashable(iterator.ptr());
  });
}

}  // namespace tessmar::py::iobase
