// The memory of a complete copy of an Arrow array read as a data type, and of
// a column filled with a field's fill value and nulls.
#pragma once

#include <arrow/type_fwd.h>

#include "budget/budget.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::budget {

/// Charges a whole copy of `source` as `dtype`. Lists and maps charge only the
/// child rows between their first and last offsets; dictionaries only their
/// keys; view layouts one handle per shared data buffer; flat layouts go
/// through `array_memory_checked` with every row selected.
RecordStatus whole_array_memory(const ::arrow::Array& source, const DataType& dtype, MaterializationBudget& budget);

/// Charges a column of `field`'s data type whose first `filled` rows hold the
/// field's fill value (null when the field is nullable, the data type's
/// default otherwise) and whose next `nulls` rows are null.
RecordStatus field_fill_memory(const Field& field, std::uint64_t filled, std::uint64_t nulls,
                               MaterializationBudget& budget);

}  // namespace tessmar::budget
