#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <utility>

#include "arrow/root_schema.h"
#include "ascii/ascii_case.h"
#include "datatype/datatype.h"
#include "error/arrow_record_error.h"
#include "expression/selector.h"
#include "field/field.h"

namespace tessmar::expression {
namespace {

Error unknown_column(std::string_view name) {
  return Error(err::InvalidRecord{"$", "expected a column of the record root, got " + std::string(name)});
}

// The root column a name reads: the one of that exact name, else the only
// one equal to it in ASCII case; -1 when there is none or the case match is
// ambiguous.
int column_named(std::span<const Field> columns, std::string_view name) {
  int folded = -1;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name() == name) return static_cast<int>(c);
    if (ascii::equal_ignore_case(columns[c].name(), name)) folded = folded == -1 ? static_cast<int>(c) : -2;
  }
  return folded >= 0 ? folded : -1;
}

}  // namespace

BoundSelector::BoundSelector(std::shared_ptr<const ::arrow::Schema> input, std::shared_ptr<const Field> output,
                             std::vector<BoundProjection> projections, bool identity)
    : input_(std::move(input)), output_(std::move(output)), projections_(std::move(projections)), identity_(identity) {}

Result<BoundSelector> Selector::bind(const Field& root) const {
  RecordResult<std::span<const Field>> tabular = arrow_records::require_tabular_root(root);
  if (!tabular.ok()) return tabular.error().into_error();
  const std::span<const Field> columns = tabular.value();
  RecordResult<std::shared_ptr<::arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return schema.error().into_error();

  std::vector<BoundProjection> bound;
  if (empty()) {
    std::vector<bool> dropped(columns.size(), false);
    for (const std::string& name : excluded()) {
      const int c = column_named(columns, name);
      if (c < 0) return unknown_column(name);
      dropped[static_cast<std::size_t>(c)] = true;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!dropped[c]) bound.push_back(BoundProjection{static_cast<int>(c), std::string(columns[c].name())});
    }
  } else {
    for (const Projection& projection : projections()) {
      if (!projection.is_plain_column()) {
        return Error(err::Unsupported{"binding projections other than plain columns with optional aliases",
                                      "expression language"});
      }
      const std::string_view name = *projection.column_name();
      const int c = column_named(columns, name);
      if (c < 0) return unknown_column(name);
      bound.push_back(
          BoundProjection{c, projection.alias ? *projection.alias : std::string(columns[static_cast<std::size_t>(c)].name())});
    }
  }

  bool identity = bound.size() == columns.size();
  std::vector<Field> children;
  children.reserve(bound.size());
  for (std::size_t k = 0; k < bound.size(); ++k) {
    for (std::size_t earlier = 0; earlier < k; ++earlier) {
      if (ascii::equal_ignore_case(bound[earlier].name, bound[k].name)) {
        return Error(err::InvalidRecord{"$", "expected each output column once, got " + bound[k].name + " twice"});
      }
    }
    const Field& column = columns[static_cast<std::size_t>(bound[k].column)];
    identity = identity && bound[k].column == static_cast<int>(k) && bound[k].name == column.name();
    children.push_back(Field(column).with_name(SmallString(bound[k].name)));
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  auto output = std::make_shared<const Field>(
      Field::from_parts(root.small_name(), std::move(dtype), false, root.metadata()));
  return BoundSelector(std::move(schema).value(), std::move(output), std::move(bound), identity);
}

Result<std::vector<std::shared_ptr<::arrow::Array>>> BoundSelector::apply_batch(const ::arrow::RecordBatch& batch) const {
  std::vector<std::shared_ptr<::arrow::Array>> out;
  out.reserve(projections_.size());
  for (const BoundProjection& projection : projections_) {
    const std::shared_ptr<::arrow::Field>& wanted = input_->field(projection.column);
    // A batch of the bound schema holds the column at its place; another
    // layout is looked up by name.
    std::shared_ptr<::arrow::Array> column;
    if (projection.column < batch.num_columns() && batch.schema()->field(projection.column)->name() == wanted->name()) {
      column = batch.column(projection.column);
    } else {
      column = batch.GetColumnByName(wanted->name());
    }
    if (column == nullptr || !column->type()->Equals(*wanted->type())) {
      return Error(err::InvalidRecord{"$", "expected every value to fit the required column " + projection.name});
    }
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace tessmar::expression
