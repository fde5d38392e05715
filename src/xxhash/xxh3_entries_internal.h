// The XXH3 entries the digests call: the library's own choice of loop, or the
// 256-bit loops where long input would otherwise run the library's 512-bit
// loop (see wide_loops.h). Short input never reaches a vector loop.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>
#ifndef XXH_DISPATCH_DISABLE_REPLACE
#define XXH_DISPATCH_DISABLE_REPLACE
#endif
#include <xxh_x86dispatch.h>

#include "xxhash/vector_state_internal.h"
#include "xxhash/wide_loops.h"

namespace tessmar::xxhash::internal {

inline bool wide(std::size_t size) { return size > kVectorLoopAfter && wide_loops_available(); }

inline XXH64_hash_t xxh3_64_seeded(const void* data, std::size_t size, XXH64_hash_t seed) {
  return wide(size) ? wide_xxh3_64_seeded(data, size, seed) : XXH3_64bits_withSeed_dispatch(data, size, seed);
}

inline XXH128_hash_t xxh3_128_seeded(const void* data, std::size_t size, XXH64_hash_t seed) {
  if (!wide(size)) return XXH3_128bits_withSeed_dispatch(data, size, seed);
  XXH128_hash_t h;
  wide_xxh3_128_seeded(data, size, seed, &h.high64, &h.low64);
  return h;
}

inline XXH64_hash_t xxh3_64_secret(const void* data, std::size_t size, const void* secret, std::size_t secret_size) {
  return wide(size) ? wide_xxh3_64_secret(data, size, secret, secret_size)
                    : XXH3_64bits_withSecret_dispatch(data, size, secret, secret_size);
}

inline XXH128_hash_t xxh3_128_secret(const void* data, std::size_t size, const void* secret,
                                     std::size_t secret_size) {
  if (!wide(size)) return XXH3_128bits_withSecret_dispatch(data, size, secret, secret_size);
  XXH128_hash_t h;
  wide_xxh3_128_secret(data, size, secret, secret_size, &h.high64, &h.low64);
  return h;
}

// A state's update runs the 256-bit loop for long writes only: the library's update of a few KiB, stripe by stripe,
// is as fast in its own loop, and the split 512-bit operations cost only over a long run.
inline constexpr std::size_t kWideUpdateFrom = std::size_t{1} << 16;

inline void xxh3_64_update(XXH3_state_t* state, const void* data, std::size_t size) {
  if (size >= kWideUpdateFrom && wide_loops_available()) {
    wide_xxh3_64_update(state, data, size);
  } else {
    XXH3_64bits_update_dispatch(state, data, size);
  }
}

inline void xxh3_128_update(XXH3_state_t* state, const void* data, std::size_t size) {
  if (size >= kWideUpdateFrom && wide_loops_available()) {
    wide_xxh3_128_update(state, data, size);
  } else {
    XXH3_128bits_update_dispatch(state, data, size);
  }
}

}  // namespace tessmar::xxhash::internal
