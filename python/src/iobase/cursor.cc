// `IOCursor`, the raw Python file object over one handle object, and the
// members of `IOBase` that hand one out: `cursor` and the four PyArrow
// streams (`open_input_file`, `open_input_stream`, `open_output_stream`,
// `open_append_stream`). A cursor owns a position and nothing else of the
// resource: every call borrows the handle afresh, so a conversion of the
// handle is noticed by the next call instead of leaving the cursor dangling.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "fs/file_system.h"
#include "fs/fs_handles.h"
#include "iobase/allocation.h"
#include "iobase/kind_support.h"
#include "iobase/py_filesystem.h"
#include "iobase/readers.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace cursor_impl {

using ::tessmar::iobase::SeekFrom;
using ::tessmar::iobase::StagedReplacement;

constexpr std::uint64_t kBlock = 65536;
constexpr const char* kClosedFile = "I/O operation on closed file";

// The state of one cursor. The position is one atomic value taken at the
// start of a call and stored at its end, without a read-modify-write: two
// threads reading through one cursor at once may both use one position.
// Lock order: the close lock, then the reader lock, then the handle's
// borrow; the reader lock is never held while the handle is borrowed.
struct IOCursor {
  nb::object handle;
  std::atomic<std::uint64_t> position{0};
  // Over a handle bound to a file system, reads go through one input file
  // of that file system, opened by the first read or seek and kept open.
  std::mutex reader_lock;
  std::unique_ptr<fs::InputFile> read_stream;
  // A truncating output stream over a local file writes a replacement staged
  // beside the stored file, published by the close: an abandoned stream
  // leaves the stored file whole. `staged_end` is where its next byte goes.
  std::unique_ptr<StagedReplacement> staged;
  std::uint64_t staged_end = 0;
  std::mutex close_lock;
  std::optional<Error> close_failure;
  std::atomic<bool> closed{false};

  ~IOCursor() {
    // Dropped unpublished, a staged replacement removes what it staged.
    staged.reset();
    read_stream.reset();
  }
};

IOCursor& cursor_of(PyObject* self) { return *nb::inst_ptr<IOCursor>(self); }

// Takes a lock without waiting on it with the interpreter held: the holder
// may be calling into Python, which needs the interpreter to finish.
std::unique_lock<std::mutex> lock_attached(std::mutex& mutex) {
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    Release release;
    lock.lock();
  }
  return lock;
}

bool refuse_closed(const IOCursor& c) {
  if (!c.closed.load()) return false;
  PyErr_SetString(PyExc_ValueError, kClosedFile);
  return true;
}

// Whether the core calls of a handle run with the interpreter released:
// those that may wait on storage or on a page-cache lock.
bool detached_calls(const CoreHandle& h) { return h.as_buffered() != nullptr || releases_interpreter(h); }

template <class F>
auto run_core(const CoreHandle& h, F&& call) {
  ReleaseIf release(detached_calls(h));
  return call();
}

// `body(const CoreHandle&)` under a shared borrow of the cursor's handle.
template <class F>
bool with_shared(IOCursor& c, F&& body) {
  IOBase& object = handle_of(c.handle.ptr());
  SharedBorrow borrow(object.borrow);
  if (!borrow) return false;
  const CoreHandle* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) {
    PyErr_SetString(PyExc_ValueError, kConsumedMessage);
    return false;
  }
  return body(*core);
}

// The same under the exclusive borrow. `refused` runs before the consumed
// check, as the write's overflow refusal does.
template <class F>
bool with_exclusive(IOCursor& c, F&& body) {
  IOBase& object = handle_of(c.handle.ptr());
  ExclusiveBorrow borrow(object.borrow);
  if (!borrow) return false;
  CoreHandle* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) {
    PyErr_SetString(PyExc_ValueError, kConsumedMessage);
    return false;
  }
  return body(*core);
}

bool raise_error(const Error& error) {
  error_to_python(error);
  return false;
}

// The binding of the handle, copied, when it has one; false with the
// exception set for a consumed handle or a borrow conflict.
bool binding_of(IOCursor& c, std::optional<fs::FsBinding>* out) {
  return with_shared(c, [&](const CoreHandle& h) {
    if (const fs::FsBinding* binding = h.fs_binding()) *out = *binding;
    return true;
  });
}

// Opens the read stream at the cursor's position when there is none; the
// reader lock held.
bool ensure_read_stream(IOCursor& c, const fs::FsBinding& binding) {
  if (c.read_stream != nullptr) return true;
  Result<std::unique_ptr<fs::InputFile>> opened = binding.filesystem->open_input_file(binding.raw_path());
  if (!opened.ok()) return raise_error(opened.error());
  const std::uint64_t at = c.position.load();
  if (at > static_cast<std::uint64_t>(INT64_MAX)) {
    (void)(*opened)->close();
    PyErr_SetString(PyExc_ValueError, "a seek cannot land before the start");
    return false;
  }
  Result<std::uint64_t> moved = (*opened)->seek(SeekFrom::Start, static_cast<std::int64_t>(at));
  if (!moved.ok()) {
    (void)(*opened)->close();
    return raise_error(moved.error());
  }
  c.read_stream = std::move(*opened);
  return true;
}

