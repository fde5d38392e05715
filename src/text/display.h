// Shared builders of message texts.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "text/text_sink.h"

namespace arrow {
class DataType;
}  // namespace arrow

namespace tessmar {
class DataType;
class MediaType;
class Field;
class Scalar;
enum class ArithmeticOp : std::uint8_t;
}  // namespace tessmar

namespace tessmar::text::display {

/// The budget, in bytes, within which messages show an outside value.
inline constexpr std::size_t kBoundedBytes = 64;

/// The budget writer: forwards at most a budget of bytes to a sink, never
/// cutting a UTF-8 character. A piece that fits goes whole, one that does not
/// goes as its longest prefix ending on a character boundary (what is left of
/// the budget shrinks by that prefix only), nothing goes once the budget is
/// spent; a later piece that fits still goes. `finish` writes "\u2026",
/// outside the budget, when anything was held back.
class BoundedWriter final : public TextSink {
 public:
  BoundedWriter(TextSink& destination, std::size_t budget) : destination_(destination), remaining_(budget) {}
  /// Forwards what fits; only the destination's refusal fails.
  Status write(std::string_view piece) override;
  /// The ellipsis after a cut.
  Status finish();
  /// Whether anything was held back so far.
  bool cut() const { return cut_; }
  /// The bytes still allowed.
  std::size_t remaining() const { return remaining_; }

 private:
  TextSink& destination_;
  std::size_t remaining_;
  bool cut_ = false;
};

/// The bounded display of a value: its display text through a budget writer
/// of `budget` bytes, then the ellipsis when it was cut. One per kind of
/// value; those with a piecewise `fmt_display(TextSink&)` go through the
/// template, so they are cut piece by piece.
template <class T>
  requires requires(const T& v, TextSink& s) { { v.fmt_display(s) } -> std::same_as<Status>; }
Status bounded_display(const T& value, std::size_t budget, TextSink& destination) {
  BoundedWriter writer(destination, budget);
  TM_TRY(value.fmt_display(writer));
  return writer.finish();
}
/// Of a text (a borrowed, owned or small string, formatted arguments).
Status bounded_display(std::string_view text, std::size_t budget, TextSink& destination);
/// Of a core error's display text.
Status bounded_display(const Error& error, std::size_t budget, TextSink& destination);
/// Of a data type's text.
Status bounded_display(const DataType& dtype, std::size_t budget, TextSink& destination);
/// Of an Arrow data type's own text.
Status bounded_display(const arrow::DataType& dtype, std::size_t budget, TextSink& destination);
/// Of a media type's text.
Status bounded_display(const MediaType& media_type, std::size_t budget, TextSink& destination);
/// Of an unsigned integer's decimal digits.
Status bounded_display(std::uint64_t number, std::size_t budget, TextSink& destination);
/// Of a number followed by its one-byte qualifier where there is one.
Status bounded_display(std::uint64_t number, std::optional<char> qualifier, std::size_t budget,
                       TextSink& destination);
/// The bounded display as a text.
template <class T>
std::string bounded_text(const T& value, std::size_t budget) {
  std::string out;
  StringTextSink sink(out);
  (void)bounded_display(value, budget, sink);
  return out;
}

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
