// The one place the executor reaches the value kernels: text parsing into
// decimals and temporal types, code types, byte layouts, the text-backed
// extension types and temporal text.
#pragma once

#include <memory>
#include <optional>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::cast {

/// Runs the value kernel of a `BytesLayout`, `Code`, `Version`, `Url`, `Urn`,
/// `Timezone`, `MimeType`, `MediaType`, `ParseDecimal`, `ParseTemporal` or
/// `TemporalText` node; none when this build has no kernel for the step.
RecordResult<std::optional<std::shared_ptr<arrow::Array>>> run_value_kernel(const CastNode& node,
                                                                            const std::shared_ptr<arrow::Array>& array,
                                                                            const ExposureMask& mask,
                                                                            MaterializationBudget& budget);

}  // namespace tessmar::cast
