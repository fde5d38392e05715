#include "parquet/pruning.h"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arrow/root_schema.h"
#include "iobase/record_options.h"
#include "metadata/metadata.h"
#include "parquet/chunk_store.h"
#include "parquet/footer.h"
#include "parquet/parallel_read.h"
#include "parquet/reader_metadata.h"
#include "parser/field_text.h"

namespace tessmar::parquet {
namespace {

// Three row groups of three rows: i (int32), s (utf8), d (date32), b
// (bool), f (float64); each column holds a null in the middle group.
std::string statistics_file() {
  arrow::Int32Builder i;
  arrow::StringBuilder s;
  arrow::Date32Builder d;
  arrow::BooleanBuilder b;
  arrow::DoubleBuilder f;
  for (int row = 0; row < 9; ++row) {
    if (row == 4) {
      EXPECT_TRUE(i.AppendNull().ok() && s.AppendNull().ok() && d.AppendNull().ok() && b.AppendNull().ok() &&
                  f.AppendNull().ok());
      continue;
    }
    EXPECT_TRUE(i.Append(0x11223300 + row).ok());
    EXPECT_TRUE(s.Append(std::string(1, static_cast<char>('a' + row))).ok());
    EXPECT_TRUE(d.Append(18000 + row).ok());
    EXPECT_TRUE(b.Append(row % 3 == 0).ok());
    EXPECT_TRUE(f.Append(row * 1.5).ok());
  }
  auto schema = arrow::schema({arrow::field("i", arrow::int32()), arrow::field("s", arrow::utf8()),
                               arrow::field("d", arrow::date32()), arrow::field("b", arrow::boolean()),
                               arrow::field("f", arrow::float64())});
  auto table = arrow::Table::Make(schema, {*i.Finish(), *s.Finish(), *d.Finish(), *b.Finish(), *f.Finish()});
  auto sink = *arrow::io::BufferOutputStream::Create();
  EXPECT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 3,
                                           ::parquet::default_writer_properties(),
                                           ::parquet::ArrowWriterProperties::Builder().store_schema()->build())
                  .ok());
  return (*sink->Finish())->ToString();
}

ReaderMetadata metadata_of(const std::string& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t length = 0;
  for (int k = 3; k >= 0; --k) length = (length << 8) | static_cast<unsigned char>(bytes[size - 8 + k]);
  RecordResult<Footer> footer = decode_footer(bytes.data() + size - 8 - length, length);
  EXPECT_TRUE(footer.ok());
  return *load_reader_metadata(*footer);
}

Field root_of(const ReaderMetadata& metadata) {
  return *arrow_records::root_field_from_schema("row", *metadata.schema);
}

Field parsed(const std::string& text) {
  Result<Field> field = parser::parse_field(text);
  EXPECT_TRUE(field.ok()) << text << ": " << (field.ok() ? "" : field.error().display());
  return std::move(field).value();
}

TEST(ColumnStatisticsTest, BoundsFollowTheFootersStatistics) {
  const ReaderMetadata metadata = metadata_of(statistics_file());
  const std::vector<ColumnStatistics> columns =
      column_statistics(metadata, root_of(metadata), {"i", "S", "d", "b", "f"}, {0, 1, 2});
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[1].field.name(), "s");
  EXPECT_TRUE(columns[1].field.nullable());
  struct Want {
    std::size_t column;
    std::size_t position;
    Scalar min, max;
    std::uint64_t nulls;
  };
  // Row group 1 holds rows 3 and 5 around its null.
  const std::vector<Want> wants = {
      {0, 0, Scalar::i32(0x11223300), Scalar::i32(0x11223302), 0},
      {0, 1, Scalar::i32(0x11223303), Scalar::i32(0x11223305), 1},
      {1, 2, Scalar::utf8("g"), Scalar::utf8("i"), 0},
      {3, 0, Scalar::boolean(false), Scalar::boolean(true), 0},
  };
  for (const Want& want : wants) {
    const RowGroupBounds bounds = row_group_bounds(columns, metadata, static_cast<int>(want.position), want.position);
    EXPECT_EQ(bounds.rows, 3u);
    const ColumnBounds& column = bounds.columns[want.column];
    ASSERT_TRUE(column.min && column.max) << column.name << " group " << want.position;
    EXPECT_TRUE(*column.min == want.min) << column.name << " group " << want.position;
    EXPECT_TRUE(*column.max == want.max) << column.name << " group " << want.position;
    EXPECT_EQ(column.null_count, want.nulls) << column.name;
  }
  const RowGroupBounds first = row_group_bounds(columns, metadata, 0, 0);
  EXPECT_TRUE(first.columns[2].min.has_value());  // the date column
  // Floats give their null counts only.
  EXPECT_FALSE(columns[4].ordered);
  EXPECT_FALSE(first.columns[4].min || first.columns[4].max);
  EXPECT_EQ(row_group_bounds(columns, metadata, 1, 1).columns[4].null_count, 1u);
}

