#include "graph/element/element.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "error/internal_fault.h"
#include "fix/identity/typed_fact.h"
#include "fix/msg/rules.h"
#include "idmap/idmap.h"
#include "securityid/security_ids.h"
#include "side/side.h"
#include "txhash/value.h"
#include "xxhash/xxh3_entries_internal.h"
#include "xxhash/xxhash.h"

namespace tessmar::graph::element {

static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(SmallString) == SmallString::kInlineCapacity + 1);
static_assert(sizeof(SecurityId) == sizeof(SmallString));

namespace {

constexpr char kZero = 0;

// A field name followed by its terminating zero, padded with zeros to whole
// words: a constant name is stored as one to three word moves.
struct FieldName {
  template <std::size_t N>
  consteval FieldName(const char (&text)[N]) : size(N - 1) {
    static_assert(N <= sizeof bytes, "a field name of at most 23 bytes");
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes), size}; }
  // The name and its zero, rounded up to a word.
  constexpr std::size_t stored() const { return (size + 8) / 8 * 8; }

  unsigned char bytes[24] = {};
  std::size_t size;
};

// A UUID's 16 canonical bytes, most significant first: each half as one
// word, not sixteen shifts of the whole.
void uuid_bytes(Uuid128 value, unsigned char out[16]) {
  const std::uint64_t high = __builtin_bswap64(static_cast<std::uint64_t>(value >> 64));
  const std::uint64_t low = __builtin_bswap64(static_cast<std::uint64_t>(value));
  std::memcpy(out, &high, 8);
  std::memcpy(out + 8, &low, 8);
}

// A constant text of at most 15 bytes followed by zeros to 16: stored as one
// 16-byte move, which brings the text's terminating zero along.
struct alignas(16) PaddedText {
  static constexpr std::size_t kLongest = 15;
  unsigned char bytes[16] = {};
  std::uint8_t size = 0;
};
// Whole 32-byte rows: a table's row count is a shift of its span.
static_assert(sizeof(PaddedText) == 32);

constexpr PaddedText padded(std::string_view text) {
  PaddedText out;
  for (std::size_t i = 0; i < text.size() && i < PaddedText::kLongest; ++i) {
    out.bytes[i] = static_cast<unsigned char>(text[i]);
  }
  out.size = static_cast<std::uint8_t>(text.size());
  return out;
}

}  // namespace

// The bytes a field of a constant name and a value of `width` bytes takes.
template <FieldName kName>
constexpr std::size_t field_bytes(std::size_t width) {
  return kName.size + 2 + width;
}

// The longest inline text.
constexpr std::size_t kInline = SmallString::kInlineCapacity;

// The longest operation kind and update action texts.
constexpr std::size_t longest_text(std::initializer_list<std::string_view> texts) {
  std::size_t longest = 0;
  for (const std::string_view text : texts) longest = std::max(longest, text.size());
  return longest;
}
using fix::market::OperationKind;
using fix::market::UpdateAction;
constexpr std::size_t kLongestKind =
    longest_text({fix::market::kind_name(OperationKind::Order), fix::market::kind_name(OperationKind::Quote),
                  fix::market::kind_name(OperationKind::Execution), fix::market::kind_name(OperationKind::Trade)});
constexpr std::size_t kLongestAction = longest_text(
    {fix::market::action_text(UpdateAction{0}), fix::market::action_text(UpdateAction{1}),
     fix::market::action_text(UpdateAction{2}), fix::market::action_text(UpdateAction{3}),
     fix::market::action_text(UpdateAction{4}), fix::market::action_text(UpdateAction{5}),
     fix::market::action_text(UpdateAction{6})});

// The operation kind and update action texts, padded: every kind and action
// reads its text from these, the out-of-range ones included.
constexpr std::size_t kKinds = 5;
constexpr PaddedText kKindTexts[kKinds] = {
    padded(fix::market::kind_name(OperationKind{0})), padded(fix::market::kind_name(OperationKind{1})),
    padded(fix::market::kind_name(OperationKind{2})), padded(fix::market::kind_name(OperationKind{3})),
    padded(fix::market::kind_name(OperationKind{4}))};
static_assert(kLongestKind <= PaddedText::kLongest);

const PaddedText& kind_text(OperationKind kind) {
  const auto at = static_cast<std::uint8_t>(kind);
  return kKindTexts[at < kKinds ? at : 0];
}

