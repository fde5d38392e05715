#include "parquet/stored_read.h"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>
#include <arrow/util/key_value_metadata.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_writer.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>
#include <parquet/properties.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/arrow_record_error.h"
#include "holder/scripted_handle.h"
#include "iobase/kind_support.h"
#include "parquet/chunk_store.h"
#include "parquet/footer.h"
#include "parquet/geo_schema.h"

namespace tessmar::parquet {
namespace {

using Read = std::pair<std::uint64_t, std::uint64_t>;

// Bytes in memory that record every ranged and whole read, and fail the
// test on any read once `sealed`.
class CountingHandle final : public iobase::testing::ScriptedHandle {
 public:
  explicit CountingHandle(std::string data) {
    bytes = std::move(data);
    set_media_type(*MediaType::parse("application/vnd.apache.parquet"));
  }
  // Ranged reads into a string come here too.
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override {
    {
      std::lock_guard guard(lock);
      EXPECT_FALSE(sealed) << "read of " << length << " bytes at " << offset << " after opening";
      reads.emplace_back(offset, length);
      if (failing && offset <= *failing && *failing < offset + length) return iobase::errno_error(EIO);
    }
    return IOHandle::read_range_into(offset, length, out);
  }
  Result<std::string> read_bytes() const override {
    EXPECT_FALSE(sealed) << "whole read after opening";
    ++whole_reads;
    return bytes;
  }
  mutable std::mutex lock;
  mutable std::vector<Read> reads;
  mutable int whole_reads = 0;
  bool sealed = false;
  // A ranged read holding this offset fails.
  std::optional<std::uint64_t> failing;
};

struct Written {
  std::string bytes;
  std::int64_t rows = 0;
};

// A file of `groups` row groups of `rows` rows: an int64 column "a" of
// distinct values (incompressible enough to size a file by its rows), a
// dictionary-coded string column "b", a struct column "c".
Written parquet_file(int groups, std::int64_t rows, std::string created_by = "", std::string padding = "",
                     bool store_schema = true) {
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  arrow::Int32Builder c;
  for (std::int64_t i = 0; i < groups * rows; ++i) {
    EXPECT_TRUE(a.Append(i * 7919 + (i << 20)).ok());
    EXPECT_TRUE(b.Append(i % 3 == 0 ? "x" : "yy").ok());
    EXPECT_TRUE(c.Append(static_cast<std::int32_t>(i)).ok());
  }
  std::shared_ptr<arrow::Array> aa = *a.Finish(), bb = *b.Finish(), cc = *c.Finish();
  auto inner = *arrow::StructArray::Make({cc}, {arrow::field("n", arrow::int32())});
  auto schema = arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8()),
                               arrow::field("c", inner->type())});
  if (!padding.empty()) schema = schema->WithMetadata(arrow::key_value_metadata({"pad"}, {padding}));
  auto table = arrow::Table::Make(schema, {aa, bb, inner});
  ::parquet::WriterProperties::Builder builder;
  builder.compression(::parquet::Compression::UNCOMPRESSED);
  if (!created_by.empty()) builder.created_by(created_by);
  auto sink = *arrow::io::BufferOutputStream::Create();
  ::parquet::ArrowWriterProperties::Builder arrow_builder;
  if (store_schema) arrow_builder.store_schema();
  EXPECT_TRUE(
      ::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, rows, builder.build(), arrow_builder.build())
          .ok());
  return {(*sink->Finish())->ToString(), groups * rows};
}

// A file of one int64 column "a" written without dictionaries.
std::string plain_file(int groups, std::int64_t rows) {
  arrow::Int64Builder a;
  for (std::int64_t i = 0; i < groups * rows; ++i) EXPECT_TRUE(a.Append(i).ok());
  auto table = arrow::Table::Make(arrow::schema({arrow::field("a", arrow::int64())}), {*a.Finish()});
  ::parquet::WriterProperties::Builder builder;
  builder.disable_dictionary()->compression(::parquet::Compression::UNCOMPRESSED);
  auto sink = *arrow::io::BufferOutputStream::Create();
  EXPECT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, rows, builder.build()).ok());
  return (*sink->Finish())->ToString();
}

// A file of exactly `size` bytes: rows bring it near, then the writer's
// build name grows by what is missing (kept small, so the footer stays
// inside the tail).
std::string built_by(std::size_t pad) { return "parquet-cpp-arrow version 26.0.0 (build " + std::string(pad, 'p') + ")"; }

