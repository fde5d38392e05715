#include "fix/msg/message.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/hash_sink.h"
#include "decimal/decimal_value.h"
#include "fix/registry.h"
#include "graph/element/element.h"

namespace tessmar::fix {

std::optional<Fixed18>* FxRates::slot(std::uint32_t tag) {
  switch (tag) {
    case 188: return &bidspotrate;
    case 189: return &bidforwardpoints;
    case 190: return &offerspotrate;
    case 191: return &offerforwardpoints;
    case 194: return &lastspotrate;
    case 195: return &lastforwardpoints;
    default: return nullptr;
  }
}

std::optional<Fixed18>* LiftedFields::decimal_slot(std::uint32_t tag) {
  switch (tag) {
    case 6: return &avgpx;
    case 14: return &cumqty;
    case 31: return &lastpx;
    case 32: return &lastqty;
    case 38: return &orderqty;
    case 44: return &price;
    case 53: return &quantity;
    case 151: return &leavesqty;
    default: return nullptr;
  }
}

std::optional<SmallString>* LiftedFields::text_slot(std::uint32_t tag) {
  switch (tag) {
    case 11: return &clordid;
    case 17: return &execid;
    case 37: return &orderid;
    case 41: return &origclordid;
    case 117: return &quoteid;
    case 131: return &quotereqid;
    case 198: return &secondaryorderid;
    case 262: return &mdreqid;
    case 1003: return &tradeid;
    default: return nullptr;
  }
}

namespace stated {
std::uint16_t bit_of_tag(std::uint32_t tag) {
  switch (tag) {
    case 65052: return kState;
    case 65053: return kExprtime;
    case 65054: return kMsgcat;
    case 65055: return kIsincode;
    case 65059: return kBloombergcode;
    case 65060: return kMiccode;
    case 65061: return kFigicode;
    case 65062: return kExecunix;
    case 65063: return kRecdunix;
    default: return 0;
  }
}
}  // namespace stated

FixMsg::FixMsg(std::shared_ptr<const FixRegistry> shared)
    : root(SmallString::from_static("fixmsg"), DataType(DataTypeTag::Struct), false),
      row(Scalar::serie({})),
      registry(std::move(shared)) {
  // Each holder is made in its own allocation, with no default value moved in.
  event.emplace();
  header.emplace();
  capture.emplace();
  lifted.emplace();
}

// The caches are not copied: a copy builds its own on first use.
FixMsg::FixMsg(const FixMsg& other)
    : root(other.root),
      row(other.row),
      tag_index(other.tag_index),
      counter_index(other.counter_index),
      carried(other.carried),
      anomalies(other.anomalies),
      anomaly_mark(other.anomaly_mark),
      text(other.text),
      registry(other.registry),
      event(other.event),
      header(other.header),
      capture(other.capture),
      lifted(other.lifted),
      metadata(other.metadata),
      derived_securityids(other.derived_securityids),
      stated_mask(other.stated_mask),
      carried_facts(other.carried_facts) {}

FixMsg& FixMsg::operator=(const FixMsg& other) {
  if (this != &other) {
    FixMsg copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FixMsg::FixMsg(FixMsg&& other) noexcept
    : root(std::move(other.root)),
      row(std::move(other.row)),
      tag_index(std::move(other.tag_index)),
      counter_index(std::move(other.counter_index)),
      carried(std::move(other.carried)),
      anomalies(std::move(other.anomalies)),
      anomaly_mark(other.anomaly_mark),
      text(std::move(other.text)),
      registry(std::move(other.registry)),
      event(std::move(other.event)),
      header(std::move(other.header)),
      capture(std::move(other.capture)),
      lifted(std::move(other.lifted)),
      metadata(std::move(other.metadata)),
      derived_securityids(std::move(other.derived_securityids)),
      stated_mask(other.stated_mask),
      carried_facts(other.carried_facts),
      // Built in place: a new cell is nobody's yet and needs no lock.
      name_index_(other.name_index_.exchange(nullptr)),
      projection_(other.projection_.exchange(nullptr)) {}

FixMsg& FixMsg::operator=(FixMsg&& other) noexcept {
  if (this == &other) return *this;
  root = std::move(other.root);
  row = std::move(other.row);
  tag_index = std::move(other.tag_index);
  counter_index = std::move(other.counter_index);
  carried = std::move(other.carried);
  anomalies = std::move(other.anomalies);
  anomaly_mark = other.anomaly_mark;
  text = std::move(other.text);
  registry = std::move(other.registry);
  event = std::move(other.event);
  header = std::move(other.header);
  capture = std::move(other.capture);
  lifted = std::move(other.lifted);
  metadata = std::move(other.metadata);
  derived_securityids = std::move(other.derived_securityids);
  stated_mask = other.stated_mask;
  carried_facts = other.carried_facts;
  name_index_.store(other.name_index_.exchange(nullptr));
  projection_.store(other.projection_.exchange(nullptr));
  return *this;
}

FixMsg::~FixMsg() = default;

const ScalarList* FixMsg::row_values() const { return row.items(); }

std::shared_ptr<const FixMsg::NameIndex> FixMsg::name_index() const {
  if (auto built = name_index_.load(std::memory_order_acquire)) return built;
  std::lock_guard lock(guard_);
  if (auto built = name_index_.load(std::memory_order_acquire)) return built;
  auto index = std::make_shared<NameIndex>();
  const std::span<const tessmar::Field> children =
      root.kind() == DataTypeTag::Struct ? root.dtype().children() : std::span<const tessmar::Field>();
  index->reserve(children.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    // The first child of a name keeps it.
    index->emplace(std::string(children[at].name()), at);
  }
  std::shared_ptr<const NameIndex> shared = std::move(index);
  name_index_.store(shared, std::memory_order_release);
  return shared;
}

// The facts first, then the content, the carried cells and last the
// registries, which are the costliest to compare. What the reading noticed
// (the anomalies), which identifiers were derived (the facts hold them) and
// the caches are no content.
bool FixMsg::eq(const FixMsg& a, const FixMsg& b) {
  if (!(a.event == b.event && a.lifted == b.lifted &&
        a.header == b.header && a.capture == b.capture && a.text == b.text && a.metadata == b.metadata &&
        a.root == b.root && a.row == b.row && a.carried.size() == b.carried.size())) {
    return false;
  }
  if (!std::equal(a.carried.begin(), a.carried.end(), b.carried.begin(),
                  [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; })) {
    return false;
  }
  if (a.registry == b.registry) return true;
  return a.registry && b.registry && FixRegistry::eq(*a.registry, *b.registry);
}

std::uint64_t FixMsg::stable_hash() const {
  Xxh3Sink sink;
  sink.write_u64(event->currhashcode);
  root.hash(sink);
  row.hash(sink);
  return sink.digest();
}


FactsMetadata FactsMetadata::of(std::vector<Entry> entries) {
  FactsMetadata out;
  if (entries.empty()) return out;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first.view() < b.first.view(); });
  // The last of each run of equal keys stands.
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (Entry& entry : entries) {
    if (!kept.empty() && kept.back().first.view() == entry.first.view()) {
      kept.back() = std::move(entry);
    } else {
      kept.push_back(std::move(entry));
    }
  }
  out.entries_ = std::make_shared<const std::vector<Entry>>(std::move(kept));
  return out;
}

namespace msg {

namespace {

// The messages freed while workers read, for the workers to destroy: a
// message built on a worker costs its reader far more to free than a worker
// (every part goes back to the worker's heap, under its lock).
struct HandedMessages {
  std::mutex mutex;
  std::vector<FixMsg> messages;   // guarded by mutex
  // Room for the next messages, passed back and forth with the workers so
  // that neither side allocates while handing over.
  std::vector<FixMsg> spare;      // guarded by mutex
  std::size_t readers = 0;        // guarded by mutex
  std::atomic<std::size_t> held{0};
  std::atomic<bool> reading{false};
};

// The most messages waiting: a stream whose reader stops reading keeps no
// more than these alive.
constexpr std::size_t kHandedBound = 256;

// Never destroyed: a worker may still reach it while the process ends.
HandedMessages* g_handed = nullptr;

HandedMessages& handed() {
  static HandedMessages* const messages = [] {
    g_handed = new HandedMessages();
    // A child of fork keeps only the forking thread, so no worker of its
    // parent's streams is left to drain the list, and a worker may have held
    // its lock at the fork: the child starts from an empty list in the same
    // place, leaving what the parent had handed over alone.
    pthread_atfork(nullptr, nullptr, [] { new (g_handed) HandedMessages(); });
    return g_handed;
  }();
  return *messages;
}

}  // namespace

WorkersReading::WorkersReading() {
  HandedMessages& h = handed();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.readers++ == 0) h.reading.store(true, std::memory_order_relaxed);
}

WorkersReading::~WorkersReading() {
  if (!held_) return;
  HandedMessages& h = handed();
  std::vector<FixMsg> left;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // A mark made before a fork counts for nothing in the child.
    if (h.readers == 0 || --h.readers != 0) return;
    h.reading.store(false, std::memory_order_relaxed);
    left.swap(h.messages);
    h.held.store(0, std::memory_order_relaxed);
  }
  // `left` is destroyed here, on the thread that dropped the last mark.
}

