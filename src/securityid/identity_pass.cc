/*
 * Runs once through a vector of messages, in the order given, and moves each surviving one out to
 * the caller. A text key is built per message and looked up in a set; a key already there drops
 * the message before it can teach or receive anything. A message with an ISIN then meets the cache
 * entry of that ISIN, budget permitting, which first learns from its CFI code and identifiers and
 * then fills what it lacks. Knowledge flows forward only: a message already returned is not
 * revisited.
 */
#include "securityid/identity_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cfi_code/cfi_code.h"
#include "fix/identity/typed_fact.h"
#include "fix/msg/message.h"

namespace tessmar::securityid {

using fix::FixMsg;

namespace pass_detail {

// A learned value: unset, known, or conflicting for the rest of the pass.
template <class T>
struct Learned {
  // Empty whenever `conflicting` is set, so a reader needs to test only the value.
  std::optional<T> value;
  bool conflicting = false;
};

struct InstrumentIdentity {
  Learned<std::string> cfi;
  // Searched linearly by source name. A conflicting source keeps its slot, which stops it from
  // being learned afresh.
  std::vector<std::pair<std::string, Learned<SecurityId>>> ids;
};

}  // namespace pass_detail

using pass_detail::InstrumentIdentity;
using pass_detail::Learned;

namespace {

// Sources of built-in definitions that name an identifier source of their
// own: never shared between messages.
constexpr std::array<std::string_view, 2> kExcludedSources{"OMSINSTRUMENTID", "ZOVAZIDEDEVODUDERA"};
constexpr std::size_t kMaxIdentifiers = 8;
constexpr std::size_t kMaxEntries = 65'535;
// At kEntryBytes per entry this pays for 33,554,432 / 2048 = 16,384 ISINs, so the budget binds
// before kMaxEntries does.
constexpr std::uint64_t kBudgetBytes = 33'554'432;
constexpr std::uint64_t kEntryBytes = 2048;
constexpr std::size_t kInitialKeys = 4096;

// Parts of a key, each marked present or absent so that absent equals only absent.
void put(std::string& key, std::optional<std::string_view> part) {
  if (!part) {
    key.push_back('\0');
    return;
  }
  key.push_back('\1');
  // The length keeps neighbouring parts apart: "A", "BC" is written 1:A then 2:BC, while "AB", "C"
  // is written 2:AB then 1:C.
  key.append(std::to_string(part->size()));
  key.push_back(':');
  key.append(*part);
}

std::optional<std::string_view> view_of(const std::optional<SmallString>& text) {
  return text ? std::optional<std::string_view>(text->view()) : std::nullopt;
}

// The returned view points into `held`, not into the local scalar, and lasts until `held` is next
// assigned.
std::optional<std::string_view> text_of_tag(const FixMsg& message, std::uint32_t tag, std::string& held) {
  const std::optional<Scalar> value = message.get_by_tag(tag);
  if (!value) return std::nullopt;
  const auto text = value->as_text();
  if (!text) return std::nullopt;
  held.assign(*text);
  return std::string_view(held);
}

bool flag_set(const std::optional<Scalar>& value) {
  if (!value || value->is_null()) return false;
  if (const std::optional<bool> flag = value->as_bool()) return *flag;
  const auto text = value->as_text();
  return text && (*text == "Y" || *text == "y");
}

// Header, capture and event must be set, as they are dereferenced unchecked. The leading H or C
// keeps the two key forms from ever being equal, and both end in the hash code, so messages that
// differ there stay apart.
std::string message_key(const FixMsg& message) {
  const fix::FixHeader& header = *message.header;
  const fix::FixCapture& capture = *message.capture;
  const fix::OperationEventData& facts = *message.event;
  std::string key;
  if (header.sendercompid && header.targetcompid && header.msgseqnum) {
    key.push_back('H');
    std::int64_t sent = header.stated_sendingtime ? header.sendingtime : facts.currunix;
    // A resend takes the time of its first sending, so one sent at 300 with an original time of
    // 100 gets the key time 100. A missing, null or unreadable tag 122 leaves its own time in
    // place.
    if ((header.possdupflag && *header.possdupflag) || flag_set(message.get_by_tag(97))) {
      if (const std::optional<Scalar> original = message.get_by_tag(122); original && !original->is_null()) {
        if (const auto nanos = fix::identity::clock_nanos(*original)) sent = *nanos;
      }
    }
    put(key, header.beginstring.view());
    put(key, header.sendercompid->view());
    put(key, header.targetcompid->view());
    std::string held;
    for (const std::uint32_t tag : {50u, 57u, 142u, 143u}) put(key, text_of_tag(message, tag, held));
    put(key, view_of(capture.msgsessionid));
    put(key, view_of(capture.msgctxid));
    put(key, std::to_string(*header.msgseqnum));
    put(key, std::to_string(sent));
  } else {
    key.push_back('C');
    // The 128-bit identifier is written as two 64-bit halves, since std::to_string takes no wider
    // integer.
    put(key, std::to_string(static_cast<std::uint64_t>(facts.curruuid >> 64)) + "." +
                 std::to_string(static_cast<std::uint64_t>(facts.curruuid)));
    // Named so that the text outlives the optional view taken of it on the next line.
    const std::string seq = header.msgseqnum ? std::to_string(*header.msgseqnum) : std::string();
    put(key, header.msgseqnum ? std::optional<std::string_view>(seq) : std::nullopt);
    put(key, view_of(capture.msgsessionid));
    put(key, view_of(capture.msgctxid));
    put(key, view_of(header.msgdirection));
  }
  put(key, std::to_string(facts.currhashcode));
  return key;
}

bool is_shared(const SecurityId& id) {
  const std::string_view source = id.source_key();
  // The ISIN is the cache key, so every message that reaches the entry holds it already.
  if (source == "ISIN") return false;
  return std::find(kExcludedSources.begin(), kExcludedSources.end(), source) == kExcludedSources.end();
}

// A CFI code worth learning: it classifies and states an attribute.
bool informative_cfi(std::string_view code) {
  if (!CfiCode::classify(code)) return false;
  // The length is tested first because substr(2) throws on a shorter text than that. ESVXXX
  // passes; ESXXXX does not.
  return code.size() == 6 && code.substr(2) != "XXXX";
}

// X matches any letter. With ESVUXX known, ESNXXX differs at the third letter and ends learning
// for good, while ESXXFX contradicts nothing and goes on to the merge.
void learn_cfi(Learned<std::string>& learned, std::string_view code) {
  if (learned.conflicting || !informative_cfi(code)) return;
  if (!learned.value) {
    learned.value = std::string(code);
    return;
  }
  if (*learned.value == code) return;
  const std::string& known = *learned.value;
  for (std::size_t at = 0; at < 6 && at < known.size(); ++at) {
    if (known[at] != 'X' && code[at] != 'X' && known[at] != code[at]) {
      learned.conflicting = true;
      learned.value.reset();
      return;
    }
  }
  // A refused merge leaves the known code as it was.
  if (const auto merged = CfiCode::merge(known, code)) learned.value = std::string(merged->text());
}

void learn_id(InstrumentIdentity& entry, const SecurityId& id) {
  const std::string source(id.source_key());
  auto found = std::find_if(entry.ids.begin(), entry.ids.end(), [&](const auto& held) { return held.first == source; });
  if (found == entry.ids.end()) {
    // A ninth source is ignored; the eight held ones go on learning.
    if (entry.ids.size() >= kMaxIdentifiers) return;
    entry.ids.emplace_back(source, Learned<SecurityId>{});
    // Taken again because emplace_back may have moved the elements.
    found = entry.ids.end() - 1;
  }
  Learned<SecurityId>& learned = found->second;
  if (learned.conflicting) return;
  if (!learned.value) {
    learned.value = id;
  } else if (!(*learned.value == id)) {
    learned.conflicting = true;
    learned.value.reset();
  }
}

// The message's code completed by a learned one, or none to keep its own.
std::optional<std::string> completed_cfi(const std::optional<SmallString>& own, const std::string& learned) {
  if (!own) return learned;
  const std::string_view mine = own->view();
  if (mine == learned) return std::nullopt;
  const auto merged = CfiCode::merge(mine, learned);
  if (!merged) return std::nullopt;
  const std::string_view text = merged->text();
  // Any letter the message states must survive the merge, otherwise the whole result is dropped
  // and the message keeps its code.
  for (std::size_t at = 0; at < mine.size() && at < text.size(); ++at) {
    if (mine[at] != 'X' && mine[at] != text[at]) return std::nullopt;
  }
  if (text == mine) return std::nullopt;
  return std::string(text);
}

}  // namespace

struct IdentityPass::State {
  std::vector<FixMsg> messages;
  std::size_t at = 0;
  std::unordered_set<std::string> keys;
  std::unordered_map<std::string, InstrumentIdentity> cache;
  // Counts a flat kEntryBytes per cache entry, not measured memory. It is never lowered, as
  // entries are not evicted.
  std::uint64_t charged = 0;

