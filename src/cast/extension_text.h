// The cast kernels of the string-backed extension types (version, time zone,
// media type, MIME type, url, urn), which read every value with the type's
// own reader and store its canonical text, and of temporal values into their
// classic text.
#pragma once

#include <memory>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

namespace cast {

/// Each reads every exposed, present row of `source` with its type's reader
/// and answers a Utf8 column (32-bit offsets) of the canonical texts; hidden
/// and null rows are null and never read. A Utf8 source is read in place;
/// any other layout is first rendered as Utf8 by a safe `masked_cast`
/// (values the library cannot render become null). A text that does not
/// read fails the cast whatever the plan's `safe`: `IncompatibleSchema`
/// "field {quoted name} row {row}: {quoted text} does not read as {what}:
/// {reason}". `target` names the column and sizes the slot charge; the text
/// bytes are charged after the loop, in one total.
RecordResult<std::shared_ptr<arrow::Array>> cast_version(const std::shared_ptr<arrow::Array>& source,
                                                         const Field& target, const RowMask& mask,
                                                         MaterializationBudget& budget);
/// A zone name it does not know is registered in the process-wide registry.
RecordResult<std::shared_ptr<arrow::Array>> cast_timezone(const std::shared_ptr<arrow::Array>& source,
                                                          const Field& target, const RowMask& mask,
                                                          MaterializationBudget& budget);
RecordResult<std::shared_ptr<arrow::Array>> cast_media_type(const std::shared_ptr<arrow::Array>& source,
                                                            const Field& target, const RowMask& mask,
                                                            MaterializationBudget& budget);
/// A text with a slash (blanks and tabs around it dropped) is a MIME
/// essence; one without is a filename extension.
RecordResult<std::shared_ptr<arrow::Array>> cast_mime_type(const std::shared_ptr<arrow::Array>& source,
                                                           const Field& target, const RowMask& mask,
                                                           MaterializationBudget& budget);
/// A URI that narrows to a URL (urn and arn values refused).
RecordResult<std::shared_ptr<arrow::Array>> cast_url(const std::shared_ptr<arrow::Array>& source,
                                                     const Field& target, const RowMask& mask,
                                                     MaterializationBudget& budget);
/// A URI that narrows to a URN.
RecordResult<std::shared_ptr<arrow::Array>> cast_urn(const std::shared_ptr<arrow::Array>& source,
                                                     const Field& target, const RowMask& mask,
                                                     MaterializationBudget& budget);

/// Writes every exposed, present temporal value of `source` in its classic
/// ISO text into a Utf8 column. A value without one (a non-temporal source,
/// a date outside the years 0 to 9999) takes the Arrow library's text when
/// the library writes one; under `safe` it is null otherwise, and without
/// `safe` the first such row fails: `IncompatibleSchema` "field {quoted
/// name} row {row}: this {source type} reading has no classic spelling".
/// The slots, 24 bytes a row of scratch and the text bytes are charged.
RecordResult<std::shared_ptr<arrow::Array>> cast_temporal_text(const std::shared_ptr<arrow::Array>& source, bool safe,
                                                               const Field& target, const RowMask& mask,
                                                               MaterializationBudget& budget);

}  // namespace cast

}  // namespace tessmar
