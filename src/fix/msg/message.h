// One typed FIX message: the standard header, the lifted FIX fields, the
// event facts and the capture facts in typed holders, everything else in one
// canonical content row with its tag, counter and name indexes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/source_limits.h"
#include "idmap/idmap.h"
#include "scalar/scalar.h"
#include "securityid/security_ids.h"
#include "string/small_string.h"

namespace tessmar {
struct FieldPath;
}

namespace tessmar::fix {

class FixRegistry;
class MsgType;

namespace schema {
struct ColumnPlanEntry;
}  // namespace schema

namespace idmap {
enum class IdMapKind : std::uint8_t;
// The identity map and its operations, read here under the FIX name.
using ::tessmar::idmap::check_key;
using ::tessmar::idmap::IdMap;
using ::tessmar::idmap::lookup;
using ::tessmar::idmap::merge_missing;
using ::tessmar::idmap::remove_key;
using ::tessmar::idmap::search;
using ::tessmar::idmap::split_entry;
}  // namespace idmap
using IdMap = ::tessmar::idmap::IdMap;

namespace entry {
/// One node of a message's wire tree (built by the entry code).
struct WireEntry;
}  // namespace entry

/// A price, quantity, rate or point value: a count of 10^-18 units.
using Fixed18 = __int128;
/// A UUID, most significant byte first in its canonical text.
using Uuid128 = unsigned __int128;

/// An exclusively owned, deep-copied allocation; null only where a holder is
/// optional.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  T* get() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { ptr_.reset(); }
  T& emplace() {
    ptr_ = std::make_unique<T>();
    return *ptr_;
  }
  /// Takes the value out, leaving the box empty.
  std::unique_ptr<T> take() { return std::move(ptr_); }
  void put(std::unique_ptr<T> value) { ptr_ = std::move(value); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

/// One lane of an event: the bid or the ask side of a two-sided quote.
struct EventLane {
  std::optional<Fixed18> price;
  std::optional<Fixed18> spotrate;
  std::optional<Fixed18> forwardpoints;
  std::optional<Fixed18> quantity;
  std::optional<SmallString> currency;
  std::optional<SmallString> unit;
  /// Whether none of the six fields is stated.
  bool empty() const { return !price && !spotrate && !forwardpoints && !quantity && !currency && !unit; }
  friend bool operator==(const EventLane&, const EventLane&) = default;
};
/// The lane under the name the quote rules use.
using QuoteLane = EventLane;

/// The standard header and trailer facts.
struct FixHeader {
  SmallString beginstring;
  SmallString msgtype;
  std::optional<SmallString> sendercompid;
  std::optional<SmallString> targetcompid;
  std::optional<std::uint64_t> msgseqnum;
  /// Nanoseconds since the Unix epoch, UTC; 0 until settled.
  std::int64_t sendingtime = 0;
  bool stated_sendingtime = false;
  std::optional<bool> possdupflag;
  std::optional<SmallString> msgdirection;
  std::optional<std::int32_t> signaturelength;
  std::optional<std::string> signature;
  std::optional<SmallString> checksum;
  friend bool operator==(const FixHeader&, const FixHeader&) = default;
};

/// What a bridge's log line said about the capture.
struct FixCapture {
  std::optional<SmallString> msgpluginid;
  std::optional<SmallString> msgctxid;
  std::optional<SmallString> msgsessionid;
  std::optional<SmallString> msgsesseventid;
  std::optional<SmallString> msgoriginator;
  std::optional<SmallString> conversationid;
  friend bool operator==(const FixCapture&, const FixCapture&) = default;
};

/// The six FX rates, allocated only while one of them is stated.
struct FxRates {
  std::optional<Fixed18> lastspotrate;        // 194
  std::optional<Fixed18> lastforwardpoints;   // 195
  std::optional<Fixed18> bidspotrate;         // 188
  std::optional<Fixed18> bidforwardpoints;    // 189
  std::optional<Fixed18> offerspotrate;       // 190
  std::optional<Fixed18> offerforwardpoints;  // 191
  bool any() const {
    return lastspotrate || lastforwardpoints || bidspotrate || bidforwardpoints || offerspotrate ||
           offerforwardpoints;
  }
  /// The slot of an FX tag; null for any other tag.
  std::optional<Fixed18>* slot(std::uint32_t tag);
  friend bool operator==(const FxRates&, const FxRates&) = default;
};

/// The FIX fields a message lifts out of its content.
struct LiftedFields {
  std::optional<Fixed18> price;      // 44
  std::optional<Fixed18> orderqty;   // 38
  std::optional<Fixed18> quantity;   // 53
  std::optional<Fixed18> lastpx;     // 31
  std::optional<Fixed18> lastqty;    // 32
  std::optional<Fixed18> avgpx;      // 6
  std::optional<Fixed18> cumqty;     // 14
  std::optional<Fixed18> leavesqty;  // 151
  std::optional<SmallString> clordid;           // 11
  std::optional<SmallString> origclordid;       // 41
  std::optional<SmallString> orderid;           // 37
  std::optional<SmallString> secondaryorderid;  // 198
  std::optional<SmallString> execid;            // 17
  std::optional<SmallString> quoteid;           // 117
  std::optional<SmallString> quotereqid;        // 131
  std::optional<SmallString> mdreqid;           // 262
  std::optional<SmallString> tradeid;           // 1003
  Box<FxRates> fx;

  /// The decimal slot of a lifted tag outside the FX block; null otherwise.
  std::optional<Fixed18>* decimal_slot(std::uint32_t tag);
  const std::optional<Fixed18>* decimal_slot(std::uint32_t tag) const {
    return const_cast<LiftedFields*>(this)->decimal_slot(tag);
  }
  /// The text slot of a lifted tag; null otherwise.
  std::optional<SmallString>* text_slot(std::uint32_t tag);
  const std::optional<SmallString>* text_slot(std::uint32_t tag) const {
    return const_cast<LiftedFields*>(this)->text_slot(tag);
  }
  friend bool operator==(const LiftedFields&, const LiftedFields&) = default;
};

/// What a bridge stated under its own namespaces: text pairs in ascending
/// byte order of their keys, each key once, shared by copies; none is empty.
class FactsMetadata {
 public:
  using Entry = std::pair<SmallString, SmallString>;
  FactsMetadata() = default;
  /// The pairs in key order; a repeated key keeps its last value.
  static FactsMetadata of(std::vector<Entry> entries);
  std::span<const Entry> entries() const {
    return entries_ ? std::span<const Entry>(*entries_) : std::span<const Entry>();
  }
  bool empty() const { return entries_ == nullptr || entries_->empty(); }
  friend bool operator==(const FactsMetadata& a, const FactsMetadata& b) {
    const auto x = a.entries();
    const auto y = b.entries();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Entry& l, const Entry& r) {
      return l.first.view() == r.first.view() && l.second.view() == r.second.view();
    });
  }

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;
};

