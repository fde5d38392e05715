// Selecting and reading the direct children of a data type from Python
// arguments: positions, path texts and the keys that stand for either.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "field/field.h"
#include "lib/args.h"

namespace tessmar::py::structure {

/// The selector of one child: a position (negative counts from the end) or a
/// path text, with the `str` object the caller gave for it.
struct ChildKey {
  std::optional<std::int64_t> position;
  /// The caller's `str` (borrowed) when the key is a path.
  PyObject* path = nullptr;
  std::string_view text;
};

/// A subscript key: a `str` is a path text, anything with an integer form a
/// position; everything else (a float, an int past 64 bits) raises
/// `TypeError` "schema child index must be int or str".
bool child_index_from_python(PyObject* key, ChildKey* out);

/// The position in `0..count` that `position` names, or none.
std::optional<std::size_t> normalise_position(std::int64_t position, std::size_t count);

/// The converted `idx` and `path` arguments of the selector methods.
struct SelectorArgs {
  std::optional<std::int64_t> idx;
  std::string_view path;
};

/// Converts `idx` (a signed 64-bit integer) and `path` (a `str`) when given
/// and not `None`; a failed conversion carries the note naming the argument.
bool selector_args(PyObject* idx, PyObject* path, SelectorArgs* out);

/// The key of the position argument `index`, with the argument note on failure.
bool position_key(PyObject* index, ChildKey* key);

/// The key of the path argument `path` (a `str`), with the argument note on failure.
bool path_key(PyObject* path, ChildKey* key);

/// The parameters (key=None, *, idx=None, path=None) of the selector method `name`.
Params selector_params(const char* name);

/// Parses a selector method's arguments into the one child key they name.
bool selected_key(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, ChildKey* key);

/// The missing-child answer of the `get_` forms: `None` in place of a pending
/// `IndexError` or `KeyError`; any other failure passes on as null.
PyObject* or_none(PyObject* answer);

/// Whether `value` names a child of `dtype` (as a position or a path text) or
/// is a `Field` equal to one of its direct children. Never raises: what cannot
/// name a child is not there, and a field held by a writer counts as absent.
bool holds_child(const DataType& dtype, PyObject* value);

}  // namespace tessmar::py::structure

namespace tessmar::py::field {

/// The one selector among a `key` object, an `idx` and a `path` (null or
/// `None` when absent); `TypeError` "field() takes exactly one of a
/// positional key, idx=, or path=" unless exactly one is present. `idx` and
/// `path` were converted by the caller.
bool field_key_from_args(PyObject* key, std::optional<std::int64_t> idx, PyObject* path, std::string_view path_text,
                         structure::ChildKey* out);

/// A copy of the child at a position, or `IndexError` carrying the position.
std::optional<Field> child_at_index(const DataType& dtype, std::int64_t position);

/// A copy of the child a path text resolves to, or `KeyError` carrying the caller's `str`.
std::optional<Field> child_by_path(const DataType& dtype, PyObject* path, std::string_view text);

/// The child a selector names, failing as the two reads above do.
std::optional<Field> child_by_selector(const DataType& dtype, const structure::ChildKey& key);

/// The child a Python key names: converted by `child_index_from_python`, then read by position or path.
std::optional<Field> child_by_key(const DataType& dtype, PyObject* key);

/// A new `Field` object of a child read off a node, read-only when `frozen`;
/// passes a missing child's pending exception on as null.
PyObject* child_object(std::optional<Field> child, bool frozen);

/// The fields as a `list` of new `Field` objects with both marks clear.
PyObject* field_list(std::vector<Field> fields);

/// Sets `IndexError` whose one argument is the position; null.
PyObject* index_error(std::int64_t position);

}  // namespace tessmar::py::field
