// Filing a definition by its shape, the tags of named definitions, and the
// rules every definition and the whole registry satisfy.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>

#include "expression/term.h"
#include "fix/catalog.h"
#include "fix/definition.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "fix/idmap.h"
#include "fix/registry_edit.h"
#include "fix/registry_internal.h"
#include "metadata/metadata.h"
#include "string/borrowed_text.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix::registry {
namespace {

// Folds A to Z and leaves other bytes alone, so the result does not depend on the locale and
// multi-byte text passes through unchanged: 'Q' is 81, 81 - 65 + 97 = 113, which is 'q'.
char lower_ascii_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first, because this form of std::equal reads as many bytes from b as a
// holds.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii_byte(x) == lower_ascii_byte(y); });
}

// The tag map of the whole-registry check is keyed per check: nothing observable
// depends on where a tag lands.
struct KeyedTagHash {
  std::uint64_t key = 0;
  // The key is mixed into the tag before hashing, so the bucket a tag lands in differs between
  // checks that draw different keys.
  std::size_t operator()(std::uint32_t tag) const noexcept { return static_cast<std::size_t>(mix64(tag ^ key)); }
  static KeyedTagHash random() { return KeyedTagHash{KeyedTextHash::random().k0}; }
};

// A stated tag read as a general signed integer: tag_in_use counts "+7" as 7.
std::optional<std::int64_t> stated_integer(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so a single plus is dropped by hand;
  // "++7" still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "12a" stops at the 'a' and gives nothing, as do an empty
  // text and a number beyond 64 bits.
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The Map group a name reaches under kind group.
const tessmar::Field* map_group_named(const FixRegistry& registry, std::string_view name) {
  const auto found = registry.catalog.lookup_folded(DefinitionKind::Group, name);
  // A hit whose first flag is false counts as no holder here, whereas passed_members_for_new
  // treats either kind of hit as a name already in use.
  if (!found || !found->first) return nullptr;
  const tessmar::Field& group = registry.catalog.entries[found->second].field;
  // A group of another shape yields null, so a list group with the same name does not block a
  // scalar field.
  return edit::map_shaped(group.dtype()) ? &group : nullptr;
}

// Finds the Map group through its counter tag; null covers both an unknown counter and a group
// that is not Map shaped.
const tessmar::Field* map_group_counting(const FixRegistry& registry, std::uint32_t tag) {
  const tessmar::Field* group = registry.field_by_counter(tag);
  return group != nullptr && edit::map_shaped(group->dtype()) ? group : nullptr;
}

std::string conflict_detail(std::string_view name, std::string_view middle, std::string_view holder) {
  return std::string(name) + ": " + std::string(middle) + std::string(holder);
}

// Walks the idmap entries one by one and stops at the first role stated on a field other than tag
// 448. A field without the property passes at once, and a malformed entry returns the reader's own
// error.
Status check_idmap(const tessmar::Field& field) {
  const auto text = field.metadata().get_property(edit::fix_space(), "idmap");
  if (!text) return ok_status();
  TM_ASSIGN_OR_RETURN(const auto tag, fix::field::stated_tag(field));
  document::ReaderState state{*text};
  while (true) {
    TM_ASSIGN_OR_RETURN(const std::optional<idmap::IdMapKey> record, idmap::next_entry(state));
    if (!record) return ok_status();
    // An empty tag also compares unequal to 448, so a role on an untagged field is refused too.
    if (record->role && tag != 448u) {
      return fix::field::metadata_value_error(
          "FIX:idmap", "expected a role only on PartyID(448), " + std::string(field.name()) + " states one");
    }
  }
}

// Holds scalars and Map groups apart in name and in tag. check_map_group tests the same rule from
// the group's side, so the clash is found whichever of the two is filed first.
Status check_scalar(const FixRegistry& registry, const tessmar::Field& field) {
  if (const tessmar::Field* group = map_group_named(registry, field.name())) {
    return Error::conflict("a scalar field name free of canonical Map group names", "Map group",
                           conflict_detail(field.name(), "canonical name belongs to ", group->name()));
  }
  // An unreadable tag is an error here, while an absent one skips the counter test and passes.
  TM_ASSIGN_OR_RETURN(const auto tag, fix::field::stated_tag(field));
  if (tag) {
    if (const tessmar::Field* group = map_group_counting(registry, *tag)) {
      return Error::conflict("a scalar field tag free of Map group counters", "Map group",
                             conflict_detail(field.name(), "tag belongs to ", group->name()));
    }
  }
  return ok_status();
}

// A Map group has no separate scalar field as its counter: it carries tag and counter itself, and
// both must be the same number from the reserved range. The name, the number and the other Map
// groups are then checked for clashes, in that order.
Status check_map_group(const FixRegistry& registry, const tessmar::Field& group) {
  const auto tag_text = group.metadata().get_property(edit::fix_space(), "tag");
  if (!tag_text) return Error::absent("FIX:tag", group.name());
  const auto counter_text = group.metadata().get_property(edit::fix_space(), "counter");
  if (!counter_text) return Error::absent("FIX:counter", group.name());
  const auto tag = catalog::parse_tag(*tag_text);
  const auto counter = catalog::parse_tag(*counter_text);
  // The null tests have to stay in front, since the comparison and the range test dereference both
  // parsed values.
  if (!tag || !counter || *tag != *counter || !edit::own_tag(static_cast<std::uint32_t>(*tag))) {
    return edit::record_error(group.name(), "expected equal fix:tag and fix:counter in the crate's reserved range, got FIX:tag=" +
                                            std::string(*tag_text) + ", fix:counter=" + std::string(*counter_text));
  }
  // A scalar can hold the name either as its own or as an alias, so both lookups are tried; slot
  // is read only when matched is set.
  for (const auto& [matched, slot] : {registry.name_slot(group.name()), registry.alias_slot(group.name())}) {
    if (matched) {
      return Error::conflict("a Map group name free of canonical scalar names", "scalar field",
                             conflict_detail(group.name(), "canonical name belongs to ", registry.fields[slot].name()));
    }
  }
  const auto shared = static_cast<std::uint32_t>(*counter);
  // The slot is compared with the size of the field list before it is used, so an index entry
  // pointing past the end counts as no holder.
  if (const auto holder = registry.tag_index.find(shared);
      holder != registry.tag_index.end() && holder->second < registry.fields.size()) {
    return Error::conflict("a Map group counter free of scalar fields", "scalar field",
                           std::string(group.name()) + ": tag " + std::to_string(shared) + " belongs to " +
                               std::string(registry.fields[holder->second].name()));
  }
  for (std::uint32_t position : registry.catalog.entry_order) {
    const CatalogEntry& entry = registry.catalog.entries[position];
    // The entry with the group's own name is skipped, otherwise filing the group again, or
    // checking the whole registry, would make it conflict with itself.
    if (entry.kind != DefinitionKind::Group || !edit::map_shaped(entry.field.dtype()) || entry.field.name() == group.name()) {
      continue;
    }
    const auto other = fix::field::stated_counter(entry.field);
    // An entry whose counter cannot be read is passed over here; check_definition_with reports it
    // when that entry is checked itself.
    if (other.ok() && *other == shared) {
      return Error::conflict("one Map group per counter", "another group",
                             std::string(group.name()) + ": counter " + std::to_string(shared) + " belongs to " +
                                 std::string(entry.field.name()));
    }
  }
  return ok_status();
}

Status check_group(const FixRegistry& registry, const tessmar::Field& group) {
  const auto counter_text = group.metadata().get_property(edit::fix_space(), "counter");
  if (!counter_text) return Error::absent("FIX:counter", group.name());
  // A group that is not Map shaped needs its counter filed as an int32 field of its own. Map
  // groups skip this step because check_map_group has settled their counter before check_group
  // runs.
  if (!edit::map_shaped(group.dtype())) {
    TM_ASSIGN_OR_RETURN(const auto counter, fix::field::stated_counter(group));
    const tessmar::Field* holder = registry.field_by_tag(*counter);
    if (holder == nullptr) return Error::absent("fix field", "tag " + std::to_string(*counter));
    if (holder->dtype().tag() != DataTypeTag::Int32) {
      return edit::record_error(holder->name(),
                            text::display::expected_got("an int32 repeating-group counter", holder->dtype())); 
    }
  }
  if (const auto component = group.metadata().get_property(edit::fix_space(), "component")) {
    // The repeated record sits in a different place in each shape: the entries of a Map, the item
    // of a list.
    const tessmar::Field& item = edit::map_shaped(group.dtype()) ? group.dtype().entries() : group.dtype().item();
    // Two optionals are compared, so an item with no component reference differs from a group that
    // has one and is refused.
    if (item.metadata().get_property(edit::fix_space(), "component") != component) {
      return Error::conflict("the group's component reference on its item", "a different or absent item reference",
                             group.name());
    }
  }
  return ok_status();
}

// Whether a reference member and its target agree in the metadata they
// compare by: the marker left out, and a component's or group's own tag,
// which stays with the target. Both sorted runs are walked side by side,
// skipping those keys, so neither map is copied (every member of every
// definition filed is checked).
bool same_compared_metadata(const tessmar::Field& member, const tessmar::Field& target, DefinitionKind kind) {
  // Shared storage means equal contents, which spares the walk for members that still hold their
  // target's own block.
  if (member.metadata().same_block(target.metadata())) return true;
  // The keys are parsed once, on first use, into the form the metadata maps store, so the walk
  // compares plain strings.
  static const std::array<std::string, 4> kLeftOut = [] {
    std::array<std::string, 4> keys;
    const std::string_view spelled[] = {"FIX:field", "FIX:group", "FIX:component", "FIX:tag"};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = std::string(metadata::parse_property_key(spelled[i]).view());
    return keys;
  }();
  // FIX:tag is last in the array so that the range can end before it. A member referencing a field
  // is compared with its tag included (3 keys left out), one referencing a component or group
  // without it (4 left out).
  const auto left_out_end = kLeftOut.begin() + (kind != DefinitionKind::Field ? 4 : 3);
  const auto left_out = [&](const std::string& key) { return std::find(kLeftOut.begin(), left_out_end, key) != left_out_end; };
  const FieldMetadata::Entries& a = member.metadata_map();
  const FieldMetadata::Entries& b = target.metadata_map();
  auto x = a.begin();
  auto y = b.begin();
  for (;; ++x, ++y) {
    while (x != a.end() && left_out(x->first)) ++x;
    while (y != b.end() && left_out(y->first)) ++y;
    // Both runs must end together: with {a, b} against {a}, the second run ends while b remains,
    // and the answer is false.
    if (x == a.end() || y == b.end()) return x == a.end() && y == b.end();
    if (*x != *y) return false;
  }
}

// Compares one member with the definition it refers to: a single kind of reference, a usable name,
// the same datatype and the same metadata. A member that refers to nothing passes here, and its
// own children are still visited by check_references_with.
Status check_member(const FixRegistry& registry, const tessmar::Field& member) {
  const auto reference = catalog::member_reference(member);
  if (!reference) return ok_status();
  const FieldMetadata& metadata = member.metadata();
  if (reference->first == DefinitionKind::Field &&
      (metadata.get_property(edit::fix_space(), "component") || metadata.get_property(edit::fix_space(), "group"))) {
    return edit::record_error(member.name(), text::display::expected_got(
                                             "one FIX field reference without a component or group reference",
                                             member.dtype()));
  }
  const auto [kind, name] = *reference;
  // The stored form writes the reference back under this name.
  static constexpr std::string_view kKeys[] = {"field", "component", "group"};
  // The array is indexed by the enum value, so its order must follow the order of DefinitionKind;
  // a kind added or moved there has to be matched here.
  TM_TRY(fix::field::check_catalog_name(kKeys[static_cast<int>(kind)], name));
  // The target must already be in the registry, so a component or group has to be filed before a
  // definition that refers to it.
  TM_ASSIGN_OR_RETURN(const tessmar::Field* target, require_definition(registry, kind, name));
  if (!(target->dtype() == member.dtype())) {
    return edit::record_error(member.name(),
                          text::display::expected_got("resolved " + std::string(catalog::definition_kind_name(kind)) +
                                                          " reference " + std::string(name) + " datatype " +
                                                          target->dtype().display(),
                                                      member.dtype()));
  }
  if (!same_compared_metadata(member, *target, kind)) {
    return Error::conflict("referenced metadata unchanged apart from its reference marker",
                           "an occurrence metadata override or stale target metadata", member.name());
  }
  if (kind == DefinitionKind::Field &&
      member.metadata().get_property(edit::fix_space(), "tag") != target->metadata().get_property(edit::fix_space(), "tag")) {
    return Error::conflict("the referenced FIX field's tag", "a different tag", member.name());
  }
  return ok_status();
}

// The kind of a definition's shape, wrappers looked through first.
bool is_container_tag(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Serie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::LargeSerieView:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::Struct:
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
    case DataTypeTag::Union:
    case DataTypeTag::Variant:
      return true;
    // Dictionary and run-end encoded types land here too, which is why scalar_shaped unwraps a
    // type before asking.
    default:
      return false;
  }
}

