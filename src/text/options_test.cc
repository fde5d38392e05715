/*
 * Checks how text-reading options are set and what columns they lead to. The tests go through the
 * setters for the row header, strip patterns, leading fragment treatment and compression codec,
 * then through source_field, which turns a filled TextOptions into an ordered column list.
 * Refusals are compared by full message, so a change of wording in the options code shows up here.
 * Several tests set a good value first and check that a refused call leaves it alone.
 */
#include "text/options.h"

#include <arrow/util/compression.h>
#include <gtest/gtest.h>

#include "datatype/time_unit.h"
#include "iobase/io_handle.h"
#include "regex/matcher.h"
#include "text/plan.h"
#include "uri/uri.h"

namespace tessmar::text {
namespace {

// Folds a Status into one string, so a single EXPECT_EQ checks both the outcome and the exact
// message; a call that unexpectedly succeeds shows up as "ok".
std::string refusal(const Status& status) { return status.ok() ? "ok" : status.error().display(); }

TEST(TextOptions, RowHeaderAndItsCapturesChangeTogether) {
  TextOptions options;
  ASSERT_TRUE(set_rowheader(options, "^(?P<account>[A-Z]+) (?P<qty>\\d+) ").ok());
  EXPECT_EQ(options.capture_names(), (std::vector<std::string_view>{"account", "qty"}));
  // The type comes from the pattern alone, as no line has been read yet: a capture of \d+ is
  // enough to give Int64.
  EXPECT_EQ(options.captures()[1].dtype(), DataType(DataTypeTag::Int64));
  EXPECT_EQ(*options.rowheader->compiled->text, "^(?P<account>[A-Z]+) (?P<qty>\\d+) ");

  const std::string reserved =
      "invalid record value at $.rowheader: expected named captures distinct from body, dropped_byte_size and the "
      "event columns the line derives - currunix, curruuid, crosscode, crossuuid, currhashcode, crosshashcode, "
      "srcuuids, seqnum - got ";
  // The pattern says "Body" where the reserved name is body, so the check ignores case while the
  // message quotes the spelling given. The next case puts the reserved name second, which shows
  // that a good first capture does not end the check.
  EXPECT_EQ(refusal(set_rowheader(options, "(?P<Body>x)")), reserved + "\"Body\"");
  EXPECT_EQ(refusal(set_rowheader(options, "(?P<a>x)(?P<SEQNUM>y)")), reserved + "\"SEQNUM\"");
  EXPECT_EQ(refusal(set_rowheader(options, "(?P<a>")),
            "invalid record value at $.rowheader: expected a valid byte regex, got \"(?P<a>\": unclosed group at "
            "byte 0");
  // Refusals leave the previous row header and captures in place.
  EXPECT_EQ(options.capture_names(), (std::vector<std::string_view>{"account", "qty"}));

  // These three names are not on the reserved list, so a capture may use them. The pattern without
  // captures has to stay last, because the checks after the loop expect a header that is set but
  // has no names.
  for (std::string_view accepted : {"(?P<mtime>x)", "(?P<state>x)", "(?P<execunix>x)", "no captures"}) {
    EXPECT_TRUE(set_rowheader(options, accepted).ok()) << accepted;
  }
  EXPECT_TRUE(options.rowheader);
  EXPECT_TRUE(options.capture_names().empty());
  // A capture is set first so that clearing with nullopt has both a header and a name to remove.
  ASSERT_TRUE(set_rowheader(options, "(?P<a>x)").ok());
  ASSERT_TRUE(set_rowheader(options, std::nullopt).ok());
  EXPECT_FALSE(options.rowheader);
  EXPECT_TRUE(options.capture_names().empty());
}

TEST(TextOptions, StripPatternsCompileWholeOrNotAtAll) {
  const std::vector<std::string> good = {"^\\s+", "#.*$"};
  Result<StripPatterns> compiled = compile_strip_patterns(good, "$.lstrip");
  ASSERT_TRUE(compiled.ok());
  ASSERT_EQ((*compiled)->size(), 2u);
  EXPECT_EQ(*(**compiled)[1].text, "#.*$");
  // The first pattern is valid and the second is not, so this shows that one bad entry refuses the
  // whole list. Byte 1 is the place of the parenthesis inside "b)", not a position in the list.
  const std::vector<std::string> bad = {"a", "b)"};
  Result<StripPatterns> refused = compile_strip_patterns(bad, "$.rstrip");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $.rstrip: expected a valid byte regex, got \"b)\": unopened group at byte 1");
}

TEST(TextOptions, LeadingFragmentTreatments) {
  EXPECT_EQ(*parse_leading_fragment(" Drop "), LeadingFragment::Drop);
  EXPECT_EQ(*parse_leading_fragment("ERROR"), LeadingFragment::Error);
  EXPECT_EQ(*parse_leading_fragment("keep"), LeadingFragment::Keep);
  // Blanks around a word are accepted, yet a refusal quotes the input untrimmed and reports byte
  // 0, as "  x" shows. "keeps" guards against matching on a prefix.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"none", "invalid leading fragment treatment expression at byte 0: expected one of keep, drop, error, got \"none\""},
      {"", "invalid leading fragment treatment expression at byte 0: expected one of keep, drop, error, got \"\""},
      {"keeps", "invalid leading fragment treatment expression at byte 0: expected one of keep, drop, error, got \"keeps\""},
      {"  x", "invalid leading fragment treatment expression at byte 0: expected one of keep, drop, error, got \"  x\""},
  };
  for (const auto& [text, message] : refused) {
    Result<LeadingFragment> parsed = parse_leading_fragment(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().display(), message);
  }
}

