// The private codec functions of structured text: format spellings and
// inference, and the decode of whole documents held as bytes or text.
#pragma once

#include <Python.h>

#include "text/format.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::py::codec {

/// Writes one document of a value to a Python stream through
/// `PythonWriter`, a buffer's worth at a time; the document is encoded whole
/// first, so an encoder's refusal writes nothing. False with the exception
/// set: the stream's own, else `ValueError` "native codec emitted incomplete
/// UTF-8" for a text stream left inside a character, else the encoder's.
bool encode_to_writer(const Scalar& value, PyObject* stream, Format format, tessmar::codec::Indent indent);

/// Adds the `_codec_*` functions: encodes, decodes of bytes, text and Python
/// streams, and format spellings and inference; false with an exception set.
bool register_codec_functions(PyObject* module);

/// Adds `_CodecScalarIterator`, the lazy decoder `_codec_decode_iter` answers.
bool register_codec_scalar_iterator(PyObject* module);

}  // namespace tessmar::py::codec
