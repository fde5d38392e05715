// The Python classes `TextLine`, `TextEntry`, `TextEntries` and `TextLines`.
#pragma once

#include <Python.h>

#include <functional>
#include <memory>

#include "text/arrow/stream.h"

namespace tessmar::py::text {

/// What the lines of one read keep besides their stream.
struct TextLinesState {
  /// The source the stream reads, owned by the read alone.
  std::shared_ptr<const void> source;
  /// Whether a step may release the interpreter while the window refills:
  /// the source reads without Python, or attaches for each call into it.
  bool release_interpreter = false;
};

}  // namespace tessmar::py::text

namespace tessmar::py::text::lines {

/// A new `TextLines` over the stream; null with the exception set.
PyObject* new_text_lines(TextLinesState state, ::tessmar::text::records::TextLineStream stream);

/// Runs `read` on the core line of a Python `TextLine` under its shared
/// borrow: 1 when it ran, 0 when the object is no `TextLine` (nothing set),
/// -1 with the borrow error set.
int with_text_line(PyObject* object, const std::function<void(const ::tessmar::text::TextLine&)>& read);

}  // namespace tessmar::py::text::lines

namespace tessmar::py {

/// Adds `TextLine`, `TextEntry`, `TextEntries` and `TextLines`; false with an exception set.
bool register_text_lines(PyObject* module);

}  // namespace tessmar::py
