/*
 * Checks that lines of text are framed, split into header captures and body, counted and
 * identified the same way whichever route produces them. Most tests put a byte string through an
 * in-memory reader and a line stream, then compare the lines with literals or with a second route:
 * a gathered run, a header matched against one record alone, a windowed count. The remaining tests
 * build single lines from a body and check their row numbers, clocks, states, hashes, UUIDs and
 * entries. Small helpers build the options and drain the stream; a test that varies an option sets
 * it before opening the stream or making the line.
 */
#include "text/line/line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/coding_stream.h"
#include "datatype/time_unit.h"
#include "mime_type/mime_type.h"
#include "text/arrow/row.h"
#include "text/arrow/records.h"
#include "text/arrow/stream.h"
#include "expression/field_path.h"
#include "holder/buffer.h"
#include "text/reader/window.h"
#include "text/text_sink.h"
#include "uri/uri.h"
#include "xxhash/state.h"
#include "xxhash/xxhash.h"

namespace tessmar::text {
namespace {

// The match includes the space after the digits but the capture does not, so "12 hello" gives the
// capture "12" and the body "hello". The result is not const, so a test can set a limit or another
// option before it opens a stream.
std::shared_ptr<TextOptions> header_options(bool framing = false) {
  auto options = std::make_shared<TextOptions>();
  EXPECT_TRUE(set_rowheader(*options, "^(?P<n>[0-9]+) ").ok());
  options->framing = framing;
  return options;
}

// Drains a stream into a vector. A refused record adds its message to `errors`, or is passed over
// when that is null, and reading goes on, so the result holds just the lines that were made.
std::vector<TextLine> stream_lines(std::string data, std::shared_ptr<const TextOptions> options,
                                   std::vector<std::string>* errors = nullptr,
                                   std::optional<std::int64_t> source_mtime = std::nullopt) {
  // Taken before `data` is moved into the reader, since the size of a moved-from string can't be
  // relied on. It bounds the loop below, so a stream that kept failing would still end the test;
  // the extra 100 leaves room for short or empty input.
  const std::size_t guard_end = data.size() + 100;
  records::TextLineStream stream = records::open_text_lines(
      std::make_unique<iobase::OwnedMemoryReader>(std::move(data)), options, std::nullopt, source_mtime);
  std::vector<TextLine> out;
  for (std::size_t guard = 0; guard < guard_end; ++guard) {
    Result<std::optional<TextLine>> line = records::frame_records(stream);
    if (!line.ok()) {
      if (errors) errors->push_back(line.error().display());
      // A refusal is not the end of the stream. Stopping here would lose the good lines that
      // follow it.
      continue;
    }
    if (!*line) break;
    out.push_back(std::move(**line));
  }
  return out;
}

TEST(TextLines, BodiesAfterTheHeaderWithCaptures) {
  struct Case {
    std::string name;
    std::string data;
    bool framing;
    std::vector<std::string> bodies;
    std::vector<std::optional<std::string>> first_captures;
    // Counts source bytes that had to be repaired into UTF-8, not the bytes they became: the
    // single byte E9 turns into the two bytes C3 A9 and counts as 1.
    std::uint64_t first_decoded;
  };
  const std::vector<Case> cases = {
      {"header", "12 hello", false, {"hello"}, {"12"}, 0},
      {"continuation", "12 a\nb", true, {"a\nb"}, {"12"}, 0},
      {"leading fragment", "abc", true, {"abc"}, {std::nullopt}, 0},
      {"repaired", "12 \xE9x", false, {"\xC3\xA9x"}, {"12"}, 1},
  };
  for (const Case& c : cases) {
    const std::vector<TextLine> lines = stream_lines(c.data, header_options(c.framing));
    // A fatal check, because `lines[0]` is read below and would be out of range if nothing had
    // been framed.
    ASSERT_EQ(lines.size(), c.bodies.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text(), c.bodies[i]) << c.name;
    std::vector<std::optional<std::string>> captures;
    for (std::size_t i = 0; i < lines[0].captures().size(); ++i) {
      // An optional keeps a group that took no part apart from one that matched empty text. A
      // leading fragment has no header, yet it still answers one capture, and that capture is
      // absent.
      const auto text = lines[0].capture_text(i);
      captures.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
    }
    EXPECT_EQ(captures, c.first_captures) << c.name;
    EXPECT_EQ(lines[0].decoded_byte_size(), c.first_decoded) << c.name;
    EXPECT_EQ(lines[0].dropped_byte_size(), std::nullopt) << c.name;
  }
  // Nothing past the header is no line, framed or not: a body is never empty.
  for (const bool framing : {false, true}) {
    EXPECT_TRUE(stream_lines("12 \n12 \n", header_options(framing)).empty()) << framing;
  }
  // Without a row header the captures are empty and the body is the record.
  const std::vector<TextLine> plain = stream_lines("12 x", std::make_shared<TextOptions>());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text(), "12 x");
  EXPECT_TRUE(plain[0].captures().empty());
  // An index past the last capture answers nothing rather than failing, even where there are no
  // captures at all.
  EXPECT_EQ(plain[0].capture_text(0), std::nullopt);
}

// Lines of every kind, many windows long: a line then lies across each
// window's end.
std::string mixed_lines() {
  // The run of x depends on i % 23 and the ending on i % 11. These share no factor, so a pairing
  // of length and ending comes back only after 253 lines, which keeps line starts from settling
  // into step with window edges. For i = 3 the text is "3 body xxx", then a line without a header;
  // for i = 4 a header with nothing after it follows.
  std::string out;
  for (int i = 0; i < 9000; ++i) {
    out += std::to_string(i) + " body " + std::string(static_cast<std::size_t>(i % 23), 'x');
    switch (i % 11) {
      case 0: out += "\n\n"; break;
      case 1: out += "\r\n"; break;
      case 2: out += "\r"; break;
      case 3: out += "\nno header here\n"; break;
      case 4: out += "\n42 \n"; break;
      // Cases 5 and 6 spell the same character, first as a lone byte that is not valid UTF-8 and
      // then as valid UTF-8, so repaired and untouched lines alternate in one stream.
      case 5: out += " caf\xE9\n"; break;
      case 6: out += " caf\xC3\xA9\n"; break;
      default: out += "\n"; break;
    }
  }
  // No terminator follows, so the final line is ended by the end of the data alone.
  return out + "8999 last";
}

// Gathering lines into a run answers what reading them one at a time does:
// the same lines, captures and failures in the same order.
TEST(TextLines, GatheredRunsEqualLinesOneAtATime) {
  struct Case {
    const char* name;
    std::string data;
    bool framing;
    // Becomes `max_record_byte_size`; nullopt sets no limit. The "refused" case uses 0 with a
    // leading fragment, so there is an error whose text and order can be compared too.
    std::optional<std::uint64_t> limit;
  };
  const std::vector<Case> cases = {
      {"mixed", mixed_lines(), false, std::nullopt},
      {"mixed framed", mixed_lines(), true, std::nullopt},
      {"terminators", "1 a\n2 b\r\n3 c\r4 d", false, std::nullopt},
      {"empty lines and bodies", "\n\n1 \n2 x\n\n", false, std::nullopt},
      {"no header", "free text\n1 b", false, std::nullopt},
      {"repaired", "1 \xE9t\xE9\n2 caf\xC3\xA9", false, std::nullopt},
      {"framed", "lead\n1 a\nb\n2 c\n", true, std::nullopt},
      {"limited", "1 abcdef\n2 ab\nxyz", false, 3},
      {"refused", "abc\n1 abcdef", true, 0},
  };
  for (const Case& c : cases) {
    auto options = header_options(c.framing);
    options->max_record_byte_size = c.limit;
    std::vector<std::string> errors;
    // The reference for both other routes. The same modification time, 1234, goes to each of the
    // three streams, because the loop below compares it line by line.
    const std::vector<TextLine> single = stream_lines(c.data, options, &errors, 1234);
    records::TextLineStream stream =
        records::open_text_lines(std::make_unique<iobase::OwnedMemoryReader>(c.data), options, std::nullopt, 1234);
    std::vector<TextLine> gathered;
    std::vector<std::string> gathered_errors;
    for (std::size_t guard = 0; guard < c.data.size() + 100; ++guard) {
      // Lines are added to the one vector across calls, and a false answer means the stream has
      // ended. After an error the next call resumes behind the refused record.
      Result<bool> more = records::frame_record_into(stream, gathered);
      if (!more.ok()) {
        gathered_errors.push_back(more.error().display());
        continue;
      }
      if (!*more) break;
    }
    // In runs bounded by a count and by body bytes, each run's lines kept
    // before the next is gathered.
    records::TextLineStream runs =
        records::open_text_lines(std::make_unique<iobase::OwnedMemoryReader>(c.data), options, std::nullopt, 1234);
    std::vector<TextLine> run_lines;
    std::vector<std::string> run_errors;
    for (std::size_t guard = 0; guard < c.data.size() + 100; ++guard) {
      std::vector<TextLine> run;
      // Both bounds change from call to call and start at 1, so neither is ever zero: the count
      // runs from 1 to 97 and the bytes from 1 to 301. The first call allows 1 and 1, and the call
      // at guard 97 allows 1 and 98. Run ends therefore fall at many different places in the same
      // data.
      Result<bool> more = records::frame_records_into(runs, run, 1 + guard % 97, 1 + guard % 301);
      // Lines are taken out before the result is looked at. A call can gather some lines and then
      // meet a refused record, and checking the error first would lose them at the `continue`.
      for (TextLine& line : run) run_lines.push_back(std::move(line));
      if (!more.ok()) {
        run_errors.push_back(more.error().display());
        continue;
      }
      if (!*more) break;
    }
    for (const auto* other : {&gathered, &run_lines}) {
      ASSERT_EQ(other->size(), single.size()) << c.name;
      for (std::size_t i = 0; i < single.size(); ++i) {
        const TextLine& line = (*other)[i];
        // `compare` goes by index, body and options, so captures, header end and source time get
        // checks of their own.
        EXPECT_EQ(line.compare(single[i]), std::strong_ordering::equal) << c.name << " line " << i;
        EXPECT_EQ(line.captures(), single[i].captures()) << c.name << " line " << i;
        EXPECT_EQ(line.header_end(), single[i].header_end()) << c.name << " line " << i;
        EXPECT_EQ(line.source_mtime(), single[i].source_mtime()) << c.name << " line " << i;
      }
    }
    EXPECT_EQ(gathered_errors, errors) << c.name;
    EXPECT_EQ(run_errors, errors) << c.name;
  }
}

// A line read whole from its page keeps its captures as spans of that page;
// every other line keeps ranges. Both answer what matching the row header
// against the line alone answers, and each capture reads alike through
// `captures`, `capture_bytes` and `capture_text`.
TEST(TextLines, CapturesOfEveryFormAgreeWithTheLineAlone) {
  // The middle group tells absent from empty: "22 y more" has no tag at all, while "3- z tail" has
  // a tag of no characters. The word is capture 2, and the space after it belongs to the header,
  // so "1-ab x body" leaves the body "body".
  const std::string pattern = "^(?P<n>[0-9]+)(?:-(?P<tag>[a-z\u00e9]*))? (?P<word>[^ ]*) ";
  struct Case {
    const char* name;
    std::string data;
    bool framing;
    std::optional<std::uint64_t> limit;
  };
  // Longer than three windows, so the line can't lie in one window and its captures have to
  // outlive the refills.
  const std::string long_body(3 * reader::kWindowBytes, 'q');
  const std::vector<Case> cases = {
      {"views", "1-ab x body\n22 y more\r\n3- z tail", false, std::nullopt},
      {"multibyte", "7-\xC3\xA9t\xC3\xA9 \xE2\x82\xAC rest\n", false, std::nullopt},
      {"across window refills", "5-ab w " + long_body + "\n6 v " + long_body, false, std::nullopt},
      {"limited", "1-ab x abcdef\n2 y ab", false, 3},
      {"header takes the retained body", "1-ab x abcdef\n", false, 0},
      {"framed continuations", "1-ab x a\nb\n2 y c\n", true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto options = std::make_shared<TextOptions>();
    ASSERT_TRUE(set_rowheader(*options, pattern).ok());
    options->framing = c.framing;
    options->max_record_byte_size = c.limit;
    const std::vector<TextLine> lines = stream_lines(c.data, options);
    ASSERT_FALSE(lines.empty()) << c.name;
    // The general path: the header matched against each record's own text.
    std::vector<std::string> records;
    // A second, plain framing of the same data, kept apart from the stream. With framing on, "1-ab
    // x a\nb\n2 y c\n" gives the two records "1-ab x a\nb" and "2 y c"; an unframed empty line
    // gives none.
    for (std::size_t start = 0; start < c.data.size();) {
      std::size_t end = c.data.find_first_of("\r\n", start);
      if (end == std::string::npos) end = c.data.size();
      // A first digit stands in for a full header match. That holds for the data above, where each
      // record starts with a digit and no continuation does; a new framed case must keep to this.
      if (c.framing && !records.empty() && (c.data[start] < '0' || c.data[start] > '9')) {
        records.back() += "\n" + c.data.substr(start, end - start);
      } else if (end > start) {
        records.push_back(c.data.substr(start, end - start));
      }
      // CR LF is stepped over as one terminator. At the end of the data `end` equals the size,
      // which `compare` still accepts as a position, and `start` then passes the size and ends the
      // loop.
      start = c.data.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    }
    ASSERT_EQ(lines.size(), records.size()) << c.name;
    // Every record's header matches, its word included.
    for (const TextLine& line : lines) EXPECT_TRUE(line.capture_bytes(2)) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Result<TextRange> body = bytes::shared_line(records[i]);
      ASSERT_TRUE(body.ok());
      // Matches the header against the whole record, with no window or stream behind it. The
      // record text is not cut to the limit, so captures of a limited line must equal those of the
      // full one.
      Result<TextLine> alone = TextLine::from_captured_body(i, std::move(*body), options);
      ASSERT_TRUE(alone.ok()) << c.name;
      const TextLine& line = lines[i];
      ASSERT_EQ(line.capture_count(), alone->captures().size()) << c.name << " line " << i;
      for (std::size_t k = 0; k < line.capture_count(); ++k) {
        const auto& want = alone->captures()[k];
        const std::optional<std::string_view> bytes = line.capture_bytes(k);
        // Comparing optionals keeps an absent group and an empty one apart; comparing bare text
        // would let the tag of "22 y" pass for that of "3- z".
        EXPECT_EQ(bytes, want ? std::optional(want->bytes()) : std::nullopt) << c.name << " line " << i << " " << k;
        EXPECT_EQ(line.capture_text(k), bytes) << c.name;
      }
      EXPECT_EQ(line.capture_bytes(line.capture_count()), std::nullopt) << c.name;
      EXPECT_EQ(line.captures(), alone->captures()) << c.name << " line " << i;
      EXPECT_EQ(line.header_end(), 0u) << c.name;
    }
  }
}

TEST(TextLines, DroppedBytesAndEmptyBodies) {
  auto options = header_options(true);
  options->max_record_byte_size = 0;
  std::vector<std::string> errors;
  // A kept leading fragment under limit 0 retains nothing: refused, and the stream reads on.
  const std::vector<TextLine> lines = stream_lines("abc\n1 abcdef", options, &errors);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "invalid record value at $[0].body: expected a line body, got an empty one"}));
  ASSERT_EQ(lines.size(), 1u);
  // The header "1 " is matched outside the limit, so of "1 abcdef" the six body bytes are what
  // gets dropped. Unlike the leading fragment, a line with a header is kept even though nothing of
  // its body is.
  EXPECT_EQ(lines[0].dropped_byte_size(), 6u);
  // The refused fragment used up index 0, so the next line is 1. Indexes count the records met,
  // not the lines returned.
  EXPECT_EQ(lines[0].index(), 1u);
}

