// The small operations the executor and the nested kernels share.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/type_fwd.h>

#include "cast/default_fill.h"
#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::cast {

/// An Arrow cast error with its message prefixed "field {path}: "; any other
/// result unchanged.
RecordResult<std::shared_ptr<arrow::Array>> with_field_context(const CastNode& node,
                                                               RecordResult<std::shared_ptr<arrow::Array>> result);

/// The array's buffers unchanged under `target`, validated.
RecordResult<std::shared_ptr<arrow::Array>> reinterpret(const std::shared_ptr<arrow::Array>& array,
                                                        const std::shared_ptr<arrow::DataType>& target);

/// `Unsupported` of `kind`: "validated target projected an unexpected Arrow datatype".
ArrowRecordError unprojected_target_error(StaticText kind);

}  // namespace tessmar::cast
