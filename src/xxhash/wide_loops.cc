#include "xxhash/wide_loops.h"

// This file is compiled on its own, with 256-bit vector instructions enabled
// and no precompiled header: nothing but xxHash's own static functions may be
// emitted here, or the linker could hand the other files a copy of a shared
// inline function that needs instructions their processor lacks.
#if defined(__x86_64__) && defined(__AVX2__)
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tessmar::xxhash::internal {

bool wide_loops_built() { return true; }

std::uint64_t wide_xxh3_64_seeded(const void* data, std::size_t size, std::uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

void wide_xxh3_128_seeded(const void* data, std::size_t size, std::uint64_t seed, std::uint64_t* high,
                          std::uint64_t* low) {
  const XXH128_hash_t h = XXH3_128bits_withSeed(data, size, seed);
  *high = h.high64;
  *low = h.low64;
}

std::uint64_t wide_xxh3_64_secret(const void* data, std::size_t size, const void* secret, std::size_t secret_size) {
  return XXH3_64bits_withSecret(data, size, secret, secret_size);
}

void wide_xxh3_128_secret(const void* data, std::size_t size, const void* secret, std::size_t secret_size,
                          std::uint64_t* high, std::uint64_t* low) {
  const XXH128_hash_t h = XXH3_128bits_withSecret(data, size, secret, secret_size);
  *high = h.high64;
  *low = h.low64;
}

void wide_xxh3_64_update(void* state, const void* data, std::size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

void wide_xxh3_128_update(void* state, const void* data, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

}  // namespace tessmar::xxhash::internal

#else

namespace tessmar::xxhash::internal {

// Without the instructions the library's own choice runs; these are never called.
bool wide_loops_built() { return false; }
std::uint64_t wide_xxh3_64_seeded(const void*, std::size_t, std::uint64_t) { return 0; }
void wide_xxh3_128_seeded(const void*, std::size_t, std::uint64_t, std::uint64_t*, std::uint64_t*) {}
std::uint64_t wide_xxh3_64_secret(const void*, std::size_t, const void*, std::size_t) { return 0; }
void wide_xxh3_128_secret(const void*, std::size_t, const void*, std::size_t, std::uint64_t*, std::uint64_t*) {}
void wide_xxh3_64_update(void*, const void*, std::size_t) {}
void wide_xxh3_128_update(void*, const void*, std::size_t) {}

}  // namespace tessmar::xxhash::internal

#endif