constexpr std::size_t kActions = 7;
constexpr PaddedText kActionTexts[kActions] = {
    padded(fix::market::action_text(UpdateAction{0})), padded(fix::market::action_text(UpdateAction{1})),
    padded(fix::market::action_text(UpdateAction{2})), padded(fix::market::action_text(UpdateAction{3})),
    padded(fix::market::action_text(UpdateAction{4})), padded(fix::market::action_text(UpdateAction{5})),
    padded(fix::market::action_text(UpdateAction{6}))};
static_assert(kLongestAction <= PaddedText::kLongest);

const PaddedText& update_action_text(UpdateAction action) {
  const auto at = static_cast<std::uint8_t>(action);
  return kActionTexts[at < kActions ? at : kActions - 1];
}

// The sides' stored texts and the built-in identifier sources' names, padded
// (both constant tables of their modules, read once here).
template <class Row, class Read>
std::vector<PaddedText> padded_rows(std::span<const Row> rows, Read read) {
  std::vector<PaddedText> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    const std::string_view text = read(row);
    if (text.size() > PaddedText::kLongest) {
      internal_fault("a side's or an identifier source's name of at most 15 bytes");
    }
    out.push_back(padded(text));
  }
  return out;
}

// Before they are set up (a digest taken while other files' statics are) the
// tables are empty, and the writer takes the texts from their modules.
const std::vector<PaddedText> kSideTexts =
    padded_rows(side::sides(), [](const side::SideRow& row) { return row.stored; });
const std::vector<PaddedText> kSourceNames =
    padded_rows(SecurityIdSource::builtins(), [](const SecurityIdSource::Builtin& row) { return row.name; });

// What one stream's fields of a bounded size take at most, every optional
// field counted: the values of constant width, the held texts as inline ones,
// the lanes' parts and the book entry's.
constexpr std::size_t kBoundedStreamBytes =
    field_bytes<"crosscode">(kInline) + field_bytes<"state">(kInline) + field_bytes<"seqnum">(8) +
    field_bytes<"prevuuid">(16) + field_bytes<"price">(16) + field_bytes<"currency">(kInline) +
    field_bytes<"quantity">(16) + field_bytes<"unit">(kInline) + field_bytes<"side">(PaddedText::kLongest) +
    field_bytes<"cficode">(kInline) +
    field_bytes<"miccode">(kInline) + field_bytes<"lastpx">(16) + field_bytes<"lastqty">(16) +
    field_bytes<"avgpx">(16) + field_bytes<"cumqty">(16) + field_bytes<"leavesqty">(16) + field_bytes<"spotrate">(16) +
    field_bytes<"forwardpoints">(16) + field_bytes<"ticker">(kInline) + field_bytes<"marketoperationid">(4) +
    field_bytes<"tif">(kInline) + field_bytes<"tradable">(1) +
    2 * (4 * field_bytes<"bid">(16) + 2 * field_bytes<"bid">(kInline)) +
    field_bytes<"operationkind">(kLongestKind) + field_bytes<"mdupdateaction">(kLongestAction) +
    field_bytes<"bookscope">(kInline) + field_bytes<"mdentrypositionno">(4) + field_bytes<"mdentrypx">(16) +
    field_bytes<"mdentrysize">(16);
static_assert(kBoundedStreamBytes + 256 <= ElementDigest::kBufferBytes);

// Writes fields straight into a digest's buffer, the position held in a
// register while the cursor lives (the writer's own count is brought up to
// date when it ends). Stores may run up to `kSlackBytes` past a field; what
// lies past the position is never counted.
//
// The buffer keeps room for `kBoundedStreamBytes` from the cursor's start and
// after every field of an unbounded size (a text held outside its string, a
// repeated entry, a metadata pair): those test the room for themselves and
// that reserve, flushing when it is short. Every other field then fits as it
// comes, with no test of its own: together they take no more than the reserve.
class FieldCursor {
 public:
  explicit FieldCursor(ElementDigest& out) : out_(out), at_(out.buffer_ + out.held_) {
    if (room() < kBoundedStreamBytes) at_ = spill_field(out_, at_, {}, {}, false);
  }
  ~FieldCursor() { out_.held_ = static_cast<std::size_t>(at_ - out_.buffer_); }
  FieldCursor(const FieldCursor&) = delete;
  FieldCursor& operator=(const FieldCursor&) = delete;

  // A value of a constant width.
  template <FieldName kName, std::size_t kWidth>
  [[gnu::always_inline]] void fixed(const void* value) {
    constexpr const FieldName& name = kName;
    constexpr std::size_t n = name.size;
    std::memcpy(at_, name.bytes, name.stored());
    std::memcpy(at_ + n + 1, value, kWidth);
    at_[n + 1 + kWidth] = 0;
    at_ += n + kWidth + 2;
  }

