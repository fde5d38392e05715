// The bounds every document decoder (YAML, TOML) reads outside text under.
#pragma once

#include <cstdint>

namespace tessmar::codec {

/// The bounds of one decode; a text beyond any of them is refused with the
/// codec's error, never read further.
struct DecodeLimits {
  /// The most collections (sequences, mappings, tables, arrays) one inside another.
  std::uint64_t max_depth = 128;
  /// The longest input, in bytes (64 MiB).
  std::uint64_t max_input_bytes = 64ull * 1024 * 1024;
  /// The most values one decode may produce, collections and scalars alike.
  std::uint64_t max_nodes = 1'000'000;
  /// The most documents one stream may hold.
  std::uint64_t max_documents = 1024;
};

}  // namespace tessmar::codec
