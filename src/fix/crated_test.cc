/*
 * Pins the system's own FIX fields and the code that stores event facts to literal expectations.
 * One table of rows says what the field list must hold, and the tests compare it by position, then
 * by tag for details a row cannot express. The tests of the excluded tags read the same shared
 * field list, so a field added there changes their counts too. The last test sends a single event
 * record through a long run of writes, where later expectations rest on what earlier writes left
 * behind, so its steps cannot be reordered freely.
 */
#include "fix/crated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"

namespace tessmar::fix::crated {
namespace {

using T = DataTypeTag;
// One expected field. The type is only the outer tag: units, time zones and item types need a
// separate check, because two types that differ in those share a tag.
struct Row {
  std::uint32_t tag;
  std::string_view name;
  std::string_view display;
  T type;
  bool nullable;
  // Every metadata entry beyond FIX:tag, display and description.
  std::map<std::string, std::string> extra;
};

// Expected fields in ascending tag order. The order matters, since row i is compared with field i:
// a new field needs its row at the matching position, not at the end.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {65003, "currunix", "CurrUnix", T::DateTime64, false, {{"FIX:transient", "false"}}},
      {65008, "msgctxid", "MsgCtxId", T::Utf8String, true, {}},
      {65009, "msgpluginid", "MsgPluginId", T::Utf8String, true, {}},
      {65017, "currhashcode", "CurrHashCode", T::UInt64, false, {{"FIX:transient", "false"}}},
      {65018, "crosshashcode", "CrossHashCode", T::UInt64, false, {{"FIX:transient", "false"}}},
      {65021, "prevunix", "PrevUnix", T::DateTime64, true, {{"FIX:transient", "false"}}},
      {65022, "prevuuid", "PrevUuid", T::Uuid, true, {{"FIX:transient", "false"}}},
      {65023, "creaunix", "CreaUnix", T::DateTime64, false,
       {{"FIX:names", "[\"CreationTime\"]"}, {"FIX:transient", "false"}}},
      {65025, "snapunix", "SnapUnix", T::DateTime64, true, {{"FIX:transient", "false"}}},
      {65026, "sourceurl", "SourceUrl", T::Url, true, {{"FIX:transient", "false"}}},
      {65027, "nofixentries", "NoFixEntries", T::Int32, true, {{"FIX:transient", "false"}}},
      {65032, "msgsessionid", "MsgSessionId", T::Utf8String, true, {}},
      {65039, "curruuid", "CurrUuid", T::Uuid, false, {{"FIX:transient", "false"}}},
      {65040, "crossuuid", "CrossUuid", T::Uuid, false, {{"FIX:transient", "false"}}},
      {65042, "seqnum", "SeqNum", T::UInt64, true, {{"FIX:transient", "false"}}},
      {65048, "crosscode", "CrossCode", T::Utf8String, true, {{"FIX:transient", "false"}}},
      {65049, "metadata", "Metadata", T::SortedMap, true, {{"FIX:counter", "65049"}}},
      {65051, "srcuuids", "SrcUuids", T::Serie, true, {{"FIX:transient", "false"}}},
      {65052, "state", "State", T::State, true, {{"FIX:transient", "false"}}},
      {65053, "exprtime", "ExprTime", T::DateTime64, true, {{"FIX:transient", "false"}}},
      {65054, "msgcat", "MsgCat", T::Int32, true, {{"FIX:codeset", "msgcatcodeset"}}},
      {65055, "isincode", "IsinCode", T::IsinCode, true, {}},
      {65059, "bloombergcode", "BloombergCode", T::BloombergCode, true, {}},
      {65060, "miccode", "MicCode", T::MicCode, true, {{"FIX:names", "[\"instrument[exchange]\"]"}}},
      {65061, "figicode", "FIGICode", T::FIGICode, true, {}},
      {65062, "execunix", "ExecUnix", T::DateTime64, true, {{"FIX:transient", "false"}}},
      {65063, "recdunix", "RecdUnix", T::DateTime64, true, {{"FIX:transient", "false"}}},
      {65065, "msgsesseventid", "MsgSessEventId", T::Utf8String, true, {{"FIX:transient", "false"}}},
      {65066, "msgoriginator", "MsgOriginator", T::Utf8String, true, {}},
      {65067, "conversationid", "ConversationId", T::Utf8String, true, {}},
      {65068, "omsdealeraccount", "OmsDealerAccount", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"accountids","key":"OMSDEALERACCOUNT"}])"}}},
      {65069, "omsuserid", "OmsUserId", T::Utf8String, true, {{"FIX:idmap", R"([{"map":"userids","key":"OMSUSERID"}])"}}},
      {65070, "parentorderid", "ParentOrderId", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"altids","key":"PARENTORDERID","follow":true}])"}}},
      {65071, "parentclordid", "ParentClOrdId", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"altids","key":"PARENTCLORDID","follow":true}])"}}},
      {65072, "omsdealerparentorderid", "OmsDealerParentOrderId", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"altids","key":"OMSDEALERPARENTORDERID","follow":true}])"}}},
      {65073, "exchangeclientorderid", "ExchangeClientOrderId", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"altids","key":"EXCHANGECLIENTORDERID","follow":true}])"}}},
      {65074, "transversalkey", "TransversalKey", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"altids","key":"TRANSVERSALKEY","follow":true}])"}}},
      {65075, "ultraderclordid", "UlTraderClOrdId", T::Utf8String, true,
       {{"FIX:idmap", R"([{"map":"altids","key":"ULTRADERCLORDID"}])"}}},
      {65076, "omsinstrumentid", "OmsInstrumentId", T::Utf8String, true,
       {{"FIX:replacements",
         R"([{"plan":"select [{securityaltid: omsinstrumentid, securityaltidsource: 'OMSINSTRUMENTID'}] as secaltids where length(omsinstrumentid) <= 32","doc":"OmsInstrumentId names an instrument under the OMSINSTRUMENTID source"}])"}}},
      {65077, "zovazidedevodudera", "ZovaziDedevodudeRa", T::Utf8String, true,
       {{"FIX:names", "[\"ullink.instrumentid\"]"},
        {"FIX:replacements",
         R"([{"plan":"select [{securityaltid: zovazidedevodudera, securityaltidsource: 'ZOVAZIDEDEVODUDERA'}] as secaltids where length(zovazidedevodudera) <= 32","doc":"ZovaziDedevodudeRa names an instrument under the ZOVAZIDEDEVODUDERA source"}])"}}},
  };
  return table;
}

