// The market graph's event columns: the sixteen clocks and identities of an
// event, with their data types, display titles and descriptions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"

namespace tessmar::graph::arrow {

/// The number of event kinds.
inline constexpr std::uint8_t kEventKindCount = 16;

/// The data type of an event column: datetime64 (nanoseconds, UTC) for kinds 0
/// to 6, uuid for 7, 8 and 12, utf8 for 9, uint64 for 10, 11 and 13, a serie
/// of non-null uuid items named `srcuuid` for 14, the state code type for 15.
/// Any other kind is the invalid-record error at "event kind".
Result<DataType> event_datatype(std::uint8_t kind);

/// The event columns in their written order; the value is the event kind.
enum class EventColumn : std::uint8_t {
  CurrUnix,
  CreaUnix,
  ExecUnix,
  RecdUnix,
  ExprTime,
  PrevUnix,
  SnapUnix,
  CurrUuid,
  CrossUuid,
  CrossCode,
  CurrHashCode,
  CrossHashCode,
  PrevUuid,
  SeqNum,
  SrcUuids,
  State,
};

/// Every event column, in order.
inline constexpr std::array<EventColumn, kEventKindCount> kEventColumns = [] {
  std::array<EventColumn, kEventKindCount> all{};
  for (std::uint8_t i = 0; i < kEventKindCount; ++i) all[i] = static_cast<EventColumn>(i);
  return all;
}();

/// The event columns a book side carries: its element facts without clocks
/// or state.
inline constexpr std::array<EventColumn, 6> kSideElementColumns{EventColumn::CurrUuid,     EventColumn::CrossUuid,
                                                                EventColumn::CrossCode,    EventColumn::CurrHashCode,
                                                                EventColumn::CrossHashCode, EventColumn::SrcUuids};

/// The column name ("currunix").
std::string_view event_column_name(EventColumn column);
/// The display title: the name in mixed case ("CurrUnix").
std::string_view event_column_title(EventColumn column);
/// The description written beside the title.
std::string_view event_column_description(EventColumn column);
/// Whether the column may be null: all but `currunix`, `curruuid`,
/// `crossuuid`, `currhashcode` and `crosshashcode`.
bool event_column_nullable(EventColumn column);

/// The column's data type, as `event_datatype` gives it for its kind.
DataType event_column_datatype(EventColumn column);
/// The column's field with its title and description.
Result<Field> event_column_field(EventColumn column);
/// The 16 fields in order, or the first failure.
Result<std::vector<Field>> event_column_fields();

}  // namespace tessmar::graph::arrow
