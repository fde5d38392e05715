// A Python object with a `read(size)` method as a byte reader.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>
#include <string>

#include "iobase/byte_stream.h"

namespace tessmar::py {

/// Calls `read(size)` (or the method named) for each fill and accepts `bytes`, `bytearray`,
/// `memoryview` and `str` (UTF-8; a surplus past the size wanted is kept for
/// the next read). The first Python exception is kept and every later read
/// fails at once; callers raise it with `restore_exception`. Used with the
/// interpreter lock held.
class PythonReader final : public iobase::ByteReader {
 public:
  explicit PythonReader(PyObject* source, const char* method = "read") : source_(source), method_(method) {}
  ~PythonReader() override;
  PythonReader(const PythonReader&) = delete;
  PythonReader& operator=(const PythonReader&) = delete;

  Result<std::size_t> read(std::span<char> dest) override;
  /// Whether a Python exception is kept.
  bool has_exception() const { return type_ != nullptr; }
  /// Raises the kept exception (ownership passes to the interpreter).
  void restore_exception();

 private:
  Error keep_exception();
  PyObject* source_;
  const char* method_;
  std::string surplus_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

}  // namespace tessmar::py
