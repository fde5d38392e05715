// Registering scalar field definitions: which stored slot an arrival meets,
// and whether it is skipped, filed beside a holder, or merged.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/definition_merge.h"
#include "fix/document.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "fix/registry_edit.h"
#include "fix/registry_internal.h"
#include "log/log.h"
#include "metadata/metadata.h"
#include "string/loose.h"

namespace tessmar::fix::registry {
namespace {


// The alternate tags of "FIX:tags", a compact JSON array of numbers, in document order.
}  // namespace

// Decides which slot an arriving scalar definition lands in and keeps the lookup indexes in step
// with the slots. add_scalar_field picks the route: a matching identity goes to update_scalar, a
// known name under an unheld tag to merge_into_named, and the rest to insert_scalar. Each route
// passes the finished field through check_free_identity before storing it, and replace_definition
// does the swap when the slot is occupied. Code sets and aliases may be written before a later
// step fails, so a caller that wants all or nothing passes a copy, as update does for scalars.
Result<std::vector<std::uint32_t>> read_alternate_tags(const tessmar::Field& field) {
  TM_ASSIGN_OR_RETURN(const std::vector<std::int32_t> read, document::read_tags(field));
  return std::vector<std::uint32_t>(read.begin(), read.end());
}

// The entries of a stored "FIX:names" document.
std::vector<std::string> read_alias_names(const tessmar::Field& field) {
  std::vector<std::string> names;
  const auto document = field.metadata().get_property(edit::fix_space(), "names");
  // The size test comes first so that size() - 2 below cannot wrap. A missing or unbracketed
  // document counts as no aliases, not as an error, and "[]" leaves an empty item list.
  if (!document || document->size() < 2 || document->front() != '[' || document->back() != ']') return names;
  const std::string_view items = document->substr(1, document->size() - 2);
  std::size_t cursor = 0;
  while (auto item = document::next_quoted_item(items, cursor)) names.emplace_back(*item);
  return names;
}

namespace {

// Tests the main tag as well as the alternates, so a field's own tag never gets listed among its
// alternates: with first 10 and tags 11 and 12, all three count as listed.
bool tag_listed(std::uint32_t tag, std::uint32_t first, std::span<const std::uint32_t> tags) {
  return tag == first || std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// False when nothing changed at all, as well as when name, type or nullability differ. The
// same_block test settles shared metadata before the full comparison is needed.
bool differs_only_in_metadata(const tessmar::Field& stored, const tessmar::Field& arriving) {
  return stored.name() == arriving.name() && stored.dtype() == arriving.dtype() &&
         stored.nullable() == arriving.nullable() && !stored.metadata().same_block(arriving.metadata()) &&
         !(stored.metadata() == arriving.metadata());
}

const tessmar::Field* holder_of(const FixRegistry& registry, const Index<std::uint32_t, Mix32>& index,
                                std::uint32_t key, std::optional<std::uint32_t> excluded) {
  const auto found = index.find(key);
  // An empty excluded equals no slot, so an insert conflicts with whoever holds the key, while an
  // update that passes its own slot does not conflict with itself. A slot beyond the fields counts
  // as unheld.
  if (found == index.end() || found->second == excluded || found->second >= registry.fields.size()) return nullptr;
  return &registry.fields[found->second];
}

const tessmar::Field* holder_of(const FixRegistry& registry, const Index<std::uint64_t, Mix64>& index,
                                std::uint64_t key, std::optional<std::uint32_t> excluded) {
  const auto found = index.find(key);
  if (found == index.end() || found->second == excluded || found->second >= registry.fields.size()) return nullptr;
  return &registry.fields[found->second];
}

// Folds the arrival's code set into the stored field's when the two name different sets.
Status reconcile_codeset(FixRegistry& registry, std::uint32_t slot, const tessmar::Field& arriving) {
  const auto stored_name = registry.fields[slot].metadata().get_property(edit::fix_space(), "codeset");
  const auto arriving_name = arriving.metadata().get_property(edit::fix_space(), "codeset");
  // Nothing to fold when either side names no code set, or when both names match loosely and so
  // mean the same set.
  if (!stored_name || !arriving_name || string::names_match_loosely(*stored_name, *arriving_name)) return ok_status();
  // An arriving name with no document in this registry brings no codes to fold, which is not an
  // error.
  if (registry.codeset(*arriving_name) == nullptr) return ok_status();
  TM_ASSIGN_OR_RETURN(const std::optional<std::string> merged,
                      codes::merge_codeset_documents(registry.codeset(*stored_name), *registry.codeset(*arriving_name)));
  if (!merged) return ok_status();
  TM_TRY(codes::guard_msgcat_codeset(*stored_name, *merged));
  // The union is filed under the stored field's code set name; the arriving set keeps its own
  // entry. The caches are dropped before the sync so that it does not work from the replaced text.
  registry.codesets.insert_or_assign(std::string(*stored_name), std::make_shared<const std::string>(*merged));
  registry.invalidate_caches();
  return sync_field_codesets(registry);
}

}  // namespace

// Gives the key part of a conflict message: tag 66 with text Foo reads "identity 66 Foo", and an
// alternate tag shows only its number. Alias breaks out to the last return, which leaves a return
// on each path.
std::string HeldKey::display() const {
  switch (kind) {
    case Kind::Identity:
      return "identity " + std::to_string(tag) + " " + text;
    case Kind::AlternateTag:
      return "alternate tag " + std::to_string(tag);
    case Kind::Name:
      return "name " + text;
    case Kind::Alias:
      break;
  }
  return "alias " + text;
}

Error held_key_conflict(const HeldKey& key, const tessmar::Field& arriving, const tessmar::Field& holder) {
  return Error::conflict("fix field", "fix field",
                         key.display() + " of " + std::string(arriving.name()) + ", held by " +
                             std::string(holder.name()));
}

Error datatype_error(const tessmar::Field& stored, std::uint32_t tag, const tessmar::Field& arriving) {
  return err::InvalidRecord{std::string(arriving.name()), "expected the datatype " + stored.dtype().display() +
                                                              " stored for " + std::to_string(tag) + ", got " +
                                                              arriving.dtype().display()};
}

// Finds the slot that already holds this very field. A hit on the id alone is not enough: the slot
// must be live, carry the same tag and have a loosely matching name, otherwise the arrival is
// treated as a different field.
std::optional<std::uint32_t> scalar_arrival(const FixRegistry& registry, std::uint32_t tag, std::uint32_t id,
                                            std::string_view name) {
  const auto found = registry.id_index.find(id);
  if (found == registry.id_index.end()) return std::nullopt;
  const std::uint32_t slot = found->second;
  if (slot >= registry.fields.size() || slot >= registry.slot_keys.size()) return std::nullopt;
  const SlotKey& key = registry.slot_keys[slot];
  if (!key.live || key.tag != tag || !string::names_match_loosely(registry.fields[slot].name(), name)) {
    return std::nullopt;
  }
  return slot;
}

namespace {

// A tag is a number, kept in the one text every reference to it is written
// in: "066" is filed as "66", so a registry written out reads back equal.
Status canonical_tag(tessmar::Field& field, std::uint32_t tag) {
  const auto text = field.metadata().get_property(edit::fix_space(), "tag");
  // A missing text or another spelling of the same number both fall through to set_tag; only an
  // exact match avoids the rewrite.
  if (text && *text == std::to_string(tag)) return ok_status();
  return fix::field::set_tag(field, tag);
}

}  // namespace

// The order of the tests decides the outcome: identity first, then the tag, then the name. An
// arrival whose tag is held under another name is therefore added even if its name is also known
// elsewhere.
Result<FoldOutcome> add_scalar_field(FixRegistry& registry, tessmar::Field field) {
  if (const auto text = field.metadata().get_property(edit::fix_space(), "tag")) {
    const auto tag = catalog::parse_tag(*text);
    // Tags that own_tag claims are skipped before any other check of the field. A text that
    // parse_tag cannot read is not skipped but goes on to field_tag.
    if (tag && edit::own_tag(static_cast<std::uint32_t>(*tag))) return FoldOutcome::Skipped;
  }
  TM_ASSIGN_OR_RETURN(const auto keys, field_tag(field));
  const auto [tag, id] = keys;
  if (scalar_arrival(registry, tag, id, field.name())) {
    TM_TRY(update_scalar(registry, std::move(field)));
    return FoldOutcome::Merged;
  }
  if (registry.tag_index.contains(tag)) {
    TM_TRY(insert_scalar(registry, std::move(field)));
    return FoldOutcome::Added;
  }
  // The stored name is tried before the alias, so a field that bears the name wins over one that
  // merely lists it. The field is moved at most once, because a match returns at once.
  for (const auto& [matched, slot] : {registry.name_slot(field.name()), registry.alias_slot(field.name())}) {
    if (matched) {
      TM_TRY(merge_into_named(registry, slot, std::move(field)));
      return FoldOutcome::Merged;
    }
  }
  TM_TRY(insert_scalar(registry, std::move(field)));
  return FoldOutcome::Added;
}

// Returns the definition it displaced, or an empty optional when it appended a new slot. Arrivals
// from add_scalar_field take the appending path, since that function has already sent a matching
// identity to update_scalar.
Result<std::optional<tessmar::Field>> insert_scalar(FixRegistry& registry, tessmar::Field field) {
  TM_TRY(check_definition(registry, DefinitionKind::Field, field));
  TM_ASSIGN_OR_RETURN(const auto keys, field_tag(field));
  const auto [tag, id] = keys;
  TM_TRY(canonical_tag(field, tag));
  TM_ASSIGN_OR_RETURN(const std::vector<std::uint32_t> alternates, read_alternate_tags(field));
  const std::optional<std::uint32_t> same = scalar_arrival(registry, tag, id, field.name());
  // Conflicts are looked for before the first write, with the field's own slot exempt when it is
  // being replaced.
  TM_TRY(check_free_identity(registry, field, tag, id, alternates, same));
  if (same) {
    // The stored spelling of the name survives, even when the arrival matched it only loosely.
    field.set_name(registry.fields[*same].small_name());
    TM_ASSIGN_OR_RETURN(tessmar::Field previous, replace_definition(registry, *same, std::move(field), tag));
    return std::optional<tessmar::Field>(std::move(previous));
  }
  // The tag already belongs to another field, so that holder also learns the new name as an alias
  // before the newcomer gets its own slot.
  if (const auto holder = registry.tag_index.find(tag); holder != registry.tag_index.end()) {
    TM_TRY(add_alias(registry, holder->second, field.name()));
  }
  // Taken before the push, so it is the index of the new last element: with three fields stored,
  // the newcomer gets slot 3.
  const auto slot = static_cast<std::uint32_t>(registry.fields.size());
  registry.fields.push_back(std::move(field));
  index_definition(registry, slot);
  if (tag == 35) TM_TRY(sync_field_codesets(registry));
  return std::optional<tessmar::Field>();
}

// Merges an arrival into the slot with its identity, and fails as absent if there is none. The
// result keeps the stored name but takes the arrival's nullability, unlike merge_into_named, which
// keeps the stored one.
Status update_scalar(FixRegistry& registry, tessmar::Field field) {
  TM_TRY(check_definition(registry, DefinitionKind::Field, field));
  TM_ASSIGN_OR_RETURN(const auto keys, field_tag(field));
  const auto [tag, id] = keys;
  const std::optional<std::uint32_t> slot = scalar_arrival(registry, tag, id, field.name());
  if (!slot) return Error::absent("fix field", "identifier " + std::to_string(id));
  TM_TRY(reconcile_codeset(registry, *slot, field));
  // Bound after reconcile_codeset, which may change the registry, so the merge starts from the
  // field as that step left it.
  const tessmar::Field& stored = registry.fields[*slot];
  if (!(stored.dtype() == field.dtype())) return datatype_error(stored, tag, field);
  TM_ASSIGN_OR_RETURN(FieldMetadata metadata, FieldMetadata::merge(field.metadata(), stored.metadata()));
  tessmar::Field merged(stored.small_name(), field.dtype(), field.nullable(), std::move(metadata));
  TM_TRY(canonical_tag(merged, tag));
  TM_TRY(fix::field::stated_counter(merged));
  TM_ASSIGN_OR_RETURN(merged, fix::field::normalize_definition(merged, stored));
  TM_ASSIGN_OR_RETURN(const std::vector<std::uint32_t> alternates, read_alternate_tags(merged));
  // Run on the merged field, not the arrival, because the merge can bring in alternate tags and
  // aliases from either side; its own slot is exempt.
  TM_TRY(check_free_identity(registry, merged, tag, id, alternates, *slot));
  TM_TRY(replace_definition(registry, *slot, std::move(merged), tag));
  return ok_status();
}

// Folds an arrival with a known name but another tag into that name's slot. The stored tag, name
// and nullability stay, and the arrival's tag and name live on as an alternate tag and an alias
// where they are free.
Status merge_into_named(FixRegistry& registry, std::uint32_t slot, tessmar::Field field) {
  TM_TRY(check_definition(registry, DefinitionKind::Field, field));
  TM_ASSIGN_OR_RETURN(const auto arriving_keys, field_tag(field));
  const std::uint32_t arriving_tag = arriving_keys.first;
  TM_TRY(reconcile_codeset(registry, slot, field));
  const tessmar::Field& stored = registry.fields[slot];
  TM_ASSIGN_OR_RETURN(const auto stored_keys, field_tag(stored));
  const auto [tag, id] = stored_keys;
  if (!(stored.dtype() == field.dtype())) return datatype_error(stored, tag, field);

  TM_ASSIGN_OR_RETURN(FieldMetadata metadata, FieldMetadata::merge(field.metadata(), stored.metadata()));
  tessmar::Field merged(stored.small_name(), field.dtype(), stored.nullable(), std::move(metadata));
  // Puts the stored tag back, since the metadata merge also had the arrival's tag as input.
  TM_TRY(fix::field::set_tag(merged, tag));
  TM_TRY(fix::field::stated_counter(merged));
  TM_ASSIGN_OR_RETURN(merged, fix::field::normalize_definition(merged, stored));

  // Stored alternates come first, then the arrival's, then its main tag, without repeats. With
  // stored tag 10 and alternate 11, an arrival of tag 12 with alternates 11 and 13 gives 11, 13,
  // 12.
  TM_ASSIGN_OR_RETURN(std::vector<std::uint32_t> tags, read_alternate_tags(stored));
  TM_ASSIGN_OR_RETURN(const std::vector<std::uint32_t> arriving_tags, read_alternate_tags(field));
  for (std::uint32_t t : arriving_tags) {
    if (!tag_listed(t, tag, tags)) tags.push_back(t);
  }
  const auto holder = registry.field_index_by_tag(arriving_tag);
  // A tag that another slot answers to is left there and only logged; the rest of the merge goes
  // on. Listing it here as well would make two fields claim one tag.
  if (holder && *holder != slot) {
    TM_LOG(Debug, edit::kLogTarget,
           "tag " + std::to_string(arriving_tag) + " of " + std::string(field.name()) + " stays with " +
               std::string(registry.fields[*holder].name()));
  } else if (!tag_listed(arriving_tag, tag, tags)) {
    tags.push_back(arriving_tag);
  }

  std::vector<std::string> names = read_alias_names(stored);
  std::vector<std::string> arriving_names = read_alias_names(field);
  // The arrival's own name goes ahead of its aliases and is filtered like them, so a spelling that
  // loosely matches the stored name adds nothing.
  arriving_names.insert(arriving_names.begin(), std::string(field.name()));
  for (std::string& name : arriving_names) {
    const bool listed = string::names_match_loosely(name, stored.name()) ||
                        std::any_of(names.begin(), names.end(),
                                    [&](const std::string& held) { return string::names_match_loosely(held, name); });
    // The list grows while the loop reads it, so repeats within the arrival are dropped too, not
    // just those already stored.
    if (!listed) names.push_back(std::move(name));
  }
  TM_TRY(fix::field::set_tags(merged, std::vector<std::int32_t>(tags.begin(), tags.end())));
  TM_TRY(fix::field::set_names(merged, names));
  TM_ASSIGN_OR_RETURN(const std::vector<std::uint32_t> alternates, read_alternate_tags(merged));
  // The check uses the alternates read back from the merged field, so it judges what will be
  // stored and not the working list.
  TM_TRY(check_free_identity(registry, merged, tag, id, alternates, slot));
  TM_TRY(replace_definition(registry, slot, std::move(merged), tag));
  return ok_status();
}

// Refuses a definition whose identity, name, alternate tags or aliases are held by a slot other
// than the excluded one. It reports the first clash in that order and changes nothing.
Status check_free_identity(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t tag,
                           std::uint32_t id, std::span<const std::uint32_t> alternates,
                           std::optional<std::uint32_t> excluded) {
  using Kind = HeldKey::Kind;
  if (const tessmar::Field* holder = holder_of(registry, registry.id_index, id, excluded)) {
    return held_key_conflict({Kind::Identity, tag, std::string(field.name())}, field, *holder);
  }
  // Names and aliases are hashed with different seeds and looked up in different indexes, so each
  // lookup must pair its own seed with its own index.
  if (const tessmar::Field* holder =
          holder_of(registry, registry.name_index, folded_name_hash(field.name(), kNameSeed), excluded)) {
    return held_key_conflict({Kind::Name, 0, std::string(field.name())}, field, *holder);
  }
  for (std::uint32_t alternate : alternates) {
    // The exempt slot plays no part in this test: a Map or SortedMap group counting by this tag
    // blocks it in any case. A counter of another type goes on to the ordinary holder check.
    const tessmar::Field* group = registry.field_by_counter(alternate);
    if (group != nullptr &&
        (group->dtype().tag() == DataTypeTag::Map || group->dtype().tag() == DataTypeTag::SortedMap)) {
      return Error::conflict("a scalar alternate tag free of Map group counters", "Map group",
                             std::string(field.name()) + ": alternate tag " + std::to_string(alternate) +
                                 " belongs to " + std::string(group->name()));
    }
    if (const tessmar::Field* holder = holder_of(registry, registry.alternate_tag_index, alternate, excluded)) {
      return held_key_conflict({Kind::AlternateTag, alternate, {}}, field, *holder);
    }
  }
  for (const std::string& alias : read_alias_names(field)) {
    if (const tessmar::Field* holder =
            holder_of(registry, registry.alias_index, folded_name_hash(alias, kAliasSeed), excluded)) {
      return held_key_conflict({Kind::Alias, 0, alias}, field, *holder);
    }
  }
  return ok_status();
}

// Makes the slot answer to one more name. A name it already answers to, or one that another slot
// holds as an alias, leaves it unchanged and still succeeds.
Status add_alias(FixRegistry& registry, std::uint32_t slot, std::string_view name) {
  const tessmar::Field& stored = registry.fields[slot];
  std::vector<std::string> names = read_alias_names(stored);
  if (string::names_match_loosely(stored.name(), name) ||
      std::any_of(names.begin(), names.end(),
                  [&](const std::string& held) { return string::names_match_loosely(held, name); })) {
    return ok_status();
  }
  if (const auto [matched, other] = registry.alias_slot(name); matched && other != slot) {
    TM_LOG(Debug, edit::kLogTarget,
           "alias " + std::string(name) + " of " + std::string(stored.name()) + " stays with " +
               std::string(registry.fields[other].name()));
    return ok_status();
  }
  names.emplace_back(name);
  // The edit is made on a copy, so the slot still holds the old definition when replace_definition
  // compares and unindexes it.
  tessmar::Field renamed = stored;
  TM_TRY(fix::field::set_names(renamed, names));
  TM_TRY(replace_definition(registry, slot, std::move(renamed), registry.slot_keys[slot].tag));
  return ok_status();
}

Result<tessmar::Field> replace_definition(FixRegistry& registry, std::uint32_t slot, tessmar::Field field,
                                          std::uint32_t tag) {
  // Must be worked out before the exchange, while the slot still holds the old definition to
  // compare with.
  const bool relink = differs_only_in_metadata(registry.fields[slot], field);
  // The registry is checked before the swap, so a failure here returns with the slot and its
  // indexes unchanged.
  if (relink) TM_TRY(check_definitions(registry));
  // Unindexing runs while the old definition is in the slot and indexing after the new one is in.
  // Swapping first would leave the old keys with no definition behind them to derive them from.
  unindex_definition(registry, slot, slot);
  tessmar::Field previous = std::exchange(registry.fields[slot], std::move(field));
  index_definition(registry, slot);
  if (relink) TM_TRY(relink_definitions(registry));
  if (tag == 35) TM_TRY(sync_field_codesets(registry));
  return previous;
}

Status update(FixRegistry& registry, tessmar::Field field) {
  TM_ASSIGN_OR_RETURN(const DefinitionKind kind, catalog::shape_kind(field));
  // Components and groups go to update_definition on the registry itself; the copy below covers
  // only the scalar route.
  if (kind != DefinitionKind::Field) {
    TM_TRY(update_definition(registry, kind, std::move(field)));
    return ok_status();
  }
  FixRegistry copy(registry);
  TM_TRY(update_scalar(copy, std::move(field)));
  // The scalar step checks only the keys of the field it changed, so the whole copy is checked
  // before it replaces the registry.
  TM_TRY(check_definitions(copy));
  registry = std::move(copy);
  return ok_status();
}

}  // namespace tessmar::fix::registry