  // A UUID's canonical bytes, stored as two words where they go: built on the
  // stack first, they would be read back as one wide load, which stalls.
  template <FieldName kName>
  [[gnu::always_inline]] void uuid(Uuid128 value) {
    constexpr std::size_t n = kName.size;
    const std::uint64_t high = __builtin_bswap64(static_cast<std::uint64_t>(value >> 64));
    const std::uint64_t low = __builtin_bswap64(static_cast<std::uint64_t>(value));
    std::memcpy(at_, kName.bytes, kName.stored());
    std::memcpy(at_ + n + 1, &high, 8);
    std::memcpy(at_ + n + 9, &low, 8);
    at_[n + 17] = 0;
    at_ += n + 18;
  }

  // A held text: an inline one is moved as its whole 24 bytes, its length
  // read from its last byte (zero past the text); any other is a field of
  // an unbounded size.
  template <FieldName kName>
  [[gnu::always_inline]] void text(const SmallString& value) {
    constexpr const FieldName& name = kName;
    constexpr std::size_t n = name.size;
    if (!value.is_inline()) return text<kName>(value.view());
    // The last word with its length byte cleared: stored whole, it ends
    // the text with its zero, whatever its length.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    std::uint64_t last;
    std::memcpy(&last, bytes + 16, 8);
    const std::size_t size = last >> 56;
    last &= ~std::uint64_t{0} >> 8;
    std::memcpy(at_, name.bytes, name.stored());
    unsigned char* to = at_ + n + 1;
    std::memcpy(to, bytes, 16);
    std::memcpy(to + 16, &last, 8);
    at_ = to + size + 1;
  }

  // A padded constant text: the reserve counts the longest of its table.
  template <FieldName kName>
  [[gnu::always_inline]] void padded(const PaddedText& value) {
    constexpr const FieldName& name = kName;
    constexpr std::size_t n = name.size;
    std::memcpy(at_, name.bytes, name.stored());
    unsigned char* to = at_ + n + 1;
    std::memcpy(to, value.bytes, sizeof value.bytes);
    at_ = to + value.size + 1;
  }

  // A security identifier as its source's name and its value under one
  // constant name. An identifier of a built-in source held inline is its
  // source's number and the value: the name is read from the padded table,
  // the value moved as the 23 bytes past the number.
  template <FieldName kName>
  [[gnu::always_inline]] void security_id(const SecurityId& id) {
    constexpr const FieldName& name = kName;
    constexpr std::size_t n = name.size;
    const std::string_view held = id.bytes();
    const auto* object = reinterpret_cast<const unsigned char*>(&id);
    const auto number = static_cast<unsigned char>(held[0]);
    const std::vector<PaddedText>& names = kSourceNames;
    if (reinterpret_cast<const unsigned char*>(held.data()) != object || number == 0 || number > names.size() ||
        room() < 2 * (n + 2) + PaddedText::kLongest + kInline + kBoundedStreamBytes) {
      return texts<kName>(id.source_key(), id.value());
    }
    const PaddedText& source = names[number - 1];
    std::memcpy(at_, name.bytes, name.stored());
    unsigned char* to = at_ + n + 1;
    std::memcpy(to, source.bytes, sizeof source.bytes);
    to += source.size + 1;
    std::memcpy(to, name.bytes, name.stored());
    to += n + 1;
    std::memcpy(to, object + 1, 16);
    std::memcpy(to + 15, object + 16, 8);
    to[held.size() - 1] = 0;
    at_ = to + held.size();
  }

  // Any text under a constant name.
  template <FieldName kName>
  [[gnu::always_inline]] void text(std::string_view value) {
    constexpr const FieldName& name = kName;
    constexpr std::size_t n = name.size;
    if (room() < n + value.size() + 2 + kBoundedStreamBytes) return spill(name.view(), value);
    std::memcpy(at_, name.bytes, name.stored());
    unsigned char* to = at_ + n + 1;
    string::copy_short(to, value.data(), value.size());
    to[value.size()] = 0;
    at_ = to + value.size() + 1;
  }

