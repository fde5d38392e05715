// The Python class `AvroSchema` and the readers of every Python schema and
// bytes argument of the Avro functions.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "avro/schema.h"
#include "codec/decode_limits.h"

namespace tessmar::py::avro {

/// A parsed schema from an `AvroSchema` (shared, limits not applied), a
/// `Scalar`, JSON text (`str`), JSON bytes, or natural Python data; false
/// with the exception set.
bool schema_from_object(PyObject* object, const codec::DecodeLimits& limits,
                        std::optional<tessmar::avro::AvroSchema>* out);

/// A copy of the bytes of a `bytes`, a `bytearray` or an object whose
/// `tobytes()` answers `bytes`; else `TypeError` "Avro input must be bytes,
/// bytearray, or memoryview".
bool bytes_from_object(PyObject* object, std::string* out);

/// The decode limits of the keywords max_depth, max_input_bytes and
/// max_nodes in that order: each absent or `None` keeps its default. False
/// with the binding layer's error naming the argument.
bool limits_from_keywords(PyObject* const* slots, codec::DecodeLimits* out);

/// A new `AvroSchema` object around a parsed schema.
PyObject* new_schema_object(tessmar::avro::AvroSchema schema);

/// The schema of an `AvroSchema` instance, or null for any other object.
const tessmar::avro::AvroSchema* schema_of(PyObject* object);

/// Adds the class `AvroSchema`.
bool register_avro_schema(PyObject* module);

}  // namespace tessmar::py::avro
