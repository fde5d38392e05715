// The one reader of stored records: every record read of a stored file (a
// handle's `read_arrow_reader`, the writers' read-back of stored rows, each
// leaf of a partitioned folder) ends here. The reader owns its source (the
// handle re-bound at the same location, or a snapshot of its bytes), picks
// the format from the options' encoding, and shapes every batch to the
// declared root. The read plan and the row and byte limits are its callers'.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/content_coding.h"
#include "error/record_result.h"
#include "iobase/byte_stream.h"
#include "iobase/record_options.h"

namespace arrow {
class Buffer;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::media::records {

using Batches = std::shared_ptr<arrow::RecordBatchReader>;

/// The batches a handle stores, under the options' encoding: an Arrow IPC
/// stream or file (decoded by the handle's coding) or a Parquet file; Avro
/// and plain text run their refusals, then answer `Unsupported`. A resource
/// of no byte reads as the declared root's schema and no batch (the empty
/// schema without one); a missing one fails with its not-found error. With
/// a declared root every batch is cast to it, its derived columns computed.
Result<Batches> read_stored_records(const iobase::IOHandle& handle, const iobase::RecordOptions& options);

/// The same batches as they are stored, not cast: with a declared root only
/// the columns it names are read (an empty handle answers the root's
/// columns), each in the layout its container gives it.
Result<Batches> read_stored_batches(const iobase::IOHandle& handle, const iobase::RecordOptions& options);

/// The bytes a count or an inspection goes by, by the readers' rule: 0 only
/// once the fallible size confirms that nothing is stored; a missing
/// resource fails with its not-found error, any other failed lookup with its
/// own (a coded handle whose bytes do not decode reports that failure).
Result<std::uint64_t> stored_size(const iobase::IOHandle& handle);

/// The content coding a location's file name declares: that of its last
/// extension when it names one, else identity (also for an empty text and
/// one ending in "/").
ContentCoding coding_of_path(std::string_view location);

/// The top-level column names a read's plan needs decoded: those its select
/// reads, with those its where reads when the where runs before the select
/// (decided against `stored`, the stored schema, when known); none needs
/// every column (`*`, or a placement that cannot be told without `stored`).
std::optional<std::vector<std::string>> needed_column_names(const iobase::RecordOptions& options,
                                                            const arrow::Schema* stored);

/// The positions of a stored schema's fields that the declared root (its
/// children, when it is a non-nullable struct with children) or else the
/// names keep, ascending and distinct; names match after ASCII case folding.
/// None keeps every field: no names, at least as many names as fields, or a
/// name that matches no field.
std::optional<std::vector<int>> selected_column_names(const Field* root,
                                                      const std::optional<std::vector<std::string>>& names,
                                                      const arrow::Schema& schema);

/// A reader of no batch: the declared root's columns (refused as
/// `arrow_records::require_tabular_root` refuses), else the empty schema.
RecordResult<Batches> empty_reader(const Field* root, const iobase::RecordOptions& options);

/// The reader bounded by `max_row_size` and `max_byte_size`; unchanged when
/// neither is set; refused at "$" together with merge keys.
Result<Batches> limit_reader(const iobase::RecordOptions& options, Batches reader);

/// A decoded byte source: its first bytes peeked, read through a 1 MiB
/// buffer, and what it knows of itself.
struct ByteSource {
  std::unique_ptr<iobase::ByteReader> reader;
  /// The decoded bytes it holds, when it can tell (an uncoded source).
  std::optional<std::uint64_t> size;
  /// The bytes themselves, when they are in memory and uncoded.
  std::shared_ptr<arrow::Buffer> memory;
  /// The owned handle, when it is uncoded and read from its start: readers
  /// that can read it by position do so in place of `reader`.
  std::shared_ptr<const iobase::IOHandle> handle;
};

/// The bytes of an owned handle from `position`, decoded by `coding`; none
/// when it holds no byte.
RecordResult<std::optional<ByteSource>> buffered_source(ContentCoding coding,
                                                        std::shared_ptr<const iobase::IOHandle> handle,
                                                        std::uint64_t position);
/// The same over a snapshot of stored bytes.
RecordResult<std::optional<ByteSource>> decoded_source(ContentCoding coding, std::shared_ptr<arrow::Buffer> bytes);

}  // namespace tessmar::media::records
