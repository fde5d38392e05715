/*
 * Pins the layout of the fixed message root and of the root that carries a capture's columns in
 * front of it. Small helpers build fields with raw metadata; most root tests file them in a fresh
 * registry or hand them straight to the function, then compare column names, order and
 * nullability. The expected lists are spelled out in full, so changing a tag table or an own
 * definition means updating the counts and names here.
 */
#include "fix/fixed_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "field/field.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::schema {
namespace {

// Puts the entries straight into the metadata without the setters' checks, which lets the plan
// test hold texts such as "0x10" under "FIX:counter".
tessmar::Field make(std::string_view name, DataType dtype, std::vector<std::pair<std::string, std::string>> entries,
                    bool nullable = true) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString(name), std::move(dtype), nullable, std::move(m));
}

// The tag is added to whatever entries the caller passes, so a case states only what is special
// about it, such as a display or an alias.
tessmar::Field scalar(std::string_view name, std::uint32_t tag, bool nullable = true,
                      std::vector<std::pair<std::string, std::string>> entries = {}) {
  entries.emplace_back("FIX:tag", std::to_string(tag));
  return make(name, DataType(DataTypeTag::Utf8String), std::move(entries), nullable);
}

// An Int32 column, as fits a count, while scalar above gives text.
tessmar::Field counter(std::string_view name, std::uint32_t tag) {
  return make(name, DataType(DataTypeTag::Int32), {{"FIX:tag", std::to_string(tag)}});
}

std::vector<std::string> names_of(const tessmar::Field& root) {
  std::vector<std::string> names;
  for (const tessmar::Field& column : root.dtype().children()) names.emplace_back(column.name());
  return names;
}

// Matches the exact name, unlike the loose matching under test, so a column in another spelling is
// not found. The pointer leads into the root's children and must not outlive the root.
const tessmar::Field* column(const tessmar::Field& root, std::string_view name) {
  for (const tessmar::Field& child : root.dtype().children()) {
    if (child.name() == name) return &child;
  }
  return nullptr;
}

// Checks the merged list by its length, its ends and the index at which each table's new tags
// begin. 127 is the 125 distinct tags of the static tables plus the 2 closing ones.
TEST(FixedRootTagsTest, OrderedWithoutRepeats) {
  const std::vector<std::uint32_t> tags = fixed_root_tags();
  ASSERT_EQ(tags.size(), 127u);
  EXPECT_EQ(std::set<std::uint32_t>(tags.begin(), tags.end()).size(), tags.size());
  EXPECT_EQ(std::vector<std::uint32_t>(tags.begin(), tags.begin() + 3), (std::vector<std::uint32_t>{65003, 65062, 65063}));
  // 10 ends the trailer table and the closing pair follows directly, which shows that no own
  // definition added a tag between them.
  EXPECT_EQ(std::vector<std::uint32_t>(tags.end() - 3, tags.end()), (std::vector<std::uint32_t>{10, 65049, 65027}));
  // Where each table starts: the tables before it add 15, 8, 14, 18, 12, 26,
  // 9, 4 and 16 new tags; the consumer table and the own tags add none.
  const struct {
    std::uint32_t tag;
    std::size_t at;
  } starts[] = {{52, 7}, {65039, 15}, {8, 23}, {55, 37}, {1, 55}, {54, 67}, {65052, 93}, {453, 102}, {9, 106},
                {93, 122}};
  // The header table is found by 9 at index 106 and not by its first tag 8, which the message
  // table already placed at 23. The trailer starts at 122, that is 106 + 16, as the consumer table
  // adds nothing.
  for (const auto& start : starts) {
    EXPECT_EQ(tags[start.at], start.tag) << start.at;
  }
  // 65068 and 65077 are the two ends of the held-back range, so a bound moved inwards by one would
  // show here if those tags are defined.
  for (std::uint32_t left_out : {65026u, 65068u, 65077u}) {
    EXPECT_EQ(std::count(tags.begin(), tags.end(), left_out), 0) << left_out;
  }
}