bool hand_to_workers(FixMsg& message) noexcept {
  HandedMessages& h = handed();
  if (!h.reading.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.readers == 0 || h.messages.size() >= kHandedBound) return false;
  if (h.messages.capacity() == 0) {
    // Called from destructors: no room is no hand-over.
    try {
      h.messages.reserve(kHandedBound);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  h.messages.push_back(std::move(message));
  h.held.store(h.messages.size(), std::memory_order_relaxed);
  return true;
}

void destroy_handed_messages() {
  HandedMessages& h = handed();
  if (h.held.load(std::memory_order_relaxed) == 0) return;
  std::vector<FixMsg> taken;
  {
    std::unique_lock<std::mutex> lock(h.mutex, std::try_to_lock);
    if (!lock.owns_lock() || h.messages.empty()) return;
    taken.swap(h.messages);
    h.messages.swap(h.spare);
    h.held.store(0, std::memory_order_relaxed);
  }
  taken.clear();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.spare.capacity() == 0) h.spare.swap(taken);
}

std::optional<Scalar> lifted_fact_by_tag(const LiftedFields& lifted, std::uint32_t tag) {
  if (const std::optional<Fixed18>* slot = lifted.decimal_slot(tag)) {
    if (!*slot) return std::nullopt;
    return Scalar::d128(Decimal128{**slot, 18});
  }
  if (const std::optional<SmallString>* slot = lifted.text_slot(tag)) {
    if (!*slot) return std::nullopt;
    return Scalar::utf8(slot->value().view());
  }
  if (!lifted.fx) return std::nullopt;
  if (const std::optional<Fixed18>* slot = lifted.fx->slot(tag); slot != nullptr && *slot) {
    return Scalar::d128(Decimal128{**slot, 18});
  }
  return std::nullopt;
}

std::optional<std::vector<Uuid128>> union_uuids(const std::vector<Uuid128>& first,
                                                const std::vector<Uuid128>& second) {
  auto merged = graph::element::merge_identities(first, second);
  if (!merged) return std::nullopt;
  // A member the second adds is never one the first holds, so collapsing
  // repeats still answers more than the first.
  merged->erase(std::unique(merged->begin(), merged->end()), merged->end());
  return merged;
}

}  // namespace msg

}  // namespace tessmar::fix
