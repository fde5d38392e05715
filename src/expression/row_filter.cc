// Arrow's filter kernel over the text and byte views too: they (polars'
// text) have no filter or take case, so they travel through their offset
// twins.
#include <arrow/array.h>
#include <arrow/compute/api.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "expression/arrow_internal.h"

namespace tessmar::expression::arrow {
namespace {

namespace cp = ::arrow::compute;
using TypeRef = std::shared_ptr<::arrow::DataType>;

TypeRef without_views(const TypeRef& type);

// The field with its type's views replaced; null when it holds none.
std::shared_ptr<::arrow::Field> field_without_views(const std::shared_ptr<::arrow::Field>& field) {
  TypeRef plain = without_views(field->type());
  return plain == nullptr ? nullptr : field->WithType(std::move(plain));
}

// Every child field with its views replaced; empty when no child holds one.
std::vector<std::shared_ptr<::arrow::Field>> children_without_views(const ::arrow::DataType& type) {
  std::vector<std::shared_ptr<::arrow::Field>> children;
  bool changed = false;
  for (const std::shared_ptr<::arrow::Field>& child : type.fields()) {
    std::shared_ptr<::arrow::Field> plain = field_without_views(child);
    changed = changed || plain != nullptr;
    children.push_back(plain != nullptr ? std::move(plain) : child);
  }
  if (!changed) children.clear();
  return children;
}

// The type with every text and byte view replaced by its offset twin (large
// offsets: a view array's data may exceed what 32-bit offsets reach); null
// when the type holds none. List views (which Arrow casts back from a list
// only with the same items), dictionaries and unions are left as they are.
TypeRef without_views(const TypeRef& type) {
  switch (type->id()) {
    case ::arrow::Type::STRING_VIEW: return ::arrow::large_utf8();
    case ::arrow::Type::BINARY_VIEW: return ::arrow::large_binary();
    case ::arrow::Type::LIST:
    case ::arrow::Type::LARGE_LIST:
    case ::arrow::Type::FIXED_SIZE_LIST:
    case ::arrow::Type::MAP:
    case ::arrow::Type::STRUCT: {
      std::vector<std::shared_ptr<::arrow::Field>> children = children_without_views(*type);
      if (children.empty()) return nullptr;
      switch (type->id()) {
        case ::arrow::Type::LIST: return ::arrow::list(children[0]);
        case ::arrow::Type::LARGE_LIST: return ::arrow::large_list(children[0]);
        case ::arrow::Type::FIXED_SIZE_LIST:
          return ::arrow::fixed_size_list(children[0],
                                          static_cast<const ::arrow::FixedSizeListType&>(*type).list_size());
        case ::arrow::Type::MAP: {
          const auto& entries = static_cast<const ::arrow::StructType&>(*children[0]->type());
          return std::make_shared<::arrow::MapType>(entries.field(0), entries.field(1),
                                                    static_cast<const ::arrow::MapType&>(*type).keys_sorted());
        }
        default: return ::arrow::struct_(std::move(children));
      }
    }
    default: return nullptr;
  }
}

RecordResult<std::shared_ptr<::arrow::Array>> cast_to(const std::shared_ptr<::arrow::Array>& array, const TypeRef& type,
                                                     cp::ExecContext& exec) {
  auto cast = cp::Cast(*array, type, cp::CastOptions::Safe(type), &exec);
  if (!cast.ok()) return arrow_failure(cast.status());
  return std::move(cast).ValueUnsafe();
}

}  // namespace

RecordResult<std::shared_ptr<::arrow::Array>> filter_rows(const std::shared_ptr<::arrow::Array>& array,
                                                         const std::shared_ptr<::arrow::BooleanArray>& mask) {
  cp::ExecContext exec(memory_pool());
  const TypeRef plain = without_views(array->type());
  std::shared_ptr<::arrow::Array> input = array;
  if (plain != nullptr) {
    TM_ASSIGN_OR_RETURN(input, cast_to(array, plain, exec));
  }
  auto kept = cp::Filter(input, mask, cp::FilterOptions::Defaults(), &exec);
  if (!kept.ok()) return arrow_failure(kept.status());
  std::shared_ptr<::arrow::Array> rows = kept->make_array();
  if (plain == nullptr) return rows;
  return cast_to(rows, array->type(), exec);
}

RecordResult<std::shared_ptr<::arrow::RecordBatch>> filter_rows(const std::shared_ptr<::arrow::RecordBatch>& batch,
                                                               const std::shared_ptr<::arrow::BooleanArray>& mask) {
  const std::shared_ptr<::arrow::Schema>& schema = batch->schema();
  bool views = false;
  for (const std::shared_ptr<::arrow::Field>& field : schema->fields()) views = views || without_views(field->type());
  if (!views) {
    cp::ExecContext exec(memory_pool());
    auto kept = cp::Filter(batch, mask, cp::FilterOptions::Defaults(), &exec);
    if (!kept.ok()) return arrow_failure(kept.status());
    return kept->record_batch();
  }
  std::vector<std::shared_ptr<::arrow::Array>> columns;
  columns.reserve(static_cast<std::size_t>(batch->num_columns()));
  for (int c = 0; c < batch->num_columns(); ++c) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> rows, filter_rows(batch->column(c), mask));
    columns.push_back(std::move(rows));
  }
  return ::arrow::RecordBatch::Make(schema, mask->true_count(), std::move(columns));
}

}  // namespace tessmar::expression::arrow
