/*
 * Keeps one side of a book as price levels of live entries, with an index that finds an entry by
 * its identity or by its MDENTRYID, a list of deltas and a set of summary facts. An operation is
 * checked in full, continued from the entry it replaces, and only then swapped into the levels and
 * appended to the deltas. Levels and index sit behind shared pointers and are cloned before a
 * write when another holder shares them, so the two must be changed together. A journal records
 * what was removed and added, which lets rollback put the side back. The summary facts are not
 * updated by an applied operation; refresh_best_level computes them on request and returns them.
 */
#include "graph/book/side.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "fix/identity/typed_fact.h"
#include "fix/msg/rules.h"
#include "graph/facts.h"
#include "graph/element/element.h"
#include "idmap/idmap.h"
#include "idmap/messages.h"
#include "side/side.h"

namespace tessmar::graph::book {

// Unity builds put this file beside others of the folder: its helpers get
// a namespace of their own.
namespace side_rules {

// Keys into an event's altids: MDENTRYID names the entry itself, while MDENTRYREFID names the live
// entry that an operation refers to.
constexpr std::string_view kMdEntryId = "MDENTRYID";
constexpr std::string_view kMdEntryRefId = "MDENTRYREFID";
constexpr std::string_view kOrderId = "ORDERID";

// 10^38 - 1, the largest coefficient a decimal128(38, 18) holds.
constexpr Fixed18 kDecimalMax = [] {
  // The product ends at 10^38, which still fits a signed 128-bit integer, whose limit is about 1.7
  // x 10^38. C++ has no literal of that width, hence the loop.
  Fixed18 v = 1;
  for (int i = 0; i < 38; ++i) v *= 10;
  return v - 1;
}();

std::optional<std::string_view> altid(const EventOperation& operation, std::string_view key) {
  return idmap::lookup(operation.event.altids, key);
}

// An operation without a book part and one whose book part has no scope both give the empty text,
// so they count as the same scope. The view points into the book part and must not outlive it.
std::string_view scope_text(const EventOperation& operation) {
  if (operation.book && operation.book->bookscope) return operation.book->bookscope->view();
  return {};
}

std::optional<UpdateAction> action_of(const EventOperation& operation) {
  return operation.book ? operation.book->mdupdateaction : std::nullopt;
}

std::optional<std::uint32_t> position_of(const EventOperation& operation) {
  return operation.book ? operation.book->mdentrypositionno : std::nullopt;
}

// An absent ticker matches only another absent one; it is neither a wildcard nor equal to an empty
// ticker.
bool pair_matches(const EventOperation& operation, std::string_view scope, const std::optional<SmallString>& ticker) {
  if (scope_text(operation) != scope) return false;
  const auto& own = operation.event.ticker;
  if (own.has_value() != ticker.has_value()) return false;
  return !own || own->view() == ticker->view();
}

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The tag 1 or 0 goes in first, so that an absent ticker and an empty one take different paths, in
// line with pair_matches, which tells them apart.
std::size_t hash_ticker(std::size_t seed, const std::optional<SmallString>& ticker) {
  return ticker ? mix(mix(seed, 1), std::hash<std::string_view>{}(ticker->view())) : mix(seed, 0);
}

// Writes the most significant byte first: i = 0 shifts by 120 bits, i = 15 by 0. Dashes before
// bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
std::string uuid_text(Uuid128 id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto byte = static_cast<unsigned>(id >> (120 - 8 * i)) & 0xffU;
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string quoted_side(std::uint8_t code) { return quoted_form(side_name(code)); }

// An absent instant has no say: the other one is returned, and the result is absent only when both
// are.
std::optional<std::int64_t> earlier(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

bool is_execution_state(std::string_view state) {
  return state == "40TRADE" || state == "80FILLED" || state == "40PARTFILL";
}

// The execution instant a record brings of its own.
std::optional<std::int64_t> execution_candidate(const OperationEventData& facts, bool first_of_chain) {
  // A stated instant wins. Otherwise the record's own instant serves only when it opens its chain
  // in an execution state; a later record yields nothing here, so that continue_event falls back
  // on the predecessor's instant.
  if (facts.execunix) return facts.execunix;
  if (first_of_chain && is_execution_state(facts.state.view())) return facts.currunix;
  return std::nullopt;
}

// A lane that exists but has none of these fields set counts as not stated, the same as no lane at
// all.
bool lane_stated(const fix::Box<fix::EventLane>& lane) {
  if (!lane) return false;
  const fix::EventLane& l = *lane;
  return l.price || l.spotrate || l.forwardpoints || l.quantity || l.currency || l.unit;
}

bool states_no_lane(const OperationEventData& facts) { return !lane_stated(facts.bid) && !lane_stated(facts.ask); }

// Has to run again whenever seqnum changes, as both callers do right after setting it.
void reidentify(OperationEventData& facts) { fix::identity::derive_clock_uuids(facts); }

// A book part with every field absent is no book part.
std::shared_ptr<const BookEntry> kept_book(std::shared_ptr<const BookEntry> book) {
  if (book && !book->mdentrypx && !book->mdentrysize && !book->mdentrypositionno && !book->bookscope &&
      !book->mdupdateaction) {
    return nullptr;
  }
  return book;
}

bool fits(Fixed18 value) { return value <= kDecimalMax && value >= -kDecimalMax; }

}  // namespace side_rules

// The bid and ask sets do not overlap, and codes such as 0 or 7 are in neither. "Not a bid"
// therefore does not mean "an ask"; code that needs a valid side has to test both.
bool is_bid_code(std::uint8_t code) { return code == 1 || code == 3; }

bool is_ask_code(std::uint8_t code) { return code == 2 || code == 4 || code == 5 || code == 6 || code == 17; }

// A code beyond the table falls back to the name in row 0, so error messages can be built from any
// code.
std::string_view side_name(std::uint8_t code) {
  const auto rows = side::sides();
  return code < rows.size() ? rows[code].stored : rows[0].stored;
}

// The two leading digits of a state are its rank, and ranks below 80 are live: "40PARTFILL" gives
// 40 and is live, "80FILLED" gives 80 and is not. A text shorter than two characters or without
// two leading digits is not live.
bool is_working_state(std::string_view state) {
  if (state.size() < 2) return false;
  const char a = state[0];
  const char b = state[1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  return (a - '0') * 10 + (b - '0') < 80;
}

Error invalid_record(std::string path, std::string reason) {
  return Error(err::InvalidRecord{std::move(path), std::move(reason)});
}

ScopePair ScopePair::from_texts(std::optional<SmallString> ticker, SmallString scope) {
  return ScopePair{std::move(scope), std::move(ticker)};
}

// A trade has no scope, so its pair carries the empty one. The final std::get throws if the
// variant holds none of the three types handled here.
ScopePair ScopePair::of_source(const MarketOperation& item) {
  if (const auto* op = std::get_if<EventOperation>(&item)) return BookSide::scope_pair(*op);
  if (const auto* trade = std::get_if<Trade>(&item)) return ScopePair{SmallString(), trade->event.ticker};
  const auto& control = std::get<EmptyBookSnapshot>(item);
  return ScopePair{control.bookscope, control.event.ticker};
}

// Orders by ticker, then scope, with an absent ticker before every present one. Two pairs compare
// equal exactly when pair_matches would accept them, which the exclusion set in
// live_outside_scopes relies on.
std::strong_ordering operator<=>(const ScopePair& a, const ScopePair& b) {
  if (a.ticker.has_value() != b.ticker.has_value()) {
    return a.ticker.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (a.ticker) {
    if (auto c = a.ticker->view() <=> b.ticker->view(); c != 0) return c;
  }
  return a.scope.view() <=> b.scope.view();
}

// Folds the two 64-bit halves of the uuid together, then adds scope and ticker, because the same
// crossuuid in another scope or ticker is a different identity.
std::size_t LiveIdentityHash::operator()(const LiveIdentity& identity) const noexcept {
  std::size_t seed = side_rules::mix(static_cast<std::size_t>(static_cast<std::uint64_t>(identity.crossuuid)),
                         static_cast<std::size_t>(static_cast<std::uint64_t>(identity.crossuuid >> 64)));
  seed = side_rules::mix(seed, std::hash<std::string_view>{}(identity.scope.view()));
  return side_rules::hash_ticker(seed, identity.ticker);
}

std::size_t EntryIdKeyHash::operator()(const EntryIdKey& key) const noexcept {
  std::size_t seed = std::hash<std::string_view>{}(key.id.view());
  seed = side_rules::mix(seed, std::hash<std::string_view>{}(key.scope.view()));
  return side_rules::hash_ticker(seed, key.ticker);
}

// ---------------------------------------------------------------------------
// The store

Result<BookSide> BookSide::empty(std::uint8_t code) {
  if (!is_bid_code(code) && !is_ask_code(code)) {
    return invalid_record("$.side", "expected a bid or ask side, got " + side_rules::quoted_side(code));
  }
  BookSide side;
  side.facts_.side = code;
  // Even a side with nothing in it gets its identity, derived from no levels, a live count of zero
  // and no deltas. The side code has to be set before this call.
  graph::element::refresh_held_side_identity(side.facts_, std::span<const SideLevel* const>(), 0, {});
  return side;
}

// Visits level by level in key order, and within a level in list order. The visitor must not
// change this side, since that could erase or reallocate what is being iterated.
void BookSide::for_each_live(const std::function<void(const LiveEntry&)>& visit) const {
  for (const auto& [key, level] : *levels_) {
    for (const LiveEntry& entry : level) visit(entry);
  }
}

LiveIdentity BookSide::live_identity(const EventOperation& operation) {
  return LiveIdentity{operation.event.crossuuid, SmallString(side_rules::scope_text(operation)),
                      operation.event.ticker};
}

ScopePair BookSide::scope_pair(const EventOperation& operation) {
  return ScopePair{SmallString(side_rules::scope_text(operation)), operation.event.ticker};
}

// The index gives the level and a linear scan of that level finds the entry. The pointer refers to
// an object the side holds, so it must not be used once that entry is removed, unless another
// holder keeps it alive.
const EventOperation* BookSide::entry(const LiveIdentity& identity) const {
  const auto found = index_->identities.find(identity);
  if (found == index_->identities.end()) return nullptr;
  const auto level = levels_->find(found->second);
  if (level == levels_->end()) return nullptr;
  for (const LiveEntry& held : level->second) {
    if (held->event.crossuuid == identity.crossuuid &&
        side_rules::pair_matches(*held, identity.scope.view(), identity.ticker)) {
      return held.get();
    }
  }
  return nullptr;
}

// The id is looked up within the operation's own scope and ticker, so an equal id elsewhere is not
// found. When several live entries share the id, the levels are scanned and the first one in level
// order is taken.
std::optional<LiveIdentity> BookSide::resolve_entry_id(const EventOperation& operation, std::string_view id) const {
  if (index_->entry_ids.empty()) return std::nullopt;
  const EntryIdKey key{SmallString(side_rules::scope_text(operation)), operation.event.ticker, SmallString(id)};
  const auto found = index_->entry_ids.find(key);
  if (found == index_->entry_ids.end()) return std::nullopt;
  if (found->second.unique) return found->second.unique;
  for (const auto& [level_key, level] : *levels_) {
    for (const LiveEntry& held : level) {
      if (!side_rules::pair_matches(*held, key.scope.view(), key.ticker)) continue;
      const auto own = side_rules::altid(*held, side_rules::kMdEntryId);
      if (own && *own == id) return live_identity(*held);
    }
  }
  return std::nullopt;
}

// Tries the referenced id, then the operation's own identity if it is live, then its own entry id.
// When none matches it still returns the operation's own identity, so a result does not prove that
// a live entry exists; callers check with entry().
LiveIdentity BookSide::locate(const EventOperation& operation) const {
  if (const auto ref = side_rules::altid(operation, side_rules::kMdEntryRefId)) {
    if (auto found = resolve_entry_id(operation, *ref)) return *std::move(found);
  }
  LiveIdentity own = live_identity(operation);
  if (index_->identities.contains(own)) return own;
  if (const auto id = side_rules::altid(operation, side_rules::kMdEntryId)) {
    if (auto found = resolve_entry_id(operation, *id)) return *std::move(found);
  }
  return own;
}

// Positions are compared across all levels of the side, but only within the same scope and ticker.
// An operation without a position never conflicts.
bool BookSide::position_taken(const EventOperation& operation) const {
  const auto position = side_rules::position_of(operation);
  if (!position) return false;
  const std::string_view scope = side_rules::scope_text(operation);
  for (const auto& [key, level] : *levels_) {
    for (const LiveEntry& held : level) {
      if (side_rules::position_of(*held) == position &&
          side_rules::pair_matches(*held, scope, operation.event.ticker)) {
        return true;
      }
    }
  }
  return false;
}

// The order of the result matters: it runs from the first level to the last, and delete_positions
// reads element 0 as position 1.
std::vector<LiveIdentity> BookSide::scoped_identities(const EventOperation& operation) const {
  std::vector<LiveIdentity> out;
  const std::string_view scope = side_rules::scope_text(operation);
  for (const auto& [key, level] : *levels_) {
    for (const LiveEntry& held : level) {
      if (side_rules::pair_matches(*held, scope, operation.event.ticker)) out.push_back(live_identity(*held));
    }
  }
  return out;
}

// The result shares the entries rather than copying the operations. An empty exclusion set keeps
// everything.
std::vector<LiveEntry> BookSide::live_outside_scopes(const std::set<ScopePair>& excluded) const {
  std::vector<LiveEntry> out;
  for (const auto& [key, level] : *levels_) {
    for (const LiveEntry& held : level) {
      if (excluded.empty() || !excluded.contains(scope_pair(*held))) out.push_back(held);
    }
  }
  return out;
}

// Needs a level sorted by position, with unpositioned entries last. An equal position goes after
// the ones already there, and no position counts as larger than any 32-bit value. With positions
// 1, 3 and none, a new 3 lands at index 2, a 2 at index 1, and an entry without a position at
// index 3.
std::size_t BookSide::level_insert_index(const SideLevel& level, std::optional<std::uint32_t> position) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t wanted = position ? *position : kLast;
  const auto at = std::upper_bound(level.begin(), level.end(), wanted, [](std::uint64_t value, const LiveEntry& held) {
    const auto own = side_rules::position_of(*held);
    return value < (own ? std::uint64_t{*own} : kLast);
  });
  return static_cast<std::size_t>(at - level.begin());
}

// Clones the map when another holder shares it, which leaves that holder's view unchanged.
// Iterators taken from levels_ before this call may belong to the old map, so look up again
// afterwards.
BookSide::Levels& BookSide::own_levels() {
  if (levels_.use_count() > 1) levels_ = std::make_shared<Levels>(*levels_);
  return *levels_;
}

SideIndex& BookSide::own_index() {
  if (index_.use_count() > 1) index_ = std::make_shared<SideIndex>(*index_);
  return *index_;
}

// The first entry with an id is bound directly. A second one clears the binding and sets the count
// to 2, and further ones only raise the count, so from then on resolve_entry_id has to scan.
void BookSide::register_entry_id(SideIndex& index, const EventOperation& entry, const LiveIdentity& identity) {
  const auto id = side_rules::altid(entry, side_rules::kMdEntryId);
  if (!id) return;
  EntryIdKey key{SmallString(side_rules::scope_text(entry)), entry.event.ticker, SmallString(*id)};
  const auto [at, added] = index.entry_ids.try_emplace(std::move(key));
  if (added) {
    at->second.unique = identity;
    at->second.count = 1;
  } else if (at->second.unique) {
    at->second.unique.reset();
    at->second.count = 2;
  } else {
    ++at->second.count;
  }
}

// Registration comes first because it reads the entry and the identity, which are moved away
// below. An index past the end is cut to the end, so index 5 in a level of two entries appends.
void BookSide::insert_entry(const LevelKey& key, std::size_t index, LiveEntry entry, LiveIdentity identity) {
  SideIndex& own = own_index();
  register_entry_id(own, *entry, identity);
  own.identities.insert_or_assign(std::move(identity), key);
  SideLevel& level = own_levels()[key];
  index = std::min(index, level.size());
  level.insert(level.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

// Returns the entry together with its level key and its index in that level, which is what
// rollback needs to put it back in place.
std::optional<RemovedEntry> BookSide::remove_entry(const LiveIdentity& identity) {
  const auto found = index_->identities.find(identity);
  if (found == index_->identities.end()) return std::nullopt;
  const LevelKey key = found->second;
  if (!levels_->contains(key)) return std::nullopt;
  // The level is searched only after this call, since cloning would leave an earlier iterator
  // pointing into the shared map.
  Levels& levels = own_levels();
  const auto level = levels.find(key);
  SideLevel& list = level->second;
  std::size_t i = 0;
  while (i < list.size() &&
         !(list[i]->event.crossuuid == identity.crossuuid &&
           side_rules::pair_matches(*list[i], identity.scope.view(), identity.ticker))) {
    ++i;
  }
  if (i == list.size()) return std::nullopt;
  RemovedEntry removed{key, identity, std::move(list[i]), i};
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  // Empty levels must not remain: refresh_best_level takes the first level as the best one and
  // reads its front entry.
  if (list.empty()) levels.erase(level);
  SideIndex& own = own_index();
  own.identities.erase(identity);
  if (const auto id = side_rules::altid(*removed.entry, side_rules::kMdEntryId)) {
    const EntryIdKey id_key{identity.scope, identity.ticker, SmallString(*id)};
    const auto binding = own.entry_ids.find(id_key);
    if (binding != own.entry_ids.end()) {
      // An id that was once shared keeps no direct binding, even when its count drops from 2 to 1;
      // lookups go on scanning. The record goes away when its last holder is removed.
      if (binding->second.ambiguous() && binding->second.count > 1) {
        --binding->second.count;
      } else {
        own.entry_ids.erase(binding);
      }
    }
  }
  return removed;
}

LiveEntry BookSide::take_entry(const LiveIdentity& identity) {
  auto removed = remove_entry(identity);
  return removed ? std::move(removed->entry) : nullptr;
}

bool BookSide::remove_journaled(const LiveIdentity& identity, SideJournal& journal) {
  auto removed = remove_entry(identity);
  if (!removed) return false;
  journal.removed.push_back(*std::move(removed));
  return true;
}

bool BookSide::remove_scope(const ScopePair& pair) {
  // Identities are collected before anything is removed, because a removal can erase a level or
  // replace the map under the loop.
  std::vector<LiveIdentity> doomed;
  for (const auto& [key, level] : *levels_) {
    for (const LiveEntry& held : level) {
      if (side_rules::pair_matches(*held, pair.scope.view(), pair.ticker)) doomed.push_back(live_identity(*held));
    }
  }
  for (const LiveIdentity& identity : doomed) take_entry(identity);
  return !doomed.empty();
}

void BookSide::rollback(SideJournal journal) {
  // Added entries go out first, then removed ones come back in reverse order, so that each saved
  // index meets the list it was taken from. If A and then B were removed from A, B, C, both at
  // index 0, B returns at 0 and then A at 0, which restores A, B, C.
  for (auto it = journal.added.rbegin(); it != journal.added.rend(); ++it) remove_entry(*it);
  for (auto it = journal.removed.rbegin(); it != journal.removed.rend(); ++it) {
    const auto level = levels_->find(it->key);
    const std::size_t length = level != levels_->end() ? level->second.size() : 0;
    insert_entry(it->key, std::min(it->index, length), std::move(it->entry), std::move(it->identity));
  }
  // A saved length is enough when deltas were only appended, since cutting the list back undoes
  // that. The other form holds the whole former list and replaces the current one.
  if (auto* length = std::get_if<std::size_t>(&journal.saved_deltas)) {
    if (deltas_.size() > *length) deltas_.resize(*length);
  } else {
    deltas_ = std::move(std::get<std::vector<LiveEntry>>(journal.saved_deltas));
  }
  // apply_to_side records only removed and added entries, so the facts and the deltas to return to
  // must already be in the journal before the first change.
  facts_ = std::move(journal.saved_facts);
}

// ---------------------------------------------------------------------------
// Live depth and best level

Result<OperationEventData> BookSide::refresh_best_level() const {
  // Works on a copy and leaves the side untouched, so an error needs no undoing and a caller has
  // to store the result itself.
  OperationEventData facts = facts_;
  facts.price.reset();
  facts.quantity.reset();
  // An empty side has no price or quantity, the currency XXX, which is ISO 4217's code for no
  // currency, and an empty unit.
  facts.currency = SmallString::from_static("XXX");
  facts.unit = SmallString();
  if (!levels_->empty()) {
    // Relies on LevelKey sorting the best price first for bids as well as asks.
    const auto& [key, level] = *levels_->begin();
    Fixed18 total = 0;
    for (const LiveEntry& held : level) {
      // An entry without a quantity adds zero. The sum is tested after each step, for integer
      // overflow as well as for the decimal limit.
      const Fixed18 add = held->event.quantity.value_or(0);
      if (__builtin_add_overflow(total, add, &total) || !side_rules::fits(total)) {
        return invalid_record("$.quantity", "aggregate best-level quantity exceeds decimal18");
      }
    }
    facts.price = key.price;
    facts.quantity = total;
    // Currency and unit come from the front entry alone; the sum above does not compare them
    // across the level.
    facts.currency = level.front()->event.currency;
    facts.unit = level.front()->event.unit;
  }
  std::vector<const SideLevel*> levels;
  levels.reserve(levels_->size());
  for (const auto& [key, level] : *levels_) levels.push_back(&level);
  graph::element::refresh_held_side_identity(facts, levels, live_count(), deltas_);
  return facts;
}

// The path is the prefix of any error reported. Deltas are checked with live false, since an
// operation that has ended may stay among them while a live entry must be in a working state.
Status BookSide::check_live_entry(std::uint8_t code, const EventOperation& entry, std::string_view path, bool live) {
  if (entry.kind != OperationKind::Order && entry.kind != OperationKind::Quote) {
    return invalid_record(std::string(path), "expected an order or quote on a book side");
  }
  if (live && !is_working_state(entry.event.state.view())) {
    return invalid_record(std::string(path) + ".state", "expected every live operation to have a live state");
  }
  const std::uint8_t own = entry.event.side;
  // Codes in neither set are refused first; after that only bid against ask counts, so a code 3
  // entry is accepted on a side with code 1.
  if (!(is_bid_code(own) || is_ask_code(own)) || is_bid_code(own) != is_bid_code(code)) {
    return invalid_record(std::string(path) + ".side",
                          "expected " + side_rules::quoted_side(code) + ", got " + side_rules::quoted_side(own));
  }
  if (!entry.event.price) return invalid_record(std::string(path) + ".price", "expected a price on a book side");
  return ok_status();
}

// Replaces the entries of the given scopes with new ones and keeps those of other scopes.
// Everything is built in a separate side and assigned at the very end, so a failure leaves this
// side as it was.
Status BookSide::rebuild_live(std::vector<EventOperation> entries, const std::set<ScopePair>& scopes) {
  std::vector<LiveEntry> candidates = live_outside_scopes(scopes);
  candidates.reserve(candidates.size() + entries.size());
  for (EventOperation& entry : entries) candidates.push_back(std::make_shared<const EventOperation>(std::move(entry)));
  const std::uint8_t code = facts_.side;
  if (!is_bid_code(code) && !is_ask_code(code)) {
    return invalid_record("$.side", "expected a bid or ask side, got " + side_rules::quoted_side(code));
  }
  BookSide rebuilt;
  // The filling below writes to the index directly, without own_index, so it needs an index that
  // no other side shares.
  rebuilt.index_ = std::make_shared<SideIndex>();
  SideIndex& index = *rebuilt.index_;
  index.identities.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LiveEntry& candidate = candidates[i];
    // Kept entries are numbered before the new ones: with three kept, the first new entry is
    // reported as $.live[3].
    const std::string path = "$.live[" + std::to_string(i) + "]";
    TM_TRY(check_live_entry(code, *candidate, path, true));
    LiveIdentity identity = live_identity(*candidate);
    const LevelKey key{is_ask_code(candidate->event.side), *candidate->event.price};
    const auto [at, added] = index.identities.try_emplace(identity, key);
    if (!added) {
      return invalid_record(path, "duplicate live market identity " + side_rules::uuid_text(identity.crossuuid) +
                                      " in scope " +
                                      identity.scope.str());
    }
    register_entry_id(index, *candidate, identity);
    (*rebuilt.levels_)[key].push_back(candidate);
  }
  for (auto& [key, level] : *rebuilt.levels_) {
    if (level.size() < 2) continue;
    const bool positioned =
        std::any_of(level.begin(), level.end(),
                    [](const LiveEntry& e) { return side_rules::position_of(*e).has_value(); });
    if (!positioned) continue;
    // Puts a level into the order level_insert_index expects: rising positions, then entries
    // without one. Being stable, it keeps arrival order among equals, so none, 2, 1 becomes 1, 2,
    // none. Levels with no positions at all were skipped and keep their arrival order.
    std::stable_sort(level.begin(), level.end(), [](const LiveEntry& a, const LiveEntry& b) {
      const auto pa = side_rules::position_of(*a);
      const auto pb = side_rules::position_of(*b);
      if (!pb) return pa.has_value();
      return pa && *pa < *pb;
    });
  }
  for (std::size_t i = 0; i < deltas_.size(); ++i) {
    TM_TRY(check_live_entry(code, *deltas_[i], "$.deltas[" + std::to_string(i) + "]", false));
  }
  // Facts and deltas must be in place before refresh_best_level runs, because it starts from the
  // facts and derives the side's identity from the deltas too.
  rebuilt.facts_ = facts_;
  rebuilt.deltas_ = deltas_;
  TM_ASSIGN_OR_RETURN(rebuilt.facts_, rebuilt.refresh_best_level());
  *this = std::move(rebuilt);
  return ok_status();
}

bool same_scope(const EventOperation& a, const EventOperation& b) {
  return side_rules::pair_matches(a, side_rules::scope_text(b), b.event.ticker);
}

// ---------------------------------------------------------------------------
// Continuing a live predecessor

bool merge_lifetime(OperationEventData& facts, const OperationEventData& predecessor) {
  // Widens the lifetime to cover both records: created at 100 and 80 gives 80, expiring at 200 and
  // 300 gives 300. The state becomes whichever later_state picks.
  bool changed = false;
  const auto creaunix = side_rules::earlier(facts.creaunix, predecessor.creaunix);
  if (creaunix != facts.creaunix) facts.creaunix = creaunix, changed = true;
  const auto exprtime = side_rules::later(facts.exprtime, predecessor.exprtime);
  if (exprtime != facts.exprtime) facts.exprtime = exprtime, changed = true;
  SmallString state = fix::msg::later_state(facts.state, predecessor.state);
  if (!(state == facts.state)) facts.state = std::move(state), changed = true;
  return changed;
}

std::optional<OperationEventData> continue_event(OperationEventData f, const EventOperation& predecessor) {
  const OperationEventData& p = predecessor.event;
  // An absent result means either that the predecessor cannot be chained, being the same event or
  // a newer one, or that nothing changed. In both cases the caller goes on with the event it
  // already has.
  if (f.curruuid == p.curruuid || p.currunix > f.currunix) return std::nullopt;
  bool changed = false;
  // Must run before prevuuid is set below, because an absent prevuuid is what marks the record as
  // the first of its chain.
  const auto candidate = side_rules::execution_candidate(f, !f.prevuuid.has_value());
  const auto execunix = candidate ? side_rules::later(candidate, p.execunix) : p.execunix;
  if (execunix != f.execunix) f.execunix = execunix, changed = true;
  if (f.prevuuid != std::optional<Uuid128>(p.curruuid)) f.prevuuid = p.curruuid, changed = true;
  if (f.prevunix != std::optional<std::int64_t>(p.currunix)) f.prevunix = p.currunix, changed = true;
  // One above the predecessor, so 7 is followed by 8; at the largest value it stays there instead
  // of wrapping to 0.
  const std::uint64_t seqnum = p.seqnum == std::numeric_limits<std::uint64_t>::max() ? p.seqnum : p.seqnum + 1;
  if (seqnum != f.seqnum) {
    f.seqnum = seqnum;
    side_rules::reidentify(f);
    changed = true;
  }
  if (!p.crosscode.empty() && !(p.crosscode == f.crosscode)) {
    f.set_crosscode(p.crosscode);
    changed = true;
  }
  if (graph::element::refresh_cross_identity(f)) changed = true;
  // merge_lifetime would take the later expiry, but here an expiry stated by the new event wins
  // even when it is earlier. With 200 stated against a predecessor's 300, the merge gives 300 and
  // 200 is put back; with none stated, 300 stays.
  const auto own_expiry = f.exprtime;
  const auto creaunix_before = f.creaunix;
  const SmallString state_before = f.state;
  merge_lifetime(f, p);
  if (own_expiry) f.exprtime = own_expiry;
  // Compared with the saved values, since merge_lifetime's own answer would also count an expiry
  // that has just been put back.
  if (f.creaunix != creaunix_before || f.exprtime != own_expiry || !(f.state == state_before)) changed = true;
  if (!f.prevpx && p.price) f.prevpx = p.price, changed = true;
  if (!f.prevqty && p.quantity) f.prevqty = p.quantity, changed = true;
  if (graph::facts::fill_missing(f, p, side_rules::states_no_lane(f))) changed = true;
  if (fix::idmap::inherit(f, p)) changed = true;
  if (!changed) return std::nullopt;
  graph::element::event_fields(f);
  return f;
}

// Handles the same event arriving again. It takes over the predecessor's place in the chain, with
// its previous uuid, instant and seqnum, instead of linking to it: a predecessor with seqnum 7
// leaves 7 here, where continue_event would give 8.
OperationEventData refresh_twin(OperationEventData e, const EventOperation& predecessor) {
  const OperationEventData& p = predecessor.event;
  if (!p.crosscode.empty() && !(p.crosscode == e.crosscode)) e.set_crosscode(p.crosscode);
  graph::element::refresh_cross_identity(e);
  e.prevuuid = p.prevuuid;
  e.prevunix = p.prevunix;
  e.seqnum = p.seqnum;
  side_rules::reidentify(e);
  e.snapunix = p.snapunix;
  const bool first = !p.prevuuid.has_value();
  // Both records now share one place in the chain, so the same flag serves for both, and the
  // earlier execution instant is kept.
  e.execunix =
      side_rules::earlier(side_rules::execution_candidate(e, first), side_rules::execution_candidate(p, first));
  e.recdunix = side_rules::earlier(e.recdunix, p.recdunix);
  // Unlike continue_event, this keeps the later of the two expiries even when the arriving event
  // states its own.
  merge_lifetime(e, p);
  if (!e.prevpx) e.prevpx = p.prevpx;
  if (!e.prevqty) e.prevqty = p.prevqty;
  graph::facts::fill_missing(e, p, side_rules::states_no_lane(e));
  fix::idmap::inherit(e, p);
  graph::element::event_fields(e);
  return e;
}

EventOperation continue_predecessor(EventOperation operation, const EventOperation& predecessor, OperationKind kind) {
  std::shared_ptr<const BookEntry> book = std::move(operation.book);
  OperationEventData e = std::move(operation.event);
  if (e.curruuid == predecessor.event.curruuid) {
    e = refresh_twin(std::move(e), predecessor);
  } else if (auto chained = continue_event(fix::market::event_facts(e), predecessor)) {
    e = *std::move(chained);
  } else {
    // continue_event refreshes these fields only when it returns an event, so the unchained case
    // does it here.
    graph::element::event_fields(e);
  }
  EventOperation out{std::move(e), side_rules::kept_book(std::move(book)), kind};
  graph::element::element_fields(out);
  return out;
}

// ---------------------------------------------------------------------------
// Applying an operation to a side

namespace side_rules {

// Positions count from 1 over the live entries of the operation's scope and ticker, across all
// levels. Every refusal comes before the first removal, so an error leaves the side unchanged.
Status delete_positions(BookSide& side, EventOperation operation, SideJournal* journal) {
  constexpr std::string_view kPath = "$.operation.book.mdentrypositionno";
  const auto position = position_of(operation);
  if (!position) {
    return invalid_record(std::string(kPath), "expected a positive position for delete-through or delete-from");
  }
  const std::uint32_t p = *position;
  if (p < 1) return invalid_record(std::string(kPath), "expected a positive position, got " + std::to_string(p));
  // The ranking is fixed before anything is removed, so later removals do not shift the positions
  // still to be handled.
  const std::vector<LiveIdentity> ranked = side.scoped_identities(operation);
  const std::size_t n = ranked.size();
  if (n < p) {
    return invalid_record(std::string(kPath),
                          "expected a position from 1 through " + std::to_string(n) + ", got " + std::to_string(p));
  }
  const bool thru = *action_of(operation) == UpdateAction::DeleteThru;
  // With five entries and position 2, DeleteThru covers indexes 0 and 1, and DeleteFrom covers
  // indexes 1 to 4. Position 2 itself is removed in both cases.
  const std::size_t from = thru ? 0 : p - 1;
  const std::size_t to = thru ? p : n;
  for (std::size_t i = from; i < to; ++i) {
    if (journal) {
      side.remove_journaled(ranked[i], *journal);
    } else {
      side.take_entry(ranked[i]);
    }
  }
  // The delete never becomes a live entry; it is recorded only as a delta.
  side.deltas().push_back(std::make_shared<const EventOperation>(std::move(operation)));
  return ok_status();
}

}  // namespace side_rules

// Checks first and changes last, so an error leaves the side as it was. Only the given side is
// modified: opposite is read as a predecessor to continue from, and taking it out of wherever it
// lives is left to the caller.
Status apply_to_side(BookSide& side, EventOperation operation, const EventOperation* opposite, SideJournal* journal) {
  if (operation.kind != OperationKind::Order && operation.kind != OperationKind::Quote) {
    return invalid_record("$.operation", "expected an order or quote on a book side");
  }
  const std::uint8_t own_code = side.code();
  // Compares only bid against not-bid, so a code in neither set gets past this on an ask side and
  // is refused by the full test after the continuation.
  if (is_bid_code(operation.event.side) != is_bid_code(own_code)) {
    return invalid_record("$.operation.side",
                          "expected " + side_rules::quoted_side(own_code) + ", got " +
                              side_rules::quoted_side(operation.event.side));
  }
  const auto action = side_rules::action_of(operation);
  if (action == UpdateAction::DeleteThru || action == UpdateAction::DeleteFrom) {
    return side_rules::delete_positions(side, std::move(operation), journal);
  }
  const bool partial = action == UpdateAction::Change || action == UpdateAction::Overlay;
  // These views are read from the operation's altids, so they must be used before the operation is
  // moved into continue_predecessor.
  const auto entry_id = side_rules::altid(operation, side_rules::kMdEntryId);
  const auto ref_id = side_rules::altid(operation, side_rules::kMdEntryRefId);
  // Without an id of its own or a reference, nothing tells whether a taken position is meant to be
  // replaced or shifted, so the entry is refused.
  if (action == UpdateAction::New && side_rules::position_of(operation) && !entry_id && !ref_id &&
      side.position_taken(operation)) {
    return invalid_record("$.operation.book.mdentrypositionno",
                          "a new anonymous entry cannot occupy an existing position; state MDEntryID or send a "
                          "snapshot");
  }

  std::optional<LiveIdentity> target;
  if (ref_id) {
    // A stated reference has to resolve, on this side first and then against opposite in the same
    // scope. Unlike in locate, there is no fallback to the operation's own identity.
    target = side.resolve_entry_id(operation, *ref_id);
    if (!target && opposite && same_scope(*opposite, operation)) {
      const auto opposite_id = side_rules::altid(*opposite, side_rules::kMdEntryId);
      if (opposite_id && *opposite_id == *ref_id) target = BookSide::live_identity(*opposite);
    }
    if (!target) {
      return invalid_record("$.operation.altids.MDENTRYREFID",
                            "the referenced live entry does not exist in this symbol and scope");
    }
  } else {
    target = opposite ? BookSide::live_identity(*opposite) : side.locate(operation);
  }
  const LiveIdentity own = BookSide::live_identity(operation);
  // Refuses an operation that would replace one live entry while its own identity already belongs
  // to another, as the index holds one entry per identity. It also refuses a reference that
  // resolved to something other than the given opposite.
  if ((!(*target == own) && side.entry(own) != nullptr) ||
      (opposite && !(BookSide::live_identity(*opposite) == *target))) {
    return invalid_record("$.operation.altids.MDENTRYID", "the referenced entry and destination entry are both live");
  }
  // Points at an entry the side still holds, so all reading from it has to happen before
  // remove_entry below.
  const EventOperation* predecessor = side.entry(*target);
  if (!predecessor) predecessor = opposite;

  // With no predecessor there is nothing to take a missing price or size from, so the book part
  // must state both.
  if (partial && !predecessor) {
    if (!operation.book || !operation.book->mdentrypx) {
      return invalid_record("$.operation.book.mdentrypx",
                            "a partial update without a live predecessor must state its price");
    }
    if (!operation.book->mdentrysize) {
      return invalid_record("$.operation.book.mdentrysize",
                            "a partial update without a live predecessor must state its size");
    }
  }
  if (predecessor) {
    const auto own_order = side_rules::altid(operation, side_rules::kOrderId);
    const auto live_order = side_rules::altid(*predecessor, side_rules::kOrderId);
    // Only two stated and different order ids conflict; if either is absent, the continuation is
    // allowed.
    if (own_order && live_order && *own_order != *live_order) {
      return invalid_record("$.operation.altids.ORDERID",
                            "expected the live order " + quoted_form(*live_order) + ", got " + quoted_form(*own_order));
    }
    OperationKind kind = operation.kind;
    if (kind != predecessor->kind) {
      // Two changes of kind are accepted: a partial order that brings an ORDERID to a quote
      // without one, and a change, overlay or delete sent as a quote, without an ORDERID, for a
      // live order. Both end up as an order.
      const bool order_after_quote = kind == OperationKind::Order && predecessor->kind == OperationKind::Quote &&
                                     partial && own_order && !live_order;
      const bool quote_after_order =
          kind == OperationKind::Quote && predecessor->kind == OperationKind::Order &&
          (action == UpdateAction::Change || action == UpdateAction::Delete || action == UpdateAction::Overlay) &&
          !own_order;
      if (!order_after_quote && !quote_after_order) {
        return invalid_record("$.operation.kind", "expected a continuation of " +
                                                      std::string(fix::market::kind_name(predecessor->kind)) +
                                                      ", got " + std::string(fix::market::kind_name(kind)));
      }
      kind = OperationKind::Order;
    }
    if (partial || action == UpdateAction::Delete) {
      // The book part decides, not the event: a price or size it does not state is taken from the
      // predecessor, even if the event already carries a value.
      if (!operation.book || !operation.book->mdentrypx) operation.event.price = predecessor->event.price;
      if (!operation.book || !operation.book->mdentrysize) operation.event.quantity = predecessor->event.quantity;
    }
    operation = continue_predecessor(std::move(operation), *predecessor, kind);
  }

  // Tested this late because a partial update or a delete may have received its price from the
  // predecessor just above.
  if (!operation.event.price) return invalid_record("$.operation.price", "expected a price on a book side");
  const std::uint8_t code = operation.event.side;
  if (!is_ask_code(code) && !is_bid_code(code)) {
    return invalid_record("$.operation.side",
                          "expected the book side " + side_rules::quoted_side(own_code) + ", got " +
                              side_rules::quoted_side(code));
  }
  // Every check is behind us: from here on the side changes.
  if (auto removed = side.remove_entry(*target); removed && journal) journal->removed.push_back(*std::move(removed));
  LiveEntry applied = std::make_shared<const EventOperation>(std::move(operation));
  const OperationEventData& facts = applied->event;
  // An entry goes live only in a working state and before its expiry; one expiring exactly at its
  // own instant is already over. Otherwise the predecessor is gone and only the delta remains.
  if (is_working_state(facts.state.view()) && (!facts.exprtime || *facts.exprtime > facts.currunix)) {
    LiveIdentity identity = BookSide::live_identity(*applied);
    const LevelKey key{is_ask_code(code), *facts.price};
    // Looked up after the removal, which may have erased this level or shifted the entries in it.
    const auto level = side.levels().find(key);
    const std::size_t index =
        level == side.levels().end()
            ? 0
            : BookSide::level_insert_index(level->second, side_rules::position_of(*applied));
    if (journal) journal->added.push_back(identity);
    side.insert_entry(key, index, applied, std::move(identity));
  }
  // Recorded whether or not the entry went live. The pointer is moved only now because facts
  // refers into the object it holds.
  side.deltas().push_back(std::move(applied));
  return ok_status();
}

}  // namespace tessmar::graph::book
