// The metadata of fields that couple an instant to a digest.
#pragma once

#include <string_view>

#include "datatype/time_unit.h"
#include "error/error.h"

namespace tessmar::txhash::field {

/// The clock resolution a "DIGEST:unit" value names; any other unit, or text
/// that names none, is an `InvalidMetadataValue` for "DIGEST:unit".
Result<TimeUnit> unit_of(std::string_view text);

/// Refuses a "DIGEST:time" value that is empty or exactly "*".
Status check_time_path(std::string_view text);

}  // namespace tessmar::txhash::field
