// The TRANSFORM: and PARTITION: declarations of a column as metadata values:
// the canonical forms validation stores, and writing a column's declaration
// from a term.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Field;
class Term;
struct FunctionRef;
}  // namespace tessmar

namespace tessmar::expression::transform {

/// The function a "TRANSFORM:function" value names (`FunctionName::parse`);
/// a failure is an invalid metadata value for that key.
Result<FunctionRef> parse_function_value(std::string_view value);
/// The canonical name to store for a "TRANSFORM:function" value
/// ("Date_Trunc" stores "truncate", "Ns.Fn" stores "ns.fn").
Result<std::string> canonical_function_value(std::string_view value);
/// The canonical name to store for a "PARTITION:transform" value: a grammar
/// function callable with one argument.
Result<std::string> canonical_partition_transform(std::string_view value);
/// The canonical text to store for a "TRANSFORM:expression" value: the value
/// read as one term and written again; a text that does not read is an
/// invalid metadata value for that key carrying the parse failure.
Result<std::string> canonical_expression_value(std::string_view value);
/// Rewrites a column's TRANSFORM: entries from a term: a call over bare
/// distinct top-level columns becomes "TRANSFORM:function" with its
/// "TRANSFORM:sources"; any other term becomes "TRANSFORM:expression" with
/// its canonical text. The budget is checked first; entries written before
/// a later failure stay.
Status write_transform(Field& field, const Term& term);

}  // namespace tessmar::expression::transform
