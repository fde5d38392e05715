/*
 * Feeds in-memory sources, cut into reads of chosen sizes, through the line reader and compares
 * what comes out with literal tables. `lines_of` drains a reader and copies each line into a
 * `SeenLine`, so results from different read sizes can be compared as plain values. Tests that
 * need the reader itself, to look at its window, its poisoned flag or a failure, call `next_line`
 * directly. The retained-byte limit is static state shared by readers, so the test that lowers it
 * must put it back. The last test drains `DecodedTextSource` in the same piecewise way, checking
 * content codings and charsets.
 */
#include "text/arrow/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/coding_stream.h"
#include "mime_type/mime_type.h"
#include "regex/matcher.h"
#include "text/arrow/source.h"
#include "text/options.h"

namespace tessmar::text::records {
namespace {

// Holds copies only, so it outlives the page a line was a view of. The tables below fill it by
// position (bytes, size, header, captures, index), so reordering the fields changes what they
// mean.
struct SeenLine {
  std::string bytes;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> header;
  std::vector<std::optional<std::string>> captures;
  std::uint64_t index = 0;
  friend bool operator==(const SeenLine&, const SeenLine&) = default;
};

// Returned non-const so that a test can still set a terminator or strip patterns before the reader
// takes the options as const.
std::shared_ptr<TextOptions> line_options(std::optional<std::string> rowheader = std::nullopt,
                                          std::optional<std::uint64_t> limit = std::nullopt) {
  auto options = std::make_shared<TextOptions>();
  if (rowheader) EXPECT_TRUE(set_rowheader(*options, *rowheader).ok());
  options->max_record_byte_size = limit;
  return options;
}

PhysicalLineReader reader_over(std::unique_ptr<iobase::ByteReader> source,
                               std::shared_ptr<const TextOptions> options) {
  std::unique_ptr<regex::ForwardAutomaton> automaton;
  // The automaton is made only when a row header and a limit are both set; with either missing,
  // the reader gets null.
  if (options->rowheader && options->max_record_byte_size) automaton = std::make_unique<regex::ForwardAutomaton>(options->rowheader->compiled->regex.automaton());
  // The two flags ask for converted captures and for a header match on every line; the expected
  // captures below depend on both.
  return PhysicalLineReader(std::move(source), options, std::move(automaton), true, true);
}

std::vector<SeenLine> lines_of(std::string_view data, std::shared_ptr<const TextOptions> options,
                           std::size_t piece = SIZE_MAX) {
  PhysicalLineReader reader = reader_over(std::make_unique<iobase::MemoryReader>(data, piece), options);
  std::vector<SeenLine> out;
  for (;;) {
    Result<std::optional<PhysicalLine>> line = reader.next_line();
    EXPECT_TRUE(line.ok()) << line.error().display();
    // A failed expectation does not leave the function, so an error has to end the loop here, as
    // the end of input does; the lines read so far are still returned.
    if (!line.ok() || !*line) break;
    SeenLine seen{std::string((*line)->bytes.bytes()), (*line)->line_byte_size, std::nullopt, {}, (*line)->index};
    if ((*line)->header) {
      seen.header = (*line)->header->length;
      // Captures come in two forms, and `size()` is 0 when the ranges pointer is null, so the loop
      // never reaches through a null pointer.
      const HeaderCaptures& captures = (*line)->header->captures;
      for (std::size_t i = 0; i < captures.size(); ++i) {
        // Spans lie in the page the line is a view of.
        const std::optional<std::string_view> bytes =
            captures.spanned ? captures.spans.bytes(*(*line)->bytes.page(), i)
                             : ((*captures.ranges)[i] ? std::optional((*captures.ranges)[i]->bytes()) : std::nullopt);
        seen.captures.push_back(bytes ? std::optional<std::string>(*bytes) : std::nullopt);
      }
    }
    out.push_back(std::move(seen));
  }
  return out;
}

std::vector<std::string> texts(const std::vector<SeenLine>& lines) {
  std::vector<std::string> out;
  for (const SeenLine& line : lines) out.push_back(line.bytes);
  return out;
}

TEST(PhysicalLines, SplitsAlikeWhateverTheReadSizes) {
  const std::string long_line(200000, 'q');
  const std::string long_sep(70000, '#');
  struct Case {
    std::string data;
    std::optional<std::string> linesep;
    std::vector<std::string> lines;
  };
  // In "\r\r\n\n" the first "\r" stands alone, "\r\n" is one terminator and "\n" another, which
  // gives three empty lines. A terminator at the very end opens no further line: "a||b|c||" gives
  // two lines, and its single "|" is plain content.
  const std::vector<Case> cases = {
      {"a\r\nb\rc\nd", std::nullopt, {"a", "b", "c", "d"}},
      {"a\r", std::nullopt, {"a"}},
      {"\r\r\n\n", std::nullopt, {"", "", ""}},
      {"\n", std::nullopt, {""}},
      {"", std::nullopt, {}},
      {"x\n", std::nullopt, {"x"}},
      {long_line + "\r\n" + long_line, std::nullopt, {long_line, long_line}},
      {"a||b|c||", "||", {"a", "b|c"}},
      {"a;b;;", ";", {"a", "b", ""}},
      {"a" + long_sep + "b" + long_sep, long_sep, {"a", "b"}},
      {long_line + long_sep + "z", long_sep, {long_line, "z"}},
  };
  for (const Case& c : cases) {
    auto options = line_options();
    if (c.linesep) options->linesep = std::make_shared<const std::string>(*c.linesep);
    // The read in unlimited pieces is the reference; each smaller piece size must then give equal
    // bytes, sizes and indexes.
    const std::vector<SeenLine> whole = lines_of(c.data, options);
    EXPECT_EQ(texts(whole), c.lines) << c.data.substr(0, 20);
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i].index, i);
    // Pieces of 1 split every "\r\n" and "||" across two reads, so a terminator has to be
    // recognised over a read boundary.
    for (std::size_t piece : {1, 2, 7, 65535, 65536}) {
      // Passes over pieces of 1 and 2 for the long inputs, which would take tens of thousands of
      // reads or more.
      if (c.data.size() > 100000 && piece < 7) continue;
      EXPECT_EQ(lines_of(c.data, options, piece), whole) << c.data.substr(0, 20) << " by " << piece;
    }
  }
}

