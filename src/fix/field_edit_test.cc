#include "fix/field_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/term.h"
#include "field/field.h"
#include "fix/definition.h"

namespace tessmar::fix::edit_test {
namespace {

tessmar::Field plain(std::string_view name, std::vector<std::pair<std::string, std::string>> entries = {},
                     DataType dtype = DataType(DataTypeTag::Int32)) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString(name), std::move(dtype), true, std::move(m));
}

TEST(FixFieldEditTest, TagListsAreCompactJsonAndRefuseRepeats) {
  tessmar::Field f = plain("f", {{"FIX:tags", "[1]"}});
  const std::vector<std::uint32_t> tags = {448, 9044};
  ASSERT_TRUE(field::set_tags(f, tags).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:tags"), "[448,9044]");

  const std::vector<std::uint32_t> twice = {7, 8, 7};
  const Status refused = field::set_tags(f, twice);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), R"(invalid metadata value for "FIX:tags": expected each tag once, got 7)");
  EXPECT_EQ(f.metadata().get_by_key("FIX:tags"), "[448,9044]");

  ASSERT_TRUE(field::set_tags(f, {}).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:tags"), std::nullopt);
}

TEST(FixFieldEditTest, NameListsRefuseUnreadableAndRepeatedNames) {
  tessmar::Field f = plain("Price");
  const std::vector<std::string> names = {"Px", "Last Px"};
  ASSERT_TRUE(field::set_names(f, names).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:names"), R"(["Px","Last Px"])");

  const struct {
    std::vector<std::string> names;
    std::string reason;
  } refusals[] = {
      {{"a", ""}, R"(expected a non-empty name without a quote, a backslash or a control character, got "")"},
      {{"a\"b"}, R"(expected a non-empty name without a quote, a backslash or a control character, got "a\"b")"},
      {{"a\\b"}, R"(expected a non-empty name without a quote, a backslash or a control character, got "a\\b")"},
      {{"a\tb"}, R"(expected a non-empty name without a quote, a backslash or a control character, got "a\tb")"},
      {{"Px", "PX"}, "expected each name once, got PX twice"},
  };
  for (const auto& c : refusals) {
    const Status refused = field::set_names(f, c.names);
    ASSERT_FALSE(refused.ok()) << c.reason;
    EXPECT_EQ(refused.error().display(), R"(invalid metadata value for "FIX:names": )" + c.reason);
    EXPECT_EQ(f.metadata().get_by_key("FIX:names"), R"(["Px","Last Px"])");
  }
  // Spaces, hyphens and underscores make names different here.
  const std::vector<std::string> spelled = {"P_X", "Px"};
  EXPECT_TRUE(field::set_names(f, spelled).ok());
}

TEST(FixFieldEditTest, TagsReadAndWriteAsDecimalText) {
  tessmar::Field f = plain("f");
  EXPECT_EQ(*field::read_tag(f), std::nullopt);
  ASSERT_TRUE(field::set_tag(f, 2147483647).ok());
  EXPECT_EQ(*field::read_tag(f), 2147483647u);
  for (std::string_view bad : {"0", "+7", "-5", "2147483648", "abc"}) {
    const auto read = field::read_tag(plain("f", {{"FIX:tag", std::string(bad)}}));
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error().kind(), ErrorKind::InvalidMetadataValue);
  }
}

