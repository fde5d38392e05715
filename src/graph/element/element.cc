#include "graph/element/element.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>

#include "fix/identity/typed_fact.h"
#include "fix/msg/rules.h"
#include "idmap/idmap.h"
#include "securityid/security_ids.h"
#include "side/side.h"
#include "txhash/value.h"
#include "xxhash/xxhash.h"

namespace tessmar::graph::element {

namespace {

constexpr char kZero = 0;

// A decimal's 16 bytes, least significant first.
struct DecimalBytes {
  explicit DecimalBytes(Fixed18 value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes, &value, sizeof bytes);
    } else {
      const auto bits = static_cast<unsigned __int128>(value);
      for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes), sizeof bytes}; }
  unsigned char bytes[16];
};

// A UUID's 16 canonical bytes, most significant first: each half as one
// word, not sixteen shifts of the whole.
void uuid_bytes(Uuid128 value, unsigned char out[16]) {
  static_assert(std::endian::native == std::endian::little);
  const std::uint64_t high = __builtin_bswap64(static_cast<std::uint64_t>(value >> 64));
  const std::uint64_t low = __builtin_bswap64(static_cast<std::uint64_t>(value));
  std::memcpy(out, &high, 8);
  std::memcpy(out + 8, &low, 8);
}

// A count as 8 bytes, most significant first.
void write_count(ElementDigest& out, std::uint64_t count) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * (7 - i)));
  out.write(bytes, sizeof bytes);
}

[[gnu::always_inline]] inline void write_decimal(ElementDigest& out, std::string_view name,
                                                const std::optional<Fixed18>& value) {
  if (value) out.write_field(name, DecimalBytes(*value).view());
}

[[gnu::always_inline]] inline void write_text(ElementDigest& out, std::string_view name,
                                             const std::optional<SmallString>& value) {
  if (value) out.write_field(name, value->view());
}

// The cross-code block and the lifecycle block (state, sequence number and
// previous identity), as the text lines' digests lay them out.
void write_lifecycle_head(ElementDigest& out, const OperationEventData& facts) {
  if (!facts.crosscode.view().empty()) out.write_field("crosscode", facts.crosscode.view());
  out.write_field("state", facts.state.view());
  unsigned char bytes[16];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(facts.seqnum >> (8 * i));
  out.write_field("seqnum", bytes, 8);
  if (facts.prevuuid) {
    uuid_bytes(*facts.prevuuid, bytes);
    out.write_field("prevuuid", bytes, sizeof bytes);
  }
}

// Inlined with its constant name, so the name's copies reduce to stores.
// An entry is the key length as one byte, the key, then the value
// (`idmap::pack_entry`); it is split here rather than through a call.
[[gnu::always_inline]] inline void write_id_map(ElementDigest& out, std::string_view name,
                                                const ::tessmar::idmap::IdMap& map) {
  for (const SmallString& entry : map) {
    const std::string_view text = entry.view();
    const std::size_t key_size = static_cast<unsigned char>(text[0]);
    out.write_field(name, text.substr(1, key_size));
    out.write_field(name, text.substr(1 + key_size));
  }
}

// A lane's stated parts under its name; inlined where the name is constant.
[[gnu::always_inline]] inline void write_lane(const EventLane& lane, ElementDigest& out, std::string_view name) {
  write_decimal(out, name, lane.price);
  write_decimal(out, name, lane.spotrate);
  write_decimal(out, name, lane.forwardpoints);
  write_text(out, name, lane.currency);
  write_decimal(out, name, lane.quantity);
  write_text(out, name, lane.unit);
}

