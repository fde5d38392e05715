// What the codec's lifecycle doors hand the walk: collected messages kept by
// message type, dated, folded per session event and put in time order; and
// the batch reader that walks each batch of FIX rows and writes the walked
// messages back under the batch's own schema.
#pragma once

#include <memory>
#include <vector>

#include "error/error.h"
#include "fix/codec/settings.h"
#include "fix/msg/message.h"
#include "graph/iterator/lifecycle_walk.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::graph::iterator {

/// The walk over collected messages (admitted, in arrival order): each dated
/// by its TransactTime where the parse supplied its clock, folded per
/// session event, sorted stably by `currunix`, and completed by the
/// instrument identity pass as the walk pulls it; `errors` (collection
/// failures, then those of dating and folding) are answered first.
LifecycleWalk prepare_walk(const fix::codec::CodecSettings& codec, std::vector<fix::FixMsg> messages,
                           std::vector<Error> errors);

/// The walked messages of every batch of FIX rows of `source`, under the
/// source's schema: each source batch read back into messages, walked on its
/// own, and laid out again (carried columns in place), in order. Answered
/// batches close on the raw bytes of each message's arrival record against
/// `batch_byte_size` and on `batch_row_size` (0 read as 1), across source
/// batches. A refusal fails one pull, after the rows before it were
/// answered; the next pull goes on. A schema that forms no FIX root is the
/// error.
Result<std::shared_ptr<::arrow::RecordBatchReader>> lifecycle_batches(const fix::codec::CodecSettings& codec,
                                                                    std::shared_ptr<::arrow::RecordBatchReader> source);

}  // namespace tessmar::graph::iterator