TEST(FixCrateFieldsTest, EveryOwnFieldAsTheTableGivesIt) {
  auto built = crate_fields();
  // Stops here on a failed build, since the next line dereferences the result.
  ASSERT_TRUE(built.ok()) << built.error().display();
  const std::vector<Field>& fields = **built;
  // Both sizes are settled before the loop, which indexes the rows with the field's position and
  // would otherwise read past the shorter list.
  ASSERT_EQ(fields.size(), 40u);
  ASSERT_EQ(rows().size(), 40u);
  int events = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const Row& row = rows()[i];
    // Adds the row's name to any failure below, which would otherwise show only the differing
    // values.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(field.name(), row.name);
    EXPECT_EQ(field.dtype().tag(), row.type);
    EXPECT_EQ(field.nullable(), row.nullable);
    EXPECT_EQ(field.metadata().get_by_key("FIX:tag"), std::to_string(row.tag));
    EXPECT_EQ(field.display_name(), row.display);
    ASSERT_TRUE(field.description().has_value());
    EXPECT_FALSE(field.description()->empty());
    // Gathers what the field carries beyond the three entries checked above. Comparing whole maps
    // catches an unexpected entry as well as a missing or changed one.
    std::map<std::string, std::string> extra;
    for (const auto& [key, value] : field.metadata_map()) {
      if (key != "FIX:tag" && key != "display" && key != "description") extra.emplace(key, value);
    }
    EXPECT_EQ(extra, row.extra);
    // Adds 1 for a tag with an event kind and 0 for the rest, so a tag that loses its kind breaks
    // the total after the loop.
    events += event_kind_of_tag(row.tag) != 255;
  }
  EXPECT_EQ(events, 16);
  // The same shared list on every call.
  EXPECT_EQ(crate_fields()->get(), built->get());
}

