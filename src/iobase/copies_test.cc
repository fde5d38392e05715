// Copies through staging streams and between file systems, the coding
// copies, and the coded handle's streamed reads.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <regex>

#include "coding/coded_handle.h"
#include "coding/coding_stream.h"
#include "fs/file_system.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"
#include "iobase/staging.h"
#include "iobase/transfer.h"
#include "media_type/media_type.h"

namespace tessmar::iobase::copies_test {
namespace {

using testing::message;
using testing::ScriptedHandle;

// Only for errors that hold an err::Io: `as` gives a null pointer for another kind, and the result
// is dereferenced unchecked.
IoKind io_kind(const Error& error) { return error.as<err::Io>()->error.kind; }

// Decodes by wrapping the encoded bytes in a coded handle and reading it whole. The result is
// dereferenced at once, so the bytes must be a stream known to decode.
std::string decoded(ContentCoding coding, std::string bytes) {
  return *IOBase::with_coding(IOBase(holder::Buffer(bytes)), coding, 6).read_bytes();
}

// Builds the same text on every run: "row 0", "row 7919", "row 15838" and so on, wrapping at
// 100003, so row 13 holds 102947 - 100003 = 2944. The loop may overshoot, and the final resize
// cuts the last row to give exactly `n` bytes.
std::string sample(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += "row " + std::to_string(i * 7919 % 100003) + "\n";
  out.resize(n);
  return out;
}

// A staging writer that takes a fixed answer for every write.
class ScriptedOutput final : public fs::OutputStream {
 public:
  explicit ScriptedOutput(std::function<Result<std::size_t>(std::string_view)> answer) : answer_(std::move(answer)) {}
  Result<std::size_t> write(std::string_view bytes) override {
    // Counted before the answer is asked for, so a refused write counts too and a retry would
    // show.
    ++writes;
    return answer_(bytes);
  }
  // `stage_stream` calls nothing but `write`, so the rest of the interface gets fixed answers.
  Result<std::uint64_t> tell() const override { return std::uint64_t{0}; }
  Status flush() override { return ok_status(); }
  Status close() override { return ok_status(); }
  bool closed() const override { return false; }
  int writes = 0;

