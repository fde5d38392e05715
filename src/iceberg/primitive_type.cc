/*
 * Converts between the text of an Iceberg primitive type and IcebergPrimitive. Parsing trims the
 * text, tries the names without parameters, then reads the decimal and fixed forms, whose numbers
 * go through integer_parameter. Display uses the same name table in the other direction. Malformed
 * text comes back as a parse error, and a failed sink write is passed on to the caller.
 */
#include "iceberg/primitive_type.h"

#include "iceberg/types.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_sink.h"
#include "unicode/unicode.h"

namespace tessmar {
namespace {

// Indexed by the numeric value of Kind in both directions, so the order must match the
// enumerators; two swapped names would still compile. "decimal" and "fixed" only hold their
// places, since both directions handle them separately.
constexpr std::array<std::string_view, kIcebergPrimitiveKindCount> kPrimitiveNames = {
    "boolean", "int", "long", "float", "double", "decimal", "date", "time", "timestamp", "timestamptz",
    "timestamp_ns", "timestamptz_ns", "unknown", "variant", "string", "uuid", "fixed", "binary",
};
static_assert(kPrimitiveNames.size() == static_cast<std::size_t>(IcebergPrimitive::Kind::Binary) + 1);

template <class N>
Status write_number(TextSink& sink, N value) {
  // Holds any 32-bit number, at most 11 characters. A 64-bit one can need 20, and the error code
  // of to_chars is not looked at, so a wider N needs a larger buffer.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return sink.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The offset is a constant 0 and does not point at the faulty character.
Error type_error(std::string reason) { return Error(err::Parse{"iceberg type", 0, std::move(reason)}); }

// The inside of `rest` when it is enclosed in `open` and `close`.
std::optional<std::string_view> enclosed(std::string_view rest, char open, char close) {
  // The length check keeps front and back off an empty view and stops size() - 2 from wrapping.
  // "()" passes and gives an empty inside, which the callers refuse.
  if (rest.size() < 2 || rest.front() != open || rest.back() != close) return std::nullopt;
  return rest.substr(1, rest.size() - 2);
}

}  // namespace

namespace iceberg::types {

Result<std::int64_t> integer_parameter(std::string_view text, std::string_view label) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  const auto refuse = [&] {
    return type_error("expected an integer " + std::string(label) + " parameter, got " + quoted_form(trimmed));
  };
  std::string_view digits = trimmed;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  // One sign has been removed by now, so a lone sign, a second one as in "+-5", or a space after
  // it ends here.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return refuse();
  std::uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
  constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
  // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
  // sign. Comparing ptr with end refuses trailing text such as "12a".
  if (ec != std::errc() || ptr != end || magnitude > (negative ? kMostNegative : kMostNegative - 1)) return refuse();
  // Negation is done unsigned, where it wraps: for 2^63 it gives 2^63 again, which converts to the
  // smallest int64. Negating a signed value could overflow there.
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return value;
}

}  // namespace iceberg::types

Result<IcebergPrimitive> IcebergPrimitive::parse(std::string_view text) {
  const std::string_view name = unicode::trim_white_space(text);
  for (std::size_t i = 0; i < kPrimitiveNames.size(); ++i) {
    const auto kind = static_cast<Kind>(i);
    // A bare "decimal" or "fixed" must not match here; it falls through to the branches below,
    // which refuse it by naming the expected form.
    if (kind != Kind::Decimal && kind != Kind::Fixed && name == kPrimitiveNames[i]) return of(kind);
  }
  if (name.starts_with("decimal")) {
    const std::string_view rest = name.substr(7);
    const auto inside = enclosed(unicode::trim_white_space(rest), '(', ')');
    const std::size_t comma = inside ? inside->find(',') : std::string_view::npos;
    // Missing parentheses and a missing comma both arrive here as npos. Only the first comma
    // splits, so "decimal(1,2,3)" fails later on the scale text "2,3".
    if (comma == std::string_view::npos) {
      return type_error("expected decimal(precision, scale), got decimal" + std::string(rest));
    }
    TM_ASSIGN_OR_RETURN(std::int64_t precision, iceberg::types::integer_parameter(inside->substr(0, comma), "decimal"));
    TM_ASSIGN_OR_RETURN(std::int64_t scale, iceberg::types::integer_parameter(inside->substr(comma + 1), "decimal"));
    if (precision < 1 || precision > 38) {
      return type_error("expected a decimal precision of 1 through 38, got " + std::to_string(precision));
    }
    // This range makes the int8 cast below lossless. Negative scales such as -1 do parse.
    if (scale < -128 || scale > 127) {
      return iceberg::types::decimal_scale_error(scale);
    }
    return decimal(static_cast<std::uint8_t>(precision), static_cast<std::int8_t>(scale));
  }
  if (name.starts_with("fixed")) {
    const std::string_view rest = name.substr(5);
    const std::string_view trimmed = unicode::trim_white_space(rest);
    auto inside = enclosed(trimmed, '[', ']');
    // "fixed(16)" is accepted too, but display writes it back as "fixed[16]".
    if (!inside) inside = enclosed(trimmed, '(', ')');
    if (!inside) return type_error("expected fixed[length], got fixed" + std::string(rest));
    TM_ASSIGN_OR_RETURN(std::int64_t length, iceberg::types::integer_parameter(*inside, "fixed"));
    if (length < 0 || length > 4294967295LL) {
      return type_error("expected a non-negative fixed length that fits 32 bits, got " + std::to_string(length));
    }
    return fixed(static_cast<std::uint32_t>(length));
  }
  return type_error("expected an Iceberg primitive type name, got " + quoted_form(name));
}

Status IcebergPrimitive::display(TextSink& sink) const {
  switch (kind) {
    case Kind::Decimal:
      TM_TRY(sink.write("decimal("));
      TM_TRY(write_number(sink, static_cast<unsigned>(precision)));
      TM_TRY(sink.write(", "));
      TM_TRY(write_number(sink, static_cast<int>(scale)));
      return sink.write(")");
    case Kind::Fixed:
      TM_TRY(sink.write("fixed["));
      TM_TRY(write_number(sink, length));
      return sink.write("]");
    default: return sink.write(kPrimitiveNames[static_cast<std::size_t>(kind)]);
  }
}

}  // namespace tessmar
