/*
 * Defines the crate's own FIX fields, tags 65003 to 65077, as constant rows and turns them into
 * Field objects carrying FIX metadata. build_all runs build_own_field over each row, and
 * crate_fields keeps the outcome, good or bad, for the life of the process. fixed_tags calls
 * crate_fields and reads the tags back from the metadata, while event_kind_of_tag searches the
 * rows directly. Rows that stand for an event take their display name and data type from the event
 * side, so the event numbers here and in the market graph have to agree.
 */
#include "fix/crated.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "fix/field_edit.h"
#include "fix/source_limits.h"
#include "graph/event_column.h"
#include "log/log.h"
#include "text/display.h"

namespace tessmar::fix::crated {
namespace {

// The event facts of a message: display name, data type and description.
enum class Shape : std::uint8_t { Clock, Uuid, Utf8, UInt64, UuidSerie, State, Int32, Url, SortedMap, Isin, Bloomberg, Mic, Figi };

// The data type of each comes from the market graph's event columns.
struct EventKind {
  // Used for every row that names this event; the row's own display text is then ignored.
  std::string_view display;
  // A default only: a row with its own description replaces it.
  std::string_view description;
};

// The position is the event number. Own fields refer to entries by index, and the same number is
// passed to graph::arrow::event_datatype, so reordering or inserting here alone would give fields
// the wrong names and types. For example, a row with event 15 takes "State".
constexpr std::array<EventKind, 16> kEventKinds = {{
    {"CurrUnix", "When the event happened: the settled instant, UTC."},
    {"CreaUnix",
     "When the event was created, where that is known; the earliest its chain knows once followed."},
    {"ExecUnix",
     "The latest execution clock this lifecycle reached as of this event; an execution dates itself, following "
     "carries it, and duplicate statements keep their earliest observation."},
    {"RecdUnix", "When this event was recorded, where that is known; the earliest its statements know."},
    {"ExprTime",
     "When the event stops being good, where it does; the latest its chain knows once followed."},
    {"PrevUnix", "When the event this one follows happened, where it follows one."},
    {"SnapUnix",
     "The grid instant a walk read this event as the snapshot of; empty on every row no snapshot was taken of."},
    {"CurrUuid",
     "The event's identity: UUIDv7 ordered by millisecond and sequence, with a content payload seeded by its cross "
     "hash."},
    {"CrossUuid",
     "The identity every event of one chain shares, derived from the code they share; the event's own where it "
     "names none."},
    {"CrossCode", "The code every event of one chain shares, as the event spells it; empty where none."},
    {"CurrHashCode", "The XXH3-64 of what the event states."},
    {"CrossHashCode", "The XXH3-64 of the cross code; zero where the event names none."},
    {"PrevUuid", "The identity of the event this one follows, where it follows one."},
    {"SeqNum", "The event's place in its chain: how many came before it."},
    {"SrcUuids",
     "The sorted unique identities of the elements this event was read from: provenance, never its chain - no walk "
     "moves it."},
    {"State",
     "The state the event reached, ranked so it sorts by lifecycle; 00UNKNOWN where nothing states one, the "
     "furthest its chain knows once followed."},
}};

// Lies outside the 16 event entries, so it cannot be mistaken for an index.
constexpr std::uint8_t kNoEvent = 255;
// A value of the follow member, kept apart from 0 and 1, which both write an identity map.
constexpr std::uint8_t kNoIdmap = 2;

// One own field. `event` set: display, data type and description come from the
// event kind unless the row overrides the description.
struct OwnFieldDefinition {
  // Written into the metadata as decimal text, and also the value by which the required and
  // transient lists are matched.
  std::uint32_t tag;
  std::string_view name;
  // An index into kEventKinds or kNoEvent. It is used without a bounds check, so another value of
  // 16 or more would read past the table.
  std::uint8_t event;
  std::string_view display;
  // Chooses the data type only when the row names no event; with an event, the market graph
  // decides the type.
  Shape shape;
  std::string_view description;
  // Spliced into a JSON array without escaping, so it must hold no double quote or backslash.
  std::string_view alias;      // the one alias, or empty
  std::string_view idmap_map;  // empty: no identity map
  // Goes with idmap_map; both are read only when follow is not kNoIdmap.
  std::string_view idmap_key;
  std::uint8_t follow;         // 0 no, 1 yes, 2 no identity map
  // When set, the value is also offered as a secaltids occurrence under this source.
  std::string_view source;     // security-identifier source of a replacement rule, or empty
  // Names the code set the field's values come from; stored as metadata only when not empty.
  std::string_view codeset;
};

constexpr std::string_view kCtx = "The message context a bridge handled the message in, as its own log names it.";

// crate_fields returns the fields in this order. Empty braces mean that a text is absent or, for
// display and description on event rows, taken from kEventKinds. The array size is fixed at 40 and
// has to grow with a new row.
constexpr std::array<OwnFieldDefinition, 40> kOwnFields = {{
    {65003, "currunix", 0, {}, Shape::Clock, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65008, "msgctxid", kNoEvent, "MsgCtxId", Shape::Utf8, kCtx, {}, {}, {}, kNoIdmap, {}, {}},
    {65009, "msgpluginid", kNoEvent, "MsgPluginId", Shape::Utf8,
     "The plugin that logged the line inside a bridge, as the bridge names it: the row's own msgpluginid column, "
     "never derived.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65017, "currhashcode", 10, {}, Shape::UInt64,
     "The XXH3-64 of what the event states and the named FIX content behind it.", {}, {}, {}, kNoIdmap, {}, {}},
    {65018, "crosshashcode", 11, {}, Shape::UInt64, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65021, "prevunix", 5, {}, Shape::Clock, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65022, "prevuuid", 12, {}, Shape::Uuid, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65023, "creaunix", 1, {}, Shape::Clock,
     "When the message was created: what it states, else when the original was sent, else when it happened; the "
     "earliest its chain knows once followed.",
     "CreationTime", {}, {}, kNoIdmap, {}, {}},
    {65025, "snapunix", 6, {}, Shape::Clock, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65026, "sourceurl", kNoEvent, "SourceUrl", Shape::Url,
     "The object this message's line was read from; the capture's own column, carried beside the row and never one "
     "of its own.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65027, "nofixentries", kNoEvent, "NoFixEntries", Shape::Int32,
     "How many residual entries remain outside the row's projected columns.", {}, {}, {}, kNoIdmap, {}, {}},
    {65032, "msgsessionid", kNoEvent, "MsgSessionId", Shape::Utf8,
     "The session instance a bridge handled a line on, as its own row header brackets it - never what the message "
     "states about itself.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65039, "curruuid", 7, {}, Shape::Uuid, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65040, "crossuuid", 8, {}, Shape::Uuid, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65042, "seqnum", 13, {}, Shape::UInt64, {}, {}, {}, {}, kNoIdmap, {}, {}},
    {65048, "crosscode", 9, {}, Shape::Utf8,
     "The identifier every message of one lifecycle shares: OrderID, else ClOrdID, OrigClOrdID, QuoteID, QuoteReqID "
     "or MDReqID, the first stated.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65049, "metadata", kNoEvent, "Metadata", Shape::SortedMap,
     "What a bridge stated under its own namespaces - a `TECH.` or an `ZUZO.` key - each under the key as the "
     "bridge spelled it, folded, in sorted order.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65051, "srcuuids", 14, {}, Shape::UuidSerie,
     "The identities of the elements this message was read from: the text line it was parsed out of, and none for "
     "one parsed from raw bytes. Provenance, never lineage: no walk moves it.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65052, "state", 15, {}, Shape::State,
     "The state the message reached, ranked so the column sorts by lifecycle: OrdStatus, else ExecType, 00UNKNOWN "
     "where neither states one; the furthest its chain knows once followed.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65053, "exprtime", 4, {}, Shape::Clock,
     "When the message stops being good: ExpireTime, else ValidUntilTime, ExpireDate or MaturityDate; a newer "
     "explicit deadline replaces the one its chain carried.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65054, "msgcat", kNoEvent, "MsgCat", Shape::Int32,
     "The stable integer code for the message type's business category.", {}, {}, {}, kNoIdmap, {},
     "msgcatcodeset"},
    {65055, "isincode", kNoEvent, "IsinCode", Shape::Isin, "The normalized ISIN the message identifies.", {}, {}, {},
     kNoIdmap, {}, {}},
    {65059, "bloombergcode", kNoEvent, "BloombergCode", Shape::Bloomberg,
     "The normalized Bloomberg identifier the message identifies.", {}, {}, {}, kNoIdmap, {}, {}},
    {65060, "miccode", kNoEvent, "MicCode", Shape::Mic,
     "The normalized market MIC the message identifies: LastMkt, else ExDestination, the market a bridge's "
     "instrument key names or SecurityExchange, the first an ISO 10383 MIC; a bridge's INSTRUMENT[EXCHANGE] states "
     "it.",
     "instrument[exchange]", {}, {}, kNoIdmap, {}, {}},
    {65061, "figicode", kNoEvent, "FIGICode", Shape::Figi, "The normalized FIGI the message identifies.", {}, {}, {},
     kNoIdmap, {}, {}},
    {65062, "execunix", 2, {}, Shape::Clock,
     "When the message's execution happened: ExecutionTimestamp, an execution TrdRegTimestamp, a proprietary "
     "EventTimestamp, or a trade's TransactTime, the first one stated; an execution report stating none executed at "
     "its currunix; the latest its chain reached once followed.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65063, "recdunix", 3, {}, Shape::Clock,
     "When the message was recorded by its carrier, where the carrier states one; the earliest its statements know.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65065, "msgsesseventid", kNoEvent, "MsgSessEventId", Shape::Utf8,
     "The session event a bridge delivered the message as: MsgType, the session instance, the message context and "
     "MsgSeqNum joined by `:`, where all four are stated. Derived and never content: the key two observations of "
     "one delivery merge on.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65066, "msgoriginator", kNoEvent, "MsgOriginator", Shape::Utf8,
     "The plugin a message came into a bridge through, as the bridge's own log line names it: a message received "
     "from (X as ...), an execution report from X, or the plugin that logged a Receiving line. Provenance, never "
     "content.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65067, "conversationid", kNoEvent, "ConversationId", Shape::Utf8,
     "The conversation a bridge filed the message under, as stated: a CONVERSATIONID field, else the "
     "{conversationId: ...} of the log line. Provenance, never content.",
     {}, {}, {}, kNoIdmap, {}, {}},
    {65068, "omsdealeraccount", kNoEvent, "OmsDealerAccount", Shape::Utf8,
     "The account an OMS dealer books the order to, as the bridge stated it.", {}, "accountids", "OMSDEALERACCOUNT",
     0, {}, {}},
    {65069, "omsuserid", kNoEvent, "OmsUserId", Shape::Utf8, "The OMS user who entered the order, as the bridge stated it.",
     {}, "userids", "OMSUSERID", 0, {}, {}},
    {65070, "parentorderid", kNoEvent, "ParentOrderId", Shape::Utf8,
     "The parent order's identifier, as the bridge stated it.", {}, "altids", "PARENTORDERID", 1, {}, {}},
    {65071, "parentclordid", kNoEvent, "ParentClOrdId", Shape::Utf8,
     "The parent order's client identifier, as the bridge stated it.", {}, "altids", "PARENTCLORDID", 1, {}, {}},
    {65072, "omsdealerparentorderid", kNoEvent, "OmsDealerParentOrderId", Shape::Utf8,
     "The OMS dealer's parent order identifier, as the bridge stated it.", {}, "altids", "OMSDEALERPARENTORDERID", 1,
     {}, {}},
    {65073, "exchangeclientorderid", kNoEvent, "ExchangeClientOrderId", Shape::Utf8,
     "The exchange's client order identifier, as the bridge stated it.", {}, "altids", "EXCHANGECLIENTORDERID", 1, {},
     {}},
    {65074, "transversalkey", kNoEvent, "TransversalKey", Shape::Utf8,
     "The key a bridge threads one order through every system with, as it stated it.", {}, "altids", "TRANSVERSALKEY",
     1, {}, {}},
    {65075, "ultraderclordid", kNoEvent, "UlTraderClOrdId", Shape::Utf8,
     "A trading screen's own client order identifier, as the bridge stated it.", {}, "altids", "ULTRADERCLORDID", 0,
     {}, {}},
    {65076, "omsinstrumentid", kNoEvent, "OmsInstrumentId", Shape::Utf8,
     "The instrument an OMS bridge names, as it stated it - `dbi;CH0012214059_XSWX_CHF` - and a secaltids "
     "occurrence under the OMSINSTRUMENTID source where that source can hold it.",
     {}, {}, {}, kNoIdmap, "OMSINSTRUMENTID", {}},
    {65077, "zovazidedevodudera", kNoEvent, "ZovaziDedevodudeRa", Shape::Utf8,
     "The instrument a ULLINK bridge names under ULLINK.INSTRUMENTID, as it stated it, and a secaltids occurrence "
     "under the ZOVAZIDEDEVODUDERA source where that source can hold it.",
     "ullink.instrumentid", {}, {}, kNoIdmap, "ZOVAZIDEDEVODUDERA", {}},
}};

// Own fields that are not nullable; a tag missing from this list gives a nullable field.
constexpr std::array<std::uint32_t, 6> kRequired = {65003, 65017, 65018, 65023, 65039, 65040};
// Tags whose fields carry FIX:transient with the text "false"; the others have no such key. The
// list holds the tags of all 16 event rows plus 65026, 65027 and 65065.
constexpr std::array<std::uint32_t, 19> kTransient = {65003, 65017, 65018, 65021, 65022, 65023, 65025,
                                                      65026, 65027, 65039, 65040, 65042, 65048, 65051,
                                                      65052, 65053, 65062, 65063, 65065};

// A plain scan, which suits lists this short and lets their order be free; the size is deduced, so
// both tag lists share one function.
template <std::size_t N>
bool holds(const std::array<std::uint32_t, N>& tags, std::uint32_t tag) {
  for (std::uint32_t t : tags) {
    if (t == tag) return true;
  }
  return false;
}

// Serves the rows without an event. It returns a Result because some of these types come from
// factory calls that may fail.
Result<DataType> datatype_of(Shape shape) {
  switch (shape) {
    case Shape::Clock: return DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc());
    case Shape::Uuid: return DataType(DataTypeTag::Uuid);
    case Shape::Utf8: return DataType(DataTypeTag::Utf8String);
    case Shape::UInt64: return DataType(DataTypeTag::UInt64);
    case Shape::UuidSerie:
      // The element field is created as not nullable, so a list may be empty but is not declared
      // to hold nulls.
      return DataType::new_serie(tessmar::Field(SmallString("srcuuid"), DataType(DataTypeTag::Uuid), false));
    case Shape::State: return DataType(DataTypeTag::State);
    case Shape::Int32: return DataType(DataTypeTag::Int32);
    case Shape::Url: return DataType(DataTypeTag::Url);
    case Shape::SortedMap:
      return DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), true);
    case Shape::Isin: return DataType(DataTypeTag::IsinCode);
    case Shape::Bloomberg: return DataType(DataTypeTag::BloombergCode);
    case Shape::Mic: return DataType(DataTypeTag::MicCode);
    case Shape::Figi: return DataType(DataTypeTag::FIGICode);
  }
  // Reached only by a value outside the cases above; a new Shape left without a case would
  // silently become text.
  return DataType(DataTypeTag::Utf8String);
}

