// Bounded regular expressions: our own parser to a small syntax tree, a
// printer writing the tree back as pattern text, and the Struct data type
// inferred from an expression's named capture groups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"
#include "unicode/unicode.h"

namespace tessmar::regex {

/// The deepest nesting of groups and repetitions an expression may have.
inline constexpr std::uint32_t kNestingLimit = 64;
/// The largest estimated compiled size of a probe expression, in bytes.
inline constexpr std::uint64_t kCompiledSizeLimit = 10485760;

/// A zero-width assertion.
enum class Look : std::uint8_t { StartText, EndText, StartLine, EndLine };

/// A node of a parsed expression. Flags are resolved while parsing: case
/// folding becomes classes, `.` a class, `^`/`$` the assertion they mean.
struct Node {
  enum class Kind : std::uint8_t { Empty, Literal, Class, Assertion, Repetition, Capture, Concat, Alternation };
  Kind kind = Kind::Empty;
  std::string literal;                       ///< Literal: UTF-8 bytes
  std::vector<unicode::CodeRange> ranges;    ///< Class: sorted, disjoint, no surrogates
  Look look = Look::StartText;               ///< Assertion
  std::uint32_t min = 0;                     ///< Repetition
  std::optional<std::uint32_t> max;          ///< Repetition; none when unbounded
  bool greedy = true;                        ///< Repetition
  std::uint32_t index = 0;                   ///< Capture: order of its opening parenthesis
  std::optional<std::string> name;           ///< Capture
  std::vector<Node> children;                ///< Repetition, Capture (one), Concat, Alternation
  std::uint32_t height = 0;                  ///< nesting of groups and repetitions below and at this node
  /// Same expression; the nesting count, which depends on how the text was
  /// grouped, is left out.
  friend bool operator==(const Node& a, const Node& b) {
    return a.kind == b.kind && a.literal == b.literal && a.ranges.size() == b.ranges.size() &&
           std::equal(a.ranges.begin(), a.ranges.end(), b.ranges.begin(),
                      [](const unicode::CodeRange& x, const unicode::CodeRange& y) {
                        return x.first == y.first && x.last == y.last;
                      }) &&
           a.look == b.look && a.min == b.min && a.max == b.max && a.greedy == b.greedy && a.index == b.index &&
           a.name == b.name && a.children == b.children;
  }
};

/// A named capture group: its name, capture index and child expression.
struct CapturedGroup {
  std::string name;
  std::uint32_t index;
  const Node* child;
};

/// Parses a pattern under the nesting limit, flags at their defaults
/// (case-sensitive, Unicode, line feed as line terminator).
[[nodiscard]] Result<Node> parse_bounded(std::string_view pattern);

/// The pattern text of a tree: classes as explicit code-point ranges, no
/// flags; parsing it again gives the same tree.
std::string print(const Node& node);

/// The estimated compiled size of an expression, in bytes (saturating).
std::uint64_t estimated_size(const Node& node);

/// The Struct data type of an expression's named capture groups.
[[nodiscard]] Result<DataType> compile_bounded(std::string_view pattern, bool autotype);

/// Yields one nullable field per named group, in the order given; the first
/// failure is placed in the caller's error slot and ends the iteration.
class CaptureFields {
 public:
  CaptureFields(const std::vector<CapturedGroup>& groups, bool autotype, const Node& decimal_class,
                std::optional<Error>& error)
      : groups_(groups), autotype_(autotype), decimal_(decimal_class), error_(error) {}
  /// The next field; none at the end or after a failure.
  std::optional<Field> next();

 private:
  const std::vector<CapturedGroup>& groups_;
  bool autotype_;
  const Node& decimal_;
  std::optional<Error>& error_;
  std::size_t position_ = 0;
};

/// The iterator of the fields of the named groups.
inline CaptureFields infer_capture_fields(const std::vector<CapturedGroup>& groups, bool autotype,
                                          const Node& decimal_class, std::optional<Error>& error) {
  return CaptureFields(groups, autotype, decimal_class, error);
}

/// Every named capture of a tree, nested ones included, sorted by capture index.
std::vector<CapturedGroup> named_groups(const Node& root);

/// The finite texts an expression matches (at most 8 of at most 16 bytes), or none.
std::optional<std::vector<std::string>> literal_set(const Node& node);
/// Whether every character the expression can match satisfies the predicate;
/// a class equal to the decimal class counts as digits.
bool uses_only(const Node& node, const Node& decimal_class, const std::function<bool(char32_t)>& predicate);
/// Whether some literal holds the character or some class contains it.
bool can_match_byte(const Node& node, char ascii);
/// Whether some literal holds an ASCII digit, some class equals the decimal
/// class, or some class overlaps 0 to 9.
bool can_match_digit(const Node& node, const Node& decimal_class);
/// ASCII digits, space, "+,-.:_", and "TZtz".
bool is_temporal_char(char32_t c);
/// ASCII digits and "+-.Ee".
bool is_float_char(char32_t c);
/// The data type of the value a sample parses to under a temporal data type;
/// none when it does not parse exactly.
std::optional<DataType> parse_sample(std::string_view sample, const DataType& temporal_type);

}  // namespace tessmar::regex
