// Typed single values of the Iceberg model (bounds, partition values) and
// their single-value binary form: little-endian numbers, UTF-8 text, raw
// bytes, big-endian UUIDs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "bytes/small_bytes.h"
#include "iceberg/official/model_error.h"
#include "iceberg/primitive_type.h"

namespace tessmar::iceberg::official {

class Literal {
 public:
  /// bool for boolean; int32 for int and date; int64 for long, time and the
  /// timestamps; float, double; the bytes of string, fixed and binary; the
  /// 128-bit number of a uuid.
  using Value = std::variant<bool, std::int32_t, std::int64_t, float, double, SmallBytes, unsigned __int128>;

  /// The literal of a type with a value of its alternative; a mismatched
  /// pair, a decimal, unknown or variant is refused.
  static ModelResult<Literal> of(IcebergPrimitive type, Value value);
  /// A fixed literal holding a copy of `bytes` (its length is the type's).
  static Literal fixed(std::string_view bytes);

  /// Reads the single-value bytes of a type: the exact width of each number
  /// (an int's 4 bytes also serve a long, a float's a double), valid UTF-8
  /// for a string, exactly the length of a fixed, 16 bytes for a uuid.
  static ModelResult<Literal> from_bytes(const IcebergPrimitive& type, std::string_view bytes);

  const IcebergPrimitive& type() const { return type_; }
  const Value& value() const { return value_; }

  /// The single-value bytes; fixed-width values stay inline.
  SmallBytes to_bytes() const;
  /// The display text: numbers in decimal, dates, times and timestamps in
  /// ISO 8601, text as it is, bytes in lower-case hexadecimal, a uuid
  /// hyphenated.
  std::string display() const;

  friend bool operator==(const Literal& a, const Literal& b) { return a.type_ == b.type_ && a.same_value(b); }

 private:
  Literal(IcebergPrimitive type, Value value) : type_(type), value_(std::move(value)) {}
  bool same_value(const Literal& other) const;

  IcebergPrimitive type_;
  Value value_;
};

}  // namespace tessmar::iceberg::official
