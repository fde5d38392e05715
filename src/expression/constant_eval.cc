// The evaluator bind-time folding asks to answer a constant node. Rows are
// not evaluated yet, so every constant stays an operation node and is
// answered (or refused) when it is evaluated.

#include "expression/bound.h"

namespace tessmar::expression::bind {

Result<Scalar> evaluate_constant(const BoundNode& /*node*/) {
  return Error(err::Unsupported{"evaluating a constant at bind time (cannot evaluate)", "expression language"});
}

}  // namespace tessmar::expression::bind
