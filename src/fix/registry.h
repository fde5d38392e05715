// The FIX dictionary: scalar field definitions in slots with their tag,
// identifier, name and alias indexes, the catalog of components, groups and
// messages, and the code sets their values read by. Read by many threads at
// once without a lock; changed only while its owner holds it alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/idmap.h"

namespace tessmar {
struct FieldSegment;
}

namespace tessmar::fix {

/// The parsed tag facts of one definition.
struct FixTagRecord {
  std::optional<std::uint32_t> tag;
  std::optional<std::uint32_t> counter;
  bool has_replacements = false;
  friend bool operator==(const FixTagRecord&, const FixTagRecord&) = default;
};

namespace replacements {
struct ReplacementRule;
}  // namespace replacements

namespace group_plan {
/// The numeric layout of a repeating group, kept with its catalog entry.
struct GroupPlan;
}  // namespace group_plan

/// A message definition with its indexes, kept with its catalog entry.
class MsgType;

namespace registry {

/// The seeds of the name-keyed indexes: eight ASCII letters read big-endian.
inline constexpr std::uint64_t kCatalogSeed = 0x434154414C4F4753;       // CATALOGS
inline constexpr std::uint64_t kNameSeed = 0x4E414D455F464958;          // NAME_FIX
inline constexpr std::uint64_t kAliasSeed = 0x414C4941535F4649;         // ALIAS_FI
inline constexpr std::uint64_t kMessageChildSeed = 0x4D53475F43484C44;  // MSG_CHLD
inline constexpr std::uint64_t kMessageAliasSeed = 0x4D53475F414C4941;  // MSG_ALIA

/// The folded form of a name: spaces, hyphens and underscores dropped, ASCII
/// upper case lowered, every other byte kept.
std::string fold_name(std::string_view name);

/// XXH64 with the seed over the folded bytes of the name. A name of up to 64
/// bytes folds into a stack buffer; nothing is allocated.
std::uint64_t folded_name_hash(std::string_view name, std::uint64_t seed);

/// The identifier of a scalar field: XXH32 (seed "TSFI") of the tag's four
/// little-endian bytes and the folded name.
std::uint32_t field_identifier(std::uint32_t tag, std::string_view name);

/// Whether a tag carries a built-in replacement table.
bool is_builtin_replacement_tag(std::uint32_t tag);

/// The mixing of a 64-bit key into a table position (also the identity keys).
constexpr std::uint64_t mix64(std::uint64_t x) {
  const std::uint64_t y = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
  return y ^ (y >> 33);
}
/// The mixing of a 32-bit key into a table position.
constexpr std::uint64_t mix32(std::uint32_t k) {
  const std::uint64_t y = static_cast<std::uint64_t>(k) * 0xFF51AFD7ED558CCDull;
  return y ^ (y >> 33);
}

struct Mix32 {
  std::size_t operator()(std::uint32_t k) const noexcept { return static_cast<std::size_t>(mix32(k)); }
};
/// The table position of a tag: runs of 16 consecutive tags keep their order
/// side by side (dictionaries number their fields densely and callers walk
/// them in order, a few cache lines per run), the runs spread by `mix32`.
struct TagMix {
  std::size_t operator()(std::uint32_t tag) const noexcept {
    return static_cast<std::size_t>((mix32(tag >> 4) << 4) | (tag & 15u));
  }
};
struct Mix64 {
  std::size_t operator()(std::uint64_t k) const noexcept { return static_cast<std::size_t>(mix64(k)); }
};
/// The key of the folded catalog index: the kind and the folded-name hash.
struct FoldedKey {
  DefinitionKind kind = DefinitionKind::Field;
  std::uint64_t hash = 0;
  friend bool operator==(const FoldedKey&, const FoldedKey&) = default;
};
struct MixFolded {
  std::size_t operator()(const FoldedKey& k) const noexcept {
    return static_cast<std::size_t>(mix64(k.hash ^ (static_cast<std::uint64_t>(k.kind) << 32)));
  }
};
/// A text hash keyed per table by two random 64-bit keys drawn when the table
/// is made: nothing observable depends on where a code lands.
struct KeyedTextHash {
  using is_transparent = void;  // probed with a view, no text copied
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(std::string_view text) const noexcept;
  /// Keys drawn from the process's random source.
  static KeyedTextHash random();
};

/// An open-addressing table from keys to positions: one contiguous array
/// probed linearly from the mixed key, at most half full, entries removed by
/// shifting their followers back. A found entry is valid until the next
/// insertion or removal; `end()` is null.
template <class K, class V, class Mix>
class FlatIndex {
 public:
  struct Entry {
    K first;
    V second;
    bool used = false;  // beside the key: a probe reads one cache line
  };
  using iterator = Entry*;
  using const_iterator = const Entry*;

