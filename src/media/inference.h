// The data type a single plain value would be written as.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "datatype/datatype.h"
#include "datatype/temporal.h"

namespace tessmar::media::inference {

/// A single value whose data type is asked: a boolean, a 64-bit integer, a
/// 64-bit float, a text, or a temporal value as it was parsed.
using InferValue = std::variant<bool, std::int64_t, double, std::string, temporal::Value>;

/// The data type of a value: `boolean`, `int64`, `float64`, `utf8`, or the
/// temporal data type (variant, unit and zone) the value was parsed under.
DataType infer_datatype(const InferValue& value);

}  // namespace tessmar::media::inference