TEST(PhysicalLines, WindowViewsLongLinesAndGrowth) {
  auto options = line_options();
  // A short line is a view of the window page; a held view survives refills.
  std::string data = "first\n" + std::string(70000, 'x') + "\nlast";
  PhysicalLineReader reader = reader_over(std::make_unique<iobase::MemoryReader>(data, 4096), options);
  Result<std::optional<PhysicalLine>> first = reader.next_line();
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_TRUE((*first)->bytes.is_view());
  Result<std::optional<PhysicalLine>> second = reader.next_line();
  ASSERT_TRUE(second.ok() && *second);
  // The 70000 bytes do not lie whole in the window, so this line owns its buffer.
  EXPECT_FALSE((*second)->bytes.is_view());
  EXPECT_EQ((*second)->line_byte_size, 70000u);
  // Checked only after the second line was read, since that read is what refills the window under
  // the held view.
  EXPECT_EQ((*first)->bytes.bytes(), "first");
  EXPECT_EQ(reader.window().capacity(), reader::kWindowBytes);

  // A terminator longer than the window grows it once.
  auto long_sep = line_options();
  long_sep->linesep = std::make_shared<const std::string>(70000, '#');
  std::string grown = std::string(10, 'a') + std::string(70000, '#') + "b";
  PhysicalLineReader growing = reader_over(std::make_unique<iobase::MemoryReader>(grown), long_sep);
  ASSERT_TRUE(growing.next_line().ok());
  // Only the terminator's length counts here: the 70000-byte line above left the capacity at one
  // window, while a terminator of that length takes it to two.
  EXPECT_EQ(growing.window().capacity(), 2 * reader::kWindowBytes);
}

// Gives the single byte "a" on the first read and fails on each later one, so the failure arrives
// in the middle of a line.
class FailingLineSource final : public iobase::ByteReader {
 public:
  Result<std::size_t> read(std::span<char> dest) override {
    if (calls_++ == 0) {
      dest[0] = 'a';
      return std::size_t{1};
    }
    return Error(err::Io{IoError::with_message(IoKind::Other, "disk gone")});
  }

 private:
  int calls_ = 0;
};

TEST(PhysicalLines, SourceErrorThenEnd) {
  PhysicalLineReader reader = reader_over(std::make_unique<FailingLineSource>(), line_options());
  Result<std::optional<PhysicalLine>> line = reader.next_line();
  // The "a" already read is not answered as a line; the error takes its place.
  ASSERT_FALSE(line.ok());
  EXPECT_NE(line.error().display().find("disk gone"), std::string::npos);
  EXPECT_TRUE(reader.poisoned());
  Result<std::optional<PhysicalLine>> after = reader.next_line();
  ASSERT_TRUE(after.ok());
  // The failure is reported once; after that the reader answers a plain end of input.
  EXPECT_FALSE(*after);
}

