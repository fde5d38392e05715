// Changing a FIX registry: filing definitions by their shape, linking the
// references of components and groups, validating the whole, registering and
// removing scalar fields. Every change that can invalidate another definition
// is made on a copy that replaces the registry only once it is valid.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/registry.h"

namespace tessmar::fix {

/// The deepest nesting of FIX references and members.
inline constexpr std::uint32_t kMaxNesting = 64;


/// The components and groups of a registry in their stored form, while they
/// are folded or linked again.
struct NamedDefinitions {
  std::map<DefinitionKey, tessmar::Field> definitions;
  /// (kind, folded-name hash) -> the exact keys filed under that folded name, in filing order.
  std::unordered_map<registry::FoldedKey, std::vector<DefinitionKey>, registry::MixFolded> spellings;

  /// The first spelling of a kind whose name matches loosely, with its definition.
  std::optional<std::pair<DefinitionKey, const tessmar::Field*>> lookup(DefinitionKind kind,
                                                                        std::string_view name) const;
  /// Files the definition under its exact key, replacing what that key held.
  void insert(DefinitionKey key, tessmar::Field field);
};

/// Walks the reference graph of one linking: each definition linked once,
/// cycles and nesting beyond `kMaxNesting` refused.
class ReferenceResolver {
 public:
  ReferenceResolver(const std::map<DefinitionKey, tessmar::Field>& sources, const FixRegistry& registry)
      : sources_(sources), registry_(registry) {}

  /// The linked definition of a key and its nesting depth, for a reference
  /// sitting at `depth`.
  Result<std::pair<tessmar::Field, std::uint32_t>> resolve(const DefinitionKey& key, std::uint32_t depth);

  const std::map<DefinitionKey, tessmar::Field>& sources() const { return sources_; }
  const FixRegistry& registry() const { return registry_; }

  /// A member's metadata placed over a target's, as one linking made it:
  /// the target's metadata (held, so that its block stays its own) and the
  /// result. Keyed by the kind, the target's metadata block and the member's
  /// entries: a document names one definition in many members.
  struct Placement {
    FieldMetadata target;
    FieldMetadata placed;
  };
  std::unordered_map<std::string, Placement>& placements() { return placements_; }

