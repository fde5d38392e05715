// The canonical text of constants inside terms: quoted texts, floats and
// nested values, as the expression grammar reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Scalar;
class TextSink;
enum class Comparison : std::uint8_t;
enum class ArithmeticOp : std::uint8_t;
}  // namespace tessmar

namespace tessmar::expression::display {

/// Writes a text between single quotes, every inner single quote doubled.
Status write_quoted_text(TextSink& sink, std::string_view text);
/// "nan", "inf", "-inf", or the shortest digits that read back, always with
/// a fraction or an exponent; exponent form from 1e16 and below 1e-4.
std::string float_text(double value);
/// Writes a serie value as "[...]", a map as "{k: v, ...}" and a struct value
/// as "struct(v as name, ...)", each inner value by the element rule.
Status write_nested_value(TextSink& sink, const Scalar& value);
/// The spelling of a comparison operator ("=", "<>", ..., "is not distinct from").
std::string_view comparison_text(Comparison op);
/// The spelling of an arithmetic operator ("+", "-", "*", "/", "%").
std::string_view arithmetic_text(ArithmeticOp op);
/// Writes one value inside a nested value: nested values bare, any other
/// typed by inference ("null" when it cannot be).
Status write_element_value(TextSink& sink, const Scalar& value);

}  // namespace tessmar::expression::display
