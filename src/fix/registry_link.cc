// Linking the references of components and groups into a catalog, and
// filing one linked definition with its name-digest and spelling rules.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/definition.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "fix/group_plan.h"
#include "fix/msgtype.h"
#include "fix/registry_edit.h"
#include "fix/registry_internal.h"
#include "fix/replacements.h"
#include "metadata/metadata.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix {
namespace {

// Replaces the references inside components and groups by the definitions they name and files the
// results in a catalog with its lookup tables. link_definitions resolves a whole set through a
// ReferenceResolver, where resolve, link_members and link_member call each other, and then swaps
// in a new catalog once all of it is linked. catalog_insert adds one definition to the catalog in
// use and updates the tables in place, with the same outcome as the rebuild functions. stored_form
// goes the other way and turns linked members back into references.
constexpr std::string_view kNestingReason = "FIX fields are nested at most 64 levels";
constexpr std::string_view kAcyclicReason = "expected an acyclic FIX reference graph nested at most 64 levels";

// How many levels of members lie below a definition that is linked already.
std::uint32_t nesting_of(const tessmar::Field& field) {
  // A definition without members counts 0 and each level of members adds 1: a struct of plain
  // values gives 1, and a struct holding that struct gives 2.
  if (!catalog::has_members(field.dtype())) return 0;
  std::uint32_t deepest = 0;
  for (const tessmar::Field& member : field.dtype().children()) deepest = std::max(deepest, nesting_of(member) + 1);
  return deepest;
}

}  // namespace

namespace registry {

// An error while reading the facts is dropped and counts as having no record, so
// index_entry_identity leaves such a field out of its table.
std::optional<FixTagRecord> tag_record_of(const tessmar::Field& field) {
  Result<FixTagRecord> record = replacements::field_replacement_facts(field);
  if (!record.ok()) return std::nullopt;
  return *record;
}

}  // namespace registry

