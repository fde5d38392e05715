// Schema documents and single values against pyiceberg (iceberg_peer.py):
// what pyiceberg writes reads here, and what we write pyiceberg reads equal.
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bytes/hex.h"
#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "iceberg/peer_testing.h"
#include "iceberg/primitive_type.h"
#include "iceberg/schema_json.h"
#include "iceberg/single_value.h"
#include "arrow/testing_json.h"
#include "holder/io_base.h"
#include "iceberg/statistics/data_file.h"
#include "iceberg/statistics/metrics.h"
#include "local/local_file.h"
#include "iceberg/types.h"
#include "json/document.h"
#include "json/encode.h"
#include "parquet/footer.h"
#include "parquet/footer_statistics.h"
#include "scalar/scalar.h"
#include "uuid/uuid.h"

namespace tessmar::iceberg {
namespace {

using peer_testing::decoded;
using peer_testing::encoded;
using peer_testing::peer;

// Takes two hex digits for each byte, so "0aff" gives the bytes 0x0A and 0xFF. The bound i + 1
// leaves out a last digit that has no partner, and std::stoi throws when a pair does not start
// with a hex digit.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Each document goes through our reader and our writer, then returns to the peer beside its
// original. The peer judges equality, so differences in JSON spelling between the two writers need
// not matter to this test.
TEST(IcebergPeer, PyicebergSchemasReadHereAndComeBackEqual) {
  const std::vector<std::string> documents = peer("schemas");
  ASSERT_EQ(documents.size(), 3u);
  std::string pairs;
  for (const std::string& document : documents) {
    auto root = schema::schema_from_json("row", decoded(document));
    ASSERT_TRUE(root.ok()) << root.error().display() << "\n" << document;
    auto ours = schema::schema_to_json(*root);
    ASSERT_TRUE(ours.ok()) << ours.error().display();
    // Both documents travel as strings inside a two-item serie, so one encoded line carries one
    // pair and the answers can be counted against the documents.
    ScalarList pair = {Scalar::utf8(document), Scalar::utf8(encoded(*ours))};
    pairs += encoded(Scalar::serie(std::move(pair))) + "\n";
  }
  const std::vector<std::string> answers = peer("same", pairs);
  ASSERT_EQ(answers.size(), documents.size());
  for (const std::string& answer : answers) EXPECT_EQ(answer, "equal");
}

// The scalar a value line of the peer stands for, under `dtype`.
Scalar expected_value(const IcebergPrimitive& type, const DataType& dtype, const Scalar& json) {
  using Kind = IcebergPrimitive::Kind;
  // The peer gives temporal values as plain integers, so the unit has to come from the type. Dates
  // count days and times count microseconds, while timestamps take their unit and timezone from
  // the data type, which lets the three timestamp kinds share one line.
  switch (type.kind) {
    case Kind::Date: return Scalar::temporal(ScalarKind::Date32, *json.as_i64(), TimeUnit::Day);
    case Kind::Time: return Scalar::temporal(ScalarKind::Time64, *json.as_i64(), TimeUnit::Microsecond);
    case Kind::Timestamp:
    case Kind::Timestamptz:
    case Kind::TimestampNs: return Scalar::temporal(ScalarKind::DateTime64, *json.as_i64(), dtype.unit(), dtype.timezone());
    case Kind::Uuid: return Scalar::uuid(Uuid::parse(*json.as_text())->value());
    case Kind::Fixed:
    case Kind::Binary: return Scalar::bytes_of(ScalarKind::Binary, unhex(*json.as_text()));
    default: return json;
  }
}

// Each line holds a type text, the encoded bytes in hex and the value as JSON, separated by tabs.
// Decoding is checked against the JSON value, and encoding against the hex.
TEST(IcebergPeer, SingleValuesMatchPyicebergBothWays) {
  const std::vector<std::string> lines = peer("values");
  // The lower bound keeps the test from passing without having compared anything when the peer
  // gives few or no lines.
  ASSERT_GE(lines.size(), 20u);
  for (const std::string& line : lines) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    const std::string type_text = line.substr(0, tab1);
    // For a line starting with "int", a tab, "01000000" and a tab, tab1 is 3 and tab2 is 12, so
    // the hex is the 12 - 3 - 1 = 8 characters from position 4.
    const std::string hex = line.substr(tab1 + 1, tab2 - tab1 - 1);
    auto type = IcebergPrimitive::parse(type_text);
    ASSERT_TRUE(type.ok()) << line;
    auto dtype = types::datatype_from_primitive(*type);
    ASSERT_TRUE(dtype.ok()) << line;
    const std::optional<Scalar> value = types::value_from_bytes(unhex(hex), *dtype);
    ASSERT_TRUE(value) << line;
    const Scalar expected = expected_value(*type, *dtype, decoded(line.substr(tab2 + 1)));
    // The expected scalar is built as Binary for fixed types too, so for byte kinds only the
    // payloads are compared and a difference between FixedBinary and Binary does not count.
    if (value->kind() == ScalarKind::FixedBinary || value->kind() == ScalarKind::Binary) {
      EXPECT_EQ(value->byte_payload(), expected.byte_payload()) << line;
    } else {
      EXPECT_EQ(Scalar::compare(*value, expected), std::strong_ordering::equal) << line << " " << value->debug();
    }
    // Encoding starts from the value built out of the JSON, not from the one just decoded, so a
    // decoding mistake cannot cancel out a matching encoding mistake.
    const std::optional<SmallBytes> bytes = types::value_to_bytes(expected, *dtype);
    ASSERT_TRUE(bytes) << line;
    EXPECT_EQ(bytes::to_lower_hex(bytes->as_slice()), hex) << line;
  }
}

// The metrics of a member of pyiceberg's statistics for one field id, as
// text (counts in decimal, bounds in hex); empty when absent.
std::string peer_metric(const Scalar& stats, std::string_view member, std::int32_t id) {
  // The maps are keyed by the field id in decimal text. A missing member and a missing id both end
  // as an empty string, so an absent metric can be compared like a present one.
  const Scalar* map = stats.lookup(member);
  const Scalar* value = map == nullptr ? nullptr : map->lookup(std::to_string(id));
  if (value == nullptr) return "";
  // Bounds arrive as hex text and are returned unchanged; whatever is not text is read as an
  // integer count.
  if (const auto text = value->as_text()) return std::string(*text);
  return std::to_string(*value->as_i64());
}

// Gives our metric the same text form as the peer's: string values are bounds and become
// lower-case hex, the others are counts in decimal. An id without an entry gives an empty string,
// so comparing the two texts also checks that both sides leave out the same metrics.
template <class V>
std::string our_metric(const std::vector<std::pair<std::int32_t, V>>& pairs, std::int32_t id) {
  for (const auto& [key, value] : pairs) {
    if (key != id) continue;
    // The branch has to be chosen at compile time, because std::to_string does not accept a
    // std::string and both branches would otherwise have to compile.
    if constexpr (std::is_same_v<V, std::string>) {
      return bytes::to_lower_hex(value);
    } else {
      return std::to_string(value);
    }
  }
  return "";
}

// The peer writes Parquet files into a folder and answers with the path, the schema document and
// its own statistics for each. Our metrics come from the raw footer of the same file, so both
// sides measure identical bytes.
TEST(IcebergPeer, ParquetMetricsMatchPyicebergStatistics) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("iceberg_metrics_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::vector<std::string> lines = peer("metrics \"" + folder.string() + "\" 2>/dev/null");
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    const Scalar answer = decoded(line);
    const std::string path(*answer.lookup("file")->as_text());
    const Scalar& stats = *answer.lookup("stats");
    auto root = schema::schema_from_json("table", decoded(*answer.lookup("schema")->as_text()));
    ASSERT_TRUE(root.ok()) << root.error().display();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Twelve bytes are the leading magic, the footer length and the closing magic of a Parquet
    // file, so anything longer has room for a footer.
    ASSERT_GT(bytes.size(), 12u);
    std::uint32_t length = 0;
    // A Parquet file ends with a 4-byte footer length and a 4-byte magic, so the length sits 8
    // bytes before the end and the footer lies directly before it. In a file of 1000 bytes with a
    // length of 200, the footer starts at byte 792.
    std::memcpy(&length, bytes.data() + bytes.size() - 8, 4);
    auto footer = parquet::decode_footer(bytes.data() + bytes.size() - 8 - length, length);
    ASSERT_TRUE(footer.ok()) << path;
    auto file_stats = parquet::metadata::file_statistics(**footer);
    ASSERT_TRUE(file_stats.ok()) << file_stats.error().display();
    auto metrics = statistics::file_metrics(*root, *file_stats);
    ASSERT_TRUE(metrics.ok()) << metrics.error().display();

