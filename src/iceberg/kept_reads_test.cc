#include "iceberg/kept_reads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessmar::iceberg {
namespace {

TEST(IcebergKeptReads, AnswersOnlyTheSameBytesAtTheSamePlace) {
  KeptReads<int> kept(2, 8);
  kept.keep("a", "bytes", std::make_shared<const int>(1));
  ASSERT_NE(kept.find("a", "bytes"), nullptr);
  EXPECT_EQ(*kept.find("a", "bytes"), 1);
  EXPECT_EQ(kept.find("a", "bytez"), nullptr);
  EXPECT_EQ(kept.find("a", "byte"), nullptr);
  EXPECT_EQ(kept.find("b", "bytes"), nullptr);

  // A new answer at a place replaces the old one; the oldest leaves first.
  kept.keep("a", "other", std::make_shared<const int>(2));
  EXPECT_EQ(kept.find("a", "bytes"), nullptr);
  kept.keep("b", "b", std::make_shared<const int>(3));
  kept.keep("c", "c", std::make_shared<const int>(4));
  EXPECT_EQ(kept.find("a", "other"), nullptr);
  EXPECT_NE(kept.find("b", "b"), nullptr);
  EXPECT_NE(kept.find("c", "c"), nullptr);

  // Files past the size bound are never kept.
  kept.keep("d", "123456789", std::make_shared<const int>(5));
  EXPECT_EQ(kept.find("d", "123456789"), nullptr);
}

}  // namespace
}  // namespace tessmar::iceberg
