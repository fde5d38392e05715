// The conversions every Python FIX class shares: keys, tags, the registry
// argument, the missing-key exception, code sets, the typed facts of a
// message, captured lines and wrapped registries.
#pragma once

#include <Python.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "fix/codes.h"
#include "fix/msg/message.h"

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::py::fix {

/// A FIX key: a tag or a name.
using FixKey = std::variant<std::int32_t, std::string_view>;

/// An `int` (or subclass) is a tag (`TypeError` "a FIX tag must be an integer,
/// not bool" for a `bool`, the binding layer's `OverflowError` beyond 32 bits),
/// a `str` a name, anything else `TypeError` "a FIX key must be an int tag or a
/// str name, got " and the type's name. None with the exception set.
std::optional<FixKey> extract_key(PyObject* object);

/// A signed 32-bit tag given as the argument `name` (`__index__` objects
/// accepted, a `bool` refused); every error names the argument.
bool extract_tag(PyObject* object, const char* name, std::int32_t* out);

/// A plain `int` in range read as a tag, without `__index__` or any other
/// Python code; false (nothing raised) for anything else.
bool plain_tag(PyObject* object, std::int32_t* out);

/// The registry of the `FixRegistry` object a call was handed (shared, never
/// copied), else (null or `None`) the process default; null with `TypeError`
/// set for any other object, `ValueError` when the default cannot be resolved.
std::shared_ptr<tessmar::fix::FixRegistry> registry_or_global(PyObject* registry, const char* argument);

/// `KeyError` whose one argument is the error's display text for an absence
/// (or a not-found I/O failure), `ValueError` with that text for any other
/// kind; null.
PyObject* missing_key_error(const Error& error);

/// One code as a dict of value, name, description, aliases and group, in
/// that order; null with the exception set.
PyObject* code_to_python(const tessmar::fix::FixCode& code);
/// The codes of a set's stored document as a list of code dicts; the first
/// document error raises `ValueError` and no partial list is answered.
PyObject* codeset_to_python(std::string_view document);
/// The codes of a list as code dicts.
PyObject* codes_to_python(const std::vector<tessmar::fix::FixCode>& codes);
/// The codes of an iterable of records read by subscript: "name" and "value"
/// required (the lookup's own exception when missing), "description",
/// "group" and "aliases" optional; every text a `str`. False with the
/// exception set, `out` then unchanged.
bool codeset_from_python(PyObject* iterable, std::vector<tessmar::fix::FixCode>* out);

/// An identity map as a dict of texts in ascending key order.
PyObject* identity_map_to_python(const tessmar::idmap::IdMap& map);
/// Security identifiers as a dict from source name to identifier, in
/// ascending source order, the last of equal sources kept.
PyObject* security_ids_to_python(const SecurityIds& ids);
/// `None`, or a dict of price, spotrate, forwardpoints, currency, quantity
/// and unit.
PyObject* lane_to_python(const tessmar::fix::Box<tessmar::fix::QuoteLane>& lane);

/// The bytes of a captured line: `bytes`, `bytearray` (copied) or exactly a
/// `memoryview` (through its `tobytes`); anything else `TypeError` "a captured
/// line must be bytes, bytearray, or memoryview". None with the exception set.
std::optional<std::string> extract_captured_line(PyObject* object);

/// A new Python `FixRegistry` sharing `registry`; null with the exception set.
PyObject* wrap_registry(std::shared_ptr<tessmar::fix::FixRegistry> registry);

}  // namespace tessmar::py::fix