// A body given directly follows the rules of a streamed one: an empty range is refused, with the
// caller's index in the error path, and bytes that are not UTF-8 are repaired.
TEST(TextLine, BuiltFromABody) {
  auto options = std::make_shared<TextOptions>();
  Result<TextLine> empty = TextLine::from_body(7, TextRange(), options);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "invalid record value at $[7].body: expected a line body, got an empty one");
  Result<TextLine> quoted = TextLine::from_body(0, *bytes::shared_line("\x93hi\x94"), options);
  ASSERT_TRUE(quoted.ok());
  // The bytes 93 and 94 are read as Windows-1252 and become curly quotes of three UTF-8 bytes
  // each. The decoded size is still 2, as it counts the bytes repaired.
  EXPECT_EQ(quoted->text(), "\xE2\x80\x9Chi\xE2\x80\x9D");
  EXPECT_EQ(quoted->decoded_byte_size(), 2u);
}

TEST(TextLine, OrderEndsWithTheOptions) {
  const auto line = [](std::uint64_t index, std::string body, std::shared_ptr<const TextOptions> options) {
    return TextLine::from_body(index, *bytes::shared_line(body), std::move(options)).value();
  };
  auto plain = std::make_shared<TextOptions>();
  auto equal = std::make_shared<TextOptions>();
  auto framed = std::make_shared<TextOptions>();
  framed->framing = true;
  // Equal options in two objects do not tell lines apart; other options
  // order as the options do, after the index and the body.
  EXPECT_EQ(line(1, "x", plain).compare(line(1, "x", equal)), std::strong_ordering::equal);
  EXPECT_EQ(line(1, "x", plain).compare(line(1, "x", framed)), std::strong_ordering::less);
  // The body decides before the options are reached: "y" sorts after "x", although unframed
  // options alone would sort first. In the next check the index 2 decides in the same way over
  // both body and options.
  EXPECT_EQ(line(1, "y", plain).compare(line(1, "x", framed)), std::strong_ordering::greater);
  EXPECT_EQ(line(2, "a", framed).compare(line(1, "z", plain)), std::strong_ordering::greater);
}