// A fresh registry defines few of the 127 tags, so the root shrinks to 32 columns: the rest are
// skipped without an error. The names follow the tag order, with 65049 and 65027 giving "metadata"
// and "nofixentries" just before the residual column.
TEST(FixedRootTest, FreshRegistryHoldsTheOwnColumnsAndTheClocks) {
  const FixRegistry registry = FixRegistry::fresh();
  const auto root = catalog::build_fixed_root(registry, fixed_root_tags(), "fixmsg");
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_EQ(root->name(), "fixmsg");
  EXPECT_FALSE(root->nullable());
  EXPECT_TRUE(root->metadata().entries().empty());
  const std::vector<std::string> expected = {
      "currunix",    "execunix",      "recdunix",     "creaunix",      "prevunix",       "snapunix",
      "exprtime",    "sendingtime",   "transacttime", "curruuid",      "crossuuid",      "crosscode",
      "currhashcode", "crosshashcode", "prevuuid",    "seqnum",        "srcuuids",       "msgcat",
      "msgpluginid", "msgoriginator", "msgctxid",     "msgsessionid",  "msgsesseventid", "conversationid",
      "isincode",    "bloombergcode", "figicode",     "miccode",       "state",          "metadata",
      "nofixentries", "fixentries"};
  EXPECT_EQ(names_of(*root), expected);
  // Gathers the non-null columns as a set, because their order is already checked above. Six names
  // are expected and not seven: tag 8 is settled too, but a fresh registry has no definition for
  // it.
  std::set<std::string> settled;
  for (const tessmar::Field& child : root->dtype().children()) {
    if (!child.nullable()) settled.emplace(child.name());
    EXPECT_TRUE(child.display_name().has_value()) << child.name();
  }
  EXPECT_EQ(settled, (std::set<std::string>{"currunix", "creaunix", "currhashcode", "crosshashcode", "curruuid",
                                            "crossuuid"}));
  // The same registry under another name differs only in the name.
  auto fix = catalog::build_fixed_root(registry, fixed_root_tags(), "fix");
  ASSERT_TRUE(fix.ok());
  EXPECT_EQ(fix->dtype(), root->dtype());
  // Renaming one root must make it equal to the other, which covers nullability and metadata
  // besides the type compared before.
  EXPECT_EQ(std::move(*fix).with_name(SmallString("fixmsg")), *root);
}

