// What one compaction of a table did, in numbers.
#pragma once

#include <compare>
#include <cstdint>

namespace tessmar {
class HashSink;
}

namespace tessmar::iceberg {

/// The report of one compaction; nothing to rewrite reports zeros.
struct Compaction {
  std::uint64_t files_before = 0;
  std::uint64_t files_after = 0;
  std::int64_t bytes_rewritten = 0;

  /// The stable feed: the three counts, 8 bytes each, in field order.
  void hash(HashSink& sink) const;
  std::uint64_t stable_hash() const;

  friend auto operator<=>(const Compaction&, const Compaction&) = default;
};

}  // namespace tessmar::iceberg
