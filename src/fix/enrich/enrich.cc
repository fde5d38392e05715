/*
 * Derives field values a message leaves out and writes them back as a batch. A registry is first
 * compiled into a plan: the standard one yields just a mask of replaced rows, another yields bound
 * terms over a working schema in which one index names the same input in the schema, the
 * dependencies and the value slots. Enrichment takes that plan, collects entries from the standard
 * passes or from repeated sweeps over the slots, and hands them to the batch writer. The writer
 * reports whether it wrote anything, because a write settles the identities and otherwise
 * enrichment has to do so itself.
 */
#include "fix/enrich/enrich.h"

#include <algorithm>

#include "fix/catalog.h"
#include "fix/enrich/standard.h"
#include "fix/enrich/standard_tables.h"
#include "fix/field_edit.h"
#include "fix/market/decimal.h"
#include "fix/msg/splice.h"
#include "value/canonical.h"

namespace tessmar::fix::enrich {

namespace {

constexpr std::uint32_t kSourceUrl = 65026;
// The same ceiling as the general loop in `enrich_message`, which for 29 derivations allows sweeps
// 0 to 29, so 30 in all.
constexpr std::size_t kMaxStandardPasses = 30;

bool is_system_tag(std::uint32_t tag) { return tag >= 65000 && tag <= 65099; }

// Folds ASCII letters alone, so `Symbol` equals `symbol`, while bytes outside A to Z must match
// exactly. Working schema names are matched this way, whatever case a derivation text uses.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fa = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
    const auto fb = static_cast<char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
    if (fa != fb) return false;
  }
  return true;
}

// A tag that does not parse and a tag that is absent give the same answer. The plan builder then
// skips a derived definition, or keeps a field that is merely read as an input without a source.
std::optional<std::uint32_t> definition_tag(const tessmar::Field& field) {
  const Result<std::optional<std::uint32_t>> tag = field::stated_tag(field);
  if (!tag.ok()) return std::nullopt;
  return tag.value();
}

// The index returned is also the column's position in the schema and its slot in the values, so
// inputs may be appended but not reordered once an index has been taken.
std::optional<std::size_t> input_named(const std::vector<DerivationInput>& inputs, std::string_view name) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (same_name(inputs[i].field.name(), name)) return i;
  }
  return std::nullopt;
}

// A cell holds either a plan or a failure. Here the plan is null, so readers must test `failure`
// before they follow `plan`.
PlanCell failed(std::string path, std::string reason) {
  return PlanCell{nullptr, PlanFailure{std::move(path), std::move(reason)}};
}

// A derivation waiting to be bound. Terms are collected first because binding needs the complete
// schema, and later definitions can still add inputs to it.
struct Kept {
  tessmar::Field field;
  std::uint32_t tag;
  Term term;
};

bool is_decimal18(const DataType& dtype) {
  return dtype.tag() == DataTypeTag::Decimal128 && dtype.precision() == 38 && dtype.scale() == 18;
}

}  // namespace

