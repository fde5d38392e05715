// The typed row of a text line for the columns of a text read: event
// columns, the classification, the body, the dropped byte count and one
// typed column per capture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "scalar/scalar.h"
#include "text/line/line.h"

namespace tessmar::text::records {

struct EventColumn {
  std::uint8_t code = 0;
};
struct MimeTypeColumn {};
struct BodyColumn {};
struct DroppedColumn {};
struct CaptureColumn {
  std::uint64_t position = 0;
  DataType type;
};
using ColumnDescriptor = std::variant<EventColumn, MimeTypeColumn, BodyColumn, DroppedColumn, CaptureColumn>;

using LineRow = std::shared_ptr<const std::vector<Scalar>>;

/// One value per descriptor, in order; the first failing column fails the
/// row with the line's error naming that column.
[[nodiscard]] Result<std::vector<Scalar>> line_values(std::span<const ColumnDescriptor> columns,
                                                      const TextLine& line);
/// The same, shared.
[[nodiscard]] Result<LineRow> line_row(std::span<const ColumnDescriptor> columns, const TextLine& line);

}  // namespace tessmar::text::records