// Closes and drops the read stream; false with its close failure raised.
bool discard_read_stream(IOCursor& c) {
  std::unique_lock<std::mutex> lock = lock_attached(c.reader_lock);
  std::unique_ptr<fs::InputFile> stream = std::move(c.read_stream);
  if (stream == nullptr) return true;
  Status closed = stream->close();
  if (!closed.ok()) return raise_error(closed.error());
  return true;
}

// Reads at most `dest.size()` bytes at the position into `dest` and moves
// the position on by what was read; false with the exception set (the
// position then unchanged).
bool read_block_into(IOCursor& c, std::span<char> dest, std::size_t* count) {
  *count = 0;
  if (dest.empty()) return true;
  std::optional<fs::FsBinding> binding;
  if (!binding_of(c, &binding)) return false;
  const std::uint64_t at = c.position.load();
  std::size_t n = 0;
  if (!binding) {
    const bool read = with_shared(c, [&](const CoreHandle& h) {
      Result<std::size_t> got = run_core(h, [&] { return h.pread(at, dest); });
      if (!got.ok()) return raise_error(got.error());
      n = *got;
      return true;
    });
    if (!read) return false;
  } else {
    std::unique_lock<std::mutex> lock = lock_attached(c.reader_lock);
    if (!ensure_read_stream(c, *binding)) return false;
    Result<std::size_t> got = c.read_stream->read(dest);
    if (!got.ok()) return raise_error(got.error());
    n = *got;
  }
  if (n > dest.size()) {
    PyErr_Format(PyExc_ValueError, "backend reported reading %zu bytes into a %zu-byte buffer", n, dest.size());
    return false;
  }
  if (n > UINT64_MAX - at) {
    PyErr_SetString(PyExc_ValueError, "read position exceeds u64::MAX");
    return false;
  }
  c.position.store(at + n);
  *count = n;
  return true;
}

PyObject* allocation_refused(std::uint64_t n) {
  PyErr_Format(PyExc_ValueError, "cannot allocate a %llu-byte cursor read: %s", static_cast<unsigned long long>(n),
               ::tessmar::iobase::kAllocatorRefused);
  return nullptr;
}

// Frees a block buffer of untouched zero pages.
struct FreeBlock {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace cursor_impl

// One block of at most n bytes as `bytes`. Up to the up-front bound the
// answer object is the buffer; past it the buffer is zero pages from the
// allocator, so a large request over a short resource costs address space,
// not memory, and the answer copies only the bytes read.
PyObject* cursor_read_block(PyObject* self, std::uint64_t n) {
  using namespace cursor_impl;
  IOCursor& c = cursor_of(self);
  if (n == 0) return PyBytes_FromStringAndSize(nullptr, 0);
  if (n <= ::tessmar::iobase::kUpFrontLimit) {
    nb::object out = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
    if (!out.is_valid()) {
      PyErr_Clear();
      return allocation_refused(n);
    }
    std::size_t count = 0;
    if (!read_block_into(c, std::span<char>(PyBytes_AS_STRING(out.ptr()), static_cast<std::size_t>(n)), &count)) {
      return nullptr;
    }
    if (count == n) return out.release().ptr();
    if (count == 0) return PyBytes_FromStringAndSize(nullptr, 0);
    PyObject* raw = out.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(count)) != 0) return nullptr;
    return raw;
  }
  if (n > ::tessmar::iobase::kAddressSpaceLimit || n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
    return allocation_refused(n);
  }
  std::unique_ptr<char, FreeBlock> block(static_cast<char*>(std::calloc(static_cast<std::size_t>(n), 1)));
  if (block == nullptr) return allocation_refused(n);
  std::size_t count = 0;
  if (!read_block_into(c, std::span<char>(block.get(), static_cast<std::size_t>(n)), &count)) return nullptr;
  return PyBytes_FromStringAndSize(block.get(), static_cast<Py_ssize_t>(count));
}

