#include "fix/latest/plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/entry/entries.h"
#include "fix/field_edit.h"
#include "fix/latest/values.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "value/canonical.h"

namespace tessmar::fix::latest {

std::optional<tessmar::Field> target_field(const FixRegistry& registry, std::uint32_t tag) {
  const tessmar::Field* found = registry.field_by_tag(tag);
  if (found == nullptr) {
    const tessmar::Field* group = registry.field_by_counter(tag);
    if (group != nullptr &&
        (group->dtype().tag() == DataTypeTag::Map || group->dtype().tag() == DataTypeTag::SortedMap)) {
      found = group;
    }
  }
  if (found == nullptr) return std::nullopt;
  tessmar::Field copy = *found;
  copy.set_nullable(false);
  return copy;
}

RowEdit plan_value(const PlanContext& context, const Entries& target, bool force, std::uint32_t tag,
                   tessmar::Field field, Scalar candidate, bool top_level) {
  if (candidate.is_null()) return RowEdit::nothing();
  const auto at = find_by_tag(target, tag, tag_name(context.registry, tag));
  std::optional<Scalar> existing;
  if (at) {
    existing = target[*at].value;
  } else {
    if (has_exact_name(target, field.name())) return RowEdit::nothing();
    if (top_level && context.message != nullptr && field::has_fixed_slot(tag)) existing = context.message->get_by_tag(tag);
  }
  if (!force && existing && !existing->is_null() && Scalar::compare(*existing, candidate) != 0) {
    return RowEdit::nothing();
  }
  return RowEdit::put_entry(at, RowEntry::leaf(std::move(field), std::move(candidate)));
}

namespace {

Scalar read_text(const FixRegistry& registry, const tessmar::Field& field, std::string_view text) {
  auto read = codes::field_codeset(registry, field, text);
  return read.ok() ? std::move(read).value() : Scalar();
}

// The non-null value a source list states for a tag.
const Scalar* source_value(const PlanContext& context, const Entries& source, std::uint32_t tag) {
  const auto at = find_by_tag(source, tag, tag_name(context.registry, tag));
  if (!at || source[*at].is_group() || source[*at].value.is_null()) return nullptr;
  return &source[*at].value;
}

RowEdit plan_group(const PlanContext& context, const Entries& target, const Entries& source,
                   const CurrentEntry& current, const retired::RetiredAction& action) {
  const FixRegistry& registry = context.registry;
  const auto folded = registry.catalog.lookup_folded(DefinitionKind::Group, action.group);
  if (!folded || !folded->first || folded->second >= registry.catalog.entries.size()) return RowEdit::nothing();
  const tessmar::Field& definition = registry.catalog.entries[folded->second].field;
  const auto counter_text = definition.metadata().get_by_key("FIX:counter");
  const auto counter = counter_text ? catalog::parse_tag(*counter_text) : std::nullopt;
  if (!counter) return RowEdit::nothing();
  const auto counter_tag = static_cast<std::uint32_t>(*counter);
  auto counter_field = target_field(registry, counter_tag);
  if (!counter_field) return RowEdit::nothing();

  std::optional<std::size_t> group_position = find_by_counter(target, counter_tag, definition.name());
  std::optional<tessmar::Field> group_field;
  static const std::vector<RowOccurrence> kNoSlots;
  const std::vector<RowOccurrence>* slots = &kNoSlots;
  if (group_position) {
    if (target[*group_position].is_group()) slots = &target[*group_position].occurrences;
  } else {
    if (has_exact_name(target, definition.name())) return RowEdit::nothing();
    tessmar::Field copy = definition;
    copy.set_nullable(true);
    group_field = std::move(copy);
  }

  std::vector<KeyValue> keys;
  for (const retired::RetiredAction& nested : action.actions) {
    if (nested.kind != retired::RetiredAction::Kind::Set) continue;
    const auto key_field = target_field(registry, nested.tag);
    if (!key_field) return RowEdit::nothing();
    keys.emplace_back(nested.tag, read_text(registry, *key_field, nested.text));
  }
  const auto occurrence = find_occurrence(*slots, keys, registry);
  static const Entries kEmpty;
  const Entries& chosen = occurrence ? *(*slots)[*occurrence] : kEmpty;

  std::vector<RowEdit> edits;
  for (const retired::RetiredAction& nested : action.actions) {
    RowEdit edit = plan_action(context, chosen, source, current, {}, nested, false, false);
    if (edit.kind == RowEdit::Kind::Nothing) return RowEdit::nothing();
    edits.push_back(std::move(edit));
  }
  const std::size_t count = slots->size() + (occurrence ? 0 : 1);
  auto canonical = value::canonical::canonical_for_field(*counter_field, Scalar::i64(static_cast<std::int64_t>(count)));
  if (!canonical.ok() || canonical->is_null()) return RowEdit::nothing();
  EntryPut counter_put{find_tag_entry(registry, target, counter_tag),
                       RowEntry::leaf(std::move(*counter_field), std::move(canonical).value())};
  return RowEdit::in_group(std::move(edits), std::move(group_field), group_position, occurrence,
                           std::move(counter_put));
}

}  // namespace

RowEdit plan_action(const PlanContext& context, const Entries& target, const Entries& source,
                    const CurrentEntry& current, std::span<const std::string_view> texts,
                    const retired::RetiredAction& action, bool top_level, bool own_field) {
  using Kind = retired::RetiredAction::Kind;
  const FixRegistry& registry = context.registry;
  if (action.kind == Kind::Group) return plan_group(context, target, source, current, action);
  auto field = target_field(registry, action.tag);
  if (!field) return RowEdit::nothing();
  const bool own = own_field && action.tag == current.tag;
  switch (action.kind) {
    case Kind::Set: {
      const std::string text = own ? replace_token(current.value, texts, action.text) : std::string(action.text);
      Scalar candidate = read_text(registry, *field, text);
      return plan_value(context, target, own, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    case Kind::Move: {
      Scalar candidate = canonical_value(registry, *field, current.value);
      return plan_value(context, target, own, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    case Kind::Copy: {
      const Scalar* value = source_value(context, source, action.source_tag);
      if (value == nullptr) return RowEdit::nothing();
      Scalar candidate = canonical_value(registry, *field, *value);
      return plan_value(context, target, false, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    case Kind::Compose: {
      std::string text;
      for (const retired::ComposePart& part : action.parts()) {
        const Scalar* value = source_value(context, source, part.source_tag);
        if (value == nullptr) return RowEdit::nothing();
        if (part.kind == 0) {
          const auto own_text = value->as_text();
          if (!own_text) return RowEdit::nothing();
          text += *own_text;
        } else {
          const auto fix_text = entry::scalar_text(*value);
          if (!fix_text) return RowEdit::nothing();
          const std::string padded = "0" + *fix_text;
          text += padded.size() <= 2 ? padded : padded.substr(padded.size() - 2);
        }
      }
      Scalar candidate = read_text(registry, *field, text);
      return plan_value(context, target, false, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    case Kind::Group:
      break;
  }
  return RowEdit::nothing();
}

void plan_replacements(const PlanContext& context, Entries& entries, std::optional<std::string_view> msgtype,
                       std::optional<std::string_view> group) {
  struct WorkItem {
    std::uint32_t tag;
    std::size_t position;
  };
  std::vector<WorkItem> items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RowEntry& entry = entries[i];
    if (entry.is_group() || entry.value.is_null()) continue;
    if (const auto tag = field::tag_and_counter(context.registry, entry.field).first) items.push_back({*tag, i});
  }
  std::stable_sort(items.begin(), items.end(), [](const WorkItem& a, const WorkItem& b) { return a.tag < b.tag; });
  const bool top_level = !group.has_value();
  for (const WorkItem& item : items) {
    std::optional<std::size_t> budget;
    while (true) {
      const RowEntry& entry = entries[item.position];
      if (entry.is_group() || entry.value.is_null()) break;
      const retired::RetiredDefinition* rules = retired::find_retired(static_cast<std::int32_t>(item.tag));
      if (rules == nullptr) break;
      const retired::RetiredEntry* applied = nullptr;
      for (const retired::RetiredEntry& candidate : rules->entries) {
        if (retired::entry_applies(msgtype, candidate, entry.value, group)) {
          applied = &candidate;
          break;
        }
      }
      if (applied == nullptr) break;
      std::vector<std::string_view> texts(applied->msgtypes().begin(), applied->msgtypes().end());
      if (!applied->group.empty()) texts.push_back(applied->group);
      if (applied->match != retired::RetiredMatch::Any) texts.push_back(applied->text);
      const CurrentEntry current{entry.value, item.tag};
      std::vector<RowEdit> edits;
      bool planned = true;
      for (const retired::RetiredAction& action : applied->actions()) {
        RowEdit edit = plan_action(context, entries, entries, current, texts, action, top_level, true);
        if (edit.kind == RowEdit::Kind::Nothing) {
          planned = false;
          break;
        }
        edits.push_back(std::move(edit));
      }
      if (!planned || edits.empty()) break;
      for (RowEdit& edit : edits) apply_edit(entries, std::move(edit));
      // The budget: the fewest rules any pass answered, less one per pass.
      const std::size_t answered = budget ? std::min(*budget, rules->entries.size()) : rules->entries.size();
      budget = answered > 0 ? answered - 1 : 0;
      RowEntry& after = entries[item.position];
      if (after.is_group()) break;
      if (after.field.metadata().get_by_key("FIX:deprecated")) {
        after.value = Scalar();
        break;
      }
      if (Scalar::compare(after.value, current.value) == 0) break;
      if (*budget == 0) break;
    }
  }
}

}  // namespace tessmar::fix::latest
