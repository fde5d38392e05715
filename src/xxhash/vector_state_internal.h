// The vector registers' state after a call into the hashing library.
#pragma once

#include <cstddef>

namespace tessmar::xxhash::internal {

/// The length past which the library's one-shot XXH3 forms run their
/// vectorised loop.
inline constexpr std::size_t kVectorLoopAfter = 240;

/// Clears the upper halves of the AVX registers after the library's
/// vectorised XXH3 loop. The shared libxxhash of the distributions returns
/// from its AVX2 loops without `vzeroupper`, so the halves stay dirty and
/// every SSE instruction run after it (the interpreter's, ours) pays a merge
/// with them until something clears them: a one-shot digest of 1 KiB took
/// twice as long, end to end, as the loop alone.
inline void settle_vector_state() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) __asm__ volatile("vzeroupper");
#endif
}

/// `settle_vector_state` after a one-shot digest of `size` bytes, which runs
/// the vectorised loop only past `kVectorLoopAfter`.
inline void settle_after_oneshot(std::size_t size) {
  if (size > kVectorLoopAfter) settle_vector_state();
}

}  // namespace tessmar::xxhash::internal
