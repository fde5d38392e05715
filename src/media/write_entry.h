// The append and merge writes of a record stream into any storage handle:
// the options checked, the stream peeked for a first row, the target told
// apart (a folder, or the one container a leaf stores), the stream shaped
// for the leaf and cut into commits, each commit rewriting the container.
#pragma once

#include <memory>
#include <optional>

#include "error/error.h"
#include "field/field.h"
#include "iobase/record_options.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::expression {
class Selector;
}  // namespace tessmar::expression

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

using Batches = std::shared_ptr<arrow::RecordBatchReader>;

/// A stream shaped for a write and the options its writers see.
struct PreparedWrite {
  /// The caller's options with what the shaping already did made neutral:
  /// no declared field, no read plan, no row or byte limit and no
  /// `commit_row_size`; the root name and every other setting kept.
  iobase::RecordOptions writer_options;
  /// The shaped stream; nothing is pulled while it is built.
  Batches stream;
  /// The declared field taken out of the writer options, when there was one.
  std::optional<Field> declared_field;
};

/// Shapes `stream` lazily, in this order: cast to the declared field (under
/// `safe`), the read plan, a cast to `existing` (the stored root) under the
/// write's own `safe`, then the row and byte limits (refused beside merge
/// keys). A failure releases the stream.
[[nodiscard]] Result<PreparedWrite> prepare_write(const iobase::RecordOptions& options, Batches stream,
                                                  const Field* existing);

/// The stream from its first batch that has rows (leading empty batches are
/// dropped; the schema is the one asked before the first pull); null when
/// no row comes, the stream then released. An error item before the first
/// row is the answer.
[[nodiscard]] Result<Batches> peek_first_rows(Batches stream);

/// What a write into one stored container works from.
struct LeafWrite {
  /// The prepared options every commit of the write sees.
  iobase::RecordOptions options;
  /// The prepared stream.
  Batches stream;
  /// The container's root: the stored one when the handle stores rows (it
  /// wins over a declared field), else one made from the prepared stream's
  /// schema under the options' root name; none for plain text.
  std::optional<Field> root;
};

/// Reads the stored root (not for plain text; "nothing stored" only by the
/// fallible size), then `prepare_write` against it. Pulls no batch.
[[nodiscard]] Result<LeafWrite> prepare_leaf_write(const iobase::IOHandle& handle, Batches stream,
                                                   const iobase::RecordOptions& options);

/// The append write: the write mode, `commit_row_size` 0 and the limit rule
/// refused before the stream or the handle is touched; a `max_row_size` or
/// `max_byte_size` of 0, or a stream without rows, succeeds without asking
/// the handle anything. A folder goes to the partitioned road (refused until
/// it is built; an enclosing table is refused by the table lookup). A leaf
/// takes one commit per `commit_row_size` group (one for the whole stream
/// without it): plain text as lines after the stored text, any other
/// encoding as the stored rows read back and the group after them. A failed
/// commit ends the write; the commits before it stay written.
[[nodiscard]] Status append_reader(iobase::IOHandle& handle, Batches source, const iobase::RecordOptions& options);

/// The merge write, by the same road: merge keys required, any row or byte
/// limit refused; a plain-text leaf is refused once a row comes; each
/// commit merges its group into the stored rows by the keys.
[[nodiscard]] Status merge_reader(iobase::IOHandle& handle, Batches source, const iobase::RecordOptions& options);

/// One merge commit into the container a leaf stores: the stored rows read
/// back, the group merged into them by `keys`, the result written whole.
[[nodiscard]] Status merge_with_stored_rows(iobase::IOHandle& handle, Batches group,
                                            const iobase::RecordOptions& options, const expression::Selector& keys,
                                            const Field& root);

}  // namespace tessmar::media::partition
