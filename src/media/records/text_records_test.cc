/*
 * Checks text reads over in-memory buffers: batch sizes, root columns, repeat skipping, line
 * classification, and agreement between different paths over the same text. A reading test puts
 * `TextOptions` into record options, opens the buffer with `read_stored_records` and pulls batches
 * until a null one marks the end. `column_of` does this for one named column and keeps the rows
 * that came before an error. Its results are compared with literal values, with
 * `count_framed_rows`, or with a second read whose declared root is the body alone.
 */
#include "media/records/text_records.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <gtest/gtest.h>

#include "holder/buffer.h"
#include "holder/io_base.h"
#include "iobase/record_options.h"
#include "iomedia/media_handles.h"
#include "media/records/stored_records.h"
#include "media_type/media_type.h"
#include "parser/field_text.h"
#include "text/arrow/records.h"
#include "text/options.h"
#include "text/plan.h"

namespace tessmar::media::records {
namespace {

using iobase::RecordEncoding;
using iobase::RecordOptions;

TEST(TextRecords, BatchRows) {
  // The row limit forces one-row batches only while no byte limit is set: 7 with a row limit of 10
  // gives 1, and adding a byte limit of 100 gives 7 again. The 65536 in the first and last cases
  // is the library's default batch size written out, so changing that default means changing this
  // table.
  struct Case {
    std::optional<std::uint64_t> batch_row_size, max_row_size, max_byte_size;
    std::uint64_t rows;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 65536},
      {0, std::nullopt, std::nullopt, 1},
      {7, std::nullopt, std::nullopt, 7},
      {7, 10, std::nullopt, 1},
      {7, 10, 100, 7},
      {std::nullopt, std::nullopt, 100, 65536},
  };
  for (const Case& c : cases) {
    RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Text);
    options.batch_row_size = c.batch_row_size;
    options.max_row_size = c.max_row_size;
    options.max_byte_size = c.max_byte_size;
    EXPECT_EQ(text_batch_rows(options), c.rows);
  }
}

// A core caller may hand `batch_row_size` 0 straight to the reader: every
// batch holds one row, none is lost.
TEST(TextRecords, ZeroBatchRowsReadOneRowABatch) {
  holder::Buffer text("a\nb\nc\n", *MediaType::parse("text/plain"));
  RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Text);
  options.text = std::make_shared<text::TextOptions>();
  options.batch_row_size = 0;
  Result<Batches> read = read_stored_records(text, options);
  ASSERT_TRUE(read.ok()) << read.error().display();
  std::vector<std::int64_t> shape;
  // A null batch with an OK status is Arrow's end of stream, so the loop needs no row count to
  // stop.
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    ASSERT_TRUE((*read)->ReadNext(&batch).ok());
    if (batch == nullptr) break;
    shape.push_back(batch->num_rows());
  }
  EXPECT_EQ(shape, (std::vector<std::int64_t>{1, 1, 1}));
}

TEST(TextRecords, PlainTextMediaCountTheirRootColumns) {
  const auto columns = [](text::TextOptions options) {
    iobase::IOBase inner(holder::Buffer("a\n", *MediaType::parse("text/plain")));
    return iomedia::text_over(std::move(inner), std::move(options))->column_size();
  };
  // The counts build on each other: 16 line columns and the body make 17, a retained limit adds
  // `dropped_byte_size` for 18, and two named captures make 20. Classification adds `mimetype` to
  // the limited 18, giving 19.
  EXPECT_EQ(*columns(text::TextOptions()), 17u);
  text::TextOptions limited;
  limited.max_record_byte_size = 4;
  EXPECT_EQ(*columns(limited), 18u);
  text::TextOptions captured = limited;
  ASSERT_TRUE(text::set_rowheader(captured, "^(?P<a>[0-9]+) (?P<b>[a-z]+) ").ok());
  EXPECT_EQ(*columns(captured), 20u);
  text::TextOptions classified = limited;
  classified.classify_lines = true;
  EXPECT_EQ(*columns(classified), 19u);
  text::TextOptions declared;
  // A declared root replaces the text's own columns in the count, so the answer is its 3 children
  // and not 17, although the text has no columns named `a`, `b` or `c`.
  declared.field = std::make_shared<const Field>(*parser::parse_field("row: struct(a: utf8, b: utf8, c: utf8)"));
  EXPECT_EQ(*columns(declared), 3u);
  text::TextOptions refused;
  // A limit of 0 is refused when the root is built, so the count comes back as an error and not as
  // a number.
  refused.max_record_byte_size = 0;
  EXPECT_FALSE(columns(refused).ok());
}