PlanCell build_derivation_plan(const FixRegistry& registry) {
  if (is_standard_registry(registry)) {
    auto plan = std::make_shared<DerivationPlan>();
    plan->standard = true;
    // The member starts with all bits set, meaning every row counts as replaced, so it must be
    // cleared before single bits are set. Row 3 with replacements then adds 1 << 3, which is 8.
    plan->standard_rows_replaced = 0;
    for (std::size_t row = 0; row < kStandardDerivations.size(); ++row) {
      if (registry.has_replacements(kStandardDerivations[row].tag)) plan->standard_rows_replaced |= std::uint32_t{1} << row;
    }
    return PlanCell{std::move(plan), std::nullopt};
  }
  std::vector<const tessmar::Field*> definitions;
  for (std::uint32_t slot : registry.field_order) {
    // Slots that are out of range or no longer live are passed over. The registry's own fields
    // come before the catalog's entries, and this order decides which problem is reported first
    // and how the inputs are numbered.
    if (slot < registry.fields.size() && registry.slot_keys[slot].live) definitions.push_back(&registry.fields[slot]);
  }
  for (std::uint32_t position : registry.catalog.entry_order) definitions.push_back(&registry.catalog.entries[position].field);

  std::vector<DerivationInput> inputs;
  std::vector<Kept> kept;
  for (const tessmar::Field* definition : definitions) {
    if (!definition->metadata().get_by_key("FIX:derivation")) continue;
    const std::string name(definition->name());
    Result<std::optional<Term>> term = field::derivation(*definition);
    if (!term.ok()) return failed(name, term.error().display());
    if (!term.value()) continue;
    const std::optional<std::uint32_t> tag = definition_tag(*definition);
    if (!tag) continue;
    for (const std::string& read : term.value()->columns()) {
      // Terms that read the same name share one input, so a value derived into that slot is seen
      // by all of them.
      if (input_named(inputs, read)) continue;
      // Groups are looked up before fields, so a name that both carry is read as the group.
      if (const tessmar::Field* group = registry.definition_by_kind_and_name(DefinitionKind::Group, read)) {
        const auto counter_text = group->metadata().get_by_key("FIX:counter");
        const auto counter = counter_text ? catalog::parse_tag(*counter_text) : std::nullopt;
        if (!counter) return failed(name, "FIX:derivation reads `" + read + "`, a group declaring no counter");
        inputs.push_back({*group, DerivationInput::Kind::Group, static_cast<std::uint32_t>(*counter)});
      } else if (const tessmar::Field* field = registry.field_by_name(read)) {
        const std::optional<std::uint32_t> field_tag = definition_tag(*field);
        // A field without a usable tag stays in the schema, so the term can still bind to its
        // type, but its value reads as null.
        inputs.push_back({*field, field_tag ? DerivationInput::Kind::Field : DerivationInput::Kind::Unresolved,
                          field_tag.value_or(0)});
      } else if (is_system_tag(*tag)) {
        // For a tag from 65000 to 65099 an unknown name becomes a nullable column of type Null. An
        // ordinary field with the same problem fails the whole plan below.
        inputs.push_back({tessmar::Field(SmallString(std::string_view(read)), DataType(DataTypeTag::Null), true),
                          DerivationInput::Kind::Unresolved, 0});
      } else {
        return failed(name, "FIX:derivation reads `" + read + "`, which names no field or group of the registry");
      }
    }
    // The derived field needs a slot of its own, even if no term reads it, because its result is
    // stored there and a value already stated in the message is detected there. Just a Field input
    // can serve, since it is read by tag.
    if (const auto own = input_named(inputs, name)) {
      if (inputs[*own].kind != DerivationInput::Kind::Field) {
        return failed(name, "FIX:derivation fills a name the registry also gives a group");
      }
    } else {
      inputs.push_back({*definition, DerivationInput::Kind::Field, *tag});
    }
    kept.push_back(Kept{*definition, *tag, std::move(*term.value())});
  }
  // Ascending tags fix the order of evaluation within a sweep, and definitions with equal tags
  // keep the order in which they were met.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.tag < b.tag; });

  std::vector<tessmar::Field> children;
  children.reserve(inputs.size());
  for (const DerivationInput& input : inputs) {
    if (Status valid = input.field.validate_datatype(); !valid.ok()) return failed("FIX:derivation", valid.error().display());
    children.push_back(input.field);
  }
  if (Status unique = structure::check_unique_names(children, "StructType"); !unique.ok()) {
    return failed("FIX:derivation", unique.error().display());
  }
  // Child i is built from `inputs[i]`. The column indices a bound term reports can therefore be
  // used directly as indices into the value slots.
  const tessmar::Field schema("derived", DataType::struct_unchecked(std::move(children)), false);

  auto plan = std::make_shared<DerivationPlan>();
  plan->inputs = std::move(inputs);
  // One null per input, used to work out beforehand what a derivation gives when nothing it reads
  // is present.
  const std::vector<Scalar> nulls(plan->inputs.size());
  for (Kept& k : kept) {
    Derivation derivation;
    derivation.field = k.field;
    derivation.tag = k.tag;
    Result<Bound> bound = k.term.bind(schema);
    if (!bound.ok() && !is_system_tag(k.tag)) return failed(std::string(k.field.name()), bound.error().display());
    if (bound.ok()) {
      // The indices must be taken before `bound` is moved from on the next line.
      derivation.dependencies = bound.value().column_indices();
      derivation.bound = std::move(bound).value();
    }
    const auto target = input_named(plan->inputs, k.field.name());
    if (!target) return failed(std::string(k.field.name()), "the working schema lacks the derived column");
    derivation.target = *target;
    derivation.default_value = evaluate_derivation(derivation, nulls);
    plan->derivations.push_back(std::move(derivation));
  }
  for (const Derivation& d : plan->derivations) {
    if (is_system_tag(d.tag)) {
      plan->system_dependencies.insert(plan->system_dependencies.end(), d.dependencies.begin(), d.dependencies.end());
    }
  }
  // `std::unique` drops adjacent repeats alone, so the list is sorted first: 4, 1, 4 becomes 1, 4,
  // 4 and then 1, 4.
  std::sort(plan->system_dependencies.begin(), plan->system_dependencies.end());
  plan->system_dependencies.erase(std::unique(plan->system_dependencies.begin(), plan->system_dependencies.end()),
                                  plan->system_dependencies.end());
  return PlanCell{std::move(plan), std::nullopt};
}

