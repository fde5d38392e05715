// The sequential reader and writer defaults and their chained forms: the
// prefixed and buffered readers, vectored and cursor reads, the read that
// tells a clean end from a cut one, and vectored writes.
#include "iobase/byte_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "holder/buffer.h"
#include "iobase/fused.h"
#include "iobase/io_handle.h"

namespace tessmar::iobase {
namespace {

Error raised(IoKind kind, std::string message) { return Error(err::Io{IoError::with_message(kind, std::move(message))}); }

std::string text_of(const Error& error) {
  const err::Io* io = error.as<err::Io>();
  return io != nullptr ? io->error.display() : error.display();
}

IoKind kind_of(const Error& error) {
  const err::Io* io = error.as<err::Io>();
  return io == nullptr ? IoKind::Other : io->error.kind;
}

// Reads its bytes at most `piece` a read, after answering the scripted
// errors first; records the length of every buffer it was offered.
class ScriptedReader final : public ByteReader {
 public:
  explicit ScriptedReader(std::string bytes, std::size_t piece = SIZE_MAX) : bytes_(std::move(bytes)), piece_(piece) {}
  Result<std::size_t> read(std::span<char> dest) override {
    offered.push_back(dest.size());
    if (!errors.empty()) {
      Error error = std::move(errors.front());
      errors.pop_front();
      return error;
    }
    const std::size_t n = std::min({dest.size(), bytes_.size() - at_, piece_});
    std::copy_n(bytes_.data() + at_, n, dest.data());
    at_ += n;
    return n;
  }
  std::deque<Error> errors;
  std::vector<std::size_t> offered;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Drains a reader with reads of `step` bytes.
std::string drain(ByteReader& reader, std::size_t step) {
  std::string out, buffer(step, '\0');
  for (;;) {
    Result<std::size_t> n = reader.read(buffer);
    if (!n.ok() || *n == 0) return out;
    out.append(buffer, 0, *n);
  }
}

TEST(PrefixedReaderTest, PrefixThenSourceByEveryRead) {
  for (std::size_t step : {1, 2, 4, 100}) {
    PrefixedReader reader("abc", std::make_unique<MemoryReader>("def"));
    EXPECT_EQ(drain(reader, step), "abcdef") << step;
  }
  PrefixedReader whole("abc", std::make_unique<MemoryReader>("def"));
  std::string out = "kept:";
  ASSERT_TRUE(whole.read_to_end(out).ok());
  EXPECT_EQ(out, "kept:abcdef");
  // An empty read leaves the prefix in place.
  PrefixedReader empty_first("abc", std::make_unique<MemoryReader>("def"));
  EXPECT_EQ(*empty_first.read(std::span<char>()), 0u);
  char one = 0;
  EXPECT_EQ(*empty_first.read({&one, 1}), 1u);
  EXPECT_EQ(one, 'a');
  // Part of the prefix read, the rest of it comes first in the whole read.
  out.clear();
  ASSERT_TRUE(empty_first.read_to_end(out).ok());
  EXPECT_EQ(out, "bcdef");
}

TEST(PrefixedReaderTest, VectoredReadsFillFromThePrefixThenTheFirstBufferOfTheSource) {
  PrefixedReader reader("abcde", std::make_unique<MemoryReader>("XYZ"));
  std::string a(2, '.'), b(2, '.'), c(2, '.');
  const std::span<char> lists[] = {a, b, c};
  EXPECT_EQ(*reader.read_vectored(lists), 5u);
  EXPECT_EQ(a + b + c, "abcde.");
  // The prefix spent: the source fills the first non-empty buffer only.
  std::string none, d(2, '.'), e(2, '.');
  const std::span<char> more[] = {none, d, e};
  EXPECT_EQ(*reader.read_vectored(more), 2u);
  EXPECT_EQ(d + e, "XY..");
  // Empty lists answer 0 and lose nothing.
  EXPECT_EQ(*reader.read_vectored({}), 0u);
  std::string rest;
  ASSERT_TRUE(reader.read_to_end(rest).ok());
  EXPECT_EQ(rest, "Z");
}

TEST(BufferedReaderTest, SmallReadsShareOneSourceReadLargeOnesGoStraightThrough) {
  auto source = std::make_unique<ScriptedReader>("0123456789abcdef");
  ScriptedReader* seen = source.get();
  BufferedReader reader(std::move(source), 4);
  char byte = 0;
  for (char want : {'0', '1', '2', '3'}) {
    ASSERT_EQ(*reader.read({&byte, 1}), 1u);
    EXPECT_EQ(byte, want);
  }
  EXPECT_EQ(seen->offered, (std::vector<std::size_t>{4}));
  // Nothing buffered and a read at least the buffer's size: no copy through it.
  std::string big(6, '.');
  EXPECT_EQ(*reader.read(big), 6u);
  EXPECT_EQ(big, "456789");
  EXPECT_EQ(seen->offered.back(), 6u);
  // A read larger than what is buffered answers the buffered bytes alone.
  ASSERT_EQ(*reader.read({&byte, 1}), 1u);
  EXPECT_EQ(reader.buffered(), "bcd");
  EXPECT_EQ(*reader.read(big), 3u);
  EXPECT_EQ(big.substr(0, 3), "bcd");
  // The buffered view and the whole read keep every byte in order.
  EXPECT_EQ(*reader.fill_buf(), "ef");
  reader.consume(1);
  std::string rest;
  ASSERT_TRUE(reader.read_to_end(rest).ok());
  EXPECT_EQ(rest, "f");
  EXPECT_EQ(*reader.fill_buf(), "");
}

TEST(BufferedReaderTest, ChainedUnderAPrefixAndOverAByteStream) {
  // The prefix, then the bytes already buffered, then the rest of the source.
  auto inner = std::make_unique<BufferedReader>(std::make_unique<MemoryReader>("cdefghij"), 4);
  BufferedReader* buffered = inner.get();
  PrefixedReader reader("ab", std::move(inner));
  char two[2];
  ASSERT_EQ(*reader.read(two), 2u);
  ASSERT_EQ(*reader.read({two, 1}), 1u);
  EXPECT_EQ(buffered->buffered(), "def");
  std::string out;
  ASSERT_TRUE(reader.read_to_string(out).ok());
  EXPECT_EQ(out, "defghij");
  // Over a handle's byte stream: the text is checked whole, so a scalar
  // split between the buffered bytes and the rest still reads.
  const holder::Buffer text("d\xc3\xa9j\xc3\xa0 vu");
  BufferedReader utf8(std::make_unique<ByteStreamReader>(*text.pstream_bytes(0, 2)), 3);
  ASSERT_EQ(*utf8.read({two, 1}), 1u);
  std::string decoded;
  ASSERT_TRUE(utf8.read_to_string(decoded).ok());
  EXPECT_EQ(decoded, "\xc3\xa9j\xc3\xa0 vu");
  // A source error reaches the caller as itself.
  auto failing = std::make_unique<ScriptedReader>("");
  failing->errors.push_back(Error(err::Parse{"media type", 3, "bad"}));
  BufferedReader broken(std::move(failing), 4);
  EXPECT_EQ(broken.read({two, 1}).error().kind(), ErrorKind::Parse);
}

TEST(ByteReaderTest, CursorReads) {
  std::string storage(6, '\0');
  ScriptedReader reader("abcd", 3);
  ReadCursor cursor{storage};
  ASSERT_TRUE(reader.read_buf(cursor).ok());
  EXPECT_EQ(cursor.filled, 3u);
  // Interrupted reads are retried; the end part way fails with what was got counted.
  reader.errors.push_back(raised(IoKind::Interrupted, "again"));
  const Status cut = reader.read_buf_exact(cursor);
  EXPECT_EQ(kind_of(cut.error()), IoKind::UnexpectedEof);
  EXPECT_EQ(text_of(cut.error()), "failed to fill whole buffer");
  EXPECT_EQ(cursor.filled, 4u);
  EXPECT_EQ(storage.substr(0, 4), "abcd");
  ScriptedReader exact("wxyz", 1);
  ReadCursor full{std::span<char>(storage).first(4)};
  ASSERT_TRUE(exact.read_buf_exact(full).ok());
  EXPECT_EQ(storage.substr(0, 4), "wxyz");
}

TEST(ByteReaderTest, ReadOrEndTellsACleanEndFromACutOne) {
  struct Case {
    std::string bytes;
    std::size_t piece;
    bool interrupted;
    std::string want;  // "end", "full" or an error text
  };
  const Case cases[] = {
      {"", SIZE_MAX, false, "end"},
      {"abcd", SIZE_MAX, false, "full"},
      {"abcd", 1, true, "full"},
      {"ab", 1, false, "failed to fill whole buffer"},
      {"", SIZE_MAX, true, "end"},
  };
  for (const Case& c : cases) {
    ScriptedReader reader(c.bytes, c.piece);
    if (c.interrupted) reader.errors.push_back(raised(IoKind::Interrupted, "again"));
    char word[4];
    Result<bool> got = read_or_end(reader, word);
    const std::string answer = !got.ok() ? text_of(got.error()) : *got ? "full" : "end";
    EXPECT_EQ(answer, c.want) << c.bytes << " piece " << c.piece;
    if (got.ok() && *got) EXPECT_EQ(std::string(word, 4), c.bytes);
  }
}

// Takes at most `limit` bytes a write; 0 makes it accept nothing.
class LimitedSink final : public ByteWriter {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  Result<std::size_t> write(std::string_view bytes) override {
    ++writes;
    const std::size_t n = std::min(bytes.size(), limit_);
    out.append(bytes.substr(0, n));
    return n;
  }
  std::string out;
  int writes = 0;

