// The memory buffer: sizing and growth, its inferred media type, its
// identity, and the dispatch of the handle enum over it.
#include "holder/buffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coding/coding_stream.h"
#include "holder/buffered.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"

namespace tessmar::holder {
namespace {

using iobase::testing::message;

using iobase::IOBase;

TEST(BufferTest, SizingGrowthAndRefusals) {
  Buffer buffer("abcdef");
  ASSERT_TRUE(buffer.reserve(100).ok());
  EXPECT_EQ(buffer.capacity(), 100u);
  EXPECT_EQ(buffer.size(), 6u);
  ASSERT_TRUE(buffer.reserve(50).ok());
  EXPECT_EQ(buffer.capacity(), 100u);
  // A reserve no allocation can hold fails and leaves the buffer as it was.
  const Status huge = buffer.reserve(std::uint64_t{1} << 63);
  EXPECT_EQ(message(huge.error()),
            "unable to reserve 9223372036854775808 buffer bytes: memory allocation failed because the computed "
            "capacity exceeded the collection's maximum");
  EXPECT_EQ(buffer.capacity(), 100u);
  EXPECT_EQ(buffer.bytes(), "abcdef");
  // A write whose end passes the largest offset is refused before anything changes.
  const auto wrapped = buffer.pwrite(UINT64_MAX, "z");
  EXPECT_EQ(message(wrapped.error()), "expected a value addressable by usize, got 18446744073709551615 bytes");
  EXPECT_EQ(buffer.bytes(), "abcdef");
  EXPECT_EQ(*buffer.pwrite(3, "xy"), 2u);
  EXPECT_EQ(*buffer.pwrite(8, "z"), 1u);
  EXPECT_EQ(buffer.bytes(), std::string("abcxyf\0\0z", 9));
  Buffer empty;
  EXPECT_EQ(*empty.pwrite(10, ""), 0u);
  EXPECT_EQ(empty.bytes(), std::string(10, '\0'));
  ASSERT_TRUE(buffer.truncate(2).ok());
  EXPECT_EQ(buffer.bytes(), "ab");
  EXPECT_EQ(buffer.capacity(), 100u);
  ASSERT_TRUE(buffer.truncate(4).ok());
  EXPECT_EQ(buffer.bytes(), std::string("ab\0\0", 4));
  EXPECT_EQ(*buffer.append_bytes("!"), 4u);
  ASSERT_TRUE(buffer.clear().ok());
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 100u);
  ASSERT_TRUE(buffer.remove(false).ok());
  EXPECT_EQ(buffer.capacity(), 0u);
  auto made = Buffer::make("abc", 64);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->capacity(), 64u);
  EXPECT_EQ(made->bytes(), "abc");
}

// Every kind of change a buffer takes, each by name.
std::vector<std::pair<const char*, std::function<Status(Buffer&)>>> buffer_changes() {
  return {
      {"overwrite", [](Buffer& b) { return b.pwrite_all(1, "XY"); }},
      {"grow", [](Buffer& b) { return b.pwrite_all(6, std::string(5000, 'g')); }},
      {"reserve", [](Buffer& b) { return b.reserve(1 << 16); }},
      {"cut", [](Buffer& b) { return b.truncate(2); }},
      {"extend", [](Buffer& b) { return b.truncate(9); }},
      {"clear", [](Buffer& b) { return b.clear(); }},
      {"remove", [](Buffer& b) { return b.remove(false); }},
      {"replace", [](Buffer& b) { return b.write_bytes("new"); }},
      {"adopt", [](Buffer& b) { return b.write_bytes(iobase::SharedBytes::adopt("other")); }},
  };
}

