/*
 * Plans and applies the replacements for retired fields and for fields with rules in a list of row
 * entries. plan_replacements visits the stated entries in tag order, picks the first retired entry
 * or rule that holds, and has plan_action or plan_rule turn its assignments into RowEdits.
 * Planning leaves the list unchanged, and one assignment that yields RowEdit::nothing() cancels
 * the whole set, so a replacement is applied complete or not at all. Assignments to a group find
 * an occurrence by its literal members, plan inside it and restate the group's counter. Once edits
 * are applied, a row for evaluating further rules is rebuilt from the entries.
 */
#include "fix/latest/plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "expression/bound.h"
#include "expression/plan.h"
#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/entry/entries.h"
#include "fix/field_edit.h"
#include "fix/latest/values.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "fix/replacements.h"
#include "value/canonical.h"

namespace tessmar::fix::latest {

// Finds the field an edit should write. A tag without a definition of its own may still be the
// counter of a group, and that group serves as the field if it is a map; a counter of any other
// kind of group gives nullopt.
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
  // The copy is marked non-null because plan_value drops null candidates, so a field written
  // through it has a value.
  copy.set_nullable(false);
  return copy;
}

// Decides whether one value may be written. A null candidate is dropped, and without force a
// different non-null value already stated wins: with "A" in the target and "P" as candidate the
// answer is nothing, which makes the callers drop the whole replacement. An equal or null value is
// written over in place.
RowEdit plan_value(const PlanContext& context, const Entries& target, bool force, std::uint32_t tag,
                   tessmar::Field field, Scalar candidate, bool top_level) {
  if (candidate.is_null()) return RowEdit::nothing();
  const auto at = find_by_tag(target, tag, tag_name(context.registry, tag));
  std::optional<Scalar> existing;
  if (at) {
    existing = target[*at].value;
  } else {
    // The tag is absent but its name is taken by another entry; adding the field would state that
    // name twice.
    if (has_exact_name(target, field.name())) return RowEdit::nothing();
    // A tag with a fixed slot may have its value in the message though the list lacks it, so that
    // value is compared too. Occurrences of a group skip this, as the message's slots do not
    // describe them.
    if (top_level && context.message != nullptr && field::has_fixed_slot(tag)) existing = context.message->get_by_tag(tag);
  }
  if (!force && existing && !existing->is_null() && Scalar::compare(*existing, candidate) != 0) {
    return RowEdit::nothing();
  }
  // An empty position means the entry is appended; otherwise it replaces the one found.
  return RowEdit::put_entry(at, RowEntry::leaf(std::move(field), std::move(candidate)));
}