std::string file_of_size(std::uint64_t size) {
  const auto bytes_of = [](std::int64_t rows, std::size_t pad) {
    return static_cast<std::int64_t>(parquet_file(1, rows, built_by(pad), "", false).bytes.size());
  };
  const std::int64_t at_1000 = bytes_of(1000, 1), at_2000 = bytes_of(2000, 1);
  const std::int64_t per_thousand = at_2000 - at_1000;
  std::int64_t rows = 1000 + (static_cast<std::int64_t>(size) - at_1000) * 1000 / per_thousand - 200;
  std::size_t pad = 1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::int64_t got = bytes_of(rows, pad);
    if (got == static_cast<std::int64_t>(size)) return parquet_file(1, rows, built_by(pad), "", false).bytes;
    const std::int64_t missing = static_cast<std::int64_t>(size) - got;
    if (static_cast<std::int64_t>(pad) + missing < 1 || missing > 30000) {
      rows += missing / 16 - (missing < 0 ? 50 : 0);  // the rows are a dozen bytes each
      pad = 1;
      continue;
    }
    pad = static_cast<std::size_t>(static_cast<std::int64_t>(pad) + missing);
  }
  ADD_FAILURE() << "no file of " << size << " bytes";
  return {};
}

struct Pulled {
  std::int64_t rows = 0;
  std::int64_t largest = 0;
  int columns = 0;
  int batches = 0;
  std::string failure;
};

Pulled pull(const CountingHandle& handle, const StoredParquetRead& read) {
  auto reader = read_stored_parquet(handle, handle.bytes.size(), read);
  Pulled out;
  if (!reader.ok()) {
    out.failure = reader.error().display();
    return out;
  }
  const_cast<CountingHandle&>(handle).sealed = true;
  out.columns = (*reader)->schema()->num_fields();
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status s = (*reader)->ReadNext(&batch); !s.ok()) {
      out.failure = s.ToString();
      return out;
    }
    if (!batch) return out;
    out.rows += batch->num_rows();
    ++out.batches;
    out.largest = std::max(out.largest, batch->num_rows());
  }
}

std::string failure_of(const RecordResult<Footer>& footer) {
  return footer.ok() ? std::string("ok") : footer.error().display();
}

TEST(ParquetFooter, OneReadOfTheEndAndItsFaults) {
  const Written file = parquet_file(2, 50);
  CountingHandle good(file.bytes);
  const RecordResult<Footer> footer = read_footer_record(good);
  ASSERT_TRUE(footer.ok()) << footer.error().display();
  EXPECT_EQ((*footer)->num_rows(), 100);
  const std::uint64_t size = file.bytes.size();
  ASSERT_LT(size, 65536u);
  EXPECT_EQ(good.reads, (std::vector<Read>{{0, size}}));

  const struct {
    std::string bytes;
    const char* text;
    std::size_t reads;
  } cases[] = {
      {"", "EOF: expected an eight-byte Parquet footer tail, got 0 bytes", 0},
      {"PAR", "EOF: expected an eight-byte Parquet footer tail, got 3 bytes", 1},
      {"PAR1PAR", "EOF: expected an eight-byte Parquet footer tail, got 7 bytes", 1},
      {"xxxxxxxxNOPE", "Parquet error: expected Parquet magic at the end of the file", 1},
      {std::string("xxxx\x04\0\0\0par1", 12), "Parquet error: expected Parquet magic at the end of the file", 1},
      {std::string("xxxx\x05\0\0\0PAR1", 12), "EOF: footer declares 5 metadata bytes in a 12-byte file", 1},
  };
  for (const auto& c : cases) {
    CountingHandle handle(c.bytes);
    EXPECT_EQ(failure_of(read_footer_record(handle)), c.text);
    EXPECT_EQ(handle.reads.size(), c.reads) << c.text;
  }
  // A footer of exactly the bytes before the tail starts at 0 and goes to the decoder.
  CountingHandle whole(std::string("xxxx\x04\0\0\0PAR1", 12));
  EXPECT_NE(failure_of(read_footer_record(whole)), "ok");
  EXPECT_EQ(whole.reads, (std::vector<Read>{{0, 12}}));
  // A footer reaching before the end read costs one more read of just it.
  std::string wide(100000, 'x');
  const std::uint64_t declared = 70000;
  for (int i = 0; i < 4; ++i) wide[wide.size() - 8 + i] = static_cast<char>((declared >> (8 * i)) & 0xff);
  wide.replace(wide.size() - 4, 4, "PAR1");
  CountingHandle beyond(wide);
  EXPECT_NE(failure_of(read_footer_record(beyond)), "ok");
  EXPECT_EQ(beyond.reads, (std::vector<Read>{{100000 - 65536, 65536}, {100000 - 8 - declared, declared}}));
  // A short tail names what came back, not the size.
  CountingHandle shorter(file.bytes);
  shorter.read_piece = 5;
  EXPECT_EQ(failure_of(read_footer_record(shorter)), "ok");
  // The core error of the footer keeps the texts.
  CountingHandle bad("xxxxxxxxNOPE");
  const Result<Footer> core = read_footer(bad);
  ASSERT_FALSE(core.ok());
  EXPECT_NE(core.error().display().find("Parquet error: expected Parquet magic"), std::string::npos);
}

