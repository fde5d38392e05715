// The text output cast: any Arrow array into one of the eighteen string
// leaves, every row read as text, checked against the leaf and its bound,
// encoded for the leaf's charset and stored in the leaf's Arrow layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "cast/row_mask.h"
#include "datatype/datatype.h"
#include "error/record_result.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

/// How the bytes of a source cell become text, chosen from the data type the
/// source field declares.
struct StringSource {
  /// A string leaf (0 utf8 ... 17 sized_cp1252) and its bound.
  struct String {
    std::uint8_t leaf = 0;
    std::uint32_t bound = 0;
  };
  /// A registered code type, read by `Code::validate`.
  struct Code {
    DataType dtype;
  };
  /// A `uuid`: cells are written as their hyphenated lower-case text.
  struct Uuid {};
  /// Anything else: bytes read as text of the target leaf.
  struct Bytes {};

  std::variant<String, Code, Uuid, Bytes> value = Bytes{};
};

namespace string {

/// The form a source cell reaches the reading in.
enum class CellForm : std::uint8_t {
  Text,        ///< a row of an Arrow `Utf8` array
  Bytes,       ///< a row of an Arrow `Binary` array
  FixedBytes,  ///< the whole slot of a `FixedSizeBinary` row, padding included
};

/// One cell read as text of the target leaf (0..17) and bound: the source's
/// reading (its own leaf, code, UUID or bytes), then
/// `ascii::check_value_for_layout`. The answer views `cell` or `scratch`.
Result<std::string_view> read_cell_text(const StringSource& source, std::uint8_t leaf, std::uint32_t bound,
                                        CellForm form, std::string_view cell, std::string& scratch);

/// `IncompatibleSchema` "field {name} row {row}: {reason}": the reason of an
/// `InvalidRecord` error, the display text of any other.
ArrowRecordError with_row_context(const Field& field, std::uint64_t row, const Error& error);

/// `Unsupported` "string": the target is not a string leaf.
ArrowRecordError unexpected_arrow_datatype();

}  // namespace string

namespace cast {

/// Casts `source` into the string leaf of `field`'s data type, in the Arrow
/// storage `string::arrow_type` gives it. Rows the mask clears and null rows
/// are null and never read. A row that does not read as text of the leaf is
/// null under `safe`; without it the first such row fails the cast (named by
/// `string::with_row_context`). Byte sources are read through `source_kind`;
/// text sources as they are; every other layout is first rendered as text by
/// `masked_cast`. The row scratch (24 bytes a row), the output rows and the
/// text bytes are charged to `budget` before the output is built, once, at
/// its final capacity.
RecordResult<std::shared_ptr<arrow::Array>> cast_to_string(const std::shared_ptr<arrow::Array>& source,
                                                           const StringSource& source_kind, bool safe,
                                                           const Field& field, const RowMask& mask,
                                                           MaterializationBudget& budget);

}  // namespace cast

}  // namespace tessmar