namespace {

Scalar read_text(const FixRegistry& registry, const tessmar::Field& field, std::string_view text) {
  // A text the field cannot read becomes null, which plan_value later turns into no edit.
  auto read = codes::field_codeset(registry, field, text);
  return read.ok() ? std::move(read).value() : Scalar();
}

// The non-null value a source list states for a tag.
const Scalar* source_value(const PlanContext& context, const Entries& source, std::uint32_t tag) {
  const auto at = find_by_tag(source, tag, tag_name(context.registry, tag));
  if (!at || source[*at].is_group() || source[*at].value.is_null()) return nullptr;
  // The pointer reaches into the source list, so it must be used before that list is edited.
  return &source[*at].value;
}

// The group a planned edit lands in: its counter, its place in the target
// list (none when the group is new) and the occurrences already there.
struct GroupTarget {
  std::uint32_t counter_tag = 0;
  tessmar::Field counter_field;
  std::optional<std::size_t> position;
  // Set only when the group is new to the target; an existing group keeps the field it has.
  std::optional<tessmar::Field> group_field;
  // Borrowed from the target list, or from a static empty list when there are no occurrences.
  // group_target always sets it, so its callers dereference it unchecked.
  const std::vector<RowOccurrence>* slots = nullptr;
};

// Gives nullopt when the group cannot be written: its definition names no readable counter, the
// counter's tag leads to no field, or another entry already has the group's name.
std::optional<GroupTarget> group_target(const FixRegistry& registry, const Entries& target,
                                        const tessmar::Field& definition) {
  const auto counter_text = definition.metadata().get_by_key("FIX:counter");
  const auto counter = counter_text ? catalog::parse_tag(*counter_text) : std::nullopt;
  if (!counter) return std::nullopt;
  const auto counter_tag = static_cast<std::uint32_t>(*counter);
  auto counter_field = target_field(registry, counter_tag);
  if (!counter_field) return std::nullopt;
  // Static, since the result keeps a pointer to it after this function returns.
  static const std::vector<RowOccurrence> kNoSlots;
  const std::vector<RowOccurrence>* slots = &kNoSlots;
  std::optional<tessmar::Field> group_field;
  const std::optional<std::size_t> position = find_by_counter(target, counter_tag, definition.name());
  if (position) {
    // An entry found at the counter or name that is not held as a group counts as having no
    // occurrences, but its position is kept.
    if (target[*position].is_group()) slots = &target[*position].occurrences;
  } else {
    if (has_exact_name(target, definition.name())) return std::nullopt;
    tessmar::Field copy = definition;
    copy.set_nullable(true);
    group_field = std::move(copy);
  }
  return GroupTarget{counter_tag, std::move(*counter_field), position, std::move(group_field), slots};
}

// The edits of one occurrence with the group's counter restated.
RowEdit group_edit(const FixRegistry& registry, const Entries& target, GroupTarget group,
                   std::optional<std::size_t> occurrence, std::vector<RowEdit> edits) {
  // The count after the edit: with two occurrences present, a match keeps 2 and a new occurrence
  // makes it 3.
  const std::size_t count = group.slots->size() + (occurrence ? 0 : 1);
  auto canonical =
      value::canonical::canonical_for_field(group.counter_field, Scalar::i64(static_cast<std::int64_t>(count)));
  // If the counter's field cannot hold the count, the group is left alone rather than changed
  // beside a wrong counter.
  if (!canonical.ok() || canonical->is_null()) return RowEdit::nothing();
  // The position is looked up in the outer list, where the counter stands beside its group. When
  // the counter is not stated yet the position is empty and the counter is appended.
  EntryPut counter_put{find_tag_entry(registry, target, group.counter_tag),
                       RowEntry::leaf(std::move(group.counter_field), std::move(canonical).value())};
  return RowEdit::in_group(std::move(edits), std::move(group.group_field), group.position, occurrence,
                           std::move(counter_put));
}

// Plans a retired entry's group action. Its nested actions are planned against one occurrence as
// the target, while the values they copy still come from the outer source list.
RowEdit plan_group(const PlanContext& context, const Entries& target, const Entries& source,
                   const CurrentEntry& current, const retired::RetiredAction& action) {
  const FixRegistry& registry = context.registry;
  const auto folded = registry.catalog.lookup_folded(DefinitionKind::Group, action.group);
  if (!folded || !folded->first || folded->second >= registry.catalog.entries.size()) return RowEdit::nothing();
  const tessmar::Field& definition = registry.catalog.entries[folded->second].field;
  auto group = group_target(registry, target, definition);
  if (!group) return RowEdit::nothing();
  const std::vector<RowOccurrence>* slots = group->slots;

  std::vector<KeyValue> keys;
  for (const retired::RetiredAction& nested : action.actions) {
    // Set actions carry their value as text, so they can identify an occurrence before anything is
    // planned. Moved, copied or composed values take no part in the match.
    if (nested.kind != retired::RetiredAction::Kind::Set) continue;
    const auto key_field = target_field(registry, nested.tag);
    if (!key_field) return RowEdit::nothing();
    // A text that does not read gives a null key here. The plan then fails below, because the same
    // Set action gets a null candidate.
    keys.emplace_back(nested.tag, read_text(registry, *key_field, nested.text));
  }
  const auto occurrence = find_occurrence(*slots, keys, registry);
  static const Entries kEmpty;
  // With no matching occurrence the actions are planned against an empty list, so the members of
  // the new occurrence meet no earlier values.
  const Entries& chosen = occurrence ? *(*slots)[*occurrence] : kEmpty;

  std::vector<RowEdit> edits;
  for (const retired::RetiredAction& nested : action.actions) {
    // Own-field handling is off inside a group: a nested action on the current entry's tag writes
    // into the occurrence, not over that entry, and so may not overwrite a different value there.
    RowEdit edit = plan_action(context, chosen, source, current, {}, nested, false, false);
    if (edit.kind == RowEdit::Kind::Nothing) return RowEdit::nothing();
    edits.push_back(std::move(edit));
  }
  return group_edit(registry, target, std::move(*group), occurrence, std::move(edits));
}

}  // namespace