TEST(ParquetChunkStore, SlicesOfFetchedChunksOnly) {
  auto chunk = arrow::Buffer::FromString(std::string(500, 'c'));
  FetchedRanges store({{1000, chunk}}, 4000, false);
  auto slice = store.bytes(1200, 300);
  ASSERT_TRUE(slice.ok());
  EXPECT_EQ((*slice)->size(), 300);
  EXPECT_EQ((*slice)->data(), chunk->data() + 200);
  EXPECT_EQ((*store.bytes(1500, 0))->size(), 0);
  const struct {
    std::uint64_t offset, length;
    const char* text;
  } misses[] = {
      {1200, 301, "EOF: expected 301 bytes at offset 1200 of the Parquet file to be fetched"},
      {999, 1, "EOF: expected 1 bytes at offset 999 of the Parquet file to be fetched"},
      {1000, UINT64_MAX, "EOF: expected 18446744073709551615 bytes at offset 1000 of the Parquet file to be fetched"},
  };
  for (const auto& m : misses) {
    auto miss = store.bytes(m.offset, m.length);
    ASSERT_FALSE(miss.ok());
    EXPECT_EQ(ArrowRecordError::from_arrow_error(miss.status()).display(), m.text);
  }
}

// Fetched chunks hold the bytes a ranged read answers, whichever size they
// have, and no more than the handle holds.
TEST(ParquetChunkStore, FetchedChunksHoldWhatARangedReadAnswers) {
  std::string data(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 253);
  CountingHandle handle(data);
  const std::vector<ByteRange> ranges = {{0, 1}, {1, 1}, {5, 70000}, {70000, 3 * 65536 + 17}};
  Result<std::shared_ptr<FetchedRanges>> store = FetchedRanges::fetch(handle, ranges, data.size());
  ASSERT_TRUE(store.ok()) << store.error().display();
  for (const ByteRange& range : ranges) {
    auto held = (*store)->bytes(range.start, range.end - range.start);
    ASSERT_TRUE(held.ok()) << range.start;
    EXPECT_EQ((*held)->ToString(), *handle.read_range_bytes(range.start, range.end - range.start)) << range.start;
  }
  // A range the handle ends inside holds what exists of it.
  const std::vector<ByteRange> past = {{10, data.size() + 5}};
  Result<std::shared_ptr<FetchedRanges>> cut = FetchedRanges::fetch(handle, past, data.size() + 5);
  ASSERT_TRUE(cut.ok()) << cut.error().display();
  EXPECT_EQ((*(*cut)->bytes(10, data.size() - 10))->ToString(), data.substr(10));
  EXPECT_FALSE((*cut)->bytes(10, data.size() - 9).ok());
}

TEST(ParquetRanges, MergedWithinTheGap) {
  const std::uint64_t gap = kCoalescingGap;
  EXPECT_EQ(coalesce({{10 + gap, 20 + gap}, {0, 10}}), (std::vector<ByteRange>{{0, 20 + gap}}));
  EXPECT_EQ(coalesce({{0, 10}, {11 + gap, 20 + gap}}), (std::vector<ByteRange>{{0, 10}, {11 + gap, 20 + gap}}));
  EXPECT_EQ(coalesce({{0, 100}, {20, 30}, {UINT64_MAX - 5, UINT64_MAX}}),
            (std::vector<ByteRange>{{0, 100}, {UINT64_MAX - 5, UINT64_MAX}}));
}

