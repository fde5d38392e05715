// The tree a document reader (JSON, YAML) builds before it becomes a value,
// and the state one conversion of such a tree into a value keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/decode_limits.h"
#include "error/error.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::codec {

struct DecodedNode;
struct SharedTree;

/// A mapping's pairs in document order.
using DecodedPairs = std::vector<std::pair<DecodedNode, DecodedNode>>;

/// One node of a parsed document. The alternatives are in tag order.
struct DecodedNode {
  struct Null {};
  struct Bytes {
    std::string bytes;
  };
  struct Sequence {
    std::vector<DecodedNode> items;
  };
  struct Mapping {
    DecodedPairs pairs;
  };
  /// The plain YAML key "<<".
  struct MergeKey {};
  /// A mapping with the byte offset of each pair's key, for later errors.
  struct KeyedMapping {
    DecodedPairs pairs;
    std::vector<std::uint64_t> positions;
  };
  /// A node that carried a tag outside the core schema; the tag is not kept.
  struct Tagged {
    std::unique_ptr<DecodedNode> inner;
  };
  /// A finished subtree held once and used in several places (a YAML
  /// anchor and its aliases), never copied.
  struct Shared {
    std::shared_ptr<SharedTree> tree;
  };

  using Repr = std::variant<Null, bool, std::int64_t, std::uint64_t, __int128, unsigned __int128, double, std::string,
                            Bytes, Sequence, Mapping, MergeKey, KeyedMapping, Tagged, Shared>;

  DecodedNode() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, DecodedNode>)
  DecodedNode(T&& v) : repr(std::forward<T>(v)) {}  // NOLINT: every payload is a node

  Repr repr;
};

/// A shared subtree with what every use of it costs, so no use walks it
/// again: `reach` is how many levels below its root the conversion visits
/// (a scalar or an empty collection 0), `nodes` how many nodes it counts.
/// The first conversion builds `value` and releases `node`; the others copy
/// the value, whose payloads are shared.
struct SharedTree {
  DecodedNode node;
  std::uint64_t reach = 0;
  std::uint64_t nodes = 1;
  std::shared_ptr<const Scalar> value;
};

/// The state of one tree's conversion: the codec named in its errors, the
/// limits, and the nodes counted so far (saturating; 0 before the root).
struct DecodeContext {
  StaticText format;
  DecodeLimits limits;
  std::uint64_t nodes = 0;
};

}  // namespace tessmar::codec
