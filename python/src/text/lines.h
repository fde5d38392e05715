// The Python classes `TextLine`, `TextEntry`, `TextEntries` and `TextLines`.
#pragma once

#include <Python.h>

#include <memory>
#include <string_view>

#include <nanobind/nanobind.h>

#include "text/arrow/stream.h"

namespace tessmar::py::text {

/// What the lines of one read keep besides their stream.
struct TextLinesState {
  /// The source the stream reads, owned by the read alone.
  std::shared_ptr<const void> source;
  /// Whether a step may release the interpreter: the source never calls into Python.
  bool release_interpreter = false;
};

}  // namespace tessmar::py::text

namespace tessmar::py::text::line {

/// The bytes of a `str` (its UTF-8), `bytes`, `bytearray` or an exact
/// `memoryview` (through `tobytes`); `TypeError` `message` for anything
/// else. `holder` keeps a made copy alive. False with the exception set.
bool extract_text_bytes(PyObject* value, const char* message, nanobind::object& holder, std::string_view* out);

}  // namespace tessmar::py::text::line

namespace tessmar::py::text::lines {

/// A new `TextLines` over the stream; null with the exception set.
PyObject* new_text_lines(TextLinesState state, ::tessmar::text::records::TextLineStream stream);

}  // namespace tessmar::py::text::lines

namespace tessmar::py {

/// Adds `TextLine`, `TextEntry`, `TextEntries` and `TextLines`; false with an exception set.
bool register_text_lines(PyObject* module);

}  // namespace tessmar::py