namespace cursor_impl {

// Every block to the end, appended to one growing result.
PyObject* read_to_end(IOCursor& c) {
  std::string out;
  for (;;) {
    const std::size_t had = out.size();
    if (std::optional<std::string> refused = ::tessmar::iobase::try_resize(out, had + kBlock)) {
      PyErr_Format(PyExc_ValueError, "cannot grow cursor read result: %s", refused->c_str());
      return nullptr;
    }
    std::size_t count = 0;
    if (!read_block_into(c, std::span<char>(out.data() + had, kBlock), &count)) return nullptr;
    out.resize(had + count);
    if (count == 0) break;
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

template <class F>
PyObject* open_member(PyObject* self, F&& body) {
  return guard([&]() -> PyObject* {
    if (refuse_closed(cursor_of(self))) return nullptr;
    return body(cursor_of(self));
  });
}

PyObject* read_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("read", {"size"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t size = -1;
    if (a[0] != nullptr && !arg_i64(a[0], "size", &size)) return nullptr;
    return open_member(self, [&](IOCursor& c) -> PyObject* {
      if (size < 0) return read_to_end(c);
      return cursor_read_block(self, static_cast<std::uint64_t>(size));
    });
  });
}

PyObject* readinto_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("readinto", {"buffer"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return open_member(self, [&](IOCursor& c) -> PyObject* {
      Py_buffer view;
      if (PyObject_GetBuffer(a[0], &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "readinto() argument must be a writable contiguous byte buffer");
        return nullptr;
      }
      const bool bytes = view.itemsize == 1 && (view.format == nullptr || std::strcmp(view.format, "B") == 0);
      if (!bytes || (view.buf == nullptr && view.len != 0)) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_TypeError, "readinto() argument must be a writable contiguous byte buffer");
        return nullptr;
      }
      std::size_t count = 0;
      const bool read =
          read_block_into(c, std::span<char>(static_cast<char*>(view.buf), static_cast<std::size_t>(view.len)), &count);
      PyBuffer_Release(&view);
      if (!read) return nullptr;
      return PyLong_FromSize_t(count);
    });
  });
}

// Writes one chunk at the position; the count landed, or false with the
// exception set.
bool write_chunk(IOCursor& c, std::string_view data, std::size_t* count) {
  *count = 0;
  if (!discard_read_stream(c)) return false;
  return with_exclusive(c, [&](CoreHandle& h) {
    const std::uint64_t at = c.position.load();
    if (data.size() > UINT64_MAX - at) {
      PyErr_SetString(PyExc_ValueError, "write position exceeds u64::MAX");
      return false;
    }
    Result<std::size_t> wrote = [&]() -> Result<std::size_t> {
      if (c.staged == nullptr) return run_core(h, [&] { return h.pwrite(at, data); });
      // The staged replacement is written front to back from offset 0.
      if (at != c.staged_end) {
        return ::tessmar::iobase::message_error(
            IoKind::Unsupported, "a replacing output stream writes front to back: cannot write at " +
                                     std::to_string(at) + " after " + std::to_string(c.staged_end) + " bytes");
      }
      ReleaseIf release(detached_calls(h));
      return c.staged->write(data);
    }();
    if (!wrote.ok()) return raise_error(wrote.error());
    if (*wrote > data.size()) {
      PyErr_SetString(PyExc_ValueError, "backend reported writing beyond the supplied buffer");
      return false;
    }
    if (c.staged != nullptr) c.staged_end += *wrote;
    c.position.store(at + *wrote);
    *count = *wrote;
    return true;
  });
}

PyObject* write_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("write", {"data"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return open_member(self, [&](IOCursor& c) -> PyObject* {
      PyObject* data = a[0];
      std::size_t count = 0;
      if (PyBytes_Check(data)) {
        const std::string_view bytes(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
        if (!write_chunk(c, bytes, &count)) return nullptr;
        return PyLong_FromSize_t(count);
      }
      const auto refuse = [](const char* message) -> PyObject* {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
      };
      constexpr const char* kNoBuffer = "write() argument must support the contiguous byte buffer protocol";
      nb::object view = nb::steal(PyMemoryView_FromObject(data));
      if (!view.is_valid()) return refuse(kNoBuffer);
      nb::object cast = nb::steal(PyObject_CallMethod(view.ptr(), "cast", "s", "B"));
      if (!cast.is_valid()) return refuse(kNoBuffer);
      Py_buffer buffer;
      if (PyObject_GetBuffer(cast.ptr(), &buffer, PyBUF_FORMAT | PyBUF_STRIDES) != 0) return refuse(kNoBuffer);
      const bool bytes = buffer.itemsize == 1 && (buffer.format == nullptr || std::strcmp(buffer.format, "B") == 0);
      if (!bytes) {
        PyBuffer_Release(&buffer);
        return refuse(kNoBuffer);
      }
      if (PyBuffer_IsContiguous(&buffer, 'C') == 0) {
        PyBuffer_Release(&buffer);
        return refuse("write() argument must be a contiguous byte buffer");
      }
      const std::size_t length = static_cast<std::size_t>(buffer.len);
      if (length > UINT64_MAX - c.position.load()) {
        PyBuffer_Release(&buffer);
        PyErr_SetString(PyExc_ValueError, "write position exceeds u64::MAX");
        return nullptr;
      }
      // The object may change while a chunk is written without the
      // interpreter: each slice is copied out first.
      std::string staging;
      std::size_t total = 0;
      bool ok = true;
      for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min<std::size_t>(kBlock, length - done);
        staging.assign(static_cast<const char*>(buffer.buf) + done, n);
        std::size_t wrote = 0;
        if (!write_chunk(c, staging, &wrote)) {
          ok = false;
          break;
        }
        total += wrote;
        done += n;
        if (wrote < n) break;
      }
      PyBuffer_Release(&buffer);
      if (!ok) return nullptr;
      return PyLong_FromSize_t(total);
    });
  });
}

