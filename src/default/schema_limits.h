// The hard limits every walk over a data type tree may rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar {

class DataType;

namespace defaults {

/// A node at this depth or deeper (the root at 0) is refused.
inline constexpr std::size_t SCHEMA_DEPTH_LIMIT = 64;
/// Nodes visited and waiting, in total.
inline constexpr std::size_t SCHEMA_NODE_LIMIT = 1000000;

/// One entry of the traversal stack: a borrowed data type and its depth.
using TraversalEntry = std::pair<const DataType*, std::size_t>;

/// Walks the tree without recursion; fails with `InvalidDataType` of kind
/// `label` when a node lies too deep or the tree has too many nodes.
Status check_schema_limits(const DataType& root, StaticText label);

/// Checks the node limit for `incoming` more entries and reserves room for them.
Status reserve_traversal(std::vector<TraversalEntry>& stack, std::size_t visited,
                         std::size_t incoming, StaticText label);

/// `InvalidDataType` of kind `label` whose reason is "{path}: {message}".
Error limit_error(StaticText label, std::string_view path, std::string_view message);

/// The node-limit breach of kind `label` at "$".
Error node_limit_error(StaticText label);

}  // namespace defaults
}  // namespace tessmar