std::shared_ptr<const PlanCell> plan_of(const FixRegistry& registry) {
  return registry.plan_cell([&registry] { return std::make_shared<const PlanCell>(build_derivation_plan(registry)); });
}

Scalar read_input(const DerivationInput& input, const FixMsg& message) {
  switch (input.kind) {
    case DerivationInput::Kind::Field: {
      std::optional<Scalar> value = message.get_by_tag(input.tag);
      return value ? std::move(*value) : Scalar();
    }
    // A group is fetched by its name, not by the counter tag kept in `input.tag`.
    case DerivationInput::Kind::Group: {
      std::optional<Scalar> value = message.get_by_name(input.field.name());
      return value ? std::move(*value) : Scalar();
    }
    case DerivationInput::Kind::Unresolved: break;
  }
  return Scalar();
}

// An unbound term, a row of the wrong width, a failed evaluation, a null result and a value the
// field refuses all end as "none". One derivation that cannot be computed thus leaves its field
// out instead of failing the message.
std::optional<Scalar> evaluate_derivation(const Derivation& derivation, const std::vector<Scalar>& values) {
  if (!derivation.bound) return std::nullopt;
  if (!Bound::check_row_width(values.size(), derivation.bound->schema()).ok()) return std::nullopt;
  Result<Scalar> answer = derivation.bound->eval(Scalar::serie(values));
  if (!answer.ok() || answer.value().is_null()) return std::nullopt;
  Scalar value = std::move(answer).value();
  // Decimals of precision 38 and scale 18 are brought to that scale before the field's own
  // conversion. With `qty` at 21, `qty * 2` gives 42, stored as 42 at scale 18. A result with no
  // such form derives nothing.
  if (is_decimal18(derivation.field.dtype())) {
    const std::optional<market::Decimal18> exact = market::decimal_of(value);
    if (!exact) return std::nullopt;
    value = decimal18_scalar(*exact);
  }
  Result<Scalar> canonical = ::tessmar::value::canonical::canonical_for_field(derivation.field, std::move(value));
  if (!canonical.ok() || canonical.value().is_null()) return std::nullopt;
  return std::move(canonical).value();
}

std::vector<Scalar> read_system_inputs(const DerivationPlan& plan, const FixMsg& message) {
  // The vector has full length even though few slots are read, because the bound terms address it
  // by input index.
  std::vector<Scalar> values(plan.inputs.size());
  for (std::uint64_t at : plan.system_dependencies) values[at] = read_input(plan.inputs[at], message);
  return values;
}

