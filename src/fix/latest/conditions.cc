/*
 * Binds the where terms of replacement rules to row layouts and remembers the outcome for the
 * current thread. A call first turns the layout into a serial number, then looks up the condition
 * by rule, term, layout key and parameters, and takes the stored answer only if its serial still
 * matches. Otherwise it binds the term and stores the result, a null one included. The serial ties
 * the two maps together: giving a layout key a new serial outdates its conditions without a search
 * for them.
 */
#include "fix/latest/conditions.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "datatype/datatype.h"
#include "expression/bound.h"
#include "expression/plan.h"
#include "field/field.h"
#include "fix/replacements.h"
#include "fix/root_plan.h"

namespace tessmar::fix::latest {

namespace {

// Holds a copy of the layout itself, so that a key which is only a hash can be checked against the
// real fields.
struct LayoutEntry {
  tessmar::Field layout;
  std::uint64_t serial = 0;
};

// The rule and term are compared by address, not by content. A null term stands for the rule's own
// filter, so it makes a different key from a term passed explicitly.
struct ConditionKey {
  std::optional<std::string> msgtype;
  std::optional<std::string> group;
  std::uint64_t layout = 0;
  const void* rule = nullptr;
  const void* term = nullptr;
  friend bool operator==(const ConditionKey&, const ConditionKey&) = default;
};

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

struct ConditionKeyHash {
  std::size_t operator()(const ConditionKey& k) const {
    std::uint64_t h = mix(k.layout);
    const auto text = [&](const std::optional<std::string>& t) {
      // An absent text feeds 0 and a present one its hash plus 1; where two keys still share a
      // hash, the equality of ConditionKey separates them.
      h = mix(h ^ (t ? std::hash<std::string_view>{}(*t) + 1 : 0));
    };
    text(k.msgtype);
    text(k.group);
    h = mix(h ^ reinterpret_cast<std::uintptr_t>(k.rule));
    h = mix(h ^ reinterpret_cast<std::uintptr_t>(k.term));
    return static_cast<std::size_t>(h);
  }
};

// Owning the rule keeps its address from being reused by another rule while the raw pointer in the
// key is still stored.
struct ConditionEntry {
  SharedRule rule;
  std::uint64_t serial = 0;
  std::shared_ptr<const Bound> bound;
};

struct ThreadCaches {
  std::unordered_map<std::uint64_t, LayoutEntry> layouts;
  std::unordered_map<ConditionKey, ConditionEntry, ConditionKeyHash> conditions;
  std::uint64_t next_serial = 0;
  std::uint64_t binds = 0;
};

// One set of caches for each thread, so the maps and counters need no lock.
ThreadCaches& caches() {
  thread_local ThreadCaches state;
  return state;
}

// Compares the children in order by name, type and nullability. Two fields that share the same
// child storage are equal without the walk.
bool same_layout(const tessmar::Field& a, const tessmar::Field& b) {
  const std::span<const tessmar::Field> x = a.dtype().children();
  const std::span<const tessmar::Field> y = b.dtype().children();
  if (x.data() == y.data() && x.size() == y.size()) return true;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].name() != y[i].name() || !(x[i].dtype() == y[i].dtype()) || x[i].nullable() != y[i].nullable()) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> text_of(const Scalar& value) {
  if (value.is_null()) return std::nullopt;
  const auto text = value.as_text();
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Gives the serial under which conditions of this layout are stored. Serials count upwards from 1,
// so a replaced layout does not get back a number that an older condition still carries.
std::uint64_t layout_serial(ThreadCaches& state, const tessmar::Field& layout, std::uint64_t key) {
  const auto found = state.layouts.find(key);
  if (found != state.layouts.end()) {
    if (same_layout(found->second.layout, layout)) return found->second.serial;
    // A collision or a changed layout: the stale conditions of this key
    // no longer match its serial.
    found->second = LayoutEntry{layout, ++state.next_serial};
    return found->second.serial;
  }
  const std::uint64_t serial = ++state.next_serial;
  // When the map is full, a layout it does not hold gets a new serial on each call. No stored
  // condition has that serial, so such a layout is bound afresh each time.
  if (state.layouts.size() < kConditionCacheLimit) state.layouts.emplace(key, LayoutEntry{layout, serial});
  return serial;
}

}  // namespace

std::uint64_t layout_key(std::span<const tessmar::Field> children) {
  return mix(schema::fields_shape_hash(children, false, 0));
}

std::shared_ptr<const Bound> bind_rule_condition(const SharedRule& rule, const tessmar::Term* term,
                                                 const tessmar::Field& layout, std::uint64_t key,
                                                 const Bindings& bindings) {
  if (rule == nullptr || rule->plan == nullptr) return nullptr;
  ConditionKey condition{text_of(bindings.msgtype), text_of(bindings.group), key, rule.get(), term};
  std::uint64_t serial = 0;
  {
    ThreadCaches& state = caches();
    serial = layout_serial(state, layout, key);
    const auto hit = state.conditions.find(condition);
    // An entry with another serial was bound against a different layout under the same key and
    // counts as a miss.
    if (hit != state.conditions.end() && hit->second.serial == serial) return hit->second.bound;
  }
  const Term& bound_term = term != nullptr ? *term : rule->plan->filter;
  std::vector<Term::ParameterValue> parameters;
  parameters.emplace_back("msgtype", condition.msgtype ? Scalar::utf8(*condition.msgtype) : Scalar());
  parameters.emplace_back("group", condition.group ? Scalar::utf8(*condition.group) : Scalar());
  std::shared_ptr<const Bound> answer;
  ThreadCaches& state = caches();
  ++state.binds;
  if (Result<Bound> bound = bound_term.bind(layout, parameters); bound.ok()) {
    // A substitute term may answer any type, but the rule's own filter must be a predicate. In the
    // other cases the answer stays null and is stored like a successful one, so the failing bind
    // is not repeated.
    if (term != nullptr || bound->is_predicate()) answer = std::make_shared<const Bound>(std::move(bound).value());
  }
  // The entry is looked up again, not held across the bind. A stale one is overwritten in place,
  // which works even when the map is at its limit.
  const auto hit = state.conditions.find(condition);
  if (hit != state.conditions.end()) {
    hit->second = ConditionEntry{rule, serial, answer};
  } else if (state.conditions.size() < kConditionCacheLimit) {
    state.conditions.emplace(std::move(condition), ConditionEntry{rule, serial, answer});
  }
  return answer;
}

ConditionCacheCounts condition_cache_counts() {
  const ThreadCaches& state = caches();
  return {state.layouts.size(), state.conditions.size(), state.binds};
}

}  // namespace tessmar::fix::latest