void write_operation_facts(ElementDigest& out, const OperationEventData& facts) {
  if (facts.marketoperationid) {
    const auto id = static_cast<std::uint32_t>(*facts.marketoperationid);
    const unsigned char bytes[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                    static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
    out.write_field("marketoperationid", bytes, sizeof bytes);
  }
  write_text(out, "tif", facts.tif);
  if (facts.tradable) {
    const char flag = *facts.tradable ? 1 : 0;
    out.write_field("tradable", &flag, 1);
  }
  write_id_map(out, "accountids", facts.accountids);
  write_id_map(out, "userids", facts.userids);
  write_id_map(out, "altids", facts.altids);
  if (facts.bid) write_lane(*facts.bid, out, "bid");
  if (facts.ask) write_lane(*facts.ask, out, "ask");
}

// The event stream: the cross-code and lifecycle blocks, the market facts,
// then the operation facts.
void write_event_stream(ElementDigest& out, const OperationEventData& facts) {
  write_lifecycle_head(out, facts);
  write_market_facts(out, facts);
  write_operation_facts(out, facts);
}

// The first steps every event and operation finalization shares: the facts
// completed and the cross hash taken. The identities that hang on the cross
// hash are derived once the digest is known: their rule reads nothing of the
// digest but its value, so deriving them before it too would change nothing.
void complete_event(OperationEventData& facts) {
  SecurityIds::add_national_number(facts);
  fix::msg::fill_facts_from_lane(facts);
  facts.crosshashcode = cross_hash(facts.crosscode.view());
}

// `currhashcode` from the finished stream, then `curruuid` by the UUIDv7
// rule and `crossuuid` from the cross hash.
void finish_identities(OperationEventData& facts, ElementDigest& out) {
  facts.currhashcode = out.finish();
  fix::identity::derive_clock_uuids(facts);
}

}  // namespace

Xxh3& ElementDigest::state() {
  if (state_ == nullptr) state_ = &own_.emplace();
  return *state_;
}

void ElementDigest::write(const void* data, std::size_t size) {
  if (held_ + size > kBufferBytes) {
    flush();
    if (size > kBufferBytes) {
      state().write(data, size);
      return;
    }
  }
  if (size > 0) std::memcpy(buffer_ + held_, data, size);
  held_ += size;
}

void ElementDigest::write_field_in_parts(std::string_view name, std::string_view value) {
  write(name);
  write(&kZero, 1);
  write(value);
  write(&kZero, 1);
}

void ElementDigest::flush() {
  if (held_ == 0) return;
  state().write(buffer_, held_);
  held_ = 0;
}

std::uint64_t ElementDigest::finish() {
  if (state_ == nullptr) return xxhash::xxh3_64(std::string_view(reinterpret_cast<const char*>(buffer_), held_), 0);
  flush();
  return state_->finish();
}

std::uint64_t cross_hash(std::string_view crosscode) {
  return crosscode.empty() ? 0 : xxhash::xxh3_64(crosscode, 0);
}

void write_market_facts(ElementDigest& out, const OperationEventData& facts) {
  write_decimal(out, "price", facts.price);
  out.write_field("currency", facts.currency.view());
  write_decimal(out, "quantity", facts.quantity);
  out.write_field("unit", facts.unit.view());
  const auto sides = side::sides();
  out.write_field("side", facts.side < sides.size() ? sides[facts.side].stored : sides[0].stored);
  for (const SecurityId& id : facts.securityids) {
    out.write_field("securityids", id.source_key());
    out.write_field("securityids", id.value());
  }
  write_text(out, "cficode", facts.cficode);
  write_text(out, "miccode", facts.miccode);
  write_decimal(out, "lastpx", facts.lastpx);
  write_decimal(out, "lastqty", facts.lastqty);
  write_decimal(out, "avgpx", facts.avgpx);
  write_decimal(out, "cumqty", facts.cumqty);
  write_decimal(out, "leavesqty", facts.leavesqty);
  write_decimal(out, "spotrate", facts.spotrate);
  write_decimal(out, "forwardpoints", facts.forwardpoints);
  write_text(out, "ticker", facts.ticker);
  // Metadata pairs go under their own keys, in key order.
  for (const auto& [key, value] : facts.metadata.entries()) out.write_field(key.view(), value.view());
}

void digest_lane(const EventLane& lane, ElementDigest& out, std::string_view name) { write_lane(lane, out, name); }

Xxh3 lifecycle_digest(const OperationEventData& facts) {
  Xxh3 state;
  ElementDigest out(state);
  write_lifecycle_head(out, facts);
  write_market_facts(out, facts);
  out.flush();
  return state;
}

