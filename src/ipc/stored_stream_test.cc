/*
 * Runs the stream and file counters over in-memory handles and compares their answers, error texts
 * and read volumes with expected values. The helpers build streams message by message, or let
 * Arrow write whole ones, and wrap them in a handle: a plain buffer, one that tallies the bytes it
 * hands out, or one that never ends. An uncoded stream is then scanned by position and a gzip,
 * zlib or zstd one through its decoder, so the cases feed both routes. The file tests take Arrow's
 * own row count as the reference and edit single footer blocks to force the counter to decline.
 */
#include "ipc/stored_stream.h"

// Designated initialisers name only the message fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <arrow/io/memory.h>
#include <arrow/ipc/message.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "coding/coding_stream.h"
#include "holder/buffer.h"
#include "holder/scripted_handle.h"
#include "ipc/ipc_test_util.h"
#include "ipc/message_scan_internal.h"

namespace tessmar::ipc {
namespace {

using testing::end_marker;
using testing::framed;
using testing::MessageSpec;
using testing::schema_message;
using testing::word;

// The coding travels in the media type's `encodings` parameter, which is where the handle's
// `codec()` gets it from. The parse result is dereferenced unchecked, so the name must be one that
// parses.
MediaType coded(const char* encoding) {
  return *MediaType::parse(std::string("application/vnd.apache.arrow.stream;encodings=") + encoding);
}

std::string gzip(const std::string& bytes) { return *coding::encode_all(ContentCoding::Gzip, bytes, 6); }

// Counts the bytes positional reads hand out.
class CountingHandle final : public iobase::testing::ScriptedHandle {
 public:
  explicit CountingHandle(std::string bytes) : inner_(std::move(bytes)) {}
  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override {
    auto n = inner_.pread(offset, buffer);
    // Adds what the read delivered, not what was asked for, so a read cut short by the end of the
    // handle costs only its real bytes. Bytes read twice count twice, which makes wasted
    // read-ahead visible in the total.
    if (n.ok()) read_ += *n;
    return n;
  }
  std::uint64_t size() const override { return inner_.size(); }
  const MediaType& media_type() const override { return inner_.media_type(); }
  std::uint64_t bytes_read() const { return read_; }

 private:
  holder::Buffer inner_;
  // Mutable because `pread` is const in the handle interface, yet each call has to add to the
  // tally.
  mutable std::uint64_t read_ = 0;
};

// Holds the same byte at every offset and claims the largest size.
class EndlessHandle final : public iobase::testing::ScriptedHandle {
 public:
  explicit EndlessHandle(char byte) : byte_(byte) {}
  // Ignores the offset and fills the whole buffer, so a reader never meets an end or a short read
  // here. That leaves the overflow check on the position as the one thing that can stop it.
  Result<std::size_t> pread(std::uint64_t, std::span<char> buffer) const override {
    std::fill(buffer.begin(), buffer.end(), byte_);
    return buffer.size();
  }
  std::uint64_t size() const override { return std::numeric_limits<std::uint64_t>::max(); }
  const MediaType& media_type() const override { return media_type_; }