/// The event facts: the market view of one message.
struct OperationEventData {
  std::optional<Fixed18> price, quantity, lastpx, lastqty, avgpx, cumqty, leavesqty, prevpx, prevqty, spotrate,
      forwardpoints;
  std::int64_t currunix = 0;
  std::optional<std::int64_t> creaunix, execunix, recdunix, exprtime, prevunix, snapunix;
  Uuid128 curruuid = 0;
  Uuid128 crossuuid = 0;
  std::optional<Uuid128> prevuuid;
  /// Sorted, each once.
  std::vector<Uuid128> srcuuids;
  SmallString crosscode;
  std::uint64_t currhashcode = 0;
  std::uint64_t crosshashcode = 0;
  std::uint64_t seqnum = 0;
  SmallString state = SmallString::from_static("00UNKNOWN");
  std::uint8_t side = 0;
  SmallString currency = SmallString::from_static("XXX");
  SmallString unit;
  std::optional<SmallString> cficode, miccode, ticker, tif;
  std::optional<std::int32_t> marketoperationid;
  /// No opinion is not false.
  std::optional<bool> tradable;
  SecurityIds securityids;
  /// Sorted by key, each key once.
  IdMap accountids, userids, altids;
  Box<QuoteLane> bid, ask;
  FactsMetadata metadata;