TEST(TextLine, RowNumbers) {
  struct Case {
    std::optional<std::int64_t> start;
    std::uint64_t index;
    std::optional<std::uint64_t> seqnum;
    std::string error;
  };
  // The row number is the start plus the index, and the index alone where no start is set. So 10 +
  // 0 is 10, -5 + 2 is -3 and can't be an unsigned count, and the largest signed value plus 1
  // overflows. The last two must be errors, never wrapped numbers.
  const std::vector<Case> cases = {
      {std::nullopt, 4, 4, ""},
      {10, 0, 10, ""},
      {-5, 2, std::nullopt, "invalid record value at $[2].seqnum: expected a row number a count can hold, got -3"},
      {9223372036854775807LL, 1, std::nullopt, "invalid record value at $[1].seqnum: text row number exceeds i64::MAX"},
  };
  for (const Case& c : cases) {
    auto options = std::make_shared<TextOptions>();
    options->start_rownum = c.start;
    Result<TextLine> line = TextLine::from_body(c.index, *bytes::shared_line("x"), options);
    ASSERT_TRUE(line.ok());
    // Asked twice, so that a failure is reported again and a good number stays the same, whether
    // or not the line remembers its first answer.
    for (int ask = 0; ask < 2; ++ask) {
      Result<std::uint64_t> seqnum = line->seqnum();
      if (c.seqnum) {
        ASSERT_TRUE(seqnum.ok());
        EXPECT_EQ(*seqnum, *c.seqnum);
      } else {
        ASSERT_FALSE(seqnum.ok());
        EXPECT_TRUE(seqnum.error().display().starts_with(c.error)) << seqnum.error().display();
      }
    }
  }
}

