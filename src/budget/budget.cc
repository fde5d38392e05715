#include "budget/budget.h"

namespace tessmar::budget {

Status expanded_slots(const MemoryBudget& /*budget*/, const DataType& /*target*/, std::uint64_t /*rows*/) {
  return ok_status();
}

}  // namespace tessmar::budget
