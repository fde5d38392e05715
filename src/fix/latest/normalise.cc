/*
 * Brings a message's row into the form its dictionary defines and applies replacement rules to it.
 * normalise_content first consults a per-thread cache of answers about row layouts, which lets
 * many rows leave without being rebuilt. A canonical row is rebuilt only if some rule applies to
 * its values; other rows go through canonicalise_entries, which merges entries of one definition
 * and recurses into groups. Both routes plan replacements, fold the entries back into row pieces
 * and install them only when they differ from the present row. Cached answers hold for one
 * registry generation and contain no message values.
 */
#include "fix/latest/normalise.h"

#include <algorithm>
#include <array>
#include <vector>

#include "datatype/datatype.h"
#include "expression/bound.h"
#include "fix/field_edit.h"
#include "fix/latest/plan.h"
#include "fix/latest/values.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "fix/root_plan.h"
#include "fix/retired/retired.h"

namespace tessmar::fix::latest {

namespace {

bool has_rules(const FixRegistry& registry, const tessmar::Field& definition) {
  // A stored definition carries the answer in its tag record.
  if (const auto record = registry.record_of(definition)) return record->has_replacements;
  // Without a record the tag decides: either the registry has replacements for it or the retired
  // table lists it. A field with no tag has no rules.
  const auto tag = field::tag_and_counter(registry, definition).first;
  if (!tag) return false;
  return registry.has_replacements(*tag) || retired::find_retired(static_cast<std::int32_t>(*tag)) != nullptr;
}

// Both an entry's field and its definition must pass this before the entry is resolved, so nested
// and Variant columns keep the field they came with.
bool is_scalar_leaf(const tessmar::Field& field) {
  return !field.dtype().is_nested() && field.dtype().tag() != DataTypeTag::Variant;
}

// A field stating FIX:alias counts as having no definition, which keeps it from being gathered
// with, or rewritten to, another field.
const tessmar::Field* definition_of(const FixRegistry& registry, const tessmar::Field& field) {
  if (field.metadata().get_by_key("FIX:alias")) return nullptr;
  return registry.definition_of_column(field);
}

// Whether any occurrence below a group value states a field with rules.
bool occurrence_has_rules(const FixRegistry& registry, const tessmar::Field& child) {
  const tessmar::Field* item = field::group_item(child);
  if (item == nullptr) return false;
  for (const tessmar::Field& member : item->dtype().children()) {
    // A nested group is searched for its members' rules and is not asked for rules of its own.
    // Only the layout is read, so the answer is the same for a null group.
    if (field::is_group_shaped(member)) {
      if (occurrence_has_rules(registry, member)) return true;
      continue;
    }
    if (has_rules(registry, member)) return true;
  }
  return false;
}

// Whether rebuilt pieces state exactly the row as it stands: then the
// message keeps its root and row objects.
bool same_row(const RowPieces& pieces, std::span<const tessmar::Field> children, const ScalarList& values) {
  // Checking the counts first lets one index walk all the lists below.
  if (pieces.fields.size() != children.size() || pieces.values.size() != values.size()) return false;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const tessmar::Field& a = pieces.fields[i];
    const tessmar::Field& b = children[i];
    // Nullability counts as a difference, because canonicalising may change nothing else in a
    // field.
    if (a.name() != b.name() || a.nullable() != b.nullable() || !(a.dtype() == b.dtype()) ||
        !(a.metadata() == b.metadata()) || Scalar::compare(pieces.values[i], values[i]) != 0) {
      return false;
    }
  }
  return true;
}

// The canonical-shape answer of one row layout under one registry
// generation, kept per thread: the same layout meets the same registry
// message after message. Only the value-independent part is kept; the ruled
// children are filtered by their values at each use.
struct ShapeAnswer {
  std::optional<tessmar::Field> root;  // holds the children, so their address stays this layout's
  // An answer is reused only while the registry still reports this generation, which also guards
  // the definition pointers below.
  std::uint64_t generation = 0;
  bool canonical = false;
  // Child positions with their definitions, listed as if every value were non-null.
  std::vector<std::pair<std::size_t, const tessmar::Field*>> ruled;
  // A layout that is not canonical may still be its own normal form: no
  // child is a group, none answers to rules, and each child a definition
  // resolves is that definition's own, once. Its row then settles to itself
  // when each such child's nullability is what its value makes it.
  bool settles_to_itself = false;
  // Read only while settles_to_itself is true: a failed check leaves a partial list here, and a
  // skipped one leaves the list of an earlier layout.
  std::vector<std::size_t> owned;
};

// Whether a layout settles to itself, as `ShapeAnswer` tells it, with the
// positions of the children definitions own.
bool settles_to_itself(const FixRegistry& registry, std::span<const tessmar::Field> children,
                       std::vector<std::size_t>& owned) {
  owned.clear();
  // Two children of one definition would be merged into one by canonicalise_entries, so a repeat
  // means the layout is not its own normal form.
  std::vector<const tessmar::Field*> seen;
  for (std::size_t at = 0; at < children.size(); ++at) {
    const tessmar::Field& child = children[at];
    if (field::is_group_shaped(child)) return false;
    if (const auto tag = field::tag_and_counter(registry, child).first) {
      const retired::FieldRules rules =
          retired::rules_for_field(registry, child, true, static_cast<std::int32_t>(*tag));
      if (rules.retired != nullptr || !rules.rules().empty()) return false;
    }
    // Children that are not scalar leaves, or have no scalar definition, pass through
    // canonicalisation with their field unchanged and so cannot spoil the answer.
    if (!is_scalar_leaf(child)) continue;
    const tessmar::Field* definition = definition_of(registry, child);
    if (definition == nullptr || !is_scalar_leaf(*definition)) continue;
    // Nullability is deliberately not compared: it depends on the value, so normalise_content
    // checks it for each message at the owned positions.
    if (definition->name() != child.name() || !(definition->dtype() == child.dtype()) ||
        !(definition->metadata() == child.metadata()) ||
        std::find(seen.begin(), seen.end(), definition) != seen.end()) {
      return false;
    }
    seen.push_back(definition);
    owned.push_back(at);
  }
  return true;
}

// Whether two layouts state the same children: names, types, nullability
// and the very same metadata.
bool same_children(std::span<const tessmar::Field> a, std::span<const tessmar::Field> b) {
  if (a.data() == b.data() && a.size() == b.size()) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Metadata is compared by address, not content. Equal metadata in separate storage counts as
    // different, which only costs a recomputation in shape_answer.
    if (&a[i].metadata().entries() != &b[i].metadata().entries() || a[i].nullable() != b[i].nullable() ||
        a[i].name() != b[i].name() || !(a[i].dtype() == b[i].dtype())) {
      return false;
    }
  }
  return true;
}

