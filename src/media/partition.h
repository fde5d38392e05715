// Partition pairs spelled in location paths: one directory per column, its
// segment joining the column name and the value with "=" (the Hive layout).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Url;
}
namespace tessmar::iobase {
class IOBase;
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

/// A (column, value) pair read from a path.
using PartitionPair = std::pair<std::string, std::string>;

/// The pair one path segment spells: the key is the text before the first
/// "=" and must be non-empty and hold no space; the value is the rest after
/// it (possibly empty, possibly holding more "="). None for any other segment.
std::optional<PartitionPair> parse_partition_segment(std::string_view segment);

/// The pairs of every "/"-piece of the location's path, in order; pieces
/// that are no pair are passed over. Escapes stay as written.
std::vector<PartitionPair> path_partitions(const Url& location);

/// The pairs of the segments of a location below a root only; empty when the
/// location is not below it (other scheme, authority or leading segments).
/// Pairs in the root's own path address the table, not its entries.
std::vector<PartitionPair> partitions_under(const Url& location, const Url& root);

/// The strict test of `children_where`: with pairs, the handle's location
/// (its segments decoded once, as stored) must spell, for every pair in order, a first pair of that key carrying
/// exactly that value (a later pair of the key is never consulted); with or
/// without pairs the handle must be no container. A handle without a
/// location passes only when no pair is given.
bool carries_partitions(const iobase::IOBase& handle, const std::vector<PartitionPair>& filters);

/// The pruning test of partitioned reads: a handle is dropped only when the
/// first pair its location spells for one of the filter columns (segments
/// decoded once, along the whole path) carries another value; one without a
/// location or without pairs passes. No kind test.
bool admits_partitions(const iobase::IOBase& handle, const std::vector<PartitionPair>& filters);

/// The order partitioned writers work through a tree's handles in, by their
/// location texts: a handle without a location first (two such are equal),
/// then the texts byte by byte, a prefix before what extends it.
inline bool url_order(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace tessmar::media::partition