TEST(FixFieldEditTest, CatalogNamesAreStoredInLowerCase) {
  tessmar::Field f = plain("f");
  ASSERT_TRUE(field::set_catalog_name(f, "codeset", "Side_Codes.v-2").ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:codeset"), "side_codes.v-2");
  for (std::string_view bad : {"", ".", "..", "a b", "a/b", "caf\xC3\xA9"}) {
    const Status refused = field::set_catalog_name(f, "codeset", bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().display(),
              R"(invalid metadata value for "FIX:codeset": expected a nonempty catalog name of ASCII letters, )"
              "digits, underscore, hyphen or dot, got " + std::string(bad));
  }
}

TEST(FixFieldEditTest, DerivationParsesWhenStated) {
  EXPECT_FALSE(field::derivation(plain("f"))->has_value());
  EXPECT_TRUE(field::derivation(plain("f", {{"FIX:derivation", "a + 1"}}))->has_value());
  EXPECT_FALSE(field::derivation(plain("f", {{"FIX:derivation", "a +"}})).ok());
}

TEST(FixDefinitionTest, ReferenceTagsAreStrippedAtEveryDepth) {
  tessmar::Field party = plain("Party", {{"FIX:component", "Party"}, {"FIX:tag", "100448"}}, DataType());
  tessmar::Field id = plain("PartyID", {{"FIX:field", "PartyID"}, {"FIX:tag", "448"}}, DataType());
  tessmar::Field plain_member = plain("Note", {{"FIX:tag", "58"}});
  tessmar::Field item("item", DataType::struct_unchecked({party, plain_member, id}), false);
  tessmar::Field group = plain("Parties", {{"FIX:tag", "100001"}}, DataType::new_serie(item));
  const tessmar::Field outer("Order", DataType::struct_unchecked({group}), true);

  const auto stripped = catalog::strip_reference_tags(outer);
  ASSERT_TRUE(stripped.ok()) << stripped.error().display();
  const tessmar::Field& members = stripped->dtype().child_at(0).dtype().item();
  EXPECT_EQ(members.dtype().child_at(0).metadata().get_by_key("FIX:tag"), std::nullopt);
  EXPECT_EQ(members.dtype().child_at(0).metadata().get_by_key("FIX:component"), "Party");
  EXPECT_EQ(members.dtype().child_at(1).metadata().get_by_key("FIX:tag"), "58");
  EXPECT_EQ(members.dtype().child_at(2).metadata().get_by_key("FIX:tag"), "448");
  EXPECT_EQ(stripped->dtype().child_at(0).metadata().get_by_key("FIX:tag"), "100001");
}

TEST(FixDefinitionTest, GroupOccurrenceKeepsTheGroupsContainer) {
  const tessmar::Field occurrence("item", DataType::struct_unchecked({plain("a")}), false);
  EXPECT_EQ(catalog::group_occurrence(plain("g", {}, DataType::new_large_serie(occurrence)), occurrence)->tag(),
            DataTypeTag::LargeSerie);
  const auto refused = catalog::group_occurrence(plain("g", {}, DataType(DataTypeTag::Utf8String)), occurrence);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at g: expected a Serie of non-null Struct occurrences or a Map, got utf8");
}

TEST(FixFieldEditTest, IdentifiersNameDirectScalarMembers) {
  const tessmar::Field item("item", DataType::struct_unchecked({plain("x")}), false);
  const auto orders = [&](std::string identifiers) {
    return plain("Orders", {{"FIX:identifiers", std::move(identifiers)}},
                 DataType::struct_unchecked({plain("OrderID", {{"FIX:tag", "37"}}),
                                             plain("ClOrdID", {{"FIX:tags", "[11,9011]"}}),
                                             plain("Side"), plain("Way", {{"FIX:names", R"(["side"])"}}),
                                             plain("Legs", {}, DataType::new_serie(item))}));
  };
  const struct {
    std::string identifiers;
    std::vector<std::size_t> positions;
    std::string reason;  // with the index of the refused piece
  } cases[] = {
      {"ClOrdID,OrderID", {0, 1}, ""},
      {" Order_ID", {0}, ""},
      {"37,9011", {0, 1}, ""},
      {"", {}, "a nonempty member spelling without a comma at Orders.fix:identifiers[0]"},
      {"OrderID,,ClOrdID", {}, "a nonempty member spelling without a comma at Orders.fix:identifiers[1]"},
      {"OrderID,37", {}, "each identifier member exactly once at Orders.fix:identifiers[1]"},
      {"side", {}, "one unambiguous direct scalar member at Orders.fix:identifiers[0]"},
      {"Legs", {}, "a direct scalar member, not a nested member at Orders.fix:identifiers[0]"},
      {"OrderID,Ordr", {}, "an existing direct scalar member at Orders.fix:identifiers[1]"},
  };
  for (const auto& c : cases) {
    const auto read = field::read_identifiers(orders(c.identifiers));
    if (c.reason.empty()) {
      ASSERT_TRUE(read.ok()) << c.identifiers << ": " << read.error().display();
      EXPECT_EQ(*read, c.positions) << c.identifiers;
    } else {
      ASSERT_FALSE(read.ok()) << c.identifiers;
      EXPECT_NE(read.error().display().find(c.reason), std::string::npos) << read.error().display();
    }
  }
  EXPECT_TRUE(field::read_identifiers(plain("f"))->empty());
  EXPECT_FALSE(field::read_identifiers(plain("f", {{"FIX:identifiers", "A"}})).ok());

  // A dictionary-encoded member is scalar; a member whose name holds a comma cannot be stored back.
  const auto coded = [](std::string identifiers) {
    return plain("Coded", {{"FIX:identifiers", std::move(identifiers)}},
                 DataType::struct_unchecked(
                     {plain("Venue", {}, *DataType::new_dictionary(DataType(DataTypeTag::Int32),
                                                                   DataType(DataTypeTag::Utf8String))),
                      plain("a,b", {{"FIX:tag", "5"}})}));
  };
  EXPECT_EQ(*field::read_identifiers(coded("venue")), (std::vector<std::size_t>{0}));
  const auto comma = field::read_identifiers(coded("5"));
  ASSERT_FALSE(comma.ok());
  EXPECT_NE(comma.error().display().find("a canonical member name without an empty element or comma at "
                                         "Coded.fix:identifiers[0]"),
            std::string::npos)
      << comma.error().display();
  const auto flat = field::read_identifiers(plain("Flat", {{"FIX:identifiers", "A"}}));
  ASSERT_FALSE(flat.ok());
  EXPECT_NE(flat.error().display().find("a Struct component declaring its own scalar members"), std::string::npos);
}

}  // namespace
}  // namespace tessmar::fix::edit_test