// Each layout maps to one of 64 slots, and a colliding layout overwrites what was there. The
// returned reference is therefore good only until the next call on the same thread.
const ShapeAnswer& shape_answer(const FixRegistry& registry, const tessmar::Field& root) {
  constexpr std::size_t kSlots = 64;
  thread_local std::array<ShapeAnswer, kSlots> answers;
  const std::span<const tessmar::Field> children = root.dtype().children();
  const std::uint64_t key = schema::fields_shape_hash(children, true, registry.generation());
  // The remainder by 64 uses just the lowest six bits, so bits 29 to 34 of the key are mixed into
  // them.
  ShapeAnswer& slot = answers[(key ^ (key >> 29)) % kSlots];
  // Different layouts can share a slot or even a hash, so the children are compared in full before
  // an answer is reused.
  if (slot.root && slot.generation == registry.generation() && same_children(slot.root->dtype().children(), children)) {
    return slot;
  }
  // Every value non-null, so that each ruled child is listed.
  const ScalarList present(children.size(), Scalar::boolean(true));
  PresentDefinitions computed = present_definitions(registry, children, present);
  slot.root = root;
  slot.generation = registry.generation();
  slot.canonical = computed.canonical;
  slot.ruled.clear();
  for (const auto& [definition, value] : computed.ruled) {
    // The value pointers lead into the local list and die with it, so only the position is kept: a
    // pointer to present[3] becomes 3.
    slot.ruled.emplace_back(static_cast<std::size_t>(value - present.data()), definition);
  }
  // A canonical layout is handled through its ruled children, so this check runs only for the
  // others.
  slot.settles_to_itself = !slot.canonical && settles_to_itself(registry, children, slot.owned);
  return slot;
}

}  // namespace

// Answers two things in one walk: whether each child is exactly its definition's own field, met
// once, with no rules inside a group, and which non-null values have rules. The result points into
// the registry and into `values`, so both must outlive it.
PresentDefinitions present_definitions(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                       std::span<const Scalar> values) {
  PresentDefinitions out;
  out.canonical = children.size() == values.size();
  // The definitions met so far, on the stack for the usual short row.
  std::array<const tessmar::Field*, 32> inline_seen{};
  std::vector<const tessmar::Field*> spilled;
  std::size_t seen_count = 0;
  // Records the definition as well as testing it. The first 32 sit in the array and the 33rd goes
  // to spilled[0]. It comes last in the condition below, so only definitions that match in full
  // are recorded.
  const auto first_time = [&](const tessmar::Field* definition) {
    for (std::size_t k = 0; k < seen_count; ++k) {
      if ((k < inline_seen.size() ? inline_seen[k] : spilled[k - inline_seen.size()]) == definition) return false;
    }
    if (seen_count < inline_seen.size()) {
      inline_seen[seen_count] = definition;
    } else {
      spilled.push_back(definition);
    }
    ++seen_count;
    return true;
  };
  for (std::size_t i = 0; i < children.size() && i < values.size(); ++i) {
    const tessmar::Field& child = children[i];
    const tessmar::Field* definition = registry.definition_of_column(child);
    const bool own = definition != nullptr && definition->name() == child.name() &&
                     definition->dtype() == child.dtype() && definition->metadata() == child.metadata() &&
                     first_time(definition);
    // The walk goes on after canonical turns false, since the ruled list must still be complete.
    if (!own || occurrence_has_rules(registry, child)) out.canonical = false;
    if (definition != nullptr && !values[i].is_null() && !field::is_group_shaped(*definition) &&
        has_rules(registry, *definition)) {
      out.ruled.emplace_back(definition, &values[i]);
    }
  }
  return out;
}

