// The identity settle: the session event identifier, the cross code, the
// event facts, the content digest and the two UUIDs, in that order.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "fix/crated.h"
#include "fix/idmap.h"
#include "fix/identity/typed_fact.h"
#include "fix/msg/facts.h"
#include "fix/msg/rules.h"
#include "fix/msg/wire.h"
#include "fix/registry.h"
#include "idmap/messages.h"
#include "xxhash/scalar.h"
#include "xxhash/scratch_feed.h"
#include "unicode/unicode.h"
#include "xxhash/state.h"

namespace tessmar::fix {
namespace msg {
namespace {

constexpr std::array<std::uint32_t, 23> kDigestLiftedTags{6,   11,  14,  17,  31,  32,  37,  38,  41,  44,  53,   117,
                                                   131, 151, 188, 189, 190, 191, 194, 195, 198, 262, 1003};
constexpr std::array<std::uint32_t, 6> kCrossSources{37, 11, 41, 117, 131, 262};

template <class S>
void feed_word(S& digest, std::uint64_t value) {
  xxhash::scalar::feed_word(digest, value);
}
template <class S>
void feed_zero(S& digest) {
  xxhash::scalar::feed_byte(digest, 0x00);
}

bool name_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool skipped(const entry::WireEntry& entry) { return entry.tag != 0 && is_header_trailer_tag(entry.tag); }

// One level of entries in name order, equal names by position; a level
// already in order is fed as it stands.
template <class Each>
void for_each_in_name_order(std::span<const entry::WireEntry> entries, Each&& each) {
  const auto in_order = [&] {
    for (std::size_t at = 1; at < entries.size(); ++at) {
      if (name_less(entries[at].name, entries[at - 1].name)) return false;
    }
    return true;
  };
  if (in_order()) {
    for (const entry::WireEntry& entry : entries) each(entry);
    return;
  }
  // The permutation lives on the stack for up to 128 entries.
  std::array<std::uint32_t, 128> inline_order;
  std::vector<std::uint32_t> heap_order;
  std::span<std::uint32_t> order(inline_order.data(), std::min(entries.size(), inline_order.size()));
  if (entries.size() > inline_order.size()) {
    heap_order.resize(entries.size());
    order = heap_order;
  }
  for (std::size_t at = 0; at < order.size(); ++at) order[at] = static_cast<std::uint32_t>(at);
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) { return name_less(entries[a].name, entries[b].name); };
  if (heap_order.empty()) {
    // A stable insertion sort of the permutation on the stack: a level holds
    // a few dozen entries at most and no buffer is allocated for them.
    for (std::size_t at = 1; at < order.size(); ++at) {
      const std::uint32_t moving = order[at];
      std::size_t to = at;
      while (to > 0 && by_name(moving, order[to - 1])) {
        order[to] = order[to - 1];
        --to;
      }
      order[to] = moving;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), by_name);
  }
  for (const std::uint32_t at : order) each(entries[at]);
}

// A stable insertion sort by name: the named facts are a few dozen at
// most, and mostly arrive in order.
void stable_sort_by_name(std::vector<std::pair<std::string_view, Scalar>>& named) {
  for (std::size_t at = 1; at < named.size(); ++at) {
    if (!name_less(named[at].first, named[at - 1].first)) continue;
    std::pair<std::string_view, Scalar> moving = std::move(named[at]);
    std::size_t to = at;
    while (to > 0 && name_less(moving.first, named[to - 1].first)) {
      named[to] = std::move(named[to - 1]);
      --to;
    }
    named[to] = std::move(moving);
  }
}

template <class S>
void feed_entries_into(S& digest, std::span<const entry::WireEntry> entries);

template <class S>
void feed_entry_into(S& digest, const entry::WireEntry& entry) {
  const std::span<const entry::WireEntry> children(entry.entries);
  const auto count = static_cast<std::uint64_t>(
      std::count_if(children.begin(), children.end(), [](const auto& c) { return !skipped(c); }));
  // The length-prefixed name, the value's mark and length-prefixed bytes and
  // the count of children, gathered into one write when they fit: a stream's
  // digest does not depend on how its writes are cut.
  std::array<unsigned char, 192> gathered;
  const std::size_t size = 8 + entry.name.size() + 1 + (entry.value ? 8 + entry.value->size() : 0) + 8;
  if (size <= gathered.size()) {
    std::size_t at = 0;
    const auto put_word = [&](std::uint64_t value) {
      for (int i = 0; i < 8; ++i) gathered[at++] = static_cast<unsigned char>(value >> (8 * i));
    };
    const auto put_bytes = [&](std::string_view bytes) {
      if (!bytes.empty()) std::memcpy(gathered.data() + at, bytes.data(), bytes.size());
      at += bytes.size();
    };
    put_word(entry.name.size());
    put_bytes(entry.name);
    gathered[at++] = entry.value ? 0x01 : 0x00;
    if (entry.value) {
      put_word(entry.value->size());
      put_bytes(*entry.value);
    }
    put_word(count);
    digest.write(gathered.data(), at);
  } else {
    xxhash::scalar::feed_len_bytes(digest, entry.name);
    if (entry.value) {
      xxhash::scalar::feed_byte(digest, 0x01);
      xxhash::scalar::feed_len_bytes(digest, *entry.value);
    } else {
      feed_zero(digest);
    }
    feed_word(digest, count);
  }
  feed_entries_into(digest, children);
}

template <class S>
void feed_entries_into(S& digest, std::span<const entry::WireEntry> entries) {
  for_each_in_name_order(entries, [&](const entry::WireEntry& entry) {
    if (!skipped(entry)) feed_entry_into(digest, entry);
  });
}

template <class S>
void feed_chain_facts_into(S& digest, const OperationEventData& event) {
  digest.write("state\0", 6);
  digest.write(event.state.view().data(), event.state.view().size());
  feed_zero(digest);
  digest.write("seqnum\0", 7);
  feed_word(digest, event.seqnum);
  feed_zero(digest);
  if (event.prevuuid) {
    digest.write("prevuuid\0", 9);
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(*event.prevuuid >> (8 * (15 - i)));
    digest.write(bytes, 16);
    feed_zero(digest);
  }
}

}  // namespace