TEST(FixCrateFieldsTest, DescriptionsDataTypesAndEventKinds) {
  // The temporary result ends with this statement, so the reference relies on the list staying
  // alive between calls.
  const std::vector<Field>& fields = **crate_fields();
  // Looks a field up by the decimal text of its tag. The first field is the fallback, because the
  // lambda must return a reference to something.
  const auto by_tag = [&](std::uint32_t tag) -> const Field& {
    for (const Field& field : fields) {
      if (field.metadata().get_by_key("FIX:tag") == std::to_string(tag)) return field;
    }
    return fields.front();
  };
  // An event field without its own row keeps its event kind's text; the others use theirs.
  EXPECT_EQ(by_tag(65003).description(), "When the event happened: the settled instant, UTC.");
  EXPECT_EQ(by_tag(65017).description(), "The XXH3-64 of what the event states and the named FIX content behind it.");
  EXPECT_EQ(by_tag(65054).description(), "The stable integer code for the message type's business category.");
  // Compares the whole type, so the nanosecond unit and the UTC zone count here, not just the
  // DateTime64 tag.
  EXPECT_EQ(by_tag(65003).dtype(), *DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc()));
  const Field& item = by_tag(65051).dtype().item();
  EXPECT_EQ(item.name(), "srcuuid");
  EXPECT_FALSE(item.nullable());
  EXPECT_EQ(item.kind(), DataTypeTag::Uuid);
  EXPECT_EQ(by_tag(65049).dtype(),
            *DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), true));
  // Covers both ends of the kind range, 0 and 15, and two ways to get 255: 65008 is an own field
  // that is no event fact, and 52 is a standard header tag.
  const struct {
    std::uint32_t tag;
    std::uint8_t kind;
  } kinds[] = {{65003, 0}, {65023, 1}, {65062, 2}, {65052, 15}, {65051, 14}, {65008, 255}, {52, 255}};
  for (const auto& c : kinds) EXPECT_EQ(event_kind_of_tag(c.tag), c.kind) << c.tag;
}

TEST(FixCrateFieldsTest, AbsentIdentifierNamesTheIdentifier) {
  // The caller passes the bare noun; the article and the quoted position are added around it.
  EXPECT_EQ(absent_identifier_error("fix field", 12).display(), "expected a fix field at \"identifier 12\", got nothing");
}

}  // namespace
}  // namespace tessmar::fix::crated

namespace tessmar::fix::crated {
namespace {

TEST(FixedTagsTest, HeaderTrailerAndOwnTagsButNotMsgType) {
  const std::vector<std::uint32_t>& tags = fixed_tags();
  // Equal addresses show that repeated calls share one list instead of building another.
  EXPECT_EQ(&tags, &fixed_tags());
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  // Looking at neighbours is enough to rule out duplicates because the list was just found sorted;
  // the binary search below needs that order as well.
  EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end());
  const auto holds = [&](std::uint32_t tag) { return std::binary_search(tags.begin(), tags.end(), tag); };
  for (const std::uint32_t tag : {8u, 9u, 10u, 89u, 93u, 52u, 1128u, 369u}) EXPECT_TRUE(holds(tag)) << tag;
  // MsgType is the one header tag left in the digest; 11 and 55 stand for ordinary body fields.
  for (const std::uint32_t tag : {35u, 11u, 55u}) EXPECT_FALSE(holds(tag)) << tag;
  const auto own = crate_fields();
  ASSERT_TRUE(own.ok());
  for (const tessmar::Field& field : *own.value()) {
    const auto tag = field.metadata().get_by_key("FIX:tag");
    ASSERT_TRUE(tag.has_value()) << field.name();
    EXPECT_TRUE(holds(static_cast<std::uint32_t>(std::stoul(std::string(*tag))))) << field.name();
  }
  // With forty own fields this is 31 + 40 = 71. As no tag repeats, the sum also shows that no own
  // tag coincides with a standard one.
  EXPECT_EQ(tags.size(), 31u + own.value()->size());
}

}  // namespace
}  // namespace tessmar::fix::crated


