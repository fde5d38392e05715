// `FixMessages`, the lazy stream of messages the codec's line doors answer,
// and the conversions its Python sources pull lines with.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>

#include "fix/codec/line_streams.h"
#include "fix/codec/settings.h"
#include "fix/python_items.h"

namespace tessmar::py::fix {

/// The one argument of a door, by position or keyword; null with the
/// exception set.
PyObject* one_argument(const char* door, const char* name, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames);

/// A new `FixMessages` over the stream; `error` (none for a stream fed by
/// no Python iterable) holds what ended the iterable behind it. Null with
/// the exception set.
PyObject* new_fix_messages(std::unique_ptr<tessmar::fix::codec::MessageItems> stream,
                           std::shared_ptr<StreamError> error);

/// A captured line as a stream item: `bytes`, `bytearray` or `memoryview`
/// copied into a shared page, an empty one as the empty-row error; anything
/// else `TypeError` "a captured line must be bytes, bytearray, or memoryview".
std::optional<tessmar::fix::codec::CapturedRow> captured_row_from_python(PyObject* object);

/// A `TextLine` as a line a worker may own (its buffers shared); anything
/// else the wrong-class `TypeError` for `TextLine`.
std::optional<tessmar::text::TextLine> textline_from_python(PyObject* object);

/// The line doors of `FixCodec`, over the codec of the calling object.
PyObject* parse_line_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);
PyObject* parse_lines_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames);
PyObject* parse_text_line_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);
PyObject* parse_text_lines_door(const tessmar::fix::codec::FixCodec& codec, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames);

/// Adds the class `FixMessages`; false with an exception set.
bool register_fix_messages(PyObject* module);

}  // namespace tessmar::py::fix
