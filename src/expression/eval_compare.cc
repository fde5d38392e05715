// The ordering of two values under a data type, the eight comparison
// operators for one row, and the domain an arithmetic node computes in.
// Values never cross families here: binding has already converted every
// operand to the type its parent compares or computes in, so a pair of
// unrelated kinds is simply incomparable.

#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "decimal/arithmetic.h"
#include "expression/eval.h"
#include "expression/typing.h"
#include "scalar/scalar.h"
#include "uuid/uuid.h"
#include "wire/literal.h"

namespace tessmar::expression::eval {
namespace eval_compare_file {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// Needs only "<" and calls two values equal when neither is less. That holds for total orders
// only: a NaN passed as a double would equal everything, so floats arrive here as integer keys.
template <class T>
Ordering order_of(const T& a, const T& b) {
  if (a < b) return Ordering::Less;
  if (b < a) return Ordering::Greater;
  return Ordering::Equal;
}

// Bytes compare as unsigned values, so 0x80 sorts after 0x7F, and a text sorts before any longer
// one it begins.
Ordering order_of_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
}

std::optional<UInt128> unsigned_value(const Scalar& v) {
  if (auto u = v.as_unsigned()) return *u;
  if (auto s = v.as_signed()) {
    // A negative value has no unsigned reading. Without this test -1 would turn into the largest
    // 128-bit number and sort above everything else.
    if (*s < 0) return std::nullopt;
    return static_cast<UInt128>(*s);
  }
  return std::nullopt;
}

std::optional<Int128> signed_value(const Scalar& v) {
  if (auto s = v.as_signed()) return *s;
  if (auto u = v.as_unsigned()) {
    // The complement of zero shifted right once is 2^127 - 1, the largest signed value; anything
    // above it would change sign in the cast.
    if (*u > static_cast<UInt128>(~static_cast<UInt128>(0) >> 1)) return std::nullopt;
    return static_cast<Int128>(*u);
  }
  return std::nullopt;
}

// IEEE 754 totalOrder over the binary64 bits: flipping the magnitude bits of
// negative values makes the signed integer order the total order, so -NaN
// sorts below -inf, -0 below +0 and +NaN above +inf.
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  // The arithmetic shift gives all ones for a negative value and zero otherwise; the unsigned
  // shift by one then clears the top bit, so the sign survives the flip. For -0.0 the key is -1
  // and for +0.0 it is 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::optional<std::int64_t> float_key(const Scalar& v) {
  switch (v.kind()) {
    case ScalarKind::F16:
    case ScalarKind::F32:
    case ScalarKind::F64:
      // The dereference relies on the cases above, which admit float kinds only. Integers get no
      // key, so a float compared with one is incomparable.
      return total_order_key(*v.as_f64());
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> count_in(const Scalar& v, TimeUnit unit) {
  // An integer is let through as well as a temporal value; any other kind, a text included, is
  // turned away before the conversion.
  if (!Scalar::is_integer_kind(v.kind()) && !v.as_temporal()) return std::nullopt;
  return wire::temporal_count_in_unit(v, unit);
}

// The canonical text of the values the domain types hold: a url, urn or
// media type its stored text, a time zone its name; a plain text as itself.
std::optional<std::string> domain_text(const Scalar& v) {
  // A plain text is taken exactly as spelled, with no parsing, so it equals a url or media type
  // only when it matches the stored text byte for byte.
  if (auto t = v.as_text()) return std::string(*t);
  if (auto t = v.as_domain_text()) return std::string(*t);
  if (v.kind() == ScalarKind::Timezone) return v.as_timezone()->name();
  return std::nullopt;
}

// A uuid value, or the spelling of one a row from outside holds in its
// place (a text or sixteen bytes), as its sixteen bytes read as one number.
std::optional<UInt128> uuid_number(const Scalar& v) {
  if (auto u = v.as_uuid()) return *u;
  if (auto bytes = v.as_bytes()) {
    Result<Uuid> parsed = Uuid::parse(*bytes);
    // A spelling that does not parse is no failure: it yields nothing, and the comparison becomes
    // incomparable.
    if (parsed.ok()) return parsed->value();
  }
  return std::nullopt;
}

}  // namespace
}  // namespace eval_compare_file

Error expected_error(std::string_view what) {
  return Error(err::InvalidRecord{"$", "expected " + std::string(what)});
}

Status expect_kind(bool passed, const Scalar& value, std::string_view what) {
  if (passed) return ok_status();
  return Error(err::InvalidRecord{"$", "expected " + std::string(what) + ", got " + std::string(value.type_name())});
}