 private:
  std::size_t limit_;
};

TEST(ByteWriterTest, VectoredWrites) {
  const std::string_view slices[] = {"", "ab", "", "cdefg", "h"};
  LimitedSink one_slice(100);
  EXPECT_EQ(*one_slice.write_vectored(slices), 2u);
  EXPECT_EQ(one_slice.out, "ab");
  EXPECT_EQ(*one_slice.write_vectored(std::span(slices).first(1)), 0u);
  for (std::size_t limit : {1, 3, 100}) {
    LimitedSink sink(limit);
    ASSERT_TRUE(sink.write_all_vectored(slices).ok()) << limit;
    EXPECT_EQ(sink.out, "abcdefgh") << limit;
  }
  LimitedSink stalled(0);
  const Status refused = stalled.write_all_vectored(slices);
  EXPECT_EQ(kind_of(refused.error()), IoKind::WriteZero);
  EXPECT_EQ(text_of(refused.error()), "failed to write whole buffer");
  // A handle writer lays vectored writes end to end.
  holder::Buffer target;
  PositionalWriter writer(target);
  ASSERT_TRUE(writer.write_all_vectored(slices).ok());
  EXPECT_EQ(target.bytes(), "abcdefgh");
  EXPECT_EQ(writer.position(), 8u);
}

TEST(HandleReaderTest, WholeReadFromThePositionAdvancesIt) {
  auto handle = std::make_shared<holder::Buffer>("0123456789ab");
  for (std::uint64_t start : {0, 5, 12, 40}) {
    HandleReader reader(handle, start);
    std::string out = "<";
    ASSERT_TRUE(reader.read_to_end(out).ok());
    const std::string want = start < 12 ? std::string("0123456789ab").substr(start) : "";
    EXPECT_EQ(out, "<" + want) << start;
    EXPECT_EQ(reader.position(), start + want.size());
  }
  // A buffered cursor keeps the order of buffered and whole reads.
  BufferedReader cursor(std::make_unique<HandleReader>(handle, 2), 4);
  char byte = 0;
  ASSERT_EQ(*cursor.read({&byte, 1}), 1u);
  std::string rest;
  ASSERT_TRUE(cursor.read_to_end(rest).ok());
  EXPECT_EQ(byte + rest, "23456789ab");
}

// Yields its items in order; an item of -1 is an error.
class Counting final : public FallibleIterator<int> {
 public:
  explicit Counting(std::vector<int> items, int* released) : items_(std::move(items)), released_(released) {}
  ~Counting() override { ++*released_; }
  Result<std::optional<int>> next() override {
    if (at_ == items_.size()) return std::optional<int>();
    const int item = items_[at_++];
    if (item < 0) return Error(err::Parse{"item", at_ - 1, "bad"});
    return std::optional<int>(item);
  }

 private:
  std::vector<int> items_;
  std::size_t at_ = 0;
  int* released_;
};

TEST(FusedNextTest, AnErrorOrTheEndReleasesTheIteratorForGood) {
  struct Case {
    std::vector<int> items;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{1, 2}, {"1", "2", "end", "end"}},
      {{1, -1, 3}, {"1", "error", "end", "end"}},
      {{}, {"end", "end"}},
  };
  for (const Case& c : cases) {
    int released = 0;
    std::unique_ptr<FallibleIterator<int>> state = std::make_unique<Counting>(c.items, &released);
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      Result<std::optional<int>> item = fused_next(state);
      steps.push_back(!item.ok() ? "error" : item->has_value() ? std::to_string(**item) : "end");
      if (steps.back() == "error" || steps.back() == "end") {
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(released, 1);
      }
    }
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace tessmar::iobase
