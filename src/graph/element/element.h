// The digests and identities of the market graph's elements: the
// field-digest writer, the byte streams events, operations and book sides
// feed into it, and the rules that turn a digest into `curruuid` and
// `crossuuid`. All digests are XXH3-64 with seed 0 over a stream fed in
// pieces; how the stream is cut never changes the digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fix/market/operation.h"
#include "fix/msg/message.h"
#include "string/short_copy.h"
#include "xxhash/state.h"

namespace tessmar::graph::element {

using fix::Fixed18;
using fix::OperationEventData;
using fix::EventLane;
using fix::Uuid128;
using fix::market::EventOperation;

class FieldCursor;

/// A 2 KiB buffer in front of an XXH3-64 state: the many short fields of
/// an element reach the state in large chunks. A borrowed state's owner
/// flushes before finishing it or handing it on; a writer without one starts
/// its own state only once the buffer overflows, and digests a stream that
/// never did in one call.
class ElementDigest {
 public:
  static constexpr std::size_t kBufferBytes = 2048;
  /// Room past the buffered stream that the element writers' word-wide
  /// stores may overrun (bytes never counted as written).
  static constexpr std::size_t kSlackBytes = 32;

  explicit ElementDigest(Xxh3& state) : state_(&state) {}
  /// A writer digesting a stream of its own, from seed 0.
  ElementDigest() = default;
  ElementDigest(const ElementDigest&) = delete;
  ElementDigest& operator=(const ElementDigest&) = delete;

  /// Appends raw bytes to the stream.
  void write(const void* data, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  /// The name's bytes, 0x00, the value's bytes, 0x00. Inlined: the names
  /// are constants, so their copies reduce to a few stores.
  [[gnu::always_inline]] void write_field(std::string_view name, std::string_view value) {
    const std::size_t n = name.size();
    const std::size_t v = value.size();
    if (held_ + n + v + 2 > kBufferBytes) return write_field_in_parts(name, value);
    unsigned char* at = buffer_ + held_;
    string::copy_short(at, name.data(), n);
    at[n] = 0;
    string::copy_short(at + n + 1, value.data(), v);
    at[n + 1 + v] = 0;
    held_ += n + v + 2;
  }
  [[gnu::always_inline]] void write_field(std::string_view name, const void* value, std::size_t size) {
    write_field(name, std::string_view(static_cast<const char*>(value), size));
  }
  /// Feeds the buffered bytes into the state.
  void flush();
  /// The XXH3-64 of everything written, for a writer without a borrowed
  /// state; more may be written after.
  std::uint64_t finish();
  /// Bytes waiting in the buffer.
  std::size_t buffered() const { return held_; }

 private:
  // The element writers keep the write position in a register and store
  // fields straight into the buffer.
  friend class FieldCursor;

  void write_field_in_parts(std::string_view name, std::string_view value);

  // The owned state once it is needed.
  Xxh3& state();

  Xxh3* state_ = nullptr;
  std::optional<Xxh3> own_;
  std::size_t held_ = 0;
  unsigned char buffer_[kBufferBytes + kSlackBytes];
};

/// XXH3-64 of a cross code; 0 for the empty code.
std::uint64_t cross_hash(std::string_view crosscode);

/// Writes the market-facts fields of the facts (prices, currency, quantity,
/// unit, side, security identifiers, codes, execution figures, ticker and
/// metadata, in the fixed order).
void write_market_facts(ElementDigest& out, const OperationEventData& facts);

/// A fresh state fed with the cross-code, lifecycle and market-facts blocks,
/// unfinished.
Xxh3 lifecycle_digest(const OperationEventData& facts);
/// The lifecycle digest followed by the operation facts (order id, time in
/// force, tradable, the identity maps and the lanes), unfinished.
Xxh3 event_digest(const OperationEventData& facts);

/// Brings `crosshashcode`, `curruuid` and `crossuuid` in line with the cross
/// code; whether any of them changed.
bool refresh_cross_identity(OperationEventData& facts);

/// The event finalization: completes the security identifiers from the ISIN,
/// fills the market facts from the one lane a one-sided quote states,
/// refreshes the cross identity, then derives `currhashcode` from the event
/// digest, `curruuid` (kept when no UUIDv7 can be formed) and `crossuuid`.
void event_fields(OperationEventData& facts);
/// The operation finalization: as `event_fields`, the digest extended by the
/// operation kind and the book entry fields.
void element_fields(EventOperation& operation);

/// Live entries of one price level, in their order.
using SideLevel = std::vector<std::shared_ptr<const EventOperation>>;

/// Derives a book side's `crosshashcode`, `currhashcode`, `curruuid` and
/// `crossuuid` (both version-8 identities) from its value facts, its live
/// entries level by level (best first), the live count its identity index
/// registers and its applied operations; completes its security identifiers
/// first.
void refresh_side_identity(OperationEventData& facts, std::span<const SideLevel> levels, std::uint64_t live_count,
                           std::span<const std::shared_ptr<const EventOperation>> deltas);
/// As above, the levels held elsewhere (a side's ordered map) and reached
/// through pointers, best first.
void refresh_held_side_identity(OperationEventData& facts, std::span<const SideLevel* const> levels,
                                std::uint64_t live_count, std::span<const std::shared_ptr<const EventOperation>> deltas);

/// The ascending union of two ascending identity lists; none when the
/// second adds nothing to the first.
std::optional<std::vector<Uuid128>> merge_identities(std::span<const Uuid128> first,
                                                     std::span<const Uuid128> second);

}  // namespace tessmar::graph::element
