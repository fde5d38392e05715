/*
 * Checks the content codings by running text through them in many piece sizes and comparing the
 * outcome with the whole-buffer functions. Data goes from a generated sample through a
 * CodingWriter into a string the test owns, then back through a CodingReader fed by an in-memory
 * source. The whole-buffer decode is the reference: for damaged, cut or joined payloads, a
 * streamed read must give the same bytes or the same error text. A stream is complete once finish
 * has run, so tests that look at the output earlier expect a cut-short stream. Restart points,
 * coders holding a set-up error, and writes into decoded values are covered too.
 */
#include "coding/coding_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coding/byte_buffer.h"
#include "coding/coded_write.h"
#include "coding/coding.h"
#include "coding/content_coding.h"
#include "coding/restart_scan.h"
#include "iobase/finish_writer.h"

namespace tessmar {
namespace {

using coding::CodingReader;
using coding::CodingWriter;
using iobase::ByteReader;
using iobase::ByteWriter;
using iobase::MemoryReader;
using iobase::StringWriter;

// Identity is left out because tests over this list rely on real framing. The flush test, for one,
// expects an unfinished stream to end in UnexpectedEof, and plain bytes have no end mark that
// could be missing.
constexpr ContentCoding kEncoders[] = {ContentCoding::Gzip, ContentCoding::Zlib, ContentCoding::Deflate,
                                       ContentCoding::Zstd};
constexpr ContentCoding kCodings[] = {ContentCoding::Identity, ContentCoding::Gzip, ContentCoding::Zlib,
                                      ContentCoding::Deflate, ContentCoding::Zstd};

std::string name_of(ContentCoding coding) { return std::string(content_coding_name(coding)); }

// Text with some repetition, so every coding has something to find.
std::string sample(std::size_t n, std::uint32_t seed = 12345) {
  // The text depends on n and seed alone, as the 32-bit unsigned arithmetic wraps the same way
  // everywhere, so a failing case can be repeated. One pass adds at most ten bytes ("row 4999;"
  // and one more), so the string ends at n + 9 or less before the resize, within the reserved n +
  // 16.
  std::string s;
  s.reserve(n + 16);
  std::uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "row " + std::to_string(x % 5000) + ";";
    // The top byte of x can have any value, so the sample also holds bytes that are not text, NUL
    // among them.
    if (x % 7 == 0) s.push_back(static_cast<char>(x >> 24));
  }
  s.resize(n);
  return s;
}

// A sink that keeps what it is given and counts its flushes; it can be told
// to refuse writes once it holds a number of bytes.
class RecordingSink final : public ByteWriter {
 public:
  // Holds references to the caller's string and counter, so both must outlive the sink. The tests
  // declare them before the writer that owns it, and can read them while the writer is still in
  // use.
  RecordingSink(std::string& out, int& flushes, std::size_t limit = SIZE_MAX, bool zero = false)
      : out_(out), flushes_(flushes), limit_(limit), zero_(zero) {}
  Result<std::size_t> write(std::string_view bytes) override {
    // An interrupted write takes no bytes and clears the flag first, so a caller that offers the
    // same bytes again gets through. A caller that skips ahead loses them, which the later decode
    // shows.
    if (interrupt_next_) {
      interrupt_next_ = false;
      return Error(err::Io{IoError::with_message(IoKind::Interrupted, "interrupted")});
    }
    // At the limit the sink refuses in one of two ways: zero_ answers success with 0 bytes taken,
    // otherwise the write fails with BrokenPipe. Callers have to handle both, as a loop that only
    // looks for errors would spin on the 0.
    if (out_.size() >= limit_) {
      if (zero_) return std::size_t{0};
      return Error(err::Io{IoError::with_message(IoKind::BrokenPipe, "sink closed")});
    }
    // The write that crosses the limit is a short one: with a limit of 10 and 8 bytes held, an
    // offer of 5 takes 2. The subtraction cannot wrap, because the check above has returned when
    // size reaches the limit.
    const std::size_t n = std::min(bytes.size(), limit_ - out_.size());
    out_.append(bytes.substr(0, n));
    // Arms one failure after each accepted write, so with interrupting_ set the writes alternate
    // between success and Interrupted, starting with a success.
    interrupt_next_ = interrupting_;
    return n;
  }
  Status flush() override {
    ++flushes_;
    return ok_status();
  }
  bool interrupting_ = false;

 private:
  std::string& out_;
  int& flushes_;
  std::size_t limit_;
  bool zero_;
  bool interrupt_next_ = false;
};

// Hands out at most `first` bytes at its first read, then the rest whole.
class CutReader final : public ByteReader {
 public:
  // Keeps a view, so the bytes must outlive the reader. first must be at least 1 for non-empty
  // input: with 0 the first read would answer 0, which readers take as the end.
  CutReader(std::string_view bytes, std::size_t first) : bytes_(bytes), first_(first) {}
  Result<std::size_t> read(std::span<char> dest) override {
    // Counts calls with an empty destination as well, so a test can tell that the source was not
    // touched at all.
    ++reads;
    std::size_t n = std::min(dest.size(), bytes_.size() - at_);
    // The cut depends on the position and not on the call count, so an empty read at the start
    // does not use it up. A first read into a smaller destination moves past 0, and later reads
    // are then bounded by the destination only.
    if (at_ == 0) n = std::min(n, first_);
    std::copy_n(bytes_.data() + at_, n, dest.data());
    at_ += n;
    return n;
  }
  int reads = 0;

