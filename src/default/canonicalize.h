// The public entry of canonical values: the form a value takes before it is
// stored under a data type.
#pragma once

#include "error/error.h"

namespace tessmar {

class DataType;
class Scalar;

namespace defaults {

/// The canonical form of a value for a data type. An empty text becomes null
/// unless the type takes it (text, binary and interval types, and the types
/// above identifier 0x6F whose canonical value of the empty text exists);
/// then the validation pass and the canonicalization pass, so a refused value
/// changes nothing. Failures are `InvalidRecord` with a path from "$", or the
/// error of a parser a family calls.
Result<Scalar> canonicalize_value(const DataType& dtype, Scalar value);

}  // namespace defaults
}  // namespace tessmar