// Plans one retired action without changing the target. An action on the current entry's own tag
// may replace its value when it is a Set or a Move; any other target accepts the value only if it
// is unset, null or equal.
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
      // On its own field a Set hands the current value to replace_token with the texts that made
      // the entry match; on another field it writes the action's text as it stands.
      const std::string text = own ? replace_token(current.value, texts, action.text) : std::string(action.text);
      Scalar candidate = read_text(registry, *field, text);
      return plan_value(context, target, own, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    case Kind::Move: {
      // The current value is brought to the target's type here, so a value that does not fit ends
      // as no edit instead of a badly typed one.
      Scalar candidate = canonical_value(registry, *field, current.value);
      return plan_value(context, target, own, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    case Kind::Copy: {
      const Scalar* value = source_value(context, source, action.source_tag);
      if (value == nullptr) return RowEdit::nothing();
      Scalar candidate = canonical_value(registry, *field, *value);
      // Not forced even when the target is the current field, so a copy never replaces a different
      // value.
      return plan_value(context, target, false, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    // Joins its parts in order. One source that is missing, null or a group cancels the
    // composition, so a partial text is never written.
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
          // Keeps the last two characters after a leading zero: "5" becomes "05", "12" goes
          // through "012" back to "12", and "2024" goes through "02024" to "24".
          const std::string padded = "0" + *fix_text;
          text += padded.size() <= 2 ? padded : padded.substr(padded.size() - 2);
        }
      }
      Scalar candidate = read_text(registry, *field, text);
      return plan_value(context, target, false, action.tag, std::move(*field), std::move(candidate), top_level);
    }
    // Group actions returned before the switch; the case stands here to keep the switch complete.
    case Kind::Group:
      break;
  }
  return RowEdit::nothing();
}

namespace {

// The value of a term that is a single literal.
const Scalar* literal_value(const Term& term) {
  const Term::Literal* literal = term.get<Term::Literal>();
  return literal != nullptr ? &literal->value.value : nullptr;
}

// A definition's FIX:tag.
std::optional<std::uint32_t> definition_tag(const tessmar::Field& definition) {
  const auto text = definition.metadata().get_by_key("FIX:tag");
  const auto tag = text ? catalog::parse_tag(*text) : std::nullopt;
  return tag ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*tag)) : std::nullopt;
}

// Both members borrow from the rule's expression, which must outlive the list of assignments.
struct MemberAssignment {
  std::string_view name;
  const Term* expression;
};

// The member assignments of a group expression: a list of exactly one
// struct literal, or of one braced literal keyed by bare names.
std::optional<std::vector<MemberAssignment>> member_assignments(const Term& expression) {
  const Term::Serie* list = expression.get<Term::Serie>();
  // One occurrence is planned at a time, so an empty list or one with several elements is not
  // taken as a group assignment.
  if (list == nullptr || list->items.size() != 1) return std::nullopt;
  const Term& element = list->items[0];
  std::vector<MemberAssignment> out;
  if (const Term::Struct* literal = element.get<Term::Struct>()) {
    for (const TermField& member : literal->fields) out.push_back({member.name.view(), &member.value});
    return out;
  }
  if (const Term::Map* braced = element.get<Term::Map>()) {
    for (const TermPair& entry : braced->entries) {
      const Term::Path* key = entry.first.get<Term::Path>();
      // A key must be a single plain name. One that is a literal, a longer path or another kind of
      // segment rejects the whole expression, not just its own member.
      if (key == nullptr || key->segments.size() != 1 || key->segments[0].kind != FieldSegment::Kind::Field) {
        return std::nullopt;
      }
      out.push_back({key->segments[0].name.view(), &entry.second});
    }
    return out;
  }
  return std::nullopt;
}

