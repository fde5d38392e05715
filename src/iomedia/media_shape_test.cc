// What record media answer about the shape of what they wrap: sizes, whether
// it is a container, and the partition pairs of its location.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "holder/buffer.h"
#include "holder/io_base.h"
#include "iomedia/media_handles.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iomedia {
namespace {

using iobase::IOBase;
namespace stdfs = std::filesystem;

IOBase folder_at(const stdfs::path& path) {
  return IOBase(std::make_unique<local::LocalFolder>(*Url::from_path(path.string())));
}

IOBase file_at(const stdfs::path& path) { return IOBase(*local::LocalFile::from_path(path.string())); }

TEST(MediaShapeTest, SizesRolesAndPartitionsComeFromTheWrappedHandle) {
  // The process id keeps runs going on at the same time apart, and the removal below clears what
  // an earlier process with the same id may have left.
  const stdfs::path root = stdfs::temp_directory_path() / ("tessmar-shape-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const stdfs::path leaf = root / "year=2024" / "month=05" / "part.parquet";
  stdfs::create_directories(leaf.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the four bytes are in
  // the file before a handle asks for its size.
  std::ofstream(leaf, std::ios::binary) << "PAR1";

  struct {
    const char* name;
    IOBase inner;
    bool dir;
    std::uint64_t size;
  } cases[] = {
      {"folder", folder_at(root), true, 0},
      {"file", file_at(leaf), false, 4},
      {"missing", file_at(root / "nothing.parquet"), false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the move below, since c.inner must not be asked once the medium has taken it;
    // the table is not const for the same reason.
    const std::uint64_t inner_capacity = c.inner.capacity();
    Media media = Media::parquet_with_default_options(std::move(c.inner));
    EXPECT_EQ(media.is_container(), c.dir);
    EXPECT_EQ(media.size(), c.size);
    EXPECT_EQ(media.capacity(), inner_capacity);
    EXPECT_EQ(media.is_empty(), c.size == 0);
  }

  Media partitioned = Media::parquet_with_default_options(file_at(leaf));
  // A "key=value" directory gives a pair, outermost first; "05" stays text and keeps its zero, and
  // "part.parquet" has no "=" and adds none.
  EXPECT_EQ(partitioned.partitions(),
            (std::vector<iobase::PartitionPair>{{"year", "2024"}, {"month", "05"}}));
  // A handle without a location spells none.
  EXPECT_TRUE(Media::parquet_with_default_options(IOBase(holder::Buffer("PAR1"))).partitions().empty());
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace tessmar::iomedia
