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

/// The root of the records the handle stores in the options' encoding; none
/// for plain-text options and for a handle that stores nothing (a size the
/// handle cannot learn, other than a resource not found, is an error).
Result<std::optional<Field>> stored_root_for_write(const iobase::IOHandle& handle,
                                                   const iobase::RecordOptions& options);

/// The root field of a write: a copy of the declared field when the options
/// carry one (the handle is not asked), else the stored root, else the
/// stream's schema under the options' root name. The stream is asked for its
/// schema only in that last case and never read.
Result<Field> root_field_for_write(const iobase::IOHandle& handle, const iobase::RecordOptions& options,
                                   const arrow::RecordBatchReader& stream);

}  // namespace tessmar::iomedia