// The counterpart of plan_group for rules. Literal members pick the occurrence, then plan_rule
// plans each member against it. The expressions are still evaluated on the outer row, so a member
// can draw its value from fields beside the group.
RowEdit plan_group_rule(const PlanContext& context, const Entries& target, const tessmar::Field& definition,
                        const Term& expression, const SharedRule& rule, const EvaluationRow& row,
                        const Bindings& bindings) {
  const FixRegistry& registry = context.registry;
  const auto members = member_assignments(expression);
  if (!members) return RowEdit::nothing();
  auto group = group_target(registry, target, definition);
  if (!group) return RowEdit::nothing();
  const std::vector<RowOccurrence>* slots = group->slots;

  std::vector<KeyValue> keys;
  for (const MemberAssignment& member : *members) {
    const Scalar* literal = literal_value(*member.expression);
    // A computed member has no value yet at this point, so it cannot help to pick the occurrence.
    if (literal == nullptr) continue;
    const tessmar::Field* found = registry.definition_by_name(member.name);
    // A literal member without a definition or a tag could not be matched or written, so the group
    // is given up before the search.
    if (found == nullptr) return RowEdit::nothing();
    const auto tag = definition_tag(*found);
    if (!tag) return RowEdit::nothing();
    tessmar::Field key_field = *found;
    key_field.set_nullable(false);
    // The literal is brought to its field's canonical form before it serves as a key, just as
    // plan_rule does with the value it writes, so the match and the written member agree.
    keys.emplace_back(*tag, canonical_value(registry, key_field, *literal));
  }
  const auto occurrence = find_occurrence(*slots, keys, registry);
  static const Entries kEmpty;
  const Entries& chosen = occurrence ? *(*slots)[*occurrence] : kEmpty;

  std::vector<RowEdit> edits;
  for (const MemberAssignment& member : *members) {
    // No current entry and no texts are passed, so members never count as the current field. A
    // member named like a group comes back to this function through plan_rule.
    RowEdit edit =
        plan_rule(context, chosen, nullptr, {}, member.name, *member.expression, rule, row, bindings, false);
    if (edit.kind == RowEdit::Kind::Nothing) return RowEdit::nothing();
    edits.push_back(std::move(edit));
  }
  return group_edit(registry, target, std::move(*group), occurrence, std::move(edits));
}

// The operands of a term node, first to last.
void push_operands(const Term& term, std::vector<const Term*>& out) {
  // Stores addresses of the terms inside the expression, so the expression must stay alive and
  // unmoved while the list is in use.
  const auto all = [&](std::span<const Term> terms) {
    for (const Term& t : terms) out.push_back(&t);
  };
  switch (term.kind()) {
    case Term::Kind::Literal:
    case Term::Kind::Parameter:
      return;
    case Term::Kind::Path:
      for (const FieldSegment& segment : term.get<Term::Path>()->segments) {
        // The names in a path are not terms; just the conditions set on its segments can hold
        // further operands.
        if (segment.predicate) out.push_back(&*segment.predicate);
      }
      return;
    case Term::Kind::And: return all(term.get<Term::And>()->operands);
    case Term::Kind::Or: return all(term.get<Term::Or>()->operands);
    case Term::Kind::Not: out.push_back(&term.get<Term::Not>()->operand); return;
    case Term::Kind::Compare: {
      const auto* c = term.get<Term::Compare>();
      out.push_back(&c->left);
      out.push_back(&c->right);
      return;
    }
    case Term::Kind::In: {
      const auto* c = term.get<Term::In>();
      out.push_back(&c->value);
      all(c->candidates);
      return;
    }
    case Term::Kind::Between: {
      const auto* c = term.get<Term::Between>();
      out.insert(out.end(), {&c->value, &c->low, &c->high});
      return;
    }
    case Term::Kind::IsNull: out.push_back(&term.get<Term::IsNull>()->operand); return;
    case Term::Kind::IsNotNull: out.push_back(&term.get<Term::IsNotNull>()->operand); return;
    case Term::Kind::Like: {
      const auto* c = term.get<Term::Like>();
      out.insert(out.end(), {&c->value, &c->pattern});
      return;
    }
    case Term::Kind::Glob: {
      const auto* c = term.get<Term::Glob>();
      out.insert(out.end(), {&c->value, &c->pattern});
      return;
    }
    case Term::Kind::Arithmetic: {
      const auto* c = term.get<Term::Arithmetic>();
      out.insert(out.end(), {&c->left, &c->right});
      return;
    }
    case Term::Kind::Negate: out.push_back(&term.get<Term::Negate>()->operand); return;
    case Term::Kind::Function: return all(term.get<Term::Function>()->arguments);
    case Term::Kind::Cast: out.push_back(&term.get<Term::Cast>()->value); return;
    case Term::Kind::Case: {
      const auto* c = term.get<Term::Case>();
      // A condition comes before its result and the fallback last, which keeps the texts found by
      // condition_texts in reading order.
      for (const TermPair& branch : c->branches) out.insert(out.end(), {&branch.first, &branch.second});
      if (c->otherwise) out.push_back(&*c->otherwise);
      return;
    }
    case Term::Kind::Struct:
      for (const TermField& member : term.get<Term::Struct>()->fields) out.push_back(&member.value);
      return;
    case Term::Kind::Serie: return all(term.get<Term::Serie>()->items);
    case Term::Kind::Map:
      for (const TermPair& entry : term.get<Term::Map>()->entries) out.insert(out.end(), {&entry.first, &entry.second});
      return;
  }
}