 private:
  std::string_view bytes_;
  std::size_t first_;
  std::size_t at_ = 0;
};

// Writes `input` through the coding's encoder in pieces of `piece` bytes.
std::string encode_streaming(ContentCoding coding, std::string_view input, std::uint8_t level, std::size_t piece) {
  // Empty input skips the loop, and the output is then whatever finish writes by itself. piece
  // must not be 0, or the loop would never advance.
  std::string out;
  CodingWriter writer = coding::encoder(coding, std::make_unique<StringWriter>(out), level);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const Status status = writer.write_all(input.substr(at, piece));
    EXPECT_TRUE(status.ok()) << status.error().display();
  }
  // The encoder may still hold data until this point, so out is complete only after it. The writer
  // is given up here and not used again.
  const Status finished = iobase::finish_writer(std::move(writer));
  EXPECT_TRUE(finished.ok()) << finished.error().display();
  return out;
}

// Reads a whole reader in reads of `size` bytes.
Result<std::string> drain(ByteReader& reader, std::size_t size) {
  // size must be above 0, since a read of 0 bytes counts as the end. On an error the text gathered
  // so far is dropped with out; read_until_fault is the variant that keeps it.
  std::string out;
  std::string buffer(size, '\0');
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, reader.read(std::span<char>(buffer.data(), size)));
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

Result<std::string> decode_streaming(ContentCoding coding, std::string_view bytes, std::size_t piece,
                                     std::size_t read_size) {
  // piece goes to the source and read_size to the destination, so the chunking of input and of
  // output can be varied independently.
  CodingReader reader(coding, std::make_unique<MemoryReader>(bytes, piece));
  return drain(reader, read_size);
}

Result<std::string> decode_whole(ContentCoding coding, std::string_view bytes) {
  // The reference the streamed results are held against. The bytes are copied into a string
  // because out, which the view points into, ends with the function.
  coding::ByteBuffer out;
  TM_TRY(coding::decode(coding, bytes, out));
  return std::string(out.view());
}

// The two results agree: the same bytes, or the same error.
void expect_same(const Result<std::string>& got, const Result<std::string>& want, const std::string& what) {
  // The message is built only when the two sides disagree, so exactly one of them has an error and
  // the choice picks that one. ASSERT leaves just this helper, and the caller's loop goes on to
  // its next case.
  ASSERT_EQ(got.ok(), want.ok()) << what << ": " << (got.ok() ? want.error().display() : got.error().display());
  if (got.ok()) {
    // Comparing with == inside EXPECT_TRUE keeps a mismatch down to the label, where EXPECT_EQ
    // would print both payloads.
    EXPECT_TRUE(*got == *want) << what;
  } else {
    EXPECT_EQ(got.error().display(), want.error().display()) << what;
  }
}

TEST(CodingStream, RoundTripsEveryCodingLevelWriteAndReadSize) {
  // 70000 bytes is more than the largest fixed piece and read size of 65536, so that piece size
  // makes two writes (65536 and 4464 bytes) and a read of that size cannot return the whole text
  // at once.
  const std::string input = sample(70000);
  for (ContentCoding coding : kCodings) {
    for (std::uint8_t level : {0, 1, 6, 9}) {
      for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, input.size()}) {
        const std::string what = name_of(coding) + " level " + std::to_string(level) + " piece " + std::to_string(piece);
        const std::string encoded = encode_streaming(coding, input, level, piece);
        auto whole = decode_whole(coding, encoded);
        ASSERT_TRUE(whole.ok()) << what << whole.error().display();
        EXPECT_TRUE(*whole == input) << what;
        for (std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}}) {
          auto back = decode_streaming(coding, encoded, 65536, read_size);
          ASSERT_TRUE(back.ok()) << what << back.error().display();
          EXPECT_TRUE(*back == input) << what << " read " << read_size;
        }
      }
    }
  }
}

TEST(CodingStream, SameInputSameBytesAndEncodeAllMatchesEncode) {
  const std::string input = sample(100000);
  for (ContentCoding coding : kCodings) {
    // Two runs with the same pieces must match byte for byte. Streamed output is not compared with
    // encode_all, since only the decoded content has to agree between those two.
    EXPECT_EQ(encode_streaming(coding, input, 6, 4096), encode_streaming(coding, input, 6, 4096)) << name_of(coding);
    auto all = coding::encode_all(coding, input, 6);
    ASSERT_TRUE(all.ok());
    coding::ByteBuffer direct;
    ASSERT_TRUE(coding::encode(coding, input, 6, direct).ok());
    EXPECT_TRUE(*all == direct.view()) << name_of(coding);
    EXPECT_TRUE(*decode_whole(coding, *all) == input);
  }
  // Identity has no use for the level, so the text comes back as it is.
  EXPECT_EQ(*coding::encode_all(ContentCoding::Identity, "abc", 3), "abc");
}

TEST(CodingStream, GzipHeaderBytes) {
  for (auto [level, xfl] : {std::pair{0, 4}, {1, 4}, {6, 0}, {9, 2}}) {
    const std::string gz = encode_streaming(ContentCoding::Gzip, "abc", static_cast<std::uint8_t>(level), 3);
    // 18 is the ten-byte gzip header plus the eight-byte trailer of checksum and length, so the
    // fixed indexes below stay in range.
    ASSERT_GE(gz.size(), 18u);
    // Magic, method 8 (deflate), no flags and a zero modification time. A real time here would
    // make equal input give different bytes from run to run.
    EXPECT_EQ(gz.substr(0, 8), std::string_view("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8));
    // The extra-flags byte follows the level: 4 marks the fastest setting (levels 0 and 1), 2 the
    // strongest (9), and 0 anything between, such as 6. The byte after it, 0xFF, stands for an
    // unknown operating system.
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), xfl) << level;
    EXPECT_EQ(static_cast<unsigned char>(gz[9]), 0xFF);
  }
}