namespace {

// The name of a definition in a catalog sorts by bytes, a name before a longer one it begins.
bool entry_before(const FixCatalog& catalog, std::uint32_t a, std::uint32_t b) {
  const CatalogEntry& x = catalog.entries[a];
  const CatalogEntry& y = catalog.entries[b];
  // Kind decides before name, so the entries of one kind lie together in entry_order and can be
  // addressed as one range.
  if (x.kind != y.kind) return x.kind < y.kind;
  return x.field.name() < y.field.name();
}

// Moves the entry appended last in `entry_order` to its sorted place; the
// rest is sorted, and no two entries compare equal.
void placed_in_order(FixCatalog& catalog) {
  std::vector<std::uint32_t>& order = catalog.entry_order;
  // Also keeps back() from being called on an empty order.
  if (order.size() < 2) return;
  const std::uint32_t added = order.back();
  const auto before = [&catalog](std::uint32_t a, std::uint32_t b) { return entry_before(catalog, a, b); };
  // The search leaves out the last element, the one being placed. With the names A, C, D and then
  // B added, it stops at C, and the rotation moves B there and shifts C and D right by one.
  const auto at = std::upper_bound(order.begin(), order.end() - 1, added, before);
  std::rotate(at, order.end() - 1, order.end());
}

// The message tables after the entry at the last position was added: what
// `rebuild_message_index` gives when the tables held the earlier entries.
void index_new_message(FixCatalog& catalog, std::uint32_t position) {
  const CatalogEntry& entry = catalog.entries[position];
  if (!entry.is_message()) return;
  // The order of messages is copied from entry_order, so the new entry must already stand in its
  // sorted place when this runs.
  catalog.message_order.clear();
  for (std::uint32_t at : catalog.entry_order) {
    if (at < catalog.entries.size() && catalog.entries[at].is_message()) catalog.message_order.push_back(at);
  }
  const auto code = entry.field.metadata().get_property(edit::fix_space(), "msgtype");
  if (!code) return;
  // The table holds positions in entries, which stay the same when entry_order is rearranged.
  const auto [at, inserted] = catalog.code_index.try_emplace(std::string(*code), position);
  if (inserted) return;
  const std::string_view held = catalog.entries[at->second].field.name();
  // When two messages state one code, the one whose name fits the code keeps it. If neither fits,
  // the smaller name wins: with Beta held, Alpha takes the code over. A later Zeta that does fit
  // takes it from Alpha and is not displaced afterwards.
  if (catalog.code_name_matches(*code, held)) return;
  if (catalog.code_name_matches(*code, entry.field.name()) || entry.field.name() < held) at->second = position;
}

// The counter table after the group at the last position was added, as
// `rebuild_counter_index` reads it.
void index_new_counter(FixCatalog& catalog, std::uint32_t position) {
  const CatalogEntry& entry = catalog.entries[position];
  if (entry.kind != DefinitionKind::Group) return;
  // A group whose counter is missing or does not read is filed all the same, but cannot be found
  // by counter.
  const auto counter = fix::field::stated_counter(entry.field);
  if (!counter.ok() || !*counter) return;
  // The first half of the value is 1 while a single group claims the counter. A second group with
  // counter 453 turns it to 0 and it stays 0, so field_by_counter answers null for 453 instead of
  // choosing one of them.
  const auto [at, inserted] = catalog.counter_index.try_emplace(**counter, std::uint8_t{1}, position);
  if (!inserted) at->second.first = 0;
}

// The linked definition a reference names when the sources being linked hold none:
// one of the system's own definitions the registry already holds.
const tessmar::Field* own_definition(const FixRegistry& registry, DefinitionKind kind, std::string_view name) {
  // The digest may be hit by another name, so the flag in the result has to be true as well. The
  // returned pointer leads into the registry's catalog and holds only while those entries are
  // unchanged.
  const auto found = registry.catalog.lookup_folded(kind, name);
  if (!found || !found->first) return nullptr;
  const tessmar::Field& field = registry.catalog.entries[found->second].field;
  // Other definitions in the present catalog do not count: link_definitions replaces that catalog,
  // so a reference to one of them must find it among the sources.
  return catalog::is_system_tag_field(field) ? &field : nullptr;
}

// Finds the scalar field a member refers to. A tag on the member is combined with the name into an
// identifier and tried first, which tells apart fields that share a name. Without a readable tag,
// or when the identifier is unknown, the name decides, and an alias only after that.
const tessmar::Field* referenced_field(const FixRegistry& registry, const tessmar::Field& member,
                                       std::string_view name) {
  const auto tag = fix::field::stated_tag(member);
  if (tag.ok() && *tag) {
    if (const tessmar::Field* found = registry.field_by_id(registry::field_identifier(**tag, name))) return found;
  }
  for (const auto& [matched, slot] : {registry.name_slot(name), registry.alias_slot(name)}) {
    if (matched && slot < registry.fields.size()) return &registry.fields[slot];
  }
  return nullptr;
}

// Indexed by the numeric value of DefinitionKind, so the order must follow that enum. stored_form
// keeps a list of its own in the same order.
constexpr std::string_view kReferenceProperties[] = {"field", "component", "group"};

// The member standing for its target: the target's type under the member's
// name and nullability, the member's metadata over the target's. A component
// or group keeps its own tag to itself.
Result<tessmar::Field> placed_anew(const tessmar::Field& member, const tessmar::Field& target, DefinitionKind kind) {
  // A copy, so that removing the tag does not change the target itself.
  FieldMetadata target_metadata = target.metadata();
  if (kind != DefinitionKind::Field) target_metadata.remove("FIX:tag");
  TM_ASSIGN_OR_RETURN(FieldMetadata metadata, FieldMetadata::merge(member.metadata(), target_metadata));
  tessmar::Field linked(member.small_name(), target.dtype(), member.nullable(), std::move(metadata));
  // The reference reads as its stored form writes it, so that a registry and
  // its own document compare equal.
  if (const auto reference = catalog::member_reference(member)) {
    const std::string name(reference->second);
    TM_TRY(fix::field::set_catalog_name(linked, kReferenceProperties[static_cast<int>(reference->first)], name));
  }
  return linked;
}

// The key of a placement: the kind, the target's metadata block and the
// member's entries, each text after its length.
std::string placement_key(const tessmar::Field& member, const tessmar::Field& target, DefinitionKind kind) {
  std::string key;
  // The length in front keeps neighbouring texts apart: without it the pairs ab, c and a, bc would
  // both give abc, and two different members would share a placement. The key is used only in
  // memory, so native byte order is enough.
  const auto append = [&key](std::string_view text) {
    const std::uint64_t size = text.size();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(text);
  };
  key.push_back(static_cast<char>(kind));
  const auto block = reinterpret_cast<std::uintptr_t>(&target.metadata().entries());
  key.append(reinterpret_cast<const char*>(&block), sizeof block);
  for (const auto& [name, value] : member.metadata_map()) {
    append(name);
    append(value);
  }
  return key;
}

// `placed_anew`, made once per member metadata and target within a linking:
// the merge validates every entry again, and the placed field differs from
// member to member only in its name and nullability.
Result<tessmar::Field> placed(ReferenceResolver& resolver, const tessmar::Field& member, const tessmar::Field& target,
                              DefinitionKind kind) {
  std::string key = placement_key(member, target, kind);
  auto& placements = resolver.placements();
  // The key holds only the address of the target's metadata, and an address can be used again for
  // another block. A hit therefore counts only when same_block confirms it; otherwise the field is
  // placed anew and the old record overwritten.
  if (const auto kept = placements.find(key);
      kept != placements.end() && kept->second.target.same_block(target.metadata())) {
    // The type, name and nullability are taken afresh, since the kept part is the merged metadata
    // alone.
    return tessmar::Field(member.small_name(), target.dtype(), member.nullable(), kept->second.placed);
  }
  TM_ASSIGN_OR_RETURN(tessmar::Field linked, placed_anew(member, target, kind));
  placements.insert_or_assign(std::move(key), ReferenceResolver::Placement{target.metadata(), linked.metadata()});
  return linked;
}

// member_reference gives back a single reference, so a member that states both a field and a group
// would pass unnoticed without this count. link_member insists on exactly 1.
std::size_t marker_count(const tessmar::Field& member) {
  std::size_t count = 0;
  for (std::string_view key : {"field", "group", "component"}) {
    if (member.metadata().get_property(edit::fix_space(), key)) ++count;
  }
  return count;
}

}  // namespace

