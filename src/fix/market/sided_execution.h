// The sides of a trade capture report: each occurrence of NoSides(552)
// becomes one execution whose facts are the report's, re-stated for the side,
// with a cross code naming the order, the side and the execution.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "fix/entry/entries.h"
#include "fix/market/operation.h"

namespace tessmar::fix::market {

/// "$.NoSides(552)[index].name(tag)".
std::string side_path(std::size_t index, std::uint32_t tag, std::string_view name);

/// The first non-empty text of a tag among the entries, in order.
std::optional<std::string_view> first_text_of_tag(std::span<const entry::WireEntry> entries, std::uint32_t tag);

/// The sides of one report, taken one at a time.
struct SidedExecutionWalk {
  std::span<const entry::WireEntry> occurrences;
  std::size_t index = 0;
  const OperationEventData* report = nullptr;
  /// The refusal of the last occurrence taken, when it failed.
  std::optional<Error> error;
};

/// The next side's execution (kind execution, no book entry), or none at the
/// end. A failing side puts its `InvalidRecord` error in the walk and answers
/// none; `index` counts every occurrence taken.
std::optional<EventOperation> next_sided_execution(SidedExecutionWalk& walk);

}  // namespace tessmar::fix::market