// The group names matter here: the line resolves its clock and its state from captures called
// `mtime` and `state`. The pattern takes two words and the space after each, and the rest is the
// body.
std::shared_ptr<TextOptions> event_options(bool parse_mtime = true) {
  auto options = std::make_shared<TextOptions>();
  EXPECT_TRUE(set_rowheader(*options, "^(?P<mtime>[^ ]+) (?P<state>[A-Za-z]+) ").ok());
  options->parse_mtime = parse_mtime;
  return options;
}

// For input that frames to a single line. The size check does not stop the test, so `at` is used:
// with no lines it throws instead of reading past the vector.
TextLine one_line(std::string data, std::shared_ptr<const TextOptions> options) {
  std::vector<TextLine> lines = stream_lines(std::move(data), options);
  EXPECT_EQ(lines.size(), 1u);
  return std::move(lines.at(0));
}

TEST(TextLine, ClocksAndStates) {
  const TextLine good = one_line("2024-01-01T00:00:00Z FILLED body", event_options());
  Result<std::optional<std::int64_t>> mtime = good.clock(TextLine::Clock::Mtime);
  ASSERT_TRUE(mtime.ok());
  // Midnight UTC on 2024-01-01 is 1704067200 seconds after the epoch, and clocks are held in
  // nanoseconds.
  EXPECT_EQ(*mtime, 1704067200LL * 1000000000LL);
  // No group is called `creaunix`, so the clock is absent, which is a success. A group that is
  // there but does not parse is an error, as below.
  EXPECT_EQ(*good.clock(TextLine::Clock::Creaunix), std::nullopt);
  Result<std::string> state = good.state();
  ASSERT_TRUE(state.ok());
  EXPECT_NE(*state, "00UNKNOWN");

  for (bool parse_mtime : {true, false}) {
    TextLine bad = one_line("bogus nonsense body", event_options(parse_mtime));
    bad.set_source_mtime(5);
    for (int ask = 0; ask < 2; ++ask) {
      Result<std::optional<std::int64_t>> failed = bad.clock(TextLine::Clock::Mtime);
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(failed.error().display().starts_with(
          "invalid record value at $[0].mtime: expected a value of inferred datatype "))
          << failed.error().display();
    }
    Result<Scalar> currunix = bad.event_value(0);
    // The clock itself fails under both settings, but column 0 depends on `parse_mtime`. When it
    // is on, the bad capture fails the column; when it is off, the column takes the source's
    // modification time, the 5 set above.
    EXPECT_EQ(currunix.ok(), !parse_mtime);
    if (currunix.ok()) {
      EXPECT_EQ(*currunix, Scalar::temporal(ScalarKind::DateTime64, 5, TimeUnit::Nanosecond, Timezone::utc()));
    }
    Result<std::string> unknown = bad.state();
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().display().starts_with("invalid record value at $[0].state: "));
    // Only a row that asks for the failing column fails.
    const std::vector<records::ColumnDescriptor> plain = {records::BodyColumn{}, records::DroppedColumn{},
                                                          records::EventColumn{13}};
    Result<records::LineRow> row = records::line_row(plain, bad);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ((**row)[0], Scalar::utf8("body"));
    EXPECT_TRUE((**row)[1].is_null());
    EXPECT_TRUE((**row)[2].is_null());  // seqnum 0
    const std::vector<records::ColumnDescriptor> with_state = {records::BodyColumn{}, records::EventColumn{15}};
    EXPECT_FALSE(records::line_row(with_state, bad).ok());
  }
  // Without a capture named "state" the state is unknown, and currunix is 0.
  const TextLine plain = one_line("x", std::make_shared<TextOptions>());
  EXPECT_EQ(*plain.state(), "00UNKNOWN");
  EXPECT_EQ(*plain.event_value(0), Scalar::temporal(ScalarKind::DateTime64, 0, TimeUnit::Nanosecond, Timezone::utc()));
  EXPECT_TRUE(plain.event_value(1)->is_null());
}