// The assignments of a rule: the columns its create section declares, else
// those its selection fills.
std::span<const expression::Projection> rule_items(const expression::Plan& plan) {
  // A create section that declares no columns counts as absent, and the selection is used. The
  // span borrows from the plan.
  if (plan.schema && !plan.schema->projections().empty()) return plan.schema->projections();
  return plan.selector.projections();
}

// The evaluation row rebuilt from the current entries; none when the entries
// do not fold into a row.
struct RebuiltRow {
  tessmar::Field field;
  Scalar value;
  // Made from the same fields as the row and passed to bind_rule_condition with it, so the two
  // must always be replaced together.
  std::uint64_t key = 0;
};
std::optional<RebuiltRow> rebuild_row(const Entries& entries) {
  Result<RowPieces> pieces = entries_to_row(entries);
  if (!pieces.ok()) return std::nullopt;
  // Taken before the fields are moved into the struct type, since nothing is left to read
  // afterwards.
  const std::uint64_t key = layout_key(pieces->fields);
  Result<DataType> shape = DataType::new_struct(std::move(pieces->fields));
  if (!shape.ok()) return std::nullopt;
  return RebuiltRow{tessmar::Field("row", std::move(shape).value(), false), Scalar::serie(std::move(pieces->values)),
                    key};
}

