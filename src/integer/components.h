// The integer components of a value given as a sequence, such as the parts of
// an interval layout.
#pragma once

#include <optional>
#include <string_view>

#include "value/failure.h"

namespace tessmar {

class Scalar;

namespace integer {

/// Checks that a sequence value holds one integer per pattern character: a
/// space takes a signed 32-bit integer, any other character a signed 64-bit
/// one. `expected` names the whole ("interval day_time") in the reasons; a
/// refused item's failure carries its index as the path.
[[nodiscard]] std::optional<value::canonical::Failure> check_components(const Scalar& value, std::string_view pattern,
                                                                        std::string_view expected);

}  // namespace integer
}  // namespace tessmar
