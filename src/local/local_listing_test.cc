#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "holder/io_base.h"
#include "iobase/hierarchy/listing.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::local {
namespace {

class LocalListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/local_listing_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  iobase::ChildListing listing() const {
    const LocalFolder folder(*Url::from_path(dir_ + "/"));
    return folder.children(false, false);
  }

  std::string dir_;
};

std::string last_segment(const iobase::IOBase& child) {
  const std::string text = *child.url_text();
  return text.substr(text.rfind('/') + 1);
}

// A name told before the pull is the one the pulled handle's location ends
// with; names the location escapes are not told.
TEST_F(LocalListingTest, PlainNamesAreTheLocationsLastSegment) {
  const std::pair<std::string, bool> names[] = {
      {"00001-4c7d9014.metadata.json", true}, {"snap-1.avro", true}, {"a b.txt", false},
      {"100%.txt", false},                    {"x\\y", false},       {"caf\xc3\xa9", false},
      {"sub", true},                          {".hidden", false},
  };
  for (const auto& [name, plain] : names) {
    if (name == "sub") {
      std::filesystem::create_directory(dir_ + "/" + name);
    } else {
      std::ofstream(dir_ + "/" + name) << "x";
    }
  }
  iobase::ChildListing children = listing();
  std::vector<std::string> seen;
  while (true) {
    const std::optional<std::string_view> told = children->next_plain_name();
    const std::optional<std::string> told_copy = told ? std::optional<std::string>(std::string(*told)) : std::nullopt;
    auto child = children->next();
    ASSERT_TRUE(child.ok()) << child.error().display();
    if (!child->has_value()) {
      EXPECT_FALSE(told_copy.has_value());
      break;
    }
    const std::string segment = last_segment(**child);
    seen.push_back(segment);
    if (told_copy) EXPECT_EQ(*told_copy, segment);
    for (const auto& [name, plain] : names) {
      if (told_copy && *told_copy == name) EXPECT_TRUE(plain) << name;
      if (!told_copy && segment == name) EXPECT_FALSE(plain) << name;
    }
  }
  EXPECT_EQ(seen.size(), std::size(names) - 1);  // the private name is not listed

  // Passing an item over by its name skips exactly that item.
  iobase::ChildListing skipping = listing();
  ASSERT_EQ(skipping->next_plain_name(), std::optional<std::string_view>("00001-4c7d9014.metadata.json"));
  EXPECT_EQ(skipping->advance_by(1), 0u);
  auto after = skipping->next();
  ASSERT_TRUE(after.ok() && after->has_value());
  EXPECT_EQ(last_segment(**after), seen[1]);
}

}  // namespace
}  // namespace tessmar::local
