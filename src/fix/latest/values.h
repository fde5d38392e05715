// The values content takes under the latest definitions: a registry field's
// canonical value for whatever a message held, and the rewriting of one code
// inside a multiple-value text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::fix::latest {

/// The value of a registry definition for a raw value: a non-text value cast
/// to the field as it is, else its FIX text read through the field's code set
/// and type; null when neither gives one. Never fails.
Scalar canonical_value(const FixRegistry& registry, const tessmar::Field& definition, const Scalar& raw);

/// The value's FIX text with every space-separated token equal to the first
/// of `texts` that occurs replaced by `replacement`; the replacement alone
/// when the whole text is that token, when no listed token occurs, when the
/// value has no FIX text, or for an order-state code.
std::string replace_token(const Scalar& value, std::span<const std::string_view> texts, std::string_view replacement);

}  // namespace tessmar::fix::latest