// The innermost share open on this thread, null when there is none. The constructor and destructor
// set it together with t_check_kept, and the two must keep describing the same share.
thread_local ReferenceCheckShare* t_check_share = nullptr;
thread_local ReferenceCheckShare::Kept* t_check_kept = nullptr;

}  // namespace

// Members whose checks passed, by metadata block, each held (so that its
// block and data type stay its own) with the deepest depth it passed at:
// a member within the nesting limit at one depth is within it at every
// shallower one, and nothing else a check reads depends on the depth.
struct ReferenceCheckShare::Kept {
  struct Passed {
    tessmar::Field member;
    std::uint32_t depth = 0;
  };
  // The registry the kept results were checked against. They mean nothing for another one, so
  // passed_members_for_new empties the map when this pointer differs.
  const FixRegistry* registry = nullptr;
  std::unordered_map<std::uintptr_t, std::vector<Passed>> by_block;

  // The address of the entries identifies a block. It cannot be reused by a different block while
  // the kept copy of the member holds the first one.
  static std::uintptr_t block_of(const tessmar::Field& member) {
    return reinterpret_cast<std::uintptr_t>(&member.metadata().entries());
  }
  Passed* find(const tessmar::Field& member) {
    const auto same_block = by_block.find(block_of(member));
    if (same_block == by_block.end()) return nullptr;
    for (Passed& kept : same_block->second) {
      // Members with different datatypes can share one metadata block, so the type is compared as
      // well. A miss costs no more than a fresh check.
      if (kept.member.metadata().same_block(member.metadata()) && DataType::quick_eq(kept.member.dtype(), member.dtype())) {
        return &kept;
      }
    }
    return nullptr;
  }
  bool passed(const tessmar::Field& member, std::uint32_t depth) {
    const Passed* kept = find(member);
    // A member kept at depth 5 is accepted at depth 3 but checked again at depth 6, where its
    // nested references reach further down.
    return kept != nullptr && kept->depth >= depth;
  }
  void keep(const tessmar::Field& member, std::uint32_t depth) {
    if (Passed* kept = find(member)) {
      // The depth is only ever raised, so passing again at a shallower level does not lose the
      // stronger result.
      kept->depth = std::max(kept->depth, depth);
      return;
    }
    by_block[block_of(member)].push_back(Passed{member, depth});
  }
};

