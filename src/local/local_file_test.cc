#include "local/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tessmar::local {
namespace {

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/local_file_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<LocalFile> file(const std::string& name) {
    auto made = LocalFile::from_path(dir_ + "/" + name);
    EXPECT_TRUE(made.ok());
    return std::move(*made);
  }
  std::uint64_t on_disk(const std::string& name) const {
    return std::filesystem::file_size(dir_ + "/" + name);
  }
  void store(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }

  std::string dir_;
};

// The capacity is bookkeeping: it grows to 64 KiB, then at least doubles,
// and the file on disk never holds more than its content.
TEST_F(LocalFileTest, CapacityGrowsWhileTheDiskHoldsTheContent) {
  auto handle = file("a/b/grow.bin");
  struct Step {
    std::uint64_t offset;
    std::uint64_t count;
    std::uint64_t capacity;
  };
  const Step steps[] = {{0, 10, 65536}, {65530, 6, 65536}, {99990, 10, 131072}, {299990, 10, 300000}};
  for (const Step& step : steps) {
    ASSERT_TRUE(handle->pwrite(step.offset, std::string(step.count, 'x')).ok());
    EXPECT_EQ(handle->capacity(), step.capacity) << step.offset;
    EXPECT_EQ(on_disk("a/b/grow.bin"), step.offset + step.count) << step.offset;
    EXPECT_TRUE(handle->dirty());
  }
  ASSERT_TRUE(handle->flush().ok());
  EXPECT_FALSE(handle->dirty());
  EXPECT_EQ(handle->capacity(), 300000u);
  ASSERT_TRUE(handle->reserve(10).ok());
  EXPECT_EQ(handle->capacity(), 300000u);
  ASSERT_TRUE(handle->reserve(400000).ok());
  EXPECT_EQ(handle->capacity(), 600000u);
  EXPECT_EQ(on_disk("a/b/grow.bin"), 300000u);
}

TEST_F(LocalFileTest, CutsAndGapsReadAsZeros) {
  store("t.bin", "0123456789");
  auto handle = file("t.bin");
  ASSERT_TRUE(handle->truncate(5).ok());
  ASSERT_TRUE(handle->truncate(8).ok());
  EXPECT_EQ(*handle->read_bytes(), std::string("01234\0\0\0", 8));
  ASSERT_TRUE(handle->close().ok());
  EXPECT_EQ(on_disk("t.bin"), 8u);
  auto fresh = file("gap.bin");
  ASSERT_TRUE(fresh->pwrite(100, "abcde").ok());
  EXPECT_EQ(fresh->size(), 105u);
  EXPECT_EQ(*fresh->read_range_bytes(0, 100), std::string(100, '\0'));
  auto empty = file("empty.bin");
  ASSERT_TRUE(empty->pwrite(50, "").ok());
  EXPECT_EQ(empty->size(), 50u);
}

TEST_F(LocalFileTest, MissingFilesReadAsNothingAndAreCreatedByWrites) {
  auto handle = file("missing.bin");
  char buffer[8];
  EXPECT_EQ(*handle->pread(0, buffer), 0u);
  ASSERT_TRUE(handle->open().ok());
  EXPECT_FALSE(handle->opened());
  EXPECT_EQ(handle->size(), 0u);
  EXPECT_EQ(*handle->read_bytes(), "");
  EXPECT_EQ(handle->pread_exact(4, buffer).error().as<err::Io>()->error.display(), "expected 8 bytes at offset 4, got 0");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.bin"));
  auto cut = file("x/y/zero.bin");
  ASSERT_TRUE(cut->truncate(0).ok());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/x/y/zero.bin"));
  // A whole value for a missing file (its parents too) lands under its name
  // with the mode a plain creation gives, and nothing beside it.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto whole = file("p/q/new.bin");
  ASSERT_TRUE(whole->replace_whole("fresh").ok());
  EXPECT_EQ(*file("p/q/new.bin")->read_bytes(), "fresh");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/p/q/new.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/p/q"), std::filesystem::directory_iterator()), 1);
}

// A folder at the path is no file: its reads and its size lookup fail with
// the is-a-directory kind, never as no bytes.
TEST_F(LocalFileTest, AFolderIsNoFileToRead) {
  std::filesystem::create_directories(dir_ + "/folder");
  auto handle = file("folder");
  char buffer[4];
  const auto is_directory = [](const Error& error) {
    return error.as<err::Io>() != nullptr && error.as<err::Io>()->error.kind == IoKind::IsADirectory;
  };
  EXPECT_TRUE(is_directory(handle->pread(0, buffer).error()));
  EXPECT_TRUE(is_directory(handle->try_size().error()));
  EXPECT_TRUE(is_directory(handle->read_bytes().error()));
  EXPECT_TRUE(is_directory(handle->open().error()));
  EXPECT_FALSE(handle->opened());
}