// Whether two edits of one rule would each append an entry of one name (a
// field and a counter, say, both absent when planned): applied together they
// would state the name twice.
bool appends_twice(const std::vector<RowEdit>& edits) {
  // The views point into the edits, which stay unchanged during the check.
  std::vector<std::string_view> appended;
  const auto add = [&](std::string_view name) {
    if (std::find(appended.begin(), appended.end(), name) != appended.end()) return true;
    appended.push_back(name);
    return false;
  };
  for (const RowEdit& edit : edits) {
    // An edit with a position overwrites its entry and adds no name, so two such edits never clash
    // here.
    if (edit.put && !edit.put->position && add(edit.put->entry.field.name())) return true;
    // A group that is not in the list yet adds its own name as well, on top of the one its counter
    // may add.
    if (edit.kind == RowEdit::Kind::InGroup && !edit.group_position && edit.group_field &&
        add(edit.group_field->name())) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Collects the text and code literals of a condition, which replace_token later receives as the
// tokens to swap. The walk is depth first with its own stack: for a = "X" or a = "Y" it gives "X",
// then "Y". The views borrow from the condition and must not outlive it.
std::vector<std::string_view> condition_texts(const Term& condition) {
  std::vector<std::string_view> texts;
  std::vector<const Term*> stack{&condition};
  std::vector<const Term*> operands;
  while (!stack.empty()) {
    const Term* node = stack.back();
    stack.pop_back();
    if (const Scalar* value = literal_value(*node);
        value != nullptr && (Scalar::is_text_kind(value->kind()) || Scalar::is_code_kind(value->kind()))) {
      if (const auto text = value->as_text()) texts.push_back(*text);
    }
    operands.clear();
    push_operands(*node, operands);
    // Pushed last to first, so that the first operand is popped next and the reading order holds.
    stack.insert(stack.end(), operands.rbegin(), operands.rend());
  }
  return texts;
}

// Plans one assignment of a rule: the name is tried as a group first, then as a field with a tag.
// The expression is bound and evaluated on the row, and a failure on the way gives no edit. For
// group members current is null, so they never count as the current field.
RowEdit plan_rule(const PlanContext& context, const Entries& target, const CurrentEntry* current,
                  std::span<const std::string_view> texts, std::string_view name, const Term& expression,
                  const SharedRule& rule, const EvaluationRow& row, const Bindings& bindings, bool top_level) {
  const FixRegistry& registry = context.registry;
  if (row.field == nullptr || row.value == nullptr) return RowEdit::nothing();
  if (const auto folded = registry.catalog.lookup_folded(DefinitionKind::Group, name);
      folded && folded->first && folded->second < registry.catalog.entries.size()) {
    return plan_group_rule(context, target, registry.catalog.entries[folded->second].field, expression, rule, row,
                           bindings);
  }
  // Binds the assignment's expression. The same call with a null expression, as in
  // plan_replacements, binds the rule's condition.
  const std::shared_ptr<const Bound> bound = bind_rule_condition(rule, &expression, *row.field, row.key, bindings);
  if (bound == nullptr) return RowEdit::nothing();
  Result<Scalar> evaluated = bound->eval(*row.value);
  if (!evaluated.ok()) return RowEdit::nothing();
  const tessmar::Field* found = registry.definition_by_name(name);
  if (found == nullptr) return RowEdit::nothing();
  tessmar::Field field = *found;
  field.set_nullable(false);
  const auto tag = definition_tag(field);
  if (!tag) return RowEdit::nothing();
  const bool own = current != nullptr && current->tag == *tag;
  Scalar candidate;
  const Scalar* literal = literal_value(expression);
  const auto literal_text = literal != nullptr ? literal->as_text() : std::nullopt;
  // A literal written to the current field goes through replace_token with the condition's texts,
  // as an own Set does in plan_action. The evaluation above must still have succeeded, though its
  // result is not used here.
  if (own && literal_text) {
    candidate = read_text(registry, field, replace_token(current->value, texts, *literal_text));
  } else {
    candidate = canonical_value(registry, field, *evaluated);
  }
  return plan_value(context, target, own, *tag, std::move(field), std::move(candidate), top_level);
}

// Works the entries of one list, either the top level or one occurrence when a group is given, and
// edits it in place. The work items are gathered once at the start, so fields that the edits
// append are not worked in the same call.
void plan_replacements(const PlanContext& context, Entries& entries, std::optional<std::string_view> msgtype,
                       std::optional<std::string_view> group, const EvaluationRow* given_row) {
  struct WorkItem {
    std::uint32_t tag;
    // An index rather than a pointer, because appending to the list may move its entries. It
    // relies on edits leaving the existing entries in their places.
    std::size_t position;
  };
  std::vector<WorkItem> items;
  items.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RowEntry& entry = entries[i];
    if (entry.is_group() || entry.value.is_null()) continue;
    // Entries without a tag are skipped, since both the order of work and the rule lookup go by
    // tag.
    if (const auto tag = field::tag_and_counter(context.registry, entry.field).first) items.push_back({*tag, i});
  }
  // By tag, equal tags in row order (the items were met in that order): the
  // stable order, sorted in place.
  std::sort(items.begin(), items.end(), [](const WorkItem& a, const WorkItem& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.position < b.position;
  });
  const bool top_level = !group.has_value();
  const Bindings bindings{msgtype ? Scalar::utf8(*msgtype) : Scalar(), group ? Scalar::utf8(*group) : Scalar()};
  // The caller's row describes the list until the first edit; after that a
  // row is rebuilt from the entries when a rule needs one.
  bool edited = false;
  std::optional<RebuiltRow> rebuilt;
  bool rebuilt_current = false;
  const auto evaluation_row = [&]() -> std::optional<EvaluationRow> {
    if (!edited && given_row != nullptr && given_row->field != nullptr && given_row->value != nullptr) {
      // The returned pointers lead into the caller's row here and into rebuilt further down, so a
      // row obtained before an edit must not be used after the next rebuild.
      return *given_row;
    }
    if (!rebuilt_current) {
      rebuilt = rebuild_row(entries);
      // Set even when the rebuild failed, so that a list which does not fold is not tried again
      // until an edit changes it.
      rebuilt_current = true;
    }
    if (!rebuilt) return std::nullopt;
    return EvaluationRow{&rebuilt->field, &rebuilt->value, rebuilt->key};
  };
  for (const WorkItem& item : items) {
    std::optional<std::size_t> budget;
    // Repeats on the same entry, because an edit may give it a value that another entry or rule
    // applies to.
    while (true) {
      const RowEntry& entry = entries[item.position];
      if (entry.is_group() || entry.value.is_null()) break;
      const retired::FieldRules rules =
          retired::rules_for_field(context.registry, entry.field, true, static_cast<std::int32_t>(item.tag));
      const CurrentEntry current{entry.value, item.tag};
      std::vector<RowEdit> edits;
      bool planned = false;
      if (rules.retired != nullptr) {
        const retired::RetiredEntry* applied = nullptr;
        // The first entry that applies wins, so the order of the registry's entries matters.
        for (const retired::RetiredEntry& candidate : rules.retired->entries) {
          if (retired::entry_applies(msgtype, candidate, entry.value, group)) {
            applied = &candidate;
            break;
          }
        }
        // A field with retired entries never falls through to its rules, even when none of those
        // entries applies.
        if (applied == nullptr) break;
        // Gathers what the entry matched on: its message types, its group and, unless it matches
        // any value, its text. An own Set passes these to replace_token.
        std::vector<std::string_view> texts;
        texts.reserve(applied->msgtypes().size() + 2);
        texts.assign(applied->msgtypes().begin(), applied->msgtypes().end());
        if (!applied->group.empty()) texts.push_back(applied->group);
        if (applied->match != retired::RetiredMatch::Any) texts.push_back(applied->text);
        planned = true;
        edits.reserve(applied->actions().size());
        for (const retired::RetiredAction& action : applied->actions()) {
          // The list is both target and source, and edits are held back until the set is complete.
          // Each action thus reads the values as they stood before this pass, whatever the order
          // of the actions.
          RowEdit edit = plan_action(context, entries, entries, current, texts, action, top_level, true);
          if (edit.kind == RowEdit::Kind::Nothing) {
            planned = false;
            break;
          }
          edits.push_back(std::move(edit));
        }
      } else if (!rules.rules().empty()) {
        const std::optional<EvaluationRow> row = evaluation_row();
        if (!row) break;
        const SharedRule* applied = nullptr;
        for (const SharedRule& rule : rules.rules()) {
          if (rule == nullptr) continue;
          const auto condition = bind_rule_condition(rule, nullptr, *row->field, row->key, bindings);
          if (condition == nullptr) continue;
          const Result<Scalar> holds = condition->eval(*row->value);
          // A condition that fails to evaluate, or gives null or anything else but true, does not
          // hold, and the next rule is tried.
          if (holds.ok() && holds->as_bool() == std::optional<bool>(true)) {
            applied = &rule;
            break;
          }
        }
        if (applied == nullptr) break;
        const std::vector<std::string_view> texts = condition_texts((*applied)->plan->filter);
        planned = true;
        for (const expression::Projection& assignment : rule_items(*(*applied)->plan)) {
          RowEdit edit = plan_rule(context, entries, &current, texts, assignment.published_name(), assignment.term,
                                   *applied, *row, bindings, top_level);
          if (edit.kind == RowEdit::Kind::Nothing) {
            planned = false;
            break;
          }
          edits.push_back(std::move(edit));
        }
      }
      // Nothing has been applied up to here, so leaving the loop keeps the list as it was before
      // this pass.
      if (!planned || edits.empty() || appends_twice(edits)) break;
      for (RowEdit& edit : edits) apply_edit(entries, std::move(edit));
      edited = true;
      // The rebuilt row shows the entries before these edits; the next rule that needs a row must
      // get a new one.
      rebuilt_current = false;
      // The budget: the fewest rules any pass answered, less one per pass.
      const std::size_t answered = budget ? std::min(*budget, rules.size()) : rules.size();
      budget = answered > 0 ? answered - 1 : 0;
      // Fetched again by position, as the reference taken at the start of the pass may no longer
      // be valid once edits have appended to the list.
      RowEntry& after = entries[item.position];
      if (after.is_group()) break;
      // A deprecated field is emptied only after its replacement has been applied. If planning
      // failed the loop has already ended, and the value stays where it was.
      if (after.field.metadata().get_by_key("FIX:deprecated")) {
        after.value = Scalar();
        break;
      }
      // An unchanged value would match the same entry or rule again, so a further pass could bring
      // nothing new to this field.
      if (Scalar::compare(after.value, current.value) == 0) break;
      if (*budget == 0) break;
    }
  }
}

}  // namespace tessmar::fix::latest
