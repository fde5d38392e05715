// Planning the edits that bring retired entries of a content tree to the
// latest FIX form, and working a whole entry list through the retired table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "fix/latest/entries.h"
#include "fix/retired/retired.h"

namespace tessmar::fix {
class FixMsg;
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar::fix::latest {

/// What planning reads: the registry, and the message whose typed holders
/// answer top-level values its content does not state (may be null).
struct PlanContext {
  const FixRegistry& registry;
  const FixMsg* message = nullptr;
};

/// The retired value entry a rule applies to.
struct CurrentEntry {
  Scalar value;
  std::uint32_t tag = 0;
};

/// The registry's field for a tag, else the map-typed group it counts, as a
/// non-nullable copy; none otherwise.
std::optional<tessmar::Field> target_field(const FixRegistry& registry, std::uint32_t tag);

/// A put of (field, candidate) at the tag's entry, or appended; nothing for a
/// null candidate, for a field name already taken by another entry, or
/// (unless forced) when a different non-null value is already stated, in the
/// list or, at the top level, in the message's typed holders.
RowEdit plan_value(const PlanContext& context, const Entries& target, bool force, std::uint32_t tag,
                   tessmar::Field field, Scalar candidate, bool top_level);

/// The edit one retired action plans against the target list (values of
/// Copy and Compose read from the source list), or nothing.
RowEdit plan_action(const PlanContext& context, const Entries& target, const Entries& source,
                    const CurrentEntry& current, std::span<const std::string_view> texts,
                    const retired::RetiredAction& action, bool top_level, bool own_field);

/// Works every tagged non-null value entry, in ascending tag order, through
/// the first retired entry of its tag that applies, applying the planned
/// edits; a field changed this way is worked again within its budget. Never
/// fails: an entry whose actions cannot all be planned changes nothing.
void plan_replacements(const PlanContext& context, Entries& entries, std::optional<std::string_view> msgtype,
                       std::optional<std::string_view> group);

}  // namespace tessmar::fix::latest
