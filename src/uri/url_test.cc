#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "mime_type/mime_type.h"
#include "uri/uri.h"

namespace tessmar {
namespace {

std::string cwd_url() {
  char cwd[4096];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  return Url::from_path(cwd)->text();
}

std::string shown(const Result<Url>& url) { return url.ok() ? url->text() : url.error().display(); }

TEST(LocatorTest, EveryNameLocatesSomething) {
  const std::string here = cwd_url();
  const std::pair<const char*, std::string> cases[] = {
      {"file:///tmp/x", "file:///tmp/x"},
      {"file:/tmp/x", "file:///tmp/x"},
      {"s3://b/k?x#y", "s3://b/k?x#y"},
      {"file:x.csv", here + "/x.csv"},
      {"file:x.csv?q#f", here + "/x.csv?q#f"},
      {"urn:isbn:0451", here + "/isbn/0451"},
      {"arn:aws:s3:::my-bucket/dir/k.csv", "s3://my-bucket/dir/k.csv"},
      {"https:a", "invalid url expression at byte 6: URL requires hierarchical authority syntax and non-file URLs "
                  "require a host"},
      {"urn:a:x", "invalid urn expression at byte 5: URN namespace must contain between 2 and 32 ASCII characters"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(Uri::parse(text)->locator()), expected) << text;
  const std::string parent = Uri::parse(here)->parent()->display();
  EXPECT_EQ(shown(Uri::parse("file:../x")->locator()), (parent == "file:///" ? "file://" : parent) + "/x");
  EXPECT_EQ(Uri::parse("file:x.csv")->locator()->uri().path().back(), 'v');
}

TEST(UrlTest, JoinsOfTextAndOfLocalPaths) {
  const Url data = *Url::parse("file:///data");
  EXPECT_EQ(data.join_path("x y").error().display(),
            "invalid uri path expression at byte 7: character is not permitted in this URI component");
  EXPECT_EQ(shown(data.join_path("x%20y")), "file:///data/x%20y");
  EXPECT_EQ(shown(data.join_local_path("x y")), "file:///data/x%20y");
  EXPECT_EQ(shown(data.join_local_path("/tmp/a")), "file:///tmp/a");
  EXPECT_EQ(shown(data.join_local_path("sub/../b")), "file:///data/b");
  EXPECT_EQ(shown(data.join_local_path("./c")), "file:///data/c");
  EXPECT_EQ(shown(data.join_local_path("a%b//c/")), "file:///data/a%25b/c");
  EXPECT_EQ(data.join_local_path("\xFF").error().display(),
            "invalid path expression at byte 0: file path must be valid UTF-8");
  EXPECT_EQ(shown(Url::parse("s3://b/a")->join_path("/x")), "s3://b/x");
}

TEST(UrlTest, PasswordsBoundPathsAndFragments) {
  auto without = [](std::string_view text) { return Url::without_password(*Url::parse(text)).text(); };
  EXPECT_EQ(without("abfss://fs:secret@acct.dfs.core.windows.net/a?x#y"), "abfss://fs@acct.dfs.core.windows.net/a");
  EXPECT_EQ(without("abfss://:secret@acct.dfs.core.windows.net/a"), "abfss://acct.dfs.core.windows.net/a");
  EXPECT_EQ(without("s3://key:secret@b/k?x"), "s3://b/k");
  EXPECT_EQ(without("s3://user@b/k?x"), "s3://user@b/k?x");
  EXPECT_EQ(without("s3://b/k?x"), "s3://b/k?x");

  EXPECT_EQ(shown(Url::bound("mock", "a b/c.txt")), "mock://bound/a%20b/c.txt");
  EXPECT_EQ(shown(Url::bound("my_fs", "x")), "fs://bound/x");
  EXPECT_EQ(shown(Url::bound("Mem", "s3://user:pw@h/k")), "mem://bound/s3%3A//%2A%2A%2A%40h/k");
  // A mask that would take the pieces after it is made piece by piece: the leaf stays named.
  EXPECT_EQ(shown(Url::bound("mem", "root/b=x_token=1/leaf.arrows")), "mem://bound/root/b=x_token=%2A%2A%2A/leaf.arrows");

  Url zip = *Url::parse("file:///a.zip");
  ASSERT_TRUE(zip.set_fragment("dir/m e.csv").ok());
  EXPECT_EQ(zip.text(), "file:///a.zip#dir/m%20e.csv");
  ASSERT_TRUE(zip.set_fragment(std::nullopt).ok());
  EXPECT_EQ(zip.text(), "file:///a.zip");
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

TEST(UrlGlobTest, GlobPartsAndRecursion) {
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"s3://b/data/2024/*.csv", "s3://b/data/2024", "*.csv"},
      {"s3://b/*.csv", "s3://b/", "*.csv"},
      {"s3://b/data/*/x/*.csv", "s3://b/data", "*/x/*.csv"},
      {"s3://b/data/**/", "s3://b/data", "**"},
      {"s3://b/data/x.csv?v=1", "s3://b/data/x.csv?v=1", std::nullopt},
      {"s3://b/a*/c?v=1", "s3://b/?v=1", "a*/c"},
  };
  for (const auto& [text, root, pattern] : cases) {
    auto [got_root, got_pattern] = Url::parse(text)->glob_parts();
    EXPECT_EQ(got_root.text(), root) << text;
    EXPECT_EQ(got_pattern, pattern) << text;
  }
  EXPECT_TRUE(Url::parse("s3://b/data/**/x.csv")->is_recursive_glob());
  EXPECT_FALSE(Url::parse("s3://b/data/a**b/x")->is_recursive_glob());
  EXPECT_FALSE(Url::parse("s3://b/data/*")->is_recursive_glob());
}

TEST(UrlGlobTest, ManyRecursiveSegmentsStayPolynomial) {
  std::string path = "s3://b";
  for (int i = 0; i < 40; ++i) path += "/s" + std::to_string(i);
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "**/";
  EXPECT_FALSE(Url::parse(path)->matches(pattern + "nothing"));
  EXPECT_TRUE(Url::parse(path)->matches(pattern + "s39"));
}

TEST(UrlPartitionTest, ReadAndAdd) {
  const Url url = *Url::parse("s3://b/lake/a=1/a=2/x");
  EXPECT_EQ(url.partition("a"), "1");
  EXPECT_EQ(url.partition("A"), std::nullopt);
  const std::pair<const char*, std::string> adds[] = {
      {"s3://b/lake", "s3://b/lake/year=2024"},
      {"s3://b/lake/", "s3://b/lake/year=2024"},
      {"s3://b", "s3://b/year=2024"},
  };
  for (const auto& [base, expected] : adds) EXPECT_EQ(shown(Url::parse(base)->with_partition("year", "2024")), expected);
  const Url lake = *Url::parse("s3://b/lake");
  EXPECT_EQ(shown(lake.with_partition("year", "")), "s3://b/lake/year=");
  EXPECT_EQ(shown(lake.with_partition("year", "2024/06")), "s3://b/lake/year=2024/06");
  EXPECT_EQ(shown(lake.with_partition("/etc", "1")), "s3://b/lake/etc=1");
  const char* dot = "a dot segment addresses a directory rather than naming a resource";
  EXPECT_EQ(shown(lake.with_partition("year", "2024/..")), std::string("invalid uri path expression at byte 10: ") + dot);
  EXPECT_EQ(shown(lake.with_partition("x", "/../../etc")), std::string("invalid uri path expression at byte 3: ") + dot);
  EXPECT_EQ(shown(lake.with_partition("..", "x")), "s3://b/lake/..=x");
  EXPECT_FALSE(lake.with_partition("year", "a b").ok());
}

TEST(UrlEditTest, NarrowedFileNameEdits) {
  Url url = *Url::parse("s3://b");
  ASSERT_TRUE(url.with_file_name("y.json").ok());
  EXPECT_EQ(url.text(), "s3://b/y.json");
  ASSERT_TRUE(url.with_extension("csv").ok());
  ASSERT_TRUE(url.with_stem("z").ok());
  EXPECT_EQ(url.text(), "s3://b/z.csv");
  EXPECT_FALSE(url.with_file_name("a/b").ok());
  EXPECT_EQ(url.text(), "s3://b/z.csv");
}

TEST(UrlLocalTest, MimeTypeWithoutStorage) {
  EXPECT_EQ(Url::parse("s3://b/x.parquet")->local_mime_type().as_str(), "application/vnd.apache.parquet");
  EXPECT_EQ(Url::parse("s3://b/x")->local_mime_type().as_str(), "application/octet-stream");
  EXPECT_EQ(Url::parse("file:///")->local_mime_type().as_str(), "inode/directory");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/x.unknownext")->local_mime_type().as_str(), "inode/file");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/X.JSON")->local_mime_type().as_str(), "application/json");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/x.json/")->local_mime_type().as_str(), "application/json");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/x.json/.")->local_mime_type().as_str(), "application/json");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/x.json/..")->local_mime_type().as_str(), "inode/file");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/.json")->local_mime_type().as_str(), "inode/file");
  EXPECT_EQ(Url::parse("file:///nonexistent-h31/a.")->local_mime_type().as_str(), "inode/file");
  EXPECT_TRUE(Url::parse("file:///")->exists());
  EXPECT_FALSE(Url::parse("file:///nonexistent-h31")->exists());
  EXPECT_FALSE(Url::parse("s3://b/")->exists());
}

TEST(UrlPartitionTest, AnyAddedPairStaysBelowTheReceiver) {
  std::mt19937 rng(7);
  const std::string alphabet = "a./=%2E";
  auto draw = [&] {
    std::string out;
    for (std::size_t n = rng() % 9; n > 0; --n) out += alphabet[rng() % alphabet.size()];
    return out;
  };
  const Url base = *Url::parse("s3://b/lake/t");
  for (int i = 0; i < 5000; ++i) {
    const std::string column = draw(), value = draw();
    auto added = base.with_partition(column, value);
    if (added.ok()) EXPECT_TRUE(added->relative_to(base).has_value()) << column << "=" << value << " " << added->text();
  }
}

}  // namespace
}  // namespace tessmar