// The data type alone picks the reading applied to both sides. A side that cannot be read that way
// makes the pair incomparable, which is how this method avoids failing.
Ordering compare_scalars(const DataType& dtype, const Scalar& left, const Scalar& right) {
  using namespace eval_compare_file;
  const DataType& type = typing::value_type(dtype);
  switch (type.tag()) {
    case DataTypeTag::Boolean: {
      auto a = left.as_bool();
      auto b = right.as_bool();
      if (!a || !b) return Ordering::Incomparable;
      return order_of(*a, *b);
    }
    case DataTypeTag::UInt8:
    case DataTypeTag::UInt16:
    case DataTypeTag::UInt32:
    case DataTypeTag::UInt64: {
      auto a = unsigned_value(left);
      auto b = unsigned_value(right);
      if (!a || !b) return Ordering::Incomparable;
      return order_of(*a, *b);
    }
    case DataTypeTag::Float16:
    case DataTypeTag::Float32:
    case DataTypeTag::Float64: {
      auto a = float_key(left);
      auto b = float_key(right);
      if (!a || !b) return Ordering::Incomparable;
      // Equality follows the total order too: a NaN equals a NaN with the same bits, and -0.0 is
      // less than +0.0, not equal to it.
      return order_of(*a, *b);
    }
    case DataTypeTag::Decimal32:
    case DataTypeTag::Decimal64:
    case DataTypeTag::Decimal128:
    case DataTypeTag::Decimal256: {
      // Both sides are brought to the type's scale, so whole numbers can be compared: at scale 2,
      // 1.5 and 1.50 both become 150. A side without an exact mantissa at that scale is
      // incomparable.
      auto a = wire::exact_mantissa_at_scale(left, type.scale());
      auto b = wire::exact_mantissa_at_scale(right, type.scale());
      if (!a || !b) return Ordering::Incomparable;
      return order_of(*a, *b);
    }
    case DataTypeTag::Date32:
    case DataTypeTag::Date64:
    case DataTypeTag::DateTime64:
    case DataTypeTag::Time32:
    case DataTypeTag::Time64:
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64: {
      // The two date types have a fixed unit, days and milliseconds; the other types here carry
      // their own. Both sides must be counted in the same unit before the numbers mean anything.
      const TimeUnit unit = type.tag() == DataTypeTag::Date32   ? TimeUnit::Day
                            : type.tag() == DataTypeTag::Date64 ? TimeUnit::Millisecond
                                                                : type.unit();
      auto a = count_in(left, unit);
      auto b = count_in(right, unit);
      if (!a || !b) return Ordering::Incomparable;
      return order_of(*a, *b);
    }
    case DataTypeTag::Version: {
      auto a = left.as_version();
      auto b = right.as_version();
      if (!a || !b) return Ordering::Incomparable;
      // Tuples compare part by part as numbers, so 1.10.0 sorts above 1.9.3, which a text
      // comparison would reverse.
      return order_of(std::tuple(a->major, a->minor, a->patch), std::tuple(b->major, b->minor, b->patch));
    }
    // Every uuid, url, urn, time zone and media type value is comparable
    // with its own kind: a uuid by its sixteen bytes, the others by their
    // canonical text, as the stored values of a column compare.
    case DataTypeTag::Uuid: {
      auto a = uuid_number(left);
      auto b = uuid_number(right);
      if (!a || !b) return Ordering::Incomparable;
      return order_of(*a, *b);
    }
    case DataTypeTag::Url:
    case DataTypeTag::Urn:
    case DataTypeTag::Timezone:
    case DataTypeTag::MimeType:
    case DataTypeTag::MediaType: {
      auto a = domain_text(left);
      auto b = domain_text(right);
      if (!a || !b) return Ordering::Incomparable;
      return order_of_bytes(*a, *b);
    }
    default:
      break;
  }
  if (is_binary_tag(type.tag())) {
    auto a = left.byte_payload();
    auto b = right.byte_payload();
    if (!a || !b) return Ordering::Incomparable;
    return order_of_bytes(*a, *b);
  }
  // Tested after the switch and the binary test, so the uuid, url, version and other types handled
  // above do not get here, whatever their ids.
  if (type.tag() == DataTypeTag::Null || type.id().value() >= 0x50) {
    auto a = left.as_text();
    auto b = right.as_text();
    if (!a || !b) return Ordering::Incomparable;
    return order_of_bytes(*a, *b);
  }
  // The signed integer types have no case of their own and end here, as does every other type not
  // caught above. Values without an integer reading are incomparable.
  auto a = signed_value(left);
  auto b = signed_value(right);
  if (!a || !b) return Ordering::Incomparable;
  return order_of(*a, *b);
}

