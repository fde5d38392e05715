// Value helpers of Iceberg manifests; for now the one message the schema
// rewrites share with the manifest readers.
#pragma once

#include <string_view>

#include "error/error.h"

namespace tessmar::iceberg::manifest {

/// "expected an Iceberg map key type" (or value): a map type without `part`.
Error missing_map_type_error(std::string_view part);

}  // namespace tessmar::iceberg::manifest
