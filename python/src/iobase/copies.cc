// The members of `IOBase` that move bytes into a second handle (copies,
// moves, compressing and decompressing copies) and the conversions to and
// from a coded handle. They hold the interpreter throughout: a handle backed
// by a Python file system calls into it under the lock already held.
#include "lib/instance.h"
#include "iobase/iobase.h"
#include "iobase/conversions.h"

#include <nanobind/nanobind.h>

#include <algorithm>

#include "coding/coded_handle.h"
#include "coding/decoding_source.h"
#include "holder/buffered.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "uri/uri.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace copies {
namespace {

using CodedHandle = ::tessmar::coding::CodedHandle;

constexpr std::uint8_t kDefaultLevel = 6;

// The live core handle of an object already borrowed; null with the
// consumed `ValueError` set.
CoreHandle* live(IOBase& object) {
  auto* core = std::get_if<CoreHandle>(&object.state);
  if (core == nullptr) PyErr_SetString(PyExc_ValueError, kConsumedMessage);
  return core;
}

bool is_handle_object(PyObject* object) {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(nb::type<IOBase>().ptr())) != 0;
}

// A `target` argument: an `IOBase` object.
bool target_argument(PyObject* target) {
  if (is_handle_object(target)) return true;
  PyErr_Format(PyExc_TypeError, "argument 'target': '%s' object cannot be converted to 'IOBase'",
               Py_TYPE(target)->tp_name);
  return false;
}

// `None` or an int from 0 to 255, taken as at most 9; 6 when absent.
bool level_argument(PyObject* o, std::uint8_t* out) {
  *out = kDefaultLevel;
  if (o == nullptr || o == Py_None) return true;
  std::uint8_t value = 0;
  if (!arg_integer(o, "level", &value)) return false;
  *out = std::min<std::uint8_t>(value, 9);
  return true;
}

// A coding name; `ValueError` with the parser's message for an unknown one.
bool coding_argument(PyObject* o, std::optional<ContentCoding>* out) {
  if (o == nullptr || o == Py_None) return true;
  std::string_view text;
  if (!arg_str(o, "codec", &text)) return false;
  Result<ContentCoding> parsed = parse_content_coding(text);
  if (!parsed.ok()) {
    error_to_value_error(parsed.error());
    return false;
  }
  *out = *parsed;
  return true;
}

// Refuses a coded layer where the stored bytes are needed: page caches, text
// and record media are looked through; `role` is "a target" or "a source".
bool presents_stored_bytes(const CoreHandle& handle, const char* role) {
  const CoreHandle* at = &below_views(handle, false);
  const CodedHandle* coded = at->as<CodedHandle>();
  if (coded == nullptr) return true;
  std::optional<std::string> location = in_memory(*at) ? std::nullopt : at->url_text();
  const std::string_view coding =
      coded->coding() == ContentCoding::Deflate ? "zlib" : content_coding_name(coded->coding());
  const std::string message = "expected " + std::string(role) + " presenting its stored bytes, got a " +
                              std::string(coding) + " view of " + (location ? *location : "an in-memory value") +
                              "; a coded handle codes what passes through it, so copy_into already stores the coded "
                              "form - or address the stored bytes with the LocalPath, LocalFile, FsPath, or FsFile role";
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

// A copy reads and writes storage from end to end: the interpreter is let go
// for the whole of it (handles over Python file systems take it back for
// their own calls).
template <class F>
auto unlocked(F&& body) {
  Release release;
  return body();
}

PyObject* count_or_raise(const Result<std::uint64_t>& count, bool as_value_error) {
  if (!count.ok()) return as_value_error ? error_to_value_error(count.error()) : error_to_python(count.error());
  return PyLong_FromUnsignedLongLong(*count);
}

// Runs `body(source, target)` with the source borrowed (shared, or
// exclusively for a move) and then the target exclusively: one object as both
// is refused by the second borrow ("Already borrowed").
template <class SourceBorrow, class F>
PyObject* with_both(PyObject* self, PyObject* target_object, F&& body) {
  IOBase& source = handle_of(self);
  SourceBorrow held(source.borrow);
  if (!held) return nullptr;
  if (!target_argument(target_object)) return nullptr;
  IOBase& target = handle_of(target_object);
  ExclusiveBorrow write(target.borrow);
  if (!write) return nullptr;
  return body(source, target);
}

PyObject* copy_into(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("copy_into", {"target"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return with_both<SharedBorrow>(self, a[0], [](IOBase& source, IOBase& target) -> PyObject* {
      const CoreHandle* from = live(source);
      CoreHandle* to = from != nullptr ? live(target) : nullptr;
      if (to == nullptr) return nullptr;
      return count_or_raise(unlocked([&] { return from->copy_into(*to); }), false);
    });
  });
}

PyObject* move_into(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("move_into", {"target"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return with_both<ExclusiveBorrow>(self, a[0], [](IOBase& source, IOBase& target) -> PyObject* {
      CoreHandle* to = live(target);
      if (to == nullptr) return nullptr;
      // Made before the move: a target without a location is refused first.
      nb::object fresh = nb::steal(handle_at_location(*to));
      if (!fresh.is_valid()) return nullptr;
      CoreHandle* from = live(source);
      if (from == nullptr) return nullptr;
      Result<std::uint64_t> moved = unlocked([&] { return from->move_into(*to); });
      if (!moved.ok()) return error_to_python(moved.error());
      // The fresh handle took its declared role when it was made.
      return fresh.release().ptr();
    });
  });
}

PyObject* compress_into(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("compress_into", {"target", "codec", "level"}, 1);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<ContentCoding> coding;
    std::uint8_t level = kDefaultLevel;
    return with_both<SharedBorrow>(self, a[0], [&](IOBase& source, IOBase& target) -> PyObject* {
      if (!coding_argument(a[1], &coding) || !level_argument(a[2], &level)) return nullptr;
      CoreHandle* to = live(target);
      if (to == nullptr || !presents_stored_bytes(*to, "a target")) return nullptr;
      if (!coding) {
        const MediaType& declared = to->media_type();
        const ContentCoding outermost = declared.outermost_encoding();
        if (outermost == ContentCoding::Identity) {
          const std::string message = "expected a target declaring a content coding, got " + declared.fmt() +
                                      "; pass codec= to say which coding to write";
          PyErr_SetString(PyExc_ValueError, message.c_str());
          return nullptr;
        }
        coding = outermost;
      }
      const CoreHandle* from = live(source);
      if (from == nullptr) return nullptr;
      return count_or_raise(unlocked([&] { return from->compress_into(*to, *coding, level); }), true);
    });
  });
}

