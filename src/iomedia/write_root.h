// The root field a container write puts its rows under: the declared one,
// else the root of what the handle already stores, else the stream's.
#pragma once

#include <memory>
#include <optional>

#include "error/error.h"
#include "field/field.h"
#include "iobase/record_options.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::iomedia {

/// Whether a write must take stored bytes into account. Only a handle of no
/// byte, or one whose resource does not exist, stores nothing; a size of 0
/// is confirmed by a one-byte read (a file system may report no size), and
/// any other failure of either is an error, so a write never lands over
/// bytes it could not see.
Result<bool> stores_bytes(const iobase::IOHandle& handle);

/// The root of the records the handle stores, for a write that must match
/// it: none for a handle that stores nothing and for plain-text options;
/// else the stored root in the options' encoding (never the handle's media
/// type), read from the container's head under the options' root name (an
/// Avro record root keeps its record's simple name). The options' declared
/// root and other settings play no part.
Result<std::optional<Field>> stored_root_for_write(const iobase::IOHandle& handle,
                                                   const iobase::RecordOptions& options);
/// The same question asked before a write into a stored container.
inline Result<std::optional<Field>> inspect_stored_container(const iobase::IOHandle& handle,
                                                             const iobase::RecordOptions& options) {
  return stored_root_for_write(handle, options);
}

/// The root field of a write: a copy of the declared field when the options
/// carry one (the handle is not asked), else the stored root, else the
/// stream's schema under the options' root name. The stream is asked for its
/// schema only in that last case and never read.
Result<Field> root_field_for_write(const iobase::IOHandle& handle, const iobase::RecordOptions& options,
                                   const arrow::RecordBatchReader& stream);

}  // namespace tessmar::iomedia