// Works in three passes: resolve each scalar leaf to a definition and convert its value, pick one
// entry per definition, then build the new list while recursing into groups. Entries without a
// definition keep their field and their relative order.
Entries canonicalise_entries(const FixRegistry& registry, std::optional<std::string_view> msgtype, Entries entries,
                             std::optional<std::string_view> group, const FixMsg* message) {
  enum class Resolution : std::uint8_t { Unresolved, KeepCanonical, Remove, KeepUnchanged };
  // Everything known of one entry, in one run: a message takes this walk for
  // every one it reads.
  struct Slot {
    const tessmar::Field* definition = nullptr;
    // The value in the definition's type. Null beside a non-null entry value means that the
    // conversion gave no value.
    Scalar canonical;
    Resolution resolution = Resolution::Unresolved;
    Scalar chosen;
  };
  const std::size_t n = entries.size();
  std::vector<Slot> slots(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RowEntry& entry = entries[i];
    if (entry.is_group() || !is_scalar_leaf(entry.field)) continue;
    const tessmar::Field* definition = definition_of(registry, entry.field);
    if (definition == nullptr || !is_scalar_leaf(*definition)) continue;
    slots[i].definition = definition;
    slots[i].canonical = entry.value.is_null() || entry.field.dtype() == definition->dtype()
                             ? entry.value
                             : canonical_value(registry, *definition, entry.value);
  }
  std::vector<std::size_t> gathered;
  for (std::size_t p = 0; p < n; ++p) {
    // Entries settled by an earlier gathering are skipped. For the same reason the search below
    // can start at p: an earlier entry of this definition would already have settled this one.
    if (slots[p].resolution != Resolution::Unresolved || slots[p].definition == nullptr) continue;
    const tessmar::Field* definition = slots[p].definition;
    gathered.clear();
    for (std::size_t q = p; q < n; ++q) {
      if (slots[q].definition == definition) gathered.push_back(q);
    }
    std::size_t c = p;
    Scalar value;
    std::optional<std::size_t> named;
    for (std::size_t q : gathered) {
      if (entries[q].field.name() == definition->name()) {
        named = q;
        break;
      }
    }
    // A non-null value under the definition's own name wins and keeps its place. Otherwise the
    // first non-null value is taken and put at p: with an other-named "7" followed by an own-named
    // null, "7" ends up at the first position.
    if (named && !slots[*named].canonical.is_null()) {
      c = *named;
      value = slots[*named].canonical;
    } else {
      for (std::size_t q : gathered) {
        if (!slots[q].canonical.is_null()) {
          value = slots[q].canonical;
          break;
        }
      }
    }
    for (std::size_t q : gathered) {
      if (q == c) continue;
      const bool differs = slots[q].canonical.is_null() || Scalar::compare(slots[q].canonical, value) != 0;
      // Nulls and repeats of the chosen value are dropped. A non-null value that disagrees or did
      // not convert stays under its own field: if the own name says 7, another entry saying 5 is
      // kept and one saying 7 is removed.
      slots[q].resolution = !entries[q].value.is_null() && differs ? Resolution::KeepUnchanged : Resolution::Remove;
    }
    slots[c].resolution = Resolution::KeepCanonical;
    // Moved only now, because the comparisons above still read it.
    slots[c].chosen = std::move(value);
  }
  Entries out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    RowEntry& entry = entries[i];
    switch (slots[i].resolution) {
      case Resolution::Remove:
        continue;
      case Resolution::KeepCanonical: {
        tessmar::Field field = *slots[i].definition;
        // Nullable exactly when the value is null, the same relation the shortcut in
        // normalise_content tests for.
        field.set_nullable(slots[i].chosen.is_null());
        out.push_back(RowEntry::leaf(std::move(field), std::move(slots[i].chosen)));
        continue;
      }
      case Resolution::KeepUnchanged:
        out.push_back(std::move(entry));
        continue;
      case Resolution::Unresolved:
        break;
    }
    if (entry.is_group()) {
      const std::string name(entry.field.name());
      // Absent slots stay absent, so the number and positions of the slots do not change.
      for (RowOccurrence& occurrence : entry.occurrences) {
        if (occurrence) occurrence = canonicalise_entries(registry, msgtype, std::move(*occurrence), name, message);
      }
    }
    out.push_back(std::move(entry));
  }
  // Planned last, so rules meet settled entries, and inner occurrences are finished before the
  // list around them.
  plan_replacements(PlanContext{registry, message}, out, msgtype, group);
  return out;
}

