// Arithmetic between two single values: choosing the one common type an
// operation runs in, and computing it there with every result checked.
#pragma once

#include <cstdint>

#include "datatype/datatype_id.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "error/error.h"

namespace tessmar {

class Scalar;
enum class ArithmeticOp : std::uint8_t;

namespace decimal {

/// The type one operation runs in.
struct PromotedType {
  enum class Form : std::uint8_t { Integer, Float, Decimal, Temporal };
  Form form = Form::Integer;
  /// Bits: 8 to 128 for integers, 16/32/64 for floats, 128 or 256 for decimals.
  std::uint16_t width = 0;
  /// Signedness of an integer form.
  bool is_signed = true;
  /// Scale of a decimal form.
  std::int8_t scale = 0;
  /// The temporal data type's variant, unit and zone.
  DataTypeTag tag = DataTypeTag::Null;
  TimeUnit unit = TimeUnit::Day;
  Timezone zone;

  static PromotedType integer(std::uint16_t width, bool is_signed);
  static PromotedType floating(std::uint16_t width);
  static PromotedType decimal(std::uint16_t width, std::int8_t scale);
  static PromotedType temporal(DataTypeTag tag, TimeUnit unit, Timezone zone = Timezone());
  friend bool operator==(const PromotedType&, const PromotedType&) = default;
};

/// The common type of an operation on two non-null operands that are not
/// concatenated, or the refusal of the pair.
Result<PromotedType> promote_type(const Scalar& left, ArithmeticOp op, const Scalar& right);

/// One operation between two values: null when either is null, the
/// concatenation of two texts or two byte strings for an addition, else the
/// operation computed in the operands' common type.
Result<Scalar> promote_operands(const Scalar& left, const Scalar& right, ArithmeticOp op);

/// One operation computed in a given type (the operands may be of other kinds
/// than the promotion would have chosen).
Result<Scalar> apply_arithmetic(const Scalar& left, ArithmeticOp op, const Scalar& right,
                                const PromotedType& promoted);

/// The keyword of a temporal promoted type ("date32", "datetime64", ...);
/// "temporal" for any other.
StaticText temporal_keyword(const PromotedType& promoted);

/// `ArithmeticOverflow` of the operation and the promoted type's keyword.
Error temporal_overflow(ArithmeticOp op, const PromotedType& promoted);

/// A temporal value's count restated exactly in the target unit, within 64
/// bits; else `InvalidArithmetic` naming the value first and the other operand
/// second ("temporal unit conversion is inexact or out of range").
Result<std::int64_t> temporal_count_in_unit(const Scalar& value, TimeUnit target, ArithmeticOp op,
                                            const Scalar& other);

}  // namespace decimal
}  // namespace tessmar
