// The page cache: its options, reads served from pages, pages kept in step
// with writes and truncations, what empties it, and concurrent readers.
#include "holder/buffered.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/scripted_handle.h"

namespace tessmar::holder {
namespace {

using iobase::testing::message;

using iobase::IOBase;

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

// A page cache of 64-byte pages over a buffer of the bytes.
Buffered cache_over(std::string bytes, std::optional<std::uint64_t> max_bytes = std::nullopt) {
  return Buffered(IOBase(Buffer(bytes)), *BufferedOptions::make(64, max_bytes, std::nullopt));
}

Buffer& held(Buffered& cache) { return *const_cast<Buffer*>(cache.inner().as_buffer()); }

std::string pread(const Buffered& cache, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  auto got = cache.pread(offset, out);
  EXPECT_TRUE(got.ok());
  out.resize(got.ok() ? *got : 0);
  return out;
}

TEST(BufferedOptionsTest, Normalisation) {
  const struct {
    std::optional<std::uint64_t> page, budget;
    std::uint64_t want_page, want_budget;
    std::uint8_t shift;
  } cases[] = {
      {std::nullopt, std::nullopt, 65536, 8388608, 16}, {1, std::nullopt, 64, 8388608, 6},
      {65, 10, 128, 256, 7},                            {std::uint64_t{1} << 40, std::nullopt, 1u << 30, 1ull << 31, 30},
      {4096, 1 << 20, 4096, 1 << 20, 12},
  };
  for (const auto& c : cases) {
    const BufferedOptions options = *BufferedOptions::make(c.page, c.budget, std::nullopt);
    EXPECT_EQ(options.page_size, c.want_page);
    EXPECT_EQ(options.max_bytes, c.want_budget);
    EXPECT_EQ(options.page_shift, c.shift);
  }
  for (double ttl : {-1.0, 1.0 / 0.0, 0.0 / 0.0}) {
    EXPECT_EQ(message(BufferedOptions::make(std::nullopt, std::nullopt, ttl).error()),
              "ttl must be a finite non-negative number of seconds");
  }
  const BufferedOptions quick = *BufferedOptions::make(std::nullopt, std::nullopt, 1.25);
  EXPECT_EQ(quick.ttl_seconds, 1u);
  EXPECT_EQ(quick.ttl_nanos, 250000000u);
  EXPECT_EQ(quick.page_start(UINT64_MAX), UINT64_MAX);
}

TEST(BufferedTest, ReadsComeFromPagesAndWritesKeepThemInStep) {
  const std::string bytes = pattern(300);
  Buffered cache = cache_over(bytes);
  // A write before any read loads no page.
  ASSERT_TRUE(cache.pwrite(0, "Z").ok());
  EXPECT_EQ(cache.cached_pages(), 0u);
  std::string expected = "Z" + bytes.substr(1);
  EXPECT_EQ(pread(cache, 10, 100), expected.substr(10, 100));
  EXPECT_TRUE(cache.has_cached_page(0) && cache.has_cached_page(1));
  // A write inside the known size updates resident pages in place.
  ASSERT_TRUE(cache.pwrite(70, "WRITTEN").ok());
  expected.replace(70, 7, "WRITTEN");
  EXPECT_TRUE(cache.has_cached_page(1));
  EXPECT_EQ(pread(cache, 64, 64), expected.substr(64, 64));
  // Past the known size: the gap reads as zeros and the short last page goes.
  EXPECT_EQ(pread(cache, 256, 64), expected.substr(256));
  EXPECT_TRUE(cache.has_cached_page(4));
  ASSERT_TRUE(cache.pwrite(310, "END").ok());
  EXPECT_FALSE(cache.has_cached_page(4));
  expected += std::string(10, '\0') + "END";
  EXPECT_EQ(*cache.read_bytes(), expected);
  EXPECT_EQ(*cache.read_range_bytes(300, 100), expected.substr(300));
  EXPECT_EQ(std::string(held(cache).bytes()), expected);
  // A refused write leaves pages and counters as they were.
  const std::uint64_t before = cache.cached_bytes();
  EXPECT_FALSE(cache.pwrite(UINT64_MAX, "x").ok());
  EXPECT_EQ(cache.cached_bytes(), before);
  // Truncation drops the pages past the cut; the next read sees zeros.
  ASSERT_TRUE(cache.truncate(100).ok());
  ASSERT_TRUE(cache.truncate(200).ok());
  EXPECT_EQ(pread(cache, 96, 8), expected.substr(96, 4) + std::string(4, '\0'));
  std::string exact(8, '\0');
  EXPECT_EQ(message(cache.pread_exact(196, exact).error()), "expected 8 bytes at offset 196, got 4");
}

// Which of the first pages are resident.
std::vector<std::uint64_t> resident(const Buffered& cache, std::uint64_t pages) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p = 0; p < pages; ++p) {
    if (cache.has_cached_page(p)) out.push_back(p);
  }
  return out;
}