// ---- references ----

Result<std::pair<tessmar::Field, std::uint32_t>> ReferenceResolver::resolve(const DefinitionKey& key,
                                                                            std::uint32_t depth) {
  // The memo keeps a definition with the nesting below it, which does not depend on where it is
  // used. The depth does, so it is tested on every hit: under a limit of 64, a definition with 3
  // levels fits at depth 61 but not at depth 62.
  if (const auto hit = memo_.find(key); hit != memo_.end()) {
    const auto& [linked, nesting] = hit->second;
    if (depth + nesting > kMaxNesting) return edit::record_error(linked.name(), std::string(kNestingReason));
    return hit->second;
  }
  // The stack holds the definitions being linked right now. If A refers to B and B back to A, the
  // second request for A finds no memo, as that is written only after linking, but finds A on the
  // stack and ends with an error instead of endless recursion.
  if (stack_.size() >= kMaxNesting || std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
    return edit::record_error(key.name, std::string(kAcyclicReason));
  }
  const auto source = sources_.find(key);
  if (source == sources_.end()) return Error::absent(catalog::kind_display(key.kind), key.name);
  stack_.push_back(key);
  auto linked = fix::field::link_members(*this, source->second, depth);
  // Popped before the error is looked at, so the stack is balanced on failure too.
  stack_.pop_back();
  if (!linked.ok()) return std::move(linked).error();
  memo_.insert_or_assign(key, *linked);
  return std::move(linked).value();
}

