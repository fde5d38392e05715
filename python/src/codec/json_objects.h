// JSON documents read straight into plain Python objects and written
// straight from them, with no value between the text and the objects.
#pragma once

#include <Python.h>

#include <string_view>

#include "codec/decode_limits.h"

namespace tessmar::py::codec {

/// The one JSON document of the input, or with `lines` the list of the values
/// of its JSON Lines, as the plain objects a decode into values and their
/// conversion make: the same values and types, records as dicts in name
/// order, the same refusals. Null with `ValueError` set for a fault of the
/// text. Null with `*fallback` set and no exception when the objects could
/// not be made (no memory, nesting past the interpreter's recursion limit):
/// the caller then decodes into values, which words that failure as before.
PyObject* json_to_python(std::string_view input, bool lines, const tessmar::codec::DecodeLimits& limits,
                         bool* fallback);

/// The compact JSON document of a plain Python value as a new `bytes`: the
/// bytes its conversion into values and the values' JSON writer make.
/// Written here are `None`, `bool`, `int` within 64 signed bits, finite
/// `float`, `str`, `list`, `tuple` and `dict` with `str` keys, of exactly
/// those classes, nested less deep than that conversion allows. Null with no
/// exception set for anything else (a subclass, a wider integer, a
/// non-finite float, a text that is not UTF-8, another class) and when the
/// bytes could not be had: the caller then converts into values, which
/// writes the value or words its refusal.
PyObject* python_to_json(PyObject* value);

}  // namespace tessmar::py::codec
