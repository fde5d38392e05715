// Bind-time coercion and folding: the type both sides of a comparison meet
// at, whether a literal takes another type without loss, the constant a term
// stands for, folding constant nodes and bringing a node to the type its
// parent asks for. Evaluators never coerce: every conversion is made here.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "default/canonicalize.h"
#include "expression/bind_internal.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "expression/typing.h"
#include "field/field.h"
#include "wire/literal.h"

namespace tessmar {
namespace coerce_file {
namespace {

using expression::typing::is_text_like;
using expression::typing::value_type;

UnifyOptions comparison_unify() {
  UnifyOptions options;
  options.upscale = true;
  options.strict = true;
  return options;
}

std::optional<DataType> unified(const DataType& a, const DataType& b) {
  Result<DataType> common = DataType::unify(value_type(a), value_type(b), comparison_unify());
  if (!common.ok()) return std::nullopt;
  return std::move(common).value();
}

bool is_code(const DataType& dtype) { return dtype.id().value() >= 0x70 && dtype.id().value() <= 0x7f; }

bool exactly(const TypedLiteral& literal, const DataType& target) {
  Result<Scalar> converted = expression::bind::convert_literal(target, literal.value);
  if (!converted.ok()) return false;
  // A text or untyped literal names a value rather than holding one of a
  // type: any non-text target that reads it takes it, and so does a code.
  if (is_text_like(literal.dtype)) {
    if (!is_text_like(target)) return true;
    if (is_code(target)) return true;
  }
  Result<Scalar> back = expression::bind::convert_literal(literal.dtype, *converted);
  if (!back.ok()) return false;
  return Scalar::compare(*back, literal.value) == 0;
}

bool is_float_tag(DataTypeTag tag) {
  return tag == DataTypeTag::Float16 || tag == DataTypeTag::Float32 || tag == DataTypeTag::Float64;
}

// A finite float constant as the decimal its shortest text spells (0.1 is
// one tenth, not the binary fraction nearest it), exactly at the type's
// scale; none when it needs more digits or is no finite number.
std::optional<Scalar> decimal_of_float(const DataType& decimal, const Scalar& value) {
  const std::optional<double> number = value.as_f64();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  std::array<char, 64> text{};
  const auto written = value.kind() == ScalarKind::F64
                           ? std::to_chars(text.data(), text.data() + text.size(), *number)
                           : std::to_chars(text.data(), text.data() + text.size(), static_cast<float>(*number));
  if (written.ec != std::errc()) return std::nullopt;
  Result<Scalar> parsed =
      defaults::canonicalize_value(decimal, Scalar::utf8(std::string(text.data(), written.ptr)));
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// Whether the constant is taken by the type without loss: a float by the
// decimal its text spells.
bool meets_exactly(const TypedLiteral& constant, const DataType& target) {
  if (is_decimal_tag(value_type(target).tag()) && is_float_tag(value_type(constant.dtype).tag())) {
    return decimal_of_float(value_type(target), constant.value).has_value();
  }
  return exactly(constant, target);
}

// The type a column meets a constant at where its own type cannot hold the
// constant exactly and the two types do not unify: a decimal or temporal
// column and a constant that needs more fraction digits meet at the same
// kind with the fewest more digits that hold it, so the column is brought
// up without loss and the constant taken exactly (a float by the decimal
// its text spells); a decimal column and a float no decimal holds (NaN, an
// infinity, too many digits) meet as float64, as an integer column and a
// float do. None elsewhere.
std::optional<DataType> finer_meeting(const DataType& column, const TypedLiteral& constant) {
  const DataType own = value_type(column);
  const DataTypeTag tag = own.tag();
  if (constant.value.is_null()) return std::nullopt;
  if (is_decimal_tag(tag)) {
    if (meets_exactly(constant, own)) return own;
    const int max_precision = tag == DataTypeTag::Decimal256 ? 76 : 38;
    for (int more = 1; own.scale() + more <= max_precision; ++more) {
      const int precision = std::min(max_precision, own.precision() + more);
      const auto scale = static_cast<std::int8_t>(own.scale() + more);
      Result<DataType> wider = tag == DataTypeTag::Decimal256
                                   ? DataType::decimal256(static_cast<std::uint8_t>(precision), scale)
                                   : DataType::decimal128(static_cast<std::uint8_t>(precision), scale);
      if (!wider.ok()) break;
      if (meets_exactly(constant, *wider)) return std::move(wider).value();
    }
    if (is_float_tag(value_type(constant.dtype).tag())) return DataType(DataTypeTag::Float64);
    return std::nullopt;
  }
  if (!is_text_like(constant.dtype)) return std::nullopt;
  const auto finer_types = [&](auto make) -> std::optional<DataType> {
    for (TimeUnit unit : {TimeUnit::Millisecond, TimeUnit::Microsecond, TimeUnit::Nanosecond}) {
      if (static_cast<std::uint8_t>(unit) <= static_cast<std::uint8_t>(own.unit())) continue;
      const std::optional<DataType> candidate = make(unit);
      if (candidate && exactly(constant, *candidate)) return candidate;
    }
    return std::nullopt;
  };
  switch (tag) {
    case DataTypeTag::DateTime64:
      return finer_types([&](TimeUnit unit) -> std::optional<DataType> {
        Result<DataType> made = DataType::datetime64(unit, own.timezone());
        if (!made.ok()) return std::nullopt;
        return std::move(made).value();
      });
    case DataTypeTag::Time32:
    case DataTypeTag::Time64:
      return finer_types([](TimeUnit unit) -> std::optional<DataType> {
        return DataType::with_unit(unit == TimeUnit::Millisecond ? DataTypeTag::Time32 : DataTypeTag::Time64, unit);
      });
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64:
      return finer_types([](TimeUnit unit) -> std::optional<DataType> {
        return DataType::with_unit(DataTypeTag::Duration64, unit);
      });
    default:
      return std::nullopt;
  }
}

// The node of a constant at the type it meets a column at, where the
// literal conversion would not take it as the meeting does (a float into a
// decimal); none where it does.
std::optional<BoundNode> meeting_node(const Term& term, const TypedLiteral& constant, const DataType& type) {
  if (!is_decimal_tag(value_type(type).tag()) || !is_float_tag(value_type(constant.dtype).tag())) return std::nullopt;
  std::optional<Scalar> value = decimal_of_float(value_type(type), constant.value);
  if (!value) return std::nullopt;
  return BoundNode::literal(term.text_field(type, false), std::move(*value));
}

// The finer of two meeting types of one column: the larger decimal scale,
// the finer unit.
const DataType& finer_of(const DataType& a, const DataType& b) {
  const DataType& x = value_type(a);
  const DataType& y = value_type(b);
  if (is_decimal_tag(x.tag()) && is_decimal_tag(y.tag())) return y.scale() > x.scale() ? b : a;
  if (x.tag() == DataTypeTag::Float64) return a;
  if (y.tag() == DataTypeTag::Float64) return b;
  return static_cast<std::uint8_t>(y.unit()) > static_cast<std::uint8_t>(x.unit()) ? b : a;
}

bool is_temporal_operand(const DataType& dtype) {
  switch (value_type(dtype).tag()) {
    case DataTypeTag::Date32:
    case DataTypeTag::Date64:
    case DataTypeTag::DateTime64:
    case DataTypeTag::Time32:
    case DataTypeTag::Time64:
    case DataTypeTag::Duration32:
    case DataTypeTag::Duration64:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace coerce_file

namespace expression::bind {

Result<Scalar> convert_literal(const DataType& target, const Scalar& value) {
  if (Scalar::is_text_kind(value.kind()) && value.as_text()->empty() && typing::is_text_like(target) &&
      target.accepts_empty_text()) {
    return defaults::canonicalize_value(target, value);
  }
  // Text names a decimal as a field value's text does ('2' for 2.00), as it
  // names a temporal in its text spelling.
  if (Scalar::is_text_kind(value.kind()) && is_decimal_tag(typing::value_type(target).tag())) {
    return defaults::canonicalize_value(typing::value_type(target), value);
  }
  return wire::scalar_for_datatype(target, value, false);
}

std::optional<DataType> arithmetic_operand_hint(const Field& output, const DataType& left, const DataType& right) {
  using namespace coerce_file;
  if (is_temporal_operand(left) || is_temporal_operand(right)) return std::nullopt;
  // A decimal result is wider than its operands (its precision grows with
  // theirs), so operands cast to it would type a wider result still each
  // time the rebuilt term binds again; they keep their own types, and the
  // arithmetic computes at the result's scale.
  if (is_decimal_tag(value_type(output.dtype()).tag())) return std::nullopt;
  return output.dtype();
}

}  // namespace expression::bind

Result<BoundNode> BoundNode::coerce_to(BoundNode node, const std::optional<DataType>& expected) {
  if (!expected || node.field.dtype() == *expected) return node;
  if (node.kind == Kind::Literal) {
    TM_ASSIGN_OR_RETURN(Scalar value, expression::bind::convert_literal(*expected, node.value));
    TM_ASSIGN_OR_RETURN(Field field, node.field.with_dtype(*expected));
    node.field = std::move(field).with_nullable(value.is_null());
    node.value = std::move(value);
    return node;
  }
  TM_ASSIGN_OR_RETURN(Field field, node.field.with_dtype(*expected));
  return BoundNode::cast(std::move(field), std::move(node), false);
}

BoundNode BoundNode::fold_constants(BoundNode node) {
  if (node.kind == Kind::Literal || node.kind == Kind::Column || node.kind == Kind::Path) return node;
  for (const BoundNode& operand : node.operands) {
    if (operand.kind != Kind::Literal) return node;
  }
  // A constant that does not evaluate keeps its node: it fails, if it does,
  // when it is answered.
  Result<Scalar> value = expression::bind::evaluate_constant(node);
  if (!value.ok()) return node;
  Field field = std::move(node.field).with_nullable(value->is_null());
  return BoundNode::literal(std::move(field), std::move(value).value());
}

Result<DataType> Term::operand_type(const Term& term, const Field& root) {
  TM_TRY(term.check_budget());
  TM_ASSIGN_OR_RETURN(Field field, term.output_field(root));
  return field.dtype();
}

bool Term::converts_exactly_to(const Term& literal, const DataType& target) {
  using namespace coerce_file;
  const auto* content = literal.get<Term::Literal>();
  return content != nullptr && exactly(content->value, target);
}

namespace expression::bind {

Result<ConstantOperand> constant_operand(const Term& term, const Field& root) {
  if (const auto* literal = term.get<Term::Literal>()) return ConstantOperand{literal->value, std::nullopt};
  std::vector<Term> stack{term};
  while (!stack.empty()) {
    Term at = std::move(stack.back());
    stack.pop_back();
    if (at.kind() == Term::Kind::Parameter) return ConstantOperand{};
    if (const auto* path = at.get<Term::Path>()) {
      if (!path->segments.empty() && path->segments[0].kind == FieldSegment::Kind::Field) return ConstantOperand{};
    }
    for (Term& child : term_children(at)) stack.push_back(std::move(child));
  }
  TM_ASSIGN_OR_RETURN(BoundNode node, BoundNode::resolve(term, root, std::nullopt));
  ConstantOperand out;
  if (node.kind == BoundNode::Kind::Literal) {
    if (Result<Scalar> canonical = defaults::canonicalize_value(node.field.dtype(), node.value); canonical.ok()) {
      out.literal = TypedLiteral{std::move(canonical).value(), node.field.dtype()};
    }
  }
  out.node = std::move(node);
  return out;
}

Result<BoundNode> resolve_reusing(const Term& term, const Field& root, const DataType& expected,
                                  std::optional<BoundNode>& resolved) {
  // Expectations only decide the final coercion of a node, so a node
  // resolved without one is brought to `expected` instead of resolved again.
  if (resolved) return BoundNode::coerce_to(std::move(*resolved), expected);
  return BoundNode::resolve(term, root, expected);
}

Result<DataType> comparison_type(const Term& left, const Term& right, const Field& root,
                                 std::optional<BoundNode>& left_node, std::optional<BoundNode>& right_node) {
  using namespace coerce_file;
  TM_ASSIGN_OR_RETURN(DataType left_type, Term::operand_type(left, root));
  TM_ASSIGN_OR_RETURN(DataType right_type, Term::operand_type(right, root));
  // A constant follows the type of the other side when it takes it without
  // loss, so the column keeps its own type and needs no cast.
  TM_ASSIGN_OR_RETURN(ConstantOperand left_constant, constant_operand(left, root));
  left_node = std::move(left_constant.node);
  if (left_constant.literal && !left_constant.literal->value.is_null() && exactly(*left_constant.literal, right_type)) {
    return right_type;
  }
  TM_ASSIGN_OR_RETURN(ConstantOperand right_constant, constant_operand(right, root));
  right_node = std::move(right_constant.node);
  if (right_constant.literal && !right_constant.literal->value.is_null() &&
      exactly(*right_constant.literal, left_type)) {
    return left_type;
  }
  if (std::optional<DataType> common = unified(left_type, right_type)) return *common;
  if (right_constant.literal) {
    if (std::optional<DataType> finer = finer_meeting(left_type, *right_constant.literal)) {
      if (std::optional<BoundNode> node = meeting_node(right, *right_constant.literal, *finer)) {
        right_node = std::move(node);
      }
      return *finer;
    }
  }
  if (left_constant.literal) {
    if (std::optional<DataType> finer = finer_meeting(right_type, *left_constant.literal)) {
      if (std::optional<BoundNode> node = meeting_node(left, *left_constant.literal, *finer)) {
        left_node = std::move(node);
      }
      return *finer;
    }
  }
  // Types that meet nowhere are compared as text.
  return DataType(DataTypeTag::Utf8String);
}

Result<DataType> list_operand_type(const Term& value, std::span<const Term> list, const Field& root,
                                   std::vector<std::optional<BoundNode>>& nodes) {
  using namespace coerce_file;
  nodes.assign(list.size(), std::nullopt);
  TM_ASSIGN_OR_RETURN(DataType value_dtype, Term::operand_type(value, root));
  std::optional<DataType> running = value_dtype;
  bool all_exact = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    TM_ASSIGN_OR_RETURN(DataType operand_dtype, Term::operand_type(list[i], root));
    if (running) running = unified(*running, operand_dtype);
    if (all_exact) {
      TM_ASSIGN_OR_RETURN(ConstantOperand constant, constant_operand(list[i], root));
      nodes[i] = std::move(constant.node);
      if (!constant.literal) {
        all_exact = false;
      } else if (!constant.literal->value.is_null() && !exactly(*constant.literal, value_dtype)) {
        all_exact = false;
      }
    }
  }
  if (all_exact) return value_dtype;
  if (running) return *running;
  // A decimal or temporal value and constants it meets at a finer scale or
  // unit (or a decimal and floats as float64): the finest of those meetings.
  std::vector<TypedLiteral> constants;
  constants.reserve(list.size());
  std::optional<DataType> finest;
  for (std::size_t i = 0; i < list.size(); ++i) {
    TM_ASSIGN_OR_RETURN(ConstantOperand constant, constant_operand(list[i], root));
    if (!constant.literal) return DataType(DataTypeTag::Utf8String);
    if (!constant.literal->value.is_null()) {
      const std::optional<DataType> meeting = finer_meeting(value_dtype, *constant.literal);
      if (!meeting) return DataType(DataTypeTag::Utf8String);
      DataType finer = finest ? finer_of(*finest, *meeting) : *meeting;
      finest = std::move(finer);
    }
    if (!nodes[i]) nodes[i] = std::move(constant.node);
    constants.push_back(std::move(*constant.literal));
  }
  if (!finest) return DataType(DataTypeTag::Utf8String);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (constants[i].value.is_null()) continue;
    if (std::optional<BoundNode> node = meeting_node(list[i], constants[i], *finest)) {
      nodes[i] = std::move(node);
    } else if (is_decimal_tag(value_type(*finest).tag()) && !meets_exactly(constants[i], *finest)) {
      return DataType(DataTypeTag::Utf8String);
    }
  }
  return *finest;
}

}  // namespace expression::bind

Result<DataType> Term::comparison_type(const Term& left, const Term& right, const Field& root) {
  std::optional<BoundNode> left_node;
  std::optional<BoundNode> right_node;
  return expression::bind::comparison_type(left, right, root, left_node, right_node);
}

Result<DataType> Term::list_operand_type(const Term& value, std::span<const Term> list, const Field& root) {
  std::vector<std::optional<BoundNode>> nodes;
  return expression::bind::list_operand_type(value, list, root, nodes);
}

Result<std::optional<TypedLiteral>> Term::constant_literal(const Term& term, const Field& root) {
  TM_ASSIGN_OR_RETURN(expression::bind::ConstantOperand constant, expression::bind::constant_operand(term, root));
  return std::move(constant.literal);
}

}  // namespace tessmar
