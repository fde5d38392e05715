/*
 * Implements the dictionary's name hashing and field identifiers, the catalog lookups by kind and
 * folded name, the copying, moving and comparison of registries, and the making of a fresh one.
 * Names are folded before they are hashed, and a catalog hit is then confirmed against the stored
 * name, since hashes can collide. Values derived from the definitions are built on first use under
 * a mutex and read without it afterwards, until invalidate_derived drops them following a change.
 * A fresh registry receives the crate definitions first and the standard clocks second, so a tag
 * already taken keeps its definition.
 */
#include "fix/registry.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/crated.h"
#include "fix/document.h"
#include "datatype/time_unit.h"
#include "fix/field.h"
#include "fix/idmap.h"
#include "fix/registry_edit.h"
#include "fix/replacements.h"
#include "log/log.h"
#include "metadata/metadata.h"
#include "string/loose.h"

namespace tessmar::fix {
namespace {

constexpr std::string_view kLogTarget = "tessmar::fix::registry";
constexpr std::string_view kTagKey = "FIX:tag";
constexpr std::string_view kTagExpected = "a FIX tag, a decimal integer from 1 to 2147483647";

std::atomic<std::uint64_t> next_serial{1};

// Together with fold_byte this defines which spellings count as one name: "New-Order_ID" and
// "neworderid" fold alike. Both work on single bytes and ignore the locale, so bytes outside ASCII
// pass through unchanged.
bool is_dropped(char c) { return c == ' ' || c == '-' || c == '_'; }
char fold_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

namespace registry {

std::string fold_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (!is_dropped(c)) out += fold_byte(c);
  }
  return out;
}

// The length test uses the unfolded name: folding can only shorten it, so up to 64 bytes surely
// fit the buffer and are hashed in one call. Longer names are folded piecewise and fed to the
// streaming state each time the buffer fills. XXH64 gives the same value either way, so a long
// spelling with many separators still meets its short form.
std::uint64_t folded_name_hash(std::string_view name, std::uint64_t seed) {
  char buffer[64];
  if (name.size() <= sizeof buffer) {
    std::size_t length = 0;
    for (char c : name) {
      if (!is_dropped(c)) buffer[length++] = fold_byte(c);
    }
    return XXH64(buffer, length, seed);
  }
  XXH64_state_t state;
  XXH64_reset(&state, seed);
  std::size_t length = 0;
  for (char c : name) {
    if (is_dropped(c)) continue;
    buffer[length++] = fold_byte(c);
    if (length == sizeof buffer) {
      XXH64_update(&state, buffer, length);
      length = 0;
    }
  }
  // Feeds the remainder, which is empty when the folded length is a multiple of 64.
  XXH64_update(&state, buffer, length);
  return XXH64_digest(&state);
}

std::uint32_t field_identifier(std::uint32_t tag, std::string_view name) {
  // Seed TSFI: the tag's four little-endian bytes, then the folded name.
  XXH32_state_t state;
  XXH32_reset(&state, 0x54534649u);
  // Written out byte by byte so that the identifier does not depend on the machine's byte order:
  // tag 453 is 0x1C5 and gives C5 01 00 00.
  const unsigned char bytes[4] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                                  static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24)};
  XXH32_update(&state, bytes, sizeof bytes);
  char buffer[64];
  std::size_t length = 0;
  for (char c : name) {
    if (is_dropped(c)) continue;
    buffer[length++] = fold_byte(c);
    if (length == sizeof buffer) {
      XXH32_update(&state, buffer, length);
      length = 0;
    }
  }
  XXH32_update(&state, buffer, length);
  return XXH32_digest(&state);
}

bool is_builtin_replacement_tag(std::uint32_t tag) { return replacements::has_builtin_replacements(tag); }

std::size_t KeyedTextHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(XXH3_64bits_withSeed(text.data(), text.size(), k0) ^ k1);
}

KeyedTextHash KeyedTextHash::random() {
  // The system source is read once per thread: each read is a hardware seed
  // instruction that takes microseconds, and a dictionary's fold makes
  // thousands of tables. The keys then come from a SplitMix64 stream over
  // that seed, each its own output mixed from a fresh state.
  thread_local std::uint64_t state = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  auto draw = [] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const std::uint64_t k0 = draw();
  return KeyedTextHash{k0, draw()};
}

}  // namespace registry

namespace catalog {

Error absent_key_error(StaticText label, std::string_view key) { return Error::absent(label, key); }

std::string_view definition_kind_name(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::Field: return "field";
    case DefinitionKind::Component: return "component";
    case DefinitionKind::Group: return "group";
  }
  return "field";
}

