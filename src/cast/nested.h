// The kernels of nested steps: each keeps its array's structure and casts
// only the children, through the executor, under the exposure of the rows
// that reach them.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::cast {

/// A `List` node over the five list layouts, and a `Map` node (its entries
/// struct as the values): the values that exposed, valid rows reach are cast
/// by the item node; offsets, sizes and validity are shared.
RecordResult<std::shared_ptr<arrow::Array>> cast_list_array(const CastNode& node,
                                                            const std::shared_ptr<arrow::Array>& array,
                                                            const ExposureMask& mask, MaterializationBudget& budget);

/// A `Map` node: the source's keys checked under its declaration, the
/// entries cast as a list's values, the result's keys checked under the
/// target's declaration unless nothing they depend on changed.
RecordResult<std::shared_ptr<arrow::Array>> cast_map_array(const CastNode& node,
                                                           const std::shared_ptr<arrow::Array>& array,
                                                           const ExposureMask& mask, MaterializationBudget& budget);

/// A `Dictionary` node: the values that exposed rows' valid keys name are
/// cast once by the values node; the keys are kept, renumbered onto the
/// values they reach where the target's keys could not index them all
/// (`fit_dictionary_keys`).
RecordResult<std::shared_ptr<arrow::Array>> cast_dictionary_array(const CastNode& node,
                                                                  const std::shared_ptr<arrow::Array>& array,
                                                                  const ExposureMask& mask,
                                                                  MaterializationBudget& budget);

/// A dictionary array for a node whose target is a dictionary of other keys:
/// when those keys cannot index all its values, the values exposed rows
/// reach (equal ones merged, in their order) with the keys renumbered onto
/// them, still of the array's own key type; more such values than the
/// target's keys can index is `IncompatibleSchema`. Any other array as given.
RecordResult<std::shared_ptr<arrow::Array>> fit_dictionary_keys(const CastNode& node,
                                                                const std::shared_ptr<arrow::Array>& array,
                                                                const ExposureMask& mask,
                                                                MaterializationBudget& budget);
/// A `RunEnd` node: one value per run that holds an exposed row is cast; the
/// run ends are kept. A changed slice of a longer array is refused.
RecordResult<std::shared_ptr<arrow::Array>> cast_run_end(const CastNode& node,
                                                         const std::shared_ptr<arrow::Array>& array,
                                                         const ExposureMask& mask, MaterializationBudget& budget);

/// A `Union` node: each member child is cast for the rows that pick it; the
/// type ids (and offsets) are kept.
RecordResult<std::shared_ptr<arrow::Array>> cast_union(const CastNode& node, const std::shared_ptr<arrow::Array>& array,
                                                       const ExposureMask& mask, MaterializationBudget& budget);

}  // namespace tessmar::cast
