// Empty text made null ahead of a cast that would refuse it or read it as a
// value (numbers, decimals, temporal values, uuids and the text-backed types).
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::cast {

/// `array` with every exposed, valid, empty text null: plain text of the three
/// Arrow layouts, dictionaries of text through their keys, run-end text
/// through its values. The array itself when no exposed row is empty.
RecordResult<std::shared_ptr<arrow::Array>> blank_text_to_null(const std::shared_ptr<arrow::Array>& array,
                                                               const ExposureMask& mask,
                                                               MaterializationBudget& budget);

}  // namespace tessmar::cast