// Shared bytes are a reader's to keep: every change of the buffer lands in
// storage of its own while they are held, and in place again once they are
// given up.
// Writes land byte for byte whatever the source's distance from the stored
// bytes modulo the page: sizes on both sides of the copy's bounce bounds and
// of the page up to which every copy takes the vector loop, sources just
// before, at and past the page distance that stalls a copy.
TEST(BufferTest, WritesLandWhateverTheSourcesDistanceFromTheStoredBytes) {
  constexpr std::size_t kPage = 4096;
  for (const std::size_t n : {std::size_t{2048}, std::size_t{2049}, std::size_t{3000}, kPage, kPage + 1,
                              std::size_t{5000}, std::size_t{70000}, std::size_t{600000}}) {
    Buffer buffer;
    ASSERT_TRUE(buffer.reserve(n + 64).ok());
    ASSERT_TRUE(buffer.pwrite_all(0, std::string(n + 64, '\0')).ok());
    const auto stored = reinterpret_cast<std::uintptr_t>(buffer.bytes().data());
    std::string area(n + 3 * kPage, '\0');
    for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<char>((i * 131 + n) % 251);
    for (const std::size_t offset : {std::size_t{0}, std::size_t{7}, std::size_t{64}}) {
      for (const std::size_t ahead : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{31},
                                      std::size_t{63}, std::size_t{64}, std::size_t{2048}}) {
        // The source whose distance to the target is `ahead` past a whole number of pages.
        const auto base = reinterpret_cast<std::uintptr_t>(area.data());
        const std::uintptr_t target = stored + offset;
        const std::size_t skip = (base + kPage - (target - ahead) % kPage) % kPage;
        const std::string_view source(area.data() + (kPage - skip) % kPage, n);
        ASSERT_EQ((target - reinterpret_cast<std::uintptr_t>(source.data())) % kPage, ahead);
        ASSERT_EQ(*buffer.pwrite(offset, source), n);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buffer.bytes().data()), stored);
        ASSERT_EQ(buffer.bytes().substr(offset, n), source) << n << " bytes, " << ahead << " ahead";
      }
    }
  }
}

// The bytes and capacity a run of writes leaves, by the rules alone: gaps
// read as zeros, growth at least doubles the capacity.
struct Expected {
  std::string bytes;
  std::uint64_t capacity = 0;
  void write(std::uint64_t offset, std::string_view data) {
    const std::uint64_t end = offset + data.size();
    if (end > bytes.size()) {
      if (end > capacity) capacity = std::max<std::uint64_t>(end, capacity * 2);
      bytes.resize(end, '\0');
    }
    bytes.replace(offset, data.size(), data);
  }
};

// Storage past the huge-page bound, and the mapping a dropped buffer leaves
// for the next, answer as small storage does: the kept mapping still holds
// the dropped buffer's bytes, none of which may show through a gap.
TEST(BufferTest, LargeAndReusedStorageAnswersAsSmallStorage) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Write {
    std::uint64_t offset;
    std::size_t length;
  };
  const struct {
    const char* name;
    std::vector<Write> writes;
  } cases[] = {
      {"appends across the bound", {{0, 1500 * 1024}, {1500 * 1024, 1 * kMiB}, {2548 * 1024, 3 * kMiB}}},
      {"a gap past the end", {{0, 10}, {5 * kMiB, 4096}}},
      {"overlapping rewrites", {{0, 1 * kMiB}, {kMiB / 2, 2 * kMiB}, {100, 3 * kMiB}, {7, 9}}},
      {"zero-length writes within and beyond", {{0, 3 * kMiB}, {kMiB, 0}, {6 * kMiB, 0}, {6 * kMiB - 1, 1}}},
      {"small, then far beyond", {{0, 300}, {40 * kMiB, 1}}},
  };
  std::string pattern(6 * kMiB, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(1 + i % 253);
  for (const bool after_dirty : {false, true}) {
    for (const auto& c : cases) {
      if (after_dirty) {
        // Dropped with every byte set: its mapping is the one the next growth takes.
        Buffer dirty;
        ASSERT_TRUE(dirty.pwrite_all(0, std::string(16 * kMiB, '\xff')).ok());
      }
      Buffer buffer;
      Expected expected;
      for (const Write& w : c.writes) {
        const std::string_view data(pattern.data() + w.offset % 4096, w.length);
        ASSERT_EQ(*buffer.pwrite(w.offset, data), w.length) << c.name;
        expected.write(w.offset, data);
      }
      EXPECT_EQ(buffer.size(), expected.bytes.size()) << c.name;
      EXPECT_EQ(buffer.capacity(), expected.capacity) << c.name;
      EXPECT_TRUE(buffer.bytes() == expected.bytes) << c.name << (after_dirty ? ", after a dirty buffer" : "");
      // Growing by truncation zeroes too.
      ASSERT_TRUE(buffer.truncate(buffer.size() + 3 * kMiB).ok());
      EXPECT_EQ(buffer.bytes().substr(expected.bytes.size()), std::string(3 * kMiB, '\0')) << c.name;
    }
  }
  // A reserve answers what it asked for, whatever the storage holds.
  { const Buffer dropped(std::string(16 * kMiB, 'x')); }
  auto reserved = Buffer::make("abc", 3 * kMiB);
  ASSERT_TRUE(reserved.ok());
  EXPECT_EQ(reserved->capacity(), 3 * kMiB);
  EXPECT_EQ(reserved->bytes(), "abc");
}