 private:
  char byte_;
  MediaType media_type_;
};

// The declared body length and the filler bytes come from the same argument, so the message is
// consistent and the next one starts where the scan jumps to. `body` must not be negative, since
// it is also cast to a string size. The filler is no valid column data, which is fine because
// counting reads the metadata alone.
std::string batch_message(std::int64_t length, std::int64_t body) {
  return framed(MessageSpec{.header_type = 3, .header = true, .batch_length = length, .body_length = body},
                std::string(static_cast<std::size_t>(body), 'b'));
}

TEST(StoredIpcStreamTest, UncodedAndCodedStreamsAgree) {
  const std::string stream = testing::arrow_stream({3, 5, 7}, true);
  for (const char* encoding : {"", "application/gzip", "application/zlib", "application/zstd"}) {
    const ContentCoding coding = *encoding == 0 ? ContentCoding::Identity
                                 : std::string_view(encoding) == "application/gzip" ? ContentCoding::Gzip
                                 : std::string_view(encoding) == "application/zlib" ? ContentCoding::Zlib
                                                                                     : ContentCoding::Zstd;
    const holder::Buffer handle(*coding::encode_all(coding, stream, 6),
                                      *encoding == 0 ? MediaType() : coded(encoding));
    // `scan_stored_stream` chooses its route by `codec()`: Identity is scanned by position, the
    // rest through a decoder. Were the coding lost from the media type, the checks below would run
    // on the wrong route.
    EXPECT_EQ(handle.codec(), coding);
    auto schema = read_stream_schema(handle);
    ASSERT_TRUE(schema.ok()) << encoding << ": " << schema.error().display();
    EXPECT_TRUE((*schema)->Equals(*testing::small_schema(), true)) << encoding;
    auto rows = count_stream_rows(handle);
    ASSERT_TRUE(rows.ok()) << encoding << ": " << rows.error().display();
    // 3 + 5 + 7 rows.
    EXPECT_EQ(*rows, 15u) << encoding;
  }
}

TEST(StoredIpcStreamTest, ThePositionalCountReadsNoBody) {
  std::vector<std::int64_t> rows(200, 50);
  const std::string stream = testing::arrow_stream(rows);
  // What framing and metadata add up to, as Arrow's own message reader sees them.
  std::uint64_t framing = 0;
  auto source = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(stream));
  auto messages = arrow::ipc::MessageReader::Open(source);
  while (true) {
    auto message = messages->ReadNextMessage().ValueOrDie();
    if (message == nullptr) break;
    // The 8 bytes are the continuation marker and the length word in front of the metadata. The
    // body is left out of the sum on purpose.
    framing += 8 + static_cast<std::uint64_t>(message->metadata()->size());
  }
  framing += 8;  // the end-of-stream marker
  const CountingHandle handle(stream);
  auto summary = scan_stored_stream(handle);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(summary->row_count, 10000u);
  // The tally can be exact only while no read-along guess runs past a message's metadata into its
  // body. The equal batches here keep the guess right once it is known; one guess too long would
  // push the total over.
  EXPECT_EQ(handle.bytes_read(), framing);
  // Less than a quarter of the stream is read. This also shows that the bodies are large enough
  // for the equality above to mean something.
  EXPECT_LT(handle.bytes_read() * 4, stream.size());
}

TEST(StoredIpcStreamTest, MetadataReadAlongNeverMiscounts) {
  // Metadata lengths that change under the read-along: batches with and
  // without a length, dictionaries between them, legacy framing, a body
  // shorter than the next guess, bytes after the end marker.
  const std::string schema = schema_message();
  const std::string dictionary =
      framed(MessageSpec{.header_type = 2, .header = true, .body_length = 16}, std::string(16, 'd'));
  // With no continuation marker, the scan takes the first word as the length and 4 bytes as the
  // prefix, so the metadata starts 4 bytes earlier in the window than for the other messages.
  const std::string legacy_batch = framed(MessageSpec{.header_type = 3, .header = true, .batch_length = 4}, "", true);
  // A guess is the length that last followed a message of the same header type, so going from
  // batch to dictionary and back can make it wrong. The scan sets its position back to just after
  // the prefix and advances by the real lengths, so surplus bytes are read again as the next
  // message. The bytes after the end marker begin like another message, and would be parsed as one
  // if the scan did not stop at the zero length.
  const std::string stream = schema + batch_message(3, 8) + batch_message(3, 8) +
                             framed(MessageSpec{.header_type = 3, .header = true}, "") + batch_message(2, 0) +
                             dictionary + batch_message(5, 16) + dictionary + batch_message(7, 8) + legacy_batch +
                             batch_message(1, 8) + end_marker() + "\xff\xff\xff\xff garbage";
  const CountingHandle handle(stream);
  auto positional = scan_stored_stream(handle);
  ASSERT_TRUE(positional.ok()) << positional.error().display();
  // 25 rows; the batch that sets no length adds none.
  EXPECT_EQ(positional->row_count, 3u + 3 + 2 + 5 + 7 + 4 + 1);
  EXPECT_LE(handle.bytes_read(), stream.size() - 16);  // the dictionary bodies at least were jumped
  // A message cut inside metadata read along reports the cut, as one read alone would.
  const std::string repeated = schema + batch_message(1, 8) + batch_message(1, 8);
  // The two batches before the cut have taught the scan a length to read along. The 20 bytes are
  // an 8-byte prefix and 12 bytes of metadata, less than the length word claims, so the comparison
  // with the bytes left reports the truncation.
  const std::string cut = batch_message(1, 8).substr(0, 20);
  auto truncated = count_stream_rows(holder::Buffer(repeated + cut));
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().display(), "codec I/O error: truncated IPC stream value");
  // Four bytes holding just the marker get a message of their own, unlike a clean end (no byte) or
  // a cut inside the length word (5 to 7 bytes).
  auto marker_only = count_stream_rows(holder::Buffer(repeated + word(0xFFFFFFFFu)));
  ASSERT_FALSE(marker_only.ok());
  EXPECT_EQ(marker_only.error().display(), "Arrow schema error: Ipc error: truncated IPC continuation-marker prefix");
}

