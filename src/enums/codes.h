// The code vocabularies that registered logical names prebuild: currencies,
// countries, market identifiers, sides, order states and time in force.
#pragma once

#include <span>
#include <string_view>

namespace tessmar::enums {

/// One prebuilt vocabulary: its logical name and its values in ascending byte order.
struct PrebuiltVocabulary {
  std::string_view name;
  std::span<const std::string_view> values;
};

/// The prebuilt vocabularies in listing order: ccy, country, mic, exchange,
/// side, state, timeinforce ("exchange" lists the market identifier codes).
std::span<const PrebuiltVocabulary> prebuilt_vocabularies();

/// The values of the vocabulary of a loose key; empty for any other key.
std::span<const std::string_view> prebuilt_values(std::string_view loose_key);

}  // namespace tessmar::enums