TEST(CodingStream, FlushMakesEverythingWrittenDecodable) {
  const std::string input = sample(50000);
  for (ContentCoding coding : kEncoders) {
    std::string out;
    int flushes = 0;
    CodingWriter writer = coding::encoder(coding, std::make_unique<RecordingSink>(out, flushes), 6);
    ASSERT_TRUE(writer.write_all(input.substr(0, 30000)).ok());
    ASSERT_TRUE(writer.flush().ok());
    // Exactly one flush also shows that write_all does not flush the sink on its own. The second
    // flush below and the one made by finish bring the count to 3.
    EXPECT_EQ(flushes, 1) << name_of(coding);
    ASSERT_TRUE(writer.write_all(input.substr(30000)).ok());
    ASSERT_TRUE(writer.flush().ok());
    // Unfinished: every byte written comes out, then the stream is cut short.
    CodingReader reader(coding, std::make_unique<MemoryReader>(out));
    // This loop is written out because drain would drop the text on the error that is expected at
    // the end. A clean end also leaves the loop, and the missing failure is then caught by the
    // ASSERT after it.
    std::string got;
    char buffer[1000];
    std::optional<Error> failure;
    for (;;) {
      Result<std::size_t> n = reader.read(buffer);
      if (!n.ok()) {
        failure = std::move(n).error();
        break;
      }
      if (*n == 0) break;
      got.append(buffer, *n);
    }
    EXPECT_TRUE(got == input) << name_of(coding);
    ASSERT_TRUE(failure.has_value());
    ASSERT_NE(failure->as<err::Io>(), nullptr);
    EXPECT_EQ(failure->as<err::Io>()->error.kind, IoKind::UnexpectedEof) << failure->display();
    // Reading the unfinished output took nothing from the writer: it can still finish, and the
    // whole stream then decodes to the full input.
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(flushes, 3) << name_of(coding) << ": finish flushes the sink";
    EXPECT_TRUE(*decode_whole(coding, out) == input);
  }
}

TEST(CodingStream, IdentityPassesBytesThroughAndFinishOnlyFlushes) {
  std::string out;
  int flushes = 0;
  CodingWriter writer = coding::encoder(ContentCoding::Identity, std::make_unique<RecordingSink>(out, flushes), 6);
  EXPECT_FALSE(writer.is_encoder());
  EXPECT_EQ(writer.encoder(), nullptr);
  ASSERT_TRUE(writer.write_all("ab").ok());
  ASSERT_TRUE(writer.write_all("c").ok());
  // Identity has no restart point to give. The answer is a plain false and not an error, and the
  // sink is not flushed for it, as the count of 0 shows.
  EXPECT_EQ(*writer.restart(), false);
  EXPECT_EQ(flushes, 0);
  ASSERT_TRUE(iobase::finish_writer(std::move(writer)).ok());
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(flushes, 1);
}

TEST(CodingStream, AFinishedWriterRefusesEverything) {
  for (ContentCoding coding : kCodings) {
    std::string out;
    CodingWriter writer = coding::encoder(coding, std::make_unique<StringWriter>(out), 6);
    ASSERT_TRUE(writer.write_all("abc").ok());
    ASSERT_TRUE(writer.finish().ok());
    const std::string finished = out;
    // Serves calls with different result types. An accepted call yields "ok", so it shows up as a
    // mismatch instead of asking a success for its error.
    const auto failure = [](const auto& result) { return result.ok() ? std::string("ok") : result.error().display(); };
    const std::string refused = "codec I/O error: the encoder was already finished";
    EXPECT_EQ(failure(writer.write("x")), refused) << name_of(coding);
    EXPECT_EQ(failure(writer.flush()), refused);
    EXPECT_EQ(failure(writer.restart()), refused);
    EXPECT_EQ(failure(writer.finish()), refused);
    // The refusals must not reach the sink either, since trailing bytes could spoil a stream that
    // is already complete.
    EXPECT_EQ(out, finished);
    EXPECT_EQ(*decode_whole(coding, out), "abc");
  }
}

TEST(CodingStream, RestartPointsAreFoundAndDecodingResumesAtEach) {
  // Four segments give three restart points. The seeds differ, so text resumed from the wrong
  // point does not match the expected suffix.
  const std::string segments[] = {sample(40000, 1), sample(20000, 2), sample(3000, 3), sample(50000, 4)};
  for (ContentCoding coding : {ContentCoding::Deflate, ContentCoding::Zstd}) {
    std::string out;
    CodingWriter writer = coding::encoder(coding, std::make_unique<StringWriter>(out), 6);
    std::vector<std::uint64_t> expected;
    std::vector<std::string> suffixes;
    for (std::size_t i = 0; i < std::size(segments); ++i) {
      if (i != 0) {
        ASSERT_EQ(*writer.restart(), true);
        // The size is taken right after restart, so this holds only if restart pushes pending
        // output through to the sink before it returns. expected[0] is the offset where segment 1
        // begins.
        expected.push_back(out.size());
      }
      ASSERT_TRUE(writer.write_all(segments[i]).ok());
    }
    ASSERT_TRUE(writer.finish().ok());
    for (std::size_t i = 1; i < std::size(segments); ++i) {
      std::string rest;
      for (std::size_t j = i; j < std::size(segments); ++j) rest += segments[j];
      // suffixes[i] pairs with expected[i]: the first holds segments 1 to 3, which is 20000 + 3000
      // + 50000 = 73000 bytes.
      suffixes.push_back(rest);
    }
    // A restart of zstd begins a frame; the first frame's magic at 0 is no point.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, out.size()}) {
      // A new scan for each piece size, because it carries its position and any half-seen marker
      // from one feed to the next. The pieces of 1 and 3 bytes are shorter than the four-byte
      // marker, so they split each one.
      coding::RestartScan scan(coding);
      std::vector<std::uint64_t> found;
      std::uint64_t total = 0;
      for (std::size_t at = 0; at < out.size(); at += piece) total = scan.feed(std::string_view(out).substr(at, piece), found);
      EXPECT_EQ(total, out.size());
      EXPECT_EQ(found, expected) << name_of(coding) << " piece " << piece;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::uint64_t at = expected[i];
      // The window is the four bytes before the point and the four after it. Deflate has its
      // marker in the first half and zstd its magic in the second, so a window moved by one byte
      // must not match.
      EXPECT_TRUE(coding::RestartScan::is_restart_window(coding, std::string_view(out).substr(at - 4, 8)));
      EXPECT_FALSE(coding::RestartScan::is_restart_window(coding, std::string_view(out).substr(at - 3, 8)));
      // Decoding starts here without any earlier bytes, so text after a restart must not refer
      // back to text before it.
      auto resumed = decode_whole(coding, std::string_view(out).substr(at));
      ASSERT_TRUE(resumed.ok()) << resumed.error().display();
      EXPECT_TRUE(*resumed == suffixes[i]) << name_of(coding) << " at " << at;
    }
  }
}

