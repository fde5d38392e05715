// Shared builders of message texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class DataType;
class Field;
class Scalar;
enum class ArithmeticOp : std::uint8_t;
}  // namespace tessmar

namespace tessmar::text::display {

/// The budget, in bytes, within which messages show an outside value.
inline constexpr std::size_t kBoundedBytes = 64;

/// A sink that forwards at most a budget of bytes to a text, never cutting a
/// UTF-8 character; `finish` marks a cut with "\u2026", outside the budget.
class BoundedWriter {
 public:
  /// A writer appending to `sink`, with the whole budget left.
  BoundedWriter(std::string& sink, std::size_t budget) : sink_(sink), remaining_(budget) {}
  /// Forwards what fits of one piece; a piece after a cut still goes out when it fits.
  void write(std::string_view piece);
  /// Writes "\u2026" when anything was dropped.
  void finish();
  /// Whether anything was dropped so far.
  bool cut() const { return cut_; }
  /// The bytes still allowed.
  std::size_t remaining() const { return remaining_; }

 private:
  std::string& sink_;
  std::size_t remaining_;
  bool cut_ = false;
};

/// An outside text shown by at most `budget` bytes of it, cut at a character
/// boundary and followed by "\u2026" when cut. Borrows the text.
struct Bounded {
  std::string_view text;
  std::size_t budget = kBoundedBytes;

  /// Appends the bounded display to `out`.
  void write_to(std::string& out) const;
  /// The bounded display as a text.
  std::string str() const;
};

/// "expected {expectation}, got {finding}": the reason most checks produce.
std::string expected_got(std::string_view expectation, std::string_view finding);

/// "expected {expectation}, got {finding}" with the finding shown bounded.
std::string expected_got(std::string_view expectation, const Bounded& finding);

/// "expected {expectation}, got {compact text of the data type}".
std::string expected_got(std::string_view expectation, const DataType& finding);

/// The names joined by ", ", as the "expected one of {}" reasons list them.
std::string joined(std::span<const std::string_view> names);

/// "expected one of {names joined}, got {finding}".
std::string expected_one_of(std::span<const std::string_view> names, std::string_view finding);

/// The text cut to its longest prefix of at most 64 bytes that ends on a UTF-8
/// character boundary, followed by "\u2026" when cut: how messages quote a value.
std::string bounded(std::string text);

/// `InvalidRecord` at the field's name: "expected {what}, got {the field's data type}".
Error field_datatype_error(const Field& field, std::string_view what);

/// `InvalidRecord` at the source name: "expected a {source} code, got {detail}".
Error invalid_code_error(std::string_view source, std::string_view detail);

/// `InvalidRecord` at `path`: "expected {what} of 1 to {max} ASCII bytes, got {detail}".
Error ascii_name_error(std::string_view path, std::string_view what, std::size_t max,
                       std::string_view detail);

/// `InvalidRecord` at `path`: "expected {what}, got {count}".
Error count_error(std::string_view path, std::string_view what, std::uint32_t count);

/// `InvalidArithmetic` of an operation on two operands: the operation's name,
/// the operands' type names and the underlying error's display as the reason.
Error operand_error(ArithmeticOp op, const Scalar& left, const Scalar& right, Error underlying);

/// The refusal of row or byte limits on a merge without keys, with what was given.
std::string merge_limits_message(std::string got);

/// The refusal of an empty stream for a partitioned folder; `names` are the
/// partition columns already joined by ", ".
std::string empty_partition_message(std::string_view names);

}  // namespace tessmar::text::display