  /// `ticker` from a text; none or an empty text clears it.
  void set_ticker(std::optional<SmallString> text);
  /// `cficode` when the text is a CFI code whose attributes are not all "X".
  void set_cficode(std::optional<SmallString> text);
  /// A lane with nothing stated is stored as no lane.
  void set_bid_lane(std::optional<QuoteLane> lane);
  void set_ask_lane(std::optional<QuoteLane> lane);
  /// Replaces `crosscode`, rehashes it and re-derives both UUIDs.
  void set_crosscode(SmallString code);
  /// Rehashes `crosscode`; when the hash moved, re-derives both UUIDs, else
  /// only makes `crossuuid` agree. Whether anything changed.
  bool refresh_cross_identity();

  friend bool operator==(const OperationEventData&, const OperationEventData&) = default;
};

/// Bits of the stated mask: facts a row or a caller stated itself.
namespace stated {
inline constexpr std::uint16_t kState = 0x0001;
inline constexpr std::uint16_t kExprtime = 0x0002;
inline constexpr std::uint16_t kIsincode = 0x0004;
inline constexpr std::uint16_t kBloombergcode = 0x0020;
inline constexpr std::uint16_t kMiccode = 0x0040;
inline constexpr std::uint16_t kFigicode = 0x0080;
inline constexpr std::uint16_t kExecunix = 0x0100;
inline constexpr std::uint16_t kRecdunix = 0x0200;
inline constexpr std::uint16_t kMsgcat = 0x0400;
/// The bit a system tag sets when a row or a caller states it; 0 for others.
std::uint16_t bit_of_tag(std::uint32_t tag);
}  // namespace stated

namespace field {
/// Whether a message keeps the tag in its typed holders.
constexpr bool has_fixed_slot(std::uint32_t tag) {
  switch (tag) {
    case 6: case 8: case 10: case 11: case 14: case 17: case 31: case 32: case 34: case 35: case 37:
    case 38: case 41: case 43: case 44: case 49: case 52: case 53: case 56: case 58: case 89: case 93:
    case 117: case 131: case 151: case 188: case 189: case 190: case 191: case 194: case 195: case 198:
    case 262: case 385: case 1003:
      return true;
    default:
      break;
  }
  return tag >= 65000 && tag <= 65099 && tag != 65026 && !(tag >= 65068 && tag <= 65077);
}
}  // namespace field

/// A key a message is read or written by.
struct FixKey {
  enum class Kind : std::uint8_t { Tag, Identifier, Name };
  Kind kind = Kind::Tag;
  std::uint32_t number = 0;
  std::string name;
  static FixKey tag(std::uint32_t tag) { return {Kind::Tag, tag, {}}; }
  static FixKey identifier(std::uint32_t id) { return {Kind::Identifier, id, {}}; }
  static FixKey of_name(std::string_view name) { return {Kind::Name, 0, std::string(name)}; }
};

/// Sorted (tag, row position) pairs: by tag, equal tags in row order.
using TagIndex = std::vector<std::pair<std::int32_t, std::uint64_t>>;

/// Where a write lands in the content row.
struct WriteTarget {
  enum class Placement : std::uint8_t { Replace, Append };
  Placement placement = Placement::Append;
  std::uint64_t position = 0;
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
};

/// One typed-holder edit.
struct TypedWrite {
  std::uint32_t tag = 0;
  Scalar value;
};

/// One child to place: replace the child at a position, or append.
struct RowEdit {
  enum class Kind : std::uint8_t { Replace, Append };
  Kind kind = Kind::Append;
  std::uint64_t position = 0;
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  Scalar value;
};


/// One typed FIX message.
class FixMsg {
 public:
  using NameIndex = std::unordered_map<std::string, std::uint64_t>;
  using Metadata = std::map<std::string, std::string, std::less<>>;