  // Two texts under one constant name (an identifier's source and value,
  // an identity map entry's key and value), the room tested once for both.
  template <FieldName kName>
  [[gnu::always_inline]] void texts(std::string_view first, std::string_view second) {
    constexpr const FieldName& name = kName;
    constexpr std::size_t n = name.size;
    if (room() < 2 * (n + 2) + first.size() + second.size() + kBoundedStreamBytes) {
      spill(name.view(), first);
      spill(name.view(), second);
      return;
    }
    std::memcpy(at_, name.bytes, name.stored());
    unsigned char* to = at_ + n + 1;
    string::copy_short(to, first.data(), first.size());
    to[first.size()] = 0;
    to += first.size() + 1;
    std::memcpy(to, name.bytes, name.stored());
    to += n + 1;
    string::copy_short(to, second.data(), second.size());
    to[second.size()] = 0;
    at_ = to + second.size() + 1;
  }

  // A name and a value both of any length.
  void pair(std::string_view name, std::string_view value) {
    if (room() < name.size() + value.size() + 2 + kBoundedStreamBytes) return spill(name, value);
    string::copy_short(at_, name.data(), name.size());
    at_[name.size()] = 0;
    unsigned char* to = at_ + name.size() + 1;
    string::copy_short(to, value.data(), value.size());
    to[value.size()] = 0;
    at_ = to + value.size() + 1;
  }

 private:
  std::size_t room() const { return static_cast<std::size_t>(out_.buffer_ + ElementDigest::kBufferBytes - at_); }

  // The position is passed and answered by value, so that the cursor's
  // own never lives in memory.
  void spill(std::string_view name, std::string_view value) { at_ = spill_field(out_, at_, name, value, true); }

  // Writes the field (when `write`) through the writer, then flushes unless
  // the reserve is left.
  [[gnu::noinline]] static unsigned char* spill_field(ElementDigest& out, unsigned char* at, std::string_view name,
                                                      std::string_view value, bool write) {
    out.held_ = static_cast<std::size_t>(at - out.buffer_);
    if (write) out.write_field_in_parts(name, value);
    if (ElementDigest::kBufferBytes - out.held_ < kBoundedStreamBytes) out.flush();
    return out.buffer_ + out.held_;
  }

  ElementDigest& out_;
  unsigned char* at_;
};

namespace {

// A count as 8 bytes, most significant first.
void write_count(ElementDigest& out, std::uint64_t count) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * (7 - i)));
  out.write(bytes, sizeof bytes);
}

// A decimal's 16 bytes, least significant first: its own bytes on this platform.
template <FieldName kName>
[[gnu::always_inline]] inline void write_decimal(FieldCursor& out, const std::optional<Fixed18>& value) {
  if (value) out.fixed<kName, 16>(&*value);
}

template <FieldName kName>
[[gnu::always_inline]] inline void write_text(FieldCursor& out, const std::optional<SmallString>& value) {
  if (value) out.text<kName>(*value);
}

// A 32-bit number's 4 bytes, least significant first.
template <FieldName kName>
[[gnu::always_inline]] inline void write_u32(FieldCursor& out, std::uint32_t value) {
  out.fixed<kName, 4>(&value);
}

// The side's stored text, for a side past the padded table (or before it is
// set up).
std::string_view side_text(std::uint8_t side) {
  static const std::span<const side::SideRow> sides = side::sides();
  return side < sides.size() ? sides[side].stored : sides[0].stored;
}

// The cross-code block and the lifecycle block (state, sequence number and
// previous identity), as the text lines' digests lay them out.
[[gnu::always_inline]] inline void write_lifecycle_head(FieldCursor& out, const OperationEventData& facts) {
  if (!facts.crosscode.view().empty()) out.text<"crosscode">(facts.crosscode);
  out.text<"state">(facts.state);
  out.fixed<"seqnum", 8>(&facts.seqnum);
  if (facts.prevuuid) out.uuid<"prevuuid">(*facts.prevuuid);
}

[[gnu::always_inline]] inline void write_market_block(FieldCursor& out, const OperationEventData& facts) {
  write_decimal<"price">(out, facts.price);
  out.text<"currency">(facts.currency);
  write_decimal<"quantity">(out, facts.quantity);
  out.text<"unit">(facts.unit);
  if (facts.side < kSideTexts.size()) {
    out.padded<"side">(kSideTexts[facts.side]);
  } else {
    out.text<"side">(side_text(facts.side));
  }
  for (const SecurityId& id : facts.securityids) out.security_id<"securityids">(id);
  write_text<"cficode">(out, facts.cficode);
  write_text<"miccode">(out, facts.miccode);
  write_decimal<"lastpx">(out, facts.lastpx);
  write_decimal<"lastqty">(out, facts.lastqty);
  write_decimal<"avgpx">(out, facts.avgpx);
  write_decimal<"cumqty">(out, facts.cumqty);
  write_decimal<"leavesqty">(out, facts.leavesqty);
  write_decimal<"spotrate">(out, facts.spotrate);
  write_decimal<"forwardpoints">(out, facts.forwardpoints);
  write_text<"ticker">(out, facts.ticker);
  // Metadata pairs go under their own keys, in key order.
  for (const auto& [key, value] : facts.metadata.entries()) out.pair(key.view(), value.view());
}

