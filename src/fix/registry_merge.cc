// The lenient doors of a FIX registry: copy, fold, validate, adopt.
#include "fix/registry_merge.h"

#include <string>
#include <vector>

#include "fix/codes.h"
#include "fix/registry_internal.h"
#include "log/log.h"

namespace tessmar::fix::registry {
namespace {

// Routes each arriving definition by its shape, plain scalars to add_scalar_field and components
// or groups to add_definition, and tallies the outcomes for the log. fold_field and merge_from
// write straight into the registry they are given and can stop halfway on an error, so add_fields
// and merge_with hand them a private copy and move it back only on success. A dictionary merge
// runs in stages, code sets before the scalars and scalars before the named definitions, with
// linking and the whole check last.
void log_counts(const FoldCounts& counts) {
  TM_LOG(Debug, edit::kLogTarget,
         "added " + std::to_string(counts.added) + " and merged " + std::to_string(counts.merged) +
             " fix field definitions");
}

void count(FoldCounts& counts, FoldOutcome outcome) {
  if (outcome == FoldOutcome::Added) ++counts.added;
  if (outcome == FoldOutcome::Merged) ++counts.merged;
}

}  // namespace

Result<FoldOutcome> fold_field(FixRegistry& registry, tessmar::Field field) {
  TM_ASSIGN_OR_RETURN(const DefinitionKind kind, catalog::shape_kind(field));
  if (kind == DefinitionKind::Field) return add_scalar_field(registry, std::move(field));
  TM_ASSIGN_OR_RETURN(const bool added, add_definition(registry, kind, std::move(field)));
  return added ? FoldOutcome::Added : FoldOutcome::Merged;
}

Result<FoldOutcome> add_field(FixRegistry& registry, tessmar::Field field) {
  TM_ASSIGN_OR_RETURN(const DefinitionKind kind, catalog::shape_kind(field));
  FixRegistry copy(registry);
  if (kind == DefinitionKind::Field) {
    TM_ASSIGN_OR_RETURN(const FoldOutcome outcome, add_scalar_field(copy, std::move(field)));
    TM_TRY(check_definitions(copy));
    registry = std::move(copy);
    return outcome;
  }
  // The definition route validates what it changed.
  TM_ASSIGN_OR_RETURN(const bool added, add_definition(copy, kind, std::move(field)));
  registry = std::move(copy);
  return added ? FoldOutcome::Added : FoldOutcome::Merged;
}

Result<FoldCounts> add_fields(FixRegistry& registry, std::span<const tessmar::Field> fields) {
  FixRegistry copy(registry);
  FoldCounts counts;
  for (const tessmar::Field& field : fields) {
    TM_ASSIGN_OR_RETURN(const FoldOutcome outcome, fold_field(copy, field));
    count(counts, outcome);
  }
  // Logged before the whole check, so these counts can appear for a batch that check_definitions
  // then refuses.
  log_counts(counts);
  TM_TRY(check_definitions(copy));
  registry = std::move(copy);
  return counts;
}

Result<FoldCounts> merge_from(FixRegistry& target, const FixRegistry& source) {
  // The source is checked before the first write, so a bad source leaves even the target given
  // here untouched.
  TM_TRY(check_definitions(source));
  for (const auto& [key, text] : source.codesets) {
    if (!text) continue;
    const auto held = target.codesets.find(key);
    // A key that is missing or holds a null document takes the source's pointer as it is; merging
    // is only for two real, differing texts.
    if (held == target.codesets.end() || !held->second) {
      target.codesets.insert_or_assign(key, text);
      continue;
    }
    if (*held->second == *text) continue;
    TM_ASSIGN_OR_RETURN(std::optional<std::string> merged, codes::merge_codeset_documents(held->second.get(), *text));
    if (!merged) continue;
    TM_TRY(codes::guard_msgcat_codeset(key, std::string_view(*merged)));
    // The entry gets a new string instead of an edit in place, so a registry still sharing the old
    // document keeps its text.
    held->second = std::make_shared<const std::string>(std::move(*merged));
  }
  target.invalidate_caches();
  TM_TRY(sync_field_codesets(target));

  FoldCounts counts;
  for (std::uint32_t slot : source.field_order) {
    if (!source.slot_keys[slot].live) continue;
    TM_ASSIGN_OR_RETURN(const FoldOutcome outcome, fold_field(target, source.fields[slot]));
    count(counts, outcome);
  }
  log_counts(counts);

  TM_ASSIGN_OR_RETURN(NamedDefinitions named, named_definitions(target));
  // Holds pointers into the source catalog, which stays unmodified here. If the source has A,
  // already in the target, and then B, which is new, B is folded in the loop and A waits for the
  // second pass.
  std::vector<std::pair<DefinitionKind, const tessmar::Field*>> held_back;
  for (const DefinitionKind kind : {DefinitionKind::Component, DefinitionKind::Group}) {
    const auto [first, last] = source.catalog.kind_range(kind);
    for (std::size_t at = first; at < last; ++at) {
      const tessmar::Field& definition = source.catalog.entries[source.catalog.entry_order[at]].field;
      if (named.lookup(kind, definition.name())) {
        held_back.emplace_back(kind, &definition);
      } else {
        TM_TRY(fold_definition(target, named, kind, definition));
      }
    }
  }
  for (const auto& [kind, definition] : held_back) TM_TRY(fold_definition(target, named, kind, *definition));
  TM_TRY(link_definitions(target, std::move(named.definitions)));
  TM_TRY(check_definitions(target));
  return counts;
}

Result<FoldCounts> merge_with(FixRegistry& target, const FixRegistry& source) {
  FixRegistry copy(target);
  TM_ASSIGN_OR_RETURN(const FoldCounts counts, merge_from(copy, source));
  target = std::move(copy);
  return counts;
}

}  // namespace tessmar::fix::registry
