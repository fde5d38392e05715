/*
 * Checks how null rows are counted under an exposure mask, and whether a dictionary nested inside
 * other types is found. The counting cases build both bitmaps from strings through one helper,
 * which can start them at a nonzero bit; the dictionary cases build types only, no arrays.
 */
#include "cast/logical_null.h"

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar {
namespace {
namespace logical_null_test {

// A bitmap of the given bits ('1' set), starting at bit `offset`.
Bitmap bits(const std::string& pattern, std::uint64_t offset = 0) {
  const std::uint64_t n = pattern.size();
  auto buffer = arrow::AllocateBitmap(static_cast<std::int64_t>(n + offset)).ValueOrDie();
  // Only set bits are written below, so every clear bit relies on this fill.
  std::memset(buffer->mutable_data(), 0, static_cast<std::size_t>(buffer->size()));
  std::uint64_t zeros = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (pattern[i] == '1') {
      arrow::bit_util::SetBit(buffer->mutable_data(), static_cast<std::int64_t>(offset + i));
    } else {
      ++zeros;
    }
  }
  return Bitmap{std::shared_ptr<arrow::Buffer>(std::move(buffer)), offset, n, zeros};
}

TEST(MaskedNullCount, CountsExposedNullsOnly) {
  // 70 rows, so the count crosses a 64-bit word.
  std::string validity(70, '1');
  validity[3] = validity[40] = validity[65] = validity[69] = '0';
  std::string exposure(70, '0');
  exposure[3] = exposure[65] = exposure[66] = '1';
  EXPECT_EQ(cast::masked_null_count(bits(validity), std::nullopt), 4u);
  // Rows 3 and 65 are null and exposed; 66 is exposed but valid, 40 and 69 null but unexposed.
  // Offsets 5 and 3 put the same row at different bit positions.
  EXPECT_EQ(cast::masked_null_count(bits(validity, 5), bits(exposure, 3)), 2u);
  EXPECT_EQ(cast::masked_null_count(bits(std::string(70, '1')), bits(exposure)), 0u);
  // Rows past a shorter exposure are unexposed, never read.
  EXPECT_EQ(cast::masked_null_count(bits(validity), bits(exposure.substr(0, 10))), 1u);
  // An empty mask exposes no row, whereas std::nullopt above exposes all 70.
  EXPECT_EQ(cast::masked_null_count(bits(validity), bits("")), 0u);
}

TEST(ContainsDictionary, FindsNestedDictionaries) {
  const DataType dict = DataType::new_dictionary(DataType(DataTypeTag::Int32), DataType(DataTypeTag::Utf8String)).value();
  // The dictionary comes second, so looking at the first child alone would miss it.
  const DataType inner = DataType::new_struct({Field("a", DataType(DataTypeTag::Int64), false), Field("d", dict, true)}).value();
  EXPECT_TRUE(DataType::new_serie(Field("item", inner, true)).contains_dictionary());
  EXPECT_FALSE(DataType::new_serie(Field("item", DataType(DataTypeTag::Int64), true)).contains_dictionary());
  EXPECT_FALSE(DataType(DataTypeTag::Utf8String).contains_dictionary());
}

}  // namespace logical_null_test
}  // namespace
}  // namespace tessmar
