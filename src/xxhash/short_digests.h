// One-shot digests of many short feeds at once, by the hashing library's
// functions compiled inline: the call and dispatch around a feed of a few
// bytes cost more than its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "digest/digest.h"

namespace tessmar::xxhash {

/// The canonical bytes of one short feed of at most `Capacity` bytes, built in place.
template <std::size_t Capacity>
struct BoundedFeed {
  static constexpr std::size_t kCapacity = Capacity;
  unsigned char bytes[kCapacity];
  std::size_t size = 0;
  /// Appends bytes; the caller keeps the feed within `kCapacity`.
  void write(const void* data, std::size_t n) {
    std::memcpy(bytes + size, data, n);
    size += n;
  }
};

/// The feed of one cell.
using ShortFeed = BoundedFeed<32>;
/// The feed of one row of short cells: up to the length past which a custom
/// secret takes part, so a seed alone answers it.
using RowFeed = BoundedFeed<240>;

/// Digest i of `out` is the one-shot digest of feed i by the algorithm with
/// `seed`, as every form of a state of that algorithm and seed answers a feed
/// this short (a custom secret takes part only past 240 bytes). `out` holds
/// at least as many digests as there are feeds.
void short_digests(DigestAlgorithm algorithm, std::uint64_t seed, std::span<const ShortFeed> feeds,
                   Digest::UInt128* out);
void short_digests(DigestAlgorithm algorithm, std::uint64_t seed, std::span<const RowFeed> feeds,
                   Digest::UInt128* out);

}  // namespace tessmar::xxhash