TEST(BufferedTest, TruncationKeepsOnlyWholePagesBelowTheCut) {
  const std::string bytes = pattern(10000);
  const struct {
    std::uint64_t length;
    std::vector<std::uint64_t> kept;
  } cases[] = {{5000, {0}}, {20000, {0, 1}}, {0, {}}, {10000, {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Buffered cache(IOBase(Buffer(bytes)), *BufferedOptions::make(4096, std::nullopt, std::nullopt));
    ASSERT_EQ(pread(cache, 0, 10000), bytes);
    ASSERT_EQ(resident(cache, 4), (std::vector<std::uint64_t>{0, 1, 2}));
    ASSERT_TRUE(cache.truncate(c.length).ok());
    EXPECT_EQ(resident(cache, 4), c.kept);
    std::string expected = bytes.substr(0, std::min<std::uint64_t>(c.length, bytes.size()));
    expected.resize(c.length, '\0');
    EXPECT_EQ(*cache.read_bytes(), expected);
  }
  // A wrapped truncation that fails (a file system cuts only to 0 or the
  // file's own length) changes nothing here.
  auto memory = std::make_shared<fs::MemoryFileSystem>();
  ASSERT_TRUE(fs::write_all(**memory->open_output_stream("f"), bytes).ok());
  Buffered over_fs(IOBase(std::make_unique<fs::FsFile>(*fs::FsBinding::make(memory, "f", std::nullopt))),
                   *BufferedOptions::make(4096, std::nullopt, std::nullopt));
  ASSERT_EQ(pread(over_fs, 0, 10000), bytes);
  const std::uint64_t held_bytes = over_fs.cached_bytes();
  EXPECT_FALSE(over_fs.truncate(5000).ok());
  EXPECT_EQ(resident(over_fs, 4), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(over_fs.cached_bytes(), held_bytes);
  EXPECT_EQ(*over_fs.read_bytes(), bytes);
  // A whole replacement empties the cache before it writes.
  ASSERT_TRUE(over_fs.write_bytes("new").ok());
  EXPECT_EQ(over_fs.cached_pages(), 0u);
  EXPECT_EQ(*over_fs.read_bytes(), "new");
}

TEST(BufferedTest, ClearRemoveCloseAndOutsideChanges) {
  Buffered cache = cache_over(pattern(200));
  EXPECT_EQ(pread(cache, 0, 200).size(), 200u);
  EXPECT_GT(cache.cached_bytes(), 0u);
  ASSERT_TRUE(cache.close().ok());
  EXPECT_EQ(cache.cached_bytes(), 0u);
  EXPECT_EQ(cache.cached_pages(), 0u);
  EXPECT_EQ(pread(cache, 190, 20).size(), 10u);
  // The size always asks the held handle; a short read past the known size
  // learns the growth.
  ASSERT_TRUE(held(cache).pwrite(200, std::string(100, '+')).ok());
  EXPECT_EQ(cache.size(), 300u);
  EXPECT_EQ(pread(cache, 256, 20), std::string(20, '+'));
  ASSERT_TRUE(cache.clear().ok());
  EXPECT_EQ(cache.cached_pages(), 0u);
  EXPECT_EQ(*cache.read_bytes(), "");
  EXPECT_EQ(cache.kind(), IOKind::Memory);
  EXPECT_EQ(cache.uri().text(), held(cache).identity().text());
  EXPECT_FALSE(cache.parent().has_value());
}

TEST(BufferedTest, TheBudgetEvictsAllButThePinnedPages) {
  Buffered cache = cache_over(pattern(64 * 20), 128);
  EXPECT_EQ(pread(cache, 0, 64 * 20), pattern(64 * 20));
  // Page 0 and the last page are pinned; at most one other fits the budget.
  EXPECT_TRUE(cache.has_cached_page(0));
  EXPECT_TRUE(cache.has_cached_page(19));
  EXPECT_LE(cache.cached_pages(), 3u);
  // Streams and digests bypass the pages.
  cache.clear_cache();
  auto stream = cache.pstream_bytes(0, 100);
  while (stream->next_batch().value().has_value()) {
  }
  EXPECT_TRUE(cache.read_digest(DigestAlgorithm::Xxh3_64).ok());
  EXPECT_EQ(cache.cached_pages(), 0u);
}

TEST(BufferedTest, ConcurrentReadersSeeTheHeldBytes) {
  const std::string bytes = pattern(64 * 64);
  const Buffered cache = cache_over(bytes, 64 * 8);
  std::vector<std::thread> readers;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t offset = static_cast<std::uint64_t>((i * 131 + t * 977) % (bytes.size() - 100));
        std::string out(100, '\0');
        auto n = cache.pread(offset, out);
        if (!n.ok() || *n != 100 || out != bytes.substr(offset, 100)) ++wrong[t];
      }
    });
  }
  for (auto& r : readers) r.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
}  // namespace tessmar::holder

