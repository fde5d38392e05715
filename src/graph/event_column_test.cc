/*
 * Pins the event column tables kind by kind against lists written out by hand, so a reordered or
 * retyped column fails here. The first test checks the data types and the refusal of a kind past
 * the end; the second builds the whole field list and checks names, nullability, titles and
 * descriptions at the same index.
 */
#include "graph/event_column.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"

namespace tessmar::graph::arrow {
namespace {

// The position is the event kind, so the order must match the `EventColumn` enum; "crosscode" at
// index 9 is the name expected of kind 9.
constexpr const char* kEventNamesInOrder[] = {
    "currunix",  "creaunix",     "execunix",     "recdunix",      "exprtime", "prevunix", "snapunix", "curruuid",
    "crossuuid", "crosscode",    "currhashcode", "crosshashcode", "prevuuid", "seqnum",   "srcuuids", "state"};

TEST(EventDatatypeTest, EveryKindHasItsColumnType) {
  const DataType clock = *DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc());
  const DataType uuid(DataTypeTag::Uuid);
  const DataType uint64(DataTypeTag::UInt64);
  const DataType expected[kEventKindCount] = {
      clock, clock, clock, clock, clock, clock, clock, uuid, uuid, DataType(DataTypeTag::Utf8String), uint64, uint64,
      uuid, uint64, DataType::new_serie(Field(SmallString("srcuuid"), uuid, false)), DataType(DataTypeTag::State)};
  for (std::uint8_t kind = 0; kind < kEventKindCount; ++kind) {
    const auto dtype = event_datatype(kind);
    ASSERT_TRUE(dtype.ok()) << int(kind);
    EXPECT_EQ(*dtype, expected[kind]) << int(kind);
  }
  // Asked on its own besides the equality above, so a nullable serie item is reported as such.
  EXPECT_FALSE(event_datatype(14)->item().nullable());
  // Sixteen is the first value past the last kind, 15, so it probes the bound itself.
  const auto refused = event_datatype(16);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("expected an event kind from 0 to 15, got 16"), std::string::npos)
      << refused.error().display();
}

TEST(EventColumnTest, FieldsCarryTitlesDescriptionsAndNullability) {
  const auto fields = event_column_fields();
  ASSERT_TRUE(fields.ok()) << fields.error().display();
  ASSERT_EQ(fields->size(), kEventKindCount);
  // Columns outside this set are expected to be nullable; `state`, for one, may be null.
  const std::set<std::string> required{"currunix", "curruuid", "crossuuid", "currhashcode", "crosshashcode"};
  for (std::uint8_t kind = 0; kind < kEventKindCount; ++kind) {
    const Field& field = (*fields)[kind];
    const std::string name(field.name());
    EXPECT_EQ(name, kEventNamesInOrder[kind]);
    EXPECT_EQ(field.dtype(), *event_datatype(kind)) << name;
    EXPECT_EQ(field.nullable(), !required.contains(name)) << name;
    // The title is the name in mixed case.
    const std::string title(field.display_name().value_or(""));
    // Asserted before the loop, which indexes the title by the name's length.
    ASSERT_EQ(title.size(), name.size()) << name;
    for (std::size_t i = 0; i < name.size(); ++i) EXPECT_EQ(std::tolower(title[i]), name[i]) << title;
    ASSERT_TRUE(field.description().has_value()) << name;
    // An extra metadata entry beside the title and the description fails here.
    EXPECT_EQ(field.metadata_map().size(), 2u) << name;
  }
  EXPECT_EQ((*fields)[0].description(),
            std::optional<std::string_view>("When the event happened: the settled instant, UTC."));
  EXPECT_EQ((*fields)[14].description(),
            std::optional<std::string_view>("The sorted unique identities of the elements this event was read from: "
                                            "provenance, never its chain - no walk moves it."));
  EXPECT_EQ((*fields)[14].dtype().item().name(), "srcuuid");
}

}  // namespace
}  // namespace tessmar::graph::arrow
