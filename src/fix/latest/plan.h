// Planning the edits that bring retired entries of a content tree to the
// latest FIX form, and working a whole entry list through the retired table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "fix/latest/conditions.h"
#include "fix/latest/entries.h"
#include "fix/retired/retired.h"

namespace tessmar {
class Term;
}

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

/// The row a rule's terms are bound and evaluated on.
struct EvaluationRow {
  const tessmar::Field* field = nullptr;
  const Scalar* value = nullptr;
  std::uint64_t key = 0;
};

/// The edit one assignment of a dictionary rule plans against the target
/// list: a group named by `name` filled in one occurrence from the struct or
/// braced literal the expression lists, else the member `name` given the
/// expression's value on the row, brought to its definition's canonical
/// form; nothing for any other shape or any obstacle. Only an assignment to
/// the current entry's own field overwrites a different stated value.
/// `expression` must live as long as the rule.
RowEdit plan_rule(const PlanContext& context, const Entries& target, const CurrentEntry* current,
                  std::span<const std::string_view> texts, std::string_view name, const tessmar::Term& expression,
                  const SharedRule& rule, const EvaluationRow& row, const Bindings& bindings, bool top_level);

/// The text and code literals of a condition in the order they are written,
/// repeats kept.
std::vector<std::string_view> condition_texts(const tessmar::Term& condition);

/// Works every tagged non-null value entry, in ascending tag order, through
/// the first rule of its field that applies (the field's dictionary rules,
/// else the built-in entries of its tag), applying the planned edits; a
/// field changed this way is worked again within its budget. `row`, when
/// given, is the list as a content row, used until the first edit. Never
/// fails: a rule that does not bind, does not evaluate or cannot be wholly
/// planned changes nothing.
void plan_replacements(const PlanContext& context, Entries& entries, std::optional<std::string_view> msgtype,
                       std::optional<std::string_view> group, const EvaluationRow* row = nullptr);

}  // namespace tessmar::fix::latest
