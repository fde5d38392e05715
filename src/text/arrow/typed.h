// Row-header captures typed for their columns: booleans, integers, floats,
// temporal values (naive date-times placed in a zone) and strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "scalar/scalar.h"

namespace tessmar::text::records {

/// A count restated from one of second, millisecond, microsecond and
/// nanosecond into another; none when it is not exact or does not fit i64.
std::optional<std::int64_t> temporal_rescale_exact(std::int64_t count, TimeUnit from, TimeUnit to);

/// The capture text as a value of `type`, naive date-times read in `zone`
/// (else the type's own zone); else the short message of the failure.
std::variant<Scalar, std::string> typed_capture_value(std::string_view text, const DataType& type,
                                                      std::optional<Timezone> zone);

}  // namespace tessmar::text::records
