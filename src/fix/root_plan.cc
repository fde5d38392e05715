#include "fix/root_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "datatype/datatype.h"
#include "field/field.h"
#include "fix/field_edit.h"
#include "fix/fixed_root.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "text/display.h"

namespace tessmar::fix::schema {
namespace {

constexpr std::size_t kRecentPlans = 16;
constexpr std::size_t kPlanKeys = 4096;
constexpr std::size_t kPlansPerKey = 4;
// Up to this many tags an insertion sort beats the general one.
constexpr std::size_t kInsertionSortTags = 20;

std::uint64_t mix(std::uint64_t state, std::uint64_t x) { return std::rotl(state, 17) ^ x; }

// The residual column's data type, built once: a child is the residual
// column only when it is named `fixentries` and has exactly this type.
const DataType* residual_datatype() {
  static const std::optional<DataType> dtype = []() -> std::optional<DataType> {
    Result<tessmar::Field> residual = fixentries_field();
    if (!residual.ok()) return std::nullopt;
    return residual->dtype();
  }();
  return dtype ? &*dtype : nullptr;
}

void sort_tags(std::vector<std::uint32_t>& tags) {
  if (tags.size() > kInsertionSortTags) {
    std::sort(tags.begin(), tags.end());
    return;
  }
  for (std::size_t at = 1; at < tags.size(); ++at) {
    const std::uint32_t tag = tags[at];
    std::size_t hole = at;
    for (; hole > 0 && tags[hole - 1] > tag; --hole) tags[hole] = tags[hole - 1];
    tags[hole] = tag;
  }
}

// A registry as this thread's caches hold it: weakly, its hold token
// marking it shared while any entry lives. The entries of one registry share
// one anchor, so keeping a plan counts on this thread's own anchor instead of
// on the registry's counts, which every thread building messages touches.
struct RegistryAnchor {
  std::weak_ptr<const FixRegistry> registry;
  std::shared_ptr<const void> hold;
};

// One kept plan: the anchor of its registry, the root's children held so
// their address stays unique, and the plan.
struct KeptPlan {
  std::shared_ptr<const RegistryAnchor> anchor;
  DataType children;
  ColumnPlan plan;

  const tessmar::Field* children_address() const { return children.children().data(); }
  // The same live registry: the weak hold keeps its control block, so an
  // owner-equal hold that has not expired is that registry.
  bool holds(const std::shared_ptr<const FixRegistry>& caller) const {
    const std::weak_ptr<const FixRegistry>& registry = anchor->registry;
    return !registry.expired() && !registry.owner_before(caller) && !caller.owner_before(registry);
  }
};

// Slots of the plans kept by the address of their children.
constexpr std::size_t kAddressSlots = 512;

struct PlanCaches {
  std::vector<KeptPlan> recent;  // most recently used first
  std::unordered_map<std::uint64_t, std::vector<KeptPlan>> by_shape;  // each bucket oldest first
  // Roots that share one children block (rows read back of one layout)
  // outnumber the recent list: each slot holds the last plan whose children
  // hash to it, the children held so the address stays theirs.
  std::vector<std::optional<KeptPlan>> by_address;
};

std::size_t address_slot(const tessmar::Field* children) {
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(children));
  bits ^= bits >> 17;
  bits *= 0xff51afd7ed558ccdull;
  return static_cast<std::size_t>((bits ^ (bits >> 31)) % kAddressSlots);
}

PlanCaches& caches() {
  thread_local PlanCaches held;
  return held;
}

// The anchor this thread's caches hold for a registry, or a new one.
std::shared_ptr<const RegistryAnchor> anchor_of(const PlanCaches& held,
                                                const std::shared_ptr<const FixRegistry>& registry) {
  for (const KeptPlan& kept : held.recent) {
    if (kept.holds(registry)) return kept.anchor;
  }
  return std::make_shared<const RegistryAnchor>(RegistryAnchor{registry, registry->hold_token()});
}

void enter_recent(PlanCaches& held, KeptPlan kept) {
  if (held.recent.size() >= kRecentPlans) held.recent.pop_back();
  held.recent.insert(held.recent.begin(), std::move(kept));
}

bool same_children(std::span<const tessmar::Field> a, std::span<const tessmar::Field> b) {
  if (a.data() == b.data() && a.size() == b.size()) return true;
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A group named after a field that holds one value, by its tag or its name
// (8[0].A, BeginString[0].A), is a group of its own: it does not answer to
// that field's tag, which the field keeps alone (and with it its typed
// slot), as a reading of the group's path keys takes it. A field holds one
// value where its definition opens no group, or, without a definition,
// where its tag has a typed slot.
bool group_named_after_a_value(const tessmar::Field& child, std::uint32_t tag, const FixRegistry& registry) {
  const DataTypeTag kind = child.dtype().tag();
  if ((kind != DataTypeTag::Serie && kind != DataTypeTag::LargeSerie) ||
      child.dtype().item().kind() != DataTypeTag::Struct) {
    return false;
  }
  // A tag the field states, or its registry record, is its own.
  if (field::tag_and_counter(registry, child).first) return false;
  const tessmar::Field* definition = registry.field_by_tag(tag);
  if (definition == nullptr) return field::has_fixed_slot(tag);
  return !definition->dtype().is_nested() && !field::tag_and_counter(registry, *definition).second;
}

}  // namespace

Result<ColumnPlan> root_column_plan(const tessmar::Field& root, const FixRegistry& registry) {
  if (root.kind() != DataTypeTag::Struct) {
    return Error(err::InvalidRecord{"$." + std::string(root.name()),
                                    text::display::expected_got("a Struct field", root.dtype())});
  }
  const DataType* residual = residual_datatype();
  const std::span<const tessmar::Field> children = root.dtype().children();
  auto plan = std::make_shared<std::vector<ColumnPlanEntry>>(children.size());
  std::vector<std::uint32_t> tags;
  tags.reserve(children.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    const tessmar::Field& child = children[at];
    ColumnPlanEntry& entry = (*plan)[at];
    TM_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> tag, field::column_tag(child, registry));
    if (tag && !group_named_after_a_value(child, *tag, registry)) {
      TM_TRY(field::check_clock_column(child, *tag));
      entry.has_tag = 1;
      entry.tag = *tag;
      tags.push_back(*tag);
    }
    std::optional<std::uint32_t> counter;
    if (const std::optional<FixTagRecord> record = registry.record_of(child); record && record->counter) {
      counter = record->counter;
    } else if (!child.metadata().empty_map()) {
      TM_ASSIGN_OR_RETURN(counter, field::stated_counter(child));
    }
    if (counter) {
      entry.counted = 1;
      entry.counter = *counter;
    }
    entry.is_residual = child.name() == "fixentries" && residual != nullptr && child.dtype() == *residual ? 1 : 0;
  }
  sort_tags(tags);
  for (ColumnPlanEntry& entry : *plan) {
    if (entry.has_tag == 0) continue;
    const auto [first, last] = std::equal_range(tags.begin(), tags.end(), entry.tag);
    entry.shared_tag = last - first > 1 ? 1 : 0;
  }
  return ColumnPlan(std::move(plan));
}

