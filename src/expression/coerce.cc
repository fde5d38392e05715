// Bind-time coercion and folding: the type both sides of a comparison meet
// at, whether a literal takes another type without loss, the constant a term
// stands for, folding constant nodes and bringing a node to the type its
// parent asks for. Evaluators never coerce: every conversion is made here.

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
  Result<Scalar> converted = wire::scalar_for_datatype(target, literal.value, false);
  if (!converted.ok()) return false;
  // A text or untyped literal names a value rather than holding one of a
  // type: any non-text target that reads it takes it, and so does a code.
  if (is_text_like(literal.dtype)) {
    if (!is_text_like(target)) return true;
    if (is_code(target)) return true;
  }
  Result<Scalar> back = wire::scalar_for_datatype(literal.dtype, *converted, false);
  if (!back.ok()) return false;
  return Scalar::compare(*back, literal.value) == 0;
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

std::optional<DataType> arithmetic_operand_hint(const Field& output, const DataType& left, const DataType& right) {
  using namespace coerce_file;
  if (is_temporal_operand(left) || is_temporal_operand(right)) return std::nullopt;
  return output.dtype();
}

}  // namespace expression::bind

Result<BoundNode> BoundNode::coerce_to(BoundNode node, const std::optional<DataType>& expected) {
  if (!expected || node.field.dtype() == *expected) return node;
  if (node.kind == Kind::Literal) {
    TM_ASSIGN_OR_RETURN(Scalar value, wire::scalar_for_datatype(*expected, node.value, false));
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

Result<DataType> Term::comparison_type(const Term& left, const Term& right, const Field& root) {
  using namespace coerce_file;
  TM_ASSIGN_OR_RETURN(DataType left_type, operand_type(left, root));
  TM_ASSIGN_OR_RETURN(DataType right_type, operand_type(right, root));
  // A constant follows the type of the other side when it takes it without
  // loss, so the column keeps its own type and needs no cast.
  TM_ASSIGN_OR_RETURN(std::optional<TypedLiteral> left_constant, constant_literal(left, root));
  if (left_constant && !left_constant->value.is_null() && exactly(*left_constant, right_type)) return right_type;
  TM_ASSIGN_OR_RETURN(std::optional<TypedLiteral> right_constant, constant_literal(right, root));
  if (right_constant && !right_constant->value.is_null() && exactly(*right_constant, left_type)) return left_type;
  if (std::optional<DataType> common = unified(left_type, right_type)) return *common;
  // Types that meet nowhere are compared as text.
  return DataType(DataTypeTag::Utf8String);
}

Result<DataType> Term::list_operand_type(const Term& value, std::span<const Term> list, const Field& root) {
  using namespace coerce_file;
  TM_ASSIGN_OR_RETURN(DataType value_dtype, operand_type(value, root));
  std::optional<DataType> running = value_dtype;
  bool all_exact = true;
  for (const Term& operand : list) {
    TM_ASSIGN_OR_RETURN(DataType operand_dtype, operand_type(operand, root));
    if (running) running = unified(*running, operand_dtype);
    if (all_exact) {
      TM_ASSIGN_OR_RETURN(std::optional<TypedLiteral> constant, constant_literal(operand, root));
      if (!constant) {
        all_exact = false;
      } else if (!constant->value.is_null() && !exactly(*constant, value_dtype)) {
        all_exact = false;
      }
    }
  }
  if (all_exact) return value_dtype;
  if (running) return *running;
  return DataType(DataTypeTag::Utf8String);
}

Result<std::optional<TypedLiteral>> Term::constant_literal(const Term& term, const Field& root) {
  if (const auto* literal = term.get<Term::Literal>()) return std::optional<TypedLiteral>(literal->value);
  std::vector<Term> stack{term};
  while (!stack.empty()) {
    Term at = std::move(stack.back());
    stack.pop_back();
    if (at.kind() == Kind::Parameter) return std::optional<TypedLiteral>();
    if (const auto* path = at.get<Term::Path>()) {
      if (!path->segments.empty() && path->segments[0].kind == FieldSegment::Kind::Field) {
        return std::optional<TypedLiteral>();
      }
    }
    for (Term& child : expression::bind::term_children(at)) stack.push_back(std::move(child));
  }
  TM_ASSIGN_OR_RETURN(BoundNode node, BoundNode::resolve(term, root, std::nullopt));
  if (node.kind != BoundNode::Kind::Literal) return std::optional<TypedLiteral>();
  Result<Scalar> canonical = defaults::canonicalize_value(node.field.dtype(), node.value);
  if (!canonical.ok()) return std::optional<TypedLiteral>();
  return std::optional<TypedLiteral>(TypedLiteral{std::move(canonical).value(), node.field.dtype()});
}

}  // namespace tessmar