  Entry* end() { return nullptr; }
  const Entry* end() const { return nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(const K& key) const { return find(key) != nullptr; }

  const Entry* find(const K& key) const {
    if (size_ == 0) return nullptr;
    for (std::size_t at = home(key);; at = (at + 1) & mask()) {
      const Entry& entry = slots_[at];
      if (!entry.used) return nullptr;
      if (entry.first == key) return &entry;
    }
  }
  Entry* find(const K& key) { return const_cast<Entry*>(static_cast<const FlatIndex*>(this)->find(key)); }

  /// Adds the key unless it is held; answers its entry and whether it was added.
  std::pair<Entry*, bool> try_emplace(const K& key, V value) {
    if (Entry* held = find(key)) return {held, false};
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = home(key);
    while (slots_[at].used) at = (at + 1) & mask();
    slots_[at] = Entry{key, std::move(value), true};
    ++size_;
    return {&slots_[at], true};
  }
  std::pair<Entry*, bool> emplace(const K& key, V value) { return try_emplace(key, std::move(value)); }
  std::pair<Entry*, bool> insert_or_assign(const K& key, V value) {
    auto [at, added] = try_emplace(key, value);
    if (!added) at->second = std::move(value);
    return {at, added};
  }
  void erase(const Entry* entry) {
    std::size_t hole = static_cast<std::size_t>(entry - slots_.data());
    slots_[hole].used = false;
    --size_;
    // Pull back each follower whose home lies at or before the hole.
    for (std::size_t next = (hole + 1) & mask(); slots_[next].used; next = (next + 1) & mask()) {
      const std::size_t wanted = home(slots_[next].first);
      if (((next - wanted) & mask()) >= ((next - hole) & mask())) {
        slots_[hole] = std::move(slots_[next]);
        slots_[next].used = false;
        hole = next;
      }
    }
  }
  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t home(const K& key) const { return Mix{}(key) & mask(); }
  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Entry{});
    size_ = 0;
    for (Entry& entry : old) {
      if (entry.used) try_emplace(entry.first, std::move(entry.second));
    }
  }

  std::vector<Entry> slots_;
  std::size_t size_ = 0;
};

template <class K, class Mix>
using Index = FlatIndex<K, std::uint32_t, Mix>;

}  // namespace registry

namespace catalog {
/// The absence of a key under a label: expected a {label} at "{key}", got nothing.
Error absent_key_error(StaticText label, std::string_view key);
/// "field", "component" or "group".
std::string_view definition_kind_name(DefinitionKind kind);
/// The arriving definition renamed to the stored name, with the stored
/// nullability and both metadata maps merged (the arrival's values win); a
/// `FIX:tag` in the merged map that does not read as a tag is refused.
Result<tessmar::Field> fold_head(const tessmar::Field& stored, tessmar::Field arriving);
}  // namespace catalog

/// A field's tag (its `FIX:tag`) and its identifier under its name.
Result<std::pair<std::uint32_t, std::uint32_t>> field_tag(const tessmar::Field& field);

/// One named definition of the catalog.
struct CatalogEntry {
  enum class Variant : std::uint8_t { Component, Group, Message };
  Variant variant;
  DefinitionKind kind;
  tessmar::Field field;
  /// A group's numeric layout; null for components and messages.
  std::shared_ptr<const group_plan::GroupPlan> plan;
  /// A message's definition record; null for components and groups.
  std::shared_ptr<const MsgType> message;
  /// The tag the definition's "FIX:tag" states, read once when filed as
  /// `registry::tag_in_use` compares it (`registry::entry_tag_claim`).
  std::optional<std::int64_t> tag_claim;

  bool is_message() const { return variant == Variant::Message; }
};

/// The named definitions with their indexes.
struct FixCatalog {
  FixCatalog();

