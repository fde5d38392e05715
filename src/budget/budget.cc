#include "budget/budget.h"

namespace tessmar::budget {

RecordStatus expanded_slots(MaterializationBudget& /*budget*/, const DataType& /*dtype*/,
                            std::uint64_t /*rows*/) {
  return {};
}

}  // namespace tessmar::budget