TEST(PhysicalLines, RetainedBytesPastTheCapFail) {
  PhysicalLineReader::set_retained_limit_for_testing(100000);
  PhysicalLineReader reader =
      reader_over(std::make_unique<iobase::OwnedMemoryReader>(std::string(150000, 'z')), line_options());
  Result<std::optional<PhysicalLine>> line = reader.next_line();
  // Put back before the assertion, because a failing `ASSERT` returns at once and would leave the
  // low limit in force for later tests.
  PhysicalLineReader::set_retained_limit_for_testing(std::uint64_t{1} << 32);
  ASSERT_FALSE(line.ok());
  // The reported length, 131072, is past the cap of 100000 but short of the 150000 bytes supplied,
  // so the read fails before the line is complete.
  EXPECT_EQ(line.error().display(),
            "invalid record value at $.body: expected a range addressable in 32 bits, got 0..131072");
  EXPECT_TRUE(reader.poisoned());
  // A limit keeps a long line in bounded memory, so the cap is never met.
  auto limited = line_options("^(?P<n>[0-9]+) ", 4);
  PhysicalLineReader::set_retained_limit_for_testing(100000);
  const std::vector<SeenLine> lines = lines_of("12 " + std::string(300000, 'z'), limited);
  PhysicalLineReader::set_retained_limit_for_testing(std::uint64_t{1} << 32);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].bytes, "12 zzzz");
  // The size counts the whole line, 3 + 300000, although only 7 bytes are kept.
  EXPECT_EQ(lines[0].size, 300003u);
}

TEST(PhysicalLines, RowHeadersAndRetention) {
  const std::string header = "^(?P<n>[0-9]+) ";
  struct Case {
    std::string name;
    std::optional<std::string> rowheader;
    std::optional<std::uint64_t> limit;
    std::string line;
    SeenLine want;
  };
  const std::string huge = "12 " + std::string(299997, 'y');
  // With a match the limit counts from the end of the header: "12 " is 3 bytes, so a limit of 4
  // keeps 7. Without a match it counts from the line's start and keeps "abcd". A limit of 0 keeps
  // the header alone and is not the same as no limit. The header length includes the trailing
  // space, the capture does not.
  const std::vector<Case> cases = {
      {"header", header, std::nullopt, "12 abc", {"12 abc", 6, 3, {"12"}, 0}},
      {"no match", header, std::nullopt, "abc", {"abc", 3, std::nullopt, {}, 0}},
      {"limit after header", header, 4, "12 abcdefgh", {"12 abcd", 11, 3, {"12"}, 0}},
      {"limit without header", std::nullopt, 4, "12 abcdefgh", {"12 a", 11, std::nullopt, {}, 0}},
      {"limit, line without header", header, 4, "abcdefgh", {"abcd", 8, std::nullopt, {}, 0}},
      {"huge line", header, 4, huge, {"12 yyyy", 300000, 3, {"12"}, 0}},
      {"limit zero", header, 0, "12 abc", {"12 ", 6, 3, {"12"}, 0}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, SIZE_MAX}) {
      if (c.line.size() > 100000 && piece == 1) continue;
      const std::vector<SeenLine> lines = lines_of(c.line, line_options(c.rowheader, c.limit), piece);
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0], c.want) << c.name << " by " << piece;
    }
  }
  // A named group that took no part is absent; unnamed groups take no entry.
  const std::vector<SeenLine> optional_group = lines_of("7 x", line_options("^(?P<a>[0-9]+)( )(?P<b>z)?"));
  ASSERT_EQ(optional_group.size(), 1u);
  EXPECT_EQ(optional_group[0].captures, (std::vector<std::optional<std::string>>{"7", std::nullopt}));
}

