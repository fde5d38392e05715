/*
 * Turns the tag and value pairs of one decoded frame, plus what its line captured, into a typed
 * message. Pairs and captures first gather as pending fields in a FrameBuilder, where the frame's
 * own statements win over the captures. The pending fields are then put in header, body and
 * trailer order and settled into two parallel lists, column types and values, which the later
 * steps must keep aligned by position. Counters are matched to their groups, dotted names are
 * composed into columns, and the finished row goes on to the typed holders and enrichment.
 */
#include "fix/build/frame.h"

#include <algorithm>
#include <array>
#include <limits>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "fix/build/frame_builder.h"
#include "fix/build/typed_holders.h"
#include "fix/catalog.h"
#include "fix/codec/enrich.h"
#include "fix/codec/pairs.h"
#include "fix/codes.h"
#include "fix/field_edit.h"
#include "fix/group_plan.h"
#include "fix/memo/memo.h"
#include "fix/msg/content_row.h"
#include "fix/msg/splice.h"
#include "fix/msgtype.h"
#include "fix/registry.h"
#include "value/canonical.h"

namespace tessmar::fix::build {

namespace {

// Tags under which build_message places the line's clock, originator and conversation. The
// registry must define a field for each one that a line supplies, or the build fails.
constexpr std::uint32_t kRecdunix = 65063;
constexpr std::uint32_t kOriginator = 65066;
constexpr std::uint32_t kConversation = 65067;

// The order of this list is the order of header fields in a built row: a tag's rank is its index,
// so 8 has rank 0, 9 has rank 1 and 35 has rank 2.
constexpr std::uint32_t kHeader[] = {8,   9,   35,  1128, 1156, 1129, 49,  56,  115, 128,
                                     90,  91,  34,  50,   142,  57,   143, 116, 144, 129,
                                     145, 43,  97,  52,   122,  212,  213, 347, 369};

// The rank of each header tag by the tag, read once per pending field: every
// tag the table holds is below this bound.
constexpr std::size_t kHeaderTagBound = 1157;
// Filled at compile time. A slot of -1 means the tag is not a header tag, so the fill must come
// before the ranks are written, because 0 is a real rank.
constexpr auto kHeaderRankByTag = [] {
  std::array<std::int8_t, kHeaderTagBound> ranks{};
  ranks.fill(-1);
  for (std::size_t rank = 0; rank < std::size(kHeader); ++rank) ranks[kHeader[rank]] = static_cast<std::int8_t>(rank);
  return ranks;
}();
// Stops the build when the list changes length without this count, or holds a tag the table has no
// slot for. Ranks 0 to 28 also stay below kBodyPlace, on which the settle order depends.
static_assert(std::size(kHeader) == 29 && *std::max_element(std::begin(kHeader), std::end(kHeader)) < kHeaderTagBound);

std::optional<int> header_rank(std::uint32_t tag) {
  if (tag >= kHeaderTagBound || kHeaderRankByTag[tag] < 0) return std::nullopt;
  return kHeaderRankByTag[tag];
}

// Ranks the trailer tags among themselves; the checksum, tag 10, comes last, as FIX requires.
std::optional<int> trailer_rank(std::uint32_t tag) {
  switch (tag) {
    case 93:
      return 0;
    case 89:
      return 1;
    case 10:
      return 2;
    default:
      return std::nullopt;
  }
}

// SendingTime and TransactTime are typed by clock_value, and a failure there fails the whole
// message. Other captured or composed values that do not conform are simply left out.
bool is_clock_value_tag(std::uint32_t tag) { return tag == 52 || tag == 60; }

// The places of the settle order: header ranks below the body's place, and
// trailer ranks above it.
constexpr int kBodyPlace = 64;
// Body fields all share place 64, so only a stable sort keeps them in arrival order. Trailer ranks
// 0 to 2 become places 65 to 67.
constexpr int kTrailerPlace = 65;

// Sorts pairs stably by their first member. The runs sorted here are short
// and mostly in order already, so an insertion sort needs no buffer, where
// the library's stable sort takes one from the heap; long runs take it.
template <class Pair>
void stable_sort_by_first(std::vector<Pair>& pairs) {
  const auto by_first = [](const Pair& a, const Pair& b) { return a.first < b.first; };
  if (pairs.size() > 64) {
    std::stable_sort(pairs.begin(), pairs.end(), by_first);
    return;
  }
  for (std::size_t at = 1; at < pairs.size(); ++at) {
    const Pair moving = pairs[at];
    std::size_t to = at;
    // The strict comparison stops at an equal key, so equal places are never swapped and the sort
    // stays stable.
    for (; to > 0 && by_first(moving, pairs[to - 1]); --to) pairs[to] = pairs[to - 1];
    pairs[to] = moving;
  }
}

// Fields composed from dotted names are appended to the row; the trailer
// goes last again, in its own order, where a reading of the frame the row
// emits places it.
// `stated` ranks the trailer fields of the row as it was settled, by
// position: a field made for a trailer tag the dictionary does not know
// carries no tag of its own.
void keep_trailer_last(const FixRegistry& registry, std::span<const std::pair<std::size_t, int>> stated,
                       tessmar::Field& root, Scalar& row) {
  const auto children = root.dtype().children();
  // Types and values are permuted together below, so they must first match one to one; otherwise
  // the row is left as it was.
  if (row.items() == nullptr || row.items()->size() != children.size()) return;
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(children.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    auto rank = trailer_rank(field::tag_and_counter(registry, children[at]).first.value_or(0));
    // The rank noted at settling is used only when the column's own tag gives none. It is looked
    // up by position, so this must run before any other reordering of the row.
    for (const auto& [position, settled] : stated) {
      if (!rank && position == at) rank = settled;
    }
    // Other columns get 0 and trailer columns 1 to 3, so tag 10 gets 3. Positions rise as the
    // pairs are added, so the sorted check below fails only when a trailer column stands before
    // one of lower rank.
    order.emplace_back(rank ? 1 + *rank : 0, at);
  }
  if (std::is_sorted(order.begin(), order.end())) return;
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<tessmar::Field> fields;
  ScalarList values;
  fields.reserve(order.size());
  values.reserve(order.size());
  for (const auto& [rank, at] : order) {
    fields.push_back(children[at]);
    values.push_back((*row.items())[at]);
  }
  root = tessmar::Field(root.small_name(), DataType::struct_unchecked(std::move(fields)), root.nullable(), root.metadata());
  row = Scalar::serie(std::move(values));
}

Scalar nanos_utc(std::int64_t nanos) {
  return Scalar::temporal(ScalarKind::DateTime64, nanos, TimeUnit::Nanosecond, Timezone::utc());
}

// The compiled group a counter reads: the definition's, else the registry's.
const group_plan::GroupPlan* compiled_group(const FrameBuilder& builder, std::uint32_t counter) {
  const group_plan::GroupPlan* plan = nullptr;
  bool defined = false;
  if (builder.definition != nullptr) {
    const auto found = builder.definition->groups_by_counter.find(counter);
    if (found != builder.definition->groups_by_counter.end()) {
      // Set even when the entry is ambiguous: such a counter ends with no plan at all and does not
      // fall back to the registry's group.
      defined = true;
      if (!found->second.ambiguous()) plan = found->second.group->second.get();
    }
  }
  if (!defined) {
    const auto& index = builder.registry->catalog.counter_index;
    const auto found = index.find(counter);
    if (found != index.end() && found->second.first == 1 &&
        found->second.second < builder.registry->catalog.entries.size()) {
      plan = builder.registry->catalog.entries[found->second.second].plan.get();
    }
  }
  if (plan == nullptr) return nullptr;
  const DataTypeTag kind = plan->group.dtype().tag();
  // A group typed as a map yields no plan, so place_pairs leaves its counter as a plain pair and
  // gathers no rows after it.
  if (kind == DataTypeTag::Map || kind == DataTypeTag::SortedMap) return nullptr;
  return plan;
}

bool states_something(const PendingField& pending) { return !pending.values.empty(); }

std::optional<std::uint64_t> position_of_tag(const tessmar::Field& root, const TagIndex& index,
                                             const FixRegistry& registry, std::uint32_t tag) {
  // The index must be sorted by tag. Searching for the tag with position 0 lands on the lowest
  // position of a repeated tag. A tag the index lacks is looked up by its registry name among the
  // columns, which also finds columns added after the index was made.
  const auto found = std::lower_bound(index.begin(), index.end(), std::pair<std::int32_t, std::uint64_t>(
                                                                      static_cast<std::int32_t>(tag), 0));
  if (found != index.end() && found->first == static_cast<std::int32_t>(tag)) return found->second;
  if (const tessmar::Field* field = registry.field_by_tag(tag)) {
    const auto children = root.dtype().children();
    for (std::size_t at = 0; at < children.size(); ++at) {
      if (children[at].name() == field->name()) return at;
    }
  }
  return std::nullopt;
}

std::string version_text(const Version& version) { return version.display(); }

}  // namespace

Error absent_crate_field_error(std::uint32_t tag) {
  return Error(err::Absent{"FIX crate field", std::to_string(tag)});
}

Error invalid_field_record(const tessmar::Field& field, std::string_view reason) {
  return Error(err::InvalidRecord{"$." + std::string(field.name()), std::string(reason)});
}

// ApplVerID (1128) is preferred to BeginString (8), and only the first pair of each is read. The
// index in the table is the wire code, so 1128=9 or 1128=FIX50SP2 both give 5.0.2. An unlisted
// 1128 falls through to tag 8, where FIX.4.2 is parsed from "4.2"; FIXT.1.1 lacks the "FIX."
// prefix and gives no version.
std::optional<Version> frame_version(std::span<const codec::FramePair> pairs) {
  static constexpr std::pair<std::string_view, std::string_view> kApplVerIds[] = {
      {"FIX27", "2.7"}, {"FIX30", "3.0"}, {"FIX40", "4.0"}, {"FIX41", "4.1"}, {"FIX42", "4.2"},
      {"FIX43", "4.3"}, {"FIX44", "4.4"}, {"FIX50", "5.0"}, {"FIX50SP1", "5.0.1"}, {"FIX50SP2", "5.0.2"}};
  for (const codec::FramePair& pair : pairs) {
    if (pair.key != "1128") continue;
    for (std::size_t at = 0; at < std::size(kApplVerIds); ++at) {
      const std::string digit = std::to_string(at);
      if (pair.value == digit || pair.value == kApplVerIds[at].first) {
        auto parsed = Version::parse(kApplVerIds[at].second);
        if (parsed.ok()) return parsed.value();
      }
    }
    break;
  }
  for (const codec::FramePair& pair : pairs) {
    if (pair.key != "8") continue;
    if (pair.value.size() > 4 && pair.value.starts_with("FIX.")) {
      auto parsed = Version::parse(pair.value.substr(4));
      if (parsed.ok()) return parsed.value();
    }
    break;
  }
  return std::nullopt;
}

// Gives a typed clock, or null when the value is null or is text the field declares as null. Other
// text is typed through the field's code set, while a value that is not text is only checked
// against the column and returned unchanged. The column is checked first, so an unfit one fails
// even for a null value.
Result<Scalar> clock_value(const FixRegistry& registry, const tessmar::Field& field, std::uint32_t tag,
                           const Scalar& value) {
  TM_TRY(field::check_clock_column(field, tag));
  if (value.is_null()) return Scalar();
  if (const auto text = value.as_text()) {
    if (field::declares_null(field, *text)) return Scalar();
    auto typed = codes::field_codeset(registry, field, *text);
    if (!typed.ok()) return clock_failure_record(field, typed.error().display());
    return std::move(typed).value();
  }
  TM_TRY(check_column_value(field.name(), field.dtype(), value));
  return value;
}

// Adds a captured value only where the frame is silent. The capture gives way to a tag that
// arrived, to a pending group or filled field of the same tag, and to a pending field of the same
// name even if that one is empty.
void place_capture(FrameBuilder& builder, const tessmar::Field& field, const Scalar& value, std::uint32_t tag) {
  if (value.is_null()) return;
  if (std::find(builder.arrival.begin(), builder.arrival.end(), static_cast<std::int32_t>(tag)) !=
      builder.arrival.end()) {
    return;
  }
  for (const PendingField& pending : builder.pending) {
    if (pending.tag == tag && (pending.is_group || states_something(pending))) return;
    if (pending.field.name() == field.name()) return;
  }
  Scalar typed;
  if (is_clock_value_tag(tag)) {
    auto clock = clock_value(*builder.registry, field, tag, value);
    if (!clock.ok()) {
      // There is no status to return here, so the first clock error is parked in the builder.
      // build_message returns it before anything is settled.
      if (!builder.first_clock_failure) builder.first_clock_failure = std::move(clock).error();
      return;
    }
    typed = std::move(clock).value();
  } else {
    auto conformed = value::canonical::canonical_for_field(field, value);
    if (!conformed.ok()) return;
    typed = std::move(conformed).value();
  }
  if (typed.is_null()) return;
  push_slot_value(pending_field_for(builder, field, tag, true), std::move(typed));
}

namespace {

Status place_system_capture(FrameBuilder& builder, std::uint32_t tag, Scalar value) {
  const tessmar::Field* field = builder.registry->field_by_tag(tag);
  if (field == nullptr) return absent_crate_field_error(tag);
  place_capture(builder, *field, value, tag);
  return Status();
}

}  // namespace

void place_pairs(FrameBuilder& builder, std::span<const codec::FramePair> pairs) {
  const codec::CodecSettings& codec = *builder.codec;
  for (std::size_t next = 0; next < pairs.size();) {
    const codec::FramePair& pair = pairs[next];
    // The loop has no step of its own. Moving on before any continue keeps it from stalling, and
    // lets read_numeric_group start at the pair after the counter.
    ++next;
    if (reads_as_null(codec, pair.key, pair.value)) continue;
    builder.note = note_of_mark(pair);
    place_pair(builder, pair.key, pair.value);
    // Put back at once, so one pair's mark does not carry over to whatever is placed next.
    builder.note = NoteState::Noted;
    const auto counter = catalog::parse_tag(pair.key);
    if (!counter) continue;
    const group_plan::GroupPlan* plan = compiled_group(builder, static_cast<std::uint32_t>(*counter));
    if (plan == nullptr) continue;
    Scalar rows = read_numeric_group(builder, *plan, pairs, next);
    builder.groups.clear();
    PendingField& group = pending_field_for(builder, plan->group, static_cast<std::uint32_t>(*counter), false);
    // A counter no member follows states its occurrences alone, as a group
    // stated only by index does: that many empty occurrences, at most as
    // many as an index may address.
    if (rows.items()->empty() && group.values.empty() && group.occurrences.empty()) {
      // A counter of 3 with no members gives three empty strings marked as a group. A counter of 0
      // falls through and settles as an empty list.
      const auto stated = codec::parse_u64_decimal(pair.value);
      if (stated && *stated > 0) {
        const std::uint64_t count = std::min<std::uint64_t>(*stated, kMaxKeyIndex + 1);
        group.values.assign(static_cast<std::size_t>(count), Scalar::utf8(""));
        group.is_group = true;
        continue;
      }
    }
    ScalarList held;
    const Scalar* last = group.values.empty() ? nullptr : &group.values.back();
    // The rows already gathered are copied because last points into the values cleared below. A
    // counter met twice, with two rows and then three, thus ends as one list of five.
    if (last != nullptr && last->kind() == ScalarKind::Serie && last->items() != nullptr) held = *last->items();
    for (const Scalar& row : *rows.items()) held.push_back(row);
    group.values.clear();
    group.values.push_back(Scalar::serie(std::move(held)));
    group.is_group = false;
    group.occurrences.clear();
  }
}

DecodedFrame DecodedFrame::of_pairs(codec::FramePairs pairs) {
  DecodedFrame frame;
  frame.pairs = std::move(pairs.pairs);
  frame.sniffed_type = std::move(pairs.msgtype);
  frame.definition = pairs.definition;
  frame.anomalies = std::move(pairs.anomalies);
  return frame;
}

// Takes the frame by reference and moves its anomalies out, so a frame is good for one build. An
// error from any step ends the build without a message.
Result<FixMsg> build_message(const codec::CodecSettings& codec, DecodedFrame& frame) {
  const FixRegistry& registry = *codec.registry;
  FrameBuilder builder;
  builder.registry = &registry;
  builder.codec = &codec;
  builder.definition = frame.definition;
  // The line's version wins over the one the pairs state. It also supplies the text of a
  // BeginString the frame leaves out.
  builder.version = frame.line.version ? frame.line.version : frame_version(frame.pairs);
  // Room for the pairs, the line's captures and the few fields the build adds
  // (BeginString, the line's clock, originator, conversation and direction),
  // so that placing never moves the pending fields.
  const std::size_t expected = frame.pairs.size() + frame.line.captures.size() + 6;
  builder.pending.reserve(expected);
  builder.name_hashes.reserve(expected);
  builder.arrival.reserve(frame.pairs.size());
  builder.anomalies = std::move(frame.anomalies);

  // Pairs, with numeric groups read by their counters; then the name=value
  // documents XmlData(213) embeds, written over them.
  place_pairs(builder, frame.pairs);
  for (const std::string_view embedded : frame.embedded) codec::apply_embedded_pairs(codec, builder, embedded);

  // What the line captured, where the frame is silent.
  for (const LineCapture& capture : frame.line.captures) {
    // A captured SendingTime is held back here. It serves further down as the default clock, and
    // only when the finished row states none.
    if (capture.tag != 52) place_capture(builder, capture.field, capture.value, capture.tag);
  }
  if (frame.line.line_clock) TM_TRY(place_system_capture(builder, kRecdunix, nanos_utc(*frame.line.line_clock)));
  if (frame.line.originator) TM_TRY(place_system_capture(builder, kOriginator, Scalar::utf8(*frame.line.originator)));
  if (frame.line.conversation) {
    TM_TRY(place_system_capture(builder, kConversation, Scalar::utf8(*frame.line.conversation)));
  }
  if (frame.line.direction) place_capture(builder, codec.direction, Scalar::utf8(*frame.line.direction), 385);

  // The message type code.
  std::string code;
  // The first value of the first field carrying tag 35 decides, then the sniffed type, then
  // "unknown". The code becomes the name of the row's root, so it must not stay empty.
  for (const PendingField& pending : builder.pending) {
    if (pending.tag != 35 || !pending.carries_tag) continue;
    if (!pending.values.empty()) {
      if (const auto text = pending.values.front().as_text()) code = std::string(*text);
    }
    break;
  }
  if (code.empty() && frame.sniffed_type) code = *frame.sniffed_type;
  if (code.empty()) code = "unknown";

  if (builder.first_clock_failure) return std::move(*builder.first_clock_failure);

  // Where the dictionary knows neither, BeginString stated by its tag or
  // name and a group under that same name (8=FIX.4.2 beside 8[0].A) meet
  // in one pending field: its values are BeginString's, kept apart from
  // the group, which would drop them.
  for (std::size_t at = 0; at < builder.pending.size(); ++at) {
    PendingField& group = builder.pending[at];
    if ((group.tag != 8 && group.field.name() != "beginstring") || group.occurrences.empty() || group.values.empty()) {
      continue;
    }
    PendingField stated{.field = group.field, .alias = group.alias, .values = std::move(group.values),
                        .tag = group.tag, .carries_tag = group.carries_tag};
    group.values.clear();
    // name_hashes runs parallel to pending by position, so both take an insertion at the same
    // place. The first insertion shifts the elements, after which the reference named group no
    // longer stands for the group; the loop therefore ends here.
    const std::uint64_t hash = builder.name_hashes[at];
    builder.pending.insert(builder.pending.begin() + static_cast<std::ptrdiff_t>(at), std::move(stated));
    builder.name_hashes.insert(builder.name_hashes.begin() + static_cast<std::ptrdiff_t>(at), hash);
    break;
  }

  // BeginString when the frame states none; a value that did not type
  // states none either, and the default takes its place.
  // A group under BeginString's tag or name (a path key such as 8[0].A)
  // is a group of its own name, not BeginString.
  const auto begin = std::find_if(builder.pending.begin(), builder.pending.end(), [](const PendingField& p) {
    return (p.tag == 8 || p.field.name() == "beginstring") && !p.is_group && p.occurrences.empty();
  });
  const bool states_beginstring =
      begin != builder.pending.end() &&
      std::any_of(begin->values.begin(), begin->values.end(), [](const Scalar& v) { return !v.is_null(); });
  if (!states_beginstring) {
    static const Version kDefault{4, 4, 0};
    const std::string text = "FIX." + version_text(builder.version.value_or(kDefault));
    auto conformed = value::canonical::canonical_for_field(codec.beginstring, Scalar::utf8(text));
    // A BeginString whose values are all null is refilled where it stands; otherwise a new field
    // is made. Text that does not conform is kept as plain text, so the field ends up with a value
    // either way.
    PendingField& pending =
        begin != builder.pending.end() ? *begin : pending_field_for(builder, codec.beginstring, 8, true);
    pending.values.clear();
    pending.values.push_back(conformed.ok() ? std::move(conformed).value() : Scalar::utf8(text));
  }

  // Header, body and trailer order: each field's place read once (the
  // header by its rank, the body as it arrived, the trailer by its rank),
  // then one stable sort by it.
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(builder.pending.size());
  // Positions are recorded here, so pending must not grow or shrink from this point on. Tags
  // arriving as 55, 35, 8, 10 get places 64, 2, 0, 67 and settle as 8, 35, 55, 10.
  for (std::size_t at = 0; at < builder.pending.size(); ++at) {
    const std::uint32_t tag = builder.pending[at].tag;
    if (const auto rank = header_rank(tag)) {
      order.emplace_back(*rank, at);
    } else if (const auto last = trailer_rank(tag)) {
      order.emplace_back(kTrailerPlace + *last, at);
    } else {
      order.emplace_back(kBodyPlace, at);
    }
  }
  stable_sort_by_first(order);

  // Settle.
  std::vector<tessmar::Field> children;
  ScalarList values;
  children.reserve(order.size());
  values.reserve(order.size());
  TagIndex tags;
  tags.reserve(order.size());
  std::vector<std::pair<std::size_t, int>> trailer_ranks;
  for (const auto& [place, at] : order) {
    PendingField& pending = builder.pending[at];
    const bool carries = pending.carries_tag;
    const std::uint32_t tag = pending.tag;
    // The size of children is read before settle_into appends, while it is still the position this
    // field will take. Moving these two notes after the call would record the wrong column.
    if (const auto rank = trailer_rank(tag)) trailer_ranks.emplace_back(children.size(), *rank);
    if (carries) tags.emplace_back(static_cast<std::int32_t>(tag), children.size());
    TM_TRY(settle_into(std::move(pending), children, values));
  }

  // Counters agree with their groups.
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (values[at].kind() != ScalarKind::Serie || values[at].items() == nullptr) continue;
    const auto counter = field::tag_and_counter(registry, children[at]).second;
    if (!counter) continue;
    const std::uint64_t count = values[at].items()->size();
    for (std::size_t child = 0; child < children.size(); ++child) {
      const auto [tag, counts] = field::tag_and_counter(registry, children[child]);
      if (tag != counter || counts) continue;
      // The count is written as a 32-bit integer, so it is capped at the largest one; the anomaly
      // texts still give the full count.
      const std::int64_t clamped = static_cast<std::int64_t>(std::min<std::uint64_t>(count, 2147483647));
      if (children[child].dtype().is_nested()) {
        // A counter stated more than once settles as a repeated field; the
        // group's count stands for all of them, or every emission would add
        // the group's own count to the repeated ones.
        const DataType& dtype = children[child].dtype();
        const bool repeated = dtype.tag() == DataTypeTag::Serie || dtype.tag() == DataTypeTag::LargeSerie;
        if (!repeated || dtype.item().dtype().is_nested() || values[child].items() == nullptr) continue;
        builder.anomalies.push_back({SmallString(children[child].name()),
                                     SmallString("stated " + std::to_string(values[child].items()->size()) +
                                                 " times, the group holds " + std::to_string(count))});
        children[child] = dtype.item();
        // The column becomes a single counter and its repeated values are dropped. The null is not
        // an integer, so the comparison below adds no second anomaly before the group's count is
        // written.
        values[child] = Scalar();
      }
      if (Scalar::is_integer_kind(values[child].kind())) {
        // The rows held win over the number stated: a counter of 3 beside two rows leaves an
        // anomaly and becomes 2.
        if (const auto stated = values[child].as_i64(); stated && *stated != clamped) {
          builder.anomalies.push_back({SmallString(children[child].name()),
                                       SmallString("states " + std::to_string(*stated) + ", the group holds " +
                                                   std::to_string(count))});
        }
      }
      auto conformed =
          value::canonical::canonical_for_field(children[child], Scalar::i32(static_cast<std::int32_t>(clamped)));
      if (conformed.ok()) values[child] = std::move(conformed).value();
      break;
    }
  }