Result<tessmar::Field> fold_head(const tessmar::Field& stored, tessmar::Field arriving) {
  TM_ASSIGN_OR_RETURN(FieldMetadata merged, FieldMetadata::merge(arriving.metadata(), stored.metadata()));
  // Checked after the merge, so an unreadable tag is refused whichever side it came from. A merged
  // map without a tag is accepted.
  if (auto tag = merged.get_by_key(kTagKey); tag && !parse_tag(*tag)) {
    return field::invalid_value_error(MetadataNamespace(KnownScheme::Fix), "tag", kTagExpected, *tag);
  }
  return tessmar::Field(stored.small_name(), arriving.dtype(), stored.nullable(), std::move(merged));
}

}  // namespace catalog

// A missing tag and an unreadable one give different errors, absent and invalid value. The
// identifier depends on the tag and the folded name together, so renaming a field changes it
// unless both names fold alike.
Result<std::pair<std::uint32_t, std::uint32_t>> field_tag(const tessmar::Field& field) {
  const auto text = field.metadata().get_by_key(kTagKey);
  if (!text) return Error::absent("FIX:tag", field.name());
  const auto tag = catalog::parse_tag(*text);
  if (!tag) return field::invalid_value_error(MetadataNamespace(KnownScheme::Fix), "tag", kTagExpected, *text);
  const auto value = static_cast<std::uint32_t>(*tag);
  return std::pair{value, registry::field_identifier(value, field.name())};
}

// ---- the catalog ----

FixCatalog::FixCatalog()
    : code_index(0, registry::KeyedTextHash::random()), code_names(0, registry::KeyedTextHash::random()) {}

bool FixCatalog::code_name_matches(std::string_view code, std::string_view name) const {
  const auto found = code_names.find(code);
  return found != code_names.end() && string::names_match_loosely(found->second, name);
}

// None means that no entry of the kind has this hash. A pair with false means that the hash was
// found but the stored name differs, or that the position lies past the entries. Callers must
// therefore test the flag before they use the position.
std::optional<std::pair<bool, std::uint32_t>> FixCatalog::lookup_folded(DefinitionKind kind,
                                                                        std::string_view name) const {
  const auto found = folded_index.find({kind, registry::folded_name_hash(name, registry::kCatalogSeed)});
  if (found == folded_index.end()) return std::nullopt;
  const std::uint32_t position = found->second;
  if (position >= entries.size()) return std::pair{false, position};
  return std::pair{string::names_match_loosely(entries[position].field.name(), name), position};
}

// Relies on entry_order being sorted by kind. The second search looks for the next kind value and
// starts at the first result. With two entries of lower kinds and then three of the asked kind the
// answer is {2, 5}; a kind without entries gives an empty range. The numbers index entry_order,
// not entries.
std::pair<std::size_t, std::size_t> FixCatalog::kind_range(DefinitionKind kind) const {
  const auto by_kind = [this](std::uint32_t position, DefinitionKind k) { return entries[position].kind < k; };
  const auto first = std::lower_bound(entry_order.begin(), entry_order.end(), kind, by_kind);
  const auto last = std::lower_bound(first, entry_order.end(), static_cast<DefinitionKind>(static_cast<int>(kind) + 1),
                                     by_kind);
  return {static_cast<std::size_t>(first - entry_order.begin()), static_cast<std::size_t>(last - entry_order.begin())};
}

// ---- the registry ----

FixMemo::FixMemo() : generation(next_serial.fetch_add(1, std::memory_order_relaxed)) {}

// The tables are locked one at a time, but generation is a plain integer, so no other thread may
// read it during a reset. Relaxed order is enough for the counter, because the numbers need only
// be distinct.
std::uint64_t FixMemo::reset() {
  for (MemoCache& table : tables) table.clear();
  generation = next_serial.fetch_add(1, std::memory_order_relaxed);
  return generation;
}

FixRegistry::FixRegistry() : memo_(std::make_unique<FixMemo>()) {}

// Members are listed by hand, so a new data member must be added here and in both move operations,
// or it is silently left at its default. The mutexes, the built values and hold_ are left out on
// purpose: the copy builds its own values on first use and starts without weak holders.
FixRegistry::FixRegistry(const FixRegistry& other)
    : fields(other.fields),
      field_order(other.field_order),
      slot_keys(other.slot_keys),
      slot_records(other.slot_records),
      slot_replacements(other.slot_replacements),
      id_index(other.id_index),
      tag_index(other.tag_index),
      alternate_tag_index(other.alternate_tag_index),
      name_index(other.name_index),
      alias_index(other.alias_index),
      field_identity_index(other.field_identity_index),
      catalog(other.catalog),
      codesets(other.codesets),
      memo_(std::make_unique<FixMemo>()) {}

