/*
 * Renders values and error findings as text, cut to a byte budget where one is given, and words
 * the "expected ..., got ..." messages. Most bounded_display overloads turn their value into a
 * string and hand it to the string_view one, which runs a single BoundedWriter: write passes on
 * what fits and notes a cut, then finish marks the cut with an ellipsis. The expected_got
 * overloads share one prefix and append the finding, and the error builders below put their
 * results into an Error with its path or operands.
 */
#include "text/display.h"

#include <arrow/type.h>

#include "datatype/datatype.h"
#include "field/field.h"
#include "media_type/media_type.h"
#include "parser/compact_text.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"

namespace tessmar::text::display {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// "expected {expectation}, got " with room for a finding of `finding_size` bytes.
std::string expected_prefix(std::string_view expectation, std::size_t finding_size) {
  std::string out;
  // The 15 is the fixed wording: 9 bytes for "expected " and 6 for ", got ".
  out.reserve(expectation.size() + finding_size + 15);
  out += "expected ";
  out += expectation;
  out += ", got ";
  return out;
}

}  // namespace

Status BoundedWriter::write(std::string_view piece) {
  if (remaining_ == 0) {
    // Text that fills the budget exactly is not cut, and an empty piece after it changes nothing.
    // With a budget of 3, "abc" alone ends without an ellipsis, while "abc" and then "d" gives
    // "abc…".
    if (!piece.empty()) cut_ = true;
    return ok_status();
  }
  if (piece.size() <= remaining_) {
    remaining_ -= piece.size();
    return destination_.write(piece);
  }
  // The kept prefix may be shorter than the room left, even empty, but must not be longer, or the
  // subtraction below would wrap.
  const std::string_view kept = unicode::prefix_on_boundary(piece, remaining_);
  cut_ = true;
  remaining_ -= kept.size();
  if (kept.empty()) return ok_status();
  return destination_.write(kept);
}

// Call it once, after the last write. The ellipsis is not charged to the budget, so the output can
// exceed it by three bytes.
Status BoundedWriter::finish() {
  if (!cut_) return ok_status();
  return destination_.write(kEllipsis);
}

Status bounded_display(std::string_view text, std::size_t budget, TextSink& destination) {
  BoundedWriter writer(destination, budget);
  TM_TRY(writer.write(text));
  return writer.finish();
}

Status bounded_display(const Error& error, std::size_t budget, TextSink& destination) {
  return bounded_display(std::string_view(error.display()), budget, destination);
}

Status bounded_display(const DataType& dtype, std::size_t budget, TextSink& destination) {
  // The whole type is written out before it is cut: the budget limits what reaches the
  // destination, not the work or memory spent here.
  std::string text;
  parser::write_datatype_text(text, dtype);
  return bounded_display(std::string_view(text), budget, destination);
}

Status bounded_display(const arrow::DataType& dtype, std::size_t budget, TextSink& destination) {
  // The string from ToString lives until the end of the full expression, so the view stays valid
  // throughout the call.
  return bounded_display(std::string_view(dtype.ToString()), budget, destination);
}

Status bounded_display(const MediaType& media_type, std::size_t budget, TextSink& destination) {
  return bounded_display(std::string_view(media_type.fmt()), budget, destination);
}

Status bounded_display(std::uint64_t number, std::size_t budget, TextSink& destination) {
  return bounded_display(std::string_view(std::to_string(number)), budget, destination);
}

Status bounded_display(std::uint64_t number, std::optional<char> qualifier, std::size_t budget,
                       TextSink& destination) {
  // Number and qualifier share one writer and so one budget: 123 with 'k' and a budget of 3 comes
  // out as "123…".
  BoundedWriter writer(destination, budget);
  TM_TRY(writer.write(std::to_string(number)));
  if (qualifier) TM_TRY(writer.write(std::string_view(&*qualifier, 1)));
  return writer.finish();
}

void Bounded::write_to(std::string& out) const {
  StringTextSink sink(out);
  (void)bounded_display(text, budget, sink);
}

std::string Bounded::str() const {
  std::string out;
  write_to(out);
  return out;
}

std::string expected_got(std::string_view expectation, std::string_view finding) {
  std::string out = expected_prefix(expectation, finding.size());
  out += finding;
  return out;
}

std::string expected_got(std::string_view expectation, const Bounded& finding) {
  // Reserves for the longest finding possible, since the ellipsis comes on top of the budget.
  std::string out = expected_prefix(expectation, finding.budget + kEllipsis.size());
  finding.write_to(out);
  return out;
}

std::string expected_got(std::string_view expectation, const DataType& finding) {
  // The 16 only sizes the reservation; a longer type text makes the string grow and is not cut.
  std::string out = expected_prefix(expectation, 16);
  parser::write_datatype_text(out, finding);
  return out;
}

std::string joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    // No names give an empty string, and "a" and "b" give "a, b".
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string expected_one_of(std::span<const std::string_view> names, std::string_view finding) {
  return expected_got("one of " + joined(names), finding);
}

std::string bounded(std::string text) {
  // The usual short text is handed back without a copy.
  if (text.size() <= kBoundedBytes) return text;
  return Bounded{text}.str();
}

Error field_datatype_error(const Field& field, std::string_view what) {
  // The field's name stands where other errors carry a path.
  return err::InvalidRecord{std::string(field.name()), expected_got(what, field.dtype())};
}

Error invalid_code_error(std::string_view source, std::string_view detail) {
  std::string expectation = "a ";
  expectation += source;
  expectation += " code";
  return err::InvalidRecord{std::string(source), expected_got(expectation, detail)};
}

// Only words the refusal; whether the name breaks the limit is for the caller to decide. With "a
// key" and 64 it reads "expected a key of 1 to 64 ASCII bytes, got " and then the detail, uncut.
Error ascii_name_error(std::string_view path, std::string_view what, std::size_t max,
                       std::string_view detail) {
  std::string expectation(what);
  expectation += " of 1 to ";
  expectation += std::to_string(max);
  expectation += " ASCII bytes";
  return err::InvalidRecord{std::string(path), expected_got(expectation, detail)};
}

Error count_error(std::string_view path, std::string_view what, std::uint32_t count) {
  return err::InvalidRecord{std::string(path), expected_got(what, std::to_string(count))};
}

Error operand_error(ArithmeticOp op, const Scalar& left, const Scalar& right, Error underlying) {
  // The type names come from the scalar kinds' fixed table, so they outlive the error.
  return err::InvalidArithmetic{arithmetic_op_name(op), StaticText::from_static(left.type_name()),
                                StaticText::from_static(right.type_name()), underlying.display()};
}

std::string merge_limits_message(std::string got) {
  return expected_got(
      "max_row_size and max_byte_size without merge_by - a truncated merge updates the matched keys "
      "it kept and silently drops the rest, corrupting rather than shortening",
      got);
}

std::string empty_partition_message(std::string_view names) {
  // The names go between the brackets as given, so a list has to arrive already separated, in the
  // form joined produces.
  std::string got = "an empty stream for partition columns [";
  got += names;
  got += ']';
  return expected_got("at least one row or stored partition path to publish an empty partitioned folder",
                      got);
}

}  // namespace tessmar::text::display