 private:
  const std::map<DefinitionKey, tessmar::Field>& sources_;
  const FixRegistry& registry_;
  std::unordered_map<std::string, Placement> placements_;
  std::map<DefinitionKey, std::pair<tessmar::Field, std::uint32_t>> memo_;
  std::vector<DefinitionKey> stack_;
};

namespace catalog {

/// What filing a definition into a catalog did.
struct Inserted {};
struct Replaced {
  tessmar::Field previous;
};
using InsertOutcome = std::variant<Inserted, Replaced>;

/// Files one linked definition: a new entry, or the replacement of the entry
/// of the same exact name. A digest collision and a second spelling of one
/// folded name are refused before anything changes.
Result<InsertOutcome> insert_definition(FixCatalog& catalog, DefinitionKind kind, tessmar::Field field);
/// `counter_index` from the groups' counters.
void rebuild_counter_index(FixCatalog& catalog);
/// `message_order` and `code_index` from the messages.
void rebuild_message_index(FixCatalog& catalog);
/// Files the identity of the entry at a position.
void index_entry_identity(FixCatalog& catalog, std::uint32_t position);
/// Sorts `entry_order` by kind, then by the bytes of the names.
void sort_entry_order(FixCatalog& catalog);
/// The entry a kind and a linked definition make: a group with its layout, a
/// message when the Struct states "FIX:msgtype", else a component.
Result<CatalogEntry> entry_from_definition(DefinitionKind kind, tessmar::Field field);

/// The kind a definition's shape files it under; a container that is none of
/// the definition shapes is refused unless its tag is one of the system's own.
Result<DefinitionKind> shape_kind(const tessmar::Field& field);

/// The merge of two member lists: the stored members in their order, then
/// the arriving members no stored member matches loosely; each matched pair
/// must agree.
Result<std::vector<tessmar::Field>> merge_members(const FixRegistry& registry, const NamedDefinitions& named,
                                                  std::string_view name, std::span<const tessmar::Field> stored,
                                                  std::span<const tessmar::Field> arriving);

}  // namespace catalog

namespace field {

/// A member linked: a reference replaced by the definition it names, any
/// other member walked; with its nesting depth.
Result<std::pair<tessmar::Field, std::uint32_t>> link_member(ReferenceResolver& resolver, const tessmar::Field& member,
                                                             std::uint32_t depth);
/// A definition's members linked one level deeper each; with its nesting depth.
Result<std::pair<tessmar::Field, std::uint32_t>> link_members(ReferenceResolver& resolver,
                                                              const tessmar::Field& definition, std::uint32_t depth);

}  // namespace field

namespace registry {

/// What a lenient fold did with one scalar field.
enum class FoldOutcome : std::uint8_t { Added, Merged, Skipped };

/// A key another slot holds.
struct HeldKey {
  enum class Kind : std::uint8_t { Identity, AlternateTag, Name, Alias };
  Kind kind;
  std::uint32_t tag = 0;
  std::string text;
  /// "identity {tag} {name}", "alternate tag {tag}", "name {name}" or "alias {name}".
  std::string display() const;
};

/// The refusal of a key another slot holds: "{key} of {arrival}, held by {holder}".
Error held_key_conflict(const HeldKey& key, const tessmar::Field& arriving, const tessmar::Field& holder);
/// The refusal of a scalar arriving on a tag the registry holds with another
/// data type: expected the datatype {stored} stored for {tag}, got {arriving}.
Error datatype_error(const tessmar::Field& stored, std::uint32_t tag, const tessmar::Field& arriving);

/// The parsed tag facts of a definition; none when its tag or counter does not read.
std::optional<FixTagRecord> tag_record_of(const tessmar::Field& field);
/// The alternate tags of "FIX:tags" in document order (none when absent).
Result<std::vector<std::uint32_t>> read_alternate_tags(const tessmar::Field& field);
/// The entries of a "FIX:names" document (none when absent or unreadable).
std::vector<std::string> read_alias_names(const tessmar::Field& field);

/// Brings the code-set bindings in line after a change: `code_names` from
/// tag 35's code set, then the message index.
Status sync_field_codesets(FixRegistry& registry);

// ---- linking ----
/// Replaces the registry's catalog by one linked from the definitions; the
/// registry is unchanged on failure.
Status link_definitions(FixRegistry& registry, std::map<DefinitionKey, tessmar::Field> definitions);
/// Links the registry's components and groups anew.
Status relink_definitions(FixRegistry& registry);
/// Files a linked definition into the registry's catalog and refreshes the
/// derived index of its kind.
Result<catalog::InsertOutcome> catalog_insert(FixRegistry& registry, DefinitionKind kind, tessmar::Field field);

// ---- insertion and validation ----
/// Files a field by its shape; answers the definition it replaced.
Result<std::optional<tessmar::Field>> insert(FixRegistry& registry, tessmar::Field field);
/// Files a definition under a kind (a field goes to `insert`).
Result<std::optional<tessmar::Field>> insert_definition(FixRegistry& registry, DefinitionKind kind,
                                                        tessmar::Field field);
/// A derived tag no definition holds, starting at a place fixed by the name.
Result<std::uint32_t> free_derived_tag(const FixRegistry& registry, std::string_view name);
bool tag_in_use(const FixRegistry& registry, std::uint32_t tag);
/// The tag a catalog entry of that kind holds for `tag_in_use`: a component's
/// or group's "FIX:tag" read as a general integer, a field's as a tag.
std::optional<std::int64_t> entry_tag_claim(DefinitionKind kind, const tessmar::Field& field);
Status check_definition(const FixRegistry& registry, DefinitionKind kind, const tessmar::Field& field);
Status check_references(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t depth);
/// Every definition, and one definition per derived tag.
Status check_definitions(const FixRegistry& registry);

/// While alive, the members this thread's reference checks passed while
/// filing definitions under names new to a registry are kept, and a member
/// sharing a kept one's metadata block and data type is not checked again at
/// the same or a shallower depth: new definitions leave every stored one and
/// its lookup as they were, so a dictionary's fold checks the fields and
/// groups it names in message after message once. Any other change to the
/// registry forgets them; an inner scope keeps its own.
class ReferenceCheckShare {
 public:
  ReferenceCheckShare();
  ~ReferenceCheckShare();
  ReferenceCheckShare(const ReferenceCheckShare&) = delete;
  ReferenceCheckShare& operator=(const ReferenceCheckShare&) = delete;

