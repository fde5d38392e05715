// Addresses into nested data: the steps of a path (the segments terms hold
// too) and the alias; the address grammar reads text into them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expression/term.h"

namespace tessmar {

class DataType;
class Field;
class HashSink;

/// Where an address walk ends: at the field the last step reached, at the
/// data type where a step found nothing, or at a step an address cannot take.
struct AddressWalk {
  enum class Outcome : std::uint8_t { Found, Missing, Unsupported };
  Outcome outcome;
  const Field* found = nullptr;           ///< found: the field reached
  const DataType* missing_at = nullptr;   ///< missing: the data type searched
  const FieldSegment* unsupported = nullptr;
};

/// A path into nested data read from text: steps of child names, positions,
/// keys, slices and predicates, and the alias written after `as`.
struct FieldPath {
  std::optional<std::string> alias;
  /// The steps, shared by copies; the root has none.
  SharedArray<FieldSegment> segments;

  /// Reads a path over the expression tokens: a name, a number or a
  /// bracketed step, then "." and a name or "[...]" per further step ("[3]",
  /// "[-1]", "['key']", "[1:4]", "[price > 10]"), then optionally `as` and an
  /// alias. A reserved word is a name only after a "."; fails with a parse
  /// error of the subject "field path".
  static Result<FieldPath> parse(std::string_view text);
  /// Clears the alias (none) or sets a checked one: not empty, not on the root.
  Status set_alias(std::optional<std::string_view> name);
  /// The key step of a value that carries text, typed by inference.
  static Result<FieldSegment> key_segment(const Scalar& key);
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
  /// Walks address steps by exact names, passing through series; allocates
  /// nothing. The root walks to missing at `dtype`.
  static AddressWalk walk_address(const DataType& dtype, std::span<const FieldSegment> segments);
  /// The field one step reaches from `input` when terms are typed: names
  /// ignore ASCII case, dictionaries and run ends are looked through, and
  /// the result is nullable.
  static Result<Field> type_step(const FieldSegment& segment, const Field& input);
  /// The element struct field of a serie of structs (looked through).
  static Result<const Field*> check_keep_predicate(const Field& input);
  /// Succeeds when a predicate step's output is null or boolean.
  static Status require_boolean_predicate(const Field& output, const Term& predicate);
};

}  // namespace tessmar