  // position_of_tag searches this list by halves, so it must be sorted before the lookups below.
  // It was filled in row order.
  stable_sort_by_first(tags);
  tessmar::Field root(SmallString(code), DataType::struct_unchecked(std::move(children)), false);
  Scalar row = Scalar::serie(std::move(values));

  // Values stated under dotted names compose the tag they name.
  struct Composition {
    std::uint32_t tag;
    // Points into builder.dotted, which must not change while the compositions are in use.
    const DottedName* first;
    Scalar value;
    bool disagrees = false;
    bool invalid_text = false;
  };
  std::vector<Composition> compositions;
  for (const DottedName& dotted : builder.dotted) {
    const auto position = tessmar::fix::msg::child_position_by_name(root, dotted.name);
    // The column's name must equal the dotted name exactly, whatever column the lookup answers
    // with.
    if (!position || root.dtype().children()[*position].name() != dotted.name) continue;
    const Scalar& value = (*row.items())[*position];
    if (value.is_null()) continue;
    // A value the row already holds under the tag wins over one composed from a dotted name.
    if (const auto held = position_of_tag(root, tags, registry, dotted.tag); held && !(*row.items())[*held].is_null()) {
      continue;
    }
    auto same = std::find_if(compositions.begin(), compositions.end(),
                             [&](const Composition& c) { return c.tag == dotted.tag; });
    if (same == compositions.end()) {
      compositions.push_back({dotted.tag, &dotted, value, false, dotted.invalid_text});
    } else {
      // Several dotted names may name one tag. If their values differ, the composition is dropped
      // whole below, and neither value is chosen.
      same->disagrees = same->disagrees || Scalar::compare(same->value, value) != 0;
      same->invalid_text = same->invalid_text || dotted.invalid_text;
    }
  }
  std::vector<RowEdit> edits;
  for (Composition& composition : compositions) {
    if (composition.disagrees) continue;
    const tessmar::Field& field = composition.first->field;
    Scalar value;
    if (is_clock_value_tag(composition.tag)) {
      // Text that was not valid UTF-8 fails the message only for the two clock tags; the other
      // branch does not consult the mark.
      if (composition.invalid_text) return invalid_field_record(field, "expected valid UTF-8 in the composed value");
      TM_ASSIGN_OR_RETURN(value, clock_value(registry, field, composition.tag, composition.value));
    } else {
      auto conformed = value::canonical::canonical_for_field(field, composition.value);
      if (!conformed.ok()) continue;
      value = std::move(conformed).value();
    }
    RowEdit edit;
    edit.field = field;
    if (value.is_null()) edit.field.set_nullable(true);
    edit.value = std::move(value);
    // A column found here holds null, since a filled one was skipped above, so it can be replaced.
    // Positions refer to the row before splicing, which is why the edits are gathered first and
    // applied together.
    if (const auto at = position_of_tag(root, tags, registry, composition.tag)) {
      edit.kind = RowEdit::Kind::Replace;
      edit.position = *at;
    }
    edits.push_back(std::move(edit));
  }
  if (!edits.empty()) {
    msg::SplicedRow spliced = msg::splice_row(root, row, std::move(edits));
    root = std::move(spliced.root);
    row = Scalar::serie(std::move(spliced.values));
    keep_trailer_last(registry, trailer_ranks, root, row);
  }