TEST(CodingStream, GzipAndZlibCannotRestart) {
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zlib}) {
    std::string out;
    CodingWriter writer = coding::encoder(coding, std::make_unique<StringWriter>(out), 6);
    ASSERT_TRUE(writer.write_all("abc").ok());
    const std::size_t before = out.size();
    EXPECT_EQ(*writer.restart(), false);
    // Answering false must leave the stream as it was. Both formats close with a checksum over the
    // whole content, so a decoder cannot pick up halfway, and the stream simply goes on to a
    // normal finish.
    EXPECT_EQ(out.size(), before);
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(*decode_whole(coding, out), "abc");
  }
}

TEST(CodingStream, ZstdAfterFailedRestartRefusesWithTheFrameText) {
  std::string out;
  int flushes = 0;
  CodingWriter writer = coding::encoder(ContentCoding::Zstd, std::make_unique<RecordingSink>(out, flushes, 10), 6);
  // The write succeeds although the sink takes only 10 bytes, as the encoder still holds back its
  // output. Restart has to push the closed frame out, and that is where the sink refuses.
  ASSERT_TRUE(writer.write_all(sample(1000)).ok());
  auto restarted = writer.restart();
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.error().display(), "codec I/O error: sink closed");
  // The frame's end is already made but did not get out whole, so there is no state to go on from.
  // Write, flush and finish then each refuse with the frame text and not with the sink's old
  // error.
  auto written = writer.write("more");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().display().find("the Zstandard frame was already closed"), std::string::npos);
  auto flushed = writer.flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_NE(flushed.error().display().find("the Zstandard frame was already closed"), std::string::npos);
  auto finished = writer.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.error().display().find("the Zstandard frame was already closed"), std::string::npos);
}

TEST(CodingStream, SinkThatTakesNothingOrIsInterrupted) {
  const std::string input = sample(100000);
  for (ContentCoding coding : kEncoders) {
    std::string out;
    int flushes = 0;
    CodingWriter writer = coding::encoder(coding, std::make_unique<RecordingSink>(out, flushes, 100, true), 1);
    Status status = writer.write_all(input);
    // Depending on how much an encoder buffers, the full sink is met during the write or only at
    // finish, so finish runs only when the write got through.
    if (status.ok()) status = writer.finish();
    ASSERT_FALSE(status.ok()) << name_of(coding);
    const auto* io = status.error().as<err::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoKind::WriteZero);
    // The kind is the same for each coding, but zstd reports it in its own words.
    EXPECT_EQ(io->error.message, coding == ContentCoding::Zstd ? "writer will not accept any more data"
                                                               : "failed to write whole buffer");
  }
  for (ContentCoding coding : kEncoders) {
    std::string out;
    int flushes = 0;
    auto sink = std::make_unique<RecordingSink>(out, flushes);
    // Set before the sink is moved into the writer, which owns it from then on. The encoder has to
    // retry each interrupted write with the same bytes; lost or doubled ones would make the
    // decoded text differ.
    sink->interrupting_ = true;
    CodingWriter writer = coding::encoder(coding, std::move(sink), 6);
    ASSERT_TRUE(writer.write_all(input).ok());
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_TRUE(*decode_whole(coding, out) == input) << name_of(coding);
  }
}

// The set-up error is handed out once, by the first write or by finish;
// flush and an empty whole-buffer write leave it pending.
TEST(CodingStream, UnconstructedEncoderSequences) {
  // held is the error of the failed set-up and is given out a single time. Later calls get the
  // fixed text: "write then finish" answers held, then fixed, while "flush then finish" answers
  // success, then held.
  const Error held = err::Io{IoError::with_message(IoKind::OutOfMemory, "no memory for the context")};
  const std::string fixed = "codec I/O error: the Zstandard encoder could not be constructed";
  enum class Step { Write, WriteAll, WriteAllEmpty, Flush, Finish };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> answers;  // "" for success
  };
  const std::vector<Case> cases = {
      {"finish first", {Step::Finish}, {held.display()}},
      {"write then finish", {Step::Write, Step::Finish}, {held.display(), fixed}},
      {"two writes", {Step::Write, Step::Write}, {held.display(), fixed}},
      {"flush then finish", {Step::Flush, Step::Finish}, {"", held.display()}},
      {"empty whole write then finish", {Step::WriteAllEmpty, Step::Finish}, {"", held.display()}},
      {"whole write then write", {Step::WriteAll, Step::Write}, {held.display(), fixed}},
  };
  for (const Case& c : cases) {
    // Each case needs its own encoder, because handing out the held error changes the state for
    // the steps that follow.
    coding::UnconstructedEncoder encoder(held);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      Status answer = ok_status();
      switch (c.steps[i]) {
        case Step::Write: {
          // Even an empty write takes the held error, unlike an empty write_all, which has nothing
          // to pass on and succeeds.
          auto written = encoder.write("");
          if (!written.ok()) answer = std::move(written).error();
          break;
        }
        case Step::WriteAll: answer = encoder.write_all("abc"); break;
        case Step::WriteAllEmpty: answer = encoder.write_all(""); break;
        case Step::Flush: answer = encoder.flush(); break;
        case Step::Finish: answer = encoder.finish(); break;
      }
      EXPECT_EQ(answer.ok() ? std::string() : answer.error().display(), c.answers[i]) << c.name << " step " << i;
    }
  }
}