// Resolves the row's texts and type first, then attaches the metadata key by key. The first step
// that fails returns its error, and the half-built field is dropped.
Result<tessmar::Field> build_own_field(const OwnFieldDefinition& row) {
  std::string_view display = row.display;
  std::string_view description = row.description;
  Shape shape = row.shape;
  // The display name is replaced outright, the description only when the row has none:
  // currhashcode keeps its own wording, while crosshashcode takes that of event 11.
  if (row.event != kNoEvent) {
    const EventKind& event = kEventKinds[row.event];
    display = event.display;
    if (description.empty()) description = event.description;
  }
  // Event columns take the market graph's types, so both read one table.
  TM_ASSIGN_OR_RETURN(DataType dtype,
                      row.event != kNoEvent ? graph::arrow::event_datatype(row.event) : datatype_of(shape));
  // A tag above 65040 is nullable whatever kRequired says, so listing a higher tag there has no
  // effect unless this bound moves as well.
  const bool nullable = row.tag > 65040 || !holds(kRequired, row.tag);
  tessmar::Field field(SmallString(row.name), std::move(dtype), nullable);
  const std::string tag = std::to_string(row.tag);
  TM_TRY(field.set_metadata_value("FIX:tag", tag));
  TM_TRY(field.set_display(display));
  // The field is moved into the call and assigned back from its result, so nothing may read it in
  // between.
  TM_ASSIGN_OR_RETURN(field, field::with_description(std::move(field), description));
  // The map field names its own tag as its counter. The test looks at the row's shape, not at the
  // built type.
  if (shape == Shape::SortedMap) TM_TRY(field.set_metadata_value("FIX:counter", tag));
  if (!row.alias.empty()) {
    // A JSON array even for a single alias: miccode yields ["instrument[exchange]"].
    TM_TRY(field.set_metadata_value("FIX:names", "[\"" + std::string(row.alias) + "\"]"));
  }
  if (!row.codeset.empty()) TM_TRY(field.set_metadata_value("FIX:codeset", row.codeset));
  if (row.follow != kNoIdmap) {
    // The value is a JSON array with one object: omsdealeraccount gives
    // [{"map":"accountids","key":"OMSDEALERACCOUNT"}].
    std::string idmap = "[{\"map\":\"" + std::string(row.idmap_map) + "\",\"key\":\"" + std::string(row.idmap_key) + "\"";
    // The key is written only when true: parentorderid gets it, and for omsdealeraccount, with
    // follow 0, it is left out.
    if (row.follow == 1) idmap += ",\"follow\":true";
    idmap += "}]";
    TM_TRY(field.set_metadata_value("FIX:idmap", idmap));
  }
  if (!row.source.empty()) {
    const std::string column(row.name);
    const std::string source(row.source);
    // For omsinstrumentid this reads: select [{securityaltid: omsinstrumentid,
    // securityaltidsource: 'OMSINSTRUMENTID'}] as secaltids where length(omsinstrumentid) <= the
    // limit for that source. The where clause leaves out values too long for the source to hold.
    const std::string plan = "select [{securityaltid: " + column + ", securityaltidsource: '" + source +
                             "'}] as secaltids where length(" + column +
                             ") <= " + std::to_string(field::source_value_limit(source));
    const std::string doc = std::string(display) + " names an instrument under the " + source + " source";
    // Plan and doc are placed between double quotes without escaping, and the source also between
    // single quotes inside the plan, so the row's texts must contain no quotes or backslashes.
    TM_TRY(field.set_metadata_value("FIX:replacements", "[{\"plan\":\"" + plan + "\",\"doc\":\"" + doc + "\"}]"));
  }
  // The value is text, not a boolean, because metadata is stored as strings here.
  if (holds(kTransient, row.tag)) TM_TRY(field.set_metadata_value("FIX:transient", "false"));
  return field;
}

