#include "cast/batch_cast.h"

#include <arrow/array.h>
#include <arrow/array/util.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "arrow/root_schema.h"
#include "ascii/ascii_case.h"
#include "error/arrow_status.h"
#include "field/extension_keys.h"
#include "field/field.h"
#include "value/canonical.h"

namespace tessmar {
namespace {

enum class ColumnStep : std::uint8_t { Keep, Convert, Nulls };

struct ColumnPlan {
  ColumnStep step = ColumnStep::Keep;
  int source = -1;  // the source column; -1 for a column filled with nulls
  std::shared_ptr<arrow::DataType> type;
  bool required = false;
  std::string path;
};

std::string column_path(std::string_view name) {
  std::string out = "$";
  const value::canonical::PathSegment step = value::canonical::PathSegment::name(SmallString(name));
  value::canonical::write_value_path(std::span(&step, 1), out);
  return out;
}

ArrowRecordError incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }

std::optional<std::string_view> metadata_value(const arrow::Field& field, std::string_view key) {
  const auto& metadata = field.metadata();
  if (metadata == nullptr) return std::nullopt;
  const int index = metadata->FindKey(std::string(key));
  if (index < 0) return std::nullopt;
  return metadata->value(index);
}

std::optional<std::string_view> extension_name(const arrow::Field& field) {
  return metadata_value(field, kArrowExtensionNameKey);
}

// Whether two fields of equal Arrow types declare the same extension at every
// level: its name and its parameters, so a text of ten bytes never passes
// unchecked into a column declared for four.
bool same_extensions(const arrow::Field& a, const arrow::Field& b) {
  if (extension_name(a) != extension_name(b)) return false;
  // An absent parameter entry reads as empty ones, as the C data interface has it.
  if (metadata_value(a, kArrowExtensionMetadataKey).value_or("") !=
      metadata_value(b, kArrowExtensionMetadataKey).value_or("")) {
    return false;
  }
  const auto& left = a.type()->fields();
  const auto& right = b.type()->fields();
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (!same_extensions(*left[i], *right[i])) return false;
  }
  return true;
}

// The first extension a field's type tree declares, its own included.
std::optional<std::string> first_extension(const arrow::Field& field) {
  if (auto name = extension_name(field)) return std::string(*name);
  for (const auto& child : field.type()->fields()) {
    if (auto name = first_extension(*child)) return name;
  }
  return std::nullopt;
}

// The source columns by name, built once per compiled schema so matching a
// wide root against a wide batch costs one lookup per target child.
class SourceNames {
 public:
  explicit SourceNames(const arrow::Schema& schema) {
    for (int i = 0; i < schema.num_fields(); ++i) {
      const std::string& name = schema.field(i)->name();
      exact_.try_emplace(name, i);
      auto [entry, inserted] = folded_.try_emplace(ascii::lower(name), i, 0);
      ++entry->second.second;
    }
  }

  // The source column a target child reads: the byte-equal name, else the one
  // name equal with ASCII case ignored; -1 for none.
  RecordResult<int> find(std::string_view name) const {
    if (auto it = exact_.find(name); it != exact_.end()) return it->second;
    auto it = folded_.find(ascii::lower(name));
    if (it == folded_.end()) return -1;
    if (it->second.second > 1) {
      return incompatible("target field " + quoted_form(name) +
                          " matches more than one source field with ASCII case ignored");
    }
    return it->second.first;
  }

 private:
  std::unordered_map<std::string_view, int> exact_;                  // the first column of each name
  std::unordered_map<std::string, std::pair<int, int>> folded_;  // first column and count per folded name
};

RecordResult<ColumnPlan> plan_column(const arrow::Schema& schema, const SourceNames& names, const Field& child,
                                     const CastOptions& options) {
  ColumnPlan plan;
  plan.path = column_path(child.name());
  plan.required = !child.nullable();
  auto projection = Field(child).arrow_field();
  if (!projection.ok()) return ArrowRecordError::from_core(std::move(projection).error());
  const arrow::Field& target = **projection;
  plan.type = target.type();
  TM_ASSIGN_OR_RETURN(plan.source, names.find(child.name()));
  if (plan.source < 0) {
    if (plan.required) return ArrowRecordError(rec::RequiredField{plan.path, std::nullopt});
    plan.step = ColumnStep::Nulls;
    return plan;
  }
  const arrow::Field& source = *schema.field(plan.source);
  if (source.type()->Equals(*target.type()) && same_extensions(source, target)) return plan;
  plan.step = ColumnStep::Convert;
  if (auto extension = first_extension(target)) {
    return incompatible("column " + plan.path + ": casting " + source.type()->ToString() + " into the extension " +
                        quoted_form(*extension) + " is not supported by this cast yet");
  }
  if (options.representation == CastRepresentation::Bits) {
    return incompatible("column " + plan.path + ": the representation \"bits\" is not supported by this cast yet");
  }
  if (!arrow::compute::CanCast(*source.type(), *target.type())) {
    return incompatible("column " + plan.path + ": no cast from " + source.type()->ToString() + " to " +
                        target.type()->ToString());
  }
  return plan;
}

