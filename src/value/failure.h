// The failure of converting a value for a field: where in the value, and why.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "string/small_string.h"

namespace tessmar::value::canonical {

/// One step from a value to a part of it.
struct PathSegment {
  enum class Kind : std::uint8_t {
    Root, Name, Index, Item, Entries, UnionMember, DictionaryValue, RunEnds, RunEndValues, Step,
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
  /// Any other step of a field path (a map key, a slice, a predicate), held as
  /// the text the path syntax prints for it.
  static PathSegment step(SmallString text) { return {Kind::Step, std::move(text), 0}; }

  Kind kind;
  SmallString text;      ///< the name, or a step's printed text
  std::int64_t number;   ///< the index or the union type id
};

/// A path from the root, root first.
using ValuePath = std::vector<PathSegment>;

/// A refused value: the steps to the failing value, outermost first (none for
/// the value itself), and the reason.
struct ValueIssue {
  ValuePath path;
  std::string reason;
};

/// The failure of converting a value for a field; the same record as the
/// validation pass's issue.
using Failure = ValueIssue;

}  // namespace tessmar::value::canonical
