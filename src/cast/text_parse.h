// The cast kernel that reads text into decimal and temporal columns with the
// system's own text readers, the Arrow library's cast standing in only where
// those readers find no number or instant at all.
#pragma once

#include <memory>
#include <string_view>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace tessmar {

class DataType;
class Field;
struct MaterializationBudget;
class Scalar;

namespace cast {

/// Reads the bytes of one string as a value of a data type.
using ElementParser = Result<Scalar> (*)(const DataType& dtype, std::string_view text);

/// `decimal::parse_text`, then the precision of `dtype` (`InvalidRecord` at
/// "$" past it): the element parser of decimal targets.
Result<Scalar> parse_decimal_element(const DataType& dtype, std::string_view text);
/// `temporal::parse_text` as a scalar: the element parser of temporal targets.
Result<Scalar> parse_temporal_element(const DataType& dtype, std::string_view text);

/// The data type a text parse reads into: `dtype` with its run-end and
/// dictionary layers removed, repeatedly.
const DataType& parse_leaf_type(const DataType& dtype);

/// Parses every exposed, present row of `source` (Utf8 read in place, any
/// other layout first rendered as Utf8 by `masked_cast` with `safe`) with
/// `parser` into the Arrow type of `target`'s leaf type (`parse_leaf_type`).
/// A row the parser refuses with `Parse` takes the Arrow library's cast of
/// its text into that type when the library reads it; any other refusal
/// leaves the row null. Under `safe` the result is answered with such rows
/// null; without it the first exposed, present row left null fails:
/// `IncompatibleSchema` "field {quoted name} row {row}: {quoted text} does
/// not read as {leaf type}: {reason}". Rows the mask clears are null and
/// never parsed. `target_type` is the Arrow type the plan casts into; the
/// leaf's slots and 56 bytes a row of scratch are charged to `budget` first.
RecordResult<std::shared_ptr<arrow::Array>> parse_text_column(const std::shared_ptr<arrow::Array>& source,
                                                              const std::shared_ptr<arrow::DataType>& target_type,
                                                              bool safe, const Field& target, const RowMask& mask,
                                                              MaterializationBudget& budget, ElementParser parser);

}  // namespace cast

}  // namespace tessmar
