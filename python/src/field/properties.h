// What the property members of `Field` and its views share: reading a scheme
// argument and a text argument.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "uri/uri_scheme.h"

namespace tessmar::py::field {

/// The text of a `str` argument; the conversion's `TypeError` carries the note
/// naming the argument. False with the exception set.
bool str_argument(PyObject* object, const char* name, std::string_view* out);

/// The text as a new `str`, or `None` when there is none.
PyObject* text_or_none(std::optional<std::string_view> text);

/// The metadata namespace a scheme text selects; `ValueError` "invalid scheme
/// expression at byte {}: {}" for a text that is no scheme. None with the
/// exception set.
std::optional<MetadataNamespace> namespace_of_scheme(std::string_view text);

}  // namespace tessmar::py::field
