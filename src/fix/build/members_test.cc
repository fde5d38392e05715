/*
 * Pins how item members yield their tags, which tags count as unique, how an occurrence is named
 * and how a put or call letter enters a code. Two walks over members are set against each other:
 * on a malformed tag msgtype::member_tags_next stops with an error, while
 * build::tagged_members_next goes on. The helpers below make the fields and collect the first
 * walk's results.
 */
#include "fix/build/members.h"

#include <gtest/gtest.h>

#include <vector>

#include "field/field.h"
#include "fix/cfi.h"
#include "fix/component.h"
#include "fix/msgtype.h"

namespace tessmar::fix {
namespace {

// A nullopt tag leaves "FIX:tag" out of the metadata altogether, unlike a tag that is present but
// malformed.
tessmar::Field member(std::string_view name, DataType dtype, std::optional<std::string_view> tag) {
  FieldMetadata metadata;
  if (tag) metadata.insert("FIX:tag", std::string(*tag));
  return tessmar::Field(SmallString(name), std::move(dtype), true, std::move(metadata));
}
DataType text() { return DataType(DataTypeTag::Utf8String); }
DataType structs() { return DataType::struct_unchecked({member("a", text(), "1")}); }

// An empty outer optional ends the loop; an inner nullopt stands for a member that carries no tag
// and is kept in the list.
std::vector<std::optional<std::uint32_t>> walk(const std::vector<tessmar::Field>& members, std::optional<Error>& error) {
  msgtype::MemberCursor cursor{members};
  std::vector<std::optional<std::uint32_t>> tags;
  while (auto tag = msgtype::member_tags_next(cursor, error)) tags.push_back(*tag);
  return tags;
}

TEST(MemberTagsTest, NestedAndUntaggedMembersCarryNoTag) {
  const DataType group = DataType::new_serie(tessmar::Field(SmallString("item"), structs(), false));
  const std::vector<tessmar::Field> members = {
      member("Symbol", text(), "55"), member("Parties", group, "453"), member("Plain", text(), std::nullopt),
      member("Coded", DataType::new_dictionary(DataType(DataTypeTag::Int32), text()).value(), "48"),
      member("CodedStructs", DataType::new_dictionary(DataType(DataTypeTag::Int32), structs()).value(), "49")};
  std::optional<Error> error;
  // Both dictionaries state a tag, but the one over text yields 48 and the one over structs yields
  // none, as the serie Parties does despite its 453.
  EXPECT_EQ(walk(members, error),
            (std::vector<std::optional<std::uint32_t>>{55, std::nullopt, std::nullopt, 48, std::nullopt}));
  EXPECT_FALSE(error);
}

TEST(MemberTagsTest, MalformedTagsEndTheWalkButAreSkippedByTheBuilder) {
  for (const std::string_view bad : {"0", "-5", "12a"}) {
    const std::vector<tessmar::Field> members = {member("A", text(), "7"), member("B", text(), bad),
                                                 member("C", text(), "9")};
    std::optional<Error> error;
    EXPECT_EQ(walk(members, error), (std::vector<std::optional<std::uint32_t>>{7})) << bad;
    ASSERT_TRUE(error) << bad;
    EXPECT_NE(error->display().find("FIX:tag"), std::string::npos) << error->display();

    // A new cursor starts again at A: A gives 7, B is skipped and C gives 9.
    msgtype::MemberCursor cursor{members};
    std::vector<std::uint32_t> tagged;
    while (const auto tag = build::tagged_members_next(cursor)) tagged.push_back(*tag);
    EXPECT_EQ(tagged, (std::vector<std::uint32_t>{7, 9})) << bad;
  }
}

TEST(MemberTagsTest, UniquenessOfSlots) {
  const std::vector<std::optional<std::uint32_t>> tags = {55, 55, 48, std::nullopt};
  const std::vector<std::size_t> positions = {2, 0, 1, 3};
  // Slot i reads tags[positions[i]]: slot 0 takes index 2, the lone 48; slots 1 and 2 take the two
  // 55s; slot 3 has no tag, which does not count as unique.
  const auto slots = msgtype::tag_uniqueness(tags, positions);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0].position, 2u);
  EXPECT_TRUE(slots[0].tag_unique);
  EXPECT_EQ(slots[0].tag, 48u);
  EXPECT_FALSE(slots[1].tag_unique);
  EXPECT_FALSE(slots[2].tag_unique);
  EXPECT_FALSE(slots[3].tag_unique);
}

TEST(OccurrenceNameTest, SerieItemElseTheFoldedEntryName) {
  const tessmar::Field serie = member("NoPartyIDs", DataType::new_serie(tessmar::Field(SmallString("party"), structs(), false)), "453");
  EXPECT_EQ(build::occurrence_name(serie), "party");
  const tessmar::Field component = member("Instrument", structs(), std::nullopt);
  EXPECT_EQ(build::occurrence_name(component), component::group_names(component).item_key);
}

TEST(PutCallTest, OnlyOthersCodesTakeTheLetter) {
  // The letter replaces the second character, so MMXXXX with C becomes MCXXXX. ESXXXX keeps its
  // own, and "M" and the empty string, too short to have one, come back unchanged.
  const struct {
    std::string_view code;
    std::optional<char> letter;
    std::string_view want;
  } cases[] = {{"MMXXXX", 'C', "MCXXXX"}, {"MMXXXX", 'P', "MPXXXX"}, {"MMXXXX", 'M', "MMXXXX"},
               {"MMXXXX", std::nullopt, "MMXXXX"}, {"ESXXXX", 'C', "ESXXXX"}, {"M", 'C', "M"}, {"", 'C', ""}};
  for (const auto& c : cases) EXPECT_EQ(cfi::with_put_call(std::string(c.code), c.letter), c.want) << c.code;
}

}  // namespace
}  // namespace tessmar::fix