// All or nothing: one row that fails ends the loop, and its error replaces the fields built so
// far.
Result<std::vector<tessmar::Field>> build_all() {
  std::vector<tessmar::Field> fields;
  fields.reserve(kOwnFields.size());
  for (const OwnFieldDefinition& row : kOwnFields) {
    TM_ASSIGN_OR_RETURN(tessmar::Field field, build_own_field(row));
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

// Hands out shared ownership of one constant list, so callers neither copy the fields nor can
// change them through it.
Result<std::shared_ptr<const std::vector<tessmar::Field>>> crate_fields() {
  // Initialization of a local static runs once, even when several threads arrive together. A
  // failed build is remembered too, as a null pointer, and is not tried again.
  static const std::shared_ptr<const std::vector<tessmar::Field>> built = [] {
    auto fields = build_all();
    if (!fields.ok()) {
      // The underlying cause is only logged, and only once; callers receive the general error
      // below.
      TM_LOG(Error, "tessmar::fix::crated", "building FIX crate definitions: " + fields.error().display());
      return std::shared_ptr<const std::vector<tessmar::Field>>();
    }
    return std::make_shared<const std::vector<tessmar::Field>>(std::move(fields).value());
  }();
  // Turns the remembered failure into an error on each call, so no caller is given a null list.
  if (built == nullptr) {
    return Error(err::InvalidRecord{"crate", text::display::expected_got("the crate's own fields", "a build failure")});
  }
  return built;
}

// The tags are sorted and unique, so a caller may search them by bisection. The reference stays
// valid because the vector is static.
const std::vector<std::uint32_t>& fixed_tags() {
  static const std::vector<std::uint32_t> tags = [] {
    // These 31 tags stand in no numeric order; the sort below takes care of that. With the 40 own
    // fields the list can reach 71 entries.
    std::vector<std::uint32_t> out = {8,   9,   1128, 1156, 1129, 49,  56,  115, 128, 90,  91,  34,  50,  142, 57,
                                      143, 116, 144,  129,  145,  43,  97,  52,  122, 212, 213, 347, 369, 93,  89,
                                      10};
    // Own fields that fail to build, or state no readable tag, only shorten the list.
    if (auto own = crate_fields(); own.ok()) {
      // crate_fields gives all fields or none, so one row that fails to build leaves just the
      // literal tags above.
      for (const tessmar::Field& field : *own.value()) {
        // The tag is read back from the metadata rather than from kOwnFields, so the list reflects
        // what the built fields state.
        std::optional<std::string_view> stated = field.metadata().get_by_key("FIX:tag");
        if (!stated) continue;
        // Accepts a signed spelling, so that "+65003" is parsed as "65003".
        if (stated->starts_with('+')) stated->remove_prefix(1);
        if (const auto tag = catalog::parse_tag(*stated)) out.push_back(static_cast<std::uint32_t>(*tag));
      }
    }
    std::sort(out.begin(), out.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return tags;
}

// Tag 65052 gives 15, and 65054 gives 255 since it is an own field without an event. An unknown
// tag also gives 255, so the result does not tell these two apart, and it must be checked before
// it serves as an index.
std::uint8_t event_kind_of_tag(std::uint32_t tag) {
  for (const OwnFieldDefinition& row : kOwnFields) {
    if (row.tag == tag) return row.event;
  }
  return kNoEvent;
}

// Puts the number into the text, so identifier 42 is reported as "identifier 42" beside what was
// expected.
Error absent_identifier_error(StaticText expected, std::uint32_t identifier) {
  return Error::absent(expected, "identifier " + std::to_string(identifier));
}

}  // namespace tessmar::fix::crated
