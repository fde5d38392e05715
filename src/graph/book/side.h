// One side of an order book: the live orders and quotes resting on it by
// price level and position, their identity and MDEntryID indexes (shared
// between copies of the side, copied before the first change), the
// operations applied since the last record, the undo journal of a run of
// changes, and the rules that apply one operation to the side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "error/error.h"
#include "fix/market/operation.h"
#include "fix/msg/message.h"
#include "string/small_string.h"

namespace tessmar::graph::book {

using fix::Fixed18;
using fix::OperationEventData;
using fix::Uuid128;
using fix::market::BookEntry;
using fix::market::EmptyBookSnapshot;
using fix::market::EventOperation;
using fix::market::MarketOperation;
using fix::market::OperationKind;
using fix::market::Trade;
using fix::market::UpdateAction;

/// A shared, unchangeable operation as it was applied to a side.
using LiveEntry = std::shared_ptr<const EventOperation>;
/// The live entries of one price level, in their order.
using SideLevel = std::vector<LiveEntry>;

/// Side codes: BUY and BUYMINUS are bid codes; SELL, SELLPLUS, SSHORT,
/// SSHORTEX and SELLUND ask codes; every other code is on neither side.
bool is_bid_code(std::uint8_t code);
bool is_ask_code(std::uint8_t code);
/// The canonical spelling of a side code ("BUY"); "UNKNOWN" out of range.
std::string_view side_name(std::uint8_t code);

/// Whether a state code is working: its first two characters are ASCII
/// digits forming a number below 80.
bool is_working_state(std::string_view state);

/// The invalid-record error with a path and a reason.
Error invalid_record(std::string path, std::string reason);

/// The symbol and scope of an entry: its book scope text (empty when none)
/// and its optional ticker. Ordered by ticker first (absent first, then by
/// bytes), then by scope bytes.
struct ScopePair {
  SmallString scope;
  std::optional<SmallString> ticker;

  static ScopePair from_texts(std::optional<SmallString> ticker, SmallString scope);
  /// The pair of a source item: an operation's own, a trade's root ticker
  /// with an empty scope, an empty-book snapshot's ticker and scope.
  static ScopePair of_source(const MarketOperation& item);

  friend bool operator==(const ScopePair&, const ScopePair&) = default;
  friend std::strong_ordering operator<=>(const ScopePair& a, const ScopePair& b);
};

/// The identity of a live entry within a side.
struct LiveIdentity {
  Uuid128 crossuuid = 0;
  SmallString scope;
  std::optional<SmallString> ticker;

  friend bool operator==(const LiveIdentity&, const LiveIdentity&) = default;
};

struct LiveIdentityHash {
  std::size_t operator()(const LiveIdentity& identity) const noexcept;
};

/// One price level: the ask flag first, then bids best (highest) first and
/// asks best (lowest) first.
struct LevelKey {
  bool ask = false;
  Fixed18 price = 0;

  friend bool operator==(const LevelKey&, const LevelKey&) = default;
  friend bool operator<(const LevelKey& a, const LevelKey& b) {
    if (a.ask != b.ask) return !a.ask;
    return a.ask ? a.price < b.price : a.price > b.price;
  }
};

/// The (scope, ticker, MDEntryID) key of the entry-id index.
struct EntryIdKey {
  SmallString scope;
  std::optional<SmallString> ticker;
  SmallString id;
  friend bool operator==(const EntryIdKey&, const EntryIdKey&) = default;
};

struct EntryIdKeyHash {
  std::size_t operator()(const EntryIdKey& key) const noexcept;
};

/// The live entries carrying one MDEntryID in one scope pair: the one entry
/// (unique) or how many share it (ambiguous; never unique again).
struct EntryIdBinding {
  std::optional<LiveIdentity> unique;
  std::uint64_t count = 1;
  bool ambiguous() const { return !unique.has_value(); }
};

/// The lookups of a side; copies of a side share one until either changes.
struct SideIndex {
  std::unordered_map<LiveIdentity, LevelKey, LiveIdentityHash> identities;
  std::unordered_map<EntryIdKey, EntryIdBinding, EntryIdKeyHash> entry_ids;
};

/// What taking an entry off a side answers.
struct RemovedEntry {
  LevelKey key;
  LiveIdentity identity;
  LiveEntry entry;
  /// Its index within the level before removal.
  std::size_t index = 0;
};

/// The undo record of one side.
struct SideJournal {
  OperationEventData saved_facts;
  std::vector<LiveIdentity> added;
  std::vector<RemovedEntry> removed;
  /// The length the applied operations had at opening, or the whole list
  /// as it was (the side's list then emptied).
  std::variant<std::size_t, std::vector<LiveEntry>> saved_deltas = std::size_t{0};
};

/// One side (bid or ask) of a book.
class BookSide {
 public:
  using Levels = std::map<LevelKey, SideLevel>;

