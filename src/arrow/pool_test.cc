#include "arrow/pool.h"

#include <arrow/memory_pool.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessmar
