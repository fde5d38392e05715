/*
 * Splits a decoded root row into a message's typed slots, its metadata and the remaining content,
 * then fills in clocks, category and identities that were not stated. One walk over the columns
 * routes each value; what stays as content is indexed by tag and by counter, and the clock search
 * later reads those indexes. Settling runs in a fixed order: the sending time first, then the
 * official clock measured against it, then the creation time copied from that clock, and the
 * identities last.
 */
#include "fix/build/typed_holders.h"

#include <charconv>
#include <chrono>
#include <limits>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "fix/event_time.h"
#include "fix/field_edit.h"
#include "fix/root_plan.h"
#include "fix/identity/typed_fact.h"
#include "fix/msgcat.h"
#include "fix/registry.h"

namespace tessmar::fix::build {

namespace {

// 24 hours of 3,600 seconds in nanoseconds; the remainder by it is the time of day in UTC.
constexpr std::int64_t kDayNanos = 86'400'000'000'000LL;

DataType sendingtime_type() { return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc()); }

// Subtracts as unsigned because the signed difference can overflow: the largest and smallest int64
// lie 2^64 - 1 apart, which fits only the unsigned result.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// A clock set before 1970 gives a negative count and is returned as an error instead of becoming a
// sending time.
Result<Scalar> clock_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (nanos < 0) return Error(err::ArithmeticOverflow{"clock read", "int64"});
  return Scalar::temporal(ScalarKind::DateTime64, static_cast<std::int64_t>(nanos), TimeUnit::Nanosecond,
                          Timezone::utc());
}

// The member position of the first member of an occurrence Struct carrying a tag.
std::optional<std::size_t> member_of_tag(const FixRegistry& registry, const tessmar::Field& entry,
                                         std::uint32_t tag) {
  if (entry.kind() != DataTypeTag::Struct) return std::nullopt;
  const auto members = entry.dtype().children();
  // Stops at the first match, so a tag carried by two members resolves to the earlier one.
  for (std::size_t at = 0; at < members.size(); ++at) {
    if (field::tag_and_counter(registry, members[at]).first == tag) return at;
  }
  return std::nullopt;
}

// The official clock: TransactTime(60) (rank 0), else the best occurrence of
// the NoTrdRegTimestamps(768) group, else S.
std::int64_t official_clock(const FixMsg& message, std::int64_t s, std::uint64_t delay) {
  // The group search takes a signed tolerance, so a delay above the int64 maximum is capped rather
  // than wrapping to a negative number.
  const auto tolerance = static_cast<std::int64_t>(std::min<std::uint64_t>(delay, std::numeric_limits<std::int64_t>::max()));
  if (const auto transact = message.canonical_value_by_tag(60); transact && transact->kind() == ScalarKind::DateTime64) {
    const auto nanos = identity::clock_nanos(*transact);
    // TransactTime wins only if it isn't exactly midnight UTC and lies within the delay of s, on
    // either side. With a delay of 60 seconds, s + 60 s is accepted, while one nanosecond more
    // falls through to the group.
    if (nanos && ((*nanos % kDayNanos) + kDayNanos) % kDayNanos != 0 && distance(*nanos, s) <= delay) return *nanos;
  }
  // The group's column answers to 768 as its tag, or states it as its counter.
  auto position = msg::find_tag(message.tag_index, 768);
  if (!position) position = msg::find_tag(message.counter_index, 768);
  if (!position || message.root.kind() != DataTypeTag::Struct) return s;
  const auto children = message.root.dtype().children();
  if (*position >= children.size()) return s;
  const tessmar::Field& group = children[static_cast<std::size_t>(*position)];
  // The item type is read below, so a column that isn't one of these list kinds ends the search
  // with s.
  switch (group.kind()) {
    case DataTypeTag::Serie:
    case DataTypeTag::SerieView:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::LargeSerieView:
      break;
    default:
      return s;
  }
  const tessmar::Field& entry = group.dtype().item();
  const auto time_at = member_of_tag(message.dictionary(), entry, 769);
  const auto code_at = member_of_tag(message.dictionary(), entry, 770);
  const auto value = message.row_value_at(*position);
  if (!time_at || !code_at || !value || value->items() == nullptr) return s;
  // Rank 255 marks that no occurrence has been chosen. If the search hands it back unchanged, s is
  // the answer.
  const BestEventTime none{std::numeric_limits<std::uint64_t>::max(), 255, std::numeric_limits<std::int64_t>::max()};
  const BestEventTime best = best_event_time(*value->items(), *code_at, *time_at, s, tolerance, s, none);
  return best.rank == 255 ? s : best.instant;
}

// MsgSeqNum's slot takes integers; a dictionary that types no tag 34 leaves
// it as the text of its digits, read here as the number it spells, as a
// decimal slot reads its text, so that it is not lost.
std::optional<Scalar> sequence_number_of_text(const Scalar& value) {
  if (!Scalar::is_text_kind(value.kind())) return std::nullopt;
  const std::optional<std::string_view> text = value.as_text();
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  // The whole text must be digits: "42" gives 42, whereas "42x", "-1", " 42" or a number beyond
  // uint64 gives nothing. The caller then offers the original value to the slot instead.
  const auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (failed != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return Scalar::u64(number);
}

// The trailer's slots take bytes (Signature(89)) and a signed 32-bit count
// (SignatureLength(93)); a dictionary that types Signature as text, or
// neither tag at all, leaves the statements as text: read here as the bytes
// they hold and the count their digits spell, so that they are not lost.
std::optional<Scalar> signature_fact_of_text(std::uint32_t tag, const Scalar& value) {
  if (!Scalar::is_text_kind(value.kind())) return std::nullopt;
  const std::optional<std::string_view> text = value.as_text();
  if (!text) return std::nullopt;
  // Text for tag 89 is taken byte for byte, empty text included; the digit rules below apply to
  // the count alone.
  if (tag == 89) return Scalar::bytes_of(ScalarKind::Binary, *text);
  std::int32_t count = 0;
  // The count is signed, so "-1" parses, but "2147483648" is out of range for int32 and gives
  // nothing.
  const auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), count);
  if (text->empty() || failed != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return Scalar::i32(count);
}

}  // namespace

// Checks that a value has the exact kind its column needs, without converting it. On a mismatch
// the error names the column and both types.
Status check_column_value(std::string_view column, const DataType& dtype, const Scalar& value) {
  bool fits = false;
  if (dtype.tag() == DataTypeTag::UInt64) {
    fits = value.kind() == ScalarKind::U64;
  } else if (dtype.tag() == DataTypeTag::Uuid) {
    fits = value.kind() == ScalarKind::Uuid;
  } else if (dtype == sendingtime_type()) {
    // Unit and zone must match as well as the kind: a DateTime64 in milliseconds, or one with no
    // zone, is refused.
    const auto temporal = value.as_temporal();
    const auto zone = value.as_timezone();
    fits = value.kind() == ScalarKind::DateTime64 && temporal && temporal->second == TimeUnit::Nanosecond && zone &&
           zone->is_utc();
  } else {
    // A dtype not matched above is held to be a text column, so a new non-text column needs its
    // own branch before this one.
    fits = Scalar::is_text_kind(value.kind());
  }
  if (fits) return Status();
  return Error(err::InvalidRecord{"$." + std::string(column),
                                  "expected " + dtype.display() + ", got " + std::string(value.type_name())});
}

