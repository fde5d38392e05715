#include "media/records/text_records.h"

#include <arrow/record_batch.h>
#include <gtest/gtest.h>

#include "holder/buffer.h"
#include "holder/io_base.h"
#include "iobase/record_options.h"
#include "iomedia/media_handles.h"
#include "media/records/stored_records.h"
#include "media_type/media_type.h"
#include "parser/field_text.h"
#include "text/options.h"

namespace tessmar::media::records {
namespace {

using iobase::RecordEncoding;
using iobase::RecordOptions;

TEST(TextRecords, BatchRows) {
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
  EXPECT_EQ(*columns(text::TextOptions()), 17u);
  text::TextOptions limited;
  limited.max_record_byte_size = 4;
  EXPECT_EQ(*columns(limited), 18u);
  text::TextOptions captured = limited;
  ASSERT_TRUE(text::set_rowheader(captured, "^(?P<a>[0-9]+) (?P<b>[a-z]+) ").ok());
  EXPECT_EQ(*columns(captured), 20u);
  text::TextOptions declared;
  declared.field = std::make_shared<const Field>(*parser::parse_field("row: struct(a: utf8, b: utf8, c: utf8)"));
  EXPECT_EQ(*columns(declared), 3u);
  text::TextOptions refused;
  refused.max_record_byte_size = 0;
  EXPECT_FALSE(columns(refused).ok());
}

}  // namespace
}  // namespace tessmar::media::records