FixRegistry& FixRegistry::operator=(const FixRegistry& other) {
  // The copy is completed before this object changes, so an exception while copying leaves it as
  // it was.
  if (this != &other) *this = FixRegistry(other);
  return *this;
}

FixRegistry::FixRegistry(FixRegistry&& other) noexcept
    : fields(std::move(other.fields)),
      field_order(std::move(other.field_order)),
      slot_keys(std::move(other.slot_keys)),
      slot_records(std::move(other.slot_records)),
      slot_replacements(std::move(other.slot_replacements)),
      id_index(std::move(other.id_index)),
      tag_index(std::move(other.tag_index)),
      alternate_tag_index(std::move(other.alternate_tag_index)),
      name_index(std::move(other.name_index)),
      alias_index(std::move(other.alias_index)),
      field_identity_index(std::move(other.field_identity_index)),
      catalog(std::move(other.catalog)),
      codesets(std::move(other.codesets)),
      memo_(std::move(other.memo_)) {
  // What moved away answers an empty registry, never a dangling cache.
  other.memo_ = std::make_unique<FixMemo>();
}

FixRegistry& FixRegistry::operator=(FixRegistry&& other) noexcept {
  if (this == &other) return *this;
  fields = std::move(other.fields);
  field_order = std::move(other.field_order);
  slot_keys = std::move(other.slot_keys);
  slot_records = std::move(other.slot_records);
  slot_replacements = std::move(other.slot_replacements);
  id_index = std::move(other.id_index);
  tag_index = std::move(other.tag_index);
  alternate_tag_index = std::move(other.alternate_tag_index);
  name_index = std::move(other.name_index);
  alias_index = std::move(other.alias_index);
  field_identity_index = std::move(other.field_identity_index);
  catalog = std::move(other.catalog);
  codesets = std::move(other.codesets);
  memo_ = std::move(other.memo_);
  other.memo_ = std::make_unique<FixMemo>();
  derived_.store(nullptr);
  derived_raw_.store(nullptr);
  return *this;
}

FixRegistry::~FixRegistry() = default;

void FixRegistry::invalidate_derived() {
  // The raw pointers go first, because the shared pointers after them own what they point at; in
  // the other order they would briefly refer to freed values.
  derived_raw_.store(nullptr);
  plan_raw_.store(nullptr);
  derived_.store(nullptr);
  plan_.store(nullptr);
  memo_->reset();
}

// The second load, under the lock, catches a build that finished while this caller waited. The
// release store pairs with the acquire load, so a reader that sees the pointer also sees the
// filled values. The raw pointer is published last, when derived_ already owns its target.
std::shared_ptr<const DerivedValues> FixRegistry::derived() const {
  if (auto built = derived_.load(std::memory_order_acquire)) return built;
  std::lock_guard lock(derived_mutex_);
  if (auto built = derived_.load(std::memory_order_acquire)) return built;
  auto values = std::make_shared<DerivedValues>();
  values->fact_field_names = build_fact_field_names();
  values->idmap_sources = build_idmap_sources();
  std::shared_ptr<const DerivedValues> built = std::move(values);
  derived_.store(built, std::memory_order_release);
  derived_raw_.store(built.get(), std::memory_order_release);
  return built;
}

// The reference outlives the temporary returned by derived() because derived_ keeps a share of the
// values until the next change.
const DerivedValues& FixRegistry::derived_values() const {
  if (const DerivedValues* built = derived_raw_.load(std::memory_order_acquire)) return *built;
  return *derived();
}

// build runs with plan_mutex_ held, so it must not call plan_cell on the same registry. If it
// throws, nothing is stored; if it answers null, the next call runs it again.
std::shared_ptr<const enrich::PlanCell> FixRegistry::plan_cell(
    const std::function<std::shared_ptr<const enrich::PlanCell>()>& build) const {
  if (auto built = plan_.load(std::memory_order_acquire)) return built;
  std::lock_guard lock(plan_mutex_);
  if (auto built = plan_.load(std::memory_order_acquire)) return built;
  std::shared_ptr<const enrich::PlanCell> built = build();
  plan_.store(built, std::memory_order_release);
  plan_raw_.store(built.get(), std::memory_order_release);
  return built;
}

// The local result holds just a temporary share; the pointer stays valid as long as the codesets
// map keeps the document.
const std::string* FixRegistry::codeset(std::string_view name) const {
  const auto found = codeset_entry(name);
  return found ? found->second.get() : nullptr;
}

std::size_t FixRegistry::size() const { return field_order.size() + catalog.entries.size(); }

