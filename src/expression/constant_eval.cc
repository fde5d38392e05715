// The evaluator bind-time folding asks to answer a constant node: the row
// evaluator with no row. Reading a column then fails, so only nodes over
// literals fold.

#include "expression/bound.h"
#include "expression/eval.h"

namespace tessmar::expression::bind {

Result<Scalar> evaluate_constant(const BoundNode& node) { return eval::evaluate_node(node, std::nullopt); }

}  // namespace tessmar::expression::bind