TEST(PhysicalLines, StripPatterns) {
  struct Case {
    std::vector<std::string> lstrip, rstrip;
    std::string line, kept;
    std::uint64_t size;
  };
  // The size is what remains after stripping: "  a " loses 2 of 4 bytes on the left, 1 on the
  // right, or 3 in all. "x*" can also match nothing, yet both "x" bytes of "axx" must go.
  const std::vector<Case> cases = {
      {{" +"}, {}, "  a ", "a ", 2},
      {{}, {" +"}, "  a ", "  a", 3},
      {{" +"}, {" +"}, "  a ", "a", 1},
      {{"b"}, {}, "ab", "ab", 2},   // a match that does not start the line strips nothing
      {{}, {"a"}, "ab", "ab", 2},   // nor one that does not end it
      {{}, {"x*"}, "axx", "a", 1},
  };
  for (const Case& c : cases) {
    auto options = line_options();
    options->lstrip = *compile_strip_patterns(c.lstrip, "$.lstrip");
    options->rstrip = *compile_strip_patterns(c.rstrip, "$.rstrip");
    const std::vector<SeenLine> lines = lines_of(c.line, options);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].bytes, c.kept) << c.line;
    EXPECT_EQ(lines[0].size, c.size) << c.line;
  }
}

// Small reads make decoded output cross many calls. Only the first `n` bytes of the reused buffer
// are fresh, so only those are appended.
std::string drain_source(iobase::ByteReader& reader, std::size_t piece = 7) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    Result<std::size_t> n = reader.read(buffer);
    EXPECT_TRUE(n.ok()) << n.error().display();
    if (!n.ok() || *n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

MimeType coding_mime(std::string_view essence) { return *MimeType::parse(essence); }

TEST(DecodedTextSource, CodingsAndCharsets) {
  struct Case {
    std::string name;
    std::string raw;
    std::vector<MimeType> codings;
    Charset charset;
    std::string text;
  };
  const std::string gz1 = *coding::encode_all(ContentCoding::Gzip, "one\n", 6);
  const std::string gz2 = *coding::encode_all(ContentCoding::Gzip, "two\n", 6);
  // Zstd is applied first and gzip over it; the codings in the table are listed in that order of
  // application, so decoding has to undo the last one first.
  const std::string zstd_then_gzip =
      *coding::encode_all(ContentCoding::Gzip, *coding::encode_all(ContentCoding::Zstd, "layered", 3), 6);
  // The UTF-16 inputs pass an explicit length because they contain zero bytes, and the mark is a
  // separate literal because a following "a" would be read as part of the hex escape. Read
  // big-endian, FF FE is U+FFFE, kept as EF BF BE; a lone byte becomes the replacement character
  // EF BF BD.
  const std::vector<Case> cases = {
      {"empty under codings", "", {coding_mime("application/gzip"), coding_mime("application/zstd")}, Charset::Utf8, ""},
      {"gzip over zstd", zstd_then_gzip, {coding_mime("application/zstd"), coding_mime("application/gzip")}, Charset::Utf8,
       "layered"},
      {"every gzip member", gz1 + gz2, {coding_mime("application/gzip")}, Charset::Utf8, "one\ntwo\n"},
      {"utf-16le mark dropped", std::string("\xFF\xFE" "a\0", 4), {}, Charset::Utf16Le, "a"},
      {"utf-16le without mark", std::string("a\0b\0", 4), {}, Charset::Utf16Le, "ab"},
      {"utf-16be keeps a foreign mark", std::string("\xFF\xFE", 2), {}, Charset::Utf16Be, "\xEF\xBF\xBE"},
      {"utf-16le single byte", "a", {}, Charset::Utf16Le, "\xEF\xBF\xBD"},
      {"us-ascii passes high bytes", "a\x93", {}, Charset::UsAscii, "a\x93"},
      {"windows-1252", "\x93x\x94", {}, Charset::Windows1252, "\xE2\x80\x9Cx\xE2\x80\x9D"},
  };
  for (const Case& c : cases) {
    DecodedTextSource source(std::make_unique<iobase::OwnedMemoryReader>(c.raw), c.codings, c.charset);
    EXPECT_EQ(drain_source(source), c.text) << c.name;
    char byte;
    // Reading again after the end must answer 0 once more.
    EXPECT_EQ(*source.read(std::span<char>(&byte, 1)), 0u) << c.name;
  }
  // A stream cut short fails.
  DecodedTextSource cut(std::make_unique<iobase::OwnedMemoryReader>(gz1.substr(0, gz1.size() - 3)),
                        {coding_mime("application/gzip")});
  std::string buffer(64, '\0');
  // The cut takes 3 bytes of gzip's 8-byte trailer and leaves the compressed data whole, so text
  // may come out before the failure; hence reading goes on until an error or the end.
  Result<std::size_t> got = cut.read(buffer);
  while (got.ok() && *got != 0) got = cut.read(buffer);
  EXPECT_FALSE(got.ok());
}

}  // namespace
}  // namespace tessmar::text::records
