// The cast kernel of the thirteen code types: any Arrow column into the Utf8
// column of a code's canonical spellings, each value bounded ASCII and, for
// the checked identifiers, spelled exactly as the identifier's rule demands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class StringArray;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

namespace cast {

/// One value read for the code type of `target`: its canonical text (a view
/// of `bytes` without trailing NULs, or for `side` the side's stored
/// spelling), or none when the value is not canonical and `safe` is set.
/// Without `safe` such a value is `IncompatibleSchema` "row {row} of column
/// {name}: {reason}". `target`'s data type must be a code type.
RecordResult<std::optional<std::string_view>> parse_code_value(const Field& target, std::uint64_t row,
                                                               std::string_view bytes, bool safe);

/// A new Utf8 column of `rows` rows from the Utf8 column `source`: every
/// present row the mask keeps read by `parse_code_value`, every other row
/// null. `rows` slots of the target are charged to `budget` first; the
/// builder reserves the code's bound in bytes per row and never grows.
RecordResult<std::shared_ptr<arrow::Array>> rebuild_code_array(const Field& target, std::int64_t rows, bool safe,
                                                               const RowMask& mask, MaterializationBudget& budget,
                                                               const arrow::StringArray& source);

/// Casts `source` into the code type of `target`'s data type (one of the
/// thirteen code types): a Utf8 column (32-bit offsets) of canonical
/// spellings, null where the source is null or the mask clears the row, and
/// under `safe` where the value is not canonical; without `safe` the first
/// such exposed row fails the cast. A Utf8 source whose exposed values are
/// already canonical is answered itself, nothing copied; fixed-size binary
/// and the binary family are read byte for byte; every other layout is
/// rendered as Utf8 by `masked_cast` first (with the given `safe`).
RecordResult<std::shared_ptr<arrow::Array>> cast_code_array(const std::shared_ptr<arrow::Array>& source, bool safe,
                                                            const Field& target, const RowMask& mask,
                                                            MaterializationBudget& budget);

}  // namespace cast

}  // namespace tessmar
