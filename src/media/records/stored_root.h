// The root field a stored container declares, read from its head (an Arrow
// IPC schema message or file footer, a Parquet footer, an Avro header) or,
// for plain text, made from the text settings: never from its rows.
#pragma once

#include "error/error.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::media::records {

/// The root a read of the handle under the options yields: the declared
/// root when the options carry one (the handle is not touched), else the
/// stored one in the options' encoding, named by the options' root name
/// (an Avro record root by its record's simple name). An IPC handle that
/// holds no schema fails "an IPC stream has no schema message"; Parquet and
/// Avro are read through their footer and header checks; plain text answers
/// its text root without reading.
Result<Field> read_stored_root_field(const iobase::IOHandle& handle, const iobase::RecordOptions& options);

/// The root of an Arrow IPC container: the declared root when the options
/// carry one (the handle is not touched), else the stored schema (a stream's
/// schema message, a file's footer) under the options' root name, with the
/// dictionary identifiers the schema recorded restored. A handle that holds
/// no schema fails with `missing_ipc_schema`.
Result<Field> ipc_root_field(const iobase::IOHandle& handle, const iobase::RecordOptions& options);
/// "an IPC stream has no schema message", as the Arrow IPC reader's error.
Error missing_ipc_schema();

/// The default record options of the encoding the handle's media type names
/// (declared, else inferred); any other media type is refused at "$".
Result<iobase::RecordOptions> handle_record_options(const iobase::IOHandle& handle);

}  // namespace tessmar::media::records