// outer_ takes the previous share before the body replaces it, so shares nest like a stack and the
// newest is the one in use.
ReferenceCheckShare::ReferenceCheckShare() : kept_(std::make_unique<Kept>()), outer_(t_check_share) {
  t_check_share = this;
  t_check_kept = kept_.get();
}

// Puts the enclosing share back. This relies on shares ending in reverse order of creation, on the
// thread that created them.
ReferenceCheckShare::~ReferenceCheckShare() {
  t_check_share = outer_;
  t_check_kept = outer_ != nullptr ? outer_->kept_.get() : nullptr;
}

void ReferenceCheckShare::clear() {
  kept_->by_block.clear();
  kept_->registry = nullptr;
}

namespace {

// Has no effect when the thread has no share open, so callers need not test for one.
void forget_passed_members() {
  if (t_check_kept != nullptr) {
    t_check_kept->by_block.clear();
    t_check_kept->registry = nullptr;
  }
}

// The kept members of the thread's share for a definition filed under a name
// no definition of the registry folds to; none (and the share forgotten)
// for any other filing.
ReferenceCheckShare::Kept* passed_members_for_new(const FixRegistry& registry, DefinitionKind kind,
                                                  std::string_view name) {
  ReferenceCheckShare::Kept* kept = t_check_kept;
  if (kept == nullptr) return nullptr;
  // Filing over a known name can change what a reference resolves to, and a member that passed
  // before may no longer agree with its target. A new name leaves the earlier results valid.
  if (registry.catalog.lookup_folded(kind, name)) {
    forget_passed_members();
    return nullptr;
  }
  // Results from another registry are dropped before this one is recorded, since the same member
  // may refer to different definitions there.
  if (kept->registry != &registry) {
    kept->by_block.clear();
    kept->registry = &registry;
  }
  return kept;
}

Status check_definition_with(const FixRegistry& registry, DefinitionKind kind, const tessmar::Field& field,
                             ReferenceCheckShare::Kept* passed);
Status check_references_with(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t depth,
                             ReferenceCheckShare::Kept* passed);

// Replaces the registry by a copy once the change and the whole validate.
template <class Change>
auto adopt_valid_copy(FixRegistry& registry, Change&& change) -> decltype(change(registry)) {
  // All work happens on the copy, so an error from the change or from the check leaves the
  // caller's registry as it was. The price is a full copy and a full check for each call.
  FixRegistry copy(registry);
  auto answer = change(copy);
  if (!answer.ok()) return answer;
  TM_TRY(check_definitions(copy));
  registry = std::move(copy);
  return answer;
}

}  // namespace

}  // namespace tessmar::fix::registry