TEST(ParquetStoredRead, FirstReadsBySize) {
  // At most 1 MiB: one whole read. One byte more: the 64 KiB tail, then the chunks.
  CountingHandle small(file_of_size(kWholeReadLimit));
  Pulled read = pull(small, {});
  EXPECT_EQ(read.failure, "");
  EXPECT_GT(read.rows, 50000);
  EXPECT_EQ(small.whole_reads, 1);
  EXPECT_TRUE(small.reads.empty());

  CountingHandle large(file_of_size(kWholeReadLimit + 1));
  read = pull(large, {});
  EXPECT_EQ(read.failure, "");
  EXPECT_GT(read.rows, 50000);
  EXPECT_EQ(large.whole_reads, 0);
  ASSERT_EQ(large.reads.size(), 2U);
  EXPECT_EQ(large.reads[0], Read(983041, 65536));

  // A footer longer than the tail takes one read of exactly its length.
  CountingHandle long_footer(parquet_file(1, 120000, "", std::string(100000, 'k')).bytes);
  read = pull(long_footer, {});
  EXPECT_EQ(read.failure, "");
  ASSERT_EQ(long_footer.reads.size(), 3U);
  const std::uint64_t size = long_footer.bytes.size();
  EXPECT_EQ(long_footer.reads[0], Read(size - 65536, 65536));
  EXPECT_EQ(long_footer.reads[1].first + long_footer.reads[1].second, size - 8);
  EXPECT_GT(long_footer.reads[1].second, 65528U);
}

TEST(ParquetStoredRead, RowLimitsKeepLeadingRowGroups) {
  const Written file = parquet_file(3, 100);
  const struct {
    std::optional<std::uint64_t> limit;
    std::int64_t rows;
    std::int64_t largest;
  } cases[] = {{150, 200, 150}, {100, 100, 100}, {10, 100, 10}, {0, 0, 0}, {250, 300, 250}, {std::nullopt, 300, 300}};
  for (const auto& c : cases) {
    CountingHandle handle(file.bytes);
    StoredParquetRead read;
    read.max_row_size = c.limit;
    const Pulled pulled = pull(handle, read);
    EXPECT_EQ(pulled.failure, "");
    EXPECT_EQ(pulled.rows, c.rows) << c.limit.value_or(999);
    EXPECT_EQ(pulled.largest, c.largest) << c.limit.value_or(999);
    if (c.limit) {
      // The tail, the footer, then one merged read of the leading chunks.
      EXPECT_EQ(handle.whole_reads, 0);
      ASSERT_EQ(handle.reads.size(), c.rows == 0 ? 2U : 3U);
      EXPECT_EQ(handle.reads[0], Read(file.bytes.size() - 8, 8));
    }
  }
  // A row limit the read cannot push down reads every row group.
  CountingHandle filtered(file.bytes);
  StoredParquetRead read;
  read.max_row_size = 10;
  read.keeps_every_row = false;
  EXPECT_EQ(pull(filtered, read).rows, 300);
  EXPECT_EQ(filtered.whole_reads, 1);
}

TEST(ParquetStoredRead, ParallelReadsFetchEveryRangeAtOpening) {
  // About 20 MB in six row groups: merged ranges of at most 8 MiB, the
  // row groups decoding as their ranges come in, no read after opening.
  const Written file = parquet_file(6, 250000);
  ASSERT_GT(file.bytes.size(), 2 * kFetchSpan);
  for (const auto& [workers, fetch_threads] : {std::pair{1, 1}, {3, 1}, {8, 1}, {1, 4}, {8, 4}, {8, 64}}) {
    CountingHandle handle(file.bytes);
    StoredParquetRead read;
    read.workers = workers;
    read.fetch_threads = fetch_threads;
    read.batch_row_size = 100000;
    const Pulled pulled = pull(handle, read);
    EXPECT_EQ(pulled.failure, "") << workers << " " << fetch_threads;
    EXPECT_EQ(pulled.rows, file.rows) << workers << " " << fetch_threads;
    EXPECT_EQ(pulled.largest, 100000) << workers << " " << fetch_threads;
    EXPECT_GT(handle.reads.size(), 3U) << workers << " " << fetch_threads;
    for (const Read& r : handle.reads) EXPECT_LE(r.second, kFetchSpan) << workers << " " << fetch_threads;
  }
}

// A range that fails while others are read at once fails the opening, and
// every reader thread is done with the handle when it returns.
TEST(ParquetStoredRead, AFailedRangeAmongConcurrentReadsFailsTheOpening) {
  const Written file = parquet_file(6, 250000);
  for (const std::uint64_t fetch_threads : {1, 4}) {
    CountingHandle handle(file.bytes);
    handle.failing = file.bytes.size() / 3;
    StoredParquetRead read;
    read.workers = 8;
    read.fetch_threads = fetch_threads;
    auto reader = read_stored_parquet(handle, handle.bytes.size(), read);
    {
      std::lock_guard guard(handle.lock);
      handle.sealed = true;
    }
    ASSERT_FALSE(reader.ok()) << fetch_threads;
    EXPECT_NE(reader.error().display().find("I/O error"), std::string::npos) << reader.error().display();
  }
}

