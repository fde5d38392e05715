// The check every record write runs before anything else: merge needs its
// match keys, every other mode refuses them.
#pragma once

#include "error/error.h"
#include "iobase/record_options.h"
#include "iomode/iomode.h"

namespace tessmar::iomedia {

/// Success when the mode is merge with a non-empty `merge_by`, or any other
/// mode with an empty one; otherwise the invalid-record error at
/// "$.merge_by" naming the mode.
Status check_write_mode(const iobase::RecordOptions& options, IOMode mode);

}  // namespace tessmar::iomedia