 private:
  std::function<Result<std::size_t>(std::string_view)> answer_;
};

TEST(StageStreamTest, WritersTakingNothingOrTooMuchAreRefusedUnretried) {
  struct Case {
    std::function<Result<std::size_t>(std::string_view)> answer;
    IoKind kind;
    const char* text;
  };
  // Declared ahead of the table because the third answer captures it by reference and returns a
  // copy of it.
  const Error interrupted(err::Io{IoError::with_message(IoKind::Interrupted, "try again")});
  const Case cases[] = {
      {[](std::string_view) { return std::size_t{0}; }, IoKind::WriteZero, "copy staging stream stopped"},
      {[](std::string_view b) { return b.size() + 1; }, IoKind::InvalidData, "copy staging stream over-reported a write"},
      {[&](std::string_view) -> Result<std::size_t> { return interrupted; }, IoKind::Interrupted, "try again"},
  };
  // Each case fails on the first batch. For the over-reporting writer that batch is "abcd", so it
  // answers 5 for 4 bytes, which must be refused before `remove_prefix` runs past the end of the
  // view.
  for (const Case& c : cases) {
    holder::Buffer source("abcdef");
    ByteStream stream = *source.pstream_bytes(0, 4);
    ScriptedOutput writer(c.answer);
    const Error failed = stage_stream(stream, writer).error();
    EXPECT_EQ(io_kind(failed), c.kind) << c.text;
    EXPECT_EQ(message(failed), c.text);
    // One write proves that even Interrupted ends the copy here, unlike in the exact reads. These
    // writers never change their answer, so a retry would loop forever.
    EXPECT_EQ(writer.writes, 1) << c.text;
  }
  // Short writes are written again with the rest.
  holder::Buffer source("abcdef");
  ByteStream stream = *source.pstream_bytes(0, 4);
  std::string got;
  // `b[0]` relies on `stage_stream` never offering an empty view. The offers are "abcd", "bcd",
  // "cd", "d", then "ef" and "f" from the second batch.
  ScriptedOutput one_byte([&](std::string_view b) {
    got += b[0];
    return std::size_t{1};
  });
  // The total adds up batch sizes, 4 + 2, and not the six separate writes.
  EXPECT_EQ(*stage_stream(stream, one_byte), 6u);
  EXPECT_EQ(got, "abcdef");
}

TEST(CopyIntoTest, StagedCopiesCommitAndAFailedCommitPutsTheTargetBack) {
  IOBase source(holder::Buffer("new bytes", *MediaType::parse("application/json")));
  IOBase target(holder::Buffer("old"));
  EXPECT_EQ(*source.copy_into(target), 9u);
  EXPECT_EQ(*target.read_bytes(), "new bytes");
  EXPECT_EQ(target.media_type().fmt(), "application/json");
  // A handle copied into itself keeps what it holds.
  EXPECT_EQ(*target.copy_into(target), 9u);
  // This holds because the staged path reads the source to its end before the commit truncates the
  // target. Truncating first would leave nothing to copy.
  EXPECT_EQ(*target.read_bytes(), "new bytes");

  // The final flush fails once: the commit fails and the target is restored.
  class FailingFlush final : public ScriptedHandle {
   public:
    Status flush() override {
      // The increment counts every call but fails only the first, so the flushes made while
      // restoring succeed.
      if (flushes++ == 0) return Error(err::Io{IoError::with_message(IoKind::Other, "disk gone")});
      return ok_status();
    }
    int flushes = 0;
  };
  FailingFlush shaky;
  shaky.bytes = "before";
  shaky.set_media_type(*MediaType::parse("text/csv"));
  EXPECT_EQ(message(source.copy_into(shaky).error()), "disk gone");
  // When the flush fails, the commit has already written "new bytes" and declared
  // application/json, so content and media type must both come back from the backup taken before
  // it.
  EXPECT_EQ(shaky.bytes, "before");
  EXPECT_EQ(shaky.media_type().fmt(), "text/csv");
  // The failed flush, the restore's `write_bytes`, and its closing flush.
  EXPECT_EQ(shaky.flushes, 3);

  // A source failing part way leaves the target untouched.
  ScriptedHandle broken;
  // Longer than the 65536-byte batches `copy_into` streams by, so the source does not fit in one
  // batch.
  broken.bytes = std::string(70000, 'x');
  broken.error = Error(err::Io{IoError::with_message(IoKind::Other, "bad sector")});
  broken.read_piece = 1000;
  ScriptedHandle untouched;
  untouched.bytes = "kept";
  const Result<std::uint64_t> failed = broken.copy_into(untouched);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(untouched.bytes, "kept");
  // No positional write at all: the source error returns while staging, before the commit first
  // touches the target.
  EXPECT_EQ(untouched.pwrites, 0);
  EXPECT_EQ(message(failed.error()), "bad sector");
}

TEST(TransferTest, SipHashMatchesTheReferenceVectors) {
  unsigned char message_bytes[64];
  for (int i = 0; i < 64; ++i) message_bytes[i] = static_cast<unsigned char>(i);
  // The key is the bytes 00 to 0f read as two little-endian words, and the message of length n is
  // the bytes 0, 1, 2 up to n - 1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const auto bytes = [&](std::size_t n) { return std::span<const unsigned char>(message_bytes, n); };
  // The first two arguments are the compression and finalization rounds, so this is SipHash-2-4.
  EXPECT_EQ(siphash(2, 4, k0, k1, bytes(0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, bytes(15)), 0xa129ca6149be45e5ULL);
  // SipHash-1-3, written as its little-endian bytes.
  const std::pair<std::size_t, std::array<unsigned char, 8>> vectors13[] = {
      {0, {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}}, {1, {0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9}},
      {7, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3}}, {8, {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}},
      {15, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3}}, {63, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d}},
  };
  // The lengths cover the word boundary: 0, 1 and 7 stay below one 8-byte word, 8 fills it
  // exactly, and 15 and 63 leave a 7-byte tail after whole words.
  for (const auto& [n, le] : vectors13) {
    std::uint64_t want = 0;
    // Folds from the last byte down so that `le[0]` ends up lowest: the first vector becomes
    // 0xabac0158050fc4dc.
    for (int i = 7; i >= 0; --i) want = (want << 8) | le[i];
    EXPECT_EQ(siphash(1, 3, k0, k1, bytes(n)), want) << n;
  }
  const std::string a = transfer_path("dir/t.bin"), b = transfer_path("dir/t.bin");
  // The temporary name keeps the target's folder and adds 32 lowercase hex digits. Two calls for
  // one path must differ, or two transfers to the same target would share a temporary.
  const std::regex shape(R"(dir/t\.bin\.tessmar-transfer-[0-9a-f]{32})");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
}

