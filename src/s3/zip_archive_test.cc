// A zip archive kept in an object of a store: members written through the
// zip handles go up with each write-back, a removal shrinks the object (its
// truncation), and handles over a fresh path handle read every member back.
// It needs a store: TESSMAR_TEST_S3_ENDPOINT names one that takes the keys
// "testing", TESSMAR_TEST_ZIP_OBJECT the object. The Python suite starts moto,
// runs this test against it and reads the object with zipfile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "holder/io_base.h"
#include "s3/file/s3_file.h"
#include "s3/file/s3_path.h"
#include "s3/options.h"
#include "zip/mount.h"

namespace tessmar::s3 {
namespace {

using iobase::IOBase;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string shown(const Error& error) {
  if (const auto* io = error.as<err::Io>()) return io->error.display();
  return error.display();
}

StoreOptions store_options(const std::string& endpoint) {
  auto options = StoreOptions::from_properties({{"endpoint", endpoint},
                                                {"access_key_id", "testing"},
                                                {"secret_access_key", "testing"},
                                                {"region", "us-east-1"}},
                                               Trust::Trusted);
  EXPECT_TRUE(options.ok()) << shown(options.error());
  return std::move(options).value();
}

// A new handle of the object, with a client of its own.
IOBase object(const std::string& location, const std::string& endpoint) {
  auto file = S3File::from_location(location, store_options(endpoint));
  EXPECT_TRUE(file.ok()) << shown(file.error());
  return IOBase(std::move(file).value());
}

std::uint64_t stored_size(const std::string& location, const std::string& endpoint) {
  return object(location, endpoint).size();
}

// Bytes that deflate barely shortens, so removing them shrinks the archive.
std::string noise(std::size_t length) {
  std::string out(length, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

TEST(ZipArchiveInAnObject, WrittenShrunkAndReadBack) {
  const auto endpoint = variable("TESSMAR_TEST_S3_ENDPOINT");
  const auto location = variable("TESSMAR_TEST_ZIP_OBJECT");
  if (!endpoint || !location) GTEST_SKIP() << "no store named (tests/python/test_object_store.py runs this on moto)";

  std::map<std::string, std::string> members = {
      {"big.bin", noise(300000)}, {"data/a.csv", "id,px\n1,101.5\n"}, {"data/empty.txt", ""}, {"notes.txt", "kept"}};
  {
    IOBase root = zip::mount_handle(object(*location, *endpoint));
    for (const auto& [name, bytes] : members) {
      SCOPED_TRACE(name);
      auto member = root.joinpath(name);
      ASSERT_TRUE(member.ok()) << shown(member.error());
      const Status written = member->write_bytes(bytes);
      ASSERT_TRUE(written.ok()) << shown(written.error());
    }
  }
  const std::uint64_t whole = stored_size(*location, *endpoint);
  EXPECT_GT(whole, 300000u);
  {
    IOBase root = zip::mount_handle(object(*location, *endpoint));
    auto big = root.joinpath("big.bin");
    ASSERT_TRUE(big.ok()) << shown(big.error());
    const Status removed = big->remove(false);
    ASSERT_TRUE(removed.ok()) << shown(removed.error());
    const Status flushed = root.flush();
    ASSERT_TRUE(flushed.ok()) << shown(flushed.error());
  }
  members.erase("big.bin");
  EXPECT_LT(stored_size(*location, *endpoint), whole - 290000);

  // Read back through a path handle, which finds the object first.
  auto path = S3Path::from_location(*location, store_options(*endpoint));
  ASSERT_TRUE(path.ok()) << shown(path.error());
  IOBase root = zip::mount_handle(IOBase(std::move(path).value()));
  for (const auto& [name, bytes] : members) {
    auto member = root.joinpath(name);
    ASSERT_TRUE(member.ok()) << shown(member.error());
    auto read = member->read_bytes();
    ASSERT_TRUE(read.ok()) << name << ": " << shown(read.error());
    EXPECT_EQ(*read, bytes) << name;
  }
}

}  // namespace
}  // namespace tessmar::s3
