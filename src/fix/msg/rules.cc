#include "fix/msg/rules.h"

#include <algorithm>

#include "cfi_code/cfi_code.h"
#include "fix/msg/facts.h"

namespace tessmar::fix::msg {
namespace {

enum class LaneOfSide : std::uint8_t { None, Bid, Ask };

// BUY and BUYMINUS read the bid; SELL, SELLPLUS, SSHORT, SSHORTEX and SELLUND
// the ask; every other side has no lane.
LaneOfSide lane_of_side(std::uint8_t side) {
  switch (side) {
    case 1: case 3: return LaneOfSide::Bid;
    case 2: case 4: case 5: case 6: case 17: return LaneOfSide::Ask;
    default: return LaneOfSide::None;
  }
}

bool states_something(const Box<QuoteLane>& lane) { return lane && !lane->empty(); }

// Whether a currency is the unstated "XXX", byte by byte: no call for a
// three-byte comparison made at every finalization.
bool unstated_currency(const SmallString& currency) {
  const std::string_view text = currency.view();
  return text.size() == 3 && text[0] == 'X' && text[1] == 'X' && text[2] == 'X';
}

template <class T>
void take_absent(std::optional<T>& slot, const std::optional<T>& from) {
  if (!slot && from) slot = from;
}

// 0 to 99 for a code whose first two bytes are digits; none otherwise.
std::optional<int> rank_of(std::string_view code) {
  if (code.size() < 2 || code[0] < '0' || code[0] > '9' || code[1] < '0' || code[1] > '9') return std::nullopt;
  return (code[0] - '0') * 10 + (code[1] - '0');
}

}  // namespace

void fill_facts_from_lane(OperationEventData& facts) {
  if (facts.side == 0) {
    if (facts.price || facts.lastpx || facts.avgpx) return;
    const bool bid = states_something(facts.bid);
    const bool ask = states_something(facts.ask);
    if (bid == ask) return;
    facts.side = bid ? 1 : 2;
  }
  const LaneOfSide which = lane_of_side(facts.side);
  if (which == LaneOfSide::None) return;
  Box<QuoteLane>& held = which == LaneOfSide::Bid ? facts.bid : facts.ask;
  if (held) {
    const QuoteLane& lane = *held;
    take_absent(facts.price, lane.price);
    take_absent(facts.quantity, lane.quantity);
    // The facts' currency and unit change only where the lane states one.
    const bool no_currency = unstated_currency(facts.currency);
    const bool no_unit = facts.unit.empty();
    if (no_currency && lane.currency) facts.currency = *lane.currency;
    if (no_unit && lane.unit) facts.unit = *lane.unit;
    take_absent(facts.spotrate, lane.spotrate);
    take_absent(facts.forwardpoints, lane.forwardpoints);
    // The merge below keeps the held lane's parts and fills only its absent
    // ones: when no absent part has a stated value, it would answer the
    // held lane itself, so neither lane is built.
    const bool fills = (!lane.price && facts.price) || (!lane.spotrate && facts.spotrate) ||
                       (!lane.forwardpoints && facts.forwardpoints) || (!lane.quantity && facts.quantity) ||
                       (!lane.currency && !no_currency) || (!lane.unit && !no_unit);
    if (!fills) return;
  }
  QuoteLane stated;
  stated.price = facts.price;
  stated.spotrate = facts.spotrate;
  stated.forwardpoints = facts.forwardpoints;
  stated.quantity = facts.quantity;
  if (!unstated_currency(facts.currency)) stated.currency = facts.currency;
  if (!facts.unit.empty()) stated.unit = facts.unit;
  if (held) {
    QuoteLane merged = merge_lanes(*held, stated, false);
    if (merged == *held) return;
    held = Box<QuoteLane>(std::move(merged));
    return;
  }
  if (!stated.empty()) held = Box<QuoteLane>(std::move(stated));
}

std::optional<QuoteLane> merge_optional_lanes(const QuoteLane* first, const QuoteLane* second, bool prefer_second) {
  if (first != nullptr && second != nullptr) return merge_lanes(*first, *second, prefer_second);
  if (first != nullptr) return *first;
  if (second != nullptr) return *second;
  return std::nullopt;
}

SmallString later_state(SmallString own, const SmallString& other) {
  const std::optional<int> mine = rank_of(own.view());
  if (!mine || *mine == 0) return other;
  const std::optional<int> theirs = rank_of(other.view());
  return theirs && *theirs > *mine ? other : own;
}

SmallString merge_cficode(SmallString own, std::string_view other) {
  const std::optional<CfiCode> merged = CfiCode::merge(own.view(), other);
  if (!merged) return own;
  const std::string_view text = merged->text();
  if (text.size() > 6 || !std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    return own;
  }
  return merged->small_string();
}

bool inherit_from_predecessor(FixMsg& message, const FixMsg& predecessor) {
  OperationEventData& m = *message.event;
  const OperationEventData& p = *predecessor.event;
  bool changed = false;
  bool held = false;
  if (p.creaunix && (!m.creaunix || *p.creaunix < *m.creaunix)) {
    m.creaunix = p.creaunix;
    changed = true;
  }
  if (p.exprtime && (!m.exprtime || *p.exprtime > *m.exprtime)) {
    m.exprtime = p.exprtime;
    held = true;
  }
  if (SmallString state = later_state(m.state, p.state); state != m.state) {
    m.state = std::move(state);
    held = true;
  }
  if (held) message.carried_facts = true;
  return changed || held;
}

}  // namespace tessmar::fix::msg