void feed_entry(Xxh3& digest, const entry::WireEntry& entry) { feed_entry_into(digest, entry); }

void feed_entries(Xxh3& digest, std::span<const entry::WireEntry> entries) { feed_entries_into(digest, entries); }

void feed_chain_facts(Xxh3& digest, const OperationEventData& event) { feed_chain_facts_into(digest, event); }

namespace {

// The most feed bytes a thread keeps between messages.
constexpr std::size_t kKeptFeedBytes = 64 * 1024;

// What one content digest gathers, kept by each thread from message to
// message so that neither the feed nor the list of facts is allocated again.
struct DigestScratch {
  xxhash::arrow::CellBytes feed;
  std::vector<std::pair<std::string_view, Scalar>> named;
};

// Whether a lifted slot holds a value: what `lifted_fact_by_tag` answers
// for every tag the digest reads (none of them a header or system tag).
bool lifted_slot_stated(const LiftedFields& lifted, std::uint32_t tag) {
  if (const std::optional<Fixed18>* slot = lifted.decimal_slot(tag)) return slot->has_value();
  if (const std::optional<SmallString>* slot = lifted.text_slot(tag)) return slot->has_value();
  if (!lifted.fx) return false;
  const std::optional<Fixed18>* slot = lifted.fx->slot(tag);
  return slot != nullptr && slot->has_value();
}

// Kept out of line and handed the scratch the caller reached through the
// thread's storage, which is then reached once rather than at each write of
// the feed.
[[gnu::noinline]] std::uint64_t currhashcode_with(const FixMsg& message, DigestScratch& scratch) {
  xxhash::arrow::CellBytes& digest = scratch.feed;
  digest.bytes.clear();
  feed_chain_facts_into(digest, *message.event);
  xxhash::scalar::feed_byte(digest, 0x96);

  // The named facts, stably sorted by key. The keys are views of the
  // registry's fact names, the message's metadata keys and literals, all of
  // which outlive the digest; the few entries are sorted in place.
  std::vector<std::pair<std::string_view, Scalar>>& named = scratch.named;
  named.clear();
  named.reserve(25 + message.metadata.size());
  if (message.text) named.emplace_back("text", Scalar::utf8(message.text->view()));
  const std::vector<std::string>& names = message.dictionary().fact_field_names();
  if (!message.header->msgtype.view().empty() && !names.empty()) {
    named.emplace_back(names[0], Scalar::utf8(message.header->msgtype.view()));
  }
  for (const auto& [key, value] : message.metadata) named.emplace_back(key, Scalar::utf8(value));
  for (std::size_t at = 0; at < kDigestLiftedTags.size() && at + 1 < names.size(); ++at) {
    // Most lifted slots are empty: only a stated one is read as its fact.
    if (!lifted_slot_stated(*message.lifted, kDigestLiftedTags[at])) continue;
    if (auto value = message.read_typed_fact(kDigestLiftedTags[at])) named.emplace_back(names[at + 1], *std::move(value));
  }
  if (message.event->marketoperationid) named.emplace_back("msgcat", Scalar::i32(*message.event->marketoperationid));
  stable_sort_by_name(named);
  feed_word(digest, named.size());
  for (const auto& [key, value] : named) {
    xxhash::scalar::feed_len_bytes(digest, key);
    xxhash::scalar::write_value(value, digest, 1);
  }
  named.clear();

  // The content: the row entries, built once per row state.
  feed_entries_into(digest, *message.row_wire_entries());
  const std::uint64_t code = xxhash::xxh3_64(digest.bytes);
  if (digest.bytes.capacity() > kKeptFeedBytes) std::string().swap(digest.bytes);
  return code;
}

}  // namespace

