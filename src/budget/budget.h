// The memory budget of one materialisation: counters charged before Arrow
// buffers are built, so an oversized input ends with an error rather than an
// exhausted process.
#pragma once

#include <cstdint>

#include "error/record_result.h"

namespace tessmar {

class DataType;

/// The running charges of one materialisation, both starting at zero.
struct MaterializationBudget {
  std::uint64_t expanded_slots = 0;  ///< logical value slots
  std::uint64_t fixed_bytes = 0;     ///< bytes of fixed-layout buffers
};

namespace budget {

/// Charges the value slots that rows of a data type expand to. This first
/// form accepts every charge and counts nothing: the limits and the nested
/// expansion come with the budget's own rules.
RecordStatus expanded_slots(MaterializationBudget& budget, const DataType& dtype, std::uint64_t rows);

}  // namespace budget

}  // namespace tessmar
