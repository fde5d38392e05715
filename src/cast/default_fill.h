// Casts into fields that allow no nulls: the null rows that matter take the
// field's default, fields the source lacks get whole columns, and dictionary
// columns come out over one compact vocabulary.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {

class DataType;
class Field;
struct MaterializationBudget;

namespace cast {

/// One row of `dtype`'s default value, in a field named "value" that
/// allows no null.
RecordResult<std::shared_ptr<arrow::Array>> default_value_array(const DataType& dtype);

/// `n` copies of the one row of `row`: the array itself for one row, else a
/// gather of row 0.
RecordResult<std::shared_ptr<arrow::Array>> repeat_row(const std::shared_ptr<arrow::Array>& row, std::uint64_t n);

/// A dictionary column of as many rows as `exposure` has bits: key 0 over a
/// one-value dictionary of the value type's default at exposed rows, null
/// keys elsewhere.
RecordResult<std::shared_ptr<arrow::Array>> missing_dictionary_column(const Field& field, const DataType& key,
                                                                      const DataType& value, const Bitmap& exposure,
                                                                      MaterializationBudget& budget);

/// A column of `n` rows for a field the source lacks: all nulls for a
/// nullable field; else the default at exposed rows (`prebuilt` when given)
/// and the type's null placeholder at the others.
RecordResult<std::shared_ptr<arrow::Array>> missing_field_column(const Field& field,
                                                                 const std::shared_ptr<arrow::Array>& prebuilt,
                                                                 std::uint64_t n, const ExposureMask& exposure,
                                                                 MaterializationBudget& budget);

/// A dictionary result with its exposed logical nulls set to the value
/// type's default, rebuilt over the live values in the value type's order
/// (equal values merged, the default appended when none equals it). The
/// source itself when nothing is filled or the default is null.
RecordResult<std::shared_ptr<arrow::Array>> fill_dictionary_defaults(const CastNode& node, const DataType& key,
                                                                     const DataType& value,
                                                                     std::shared_ptr<arrow::Array> source,
                                                                     const ExposureMask& exposure,
                                                                     MaterializationBudget& budget);

/// The node's result with every exposed logical null replaced by the target
/// field's default; the source itself when nothing changes.
RecordResult<std::shared_ptr<arrow::Array>> fill_defaults(const CastNode& node,
                                                          const std::shared_ptr<arrow::Array>& source,
                                                          const ExposureMask& exposure, MaterializationBudget& budget);

/// Cast item values under a field that allows no null: as they are when the
/// field is nullable or they hold no logical null, else `fill_defaults`.
RecordResult<std::shared_ptr<arrow::Array>> fill_child_defaults(const CastNode& node,
                                                                const std::shared_ptr<arrow::Array>& source,
                                                                MaterializationBudget& budget);

}  // namespace cast
}  // namespace tessmar