  /// The empty side of a bid or ask code; another code fails at "$.side".
  [[nodiscard]] static Result<BookSide> empty(std::uint8_t code);

  /// The value facts: the best-level summary and the side's identities.
  const OperationEventData& facts() const { return facts_; }
  OperationEventData& facts() { return facts_; }
  /// The side's own code.
  std::uint8_t code() const { return facts_.side; }
  bool ask() const { return is_ask_code(facts_.side); }
  /// The operations applied since the per-record parts were last emptied.
  const std::vector<LiveEntry>& deltas() const { return deltas_; }
  std::vector<LiveEntry>& deltas() { return deltas_; }
  /// Levels best first.
  const Levels& levels() const { return *levels_; }
  std::size_t level_count() const { return levels_->size(); }
  /// How many live entries the identity index holds.
  std::uint64_t live_count() const { return index_->identities.size(); }
  const SideIndex& index() const { return *index_; }
  /// Visits every live entry, best level first, each level in its order.
  void for_each_live(const std::function<void(const LiveEntry&)>& visit) const;

  static LiveIdentity live_identity(const EventOperation& operation);
  static ScopePair scope_pair(const EventOperation& operation);

  /// The live entry of an identity.
  const EventOperation* entry(const LiveIdentity& identity) const;
  /// The live entry of the operation's scope pair carrying MDEntryID `id`.
  std::optional<LiveIdentity> resolve_entry_id(const EventOperation& operation, std::string_view id) const;
  /// The identity under which the operation's predecessor is sought.
  LiveIdentity locate(const EventOperation& operation) const;
  /// Whether a live entry of the operation's scope pair holds its position.
  bool position_taken(const EventOperation& operation) const;
  /// The identities of the operation's scope pair, best level first.
  std::vector<LiveIdentity> scoped_identities(const EventOperation& operation) const;
  /// The live entries whose scope pair is not in `excluded`, best first.
  std::vector<LiveEntry> live_outside_scopes(const std::set<ScopePair>& excluded) const;

  /// Where an entry of `position` goes in a level: after every entry whose
  /// position is not greater (an unpositioned entry counts as the largest).
  static std::size_t level_insert_index(const SideLevel& level, std::optional<std::uint32_t> position);
  /// Registers the MDEntryID, maps the identity and inserts at `index`
  /// (at most the level's length).
  void insert_entry(const LevelKey& key, std::size_t index, LiveEntry entry, LiveIdentity identity);
  std::optional<RemovedEntry> remove_entry(const LiveIdentity& identity);
  LiveEntry take_entry(const LiveIdentity& identity);
  bool remove_journaled(const LiveIdentity& identity, SideJournal& journal);
  /// Removes every live entry of the pair (not journaled); whether any was.
  bool remove_scope(const ScopePair& pair);
  /// Undoes what the journal recorded and restores its saved parts.
  void rollback(SideJournal journal);

  /// The best-level summary of the side as it stands; the side unchanged.
  [[nodiscard]] Result<OperationEventData> refresh_best_level() const;
  /// Replaces the live entries of `scopes` by `entries`; all or nothing.
  [[nodiscard]] Status rebuild_live(std::vector<EventOperation> entries, const std::set<ScopePair>& scopes);
  /// The check every entry of a rebuilt side passes.
  [[nodiscard]] static Status check_live_entry(std::uint8_t code, const EventOperation& entry, std::string_view path,
                                               bool live);

 private:
  SideIndex& own_index();
  Levels& own_levels();
  void register_entry_id(SideIndex& index, const EventOperation& entry, const LiveIdentity& identity);

  OperationEventData facts_;
  std::vector<LiveEntry> deltas_;
  std::shared_ptr<SideIndex> index_ = std::make_shared<SideIndex>();
  // Shared between copies of the side (the records a book yields) until
  // either changes its levels.
  std::shared_ptr<Levels> levels_ = std::make_shared<Levels>();
};

/// Whether two operations have the same scope pair.
bool same_scope(const EventOperation& a, const EventOperation& b);

/// The live entry the operation continues, made its continuation.
EventOperation continue_predecessor(EventOperation operation, const EventOperation& predecessor, OperationKind kind);
/// Chains a different event after the predecessor; none when not chained.
std::optional<OperationEventData> continue_event(OperationEventData facts, const EventOperation& predecessor);
/// Aligns another observation of the predecessor's own event.
OperationEventData refresh_twin(OperationEventData facts, const EventOperation& predecessor);
/// Creation, expiry and state merged in place; whether any changed.
bool merge_lifetime(OperationEventData& facts, const OperationEventData& predecessor);

/// Applies one order or quote to a side; every refusal leaves it unchanged.
/// `opposite` is the operation's live entry on the other side, if any.
[[nodiscard]] Status apply_to_side(BookSide& side, EventOperation operation, const EventOperation* opposite,
                                   SideJournal* journal);

}  // namespace tessmar::graph::book