  // A conversation the row states against the line's.
  if (frame.line.conversation) {
    // The empty index makes the lookup go by name over the row as it now stands. The frame's own
    // conversation was kept when the captures were placed, so it may differ from the line's; the
    // difference is recorded and the row is left alone.
    if (const auto at = position_of_tag(root, {}, registry, kConversation)) {
      if (const auto text = (*row.items())[*at].as_text(); text && *text != *frame.line.conversation) {
        builder.anomalies.push_back({SmallString("conversationid"),
                                     SmallString("states " + std::string(*text) + " where its line names " +
                                                 *frame.line.conversation)});
      }
    }
  }

  // The sending clock of a row that states none.
  TypedHolderOptions options;
  bool states_sending = false;
  // The index predates the splice, but 52 is a header field and stands ahead of the trailer and of
  // appended columns, so its position still holds. One composed from a dotted name is found by its
  // name.
  if (const auto at = position_of_tag(root, tags, registry, 52)) states_sending = !(*row.items())[*at].is_null();
  if (!states_sending) {
    // Defaults are tried in order: the first non-null captured SendingTime, the line's clock, then
    // the codec's default. A capture that cannot be typed fails the message, while one that types
    // to null lets the next source answer. A line clock of 0 counts as unset.
    for (const LineCapture& capture : frame.line.captures) {
      if (capture.tag != 52 || capture.value.is_null()) continue;
      TM_ASSIGN_OR_RETURN(Scalar typed, clock_value(registry, capture.field, 52, capture.value));
      if (!typed.is_null()) options.default_sending_time = std::move(typed);
      break;
    }
    if (!options.default_sending_time && frame.line.line_clock && *frame.line.line_clock != 0) {
      options.default_sending_time = nanos_utc(*frame.line.line_clock);
    }
    if (!options.default_sending_time && codec.default_sending_time) {
      options.default_sending_time = nanos_utc(*codec.default_sending_time);
    }
  }
  // Milliseconds become nanoseconds, so 250 gives 250,000,000. Zero and negative delays give 0.
  // The limit is divided before the comparison, so the product cannot overflow; larger delays are
  // held at the 64-bit signed maximum.
  if (codec.official_time_delay_ms <= 0) {
    options.official_time_delay = 0;
  } else if (codec.official_time_delay_ms > std::numeric_limits<std::int64_t>::max() / 1'000'000) {
    options.official_time_delay = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  } else {
    options.official_time_delay = static_cast<std::uint64_t>(codec.official_time_delay_ms) * 1'000'000u;
  }
  options.source_identity = frame.line.source_identity;
  TM_ASSIGN_OR_RETURN(FixMsg message, build_typed_holders(codec.registry, root, row, options));
  message.anomalies = std::move(builder.anomalies);
  // Remembers how many anomalies the build itself found; it must be set before the steps below, so
  // that any appended later lie past the mark.
  message.anomaly_mark = message.anomalies.size();
  TM_TRY(schema::content_row_for_msgtype(message));
  return enrich::enrich_message(registry, std::move(message));
}

Result<FixMsg> build_message_of_bytes(const codec::CodecSettings& codec, std::string_view bytes, char separator) {
  const codec::SplitFrame split = codec::split_frame(bytes, separator);
  codec::FramePairs pairs = codec::frame_pairs(codec, split.pairs);
  // Pieces that are not pairs do not fail the frame. Each becomes an anomaly carrying at most its
  // first 64 bytes, added before the pairs are moved into the frame.
  for (const std::string_view piece : split.malformed) {
    pairs.anomalies.push_back({SmallString(piece.substr(0, 64)), SmallString("expected a tag=value pair")});
  }
  DecodedFrame frame = DecodedFrame::of_pairs(std::move(pairs));
  return build_message(codec, frame);
}

}  // namespace tessmar::fix::build
