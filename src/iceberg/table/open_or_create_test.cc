/*
 * Runs opening and creating against real temporary folders and checks which table comes back. The
 * calls ask for another format version than the one stored, so UUID and version together tell an
 * existing table from a new one, and a counter in the callback shows whether a second look took
 * place.
 */
#include "iceberg/table/open_or_create.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "datatype/datatype.h"
#include "field/field.h"
#include "holder/buffer.h"
#include "local/local_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg {
namespace {

namespace stdfs = std::filesystem;

// Empties the folder on entry and removes it on exit. The process id keeps test processes running
// side by side apart; clearing first covers leftovers under a reused id.
struct Scratch {
  Scratch() : path(stdfs::temp_directory_path() / ("iceberg_open_or_create_" + std::to_string(::getpid()))) {
    stdfs::remove_all(path);
    stdfs::create_directories(path);
  }
  ~Scratch() { stdfs::remove_all(path); }
  stdfs::path path;
};

// A new handle for each call, as opening and creating take theirs by move.
iobase::IOBase folder(const stdfs::path& at) {
  return iobase::IOBase(std::make_unique<local::LocalFolder>(*Url::from_path(at.string() + "/")));
}

Field schema() {
  return Field("row", *DataType::new_struct({Field(SmallString("a"), DataType(DataTypeTag::Int64), true)}), false);
}

TEST(IcebergOpenOrCreate, ALostCreationRaceAnswersTheWinner) {
  Scratch scratch;
  // The caller found no table; the winner's version 1 lands before the
  // caller's own write.
  auto found = Table::open(folder(scratch.path));
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(std::holds_alternative<Table::NoTable>(*found));
  // V1 here and V2 in the losing call: V1 in the answer shows that the winner's metadata was read.
  auto winner = Table::create(folder(scratch.path), FormatVersion::V1, schema(), PartitionSpec{});
  ASSERT_TRUE(winner.ok());

  int reopened = 0;
  auto adopted = create_or_adopt(std::move(std::get<Table::NoTable>(*found).root), FormatVersion::V2, schema(),
                                 PartitionSpec{}, [&]() -> Result<iobase::IOBase> {
                                   ++reopened;
                                   return folder(scratch.path);
                                 });
  ASSERT_TRUE(adopted.ok()) << adopted.error().display();
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(adopted->metadata().table_uuid, winner->metadata().table_uuid);
  EXPECT_EQ(adopted->metadata().format_version, FormatVersion::V1);
}

TEST(IcebergOpenOrCreate, OtherCreationErrorsAreNotAdopted) {
  // A container without a URL cannot be created in: no second look.
  int reopened = 0;
  auto refused = create_or_adopt(iobase::IOBase(holder::Buffer()), FormatVersion::V2, schema(), PartitionSpec{},
                                 [&]() -> Result<iobase::IOBase> {
                                   ++reopened;
                                   return Error::conflict("x", "x", "x");
                                 });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(reopened, 0);

  Scratch scratch;
  // No race takes place, so the null callback is not called.
  auto opened = open_or_create(folder(scratch.path), FormatVersion::V1, schema(), PartitionSpec{}, nullptr);
  ASSERT_TRUE(opened.ok());
  // Asking for V3 does not upgrade a stored V1 table; the version counts only on creation.
  auto again = open_or_create(folder(scratch.path), FormatVersion::V3, schema(), PartitionSpec{}, nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->metadata().table_uuid, opened->metadata().table_uuid);
  EXPECT_EQ(again->metadata().format_version, FormatVersion::V1);
}

}  // namespace
}  // namespace tessmar::iceberg
