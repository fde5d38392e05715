/*
 * Turns the entries of one market-data message into operations ordered by instant.
 * entry_operations hands each entry its own facts: a synthetic entry goes to empty_book, the
 * others to entry_operation, which settles kind, action, state, side, instant and keys in that
 * order. Both paths build the book scope, extend it to an identity key and hash that key into the
 * facts before identities are derived from them. A refusal from one entry ends the loop and drops
 * the operations already built.
 */
#include "fix/market/entry_operations.h"

#include <algorithm>
#include <limits>

#include "fix/identity/typed_fact.h"
#include "graph/element/element.h"
#include "idmap/idmap.h"
#include "securityid/security_ids.h"
#include "side/side.h"
#include "state/state.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::market {
namespace {

// 24 × 3600 × 10^9 nanoseconds. It turns a day count into an instant and splits currunix into its
// day and the time within it.
constexpr std::int64_t kDayNanos = 86'400'000'000'000LL;


// Unicode white space at either end: ASCII blanks and the multi-byte spaces
// of UTF-8 (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
std::size_t space_width_at(std::string_view text, std::size_t at) {
  // The cast matters where char is signed: the byte 0xC2 would otherwise compare as a negative
  // number and match none of the lead bytes below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The index is not checked, so `at` must lie below text.size(). Both trimming loops keep to
  // that.
  const unsigned char c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && at + 1 < text.size() && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (at + 2 < text.size()) {
    const unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

// Accepts a width only if a space of exactly that width starts there, so the space ends at `end`.
// For a text ending in the bytes C2 A0, width 1 sees A0 and gets 0, then width 2 sees C2 A0 and
// returns 2.
std::size_t space_width_before(std::string_view text, std::size_t end) {
  for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
    if (space_width_at(text, end - width) == width) return width;
  }
  return 0;
}

// The result is a view into the caller's text. The front is trimmed first and bounds the back, so
// an all-blank text gives an empty view and the two ends cannot cross.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t w = space_width_at(text, begin);
    if (w == 0) break;
    begin += w;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t w = space_width_before(text, end);
    if (w == 0) break;
    end -= w;
  }
  return text.substr(begin, end - begin);
}

// Only `text` is folded, and only for A to Z; `lower` must already be in lower case or its
// capitals match nothing.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The path takes its position from entry.index, so the index must be set before an entry is turned
// into an operation.
Error refusal(const MarketDataEntry& entry, std::uint32_t tag, std::string_view name, std::string reason) {
  return Error(err::InvalidRecord{entry_path(entry, tag, name), std::move(reason)});
}

std::string_view text_of(const std::optional<SmallString>& text) { return text ? text->view() : std::string_view(); }

// A name that does not parse becomes an empty state and not an error.
SmallString state_named(std::string_view name) {
  auto state = state::parse_state(name);
  return state.ok() ? *state : SmallString();
}

// 0 stands for a side that is not known, the same value entry_operation starts from.
std::uint8_t side_named(std::string_view name) {
  auto side = side::parse_side(name);
  return side.ok() ? *side : 0;
}

// The states and sides entries take, parsed once.
struct EntryNames {
  SmallString added = state_named("New");
  SmallString replaced = state_named("Replaced");
  SmallString canceled = state_named("Canceled");
  std::uint8_t buy = side_named("Buy");
  std::uint8_t sell = side_named("Sell");
};

// Built on the first call, which C++ guards against concurrent initialisation, and only read
// afterwards. Pointers to its members therefore stay valid.
const EntryNames& entry_names() {
  static const EntryNames names;
  return names;
}

// Without a text the key keeps whatever the message's facts held; with one, the old value is
// removed before the new text is offered.
void set_alt_id(IdMap& ids, std::string_view key, const std::optional<SmallString>& text) {
  if (!text) return;
  idmap::remove_key(ids, key);
  (void)idmap::check_key(ids, key, text->view());
}

// Code and hash must come from the same key. An empty key gets the hash 0 and not the hash of an
// empty text.
void set_cross(OperationEventData& facts, std::string key) {
  facts.crosshashcode = key.empty() ? 0 : xxhash::xxh3_64(key);
  facts.crosscode = SmallString(key);
}

