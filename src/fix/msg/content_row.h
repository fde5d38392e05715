// Re-laying a message's content row in the shape its message type gives.
#pragma once

#include "error/error.h"

namespace tessmar::fix {
class FixMsg;
}

namespace tessmar::fix::schema {

/// Brings the content row of a message held exclusively to its normal form:
/// canonical values under the registry's definitions, duplicates merged,
/// retired fields replaced. A row already normal is left as it is.
Status content_row_for_msgtype(FixMsg& message);

}  // namespace tessmar::fix::schema