PyObject* seek_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("seek", {"offset", "whence"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t offset = 0;
    std::uint8_t whence = 0;
    if (!arg_i64(a[0], "offset", &offset)) return nullptr;
    if (a[1] != nullptr && !arg_integer(a[1], "whence", &whence)) return nullptr;
    return open_member(self, [&](IOCursor& c) -> PyObject* {
      if (whence > 2) {
        PyErr_SetString(PyExc_ValueError, "whence must be 0 (start), 1 (current), or 2 (end)");
        return nullptr;
      }
      if (whence == 0 && offset < 0) {
        PyErr_SetString(PyExc_ValueError, "a seek cannot land before the start");
        return nullptr;
      }
      std::optional<fs::FsBinding> binding;
      if (!binding_of(c, &binding)) return nullptr;
      if (binding) {
        std::unique_lock<std::mutex> lock = lock_attached(c.reader_lock);
        if (!ensure_read_stream(c, *binding)) return nullptr;
        const SeekFrom origin = whence == 0 ? SeekFrom::Start : whence == 1 ? SeekFrom::Current : SeekFrom::End;
        Result<std::uint64_t> moved = c.read_stream->seek(origin, offset);
        if (!moved.ok()) return error_to_python(moved.error());
        c.position.store(*moved);
        return PyLong_FromUnsignedLongLong(*moved);
      }
      std::uint64_t base = whence == 1 ? c.position.load() : 0;
      if (whence == 2 && !with_shared(c, [&](const CoreHandle& h) {
            base = run_core(h, [&] { return h.size(); });
            return true;
          })) {
        return nullptr;
      }
      const std::uint64_t magnitude =
          offset < 0 ? static_cast<std::uint64_t>(-(offset + 1)) + 1 : static_cast<std::uint64_t>(offset);
      if ((offset < 0 && magnitude > base) || (offset > 0 && magnitude > UINT64_MAX - base)) {
        PyErr_SetString(PyExc_ValueError, "a seek cannot land before the start");
        return nullptr;
      }
      const std::uint64_t target = offset < 0 ? base - magnitude : base + magnitude;
      c.position.store(target);
      return PyLong_FromUnsignedLongLong(target);
    });
  });
}

PyObject* no_argument_member(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                             const char* name, PyObject* (*body)(PyObject*, IOCursor&)) {
  return guard([&]() -> PyObject* {
    const Params params(name, {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return open_member(self, [&](IOCursor& c) { return body(self, c); });
  });
}

PyObject* tell_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return no_argument_member(self, args, nargs, kwnames, "tell", [](PyObject*, IOCursor& c) {
    return PyLong_FromUnsignedLongLong(c.position.load());
  });
}

PyObject* flush_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return no_argument_member(self, args, nargs, kwnames, "flush", [](PyObject*, IOCursor& c) -> PyObject* {
    const bool flushed = with_exclusive(c, [&](CoreHandle& h) {
      Status done = run_core(h, [&] { return c.staged != nullptr ? c.staged->flush() : h.flush(); });
      if (!done.ok()) return raise_error(done.error());
      return true;
    });
    if (!flushed) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* true_member(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name) {
  return no_argument_member(self, args, nargs, kwnames, name, [](PyObject*, IOCursor&) { Py_RETURN_TRUE; });
}
PyObject* readable_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return true_member(self, args, nargs, kwnames, "readable");
}
PyObject* seekable_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return true_member(self, args, nargs, kwnames, "seekable");
}
PyObject* writable_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return true_member(self, args, nargs, kwnames, "writable");
}

PyObject* enter_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return no_argument_member(self, args, nargs, kwnames, "__enter__",
                            [](PyObject* self, IOCursor&) { return Py_NewRef(self); });
}

// The form a close failure is kept in, so every later close raises the
// same class with the same text: the kinds whose class depends on more than
// the text stay whole, every other becomes an input-output failure of no
// specific kind carrying its display text.
Error replayable(const Error& error) {
  if (error.as<err::Absent>() != nullptr || error.as<err::Conflict>() != nullptr ||
      error.as<err::Unsupported>() != nullptr || error.as<err::Io>() != nullptr) {
    return error;
  }
  return Error(err::Io{IoError::with_message(IoKind::Other, error.display())});
}

