#include "coding/functions.h"

#include <algorithm>
#include <optional>

#include "coding/coding.h"
#include "iobase/iobase.h"
#include "lib/binding.h"

namespace tessmar::py::coding {
namespace {

using tessmar::coding::ByteBuffer;

// The output of one conversion, written straight into a `bytes` object when
// its size can be told in advance and moved to the C heap when it outgrows it.
class BytesOutput {
 public:
  /// With the interpreter attached. Without a capacity, or when the object
  /// cannot be had, the output starts on the heap.
  explicit BytesOutput(std::optional<std::uint64_t> capacity) {
    if (!capacity || *capacity == 0 || *capacity > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return;
    object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*capacity));
    if (object_ == nullptr) {
      // Only a first guess: growing on the heap may still succeed.
      PyErr_Clear();
      return;
    }
    buffer_ = ByteBuffer(PyBytes_AS_STRING(object_), static_cast<std::size_t>(*capacity));
  }
  ~BytesOutput() { Py_XDECREF(object_); }
  BytesOutput(const BytesOutput&) = delete;
  BytesOutput& operator=(const BytesOutput&) = delete;

  ByteBuffer& buffer() { return buffer_; }

  /// With the interpreter attached: the output as a new `bytes`.
  PyObject* finish() {
    if (object_ != nullptr && buffer_.is_external()) {
      const auto size = static_cast<Py_ssize_t>(buffer_.size());
      PyObject* out = std::exchange(object_, nullptr);
      if (size != PyBytes_GET_SIZE(out) && _PyBytes_Resize(&out, size) != 0) return nullptr;
      return out;
    }
    return to_bytes(buffer_.view());
  }

 private:
  PyObject* object_ = nullptr;
  ByteBuffer buffer_;
};

// The first home of a decoded payload: the size it announces, else a guess
// of four times its length (text seldom compresses further), so that most
// outputs never move. Pages of the guess that stay unwritten cost nothing
// and are handed back when the object shrinks to what was written.
std::optional<std::uint64_t> decoded_capacity(ContentCoding coding, std::string_view data) {
  constexpr std::uint64_t kMinGuess = 32 * 1024, kMaxGuess = std::uint64_t{1} << 30;
  if (auto hint = tessmar::coding::decoded_size_hint(coding, data)) return hint;
  return std::clamp<std::uint64_t>(4 * static_cast<std::uint64_t>(data.size()), kMinGuess, kMaxGuess);
}

// `None` or an int from 0 to 255.
bool arg_level(PyObject* o, std::optional<std::uint8_t>* out) {
  if (o == nullptr || o == Py_None) {
    *out = std::nullopt;
    return true;
  }
  std::uint8_t value = 0;
  if (!arg_integer(o, "level", &value)) return false;
  *out = value;
  return true;
}

PyObject* dumps(ContentCoding coding, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view data;
    std::optional<std::uint8_t> requested;
    if (!arg_bytes(a[0], "data", &data) || !arg_level(a[1], &requested)) return nullptr;
    const std::uint8_t level = tessmar::coding::settle_level(requested);
    BytesOutput output(tessmar::coding::encoded_size_bound(coding, data.size(), level));
    Status status;
    {
      Release release;
      status = tessmar::coding::encode(coding, data, level, output.buffer());
    }
    if (!status.ok()) return error_to_value_error(status.error());
    return output.finish();
  });
}

PyObject* loads(ContentCoding coding, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view data;
    if (!arg_bytes(a[0], "data", &data)) return nullptr;
    BytesOutput output(decoded_capacity(coding, data));
    Status status;
    {
      Release release;
      status = tessmar::coding::decode(coding, data, output.buffer());
    }
    if (!status.ok()) return error_to_value_error(status.error());
    return output.finish();
  });
}

#define TM_COMPRESSION_ENTRIES(prefix, dumps_name, loads_name, coding)                             \
  PyObject* prefix##_dumps_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) { \
    static const Params params(dumps_name, {"data", "level"}, 1);                                   \
    return dumps(coding, params, args, nargs, kw);                                                  \
  }                                                                                                 \
  PyObject* prefix##_loads_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) { \
    static const Params params(loads_name, {"data"}, 1);                                            \
    return loads(coding, params, args, nargs, kw);                                                  \
  }

TM_COMPRESSION_ENTRIES(gzip, "gzip_dumps", "gzip_loads", ContentCoding::Gzip)
TM_COMPRESSION_ENTRIES(zlib, "zlib_dumps", "zlib_loads", ContentCoding::Zlib)
TM_COMPRESSION_ENTRIES(raw, "zlib_dumps_raw", "zlib_loads_raw", ContentCoding::Deflate)
TM_COMPRESSION_ENTRIES(zstd, "zstd_dumps", "zstd_loads", ContentCoding::Zstd)
#undef TM_COMPRESSION_ENTRIES

PyMethodDef g_functions[] = {
    method_def("gzip_loads", gzip_loads_entry,
               "gzip_loads(data)\n--\n\n"
               "Decode one gzip value, as `gzip.decompress` reads the same bytes."),
    method_def("gzip_dumps", gzip_dumps_entry,
               "gzip_dumps(data, level=None)\n--\n\n"
               "Encode one gzip value; `level` is the shared 0-9 scale."),
    method_def("zlib_loads", zlib_loads_entry,
               "zlib_loads(data)\n--\n\n"
               "Decode one zlib value, as `zlib.decompress` reads the same bytes."),
    method_def("zlib_dumps", zlib_dumps_entry,
               "zlib_dumps(data, level=None)\n--\n\n"
               "Encode one zlib value; `level` is the shared 0-9 scale."),
    method_def("zlib_loads_raw", raw_loads_entry,
               "zlib_loads_raw(data)\n--\n\n"
               "Decode one raw DEFLATE value - no zlib header, no checksum - as "
               "`zlib.decompress(data, -zlib.MAX_WBITS)` reads the same bytes."),
    method_def("zlib_dumps_raw", raw_dumps_entry,
               "zlib_dumps_raw(data, level=None)\n--\n\n"
               "Encode one raw DEFLATE value, the framing a zip member and an Avro `deflate` block "
               "carry; `level` is the shared 0-9 scale."),
    method_def("zstd_loads", zstd_loads_entry,
               "zstd_loads(data)\n--\n\n"
               "Decode one Zstandard value."),
    method_def("zstd_dumps", zstd_dumps_entry,
               "zstd_dumps(data, level=None)\n--\n\n"
               "Encode one Zstandard value; `level` is the shared 0-9 scale."),
};

}  // namespace

bool register_compression_functions(PyObject* module) {
  for (PyMethodDef& def : g_functions) {
    if (!add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace tessmar::py::coding