std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// A streamed replacement is written beside the file: reads of the handle see
// the stored bytes until the commit, after which they see the new ones; one
// dropped uncommitted leaves the file and no sibling.
TEST_F(LocalFileTest, AStagedReplacementShowsOnlyOnceCommitted) {
  store("s.bin", "stored");
  ASSERT_EQ(::chmod((dir_ + "/s.bin").c_str(), 0640), 0);
  auto handle = file("s.bin");
  {
    auto staged = handle->stage_replacement();
    ASSERT_TRUE(staged.ok() && *staged != nullptr);
    ASSERT_TRUE((*staged)->write_all("half").ok());
    ASSERT_TRUE((*staged)->write_all(std::string(3 << 20, 'z')).ok());
    EXPECT_EQ(entries(dir_), 2u);
    EXPECT_EQ(*handle->read_bytes(), "stored");
  }
  EXPECT_EQ(*handle->read_bytes(), "stored");
  EXPECT_EQ(entries(dir_), 1u);

  auto staged = std::move(handle->stage_replacement()).value();
  ASSERT_TRUE(staged->write_all("new ").ok());
  ASSERT_TRUE(staged->write_all("value").ok());
  EXPECT_EQ(*handle->read_bytes(), "stored");
  ASSERT_TRUE(staged->commit().ok());
  EXPECT_EQ(*handle->read_bytes(), "new value");
  EXPECT_EQ(handle->size(), 9u);
  EXPECT_FALSE(handle->dirty());
  EXPECT_EQ(*file("s.bin")->read_bytes(), "new value");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/s.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir_), 1u);
  EXPECT_FALSE(staged->write_all("late").ok());
  EXPECT_FALSE(staged->commit().ok());
  EXPECT_EQ(*file("s.bin")->read_bytes(), "new value");

  // A new file in a folder that exists is staged too; where the folder is
  // missing, or the file has other names, nothing is staged (the caller
  // writes whole, as before) and nothing is created.
  auto fresh = file("fresh.bin");
  auto made = std::move(fresh->stage_replacement()).value();
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fresh.bin"));
  ASSERT_TRUE(made->commit().ok());
  EXPECT_EQ(on_disk("fresh.bin"), 0u);
  EXPECT_EQ(std::move(file("m/n/deep.bin")->stage_replacement()).value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/m"));
  ASSERT_EQ(::link((dir_ + "/s.bin").c_str(), (dir_ + "/twin.bin").c_str()), 0);
  EXPECT_EQ(std::move(file("s.bin")->stage_replacement()).value(), nullptr);
}

