// The record surface of a handle that holds records beneath it (a folder, a
// path that turns out to be one, a coded view of a folder): written once
// over the handle's own location, `parent`, `joinpath`, `children`,
// `children_where` and media type, so every container kind answers alike.
// A container's options come from the first record file beneath it, its
// reads chain the leaves beneath it, and its writes refuse to treat a real
// folder as one stored container.
#pragma once

#include <cstdint>
#include <memory>

#include "error/error.h"
#include "iobase/record_options.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {
class Field;
class Term;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::iomedia {

/// Whether the handle's storage role is a container (directory, table,
/// namespace or catalog): its rows then lie beneath it, not in its bytes.
bool holds_records_beneath(const iobase::IOHandle& handle);

/// The options a container answers: after the enclosing-table search (an
/// error there is the answer), the options of the first Arrow IPC, Parquet
/// or Avro descendant in listing order, else those of the first plain-text
/// one, else `RecordOptions::for_media_type` of the handle's own media type
/// (its error). Private entries are never seen; the listing is lazy and
/// never pulled past its first end or error.
Result<iobase::RecordOptions> container_record_options(const iobase::IOHandle& handle);

/// The rows beneath a container: after the enclosing-table search, the
/// stored records of each leaf of the options' MIME type, in listing order,
/// cast to one root (the declared field, else the stored root of the first
/// leaf holding bytes), each widened by the partition columns its path
/// spells; then the read plan and the limits. The reader borrows the
/// handle, which must outlive it.
Result<std::shared_ptr<arrow::RecordBatchReader>> read_container_records(const iobase::IOHandle& handle,
                                                                         const iobase::RecordOptions& options);
/// The partitioned reader beneath a folder, before the table search, the
/// read plan and the limits: the listed leaves of the options' MIME type in
/// listing order, less those whose path contradicts a pair the filter pins
/// (`media::partition::filter_partition_pairs`; such a leaf is never
/// opened), each widened by its partition columns and cast to the root: the
/// declared field (no leaf is touched at open time), else the stored root of
/// the first usable leaf with its partition columns.
Result<std::shared_ptr<arrow::RecordBatchReader>> open_record_reader(const iobase::IOHandle& handle,
                                                                     const iobase::RecordOptions& options,
                                                                     const Term* filter = nullptr);
/// The root field of those rows.
Result<Field> container_root_field(const iobase::IOHandle& handle, const iobase::RecordOptions& options);
/// The rows of the record files beneath, summed from their framing
/// (`media::records::location_row_size`).
Result<std::uint64_t> container_row_size(const iobase::IOHandle& handle);
/// The columns of the container read's root under the container's
/// whole-container options (`media::records::location_column_size`).
Result<std::uint64_t> container_column_size(const iobase::IOHandle& handle);

/// The resolving overwrite over the handle's interface: the option checks,
/// then the role asked once; a container role takes `overwrite_tree`, any
/// other (a failed query reads as unknown) the leaf branch. Kinds bind their
/// own instantiation of the overwrite writer (media/overwrite.h).
Status overwrite_container(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                           const iobase::RecordOptions& options);
/// The tree branch of an overwrite, its options checked: the enclosing-table
/// search (a table found is refused until tables can be opened), then the
/// partitioned overwrite (`media::partition::overwrite_partitioned_target`).
Status overwrite_tree(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                      const iobase::RecordOptions& options);
/// A leaf by its kind whose storage reports a container: the tree branch
/// would first resolve "." against it, so its `joinpath(".")` refusal is the
/// answer (a file joins nothing); a handle that does resolve it goes on to
/// `overwrite_tree`.
Status overwrite_leaf_as_tree(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                              const iobase::RecordOptions& options);
/// Appends and merges into a folder, reached from the write road once its
/// option checks passed and a first row came: the table search, then the
/// partitioned commits (`media::partition::write_partitioned_target`).
Status append_container(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                        const iobase::RecordOptions& options);
Status merge_container(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                       const iobase::RecordOptions& options);

/// A reader that keeps `owned` alive for as long as it reads.
std::shared_ptr<arrow::RecordBatchReader> reader_owning(std::shared_ptr<arrow::RecordBatchReader> reader,
                                                        std::shared_ptr<const void> owned);

}  // namespace tessmar::iomedia