// An entry is the key length as one byte, the key, then the value
// (`idmap::pack_entry`); it is split here rather than through a call.
template <FieldName kName>
[[gnu::always_inline]] inline void write_id_map(FieldCursor& out, const ::tessmar::idmap::IdMap& map) {
  for (const SmallString& entry : map) {
    const std::string_view text = entry.view();
    const char* key = text.data() + 1;
    const std::size_t key_size = static_cast<unsigned char>(text[0]);
    out.texts<kName>({key, key_size}, {key + key_size, text.size() - 1 - key_size});
  }
}

// A lane's stated parts under its name.
template <FieldName kName>
[[gnu::always_inline]] inline void write_lane(const EventLane& lane, FieldCursor& out) {
  write_decimal<kName>(out, lane.price);
  write_decimal<kName>(out, lane.spotrate);
  write_decimal<kName>(out, lane.forwardpoints);
  write_text<kName>(out, lane.currency);
  write_decimal<kName>(out, lane.quantity);
  write_text<kName>(out, lane.unit);
}

[[gnu::always_inline]] inline void write_operation_facts(FieldCursor& out, const OperationEventData& facts) {
  if (facts.marketoperationid) write_u32<"marketoperationid">(out, static_cast<std::uint32_t>(*facts.marketoperationid));
  write_text<"tif">(out, facts.tif);
  if (facts.tradable) {
    const char flag = *facts.tradable ? 1 : 0;
    out.fixed<"tradable", 1>(&flag);
  }
  write_id_map<"accountids">(out, facts.accountids);
  write_id_map<"userids">(out, facts.userids);
  write_id_map<"altids">(out, facts.altids);
  if (facts.bid) write_lane<"bid">(*facts.bid, out);
  if (facts.ask) write_lane<"ask">(*facts.ask, out);
}

// The event stream: the cross-code and lifecycle blocks, the market facts,
// then the operation facts.
[[gnu::always_inline]] inline void write_event_stream(FieldCursor& out, const OperationEventData& facts) {
  write_lifecycle_head(out, facts);
  write_market_block(out, facts);
  write_operation_facts(out, facts);
}

// The event stream through a cursor of its own.
void write_event_stream(ElementDigest& out, const OperationEventData& facts) {
  FieldCursor cursor(out);
  write_event_stream(cursor, facts);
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
  if (crosscode.empty()) return 0;
  // The library's entry itself: a code is most often far shorter than the
  // length past which the vector loop, and the settling after it, run.
  const std::uint64_t hash = xxhash::internal::xxh3_64_seeded(crosscode.data(), crosscode.size(), 0);
  xxhash::internal::settle_after_oneshot(crosscode.size());
  return hash;
}

void write_market_facts(ElementDigest& out, const OperationEventData& facts) {
  FieldCursor cursor(out);
  write_market_block(cursor, facts);
}


Xxh3 lifecycle_digest(const OperationEventData& facts) {
  Xxh3 state;
  ElementDigest out(state);
  {
    FieldCursor cursor(out);
    write_lifecycle_head(cursor, facts);
    write_market_block(cursor, facts);
  }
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
  {
    FieldCursor cursor(out);
    write_event_stream(cursor, operation.event);
    cursor.padded<"operationkind">(kind_text(operation.kind));
    if (const fix::market::BookEntry* book = operation.book.get()) {
      if (book->mdupdateaction) cursor.padded<"mdupdateaction">(update_action_text(*book->mdupdateaction));
      write_text<"bookscope">(cursor, book->bookscope);
      if (book->mdentrypositionno) write_u32<"mdentrypositionno">(cursor, *book->mdentrypositionno);
      write_decimal<"mdentrypx">(cursor, book->mdentrypx);
      write_decimal<"mdentrysize">(cursor, book->mdentrysize);
    }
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
  {
    FieldCursor cursor(out);
    if (!facts.crosscode.view().empty()) cursor.text<"crosscode">(facts.crosscode);
    write_market_block(cursor, facts);
  }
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