Result<FixMsg> build_typed_holders(std::shared_ptr<const FixRegistry> registry, const tessmar::Field& root,
                                   const Scalar& row, const TypedHolderOptions& options) {
  // The plan must be fetched before the registry is moved into the message below; from there on
  // the registry is reached through message.dictionary().
  TM_ASSIGN_OR_RETURN(const schema::ColumnPlan plan, schema::cached_root_column_plan(root, registry));
  const ScalarList* values = Scalar::is_sequence_kind(row.kind()) ? row.items() : nullptr;
  if (values == nullptr) {
    return Error(err::InvalidRecord{"$." + std::string(root.name()),
                                    "expected a canonical Struct row, got " + std::string(row.type_name())});
  }
  FixMsg message(std::move(registry));
  if (options.source_identity) message.event->srcuuids.push_back(*options.source_identity);

  // These flags record which clocks the row itself stated. The settling steps at the end fill in
  // only the ones left false.
  bool stated_sendingtime = false;
  bool stated_currunix = false;
  bool stated_creaunix = false;
  std::vector<tessmar::Field> kept_children;
  ScalarList kept_values;
  std::vector<schema::ColumnPlanEntry> kept_plan;
  const auto children =
      root.kind() == DataTypeTag::Struct ? root.dtype().children() : std::span<const tessmar::Field>();
  // The walk ends with the shortest of the three lists, so no index runs past its end: five
  // children with three values give three steps. A root that isn't a Struct gives none.
  const std::size_t walk = std::min({children.size(), plan->size(), values->size()});
  kept_children.reserve(walk);
  kept_values.reserve(walk);
  kept_plan.reserve(walk);
  for (std::size_t at = 0; at < walk; ++at) {
    const tessmar::Field& child = children[at];
    const schema::ColumnPlanEntry& entry = (*plan)[at];
    const Scalar& value = (*values)[at];
    // A typed slot holds one value: a tag stated more than once (a serie
    // where its definition holds one value) stays content, as two children
    // of one tag do, so that no statement is lost; a serie stating one
    // value fills the slot with it.
    const bool typed_slot = entry.has_tag != 0 && field::has_fixed_slot(entry.tag) && entry.shared_tag == 0;
    // A null pointer here means the typed slot can't take the statement as one value, and the
    // column then goes on to be kept as content.
    const Scalar* stated = typed_slot ? msg::typed_slot_statement(message.dictionary(), child, entry.tag, value) : &value;
    if (typed_slot && stated != nullptr) {
      // A null statement is dropped, neither written nor kept, and its flag stays false, so a null
      // clock is settled below as if it were absent.
      if (stated->is_null()) continue;
      std::optional<Scalar> number;
      if (entry.tag == 34) number = sequence_number_of_text(*stated);
      if (entry.tag == 89 || entry.tag == 93) number = signature_fact_of_text(entry.tag, *stated);
      // The flags are set only after the slot accepts the value. If it refuses, the column falls
      // through and is kept as content.
      if (message.write_typed_fact(entry.tag, number ? *number : *stated)) {
        stated_sendingtime = stated_sendingtime || entry.tag == 52;
        stated_currunix = stated_currunix || entry.tag == 65003;
        stated_creaunix = stated_creaunix || entry.tag == 65023;
        continue;
      }
    }
    if (entry.has_tag != 0) {
      if (entry.tag == 65026) continue;
    } else if (child.name().find('.') != std::string_view::npos) {
      // An untagged column with a dot in its name goes to the metadata and never to the content.
      // Empty or non-text values are dropped, and a later column of the same name replaces an
      // earlier one.
      const auto text = value.as_text();
      if (text && !text->empty()) message.metadata.insert_or_assign(std::string(child.name()), std::string(*text));
      continue;
    }
    // These three lists grow together, so a position in one is the same column in the others; the
    // indexes built below rely on that.
    kept_children.push_back(child);
    kept_values.push_back(value);
    kept_plan.push_back(entry);
  }

  // The root keeps its name, nullability and metadata, but its Struct now lists only the kept
  // columns. Root and row must both be in place before the clock search, which looks up a position
  // in one and reads the value from the other.
  message.root = tessmar::Field(root.small_name(), DataType::struct_unchecked(std::move(kept_children)),
                                root.nullable(), root.metadata());
  message.row = Scalar::serie(std::move(kept_values));
  message.tag_index = msg::tag_index_of(kept_plan, message.root, message.dictionary());
  message.counter_index = msg::counter_index_of(message.root, message.dictionary());

  // Returning here also skips the category and the identities, even when settle_identities is set.
  if (!options.settle_clocks) return message;

  FixHeader& header = *message.header;
  if (!stated_sendingtime) {
    Scalar candidate;
    if (options.default_sending_time && !options.default_sending_time->is_null()) {
      candidate = *options.default_sending_time;
    } else {
      TM_ASSIGN_OR_RETURN(candidate, clock_now());
    }
    // A caller's default is checked like a column value, so one in the wrong unit or zone fails
    // the build rather than being converted.
    TM_TRY(check_column_value("sendingtime", sendingtime_type(), candidate));
    if (const auto nanos = identity::clock_nanos(candidate)) header.sendingtime = *nanos;
  }
  OperationEventData& event = *message.event;
  if ((message.stated_mask & stated::kMsgcat) == 0) {
    event.marketoperationid = static_cast<std::int32_t>(msg::msgcat_of(message.dictionary(), header.msgtype.view()));
  }

  if (!stated_currunix) {
    // Needs the settled sending time, which is both the reference for the delay and the fallback.
    // A stated currunix skips this and the derivation of the clock uuids.
    event.currunix = official_clock(message, header.sendingtime, options.official_time_delay);
    identity::derive_clock_uuids(event);
  }
  // Must follow the step above, or it would copy a clock that is not settled yet.
  if (!stated_creaunix) event.creaunix = event.currunix;
  if (options.settle_identities) message.derive_identities();
  return message;
}

}  // namespace tessmar::fix::build