// The values of one column over every batch of a text read, or the error
// that ended it.
std::pair<std::vector<std::string>, std::string> column_of(const holder::Buffer& text,
                                                           std::shared_ptr<const text::TextOptions> settings,
                                                           const std::string& name) {
  RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Text);
  options.text = std::move(settings);
  Result<Batches> read = read_stored_records(text, options);
  // An opening failure and a failure while pulling both come back as text in the second member; an
  // empty string means the read reached its end.
  if (!read.ok()) return {{}, read.error().display()};
  std::vector<std::string> values;
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status status = (*read)->ReadNext(&batch); !status.ok()) return {values, status.ToString()};
    if (batch == nullptr) return {values, ""};
    // The cast is unchecked, so `name` must be a column of the root that holds UTF-8 strings. The
    // batch keeps the array alive while its views are copied out.
    const auto& column = static_cast<const arrow::StringArray&>(*batch->GetColumnByName(name));
    for (std::int64_t i = 0; i < column.length(); ++i) values.emplace_back(column.GetView(i));
  }
}

// A repeat is the body past the row header, as retained, equal to the one
// just emitted; a count skips exactly what a read skips, also where it
// would otherwise take its shortcuts (no framing, no retained limit).
TEST(TextRecords, RepeatedBodiesAreSkippedByReadsAndCounts) {
  // Only the last emitted body is compared, so `a` returns after `b` in the first case. In the
  // second, the empty line is no record and does not break the run of `a`. Row headers 1 and 2
  // differ but their bodies match, so one is skipped. With a limit of 1, `xa` and `xb` are both
  // retained as `x` and count as repeats. In the last case the leading fragment `lead` is itself a
  // record that the two framed bodies then repeat.
  struct Case {
    std::string text;
    std::optional<std::string> rowheader;
    bool framing;
    std::optional<std::uint64_t> limit;
    std::vector<std::string> bodies;
  } cases[] = {
      {"a\na\nb\na\n", std::nullopt, false, std::nullopt, {"a", "b", "a"}},
      {"a\n\na\r\na", std::nullopt, false, std::nullopt, {"a"}},
      {"1 x\n2 x\n3 y\n", "^(?P<n>[0-9]+) ", false, std::nullopt, {"x", "y"}},
      {"1 x\nmore\n2 x\nmore\n3 x\n", "^(?P<n>[0-9]+) ", true, std::nullopt, {"x\nmore", "x"}},
      {"1 xa\n2 xb\n3 y\n", "^(?P<n>[0-9]+) ", false, 1, {"x", "y"}},
      {"lead\n1 lead\n2 lead\n", "^(?P<n>[0-9]+) ", true, std::nullopt, {"lead"}},
  };
  for (const Case& c : cases) {
    auto settings = std::make_shared<text::TextOptions>();
    if (c.rowheader) ASSERT_TRUE(text::set_rowheader(*settings, *c.rowheader).ok());
    settings->framing = c.framing;
    settings->max_record_byte_size = c.limit;
    settings->skip_repeats = true;
    holder::Buffer text(c.text, *MediaType::parse("text/plain"));
    const auto [bodies, error] = column_of(text, settings, "body");
    EXPECT_EQ(error, "") << c.text;
    EXPECT_EQ(bodies, c.bodies) << c.text;
    Result<std::uint64_t> counted = text::records::count_framed_rows(text, *settings);
    ASSERT_TRUE(counted.ok()) << counted.error().display();
    EXPECT_EQ(*counted, c.bodies.size()) << c.text;
  }
}