  /// An empty message against a registry: the holders at their defaults, an
  /// empty Struct root named "fixmsg".
  explicit FixMsg(std::shared_ptr<const FixRegistry> registry);
  FixMsg(const FixMsg& other);
  FixMsg& operator=(const FixMsg& other);
  FixMsg(FixMsg&& other) noexcept;
  FixMsg& operator=(FixMsg&& other) noexcept;
  ~FixMsg();

  // ---- members as the model names them ----
  tessmar::Field root;
  /// A `serie` holding one value per child of `root`.
  Scalar row;
  TagIndex tag_index;
  TagIndex counter_index;
  std::vector<std::pair<SmallString, Scalar>> carried;
  std::vector<msg::Anomaly> anomalies;
  std::uint64_t anomaly_mark = 0;
  std::optional<SmallString> text;
  std::shared_ptr<const FixRegistry> registry;
  Box<OperationEventData> event;
  Box<FixHeader> header;
  Box<FixCapture> capture;
  Box<LiftedFields> lifted;
  Metadata metadata;
  /// The identifiers the facts' `securityids` hold only because they were
  /// derived (given by other messages of the instrument), not stated; every
  /// settle keeps them beside the stated ones, a stated one under the same
  /// source winning.
  SecurityIds derived_securityids;
  /// The `stated` bits of the facts a row or a caller stated itself, the
  /// identifier marks (ISIN, BLOOMBERG, FIGI) among them.
  std::uint16_t stated_mask = 0;
  /// The changed mark: the facts were changed past what the content states,
  /// so a settle keeps them instead of lifting them again.
  bool carried_facts = false;

  /// The registry, never null.
  const FixRegistry& dictionary() const { return *registry; }
  /// The row's values, or null when the row holds none as a list.
  const ScalarList* row_values() const;

  /// The name index, built on first use under a one-time guard.
  std::shared_ptr<const NameIndex> name_index() const;
  /// The name index when built; null otherwise.
  std::shared_ptr<const NameIndex> built_name_index() const { return name_index_.load(std::memory_order_acquire); }
  /// Replaces a built name index (the writers extend it in place of a rebuild).
  void replace_name_index(std::shared_ptr<const NameIndex> index) { name_index_.store(std::move(index)); }
  void drop_name_index() { name_index_.store(nullptr); }
  /// The row's cached wire entries, when built.
  std::shared_ptr<const std::vector<entry::WireEntry>> cached_projection() const {
    return projection_.load(std::memory_order_acquire);
  }
  void store_projection(std::shared_ptr<const std::vector<entry::WireEntry>> entries) const {
    projection_.store(std::move(entries), std::memory_order_release);
  }
  void drop_projection() { projection_.store(nullptr); }

  /// A copy that shares the registry and copies the rest.
  FixMsg writable_copy() const { return FixMsg(*this); }
  /// Equal facts, content and carried cells, then equal registries (the same
  /// one or equal ones); the anomalies, the list of derived identifiers and
  /// the caches are not compared.
  static bool eq(const FixMsg& a, const FixMsg& b);
  friend bool operator==(const FixMsg& a, const FixMsg& b) { return eq(a, b); }
  /// XXH3-64 (seed 0) of the content code as 8 bytes little-endian, then the
  /// root's and the row's stable feeds; the header, the capture, the
  /// anomalies, the carried cells and the registry enter only through the
  /// content code.
  std::uint64_t stable_hash() const;

  // ---- typed facts ----
  /// Writes a value into the typed slot of a tag; false (nothing changed)
  /// for a tag that is no typed fact. Never refuses a value.
  bool write_typed_fact(std::uint32_t tag, const Scalar& value);
  /// The typed fact of a tag with a fixed slot, none when empty.
  std::optional<Scalar> read_typed_fact(std::uint32_t tag) const;

