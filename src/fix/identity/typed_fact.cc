/*
 * Stores a scalar in the typed slot that belongs to a FIX tag. FixMsg::write_typed_fact handles
 * the metadata and text tags itself and hands other tags to write_holder_fact, which offers them
 * to the header, capture, lifted and event slots in turn until one claims the tag. A value that
 * does not convert either clears its slot or leaves it as it was, depending on the slot, and the
 * tag still counts as handled. Writes that change the event clock, a hash or the sequence number
 * end in derive_clock_uuids, so the two UUIDs follow their inputs.
 */
#include "fix/identity/typed_fact.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "ascii/ascii.h"
#include "cfi_code/cfi_code.h"
#include "xxhash/xxhash.h"
#include "datatype/time_unit.h"
#include "decimal/decimal.h"
#include "decimal/decimal_value.h"
#include "digest/digest.h"
#include "txhash/value.h"
#include "fix/crated.h"
#include "securityid/securityid.h"
#include "state/state.h"
#include "unicode/unicode.h"

namespace tessmar::fix {

namespace identity {

namespace {

// Empty text counts as no text, so writing an empty string clears the slot.
std::optional<SmallString> optional_text(const Scalar& value) {
  const std::optional<std::string_view> text = value.as_text();
  if (!text || text->empty()) return std::nullopt;
  return SmallString(*text);
}

// For slots that have no absent state: a value without text is stored as the empty string.
SmallString required_text(const Scalar& value) {
  const std::optional<std::string_view> text = value.as_text();
  return text ? SmallString(*text) : SmallString();
}

// Tries the signed reading, then the unsigned one. A number outside 0 to 2^64 - 1 gives none and
// does not wrap: -1 would otherwise turn into 18446744073709551615.
std::optional<std::uint64_t> unsigned64(const Scalar& value) {
  if (const auto s = value.as_signed()) {
    if (*s < 0 || *s > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) return std::nullopt;
    return static_cast<std::uint64_t>(*s);
  }
  if (const auto u = value.as_unsigned()) {
    if (*u > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::int32_t> signed32(const Scalar& value) {
  __int128 v = 0;
  if (const auto s = value.as_signed()) {
    v = *s;
  } else if (const auto u = value.as_unsigned()) {
    // Has to come before the cast to signed. An unsigned value of 2^128 - 1 would become -1 there
    // and pass the range test below.
    if (*u > static_cast<unsigned __int128>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    v = static_cast<__int128>(*u);
  } else {
    return std::nullopt;
  }
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

// Takes a boolean or the single letter Y or N in either case. Text such as YES gives none, which
// is kept apart from false.
std::optional<bool> flag(const Scalar& value) {
  if (const auto b = value.as_bool()) return *b;
  const std::optional<std::string_view> text = value.as_text();
  if (text && text->size() == 1) {
    if ((*text)[0] == 'Y' || (*text)[0] == 'y') return true;
    if ((*text)[0] == 'N' || (*text)[0] == 'n') return false;
  }
  return std::nullopt;
}

// A Mic scalar is taken as it stands. Other text must be 1 to 4 bytes long and come back from the
// ASCII check at the same length, so a value the check shortened is refused and not stored in
// altered form.
std::optional<SmallString> mic_text(const Scalar& value) {
  if (value.kind() == ScalarKind::Mic) return SmallString(*value.as_text());
  const std::optional<std::string_view> text = value.as_text();
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  auto checked = ascii::check_ascii_text(*text, 4);
  if (!checked.ok() || checked.value().size() != text->size()) return std::nullopt;
  return SmallString(*text);
}

// The result says whether the tag is a header tag, not whether the value converted: a negative
// number for tag 34 sets msgseqnum to none and still returns true. Returning false there would
// send the tag on to the other holders.
bool write_header_fact(FixHeader& header, std::uint32_t tag, const Scalar& value) {
  switch (tag) {
    case 8: header.beginstring = required_text(value); return true;
    case 10: header.checksum = optional_text(value); return true;
    case 34: header.msgseqnum = unsigned64(value); return true;
    case 35: header.msgtype = required_text(value); return true;
    case 43: header.possdupflag = flag(value); return true;
    case 49: header.sendercompid = optional_text(value); return true;
    case 52:
      // A value that does not restate leaves the clock as it was.
      if (const auto nanos = clock_nanos(value)) {
        header.sendingtime = *nanos;
        header.stated_sendingtime = true;
      }
      return true;
    case 56: header.targetcompid = optional_text(value); return true;
    case 89:
      // Only a bytes kind is stored; a value of another kind clears the signature.
      if (Scalar::is_bytes_kind(value.kind())) {
        header.signature = std::string(*value.as_bytes());
      } else {
        header.signature.reset();
      }
      return true;
    case 93: header.signaturelength = signed32(value); return true;
    case 385: header.msgdirection = optional_text(value); return true;
    default: return false;
  }
}

// The switch only picks the slot and one shared assignment writes it, so an unknown tag leaves
// before anything has changed.
bool write_capture_fact(FixCapture& capture, std::uint32_t tag, const Scalar& value) {
  std::optional<SmallString>* slot = nullptr;
  switch (tag) {
    case 65008: slot = &capture.msgctxid; break;
    case 65009: slot = &capture.msgpluginid; break;
    case 65032: slot = &capture.msgsessionid; break;
    case 65065: slot = &capture.msgsesseventid; break;
    case 65066: slot = &capture.msgoriginator; break;
    case 65067: slot = &capture.conversationid; break;
    default: return false;
  }
  *slot = optional_text(value);
  return true;
}

bool write_lifted_fact(LiftedFields& lifted, std::uint32_t tag, const Scalar& value) {
  if (std::optional<Fixed18>* slot = lifted.decimal_slot(tag)) {
    *slot = market::decimal_of(value);
    return true;
  }
  if (std::optional<SmallString>* slot = lifted.text_slot(tag)) {
    *slot = optional_text(value);
    return true;
  }
  // A temporary FxRates is asked whether the tag names a rate, so the stored block is not taken
  // out for a tag that is not one.
  if (FxRates().slot(tag) == nullptr) return false;
  // The block is taken out, edited and put back only if it still holds a rate. When the write
  // clears the last one, the unique_ptr frees the block on return.
  std::unique_ptr<FxRates> block = lifted.fx.take();
  if (!block) block = std::make_unique<FxRates>();
  *block->slot(tag) = market::decimal_of(value);
  // The block lives only while a rate is stated.
  if (block->any()) lifted.fx.put(std::move(block));
  return true;
}

}  // namespace

// The first switch admits only temporal kinds, which is what allows as_temporal to be dereferenced
// unchecked below it. The second turns the unit into a factor: 3 with unit Day gives 3 *
// 86,400,000,000,000 = 259,200,000,000,000 nanoseconds.
std::optional<std::int64_t> clock_nanos(const Scalar& value) {
  switch (value.kind()) {
    case ScalarKind::Date32:
    case ScalarKind::Date64:
    case ScalarKind::Time32:
    case ScalarKind::Time64:
    case ScalarKind::DateTime64:
    case ScalarKind::Duration32:
    case ScalarKind::Duration64:
      break;
    default:
      return std::nullopt;
  }
  const auto [count, unit] = *value.as_temporal();
  std::int64_t factor = 1;
  switch (unit) {
    case TimeUnit::Day: factor = 86'400'000'000'000LL; break;
    case TimeUnit::Second: factor = 1'000'000'000LL; break;
    case TimeUnit::Millisecond: factor = 1'000'000LL; break;
    case TimeUnit::Microsecond: factor = 1'000LL; break;
    case TimeUnit::Nanosecond: factor = 1; break;
    default: return std::nullopt;
  }
  std::int64_t nanos = 0;
  // Signed 64-bit nanoseconds reach about 292 years to either side of zero. A count of 200,000
  // days is about 1.7e19, beyond the limit of about 9.2e18, and gives none; a plain multiplication
  // would be undefined behaviour.
  if (__builtin_mul_overflow(count, factor, &nanos)) return std::nullopt;
  return nanos;
}

void set_security_id(OperationEventData& event, std::string_view source, std::optional<std::string_view> text) {
  auto parsed = SecurityIdSource::parse(source);
  if (!parsed.ok()) return;  // callers pass the three built-in names only
  const SecurityIdSource& id_source = parsed.value();
  // Absent text becomes an empty view, so it shares the removal branch with blank text.
  const std::string_view trimmed = text ? unicode::trim_white_space(*text) : std::string_view();
  if (trimmed.empty()) {
    event.securityids.remove(id_source.name());
    return;
  }
  auto id = SecurityId::make(id_source, trimmed);
  if (id.ok()) event.securityids.set(std::move(id).value());
}

bool write_holder_fact(OperationEventData& event, FixHeader& header, FixCapture& capture, LiftedFields& lifted,
                       std::uint32_t tag, const Scalar& value) {
  if (write_header_fact(header, tag, value)) return true;
  if (write_capture_fact(capture, tag, value)) return true;
  if (write_lifted_fact(lifted, tag, value)) return true;
  switch (tag) {
    case 65054: crated::apply_msgcat(event, value); return true;
    case 65055: set_security_id(event, "ISIN", value.as_text()); return true;
    case 65059: set_security_id(event, "BLOOMBERG", value.as_text()); return true;
    case 65061: set_security_id(event, "FIGI", value.as_text()); return true;
    case 65060: event.miccode = mic_text(value); return true;
    default: break;
  }
  // A number above 15 means the tag is no event fact. The kinds 0 to 15 are the cases of
  // apply_event_fact, so a new kind needs this bound raised together with a new case there.
  const std::uint8_t slot = crated::event_kind_of_tag(tag);
  if (slot > 15) return false;
  crated::apply_event_fact(slot, event, value);
  return true;
}

void derive_clock_uuids(OperationEventData& event) {
  // The millisecond rounds toward negative infinity: no instant before the
  // epoch dates a UUIDv7, and the stored one stays.
  // A nanosecond count of at least 0 floors to a millisecond within the
  // UUIDv7 range, so the value's checks are passed here without a value.
  if (event.currunix >= 0) {
    // The count is not negative here, so integer division already rounds down: 1,999,999
    // nanoseconds gives millisecond 1.
    const std::int64_t millis = event.currunix / 1'000'000;
    static_assert(std::numeric_limits<std::int64_t>::max() / 1'000'000 <= txhash::kUuidMillisMax);
    event.curruuid = txhash::uuid_v7_of_millis(static_cast<std::uint64_t>(millis), event.currhashcode, event.seqnum,
                                               event.crosshashcode);
  }
  // Must follow the step above, because without a cross hash crossuuid copies the curruuid just
  // computed, or the kept one when the clock is negative.
  if (event.crosshashcode == 0) {
    event.crossuuid = event.curruuid;
  } else {
    event.crossuuid = txhash::cross_uuid_v8(event.crosshashcode);
  }
}

}  // namespace identity

namespace crated {

// Kinds 1 to 6 store none when the value is not a usable time, which clears the slot. Kinds 0, 7,
// 8, 10 and 11 keep the old value when theirs does not convert.
void apply_event_fact(std::uint8_t kind, OperationEventData& event, const Scalar& value) {
  const std::optional<std::int64_t> nanos = identity::clock_nanos(value);
  switch (kind) {
    case 0:
      if (!nanos) return;
      event.currunix = *nanos;
      identity::derive_clock_uuids(event);
      return;
    case 1: event.creaunix = nanos; return;
    case 2: event.execunix = nanos; return;
    case 3: event.recdunix = nanos; return;
    case 4: event.exprtime = nanos; return;
    case 5: event.prevunix = nanos; return;
    case 6: event.snapunix = nanos; return;
    case 7:
      // A UUID stored directly lasts only until the next derivation. With a clock of 0 or later, a
      // following write of kind 0, 9, 10, 11 or 13 computes it afresh, so the order of writes
      // matters.
      if (const auto uuid = value.as_uuid()) event.curruuid = *uuid;
      return;
    case 8:
      if (const auto uuid = value.as_uuid()) event.crossuuid = *uuid;
      return;
    case 9: event.set_crosscode(identity::required_text(value)); return;
    case 10:
    case 11:
      // Kind 11 sets crosshashcode without touching crosscode, so the two can disagree until
      // refresh_cross_identity computes the hash from the code again.
      if (const auto number = identity::unsigned64(value)) {
        (kind == 10 ? event.currhashcode : event.crosshashcode) = *number;
        identity::derive_clock_uuids(event);
      }
      return;
    case 12: event.prevuuid = value.as_uuid(); return;
    case 13:
      // A value that is no unsigned 64-bit number resets the sequence number to 0, and the UUIDs
      // are derived from that 0.
      event.seqnum = identity::unsigned64(value).value_or(0);
      identity::derive_clock_uuids(event);
      return;
    case 14: {
      // Cleared first, so a value without items leaves the list empty. Items that are not UUIDs
      // are skipped.
      event.srcuuids.clear();
      if (const ScalarList* items = value.items()) {
        for (const Scalar& item : *items) {
          if (const auto uuid = item.as_uuid()) event.srcuuids.push_back(*uuid);
        }
        // Sorting has to come first because unique drops only neighbouring repeats: b, a, b
        // becomes a, b, b and then a, b. The stored list is thus independent of the order and
        // repetition of the input.
        std::sort(event.srcuuids.begin(), event.srcuuids.end());
        event.srcuuids.erase(std::unique(event.srcuuids.begin(), event.srcuuids.end()), event.srcuuids.end());
      }
      return;
    }
    case 15: {
      // A State scalar is stored unparsed. Other text goes through state_from_name, and an unknown
      // name or a value without text is stored as 00UNKNOWN, so the previous state does not
      // survive the write.
      if (value.kind() == ScalarKind::State) {
        event.state = SmallString(*value.as_text());
        return;
      }
      const std::optional<std::string_view> text = value.as_text();
      std::optional<SmallString> parsed = text ? state::state_from_name(*text) : std::nullopt;
      event.state = parsed ? std::move(*parsed) : SmallString::from_static("00UNKNOWN");
      return;
    }
    default: return;
  }
}

void apply_msgcat(OperationEventData& event, const Scalar& value) { event.marketoperationid = identity::signed32(value); }

}  // namespace crated

// Empty text is stored as none, which leaves readers a single form of absence to test for.
void OperationEventData::set_ticker(std::optional<SmallString> text) {
  if (text && text->view().empty()) text.reset();
  ticker = std::move(text);
}

void OperationEventData::set_cficode(std::optional<SmallString> text) {
  // The classify test must stay in front, since substr(2) throws on text shorter than two
  // characters. A code such as ESXXXX, with nothing stated after category and group, is stored as
  // none.
  if (text && (!CfiCode::classify(text->view()) || text->view().substr(2) == "XXXX")) text.reset();
  cficode = std::move(text);
}

// A lane without content is stored like no lane, so a present bid says there is something to read.
// The ask side follows the same rule.
void OperationEventData::set_bid_lane(std::optional<QuoteLane> lane) {
  if (lane && !lane->empty()) {
    bid = Box<QuoteLane>(std::move(*lane));
  } else {
    bid.reset();
  }
}

void OperationEventData::set_ask_lane(std::optional<QuoteLane> lane) {
  if (lane && !lane->empty()) {
    ask = Box<QuoteLane>(std::move(*lane));
  } else {
    ask.reset();
  }
}

// An empty code gets the hash 0 by definition, not from the hash function, because
// derive_clock_uuids reads 0 as having no cross code. The hash must be set before the derivation,
// as both UUIDs depend on it.
void OperationEventData::set_crosscode(SmallString code) {
  crosscode = std::move(code);
  crosshashcode = crosscode.view().empty() ? 0 : xxhash::xxh3_64(crosscode.view(), 0);
  identity::derive_clock_uuids(*this);
}

// Returns whether anything changed. A hash that does not match the code leads to a full
// derivation. If the hash matches, only crossuuid is compared and set right, so a curruuid that
// was stored directly stays.
bool OperationEventData::refresh_cross_identity() {
  const std::uint64_t hash = crosscode.view().empty() ? 0 : xxhash::xxh3_64(crosscode.view(), 0);
  if (hash != crosshashcode) {
    crosshashcode = hash;
    identity::derive_clock_uuids(*this);
    return true;
  }
  const Uuid128 wanted = crosshashcode == 0 ? curruuid : txhash::cross_uuid_v8(crosshashcode);
  if (wanted == crossuuid) return false;
  crossuuid = wanted;
  return true;
}

bool FixMsg::write_typed_fact(std::uint32_t tag, const Scalar& value) {
  if (tag == 65049) {
    // The value replaces the whole map, so one without entries empties it. Pairs whose key or item
    // has no text are skipped, and for a repeated key the last item wins.
    metadata.clear();
    if (const ScalarPairs* entries = value.entries()) {
      for (const auto& [key, item] : *entries) {
        const auto k = key.as_text();
        const auto v = item.as_text();
        if (k && v) metadata.insert_or_assign(std::string(*k), std::string(*v));
      }
    }
    return true;
  }
  if (tag == 58) {
    const std::optional<std::string_view> given = value.as_text();
    // Unlike optional_text, this keeps an empty string as a stated text; only a value without text
    // clears the slot.
    text = given ? std::optional<SmallString>(SmallString(*given)) : std::nullopt;
    return true;
  }
  if (!identity::write_holder_fact(*event, *header, *capture, *lifted, tag, value)) return false;
  // The bit records that a non-null value was written, not that it converted: a value the slot
  // could not read still sets it. Tags without a bit yield 0 and leave the mask alone.
  if (const std::uint16_t bit = stated::bit_of_tag(tag)) {
    if (value.is_null()) {
      stated_mask = static_cast<std::uint16_t>(stated_mask & ~bit);
    } else {
      stated_mask = static_cast<std::uint16_t>(stated_mask | bit);
    }
  }
  return true;
}

}  // namespace tessmar::fix