// A line the row header takes whole has no body: no record in a read, and
// none in a count, whose shortcut over line runs must not see it.
TEST(TextRecords, HeaderOnlyLinesAreNoRecordsInCountsEither) {
  auto settings = std::make_shared<text::TextOptions>();
  ASSERT_TRUE(text::set_rowheader(*settings, "^(?P<n>[0-9]+) ").ok());
  // The space after 1 and 3 belongs to the header pattern, so these lines hold bytes yet leave an
  // empty body. Only `2 x` remains, which gives the count of 1.
  holder::Buffer text("1 \n2 x\n3 \n", *MediaType::parse("text/plain"));
  EXPECT_EQ(column_of(text, settings, "body").first, (std::vector<std::string>{"x"}));
  Result<std::uint64_t> counted = text::records::count_framed_rows(text, *settings);
  ASSERT_TRUE(counted.ok()) << counted.error().display();
  EXPECT_EQ(*counted, 1u);
}

// With both flags and a retained limit the root holds 19 columns, the
// classification a non-null text before the body.
TEST(TextRecords, ClassifiedLinesCarryTheirMimeType) {
  auto settings = std::make_shared<text::TextOptions>();
  settings->classify_lines = true;
  settings->skip_repeats = true;
  settings->max_record_byte_size = 8;
  Result<Field> root = text::source_root_field(*settings);
  ASSERT_TRUE(root.ok()) << root.error().display();
  const std::span<const Field> children = root->dtype().children();
  // Skipping repeats adds no column: the 19 are 16 line columns, then `mimetype`, `body` and
  // `dropped_byte_size` at 16, 17 and 18.
  ASSERT_EQ(children.size(), 19u);
  EXPECT_EQ(children[16].name(), "mimetype");
  EXPECT_FALSE(children[16].nullable());
  EXPECT_EQ(children[16].dtype(), DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(children[17].name(), "body");
  EXPECT_EQ(children[18].name(), "dropped_byte_size");
  holder::Buffer text("plain words\nplain words\nmore words\n", *MediaType::parse("text/plain"));
  const auto [types, error] = column_of(text, settings, "mimetype");
  EXPECT_EQ(error, "");
  // Words are no captured message kind the classifier knows.
  EXPECT_EQ(types, (std::vector<std::string>{"application/octet-stream", "application/octet-stream"}));
  // The rename changes the name the column is looked up by, not its rows, so the same two values
  // are found under `kind`.
  settings->rename_columns = {{"mimetype", "kind"}};
  EXPECT_EQ(column_of(text, settings, "kind").first.size(), 2u);
}

// A small FIX engine log: each line's class from its body, row header and
// prose included.
TEST(TextRecords, ClassifiedFixLogLinesNameTheirKind) {
  auto settings = std::make_shared<text::TextOptions>();
  settings->classify_lines = true;
  // The literals are split after `\x01` because a hex escape takes every hex digit that follows:
  // `\x019` would be read as one escape. No row header is set, so the times and the `[OUT]` marks
  // stay in the body that is classified.
  holder::Buffer text(
      "12:00:00 [OUT] 8=FIX.4.4\x01" "9=5\x01" "35=D\x01" "10=1\x01\n"
      "12:00:01 [IN] 8=FIX.4.4|9=5|35=8|Account=A1|10=1\n"
      "12:00:02 MsgType=D|ClOrdID=7\n"
      "12:00:03 user=ann\n"
      "12:00:04 session started\n",
      *MediaType::parse("text/plain"));
  const auto [types, error] = column_of(text, settings, "mimetype");
  EXPECT_EQ(error, "");
  EXPECT_EQ(types, (std::vector<std::string>{"text/fix", "text/fixul", "text/ullink", "text/key-value",
                                             "application/octet-stream"}));
}

// A read of the body alone finds lines by terminator search; it answers
// the bodies the full record read answers, line for line, across read
// boundaries, terminators split between two reads, lines longer than a read
// and text decoded from another charset.
TEST(TextRecords, BodyAloneReadsMatchTheRecordRead) {
  // One MiB is the fetch size of the handle reader in text_records.cc. Dropping one `x` puts the
  // first terminator byte at offset 1048575, the last of the first fetch, and the second byte at
  // the start of the next.
  const std::string mib(std::size_t{1} << 20, 'x');
  struct Case {
    std::string text;
    std::optional<std::string> linesep;
    std::string media = "text/plain";
  } cases[] = {
      {"a\nb\n"},
      {"a\r\nb\rc\n\n\r\n\rd"},
      {"\n\nonly"},
      {""},
      {mib.substr(1) + "\r\nnext\r"},
      {mib.substr(2) + "\r\r\nz"},
      {mib + mib + mib + "y\nz\n"},
      {"ok\n\xff\xfe\nend\xc3"},
      {"a|b||c|", "|"},
      {"a<b<>c<><>d<", "<>"},
      {mib.substr(1) + "<>e<", "<>"},
      {mib + mib.substr(1) + "<>e", "<>"},
      {mib + mib.substr(1) + "\r\nf"},
      {mib + mib + mib.substr(1) + "\r\ng"},
      {"a\r\nb\nc\r\n", "\r\n"},
      {std::string("\xe9\x00\n\x00\x65\x65\xe5\x65\n\x00\n\x00l\x00", 14), std::nullopt,
       "text/plain;charset=utf-16le"},
  };
  // This one-column root is what selects the body-only path, together with settings that have no
  // row header, retained limit or repeat skipping. Adding any of these to the loop would send both
  // reads down the same path.
  const Field body = *parser::parse_field("row: struct(body: utf8)");
  for (const Case& c : cases) {
    auto settings = std::make_shared<text::TextOptions>();
    if (c.linesep) settings->linesep = std::make_shared<const std::string>(*c.linesep);
    holder::Buffer text(c.text, *MediaType::parse(c.media));
    // Without a declared field this read builds the full record root, and its bodies serve as the
    // expected values for the second read.
    const auto general = column_of(text, settings, "body");
    ASSERT_EQ(general.second, "") << c.text.substr(0, 40);
    RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Text);
    options.text = settings;
    options.set_declared_field(body);
    Result<Batches> read = read_stored_records(text, options);
    ASSERT_TRUE(read.ok()) << read.error().display();
    std::vector<std::string> bodies;
    for (;;) {
      std::shared_ptr<arrow::RecordBatch> batch;
      ASSERT_TRUE((*read)->ReadNext(&batch).ok());
      if (batch == nullptr) break;
      ASSERT_EQ(batch->num_columns(), 1);
      ASSERT_TRUE(batch->ValidateFull().ok());
      const auto& column = static_cast<const arrow::StringArray&>(*batch->column(0));
      for (std::int64_t i = 0; i < column.length(); ++i) bodies.emplace_back(column.GetView(i));
    }
    EXPECT_EQ(bodies, general.first) << c.text.substr(0, 40);
  }
}

