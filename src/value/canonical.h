// Paths into a value of a field and the root check of record operations: the
// first form of the canonical-value services, extended by the value model.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

class Field;

namespace value::canonical {

/// One step from a value to a part of it.
struct PathSegment {
  enum class Kind : std::uint8_t {
    Root, Name, Index, Item, Entries, UnionMember, DictionaryValue, RunEnds, RunEndValues,
  };

  static PathSegment root() { return {Kind::Root, {}, 0}; }
  static PathSegment name(SmallString text) { return {Kind::Name, std::move(text), 0}; }
  static PathSegment index(std::int64_t position) { return {Kind::Index, {}, position}; }
  static PathSegment item() { return {Kind::Item, {}, 0}; }
  static PathSegment entries() { return {Kind::Entries, {}, 0}; }
  static PathSegment union_member(std::int8_t type_id) { return {Kind::UnionMember, {}, type_id}; }
  static PathSegment dictionary_value() { return {Kind::DictionaryValue, {}, 0}; }
  static PathSegment run_ends() { return {Kind::RunEnds, {}, 0}; }
  static PathSegment run_end_values() { return {Kind::RunEndValues, {}, 0}; }

  Kind kind;
  SmallString text;      ///< the name
  std::int64_t number;   ///< the index or the union type id
};

/// A path from the root, root first.
using ValuePath = std::vector<PathSegment>;

/// Appends the text of every segment, root first: ".name" (or "[\"name\"]" for
/// names that are not plain identifiers of at most 32 bytes), "[3]", "[]",
/// ".entries", "<union:2>", ".dictionary_value", ".run_ends", ".run_end_values".
/// The root writes nothing.
void write_value_path(std::span<const PathSegment> path, std::string& out);

/// Succeeds for a field whose metadata entries are valid and whose data type is
/// a struct; otherwise the metadata error, or `InvalidRecord` at "$" with
/// "expected a struct root, got field {name}: {datatype}".
Status require_struct_root(const Field& field);

}  // namespace value::canonical
}  // namespace tessmar