// Definitions are compared along the order lists, so registries that hold them in different slots
// can still be equal. The sizes are compared first because the loops below index or advance both
// sides by the length of one. Generations and caches play no part.
bool FixRegistry::eq(const FixRegistry& a, const FixRegistry& b) {
  if (&a == &b) return true;
  if (a.field_order.size() != b.field_order.size() || a.catalog.entries.size() != b.catalog.entries.size() ||
      a.codesets.size() != b.codesets.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.field_order.size(); ++i) {
    if (!(a.fields[a.field_order[i]] == b.fields[b.field_order[i]])) return false;
  }
  for (std::size_t i = 0; i < a.catalog.entry_order.size(); ++i) {
    const CatalogEntry& x = a.catalog.entries[a.catalog.entry_order[i]];
    const CatalogEntry& y = b.catalog.entries[b.catalog.entry_order[i]];
    if (x.kind != y.kind || !(x.field == y.field)) return false;
  }
  auto left = a.codesets.begin();
  for (auto right = b.codesets.begin(); right != b.codesets.end(); ++right, ++left) {
    if (left->first != right->first) return false;
    const std::string* x = left->second.get();
    const std::string* y = right->second.get();
    // Documents are compared by text, as equal sets may be held in separate allocations; two null
    // documents count as equal.
    if ((x == nullptr) != (y == nullptr) || (x != nullptr && *x != *y)) return false;
  }
  return true;
}

// ---- the fresh registry ----

namespace {

// The kind a shape files under: a Struct a component; a Map, a sorted Map, or
// a Serie or LargeSerie of a non-null Struct a group; anything else a field.
DefinitionKind kind_of_shape(const tessmar::Field& field) {
  const DataType& dtype = field.dtype();
  switch (dtype.tag()) {
    case DataTypeTag::Struct: return DefinitionKind::Component;
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: return DefinitionKind::Group;
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie: {
      const tessmar::Field& item = dtype.item();
      // A nullable Struct item makes the serie a plain field, as does an item of another type.
      return !item.nullable() && item.kind() == DataTypeTag::Struct ? DefinitionKind::Group : DefinitionKind::Field;
    }
    default: return DefinitionKind::Field;
  }
}

Result<tessmar::Field> standard_clock(std::string_view name, std::string_view tag, std::string_view display) {
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc()));
  tessmar::Field field(SmallString(name), std::move(dtype), true);
  TM_TRY(field.set_metadata_value(kTagKey, tag));
  TM_TRY(field.set_display(display));
  return field;
}

}  // namespace

FixRegistry FixRegistry::register_crate_definitions() {
  FixRegistry registry;
  if (const codes::CodesetText& msgcat = codes::intrinsic_msgcat_codeset()) {
    registry.codesets.insert_or_assign(std::string(codes::kMsgcatKey), msgcat);
  }
  auto own = crated::crate_fields();
  // Without the definitions the registry is still returned, holding the code set if there was one.
  if (!own.ok()) {
    TM_LOG(Warn, kLogTarget, "registering FIX crate definitions: " + own.error().display());
    return registry;
  }
  for (const tessmar::Field& field : **own) {
    // Each definition is filed on its own, so a refused one is logged and the rest still go in.
    auto filed = registry::insert_definition(registry, kind_of_shape(field), field);
    if (!filed.ok()) {
      TM_LOG(Warn, kLogTarget,
             "registering FIX crate definition " + std::string(field.name()) + ": " + filed.error().display());
    }
  }
  return registry;
}

// A tag already held is skipped, which makes a second call harmless. The first failure ends the
// loop: if 52 cannot be filed, 60 is not tried. In the table, tag is the metadata text and number
// the same value for the lookup, so the two must agree.
Status FixRegistry::seed_standard_clocks() {
  static constexpr struct {
    std::string_view name, tag, display;
    std::uint32_t number;
  } kClocks[] = {{"sendingtime", "52", "SendingTime", 52}, {"transacttime", "60", "TransactTime", 60}};
  for (const auto& clock : kClocks) {
    if (field_index_by_tag(clock.number)) continue;
    TM_ASSIGN_OR_RETURN(tessmar::Field field, standard_clock(clock.name, clock.tag, clock.display));
    TM_TRY(registry::insert(*this, std::move(field)));
  }
  return ok_status();
}

// A seeding failure is logged rather than returned, so the caller gets a usable registry that may
// lack a clock.
FixRegistry FixRegistry::fresh() {
  FixRegistry registry = register_crate_definitions();
  Status seeded = registry.seed_standard_clocks();
  if (!seeded.ok()) TM_LOG(Warn, kLogTarget, "registering FIX standard clocks: " + seeded.error().display());
  return registry;
}

// An empty pointer has a count of 0 and answers false before it is dereferenced. The counts are a
// snapshot, so the answer holds only while no other thread can take a new share or weak hold.
bool sole_holder(const std::shared_ptr<FixRegistry>& registry) {
  return registry.use_count() == 1 && !registry->weakly_held();
}

}  // namespace tessmar::fix
