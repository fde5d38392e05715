// The JSON-path text of a place inside a nested row.
#pragma once

#include <span>
#include <string>

#include "value/canonical.h"

namespace tessmar::field {

/// "$" followed by the path's segments, root first ("$.a[3]"); the root alone is "$".
std::string to_json_path(std::span<const value::canonical::PathSegment> path);

}  // namespace tessmar::field
