/*
 * Feeds hand-built WKB values through the array scan and through the per-chunk accumulator, and
 * checks the bounds, type codes and failure handling that come out. The first test runs the same
 * rows through three array layouts, so they must agree on one result. The second drives a single
 * accumulator across two chunks, where the order of its update and finish calls is what is being
 * checked.
 */
#include "parquet/geospatial.h"

#include <arrow/array/builder_binary.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessmar::parquet::geospatial {
namespace {

// The length is passed because the literal holds zero bytes. The doubles are appended in host byte
// order, which matches the leading little-endian marker only on a little-endian host.
std::string point(double x, double y) {
  std::string out("\x01\x01\x00\x00\x00", 5);
  for (const double d : {x, y}) out.append(reinterpret_cast<const char*>(&d), sizeof d);
  return out;
}

// The same header as a point, but with 9 as the type code and no body after it.
const std::string kMalformed("\x01\x09\x00\x00\x00", 5);

// Checks with EXPECT because ASSERT cannot be used in a function that returns a value.
template <class Builder>
std::shared_ptr<arrow::Array> values_of(const std::vector<std::optional<std::string>>& values) {
  Builder builder;
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  return builder.Finish().ValueOrDie();
}

TEST(GeospatialScanTest, EveryBinaryLayoutIsFedAndNullsSkipped) {
  const std::vector<std::optional<std::string>> rows = {point(1, 2), std::nullopt, point(-3, 5)};
  for (const auto& array : {values_of<arrow::BinaryBuilder>(rows), values_of<arrow::LargeBinaryBuilder>(rows),
                            values_of<arrow::BinaryViewBuilder>(rows)}) {
    GeospatialStatistics bounds;
    ASSERT_TRUE(accumulate_wkb_array(*array, bounds).ok()) << array->type()->ToString();
    const ParquetGeospatialStatistics got = finish(bounds);
    ASSERT_TRUE(got.bounding_box.has_value());
    // From (1, 2) and (-3, 5), x spans -3 to 1 and y spans 2 to 5; the null row between them adds
    // nothing.
    EXPECT_EQ(got.bounding_box->xmin, -3);
    EXPECT_EQ(got.bounding_box->xmax, 1);
    EXPECT_EQ(got.bounding_box->ymin, 2);
    EXPECT_EQ(got.bounding_box->ymax, 5);
    EXPECT_FALSE(got.bounding_box->zmin.has_value());
    EXPECT_EQ(got.geometry_types, std::vector<std::int32_t>{1});
  }
  // A malformed value stops the feed with the WKB reader's error; a null one is never read.
  GeospatialStatistics bounds;
  const Status bad = accumulate_wkb_array(*values_of<arrow::BinaryBuilder>({point(0, 0), kMalformed}), bounds);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().display().find("wkb"), std::string::npos) << bad.error().display();
  GeospatialStatistics none;
  ASSERT_TRUE(accumulate_wkb_array(*values_of<arrow::BinaryBuilder>({std::nullopt}), none).ok());
  EXPECT_FALSE(finish(none).bounding_box.has_value());
}

TEST(GeospatialScanTest, TheWriterRulesDropAChunkWithAMalformedValueAndStartAfresh) {
  install_statistics_factory();
  install_statistics_factory();  // once per process, harmless again
  WkbStatisticsAccumulator chunk;
  chunk.update(point(1, 1));
  chunk.update(kMalformed);
  EXPECT_FALSE(chunk.is_valid());
  chunk.update(point(9, 9));  // ignored once invalid
  // Taking the refused chunk's result also clears the invalid mark, which is why the same object
  // is valid on the next line.
  EXPECT_FALSE(chunk.finish().has_value());
  EXPECT_TRUE(chunk.is_valid());
  chunk.update(point(4, -4));
  const std::optional<ParquetGeospatialStatistics> next = chunk.finish();
  ASSERT_TRUE(next.has_value() && next->bounding_box.has_value());
  // The box holds (4, -4) alone, so neither (1, 1) nor (9, 9) leaked in from the refused chunk.
  EXPECT_EQ(next->bounding_box->xmin, 4);
  EXPECT_EQ(next->bounding_box->ymax, -4);
  EXPECT_EQ(next->geometry_types, std::vector<std::int32_t>{1});
}

}  // namespace
}  // namespace tessmar::parquet::geospatial
