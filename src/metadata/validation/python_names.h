// The syntax of the Python names a field's "PYTHON:" metadata declares.
// Syntax only: nothing is imported.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar::py::field {

/// The kind of Python declaration a field stands for.
enum class PythonKind : std::uint8_t { Field, Dataclass, TypedDict, NamedTuple, Enum, NewType, TypeAlias, Class };

/// The kind a "PYTHON:kind" value spells exactly; else an `InvalidMetadataValue`.
Result<PythonKind> python_kind(std::string_view text);
/// The spelling of a kind ("typed_dict").
std::string_view python_kind_name(PythonKind kind);

/// Refuses a "PYTHON:module" value that is not a dotted path of identifiers.
Status check_module_path(std::string_view text);
/// Refuses a "PYTHON:qualname" value that is not a dotted path of identifiers
/// or "<locals>" segments.
Status check_qualname(std::string_view text);

/// Whether a text is a Python identifier: no keyword, no leading ASCII digit,
/// made of "_", ASCII letters and digits, and alphabetic (from U+00AA) or
/// numeric (from U+00B2) characters that are no white space.
bool is_identifier(std::string_view text);

}  // namespace tessmar::py::field
