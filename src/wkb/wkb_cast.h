// The cast kernels of geometry and geography columns: WKB values rendered as
// WKT text, and WKB values checked on their way into a geospatial column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

namespace cast {

/// The WKT text of one row's WKB bytes; a row that does not parse is
/// `IncompatibleSchema` "field {name} row {row}: expected WKB bytes to render
/// as WKT, got {parser error}".
RecordResult<std::string> render_wkt_row(std::string_view bytes, std::uint64_t row, const Field& field);

/// Renders a Binary array of WKB values as a text array of the `target`
/// layout (Utf8, LargeUtf8 or Utf8View). Null rows and rows the mask clears
/// come out null and are never parsed. Every row is read twice: once to
/// measure its text and charge the output, once to build it.
RecordResult<std::shared_ptr<arrow::Array>> wkb_to_wkt(const std::shared_ptr<arrow::Array>& source,
                                                       const arrow::DataType& target, const Field& field,
                                                       const RowMask& mask, MaterializationBudget& budget);

/// Checks that every present row of a Binary array the mask keeps is WKB; the
/// first that is not fails naming the field, the row and the field's
/// geospatial keyword. Builds nothing.
RecordStatus validate_wkb(const std::shared_ptr<arrow::Array>& source, const Field& field, const RowMask& mask);

}  // namespace cast

}  // namespace tessmar