// A write whose end lies past the addressable range is refused before
// anything is opened, so it leaves no file behind.
TEST_F(LocalFileTest, AnOverflowingWriteCreatesNothing) {
  auto handle = file("over/flow.bin");
  for (std::uint64_t offset : {UINT64_MAX - 1, std::uint64_t{1} << 63}) {
    Result<std::size_t> written = handle->pwrite(offset, "abc");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().display().find("expected a value addressable by usize"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/over"));
}

TEST_F(LocalFileTest, AReadOnlyFileIsReadAndItsWriteRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
  store("ro.bin", "sealed");
  ::chmod((dir_ + "/ro.bin").c_str(), 0444);
  auto handle = file("ro.bin");
  EXPECT_EQ(*handle->read_bytes(), "sealed");
  Result<std::size_t> written = handle->pwrite(0, "x");
  ASSERT_FALSE(written.ok());
  ASSERT_NE(written.error().as<err::Io>(), nullptr);
  EXPECT_EQ(written.error().as<err::Io>()->error.kind, IoKind::PermissionDenied);
  EXPECT_EQ(*handle->read_bytes(), "sealed");
}

// Another descriptor cuts the file under an open handle: reads end where
// the file now ends, with no fault (there is no mapping to fall off).
TEST_F(LocalFileTest, AFileCutElsewhereEndsTheReads) {
  store("shared.bin", std::string(1 << 20, 'q'));
  auto handle = file("shared.bin");
  ASSERT_TRUE(handle->open().ok());
  EXPECT_EQ(handle->size(), 1u << 20);
  ASSERT_EQ(::truncate((dir_ + "/shared.bin").c_str(), 10), 0);
  std::string buffer(1 << 20, '\0');
  EXPECT_EQ(*handle->pread(0, buffer), 10u);
  EXPECT_EQ(buffer.substr(0, 10), std::string(10, 'q'));
  EXPECT_EQ(*handle->pread(4096, buffer), 0u);
  // A whole read starts from the file as it is now.
  ASSERT_TRUE(handle->read_bytes().ok());
  EXPECT_EQ(*handle->read_bytes(), std::string(10, 'q'));
  EXPECT_EQ(handle->size(), 10u);
}

// Whole reads and appends of a handle left open see what another handle
// wrote since, whether it replaced the file or grew it in place; its own
// writes not yet published stay its own.
TEST_F(LocalFileTest, WholeReadsAndAppendsSeeWhatOtherHandlesWrote) {
  auto first = file("shared.bin");
  auto second = file("shared.bin");
  ASSERT_TRUE(first->write_bytes("A").ok());
  ASSERT_TRUE(first->append_bytes("B").ok());
  ASSERT_TRUE(second->append_bytes("C").ok());
  ASSERT_TRUE(first->append_bytes("D").ok());
  EXPECT_EQ(*second->read_bytes(), "ABCD");
  ASSERT_TRUE(second->write_bytes("xyz").ok());
  EXPECT_EQ(*first->read_bytes(), "xyz");
  auto tail = first->read_tail(2);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail->size, 3u);
  EXPECT_EQ(tail->bytes, "yz");
  ASSERT_TRUE(first->truncate(1).ok());
  ASSERT_TRUE(second->write_bytes("0123456789").ok());
  // The cut of the first handle is not published yet: its view stays.
  EXPECT_EQ(*first->read_bytes(), "x");
}

// A commit hold of `handle`'s file taken on another thread waits until
// `release` has run, and is granted then.
void expect_waits_for(LocalFile& handle, const std::function<void()>& release) {
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    auto held = handle.hold_for_commit(true);
    granted = held.ok() && *held != nullptr;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(granted.load());
  release();
  waiter.join();
  EXPECT_TRUE(granted.load());
}

// Commit holds keep a second holder of the same file waiting, across
// handles and threads, until the first is dropped; the thread that holds a
// file is refused a second hold rather than wait for itself. A file not
// there yet is held by nobody.
TEST_F(LocalFileTest, CommitHoldsOfOneFileRunOneAfterAnother) {
  auto missing = file("none.bin");
  auto none = missing->hold_for_commit(false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  store("held.bin", "stored");
  auto first = file("held.bin");
  auto second = file("held.bin");
  auto hold = first->hold_for_commit(true);
  ASSERT_TRUE(hold.ok());
  ASSERT_NE(*hold, nullptr);
  auto again = second->hold_for_commit(true);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().display().find("already running on this thread"), std::string::npos);
  // A replacement published under the hold is what the waiter then locks.
  expect_waits_for(*second, [&] {
    ASSERT_TRUE(first->write_bytes("replaced").ok());
    hold->reset();
  });
  EXPECT_EQ(*second->read_bytes(), "replaced");
}

// A commit that keeps the stored rows and finds no file creates one only
// where no other writer did meanwhile: the file that writer made stays.
TEST_F(LocalFileTest, ACreatingCommitNeverReplacesAFileMadeMeanwhile) {
  auto creator = file("new.bin");
  auto other = file("new.bin");
  {
    auto hold = creator->hold_for_commit(true);
    ASSERT_TRUE(hold.ok());
    ASSERT_NE(*hold, nullptr);
    ASSERT_TRUE(other->write_bytes("theirs").ok());
    const Status mine = creator->write_bytes("mine");
    ASSERT_FALSE(mine.ok());
    EXPECT_NE(mine.error().display().find("got an existing file"), std::string::npos) << mine.error().display();
  }
  EXPECT_EQ(*other->read_bytes(), "theirs");
  // Without a hold, or once it is dropped, a whole write replaces as before.
  ASSERT_TRUE(creator->write_bytes("mine").ok());
  EXPECT_EQ(*other->read_bytes(), "mine");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);  // no staged sibling left behind

  // Once created under the hold, the file is held like any stored one.
  auto fresh = file("fresh.bin");
  auto hold = fresh->hold_for_commit(true);
  ASSERT_TRUE(hold.ok());
  ASSERT_TRUE(fresh->write_bytes("made").ok());
  auto later = file("fresh.bin");
  expect_waits_for(*later, [&] { hold->reset(); });
}