// The one real close: the read stream closed, then the handle flushed (a
// staged replacement published). A consumed handle is refused unremembered.
PyObject* close_cursor(IOCursor& c) {
  std::unique_lock<std::mutex> guard_close = lock_attached(c.close_lock);
  if (c.closed.exchange(true)) {
    if (c.close_failure) return error_to_python(*c.close_failure);
    Py_RETURN_NONE;
  }
  std::optional<Error> failure;
  {
    std::unique_lock<std::mutex> lock = lock_attached(c.reader_lock);
    std::unique_ptr<fs::InputFile> stream = std::move(c.read_stream);
    if (stream != nullptr) {
      Status closed = stream->close();
      if (!closed.ok()) failure = closed.error();
    }
  }
  std::optional<Error> flush_failure;
  const bool reached = with_exclusive(c, [&](CoreHandle& h) {
    Status done = run_core(h, [&]() -> Status {
      if (c.staged == nullptr) return h.flush();
      std::unique_ptr<StagedReplacement> staged = std::move(c.staged);
      TM_TRY(staged->flush());
      return staged->commit();
    });
    if (!done.ok()) flush_failure = done.error();
    return true;
  });
  if (!reached) {
    c.staged.reset();
    return nullptr;
  }
  if (!failure) failure = std::move(flush_failure);
  if (!failure) Py_RETURN_NONE;
  c.close_failure = replayable(*failure);
  return error_to_python(*c.close_failure);
}

PyObject* close_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("close", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return close_cursor(cursor_of(self));
  });
}

PyObject* exit_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__exit__", {"exception_type", "exception", "traceback"}, 0);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* closed = close_cursor(cursor_of(self));
    if (closed == nullptr) return nullptr;
    Py_DECREF(closed);
    Py_RETURN_FALSE;
  });
}

PyObject* stream_bytes_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("stream_bytes", {"batch_size"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::uint64_t batch_size = kBlock;
    if (a[0] != nullptr && !arg_u64(a[0], "batch_size", &batch_size)) return nullptr;
    return open_member(self, [&](IOCursor&) -> PyObject* {
      if (batch_size == 0) {
        PyErr_SetString(PyExc_ValueError, "batch_size must be greater than zero");
        return nullptr;
      }
      return cursor_byte_iterator(self, batch_size);
    });
  });
}

PyObject* closed_getter(PyObject* self, void*) { return PyBool_FromLong(cursor_of(self).closed.load() ? 1 : 0); }
PyObject* handle_getter(PyObject* self, void*) { return Py_NewRef(cursor_of(self).handle.ptr()); }
PyObject* position_getter(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(cursor_of(self).position.load());
}

int position_setter(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute 'position'");
    return -1;
  }
  std::uint64_t target = 0;
  if (!arg_u64(value, "position", &target)) return -1;
  IOCursor& c = cursor_of(self);
  if (refuse_closed(c)) return -1;
  std::unique_lock<std::mutex> lock = lock_attached(c.reader_lock);
  if (c.read_stream != nullptr) {
    if (target > static_cast<std::uint64_t>(INT64_MAX)) {
      // No stream seeks there; the next read opens one at the position.
      std::unique_ptr<fs::InputFile> stream = std::move(c.read_stream);
      Status closed = stream->close();
      if (!closed.ok()) return raise_error(closed.error()) ? 0 : -1;
    } else {
      Result<std::uint64_t> moved = c.read_stream->seek(SeekFrom::Start, static_cast<std::int64_t>(target));
      if (!moved.ok()) return raise_error(moved.error()) ? 0 : -1;
    }
  }
  c.position.store(target);
  return 0;
}

