// Rows of a Struct root as one Arrow record batch, and messages laid out as
// the rows of such a batch.
#pragma once

#include <memory>
#include <span>

#include "error/error.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace arrow {
class RecordBatch;
}

namespace tessmar::fix {
class FixMsg;
}

namespace tessmar::fix::schema {

/// The rows (each a plain serie of one value per child) as one record batch
/// of the root's schema, its metadata included.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> rows_batch(const tessmar::Field& root,
                                                                     const ScalarList& rows);

/// Each message laid out as a row of the root, in order, as one batch; the
/// first message that does not lay out answers its error.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> messages_batch(std::span<const FixMsg> messages,
                                                                         const tessmar::Field& root);

}  // namespace tessmar::fix::schema
