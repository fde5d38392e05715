// Dictionaries brought onto one vocabulary before rows of two arrays meet:
// a pair of dictionary arrays unified, and the walk that finds every such
// pair nested in lists, maps, structs, unions and run-end arrays.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {

class DataType;
class Field;
struct MaterializationBudget;

namespace cast {

using AlignedPair = std::pair<std::shared_ptr<arrow::Array>, std::shared_ptr<arrow::Array>>;

/// Two dictionary arrays of `guide`'s dictionary type re-keyed onto one
/// shared values array, every exposed valid row standing for the value it
/// stood for. Sides that already share their values come back as given;
/// when one side's few live values all occur on the other side it is
/// re-keyed onto the other's values, else both onto a new vocabulary of
/// the live values (equal values merged).
RecordResult<AlignedPair> unify_dictionary_pair(const Field& guide, const DataType& key, const DataType& value,
                                                const std::shared_ptr<arrow::Array>& left,
                                                const std::shared_ptr<arrow::Array>& right,
                                                const ExposureMask& left_exposure, const ExposureMask& right_exposure,
                                                MaterializationBudget& budget);

/// The two arrays, of one physical type described by `guide`, with every
/// pair of dictionaries at the same place unified. Types without a
/// dictionary pass unchecked; unchanged subtrees keep their identity.
RecordResult<AlignedPair> align_nested_dictionaries(const Field& guide, const std::shared_ptr<arrow::Array>& left,
                                                    const std::shared_ptr<arrow::Array>& right,
                                                    const ExposureMask& left_exposure,
                                                    const ExposureMask& right_exposure,
                                                    MaterializationBudget& budget);

/// `array` with its children replaced (validated one level deep); the array
/// itself when every new child is the very one it holds. The rebuild's
/// charges only guard it and are given back.
RecordResult<std::shared_ptr<arrow::Array>> rebuild_with_children(const std::shared_ptr<arrow::Array>& array,
                                                                  std::vector<std::shared_ptr<arrow::Array>> children,
                                                                  MaterializationBudget& budget);

}  // namespace cast
}  // namespace tessmar
