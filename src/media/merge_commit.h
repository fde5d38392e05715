// The merge commit of one stored container: the rows it stores are read
// back, the incoming group is merged into them by the merge keys and the
// merged rows replace the container whole. Nothing is changed in place, and
// the stored bytes change only in the final whole write, once the merged
// container is encoded: a commit leaves the old container or the new one.
// Every commit reads back what the commits before it wrote, so a key that
// two groups carry ends with the later group's row.
#pragma once

#include <memory>

#include "error/error.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::expression {
class Selector;
}  // namespace tessmar::expression

namespace tessmar::iobase {
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

/// One merge commit under a known root: the stored rows read back
/// (`open_stored_rows`), merged with `group` by `merge_by` and written as the
/// handle's whole container in the options' encoding. The
/// options are not changed; the write sees them without a declared field or
/// merge keys. Any failure leaves the stored bytes as they were.
[[nodiscard]] Status merge_with_stored_rows(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> group,
                                            const iobase::RecordOptions& options,
                                            const expression::Selector& merge_by, const Field& root);

/// The root a merge into the handle works under: the stored container's,
/// else the declared field, else the stream's schema under the options' root
/// name. Plain-text options are refused at "$.merge_by": text lines carry no
/// row identity to merge by, and the handle is not asked.
[[nodiscard]] Result<Field> resolve_merge_root(const iobase::IOHandle& handle, const iobase::RecordOptions& options,
                                               const arrow::RecordBatchReader& stream);

/// One merge commit whose root is not known yet: `resolve_merge_root`, then
/// `merge_with_stored_rows`. On a refusal the group is released unread.
[[nodiscard]] Status merge_unprobed_leaf(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> group,
                                         const iobase::RecordOptions& options, const expression::Selector& merge_by);

}  // namespace tessmar::media::partition
