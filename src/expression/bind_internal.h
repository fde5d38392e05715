// Helpers the binding files share; not for other modules.
#pragma once

#include <optional>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "expression/bound.h"
#include "expression/term.h"

namespace tessmar {
class Field;
class Scalar;
}  // namespace tessmar

namespace tessmar::expression::bind {

/// The terms a walk visits below `term`, in visiting order: a path's where
/// predicates, every other kind's operands as written (like and glob: the
/// operand, then the pattern).
std::vector<Term> term_children(const Term& term);

/// A term's constant, resolved once: the literal it stands for (none when
/// it is not a constant or did not evaluate), and the node resolving it
/// built without an expectation, for the caller to reuse (none for a literal
/// term and for a term that is not a constant).
struct ConstantOperand {
  std::optional<TypedLiteral> literal;
  std::optional<BoundNode> node;
};
/// `Term::constant_literal`, keeping the node.
Result<ConstantOperand> constant_operand(const Term& term, const Field& root);
/// `Term::comparison_type`, handing out the nodes it resolved.
Result<DataType> comparison_type(const Term& left, const Term& right, const Field& root,
                                 std::optional<BoundNode>& left_node, std::optional<BoundNode>& right_node);
/// `Term::list_operand_type`, handing out the nodes it resolved, one slot per listed term.
Result<DataType> list_operand_type(const Term& value, std::span<const Term> list, const Field& root,
                                   std::vector<std::optional<BoundNode>>& nodes);
/// The term resolved towards `expected`: an already resolved node (taken)
/// coerced, or the term resolved afresh. Resolving each constant once keeps
/// nested constant comparisons linear instead of doubling per level.
Result<BoundNode> resolve_reusing(const Term& term, const Field& root, const DataType& expected,
                                  std::optional<BoundNode>& resolved);

/// A literal's value converted to `target` by the literal coercion of
/// src/wire, except that an empty text stays the empty text for a target
/// whose values include it (a text type): binding must not turn `s = ''`
/// into a comparison with null.
Result<Scalar> convert_literal(const DataType& target, const Scalar& value);

/// The expected type of both arithmetic operands: none when either operand
/// is a date, time, datetime or duration or the result is a decimal, else the
/// node's own output type.
std::optional<DataType> arithmetic_operand_hint(const Field& output, const DataType& left, const DataType& right);

}  // namespace tessmar::expression::bind
