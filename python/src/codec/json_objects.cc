#include "codec/json_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/key_cache.h"
#include "codec/text_out.h"
#include "json/document.h"
#include "json/encode.h"
#include "json/parser.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "scalar/values.h"
#include "string/name_order.h"

namespace tessmar::py::codec {
namespace {

namespace parser = tessmar::json::parser;

// The conversion of values words its nesting failure so; the objects made
// here nest as the values would.
constexpr const char* kWhere = " while converting a Scalar";

PyObject* str_of(const parser::Text& text) {
  // Checked ASCII needs no second decode; one character goes through the
  // decoder, which answers the interpreter's shared one-character strings.
  if (text.ascii && text.bytes.size() > 1) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.bytes.size()), 127);
    if (s != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(s), text.bytes.data(), text.bytes.size());
    return s;
  }
  return to_str(text.bytes);
}

// The objects of one decode as the parser reads them: a stack of the values
// of the containers still open and one of their members' keys, each
// container made into one object when it closes.
class ObjectBuilder {
 public:
  struct Mark {
    std::size_t values = 0;
    std::size_t members = 0;
    std::size_t escaped = 0;
  };

  ObjectBuilder() = default;
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;
  ~ObjectBuilder() {
    for (PyObject* value : values_) Py_DECREF(value);
    for (const Member& member : members_) Py_DECREF(member.key);
    for (; open_ > 0; --open_) Py_LeaveRecursiveCall();
  }

  bool null() { return push(Py_NewRef(Py_None)); }
  bool boolean(bool b) { return push(Py_NewRef(b ? Py_True : Py_False)); }
  bool number(const parser::Number& n) {
    switch (n.kind) {
      case parser::Number::Kind::U64: return push(PyLong_FromUnsignedLongLong(n.u64));
      case parser::Number::Kind::I64: return push(PyLong_FromLongLong(n.i64));
      case parser::Number::Kind::U128: return push(host::int_from_u128(n.u128));
      case parser::Number::Kind::I128: return push(host::int_from_i128(n.i128));
      case parser::Number::Kind::F64: return push(PyFloat_FromDouble(n.f64));
    }
    return false;
  }
  bool text(const parser::Text& t) { return push(str_of(t)); }

  bool open(Mark* mark) {
    if (Py_EnterRecursiveCall(kWhere) != 0) return false;
    ++open_;
    *mark = Mark{values_.size(), members_.size(), escaped_.size()};
    return true;
  }

  bool close_array(const Mark& mark) {
    leave();
    const std::size_t n = values_.size() - mark.values;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (list == nullptr) return false;
    for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), values_[mark.values + i]);
    values_.resize(mark.values);
    values_.push_back(list);
    return true;
  }

  bool key(const parser::Text& t, std::uint64_t offset) {
    PyObject* key = key_of(t);
    if (key == nullptr) return false;
    // An escaped key's text lives in the parser only until the next string.
    const std::string_view bytes = t.in_input ? t.bytes : std::string_view(escaped_.emplace_back(t.bytes));
    members_.push_back(Member{key, bytes, offset});
    return true;
  }

  bool close_object(const Mark& mark, std::optional<std::uint64_t>* repeat) {
    leave();
    const std::size_t n = members_.size() - mark.members;
    const Member* members = members_.data() + mark.members;
    PyObject* const* values = values_.data() + mark.values;
    NameOrder order(n);
    if (const std::optional<std::size_t> at = order.sort([&](std::uint32_t i) { return members[i].bytes; })) {
      *repeat = members[*at].offset;
      return true;
    }
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(n));
    if (dict == nullptr) return false;
    for (std::uint32_t i : order.indexes()) {
      if (PyDict_SetItem(dict, members[i].key, values[i]) != 0) {
        Py_DECREF(dict);
        return false;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      Py_DECREF(members[i].key);
      Py_DECREF(values[i]);
    }
    members_.resize(mark.members);
    values_.resize(mark.values);
    escaped_.resize(mark.escaped);
    values_.push_back(dict);
    return true;
  }

  /// The last value made, handed over.
  PyObject* take() {
    PyObject* value = values_.back();
    values_.pop_back();
    return value;
  }

 private:
  struct Member {
    PyObject* key;
    std::string_view bytes;
    std::uint64_t offset;
  };

  bool push(PyObject* value) {
    if (value == nullptr) return false;
    values_.push_back(value);
    return true;
  }
  void leave() {
    Py_LeaveRecursiveCall();
    --open_;
  }
  PyObject* key_of(const parser::Text& t) {
    if (!t.in_input) return str_of(t);
    return keys_.key(t.bytes, [&](std::string_view) { return str_of(t); });
  }

  std::vector<PyObject*> values_;
  std::vector<Member> members_;
  std::deque<std::string> escaped_;
  KeyCache keys_;
  std::size_t open_ = 0;
};

}  // namespace

