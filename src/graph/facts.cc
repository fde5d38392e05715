/*
 * Copies event facts, fills the gaps of one record from another, and maps a capture name to what
 * it writes. The functions keep no state of their own: `fill_missing` changes its target in place
 * and reports whether it did, and `resolve_capture_name` answers a pointer it got from the
 * registry.
 */
#include "graph/facts.h"

#include <algorithm>

#include "fix/catalog.h"
#include "fix/msg/fold.h"
#include "fix/registry.h"
#include "string/loose.h"

namespace tessmar::graph::facts {

OperationEventData copy(const OperationEventData& facts) {
  // Short texts share their blocks, identity maps copy entry texts, and each
  // lane box copies into a new lane.
  return facts;
}

fix::Box<EventLane> copy_lane(const EventLane& lane) { return fix::Box<EventLane>(lane); }

bool fill_missing(OperationEventData& target, const OperationEventData& source, bool fill_side) {
  bool changed = false;
  if (target.currency.view() == "XXX" && source.currency.view() != "XXX") {
    target.currency = source.currency;
    changed = true;
  }
  if (fill_side && target.side == 0 && source.side != 0) {
    target.side = source.side;
    changed = true;
  }
  if (target.unit.empty() && !source.unit.empty()) {
    target.unit = source.unit;
    changed = true;
  }
  if (!target.ticker && source.ticker) {
    target.set_ticker(source.ticker);
    // Read back after the setter, so a ticker it did not keep is not counted as a change.
    changed = changed || target.ticker.has_value();
  }
  // The insert stands left of `||`, so it runs even when something has already changed; the other
  // order would skip the remaining identifiers.
  for (const SecurityId& id : source.securityids) changed = target.securityids.insert(id) || changed;
  if (auto cfi = fix::msg::fold_cficode(target.cficode, source.cficode); cfi != target.cficode) {
    target.set_cficode(std::move(cfi));
    changed = true;
  }
  if (!target.miccode && source.miccode) {
    target.miccode = source.miccode;
    changed = true;
  }
  return changed;
}

CaptureTarget resolve_capture_name(std::string_view name, const fix::FixRegistry& registry) {
  if (string::names_match_loosely(name, "beginstring")) return {CaptureTarget::Kind::FixVersion, nullptr};
  // Tested before the registry, so a field that shares a lifecycle name is not reached by it.
  for (const std::string_view fact : kLifecycleFactNames) {
    if (string::names_match_loosely(name, fact)) return {};
  }
  const tessmar::Field* field = nullptr;
  if (const auto tag = fix::catalog::parse_tag(name)) {
    field = registry.field_by_tag(static_cast<std::uint32_t>(*tag));
  }
  if (field == nullptr) field = registry.field_by_name(name);
  if (field == nullptr) return {};
  // Checks the tag the field itself states, so that field is refused by name as well as by number.
  if (const auto stated = field->metadata().get_by_key("FIX:tag")) {
    if (fix::catalog::parse_tag(*stated) == 65026) return {};
  }
  return {CaptureTarget::Kind::Field, field};
}

}  // namespace tessmar::graph::facts