TEST(CodingStream, CodingNamesParseBack) {
  const std::pair<ContentCoding, std::string_view> names[] = {
      {ContentCoding::Identity, "identity"}, {ContentCoding::Gzip, "gzip"}, {ContentCoding::Zlib, "zlib"},
      {ContentCoding::Deflate, "deflate"},   {ContentCoding::Zstd, "zstd"},
  };
  for (const auto& [coding, name] : names) {
    EXPECT_EQ(content_coding_name(coding), name);
    EXPECT_EQ(*parse_content_coding(name), coding) << name;
  }
}

TEST(CodingStream, UnconstructedCoders) {
  const Error held = err::Io{IoError::with_message(IoKind::OutOfMemory, "no memory for the context")};
  {
    coding::UnconstructedEncoder encoder(held);
    EXPECT_TRUE(encoder.write_all("").ok());
    EXPECT_TRUE(encoder.flush().ok());
    // Restart answers false without using up the held error, as do the empty write_all and the
    // flush before it: the write that follows still receives it.
    EXPECT_EQ(*encoder.restart(), false);
    auto first = encoder.write("");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().display(), held.display());
    auto second = encoder.write_all("x");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().display(), "codec I/O error: the Zstandard encoder could not be constructed")
        << second.error().display();
    auto finished = encoder.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_NE(finished.error().display().find("the Zstandard encoder could not be constructed"), std::string::npos);
  }
  {
    coding::UnconstructedDecoder decoder(held);
    // An empty read_exact succeeds and leaves the error pending, but a plain read takes it even
    // with an empty destination. The decoder mirrors the encoder's write_all and write here.
    EXPECT_TRUE(decoder.read_exact({}).ok());
    char buffer[4];
    auto first = decoder.read(std::span<char>(buffer, 0));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().display(), held.display());
    auto second = decoder.read(buffer);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().display().find("the Zstandard decoder could not be constructed"), std::string::npos);
  }
}

TEST(CodingStream, ReaderBuildsNothingForAnEmptyRead) {
  const std::string gz = *coding::encode_all(ContentCoding::Gzip, "hello", 6);
  auto source = std::make_unique<CutReader>(gz, gz.size());
  // The plain pointer stays valid because the reader owns the source and lives until the end of
  // the test.
  CutReader* seen = source.get();
  CodingReader reader(ContentCoding::Gzip, std::move(source));
  EXPECT_EQ(*reader.read({}), 0u);
  // An empty read must not reach the source, and it must not count as the end of the stream
  // either: the drain below still gets the full text.
  EXPECT_EQ(seen->reads, 0);
  EXPECT_EQ(*drain(reader, 3), "hello");
}

// Payloads with their faults; each is decoded whole and cut at every byte.
struct Faulty {
  ContentCoding coding;
  std::string bytes;
  std::string what;
};

// The payloads carry no expected outcome, as the tests only compare ways of reading them. In the
// last one the block header 6A 19 00 is 0x00196A: its type bits say run, and shifted right by 3 it
// gives 813. The next header, 0xDD9D00, gives 1815456, far above a block's maximum of 128 KiB.
std::vector<Faulty> faulty_payloads() {
  const auto enc = [](ContentCoding c, std::string_view text, std::uint8_t level = 6) {
    return *coding::encode_all(c, text, level);
  };
  const std::string a = sample(300, 7), b = sample(200, 8);
  std::vector<Faulty> out;
  for (ContentCoding c : kEncoders) {
    out.push_back({c, enc(c, a), "whole"});
    out.push_back({c, enc(c, a) + "xyz", "garbage after"});
    out.push_back({c, enc(c, a) + enc(c, b), "two streams"});
    out.push_back({c, enc(c, a) + std::string(3, '\0'), "zero padding"});
    out.push_back({c, enc(c, "", 6), "empty"});
    out.push_back({c, "", "no bytes"});
  }
  // Zeros stand both between the members and after the last, so a reader has to get past padding
  // and still find the second member.
  out.push_back({ContentCoding::Gzip, enc(ContentCoding::Gzip, a) + std::string(2, '\0') + enc(ContentCoding::Gzip, b) +
                                          std::string(5, '\0'),
                 "padded members"});
  out.push_back({ContentCoding::Gzip, enc(ContentCoding::Gzip, a) + "\x1F", "a member begun"});
  // An RLE block of 813 zeros, then a block header stating more than any block holds.
  out.push_back({ContentCoding::Zstd, std::string("\x28\xB5\x2F\xFD\x00\x00\x6A\x19\x00\x00\x00\x9D\xDD\x77\x31", 15),
                 "a good block, then a bad one"});
  return out;
}

TEST(CodingStream, ChunkedDecodingEqualsWholeDecode) {
  for (const Faulty& f : faulty_payloads()) {
    const std::string what = name_of(f.coding) + " " + f.what;
    // Whatever this gives, text or error, is what the streamed reads must give. For the payload
    // without bytes the loops below do not run, which leaves the bytewise check.
    const auto whole = decode_whole(f.coding, f.bytes);
    // Cut at every byte, read in pieces of every kind.
    for (std::size_t cut = 1; cut <= f.bytes.size(); ++cut) {
      CodingReader reader(f.coding, std::make_unique<CutReader>(f.bytes, cut));
      expect_same(drain(reader, 64), whole, what + " cut " + std::to_string(cut));
    }
    expect_same(decode_streaming(f.coding, f.bytes, 1, 1), whole, what + " bytewise");
    // Every prefix: a truncation at each byte.
    for (std::size_t len = 0; len < f.bytes.size(); ++len) {
      // A prefix of length 0 is included, and the full length is left out as it was covered above.
      // The source pieces of 13 and reads of 5 do not line up with each other.
      const std::string_view prefix = std::string_view(f.bytes).substr(0, len);
      expect_same(decode_streaming(f.coding, prefix, 13, 5), decode_whole(f.coding, prefix),
                  what + " prefix " + std::to_string(len));
    }
    // One corrupt byte at each position.
    for (std::size_t at = 0; at < f.bytes.size(); ++at) {
      std::string bad = f.bytes;
      // XOR with a non-zero value changes the byte in each case. The result may still decode, for
      // example where the byte carries no meaning, so only agreement is asked for.
      bad[at] = static_cast<char>(bad[at] ^ 0x41);
      expect_same(decode_streaming(f.coding, bad, 17, 1000), decode_whole(f.coding, bad),
                  what + " flipped " + std::to_string(at));
    }
  }
}