PyObject* decompress_into(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("decompress_into", {"target", "codec"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<ContentCoding> coding;
    return with_both<SharedBorrow>(self, a[0], [&](IOBase& source, IOBase& target) -> PyObject* {
      if (!coding_argument(a[1], &coding)) return nullptr;
      const CoreHandle* from = live(source);
      if (from == nullptr || !presents_stored_bytes(*from, "a source")) return nullptr;
      CoreHandle* to = live(target);
      if (to == nullptr || !presents_stored_bytes(*to, "a target")) return nullptr;
      const ContentCoding chosen = coding ? *coding : from->codec();
      return count_or_raise(unlocked([&] { return from->decompress_into(*to, chosen); }), true);
    });
  });
}

PyObject* into_coded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("into_coded", {"codec", "level"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    IOBase& object = handle_of(self);
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::optional<ContentCoding> coding;
    std::uint8_t level = kDefaultLevel;
    if (!coding_argument(a[0], &coding) || !level_argument(a[1], &level)) return nullptr;
    CoreHandle* core = live(object);
    if (core == nullptr) return nullptr;
    CoreHandle taken = std::move(*core);
    object.state = Consumed{};
    const ContentCoding chosen = coding ? *coding : taken.media_type().outermost_encoding();
    return wrap_handle(handles::into_coded(std::move(taken), chosen, level));
  });
}

PyMethodDef g_copy_methods[] = {
    method_def("copy_into", copy_into,
               "copy_into($self, target)\n--\n\nCopy every byte here into `target`, returning the count."),
    method_def("move_into", move_into,
               "move_into($self, target)\n--\n\n"
               "Move this file to the location of `target`; both must be bound to file systems.\n\n"
               "Answers a fresh handle at the target's location."),
    method_def("compress_into", compress_into,
               "compress_into($self, target, codec=None, level=None)\n--\n\n"
               "Write every byte here into `target` encoded in a content coding; the bytes written.\n\n"
               "Without `codec` the coding is the one the target's media type declares. Raw DEFLATE\n"
               "output is declared \"application/zlib\": decode it with `codec=\"deflate\"`."),
    method_def("decompress_into", decompress_into,
               "decompress_into($self, target, codec=None)\n--\n\n"
               "Write every byte here into `target` decoded from a content coding; the bytes written.\n\n"
               "Without `codec` the coding is the one this handle's media type declares."),
    method_def("into_coded", into_coded,
               "into_coded($self, codec=None, level=None)\n--\n\n"
               "A handle presenting the decoded bytes of this one, which it takes over.\n\n"
               "Without `codec` the coding is the one the media type declares; writes are\n"
               "encoded at `level` (0 to 9, default 6) when flushed."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace copies

bool add_copy_members(PyObject* type) { return add_methods(type, copies::g_copy_methods); }

}  // namespace tessmar::py::iobase