  /// Forgets every member kept, for a change other than a new definition.
  void clear();

  struct Kept;

 private:
  std::unique_ptr<Kept> kept_;
  ReferenceCheckShare* outer_;
};

// ---- registration of scalar fields ----
/// The live slot of the field's identity under the same tag whose canonical
/// name matches the field's loosely.
std::optional<std::uint32_t> scalar_arrival(const FixRegistry& registry, std::uint32_t tag, std::uint32_t id,
                                            std::string_view name);
Result<FoldOutcome> add_scalar_field(FixRegistry& registry, tessmar::Field field);
Result<std::optional<tessmar::Field>> insert_scalar(FixRegistry& registry, tessmar::Field field);
Status update_scalar(FixRegistry& registry, tessmar::Field field);
Status merge_into_named(FixRegistry& registry, std::uint32_t slot, tessmar::Field field);
Status check_free_identity(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t tag,
                           std::uint32_t id, std::span<const std::uint32_t> alternates,
                           std::optional<std::uint32_t> excluded);
Status add_alias(FixRegistry& registry, std::uint32_t slot, std::string_view name);
Result<tessmar::Field> replace_definition(FixRegistry& registry, std::uint32_t slot, tessmar::Field field,
                                          std::uint32_t tag);
/// `update`: a scalar merged into its slot on a copy, a component or group
/// through `update_definition`.
Status update(FixRegistry& registry, tessmar::Field field);

// ---- structure ----
/// The registry's components and groups in stored form.
Result<NamedDefinitions> named_definitions(const FixRegistry& registry);
/// Folds an arriving definition into the working map.
Status fold_definition(const FixRegistry& registry, NamedDefinitions& named, DefinitionKind kind,
                       const tessmar::Field& arriving);
/// Files a component or a group: merged into the stored one of that kind and
/// name, or added; linked and validated. True when it was new.
Result<bool> add_definition(FixRegistry& registry, DefinitionKind kind, tessmar::Field field);
/// The data type of the definition a reference member names.
Result<DataType> reference_target_datatype(const FixRegistry& registry, const NamedDefinitions& named,
                                           const tessmar::Field& member);
Status check_member_agreement(const FixRegistry& registry, const NamedDefinitions& named, std::string_view name,
                              const tessmar::Field& stored, const tessmar::Field& arriving);
/// The stored definition of a kind reached by a name, or the absence error.
Result<const tessmar::Field*> require_definition(const FixRegistry& registry, DefinitionKind kind,
                                                 std::string_view name);
/// Replaces a stored component or group; a definition nothing holds is refused.
Result<tessmar::Field> update_definition(FixRegistry& registry, DefinitionKind kind, tessmar::Field field);
/// The stored form of a definition: every reference member a Null placeholder.
Result<tessmar::Field> stored_form(const tessmar::Field& definition);

// ---- slots and removal ----
/// Enters slot `slot` into every scalar index.
void index_definition(FixRegistry& registry, std::uint32_t slot);
/// Takes out of every scalar index what slot `slot` made, where the index maps it to `owner`.
void unindex_definition(FixRegistry& registry, std::uint32_t slot, std::uint32_t owner);
/// Sorts `field_order`: tag, the holder of a tag first, then identifier.
void sort_field_order(FixRegistry& registry);

/// A scalar field's removal key.
struct RemovalKey {
  enum class Kind : std::uint8_t { Tag, Id, Name };
  Kind kind;
  std::uint32_t number = 0;
  std::string name;
};
/// Removes the scalar field a key reaches; none when it reaches none.
std::optional<tessmar::Field> remove_definition(FixRegistry& registry, const RemovalKey& key);
/// Removes a component or a group by name, on a copy validated whole.
Result<std::optional<tessmar::Field>> remove_named_definition(FixRegistry& registry, DefinitionKind kind,
                                                              std::string_view name);
/// The removal doors: a scalar by tag, identifier or name, else a component,
/// else a group by that name; none when nothing was removed or the removal
/// would leave a reference without its target.
std::optional<tessmar::Field> remove(FixRegistry& registry, const RemovalKey& key);

}  // namespace registry
}  // namespace tessmar::fix