TEST(TextOptions, CompressionNamesTheArrowCodec) {
  struct Case {
    std::string_view text;
    arrow::Compression::type type;
    std::optional<std::int32_t> level;
    std::string_view canonical;
  };
  // The two LZ4 names are easily swapped: "lz4" stands for the Hadoop framing and "lz4_raw" for
  // Arrow's plain LZ4. The canonical column is the lower-case text written back, with a level only
  // where one was given, so "gzip" does not turn into "gzip" with a default level.
  const Case cases[] = {
      {"SNAPPY", arrow::Compression::SNAPPY, std::nullopt, "snappy"},
      {"uncompressed", arrow::Compression::UNCOMPRESSED, std::nullopt, "uncompressed"},
      {"Gzip(9)", arrow::Compression::GZIP, 9, "gzip(9)"},
      {"gzip", arrow::Compression::GZIP, std::nullopt, "gzip"},
      {"brotli(11)", arrow::Compression::BROTLI, 11, "brotli(11)"},
      {"zstd(-5)", arrow::Compression::ZSTD, -5, "zstd(-5)"},
      {"lz4", arrow::Compression::LZ4_HADOOP, std::nullopt, "lz4"},
      {"LZ4_RAW", arrow::Compression::LZ4, std::nullopt, "lz4_raw"},
  };
  for (const Case& c : cases) {
    iobase::RecordOptions options;
    ASSERT_TRUE(set_compression(options, c.text).ok()) << c.text;
    EXPECT_EQ(options.compression->type, c.type);
    EXPECT_EQ(options.compression->level, c.level);
    EXPECT_EQ(parquet_codec_text(options), c.canonical);
    // Every stored codec is one the Arrow library makes.
    arrow::util::CodecOptions codec_options(c.level.value_or(arrow::util::kUseDefaultCompressionLevel));
    EXPECT_TRUE(arrow::util::Codec::Create(c.type, codec_options).ok()) << c.text;
  }
  // A level that is out of range, not a number or missing its closing parenthesis gets the same
  // gzip message, with the input quoted whole. A codec without levels has its own wording.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"lzma", "expected a Parquet codec (uncompressed, snappy, gzip, lzo, brotli, lz4, zstd, lz4_raw), got \"lzma\""},
      {"snappy(1)", "expected snappy without a level, got \"snappy(1)\""},
      {"gzip(10)", "expected a gzip level from 1 to 9, got \"gzip(10)\""},
      {"gzip(x)", "expected a gzip level from 1 to 9, got \"gzip(x)\""},
      {"gzip(1", "expected a gzip level from 1 to 9, got \"gzip(1\""},
  };
  // LZO is named and kept although the Arrow library cannot write it.
  iobase::RecordOptions lzo;
  ASSERT_TRUE(set_compression(lzo, "LZO").ok());
  EXPECT_EQ(parquet_codec_text(lzo), "lzo");
  for (const auto& [text, reason] : refused) {
    iobase::RecordOptions options;
    // A known codec is stored before the refused call, so the last check can tell an untouched
    // option from one that was cleared or half written.
    ASSERT_TRUE(set_compression(options, "zstd(3)").ok());
    EXPECT_EQ(refusal(set_compression(options, text)), "invalid record value at $.compression: " + std::string(reason));
    EXPECT_EQ(parquet_codec_text(options), "zstd(3)");
  }
}

TEST(TextOptions, FinalPathSegment) {
  EXPECT_EQ(options::final_path_segment(*Url::parse("file:///a/b.txt")), "b.txt");
  // A path ending in a slash and a URL with no path both give no segment rather than an empty
  // name.
  EXPECT_EQ(options::final_path_segment(*Url::parse("file:///a/")), std::nullopt);
  EXPECT_EQ(options::final_path_segment(*Url::parse("s3://bucket")), std::nullopt);
}