PyMethodDef g_cursor_methods[] = {
    method_def("read", read_method, "read($self, size=...)\n--\n\nAt most `size` bytes from the position; every byte to the end without one."),
    method_def("readinto", readinto_method, "readinto($self, buffer)\n--\n\nRead into a writable byte buffer; the bytes read."),
    method_def("write", write_method, "write($self, data)\n--\n\nWrite bytes at the position; the bytes written."),
    method_def("seek", seek_method,
               "seek($self, offset, whence=0)\n--\n\nMove the position from the start, the position or the end."),
    method_def("tell", tell_method, "tell($self)\n--\n\nThe position."),
    method_def("flush", flush_method, "flush($self)\n--\n\nFlush the handle."),
    method_def("close", close_method, "close($self)\n--\n\nClose the cursor and flush the handle; the handle stays open."),
    method_def("readable", readable_method, "readable($self)\n--\n\nTrue."),
    method_def("seekable", seekable_method, "seekable($self)\n--\n\nTrue."),
    method_def("writable", writable_method, "writable($self)\n--\n\nTrue."),
    method_def("stream_bytes", stream_bytes_method,
               "stream_bytes($self, batch_size=65536)\n--\n\nThe bytes from the position in batches, advancing it."),
    method_def("__enter__", enter_method, "__enter__($self)\n--\n\nThe cursor itself."),
    method_def("__exit__", exit_method,
               "__exit__($self, exception_type=None, exception=None, traceback=None)\n--\n\nClose the cursor."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_cursor_getsets[] = {
    {"closed", closed_getter, nullptr, "Whether the cursor was closed.", nullptr},
    {"handle", handle_getter, nullptr, "The handle the cursor reads and writes.", nullptr},
    {"position", position_getter, position_setter, "The offset of the next read or write.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A new cursor over the handle object at the position.
PyObject* new_cursor(PyObject* handle, std::uint64_t position,
                     std::unique_ptr<StagedReplacement> staged = nullptr) {
  nb::object object = nb::inst_alloc(nb::type<IOCursor>());
  if (!object.is_valid()) return nullptr;
  IOCursor* c = new (nb::inst_ptr<IOCursor>(object)) IOCursor();
  c->handle = nb::borrow(handle);
  c->position.store(position);
  c->staged = std::move(staged);
  nb::inst_mark_ready(object);
  return object.release().ptr();
}

// ----- members of IOBase ---------------------------------------------------

PyObject* cursor_member(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("cursor", {"position"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::uint64_t position = 0;
    if (a[0] != nullptr && !arg_u64(a[0], "position", &position)) return nullptr;
    return new_cursor(self, position);
  });
}

// The Python file system a handle is bound to, with the bound path; none
// for an unbound handle or one bound to a native file system.
struct PythonBinding {
  nb::object filesystem;
  nb::object path;
  std::string location;  // masked
};

// False with the exception set for a borrow conflict; a consumed handle
// answers none, as an unbound one does.
bool python_binding(PyObject* self, std::optional<PythonBinding>* out) {
  IOBase& object = handle_of(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return false;
  const CoreHandle* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) return true;
  const fs::FsBinding* binding = core->fs_binding();
  if (binding == nullptr) return true;
  const auto* python = dynamic_cast<const PyFileSystem*>(binding->filesystem.get());
  if (python == nullptr) return true;
  const std::string& path = binding->raw_path();
  nb::object text = nb::steal(PyUnicode_FromStringAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!text.is_valid()) return false;
  *out = PythonBinding{nb::borrow(python->object()), std::move(text), binding->display()};
  return true;
}

// Whether an exception may stand for a directory met where a file was
// asked for: a `PermissionError`, or an `OSError` of no narrower class.
bool plain_os_error(PyObject* type) {
  if (PyErr_GivenExceptionMatches(type, PyExc_PermissionError)) return true;
  if (!PyErr_GivenExceptionMatches(type, PyExc_OSError)) return false;
  for (PyObject* narrower : {PyExc_FileNotFoundError, PyExc_FileExistsError, PyExc_NotADirectoryError,
                             PyExc_IsADirectoryError}) {
    if (PyErr_GivenExceptionMatches(type, narrower)) return false;
  }
  return true;
}

// Whether the file system reports a directory at the path; a failing probe
// answers false and is dropped.
bool reports_directory(const PythonBinding& bound) {
  nb::object info = nb::steal(PyObject_CallMethod(bound.filesystem.ptr(), "get_file_info", "O", bound.path.ptr()));
  nb::object type = info.is_valid() ? nb::steal(PyObject_GetAttrString(info.ptr(), "type")) : nb::object();
  const long code = type.is_valid() ? PyLong_AsLong(type.ptr()) : -1;
  PyErr_Clear();
  return code == 3;  // pyarrow's FileType.Directory
}

// The call of the Python file system's own method. A refusal of a
// directory, which file systems word each their own way, is reported as
// one; every other exception passes on as it was raised.
PyObject* call_python_filesystem(const PythonBinding& bound, const char* name, PyObject* keywords) {
  nb::object method = nb::steal(PyObject_GetAttrString(bound.filesystem.ptr(), name));
  if (!method.is_valid()) return nullptr;
  nb::object positional = nb::steal(PyTuple_Pack(1, bound.path.ptr()));
  if (!positional.is_valid()) return nullptr;
  PyObject* answer = PyObject_Call(method.ptr(), positional.ptr(), keywords);
  if (answer != nullptr) return answer;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type != nullptr && plain_os_error(type) && reports_directory(bound)) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_SetString(PyExc_IsADirectoryError, ("expected a file at " + bound.location).c_str());
    return nullptr;
  }
  PyErr_Restore(type, value, traceback);
  return nullptr;
}

// The keyword arguments handed on: "compression" ("detect" when omitted),
// "buffer_size" and, for the output members, "metadata".
struct StreamArguments {
  nb::object keywords;
  PyObject* metadata = nullptr;
};

bool stream_arguments(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool output,
                      StreamArguments* out) {
  const Params input_params(name, {"compression", "buffer_size"}, 0);
  const Params output_params(name, {"compression", "buffer_size", "metadata"}, 0);
  Args<3> a;
  if (!(output ? output_params : input_params).parse(args, nargs, kwnames, a.slot)) return false;
  nb::object compression;
  if (a[0] == nullptr) {
    compression = nb::steal(PyUnicode_FromString("detect"));
  } else if (a[0] == Py_None || PyUnicode_Check(a[0])) {
    compression = nb::borrow(a[0]);
  } else {
    return argument_error("compression", std::string("expected str or None, got ") + Py_TYPE(a[0])->tp_name);
  }
  nb::object buffer_size = nb::none();
  if (a.given(1)) {
    std::int64_t n = 0;
    if (!arg_i64(a[1], "buffer_size", &n)) return false;
    buffer_size = nb::steal(PyLong_FromLongLong(n));
  }
  nb::dict keywords;
  keywords["compression"] = compression;
  keywords["buffer_size"] = buffer_size;
  if (output) {
    keywords["metadata"] = a.given(2) ? nb::borrow(a[2]) : nb::none();
    out->metadata = a.given(2) ? a[2] : nullptr;
  }
  out->keywords = std::move(keywords);
  return true;
}

// PyArrow's `PythonFile` over a new cursor of the handle.
nb::object python_file(PyObject* self, std::uint64_t position, const char* mode,
                       std::unique_ptr<StagedReplacement> staged = nullptr) {
  nb::object cursor = nb::steal(new_cursor(self, position, std::move(staged)));
  if (!cursor.is_valid()) return nb::object();
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow.is_valid()) return nb::object();
  nb::object type = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), "PythonFile"));
  if (!type.is_valid()) return nb::object();
  nb::object positional = nb::steal(PyTuple_Pack(1, cursor.ptr()));
  nb::dict keywords;
  keywords["mode"] = nb::str(mode);
  if (!positional.is_valid()) return nb::object();
  return nb::steal(PyObject_Call(type.ptr(), positional.ptr(), keywords.ptr()));
}

