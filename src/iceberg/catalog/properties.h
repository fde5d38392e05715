// The properties documents of the warehouse catalog and its namespaces:
// {"properties": {key: value, ...}} in compact JSON.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar::iobase {
class IOHandle;
}

namespace tessmar::iceberg::catalog {

/// Writes {"properties": {...}} with the pairs in the given order over the
/// handle's whole content; a repeated key is refused before anything is written.
Status write_properties(iobase::IOHandle& handle, std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace tessmar::iceberg::catalog
