#include "charset/functions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "charset/charset.h"
#include "charset/decode.h"
#include "charset/units.h"
#include "lib/binding.h"

namespace tessmar::py::charset {
namespace {

using tessmar::Charset;

bool parse_charset(std::string_view name, Charset* out) {
  Result<Charset> parsed = Charset::parse(name);
  if (!parsed.ok()) {
    error_to_value_error(parsed.error());
    return false;
  }
  *out = *parsed;
  return true;
}

// Reads the charset argument: its type first, then the name.
bool arg_charset(PyObject* o, Charset* out) {
  std::string_view name;
  return arg_str(o, "charset", &name) && parse_charset(name, out);
}

namespace units = tessmar::charset;

// The width classes of a str: ASCII, Latin-1, the Basic Multilingual Plane, beyond.
constexpr Py_UCS4 kClassMax[] = {0x7F, 0xFF, 0xFFFF, 0x10FFFF};

std::uint8_t width_class(char32_t max_char) {
  return max_char < 0x80 ? 0 : max_char < 0x100 ? 1 : max_char < 0x10000 ? 2 : 3;
}

// Each payload's str is allocated before it is measured, in the width class
// the charset's last payload had, so that measuring and filling share one
// release of the lock; only a change of class costs a second one.
std::atomic<std::uint8_t> g_last_class[Charset::kCount];

// The most characters a payload can decode to.
std::size_t length_bound(Charset charset, std::size_t size) {
  return charset == Charset::Utf16Le || charset == Charset::Utf16Be ? size / 2 : size;
}

PyObject* fault_to_value_error(Status status) { return error_to_value_error(std::move(status).error()); }

// Owns a new str until it is answered; a C++ exception (lack of memory in a
// fault's report) must not leak it.
struct Decref {
  void operator()(PyObject* o) const { Py_DECREF(o); }
};
using OwnedStr = std::unique_ptr<PyObject, Decref>;

// Runs `work` with the lock released and answers its result, built in place.
template <class F>
auto released(F work) {
  Release release;
  return work();
}

// Fresh memory of a large str is asked to come in huge pages: filling it
// then takes a page fault per 2 MiB instead of one per 4 KiB, which is most
// of the time a large decode spends. Mere advice: where it is refused,
// nothing changes.
constexpr std::size_t kHugePageSpan = std::size_t{2} << 20;
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

void advise_huge_pages([[maybe_unused]] void* out, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < kAdviseFrom) return;
  const auto start = reinterpret_cast<std::uintptr_t>(out);
  const std::uintptr_t first = (start + kHugePageSpan - 1) & ~(kHugePageSpan - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePageSpan - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// Writes a measured text into a new str's storage (lock released).
Status write_into(Charset charset, std::string_view bytes, const units::UnitShape& shape, void* out, int width) {
  advise_huge_pages(out, shape.length * static_cast<std::size_t>(width));
  return units::write_units(charset, bytes, shape, out, width);
}

// A new str of a measured shape, filled with the lock released.
PyObject* fill_str(Charset charset, std::string_view bytes, const units::UnitShape& shape) {
  if (shape.length == 0 && !bytes.empty()) {
    // Only broken UTF-8 measures empty: every byte continues a sequence.
    Status status = released([&] { return units::check_units(charset, bytes); });
    if (!status.ok()) return fault_to_value_error(std::move(status));
  }
  OwnedStr str(PyUnicode_New(static_cast<Py_ssize_t>(shape.length), static_cast<Py_UCS4>(shape.max_char)));
  if (str == nullptr) {
    // A UTF-8 fault shows only while filling: it, not the memory its measure asked for, is the answer.
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
    Status status = released([&] { return units::check_units(charset, bytes); });
    if (status.ok()) return nullptr;
    PyErr_Clear();
    return fault_to_value_error(std::move(status));
  }
  if (shape.length == 0) return str.release();
  void* out = PyUnicode_DATA(str.get());
  const int width = static_cast<int>(PyUnicode_KIND(str.get()));
  Status status = released([&] { return write_into(charset, bytes, shape, out, width); });
  if (status.ok()) return str.release();
  return fault_to_value_error(std::move(status));
}

// What one release of the lock found: the shape, and the outcome of the
// fill when the guessed class held.
struct Attempt {
  Result<units::UnitShape> shape;
  bool filled;
  Status status;
};

// Builds the `str` of bytes in a charset straight in the interpreter's own
// form. The new object is filled with the lock released: nobody else can
// see it yet.
PyObject* decode_to_str(Charset charset, std::string_view bytes) {
  std::atomic<std::uint8_t>& last_class = g_last_class[charset.code()];
  const std::size_t bound = length_bound(charset, bytes.size());
  const std::uint8_t guess = last_class.load(std::memory_order_relaxed);
  OwnedStr str(bound == 0 ? nullptr : PyUnicode_New(static_cast<Py_ssize_t>(bound), kClassMax[guess]));
  if (str == nullptr) {
    // Nothing to guess, or no room for the guess: the measure decides.
    if (bound != 0) {
      if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
      PyErr_Clear();
    }
    Result<units::UnitShape> shape = released([&] { return units::measure_units(charset, bytes); });
    if (!shape.ok()) return error_to_value_error(shape.error());
    return fill_str(charset, bytes, *shape);
  }
  void* out = PyUnicode_DATA(str.get());
  const int width = static_cast<int>(PyUnicode_KIND(str.get()));
  Attempt attempt = released([&]() -> Attempt {
    if (guess == 0 && units::reads_ascii_bytes(charset)) {
      advise_huge_pages(out, bytes.size());
      if (units::copy_if_ascii(bytes, static_cast<char*>(out))) return {units::UnitShape{bound, 0x7F}, true, ok_status()};
    }
    Result<units::UnitShape> shape = units::measure_units(charset, bytes);
    if (!shape.ok() || width_class(shape->max_char) != guess) return {std::move(shape), false, ok_status()};
    Status status = write_into(charset, bytes, *shape, out, width);
    return {std::move(shape), true, std::move(status)};
  });
  if (!attempt.shape.ok() || !attempt.status.ok()) {
    return attempt.shape.ok() ? fault_to_value_error(std::move(attempt.status))
                              : error_to_value_error(attempt.shape.error());
  }
  const units::UnitShape shape = *attempt.shape;
  if (!attempt.filled) {
    str.reset();
    last_class.store(width_class(shape.max_char), std::memory_order_relaxed);
    return fill_str(charset, bytes, shape);
  }
  // UTF-8 with multi-byte sequences and UTF-16 with pairs hold fewer characters than the bound.
  PyObject* done = str.release();
  if (shape.length != bound && PyUnicode_Resize(&done, static_cast<Py_ssize_t>(shape.length)) != 0) {
    Py_DECREF(done);  // a refused resize leaves the str as it was
    return nullptr;
  }
  return done;
}

PyObject* name_to_str(Charset charset) {
  const std::string_view name = charset.name();
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

template <bool kLossy>
PyObject* decode_entry(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name, data;
    if (!arg_str(a[0], "charset", &name) || !arg_bytes(a[1], "data", &data)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!parse_charset(name, &charset)) return nullptr;
    if constexpr (kLossy) {
      // What the charset cannot read becomes U+FFFD: decode to UTF-8 first.
      std::string text;
      {
        Release release;
        tessmar::charset::decode_lossy_into(charset, data, text);
      }
      return decode_to_str(Charset::Utf8, text);
    } else {
      return decode_to_str(charset, data);
    }
  });
}

PyObject* charset_decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("charset_decode", {"charset", "data"}, 2);
  return decode_entry<false>(params, args, nargs, kwnames);
}

PyObject* charset_decode_lossy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("charset_decode_lossy", {"charset", "data"}, 2);
  return decode_entry<true>(params, args, nargs, kwnames);
}