  // ---- reads ----
  std::optional<Scalar> get_by_tag(std::uint32_t tag) const;
  std::optional<std::uint64_t> position_of_tag(std::uint32_t tag) const;
  /// The column name `position_of_tag` looks a tag the tag index does not
  /// hold up by: its definition's name, a map group's by its counter, else
  /// its digits, written into `digits`.
  std::string_view column_name_of_tag(std::uint32_t tag, std::span<char, 16> digits) const;
  std::optional<Scalar> canonical_value_by_tag(std::uint32_t tag) const;
  std::optional<Scalar> get_by_name(std::string_view name) const;
  /// The position of a name among a Struct's children.
  static std::optional<std::uint64_t> position_of_name(const FixRegistry& registry, const tessmar::Field& parent,
                                                       std::string_view name);
  std::optional<Scalar> get_by_id(std::uint32_t id) const;
  std::optional<Scalar> get_by_path(const FieldPath& path) const;
  std::optional<Scalar> get_by_name_or_path(std::string_view text) const;
  /// Whether a key reaches a typed fact, and its tag.
  std::pair<bool, std::uint32_t> typed_slot_of_key(const FixKey& key) const;
  std::optional<std::uint64_t> position_of_key(const FixKey& key) const;
  /// The item of the row at a position; none past the end.
  std::optional<Scalar> row_value_at(std::uint64_t position) const;

  // ---- writes ----
  /// Where a write of the key lands; the absent error when a name or an
  /// identifier reaches nothing.
  Result<WriteTarget> resolve_key(const FixKey& key) const;
  /// Writes one value under a key: validated first, so a refusal leaves the
  /// message exactly as it was; then applied and settled.
  Status set(const FixKey& key, Scalar value);
  /// Takes one value out and answers it (none when the key held nothing).
  Result<std::optional<Scalar>> remove(const FixKey& key);
  /// The write door by tag of the system's own code.
  Status set_by_tag(std::uint32_t tag, Scalar value);
  /// States one security identifier in the content: under SecurityID when
  /// SecurityIDSource names the source, else as the source's occurrence of
  /// the `secaltids` group; an absent identifier removes what the content
  /// states for the source. What the dictionary lacks ends it unchanged.
  Status state_security_id(std::string_view source, std::optional<std::string_view> id);
  /// States an identifier as if the message had carried it: a derived one
  /// under its source is replaced (true); else one the facts already hold
  /// under its source stays (false, nothing changed); else it is recorded in
  /// the content and added (true). Sets the changed mark and, for ISIN,
  /// BLOOMBERG and FIGI, the identifier mark. The error of writing the
  /// content leaves the facts and marks as they were.
  Result<bool> state_security_id(const SecurityId& id);
  /// Adds an identifier to the facts' `securityids` unless its source is
  /// taken, and then to the derived identifiers too; whether it was added.
  bool add_derived_security_id(const SecurityId& id);
  /// Applies typed writes and row edits, re-derives the content row when a
  /// written tag's values are replaced, then settles the identities.
  Status commit_writes(std::vector<TypedWrite> typed, std::vector<RowEdit> edits);
  /// Splices the row edits, moves the indexes by their deltas, then writes
  /// the typed facts.
  Status apply_writes(std::vector<TypedWrite> typed, std::vector<RowEdit> edits);
  /// `commit_writes` under the name the registry's writers use.
  Status apply_edits(std::vector<TypedWrite> typed, std::vector<RowEdit> edits) {
    return commit_writes(std::move(typed), std::move(edits));
  }
  /// Routes each child of a root to its holder, to `metadata` or into the
  /// content row, then installs the row with fresh indexes. Does not settle.
  Status install_row(const tessmar::Field& new_root, ScalarList values);

  /// The tag of the field whose identity-map record states the key (ASCII
  /// case folded) for the map without a role; the invalid-record error at
  /// "$.{map}.{key}" when no field does.
  Result<std::uint32_t> idmap_key_tag(idmap::IdMapKind map, std::string_view key) const;

  /// The identity settle: the anomalies cut back to the mark, then the
  /// identities derived from the facts as they stand.
  void derive_identities();