// Works on facts it owns, so a refusal halfway leaves nothing changed for other entries.
// MDEntryType is checked first because kind, side and the anonymous key below all rely on it being
// 0, 1 or 2.
Result<MarketOperation> entry_operation(OperationEventData facts, bool snapshot, const MarketDataEntry& entry) {
  const EntryTexts& texts = entry.texts;
  // Lane and kind.
  const auto& type = texts.of_tag(269);
  if (!type) {
    return refusal(entry, 269, "MDEntryType", "expected 0 (bid), 1 (offer) or 2 (trade), got no value");
  }
  const std::string_view type_text = type->view();
  if (type_text != "0" && type_text != "1" && type_text != "2") {
    return refusal(entry, 269, "MDEntryType",
                   "expected 0 (bid), 1 (offer) or 2 (trade), got " + quoted_form(type_text));
  }
  // A trade is an Execution even with an order id (37). A bid or offer is an Order with one and a
  // Quote without.
  const bool trade = type_text == "2";
  const OperationKind kind =
      trade ? OperationKind::Execution : (texts.of_tag(37) ? OperationKind::Order : OperationKind::Quote);

  // Action and state.
  UpdateAction action = UpdateAction::Snapshot;
  // In a snapshot MDUpdateAction(279) is not even read: an entry stating "2" there still becomes
  // Snapshot with state New.
  if (!snapshot) {
    const auto& stated = texts.of_tag(279);
    if (!stated) {
      return refusal(entry, 279, "MDUpdateAction", "expected an incremental action from 0 through 5, got no value");
    }
    const auto parsed = parse_update_action(stated->view());
    // parse_update_action also knows the word "snapshot", which has no meaning as an incremental
    // step and is refused here.
    if (!parsed || *parsed == UpdateAction::Snapshot) {
      return refusal(entry, 279, "MDUpdateAction",
                     "expected an incremental action from 0 through 5, got " + quoted_form(stated->view()));
    }
    action = *parsed;
  }
  const EntryNames& names = entry_names();
  const SmallString* state = &names.added;
  switch (action) {
    case UpdateAction::Change: case UpdateAction::Overlay: state = &names.replaced; break;
    case UpdateAction::Delete: case UpdateAction::DeleteThru: case UpdateAction::DeleteFrom:
      state = &names.canceled;
      break;
    default: break;
  }

  // Side.
  std::uint8_t side = 0;
  // The type decides the side of bids and offers, so a stated Side(54) counts for trades only. A
  // text that is no side leaves 0.
  if (type_text == "0") {
    side = names.buy;
  } else if (type_text == "1") {
    side = names.sell;
  } else if (const auto& stated = texts.of_tag(54)) {
    side = side::side_from_text(stated->view()).value_or(0);
  }

  // Instant.
  if (entry.mdentrytime) {
    // 128 bits hold the product of day and kDayNanos before the range check; in 64 bits day 106752
    // would already overflow.
    __int128 day;
    if (entry.mdentrydate) {
      day = *entry.mdentrydate;
    } else {
      // Integer division rounds toward zero, so a negative remainder needs one day less: currunix
      // -1 gives day 0 and remainder -1, hence day -1.
      day = facts.currunix / kDayNanos;
      if (facts.currunix % kDayNanos < 0) --day;
    }
    const __int128 instant = day * kDayNanos + *entry.mdentrytime;
    if (instant < std::numeric_limits<std::int64_t>::min() || instant > std::numeric_limits<std::int64_t>::max()) {
      return refusal(entry, 273, "MDEntryTime", "market-data entry instant exceeds nanosecond range");
    }
    const auto at = static_cast<std::int64_t>(instant);
    // A snapshot entry keeps the message's currunix and records its own instant beside it. An
    // incremental entry moves currunix itself, which is why the day had to be read from it first.
    if (snapshot) {
      (trade ? facts.execunix : facts.creaunix) = at;
    } else {
      facts.currunix = at;
      if (trade) facts.execunix = at;
    }
  }

  // Book key and identity key.
  std::string scope = book_key(texts, facts.ticker);
  std::string identity = scope;
  const auto& entry_id = texts.of_tag(278);
  const auto& ref_id = texts.of_tag(280);
  // An id and a reference id share the segment name MDEntryID, so an update that only refers to
  // entry A gets the same key as the entry stating A. The entry's own id wins if both are present.
  if (entry_id) {
    append_key_segment(identity, "MDEntryID", entry_id->view());
  } else if (ref_id) {
    append_key_segment(identity, "MDEntryID", ref_id->view());
  } else {
    append_key_segment(identity, "MDEntryType", type_text);
    const auto& position = texts.of_tag(290);
    const auto& level = texts.of_tag(1023);
    if (position) append_key_segment(identity, "MDEntryPositionNo", position->view());
    if (level) append_key_segment(identity, "MDPriceLevel", level->view());
    // With neither id nor position nor level, only the price is left to tell entries apart. That
    // is accepted for a new or snapshot entry; a change or delete is refused.
    if (!position && !level) {
      if (action != UpdateAction::Snapshot && action != UpdateAction::New) {
        return refusal(entry, 278, "MDEntryID",
                       "expected MDEntryID, MDEntryRefID, MDEntryPositionNo or MDPriceLevel for an anonymous "
                       "incremental update");
      }
      append_key_segment(identity, "MDEntryPx", text_of(texts.of_tag(270)));
    }
  }

  // The entry's facts.
  facts.price = entry.mdentrypx;
  // These overwrite the message's values even when the entry has none, so an entry without a size
  // ends up without one.
  facts.quantity = entry.mdentrysize;
  facts.spotrate = entry.mdentryspotrate;
  facts.forwardpoints = entry.mdentryforwardpoints;
  facts.side = side;
  facts.state = *state;
  if (const auto& symbol = texts.of_tag(55)) facts.set_ticker(*symbol);
  // The identity is moved away here, while `scope` is still needed for the book entry.
  set_cross(facts, std::move(identity));
  if (entry_id) set_alt_id(facts.altids, "MDENTRYID", entry_id);
  if (ref_id) set_alt_id(facts.altids, "MDENTRYREFID", ref_id);
  set_alt_id(facts.altids, "ORDERID", texts.of_tag(37));

  auto book = std::make_shared<BookEntry>();
  // The book takes price and size only when the entry texts carry tags 270 and 271; the facts
  // above take the decimals regardless.
  if (texts.of_tag(270)) book->mdentrypx = entry.mdentrypx;
  if (texts.of_tag(271)) book->mdentrysize = entry.mdentrysize;
  // A position that is no plain number leaves this field empty, though its raw text is still part
  // of the identity.
  if (const auto& position = texts.of_tag(290)) book->mdentrypositionno = position_number(position->view());
  book->bookscope = SmallString(scope);
  book->mdupdateaction = action;

  EventOperation operation{std::move(facts), std::move(book), kind};
  // Runs once facts, book and kind are complete, because it derives the identities from them.
  // Facts changed after this call would no longer match their hashes.
  graph::element::element_fields(operation);
  return MarketOperation(std::move(operation));
}

