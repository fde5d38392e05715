// Helpers the binding files share; not for other modules.
#pragma once

#include <optional>
#include <vector>

#include "datatype/datatype.h"
#include "expression/term.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::expression::bind {

/// The terms a walk visits below `term`, in visiting order: a path's where
/// predicates, every other kind's operands as written (like and glob: the
/// operand, then the pattern).
std::vector<Term> term_children(const Term& term);

/// The expected type of both arithmetic operands: none when either operand
/// is a date, time, datetime or duration, else the node's own output type.
std::optional<DataType> arithmetic_operand_hint(const Field& output, const DataType& left, const DataType& right);

}  // namespace tessmar::expression::bind