namespace field {

// Links each member of a definition and rebuilds its type around the results. The number returned
// with the field is the count of levels below it, while depth counts the levels above; their sum
// is what the limit applies to.
Result<std::pair<tessmar::Field, std::uint32_t>> link_members(ReferenceResolver& resolver,
                                                              const tessmar::Field& definition, std::uint32_t depth) {
  if (!catalog::has_members(definition.dtype())) return std::pair{definition, 0u};
  // The members are changed in a copy and put back through with_children, so the source definition
  // keeps its references.
  std::vector<tessmar::Field> members = definition.dtype().children_copy();
  std::uint32_t nesting = 0;
  for (tessmar::Field& member : members) {
    // Checked before descending: a deeper walk would only grow the stack.
    if (depth + 1 > kMaxNesting) return edit::record_error(member.name(), std::string(kNestingReason));
    TM_ASSIGN_OR_RETURN(auto linked, link_member(resolver, member, depth + 1));
    member = std::move(linked.first);
    // A member adds one level to whatever lies below it: members with nestings 0 and 2 give 3.
    nesting = std::max(nesting, linked.second + 1);
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, definition.dtype().with_children(std::move(members)));
  TM_ASSIGN_OR_RETURN(tessmar::Field linked, definition.with_dtype(std::move(dtype)));
  // Identifiers are checked against the linked members and stated again in member order.
  if (linked.dtype().tag() == DataTypeTag::Struct) {
    TM_ASSIGN_OR_RETURN(const std::vector<std::size_t> identifiers, fix::field::read_identifiers(linked));
    TM_TRY(fix::field::set_identifiers(linked, identifiers));
  }
  return std::pair{std::move(linked), nesting};
}

// Replaces one member by what it refers to. Fields are looked up in the registry; components and
// groups are sought among the sources by exact name, then by loose name, and last among the
// system's own definitions. A member without a reference is defined in place, and only its own
// members are linked.
Result<std::pair<tessmar::Field, std::uint32_t>> link_member(ReferenceResolver& resolver, const tessmar::Field& member,
                                                             std::uint32_t depth) {
  const auto reference = catalog::member_reference(member);
  if (!reference) return link_members(resolver, member, depth);
  if (marker_count(member) != 1) {
    return edit::record_error(member.name(), "expected exactly one FIX field, component, or group reference");
  }
  // The type comes from the target, so a member that already has one is refused instead of having
  // it overwritten.
  if (member.dtype().tag() != DataTypeTag::Null) {
    return edit::record_error(member.name(), "stored FIX references require the Null placeholder datatype");
  }
  const auto [kind, name] = *reference;
  // What files here must also store: a reference is written back under its name.
  TM_TRY(fix::field::check_catalog_name(kReferenceProperties[static_cast<int>(kind)], name));
  // Fields are not among the sources: they must be in the registry before linking starts, or the
  // reference is reported as absent.
  if (kind == DefinitionKind::Field) {
    const tessmar::Field* target = referenced_field(resolver.registry(), member, name);
    if (target == nullptr) return Error::absent("fields", name);
    TM_ASSIGN_OR_RETURN(tessmar::Field linked, placed(resolver, member, *target, kind));
    return std::pair{std::move(linked), nesting_of(*target)};
  }
  const auto& sources = resolver.sources();
  std::optional<DefinitionKey> key;
  if (sources.contains(DefinitionKey{kind, std::string(name)})) {
    key = DefinitionKey{kind, std::string(name)};
  } else {
    // Keys of one kind are neighbours in the map, so the walk starts at the first of them and
    // stops when the kind changes. If several names match loosely, the first in key order is
    // taken.
    for (auto at = sources.lower_bound(DefinitionKey{kind, std::string()}); at != sources.end() && at->first.kind == kind;
         ++at) {
      if (string::names_match_loosely(at->first.name, name)) {
        key = at->first;
        break;
      }
    }
  }
  if (key) {
    // The depth is passed on unchanged, because the target stands in the member's place and adds
    // no level of its own.
    TM_ASSIGN_OR_RETURN(auto target, resolver.resolve(*key, depth));
    TM_ASSIGN_OR_RETURN(tessmar::Field linked, placed(resolver, member, target.first, kind));
    return std::pair{std::move(linked), target.second};
  }
  const tessmar::Field* own = own_definition(resolver.registry(), kind, name);
  if (own == nullptr) return Error::absent(catalog::kind_display(kind), name);
  const std::uint32_t nesting = nesting_of(*own);
  // The system's definition is linked already and is not walked by link_members, so the limit has
  // to be tested here.
  if (depth + nesting > kMaxNesting) return edit::record_error(own->name(), std::string(kNestingReason));
  TM_ASSIGN_OR_RETURN(tessmar::Field linked, placed(resolver, member, *own, kind));
  return std::pair{std::move(linked), nesting};
}

}  // namespace field

