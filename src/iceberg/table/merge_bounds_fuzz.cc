// The merge's bounds test under outside bytes: any key type and any bytes
// as the incoming range and the file's recorded bounds answer without a
// crash, and rule the file out only when both sides decode and the ranges
// are disjoint (or only nulls come in and the file records none).
//
// Input: a type byte, a flags byte (1: incoming nulls, 2: the file records
// a null count, 4: that count is zero), then four byte strings (incoming
// lower, incoming upper, file lower, file upper), each a length byte (255:
// absent) and that many bytes.
#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "fuzz/fuzz.h"
#include "iceberg/single_value.h"
#include "iceberg/table/rewrite.h"

using namespace tessmar;

namespace {

const std::vector<DataType>& key_types() {
  static const std::vector<DataType> types = {
      DataType(DataTypeTag::Int64),
      DataType(DataTypeTag::Int32),
      DataType(DataTypeTag::Float64),
      DataType(DataTypeTag::Float32),
      DataType(DataTypeTag::Date32),
      DataType(DataTypeTag::Utf8String),
      DataType(DataTypeTag::Binary),
      DataType(DataTypeTag::Boolean),
      DataType(DataTypeTag::Uuid),
      DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone()),
  };
  return types;
}

struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
  std::optional<std::string> next() {
    if (size == 0) return std::nullopt;
    const std::size_t length = data[0];
    ++data;
    --size;
    if (length == 255) return std::nullopt;
    const std::size_t taken = length < size ? length : size;
    std::string out(reinterpret_cast<const char*>(data), taken);
    data += taken;
    size -= taken;
    return out;
  }
};

bool ordered(std::partial_ordering order) { return order != std::partial_ordering::unordered; }

}  // namespace

TESSMAR_FUZZ_TARGET(iceberg_merge_bounds) {
  if (size < 2) return 0;
  const DataType& dtype = key_types()[data[0] % key_types().size()];
  const std::uint8_t flags = data[1];
  Cursor cursor{data + 2, size - 2};
  iceberg::table::MergeKeyRange range;
  range.datatype = dtype;
  range.field_id = 1;
  range.has_null = (flags & 1) != 0;
  range.lower = cursor.next();
  range.upper = cursor.next();
  iceberg::manifest::DataFile file;
  if (flags & 2) file.metrics.null_value_counts = {{1, (flags & 4) ? 0 : 3}};
  const std::optional<std::string> lower = cursor.next();
  const std::optional<std::string> upper = cursor.next();
  if (lower) file.metrics.lower_bounds = {{1, *lower}};
  if (upper) file.metrics.upper_bounds = {{1, *upper}};

  const bool may_hold = iceberg::table::may_hold_merge_keys(file, std::vector<iceberg::table::MergeKeyRange>{range});
  if (may_hold) return 0;
  const bool file_without_nulls = (flags & 2) && (flags & 4);
  if (range.has_null) TESSMAR_FUZZ_CHECK(file_without_nulls);
  if (!range.lower || !range.upper) return 0;  // only nulls come in
  TESSMAR_FUZZ_CHECK(lower && upper);
  const std::partial_ordering below = iceberg::types::compare_encoded(*range.upper, *lower, dtype);
  const std::partial_ordering above = iceberg::types::compare_encoded(*range.lower, *upper, dtype);
  TESSMAR_FUZZ_CHECK(ordered(below) && ordered(above));
  TESSMAR_FUZZ_CHECK(below == std::partial_ordering::less || above == std::partial_ordering::greater);
  return 0;
}