PyObject* charset_encode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_encode", {"charset", "text"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name, text;
    if (!arg_str(a[0], "charset", &name) || !arg_str(a[1], "text", &text)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!parse_charset(name, &charset)) return nullptr;
    if (charset == Charset::Utf8) return to_bytes(text);
    std::string bytes;
    Status status;
    {
      Release release;
      status = charset.encode_into(text, bytes);
    }
    if (!status.ok()) return error_to_value_error(status.error());
    return to_bytes(bytes);
  });
}

PyObject* charset_from_bom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_from_bom", {"data"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view data;
    if (!arg_bytes(a[0], "data", &data)) return nullptr;
    auto found = Charset::from_bom(data);
    if (!found) Py_RETURN_NONE;
    PyObject* name = name_to_str(found->first);
    if (name == nullptr) return nullptr;
    return Py_BuildValue("(Nn)", name, static_cast<Py_ssize_t>(found->second));
  });
}

PyObject* charset_bom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_bom", {"charset"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!arg_charset(a[0], &charset)) return nullptr;
    const std::string_view bom = charset.bom();
    if (bom.empty()) Py_RETURN_NONE;
    return to_bytes(bom);
  });
}

PyObject* charset_canonical_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("charset_canonical_name", {"charset"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Charset charset = Charset::Utf8;
    if (!arg_charset(a[0], &charset)) return nullptr;
    return name_to_str(charset);
  });
}

PyMethodDef g_functions[] = {
    method_def("charset_decode", charset_decode,
               "charset_decode(charset, data)\n--\n\n"
               "Decode bytes in one charset, as `bytes.decode(name)` reads the same bytes."),
    method_def("charset_decode_lossy", charset_decode_lossy,
               "charset_decode_lossy(charset, data)\n--\n\n"
               "Decode bytes in one charset, replacing what the charset cannot read."),
    method_def("charset_encode", charset_encode,
               "charset_encode(charset, text)\n--\n\n"
               "Encode text in one charset, as `str.encode(name)` writes the same text."),
    method_def("charset_from_bom", charset_from_bom,
               "charset_from_bom(data)\n--\n\n"
               "The charset a byte-order mark names, with the mark's byte length.\n\n"
               "Answers `None` when the payload carries no mark. The mark is not removed:\n"
               "its length is answered so a caller decides whether `U+FEFF` is data."),
    method_def("charset_bom", charset_bom,
               "charset_bom(charset)\n--\n\n"
               "The byte-order mark a charset is written with, if it has one."),
    method_def("charset_canonical_name", charset_canonical_name,
               "charset_canonical_name(charset)\n--\n\n"
               "The canonical name a charset name or alias resolves to."),
};

}  // namespace

bool register_charset_functions(PyObject* module) {
  for (PyMethodDef& def : g_functions) {
    if (!add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace tessmar::py::charset