// Fills the registry with definitions that conflict with the fixed row on purpose, then checks
// which side wins: nullability comes from the row, a stated display from the definition, and a
// clashing name goes to the earlier column.
TEST(FixedRootTest, RegistryDefinitionsTakeTheirPlaces) {
  FixRegistry registry = FixRegistry::fresh();
  // Tag 8 defined nullable and 35 non-nullable: the fixed row decides both.
  ASSERT_TRUE(registry::insert(registry, scalar("beginstring", 8, true)).ok());
  ASSERT_TRUE(registry::insert(registry, scalar("msgtype", 35, false, {{"display", "MsgType"}})).ok());
  // A group claiming a name a column took first: dropped.
  ASSERT_TRUE(registry::insert(registry, counter("NoLate", 122)).ok());
  tessmar::Field late("item", DataType::struct_unchecked({scalar("LateID", 449)}), false);
  // The group is filed under counter 122, whose tag comes right after 52 in the clocks.
  // "sendingtime" is therefore already taken when "Send_Ing-Time" arrives, and the two names match
  // loosely.
  const auto filed =
      registry::insert(registry, make("Send_Ing-Time", DataType::new_serie(std::move(late)), {{"FIX:counter", "122"}}));
  ASSERT_TRUE(filed.ok()) << filed.error().display();
  ASSERT_TRUE(registry::insert(registry, counter("NoPartyIDs", 453)).ok());
  tessmar::Field item("item", DataType::struct_unchecked({scalar("PartyID", 448)}), false);
  ASSERT_TRUE(registry::insert(registry, make("Parties", DataType::new_serie(std::move(item)), {{"FIX:counter", "453"}}))
                  .ok());

  const auto root = catalog::build_fixed_root(registry, fixed_root_tags(), "fix");
  ASSERT_TRUE(root.ok()) << root.error().display();
  const std::vector<std::string> names = names_of(*root);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Send_Ing-Time"), 0);
  const tessmar::Field* begin = column(*root, "beginstring");
  const tessmar::Field* msgtype = column(*root, "msgtype");
  ASSERT_TRUE(begin != nullptr && msgtype != nullptr);
  EXPECT_FALSE(begin->nullable());
  // The definition states no display, so the column takes its own name as one. "MsgType" below is
  // stated by the definition and is kept.
  EXPECT_EQ(begin->display_name(), "beginstring");
  EXPECT_TRUE(msgtype->nullable());
  EXPECT_EQ(msgtype->display_name(), "MsgType");
  EXPECT_EQ(names[names.size() - 1], "fixentries");
  // Tag 8 follows the identities; a counter tag gives its scalar, then its group.
  const auto begins = std::find(names.begin(), names.end(), "beginstring");
  ASSERT_NE(begins, names.begin());
  // "srcuuids" is the last identity column, and tag 8 opens the message table that follows it.
  EXPECT_EQ(*(begins - 1), "srcuuids");
  EXPECT_EQ(*(begins + 1), "msgtype");
  // Losing the group does not cost the counter its column: "NoLate" still stands at the place of
  // tag 122.
  EXPECT_EQ(*(std::find(names.begin(), names.end(), "sendingtime") + 1), "NoLate");
  const auto counter = std::find(names.begin(), names.end(), "NoPartyIDs");
  ASSERT_NE(counter, names.end());
  EXPECT_EQ(*(counter + 1), "Parties");
  EXPECT_TRUE(column(*root, "Parties")->nullable());
}

// Follows the nesting from the serie's item down to the third level, where the list of entries
// turns into text. At the first two levels that list is non-null, at the last it is nullable.
TEST(FixedRootTest, ResidualColumnNestsThreeLevels) {
  const auto entries = fixentries_field();
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries->nullable());
  EXPECT_EQ(entries->display_name(), "FixEntries");
  EXPECT_EQ(entries->metadata().get_by_key("FIX:counter"), "65027");
  const tessmar::Field* entry = &entries->dtype().item();
  for (int depth = 1; depth <= 3; ++depth) {
    ASSERT_EQ(entry->kind(), DataTypeTag::Struct) << depth;
    EXPECT_FALSE(entry->nullable());
    const auto children = entry->dtype().children();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].name(), "tag");
    EXPECT_EQ(children[0].kind(), DataTypeTag::Int32);
    EXPECT_FALSE(children[1].nullable());
    EXPECT_TRUE(children[2].nullable());
    if (depth < 3) {
      EXPECT_FALSE(children[3].nullable());
      // Steps into the entry of the next level. The pointer leads into entries, which lives until
      // the end of the test.
      entry = &children[3].dtype().item();
    } else {
      EXPECT_EQ(children[3].kind(), DataTypeTag::Utf8String);
      EXPECT_TRUE(children[3].nullable());
    }
  }
  // One below and one above the allowed depths.
  EXPECT_FALSE(fixentry_field(0).ok());
  EXPECT_FALSE(fixentry_field(4).ok());
}