    EXPECT_EQ(metrics->record_count, *stats.lookup("record_count")->as_i64()) << path;
    std::vector<std::int64_t> offsets;
    for (const Scalar& offset : *stats.lookup("split_offsets")->items()) offsets.push_back(*offset.as_i64());
    EXPECT_EQ(metrics->split_offsets, offsets) << path;
    auto leaves = statistics::leaf_columns(*root);
    ASSERT_TRUE(leaves.ok());
    for (const statistics::LeafColumn& leaf : *leaves) {
      const std::int32_t id = leaf.field_id;
      const std::string where = path + " column " + leaf.name;
      // Every leaf column, nested ones included, must report as many values as the file has
      // records.
      EXPECT_EQ(our_metric(metrics->value_counts, id), std::to_string(metrics->record_count)) << where;
      // A leaf column whose type still has children has no column size or null count on our side,
      // and the comparison with the peer is skipped for it.
      if (leaf.dtype.child_count() != 0) {
        // pyiceberg keys a list's counts by its element; ours measure the column itself.
        EXPECT_EQ(our_metric(metrics->column_sizes, id), "") << where;
        EXPECT_EQ(our_metric(metrics->null_value_counts, id), "") << where;
        continue;
      }
      EXPECT_EQ(our_metric(metrics->value_counts, id), peer_metric(stats, "value_counts", id)) << where;
      EXPECT_EQ(our_metric(metrics->column_sizes, id), peer_metric(stats, "column_sizes", id)) << where;
      EXPECT_EQ(our_metric(metrics->null_value_counts, id), peer_metric(stats, "null_value_counts", id)) << where;
      if (statistics::bound_eligible(leaf.dtype)) {
        EXPECT_EQ(our_metric(metrics->lower_bounds, id), peer_metric(stats, "lower_bounds", id)) << where;
        EXPECT_EQ(our_metric(metrics->upper_bounds, id), peer_metric(stats, "upper_bounds", id)) << where;
      } else {
        // Joining the two texts gives an empty string only when both bounds are absent.
        EXPECT_EQ(our_metric(metrics->lower_bounds, id) + our_metric(metrics->upper_bounds, id), "") << where;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

// A data file we write: its footer's statistics are pyiceberg's, and the
// in-memory road gives the footer road's counts and bounds on the same rows.
TEST(IcebergPeer, WrittenDataFileStatisticsMatchPyicebergAndTheInMemoryRoad) {
  // Registers Arrow's compute functions before the test builds or writes any batch.
  ASSERT_TRUE(arrow::compute::Initialize().ok());
  const auto with_id = [](std::string name, DataType dtype, std::int32_t id) {
    Field f(SmallString(name), std::move(dtype), true);
    f.set_parquet_field_id(id);
    return f;
  };
  // The ids run from 1 to 5 without a gap, which the comparison loop at the end relies on.
  const Field root("table",
                   *DataType::new_struct({with_id("id", DataType(DataTypeTag::Int64), 1),
                                          with_id("score", DataType(DataTypeTag::Float64), 2),
                                          with_id("name", DataType(DataTypeTag::Utf8String), 3),
                                          with_id("day", DataType(DataTypeTag::Date32), 4),
                                          with_id("amount", *DataType::decimal(20, 2), 5)}),
                   false);
  // Names, order and types have to mirror the fields of the root above, since the batches are
  // built on this schema and then written under that root.
  const auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("score", arrow::float64()),
                                     arrow::field("name", arrow::utf8()), arrow::field("day", arrow::date32()),
                                     arrow::field("amount", arrow::decimal128(20, 2))});
  // The row count is taken from the id column, so the other four texts must hold the same number
  // of items.
  const auto make = [&](std::string_view ids, std::string_view scores, std::string_view names, std::string_view days,
                        std::string_view amounts) {
    const auto first = ArrayFromJson(arrow::int64(), ids);
    return arrow::RecordBatch::Make(schema, first->length(),
                                    {first, ArrayFromJson(arrow::float64(), scores), ArrayFromJson(arrow::utf8(), names),
                                     ArrayFromJson(arrow::date32(), days), ArrayFromJson(arrow::decimal128(20, 2), amounts)});
  };
  // The first batch puts a null in each column, along with negative numbers and a non-ASCII name.
  // In the second, every score is NaN and there are no nulls, so the bounds and null counts have
  // to be combined across unlike batches.
  const std::vector<std::shared_ptr<arrow::RecordBatch>> batches = {
      make("[5, null, -3, 8]", "[NaN, 2.5, null, -1.25]", R"(["b", "é", null, "a"])", "[10, -2, null, 7]",
           R"(["1.50", null, "-2.00", "3.25"])"),
      make("[12, 0]", "[NaN, NaN]", R"(["zz", "b"])", "[100, 0]", R"(["0.01", "9.99"])"),
  };
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("iceberg_data_file_" + std::to_string(::getpid()) + ".parquet");
  auto handle = local::LocalFile::from_path(path.string());
  ASSERT_TRUE(handle.ok()) << handle.error().display();
  iobase::IOBase file(std::move(*handle));
  auto ours = statistics::write_data_file(file, batches, root, statistics::TableWriteOptions{3}, true);
  ASSERT_TRUE(ours.ok()) << ours.error().display();
  auto memory = statistics::batch_metrics(root, batches);
  ASSERT_TRUE(memory.ok()) << memory.error().display();
  // Column sizes and split offsets are not compared between the two roads; those of the written
  // file are checked against the peer below.
  EXPECT_EQ(memory->value_counts, ours->value_counts);
  EXPECT_EQ(memory->null_value_counts, ours->null_value_counts);
  EXPECT_EQ(memory->lower_bounds, ours->lower_bounds);
  EXPECT_EQ(memory->upper_bounds, ours->upper_bounds);

  const std::vector<std::string> lines = peer("file-statistics 2>/dev/null", path.string() + "\n");
  ASSERT_EQ(lines.size(), 1u);
  const Scalar answer = decoded(lines[0]);
  // Checked before the dereference below, and the peer's whole line is printed so that its answer
  // can be read when it carries no statistics.
  ASSERT_NE(answer.lookup("stats"), nullptr) << lines[0];
  const Scalar& stats = *answer.lookup("stats");
  EXPECT_EQ(ours->record_count, *stats.lookup("record_count")->as_i64());
  std::vector<std::int64_t> offsets;
  for (const Scalar& offset : *stats.lookup("split_offsets")->items()) offsets.push_back(*offset.as_i64());
  EXPECT_EQ(ours->split_offsets, offsets);
  // The six rows, written with the option set to 3, must give two split offsets, so the comparison
  // covers more than one offset.
  EXPECT_EQ(offsets.size(), 2u);
  for (std::int32_t id = 1; id <= 5; ++id) {
    const std::string where = "field " + std::to_string(id);
    EXPECT_EQ(our_metric(ours->value_counts, id), peer_metric(stats, "value_counts", id)) << where;
    EXPECT_EQ(our_metric(ours->null_value_counts, id), peer_metric(stats, "null_value_counts", id)) << where;
    EXPECT_EQ(our_metric(ours->column_sizes, id), peer_metric(stats, "column_sizes", id)) << where;
    if (id == 5) continue;  // pyiceberg bounds decimals; we bound no decimal
    EXPECT_EQ(our_metric(ours->lower_bounds, id), peer_metric(stats, "lower_bounds", id)) << where;
    EXPECT_EQ(our_metric(ours->upper_bounds, id), peer_metric(stats, "upper_bounds", id)) << where;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tessmar::iceberg
