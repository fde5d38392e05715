// Addresses into nested data: the steps of a path (the segments terms hold
// too) and the alias; the address grammar reads text into them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expression/term.h"

namespace tessmar {

class DataType;
class Field;
class HashSink;

/// A path into nested data read from text: steps of child names, positions,
/// quoted keys and slices, and the alias written after `as`. Predicates in
/// brackets are not read yet.
struct FieldPath {
  std::optional<std::string> alias;
  std::vector<FieldSegment> segments;

  /// Reads a path: a name (bare or double-quoted, a quote inside doubled) or
  /// a bracketed step, then per further step "." and a name or a bracketed
  /// step ("[3]", "[-1]", "['key']", "[1:4]", "[:2]"), then optionally `as`
  /// and an alias. A reserved word is a name only after a "."; fails with a
  /// parse error of the subject "field path".
  static Result<FieldPath> parse(std::string_view text);
  /// Appends a name bare when `is_bare_name` allows it, otherwise in double
  /// quotes with every inner double quote doubled.
  static void display(std::string_view name, std::string& out);
  /// Appends one step as it follows an earlier one; `first` writes a name
  /// step without its leading ".".
  static void write_step(const FieldSegment& segment, bool first, std::string& out);
  /// The text of the steps alone; the root is the empty text.
  std::string to_text() const;
  /// The text of the steps, then " as " and the alias when there is one; it
  /// parses back to an equal path.
  std::string text() const;
  /// Feeds the stable hashing bytes: the step count, each step's kind index
  /// and value, then the alias as an optional text.
  void hash(HashSink& sink) const;
  /// XXH3-64 (seed 0) of the hashing bytes.
  std::uint64_t stable_hash() const;
  /// The total order: steps pairwise (kind, then value), fewer steps first,
  /// then no alias before an alias, aliases by bytes.
  static std::strong_ordering compare(const FieldPath& a, const FieldPath& b);
  friend bool operator==(const FieldPath& a, const FieldPath& b) { return compare(a, b) == 0; }
  /// Whether a name survives the grammar unquoted: an ASCII letter or "_",
  /// then letters, digits and "_", and no reserved word (any case).
  static bool is_bare_name(std::string_view name);
  /// The child a text resolves to, or null; never an error. A name step that
  /// finds nothing on a serie moves into the item and tries again.
  static const Field* parse_lookup(const DataType& dtype, std::string_view text);
  /// Places `child` under the name of the last step: an existing child of
  /// that name is replaced, otherwise the child is appended to the parent
  /// struct. On failure `dtype` is unchanged.
  static Status parse_address(DataType& dtype, std::string_view text, Field child);
  /// Takes the child a text names out of its parent struct. On failure
  /// `dtype` is unchanged.
  static Result<Field> parse_edit_address(DataType& dtype, std::string_view text);
};

}  // namespace tessmar
