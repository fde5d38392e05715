// XXH3's long-input loops in 256-bit registers, where the processor has them.
//
// The shared library's own choice runs its 512-bit loop wherever the processor
// offers one, and on processors that split a 512-bit operation in two halves
// it digests long input at little more than half the speed of the 256-bit
// loop. Every form gives the same digest; only the speed differs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessmar::xxhash::internal {

/// Whether the 256-bit loops below may run here (decided once a process).
bool wide_loops_available();
/// Whether this build holds the 256-bit loops at all.
bool wide_loops_built();

// The forms of `XXH3_*bits_withSeed`, `XXH3_*bits_withSecret` and
// `XXH3_*bits_update`; `state` is an `XXH3_state_t`.
std::uint64_t wide_xxh3_64_seeded(const void* data, std::size_t size, std::uint64_t seed);
void wide_xxh3_128_seeded(const void* data, std::size_t size, std::uint64_t seed, std::uint64_t* high,
                          std::uint64_t* low);
std::uint64_t wide_xxh3_64_secret(const void* data, std::size_t size, const void* secret, std::size_t secret_size);
void wide_xxh3_128_secret(const void* data, std::size_t size, const void* secret, std::size_t secret_size,
                          std::uint64_t* high, std::uint64_t* low);
void wide_xxh3_64_update(void* state, const void* data, std::size_t size);
void wide_xxh3_128_update(void* state, const void* data, std::size_t size);

}  // namespace tessmar::xxhash::internal