namespace tessmar::fix::catalog {

namespace {

// Peels dictionary and run-end encoding in whatever order they nest: a run-end encoded dictionary
// of strings gives the string type. The reference points into the argument, which must outlive it.
const DataType& unwrapped(const DataType& dtype) {
  const DataType* at = &dtype;
  while (at->tag() == DataTypeTag::Dictionary || at->tag() == DataTypeTag::RunEndEncoded) {
    at = at->tag() == DataTypeTag::Dictionary ? &at->dictionary().value : &at->run_end().values.dtype();
  }
  return *at;
}

bool scalar_shaped(const DataType& dtype) { return !registry::is_container_tag(unwrapped(dtype).tag()); }

bool group_shaped(const DataType& dtype) {
  if (edit::map_shaped(dtype)) return true;
  // The item must be a non-nullable Struct, and no wrapper is looked through: a dictionary-encoded
  // list of Structs is neither a group nor a scalar.
  return (dtype.tag() == DataTypeTag::Serie || dtype.tag() == DataTypeTag::LargeSerie) && !dtype.item().nullable() &&
         dtype.item().dtype().tag() == DataTypeTag::Struct;
}

}  // namespace

bool is_system_list_field(const tessmar::Field& field) {
  if (!is_system_tag_field(field)) return false;
  const DataType& dtype = field.dtype();
  if (dtype.tag() != DataTypeTag::Serie && dtype.tag() != DataTypeTag::LargeSerie) return false;
  // Such a list is accepted as a field although its shape is a container, provided its items are
  // non-nullable and scalar once unwrapped.
  return !dtype.item().nullable() && scalar_shaped(dtype.item().dtype());
}

Status check_definition_shape(DefinitionKind kind, const tessmar::Field& field) {
  std::string_view expectation;
  switch (kind) {
    case DefinitionKind::Component:
      if (field.dtype().tag() == DataTypeTag::Struct) return ok_status();
      expectation = "a Struct datatype";
      break;
    case DefinitionKind::Group:
      if (group_shaped(field.dtype())) return ok_status();
      expectation = kGroupShapeExpectation;
      break;
    case DefinitionKind::Field:
      if (scalar_shaped(field.dtype()) || is_system_list_field(field)) return ok_status();
      expectation = "a scalar datatype";
      break;
  }
  // Reached only when the switch did not return, with expectation naming the shape the requested
  // kind needs.
  return Error(err::InvalidRecord{std::string(field.name()), text::display::expected_got(expectation, field.dtype())});
}

Result<DefinitionKind> shape_kind(const tessmar::Field& field) {
  if (scalar_shaped(field.dtype())) return DefinitionKind::Field;
  if (field.dtype().tag() == DataTypeTag::Struct) return DefinitionKind::Component;
  if (group_shaped(field.dtype())) return DefinitionKind::Group;
  // What is left is either a system list, which passes and is filed as a field, or an unsupported
  // shape, for which this call supplies the error.
  TM_TRY(check_definition_shape(DefinitionKind::Field, field));
  return DefinitionKind::Field;
}

}  // namespace tessmar::fix::catalog

