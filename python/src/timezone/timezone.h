// The Python class `Timezone` and the conversions of Python zone objects to
// and from core zones.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "datatype/timezone.h"

namespace tessmar::py::timezone {

/// The zone a Python object names: a `Timezone`, a `str`, an object with a
/// `str` attribute "key" (a `zoneinfo.ZoneInfo`) or a fixed-offset `tzinfo`.
/// False with a Python exception set (`TypeError` for anything else).
bool timezone_from_python(PyObject* object, Timezone* out);

/// A Python `tzinfo` for a zone, right at least at `instant` (epoch seconds):
/// `datetime.timezone.utc`, a named fixed offset, or a `zoneinfo.ZoneInfo`
/// (a fixed offset for that instant when Python has no zone database).
/// The naive marker answers `None`. A new reference, or null with an exception set.
PyObject* timezone_to_python(Timezone zone, std::int64_t instant);

/// A new `Timezone` instance; null with an exception set.
PyObject* timezone_object(Timezone zone);

/// The zone of a `Timezone` instance; none for any other object.
std::optional<Timezone> timezone_of(PyObject* object);

}  // namespace tessmar::py::timezone

namespace tessmar::py {

/// Adds the class `Timezone`; false with an exception set.
bool register_timezone(PyObject* module);

}  // namespace tessmar::py
