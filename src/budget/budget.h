// Memory budgets of operations that expand values into Arrow slots.
#pragma once

#include <cstdint>

#include "error/error.h"

namespace tessmar {

class DataType;

namespace budget {

/// The memory an operation may spend. This first form sets no bound.
struct MemoryBudget {};

/// Succeeds when the value slots that `rows` rows of the data type's layout
/// expand to stay within the budget. This first form accepts every request.
Status expanded_slots(const MemoryBudget& budget, const DataType& target, std::uint64_t rows);

}  // namespace budget
}  // namespace tessmar