// What reads of `size` bytes answer before the first error, and its text.
std::pair<std::string, std::string> read_until_fault(ContentCoding coding, std::string_view bytes, std::size_t size) {
  // The source may hand over everything in one read, so only the size of the caller's reads
  // varies. The pair holds the bytes received before the fault and its text, which is empty after
  // a clean end.
  CodingReader reader(coding, std::make_unique<MemoryReader>(bytes, bytes.size() + 1));
  std::string out;
  std::string buffer(size, '\0');
  for (;;) {
    Result<std::size_t> n = reader.read(std::span<char>(buffer.data(), size));
    if (!n.ok()) return {out, n.error().display()};
    if (*n == 0) return {out, ""};
    out.append(buffer.data(), *n);
  }
}

TEST(CodingStream, BytesBeforeAFaultDoNotDependOnTheReadSize) {
  for (const Faulty& f : faulty_payloads()) {
    // The loop runs one step past the last byte, where nothing is flipped, so the undamaged
    // payload is checked as well.
    for (std::size_t at = 0; at <= f.bytes.size(); ++at) {
      std::string bad = f.bytes;
      if (at < bad.size()) bad[at] = static_cast<char>(bad[at] ^ 0x41);
      const std::string what = name_of(f.coding) + " " + f.what + " flipped " + std::to_string(at);
      // Reads of one byte set the standard. A read that meets the fault after making some bytes
      // has to return those and report the error on the next call, because one result cannot carry
      // both. Otherwise larger reads would lose text that small ones deliver.
      const auto bytewise = read_until_fault(f.coding, bad, 1);
      EXPECT_EQ(read_until_fault(f.coding, bad, 41), bytewise) << what;
      EXPECT_EQ(read_until_fault(f.coding, bad, 1 << 17), bytewise) << what;
    }
  }
}

TEST(CodingStream, GzipReadsEveryMember) {
  const std::string a = *coding::encode_all(ContentCoding::Gzip, "first ", 6);
  const std::string b = *coding::encode_all(ContentCoding::Gzip, "second", 1);
  const std::string both = a + b;
  // One of the cuts falls exactly between the members, at a.size(). The reader must then ask the
  // source for more and not take the end of the first member for the end of the stream.
  for (std::size_t cut = 1; cut <= both.size(); ++cut) {
    CodingReader reader(ContentCoding::Gzip, std::make_unique<CutReader>(both, cut));
    EXPECT_EQ(*drain(reader, 4), "first second") << cut;
  }
  auto garbage = decode_streaming(ContentCoding::Gzip, a + "xyz", 4, 4);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().display(), "codec I/O error: invalid gzip header");
}

// A frame of 300 raw bytes whose header asks for a window of 2^28 bytes.
std::string large_window_frame() {
  std::string frame("\x28\xB5\x2F\xFD", 4);
  frame += '\x40';                       // a two-byte content size, not single-segment
  frame += static_cast<char>(18 << 3);   // window 2^(10 + 18)
  // Two-byte sizes are stored less 256, so 300 becomes 44, or 0x2C. The length argument keeps the
  // NUL, where a plain literal would stop.
  frame += std::string("\x2C\x00", 2);   // 300 - 256
  // Read as little-endian, the header is 0x000961 = 2401: the low bit marks the last block, the
  // next two bits are 0 for raw, and 2401 >> 3 is 300.
  frame += std::string("\x61\x09\x00", 3);  // last raw block of 300 bytes
  frame += std::string(300, 'z');
  return frame;
}

TEST(CodingStream, ZstdWindowLimitHoldsWhateverTheReadSize) {
  const std::string frame = large_window_frame();
  // The frame holds only 300 bytes, so it is the stated window and not the content that is
  // refused, at any read size.
  const std::string want = "codec I/O error: Frame requires too much memory for decoding";
  auto whole = decode_whole(ContentCoding::Zstd, frame);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().display(), want);
  for (std::size_t read_size : {std::size_t{1}, std::size_t{4096}}) {
    auto streamed = decode_streaming(ContentCoding::Zstd, frame, frame.size(), read_size);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().display(), want);
  }
  // The same frame with a window of 2^17 decodes.
  std::string small = frame;
  // Index 5 is the window byte, after four bytes of magic and the descriptor. The rest of the
  // frame is unchanged, so the window alone decides between refusal and success.
  small[5] = static_cast<char>(7 << 3);
  EXPECT_EQ(*decode_whole(ContentCoding::Zstd, small), std::string(300, 'z'));
  EXPECT_EQ(*decode_streaming(ContentCoding::Zstd, small, 7, 1), std::string(300, 'z'));
}

TEST(CodingStream, ZstdFrameOfAFormatBefore1RefusedInAnyPieces) {
  const std::string v07("\x27\xb5\x2f\xfd\x00\x38\x40\x00\x0a" "xxxxxxxxxx" "\xc0\x00\x00", 22);
  // Puts the old frame behind a good one, so the refusal must also hold for a frame that is not
  // the first.
  const std::string after = *coding::encode_all(ContentCoding::Zstd, "one", 3) + v07;
  for (const std::string& payload : {v07, after}) {
    for (std::size_t piece : {std::size_t{1}, payload.size()}) {
      auto streamed = decode_streaming(ContentCoding::Zstd, payload, piece, 1);
      ASSERT_FALSE(streamed.ok());
      EXPECT_EQ(streamed.error().display(), "codec I/O error: Unknown frame descriptor");
    }
  }
}