TEST(ParquetStoredRead, GeometryAndVariantColumnsRoundTrip) {
  // Written under the annotated schema, read back with the variant marked.
  auto wkb = arrow::field("geom", arrow::binary())
                 ->WithMetadata(arrow::key_value_metadata({"ARROW:extension:name", "ARROW:extension:metadata"},
                                                          {"geoarrow.wkb", R"({"crs":"EPSG:4326"})"}));
  auto storage = arrow::struct_({arrow::field("metadata", arrow::binary(), false), arrow::field("value", arrow::binary())});
  auto variant = arrow::field("v", storage)->WithMetadata(
      arrow::key_value_metadata({"ARROW:extension:name"}, {"arrow.parquet.variant"}));
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), wkb, variant});
  arrow::BinaryBuilder geometry, metadata, value;
  arrow::Int64Builder ids;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(ids.Append(i).ok() && geometry.Append("\x01\x01\x00\x00\x00" + std::string(16, static_cast<char>(i))).ok());
    ASSERT_TRUE(metadata.Append(std::string("\x01\x00\x00", 3)).ok() && value.Append(std::string(1, '\x0c')).ok());
  }
  auto variants = *arrow::StructArray::Make({*metadata.Finish(), *value.Finish()}, storage->fields());
  auto table = arrow::Table::Make(schema, {*ids.Finish(), *geometry.Finish(), variants});
  RecordResult<std::shared_ptr<::parquet::SchemaDescriptor>> annotated = writer_schema(*schema);
  ASSERT_TRUE(annotated.ok() && *annotated != nullptr);
  auto sink = *arrow::io::BufferOutputStream::Create();
  auto root = std::static_pointer_cast<::parquet::schema::GroupNode>((*annotated)->schema_root());
  std::unique_ptr<::parquet::arrow::FileWriter> writer;
  ASSERT_TRUE(::parquet::arrow::FileWriter::Make(arrow::default_memory_pool(), ::parquet::ParquetFileWriter::Open(sink, root),
                                                 schema, ::parquet::default_arrow_writer_properties(), &writer)
                  .ok());
  ASSERT_TRUE(writer->WriteTable(*table, 16).ok());
  ASSERT_TRUE(writer->Close().ok());
  CountingHandle handle((*sink->Finish())->ToString());
  Result<Footer> footer = read_footer(handle);
  ASSERT_TRUE(footer.ok());
  EXPECT_EQ((*footer)->schema()->Column(1)->logical_type()->ToString(), "Geometry(crs=EPSG:4326)");
  EXPECT_TRUE((*footer)->schema()->group_node()->field(2)->logical_type()->is_variant());
  auto reader = read_stored_parquet(handle, handle.bytes.size(), {});
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  std::shared_ptr<arrow::Table> got = *arrow::Table::FromRecordBatchReader(reader->get());
  EXPECT_EQ(got->schema()->field(2)->metadata()->Get("ARROW:extension:name").ValueOr(""), "arrow.parquet.variant");
  EXPECT_TRUE(got->schema()->field(2)->type()->Equals(*storage));
  EXPECT_TRUE(got->column(1)->Equals(*table->column(1)));
  EXPECT_TRUE(got->column(2)->Equals(*table->column(2)));
}

TEST(ParquetStoredRead, BatchRowsAndProjection) {
  StoredParquetRead read;
  EXPECT_EQ(parquet_batch_rows(read, 0), 1U);
  EXPECT_EQ(parquet_batch_rows(read, -5), 1U);
  EXPECT_EQ(parquet_batch_rows(read, 1 << 20), 65536U);
  read.max_row_size = 0;
  EXPECT_EQ(parquet_batch_rows(read, 100), 1U);
  read.batch_row_size = 7;
  EXPECT_EQ(parquet_batch_rows(read, 100), 7U);

  const Written file = parquet_file(2, 100);
  CountingHandle handle(file.bytes);
  StoredParquetRead projected;
  projected.max_row_size = 1000;
  projected.batch_row_size = 30;
  projected.columns = [](const arrow::Schema&) { return std::optional<std::vector<int>>(std::vector<int>{2}); };
  const Pulled pulled = pull(handle, projected);
  EXPECT_EQ(pulled.failure, "");
  EXPECT_EQ(pulled.columns, 1);
  EXPECT_EQ(pulled.rows, 200);
  EXPECT_EQ(pulled.largest, 30);

  // No column at all: batches of rows only, made as they are read, none
  // spanning two row groups (a footer's row counts never size them at once).
  StoredParquetRead rows_only = projected;
  rows_only.columns = [](const arrow::Schema&) { return std::optional<std::vector<int>>(std::vector<int>{}); };
  CountingHandle again(file.bytes);
  const Pulled counted = pull(again, rows_only);
  EXPECT_EQ(counted.failure, "");
  EXPECT_EQ(counted.columns, 0);
  EXPECT_EQ(counted.rows, 200);
  EXPECT_EQ(counted.largest, 30);
  EXPECT_EQ(counted.batches, 8);
}