std::uint64_t fields_shape_hash(std::span<const tessmar::Field> fields, bool with_metadata, std::uint64_t state) {
  state = mix(state, fields.size());
  for (const tessmar::Field& field : fields) {
    const std::string_view name = field.name();
    for (std::size_t at = 0; at < name.size(); at += 8) {
      unsigned char bytes[8] = {};
      std::memcpy(bytes, name.data() + at, std::min<std::size_t>(8, name.size() - at));
      std::uint64_t word = 0;
      for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
      state = mix(state, word);
    }
    const DataType& dtype = field.dtype();
    state = mix(state, dtype.id().value());
    state = mix(state, field.nullable() ? 1 : 0);
    if (with_metadata) state = mix(state, reinterpret_cast<std::uintptr_t>(&field.metadata().entries()));
    if (dtype.tag() == DataTypeTag::Serie || dtype.tag() == DataTypeTag::LargeSerie) {
      state = fields_shape_hash(std::span<const tessmar::Field>(&dtype.item(), 1), with_metadata, state);
    } else if (dtype.tag() == DataTypeTag::Struct) {
      state = fields_shape_hash(dtype.children(), with_metadata, state);
    }
  }
  return state;
}

Result<ColumnPlan> cached_root_column_plan(const tessmar::Field& root,
                                           const std::shared_ptr<const FixRegistry>& registry) {
  if (root.kind() != DataTypeTag::Struct) return root_column_plan(root, *registry);
  PlanCaches& held = caches();
  const std::span<const tessmar::Field> children = root.dtype().children();
  for (std::size_t at = 0; at < held.recent.size(); ++at) {
    KeptPlan& kept = held.recent[at];
    if (kept.children_address() != children.data() || !kept.holds(registry)) continue;
    if (at != 0) std::swap(held.recent[0], kept);
    return held.recent[0].plan;
  }
  if (held.by_address.empty()) held.by_address.resize(kAddressSlots);
  std::optional<KeptPlan>& by_address = held.by_address[address_slot(children.data())];
  if (by_address && by_address->children_address() == children.data() && by_address->holds(registry)) {
    return by_address->plan;
  }
  std::uint64_t key = fields_shape_hash(children, true, 0);
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  const auto bucket = held.by_shape.find(key);
  if (bucket != held.by_shape.end()) {
    for (const KeptPlan& kept : bucket->second) {
      if (!kept.holds(registry) || !same_children(kept.children.children(), children)) continue;
      const ColumnPlan plan = kept.plan;
      const std::shared_ptr<const RegistryAnchor> anchor = kept.anchor;
      by_address = KeptPlan{anchor, root.dtype(), plan};
      enter_recent(held, KeptPlan{anchor, root.dtype(), plan});
      return plan;
    }
  }
  TM_ASSIGN_OR_RETURN(ColumnPlan plan, root_column_plan(root, *registry));
  KeptPlan kept{anchor_of(held, registry), root.dtype(), plan};
  by_address = kept;
  if (bucket != held.by_shape.end()) {
    std::vector<KeptPlan>& plans = bucket->second;
    if (plans.size() >= kPlansPerKey) plans.erase(plans.begin());
    plans.push_back(kept);
  } else if (held.by_shape.size() < kPlanKeys) {
    held.by_shape[key].push_back(kept);
  }
  enter_recent(held, std::move(kept));
  return plan;
}

PlanCacheCounts plan_cache_counts() {
  const PlanCaches& held = caches();
  PlanCacheCounts counts;
  counts.recent = held.recent.size();
  counts.keys = held.by_shape.size();
  for (const auto& [key, plans] : held.by_shape) counts.plans += plans.size();
  return counts;
}

void clear_plan_caches() {
  PlanCaches& held = caches();
  held.recent.clear();
  held.by_shape.clear();
  held.by_address.clear();
}

}  // namespace tessmar::fix::schema
