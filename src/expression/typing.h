// Output typing of terms: the field a term produces against a struct root,
// found without reading a row, and the typing rules binding shares with it
// (column lookup, comparable and arithmetic types, branch merging, the
// built-in function table). Every refusal is an invalid record at "$" whose
// reason begins "expected ".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar {
class Field;
class Scalar;
class Term;
struct FunctionRef;
enum class GrammarFunction : std::uint8_t;
}  // namespace tessmar

namespace tessmar::expression::typing {

/// The type values are held as: dictionaries looked through to their value
/// type and run-end encodings to their values, repeatedly.
const DataType& value_type(const DataType& dtype);
/// Whether the value type is null or text-like (identifier 0x50 to 0x7f: the
/// text families, version, url, urn, timezone, mimetype, mediatype, codes).
bool is_text_like(const DataType& dtype);

/// The position of the one column of `schema` named `name` ignoring ASCII
/// case; a root that is not a struct declares no columns. Two matches and no
/// match are refused, the latter listing the columns (cut at 64 bytes).
Result<std::size_t> column_index(std::string_view name, const Field& schema);
/// A copy of the column `column_index` finds.
Result<Field> column_field(std::string_view name, const Field& schema);

/// The common type comparisons meet at: the value types unified (upwards,
/// families kept apart), or none.
std::optional<DataType> comparable_type(const DataType& left, const DataType& right);
/// Succeeds when the operand's declared type is null or boolean (wrappers
/// are not looked through); else names the parent term and the type.
Status require_boolean_operand(const Field& operand, const Term& parent);
/// Folds the next branch type into the current one: the next type unchanged
/// when there is none yet, else the unified value types; refuses branches
/// that share no type, naming the parent term.
Result<DataType> merge_branch_type(const std::optional<DataType>& current, const DataType& next, const Term& parent);
/// The type of `left op right` (temporal rules, then unification, decimals by
/// their precision and scale table), or none when the operands are refused.
std::optional<DataType> arithmetic_type(const DataType& left, ArithmeticOp op, const DataType& right);

/// The null value made canonical for a data type.
Result<Scalar> typed_null_key(const DataType& dtype);
/// An invalid record at "$" whose reason is the display text of `error`.
Error rewrap_error(const Error& error);

/// Refuses a call of a grammar function with an argument count outside its
/// bounds ("expected lower to take 1 to 1 arguments, got 2"); run before any
/// argument is typed.
Status check_arity(GrammarFunction function, std::size_t count);
/// The output field of a grammar function call whose arguments are already
/// typed (`fields[i]` the field of `arguments[i]`, arity checked): the
/// function's check, type and nullability, named by the call's text.
Result<Field> grammar_function_field(GrammarFunction function, std::span<const Term> arguments,
                                     std::span<const Field> fields, const Term& call);
/// The output field of a call: the arity (grammar functions) or the registry
/// lookup (user functions), the arguments typed in order against `schema`,
/// then the function's rule. Recursive: for calls within the term budget.
Result<Field> function_field(const FunctionRef& function, std::span<const Term> arguments, const Term& call,
                             const Field& schema);

}  // namespace tessmar::expression::typing
