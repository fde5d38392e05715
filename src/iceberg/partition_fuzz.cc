// Partition specs and paths under outside bytes: a spec document that reads
// binds to a schema or is refused, writes in both forms, and reads back
// equal; the storage path of any names and values is plain segments that
// decode back to the names and the displayed texts.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "fuzz/fuzz.h"
#include "iceberg/partition.h"
#include "iceberg/partition_values.h"
#include "iceberg/table/write_plan.h"
#include "json/document.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"

using namespace tessmar;

namespace {

// Columns 1 to 8 of every kind the transforms meet, column 9 a struct.
const Field& partition_schema() {
  static const Field schema = [] {
    const DataType types[] = {DataType(DataTypeTag::Int32),
                              DataType(DataTypeTag::Int64),
                              DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone()),
                              DataType(DataTypeTag::Date32),
                              DataType(DataTypeTag::Utf8String),
                              *DataType::decimal(10, 2),
                              DataType(DataTypeTag::Binary),
                              DataType(DataTypeTag::Float64)};
    std::vector<Field> children;
    std::int32_t id = 1;
    for (const DataType& dtype : types) {
      Field child(SmallString("c" + std::to_string(id)), dtype, true);
      child.set_parquet_field_id(id++);
      children.push_back(std::move(child));
    }
    Field nested(SmallString("n"), *DataType::new_struct(std::move(children)), true);
    nested.set_parquet_field_id(id);
    return Field(SmallString("row"), *DataType::new_struct({std::move(nested)}), false);
  }();
  return schema;
}

bool is_plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

}  // namespace

TESSMAR_FUZZ_TARGET(iceberg_partition_spec) {
  const auto document = json::decode_with_limits(fuzz::as_text(data, size), codec::DecodeLimits{});
  if (!document.ok()) return 0;
  const auto spec = iceberg::PartitionSpec::from_json(*document);
  if (!spec.ok()) return 0;
  const auto bound = spec->partition_field(partition_schema());
  if (bound.ok()) TESSMAR_FUZZ_CHECK(bound->dtype().children().size() == spec->fields().size());
  const auto written = spec->to_json();
  TESSMAR_FUZZ_CHECK(written.ok());
  const auto again = iceberg::PartitionSpec::from_json(*written);
  TESSMAR_FUZZ_CHECK(again.ok());
  TESSMAR_FUZZ_CHECK(*again == *spec);
  const auto array = spec->fields_json();
  TESSMAR_FUZZ_CHECK(array.ok());
  const auto from_array = iceberg::PartitionSpec::from_json(*array);
  TESSMAR_FUZZ_CHECK(from_array.ok());
  TESSMAR_FUZZ_CHECK(from_array->fields() == spec->fields());
  return 0;
}

// Names and values alternate between 0x01 bytes; a value that is no UTF-8
// is a bytes value, one spelled "#" followed by digits an integer.
TESSMAR_FUZZ_TARGET(iceberg_partition_path) {
  std::vector<std::string_view> pieces;
  std::string_view rest = fuzz::as_text(data, size);
  while (pieces.size() < 16) {
    const std::size_t cut = rest.find('\x01');
    pieces.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::vector<iceberg::PartitionField> fields;
  std::vector<Scalar> values;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (!unicode::is_valid_utf8(pieces[i])) return 0;  // names come from JSON texts
    fields.push_back(iceberg::PartitionField{std::string(pieces[i]), {}, 1, 1000 + static_cast<std::int32_t>(i)});
    const std::string_view value = pieces[i + 1];
    if (!unicode::is_valid_utf8(value)) {
      values.push_back(Scalar::bytes_of(ScalarKind::Binary, value));
    } else if (std::int64_t number = 0; value.size() > 1 && value[0] == '#' &&
                                          std::from_chars(value.data() + 1, value.data() + value.size(), number).ptr ==
                                              value.data() + value.size()) {
      values.push_back(Scalar::i64(number));
    } else {
      values.push_back(Scalar::utf8(value));
    }
  }
  const iceberg::PartitionSpec spec(0, std::move(fields));
  const auto stored = iceberg::partition::storage_path(spec, values);
  TESSMAR_FUZZ_CHECK(stored.ok());
  for (char c : *stored) TESSMAR_FUZZ_CHECK(is_plain(c) || c == '=' || c == '/');
  const auto pairs = iceberg::partition::storage_path_pairs(*stored);
  TESSMAR_FUZZ_CHECK(pairs.ok());
  TESSMAR_FUZZ_CHECK(pairs->size() == values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    TESSMAR_FUZZ_CHECK((*pairs)[i].first == spec.fields()[i].name);
    TESSMAR_FUZZ_CHECK((*pairs)[i].second == iceberg::partition::segment_text(values[i]));
    for (std::string_view part : {iceberg::partition::storage_text((*pairs)[i].first),
                                  iceberg::partition::storage_text((*pairs)[i].second)}) {
      TESSMAR_FUZZ_CHECK(part != "." && part != "..");
    }
  }
  // Joined under the write layout, every tuple lands in plain levels below
  // "data/": no empty, "." or ".." segment that could climb out of it.
  const auto folder = iceberg::table::partition_folder(spec, values);
  TESSMAR_FUZZ_CHECK(folder.ok());
  TESSMAR_FUZZ_CHECK(folder->empty() == values.empty());
  const std::string below = "data/" + *folder;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start < below.size()) {
    std::size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    const std::string_view segment = std::string_view(below).substr(start, end - start);
    TESSMAR_FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
    TESSMAR_FUZZ_CHECK(segment.find('\0') == std::string_view::npos && segment.find('\\') == std::string_view::npos);
    ++depth;
    start = end + 1;
  }
  TESSMAR_FUZZ_CHECK(depth == 1 + values.size());
  return 0;
}