// A root that is not a struct is left alone and counts as success.
Status normalise_content(FixMsg& message) {
  if (message.root.dtype().tag() != DataTypeTag::Struct) return Status();
  const FixRegistry& registry = message.dictionary();
  std::optional<std::string_view> msgtype;
  if (message.header.get() != nullptr && !message.header->msgtype.view().empty()) {
    msgtype = message.header->msgtype.view();
  }
  const std::span<const tessmar::Field> children = message.root.dtype().children();
  const ScalarList* held = message.row.items();
  static const ScalarList kNone;
  const ScalarList& values = held != nullptr ? *held : kNone;
  PresentDefinitions present;
  // Cached positions index both children and values, so the cache is asked only when the counts
  // agree.
  if (values.size() == children.size()) {
    const ShapeAnswer& shape = shape_answer(registry, message.root);
    // The row is already settled if each owned child is nullable exactly when its value is null. A
    // nullable child holding a value fails this and goes on to be rewritten.
    if (shape.settles_to_itself && std::all_of(shape.owned.begin(), shape.owned.end(), [&](std::size_t at) {
          return values[at].is_null() == children[at].nullable();
        })) {
      return Status();
    }
    present.canonical = shape.canonical;
    // The cache lists ruled children as though all had values, so the null ones are left out here.
    for (const auto& [position, definition] : shape.ruled) {
      if (!values[position].is_null()) present.ruled.emplace_back(definition, &values[position]);
    }
  }
  Entries entries;
  if (present.canonical) {
    const Bindings bindings{msgtype ? Scalar::utf8(*msgtype) : Scalar(), Scalar()};
    // Computed at most once, when the first rule needs it, and reused for the evaluation row
    // below.
    std::optional<std::uint64_t> key;
    // Whether any rule of the ruled fields applies, the first one ending the walk.
    bool applies = false;
    for (const auto& [definition, value] : present.ruled) {
      const auto tag = field::tag_and_counter(registry, *definition).first;
      const retired::FieldRules rules =
          retired::rules_for_field(registry, *definition, tag.has_value(), tag ? static_cast<std::int32_t>(*tag) : 0);
      if (rules.retired != nullptr) {
        for (const retired::RetiredEntry& entry : rules.retired->entries) {
          if (retired::entry_applies(msgtype, entry, *value, std::nullopt)) {
            applies = true;
            break;
          }
        }
      }
      for (const SharedRule& rule : rules.rules()) {
        if (applies) break;
        if (rule == nullptr) continue;
        if (!key) key = layout_key(children);
        const auto condition = bind_rule_condition(rule, nullptr, message.root, *key, bindings);
        if (condition == nullptr) continue;
        const Result<Scalar> holds = condition->eval(message.row);
        // Only a definite true counts. A failed evaluation, a null or a false leaves the rule
        // unapplied and the walk continues.
        applies = holds.ok() && holds->as_bool() == std::optional<bool>(true);
      }
      if (applies) break;
    }
    // A canonical row that no rule touches leaves here, before any entries are built.
    if (!applies) return Status();
    entries = field::entries_of_row(children, values);
    // Points at the message's own root and row, which stay unchanged while planning runs because
    // the install comes last.
    const EvaluationRow row{&message.root, &message.row, key ? *key : layout_key(children)};
    plan_replacements(PlanContext{registry, &message}, entries, msgtype, std::nullopt, &row);
  } else {
    entries = canonicalise_entries(registry, msgtype, field::entries_of_row(children, values), std::nullopt, &message);
  }
  TM_ASSIGN_OR_RETURN(RowPieces pieces, entries_to_row(std::move(entries)));
  if (same_row(pieces, children, values)) return Status();
  TM_ASSIGN_OR_RETURN(DataType shape, DataType::new_struct(std::move(pieces.fields)));
  // Only the children change; the root's name, nullability and metadata are carried over.
  const tessmar::Field root(message.root.small_name(), std::move(shape), message.root.nullable(),
                            message.root.metadata());
  // The install writes nothing until every check passed: a refusal leaves
  // the message whole.
  return message.install_row(root, std::move(pieces.values));
}

}  // namespace tessmar::fix::latest