TEST(TextLine, CaptureColumnsAreTyped) {
  auto options = std::make_shared<TextOptions>();
  // After "12 " the next character is a lower-case r, so the `side` group takes no part and its
  // column is null. The spaces sit outside both groups, which lets the integer column parse "12"
  // alone.
  ASSERT_TRUE(set_rowheader(*options, "^(?P<qty>[0-9a-z]+) (?P<side>[A-Z])? ?").ok());
  const std::vector<records::ColumnDescriptor> columns = {
      records::CaptureColumn{0, DataType(DataTypeTag::Int64)}, records::CaptureColumn{1, DataType(DataTypeTag::Utf8String)}};
  Result<records::LineRow> row = records::line_row(columns, one_line("12 rest", options));
  ASSERT_TRUE(row.ok()) << row.error().display();
  EXPECT_EQ((**row)[0], Scalar::i64(12));
  EXPECT_TRUE((**row)[1].is_null());
  Result<records::LineRow> refused = records::line_row(columns, one_line("x1 B rest", options));
  ASSERT_FALSE(refused.ok());
  // The message gives the capture's name, the wanted type, the text found and the physical line.
  // The source reads as <anonymous> because the stream was opened on bare memory.
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $[0].qty: expected a value of inferred datatype int64, got \"x1\" in physical "
            "line 1 of <anonymous>");
}

