// The JSON document of a URI read from a node of a larger document tree.
#pragma once

#include "error/error.h"

namespace tessmar {
class Uri;
}  // namespace tessmar

namespace tessmar::json {
class Node;
class TreeReader;
}  // namespace tessmar::json

namespace tessmar::uri {

/// The URI of its document at `root` (the six members, or the six values in
/// member order), errors placed by the reader of the whole text.
Result<Uri> uri_from_json_node(const json::Node& root, const json::TreeReader& reader);

}  // namespace tessmar::uri
