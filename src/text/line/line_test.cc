#include "text/line/line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/coding_stream.h"
#include "mime_type/mime_type.h"
#include "text/arrow/row.h"
#include "text/arrow/stream.h"

namespace tessmar::text {
namespace {

std::shared_ptr<TextOptions> header_options(bool framing = false) {
  auto options = std::make_shared<TextOptions>();
  EXPECT_TRUE(set_rowheader(*options, "^(?P<n>[0-9]+) ").ok());
  options->framing = framing;
  return options;
}

std::vector<TextLine> stream_lines(std::string data, std::shared_ptr<const TextOptions> options,
                                   std::vector<std::string>* errors = nullptr) {
  records::TextLineStream stream =
      records::open_text_lines(std::make_unique<iobase::OwnedMemoryReader>(std::move(data)), options);
  std::vector<TextLine> out;
  for (int guard = 0; guard < 100; ++guard) {
    Result<std::optional<TextLine>> line = records::frame_records(stream);
    if (!line.ok()) {
      if (errors) errors->push_back(line.error().display());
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
    std::uint64_t first_decoded;
  };
  const std::vector<Case> cases = {
      {"header", "12 hello", false, {"hello"}, {"12"}, 0},
      {"continuation", "12 a\nb", true, {"a\nb"}, {"12"}, 0},
      {"leading fragment", "abc", true, {"abc"}, {std::nullopt}, 0},
      {"repaired", "12 \xE9x", false, {"\xC3\xA9x"}, {"12"}, 1},
      {"empty body after header", "12 ", false, {""}, {"12"}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<TextLine> lines = stream_lines(c.data, header_options(c.framing));
    ASSERT_EQ(lines.size(), c.bodies.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text(), c.bodies[i]) << c.name;
    std::vector<std::optional<std::string>> captures;
    for (std::size_t i = 0; i < lines[0].captures().size(); ++i) {
      const auto text = lines[0].capture_text(i);
      captures.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
    }
    EXPECT_EQ(captures, c.first_captures) << c.name;
    EXPECT_EQ(lines[0].decoded_byte_size(), c.first_decoded) << c.name;
    EXPECT_EQ(lines[0].dropped_byte_size(), std::nullopt) << c.name;
  }
  // Without a row header the captures are empty and the body is the record.
  const std::vector<TextLine> plain = stream_lines("12 x", std::make_shared<TextOptions>());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text(), "12 x");
  EXPECT_TRUE(plain[0].captures().empty());
  EXPECT_EQ(plain[0].capture_text(0), std::nullopt);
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
  EXPECT_EQ(lines[0].dropped_byte_size(), 6u);
  EXPECT_EQ(lines[0].index(), 1u);
}

TEST(TextLine, BuiltFromABody) {
  auto options = std::make_shared<TextOptions>();
  Result<TextLine> empty = TextLine::from_body(7, TextRange(), options);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "invalid record value at $[7].body: expected a line body, got an empty one");
  Result<TextLine> quoted = TextLine::from_body(0, *bytes::shared_line("\x93hi\x94"), options);
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted->text(), "\xE2\x80\x9Chi\xE2\x80\x9D");
  EXPECT_EQ(quoted->decoded_byte_size(), 2u);
}

TEST(TextLine, RowNumbers) {
  struct Case {
    std::optional<std::int64_t> start;
    std::uint64_t index;
    std::optional<std::uint64_t> seqnum;
    std::string error;
  };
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

std::shared_ptr<TextOptions> event_options(bool parse_mtime = true) {
  auto options = std::make_shared<TextOptions>();
  EXPECT_TRUE(set_rowheader(*options, "^(?P<mtime>[^ ]+) (?P<state>[A-Za-z]+) ").ok());
  options->parse_mtime = parse_mtime;
  return options;
}

TextLine one_line(std::string data, std::shared_ptr<const TextOptions> options) {
  std::vector<TextLine> lines = stream_lines(std::move(data), options);
  EXPECT_EQ(lines.size(), 1u);
  return std::move(lines.at(0));
}

TEST(TextLine, ClocksAndStates) {
  const TextLine good = one_line("2024-01-01T00:00:00Z FILLED body", event_options());
  Result<std::optional<std::int64_t>> mtime = good.clock(TextLine::Clock::Mtime);
  ASSERT_TRUE(mtime.ok());
  EXPECT_EQ(*mtime, 1704067200LL * 1000000000LL);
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
  ASSERT_TRUE(set_rowheader(*options, "^(?P<qty>[0-9a-z]+) (?P<side>[A-Z])? ?").ok());
  const std::vector<records::ColumnDescriptor> columns = {
      records::CaptureColumn{0, DataType(DataTypeTag::Int64)}, records::CaptureColumn{1, DataType(DataTypeTag::Utf8String)}};
  Result<records::LineRow> row = records::line_row(columns, one_line("12 rest", options));
  ASSERT_TRUE(row.ok()) << row.error().display();
  EXPECT_EQ((**row)[0], Scalar::i64(12));
  EXPECT_TRUE((**row)[1].is_null());
  Result<records::LineRow> refused = records::line_row(columns, one_line("x1 B rest", options));
  ASSERT_FALSE(refused.ok());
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
  };
  const std::string long_line(150000, 'x');
  const std::vector<Case> cases = {
      {"1 a\nb\n2 c\n", true, L::Keep, std::nullopt},
      {"x\n1 a\nb\n2 c", true, L::Keep, std::nullopt},
      {"x\n1 a\nb\n2 c", true, L::Drop, std::nullopt},
      {"a\n\nb\r\n\rc", false, L::Keep, std::nullopt},
      {"1 " + long_line + "\n" + long_line + "\n3 z", true, L::Keep, 5},
      {"", true, L::Keep, std::nullopt},
  };
  for (const Case& c : cases) {
    auto options = header_options(c.framing);
    options->leading_fragment = c.leading;
    options->max_record_byte_size = c.limit;
    const std::size_t streamed = stream_lines(c.data, options).size();
    Result<std::uint64_t> counted = records::count_framed_rows(std::make_unique<iobase::OwnedMemoryReader>(c.data), {},
                                                               Charset::Utf8, *options);
    ASSERT_TRUE(counted.ok()) << counted.error().display();
    EXPECT_EQ(*counted, streamed) << c.data.substr(0, 20);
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
  no_header.max_record_byte_size = 0;
  EXPECT_FALSE(
      records::count_framed_rows(std::make_unique<iobase::OwnedMemoryReader>("a"), {}, Charset::Utf8, no_header).ok());
}

}  // namespace
}  // namespace tessmar::text