TEST(CodedHandleTest, StreamedReadsMatchTheDecodedValueFromAnyPosition) {
  const std::string plain = sample(300000);
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zlib, ContentCoding::Deflate, ContentCoding::Zstd}) {
    IOBase coded = IOBase::with_coding(IOBase(holder::Buffer(*coding::encode_all(coding, plain, 6))), coding, 6);
    EXPECT_EQ(coded.size(), plain.size());
    // Forwards, backwards and past the end give the same bytes.
    for (std::uint64_t at : {0ull, 70000ull, 140000ull, 10ull, 299990ull, 400000ull}) {
      std::string got(65536, '\0');
      const std::size_t n = *coded.pread(at, got);
      got.resize(n);
      // At 299990 only 10 bytes are left. At 400000 `substr` would throw, hence the separate empty
      // expectation.
      EXPECT_EQ(got, at < plain.size() ? plain.substr(at, 65536) : "") << static_cast<int>(coding) << " " << at;
    }
    // Asks for 5000 bytes where 1000 remain: the range is clipped at the end and does not fail.
    EXPECT_EQ(*coded.read_range_bytes(299000, 5000), plain.substr(299000));
    EXPECT_EQ(*coded.read_bytes(), plain);
  }
  // Empty encoded content is empty decoded content, not a cut stream.
  IOBase empty = IOBase::with_coding(IOBase(holder::Buffer("")), ContentCoding::Gzip, 6);
  EXPECT_EQ(*empty.read_bytes(), "");
  // Garbage sizes as 0 and fails to stream.
  IOBase garbage = IOBase::with_coding(IOBase(holder::Buffer("not gzip at all")), ContentCoding::Gzip, 6);
  EXPECT_EQ(garbage.size(), 0u);
  EXPECT_EQ(message(garbage.read_bytes().error()), "invalid gzip header");
  // `size` has no way to report an error and answers 0, so `try_size` is the call that tells
  // garbage from empty content.
  EXPECT_FALSE(garbage.try_size().ok());
}

TEST(CodedHandleTest, WritesLandInTheDecodedValueAndPublishOnFlush) {
  IOBase coded = IOBase::with_coding(IOBase(holder::Buffer(*coding::encode_all(ContentCoding::Zstd, "hello", 3))),
                                     ContentCoding::Zstd, 9);
  // Offset 5 is the length of "hello", so this write extends the decoded value.
  ASSERT_TRUE(coded.pwrite_all(5, " world").ok());
  EXPECT_EQ(*coded.read_bytes(), "hello world");
  const auto* handle = coded.as<coding::CodedHandle>();
  ASSERT_NE(handle, nullptr);
  // The inner handle still holds the old encoding: a positional write changes the decoded value
  // alone until a flush encodes it again.
  EXPECT_EQ(decoded(ContentCoding::Zstd, *handle->inner().read_bytes()), "hello");
  ASSERT_TRUE(coded.flush().ok());
  EXPECT_EQ(decoded(ContentCoding::Zstd, *handle->inner().read_bytes()), "hello world");
  ASSERT_TRUE(coded.close().ok());
  EXPECT_FALSE(coded.opened());
  // Reading still works after the close, and the 100 bytes asked for are clipped to the 5 left.
  EXPECT_EQ(*coded.read_range_bytes(6, 100), "world");
  // A stored value that does not decode refuses a whole write and keeps the bytes.
  IOBase broken = IOBase::with_coding(IOBase(holder::Buffer("junk")), ContentCoding::Zlib, 6);
  EXPECT_FALSE(broken.write_bytes("x").ok());
  EXPECT_EQ(*broken.as<coding::CodedHandle>()->inner().read_bytes(), "junk");
  // A coded buffer is no file: it moves nowhere.
  IOBase target(holder::Buffer(""));
  EXPECT_EQ(message(coded.move_into(target).error()),
            R"(filesystem "memory" does not support move_into from an unbound handle)");
}