TEST(TextRowCounts, EqualTheRecordsStreamed) {
  using L = LeadingFragment;
  struct Case {
    std::string data;
    bool framing;
    L leading;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> linesep = std::nullopt;
    bool strip = false;
  };
  const std::string long_line(150000, 'x');
  // The expected number is not written down but taken from the stream. For "x\n1 a\nb\n2 c" a kept
  // leading fragment gives 3 records and a dropped one gives 2. With ";" as the separator a
  // newline is ordinary data, and a line stripped to nothing is no record.
  const std::vector<Case> cases = {
      {"1 a\nb\n2 c\n", true, L::Keep, std::nullopt},
      {"x\n1 a\nb\n2 c", true, L::Keep, std::nullopt},
      {"x\n1 a\nb\n2 c", true, L::Drop, std::nullopt},
      {"a\n\nb\r\n\rc", false, L::Keep, std::nullopt},
      {"1 " + long_line + "\n" + long_line + "\n3 z", true, L::Keep, 5},
      {"", true, L::Keep, std::nullopt},
      {"\r\r\na\r", false, L::Keep, std::nullopt},
      {"a;;b;\nc;", false, L::Keep, std::nullopt, ";"},
      {"a||b|||c||", false, L::Keep, std::nullopt, "||"},
      {"  \n a\n\n", false, L::Keep, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto options = header_options(c.framing);
    options->leading_fragment = c.leading;
    options->max_record_byte_size = c.limit;
    if (c.linesep) options->linesep = std::make_shared<const std::string>(*c.linesep);
    if (c.strip) options->lstrip = *compile_strip_patterns(std::vector<std::string>{" +"}, "$.lstrip");
    // Refusals are left out of this number, so the count must come to the lines really made, not
    // to the records attempted.
    const std::size_t streamed = stream_lines(c.data, options).size();
    Result<std::uint64_t> counted = records::count_framed_rows(std::make_unique<iobase::OwnedMemoryReader>(c.data), {},
                                                               Charset::Utf8, *options);
    ASSERT_TRUE(counted.ok()) << counted.error().display();
    EXPECT_EQ(*counted, streamed) << c.data.substr(0, 20);
    // The same bytes compressed, with the coding named so that the count decodes them first.
    // Terminators must be looked for in the decoded text, and the answer must not change.
    Result<std::uint64_t> gzipped = records::count_framed_rows(
        std::make_unique<iobase::OwnedMemoryReader>(*coding::encode_all(ContentCoding::Gzip, c.data, 6)),
        {*MimeType::parse("application/gzip")}, Charset::Utf8, *options);
    ASSERT_TRUE(gzipped.ok());
    EXPECT_EQ(*gzipped, streamed);
  }
  TextOptions no_header;
  no_header.framing = true;
  Result<std::uint64_t> refused =
      records::count_framed_rows(std::make_unique<iobase::OwnedMemoryReader>("a"), {}, Charset::Utf8, no_header);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $.rowheader: logical-record framing requires a rowheader expression");
  no_header.framing = false;
  // Without a row header the whole line is body, and a limit of 0 keeps none of it. The count
  // answers with an error here instead of a number.
  no_header.max_record_byte_size = 0;
  EXPECT_FALSE(
      records::count_framed_rows(std::make_unique<iobase::OwnedMemoryReader>("a"), {}, Charset::Utf8, no_header).ok());
}

// The windowed count and the one-pass count against the records framed, for
// windows down to one byte, so every edge falls between a CR and its LF, on
// an empty line and before a final line without terminator somewhere.
TEST(TextRowCounts, WindowedRunsEqualTheOnePassCount) {
  struct Case {
    std::string data;
    std::optional<std::string> linesep = std::nullopt;
  };
  std::string mixed;
  std::uint64_t seed = 7;
  for (int i = 0; i < 5000; ++i) {
    // A fixed seed makes the same text on each run, and unsigned overflow wraps by definition. The
    // higher bits choose the character because the low bits of such a generator repeat after a few
    // steps. The remainder stays within 0 to 3, so the string's closing NUL is never picked.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    mixed += "ab\r\n"[(seed >> 33) % 4];
  }
  // The first and third cases must count 0, one having no bytes and the other nothing but
  // terminators. In the last case only LF ends a line, so the CR before it stays in the first
  // body.
  const std::vector<Case> cases = {
      {""},
      {"a"},
      {"\n\n\r\n\r"},
      {"a\r\nb\r\nc"},
      {"a\rb\nc\r\n\r\nd\n"},
      {"\r\nxyz\r\n"},
      {mixed},
      {"a;;b;\nc;", ";"},
      {"a\r\nb", "\n"},
  };
  for (const Case& c : cases) {
    TextOptions options;
    if (c.linesep) options.linesep = std::make_shared<const std::string>(*c.linesep);
    // The general path's records: every physical line framed and made a line.
    records::TextLineStream stream = records::open_text_lines(std::make_unique<iobase::OwnedMemoryReader>(c.data),
                                                              std::make_shared<const TextOptions>(options));
    std::uint64_t framed = 0;
    // A line takes at least one byte, so a call per byte and one more to see the end are enough.
    for (std::size_t guard = 0; guard <= c.data.size(); ++guard) {
      Result<std::optional<TextLine>> line = records::frame_records(stream);
      if (line.ok() && !*line) break;
      // Adds 1 for a line and 0 for a refusal. Only a successful answer without a line ends the
      // loop above.
      framed += line.ok();
    }
    Result<std::uint64_t> one_pass = records::count_framed_rows(std::make_unique<iobase::OwnedMemoryReader>(c.data),
                                                                {}, Charset::Utf8, options);
    ASSERT_TRUE(one_pass.ok());
    EXPECT_EQ(*one_pass, framed) << c.data.substr(0, 20);
    const holder::Buffer stored(c.data);
    // In windows of 2, "a\r\nb\r\nc" is cut into "a\r", "\nb", "\r\n" and "c", and must still
    // count 3. The largest window holds each of the texts whole.
    for (const std::uint64_t window : {1, 2, 3, 5, 64, 1000, 1 << 22}) {
      Result<std::optional<std::uint64_t>> windowed =
          records::count_stored_runs(stored, {}, Charset::UsAscii, options, window);
      // The value must be present as well as the call successful: an absent one means the windowed
      // count declined the work, and then nothing would have been compared.
      ASSERT_TRUE(windowed.ok() && windowed->has_value());
      EXPECT_EQ(**windowed, *one_pass) << c.data.substr(0, 20) << " in windows of " << window;
    }
  }
}

// Whatever needs more of a line than where it ends is left to the general count.
TEST(TextRowCounts, WindowedRunsLeaveLineWorkToTheGeneralCount) {
  const holder::Buffer stored("a\nb\n");
  const MimeType gzip = *MimeType::parse("application/gzip");
  const MimeType identity = *MimeType::parse("application/octet-stream");
  struct Case {
    const char* name;
    std::shared_ptr<TextOptions> options;
    std::vector<MimeType> codings;
    Charset charset;
    // Whether a count is expected at all. Declining is a success without a value, not an error, so
    // the caller can go on to the general count.
    bool windowed;
  };
  // Makes new options on each call, so a setting changed for one case can't show up in another.
  auto plain = [] { return std::make_shared<TextOptions>(); };
  auto framed = plain();
  // Framing without a row header is an error for the general count, but here it is merely
  // declined, and so is a limit of 0. The windowed count leaves the refusal, and its message, to
  // the general one.
  framed->framing = true;
  auto no_body = plain();
  no_body->max_record_byte_size = 0;
  auto wide = plain();
  wide->linesep = std::make_shared<const std::string>("||");
  auto stripped = plain();
  stripped->rstrip = *compile_strip_patterns(std::vector<std::string>{" +"}, "$.rstrip");
  auto repeats = plain();
  repeats->skip_repeats = true;
  const std::vector<Case> cases = {
      {"plain", plain(), {}, Charset::Utf8, true},
      {"other coding", plain(), {identity}, Charset::Utf8, true},
      {"gzip", plain(), {gzip}, Charset::Utf8, false},
      {"utf-16", plain(), {}, Charset::Utf16Le, false},
      {"row header", header_options(), {}, Charset::Utf8, false},
      {"framing", framed, {}, Charset::Utf8, false},
      {"no body", no_body, {}, Charset::Utf8, false},
      {"two-byte terminator", wide, {}, Charset::Utf8, false},
      {"strip", stripped, {}, Charset::Utf8, false},
      {"repeats", repeats, {}, Charset::Utf8, false},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::uint64_t>> windowed = records::count_stored_runs(stored, c.codings, c.charset, *c.options);
    ASSERT_TRUE(windowed.ok()) << c.name;
    EXPECT_EQ(windowed->has_value(), c.windowed) << c.name;
  }
}

TextLine sourced_line(std::string_view identifier, std::string body = "body") {
  TextLine line = *TextLine::from_body(0, *bytes::shared_line(body), std::make_shared<TextOptions>());
  auto uri = std::make_shared<const Uri>(*Uri::parse(identifier));
  line.set_source(LineSource{uri, uri});
  return line;
}

TEST(TextLine, CrossCodesKeepNoCredentials) {
  struct Case {
    std::string identifier;
    std::string crosscode;
  };
  // User information, the signature and the token are removed, while other parameters and the
  // fragment stay. Where the removed parameter was the only one, as in the first case, the
  // question mark goes too.
  const std::vector<Case> cases = {
      {"s3://key:secret@b/x?X-Amz-Signature=abc", "s3://b/x"},
      {"s3://b/x?versionId=7&X-Amz-Signature=abc", "s3://b/x?versionId=7"},
      {"https://user@host/p?token=t&a=1#f", "https://host/p?a=1#f"},
      {"file:///tmp/a.log", "file:///tmp/a.log"},
  };
  for (const Case& c : cases) {
    const TextLine line = sourced_line(c.identifier);
    EXPECT_EQ(line.crosscode(), c.crosscode) << c.identifier;
    // The hash is taken from the cleaned text, so two addresses that differ only in their
    // credentials name the same chain.
    EXPECT_EQ(line.crosshashcode(), xxhash::xxh3_64(c.crosscode)) << c.identifier;
    EXPECT_EQ(*line.event_value(9), Scalar::utf8(c.crosscode));
    // A chain named by a code has a version-8 identity of its hash.
    const TextLine::Uuid cross = *line.crossuuid();
    // The upper half is 48 zero bits, the version 8 and 12 more zero bits. The lower half starts
    // with the two variant bits 10 and carries the low 62 bits of the hash; shifting both sides
    // left by 2 leaves the variant out of the comparison.
    EXPECT_EQ(static_cast<std::uint64_t>(cross >> 64), 0x8000u);
    EXPECT_EQ(static_cast<std::uint64_t>(cross) >> 62, 0b10u);
    EXPECT_EQ(static_cast<std::uint64_t>(cross) << 2, line.crosshashcode() << 2);
  }
}

TEST(TextLine, IdentitiesOfALineWithoutSource) {
  TextLine line = *TextLine::from_body(5, *bytes::shared_line("a=1"), std::make_shared<TextOptions>());
  EXPECT_EQ(line.crosscode(), "");
  EXPECT_EQ(line.crosshashcode(), 0u);
  EXPECT_TRUE(line.event_value(9)->is_null());
  EXPECT_TRUE(line.event_value(12)->is_null());
  EXPECT_TRUE(line.event_value(14)->is_null());
  // Without a cross code the chain's identity is the line's own, a version-7
  // UUID at millisecond 0 whose sequence is the row number.
  const TextLine::Uuid curr = *line.curruuid();
  EXPECT_EQ(*line.crossuuid(), curr);
  // The 48 bits of time are zero, the next four hold the version 7 and the last twelve the row
  // number, here 5.
  EXPECT_EQ(static_cast<std::uint64_t>(curr >> 64), 0x7000u | 5u);
  EXPECT_EQ(*line.event_value(7), Scalar::uuid(curr));
  EXPECT_EQ(*line.event_value(10), Scalar::u64(line.currhashcode()));
  const std::uint64_t before = line.currhashcode();
  line.set_index(6);
  // The digest has already been asked for by now, so a new index must make the line work it out
  // afresh. The UUID has to follow as well, its sequence going from 5 to 6.
  EXPECT_NE(line.currhashcode(), before);
  EXPECT_EQ(static_cast<std::uint64_t>(*line.curruuid() >> 64), 0x7000u | 6u);

  // An instant before 1970 has no version-7 UUID: the column fails, the digest does not.
  TextLine early = *TextLine::from_body(0, *bytes::shared_line("x"), std::make_shared<TextOptions>());
  TextLine::Stated stated;
  // One millisecond before the epoch. The time field of a version-7 UUID is unsigned and counts
  // from 1970, so it has no room for this.
  stated.mtime = -1'000'000;
  early.set_stated(stated);
  for (int ask = 0; ask < 2; ++ask) {
    Result<TextLine::Uuid> refused = early.curruuid();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().display().starts_with("invalid record value at $[0].curruuid: ")) << refused.error().display();
  }
  EXPECT_FALSE(early.event_value(7).ok());
  EXPECT_FALSE(early.event_value(8).ok());
  EXPECT_TRUE(early.event_value(10).ok());
  EXPECT_FALSE(early.event_value(16).ok());
}

