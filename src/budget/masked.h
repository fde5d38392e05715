// The memory of a masked copy: the rows a selection picks out of an Arrow
// array, read as a target data type, charged before any buffer is built.
#pragma once

#include <arrow/type_fwd.h>

#include "budget/budget.h"
#include "serie/arrow/selection.h"

namespace arrow {
class StructArray;
class UnionArray;
}  // namespace arrow

namespace tessmar::budget {

using serie::arrow::RowSelection;

/// Charges the masked copy of the selected rows of `source` as `dtype`: the
/// selection is checked against the source, the rows charged, then the
/// layout's own buffers and children. With `keep_null_payloads` a null row
/// keeps the payload the source holds for it; without, it costs no payload.
RecordStatus array_memory_checked(const ::arrow::Array& source, const DataType& dtype, RowSelection selection,
                                  bool keep_null_payloads, MaterializationBudget& budget);

/// Whether `array_memory_checked` of `source` as `dtype` charges the selected
/// rows alone (no payload, no children), so a caller holding only the count
/// of selected rows may charge `array_memory` of that count instead.
bool selection_charges_rows_only(const ::arrow::Array& source, const DataType& dtype);

/// The per-layout step of `array_memory_checked`, after the row charge:
/// payloads, and the children under the selection they inherit.
RecordStatus masked_layout_memory(const ::arrow::Array& source, const DataType& dtype, RowSelection selection,
                                  bool keep_null_payloads, MaterializationBudget& budget);

/// Charges the payload of the selected rows of `source` read as the Arrow
/// type `physical`: value bytes of offset byte layouts, one 24-byte handle
/// per data buffer of view layouts, nothing for any other type.
RecordStatus selected_payload_memory(const ::arrow::Array& source, const ::arrow::DataType& physical,
                                     RowSelection selection, bool keep_null_payloads,
                                     MaterializationBudget& budget);

/// The child of a union array for a declared type id, reached through the
/// union type's type codes (a sparse child sliced to the union's rows):
/// `IncompatibleSchema` "Arrow union type id {id} has no child array" when no
/// child carries it.
RecordResult<std::shared_ptr<::arrow::Array>> union_child(const ::arrow::UnionArray& source, std::int8_t type_id);

/// The Arrow layout a byte or text data type is copied into, with the width
/// checks of the byte and string layouts.
RecordResult<std::shared_ptr<::arrow::DataType>> byte_physical_type(const DataType& dtype);

/// Column `i` of a struct array sliced to the struct's rows; a column shorter
/// than those rows is "Arrow array implementation does not match datatype ...".
RecordResult<std::shared_ptr<::arrow::Array>> struct_column(const ::arrow::StructArray& source, int i);

}  // namespace tessmar::budget