  std::vector<CatalogEntry> entries;
  /// Positions of all entries: by kind, then by the bytes of the name.
  std::vector<std::uint32_t> entry_order;
  registry::Index<registry::FoldedKey, registry::MixFolded> folded_index;
  /// Counter tag -> (1 and the group's position) when one group states it,
  /// (0, position of the first) when several do.
  std::unordered_map<std::uint32_t, std::pair<std::uint8_t, std::uint32_t>, registry::Mix32> counter_index;
  std::unordered_map<std::string, std::uint32_t, registry::KeyedTextHash, std::equal_to<>> code_index;
  /// Folded alias hash -> (alias text, wire code or none).
  std::unordered_map<std::uint64_t, std::pair<std::string, std::optional<std::string>>, registry::Mix64>
      message_alias_index;
  std::vector<std::uint32_t> message_order;
  /// Wire code -> the message name tag 35's code set gives it.
  std::unordered_map<std::string, std::string, registry::KeyedTextHash, std::equal_to<>> code_names;
  /// Identity of a definition -> (entry position, its tag record).
  std::unordered_map<std::uintptr_t, std::pair<std::uint32_t, FixTagRecord>, registry::Mix64> entry_identity_index;

  /// Whether `code_names` gives the code a name matching `name` loosely.
  bool code_name_matches(std::string_view code, std::string_view name) const;
  /// The first entry of a kind under a folded name: (whether the entry's name
  /// matches `name` loosely, its position); none when no entry has the hash.
  std::optional<std::pair<bool, std::uint32_t>> lookup_folded(DefinitionKind kind, std::string_view name) const;
  /// The [first, last) positions in `entry_order` of the entries of a kind.
  std::pair<std::size_t, std::size_t> kind_range(DefinitionKind kind) const;
};

/// The per-slot keys: liveness and what the slot was filed under.
struct SlotKey {
  bool live = false;
  std::uint32_t tag = 0;
  std::uint32_t id = 0;
};

/// One cache of derived lookups behind its own lock.
struct MemoCache {
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const void>> entries;
  void clear() {
    std::lock_guard lock(mutex);
    entries.clear();
  }
};

/// A registry's memo: the generation its entries belong to and the four
/// tables of memoised lookups (null spellings, code reading, code spelling,
/// names), each behind its own lock.
struct FixMemo {
  static constexpr std::size_t kTableCount = 4;
  /// A memo under a new generation.
  FixMemo();
  std::uint64_t generation = 0;
  std::array<MemoCache, kTableCount> tables;
  /// Empties the tables in order, each under its lock and keeping its
  /// storage, then takes a new generation from the process-wide counter and
  /// answers it.
  std::uint64_t reset();
};

/// One identity-map record a definition's "FIX:idmap" states, with its tag.
struct IdMapSource {
  std::uint32_t tag = 0;
  idmap::IdMapKey record;
  friend bool operator==(const IdMapSource&, const IdMapSource&) = default;
};

/// The values built once on first use and dropped on every change.
struct DerivedValues {
  /// The name of tag 35's field, then of each typed-fact tag.
  std::vector<std::string> fact_field_names;
  /// The identity-map records of every definition, in tag-walk order.
  std::vector<IdMapSource> idmap_sources;
};

namespace enrich {
struct PlanCell;
}  // namespace enrich

/// The FIX dictionary. It starts a cache line of its own: a registry made by
/// `std::make_shared` keeps its reference counts just before it, which every
/// message a worker builds writes, while every lookup reads the first members.
class alignas(64) FixRegistry {
 public:
  /// The fresh registry: the MsgCat code set, the system's own definitions and
  /// the two standard clocks. Never fails; definitions that do not file are
  /// logged and skipped.
  static FixRegistry fresh();
  /// Empty tables with a new serial and fresh random keys.
  FixRegistry();
  /// A copy of the definitions, indexes and code sets, with a serial of its
  /// own and empty caches.
  FixRegistry(const FixRegistry& other);
  FixRegistry& operator=(const FixRegistry& other);
  FixRegistry(FixRegistry&& other) noexcept;
  FixRegistry& operator=(FixRegistry&& other) noexcept;
  ~FixRegistry();

  /// The tables of an empty registry with the MsgCat code set and the system's
  /// own definitions filed.
  static FixRegistry register_crate_definitions();
  /// Files SendingTime(52) and TransactTime(60) where no field holds them.
  Status seed_standard_clocks();