Xxh3 event_digest(const OperationEventData& facts) {
  Xxh3 state;
  ElementDigest out(state);
  write_event_stream(out, facts);
  out.flush();
  return state;
}

bool refresh_cross_identity(OperationEventData& facts) { return facts.refresh_cross_identity(); }

void event_fields(OperationEventData& facts) {
  complete_event(facts);
  ElementDigest out;
  write_event_stream(out, facts);
  finish_identities(facts, out);
}

void element_fields(EventOperation& operation) {
  complete_event(operation.event);
  ElementDigest out;
  write_event_stream(out, operation.event);
  out.write_field("operationkind", fix::market::kind_name(operation.kind));
  if (const fix::market::BookEntry* book = operation.book.get()) {
    if (book->mdupdateaction) out.write_field("mdupdateaction", fix::market::action_text(*book->mdupdateaction));
    write_text(out, "bookscope", book->bookscope);
    if (book->mdentrypositionno) {
      const std::uint32_t at = *book->mdentrypositionno;
      const unsigned char bytes[4] = {static_cast<unsigned char>(at), static_cast<unsigned char>(at >> 8),
                                      static_cast<unsigned char>(at >> 16), static_cast<unsigned char>(at >> 24)};
      out.write_field("mdentrypositionno", bytes, sizeof bytes);
    }
    write_decimal(out, "mdentrypx", book->mdentrypx);
    write_decimal(out, "mdentrysize", book->mdentrysize);
  }
  finish_identities(operation.event, out);
}

void refresh_side_identity(OperationEventData& facts, std::span<const SideLevel> levels, std::uint64_t live_count,
                           std::span<const std::shared_ptr<const EventOperation>> deltas) {
  std::vector<const SideLevel*> held;
  held.reserve(levels.size());
  for (const SideLevel& level : levels) held.push_back(&level);
  refresh_held_side_identity(facts, held, live_count, deltas);
}

void refresh_held_side_identity(OperationEventData& facts, std::span<const SideLevel* const> levels,
                                std::uint64_t live_count, std::span<const std::shared_ptr<const EventOperation>> deltas) {
  SecurityIds::add_national_number(facts);
  facts.crosshashcode = cross_hash(facts.crosscode.view());
  ElementDigest out;
  if (!facts.crosscode.view().empty()) out.write_field("crosscode", facts.crosscode.view());
  write_market_facts(out, facts);
  const auto write_entry = [&out](const EventOperation& entry) {
    out.write(fix::market::kind_name(entry.kind));
    unsigned char bytes[16];
    uuid_bytes(entry.event.curruuid, bytes);
    out.write(bytes, sizeof bytes);
  };
  write_count(out, live_count);
  for (const SideLevel* level : levels) {
    for (const auto& entry : *level) write_entry(*entry);
  }
  write_count(out, deltas.size());
  for (const auto& delta : deltas) write_entry(*delta);
  facts.currhashcode = out.finish();
  facts.curruuid = txhash::cross_uuid_v8(facts.currhashcode);
  facts.crossuuid = facts.crosshashcode != 0 ? txhash::cross_uuid_v8(facts.crosshashcode) : facts.curruuid;
}

std::optional<std::vector<Uuid128>> merge_identities(std::span<const Uuid128> first,
                                                     std::span<const Uuid128> second) {
  if (second.empty()) return std::nullopt;
  if (!first.empty()) {
    // Every member of the second found in the first (a repeated member
    // matches the same one again).
    auto held = first.begin();
    bool all_found = true;
    for (const Uuid128& wanted : second) {
      while (held != first.end() && *held < wanted) ++held;
      if (held == first.end() || !(*held == wanted)) {
        all_found = false;
        break;
      }
    }
    if (all_found) return std::nullopt;
  }
  if (first.empty()) return std::vector<Uuid128>(second.begin(), second.end());
  std::vector<Uuid128> merged;
  merged.reserve(first.size() + second.size());
  if (first.back() < second.front()) {
    merged.insert(merged.end(), first.begin(), first.end());
    merged.insert(merged.end(), second.begin(), second.end());
    return merged;
  }
  std::set_union(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(merged));
  return merged;
}

}  // namespace tessmar::graph::element