namespace {

// The bit of a standard field's tag (as `standard_passes` answers them); 0
// for other tags.
std::uint64_t standard_field_bit(std::uint32_t tag) {
  const auto row = std::lower_bound(kStandardFields.begin(), kStandardFields.end(), tag,
                                    [](const StandardField& f, std::uint32_t t) { return f.tag < t; });
  // The search stops at the first tag not below the one asked for, which may be a neighbour or the
  // end, so equality has to be checked before the row number becomes a bit.
  if (row == kStandardFields.end() || row->tag != tag) return 0;
  return std::uint64_t{1} << (row - kStandardFields.begin());
}

// The batch write; answers whether anything was written (and so settled).
// Entries of the direct pass over the message's own standard registry hold
// their field's canonical value already; `settle_only` when none of their
// tags has replacements either.
Result<bool> write_derived(FixMsg& message, const std::vector<DerivedEntry>& entries, bool canonical_entries = false,
                           bool settle_only = false, std::uint64_t no_child = 0) {
  std::vector<TypedWrite> typed;
  std::vector<RowEdit> edits;
  typed.reserve(entries.size());
  edits.reserve(entries.size());
  const FixRegistry& registry = message.dictionary();
  for (const DerivedEntry& entry : entries) {
    if (entry.tag == kSourceUrl) continue;
    if (canonical_entries && field::has_fixed_slot(entry.tag)) {
      // A typed write lands in its holder, not the row: of its target only
      // the definition matters, which refuses a value that is null for it.
      if (const tessmar::Field* definition = registry.field_by_tag(entry.tag)) {
        if (!::tessmar::value::canonical::is_null_for(definition->dtype(), entry.value)) {
          typed.push_back(TypedWrite{entry.tag, entry.value});
        }
        // Also reached when the value was null for the definition: the entry is dropped and does
        // not fall through to the general path.
        continue;
      }
    }
    if (canonical_entries && (no_child & standard_field_bit(entry.tag)) != 0) {
      // No child answers to the tag: the write appends its definition.
      if (const tessmar::Field* definition = registry.field_by_tag(entry.tag)) {
        RowEdit edit;
        edit.kind = RowEdit::Kind::Append;
        edit.field = *definition;
        edit.field.set_nullable(false);
        if (::tessmar::value::canonical::is_null_for(edit.field.dtype(), entry.value)) continue;
        edit.value = entry.value;
        msg::upsert_entry(edits, std::move(edit));
        continue;
      }
    }
    Result<WriteTarget> target = message.resolve_key(FixKey::tag(entry.tag));
    if (!target.ok()) continue;
    std::uint32_t tag = entry.tag;
    // A standard registry states every standard field under its own tag.
    const auto stated =
        canonical_entries ? std::nullopt : target.value().field.metadata().get_by_key("FIX:tag");
    // The message's dictionary can resolve the tag to a field that states a different one. The
    // stated tag then decides between slot and row, and is why `kSourceUrl` is tested a second
    // time.
    if (stated) {
      const auto parsed = catalog::parse_tag(*stated);
      if (!parsed) continue;
      tag = static_cast<std::uint32_t>(*parsed);
    }
    if (tag == kSourceUrl) continue;
    Result<Scalar> canonical = entry.value;
    if (!canonical_entries) {
      canonical = ::tessmar::value::canonical::canonical_for_field(target.value().field, entry.value);
    } else if (!target.value().field.nullable() &&
               ::tessmar::value::canonical::is_null_for(target.value().field.dtype(), entry.value)) {
      continue;
    }
    if (!canonical.ok()) continue;
    if (field::has_fixed_slot(tag)) {
      typed.push_back(TypedWrite{tag, std::move(canonical).value()});
      continue;
    }
    RowEdit edit;
    edit.kind = target.value().placement == WriteTarget::Placement::Replace ? RowEdit::Kind::Replace
                                                                            : RowEdit::Kind::Append;
    edit.position = target.value().position;
    edit.field = std::move(target.value().field);
    edit.value = std::move(canonical).value();
    msg::upsert_entry(edits, std::move(edit));
  }
  // False tells `enrich_message` that no write has settled the identities.
  if (typed.empty() && edits.empty()) return false;
  if (settle_only) {
    // What `commit_writes` does when no written tag has replacements.
    TM_TRY(message.apply_writes(std::move(typed), std::move(edits)));
    message.derive_identities();
    return true;
  }
  TM_TRY(message.commit_writes(std::move(typed), std::move(edits)));
  return true;
}

}  // namespace

namespace {

// Whether a standard plan's entries write a tag that has replacements.
bool writes_replaced_tag(const DerivationPlan& plan, const std::vector<DerivedEntry>& entries) {
  for (const DerivedEntry& entry : entries) {
    const auto row = std::lower_bound(kStandardDerivations.begin(), kStandardDerivations.end(), entry.tag,
                                      [](const StandardDerivation& r, std::uint32_t tag) { return r.tag < tag; });
    // A tag outside the standard table counts as replaced, which selects the full commit over the
    // shorter settling.
    if (row == kStandardDerivations.end() || row->tag != entry.tag) return true;
    // The shift is applied before the mask. With 8 in `standard_rows_replaced`, row 3 gives 1 and
    // row 2 gives 2 & 1, which is 0.
    if ((plan.standard_rows_replaced >> (row - kStandardDerivations.begin()) & 1u) != 0) return true;
  }
  return false;
}

}  // namespace

