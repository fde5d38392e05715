/*
 * Describes the event columns of the graph's Arrow tables: their names, titles, descriptions,
 * nullability and data types. A column's enumeration value serves both as its row in the constant
 * table and as the kind number `event_datatype` switches on, so the enumeration, the table and the
 * switch must keep the same order. `event_column_field` joins the two sources into one field, and
 * `event_column_fields` does so for the whole list.
 */
#include "graph/event_column.h"

#include <array>
#include <string>
#include <string_view>

#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "text/display.h"

namespace tessmar::graph::arrow {

namespace {

struct EventColumnRow {
  std::string_view name;
  std::string_view title;
  bool nullable;
  std::string_view description;
};

// Rows are found by position and nothing compares a row's name with its enumerator, so a new
// column needs its row at the matching index. Too many rows fail to compile, but too few leave
// empty rows at the end that are not nullable.
constexpr std::array<EventColumnRow, kEventKindCount> kEventColumnRows{{
    {"currunix", "CurrUnix", false, "When the event happened: the settled instant, UTC."},
    {"creaunix", "CreaUnix", true,
     "When the event was created, where that is known; the earliest its chain knows once followed."},
    {"execunix", "ExecUnix", true,
     "The latest execution clock this lifecycle reached as of this event; an execution dates itself, following "
     "carries it, and duplicate statements keep their earliest observation."},
    {"recdunix", "RecdUnix", true,
     "When this event was recorded, where that is known; the earliest its statements know."},
    {"exprtime", "ExprTime", true,
     "When the event stops being good, where it does; the latest its chain knows once followed."},
    {"prevunix", "PrevUnix", true, "When the event this one follows happened, where it follows one."},
    {"snapunix", "SnapUnix", true,
     "The grid instant a walk read this event as the snapshot of; empty on every row no snapshot was taken of."},
    {"curruuid", "CurrUuid", false,
     "The event's identity: UUIDv7 ordered by millisecond and sequence, with a content payload seeded by its "
     "cross hash."},
    {"crossuuid", "CrossUuid", false,
     "The identity every event of one chain shares, derived from the code they share; the event's own where it "
     "names none."},
    {"crosscode", "CrossCode", true,
     "The code every event of one chain shares, as the event spells it; empty where none."},
    {"currhashcode", "CurrHashCode", false, "The XXH3-64 of what the event states."},
    {"crosshashcode", "CrossHashCode", false, "The XXH3-64 of the cross code; zero where the event names none."},
    {"prevuuid", "PrevUuid", true, "The identity of the event this one follows, where it follows one."},
    {"seqnum", "SeqNum", true, "The event's place in its chain: how many came before it."},
    {"srcuuids", "SrcUuids", true,
     "The sorted unique identities of the elements this event was read from: provenance, never its chain - no "
     "walk moves it."},
    {"state", "State", true,
     "The state the event reached, ranked so it sorts by lifecycle; 00UNKNOWN where nothing states one, the "
     "furthest its chain knows once followed."},
}};

// The index is not checked: a value cast from outside the enumeration would read past the table.
const EventColumnRow& event_row(EventColumn column) { return kEventColumnRows[static_cast<std::size_t>(column)]; }

}  // namespace

// The views returned here and by the title and description accessors point at string literals, so
// they stay valid for the whole program.
std::string_view event_column_name(EventColumn column) { return event_row(column).name; }
std::string_view event_column_title(EventColumn column) { return event_row(column).title; }
std::string_view event_column_description(EventColumn column) { return event_row(column).description; }
bool event_column_nullable(EventColumn column) { return event_row(column).nullable; }

DataType event_column_datatype(EventColumn column) {
  // Every member of the enumeration is a kind `event_datatype` answers.
  return event_datatype(static_cast<std::uint8_t>(column)).value();
}

// Name, type and nullability go in at construction; title and description are set afterwards
// through calls that can fail, hence the `Result`.
Result<Field> event_column_field(EventColumn column) {
  Field field(SmallString(event_column_name(column)), event_column_datatype(column), event_column_nullable(column));
  TM_TRY(field.set_display(event_column_title(column)));
  TM_TRY(field.set_description(event_column_description(column)));
  return field;
}

// The fields come out in the order of `kEventColumns`; the first one that cannot be built ends the
// loop with its error.
Result<std::vector<Field>> event_column_fields() {
  std::vector<Field> fields;
  fields.reserve(kEventKindCount);
  for (const EventColumn column : kEventColumns) {
    TM_ASSIGN_OR_RETURN(Field field, event_column_field(column));
    fields.push_back(std::move(field));
  }
  return fields;
}

// Takes a raw number, so unlike the accessors above it has to answer values outside the
// enumeration. The cases are grouped by type and not by position: 0 to 6 are the instants, 7, 8
// and 12 the single identities, 10, 11 and 13 the two hashes and the sequence number.
Result<DataType> event_datatype(std::uint8_t kind) {
  switch (kind) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
      return DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc());
    case 7: case 8: case 12:
      return DataType(DataTypeTag::Uuid);
    case 9:
      return DataType(DataTypeTag::Utf8String);
    case 10: case 11: case 13:
      return DataType(DataTypeTag::UInt64);
    case 14:
      // A list whose items are never null, although the `srcuuids` column itself may be; the item
      // field has the singular name.
      return DataType::new_serie(Field(SmallString("srcuuid"), DataType(DataTypeTag::Uuid), false));
    case 15:
      return DataType(DataTypeTag::State);
    default:
      // Reached from 16 upwards. `std::to_string` widens the byte to an int, so the message shows
      // its digits and not a character.
      return Error(err::InvalidRecord{"event kind", text::display::expected_got("an event kind from 0 to 15",
                                                                                std::to_string(kind))});
  }
}

}  // namespace tessmar::graph::arrow
