/*
 * Makes, encodes, prints and compares single Iceberg values, each a primitive type paired with one
 * alternative of a variant. Values enter through Literal::of, fixed or from_bytes, which see to it
 * that the alternative belongs to the type's kind and that a fixed value has its declared length.
 * to_bytes and display build on that: the first goes by the alternative alone, the second picks
 * the alternative from the kind. alternative_of holds the pairing that Literal::of checks, and
 * display and from_bytes must agree with it.
 */
#include "iceberg/official/literal.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <optional>

#include "bytes/hex.h"
#include "datatype/temporal_text.h"
#include "datatype/time_unit.h"
#include "uuid/uuid.h"
#include "text/text_sink.h"
#include "unicode/unicode.h"

namespace tessmar::iceberg::official {
namespace {

using Kind = IcebergPrimitive::Kind;

// The alternative of `Literal::Value` a kind holds; none for the kinds
// without a single value here (decimal, unknown, variant).
std::optional<std::size_t> alternative_of(Kind kind) {
  // These numbers are positions in Literal::Value and are compared with value.index(), so
  // reordering the variant means changing them here. Kinds sharing a position share a
  // representation: Date is held as a 32-bit integer like Int, and the times and timestamps as
  // 64-bit ones like Long.
  switch (kind) {
    case Kind::Boolean: return 0;
    case Kind::Int:
    case Kind::Date: return 1;
    case Kind::Long:
    case Kind::Time:
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs: return 2;
    case Kind::Float: return 3;
    case Kind::Double: return 4;
    case Kind::String:
    case Kind::Fixed:
    case Kind::Binary: return 5;
    case Kind::Uuid: return 6;
    default: return std::nullopt;
  }
}

std::string type_text(const IcebergPrimitive& type) {
  std::string out;
  StringTextSink sink(out);
  (void)type.display(sink);
  return out;
}

// Little-endian by shifts, whatever the machine's order.
template <class T>
T load_le(std::string_view bytes) {
  // The loop runs from the last byte down, so 01 02 00 00 gives 0x0201, or 513. The cast to
  // unsigned char keeps a byte such as FF from being sign-extended over the higher bits. The
  // caller must have checked that sizeof(T) bytes are there.
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<T>(value);
}

template <class T>
SmallBytes store_le(T signed_value) {
  // Shifting is done on the unsigned form, so a negative value yields its two's complement bytes:
  // -2 as 32 bits becomes FE FF FF FF.
  auto value = static_cast<std::make_unsigned_t<T>>(signed_value);
  char out[sizeof value];
  for (std::size_t i = 0; i < sizeof value; ++i, value >>= 8) out[i] = static_cast<char>(value & 0xFF);
  return SmallBytes(std::string_view(out, sizeof out));
}

ModelError length_error(const IcebergPrimitive& type, std::string_view accepted, std::size_t got) {
  return data_invalid("expected " + std::string(accepted) + " for a value of type " + type_text(type) + ", got " +
                      std::to_string(got) + " bytes");
}

// Without a precision, to_chars writes the shortest text that reads back to the same number. The
// buffer is longer than any 64-bit integer or shortest double needs, so the error code is not
// looked at.
template <class N>
std::string number_text(N value) {
  char digits[48];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

// The alternative must match exactly, with no widening: a 32-bit value for Long is refused, though
// from_bytes accepts four bytes for it. The length test comes after the index test, because
// std::get would throw on another alternative.
ModelResult<Literal> Literal::of(IcebergPrimitive type, Value value) {
  const std::optional<std::size_t> alternative = alternative_of(type.kind);
  if (!alternative) {
    return ModelError(ModelErrorKind::FeatureUnsupported, "no single value of type " + type_text(type));
  }
  if (*alternative != value.index()) return data_invalid("expected a value of type " + type_text(type));
  if (type.kind == Kind::Fixed && std::get<SmallBytes>(value).size() != type.length) {
    return length_error(type, std::to_string(type.length) + " bytes", std::get<SmallBytes>(value).size());
  }
  return Literal(type, std::move(value));
}

// The length in the type is taken from the bytes themselves, so the two agree without a check.
Literal Literal::fixed(std::string_view bytes) {
  return Literal(IcebergPrimitive::fixed(static_cast<std::uint32_t>(bytes.size())), SmallBytes(bytes));
}

ModelResult<Literal> Literal::from_bytes(const IcebergPrimitive& type, std::string_view bytes) {
  const std::size_t n = bytes.size();
  switch (type.kind) {
    case Kind::Boolean:
      // The length is tested first, so an empty input never has its first byte read.
      if (n != 1 || static_cast<unsigned char>(bytes[0]) > 1) return length_error(type, "one byte 0 or 1", n);
      return Literal(type, bytes[0] == 1);
    case Kind::Int:
    case Kind::Date:
      if (n != 4) return length_error(type, "4 bytes", n);
      return Literal(type, load_le<std::int32_t>(bytes));
    case Kind::Long:
      // Iceberg lets an int column be widened to long, so a value stored earlier may have only
      // four bytes. It is read as signed and then widened: FF FF FF FF gives -1, not 4294967295.
      if (n == 4) return Literal(type, std::int64_t{load_le<std::int32_t>(bytes)});
      if (n != 8) return length_error(type, "4 or 8 bytes", n);
      return Literal(type, load_le<std::int64_t>(bytes));
    case Kind::Time:
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs:
    case Kind::TimestamptzNs:
      if (n != 8) return length_error(type, "8 bytes", n);
      return Literal(type, load_le<std::int64_t>(bytes));
    case Kind::Float:
      if (n != 4) return length_error(type, "4 bytes", n);
      return Literal(type, std::bit_cast<float>(load_le<std::uint32_t>(bytes)));
    case Kind::Double:
      // The same for a float column widened to double; each float has an exact double, so nothing
      // is lost.
      if (n == 4) return Literal(type, static_cast<double>(std::bit_cast<float>(load_le<std::uint32_t>(bytes))));
      if (n != 8) return length_error(type, "4 or 8 bytes", n);
      return Literal(type, std::bit_cast<double>(load_le<std::uint64_t>(bytes)));
    case Kind::String:
      if (!unicode::is_valid_utf8(bytes)) return data_invalid("expected UTF-8 bytes for a string value");
      return Literal(type, SmallBytes(bytes));
    case Kind::Fixed:
      if (n != type.length) return length_error(type, std::to_string(type.length) + " bytes", n);
      return Literal(type, SmallBytes(bytes));
    case Kind::Binary: return Literal(type, SmallBytes(bytes));
    // Unlike the numbers, a UUID is read with its most significant byte first, and to_bytes writes
    // it back in that order.
    case Kind::Uuid: {
      if (n != 16) return length_error(type, "16 bytes", n);
      unsigned __int128 value = 0;
      for (char b : bytes) value = (value << 8) | static_cast<unsigned char>(b);
      return Literal(type, value);
    }
    default: return ModelError(ModelErrorKind::FeatureUnsupported, "no single value of type " + type_text(type));
  }
}

// Writes the full width of the held alternative, so a Long read from four bytes comes out as
// eight.
SmallBytes Literal::to_bytes() const {
  struct Visitor {
    // The length 1 is given explicitly, because a zero byte taken as a C string would come out
    // empty.
    SmallBytes operator()(bool v) const { return SmallBytes(std::string_view(v ? "\x01" : "\x00", 1)); }
    SmallBytes operator()(std::int32_t v) const { return store_le(v); }
    SmallBytes operator()(std::int64_t v) const { return store_le(v); }
    SmallBytes operator()(float v) const { return store_le(std::bit_cast<std::uint32_t>(v)); }
    SmallBytes operator()(double v) const { return store_le(std::bit_cast<std::uint64_t>(v)); }
    SmallBytes operator()(const SmallBytes& v) const { return v; }
    // Filled from the last byte backwards, as the lowest bits belong at the end.
    SmallBytes operator()(unsigned __int128 v) const {
      char out[16];
      for (int i = 15; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
      return SmallBytes(std::string_view(out, 16));
    }
  };
  return std::visit(Visitor{}, value_);
}

std::string Literal::display() const {
  // Call this only for kinds held as 64-bit integers; std::get throws for any other alternative.
  const auto count = [&] { return std::get<std::int64_t>(value_); };
  switch (type_.kind) {
    case Kind::Boolean: return std::get<bool>(value_) ? "true" : "false";
    case Kind::Int: return number_text(std::get<std::int32_t>(value_));
    case Kind::Long: return number_text(count());
    case Kind::Float: return number_text(std::get<float>(value_));
    case Kind::Double: return number_text(std::get<double>(value_));
    case Kind::Date: {
      const std::int32_t days = std::get<std::int32_t>(value_);
      // Where the formatter gives no text, the plain day count is shown, so display still has an
      // answer. The time and timestamp cases do the same.
      return temporal::format_date(days).value_or(number_text(days));
    }
    case Kind::Time: return temporal::format_time_of_day(count(), TimeUnit::Microsecond).value_or(number_text(count()));
    case Kind::Timestamp:
    case Kind::TimestampNs: {
      const TimeUnit unit = type_.kind == Kind::Timestamp ? TimeUnit::Microsecond : TimeUnit::Nanosecond;
      return temporal::format_timestamp(count(), unit).value_or(number_text(count()));
    }
    case Kind::Timestamptz:
    case Kind::TimestamptzNs: {
      const TimeUnit unit = type_.kind == Kind::Timestamptz ? TimeUnit::Microsecond : TimeUnit::Nanosecond;
      // The value carries no zone of its own, so it is shown in UTC.
      return temporal::format_zoned_timestamp(count(), unit, Timezone::utc()).value_or(number_text(count()));
    }
    case Kind::String: return std::string(std::get<SmallBytes>(value_).as_slice());
    case Kind::Uuid: return Uuid::from_value(std::get<unsigned __int128>(value_)).to_text();
    // Fixed and Binary arrive here and are shown as hex, since their bytes need not be text. Kinds
    // without a single value are refused by Literal::of and from_bytes.
    default: return bytes::to_lower_hex(std::get<SmallBytes>(value_).as_slice());
  }
}

// Only the values are compared, not the types: an Int 5 and a Date of day 5 are the same here,
// while an Int 5 and a Long 5 differ in alternative and are not.
bool Literal::same_value(const Literal& other) const {
  if (value_.index() != other.value_.index()) return false;
  return std::visit(
      [&](const auto& mine) {
        using T = std::decay_t<decltype(mine)>;
        // This get cannot throw, because the indexes were found equal before the visit.
        const T& theirs = std::get<T>(other.value_);
        if constexpr (std::is_same_v<T, SmallBytes>) {
          return mine.as_slice() == theirs.as_slice();
        } else if constexpr (std::is_floating_point_v<T>) {
          // Bit for bit: a NaN equals itself, -0 differs from 0.
          return std::memcmp(&mine, &theirs, sizeof mine) == 0;
        } else {
          return mine == theirs;
        }
      },
      value_);
}

}  // namespace tessmar::iceberg::official