Status apply_derived_values(FixMsg& message, const std::vector<DerivedEntry>& entries) {
  // With the default arguments entries are resolved and converted against the message's own
  // dictionary. If none is written, the identities are left as they were.
  TM_TRY(write_derived(message, entries));
  return Status();
}

Result<FixMsg> enrich_message(const FixRegistry& registry, FixMsg message) {
  // A built cell is read with no reference count: every worker reads it.
  std::shared_ptr<const PlanCell> first_build;
  const PlanCell* cell = registry.built_plan_cell();
  if (cell == nullptr) {
    // `first_build` shares ownership of the cell for the rest of the call, while `cell` is a bare
    // pointer into it.
    first_build = plan_of(registry);
    cell = first_build.get();
  }
  if (cell->failure) return Error(err::InvalidRecord{cell->failure->path, cell->failure->reason});
  const DerivationPlan& plan = *cell->plan;
  std::vector<DerivedEntry> entries;
  std::uint64_t no_child = 0;
  if (plan.standard) {
    no_child = standard_passes(message, entries, kMaxStandardPasses);
  } else if (!plan.derivations.empty()) {
    std::vector<Scalar> slots(plan.inputs.size());
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) slots[i] = read_input(plan.inputs[i], message);
    std::vector<std::uint8_t> changed_before(plan.inputs.size(), 0);
    std::vector<std::uint8_t> changed_now(plan.inputs.size(), 0);
    const std::size_t last_sweep = plan.derivations.size();
    // Say 9001 reads 9002, which reads a stated 9003. Sweep 0 finds 9002 still null at 9001 and
    // then fills 9002; sweep 1 fills 9001; sweep 2 obtains nothing and ends the loop. A sweep that
    // continues has filled at least one empty slot, so the bound of one sweep more than there are
    // derivations is enough.
    for (std::size_t sweep = 0; sweep <= last_sweep; ++sweep) {
      bool obtained = false;
      std::fill(changed_now.begin(), changed_now.end(), 0);
      for (const Derivation& derivation : plan.derivations) {
        // A filled slot is left alone, whether the message stated the value or an earlier step
        // derived it.
        if (!slots[derivation.target].is_null()) continue;
        // After the first sweep a derivation is tried again just when something it reads changed
        // in the previous one. A term that reads nothing gets its single chance in sweep 0.
        if (sweep > 0 && std::none_of(derivation.dependencies.begin(), derivation.dependencies.end(),
                                      [&](std::uint64_t at) { return changed_before[at] != 0; })) {
          continue;
        }
        const bool any_input = std::any_of(derivation.dependencies.begin(), derivation.dependencies.end(),
                                           [&](std::uint64_t at) { return !slots[at].is_null(); });
        // `coalesce(source, 'none')` yields its stored default `none` when `source` is null, and
        // is evaluated when `source` holds a value.
        std::optional<Scalar> value = any_input ? evaluate_derivation(derivation, slots) : derivation.default_value;
        if (!value) continue;
        // The slot takes a copy before the value is moved into the entry. Derivations later in
        // this same sweep already see it.
        slots[derivation.target] = *value;
        changed_now[derivation.target] = 1;
        if (entries.empty()) entries.reserve(plan.derivations.size());
        entries.push_back(DerivedEntry{derivation.tag, std::move(*value)});
        obtained = true;
      }
      if (!obtained) break;
      std::swap(changed_before, changed_now);
    }
  }
  bool settled = false;
  if (!entries.empty()) {
    // The shortcuts rest on entries being canonical for the message's own definitions, so the
    // registries are compared by address, not by content. With another registry the entries go
    // through full resolution and conversion.
    const bool own_standard = plan.standard && &registry == &message.dictionary();
    TM_ASSIGN_OR_RETURN(settled, write_derived(message, entries, own_standard,
                                               own_standard && !writes_replaced_tag(plan, entries),
                                               own_standard ? no_child : 0));
  }
  // A written batch settled the identities as it committed.
  if (!settled) message.derive_identities();
  return message;
}

}  // namespace tessmar::fix::enrich