  // ---- members as the model names them ----
  std::vector<tessmar::Field> fields;
  std::vector<std::uint32_t> field_order;
  std::vector<SlotKey> slot_keys;
  std::vector<std::optional<FixTagRecord>> slot_records;
  /// Per stored definition: the compiled rules of its FIX:replacements
  /// (one slot per document entry, null where an entry did not compile);
  /// null when it states none.
  std::vector<std::shared_ptr<const std::vector<std::shared_ptr<const replacements::ReplacementRule>>>>
      slot_replacements;
  registry::Index<std::uint32_t, registry::Mix32> id_index;
  registry::Index<std::uint32_t, registry::TagMix> tag_index;
  registry::Index<std::uint32_t, registry::Mix32> alternate_tag_index;
  registry::Index<std::uint64_t, registry::Mix64> name_index;
  registry::Index<std::uint64_t, registry::Mix64> alias_index;
  registry::Index<std::uintptr_t, registry::Mix64> field_identity_index;
  FixCatalog catalog;
  /// Code-set name -> its canonical document, in name order.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> codesets;

  /// The generation: a number from one process-wide counter, new for every
  /// registry, copy and mutation.
  std::uint64_t generation() const { return memo_->generation; }
  std::uint64_t serial() const { return generation(); }
  /// The token every weak hold of a plan cache keeps beside its weak
  /// reference; it belongs to this object, not to its contents (a copy or a
  /// move target has its own).
  std::shared_ptr<const void> hold_token() const { return hold_; }
  /// Whether a plan cache holds this registry weakly.
  bool weakly_held() const { return hold_.use_count() > 1; }
  /// The four caches of derived lookups.
  MemoCache& memo(std::size_t which) const { return memo_->tables[which]; }
  static constexpr std::size_t kMemoCount = FixMemo::kTableCount;

  /// Drops the derived values, empties the memo tables and takes a new
  /// generation. Called after every mutation, with no other holder.
  void invalidate_derived();
  /// `invalidate_derived`.
  void invalidate_caches() { invalidate_derived(); }
  /// The derived values, built on first use.
  std::shared_ptr<const DerivedValues> derived() const;
  /// The derivation plan cell: filled by `build` at most once per registry
  /// value (concurrent first callers wait for the one build), then read
  /// without a lock.
  std::shared_ptr<const enrich::PlanCell> plan_cell(
      const std::function<std::shared_ptr<const enrich::PlanCell>()>& build) const;
  /// The plan cell when built, else null: read with no reference count, it
  /// lives until the next change, which no reader overlaps.
  const enrich::PlanCell* built_plan_cell() const { return plan_raw_.load(std::memory_order_acquire); }

