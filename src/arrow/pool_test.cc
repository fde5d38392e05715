/*
 * Checks which pool `memory_pool()` answers and how large blocks move between the retaining pool
 * and the base pool beneath it. The retaining pool's counters cover only blocks handed out at
 * retained sizes, while kept blocks still count as allocated in the base pool, so the tests read
 * both. The base pool is process-wide, so its count is compared with a value taken before the
 * scope opens. That final comparison has to come after the last scope ends, since only then do
 * kept blocks go back.
 */
#include "arrow/pool.h"

#include <arrow/memory_pool.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "arrow/testing_pool.h"

namespace tessmar {
namespace {

TEST(MemoryPoolTest, BuffersComeFromMimalloc) {
  arrow::MemoryPool* pool = memory_pool();
  EXPECT_EQ(pool->backend_name(), "mimalloc");
  uint8_t* data = nullptr;
  ASSERT_TRUE(pool->Allocate(4096, &data).ok());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
  pool->Free(data, 4096);
}

TEST(RetainedMemoryScopeTest, AnswersItsPoolOnTheScopedThreadOnly) {
  arrow::MemoryPool* const base = memory_pool();
  {
    const RetainedMemoryScope scope;
    arrow::MemoryPool* const retained = memory_pool();
    EXPECT_NE(retained, base);
    EXPECT_EQ(retained->backend_name(), "mimalloc");
    arrow::MemoryPool* other = nullptr;
    // The retained flag is thread-local, so a new thread starts without it even while this scope
    // lives. The join makes `other` safe to read.
    std::thread([&] { other = memory_pool(); }).join();
    EXPECT_EQ(other, base);
    {
      const RetainedMemoryScope nested;
      EXPECT_EQ(memory_pool(), retained);
    }
    EXPECT_EQ(memory_pool(), retained);
    // Declared before the override so that it outlives it; the override is also undone before the
    // scope ends.
    TestingPool testing;
    const ScopedMemoryPool overridden(&testing);
    EXPECT_EQ(memory_pool(), &testing);
  }
  EXPECT_EQ(memory_pool(), base);
}

TEST(RetainedMemoryScopeTest, HandsFreedLargeBlocksOutAgainAndReleasesThemAtTheEnd) {
  arrow::MemoryPool* const base = memory_pool();
  const std::int64_t before = base->bytes_allocated();
  {
    const RetainedMemoryScope scope;
    arrow::MemoryPool* pool = memory_pool();
    // Sizes of one class share a block; the first size of each row is freed,
    // the second allocated after it.
    struct Case {
      std::int64_t freed, asked;
      bool same;
    };
    // Kept blocks carry over from row to row, so order matters: the 2 MiB request is served by the
    // 3 MiB block kept from the row before. 100000 and 99000 both round up to 106496, in steps of
    // 8192.
    for (const Case c : {Case{65536, 65536, true}, Case{100000, 99000, true}, Case{3 << 20, (3 << 20) - 4096, true},
                         Case{1 << 20, 2 << 20, false}, Case{4096, 4096, false},
                         // A kept block up to twice the asked class serves it; a larger one does not.
                         Case{1 << 20, 600000, true}, Case{4 << 20, 1 << 20, false}}) {
      uint8_t* first = nullptr;
      ASSERT_TRUE(pool->Allocate(c.freed, &first).ok());
      std::memset(first, 1, static_cast<std::size_t>(c.freed));
      pool->Free(first, c.freed);
      uint8_t* second = nullptr;
      ASSERT_TRUE(pool->Allocate(c.asked, &second).ok());
      if (c.same) EXPECT_EQ(second, first) << c.freed << " then " << c.asked;
      // Below 65536 the base pool decides, and it may return the same address or another, so
      // neither is checked.
      if (!c.same && c.asked >= 65536) EXPECT_NE(second, first) << c.freed << " then " << c.asked;
      pool->Free(second, c.asked);
    }
    EXPECT_EQ(pool->bytes_allocated(), 0);
    EXPECT_GT(base->bytes_allocated(), before);
  }
  EXPECT_EQ(base->bytes_allocated(), before);
}

TEST(RetainedMemoryScopeTest, ReallocationKeepsTheBytes) {
  arrow::MemoryPool* const base = memory_pool();
  const std::int64_t before = base->bytes_allocated();
  {
    const RetainedMemoryScope scope;
    arrow::MemoryPool* pool = memory_pool();
    struct Case {
      std::int64_t from, to;
      bool in_place;
    };
    // Below the retained sizes, into them, within one class, across
    // classes, and back below.
    for (const Case c : {Case{1000, 5000, false}, Case{5000, 200000, false}, Case{70000, 72000, true},
                         Case{70000, 300000, false}, Case{300000, 70000, false}, Case{300000, 100, false}}) {
      uint8_t* data = nullptr;
      ASSERT_TRUE(pool->Allocate(c.from, &data).ok());
      std::vector<uint8_t> pattern(static_cast<std::size_t>(c.from));
      for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
      std::memcpy(data, pattern.data(), pattern.size());
      uint8_t* const old = data;
      ASSERT_TRUE(pool->Reallocate(c.from, c.to, &data).ok());
      if (c.in_place) EXPECT_EQ(data, old);
      const std::size_t kept = static_cast<std::size_t>(std::min(c.from, c.to));
      EXPECT_EQ(std::memcmp(data, pattern.data(), kept), 0) << c.from << " to " << c.to;
      // Writes the full new size, so a block left in place must really hold it.
      std::memset(data, 0, static_cast<std::size_t>(c.to));
      // The size passed picks the pool that frees, so it must be the new one.
      pool->Free(data, c.to);
    }
    EXPECT_EQ(pool->bytes_allocated(), 0);
  }
  EXPECT_EQ(base->bytes_allocated(), before);
}

TEST(RetainedMemoryScopeTest, BlocksFreedAfterTheLastScopeGoStraightBack) {
  arrow::MemoryPool* const base = memory_pool();
  const std::int64_t before = base->bytes_allocated();
  arrow::MemoryPool* pool = nullptr;
  uint8_t* data = nullptr;
  {
    const RetainedMemoryScope scope;
    pool = memory_pool();
    ASSERT_TRUE(pool->Allocate(1 << 20, &data).ok());
  }
  EXPECT_GT(base->bytes_allocated(), before);
  // With no scope left the block is not kept; the pool itself is never destroyed, so the pointer
  // still works.
  pool->Free(data, 1 << 20);
  EXPECT_EQ(base->bytes_allocated(), before);
}

}  // namespace
}  // namespace tessmar