bool same_fields(const arrow::Schema& a, const arrow::Schema& b) {
  if (a.num_fields() != b.num_fields()) return false;
  for (int i = 0; i < a.num_fields(); ++i) {
    if (a.field(i) != b.field(i) && !a.field(i)->Equals(*b.field(i), true)) return false;
  }
  return true;
}

std::string fields_text(const arrow::Schema& schema) {
  std::string out = "[";
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (i > 0) out += ", ";
    out += schema.field(i)->ToString(true);
  }
  return out + "]";
}

}  // namespace

struct ArrowCastPlan::Compiled {
  std::shared_ptr<arrow::Schema> batch_schema;
  std::shared_ptr<arrow::Schema> target_schema;
  CastOptions options;
  std::vector<ColumnPlan> columns;
  bool is_identity = false;
};

RecordResult<ArrowCastPlan> ArrowCastPlan::compile_batch(std::shared_ptr<arrow::Schema> schema, const Field& target,
                                                         CastOptions options, bool, bool) {
  if (auto status = target.validate_datatype(); !status.ok()) return ArrowRecordError::from_core(status.error());
  if (target.nullable()) return incompatible("record-batch cast target Struct Field must be non-nullable");
  if (target.kind() != DataTypeTag::Struct) {
    return incompatible("record-batch cast target " + quoted_form(target.name()) + " must have a struct datatype");
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->options = options;
  TM_ASSIGN_OR_RETURN(compiled->target_schema, arrow_records::root_field_to_schema(target));
  const SourceNames names(*schema);
  for (const Field& child : target.dtype().children()) {
    TM_ASSIGN_OR_RETURN(ColumnPlan column, plan_column(*schema, names, child, options));
    compiled->columns.push_back(std::move(column));
  }
  compiled->is_identity =
      options.nullability == CastNullability::Default && compiled->target_schema->Equals(*schema, true);
  compiled->batch_schema = std::move(schema);
  return ArrowCastPlan(std::move(compiled));
}

RecordResult<std::shared_ptr<arrow::RecordBatch>> ArrowCastPlan::cast_batch(
    std::shared_ptr<arrow::RecordBatch> batch) const {
  const Compiled& plan = *compiled_;
  if (batch->schema() != plan.batch_schema && !same_fields(*batch->schema(), *plan.batch_schema)) {
    return incompatible("batch schema " + fields_text(*batch->schema()) +
                        ": differs from the schema this cast plan was compiled for, " +
                        fields_text(*plan.batch_schema));
  }
  const std::int64_t rows = batch->num_rows();
  arrow::compute::ExecContext context(memory_pool());
  // Unsafe casts may truncate and overflow, but text they answer stays valid UTF-8.
  arrow::compute::CastOptions cast_options =
      plan.options.safe ? arrow::compute::CastOptions::Safe() : arrow::compute::CastOptions::Unsafe();
  cast_options.allow_invalid_utf8 = false;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(plan.columns.size());
  bool unchanged = plan.columns.size() == static_cast<std::size_t>(batch->num_columns());
  for (std::size_t i = 0; i < plan.columns.size(); ++i) {
    const ColumnPlan& column = plan.columns[i];
    std::shared_ptr<arrow::Array> array;
    if (column.step == ColumnStep::Nulls) {
      auto nulls = arrow::MakeArrayOfNull(column.type, rows, memory_pool());
      if (!nulls.ok()) return arrow_status_record_error(nulls.status());
      array = std::move(*nulls);
    } else {
      array = batch->column(column.source);
      if (column.step == ColumnStep::Convert) {
        arrow::compute::CastOptions options = cast_options;
        options.to_type = column.type;
        auto cast = arrow::compute::Cast(*array, column.type, options, &context);
        if (!cast.ok()) return arrow_status_record_error(cast.status());
        array = std::move(*cast);
      }
    }
    if (column.required && array->null_count() > 0) {
      return ArrowRecordError(rec::RequiredField{column.path, static_cast<std::uint64_t>(array->null_count())});
    }
    if (unchanged && (column.step != ColumnStep::Keep || column.source != static_cast<int>(i))) unchanged = false;
    columns.push_back(std::move(array));
  }
  if (unchanged && batch->schema()->Equals(*plan.target_schema, true)) return batch;
  return arrow::RecordBatch::Make(plan.target_schema, rows, std::move(columns));
}

const std::shared_ptr<arrow::Schema>& ArrowCastPlan::target_schema() const { return compiled_->target_schema; }
const std::shared_ptr<arrow::Schema>& ArrowCastPlan::batch_schema() const { return compiled_->batch_schema; }
const CastOptions& ArrowCastPlan::options() const { return compiled_->options; }
bool ArrowCastPlan::is_identity() const { return compiled_->is_identity; }

}  // namespace tessmar