  std::optional<FixMsg> next() {
    while (at < messages.size()) {
      FixMsg message = std::move(messages[at++]);
      if (!keys.insert(message_key(message)).second) continue;
      complete(message);
      return message;
    }
    // With the vector empty, further calls skip the loop and return none again.
    messages.clear();
    return std::nullopt;
  }

  void complete(FixMsg& message) {
    fix::OperationEventData& facts = *message.event;
    const SecurityId* isin = facts.securityids.get("ISIN");
    if (isin == nullptr) return;
    const std::string isin_key(isin->value());
    auto entry = cache.find(isin_key);
    // Once the budget is spent a new ISIN gets no entry and its messages pass through unchanged,
    // while known ISINs are still served.
    if (entry == cache.end() && cache.size() <= kMaxEntries && charged + kEntryBytes <= kBudgetBytes) {
      entry = cache.emplace(isin_key, InstrumentIdentity{}).first;
      charged += kEntryBytes;
    }
    if (entry == cache.end()) return;
    InstrumentIdentity& identity = entry->second;
    // Learning comes before completing, so a value this message contradicts is already cleared
    // when the learned ones are handed out.
    if (facts.cficode) learn_cfi(identity.cfi, facts.cficode->view());
    for (const SecurityId& id : facts.securityids) {
      if (is_shared(id)) learn_id(identity, id);
    }

    // Completing: the message's own code and identifiers win.
    std::optional<std::string> code;
    if (identity.cfi.value) code = completed_cfi(facts.cficode, *identity.cfi.value);
    SecurityIds ids = facts.securityids;
    bool added = false;
    for (const auto& [source, learned] : identity.ids) {
      // The insert refuses a source the message already holds. It stands left of the || so that it
      // runs even after something was added.
      if (learned.value) added = ids.insert(*learned.value) || added;
    }
    if (!code && !added) return;

    bool stored = false;
    if (code && (!facts.cficode || facts.cficode->view() != *code)) {
      // A code no content states: the settle keeps the facts as they stand.
      message.carried_facts = true;
      facts.set_cficode(SmallString(*code));
      stored = true;
    }
    for (const SecurityId& id : ids) {
      if (facts.securityids.search(id.source_key()).found) continue;
      // The call comes first here too, or identifiers after the first stored one would be skipped.
      stored = message.add_derived_security_id(id) || stored;
    }
    if (stored) message.derive_identities();
  }
};

IdentityPass::IdentityPass(std::vector<FixMsg> messages) : state_(std::make_unique<State>()) {
  // Sized before the move below empties the vector, and capped so that a long sequence does not
  // reserve for every message up front.
  state_->keys.reserve(std::min(messages.size(), kInitialKeys));
  state_->messages = std::move(messages);
}
// Defaulted here, where State is complete, as the unique_ptr needs it to delete one. A moved-from
// pass holds no state, so next() must not be called on it.
IdentityPass::IdentityPass(IdentityPass&&) noexcept = default;
IdentityPass& IdentityPass::operator=(IdentityPass&&) noexcept = default;
IdentityPass::~IdentityPass() = default;

std::optional<FixMsg> IdentityPass::next() { return state_->next(); }

std::optional<FixMsg> enrich_next(IdentityPass& pass) { return pass.next(); }

}  // namespace tessmar::securityid