// Runs the plan directly on hand-made roots, since build_fixed_root would return its error without
// showing the entries. The first case is the valid one, and its plan is compared in full after the
// loop.
TEST(FixedRootTest, ColumnPlanChecksTagsAndCounters) {
  const FixRegistry registry = FixRegistry::fresh();
  const auto residual = fixentries_field();
  ASSERT_TRUE(residual.ok());
  const struct {
    std::vector<tessmar::Field> children;
    std::string answer;
  } cases[] = {
      {{scalar("a", 55), scalar("b", 55), scalar("c", 44, true, {{"FIX:alias", "a"}}), scalar("d", 44), *residual},
       "ok"},
      {{make("a", DataType(DataTypeTag::Int32), {{"FIX:counter", "0x10"}})},
       "invalid metadata value for \"FIX:counter\": expected a FIX tag, a decimal integer from 1 to 2147483647, got "
       "\"0x10\""},
      {{make("a", DataType(DataTypeTag::Int32), {{"FIX:tag", "-3"}})},
       "invalid metadata value for \"FIX:tag\": expected a FIX tag, a decimal integer from 1 to 2147483647, got "
       "\"-3\""},
  };
  for (const auto& c : cases) {
    // The unchecked constructor takes the children as they are, so that a refusal comes from the
    // plan and not from the Struct.
    const tessmar::Field root("r", DataType::struct_unchecked(c.children), false);
    const auto plan = root_column_plan(root, registry);
    EXPECT_EQ(plan.ok() ? "ok" : plan.error().display(), c.answer);
  }
  // Builds the first case again, because the loop keeps no plan. Reordering the cases would break
  // the comparison below.
  const tessmar::Field root("r", DataType::struct_unchecked(cases[0].children), false);
  const auto plan = root_column_plan(root, registry);
  ASSERT_TRUE(plan.ok());
  const std::vector<ColumnPlanEntry> expected = {
      {1, 55, 0, 0, 0, 1}, {1, 55, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}, {1, 44, 0, 0, 0, 0}, {0, 0, 1, 65027, 1, 0}};
  // The entries follow the children one for one. "a" and "b" share tag 55 and are marked alike in
  // the last number; "c" has an alias and gets an entry of zeros, so "d" stands alone with 44. The
  // residual column has no tag and shows its counter 65027 instead.
  EXPECT_EQ(**plan, expected);
  // A text field has no columns to plan and is refused with a message that names the expected
  // kind.
  const auto text = root_column_plan(scalar("x", 1), registry);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().display().find("expected a Struct field"), std::string::npos) << text.error().display();
}

// Goes through the checked Struct constructor, so the children given here must have distinct
// names. Carriers that break this rule are built with struct_unchecked instead.
tessmar::Field record(std::string_view name, std::vector<tessmar::Field> children, bool nullable = false) {
  return tessmar::Field(SmallString(name), DataType::new_struct(std::move(children)).value(), nullable);
}

// The capture has five columns, of which four are carried: "MsgCtxId" matches the root's
// "msgctxid" loosely and is left out, even though it is spelled differently.
TEST(CarryingRootTest, CarriedColumnsLeadNullableAndMatchingNamesGiveWay) {
  const auto fixed = catalog::build_fixed_root(FixRegistry::fresh(), fixed_root_tags(), "fix");
  ASSERT_TRUE(fixed.ok()) << fixed.error().display();
  const tessmar::Field utf8("x", DataType(DataTypeTag::Utf8String), false);
  const tessmar::Field capture = record(
      "capture", {std::move(tessmar::Field(utf8)).with_name(SmallString("sourceurl")),
                  tessmar::Field("row", DataType(DataTypeTag::Int64), false),
                  std::move(tessmar::Field(utf8)).with_name(SmallString("body")),
                  tessmar::Field("mtime", DataType(DataTypeTag::Int64), true),
                  std::move(tessmar::Field(utf8)).with_name(SmallString("MsgCtxId"))});
  EXPECT_EQ(carried_columns(capture, *fixed), (std::vector<std::size_t>{0, 1, 2, 3}));
  const auto root = batch::carrying_root(capture, *fixed);
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_EQ(root->name(), "fix");
  EXPECT_FALSE(root->nullable());
  const std::span<const tessmar::Field> children = root->dtype().children();
  const std::span<const tessmar::Field> read = fixed->dtype().children();
  // Four carried columns come first, so child 4 + n of the new root is child n of the fixed root.
  ASSERT_EQ(children.size(), 4 + read.size());
  for (std::size_t at = 0; at < 4; ++at) {
    EXPECT_TRUE(children[at].nullable()) << children[at].name();
    // Apart from being made nullable, a carried column must equal its declaration. "mtime" was
    // nullable to begin with, the other three were not.
    tessmar::Field declared = capture.dtype().children()[at];
    declared.set_nullable(true);
    EXPECT_EQ(children[at], declared);
  }
  // The FIX columns follow unchanged, the settled ones still non-null.
  for (std::size_t at = 0; at < read.size(); ++at) EXPECT_EQ(children[4 + at], read[at]) << read[at].name();
  const std::vector<std::string> names = names_of(*root);
  // The FIX column remains as the single one of that name.
  EXPECT_EQ(std::count(names.begin(), names.end(), "msgctxid"), 1);
}

