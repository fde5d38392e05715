// FIX rows under another message field: batches of FIX rows read back as
// messages and laid out again under a field a consumer chose, the capture's
// own columns leading each row; a source that carries no arrival record is a
// projection already and is cast batch by batch instead. Messages laid out
// as rows on worker threads, in input order, for the row batch reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "arrow/rows/row_batch_reader.h"
#include "error/error.h"
#include "field/field.h"
#include "fix/codec/settings.h"
#include "fix/msg/message.h"

namespace arrow {
class RecordBatchReader;
}

namespace tessmar::fix::batch {

/// The pull side of a message stream: a message, an error in its place, or
/// none at the end.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual std::optional<Result<FixMsg>> next() = 0;
};

/// One message laid out as a row of `root`, made canonical where it is laid
/// out (on the worker), so the row batch reader takes it as it is.
Result<Scalar> canonical_layout(const FixMsg& message, const tessmar::Field& root);

/// One message laid out as a row of `root` with its byte size (payload
/// length plus 16); an error item passes unchanged.
Result<arrow_records::rows::RowItem> format_message_row(const tessmar::Field& root, Result<FixMsg>&& item);

/// The rows of a message stream under a tabular root, laid out on `threads`
/// workers (jobs of 64 messages, 1 with one thread, on the pulling thread),
/// closed on the codec's batch targets. The root is checked here.
Result<std::shared_ptr<arrow::RecordBatchReader>> message_rows_reader(const codec::FixCodec& codec,
                                                                      const tessmar::Field& root,
                                                                      std::unique_ptr<MessageSource> messages);

/// The format door: the carrying root of the source's root and `field`,
/// decided before a batch is read; rows read back as messages when the source
/// carries `fixentries`, else cast.
Result<std::shared_ptr<arrow::RecordBatchReader>> format_batches(const codec::FixCodec& codec,
                                                                 std::shared_ptr<arrow::RecordBatchReader> source,
                                                                 const tessmar::Field& field);

/// The messages of batches of FIX rows, one row each, read by
/// `message_from_row` on the codec's workers; the stream ends after its
/// first error.
std::unique_ptr<MessageSource> row_messages(const codec::FixCodec& codec,
                                            std::shared_ptr<arrow::RecordBatchReader> source);

/// The wire lines of a run of FIX rows: each row's frame and a newline,
/// up to the first row that did not read back, whose error follows them.
struct WireRun {
  std::string text;
  std::uint64_t lines = 0;
  std::optional<Error> error;
};

/// The pull side of a batch source's wire lines: one run per slice of at
/// most 1024 rows of a batch, framed on the codec's workers and answered in
/// input order; the runs end after the first error.
class WireRuns {
 public:
  virtual ~WireRuns() = default;
  virtual std::optional<WireRun> next() = 0;
};

/// The wire runs of batches of FIX rows, each row read by
/// `frame_message_from_row` (only the columns a frame reads) and framed with
/// `separator`: the lines the messages `row_messages` reads would frame.
std::unique_ptr<WireRuns> wire_runs(const codec::FixCodec& codec, std::shared_ptr<arrow::RecordBatchReader> source,
                                    char separator);

}  // namespace tessmar::fix::batch