  // ---- lookups ----
  std::optional<std::uint32_t> field_index_by_tag(std::uint32_t tag) const;
  const tessmar::Field* field_by_tag(std::uint32_t tag) const;
  const tessmar::Field* field_by_id(std::uint32_t id) const;
  const tessmar::Field* field_by_name(std::string_view name) const;
  const tessmar::Field* definition_by_name(std::string_view name) const;
  const tessmar::Field* definition_by_kind_and_name(DefinitionKind kind, std::string_view name) const;
  const tessmar::Field* scalar_by_name(std::string_view name) const;
  /// The definition a parsed path reaches through components and groups.
  const tessmar::Field* field_by_path(std::span<const FieldSegment> segments) const;
  /// A dotted path such as "Parties[0].PartyID"; none for a text that does not
  /// parse as a path.
  const tessmar::Field* field_by_path_text(std::string_view path) const;
  const tessmar::Field* field_by_name_or_path(std::string_view text) const;
  /// The definition a key reaches: a tag (never a name), else a key holding
  /// "." or "[" as a whole scalar name or alias, else the key as a field path
  /// (one step when it holds neither); none when it reaches nothing or does
  /// not parse.
  const tessmar::Field* field_by_key(std::string_view key) const;
  const tessmar::Field* field_by_counter(std::uint32_t counter) const;
  const tessmar::Field* msgtype_by_code(std::string_view spelling) const;
  /// (matched, slot) of the canonical-name and alias probes.
  std::pair<bool, std::uint32_t> name_slot(std::string_view name) const;
  std::pair<bool, std::uint32_t> alias_slot(std::string_view name) const;
  bool has_replacements(std::uint32_t tag) const;
  std::optional<FixTagRecord> record_of(const tessmar::Field& field) const;
  /// The position of a stored field definition: the element itself, or a copy
  /// sharing its metadata while that definition still holds it.
  std::optional<std::size_t> stored_position(const tessmar::Field& field) const;
  /// The next scalar definition after the identifier last answered (none: the
  /// first); none at the end.
  const tessmar::Field* field_iterator_next(bool started, std::uint32_t last_id) const;
  /// A digest of the definitions and code sets alone, equal across copies and
  /// processes.
  std::uint64_t stable_hash() const;
  /// Every identity-map record the definitions state, in tag order (the
  /// field table, then catalog definitions carrying a tag), each with its
  /// definition's tag; a definition without a tag or whose records do not read
  /// gives none. Built once until the next change.
  const std::vector<IdMapSource>& idmap_sources() const;
  /// The names of tag 35's field and of the typed-fact tags, built once.
  const std::vector<std::string>& fact_field_names() const;
  /// The group a key read off the wire opens: a group by its name, else the
  /// group counted by the tag the key reaches (as a tag, else as a name).
  const tessmar::Field* resolve_wire_key(std::string_view key) const;
  /// The definition a schema column stands for: by its tag (a scalar, else the
  /// Map group it counts), else by its name, else by its name read as a tag;
  /// none for a column carrying "FIX:alias".
  const tessmar::Field* definition_of_column(const tessmar::Field& column) const;
  /// The dialect names of every definition's "FIX:branches", sorted, each once.
  std::vector<std::string> dialects() const;
  /// Whether the registry holds the code set of that name.
  const std::string* codeset(std::string_view name) const;

  // ---- code sets ----
  /// The stored key and document of a set: the name probed as given, then
  /// folded; the name is not validated. None when no set is held.
  std::optional<std::pair<std::string_view, codes::CodesetText>> codeset_entry(std::string_view name) const;
  /// Replaces a set, or removes it for an empty list.
  Status set_codeset(std::string_view name, std::span<const FixCode> codes);
  /// `set_codeset` for a nonempty list whose document `codes::build_codeset`
  /// answered already.
  Status set_built_codeset(std::string_view name, std::string document);
  /// Folds codes into a set by wire value.
  Status merge_codeset(std::string_view name, std::span<const FixCode> codes);
  /// Removes a set and answers the codes it held; none when none was held.
  Result<std::optional<std::vector<FixCode>>> remove_codeset(std::string_view name);
  /// Nothing, or the conflict naming the first definition that reads by the set.
  Status check_codeset_unread(std::string_view key) const;
  /// The number of live scalar slots and catalog entries.
  std::size_t size() const;

  /// Equality by the definitions and code sets held.
  static bool eq(const FixRegistry& a, const FixRegistry& b);

 private:
  std::unique_ptr<FixMemo> memo_;
  std::shared_ptr<const char> hold_ = std::make_shared<const char>('\0');
  // Readers load the built values without a lock; the mutex only orders builds.
  mutable std::mutex derived_mutex_;
  mutable std::atomic<std::shared_ptr<const DerivedValues>> derived_;
  mutable std::mutex plan_mutex_;
  mutable std::atomic<std::shared_ptr<const enrich::PlanCell>> plan_;
  // What `derived_` and `plan_` hold, for readers that need no count: a load
  // of an atomic shared pointer locks and counts on lines every reader shares.
  mutable std::atomic<const DerivedValues*> derived_raw_{nullptr};
  mutable std::atomic<const enrich::PlanCell*> plan_raw_{nullptr};
  const DerivedValues& derived_values() const;
  std::vector<std::string> build_fact_field_names() const;
  std::vector<IdMapSource> build_idmap_sources() const;
};

/// Whether nothing but this holder holds the registry, strongly or through a
/// plan cache's weak hold: every change requires it.
bool sole_holder(const std::shared_ptr<FixRegistry>& registry);
/// The refusal of a change to a registry held elsewhere.
inline constexpr std::string_view kSharedRegistryMessage =
    "this registry is shared with a message or installed as the process default; build a new one";

}  // namespace tessmar::fix