TEST(TextLine, StatedFieldsWinOverResolution) {
  auto options = std::make_shared<TextOptions>();
  // Each of the three captures feeds a different resolver, and the text below makes all of them
  // fail in one line. Only "rest" is left as the body.
  ASSERT_TRUE(set_rowheader(*options, "^(?P<state>\\S+) (?P<prevuuid>\\S+) (?P<creaunix>\\S+) ").ok());
  const std::string body = "bogus not-a-uuid not-a-time rest";
  TextLine resolved = one_line(body, options);
  EXPECT_FALSE(resolved.state().ok());
  EXPECT_FALSE(resolved.prevuuid().ok());
  EXPECT_FALSE(resolved.event_value(12).ok());
  EXPECT_FALSE(resolved.clock(TextLine::Clock::Creaunix).ok());
  // Failing inputs never fail the digest: it takes their fallbacks.
  Xxh3 fallbacks;
  // The fallbacks are the unknown state, row number 0 and no previous identity, followed by the
  // body. Feeding them by hand in this order gives the digest the line must answer.
  state_fields_digest_feed(fallbacks, "00UNKNOWN", 0, std::nullopt);
  fallbacks.write("rest");
  EXPECT_EQ(resolved.currhashcode(), fallbacks.finish());
  // A previous identity that reads as a UUID is answered and digested.
  const TextLine follows = one_line("20NEW 018cc251-f400-7003-9ed0-f6c3f32f45ca 2024-01-01T00:00:00Z rest", options);
  // The UUID's text without its hyphens, as two halves of 64 bits, the first half in the upper
  // bits.
  const TextLine::Uuid previous = (TextLine::Uuid{0x018cc251f4007003ULL} << 64) | 0x9ed0f6c3f32f45caULL;
  EXPECT_EQ(*follows.event_value(12), Scalar::uuid(previous));
  Xxh3 digest;
  state_fields_digest_feed(digest, "20NEW", 0, previous);
  digest.write("rest");
  EXPECT_EQ(follows.currhashcode(), digest.finish());

  TextLine line = one_line(body, options);
  TextLine::Stated stated;
  stated.mtime = 7;
  // The outer optional says that the clock was stated and the empty inner one that it has no
  // value. Assigning std::nullopt would clear the outer one instead, and the capture "not-a-time"
  // would then be resolved and fail.
  stated.clocks[0] = std::optional<std::int64_t>();  // creaunix stated absent
  stated.prevuuid = std::optional<TextLine::Uuid>(TextLine::Uuid{42});
  stated.state = "02FILLED";
  stated.seqnum = 9;
  stated.crosscode = "chain";
  stated.currhashcode = 11;
  stated.srcuuids = std::vector<TextLine::Uuid>{1, 2};
  // The record is the one that failed above, so each answer below can only come from the stated
  // fields.
  line.set_stated(stated);
  EXPECT_EQ(*line.event_value(0), Scalar::temporal(ScalarKind::DateTime64, 7, TimeUnit::Nanosecond, Timezone::utc()));
  EXPECT_TRUE(line.event_value(1)->is_null());
  EXPECT_EQ(*line.event_value(12), Scalar::uuid(42));
  EXPECT_EQ(*line.event_value(13), Scalar::u64(9));
  EXPECT_EQ(*line.state(), "02FILLED");
  EXPECT_EQ(line.crosscode(), "chain");
  EXPECT_EQ(line.crosshashcode(), xxhash::xxh3_64("chain"));
  EXPECT_EQ(line.currhashcode(), 11u);
  EXPECT_EQ(*line.event_value(14), Scalar::serie({Scalar::uuid(1), Scalar::uuid(2)}));
  // A source's code wins over a stated one.
  line.set_source(*sourced_line("file:///a").source());
  EXPECT_EQ(line.crosscode(), "file:///a");
}