// ---- filing into a catalog ----

namespace catalog {

// Builds the catalog entry, with its plan and message parts, from a bare definition. A message
// keeps the kind Component and differs only in its variant, so lookups by kind find messages among
// the components.
Result<CatalogEntry> entry_from_definition(DefinitionKind kind, tessmar::Field field) {
  // A component that states "FIX:msgtype" is filed as a message definition.
  const DefinitionRecord::Kind requested =
      kind == DefinitionKind::Group ? DefinitionRecord::Kind::Group : DefinitionRecord::Kind::Message;
  TM_ASSIGN_OR_RETURN(DefinitionRecord record, msgtype::build_definition(requested, std::move(field)));
  CatalogEntry::Variant variant = CatalogEntry::Variant::Component;
  if (record.kind == DefinitionRecord::Kind::Group) variant = CatalogEntry::Variant::Group;
  if (record.kind == DefinitionRecord::Kind::Message) variant = CatalogEntry::Variant::Message;
  // Must be worked out before the next statement moves the field out of the record.
  std::optional<std::int64_t> claim = registry::entry_tag_claim(kind, record.field);
  return CatalogEntry{variant, kind, std::move(record.field), std::move(record.plan), std::move(record.message), claim};
}

// Files a definition under its folded name, replacing one with the same spelling. Only the name
// and identity tables are kept up: a new entry is appended to entry_order unsorted, and the
// counter and message tables are left alone. The caller has to bring those up to date, as
// link_definitions does once for a whole set and catalog_insert does for each definition.
Result<InsertOutcome> insert_definition(FixCatalog& catalog, DefinitionKind kind, tessmar::Field field) {
  if (kind == DefinitionKind::Group) {
    const auto counter = field.metadata().get_property(edit::fix_space(), "counter");
    if (!counter) return Error::absent("FIX:counter", field.name());
    if (!parse_tag(*counter)) return fix::field::invalid_value_error(edit::fix_space(), "counter", fix::field::kTagExpectation, *counter);
  }
  const registry::FoldedKey key{kind, registry::folded_name_hash(field.name(), registry::kCatalogSeed)};
  if (const auto held = catalog.folded_index.find(key); held != catalog.folded_index.end()) {
    const std::uint32_t position = held->second;
    // The table compares digests alone, so the stored name is checked too. If the name does not
    // lead back to this position, two different names share a digest, and filing would hide one of
    // them.
    const auto reached = catalog.lookup_folded(kind, field.name());
    if (!reached || !reached->first || reached->second != position) {
      return Error::conflict("FIX definition name", "FIX name digest collision", field.name());
    }
    CatalogEntry& stored = catalog.entries[position];
    // Names that fold alike but are spelled differently are a conflict, so a definition cannot be
    // renamed by filing it again.
    if (stored.field.name() != field.name()) {
      return Error::conflict("the existing canonical FIX definition spelling", "a different canonical spelling",
                             text::display::expected_got(stored.field.name(), field.name()));
    }
    // Built before anything is erased, so a definition that fails to build leaves the old entry as
    // it was.
    TM_ASSIGN_OR_RETURN(CatalogEntry entry, entry_from_definition(kind, std::move(field)));
    // The identity is an address taken from the old metadata, so it must be erased while the old
    // field is still in place. The position is reused, which keeps the name table and entry_order
    // valid.
    catalog.entry_identity_index.erase(edit::identity(stored.field));
    tessmar::Field previous = std::move(stored.field);
    stored = std::move(entry);
    index_entry_identity(catalog, position);
    return InsertOutcome(Replaced{std::move(previous)});
  }
  TM_ASSIGN_OR_RETURN(CatalogEntry entry, entry_from_definition(kind, std::move(field)));
  // Read before the append, when the size equals the index the new entry will get.
  const auto position = static_cast<std::uint32_t>(catalog.entries.size());
  catalog.entries.push_back(std::move(entry));
  catalog.folded_index.emplace(key, position);
  catalog.entry_order.push_back(position);
  index_entry_identity(catalog, position);
  return InsertOutcome(Inserted{});
}

void sort_entry_order(FixCatalog& catalog) {
  if (catalog.entry_order.size() < 2) return;
  std::stable_sort(catalog.entry_order.begin(), catalog.entry_order.end(),
                   [&catalog](std::uint32_t a, std::uint32_t b) { return entry_before(catalog, a, b); });
}

// Positions are walked in ascending order, as if the groups had been added one by one, so
// index_new_counter arrives at the same table.
void rebuild_counter_index(FixCatalog& catalog) {
  catalog.counter_index.clear();
  for (std::uint32_t position = 0; position < catalog.entries.size(); ++position) {
    const CatalogEntry& entry = catalog.entries[position];
    if (entry.kind != DefinitionKind::Group) continue;
    const auto counter = fix::field::stated_counter(entry.field);
    if (!counter.ok() || !*counter) continue;
    const auto [at, inserted] = catalog.counter_index.try_emplace(**counter, std::uint8_t{1}, position);
    if (!inserted) at->second.first = 0;
  }
}

// Reads entry_order for the order of messages, so sorting comes first. The codes are taken by
// ascending position, with the same rule for a shared code as in index_new_message.
void rebuild_message_index(FixCatalog& catalog) {
  catalog.message_order.clear();
  for (std::uint32_t position : catalog.entry_order) {
    if (position < catalog.entries.size() && catalog.entries[position].is_message()) {
      catalog.message_order.push_back(position);
    }
  }
  // A new map instead of clear(), because the hasher carries its random key and a fresh one is
  // wanted with each rebuild.
  catalog.code_index = decltype(catalog.code_index)(0, registry::KeyedTextHash::random());
  for (std::uint32_t position = 0; position < catalog.entries.size(); ++position) {
    const CatalogEntry& entry = catalog.entries[position];
    if (!entry.is_message()) continue;
    const auto code = entry.field.metadata().get_property(edit::fix_space(), "msgtype");
    if (!code) continue;
    const auto [at, inserted] = catalog.code_index.try_emplace(std::string(*code), position);
    if (inserted) continue;
    const std::string_view held = catalog.entries[at->second].field.name();
    if (catalog.code_name_matches(*code, held)) continue;
    if (catalog.code_name_matches(*code, entry.field.name()) || entry.field.name() < held) at->second = position;
  }
}

// Lets record_of find the entry from a copy of the field that shares its metadata block. It has to
// run again whenever the field at a position is replaced, since the address changes with it.
void index_entry_identity(FixCatalog& catalog, std::uint32_t position) {
  const tessmar::Field& field = catalog.entries[position].field;
  const std::optional<FixTagRecord> record = registry::tag_record_of(field);
  if (!record) return;
  catalog.entry_identity_index.insert_or_assign(edit::identity(field), std::pair{position, *record});
}

}  // namespace catalog

