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
#include "uri/path.h"
#include "uri/pattern.h"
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
    // A plain name's location is the one the whole path parses to.
    if (told_copy) EXPECT_EQ(*(*child)->url(), *Url::from_path(dir_ + "/" + *told_copy)) << segment;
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

// A recursive glob passes leaves over by name before making them; it keeps
// exactly what testing every made item against the whole pattern keeps:
// links, entries whose names the location escapes, folders named like a
// match, hidden names and nested levels included.
TEST_F(LocalListingTest, GlobsKeepWhatTheWholePatternKeeps) {
  namespace fs = std::filesystem;
  for (const char* folder : {"a", "a/b", "a/b/c", "x.csv", ".hid", "a/b/empty"}) fs::create_directory(dir_ + "/" + folder);
  for (const char* file : {"r.csv", "r.txt", "a/1.csv", "a/2.CSV", "a/b/3.csv", "a/b/c/4.csv", "a/b/c/f1.txt",
                           "x.csv/in.csv", ".hid/h.csv", ".top.csv", "a/sp ace.csv", "a/100%.csv", "a/caf\xc3\xa9.csv",
                           "a/[x].csv", "a/f2.txt"}) {
    std::ofstream(dir_ + "/" + file) << "x";
  }
  fs::create_symlink(dir_ + "/r.csv", dir_ + "/a/link.csv");
  fs::create_symlink(dir_ + "/a", dir_ + "/a/b/loop.csv");
  const LocalFolder root(*Url::from_path(dir_ + "/"));
  for (const std::string pattern : {"**/*.csv", "**/*.txt", "**/f?.txt", "**/[ab3]*", "**/*", "**/x.csv", "*/*.csv",
                                    "**/**", "**/b/*.csv"}) {
    for (const bool include_private : {false, true}) {
      std::vector<std::string> expected;
      iobase::ChildListing all = root.children(true, include_private);
      const std::vector<std::string_view> pieces = uri::path::segments(pattern);
      for (;;) {
        auto item = all->next();
        ASSERT_TRUE(item.ok()) << item.error().display();
        if (!item->has_value()) break;
        const auto below = (*item)->url()->relative_to(root.location());
        if (below && uri::pattern::segments_match(*below, pieces)) expected.push_back(*(*item)->url_text());
      }
      std::vector<std::string> got;
      auto globbed = root.glob(pattern, include_private);
      ASSERT_TRUE(globbed.ok()) << globbed.error().display();
      for (;;) {
        auto item = (*globbed)->next();
        ASSERT_TRUE(item.ok()) << item.error().display();
        if (!item->has_value()) break;
        got.push_back(*(*item)->url_text());
      }
      EXPECT_EQ(got, expected) << pattern << " include_private=" << include_private;
      EXPECT_FALSE(expected.empty()) << pattern;
    }
  }
  // Passing over by name inside a walk still enters every folder.
  iobase::ChildListing walk = root.children(true, false);
  std::vector<std::string> leaves;
  for (;;) {
    if (const auto name = walk->next_plain_leaf_name()) {
      leaves.emplace_back(*name);
      ASSERT_EQ(walk->advance_by(1), 0u);
      continue;
    }
    auto item = walk->next();
    ASSERT_TRUE(item.ok());
    if (!item->has_value()) break;
  }
  // (a leaf right after a level ends is made: the pull that closes the level reaches it)
  EXPECT_EQ(leaves, (std::vector<std::string>{"1.csv", "2.CSV", "3.csv", "4.csv", "f1.txt", "f2.txt", "r.txt", "in.csv"}));
}

}  // namespace
}  // namespace tessmar::local