// Serves a synthetic entry, which needs no type or action. The fixed last segment gives one key
// per scope, for example "Symbol=TICK|BookSnapshot=empty".
MarketOperation empty_book(OperationEventData facts, const MarketDataEntry& entry) {
  std::string scope = book_key(entry.texts, facts.ticker);
  if (const auto& symbol = entry.texts.of_tag(55)) facts.set_ticker(*symbol);
  std::string identity = scope;
  append_key_segment(identity, "BookSnapshot", "empty");
  set_cross(facts, std::move(identity));
  facts.state = entry_names().added;
  // What a snapshot of an empty book does not state.
  facts.marketoperationid.reset();
  facts.tif.reset();
  facts.accountids = {};
  facts.userids = {};
  facts.altids = {};
  facts.bid.reset();
  facts.ask.reset();
  facts.tradable.reset();
  // These follow set_cross and the resets, so what they derive rests on the cleared facts and not
  // on ids of the message.
  SecurityIds::add_national_number(facts);
  facts.refresh_cross_identity();
  identity::derive_clock_uuids(facts);
  return EmptyBookSnapshot{std::move(facts), SmallString(scope)};
}

}  // namespace

std::optional<UpdateAction> parse_update_action(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.size() == 1 && t[0] >= '0' && t[0] <= '5') return static_cast<UpdateAction>(t[0] - '0');
  // The position in this list becomes the enum value, so its order is tied to UpdateAction:
  // "deletethru" at 3 equals the digit "3".
  static constexpr std::string_view kNames[] = {"new",        "change",  "delete",  "deletethru",
                                                "deletefrom", "overlay", "snapshot"};
  for (std::size_t at = 0; at < std::size(kNames); ++at) {
    if (equals_folded(t, kNames[at])) return static_cast<UpdateAction>(at);
  }
  return std::nullopt;
}

std::string entry_path(const MarketDataEntry& entry, std::uint32_t tag, std::string_view name) {
  return "$.NoMDEntries(268)[" + std::to_string(entry.index) + "]." + std::string(name) + "(" +
         std::to_string(tag) + ")";
}

std::optional<std::uint32_t> position_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the value never grows beyond ten times the 32-bit limit and
    // cannot wrap in 64 bits. "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::vector<MarketOperation>> entry_operations(OperationEventData facts, std::string_view msgtype,
                                                      std::vector<MarketDataEntry> entries) {
  std::vector<MarketOperation> operations;
  operations.reserve(entries.size());
  // Any other message type is treated as incremental and needs an action for each entry that is
  // not synthetic.
  const bool snapshot = msgtype == "W";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The last entry takes the facts by move, so they must not be read after that pass.
    OperationEventData working = i + 1 < entries.size() ? event_facts(facts) : std::move(facts);
    if (entries[i].synthetic) {
      operations.push_back(empty_book(std::move(working), entries[i]));
      continue;
    }
    auto operation = entry_operation(std::move(working), snapshot, entries[i]);
    if (!operation.ok()) return operation.error();
    operations.push_back(std::move(*operation));
  }
  // Stability keeps entries of equal instant in message order, so a later update does not overtake
  // the one it follows.
  std::stable_sort(operations.begin(), operations.end(), [](const MarketOperation& a, const MarketOperation& b) {
    return effective_timestamp(a) < effective_timestamp(b);
  });
  return operations;
}

}  // namespace tessmar::fix::market
