// The failure of converting a value for a field: where in the value, and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessmar::value::canonical {

/// One step of a value path, root first.
struct PathSegment {
  enum class Kind : std::uint8_t {
    Root, Name, Index, Item, Entries, UnionMember, DictionaryValue, RunEnds, RunEndValues,
  };
  Kind kind = Kind::Root;
  std::string name;         ///< a Name segment's field name
  std::uint64_t index = 0;  ///< an Index position or a UnionMember type id
};

/// A refused value: its path (empty for the value itself) and the reason text.
struct Failure {
  std::vector<PathSegment> path;
  std::string reason;
};

}  // namespace tessmar::value::canonical
