#include "media/inference.h"

#include <gtest/gtest.h>

namespace tessmar::media::inference {
namespace {

TEST(InferDatatypeTest, PlainAndTemporalValues) {
  EXPECT_EQ(infer_datatype(true), DataType(DataTypeTag::Boolean));
  EXPECT_EQ(infer_datatype(std::int64_t{7}), DataType(DataTypeTag::Int64));
  EXPECT_EQ(infer_datatype(1.5), DataType(DataTypeTag::Float64));
  EXPECT_EQ(infer_datatype(std::string("x")), DataType(DataTypeTag::Utf8String));
  temporal::DateTime64 stamp;
  stamp.unit = TimeUnit::Millisecond;
  stamp.timezone = Timezone::utc();
  EXPECT_EQ(infer_datatype(temporal::Value(stamp)), DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone::utc()));
  temporal::Time64 time;
  time.unit = TimeUnit::Nanosecond;
  EXPECT_EQ(infer_datatype(temporal::Value(time)), DataType::with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond));
  EXPECT_EQ(infer_datatype(temporal::Value(temporal::Date32{})), DataType(DataTypeTag::Date32));
}

}  // namespace
}  // namespace tessmar::media::inference