// Copies the names, so the result stays valid when the columns come from a temporary, as in the
// rename test below.
std::vector<std::string> names_of(const std::vector<SourceColumn>& columns) {
  std::vector<std::string> names;
  for (const SourceColumn& c : columns) names.push_back(c.name);
  return names;
}

TEST(SourceField, EventColumnsBodyAndCaptures) {
  TextOptions options;
  Result<std::vector<SourceColumn>> plain = source_field(options);
  ASSERT_TRUE(plain.ok());
  // Sixteen columns, indices 0 to 15, come before body at 16. The later index checks build on this
  // count.
  ASSERT_EQ(plain->size(), 17u);
  EXPECT_EQ((*plain)[0].name, "currunix");
  EXPECT_EQ((*plain)[15].name, "state");
  EXPECT_EQ((*plain)[16].name, "body");
  EXPECT_FALSE((*plain)[16].nullable);

  // A limit of 0 is refused only while there is no row header. Once the header is set below, the
  // same limit is accepted, so the order of these steps matters.
  options.max_record_byte_size = 0;
  EXPECT_EQ(source_field(options).error().display(),
            "invalid record value at $.max_record_byte_size: expected a retained record limit that keeps a body, "
            "got 0 with no rowheader to retain");
  ASSERT_TRUE(set_rowheader(options, "(?P<mtime>\\d+) (?P<state>\\w+) (?P<qty>\\d+) (?P<at>\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})").ok());
  Result<std::vector<SourceColumn>> columns = source_field(options);
  ASSERT_TRUE(columns.ok()) << columns.error().display();
  // Index 17 is dropped_byte_size, which leaves 18 and 19 for four captures: mtime and state add
  // no column of their own here, while qty and at do. Counted from zero in the pattern, mtime is
  // 0, state 1 and qty 2, which is the number checked below.
  EXPECT_EQ(columns->size(), 20u);
  EXPECT_EQ((*columns)[17].name, "dropped_byte_size");
  EXPECT_EQ((*columns)[18].name, "qty");
  EXPECT_EQ((*columns)[18].number, 2u);  // state gives no column but counts
  EXPECT_EQ((*columns)[18].dtype, DataType(DataTypeTag::Int64));
  EXPECT_EQ((*columns)[19].dtype, DataType::datetime64_unchecked(TimeUnit::Second, Timezone::naive()));

  // With parse_mtime off, the mtime capture becomes a column of its own at 18 and pushes the
  // others back, so the timestamp is now reached through back(). Its type also takes on the zone
  // set here.
  options.parse_mtime = false;
  options.timezone = Timezone::utc();
  columns = source_field(options);
  EXPECT_EQ(names_of(*columns).at(18), "mtime");
  EXPECT_EQ(columns->back().dtype, DataType::datetime64_unchecked(TimeUnit::Second, Timezone::utc()));
  // Without autotype the columns from 18 on, which come from captures, are plain text whatever
  // their patterns look like.
  options.autotype = false;
  columns = source_field(options);
  for (std::size_t i = 18; i < columns->size(); ++i) EXPECT_EQ((*columns)[i].dtype, DataType(DataTypeTag::Utf8String));
}

TEST(SourceField, RenamesSeeEarlierRenames) {
  TextOptions options;
  ASSERT_TRUE(set_rowheader(options, "(?P<A>x)(?P<B>y)").ok());
  // This is not a swap. A to B turns the pair A, B into B, B; B to A then changes only the first
  // B, giving A, B again. It also shows that the check for duplicate names waits until the renames
  // are done, as B stands twice in between.
  options.rename_columns = {{"A", "B"}, {"B", "A"}};
  std::vector<std::string> names = names_of(*source_field(options));
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"A", "B"}));

  const std::pair<std::map<std::string, std::string>, std::string_view> cases[] = {
      {{{"body", "text"}}, "ok"},
      {{{"body", "currunix"}},
       "invalid record value at $.rename_columns: expected one column per name, got \"currunix\" twice"},
      {{{"nope\"", "x"}},
       "invalid record value at $.rename_columns: expected a column name to rename, got \"nope\\\"\"; only a "
       "row-header capture adds one"},
  };
  for (const auto& [renames, answer] : cases) {
    // Each case replaces the whole rename map, while the header with captures A and B stays in
    // place.
    options.rename_columns = renames;
    Result<std::vector<SourceColumn>> columns = source_field(options);
    EXPECT_EQ(columns.ok() ? "ok" : columns.error().display(), answer);
  }
}

}  // namespace
}  // namespace tessmar::text