std::uint64_t currhashcode_of(const FixMsg& message) {
  // The feed is gathered whole and hashed once: XXH3 of a stream does not
  // depend on how its writes are cut, and some hundred small writes into the
  // streaming state cost more than the one copy.
  thread_local std::unique_ptr<DigestScratch> scratch;
  if (!scratch) scratch = std::make_unique<DigestScratch>();
  return currhashcode_with(message, *scratch);
}

void settle_session_event_id(const FixHeader& header, FixCapture& capture) {
  if (!capture.msgsessionid || !capture.msgctxid || !header.msgseqnum || header.msgtype.view().empty() ||
      capture.msgsessionid->view().empty() || capture.msgctxid->view().empty()) {
    capture.msgsesseventid.reset();
    return;
  }
  std::string joined(header.msgtype.view());
  joined.append(":").append(capture.msgsessionid->view()).append(":").append(capture.msgctxid->view());
  joined.append(":").append(std::to_string(*header.msgseqnum));
  if (capture.msgsesseventid && capture.msgsesseventid->view() == joined) return;
  capture.msgsesseventid = SmallString(joined);
}

void derive_facts(FixMsg& message) {
  lift_event_facts(message);
  idmap::ids_from_parties(message);
  SecurityIds::add_national_number(*message.event);
  fill_facts_from_lane(*message.event);
}

}  // namespace msg


void FixMsg::derive_identities() {
  // The settle never repeats what an earlier settle added.
  if (anomalies.size() > anomaly_mark) anomalies.resize(static_cast<std::size_t>(anomaly_mark));
  msg::settle_session_event_id(*header, *capture);
  OperationEventData& facts = *event;
  if (facts.crosscode.view().empty()) {
    for (const std::uint32_t tag : msg::kCrossSources) {
      const std::optional<Scalar> value = get_by_tag(tag);
      const std::optional<std::string_view> text = value ? value->as_text() : std::nullopt;
      if (!text || text->empty()) continue;
      facts.set_crosscode(SmallString(*text));
      break;
    }
  }
  msg::derive_facts(*this);
  facts.refresh_cross_identity();
  facts.currhashcode = msg::currhashcode_of(*this);
  identity::derive_clock_uuids(facts);
}

}  // namespace tessmar::fix