TEST(CodingStream, ZstdFramesTheLibraryDecodesTwoWaysReadAlikeWholeOrInPieces) {
  // Frames stating no content, so a window of no bytes. The library's
  // one-pass decoder (which it takes for a frame handed whole) and its
  // streaming one differ on these: a run block's one byte is past the window
  // for the streaming decoder only, and an empty compressed block ends the
  // frame for it where the other finds it corrupt.
  const std::string run("\x28\xb5\x2f\xfd\x20\x00" "\x00\x00\x00" "\x00\x00\x00" "\x03\x00\x00\x7b", 16);
  // The closing block header 05 00 00 is binary 101: last block, type 2 for compressed, size 0.
  const std::string empty("\x28\xb5\x2f\xfd\x20\x00" "\x00\x00\x00" "\x05\x00\x00", 12);
  const std::string one = *coding::encode_all(ContentCoding::Zstd, "one", 3);
  const std::string corrupt = "codec I/O error: Data corruption detected";
  struct Case {
    std::string payload;
    std::string want;  // the bytes, or the error's text after "!"
  };
  for (const Case& c : {Case{run, "!" + corrupt}, Case{run + "\x01\x00\x00", "!" + corrupt},
                        Case{one + run, "!" + corrupt}, Case{empty, ""}, Case{empty + one, "one"},
                        Case{one + empty + one, "oneone"}}) {
    const auto whole = decode_whole(ContentCoding::Zstd, c.payload);
    // The mark is unambiguous, as none of the expected texts starts with "!". The whole decode is
    // pinned to a fixed answer first, and then serves as the reference for the pieces.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(whole.ok()) << c.want;
      EXPECT_EQ("!" + whole.error().display(), c.want);
    } else {
      ASSERT_TRUE(whole.ok()) << whole.error().display();
      EXPECT_EQ(*whole, c.want);
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{38}, c.payload.size()}) {
      expect_same(decode_streaming(ContentCoding::Zstd, c.payload, piece, 6166), whole, c.want);
    }
  }
}

TEST(CodingStream, ZstdBlockPastTheStatedSizeFailsAlikeAfterAnyEarlierDecode) {
  // A single-segment frame stating 65536 bytes whose first block, an RLE
  // block, holds 65574; then a block cut short.
  const std::string frame("\x28\xB5\x2F\xFD\x60\x26\xFF\x32\x01\x08\x21\xA1\x24\x00\x00\x5E\x29\x02\x05", 19);
  const std::string want = "codec I/O error: Data corruption detected";
  // The frame is tried before and after a decode of 1 MiB, as the answer must not depend on what
  // the thread decoded earlier.
  for (std::size_t earlier : {std::size_t{0}, std::size_t{1} << 20}) {
    // A large payload decoded before leaves the thread's context with larger buffers.
    if (earlier != 0) ASSERT_TRUE(decode_whole(ContentCoding::Zstd, *coding::encode_all(ContentCoding::Zstd, sample(earlier), 1)).ok());
    auto whole = decode_whole(ContentCoding::Zstd, frame);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().display(), want) << earlier;
    for (std::size_t read_size : {std::size_t{1}, std::size_t{100000}}) {
      auto streamed = decode_streaming(ContentCoding::Zstd, frame, 1, read_size);
      ASSERT_FALSE(streamed.ok());
      EXPECT_EQ(streamed.error().display(), want);
    }
  }
}

TEST(CodingStream, ZstdFrameShortOfItsStatedSizeWithAWrongChecksumFailsAlikeWholeOrInPieces) {
  // A single-segment frame stating 123 bytes, one empty raw block and a
  // checksum that does not match: the one-step decoder tells the size first,
  // the streaming one met the checksum first.
  const std::string frame("\x28\xb5\x2f\xfd\x24\x7b\x01\x00\x00\x20\x00\x7b\x01\x00\x00", 15);
  // The frame has two faults, and the order in which they are met depends on the decoder. Both
  // ways must end in this one text, so callers cannot tell them apart.
  const std::string want = "codec I/O error: Data corruption detected";
  auto whole = decode_whole(ContentCoding::Zstd, frame);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().display(), want);
  for (std::size_t piece : {std::size_t{1}, std::size_t{38}, frame.size()}) {
    auto streamed = decode_streaming(ContentCoding::Zstd, frame, piece, 6166);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().display(), want) << piece;
  }
}

