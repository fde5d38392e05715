#include "serie/record_pool.h"

#include <array>
#include <cstdint>

namespace tessmar::serie {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Reused blocks would hide a use after free from the address sanitizer.
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

// Size classes of 16 bytes up to 256; a thread keeps at most `kKept` blocks
// of a class, so what it holds stays small.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 16;
constexpr std::uint32_t kKept = 1024;

struct Block {
  Block* next;
};

struct Kept {
  std::array<Block*, kClasses> head{};
  std::array<std::uint32_t, kClasses> count{};
  ~Kept();
};

// Set once this thread's blocks are freed: a record freed later on the way
// out of the thread goes straight to the heap.
thread_local bool g_gone = false;
thread_local Kept g_kept;

Kept::~Kept() {
  g_gone = true;
  for (Block*& first : head) {
    while (first != nullptr) {
      Block* block = first;
      first = block->next;
      ::operator delete(block);
    }
  }
}

std::size_t class_of(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }

}  // namespace

void* take_record_block(std::size_t size) {
  const std::size_t c = class_of(size);
  if (!kKeepBlocks || c >= kClasses) return ::operator new(size);
  if (!g_gone) {
    Kept& kept = g_kept;
    if (Block* block = kept.head[c]) {
      kept.head[c] = block->next;
      --kept.count[c];
      return block;
    }
  }
  // Every block of a class is as large as its largest size, so any of them serves.
  return ::operator new((c + 1) * kGrain);
}

void give_record_block(void* block, std::size_t size) noexcept {
  const std::size_t c = class_of(size);
  if (kKeepBlocks && c < kClasses && !g_gone) {
    Kept& kept = g_kept;
    if (kept.count[c] < kKept) {
      auto* kept_block = static_cast<Block*>(block);
      kept_block->next = kept.head[c];
      kept.head[c] = kept_block;
      ++kept.count[c];
      return;
    }
  }
  ::operator delete(block);
}

}  // namespace tessmar::serie