// ---- linking a registry's catalog ----

namespace registry {

// Replaces the whole catalog by the given definitions, linked. The registry keeps its old catalog
// if linking or filing fails.
Status link_definitions(FixRegistry& registry, std::map<DefinitionKey, tessmar::Field> definitions) {
  ReferenceResolver resolver(definitions, registry);
  // The first pass links everything, so that a broken reference ends the call before any entry is
  // built.
  for (const auto& [key, field] : definitions) TM_TRY(resolver.resolve(key, 0));
  FixCatalog linked;
  for (const auto& [key, field] : definitions) {
    // A memo hit: the copy linked above.
    TM_ASSIGN_OR_RETURN(auto resolved, resolver.resolve(key, 0));
    // Two keys that differ only in loose spelling are separate in the map but share a folded name,
    // and fail here as a conflict.
    TM_TRY(catalog::insert_definition(linked, key.kind, std::move(resolved.first)));
  }
  catalog::sort_entry_order(linked);
  catalog::rebuild_counter_index(linked);
  catalog::rebuild_message_index(linked);
  // Not earlier, because own_definition reads the old catalog while references are being resolved.
  registry.catalog = std::move(linked);
  registry.invalidate_caches();
  return sync_field_codesets(registry);
}

Status sync_field_codesets(FixRegistry& registry) {
  codes::sync_msgtype_codes(registry);
  // Rebuilt after the codes are synchronised, so the message tables describe the catalog as that
  // step leaves it.
  catalog::rebuild_message_index(registry.catalog);
  return ok_status();
}

// Collects the named definitions of the registry and links them all again, for changes that may
// reach into other definitions.
Status relink_definitions(FixRegistry& registry) {
  TM_ASSIGN_OR_RETURN(NamedDefinitions named, named_definitions(registry));
  return link_definitions(registry, std::move(named.definitions));
}

Result<catalog::InsertOutcome> catalog_insert(FixRegistry& registry, DefinitionKind kind, tessmar::Field field) {
  TM_ASSIGN_OR_RETURN(catalog::InsertOutcome outcome, catalog::insert_definition(registry.catalog, kind, std::move(field)));
  FixCatalog& catalog = registry.catalog;
  // A replacement keeps its name and position, so the order still holds. Its message code or
  // counter may have changed, though, and the old claim cannot be taken out alone, so the table of
  // that kind is rebuilt.
  if (!std::holds_alternative<catalog::Inserted>(outcome)) {
    if (kind == DefinitionKind::Component) catalog::rebuild_message_index(catalog);
    if (kind == DefinitionKind::Group) catalog::rebuild_counter_index(catalog);
    return outcome;
  }
  // A new entry takes the last position and the rest of the catalog is
  // indexed already: a dictionary files hundreds of definitions one by one,
  // so each is placed into the order and the indexes instead of rebuilding
  // them (the rebuilds walk positions in ascending order, the new one last).
  placed_in_order(catalog);
  // Placing the entry moved only its number within entry_order; in entries it is still the last.
  const auto position = static_cast<std::uint32_t>(catalog.entries.size() - 1);
  if (kind == DefinitionKind::Component) index_new_message(catalog, position);
  if (kind == DefinitionKind::Group) index_new_counter(catalog, position);
  return outcome;
}

// Undoes link_members: a member that states a reference becomes a placeholder again, and one
// defined in place is kept and searched for references further down.
Result<tessmar::Field> stored_form(const tessmar::Field& definition) {
  if (!catalog::has_members(definition.dtype())) return definition;
  std::vector<tessmar::Field> members = definition.dtype().children_copy();
  for (tessmar::Field& member : members) {
    const auto reference = catalog::member_reference(member);
    if (!reference) {
      TM_ASSIGN_OR_RETURN(member, stored_form(member));
      continue;
    }
    tessmar::Field placeholder(member.small_name(), DataType(), member.nullable());
    static constexpr std::string_view kKeys[] = {"field", "component", "group"};
    TM_TRY(fix::field::set_catalog_name(placeholder, kKeys[static_cast<int>(reference->first)], reference->second));
    // A field's tag is kept because referenced_field uses it with the name to find the same field
    // again. Components and groups are found by name alone.
    if (reference->first == DefinitionKind::Field) {
      TM_ASSIGN_OR_RETURN(const auto tag, fix::field::stated_tag(member));
      if (tag) TM_TRY(fix::field::set_tag(placeholder, *tag));
    }
    member = std::move(placeholder);
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, definition.dtype().with_children(std::move(members)));
  return definition.with_dtype(std::move(dtype));
}

}  // namespace registry
}  // namespace tessmar::fix
