// JSON Lines windows read straight into the columns of a flat record root:
// the parser's events go into the column buffers, no value is built per row.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace arrow {
class RecordBatch;
class Schema;
}  // namespace arrow

namespace tessmar {
class Field;
namespace codec {
struct DecodeLimits;
}  // namespace codec
}  // namespace tessmar

namespace tessmar::text::io {

/// The direct read of a record root whose children are all booleans,
/// integers, f64 or UTF-8 texts. It takes a row only where the general read
/// (values decoded, coerced, made canonical, then built into columns) gives
/// the very same cells; any other line, or a fault of the text, makes it
/// answer nothing so that the caller reads the window the general way,
/// which also words every refusal.
class JsonLinesColumns {
 public:
  /// The plan for a root and the schema its batches carry; null when a
  /// child is of another type or the schema does not match the children.
  static std::unique_ptr<JsonLinesColumns> plan(const Field& root, std::shared_ptr<arrow::Schema> schema);
  ~JsonLinesColumns();

  /// The batch of the non-blank lines of a window (one carriage return
  /// before each line feed dropped), each line under `limits`; none when the
  /// general read must take the window.
  std::optional<std::shared_ptr<arrow::RecordBatch>> batch(std::string_view window,
                                                           const codec::DecodeLimits& limits);

 private:
  struct Columns;
  explicit JsonLinesColumns(std::unique_ptr<Columns> columns);
  std::unique_ptr<Columns> columns_;
};

}  // namespace tessmar::text::io
