// The record surface of a leaf storage handle, one stored container: its
// rows read (Arrow IPC streams and Parquet files), counted and described,
// and written whole by overwrite; appends and merges take the write entries
// of media/write_entry.h.
// Every routine takes the handle through its own `IOHandle` interface, so
// every byte goes through the handle's positional reads and whole writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "iobase/record_options.h"
#include "parquet/footer.h"

namespace arrow {
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace parquet {
class FileMetaData;
}  // namespace parquet

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::parquet {
struct ParquetFileStatistics;
struct ParquetGeospatialStatistics;
}  // namespace tessmar::parquet

namespace tessmar::iceberg::catalog {
struct TableHandle;
}

namespace tessmar::iomedia {

/// The stored container opened in the options' encoding: an Arrow IPC
/// stream (decoded by the media type's coding) or a Parquet file, each
/// batch fully validated before it is handed on; Avro and plain text are
/// refused with `Unsupported`. An empty handle answers no batch. The stream
/// reads through the handle, which must outlive it.
Result<std::shared_ptr<arrow::RecordBatchReader>> read_stored_records(const iobase::IOHandle& handle,
                                                                      const iobase::RecordOptions& options);
/// The reader unchanged without a read plan; else the plan's where and
/// select applied lazily, in the order the where placement decides
/// (`expression::apply_where_select`). Nothing is pulled here.
Result<std::shared_ptr<arrow::RecordBatchReader>> apply_read_plan(const iobase::RecordOptions& options,
                                                                  std::shared_ptr<arrow::RecordBatchReader> reader);
/// The reader cut at `max_row_size` rows and `max_byte_size` bytes; limits
/// together with `merge_by` are refused.
Result<std::shared_ptr<arrow::RecordBatchReader>> limit_record_reader(
    const iobase::RecordOptions& options, std::shared_ptr<arrow::RecordBatchReader> reader);
/// The rows of a leaf as `read_arrow_reader` answers them: the stored
/// records, cast to the declared field when one is given, then the read
/// plan, then the limits.
Result<std::shared_ptr<arrow::RecordBatchReader>> read_leaf_records(const iobase::IOHandle& handle,
                                                                    const iobase::RecordOptions& options);
/// The root field the leaf's rows read as: the declared one, else the
/// stored schema's fields under "row".
Result<Field> leaf_root_field(const iobase::IOHandle& handle, const iobase::RecordOptions& options);
/// The logical rows of the stored container in the encoding of the
/// handle's whole-container options, from its framing alone; 0 when
/// nothing is stored (`media::records::location_row_size`).
Result<std::uint64_t> leaf_row_size(const iobase::IOHandle& handle);
/// What an Arrow IPC container declares and holds, read in one pass.
struct IpcContents {
  /// The declared schema; none when the handle holds no byte.
  std::shared_ptr<arrow::Schema> schema;
  std::uint64_t rows = 0;
};
/// The schema and logical rows of the stored stream (scanned by position
/// when uncoded) or file (counted through its footer).
Result<IpcContents> scan_ipc_container(const iobase::IOHandle& handle);
/// The schema a stored Arrow IPC container declares, read no further than
/// it: an uncoded file through its footer, a stream up to its schema
/// message; none when the handle holds no byte.
Result<std::shared_ptr<arrow::Schema>> read_ipc_container_schema(const iobase::IOHandle& handle);
/// The columns of the stored root, 0 when nothing is stored
/// (`media::records::location_column_size`).
Result<std::uint64_t> leaf_column_size(const iobase::IOHandle& handle);
/// The default options of the handle's media type
/// (`media::records::handle_record_options`).
Result<iobase::RecordOptions> leaf_record_options(const iobase::IOHandle& handle);

/// Writes the reader's batches as the handle's one whole container in the
/// options' encoding (`avro::container::write_container`: an IPC stream
/// coded by the media type's coding, a Parquet file, an Avro container or
/// plain-text lines), streamed into the handle's staged replacement where
/// it stages one, else assembled in memory and stored with one
/// `write_bytes`. A failing reader leaves the stored bytes as they were.
Status write_container(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                       const iobase::RecordOptions& options);
/// The two checks every overwrite runs before it asks the target anything:
/// no `merge_by` (the write mode) and a `commit_row_size` other than 0.
Status check_overwrite_options(const iobase::RecordOptions& options);
/// The leaf overwrite over the handle's interface: the option checks, then
/// `overwrite_leaf_commits`. Kinds bind their own instantiation of the
/// overwrite writer (media/overwrite.h); this serves the record media.
Status overwrite_leaf(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                      const iobase::RecordOptions& options);
/// The leaf branch of an overwrite, its options checked. The stored root is
/// read first (none for plain text, when nothing is stored, when the lookup
/// cannot tell, or when the bytes hold no container of the encoding: the rows
/// are replaced anyway) and the stream is shaped to it, so the rows keep the
/// shape the leaf stores. Without `commit_row_size` the
/// shaped stream is one `write_container`; with it the first group (or no
/// rows under the shaped schema) replaces the leaf and each later group is
/// appended after it (`media::partition::read_back_stored_rows` under the
/// first commit's root), so a
/// failure keeps every earlier commit. Plain text takes its own commits road
/// (`text::records::overwrite_text_commits`).
Status overwrite_leaf_commits(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                              const iobase::RecordOptions& options);

/// The leaf check of the footer statistics: options of another encoding
/// are refused at "$.encoding" ("expected Parquet media, got " and their
/// MIME name), a container at "$".
Status require_parquet_leaf(const iobase::RecordOptions& options, bool container);
/// The leaf check of a kind: its `record_options` (an error there passes
/// unchanged), refused unless Parquet's, then refused when `is_container`,
/// asked only of Parquet options, says the handle holds other resources.
Status require_parquet_leaf(const iobase::IOHandle& handle, const std::function<bool()>& is_container);
/// The footer statistics of a leaf that holds one Parquet file, in the
/// encoding of its `record_options`; only the tail and the footer are read.
Result<parquet::ParquetFileStatistics> read_leaf_parquet_statistics(const iobase::IOHandle& handle);
/// The same after the leaf check with the kind's container rule.
Result<parquet::ParquetFileStatistics> read_leaf_parquet_statistics(const iobase::IOHandle& handle,
                                                                      const std::function<bool()>& is_container);
/// The leaf check with the kind's container rule, then the geospatial scan.
Result<parquet::ParquetGeospatialStatistics> read_leaf_parquet_geospatial_statistics(
    const iobase::IOHandle& handle, std::string_view column, const std::function<bool()>& is_container);

/// Where an enclosing table was found: the relative path of its root and
/// the partition pairs the climb passed.
/// The refused operation of records inside an Iceberg table.
inline constexpr StaticText kTableRecords{"records inside an Iceberg table as plain files (open the table)"};

struct EnclosingTable {
  std::string root;
  std::vector<std::pair<std::string, std::string>> partitions;
};
/// Looks for an Iceberg table enclosing the handle's location: the location
/// itself first (a leaf's folder for a leaf), then "..", "../.." and so on,
/// each joined from that same handle (by parents for a kind that takes no
/// joins), for as long as the path segment just climbed out of holds an "="
/// (a partition pair: the text before the first "=" and the rest, either
/// possibly empty) or is the first "data"; a trailing "/" names the folder
/// itself, an empty segment ends the climb. A failed join or table test is
/// the answer, never "no table". A table root found is opened: its failure,
/// or the no-metadata error when it holds no current document, is the
/// answer; an opened table is refused with `kTableRecords` (its files are
/// never read or written as plain records). None when there is no table or
/// no location.
Result<std::optional<EnclosingTable>> find_enclosing_table(const iobase::IOHandle& handle);
/// The rows of the Iceberg table a folder handle addresses (its root, or a
/// partition directory below it, whose pairs are decoded and read as
/// filters) under the read options; none when no table encloses it. A pair
/// that does not decode is refused.
Result<std::optional<std::shared_ptr<arrow::RecordBatchReader>>> read_table_records(
    const iobase::IOHandle& handle, const iobase::RecordOptions& options);
/// The table a container handle lies in, opened, with the partition pairs
/// its location spells below the root decoded as a table read decodes them;
/// none when no table encloses it. A pair that does not decode is refused.
Result<std::optional<iceberg::catalog::TableHandle>> enclosing_table_for_write(const iobase::IOHandle& handle);
/// The rows that read would give, counted from metadata where it settles
/// them; none when no table encloses the handle.
Result<std::optional<std::uint64_t>> table_row_size(const iobase::IOHandle& handle);
/// Whether that climb finds a table, without the refusal: what the tabular
/// walk asks first, so a table's root answers without its data being listed.
Result<bool> lies_in_table(const iobase::IOHandle& handle);

}  // namespace tessmar::iomedia
