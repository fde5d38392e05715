// The Avro record medium: the container summary an open keeps and what
// empties or refreshes it, declared roots answered without reading, the
// refusals of other encodings and outer codings, writes that keep the stored
// container until the container writer exists, and the selector over it.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstring>

#include "avro/datum.h"
#include "iobase/record_options.h"
#include "iomedia/media_handles.h"
#include "parquet/footer_statistics.h"
#include "iomedia/records_testing.inc"

namespace tessmar::iomedia {
namespace {

using namespace testing;  // NOLINT: the shared record fixtures
using iobase::IOBase;
using iobase::RecordEncoding;
using iobase::RecordOptions;
namespace fs = std::filesystem;

RecordOptions avro_options(std::string_view root_name = "row") {
  RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Avro);
  options.set_field_name(std::string(root_name));
  return options;
}

constexpr std::string_view kSchema =
    R"({"type":"record","name":"R","fields":[{"name":"a","type":"long"},{"name":"s","type":["null","string"]}]})";

// A container of the record {a: long, s: [null, string]} whose blocks hold
// the given rows (a block of 0 rows is an empty block), the marker 16 'M's;
// `pad` bytes of header metadata make containers of equal sizes.
std::string container(std::initializer_list<int> blocks, std::string_view schema = kSchema, std::size_t pad = 0) {
  std::string out("Obj\x01", 4);
  avro::datum::write_long(out, 2);
  avro::datum::write_bytes(out, "avro.schema");
  avro::datum::write_bytes(out, schema);
  avro::datum::write_bytes(out, "pad");
  avro::datum::write_bytes(out, std::string(pad, 'p'));
  avro::datum::write_long(out, 0);
  const std::string marker(16, 'M');
  out += marker;
  std::int64_t next = 0;
  for (const int rows : blocks) {
    std::string payload;
    for (int i = 0; i < rows; ++i, ++next) {
      avro::datum::write_long(payload, next);
      avro::datum::write_long(payload, 1);
      avro::datum::write_bytes(payload, "r" + std::to_string(next));
    }
    avro::datum::write_long(out, rows);
    avro::datum::write_bytes(out, payload);
    out += marker;
  }
  return out;
}

std::int64_t table_rows(const Result<std::shared_ptr<arrow::RecordBatchReader>>& reader) {
  if (!reader.ok()) return -1;
  auto table = (*reader)->ToTable();
  return table.ok() ? (*table)->num_rows() : -1;
}

TEST(AvroMediaTest, AnOpenMediumAnswersFromOneSummary) {
  Scratch dir;
  const fs::path path = dir / "t.avro";
  const std::string stored = container({3, 0, 5});
  const std::string garbage(stored.size(), 'x');
  put(path, stored);
  Avro medium(local(path), avro_options());
  // Closed, every answer reads the container again.
  EXPECT_EQ(medium.row_size().value(), 8u);
  EXPECT_EQ(medium.column_size().value(), 2u);
  const Field root = medium.read_arrow_field(avro_options()).value();
  EXPECT_EQ(root.name(), "row");
  EXPECT_EQ(root.dtype().children().size(), 2u);
  EXPECT_EQ(table_rows(medium.read_arrow_reader(avro_options())), 8);
  put(path, garbage);
  EXPECT_FALSE(medium.row_size().ok());
  EXPECT_FALSE(medium.column_size().ok());
  put(path, stored);

  // Open, the one pass at `open` answers counts and fields: bytes changed
  // behind the medium's back are not read again, not even by a second open.
  ASSERT_EQ(text(medium.open()), "ok");
  put(path, garbage);
  ASSERT_EQ(text(medium.open()), "ok");
  EXPECT_EQ(medium.row_size().value(), 8u);
  EXPECT_EQ(medium.column_size().value(), 2u);
  EXPECT_EQ(medium.read_arrow_field(avro_options()).value(), root);
  // Another root name answers the kept root under that name.
  const Field renamed = medium.read_arrow_field(avro_options("other")).value();
  EXPECT_EQ(renamed.name(), "other");
  EXPECT_EQ(renamed.dtype(), root.dtype());

  // A byte write through the medium empties the cell; the next answer reads
  // and is kept again.
  ASSERT_EQ(text(medium.write_bytes(container({2, 2}))), "ok");
  EXPECT_EQ(medium.row_size().value(), 4u);
  put(path, garbage);
  EXPECT_EQ(medium.row_size().value(), 4u);

  // Clear keeps the flag and knows the cleared handle holds nothing.
  ASSERT_EQ(text(medium.clear()), "ok");
  EXPECT_TRUE(medium.opened());
  put(path, stored);
  EXPECT_EQ(medium.row_size().value(), 0u);
  EXPECT_EQ(medium.column_size().value(), 0u);

  // Close and reopen over a file replaced by rename: the new count.
  ASSERT_EQ(text(medium.close()), "ok");
  EXPECT_TRUE(medium.closed());
  put(dir / "next.avro", container({4, 6}));
  fs::rename(dir / "next.avro", path);
  ASSERT_EQ(text(medium.open()), "ok");
  EXPECT_EQ(medium.row_size().value(), 10u);
  // Replaced by rename while open: the kept count until `close`, then the new one.
  put(dir / "next.avro", container({5}));
  fs::rename(dir / "next.avro", path);
  EXPECT_EQ(medium.row_size().value(), 10u);
  ASSERT_EQ(text(medium.close()), "ok");
  EXPECT_EQ(medium.row_size().value(), 5u);
  ASSERT_EQ(text(medium.open()), "ok");

  // A failed open leaves the medium closed and keeps nothing.
  ASSERT_EQ(text(medium.close()), "ok");
  put(path, garbage);
  EXPECT_FALSE(medium.open().ok());
  EXPECT_FALSE(medium.opened());
  put(path, stored);
  EXPECT_EQ(medium.row_size().value(), 8u);
}

TEST(AvroMediaTest, AClosedMediumReadsOnlyTheHeaderForColumnsAndRoots) {
  // The header is sound, the last block's marker is not: only a walk of
  // the blocks meets it.
  std::string stored = container({3, 5});
  stored.back() = 'X';
  Avro medium(buffer(stored), avro_options());
  EXPECT_EQ(medium.column_size().value(), 2u);
  EXPECT_EQ(medium.read_arrow_field(avro_options()).value().dtype().children().size(), 2u);
  const std::string walked = text(medium.row_size());
  EXPECT_NE(walked, "ok");
  // `open` walks the blocks: it fails with the same error and keeps nothing.
  EXPECT_EQ(text(medium.open()), walked);
  EXPECT_FALSE(medium.opened());
  EXPECT_EQ(medium.column_size().value(), 2u);
}

TEST(AvroMediaTest, DeclaredRootsAnswerWithoutReading) {
  RecordOptions declared = avro_options();
  declared.declared_field = std::make_shared<const Field>(row_field());
  // The bytes are no container: nothing may read them.
  Avro medium(buffer("garbage"), declared);
  EXPECT_EQ(medium.column_size().value(), 2u);
  EXPECT_EQ(medium.read_arrow_field(declared).value(), row_field());
  // Options given to the read that declare a root win over the medium's own.
  Avro plain(buffer(container({1}, R"({"type":"record","name":"R","fields":[{"name":"x","type":"int"}]})")),
             avro_options());
  EXPECT_EQ(plain.read_arrow_field(declared).value(), row_field());
  EXPECT_EQ(plain.column_size().value(), 1u);
}

TEST(AvroMediaTest, EmptyHandlesOuterCodingsAndOtherEncodings) {
  Scratch dir;
  put(dir / "data.avro.gz", container({2}));
  put(dir / "empty.avro.gz", "");
  Avro coded(local(dir / "data.avro.gz"), avro_options());
  const std::string refused =
      "invalid avro data at byte 0: expected an Avro container without an outer content coding, got "
      "application/gzip";
  EXPECT_EQ(text(coded.row_size()), refused);
  EXPECT_EQ(text(coded.column_size()), refused);
  EXPECT_EQ(text(coded.read_arrow_field(avro_options())), refused);
  EXPECT_EQ(text(coded.open()), refused);
  // The failed open leaves the medium closed and the wrapped handle open.
  EXPECT_FALSE(coded.opened());
  EXPECT_TRUE(coded.inner().opened());
  // An empty handle holds no container, whatever its name says; its root
  // field is still asked of the (missing) header.
  Avro empty(local(dir / "empty.avro.gz"), avro_options());
  EXPECT_EQ(empty.row_size().value(), 0u);
  EXPECT_EQ(empty.column_size().value(), 0u);
  ASSERT_EQ(text(empty.open()), "ok");
  EXPECT_EQ(empty.row_size().value(), 0u);
  EXPECT_EQ(empty.column_size().value(), 0u);
  Avro blank(buffer(""), avro_options());
  EXPECT_EQ(blank.column_size().value(), 0u);
  EXPECT_EQ(text(blank.read_arrow_field(avro_options())), "invalid avro data at byte 0: expected 4 bytes, got 0 bytes");

  // Options of another encoding are refused before anything is read: the
  // bytes are no container.
  Avro medium(buffer("garbage"), avro_options());
  for (const RecordEncoding given : {RecordEncoding::Ipc, RecordEncoding::Parquet, RecordEncoding::Text}) {
    const RecordOptions options = RecordOptions::of_encoding(given);
    const std::string refusal = "invalid record value at $.encoding: expected Avro record options, got " +
                                std::string(options.mime_name());
    EXPECT_EQ(text(medium.read_arrow_field(options)), refusal);
    EXPECT_EQ(text(medium.read_arrow_reader(options)), refusal);
    EXPECT_EQ(text(medium.write_container(std::make_shared<FailingReader>(0), options)), refusal);
  }
  // Footer statistics are Parquet's alone.
  const std::string not_parquet = "invalid record value at $.encoding: expected Parquet media, got application/avro";
  EXPECT_EQ(text(medium.read_parquet_statistics()), not_parquet);
  EXPECT_EQ(text(medium.read_parquet_geospatial_statistics("g")), not_parquet);
}

TEST(AvroMediaTest, AFailedWriteKeepsTheStoredContainerAndRefreshesTheSummary) {
  Scratch dir;
  const fs::path path = dir / "t.avro";
  const std::string stored = container({3, 0, 5});
  put(path, stored);
  Avro medium(local(path), avro_options());
  ASSERT_EQ(text(medium.open()), "ok");
  // Rows stored behind the medium's back (of the same size, as the open file
  // knows it): the refresh after the failed write reads them.
  std::string behind;
  for (std::size_t pad = 0; behind.size() != stored.size(); ++pad) behind = container({1}, kSchema, pad);
  put(path, behind);
  EXPECT_EQ(medium.row_size().value(), 8u);
  EXPECT_EQ(text(medium.write_container(std::make_shared<FailingReader>(1), avro_options())),
            "Arrow schema error: IOError: the third batch never came");
  EXPECT_EQ(medium.row_size().value(), 1u);
  EXPECT_EQ(slurp(path), behind);
}

// Whole containers through the medium, read back by fastavro, the summary
// refreshed by every write.
TEST(AvroMediaTest, WritesReplaceTheContainerAndRefreshTheSummary) {
  Scratch dir;
  const fs::path path = dir / "t.avro";
  // An empty file holds no container yet; a missing one fails the count.
  put(path, "");
  Avro medium(local(path), avro_options());
  ASSERT_EQ(text(medium.open()), "ok");
  EXPECT_EQ(medium.row_size().value(), 0u);
  auto ten = arrow::RecordBatch::Make(batch_schema(), 10,
                                      {ArrayFromJson(arrow::int64(), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"),
                                       ArrayFromJson(arrow::utf8(), R"(["a", null, "c", "d", "e", "f", "g", "h", "i", "j"])")});
  auto reader = arrow::RecordBatchReader::Make({ten, ten}, batch_schema()).ValueOrDie();
  ASSERT_EQ(text(medium.write_container(reader, avro_options())), "ok");
  EXPECT_EQ(medium.row_size().value(), 20u);
  EXPECT_EQ(peer("read avro " + path.string()).substr(0, 30), R"([{"a": 0, "s": "a"}, {"a": 1, )");
  ASSERT_EQ(text(medium.append_arrow_batch(batch(), avro_options())), "ok");
  EXPECT_EQ(medium.row_size().value(), 23u);
  // A reader failing mid-write leaves the old container and its count.
  EXPECT_FALSE(medium.overwrite_arrow_reader(std::make_shared<FailingReader>(1), avro_options()).ok());
  EXPECT_EQ(medium.row_size().value(), 23u);
  EXPECT_EQ(Avro(local(path), avro_options()).row_size().value(), 23u);
}

// Every rewrite takes the codec and the marker of the write's options, never
// those of the container it replaces; fastavro reads the stored rows first.
TEST(AvroMediaTest, RewritesTakeTheCodecAndMarkerOfTheirOptions) {
  Scratch dir;
  const fs::path path = dir / "t.avro";
  peer("write avro " + path.string());  // deflate, one row a block
  const auto codec_of = [&] {
    const std::string bytes = slurp(path);
    for (const char* name : {"null", "deflate"}) {
      std::string entry("\x14" "avro.codec");
      entry += static_cast<char>(2 * std::strlen(name));
      entry += name;
      if (bytes.find(entry) != std::string::npos) return std::string(name);
    }
    return std::string("?");
  };
  // Every block ends with the marker, so the last sixteen bytes are it.
  const auto marker_of = [&] {
    const std::string bytes = slurp(path);
    return bytes.substr(bytes.size() - 16);
  };
  ASSERT_EQ(codec_of(), "deflate");
  Avro medium(local(path), avro_options());
  RecordOptions plain = avro_options();
  ASSERT_EQ(text(iobase::set_block_codec(plain, "null")), "ok");
  ASSERT_EQ(text(medium.append_arrow_batch(batch(), plain)), "ok");
  EXPECT_EQ(codec_of(), "null");
  EXPECT_EQ(peer("read avro " + path.string()),
            R"([{"a": 1, "s": "x"}, {"a": 2, "s": "yy"}, {"a": 3, "s": null}, {"a": 1, "s": "x"}, {"a": 2, "s": "yy"}, {"a": 3, "s": null}])");
  // Without a marker each rewrite draws a new one; with one it stays.
  const std::string first = marker_of();
  ASSERT_EQ(text(medium.append_arrow_batch(batch(), plain)), "ok");
  EXPECT_NE(marker_of(), first);
  RecordOptions marked = plain;
  ASSERT_EQ(text(iobase::set_sync_marker(marked, "0123456789abcdef")), "ok");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(text(medium.append_arrow_batch(batch(), marked)), "ok");
    EXPECT_EQ(marker_of(), "0123456789abcdef");
  }
  EXPECT_EQ(medium.row_size().value(), 15u);
}

TEST(AvroMediaTest, TheSelectorAndIdentityCodingAnswerAsTheMediumAndTheFile) {
  Scratch dir;
  const fs::path path = dir / "data.avro";
  peer("write avro " + path.string());
  Media media = Media::avro(local(path), avro_options());
  EXPECT_EQ(media.encoding(), RecordEncoding::Avro);
  EXPECT_EQ(media.record_options().value().encoding, RecordEncoding::Avro);
  ASSERT_EQ(text(media.open()), "ok");
  EXPECT_TRUE(media.opened());
  EXPECT_EQ(media.row_size().value(), 3u);
  EXPECT_EQ(media.column_size().value(), 2u);
  EXPECT_EQ(media.read_arrow_field(avro_options()).value().dtype().children().size(), 2u);
  EXPECT_EQ(table_rows(media.read_arrow_reader(avro_options())), 3);
  EXPECT_EQ(text(media.read_parquet_statistics()),
            "invalid record value at $.encoding: expected Parquet media, got application/avro");
  ASSERT_EQ(text(media.clear()), "ok");
  EXPECT_EQ(media.row_size().value(), 0u);
  ASSERT_EQ(text(media.close()), "ok");
  EXPECT_FALSE(media.opened());
  IOBase handle = std::move(media).into_inner();
  EXPECT_EQ(handle.size(), 0u);

  // An identity coding over the file answers every record question as the file.
  peer("write avro " + path.string());
  const IOBase plain = local(path);
  const IOBase identity = IOBase::with_coding(local(path), ContentCoding::Identity, 0);
  EXPECT_EQ(text(identity.row_size()), text(plain.row_size()));
  EXPECT_EQ(text(identity.column_size()), text(plain.column_size()));
  EXPECT_EQ(identity.read_arrow_field(avro_options()).value(), plain.read_arrow_field(avro_options()).value());
  auto got = identity.read_arrow_reader(avro_options()).value()->ToTable().ValueOrDie();
  auto expected = plain.read_arrow_reader(avro_options()).value()->ToTable().ValueOrDie();
  EXPECT_TRUE(got->Equals(*expected));
  EXPECT_EQ(got->num_rows(), 3);
}

}  // namespace
}  // namespace tessmar::iomedia
