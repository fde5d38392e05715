// The preparation every record write started from Python runs before its
// input is looked at: the options are checked against the mode and the
// limits, and a write that can carry no row is settled without the input.
#pragma once

#include <optional>

#include "error/error.h"
#include "iobase/record_options.h"
#include "iomode/iomode.h"

namespace tessmar::iobase {
class IOBase;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

/// The options of a write in `mode` once they pass, in order: the mode check
/// (`merge_by` exactly for merge), the refusal of a `commit_row_size` of 0,
/// the refusal of row or byte limits beside merge keys. None when the write
/// is already complete: a `max_row_size` or `max_byte_size` of 0 leaves
/// nothing to write, so an append or merge touches nothing and an overwrite
/// replaces the stored rows with no row under the declared field (refused at
/// "$" without one). The caller converts its input only on options.
[[nodiscard]] Result<std::optional<iobase::RecordOptions>> write_python_records(iobase::IOBase& handle, IOMode mode,
                                                                               iobase::RecordOptions options);

}  // namespace tessmar::media::partition
