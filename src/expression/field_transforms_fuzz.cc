// Derivation declarations under outside text. Each input line "<column>
// <key>=<value>" puts one entry on a column of a fixed root (the first byte
// picks the column, a key outside TRANSFORM: and PARTITION: is read under
// TRANSFORM:). Every entry is refused, or stored in a canonical form that
// validates to itself; the root's declared selector always reads; applying
// the root to a fixed batch refuses, or answers a valid batch of the same rows.
#include <arrow/array.h>
#include <arrow/compute/initialize.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "expression/selector.h"
#include "expression/transform_level.h"
#include "field/field.h"
#include "fuzz/fuzz.h"
#include "metadata/metadata.h"

using namespace tessmar;

namespace field_transforms_fuzz {
namespace {

constexpr std::size_t kColumns = 6;

Field column(std::string_view name, DataType dtype, bool nullable, FieldMetadata metadata = {}) {
  return Field(SmallString(name), std::move(dtype), nullable, std::move(metadata));
}

DataType inner_type(FieldMetadata c_metadata = {}) {
  return DataType::new_struct({column("name", DataType(DataTypeTag::Utf8String), false),
                               column("c", DataType(DataTypeTag::Utf8String), true, std::move(c_metadata))})
      .value();
}

// The columns, in order: a, name, ts, s (whose child c is the sixth), v, n.
Field root_of(std::array<FieldMetadata, kColumns> metadata) {
  std::vector<Field> columns;
  columns.push_back(column("a", DataType(DataTypeTag::Int64), false, std::move(metadata[0])));
  columns.push_back(column("name", DataType(DataTypeTag::Utf8String), true, std::move(metadata[1])));
  columns.push_back(column("ts", DataType(DataTypeTag::Date32), true, std::move(metadata[2])));
  columns.push_back(column("s", inner_type(std::move(metadata[5])), true, std::move(metadata[3])));
  columns.push_back(column("v", DataType(DataTypeTag::Utf8String), true, std::move(metadata[4])));
  return Field(SmallString("row"), DataType::new_struct(std::move(columns)).value(), false);
}

// Rows with defaults, values and nulls; v is missing.
const std::shared_ptr<arrow::RecordBatch>& fixed_batch() {
  static const std::shared_ptr<arrow::RecordBatch> batch = [] {
    (void)arrow::compute::Initialize();
    const auto inner = arrow::struct_({arrow::field("name", arrow::utf8(), false), arrow::field("c", arrow::utf8())});
    const auto type = arrow::struct_({arrow::field("a", arrow::int64(), false), arrow::field("name", arrow::utf8()),
                                      arrow::field("ts", arrow::date32()), arrow::field("s", inner)});
    auto rows = std::static_pointer_cast<arrow::StructArray>(ArrayFromJson(type, R"([
      {"a": 0, "name": "x", "ts": 0, "s": {"name": "p", "c": null}},
      {"a": 7, "name": null, "ts": 19000, "s": null},
      {"a": -3, "name": "", "ts": null, "s": {"name": "", "c": "q"}}])"));
    return arrow::RecordBatch::FromStructArray(rows).ValueOrDie();
  }();
  return batch;
}

}  // namespace
}  // namespace field_transforms_fuzz

TESSMAR_FUZZ_TARGET(field_transforms) {
  using namespace field_transforms_fuzz;
  const std::string_view input = fuzz::as_text(data, size);
  std::array<std::vector<std::pair<std::string, std::string>>, kColumns> entries;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (line.size() < 2 || equals == std::string_view::npos || equals < 1) continue;
    std::string key(line.substr(1, equals - 1));
    if (!key.starts_with("TRANSFORM:") && !key.starts_with("PARTITION:")) key = "TRANSFORM:" + key;
    const auto entry = metadata::validate_entry(key, std::string(line.substr(equals + 1)));
    if (!entry.ok()) continue;
    const auto again = metadata::validate_entry(entry->first, entry->second);
    TESSMAR_FUZZ_CHECK(again.ok() && *again == *entry);
    entries[static_cast<unsigned char>(line[0]) % kColumns].push_back(*entry);
  }
  std::array<FieldMetadata, kColumns> metadata;
  for (std::size_t i = 0; i < kColumns; ++i) {
    Result<FieldMetadata> validated = FieldMetadata::from_pairs(std::move(entries[i]));
    if (!validated.ok()) return 0;
    metadata[i] = std::move(validated).value();
  }
  const Field root = root_of(std::move(metadata));
  const expression::Selector declared = expression::Selector::from_field(root);
  TESSMAR_FUZZ_CHECK(declared.projections().size() == root.dtype().children().size());
  const std::shared_ptr<arrow::RecordBatch>& batch = fixed_batch();
  const Result<std::shared_ptr<arrow::RecordBatch>> applied = expression::transform::apply_to_batch(root, batch);
  if (!applied.ok()) return 0;
  TESSMAR_FUZZ_CHECK((*applied)->num_rows() == batch->num_rows());
  TESSMAR_FUZZ_CHECK((*applied)->ValidateFull().ok());
  return 0;
}