namespace tessmar::fix::registry {

// Sends a definition down one of four routes by shape and tag: named definitions to
// insert_definition, and scalars either straight into the registry, through an unchecked copy, or
// through a copy that must validate as a whole.
Result<std::optional<tessmar::Field>> insert(FixRegistry& registry, tessmar::Field field) {
  TM_ASSIGN_OR_RETURN(const DefinitionKind kind, catalog::shape_kind(field));
  if (kind != DefinitionKind::Field) return insert_definition(registry, kind, std::move(field));
  const auto keys = field_tag(field);
  if (!keys.ok() || !scalar_arrival(registry, keys->first, keys->second, field.name())) {
    // Filed beside a holder, the holder gains an alias first, and tag 35 reads
    // its code set after filing: a later refusal must not keep either, so
    // those routes work on a copy too.
    if (!keys.ok() || (keys->first != 35 && !registry.tag_index.contains(keys->first))) {
      // With no readable tag, or a tag that is neither 35 nor held by another field, the scalar is
      // filed in place without copying the registry.
      return insert_scalar(registry, std::move(field));
    }
    FixRegistry copy(registry);
    TM_ASSIGN_OR_RETURN(auto replaced, insert_scalar(copy, std::move(field)));
    registry = std::move(copy);
    return replaced;
  }
  // A true answer from scalar_arrival leads here, where the whole registry is checked again before
  // the copy is adopted.
  return adopt_valid_copy(registry, [&](FixRegistry& copy) { return insert_scalar(copy, std::move(field)); });
}

// Prepares a component or group in a fixed order: adopt the component's metadata, strip reference
// tags, settle the tag, then check and file. A new name is filed in place after its own check; a
// known name goes through a validated copy, and the previous definition is returned.
Result<std::optional<tessmar::Field>> insert_definition(FixRegistry& registry, DefinitionKind kind,
                                                        tessmar::Field field) {
  // A scalar goes back to insert, which picks the kind again from the shape, so the requested kind
  // does not override what the field really is.
  if (kind == DefinitionKind::Field) return insert(registry, std::move(field));
  const FieldMetadata& metadata = field.metadata();
  if (const auto component_name = metadata.get_property(edit::fix_space(), "component");
      component_name && kind == DefinitionKind::Group) {
    // A group can name only a component that is already filed, since the item's type and metadata
    // are compared with it next.
    const auto found = registry.catalog.lookup_folded(DefinitionKind::Component, *component_name);
    if (!found || !found->first) return Error::absent("components", *component_name);
    const tessmar::Field& component = registry.catalog.entries[found->second].field;
    const DataTypeTag shape = field.dtype().tag();
    if (shape == DataTypeTag::Serie || shape == DataTypeTag::LargeSerie || edit::map_shaped(field.dtype())) {
      const tessmar::Field& item = edit::map_shaped(field.dtype()) ? field.dtype().entries() : field.dtype().item();
      if (!(item.dtype() == component.dtype())) {
        return edit::record_error(field.name(),
                              text::display::expected_got("component " + std::string(component.name()) +
                                                              " datatype " + component.dtype().display(),
                                                          item.dtype()));
      }
      FieldMetadata component_metadata = component.metadata();
      // The tag identifies the component itself; left in, it would be merged into the group's item
      // as if it were the item's own.
      component_metadata.remove("FIX:tag");
      TM_ASSIGN_OR_RETURN(FieldMetadata merged, FieldMetadata::merge(item.metadata(), component_metadata));
      tessmar::Field adopted(item.small_name(), item.dtype(), item.nullable(), std::move(merged));
      TM_ASSIGN_OR_RETURN(DataType rebuilt, catalog::group_occurrence(field, std::move(adopted)));
      TM_ASSIGN_OR_RETURN(field, catalog::set_definition_type(std::move(field), std::move(rebuilt)));
    }
  }
  TM_ASSIGN_OR_RETURN(field, catalog::strip_reference_tags(field));

  const tessmar::Field* stored = registry.definition_by_kind_and_name(kind, field.name());
  std::optional<std::uint32_t> stored_tag;
  if (stored != nullptr) {
    const auto tag = fix::field::stated_tag(*stored);
    // A stored tag that cannot be read leaves stored_tag empty instead of stopping the insert, so
    // the definition can still be replaced.
    if (tag.ok()) stored_tag = *tag;
  }
  TM_ASSIGN_OR_RETURN(std::optional<std::uint32_t> kept, fix::field::stated_tag(field));
  // A derived tag held by something else is given up and a new one is searched for, but the
  // definition's own stored tag is kept even though tag_in_use reports it. Tags outside the
  // derived range stay as stated and are judged by the checks below.
  if (kept && edit::derived_tag(*kept) && kept != stored_tag && tag_in_use(registry, *kept)) kept.reset();
  // A definition filed again without a tag keeps the one it holds: its tag does not move.
  if (!kept && !field.metadata().get_property(edit::fix_space(), "tag")) kept = stored_tag;
  // Reached by a new definition without a tag, and by one whose stated tag was just given up; the
  // latter still has FIX:tag in its metadata, so it did not fall back to stored_tag.
  if (!kept) {
    TM_ASSIGN_OR_RETURN(kept, free_derived_tag(registry, field.name()));
  }
  TM_TRY(fix::field::set_tag(field, *kept));
  if (stored == nullptr) {
    ReferenceCheckShare::Kept* passed = passed_members_for_new(registry, kind, field.name());
    // The check runs before anything is written, so a refused new definition leaves the registry
    // unchanged without the need for a copy.
    if (Status checked = check_definition_with(registry, kind, field, passed); !checked.ok()) {
      return std::move(checked).error();
    }
    registry.invalidate_caches();
    Result<catalog::InsertOutcome> outcome = catalog_insert(registry, kind, std::move(field));
    // The kept results assumed a plain addition. After a failure or any other outcome that no
    // longer holds, so they are dropped.
    if (!outcome.ok() || !std::holds_alternative<catalog::Inserted>(*outcome)) forget_passed_members();
    if (!outcome.ok()) return std::move(outcome).error();
    // An empty optional inside a successful result means that nothing was replaced.
    return std::optional<tessmar::Field>();
  }
  // A replacement can alter the target of members that passed earlier, so the share is emptied
  // before the checks.
  forget_passed_members();
  TM_TRY(check_definition(registry, kind, field));
  if (stored->name() != field.name() && same_ignoring_ascii_case(stored->name(), field.name())) {
    // When only the letter case differs, the stored spelling wins, so references written with it
    // keep their name.
    field.set_name(stored->small_name());
  }
  // Computed before the lambda moves field away, and after the spelling has been aligned, so a
  // change of case alone does not hide a metadata-only change.
  const bool metadata_only = stored->name() == field.name() && stored->dtype() == field.dtype() &&
                             stored->nullable() == field.nullable() && !(stored->metadata() == field.metadata());
  // The registry has to validate as it stands before its references are relinked; adopt_valid_copy
  // then checks the result.
  if (metadata_only) TM_TRY(check_definitions(registry));
  return adopt_valid_copy(registry, [&](FixRegistry& copy) -> Result<std::optional<tessmar::Field>> {
    TM_ASSIGN_OR_RETURN(catalog::InsertOutcome outcome, catalog_insert(copy, kind, std::move(field)));
    // Members carry their target's metadata, and same_compared_metadata refuses a stale copy.
    // Relinking must therefore follow the insert and come before the closing check.
    if (metadata_only) TM_TRY(relink_definitions(copy));
    copy.invalidate_caches();
    if (auto* replaced = std::get_if<catalog::Replaced>(&outcome)) {
      return std::optional<tessmar::Field>(std::move(replaced->previous));
    }
    return std::optional<tessmar::Field>();
  });
}

// Hashes the name with a fixed seed, so a name starts its search at the same slot each time, then
// steps forward past taken tags. The outcome still depends on which tags are in use.
Result<std::uint32_t> free_derived_tag(const FixRegistry& registry, std::string_view name) {
  const std::uint32_t start = XXH32(name.data(), name.size(), 0) % edit::kDerivedCount;
  for (std::uint32_t k = 0; k < edit::kDerivedCount; ++k) {
    // The remainder wraps the search to the start of the range. With the 1000000 tags from 100000
    // up, start 999999 tries 1099999 first and 100000 next.
    const std::uint32_t candidate = (start + k) % edit::kDerivedCount + edit::kFirstDerived;
    if (!tag_in_use(registry, candidate)) return candidate;
  }
  return edit::record_error(name, "expected a free derived definition tag, got all 1000000 slots taken");
}

// Reads the tag an entry lays claim to, in the form tag_in_use compares. Components and groups use
// the lenient reading, other kinds go through parse_tag, and text that cannot be read makes no
// claim.
std::optional<std::int64_t> entry_tag_claim(DefinitionKind kind, const tessmar::Field& field) {
  if (kind == DefinitionKind::Component || kind == DefinitionKind::Group) {
    const auto text = field.metadata().get_property(edit::fix_space(), "tag");
    return text ? stated_integer(*text) : std::nullopt;
  }
  const auto text = field.metadata().get_by_key("FIX:tag");
  if (!text) return std::nullopt;
  const std::optional<std::int32_t> parsed = catalog::parse_tag(*text);
  return parsed ? std::optional<std::int64_t>(*parsed) : std::nullopt;
}

bool tag_in_use(const FixRegistry& registry, std::uint32_t tag) {
  // Scalar fields are asked first through the index; the bound makes a slot past the end count as
  // free.
  if (const auto slot = registry.field_index_by_tag(tag); slot && *slot < registry.fields.size()) return true;
  // One walk of the catalog over the claims read when each entry was filed:
  // a component's or group's "FIX:tag" read as a general integer covers the
  // plain digits `field_by_tag` reads it as, so only a definition of another
  // kind needs that reading.
  const bool derived = edit::derived_tag(tag);
  for (const CatalogEntry& entry : registry.catalog.entries) {
    if (!entry.tag_claim) continue;
    if (entry.kind == DefinitionKind::Component || entry.kind == DefinitionKind::Group) {
      // Compared in 64 bits so that a negative claim cannot match a large tag: -1 stays different
      // from 4294967295.
      if (*entry.tag_claim == static_cast<std::int64_t>(tag)) return true;
    } else if (derived) {
      if (static_cast<std::int32_t>(*entry.tag_claim) == static_cast<std::int32_t>(tag)) return true;
    }
  }
  return false;
}

// Passing null turns off reuse of earlier results, so each member is checked afresh.
Status check_definition(const FixRegistry& registry, DefinitionKind kind, const tessmar::Field& field) {
  return check_definition_with(registry, kind, field, nullptr);
}

Status check_references(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t depth) {
  return check_references_with(registry, field, depth, nullptr);
}

namespace {

Status check_definition_with(const FixRegistry& registry, DefinitionKind kind, const tessmar::Field& field,
                             ReferenceCheckShare::Kept* passed) {
  TM_TRY(check_idmap(field));
  // The value is not needed here; the call makes an unreadable counter an error for any kind of
  // definition.
  TM_TRY(fix::field::stated_counter(field));
  if (kind == DefinitionKind::Field) {
    TM_TRY(check_scalar(registry, field));
    return check_references_with(registry, field, 0, passed);
  }
  if (kind == DefinitionKind::Group && edit::map_shaped(field.dtype())) TM_TRY(check_map_group(registry, field));
  TM_TRY(catalog::check_definition_name(field.name()));
  // Map groups are left out because check_map_group has already confined their tag to the reserved
  // range.
  const bool derived_only = kind == DefinitionKind::Component || !edit::map_shaped(field.dtype());
  TM_ASSIGN_OR_RETURN(const auto tag, fix::field::stated_tag(field));
  // A missing tag passes at this point; check_definitions refuses it once the entry is in the
  // catalog.
  if (derived_only && tag && !edit::derived_tag(*tag) && !edit::own_tag(*tag)) {
    return edit::record_error(field.name(), "expected a named FIX definition's derived tag, or one of this crate's own, got tag " +
                                            std::to_string(*tag) + " outside [100000, 1100000) and [65000, 65100]");
  }
  if (kind == DefinitionKind::Group) TM_TRY(check_group(registry, field));
  return check_references_with(registry, field, 0, passed);
}

// Checks a field's own metadata, then each member against its target, then descends into that
// member. The first failure ends the walk.
Status check_references_with(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t depth,
                             ReferenceCheckShare::Kept* passed) {
  // The definition itself is depth 0 and its direct members depth 1. Testing before anything else
  // bounds the recursion on deeply nested types.
  if (depth > kMaxNesting) {
    return edit::record_error(field.name(), "expected FIX references nested at most 64 levels, got " + field.dtype().display());
  }
  if (field.dtype().tag() == DataTypeTag::Struct) TM_TRY(fix::field::read_identifiers(field));
  if (const auto codeset = field.metadata().get_property(edit::fix_space(), "codeset")) {
    TM_TRY(catalog::check_definition_name(*codeset));
    // A code set has to be registered before a field that names it.
    if (registry.codeset(*codeset) == nullptr) return Error::absent("codesets", *codeset);
  }
  TM_TRY(fix::field::derivation(field));
  if (!catalog::has_members(field.dtype())) return ok_status();
  for (const tessmar::Field& member : field.dtype().children()) {
    // Skipping leaves out the whole subtree, which is sound because keep runs only after the
    // member and everything below it have passed.
    if (passed != nullptr && passed->passed(member, depth + 1)) continue;
    TM_TRY(check_member(registry, member));
    TM_TRY(check_references_with(registry, member, depth + 1, passed));
    if (passed != nullptr) passed->keep(member, depth + 1);
  }
  return ok_status();
}

}  // namespace

// Checks the live scalar fields first, then the catalog entries in filing order, and ends at the
// first error. It uses no share, so its answer does not rest on earlier results.
Status check_definitions(const FixRegistry& registry) {
  for (std::uint32_t slot : registry.field_order) {
    // The bound is tested first because slot_keys is read with the same slot; slots no longer live
    // are ignored.
    if (slot >= registry.fields.size() || !registry.slot_keys[slot].live) continue;
    TM_TRY(check_definition(registry, DefinitionKind::Field, registry.fields[slot]));
  }
  // The views point at names inside the registry, which stays unchanged while this map exists.
  std::unordered_map<std::uint32_t, std::string_view, KeyedTagHash> names(0, KeyedTagHash::random());
  for (std::uint32_t position : registry.catalog.entry_order) {
    const CatalogEntry& entry = registry.catalog.entries[position];
    TM_TRY(check_definition(registry, entry.kind, entry.field));
    TM_ASSIGN_OR_RETURN(const auto tag, fix::field::stated_tag(entry.field));
    if (!tag) return Error::absent("FIX:tag", entry.field.name());
    const auto [held, inserted] = names.try_emplace(*tag, entry.field.name());
    // Two entries may hold one tag if their names are equal, as with a component and a group of
    // the same name; different names on one tag are a conflict.
    if (!inserted && held->second != entry.field.name()) {
      return Error::conflict("one FIX definition per derived tag", "two definitions on one tag",
                             std::string(held->second) + " and " + std::string(entry.field.name()) + " both hold " +
                                 std::to_string(*tag));
    }
  }
  return ok_status();
}

}  // namespace tessmar::fix::registry