// The kept mapping goes to one store at a time: buffers grown side by side,
// and dropped on other threads, keep their own bytes.
TEST(BufferTest, KeptStorageIsNeverShared) {
  constexpr std::size_t kSize = std::size_t{3} << 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 8; ++round) {
        Buffer a;
        Buffer b;
        for (std::size_t at = 0; at < kSize; at += 65536) {
          ASSERT_TRUE(a.pwrite_all(at, std::string(65536, static_cast<char>('a' + t))).ok());
          ASSERT_TRUE(b.pwrite_all(at, std::string(65536, static_cast<char>('A' + t))).ok());
        }
        ASSERT_NE(a.bytes().data(), b.bytes().data());
        ASSERT_TRUE(a.bytes() == std::string(kSize, static_cast<char>('a' + t)));
        ASSERT_TRUE(b.bytes() == std::string(kSize, static_cast<char>('A' + t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(BufferTest, SharedBytesOutliveEveryChange) {
  for (const auto& [name, change] : buffer_changes()) {
    Buffer twin("abcdef");
    Buffer held("abcdef");
    std::optional<iobase::SharedBytes> kept = held.shared_memory_bytes();
    ASSERT_TRUE(kept.has_value()) << name;
    ASSERT_TRUE(change(held).ok()) << name;
    ASSERT_TRUE(change(twin).ok()) << name;
    EXPECT_EQ(kept->bytes, "abcdef") << name;
    EXPECT_EQ(held.bytes(), twin.bytes()) << name;
  }
  Buffer buffer("abcdef");
  const char* before = buffer.bytes().data();
  {
    std::optional<iobase::SharedBytes> kept = buffer.shared_memory_bytes();
    EXPECT_EQ(kept->bytes.data(), before);
  }
  ASSERT_TRUE(buffer.pwrite_all(0, "z").ok());
  EXPECT_EQ(buffer.bytes().data(), before);
  EXPECT_EQ(buffer.bytes(), "zbcdef");
  // The page cache shares what its held buffer shares.
  IOBase cached = IOBase::buffered(IOBase(std::move(buffer)), BufferedOptions());
  std::optional<iobase::SharedBytes> through = cached.shared_memory_bytes();
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(through->bytes, "zbcdef");
  ASSERT_TRUE(cached.pwrite_all(0, "y").ok());
  EXPECT_EQ(through->bytes, "zbcdef");
  EXPECT_EQ(*cached.read_bytes(), "ybcdef");
}

// Handed-over bytes are held as they are: read in place and never written;
// the first change moves them to storage of the buffer's own and lets their
// owner go.
TEST(BufferTest, AdoptedBytesAreReadInPlaceAndNeverWritten) {
  for (const auto& [name, change] : buffer_changes()) {
    auto owner = std::make_shared<const std::string>("abcdef");
    Buffer held(R"({"a": 1})");
    EXPECT_EQ(held.media_type().fmt(), "application/json");
    ASSERT_TRUE(held.write_bytes(iobase::SharedBytes{*owner, owner}).ok()) << name;
    EXPECT_EQ(held.bytes().data(), owner->data()) << name;
    EXPECT_EQ(held.media_type(), MediaType()) << name;
    Buffer twin("abcdef");
    ASSERT_TRUE(change(held).ok()) << name;
    ASSERT_TRUE(change(twin).ok()) << name;
    EXPECT_EQ(*owner, "abcdef") << name;
    EXPECT_EQ(owner.use_count(), 1) << name;
    EXPECT_EQ(held.bytes(), twin.bytes()) << name;
  }
  // A moved string keeps its storage; readers share what the buffer adopted.
  std::string large(100'000, 'x');
  const char* at = large.data();
  Buffer buffer;
  ASSERT_TRUE(buffer.write_bytes(iobase::SharedBytes::adopt(std::move(large))).ok());
  EXPECT_EQ(buffer.bytes().data(), at);
  EXPECT_EQ(buffer.shared_memory_bytes()->bytes.data(), at);
  ASSERT_TRUE(buffer.write_bytes(iobase::SharedBytes{}).ok());
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(BufferTest, TheMediaTypeIsInferredAgainAfterEveryChange) {
  Buffer buffer(R"({"a": 1})");
  EXPECT_EQ(buffer.media_type().fmt(), "application/json");
  ASSERT_TRUE(buffer.write_bytes("PAR1....PAR1").ok());
  EXPECT_EQ(buffer.media_type().fmt(), "application/vnd.apache.parquet");
  EXPECT_FALSE(buffer.is_atomic());
  EXPECT_TRUE(buffer.is_tabular());
  ASSERT_TRUE(buffer.truncate(2).ok());
  EXPECT_EQ(buffer.media_type(), MediaType());
  buffer.set_media_type(*MediaType::parse("text/csv"));
  ASSERT_TRUE(buffer.write_bytes("[1]").ok());
  EXPECT_EQ(buffer.media_type().fmt(), "text/csv");
}

TEST(BufferTest, TabularByTheBaseMimeTypeAlone) {
  struct Case {
    const char* set;  // null: the type the bytes show
    const char* bytes;
    bool tabular;
  };
  for (const Case& c : {Case{"text/csv;encodings=application/gzip", "", true}, Case{"application/json", "PAR1", false},
                        Case{"application/vnd.apache.puffin", "", false}, Case{nullptr, "\x01\x02", false},
                        Case{nullptr, "PAR1....PAR1", true}}) {
    Buffer buffer(c.bytes);
    if (c.set != nullptr) buffer.set_media_type(*MediaType::parse(c.set));
    EXPECT_EQ(buffer.is_tabular(), c.tabular) << (c.set ? c.set : c.bytes);
  }
  // A set type answers at once, whatever the bytes hold.
  Buffer buffer("PAR1....PAR1");
  buffer.set_media_type(*MediaType::parse("text/plain"));
  EXPECT_FALSE(buffer.is_tabular());
  buffer.set_media_type(*MediaType::parse("application/avro"));
  EXPECT_TRUE(buffer.is_tabular());
}

TEST(BufferTest, ContentSniffing) {
  const std::string json = R"({"a": 1})";
  const std::string gz = *coding::encode_all(ContentCoding::Gzip, json, 6);
  const std::string nested = *coding::encode_all(ContentCoding::Zlib, gz, 6);
  std::string deep = json;
  // Stored layers: each shows enough decoded bytes for the next header.
  for (int i = 0; i < 5; ++i) deep = *coding::encode_all(ContentCoding::Gzip, deep, 0);
  const struct {
    const char* name;
    std::string bytes;
    const char* want;  // empty: nothing recognised
  } cases[] = {
      {"parquet", "PAR1\x15\x04", "application/vnd.apache.parquet"},
      {"arrow file", std::string("ARROW1\0\0", 8), "application/vnd.apache.arrow.file"},
      {"avro", "Obj\x01\x04", "application/avro"},
      {"json", "  [1, 2]", "application/json"},
      {"gzip json", gz, "application/json;encodings=application/gzip"},
      {"zlib over gzip json", nested, "application/json;encodings=application/gzip,application/zlib"},
      {"four codings deep at most", deep,
       "application/gzip;encodings=application/gzip,application/gzip,application/gzip,application/gzip"},
      {"bom and yaml", "\xef\xbb\xbf%YAML 1.2\n---\n", "application/yaml"},
      {"yaml marker", "---\na: 1\n", "application/yaml"},
      {"xml", "<?xml version=\"1.0\"?>", "application/xml"},
      {"plain text", "hello", ""},
      {"nothing", "", ""},
      {"a gzip magic without a stream", "\x1f\x8b", "application/gzip"},
  };
  for (const auto& c : cases) {
    const std::optional<MediaType> found = MediaType::sniff(c.bytes);
    EXPECT_EQ(found ? found->fmt() : "", c.want) << c.name;
  }
}

TEST(BufferTest, IdentitiesAreNumberedDistinctAndStable) {
  Buffer grown("x");
  const Url first = grown.identity();
  ASSERT_TRUE(grown.reserve(1 << 20).ok());
  ASSERT_TRUE(grown.pwrite(1 << 20, "y").ok());
  EXPECT_EQ(grown.identity().text(), first.text());
  EXPECT_EQ(grown.uri().text(), first.text());
  EXPECT_EQ(grown.url()->text(), first.text());
  const std::string prefix = "mem://" + std::to_string(::getpid()) + "/0x";
  EXPECT_EQ(first.text().rfind(prefix, 0), 0u) << first.text();
  std::set<std::string> seen;
  std::vector<Buffer> buffers(10000);
  for (std::size_t i = 0; i < buffers.size(); i += 2) buffers[i] = Buffer("data");
  for (const Buffer& b : buffers) seen.insert(b.identity().text());
  EXPECT_EQ(seen.size(), buffers.size());
}

TEST(BufferTest, RolesThroughTheHandleEnum) {
  IOBase handle(Buffer("0123456789"));
  EXPECT_EQ(handle.kind(), IOKind::Memory);
  EXPECT_FALSE(handle.is_container());
  EXPECT_TRUE(handle.closed());
  EXPECT_FALSE(handle.opened());
  EXPECT_TRUE(handle.open().ok() && handle.flush().ok() && handle.close().ok());
  EXPECT_FALSE(handle.parent().has_value());
  EXPECT_TRUE(handle.partitions().empty());
  const auto joined = handle.joinpath("child");
  EXPECT_EQ(message(joined.error()),
            R"(expected a container to resolve "child" against, got )" + handle.as_buffer()->identity().text());
  EXPECT_EQ(&handle.handle(), static_cast<const iobase::IOHandle*>(handle.as_buffer()));
  EXPECT_EQ(*handle.append_bytes("ab"), 10u);
  EXPECT_EQ(*handle.read_range_bytes(9, 10), "9ab");
  // A cache over a cache replaces the cache: one level, the same held buffer.
  IOBase cached = IOBase::buffered(std::move(handle), *BufferedOptions::make(64, std::nullopt, std::nullopt));
  IOBase again = IOBase::buffered(std::move(cached), BufferedOptions());
  ASSERT_NE(again.as_buffered(), nullptr);
  EXPECT_EQ(&again.handle(), static_cast<const iobase::IOHandle*>(again.as_buffered()));
  EXPECT_NE(again.as_buffered()->inner().as_buffer(), nullptr);
  EXPECT_EQ(again.as_buffered()->options().page_size, 65536u);
  EXPECT_EQ(*again.read_bytes(), "0123456789ab");
}

}  // namespace
}  // namespace tessmar::holder