TEST(RestartScan, MarkersAcrossPieces) {
  {
    coding::RestartScan scan(ContentCoding::Deflate);
    std::vector<std::uint64_t> found;
    // feed returns the total of bytes seen so far, not the size of the piece. The marker 00 00 FF
    // FF covers offsets 1 to 4 and is split after its third byte, and the point is the offset
    // behind it, 5.
    EXPECT_EQ(scan.feed(std::string_view("\x12\x00\x00\xFF", 4), found), 4u);
    EXPECT_EQ(scan.feed(std::string_view("\xFF\x34", 2), found), 6u);
    EXPECT_EQ(found, std::vector<std::uint64_t>{5});
  }
  {
    coding::RestartScan scan(ContentCoding::Zstd);
    std::vector<std::uint64_t> found;
    const std::string magic("\x28\xB5\x2F\xFD", 4);
    scan.feed(magic + "ab", found);
    EXPECT_TRUE(found.empty());
    // Six bytes came before and four x follow, so the magic starts at 4 + 6 = 10. For zstd the
    // point is where the magic begins, not where it ends.
    scan.feed(std::string(4, 'x') + magic, found);
    EXPECT_EQ(found, std::vector<std::uint64_t>{10});
  }
  {
    // One marker over three pieces, then two in one piece back to back.
    coding::RestartScan scan(ContentCoding::Deflate);
    // The markers cover offsets 1 to 4, 5 to 8 and 9 to 12, which gives 5, 9 and 13. The two back
    // to back share no bytes, so a match must not hide the one right after it.
    std::vector<std::uint64_t> found;
    scan.feed(std::string_view("\x07\x00", 2), found);
    scan.feed(std::string_view("\x00\xFF", 2), found);
    scan.feed(std::string_view("\xFF\x00\x00\xFF\xFF\x00\x00\xFF\xFF", 9), found);
    EXPECT_EQ(found, (std::vector<std::uint64_t>{5, 9, 13}));
  }
  for (ContentCoding coding : {ContentCoding::Identity, ContentCoding::Gzip, ContentCoding::Zlib}) {
    coding::RestartScan scan(coding);
    std::vector<std::uint64_t> found;
    // The input holds both the deflate marker and the zstd magic, yet these codings report no
    // point. The bytes are still counted.
    EXPECT_EQ(scan.feed(std::string_view("\x00\x00\xFF\xFF\x28\xB5\x2F\xFD", 8), found), 8u);
    EXPECT_TRUE(found.empty());
  }
  EXPECT_TRUE(coding::RestartScan::is_restart_window(ContentCoding::Deflate, std::string_view("\x00\x00\xFF\xFF\x01\x02\x03\x04", 8)));
  EXPECT_FALSE(coding::RestartScan::is_restart_window(ContentCoding::Deflate, std::string_view("\x01\x00\x00\xFF\xFF\x02\x03\x04", 8)));
  EXPECT_TRUE(coding::RestartScan::is_restart_window(ContentCoding::Zstd, std::string_view("abcd\x28\xB5\x2F\xFD", 8)));
  // The literal is split because a, b, c and d are hex digits and would otherwise be read as part
  // of the \xFD escape.
  EXPECT_FALSE(coding::RestartScan::is_restart_window(ContentCoding::Zstd, std::string_view("\x28\xB5\x2F\xFD" "abcd", 8)));
}

TEST(CodedWrite, PatchesTheDecodedValue) {
  int loads = 0;
  coding::DecodedValue value;
  // The loader reports only a status and has to put the text into value.buffer itself.
  const auto loader = [&]() -> Status {
    ++loads;
    value.buffer = "abc";
    return ok_status();
  };
  // Zero bytes past the end extend the value with zeros and mark it dirty.
  EXPECT_EQ(*coding::pwrite_decoded(value, loader, 5, ""), 0u);
  EXPECT_EQ(*value.buffer, std::string("abc\0\0", 5));
  EXPECT_TRUE(value.dirty);
  EXPECT_EQ(*coding::pwrite_decoded(value, loader, 1, "XY"), 2u);
  EXPECT_EQ(*value.buffer, std::string("aXY\0\0", 5));
  // Two writes but one load: the loader runs only while the buffer is empty, since a second load
  // would overwrite the earlier patch.
  EXPECT_EQ(loads, 1);

  // Cleared so that the refused write below can be seen to leave the mark alone.
  value.dirty = false;
  // The end of the range, UINT64_MAX + 1, does not fit in 64 bits and would wrap to 0. The write
  // must be refused before the buffer is touched.
  auto far = coding::pwrite_decoded(value, loader, UINT64_MAX, "z");
  ASSERT_FALSE(far.ok());
  const auto* io = far.error().as<err::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.kind, IoKind::InvalidInput);
  EXPECT_EQ(io->error.message, "decoded write range exceeds addressable memory");
  EXPECT_EQ(*value.buffer, std::string("aXY\0\0", 5));
  EXPECT_FALSE(value.dirty);

  coding::DecodedValue unloaded;
  const Error refused = err::Io{IoError::with_message(IoKind::UnexpectedEof, "unexpected end of file")};
  // A failed load passes its own error on and leaves the value unloaded and not dirty, so nothing
  // half-made could be stored.
  auto failed = coding::pwrite_decoded(unloaded, [&] { return Status(refused); }, 0, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), refused.display());
  EXPECT_FALSE(unloaded.buffer.has_value());
  EXPECT_FALSE(unloaded.dirty);
  // A loader that reports success without filling the buffer is an error of its own, as there is
  // no value to write into.
  auto lost = coding::pwrite_decoded(unloaded, [] { return ok_status(); }, 0, "x");
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().display().find("the decoded value was lost"), std::string::npos);
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

TEST(CodingStream, ReleasedEncodersCompleteGzipAndZlibUnlessAbandoned) {
  const std::string input(50000, 'q');
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zlib, ContentCoding::Deflate, ContentCoding::Zstd}) {
    // Declared outside the inner scopes because the output is looked at after the writers are
    // gone, and leaving the scope may itself write the end of a stream.
    std::string released, abandoned;
    {
      coding::CodingWriter writer = coding::encoder(coding, std::make_unique<iobase::StringWriter>(released), 6);
      ASSERT_TRUE(writer.write_all(input).ok());
    }
    {
      coding::CodingWriter writer = coding::encoder(coding, std::make_unique<iobase::StringWriter>(abandoned), 6);
      ASSERT_TRUE(writer.write_all(input).ok());
      // After this the destructor must not complete the stream, so not even gzip and zlib output
      // decodes.
      writer.abandon();
      EXPECT_FALSE(writer.write("x").ok());
    }
    coding::ByteBuffer out;
    // Dropping a writer without finish completes gzip and zlib only. Deflate and zstd output stays
    // cut short, so the decode has to fail for those two.
    const bool completes = coding == ContentCoding::Gzip || coding == ContentCoding::Zlib;
    EXPECT_EQ(coding::decode(coding, released, out).ok(), completes) << static_cast<int>(coding);
    if (completes) EXPECT_EQ(out.view(), input);
    coding::ByteBuffer none;
    EXPECT_FALSE(coding::decode(coding, abandoned, none).ok()) << static_cast<int>(coding);
  }
}

}  // namespace
}  // namespace tessmar