// `pyarrow.{name}(file, **keywords)`.
nb::object pyarrow_stream(const char* name, const nb::object& file, PyObject* keywords) {
  nb::object pyarrow = nb::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow.is_valid()) return nb::object();
  nb::object function = nb::steal(PyObject_GetAttrString(pyarrow.ptr(), name));
  if (!function.is_valid()) return nb::object();
  nb::object positional = nb::steal(PyTuple_Pack(1, file.ptr()));
  if (!positional.is_valid()) return nb::object();
  return nb::steal(PyObject_Call(function.ptr(), positional.ptr(), keywords));
}

PyObject* open_input_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("open_input_file", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    std::optional<PythonBinding> bound;
    if (!python_binding(self, &bound)) return nullptr;
    if (bound) return call_python_filesystem(*bound, "open_input_file", nullptr);
    return python_file(self, 0, "r").release().ptr();
  });
}

PyObject* open_input_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    StreamArguments arguments;
    if (!stream_arguments("open_input_stream", args, nargs, kwnames, false, &arguments)) return nullptr;
    std::optional<PythonBinding> bound;
    if (!python_binding(self, &bound)) return nullptr;
    if (bound) return call_python_filesystem(*bound, "open_input_stream", arguments.keywords.ptr());
    nb::object file = python_file(self, 0, "r");
    if (!file.is_valid()) return nullptr;
    return pyarrow_stream("input_stream", file, arguments.keywords.ptr()).release().ptr();
  });
}

PyObject* refuse_metadata(const char* operation) {
  return raise_unsupported(std::string("filesystem native IOBase does not support ") + operation);
}

// Whether a truncating stream over the handle writes a staged replacement:
// a local file, which stages one beside itself. The replacement refers to
// the file, which lives as long as the handle object holds it; a local path
// may drop the file it resolved to (a removal does), so it writes in place.
bool stages_replacement(const CoreHandle& h) { return h.handle_kind() == ::tessmar::iobase::HandleKind::LocalFile; }