TEST(CodedHandleTest, AFailedCommitKeepsTheDecodedChangesForTheNextFlush) {
  auto memory = std::make_shared<fs::MemoryFileSystem>();
  ASSERT_TRUE(memory->create_dir("d", false).ok());
  ASSERT_TRUE(fs::write_all(**memory->open_output_stream("d/x.gz"), *coding::encode_all(ContentCoding::Gzip, "old", 6)).ok());
  // Opens the file through a new binding on each call, so it shows what was published and not the
  // changes `coded` still holds.
  const auto stored = [&] { return decoded(ContentCoding::Gzip, *fs::FsFile(*fs::FsBinding::make(memory, "d/x.gz", std::nullopt)).read_bytes()); };
  IOBase coded = IOBase::with_coding(IOBase(std::make_unique<fs::FsFile>(*fs::FsBinding::make(memory, "d/x.gz", std::nullopt))),
                                     ContentCoding::Gzip, 6);
  // A whole write stores exactly the new bytes, whatever was there.
  ASSERT_TRUE(coded.write_bytes("new").ok());
  EXPECT_EQ(stored(), "new");
  ASSERT_TRUE(coded.pwrite_all(3, "er").ok());
  // The folder gives way to a file, so the replacement cannot be stored.
  ASSERT_TRUE(memory->delete_dir_recursive("d").ok());
  // With "d" now a file, "d/x.gz" has no folder to live in.
  ASSERT_TRUE(fs::write_all(**memory->open_output_stream("d"), "blocker").ok());
  EXPECT_FALSE(coded.flush().ok());
  EXPECT_EQ(*coded.read_bytes(), "newer");
  ASSERT_TRUE(memory->delete_file("d").ok());
  // Only the blocker was deleted and the folder was not made again, so this flush must succeed
  // with no "d" present.
  ASSERT_TRUE(coded.flush().ok());
  EXPECT_EQ(stored(), "newer");
}

TEST(CodingCopiesTest, CompressAndDecompressRewriteTheMediaType) {
  const std::string plain = sample(100000);
  // The source already declares gzip. `compress_into` replaces the encodings instead of adding to
  // them, so that entry must not survive.
  IOBase source(holder::Buffer(plain, *MediaType::parse("application/json;encodings=application/gzip")));
  for (ContentCoding coding : {ContentCoding::Identity, ContentCoding::Gzip, ContentCoding::Zlib,
                               ContentCoding::Deflate, ContentCoding::Zstd}) {
    IOBase packed(holder::Buffer(""));
    const std::uint64_t written = *source.compress_into(packed, coding, 6);
    EXPECT_EQ(written, packed.size());
    IOBase unpacked(holder::Buffer("previous content, longer than nothing"));
    EXPECT_EQ(*packed.decompress_into(unpacked, coding), plain.size());
    EXPECT_EQ(*unpacked.read_bytes(), plain);
    // Decompressing drops the last recorded encoding. Identity records none, so there is nothing
    // to drop, and every coding ends at the bare type.
    EXPECT_EQ(unpacked.media_type().fmt(), "application/json");
  }
  IOBase packed(holder::Buffer(""));
  ASSERT_TRUE(source.compress_into(packed, ContentCoding::Zstd, 6).ok());
  EXPECT_EQ(packed.media_type().fmt(), "application/json;encodings=application/zstd");
  // Packs into the same target again: the earlier zstd stream and its recorded encoding are both
  // replaced.
  ASSERT_TRUE(source.compress_into(packed, ContentCoding::Deflate, 6).ok());
  EXPECT_EQ(packed.media_type().fmt(), "application/json;encodings=application/zlib");
  // A truncated stream fails in every coding, after the bytes before the cut.
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zlib, ContentCoding::Deflate, ContentCoding::Zstd}) {
    const std::string full = *coding::encode_all(coding, plain, 6);
    // Gzip ends in an 8-byte trailer and zlib in a 4-byte one, so for these two the cut falls
    // after all the compressed data, and the decoder must notice the short trailer itself.
    IOBase cut(holder::Buffer(full.substr(0, full.size() - 3)));
    IOBase target(holder::Buffer(""));
    const Result<std::uint64_t> failed = cut.decompress_into(target, coding);
    ASSERT_FALSE(failed.ok()) << static_cast<int>(coding);
    EXPECT_EQ(io_kind(failed.error()), IoKind::UnexpectedEof) << static_cast<int>(coding);
  }
}

}  // namespace
}  // namespace tessmar::iobase::copies_test
