// A Python object with a `read(size)` method as a byte reader, and one with
// a `write` method as a byte writer.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "iobase/byte_stream.h"
#include "lib/error_slot.h"

namespace tessmar::py {

/// Calls `read(size)` (or the method named) for each fill and accepts `bytes`, `bytearray`,
/// `memoryview` and `str` (UTF-8; a surplus past the size wanted is kept for
/// the next read). The first Python exception is kept and every later read
/// fails at once; callers raise it with `restore_exception`. Used with the
/// interpreter lock held, or inside an `UnlockedReads` scope of it.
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
  friend class UnlockedReads;
  Result<std::size_t> read_attached(std::span<char> dest);
  Error keep_exception();
  PyObject* source_;
  const char* method_;
  std::string surplus_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  // The open `UnlockedReads` scope: the bytes it has read, the point where it
  // lets the lock go, and the thread state saved while the lock is let go.
  bool unlocking_ = false;
  std::size_t scope_bytes_ = 0;
  std::size_t unlock_after_ = 0;
  PyThreadState* released_ = nullptr;
};

/// Native work over a `PythonReader` that may run without the interpreter
/// lock: once the reads of this scope have brought `unlock_after` bytes, the
/// lock is let go after each read and taken back for the next one, so the
/// work between reads runs unlocked; the scope ends with the lock held. The
/// work inside may touch nothing of the interpreter but through the reader.
/// Begun with the lock held; scopes do not nest.
class UnlockedReads {
 public:
  UnlockedReads(PythonReader& reader, std::size_t unlock_after);
  ~UnlockedReads();
  UnlockedReads(const UnlockedReads&) = delete;
  UnlockedReads& operator=(const UnlockedReads&) = delete;

 private:
  PythonReader* reader_;
};

/// Writes bytes through a Python object's `write` method. The first write
/// offers `bytes`; when that first call raises `TypeError` the file is taken
/// as a text file from then on and is handed `str` decoded from the UTF-8
/// run, the bytes of an incomplete character held back until the rest comes.
/// A binary `write` answers `None` (all written) or a count of 1 to the
/// length given; a text one `None` or a count of 1 to the characters given,
/// the rest written again. The first Python failure is kept and answered as
/// "Python stream write failed"; every later write fails with "Python stream
/// write already failed". Used with the interpreter attached.
class PythonWriter final : public iobase::ByteWriter {
 public:
  explicit PythonWriter(PyObject* file) : file_(file) {}
  PythonWriter(const PythonWriter&) = delete;
  PythonWriter& operator=(const PythonWriter&) = delete;

  /// A prefix of the bytes written (binary), or the whole run taken (text).
  Result<std::size_t> write(std::string_view bytes) override;
  /// The text half: the run taken whole, or the failure recorded.
  Status write_text(std::string_view bytes);
  /// Whether a Python exception is kept.
  bool has_exception() const { return failure_.holds(); }
  /// Raises the kept exception; answers false.
  bool restore_exception() { return failure_.raise(); }
  /// Whether a text file is left with bytes of an incomplete character.
  bool has_incomplete_text() const { return !pending_.empty(); }

 private:
  enum class Mode { Undecided, Binary, Text };
  Error fail();
  PyObject* file_;
  Mode mode_ = Mode::Undecided;
  std::string pending_;
  ErrorSlot failure_;
};

}  // namespace tessmar::py