namespace tessmar::holder {
namespace {

// The clock is passed in, so time is made up here: a middle page untouched
// for longer than the time to live goes, the pinned first and last do not,
// and the least recently used page leaves first when the budget is full.
TEST(PageCacheTest, ExpiryAndRecency) {
  const BufferedOptions options = *BufferedOptions::make(64, 256, 1.0);
  PageCache cache;
  const auto start = PageCache::Clock::time_point{} + std::chrono::hours(1);
  const std::uint64_t last = 9;
  for (std::uint64_t page : {0, 3, 5, 9}) cache.insert(page, std::string(64, 'x'), start, last, options);
  EXPECT_EQ(cache.cached_pages(), 4u);
  ASSERT_NE(cache.lookup(3, start + std::chrono::milliseconds(500), last, options), nullptr);
  // Page 5 is now the least recently used: a fifth page pushes it out.
  cache.insert(6, std::string(64, 'y'), start + std::chrono::milliseconds(600), last, options);
  EXPECT_FALSE(cache.has_page(5));
  EXPECT_TRUE(cache.has_page(3) && cache.has_page(6));
  const auto late = start + std::chrono::seconds(5);
  EXPECT_EQ(cache.lookup(3, late, last, options), nullptr);
  EXPECT_FALSE(cache.has_page(3));
  EXPECT_NE(cache.lookup(0, late, last, options), nullptr);
  EXPECT_NE(cache.lookup(9, late, last, options), nullptr);
  // An insertion purges every expired unpinned page.
  cache.insert(7, std::string(10, 'z'), late, last, options);
  EXPECT_FALSE(cache.has_page(6));
  EXPECT_EQ(cache.cached_bytes(), 64u + 64u + 10u);
  // A clock that reads earlier than the last use keeps the page fresh.
  EXPECT_NE(cache.lookup(7, late - std::chrono::seconds(3), last, options), nullptr);
}

}  // namespace
}  // namespace tessmar::holder
