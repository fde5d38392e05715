/*
 * Checks the exact bytes the properties writer stores, and that a refused write changes nothing.
 */
#include "iceberg/catalog/properties.h"

#include <gtest/gtest.h>

#include "holder/buffer.h"

namespace tessmar::iceberg::catalog {
namespace {

TEST(IcebergCatalogProperties, WritesTheDocumentWholeInTheGivenOrder) {
  const struct {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string bytes;
  } cases[] = {
      {{{"owner", "x"}}, R"({"properties":{"owner":"x"}})"},
      {{}, R"({"properties":{}})"},
      {{{"z", "1"}, {"a", "\"q\""}}, R"({"properties":{"z":"1","a":"\"q\""}})"},
  };
  for (const auto& c : cases) {
    holder::Buffer buffer;
    // The old content is longer than the documents written over it, so a write that did not
    // shorten the buffer would leave a visible tail.
    ASSERT_TRUE(buffer.write_bytes("a longer document that is replaced whole").ok());
    ASSERT_TRUE(write_properties(buffer, c.pairs).ok());
    EXPECT_EQ(*buffer.read_bytes(), c.bytes);
  }
  // A repeated key is refused and the stored document stays as it was.
  holder::Buffer kept;
  ASSERT_TRUE(kept.write_bytes("before").ok());
  // The repeated a comes last, after two acceptable pairs, so a writer that stored pairs as it
  // went would already have replaced "before".
  const Status refused = write_properties(kept, {{"a", "1"}, {"b", "2"}, {"a", "3"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("mapping contains a duplicate key"), std::string::npos);
  EXPECT_EQ(*kept.read_bytes(), "before");
}

}  // namespace
}  // namespace tessmar::iceberg::catalog
