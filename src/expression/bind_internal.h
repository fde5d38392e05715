// Helpers the binding files share; not for other modules.
#pragma once

#include <optional>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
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