TEST(StoredIpcStreamTest, BatchesAlikeButForOneByteAreEachChecked) {
  // A batch whose metadata differs from the one before in its version alone
  // is refused as it is where no batch comes before it.
  const std::string schema = schema_message();
  const std::string old_version = framed(
      MessageSpec{.version = 0, .header_type = 3, .header = true, .batch_length = 1, .body_length = 8},
      std::string(8, 'b'));
  // Equal sizes matter: the scan skips verification when length and bytes both match the last
  // verified metadata. With the lengths the same, only the byte comparison can tell this batch
  // apart.
  ASSERT_EQ(old_version.size(), batch_message(1, 8).size());
  auto alone = count_stream_rows(holder::Buffer(schema + old_version));
  ASSERT_FALSE(alone.ok());
  // The second batch matches the first and takes the shortcut; the third must fall back to full
  // verification and fail just as it does alone.
  auto after = count_stream_rows(holder::Buffer(schema + batch_message(1, 8) + batch_message(1, 8) + old_version));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().display(), alone.error().display());
}

TEST(StoredIpcStreamTest, EdgeAnswers) {
  const std::string schema = schema_message();
  // A coded handle without a byte is answered before a decoder is built, while gzip of nothing
  // passes through one. The last case has no end marker: its body ends exactly at the size, which
  // the bounds check allows, and the next read finds no byte and ends the stream normally.
  const struct {
    const char* name;
    holder::Buffer handle;
    bool has_schema;
    std::uint64_t rows;
  } cases[] = {
      {"no byte", holder::Buffer(""), false, 0},
      {"no byte behind gzip", holder::Buffer("", coded("application/gzip")), false, 0},
      {"gzip of nothing", holder::Buffer(gzip(""), coded("application/gzip")), false, 0},
      {"a schema and no batch", holder::Buffer(schema + end_marker()), true, 0},
      {"a body that ends at the size", holder::Buffer(schema + batch_message(4, 16)), true, 4},
  };
  for (const auto& c : cases) {
    auto summary = scan_stored_stream(c.handle);
    ASSERT_TRUE(summary.ok()) << c.name << ": " << summary.error().display();
    // The row count is 0 both for no stream and for a stream without batches, so only the schema
    // tells them apart.
    EXPECT_EQ(summary->schema != nullptr, c.has_schema) << c.name;
    EXPECT_EQ(summary->row_count, c.rows) << c.name;
    // `read_stream_schema` reads sequentially even when the handle is uncoded, so these cases also
    // compare the two routes.
    auto read = read_stream_schema(c.handle);
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(*read != nullptr, c.has_schema) << c.name;
  }
}