// A read without waiting answers what the waiting read answers, or nothing:
// before the file is open, and where the file ends short of its length.
TEST_F(LocalFileTest, ACachedReadAnswersAsTheWaitingReadOrNot) {
  std::string content(20000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  store("cached.bin", content);
  auto handle = file("cached.bin");
  std::string buffer(8192, '\0');
  EXPECT_EQ(handle->pread_cached(0, buffer), std::nullopt);
  ASSERT_TRUE(handle->open().ok());
  if (!handle->pread_cached(0, buffer)) GTEST_SKIP() << "this file system reads nothing without waiting";
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  const Case cases[] = {{0, 1}, {1, 8192}, {4095, 4098}, {19990, 8192}, {19999, 1}, {20000, 10}, {UINT64_MAX, 10},
                        {5, 0}};
  for (const Case& c : cases) {
    std::string cached(c.length, '\0'), waited(c.length, '\0');
    const std::optional<std::size_t> got = handle->pread_cached(c.offset, cached);
    const Result<std::size_t> expected = handle->pread(c.offset, waited);
    ASSERT_TRUE(expected.ok());
    ASSERT_EQ(got, *expected) << c.offset << " " << c.length;
    EXPECT_EQ(cached.substr(0, *got), waited.substr(0, *got)) << c.offset;
  }
  ASSERT_EQ(::truncate((dir_ + "/cached.bin").c_str(), 10), 0);
  EXPECT_EQ(handle->pread_cached(0, buffer), std::nullopt);
  EXPECT_EQ(handle->pread_cached(5, std::span<char>(buffer.data(), 5)), 5u);
  EXPECT_EQ(handle->pread_cached(20000, buffer), 0u);
}

TEST_F(LocalFileTest, TheEndOfAHandlePublishesItsLength) {
  store("end.bin", "0123456789");
  {
    auto handle = file("end.bin");
    ASSERT_TRUE(handle->pwrite(0, "ab").ok());
    ASSERT_TRUE(handle->truncate(4).ok());
    EXPECT_EQ(on_disk("end.bin"), 10u);
  }
  EXPECT_EQ(on_disk("end.bin"), 4u);
  // Discarded state publishes nothing.
  auto handle = file("end.bin");
  ASSERT_TRUE(handle->truncate(1).ok());
  handle->discard_state();
  handle.reset();
  EXPECT_EQ(on_disk("end.bin"), 4u);
}

TEST_F(LocalFileTest, OpenFailuresNameTheFile) {
  store("plain", "x");
  auto below = LocalFile::from_path(dir_ + "/plain/child.bin");
  ASSERT_TRUE(below.ok());
  Result<std::size_t> written = (*below)->pwrite(0, "x");
  ASSERT_FALSE(written.ok());
  ASSERT_NE(written.error().as<err::Io>(), nullptr);
  EXPECT_EQ(written.error().as<err::Io>()->error.kind, IoKind::NotADirectory);
}

// Readers share the descriptor while a writer appends, publishes and closes
// it: every read either sees the bytes written at its offset or ends short,
// never a closed or swapped descriptor.
TEST_F(LocalFileTest, ReadsOverlapWritesAndClosesOfTheSameHandle) {
  const auto byte_at = [](std::uint64_t offset) { return static_cast<char>('a' + offset % 23); };
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::uint64_t kBlocks = 64;
  std::string first(kBlock, '\0');
  for (std::uint64_t i = 0; i < kBlock; ++i) first[i] = byte_at(i);
  store("overlap.bin", first);
  auto handle = file("overlap.bin");
  std::vector<std::thread> readers;
  std::vector<std::string> faults(6);
  for (std::size_t r = 0; r < faults.size(); ++r) {
    readers.emplace_back([&, r] {
      std::string buffer(3 * kBlock, '\0');
      for (std::uint64_t step = 0; step < 2000 && faults[r].empty(); ++step) {
        const std::uint64_t offset = (step * 7919 + r * 131) % (kBlocks * kBlock);
        Result<std::size_t> got = handle->pread(offset, buffer);
        if (!got.ok()) {
          faults[r] = got.error().display();
          break;
        }
        for (std::size_t i = 0; i < *got; ++i) {
          if (buffer[i] != byte_at(offset + i)) faults[r] = "wrong byte at " + std::to_string(offset + i);
        }
      }
    });
  }
  for (std::uint64_t block = 1; block < kBlocks; ++block) {
    std::string bytes(kBlock, '\0');
    for (std::uint64_t i = 0; i < kBlock; ++i) bytes[i] = byte_at(block * kBlock + i);
    EXPECT_TRUE(handle->pwrite(block * kBlock, bytes).ok());
    EXPECT_TRUE(block % 4 == 0 ? handle->close().ok() : handle->flush().ok());
  }
  for (std::thread& reader : readers) reader.join();
  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
  EXPECT_EQ(handle->size(), kBlocks * kBlock);
}


// A second name is given once: a writer that finds it taken learns so, and
// the file already published under it keeps its bytes.
TEST_F(LocalFileTest, ALinkNeverReplacesTheNameItPublishes) {
  store("first", "one");
  store("second", "two");
  auto linked = link_new_name(dir_ + "/first", dir_ + "/published");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, LinkOutcome::Linked);
  auto again = link_new_name(dir_ + "/second", dir_ + "/published");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, LinkOutcome::NameTaken);
  std::ifstream in(dir_ + "/published", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one");
  EXPECT_FALSE(link_new_name(dir_ + "/absent", dir_ + "/other").ok());
}

}  // namespace
}  // namespace tessmar::local
