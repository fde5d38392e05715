// Reading the Iceberg field identifiers that Parquet fields carry.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar::iceberg::scan {

/// A "PARQUET:field_id" value: an optional sign and one or more ASCII digits
/// within the signed 32-bit range; else an `InvalidMetadataValue`.
Result<std::int32_t> parse_parquet_field_id(std::string_view text);

}  // namespace tessmar::iceberg::scan