// A line reaching the retained limit fails both reads alike, after the
// lines before it.
TEST(TextRecords, BodyAloneReadsFailOnALineOverTheRetainedLimit) {
  const std::uint64_t limit = text::records::PhysicalLineReader::retained_limit();
  // The limit is static and read while lines are pulled, so it must stay at 8 until both reads are
  // done. `short` has 5 bytes and passes; `much too long` has 13 and fails.
  text::records::PhysicalLineReader::set_retained_limit_for_testing(8);
  auto settings = std::make_shared<text::TextOptions>();
  holder::Buffer text("short\nmuch too long\nnot read\n", *MediaType::parse("text/plain"));
  const auto general = column_of(text, settings, "body");
  RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Text);
  options.text = settings;
  options.set_declared_field(*parser::parse_field("row: struct(body: utf8)"));
  Result<Batches> read = read_stored_records(text, options);
  ASSERT_TRUE(read.ok()) << read.error().display();
  std::shared_ptr<arrow::RecordBatch> batch;
  // The reader meets the long line while filling this batch, holds the error back and answers the
  // one finished row. The next call returns that error.
  ASSERT_TRUE((*read)->ReadNext(&batch).ok());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(static_cast<const arrow::StringArray&>(*batch->column(0)).GetView(0), "short");
  const arrow::Status failed = (*read)->ReadNext(&batch);
  text::records::PhysicalLineReader::set_retained_limit_for_testing(limit);
  EXPECT_EQ(general.first, (std::vector<std::string>{"short"}));
  EXPECT_FALSE(general.second.empty());
  // The whole error text must match, so both paths have to report the same failure in the same
  // words.
  EXPECT_EQ(failed.ToString(), general.second);
}

}  // namespace
}  // namespace tessmar::media::records
