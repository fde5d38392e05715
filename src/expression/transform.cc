#include "expression/transform.h"

#include <vector>

#include "expression/term.h"
#include "field/field.h"
#include "metadata/metadata.h"
#include "metadata/validation/value_rules.h"

namespace tessmar::expression::transform {
namespace {

constexpr std::string_view kFunctionKey = "TRANSFORM:function";
constexpr std::string_view kExpressionKey = "TRANSFORM:expression";
constexpr std::string_view kSourcesKey = "TRANSFORM:sources";

// The column a function argument names when it is a bare top-level column.
const FieldSegment* bare_column(const Term& argument) {
  const auto* path = argument.get<Term::Path>();
  if (path == nullptr || path->segments.size() != 1) return nullptr;
  const FieldSegment& step = path->segments[0];
  return step.kind == FieldSegment::Kind::Field ? &step : nullptr;
}

// The source columns of a call over bare columns only, in argument order.
std::optional<std::vector<std::string>> bare_sources(const Term::Function& call) {
  if (call.arguments.empty()) return std::nullopt;
  std::vector<std::string> sources;
  sources.reserve(call.arguments.size());
  for (const Term& argument : call.arguments) {
    const FieldSegment* column = bare_column(argument);
    if (column == nullptr) return std::nullopt;
    sources.push_back(column->name.str());
  }
  return sources;
}

}  // namespace

Result<FunctionRef> parse_function_value(std::string_view value) {
  Result<FunctionRef> name = FunctionRef::parse(value);
  if (!name.ok()) return metadata::invalid_value_error(kFunctionKey, name.error().display());
  return name;
}

Result<std::string> canonical_function_value(std::string_view value) {
  TM_ASSIGN_OR_RETURN(FunctionRef name, parse_function_value(value));
  return std::string(name.name());
}

Result<std::string> canonical_partition_transform(std::string_view value) {
  TM_ASSIGN_OR_RETURN(GrammarFunction function,
                      metadata::parse_single_argument_transform("PARTITION:transform", value));
  return std::string(FunctionRef::of(function).name());
}

Result<std::string> canonical_expression_value(std::string_view value) {
  Result<Term> term = Term::parse(value);
  if (!term.ok()) return metadata::invalid_value_error(kExpressionKey, term.error().display());
  return term->display();
}

Status write_transform(Field& field, const Term& term) {
  TM_TRY(term.check_budget());
  const auto* call = term.get<Term::Function>();
  if (std::optional<std::vector<std::string>> sources = call ? bare_sources(*call) : std::nullopt) {
    TM_ASSIGN_OR_RETURN(std::string encoded, metadata::encode_field_paths(kSourcesKey, std::move(*sources)));
    TM_TRY(field.set_metadata_value(kFunctionKey, call->function.name()));
    TM_TRY(field.set_metadata_value(kSourcesKey, encoded));
    field.remove_metadata(kExpressionKey);
    return ok_status();
  }
  TM_TRY(field.set_metadata_value(kExpressionKey, term.display()));
  field.remove_metadata(kFunctionKey);
  field.remove_metadata(kSourcesKey);
  return ok_status();
}

}  // namespace tessmar::expression::transform