PyObject* open_output_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    StreamArguments arguments;
    if (!stream_arguments("open_output_stream", args, nargs, kwnames, true, &arguments)) return nullptr;
    std::optional<PythonBinding> bound;
    if (!python_binding(self, &bound)) return nullptr;
    if (bound) return call_python_filesystem(*bound, "open_output_stream", arguments.keywords.ptr());
    if (arguments.metadata != nullptr) return refuse_metadata("output metadata");
    if (PyDict_DelItemString(arguments.keywords.ptr(), "metadata") != 0) return nullptr;
    // Over a local file the stream writes a replacement staged beside the
    // stored file, published by the cursor's close; everything else is
    // emptied once the stream exists and written in place.
    std::unique_ptr<StagedReplacement> staged;
    bool staging = false;
    {
      IOBase& object = handle_of(self);
      ExclusiveBorrow borrow(object.borrow);
      if (!borrow) return nullptr;
      CoreHandle* core = std::get_if<CoreHandle>(&object.state);
      if (core != nullptr && stages_replacement(*core)) {
        Result<std::unique_ptr<StagedReplacement>> made = run_core(*core, [&] { return core->stage_replacement(); });
        if (!made.ok()) return error_to_python(made.error());
        staged = std::move(*made);
        staging = staged != nullptr;
      }
    }
    nb::object file = python_file(self, 0, "w", std::move(staged));
    if (!file.is_valid()) return nullptr;
    nb::object stream = pyarrow_stream("output_stream", file, arguments.keywords.ptr());
    if (!stream.is_valid()) return nullptr;
    if (staging) return stream.release().ptr();
    IOBase& object = handle_of(self);
    Status truncated = ok_status();
    {
      ExclusiveBorrow borrow(object.borrow);
      if (!borrow) return nullptr;
      CoreHandle* core = std::get_if<CoreHandle>(&object.state);
      if (core == nullptr) {
        PyErr_SetString(PyExc_ValueError, kConsumedMessage);
        return nullptr;
      }
      truncated = run_core(*core, [&] { return core->truncate(0); });
    }
    if (!truncated.ok()) {
      nb::object closed = nb::steal(PyObject_CallMethod(stream.ptr(), "close", nullptr));
      if (!closed.is_valid()) PyErr_Clear();
      return error_to_python(truncated.error());
    }
    return stream.release().ptr();
  });
}

PyObject* open_append_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    StreamArguments arguments;
    if (!stream_arguments("open_append_stream", args, nargs, kwnames, true, &arguments)) return nullptr;
    std::optional<PythonBinding> bound;
    if (!python_binding(self, &bound)) return nullptr;
    if (bound) return call_python_filesystem(*bound, "open_append_stream", arguments.keywords.ptr());
    if (arguments.metadata != nullptr) return refuse_metadata("append metadata");
    if (PyDict_DelItemString(arguments.keywords.ptr(), "metadata") != 0) return nullptr;
    std::uint64_t end = 0;
    {
      IOBase& object = handle_of(self);
      SharedBorrow borrow(object.borrow);
      if (!borrow) return nullptr;
      const CoreHandle* core = std::get_if<CoreHandle>(&object.state);
      if (core == nullptr) {
        PyErr_SetString(PyExc_ValueError, kConsumedMessage);
        return nullptr;
      }
      if (const fs::FsBinding* binding = core->fs_binding()) {
        Result<fs::FileInfo> info = run_core(*core, [&] { return binding->filesystem->get_file_info(binding->raw_path()); });
        if (!info.ok()) return error_to_python(info.error());
        end = info->size.value_or(0);
      } else {
        end = run_core(*core, [&] { return core->size(); });
      }
    }
    nb::object file = python_file(self, end, "w");
    if (!file.is_valid()) return nullptr;
    return pyarrow_stream("output_stream", file, arguments.keywords.ptr()).release().ptr();
  });
}

PyMethodDef g_stream_members[] = {
    method_def("cursor", cursor_member, "cursor($self, position=0)\n--\n\nA raw file object over this handle at `position`."),
    method_def("open_input_file", open_input_file,
               "open_input_file($self)\n--\n\nThe handle as a random-access PyArrow file."),
    method_def("open_input_stream", open_input_stream,
               "open_input_stream($self, compression=..., buffer_size=None)\n--\n\n"
               "The handle as a sequential PyArrow input stream."),
    method_def("open_output_stream", open_output_stream,
               "open_output_stream($self, compression=..., buffer_size=None, metadata=None)\n--\n\n"
               "A PyArrow output stream that replaces the content."),
    method_def("open_append_stream", open_append_stream,
               "open_append_stream($self, compression=..., buffer_size=None, metadata=None)\n--\n\n"
               "A PyArrow output stream that writes after the current end."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace cursor_impl

bool add_cursor_members(PyObject* type) { return add_methods(type, cursor_impl::g_stream_members); }

bool register_cursor(PyObject* module) {
  using namespace cursor_impl;
  if (int added = add_existing_class<IOCursor>(module, "IOCursor")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<IOCursor> cls(nb::handle(module), "IOCursor",
                             "A positioned view over one handle that follows Python's raw file protocol.\n\n"
                             "The cursor holds the handle itself, so its reads and writes land on the\n"
                             "resource the handle addresses; the position belongs to the cursor alone.");
    return set_unhashable(cls.ptr()) && add_methods(cls.ptr(), g_cursor_methods) &&
           add_getsets(cls.ptr(), g_cursor_getsets);
  });
}

}  // namespace tessmar::py::iobase