TEST(TextLine, StateFieldsDigestBlock) {
  Xxh3 fed;
  // The shift puts 0A into the topmost byte of the UUID, and 0x0102 has two different bytes, so
  // the expected block shows the byte order of each.
  state_fields_digest_feed(fed, "00UNKNOWN", 0x0102, TextLine::Uuid{0x0A} << 120);
  // The literal is split because "\0" followed by "00" would be read as one octal escape and
  // swallow the zeros of the state. The length is given since the text holds NULs: 6 + 9 + 8 = 23.
  std::string block("state\0" "00UNKNOWN\0seqnum\0", 23);
  // The row number is eight bytes with the lowest first, then a closing NUL. The UUID goes the
  // other way, highest byte first, and has a closing NUL too.
  block += std::string("\x02\x01\0\0\0\0\0\0\0", 9);
  block += std::string("prevuuid\0\x0A", 10) + std::string(15, '\0') + std::string(1, '\0');
  EXPECT_EQ(fed.finish(), xxhash::xxh3_64(block));
  // State texts of every length: none, and longer than a state code ever is.
  for (const std::string state : {std::string(), std::string(100, 'S')}) {
    Xxh3 one;
    state_fields_digest_feed(one, state, 0, std::nullopt);
    // Without a previous identity its label is left out as well, so the block ends after the row
    // number's eight bytes and their NUL.
    const std::string bytes = std::string("state\0", 6) + state + std::string("\0seqnum\0", 8) + std::string(9, '\0');
    EXPECT_EQ(one.finish(), xxhash::xxh3_64(bytes)) << state.size();
  }
  // The digest of a line: no cross code and no previous identity: the block, then the body.
  const TextLine line = *TextLine::from_body(3, *bytes::shared_line("b"), std::make_shared<TextOptions>());
  Xxh3 expected;
  state_fields_digest_feed(expected, "00UNKNOWN", 3, std::nullopt);
  expected.write("b");
  EXPECT_EQ(line.currhashcode(), expected.finish());
}

TEST(TextLine, EntriesOfALineCarryingNone) {
  TextLine line = *TextLine::from_body(0, *bytes::shared_line("no pairs"), std::make_shared<TextOptions>());
  const FieldPath path = *FieldPath::parse("a.b");
  EXPECT_FALSE(line.entries().has_value());
  // The two lookups differ on a miss: this one explains it with the dotted path, while
  // `get_entry_by_path` answers a null pointer.
  Result<const TextEntry*> missing = line.entry_by_path(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "invalid record value at $.entries.a.b: expected an entry at a.b, got a line carrying none");
  EXPECT_EQ(line.get_entry_by_path(path), nullptr);
  // Made stated, the tree takes edits and keeps them.
  std::optional<TextEntries>& tree = line.entries_mut();
  // The line carries no tree yet, so an empty one has to be put in place before an entry can be
  // set in it.
  tree.emplace();
  ASSERT_TRUE(set_entry_by_path(*tree, path, *bytes::shared_line("1")).ok());
  ASSERT_NE(line.get_entry_by_path(path), nullptr);
  EXPECT_EQ(line.get_entry_by_path(path)->value.bytes(), "1");
}

TEST(TextEntries, DisplayJoinsEntryTextsWithColons) {
  const auto entry = [](std::string_view key, std::string_view value, bool mark) {
    TextEntry e;
    e.key = *bytes::shared_line(key);
    e.value = *bytes::shared_line(value);
    e.hash_mark = mark;
    return e;
  };
  const auto shown = [](const TextEntries& entries) {
    std::string out;
    StringTextSink sink(out);
    EXPECT_TRUE(display_entries(entries, sink).ok());
    return out;
  };
  EXPECT_EQ(shown({}), "");
  EXPECT_EQ(shown({entry("a", "1", false), entry("b", "2", true)}), "a=1:#b=2");
  TextEntry nested = entry("g", "x:y", false);
  nested.entries = TextEntries{entry("c", "3", false)};
  // The entry's own value is written as it stands, and its nested entries are not walked, so "c=3"
  // does not appear.
  EXPECT_EQ(shown({nested}), "g=x:y");
  // A byte that is not valid UTF-8 is shown as the replacement character U+FFFD, so the displayed
  // text stays valid.
  EXPECT_EQ(shown({entry("k\xFF", "v", false)}), "k\xEF\xBF\xBD=v");
  // The first refusal of the sink ends the text.
  struct Refusing final : TextSink {
    // Takes two writes and refuses those after them. The text of two entries needs more than that,
    // so the refusal comes part-way and must reach the caller.
    int left = 2;
    Status write(std::string_view) override {
      if (left-- > 0) return ok_status();
      return Error(err::InvalidRecord{"$", "full"});
    }
  } refusing;
  EXPECT_FALSE(display_entries({entry("a", "1", false), entry("b", "2", false)}, refusing).ok());
}

TEST(TextRowCounts, OverAStorageHandle) {
  holder::Buffer buffer;
  ASSERT_TRUE(buffer.write_bytes("12 a\nb\n13 c\n").ok());
  std::shared_ptr<TextOptions> options = header_options(true);
  // Framed, "b" continues the record of "12 a", which makes 2; unframed it is a line of its own,
  // which makes 3. Both counts read the same buffer, so the first must not use it up.
  EXPECT_EQ(*records::count_rows(buffer, *options), 2u);
  options->framing = false;
  EXPECT_EQ(*records::count_rows(buffer, *options), 3u);
  TextOptions unframed;
  unframed.framing = true;
  Result<std::uint64_t> refused = records::count_rows(buffer, unframed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $.rowheader: logical-record framing requires a rowheader expression");
}

}  // namespace
}  // namespace tessmar::text
