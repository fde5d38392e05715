// Zip member locations mounted from local archive files: the root, members,
// nested archives and the refusals of the location table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "holder/io_base.h"
#include "local/local_file.h"
#include "local/local_path.h"
#include "uri/uri.h"
#include "zip/mount.h"
#include "zip/path.h"

namespace tessmar::zip {
namespace {

using iobase::IOBase;

class MountLocation : public ::testing::Test {
 protected:
  // Builds a real a.zip on disk through one root handle. The tests then reach it by URL, not
  // through that handle, so the members have to be flushed first.
  void SetUp() override {
    // The process id keeps test processes running at once out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("mount-location-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    archive_ = Url::from_path((dir_ / "a.zip").string()).value();
    IOBase root = mount_handle(IOBase(local::LocalPath::from_url(archive_).value()));
    // The second member lies in an archive that is itself a member, so writing it makes in.zip
    // inside a.zip. Both leaves are named x.csv and differ in content, which shows which archive a
    // read ended up in.
    for (const auto& [member, bytes] : {std::pair{"dir/x.csv", "outer"}, std::pair{"in.zip//x.csv", "inner"}}) {
      Result<IOBase> leaf = resolve_member_path_in(*root.joinpath(""), member);
      ASSERT_TRUE(leaf.ok()) << leaf.error().display();
      ASSERT_TRUE(leaf->write_bytes(bytes).ok());
      ASSERT_TRUE(leaf->flush().ok());
    }
    ASSERT_TRUE(root.flush().ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The suffix is empty or starts with '#', so it adds a fragment to the archive's URL.
  Result<IOBase> mount(std::string_view suffix) { return mount_location(*Url::parse(archive_.text() + std::string(suffix))); }

  std::filesystem::path dir_;
  Url archive_ = Url::parse("file:///").value();
};

// Any other kind of handle gives "?", which cannot pass for the "" of a root.
std::string member_of(const IOBase& handle) {
  if (const ZipPath* path = handle.as_zip_path()) return path->path();
  if (const ZipFolder* folder = handle.as_zip_folder()) return folder->path();
  return "?";
}

TEST_F(MountLocation, RootsMembersAndNestedArchives) {
  // No fragment and an empty fragment both name the root.
  for (std::string_view suffix : {"", "#"}) {
    Result<IOBase> root = mount(suffix);
    ASSERT_TRUE(root.ok()) << suffix;
    EXPECT_EQ(member_of(*root), "");
    EXPECT_EQ(root->kind(), IOKind::Directory);
  }
  EXPECT_EQ(mount("#dir/x.csv")->read_bytes().value(), "outer");
  EXPECT_EQ(mount("#in.zip//x.csv")->read_bytes().value(), "inner");
  // The trailing "//" mounts in.zip, so the member path starts again at "" instead of staying
  // "in.zip".
  Result<IOBase> nested = mount("#in.zip//");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(member_of(*nested), "");
  iobase::ChildListing listing = nested->children(false, false);
  iobase::ListingItem first = iobase::fused_next(listing);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->read_bytes().value(), "inner");
  // A member that does not exist still mounts without error; its absence shows in the kind.
  EXPECT_EQ(mount("#missing.csv")->kind(), IOKind::Unknown);
}

TEST_F(MountLocation, Refusals) {
  const Error remote = mount_location(Url::parse("s3://bucket/a.zip#x.csv").value()).error();
  const err::Unsupported* unsupported = remote.as<err::Unsupported>();
  ASSERT_NE(unsupported, nullptr) << remote.display();
  EXPECT_EQ(unsupported->filesystem, "s3");
  EXPECT_NE(remote.display().find("mounting a zip archive from a location this backend cannot hold"),
            std::string::npos);
  // The escape decodes to the single byte 0xC3, which opens a two-byte UTF-8 sequence and lacks
  // its second byte.
  Result<IOBase> undecodable = mount("#%C3");
  ASSERT_FALSE(undecodable.ok());
  EXPECT_NE(undecodable.error().display().find("percent escapes must decode to UTF-8"), std::string::npos)
      << undecodable.error().display();
}

}  // namespace
}  // namespace tessmar::zip
