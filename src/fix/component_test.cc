/*
 * Checks the naming rules of repeating groups at three levels: the singular and plural spelling
 * rules, the built-in table with its lookup, and group_names, which combines them. Each test walks
 * a local table of inputs and expected texts, so a new rule is covered by adding a row. The table
 * test also visits every built-in row to prove properties the lookup and the callers' keys depend
 * on. The tests share no state.
 */
#include "fix/component.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "field/field.h"
#include "fix/component_table.h"

namespace tessmar::fix::component {
namespace {

// Folds on its own because the one in the implementation has internal linkage; the table is
// thereby checked against a separate computation.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

TEST(ComponentNamesTest, SingularAndPlural) {
  // Pairs that sit on rule borders: "Ties" is too short for the "ies" rule, "IDS" ends in a
  // capital and stays, "VERTICES" is caught by the Latin rule despite its capitals, and "s" leaves
  // nothing.
  const struct {
    std::string_view name;
    std::string_view single;
  } cases[] = {
      {"Parties", "Party"},     {"Classes", "Class"}, {"Boxes", "Box"},         {"Branches", "Branch"},
      {"Wishes", "Wish"},       {"Buzzes", "Buzz"},   {"Status", "Status"},     {"Basis", "Basis"},
      {"Series", "Series"},     {"Species", "Species"}, {"News", "News"},       {"Ties", "Tie"},
      {"SubMatrices", "SubMatrix"}, {"indices", "index"}, {"Appendices", "Appendix"}, {"VERTICES", "Vertex"},
      {"IDS", "IDS"},           {"s", ""},            {"", ""},                 {"Fills", "Fill"},
      {"Notes", "Note"},        {"Addresses", "Address"}, {"Hop", "Hop"},
  };
  for (const auto& c : cases) EXPECT_EQ(singular(c.name), c.single) << c.name;

  // "NestedParties2" shows that trailing digits are set aside, and "LinesOfText" is a collection
  // although its last letter is no "s".
  for (std::string_view plural : {"Parties", "NestedParties2", "Fills", "LinesOfText", "Addresses"}) {
    EXPECT_TRUE(is_plural_name(plural)) << plural;
  }
  // "LinesOftext" differs from the plural case above only in the letter after "sOf", which must be
  // a capital.
  for (std::string_view single : {"Hop", "SideTrdRegTS", "PositionQty", "Class", "Series", "News", "LinesOftext", ""}) {
    EXPECT_FALSE(looks_plural(single)) << single;
  }
}

TEST(ComponentNamesTest, BuiltinTableRowsAndLookup) {
  // Rows chosen for irregular results: the group name may keep its "Grp" or drop it, and the
  // folded item name may carry an extra "component".
  const struct {
    std::string_view key;
    std::array<std::string_view, 4> names;
  } rows[] = {
      {"hopgrp", {"hops", "Hops", "hop", "Hop"}},
      {"parties", {"parties", "Parties", "party", "Party"}},
      {"allocgrp", {"allocgrp", "AllocGrp", "alloc", "Alloc"}},
      {"mdreqgrp", {"mdentrytypes", "MDEntryTypes", "mdreq", "MDReq"}},
      {"msgtypegrp", {"msgtypes", "MsgTypes", "msgtypecomponent", "MsgType"}},
      {"sidetrdregts", {"sidetrdregts", "SideTrdRegTS", "sidetrdregtscomponent", "SideTrdRegTS"}},
      {"secaltidgrp", {"secaltids", "SecAltIDs", "secaltid", "SecAltID"}},
      {"trdgsesgrp", {"trdgses", "TrdgSes", "trdgse", "TrdgSe"}},
      {"nestedparties2", {"nestedparties2", "NestedParties2", "nestedparty2", "NestedParty2"}},
      {"quotcxlentriesgrp", {"quotcxlentries", "QuotCxlEntries", "quotcxlentry", "QuotCxlEntry"}},
      {"positionqty", {"positionqty", "PositionQty", "positionqtycomponent", "PositionQty"}},
      {"legpaymentstreamnondeliverablefixingdatesbusinesscentergrp",
       {"legpaymentstreamnondeliverablefixingdatebusinesscenters",
        "LegPaymentStreamNonDeliverableFixingDateBusinessCenters",
        "legpaymentstreamnondeliverablefixingdatesbusinesscentercomponent",
        "LegPaymentStreamNonDeliverableFixingDatesBusinessCenter"}},
      {"underlyingpaymentstreamnondeliverablefixingdatesbusinesscentergrp",
       {"underlyingpaymentstreamnondeliverablefixingdatesbizcenters",
        "UnderlyingPaymentStreamNonDeliverableFixingDatesBizCenters",
        "underlyingpaymentstreamnondeliverablefixingdatesbusinesscentercomponent",
        "UnderlyingPaymentStreamNonDeliverableFixingDatesBusinessCenter"}},
  };
  for (const auto& row : rows) {
    const auto found = builtin_group_names(row.key);
    // Stops the test on a miss, since the lines below dereference the result.
    ASSERT_TRUE(found) << row.key;
    EXPECT_EQ(found->group_key, row.names[0]);
    EXPECT_EQ(found->group_name, row.names[1]);
    EXPECT_EQ(found->item_key, row.names[2]);
    EXPECT_EQ(found->item_name, row.names[3]);
  }
  // "HopGrp" fails because the lookup does not fold its argument, and "hopgrp " because it does
  // not trim; the other three are shorter than the minimum of 6.
  for (std::string_view miss : {"HopGrp", "hops", "hopgrp ", "", "x"}) EXPECT_FALSE(builtin_group_names(miss)) << miss;

  // Every row answers itself; keys and the display and folded names stay distinct.
  std::set<std::string_view> keys, groups, entries, folded;
  // Counts the rows whose folded item name carries the "component" suffix.
  std::size_t marked = 0;
  for (const BuiltinGroupRow& row : kBuiltinGroupTable) {
    // Looking up each key also proves the sort order: with rows out of order, the binary search
    // would miss at least one of them.
    const auto found = builtin_group_names(row.key);
    ASSERT_TRUE(found) << row.key;
    EXPECT_EQ(found->group_name, row.group_display);
    EXPECT_GE(row.key.size(), kBuiltinKeyMin);
    EXPECT_LE(row.key.size(), kBuiltinKeyMax);
    EXPECT_EQ(lower(row.key), row.key);
    EXPECT_EQ(lower(row.group_display), row.group_folded);
    const std::string entry = lower(row.entry_display);
    // The suffix can keep an item key apart from a group key: "positionqty" names the group, so
    // its item is folded to "positionqtycomponent".
    EXPECT_TRUE(row.entry_folded == entry || row.entry_folded == entry + "component") << row.key;
    marked += row.entry_folded != entry;
    keys.insert(row.key);
    groups.insert(row.group_display);
    entries.insert(row.entry_display);
    folded.insert(row.group_folded);
    folded.insert(row.entry_folded);
  }
  // A set drops duplicates, so a size equal to the row count means that no value repeats.
  EXPECT_EQ(keys.size(), kBuiltinGroupRows);
  EXPECT_EQ(groups.size(), kBuiltinGroupRows);
  EXPECT_EQ(entries.size(), kBuiltinGroupRows);
  // Group and item keys go into one set, so 580 rows must give 1160 entries; a group key equal to
  // some item key would also show here.
  EXPECT_EQ(folded.size(), 2 * kBuiltinGroupRows);
  // Pins the number of suffixed rows, so a change to the table's suffixes that alters the count
  // has to be made here too.
  EXPECT_EQ(marked, 221u);
}

// Builds the Int32 column a group is named from, with a display name only where the case needs
// one.
Field counter(std::string_view name, std::optional<std::string_view> display = {}) {
  Field field(SmallString(name), DataType(DataTypeTag::Int32), true);
  // EXPECT is used because the ASSERT macros return void and cannot stand in a function that
  // returns a value.
  if (display) EXPECT_TRUE(field.set_display(*display).ok());
  return field;
}

TEST(ComponentNamesTest, GroupNamesOfCountersAndExplicitNames) {
  // The first rows have no explicit name and exercise the column's name, with "NoFills" showing
  // that a display name wins over the field name "x". The later ones set an explicit name against
  // the column: "WidgetGrp" gives "Widgets" beside "NoWidgets", but stays "WidgetGrp" beside
  // "NoWidget".
  const struct {
    Field group;
    // Unset and empty must give the same names, as the last row shows.
    std::optional<std::string_view> explicit_name;
    GroupNames names;
  } cases[] = {
      {counter("NoPartyIDs"), {}, {"parties", "Parties", "party", "Party"}},
      {counter("NoNestedPartyIDs"), {}, {"nestedparties", "NestedParties", "nestedparty", "NestedParty"}},
      {counter("NoNestedPartyIDs2"), {}, {"nestedparties2", "NestedParties2", "nestedparty2", "NestedParty2"}},
      {counter("NoInstrAttrib"), {}, {"instrattribgrp", "InstrAttribGrp", "instrattrib", "InstrAttrib"}},
      {counter("NoSecurityAltID"), {}, {"secaltids", "SecAltIDs", "secaltid", "SecAltID"}},
      {counter("NoHops"), {}, {"hops", "Hops", "hop", "Hop"}},
      {counter("LegStuff"), {}, {"legstuffgrp", "LegStuffGrp", "legstuff", "LegStuff"}},
      {counter("x", "NoFills"), {}, {"fills", "Fills", "fill", "Fill"}},
      // An explicit name the table knows answers its row whole.
      {counter("NoHops"), "HopGrp", {"hops", "Hops", "hop", "Hop"}},
      {counter("NoLegs"), "SecAltIDGrp", {"secaltids", "SecAltIDs", "secaltid", "SecAltID"}},
      {counter("NoThings"), "ThingsGrp", {"things", "Things", "thing", "Thing"}},
      {counter("NoWidgets"), "WidgetGrp", {"widgets", "Widgets", "widget", "Widget"}},
      {counter("NoWidget"), "WidgetGrp", {"widgetgrp", "WidgetGrp", "widget", "Widget"}},
      {counter("NoWidget"), "Gadget", {"gadget", "Gadget", "gadget", "Gadget"}},
      {counter("NoWidget"), "", {"widgetgrp", "WidgetGrp", "widget", "Widget"}},
  };
  for (const auto& c : cases) {
    // Compares all four names at once through the defaulted equality of GroupNames.
    EXPECT_EQ(group_names(c.group, c.explicit_name), c.names)
        << c.group.name() << " / " << c.explicit_name.value_or("-");
  }
}

}  // namespace
}  // namespace tessmar::fix::component
