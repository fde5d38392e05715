// The logical row and column counts of what a handle stores, from framing
// alone: Arrow IPC message headers, the Parquet footer, the Avro block
// frames, the plain-text framing. A handle that holds records beneath it (a
// folder) sums its record files; every count starts from the handle's
// whole-container options, whatever limits its read options carry.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::media::records {

/// The handle's own record options with the read plan (selection and
/// filter) and the row and byte limits taken away; the encoding, the
/// declared root, the root name and the encoding's own settings stay.
Result<iobase::RecordOptions> whole_container_options(const iobase::IOHandle& handle);

/// Whether a stored file of this base MIME type takes part in a folder sum
/// under the options: its essence is the encoding's (an Arrow IPC file also
/// counts under Arrow IPC options, as the reader reads it).
bool counts_under(const iobase::RecordOptions& options, std::string_view essence);

/// The logical rows of the handle's own bytes as one stored container of
/// the options' encoding; no row is decoded. Nothing stored counts 0; a
/// missing resource fails with its not-found error, as a read does.
Result<std::uint64_t> count_rows(const iobase::IOHandle& handle, const iobase::RecordOptions& options);

/// The sum of `count_rows` over the record files beneath a container (the
/// recursive listing without private names or folders, pulled lazily) whose
/// base type counts under the options; the first error ends the sum.
Result<std::uint64_t> folder_row_sum(const iobase::IOHandle& handle, const iobase::RecordOptions& options);

/// `row_size` of a storage handle: a container sums its record files (an
/// enclosing table is refused until tables can be counted), anything else
/// counts its own bytes.
Result<std::uint64_t> location_row_size(const iobase::IOHandle& handle);

/// The children of a struct root; 0 for any other type.
std::uint64_t struct_width(const Field& root);

/// `column_size` of a storage handle: the width of the declared root, else
/// of a container's read root, else 0 for a leaf of no byte (not plain
/// text, whose root needs no bytes), else of its stored root.
Result<std::uint64_t> location_column_size(const iobase::IOHandle& handle);

}  // namespace tessmar::media::records