TEST(StoredIpcStreamTest, Refusals) {
  const std::string schema = schema_message();
  const std::string past_end = schema + batch_message(4, 16);
  // The body is declared as 16 bytes and 15 remain, so the jump would land one byte past the size.
  const std::string body_past = past_end.substr(0, past_end.size() - 1);
  // Behind a coding the decoded size is not known beforehand, so the missing byte shows up only as
  // a failed read, with a different text.
  const std::string early_end = "codec I/O error: failed to fill whole buffer";
  const std::string truncated = "codec I/O error: truncated IPC stream value";
  const std::string arrow = "Arrow schema error: Ipc error: ";
  // What is left after the 8-byte prefix decides the metadata errors: a length of 64 with 3 bytes
  // left is a truncation, with 0 left the metadata ends past the stream. That check precedes the
  // limit on metadata length, so even the largest length reports the end of the stream.
  const struct {
    const char* name;
    holder::Buffer handle;
    std::string message;  // as `count_stream_rows` answers it
  } cases[] = {
      {"a body 1 byte past the end", holder::Buffer(body_past), arrow + "IPC message body ends past the stream"},
      {"the same behind gzip", holder::Buffer(gzip(body_past), coded("application/gzip")), early_end},
      {"2 bytes into a length word", holder::Buffer(schema + word(0xFFFFFFFFu) + "\x10\x00"), truncated},
      {"inside a metadata block", holder::Buffer(schema + word(0xFFFFFFFFu) + word(64) + "abc"), truncated},
      {"exactly before a metadata block", holder::Buffer(schema + word(0xFFFFFFFFu) + word(64)),
       arrow + "IPC message metadata ends past the stream"},
      {"the largest length and nothing", holder::Buffer(word(0xFFFFFFFFu) + word(0xFFFFFFFFu)),
       arrow + "IPC message metadata ends past the stream"},
      {"only the end marker", holder::Buffer(end_marker()), arrow + "an IPC stream has no schema message"},
      {"bytes named gzip that are not", holder::Buffer("not gzip at all", coded("application/gzip")), ""},
      {"a body length past every offset",
       holder::Buffer(schema + framed(MessageSpec{.header_type = 0, .body_length = INT64_MAX})),
       arrow + "IPC message body ends past the stream"},
  };
  for (const auto& c : cases) {
    auto rows = count_stream_rows(c.handle);
    ASSERT_FALSE(rows.ok()) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(rows.error().kind(), ErrorKind::Io) << c.name << ": " << rows.error().display();
    } else {
      EXPECT_EQ(rows.error().display(), c.message) << c.name;
    }
  }
  // A record error that is neither core nor Arrow arrives boxed in the Arrow kind.
  const holder::Buffer short_read(word(0xFFFFFFFFu) + "\x10\x00");
  // Asked directly, because `count_stream_rows` converts the record error and the Core layer
  // checked here would be gone.
  auto summary = scan_stored_stream(short_read);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().kind(), ArrowRecordErrorKind::Core);
  EXPECT_EQ(summary.error().as<rec::Core>()->error.as<err::Io>()->error.kind, IoKind::UnexpectedEof);
}

TEST(StoredIpcStreamTest, PositionsNeverWrap) {
  const EndlessHandle handle('\x01');
  // Reading 4 bytes from the maximum minus 2 would wrap the position round to 1; `advance`
  // compares before it adds and refuses.
  std::uint64_t position = std::numeric_limits<std::uint64_t>::max() - 2;
  auto word = read_u32_at(handle, position);
  ASSERT_FALSE(word.ok());
  EXPECT_EQ(word.error().display(), "Ipc error: IPC stream offset exceeds u64::MAX");

  const holder::Buffer small("\x01\x02\x03\x04\x05\x06");
  position = 0;
  // Bytes 01 02 03 04 give 0x04030201, lowest byte first. The position moves to 4, leaving 2 bytes
  // for the next word, which is therefore truncated.
  EXPECT_EQ(*read_u32_at(small, position), std::optional<std::uint32_t>(0x04030201u));
  EXPECT_EQ(position, 4u);
  auto cut = read_u32_at(small, position);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().display(), "codec I/O error: truncated IPC stream value");
  // At the size itself no byte is read, and that is an answer of none, not an error.
  position = 6;
  EXPECT_EQ(*read_u32_at(small, position), std::nullopt);
  EXPECT_FALSE(small.pstream_bytes(0, 0).ok());
}

// Makes a single read and shrinks the result to what came back, so the boundaries between reads
// stay visible.
std::string read_once(iobase::ByteReader& reader, std::size_t size) {
  std::string out(size, '\0');
  out.resize(*reader.read(out));
  return out;
}