Scalar compare_op(const DataType& dtype, const Scalar& left, Comparison op, const Scalar& right) {
  // Handled before the null test below, because these two operators always answer a boolean. Two
  // nulls are not distinct, a null and a value are, and so is an incomparable pair of values.
  if (op == Comparison::IsDistinctFrom || op == Comparison::IsNotDistinctFrom) {
    bool equal;
    if (left.is_null() || right.is_null()) {
      equal = left.is_null() && right.is_null();
    } else {
      equal = compare_scalars(dtype, left, right) == Ordering::Equal;
    }
    return Scalar::boolean(op == Comparison::IsDistinctFrom ? !equal : equal);
  }
  if (left.is_null() || right.is_null()) return Scalar();
  const Ordering order = compare_scalars(dtype, left, right);
  // Must come before the switch: "<=" is answered as not greater and ">=" as not less, and an
  // incomparable pair would pass both, and "<>" as well.
  if (order == Ordering::Incomparable) return Scalar();
  switch (op) {
    case Comparison::Eq: return Scalar::boolean(order == Ordering::Equal);
    case Comparison::NotEq: return Scalar::boolean(order != Ordering::Equal);
    case Comparison::Lt: return Scalar::boolean(order == Ordering::Less);
    case Comparison::LtEq: return Scalar::boolean(order != Ordering::Greater);
    case Comparison::Gt: return Scalar::boolean(order == Ordering::Greater);
    case Comparison::GtEq: return Scalar::boolean(order != Ordering::Less);
    default: return Scalar();
  }
}

Result<Scalar> arithmetic(const DataType& promoted, const Scalar& left, ArithmeticOp op, const Scalar& right) {
  // Null is answered before the type is looked at, so a null operand gives null even where the
  // promoted type would be refused.
  if (left.is_null() || right.is_null()) return Scalar();
  const DataType& type = typing::value_type(promoted);
  std::optional<decimal::PromotedType> domain;
  switch (type.tag()) {
    // The first argument is the width in bits and the second tells signed from unsigned.
    case DataTypeTag::Int8: domain = decimal::PromotedType::integer(8, true); break;
    case DataTypeTag::Int16: domain = decimal::PromotedType::integer(16, true); break;
    case DataTypeTag::Int32: domain = decimal::PromotedType::integer(32, true); break;
    case DataTypeTag::Int64: domain = decimal::PromotedType::integer(64, true); break;
    case DataTypeTag::UInt8: domain = decimal::PromotedType::integer(8, false); break;
    case DataTypeTag::UInt16: domain = decimal::PromotedType::integer(16, false); break;
    case DataTypeTag::UInt32: domain = decimal::PromotedType::integer(32, false); break;
    case DataTypeTag::UInt64: domain = decimal::PromotedType::integer(64, false); break;
    case DataTypeTag::Float16: domain = decimal::PromotedType::floating(16); break;
    case DataTypeTag::Float32: domain = decimal::PromotedType::floating(32); break;
    case DataTypeTag::Float64: domain = decimal::PromotedType::floating(64); break;
    case DataTypeTag::Decimal32:
    case DataTypeTag::Decimal64:
    // The three narrower decimals all compute in 128 bits; only Decimal256 uses the wider domain.
    // The scale is that of the promoted type, not of an operand.
    case DataTypeTag::Decimal128: domain = decimal::PromotedType::decimal(128, type.scale()); break;
    case DataTypeTag::Decimal256: domain = decimal::PromotedType::decimal(256, type.scale()); break;
    // The dates have their units spelled out, the same ones compare_scalars counts them in.
    case DataTypeTag::Date32: domain = decimal::PromotedType::temporal(type.tag(), TimeUnit::Day); break;
    case DataTypeTag::Date64: domain = decimal::PromotedType::temporal(type.tag(), TimeUnit::Millisecond); break;
    case DataTypeTag::DateTime64:
      // The only temporal domain that also carries a time zone.
      domain = decimal::PromotedType::temporal(type.tag(), type.unit(), type.timezone());
      break;
    case DataTypeTag::Time32:
    case DataTypeTag::Time64:
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64: domain = decimal::PromotedType::temporal(type.tag(), type.unit()); break;
    default:
      // The error names the types of the two operand values, not the promoted type.
      return Error(err::InvalidArithmetic{arithmetic_op_name(op), StaticText::from_static(left.type_name()),
                                          StaticText::from_static(right.type_name()),
                                          "the promoted datatype is not arithmetic"});
  }
  // The domain is set on every path that gets here, since the default case returns; a new case
  // must set it too, or this dereferences an empty optional.
  return decimal::apply_arithmetic(left, op, right, *domain);
}

}  // namespace tessmar::expression::eval
