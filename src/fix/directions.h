// Storing direction rules on a MsgDirection field: the checks a record list
// passes before it is written as the field's compact "FIX:directions"
// document.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fix/direction.h"

namespace tessmar::fix::directions {

/// A pattern as a direction rule takes it: non-empty, one valid byte regex.
/// Refusals are `Parse` errors of target "fix directions" at 0.
[[nodiscard]] Status check_pattern(std::string_view pattern);

/// Validates the records (codes distinct by loose name, each a word, each
/// with at least one valid pattern) and stores them as the field's document;
/// an empty list removes it. The field is unchanged on error.
[[nodiscard]] Status set_directions(tessmar::Field& field, std::span<const direction::DirectionRecord> records);

/// The records of a "FIX:directions" document read strictly, in order: a
/// record or pattern that does not read fails the whole document with the
/// reader's `Parse` error of target "fix directions", never a part of it.
[[nodiscard]] Result<std::vector<direction::DirectionRecord>> parse_directions(std::string_view document);

/// The field's stored rules read by `parse_directions`; none stored is empty.
[[nodiscard]] Result<std::vector<direction::DirectionRecord>> read_directions(const tessmar::Field& field);

}  // namespace tessmar::fix::directions
