// Argument conversions shared by the text-line readers and every class that
// takes a path where it takes a path text.
#pragma once

#include <Python.h>

#include <memory>
#include <string_view>

#include "expression/field_path.h"

namespace nanobind {
class object;
}  // namespace nanobind

namespace tessmar::py::text::line {

/// The path a Python value names: a `FieldPath` gives its own (shared); a
/// `str` is parsed (`ValueError` with the parse error when it does not);
/// anything else raises `TypeError` "expected a FieldPath or a path string".
/// Null with the exception set.
std::shared_ptr<const FieldPath> extract_field_path(PyObject* value);

/// The bytes of a `str` (its UTF-8), `bytes`, `bytearray` or an exact
/// `memoryview` (through `tobytes`); `TypeError` `message` for anything
/// else. `holder` keeps a made copy alive. False with the exception set.
bool extract_text_bytes(PyObject* value, const char* message, nanobind::object& holder, std::string_view* out);

}  // namespace tessmar::py::text::line