PyObject* json_to_python(std::string_view input, bool lines, const tessmar::codec::DecodeLimits& limits,
                         bool* fallback) {
  const CollectorPause pause;
  ObjectBuilder builder;
  std::optional<Error> error;
  bool built = false;
  if (!lines) {
    built = json::parser::parse_document(input, limits, builder, &error);
  } else {
    ObjectBuilder::Mark mark;
    if (builder.open(&mark)) {
      bool stopped = false;
      const Status walked = json::each_line(input, limits, [&](std::string_view line, std::uint64_t start) -> Status {
        std::optional<Error> fault;
        if (json::parser::parse_document(line, limits, builder, &fault)) return ok_status();
        if (fault) return json::shifted_error(std::move(*fault), start);
        stopped = true;
        return Error(err::Codec{"json", start, "the objects could not be made"});
      });
      if (!walked.ok() && !stopped) error = walked.error();
      built = walked.ok() && builder.close_array(mark);
    }
  }
  if (built) return builder.take();
  if (error) return error_to_value_error(*error);
  PyErr_Clear();
  *fallback = true;
  return nullptr;
}

namespace {

// The values' writer quotes texts so; the same rule keeps the same bytes.
constexpr tessmar::codec::QuoteRule kJsonQuotes{};

// Copies a short piece byte by byte (an inline copy of a length the
// compiler cannot see is slow to start), a long one with `memcpy`.
inline void copy_piece(char* to, const char* from, std::size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// A document's many small pieces written straight into the bytes object
// that answers it, grown ahead of them and cut to size at the end. Every
// write is false once the bytes could not grow.
class BytesOut {
 public:
  BytesOut() = default;
  BytesOut(const BytesOut&) = delete;
  BytesOut& operator=(const BytesOut&) = delete;
  ~BytesOut() { Py_XDECREF(bytes_); }

  bool put(std::string_view piece) {
    char* at = room(piece.size());
    if (at == nullptr) return false;
    copy_piece(at, piece.data(), piece.size());
    at_ += piece.size();
    return true;
  }
  bool put(char c) {
    char* at = room(1);
    if (at == nullptr) return false;
    *at = c;
    ++at_;
    return true;
  }
  // A text between double quotes: copied as it is when nothing in it is
  // escaped, else quoted by the values' writer's rule.
  bool quoted(std::string_view text) {
    char* at = room(text.size() + 2);
    if (at == nullptr) return false;
    at[0] = '"';
    bool plain = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      at[i + 1] = text[i];
      plain &= (byte >= 0x20) & (byte != '"') & (byte != '\\');
    }
    if (plain) {
      at[text.size() + 1] = '"';
      at_ += text.size() + 2;
      return true;
    }
    std::string escaped;
    auto sink = tessmar::codec::out_of(escaped);
    (void)tessmar::codec::put_quoted(sink, text, kJsonQuotes);
    return put(escaped);
  }
  bool integer(long long number) {
    char* at = room(24);
    if (at == nullptr) return false;
    at_ += static_cast<std::size_t>(std::to_chars(at, at + 24, number).ptr - at);
    return true;
  }
  // The bytes written, cut to their size; null once they could not grow.
  PyObject* release() {
    if (bytes_ == nullptr) return PyBytes_FromStringAndSize("", 0);
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(at_)) != 0) return nullptr;
    return std::exchange(bytes_, nullptr);
  }

 private:
  char* room(std::size_t n) {
    if (capacity_ - at_ < n) {
      if (failed_) return nullptr;
      const std::size_t grown = std::max(capacity_ * 2, at_ + n + 4096);
      if (bytes_ == nullptr) {
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(grown));
      } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(grown)) != 0) {
        bytes_ = nullptr;
      }
      if (bytes_ == nullptr) {
        failed_ = true;
        return nullptr;
      }
      capacity_ = grown;
    }
    return PyBytes_AS_STRING(bytes_) + at_;
  }

  PyObject* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Writes one plain value at `depth` (the top value at 0); false for a value
// only the conversion into values writes. Only exact built-in classes are
// read, so no Python code runs and no container changes under the walk.
bool write_plain(PyObject* value, int depth, BytesOut& out) {
  if (depth >= kValueDepthLimit) return false;
  if (value == Py_None) return out.put("null");
  if (value == Py_True || value == Py_False) return out.put(value == Py_True ? "true" : "false");
  if (PyUnicode_CheckExact(value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    return data != nullptr && out.quoted(std::string_view(data, static_cast<std::size_t>(size)));
  }
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0 || (number == -1 && PyErr_Occurred())) return false;
    return out.integer(number);
  }
  if (PyFloat_CheckExact(value)) {
    const double number = PyFloat_AS_DOUBLE(value);
    return std::isfinite(number) && out.put(tessmar::json::float_text(number).view());
  }
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
    const bool list = PyList_CheckExact(value);
    const Py_ssize_t size = list ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
    if (!out.put('[')) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (i > 0 && !out.put(',')) return false;
      if (!write_plain(list ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i), depth + 1, out)) return false;
    }
    return out.put(']');
  }
  if (PyDict_CheckExact(value)) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* member = nullptr;
    if (!out.put('{')) return false;
    bool first = true;
    while (PyDict_Next(value, &position, &key, &member)) {
      if (!first && !out.put(',')) return false;
      first = false;
      if (!PyUnicode_CheckExact(key) || !write_plain(key, depth + 1, out) || !out.put(':')) return false;
      if (!write_plain(member, depth + 1, out)) return false;
    }
    return out.put('}');
  }
  return false;
}

}  // namespace

PyObject* python_to_json(PyObject* value) {
  BytesOut out;
  PyObject* bytes = write_plain(value, 0, out) ? out.release() : nullptr;
  if (bytes == nullptr) PyErr_Clear();
  return bytes;
}

}  // namespace tessmar::py::codec