TEST(ParquetStoredRead, OldWritersAndEmptyFiles) {
  // Writers before the dictionary-size fix get the reader's padding: the
  // prefetch holds it, so nothing misses.
  CountingHandle old(parquet_file(3, 100, "parquet-mr version 1.2.8 (build 0)").bytes);
  StoredParquetRead read;
  read.max_row_size = 150;
  Pulled pulled = pull(old, read);
  EXPECT_EQ(pulled.failure, "");
  EXPECT_EQ(pulled.rows, 200);

  CountingHandle none(parquet_file(0, 10).bytes);
  pulled = pull(none, read);
  EXPECT_EQ(pulled.failure, "");
  EXPECT_EQ(pulled.rows, 0);
  EXPECT_EQ(pulled.columns, 3);

  // A tail without a footer falls back to the whole file and its parser's error.
  CountingHandle broken("PAR1 not a parquet file NOPE");
  pulled = pull(broken, read);
  EXPECT_NE(pulled.failure, "");
  EXPECT_EQ(broken.whole_reads, 1);
}

TEST(ParquetStoredRead, ADictionaryOffsetOfZeroIsNoDictionaryPage) {
  // Some writers record a dictionary offset of 0 for a chunk without a
  // dictionary: the reader starts such a chunk at its data page, and so must
  // the prefetch. Patched in: each chunk's data page offset (field 9) gains
  // a dictionary page offset 0 (field 11) before its statistics (field 12).
  std::string plain = plain_file(3, 100);
  std::vector<std::int64_t> data_pages;
  {
    CountingHandle probe(plain);
    const Footer footer = *read_footer(probe);
    for (int g = 0; g < footer->num_row_groups(); ++g) {
      data_pages.push_back(footer->RowGroup(g)->ColumnChunk(0)->data_page_offset());
    }
  }
  std::uint32_t footer_length = 0;
  std::memcpy(&footer_length, plain.data() + plain.size() - 8, 4);
  std::string footer = plain.substr(plain.size() - 8 - footer_length, footer_length);
  for (const std::int64_t offset : data_pages) {
    // The compact encoding: a field header 0x26 (i64, two fields on), the zigzag varint, then 0x3C (struct, three on).
    std::string field9 = "\x26";
    std::uint64_t v = static_cast<std::uint64_t>(offset) << 1;
    for (; v >= 0x80; v >>= 7) field9 += static_cast<char>((v & 0x7F) | 0x80);
    field9 += static_cast<char>(v);
    const std::size_t at = footer.find(field9 + "\x3C");
    ASSERT_NE(at, std::string::npos) << offset;
    footer.replace(at + field9.size(), 1, std::string("\x26\x00\x1C", 3));
  }
  std::string patched = plain.substr(0, plain.size() - 8 - footer_length) + footer;
  const std::uint32_t patched_length = static_cast<std::uint32_t>(footer.size());
  char length_bytes[4];
  std::memcpy(length_bytes, &patched_length, 4);
  patched.append(length_bytes, 4).append("PAR1");
  CountingHandle zero(patched);
  const Footer zero_footer = *read_footer(zero);
  const auto last = zero_footer->RowGroup(2)->ColumnChunk(0);
  ASSERT_TRUE(last->has_dictionary_page());
  EXPECT_EQ(last->dictionary_page_offset(), 0);
  StoredParquetRead read;
  read.max_row_size = 150;  // a row limit takes the ranged reads, however small the file
  const Pulled pulled = pull(zero, read);
  EXPECT_EQ(pulled.failure, "");
  EXPECT_EQ(pulled.rows, 200);
}

}  // namespace
}  // namespace tessmar::parquet