namespace tessmar::fix::crated {
namespace {

// Builds a UTC instant from a count. The unit can be overridden, which lets the same count be
// tried at a scale that no longer fits.
Scalar micros(std::int64_t count, TimeUnit unit = TimeUnit::Microsecond) {
  return Scalar::temporal(ScalarKind::DateTime64, count, unit, Timezone::utc());
}

TEST(EventFactValuesTest, ConvertOrKeepOrClearByFact) {
  OperationEventData facts;
  facts.currunix = 1'700'000'000'000'000'000LL;
  facts.currhashcode = 9;
  // 1.7e15 microseconds times 1,000 gives 1.7e18 nanoseconds, which fits a signed 64-bit count.
  // Read as seconds, the same number would need 1.7e24, far above the limit of about 9.2e18, so
  // the next write clears the clock.
  crated::apply_event_fact(1, facts, micros(1'700'000'000'000'000LL));
  EXPECT_EQ(facts.creaunix, 1'700'000'000'000'000'000LL);
  crated::apply_event_fact(1, facts, micros(1'700'000'000'000'000LL, TimeUnit::Second));  // overflows
  EXPECT_EQ(facts.creaunix, std::nullopt);
  // Stores a real instant first, so that the empty clock after the text shows a clearing and not a
  // field that was never set.
  crated::apply_event_fact(4, facts, micros(5));
  crated::apply_event_fact(4, facts, Scalar::utf8("soon"));
  EXPECT_EQ(facts.exprtime, std::nullopt);

  // A value that does not convert leaves currunix, UUIDs and hash codes.
  const OperationEventData before = facts;
  // Tries a text and a negative integer on the instant, two UUIDs and two hash codes. The
  // comparison with the saved copy covers the whole record, so a side effect on another fact would
  // show too.
  for (const std::uint8_t kind : {0, 7, 8, 10, 11}) {
    crated::apply_event_fact(kind, facts, Scalar::utf8("x"));
    crated::apply_event_fact(kind, facts, Scalar::i64(-1));
  }
  // 2^64 is one past the largest hash code and is refused; 2^64 - 1, written below, is accepted
  // even though it arrives as a 128-bit scalar.
  crated::apply_event_fact(10, facts, Scalar::u128(static_cast<unsigned __int128>(1) << 64));
  EXPECT_EQ(facts, before);
  crated::apply_event_fact(10, facts, Scalar::u128(~std::uint64_t{0}));
  EXPECT_EQ(facts.currhashcode, ~std::uint64_t{0});
  // The event's own UUID moves with the hash code, because the identities are derived again after
  // that write.
  EXPECT_NE(facts.curruuid, before.curruuid);

  crated::apply_event_fact(13, facts, Scalar::i64(4));
  EXPECT_EQ(facts.seqnum, 4u);
  // Unlike a hash code, a sequence number that does not convert is not kept: the stored 4 becomes
  // 0.
  crated::apply_event_fact(13, facts, Scalar::i64(-4));
  EXPECT_EQ(facts.seqnum, 0u);

  // Cross identity: version 8 from a non-zero hash, else the event's own.
  crated::apply_event_fact(11, facts, Scalar::u64(0x1234));
  // The upper half holds just the version digit 8. In the lower half the top bits 10 are the UUID
  // variant, with the hash 0x1234 beneath them.
  EXPECT_EQ(static_cast<std::uint64_t>(facts.crossuuid >> 64), 0x8000u);
  EXPECT_EQ(static_cast<std::uint64_t>(facts.crossuuid), 0x8000000000001234ULL);
  crated::apply_event_fact(11, facts, Scalar::u64(0));
  EXPECT_EQ(facts.crossuuid, facts.curruuid);
  crated::apply_event_fact(9, facts, Scalar::utf8("ORD-1"));
  EXPECT_NE(facts.crosshashcode, 0u);
  // An empty value removes the cross code and takes its hash back to 0.
  crated::apply_event_fact(9, facts, Scalar());
  EXPECT_EQ(facts.crosshashcode, 0u);
  EXPECT_TRUE(facts.crosscode.empty());

  // An instant before the epoch keeps the UUID it had.
  const Uuid128 held = facts.curruuid;
  // The value does convert: -1,000,000 microseconds is stored as -1,000,000,000 nanoseconds. Only
  // the UUID stays behind, so the two can disagree for such instants.
  crated::apply_event_fact(0, facts, micros(-1'000'000));
  EXPECT_EQ(facts.currunix, -1'000'000'000LL);
  EXPECT_EQ(facts.curruuid, held);

  crated::apply_event_fact(12, facts, Scalar::uuid(7));
  EXPECT_EQ(facts.prevuuid, Uuid128{7});
  // An integer is no UUID, and the previous UUID is cleared by it, whereas the UUIDs tried earlier
  // keep their value.
  crated::apply_event_fact(12, facts, Scalar::i64(7));
  EXPECT_EQ(facts.prevuuid, std::nullopt);

  crated::apply_event_fact(15, facts, Scalar::utf8("20NEW"));
  EXPECT_EQ(facts.state.view(), "20NEW");
  for (const Scalar& none : {Scalar::utf8("no such state"), Scalar::i64(3), Scalar()}) {
    // Sets a known state again on each pass, so that each bad value is seen to replace it.
    crated::apply_event_fact(15, facts, Scalar::utf8("20NEW"));
    crated::apply_event_fact(15, facts, none);
    EXPECT_EQ(facts.state.view(), "00UNKNOWN");
  }

  // The smallest signed 32-bit value is still accepted; 2147483648 below is one above the largest
  // and clears the field.
  crated::apply_msgcat(facts, Scalar::i64(-2147483648LL));
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
  // literal would give a wider type.
  EXPECT_EQ(facts.marketoperationid, -2147483647 - 1);
  crated::apply_msgcat(facts, Scalar::i64(2147483648LL));
  EXPECT_EQ(facts.marketoperationid, std::nullopt);
}

}  // namespace
}  // namespace tessmar::fix::crated
