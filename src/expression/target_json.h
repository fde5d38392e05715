// The JSON form of a write target inside plan documents: {"location":
// {"url": URI document} or {"parts": [segments]}, "properties": [[key,
// value], ...]}, the properties left out when there are none; an array of
// one or two elements in that order reads too.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "expression/plan.h"

namespace tessmar::json {
class Node;
class TreeReader;
}  // namespace tessmar::json

namespace tessmar::expression {

/// The target of a whole JSON text; other object keys are ignored.
[[nodiscard]] Result<Target> target_from_json(std::string_view text);
/// The target at a node of a larger document, errors placed by its reader.
[[nodiscard]] Result<Target> target_from_json_node(const json::Node& node, const json::TreeReader& reader);
/// The compact JSON text of a target.
std::string target_into_json(const Target& target);

}  // namespace tessmar::expression
