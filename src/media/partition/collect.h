// A whole batch stream gathered into one batch.
#pragma once

#include <memory>

#include "error/error.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::media::partition {

/// Every batch of `reader` as one batch of its schema: no batch answers an
/// empty batch, one batch answers that very batch (nothing copied), more are
/// concatenated once at the end. The first failing pull ends the read and is
/// answered (a carried core error as it was).
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> collect_reader_batches(
    std::shared_ptr<arrow::RecordBatchReader> reader);

}  // namespace tessmar::media::partition
