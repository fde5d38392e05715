// The JSON form of a write target inside plan documents: {"location":
// {"url": URI document} or {"parts": [segments]}, "properties": [[key,
// value], ...]}, the properties left out when there are none; an array of
// one or two elements in that order reads too. Plan documents nest the same
// form, read and written by the same code.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "expression/plan.h"

namespace tessmar::expression {

/// The target of a whole JSON text; unknown object keys are skipped.
[[nodiscard]] Result<Target> target_from_json(std::string_view text);
/// The compact JSON text of a target.
std::string target_into_json(const Target& target);

}  // namespace tessmar::expression
