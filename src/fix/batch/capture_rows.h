// Capture batches into FIX rows: a stream of Arrow batches of capture rows
// (one captured log line per row, in a payload column, beside the capture's
// own columns) read into batches of FIX rows led by those own columns. Each
// row is decoded as the line door decodes a text line; its clock, identity,
// direction and version cells state what a row header would. The answer's
// schema is decided from the source schema alone, before a batch is pulled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/rows/row_batch_reader.h"
#include "error/error.h"
#include "field/field.h"
#include "fix/codec/lines.h"
#include "fix/codec/settings.h"
#include "scalar/scalar.h"
#include "serie/serie.h"
#include "text/options.h"

namespace arrow {
class Array;
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar::fix::batch {

/// A capture column that names a dictionary field: its index in the capture
/// root, a copy of the field, and the field's tag.
struct CaptureBinding {
  std::size_t column = 0;
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  std::uint32_t tag = 0;
};

/// The field a capture column name names: the trimmed name read as a dotted
/// field path, else as a field name; an empty name or a tag number names
/// nothing, nor does a field without a readable `FIX:tag` in 1..=2147483647.
std::optional<std::pair<tessmar::Field, std::uint32_t>> capture_field(const FixRegistry& registry,
                                                                      std::string_view name);

/// What a parse door fixes once for its whole run, shared read-only by its
/// workers.
struct CaptureRowPlan {
  std::shared_ptr<const codec::FixCodec> codec;
  /// The options a row's text line is built under.
  std::shared_ptr<const text::TextOptions> text_options;
  std::shared_ptr<arrow::Schema> source_schema;
  tessmar::Field capture_root = tessmar::Field(SmallString("fix"), DataType(), false);
  tessmar::Field output_root = tessmar::Field(SmallString("fix"), DataType(), false);
  std::shared_ptr<arrow::Schema> output_schema;
  std::optional<std::size_t> beginstring;
  std::optional<std::size_t> msgdirection;
  std::optional<std::size_t> currunix;
  std::optional<std::size_t> curruuid;
  std::vector<CaptureBinding> bindings;
  /// The carried columns: index in the capture root and name, in column order.
  std::vector<std::pair<std::size_t, SmallString>> carried;
  std::size_t payload = 0;
  /// The output column holding the residue entries as the row layout writes
  /// them, and the output root without it: a laid-out row's residue is
  /// checked by its known shape, its other columns under this root.
  std::optional<std::size_t> residue;
  tessmar::Field rest_root = tessmar::Field(SmallString("fix"), DataType(), false);
};

/// The plan of a parse door over a source schema: fixed root, capture root,
/// carrying root, carried columns, payload column (text, code or bytes, looked
/// through dictionary and run-end wrappers), bindings and special columns.
/// The payload refusal is the invalid record at the payload name "expected a
/// text or binary column named {}, got ...".
Result<std::shared_ptr<const CaptureRowPlan>> capture_row_plan(const codec::FixCodec& codec,
                                                               std::shared_ptr<arrow::Schema> schema);

/// One input batch made ready for its rows: the columns the plan reads as
/// series (by capture-root index; none for those it never reads) and the
/// payload array, read by its byte layout.
struct CaptureBatch {
  std::shared_ptr<arrow::RecordBatch> batch;
  std::vector<std::optional<Serie>> columns;
  std::uint64_t rows = 0;
};

/// Prepares one batch: its schema checked against the declared one (the
/// conflict "FIX capture" otherwise), the payload validated, every other
/// column the plan reads converted under its capture-root field.
Result<CaptureBatch> decode_batch_job(const CaptureRowPlan& plan, std::shared_ptr<arrow::RecordBatch> batch);

/// One capture row's answer: the messages of its line (done for an empty
/// body) and the carried cells that are not null, in plan order.
struct CaptureRowOutput {
  codec::LineMessages line;
  std::vector<std::pair<SmallString, Scalar>> carried;
};

/// Decodes row `row`: body, version, clock, direction, captures, identity,
/// then the line (a payload nobody could read becomes its unknown message)
/// and the carried cells. Fails only when a cell cannot be read.
Result<CaptureRowOutput> decode_capture_row(const CaptureBatch& batch, const CaptureRowPlan& plan, std::uint64_t row);

/// A message laid out under the plan's output root and made canonical: what
/// the format door's layout answers, with the residue checked by its shape
/// and only a residue of another shape given the full check.
Result<Scalar> capture_layout(const FixMsg& message, const CaptureRowPlan& plan);

/// The FIX row items of one capture row: each message with the row's carried
/// cells, laid out under the output root with its byte size; an error in the
/// place of what failed.
using FixRowItem = Result<arrow_records::rows::RowItem>;
std::vector<FixRowItem> parse_capture_row(const CaptureBatch& batch, const CaptureRowPlan& plan, std::uint64_t row);

/// The flat stream of FIX row items of a capture: with one thread, row by row
/// on the pulling thread; otherwise each batch, decoded on the pulling thread,
/// is cut into ranges of 512 rows, jobs on `threads` workers (two a worker in
/// flight), answered in input order. Errors take the place of what failed and
/// the stream goes on.
std::unique_ptr<arrow_records::rows::RowSource> capture_rows(std::shared_ptr<const CaptureRowPlan> plan,
                                                             std::shared_ptr<arrow::RecordBatchReader> source);

/// The parse door: batches of FIX rows under the carrying root, closed on
/// the codec's `batch_byte_size` and `batch_row_size`; with several threads
/// the Arrow arrays of each batch are built on a few workers of their own.
/// Every setup error is answered here; nothing is pulled before the first
/// batch is asked for.
Result<std::shared_ptr<arrow::RecordBatchReader>> parse_text_batches(const codec::FixCodec& codec,
                                                                     std::shared_ptr<arrow::RecordBatchReader> source);

}  // namespace tessmar::fix::batch
