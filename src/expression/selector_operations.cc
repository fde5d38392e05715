// The operations of a selector that need no row data: its parameters and
// columns, a projection added, expansion of `*` against a struct root, the
// root a selector declares without rows, and the selector a root declares.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ascii/ascii_case.h"
#include "datatype/datatype.h"
#include "expression/selector.h"
#include "field/field.h"

namespace tessmar::expression {
namespace {

bool equal_name_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii::equal_ignore_case(a, b);
}

Error repeated_name(std::string_view what, std::string_view name) {
  return Error(err::InvalidRecord{"$." + std::string(name), "expected every " + std::string(what) +
                                                                " to publish its own name, got " +
                                                                quoted_form(name) + " twice"});
}

}  // namespace

void push_unique_name(std::vector<std::string>& names, std::string name) {
  for (const std::string& seen : names) {
    if (equal_name_ignoring_case(seen, name)) return;
  }
  names.push_back(std::move(name));
}

std::vector<std::string> Selector::parameters() const {
  std::vector<std::string> names;
  for (const Projection& projection : projections()) {
    for (std::string& name : projection.term.parameters()) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  return names;
}

std::vector<std::string> Selector::columns() const {
  std::vector<std::string> names;
  for (const Projection& projection : projections()) {
    for (std::string& name : projection.term.columns()) push_unique_name(names, std::move(name));
  }
  return names;
}

Projection Projection::simplify() const {
  Projection out = *this;
  out.term = term.simplify();
  if (alias && out.column_name() == std::optional<std::string_view>(*alias)) out.alias.reset();
  return out;
}

Selector Selector::simplify() const {
  if (empty()) return *this;
  std::vector<Projection> simplified;
  simplified.reserve(size());
  for (const Projection& projection : projections()) simplified.push_back(projection.simplify());
  Selector out = *this;
  out.projections_ = std::make_shared<const std::vector<Projection>>(std::move(simplified));
  return out;
}

Selector Selector::with_projection(Projection projection) const {
  std::vector<Projection> all(projections().begin(), projections().end());
  all.push_back(std::move(projection));
  return Selector(std::move(all));
}

std::vector<Projection> Selector::expand(const Field& root) const {
  if (!empty()) return {projections().begin(), projections().end()};
  std::vector<Projection> out;
  if (root.dtype().tag() != DataTypeTag::Struct) return out;
  for (const Field& child : root.dtype().children()) {
    const std::string_view name = child.name();
    const bool dropped = std::any_of(excluded().begin(), excluded().end(),
                                     [&](const std::string& e) { return equal_name_ignoring_case(e, name); });
    if (!dropped) out.push_back(Projection::of_column(name));
  }
  return out;
}

Result<Field> Selector::declared_field(std::string_view name) const {
  std::vector<Field> columns;
  columns.reserve(size());
  for (const Projection& projection : projections()) {
    const std::string published = projection.published_name();
    if (!projection.column_name() || !projection.dtype) {
      return Error(err::InvalidRecord{
          "$." + published,
          "expected a declared datatype for a column declared without rows to type it against, got `" +
              projection.term.display() + "`"});
    }
    Field column(SmallString(published), *projection.dtype, projection.nullable != std::optional<bool>(false));
    if (!projection.metadata.empty_map()) {
      std::vector<MetadataEntry> entries(projection.metadata.entries().begin(), projection.metadata.entries().end());
      TM_ASSIGN_OR_RETURN(column, std::move(column).with_metadata(entries));
    }
    for (const Field& earlier : columns) {
      if (equal_name_ignoring_case(earlier.name(), column.name())) return repeated_name("column", column.name());
    }
    columns.push_back(std::move(column));
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(columns)));
  return Field(SmallString(name), std::move(dtype), false);
}

Selector Selector::from_field(const Field& root) {
  if (root.dtype().tag() != DataTypeTag::Struct) return Selector();
  std::vector<Projection> projections;
  for (const Field& child : root.dtype().children()) {
    Projection projection = Projection::of_column(child.name());
    projection.dtype = child.dtype();
    projection.nullable = child.nullable();
    projection.metadata = child.metadata();
    projections.push_back(std::move(projection));
  }
  return Selector(std::move(projections));
}

}  // namespace tessmar::expression