  // ---- the wire ----
  /// The frame as the message now stands: the typed header block, the row
  /// entries, then the trailer block, each pair followed by the separator.
  /// BodyLength is never written, CheckSum only as stated.
  std::string into_bytes(char separator = '\x01') const;
  /// The same as text with a separator character; the invalid-record error
  /// when a value holds a control character.
  Result<std::string> into_text(char32_t separator = U'\x01') const;
  /// XXH3-128 over the entries, header and trailer tags left out.
  unsigned __int128 digest() const;
  /// The typed entries and the split point between header and trailer.
  std::pair<std::vector<entry::WireEntry>, std::size_t> typed_wire_entries() const;
  /// Appends the entry of a typed tag when the message states it.
  void push_typed_wire_entry(std::vector<entry::WireEntry>& entries, std::uint32_t tag) const;
  /// The row's wire entries, built once per row state.
  std::shared_ptr<const std::vector<entry::WireEntry>> row_wire_entries() const;

 private:
  void copy_caches_cleared();
  mutable std::mutex guard_;
  mutable std::atomic<std::shared_ptr<const NameIndex>> name_index_;
  mutable std::atomic<std::shared_ptr<const std::vector<entry::WireEntry>>> projection_;
};

namespace msg {

/// Marks, for its lifetime, workers that read lines and may destroy messages
/// freed on other threads (`destroy_handed_messages`). When the last mark
/// goes, the messages still handed over are destroyed on the thread that
/// drops it.
class WorkersReading {
 public:
  WorkersReading();
  WorkersReading(WorkersReading&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  WorkersReading& operator=(WorkersReading&&) = delete;
  WorkersReading(const WorkersReading&) = delete;
  WorkersReading& operator=(const WorkersReading&) = delete;
  ~WorkersReading();

 private:
  bool held_ = true;
};

/// Takes the message over (leaving it empty) to be destroyed on a worker
/// while some workers read and the handed messages are few; false, the
/// message untouched, otherwise.
bool hand_to_workers(FixMsg& message) noexcept;

/// Destroys the messages handed over so far, on a worker between two lines;
/// passes when another thread is at it.
void destroy_handed_messages();

/// The lifted value of a tag: a d128 of scale 18 for the decimal tags, a
/// `string` for the identifier tags; none when not stated or not lifted.
std::optional<Scalar> lifted_fact_by_tag(const LiftedFields& lifted, std::uint32_t tag);
/// The one reader under the name the scalar code uses.
inline std::optional<Scalar> event_fact_value(const LiftedFields& lifted, std::uint32_t tag) {
  return lifted_fact_by_tag(lifted, tag);
}

/// What the typed slot of a tag takes from a child of that tag: the value
/// itself, the one value a serie of statements holds (a null when it holds
/// none), or none when the child states the tag more than once where its
/// definition holds one value, and so stays content.
const Scalar* typed_slot_statement(const FixRegistry& registry, const tessmar::Field& child, std::uint32_t tag,
                                   const Scalar& value);

/// The position of a tag carried by exactly one pair; none otherwise.
std::optional<std::uint64_t> find_tag(const TagIndex& index, std::uint32_t tag);

/// A child of a Struct by exact name, else by one unique loose match.
std::optional<std::uint64_t> child_position_by_name(const tessmar::Field& parent, std::string_view name);

/// The absent error of a key: expected a fix value at "tag N", "identifier
/// N" or "name X".
Error absent_value_error(const FixKey& key);
/// The refusal of the capture's own column.
Error value_type_error(std::string_view name, std::uint32_t tag);

/// The (tag, position) pairs of a column plan's children of `root` that
/// answer to a tag by their "FIX:tag" or the registry's definition of them,
/// stably sorted by tag.
TagIndex tag_index_of(std::span<const schema::ColumnPlanEntry> descriptors, const tessmar::Field& root,
                      const FixRegistry& registry);
/// The (counter, position) pairs of the children that declare a counter.
TagIndex counter_index_of(const tessmar::Field& root, const FixRegistry& registry);
/// The same field over another data type (name, nullability, metadata shared).
tessmar::Field field_with_type(const tessmar::Field& field, DataType dtype);

/// The sorted union of two sorted UUID lists, each once; none when the
/// second adds nothing to the first.
std::optional<std::vector<Uuid128>> union_uuids(const std::vector<Uuid128>& first,
                                                const std::vector<Uuid128>& second);

}  // namespace msg

}  // namespace tessmar::fix
