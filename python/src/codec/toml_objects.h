// TOML documents read into plain Python objects from the reader's tree, with
// no values between the tree and the objects.
#pragma once

#include <Python.h>

#include "codec/decode_limits.h"

namespace tessmar::toml {
class Node;
}

namespace tessmar::py::codec {

/// The objects of a document's tree (`toml::read_document`'s) as its decode
/// into values and their conversion make them: the same values and types,
/// tables as dicts in name order, the same limits counted in the same order
/// and the same refusals. Null with `ValueError` set for a refusal. Null
/// with `*fallback` set and no exception when the objects could not be made
/// (no memory, nesting past the interpreter's recursion limit): the caller
/// then decodes into values, which words that failure as before.
PyObject* toml_to_python(const tessmar::toml::Node& root, const tessmar::codec::DecodeLimits& limits,
                         bool* fallback);

}  // namespace tessmar::py::codec
