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

// Trivially destructible, so reading it costs one lookup of the thread's
// storage and no guard; `Reaper` frees the blocks at thread exit.
struct Kept {
  std::array<Block*, kClasses> head;
  std::array<std::uint32_t, kClasses> count;
  bool armed;   // the reaper will free what is kept
  bool reaped;  // it has: nothing more is kept on this thread
};

thread_local Kept g_kept{};

struct Reaper {
  bool armed = false;
  ~Reaper() {
    if (!armed) return;
    Kept& kept = g_kept;
    kept.armed = false;
    kept.reaped = true;
    for (Block*& first : kept.head) {
      while (first != nullptr) {
        Block* block = first;
        first = block->next;
        ::operator delete(block);
      }
    }
  }
};

// Reached once per thread, by the first block kept, which sets its destructor to run at thread exit.
thread_local Reaper g_reaper;

std::size_t class_of(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }

}  // namespace

void* take_record_block(std::size_t size) {
  const std::size_t c = class_of(size);
  if (!kKeepBlocks || c >= kClasses) return ::operator new(size);
  {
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
  if (kKeepBlocks && c < kClasses) {
    Kept& kept = g_kept;
    if (!kept.armed && !kept.reaped) {
      g_reaper.armed = true;
      kept.armed = true;
    }
    if (kept.armed && kept.count[c] < kKept) {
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