TEST(ColumnStatisticsTest, CastAndComputedColumnsTakeNoPart) {
  const ReaderMetadata metadata = metadata_of(statistics_file());
  // i declared 64-bit while stored 32-bit; s declared non-nullable.
  const Field root = parsed("row: struct<i: int64, s: utf8 not null, d: date32> not null");
  const std::vector<ColumnStatistics> columns = column_statistics(metadata, root, {"i", "s", "d", "missing"}, {0, 1});
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].field.name(), "s");
  EXPECT_TRUE(columns[0].strict);
  // A strict column counts only where the row group is known to hold no null.
  EXPECT_EQ(row_group_bounds(columns, metadata, 0, 0).columns.size(), 2u);
  EXPECT_EQ(row_group_bounds(columns, metadata, 1, 1).columns.size(), 1u);
  // Partition, digest and transform columns never take part.
  int built = 0;
  for (const std::string key : {"PARTITION:column", "DIGEST:algorithm", "TRANSFORM:expression"}) {
    Result<FieldMetadata> entries = FieldMetadata::from_pairs({{key, "x"}});
    if (!entries.ok()) continue;  // a value the key's rules refuse: nothing to build
    ++built;
    const Field tagged("d", DataType(DataTypeTag::Date32), true, std::move(entries).value());
    const Field computed("row", *DataType::new_struct({tagged}), false);
    EXPECT_TRUE(column_statistics(metadata, computed, {"d"}, {0}).empty()) << key;
  }
  EXPECT_GT(built, 0);
}

TEST(ColumnStatisticsTest, AMinimumAboveItsMaximumIsUnknown) {
  std::string bytes = statistics_file();
  // The first row group's int32 extremes, swapped in every footer copy.
  const auto little = [](std::uint32_t n) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out;
  };
  const std::string low = little(0x11223300), high = little(0x11223302);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t length = 0;
  for (int k = 3; k >= 0; --k) length = (length << 8) | static_cast<unsigned char>(bytes[size - 8 + k]);
  int swapped = 0;
  for (std::size_t at = size - 8 - length; at + 4 <= size - 8; ++at) {
    if (bytes.compare(at, 4, low) == 0) {
      bytes.replace(at, 4, high);
      ++swapped;
    } else if (bytes.compare(at, 4, high) == 0) {
      bytes.replace(at, 4, low);
      ++swapped;
    }
  }
  ASSERT_GT(swapped, 0);
  const ReaderMetadata metadata = metadata_of(bytes);
  const std::vector<ColumnStatistics> columns = column_statistics(metadata, root_of(metadata), {"i"}, {0, 1});
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_FALSE(row_group_bounds(columns, metadata, 0, 0).columns[0].min);
  EXPECT_FALSE(row_group_bounds(columns, metadata, 0, 0).columns[0].max);
  EXPECT_TRUE(row_group_bounds(columns, metadata, 1, 1).columns[0].min);
}

TEST(PruneRowGroupsTest, DropsRowGroupsWithoutRowsUnderAFilter) {
  // Two row groups of rows around an empty one, written by hand.
  auto schema = arrow::schema({arrow::field("x", arrow::int64())});
  auto sink = *arrow::io::BufferOutputStream::Create();
  std::unique_ptr<::parquet::arrow::FileWriter> writer =
      *::parquet::arrow::FileWriter::Open(*schema, arrow::default_memory_pool(), sink);
  for (const std::int64_t rows : {2, 0, 3}) {
    ASSERT_TRUE(writer->NewRowGroup().ok());
    ASSERT_TRUE(writer->WriteColumnChunk(**arrow::MakeArrayOfNull(arrow::int64(), rows)).ok());
  }
  ASSERT_TRUE(writer->Close().ok());
  const std::string bytes = (*sink->Finish())->ToString();
  ReadState state{metadata_of(bytes), nullptr, std::nullopt};
  ASSERT_EQ(state.metadata.footer->num_row_groups(), 3);
  iobase::RecordOptions options;
  prune_row_groups(state, options);
  EXPECT_FALSE(state.row_groups);  // no filter: untouched
  options.plan = iobase::ReadPlan{{}, Term::literal_bool(true)};
  prune_row_groups(state, options);
  EXPECT_FALSE(state.row_groups);
  options.plan = iobase::ReadPlan{{}, Term::parse("x > 1").value()};
  prune_row_groups(state, options);
  EXPECT_EQ(state.row_groups, (std::vector<int>{0, 2}));
  state.row_groups = std::vector<int>{2, 0};
  prune_row_groups(state, options);
  EXPECT_EQ(state.row_groups, (std::vector<int>{2, 0}));  // nothing to drop: as it was
}

}  // namespace
}  // namespace tessmar::parquet