TEST(StoredIpcStreamTest, BufferedPrefixReader) {
  EXPECT_EQ(*buffered_prefix_reader(std::string(), ContentCoding::Identity), nullptr);
  EXPECT_EQ(*buffered_prefix_reader(gzip(""), ContentCoding::Gzip), nullptr);

  // Ten bytes do not fill the 64-byte look-ahead, which has to be cut to the 10 read or its zero
  // padding would be served as data.
  auto ten = std::move(*buffered_prefix_reader(std::string("0123456789"), ContentCoding::Identity));
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(read_once(*ten, 4096), "0123456789");
  EXPECT_EQ(read_once(*ten, 4096), "");

  // Exactly fills the look-ahead, so the inner reader has nothing left and the second read must
  // report the end.
  const std::string exact(64, 'x');
  auto full = std::move(*buffered_prefix_reader(exact, ContentCoding::Identity));
  EXPECT_EQ(read_once(*full, 4096), exact);
  EXPECT_EQ(read_once(*full, 4096), "");

  // Look-ahead bytes and later bytes never share a read.
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += static_cast<char>('a' + i % 26);
  auto parts = std::move(*buffered_prefix_reader(gzip(long_text), ContentCoding::Gzip));
  EXPECT_EQ(read_once(*parts, 3), long_text.substr(0, 3));
  // Although 4096 bytes are asked for, only the 61 left of the 64 look-ahead bytes arrive; the
  // remaining 36 of the 100 come from the inner reader.
  EXPECT_EQ(read_once(*parts, 4096), long_text.substr(3, 61));
  std::string rest;
  ASSERT_TRUE(parts->read_to_end(rest).ok());
  EXPECT_EQ(rest, long_text.substr(64));

  auto handle = std::make_shared<const holder::Buffer>(testing::arrow_stream({2, 2}));
  auto over_handle = std::move(*buffered_prefix_reader(handle, ContentCoding::Identity));
  auto summary = IpcStreamReader::count_rows(std::move(over_handle));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(summary->row_count, 4u);

  // Fails while the reader is being made, not at the caller's first read, because filling the
  // look-ahead already runs the decoder. A decoder error of another kind is rewrapped as an I/O
  // error, hence the kind checked below.
  auto broken = buffered_prefix_reader(std::string("not gzip at all"), ContentCoding::Gzip);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), ArrowRecordErrorKind::Core);
  EXPECT_EQ(broken.error().as<rec::Core>()->error.kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace tessmar::ipc

#include "arrow/testing_pool.h"

namespace tessmar::ipc {
namespace {

TEST(StoredIpcStreamTest, LengthsPastTheBytesLeftAllocateNothing) {
  // After the 8-byte prefix 3, 3 and 0 bytes are left, fewer than each length word claims.
  for (const std::string& bytes : {word(0xFFFFFFFFu) + word(0xFFFFFFFFu) + "abc", word(0xFFFFFFFFu) + word(1000000) + "abc",
                                   word(0xFFFFFFFFu) + word(0xFFFFFFFFu)}) {
    // Declared before `scoped`, so it outlives the object that refers to it.
    TestingPool pool;
    const ScopedMemoryPool scoped(&pool);
    const holder::Buffer handle(bytes);
    EXPECT_FALSE(scan_stored_stream(handle).ok());
    // The length is refused before the metadata buffer is requested, so a false length word cannot
    // cost memory.
    EXPECT_EQ(pool.requested, 0);
  }
}

}  // namespace
}  // namespace tessmar::ipc

namespace tessmar::ipc {
namespace {

// An IPC file Arrow writes, one batch per row count.
std::string arrow_file(const std::vector<std::int64_t>& rows) {
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto writer = arrow::ipc::MakeFileWriter(sink, testing::small_schema()).ValueOrDie();
  for (std::int64_t n : rows) (void)writer->WriteRecordBatch(*testing::batch_of(n, {"w0", "w1"}));
  (void)writer->Close();
  return sink->Finish().ValueOrDie()->ToString();
}

// Arrow's own count of the file, or its failure.
arrow::Result<std::int64_t> arrow_count(const std::string& bytes) {
  auto source = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(bytes));
  ARROW_ASSIGN_OR_RAISE(auto reader, arrow::ipc::RecordBatchFileReader::Open(source));
  return reader->CountRows();
}

// The record-batch blocks as the footer stores them.
std::vector<internal::FileBlock> blocks_of(const std::string& bytes) {
  std::uint32_t length = 0;
  // An IPC file ends in a 4-byte footer length and the 6 bytes "ARROW1", so the length sits 10
  // bytes before the end and the footer directly before it. The copy takes the host's byte order,
  // which must be little-endian.
  std::memcpy(&length, bytes.data() + bytes.size() - 10, 4);
  std::vector<internal::FileBlock> blocks;
  const auto* footer = reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size() - 10 - length);
  EXPECT_TRUE(internal::read_footer_record_blocks(footer, length, blocks));
  return blocks;
}

// Overwrites the footer's copy of block `i` by the edit.
template <typename Edit>
std::string with_block(std::string bytes, std::size_t i, Edit edit) {
  const internal::FileBlock block = blocks_of(bytes)[i];
  // Rebuilds the 24 bytes of a stored block: offset at 0, metadata length at 8, 4 zero bytes of
  // padding, body length at 16.
  std::string stored(24, '\0');
  std::memcpy(stored.data(), &block.offset, 8);
  std::memcpy(stored.data() + 8, &block.metadata_length, 4);
  std::memcpy(stored.data() + 16, &block.body_length, 8);
  // Searches from the back because the footer closes the file, so an equal run of bytes in a body
  // is not picked first. The message itself stays unchanged, which is what makes footer and
  // message disagree.
  const std::size_t at = bytes.rfind(stored);
  EXPECT_NE(at, std::string::npos);
  internal::FileBlock changed = block;
  edit(changed);
  std::memcpy(bytes.data() + at, &changed.offset, 8);
  std::memcpy(bytes.data() + at + 8, &changed.metadata_length, 4);
  std::memcpy(bytes.data() + at + 16, &changed.body_length, 8);
  return bytes;
}

TEST(StoredIpcFileCountTest, AgreesWithTheFileReader) {
  const std::string small = arrow_file({3, 0, 5, 7});
  const std::string large = arrow_file({20000, 1, 30000});
  struct Case {
    const char* name;
    std::string bytes;
    bool answered;  // whether the block count answers, not the general reader
  };
  // Each edit is meant for a different check. Adding 4 to an offset breaks the alignment; adding 8
  // to a body length keeps it aligned and within the file, so only the comparison with the message
  // finds it. Adding 1 << 20 exceeds the file size, and 8 more bytes of metadata no longer equal
  // the length word plus 8.
  const Case cases[] = {
      {"no batch", arrow_file({}), true},
      {"small batches, one read", small, true},
      {"bodies past the read window", large, true},
      {"unaligned block offset", with_block(small, 1, [](auto& b) { b.offset += 4; }), false},
      {"body length unlike the message's", with_block(small, 2, [](auto& b) { b.body_length += 8; }), false},
      {"body past the file", with_block(large, 2, [](auto& b) { b.body_length += 1 << 20; }), false},
      {"metadata length unlike the framing", with_block(small, 0, [](auto& b) { b.metadata_length += 8; }), false},
      {"block at a dictionary", with_block(small, 0, [&](auto& b) {
         // Offset 8 is aligned and lies just after the file's opening magic and padding, so the
         // block passes the bounds checks and is refused only once the message there is read.
         b = internal::FileBlock{8, blocks_of(small)[0].metadata_length, blocks_of(small)[0].body_length};
       }), false},
      {"footer cut off", small.substr(0, small.size() - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const holder::Buffer handle(c.bytes);
    const std::optional<std::uint64_t> counted = count_file_rows(handle, c.bytes.size());
    EXPECT_EQ(counted.has_value(), c.answered);
    // No answer is a valid outcome: the caller then turns to the general reader, so there is
    // nothing to compare.
    if (!counted) continue;
    // Whatever the block count answers is what the file reader answers.
    const arrow::Result<std::int64_t> expected = arrow_count(c.bytes);
    ASSERT_TRUE(expected.ok()) << expected.status().ToString();
    EXPECT_EQ(*counted, static_cast<std::uint64_t>(*expected));
  }
}

TEST(StoredIpcFileCountTest, ReadsNoBody) {
  // The batches must be large: metadata within 64 KiB of the first block's start is fetched in one
  // read, together with any bodies in between, so small batches would have their bodies read
  // along.
  const std::string bytes = arrow_file(std::vector<std::int64_t>(8, 20000));
  const CountingHandle handle(bytes);
  EXPECT_EQ(count_file_rows(handle, bytes.size()), std::optional<std::uint64_t>(160000));
  EXPECT_LT(handle.bytes_read() * 20, bytes.size());
}

}  // namespace
}  // namespace tessmar::ipc