// Covers the edges of both arguments: a carrier with nothing left to carry, and sides that are not
// Structs and so count as having no columns.
TEST(CarryingRootTest, RootsThatAreNotStructs) {
  const tessmar::Field read = record("fix", {scalar("msgtype", 35, false), scalar("symbol", 55)});
  const tessmar::Field carrier = record("capture", {scalar("row", 65070, false), scalar("MsgType", 35)});
  const tessmar::Field text("line", DataType(DataTypeTag::Utf8String), false);
  const struct {
    const char* label;
    tessmar::Field carrier;
    tessmar::Field read;
    std::vector<std::string> names;
  } cases[] = {
      {"every carried name taken", record("c", {scalar("MSG-TYPE", 35), scalar("Symbol", 55)}), read,
       {"msgtype", "symbol"}},
      {"carrier not a struct", text, read, {"msgtype", "symbol"}},
      {"read not a struct", carrier, text, {"row", "MsgType"}},
      {"neither a struct", text, text, {}},
  };
  // The result is a non-null Struct named after the read side in each case. When neither side has
  // columns it is an empty Struct and not an error.
  for (const auto& c : cases) {
    const auto root = batch::carrying_root(c.carrier, c.read);
    ASSERT_TRUE(root.ok()) << c.label << ": " << root.error().display();
    EXPECT_EQ(root->name(), c.read.name()) << c.label;
    EXPECT_EQ(root->kind(), DataTypeTag::Struct) << c.label;
    EXPECT_FALSE(root->nullable()) << c.label;
    EXPECT_EQ(names_of(*root), c.names) << c.label;
  }
  // A carrier that is not a Struct has nothing to index, while a read side without children
  // matches no name, so both carrier columns are kept.
  EXPECT_EQ(carried_columns(text, read), std::vector<std::size_t>{});
  EXPECT_EQ(carried_columns(carrier, text), (std::vector<std::size_t>{0, 1}));
  const auto all = batch::carrying_root(carrier, read);
  ASSERT_TRUE(all.ok());
  // "MsgType" gives way to "msgtype", and "row" leads although it is not a FIX name of the read
  // side.
  EXPECT_EQ(names_of(*all), (std::vector<std::string>{"row", "msgtype", "symbol"}));
}

// The error of the Struct constructor must pass through unchanged, without wording added by
// carrying_root.
TEST(CarryingRootTest, TheStructRefusalIsTheAnswer) {
  // Only a carrier built without the Struct's checks can repeat a name.
  const tessmar::Field carrier(SmallString("capture"),
                               DataType::struct_unchecked({scalar("row", 65070), scalar("row", 65071)}), false);
  const tessmar::Field read = record("fix", {scalar("msgtype", 35)});
  const auto refused = batch::carrying_root(carrier, read);
  ASSERT_FALSE(refused.ok());
  // The same children in the order in which carrying_root lines them up: the carried ones first,
  // then those of the read side. Building the expected error from them keeps the test free of the
  // constructor's exact wording.
  const std::vector<tessmar::Field> repeated = {scalar("row", 65070), scalar("row", 65071), scalar("msgtype", 35)};
  const auto expected = DataType::new_struct(repeated);
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(refused.error().display(), expected.error().display());
}

}  // namespace
}  // namespace tessmar::fix::schema
