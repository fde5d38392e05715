/*
 * Drives the writers and readers of a field's "FIX:" metadata, and the functions that reshape
 * nested definitions, comparing stored text, answered values and error text with literals. Fields
 * are mostly built in memory by `plain`, passed to one call and then read back through
 * `get_by_key`, so text format and key removal are both visible. Refusals are often followed by a
 * look at the field itself, to show that nothing was written. The tests share no state, but inside
 * a test one field is often carried through several steps, so their order matters. Larger sets of
 * cases sit in local tables with one loop that branches on whether a row expects a refusal.
 */
#include "fix/field_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "expression/term.h"
#include "field/field.h"
#include "scalar/scalar.h"
#include "fix/definition.h"
#include "fix/document.h"
#include "fix/field.h"
#include "fix/idmap.h"
#include "fix/registry.h"

namespace tessmar::fix::edit_test {
namespace {

// Builds a nullable field with the given metadata. The Int32 default keeps it a scalar, which
// matters wherever the field becomes a member that an identifier has to name. Group items are
// built directly instead, because they need false for the nullable argument.
tessmar::Field plain(std::string_view name, std::vector<std::pair<std::string, std::string>> entries = {},
                     DataType dtype = DataType(DataTypeTag::Int32)) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString(name), std::move(dtype), true, std::move(m));
}

TEST(FixFieldEditTest, TagListsAreCompactJsonAndRefuseRepeats) {
  // Starting from "[1]" shows that the write replaces the stored list and does not append to it.
  tessmar::Field f = plain("f", {{"FIX:tags", "[1]"}});
  const std::vector<std::int32_t> tags = {448, 9044};
  ASSERT_TRUE(field::set_tags(f, tags).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:tags"), "[448,9044]");

  // 7 stands at positions 0 and 2. The message names the repeated tag, not where it was found.
  const std::vector<std::int32_t> twice = {7, 8, 7};
  const Status refused = field::set_tags(f, twice);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), R"(invalid metadata value for "FIX:tags": expected each tag once, got 7 twice)");
  EXPECT_EQ(f.metadata().get_by_key("FIX:tags"), "[448,9044]");

  // Removal is checked while a list is still stored; on a field without the key the check below
  // would pass whatever the call did.
  ASSERT_TRUE(field::set_tags(f, {}).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:tags"), std::nullopt);
}

TEST(FixFieldEditTest, NameListsRefuseUnreadableAndRepeatedNames) {
  tessmar::Field f = plain("Price");
  const std::vector<std::string> names = {"Px", "Last Px"};
  ASSERT_TRUE(field::set_names(f, names).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:names"), R"(["Px","Last Px"])");

  // The first row puts a good name before the empty one, so a writer that stored names as it went
  // would be caught. The last row repeats within its own list: "PX" is the later spelling, and it
  // is the one the message names.
  const struct {
    std::vector<std::string> names;
    std::string reason;
  } refusals[] = {
      {{"a", ""}, R"(expected a non-empty name without a quote, a backslash or a control character, got "")"},
      {{"a\"b"}, R"(expected a non-empty name without a quote, a backslash or a control character, got "a\"b")"},
      {{"a\\b"}, R"(expected a non-empty name without a quote, a backslash or a control character, got "a\\b")"},
      {{"a\tb"}, R"(expected a non-empty name without a quote, a backslash or a control character, got "a\tb")"},
      {{"Px", "PX"}, R"(expected each name once, got "PX" twice)"},
  };
  for (const auto& c : refusals) {
    const Status refused = field::set_names(f, c.names);
    ASSERT_FALSE(refused.ok()) << c.reason;
    // The name is shown in escaped form: a real tab in the input appears as a backslash and a "t"
    // in the expected text, which the raw string literals keep as two characters.
    EXPECT_EQ(refused.error().display(), R"(invalid metadata value for "FIX:names": )" + c.reason);
    EXPECT_EQ(f.metadata().get_by_key("FIX:names"), R"(["Px","Last Px"])");
  }
  // Spaces, hyphens and underscores make names different here.
  const std::vector<std::string> spelled = {"P_X", "Px"};
  // "Px" is already stored at this point, and the new list may use it again, since repeats are
  // looked for only within the list being written.
  EXPECT_TRUE(field::set_names(f, spelled).ok());
}

TEST(FixFieldEditTest, TagsReadAndWriteAsDecimalText) {
  tessmar::Field f = plain("f");
  // The outer `*` opens the Result and leaves the optional: an absent key is a success holding
  // none, not an error.
  EXPECT_EQ(*field::stated_tag(f), std::nullopt);
  // 2147483647 is 2^31 - 1, the top of the range; 2147483648 in the loop below is the first number
  // beyond it.
  ASSERT_TRUE(field::set_tag(f, 2147483647).ok());
  EXPECT_EQ(*field::stated_tag(f), 2147483647u);
  for (std::string_view bad : {"0", "+7", "-5", "2147483648", "abc"}) {
    const auto read = field::stated_tag(plain("f", {{"FIX:tag", std::string(bad)}}));
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error().kind(), ErrorKind::InvalidMetadataValue);
  }
}

TEST(FixFieldEditTest, CatalogNamesAreStoredInLowerCase) {
  tessmar::Field f = plain("f");
  // The key is given without its "FIX:" prefix. This writer lowers the case, while `set_codeset`
  // writes the same key with the case kept, so the two are not interchangeable.
  ASSERT_TRUE(field::set_catalog_name(f, "codeset", "Side_Codes.v-2").ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:codeset"), "side_codes.v-2");
  // The last spelling ends in the two UTF-8 bytes of an accented letter: letters outside ASCII are
  // refused, not folded.
  for (std::string_view bad : {"", ".", "..", "a b", "a/b", "caf\xC3\xA9"}) {
    const Status refused = field::set_catalog_name(f, "codeset", bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().display(),
              R"(invalid metadata value for "FIX:codeset": expected a nonempty catalog name of ASCII letters, )"
              "digits, underscore, hyphen or dot, got " + quoted_form(bad));
  }
}

TEST(FixFieldEditTest, DerivationParsesWhenStated) {
  // Two layers are told apart here: the Result says whether the text parsed, the optional inside
  // says whether there was a text at all. Only the unfinished "a +" fails at the outer layer.
  EXPECT_FALSE(field::derivation(plain("f"))->has_value());
  EXPECT_TRUE(field::derivation(plain("f", {{"FIX:derivation", "a + 1"}}))->has_value());
  EXPECT_FALSE(field::derivation(plain("f", {{"FIX:derivation", "a +"}})).ok());
}

// Searches answered from a share agree with searching afresh, for
// definitions sharing their nested types in other places and under other
// wrappers, tagged references below or not.
TEST(FixDefinitionTest, SharedSearchesForReferenceTagsAnswerAsAlone) {
  // The two "Party" references differ only in "FIX:tag", so any difference in the answers comes
  // from that key.
  const tessmar::Field tagged = plain("Party", {{"FIX:component", "Party"}, {"FIX:tag", "100448"}}, DataType());
  const tessmar::Field untagged = plain("Party", {{"FIX:component", "Party"}}, DataType());
  const tessmar::Field note = plain("Note", {{"FIX:tag", "58"}});
  // `note` carries a tag of its own in both items. It is an ordinary member, so it does not make
  // this item one with a tagged reference below.
  const tessmar::Field clean_item("item", DataType::struct_unchecked({untagged, note}), false);
  const tessmar::Field tagged_item("item", DataType::struct_unchecked({note, tagged}), false);
  const tessmar::Field clean_group = plain("Parties", {{"FIX:tag", "100001"}}, DataType::new_serie(clean_item));
  const tessmar::Field tagged_group = plain("Parties", {{"FIX:tag", "100001"}}, DataType::new_serie(tagged_item));
  const auto holder = [](std::string_view name, std::vector<tessmar::Field> members) {
    return tessmar::Field(SmallString(name), DataType::struct_unchecked(std::move(members)), true);
  };
  // The same two groups appear as first member (A, C), as second member (B), side by side (D), one
  // Struct deeper (E) and as the whole definition (the last two). F wraps the tagged item in a
  // large Serie under another name.
  const std::vector<tessmar::Field> definitions = {
      holder("A", {clean_group}),
      holder("B", {note, clean_group}),
      holder("C", {tagged_group}),
      holder("D", {clean_group, [&] {
                     // Both groups are named "Parties", so the copy is renamed to keep the two
                     // members of D distinct.
                     tessmar::Field other = tagged_group;
                     other.set_name(SmallString("OtherParties"));
                     return other;
                   }()}),
      holder("E", {holder("inner", {clean_group})}),
      holder("F", {plain("Other", {}, DataType::new_large_serie(tagged_item))}),
      clean_group,
      tagged_group,
  };
  // Holds one answer per definition at the same index, which the loop below relies on.
  std::vector<tessmar::Field> alone;
  for (const tessmar::Field& definition : definitions) {
    const auto stripped = catalog::strip_reference_tags(definition);
    ASSERT_TRUE(stripped.ok()) << definition.name() << ": " << stripped.error().display();
    alone.push_back(*stripped);
  }
  const catalog::ReferenceTagShare share;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      const auto shared = catalog::strip_reference_tags(definitions[i]);
      ASSERT_TRUE(shared.ok()) << i;
      EXPECT_EQ(tessmar::Field::compare(*shared, alone[i]), std::strong_ordering::equal) << pass << " " << i;
    }
  }
  // Index 2 is C, which holds the tagged reference, so its answer has to differ from its input.
  // Without this line a function that returned every definition unchanged would pass all the
  // comparisons above.
  EXPECT_NE(tessmar::Field::compare(alone[2], definitions[2]), std::strong_ordering::equal);
}

TEST(FixDefinitionTest, ReferenceTagsAreStrippedAtEveryDepth) {
  tessmar::Field party = plain("Party", {{"FIX:component", "Party"}, {"FIX:tag", "100448"}}, DataType());
  // A reference through "FIX:field" that carries a tag as well: its tag has to survive, unlike
  // that of the "FIX:component" reference above.
  tessmar::Field id = plain("PartyID", {{"FIX:field", "PartyID"}, {"FIX:tag", "448"}}, DataType());
  tessmar::Field plain_member = plain("Note", {{"FIX:tag", "58"}});
  tessmar::Field item("item", DataType::struct_unchecked({party, plain_member, id}), false);
  tessmar::Field group = plain("Parties", {{"FIX:tag", "100001"}}, DataType::new_serie(item));
  const tessmar::Field outer("Order", DataType::struct_unchecked({group}), true);

  const auto stripped = catalog::strip_reference_tags(outer);
  ASSERT_TRUE(stripped.ok()) << stripped.error().display();
  // The path runs from Order to its child 0 (Parties), then to the item of that Serie, whose
  // children are Party at 0, Note at 1 and PartyID at 2.
  const tessmar::Field& members = stripped->dtype().child_at(0).dtype().item();
  // Party loses 100448 but keeps "FIX:component", so it still names what it refers to. The tags of
  // the ordinary member (58), the field reference (448) and the group itself (100001) stay.
  EXPECT_EQ(members.dtype().child_at(0).metadata().get_by_key("FIX:tag"), std::nullopt);
  EXPECT_EQ(members.dtype().child_at(0).metadata().get_by_key("FIX:component"), "Party");
  EXPECT_EQ(members.dtype().child_at(1).metadata().get_by_key("FIX:tag"), "58");
  EXPECT_EQ(members.dtype().child_at(2).metadata().get_by_key("FIX:tag"), "448");
  EXPECT_EQ(stripped->dtype().child_at(0).metadata().get_by_key("FIX:tag"), "100001");

  // Without a tagged component or group reference below, nothing changes.
  tessmar::Field untagged = plain("Party", {{"FIX:component", "Party"}}, DataType());
  tessmar::Field clean_item("item", DataType::struct_unchecked({untagged, plain_member, id}), false);
  const tessmar::Field clean("Order", DataType::struct_unchecked({plain("Parties", {{"FIX:tag", "100001"}},
                                                                         DataType::new_serie(clean_item))}),
                             true);
  const auto kept = catalog::strip_reference_tags(clean);
  ASSERT_TRUE(kept.ok()) << kept.error().display();
  // Comparing the whole field covers every level at once, names, types and metadata included,
  // where single lookups could miss a change.
  EXPECT_EQ(tessmar::Field::compare(*kept, clean), std::strong_ordering::equal);
  EXPECT_EQ(kept->dtype().child_at(0).dtype().item().dtype().child_at(2).metadata().get_by_key("FIX:tag"), "448");
}

TEST(FixDefinitionTest, GroupOccurrenceKeepsTheGroupsContainer) {
  const tessmar::Field occurrence("item", DataType::struct_unchecked({plain("a")}), false);
  // The answer is a type, not a field. A plain Serie here would mean the container was rebuilt
  // from the occurrence alone and the group's own kind was lost.
  EXPECT_EQ(catalog::group_occurrence(plain("g", {}, DataType::new_large_serie(occurrence)), occurrence)->tag(),
            DataTypeTag::LargeSerie);
  const auto refused = catalog::group_occurrence(plain("g", {}, DataType(DataTypeTag::Utf8String)), occurrence);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at g: expected a Serie of non-null Struct occurrences or a Map, got utf8");
}

TEST(FixFieldEditTest, IdentifiersNameDirectScalarMembers) {
  const tessmar::Field item("item", DataType::struct_unchecked({plain("x")}), false);
  // Member positions for the table below: 0 OrderID (tag 37), 1 ClOrdID (alternate tags 11 and
  // 9011), 2 Side, 3 Way (alternate name "side"), 4 Legs, which is nested and so cannot be an
  // identifier.
  const auto orders = [&](std::string identifiers) {
    return plain("Orders", {{"FIX:identifiers", std::move(identifiers)}},
                 DataType::struct_unchecked({plain("OrderID", {{"FIX:tag", "37"}}),
                                             plain("ClOrdID", {{"FIX:tags", "[11,9011]"}}),
                                             plain("Side"), plain("Way", {{"FIX:names", R"(["side"])"}}),
                                             plain("Legs", {}, DataType::new_serie(item))}));
  };
  // "ClOrdID,OrderID" answers {0, 1}: ascending positions, not the order of the text. "37,9011"
  // finds 0 by tag and 1 by alternate tag. "OrderID,37" names member 0 twice, so piece 1 is
  // refused. "side" fits member 2 by name and member 3 by alternate name, so it is ambiguous. A
  // present but empty text counts as one empty piece at index 0, unlike an absent key.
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
    // An empty reason marks a row that has to succeed; its positions are compared only then.
    if (c.reason.empty()) {
      ASSERT_TRUE(read.ok()) << c.identifiers << ": " << read.error().display();
      EXPECT_EQ(*read, c.positions) << c.identifiers;
    } else {
      ASSERT_FALSE(read.ok()) << c.identifiers;
      EXPECT_NE(read.error().display().find(c.reason), std::string::npos) << read.error().display();
    }
  }
  // The same Int32 field succeeds without the key and fails with it: a type without members
  // matters only once identifiers are stated.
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
  // The tag 5 does find the member "a,b", but identifiers are stored as names joined by commas, so
  // that name would come back as two pieces. It is refused although the match is unique.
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

// Every writer against one field: accepted writes land as text, refusals
// carry their message and leave the field exactly as it was.
TEST(FixFieldEditTest, WritersStoreTheirTextOrRefuseWithoutChange) {
  using Write = std::function<Status(tessmar::Field&)>;
  // A non-empty `refusal` selects the refused branch, and `key` is read only for accepted rows.
  // The row with tags {5, 5, 0} expects 0 to be named although 5 repeats earlier: the range of the
  // whole list is checked before repeats. The bytes C2 85 are U+0085, a control character above
  // ASCII.
  const struct {
    std::string_view what;
    Write write;
    std::optional<std::string_view> key;  // the key written, for an accepted write
    std::string_view stored;              // its text; empty with a key: removed
    std::string_view refusal;             // the display of a refusal
  } cases[] = {
      {"tag max", [](auto& f) { return field::set_tag(f, 2147483647); }, "FIX:tag", "2147483647", ""},
      {"tag zero", [](auto& f) { return field::set_tag(f, 0); }, {}, "",
       R"(invalid metadata value for "FIX:tag": expected a FIX tag, a decimal integer from 1 to 2147483647, got 0)"},
      {"counter negative", [](auto& f) { return field::set_counter(f, -3); }, {}, "",
       R"(invalid metadata value for "FIX:counter": expected a FIX tag, a decimal integer from 1 to 2147483647, got -3)"},
      {"counter", [](auto& f) { return field::set_counter(f, 453); }, "FIX:counter", "453", ""},
      {"tags nonpositive first", [](auto& f) { return field::set_tags(f, std::vector<std::int32_t>{5, 5, 0}); }, {}, "",
       R"(invalid metadata value for "FIX:tags": expected a FIX tag, a decimal integer from 1 to 2147483647, got 0)"},
      {"codeset", [](auto& f) { return field::set_codeset(f, "Side_Codes"); }, "FIX:codeset", "Side_Codes", ""},
      {"codeset removed", [](auto& f) { return field::set_codeset(f, ""); }, "FIX:codeset", "", ""},
      {"codeset dots", [](auto& f) { return field::set_codeset(f, ".."); }, {}, "",
       "invalid record value at ..: expected a nonempty ASCII definition name containing letters, digits, "
       "underscore, hyphen, or dot"},
      {"msgcat", [](auto& f) { return field::set_msgcat(f, "ORDR"); }, "FIX:msgcat", "ORDR", ""},
      {"msgcat lower", [](auto& f) { return field::set_msgcat(f, "ordr"); }, {}, "",
       R"(invalid metadata value for "FIX:msgcat": expected one fixed FIX message category, got "ordr")"},
      {"msgtype space", [](auto& f) { return msgtype::set_msgtype(f, "U 1"); }, "FIX:msgtype", "U 1", ""},
      {"msgtype tab", [](auto& f) { return msgtype::set_msgtype(f, "U\t1"); }, {}, "",
       R"(invalid metadata value for "FIX:msgtype": expected nonempty message-code text without control characters)"},
      {"msgtype next line", [](auto& f) { return msgtype::set_msgtype(f, "U\xC2\x85"); }, {}, "",
       R"(invalid metadata value for "FIX:msgtype": expected nonempty message-code text without control characters)"},
      {"msgtype empty", [](auto& f) { return msgtype::set_msgtype(f, ""); }, {}, "",
       R"(invalid metadata value for "FIX:msgtype": expected nonempty message-code text without control characters)"},
      {"catalog name", [](auto& f) { return field::set_catalog_name(f, "group", "NoPartyIDs"); }, "FIX:group",
       "nopartyids", ""},
      {"transient", [](auto& f) { return field::set_transient(f, true); }, "FIX:transient", "", ""},
      {"not transient", [](auto& f) { return field::set_transient(f, false); }, "FIX:transient", "false", ""},
      {"branch", [](auto& f) { return field::add_branch(f, "FIX44-Ullink"); }, "FIX:branches", "fix44-ullink", ""},
      {"branch empty", [](auto& f) { return field::add_branch(f, ""); }, {}, "",
       R"(invalid metadata value for "FIX:branches": expected a non-empty dialect, got "")"},
      {"branch comma", [](auto& f) { return field::add_branch(f, "a,b"); }, {}, "",
       R"(invalid metadata value for "FIX:branches": expected a dialect without ',', got "a,b")"},
      {"union comma", [](auto& f) { return field::union_branch(f, "c,d"); }, {}, "",
       R"(invalid metadata value for "FIX:branches": expected a dialect without ',', got "c,d")"},
      {"alias", [](auto& f) { return field::set_alias(f, "Price"); }, "FIX:alias", "Price", ""},
  };
  for (const auto& c : cases) {
    // The keys are filled in beforehand so that effects show: removing "FIX:codeset" or
    // "FIX:transient" needs something to remove, and `add_branch` has to replace "a,b" rather than
    // join it.
    tessmar::Field f = plain("f", {{"FIX:tag", "44"}, {"FIX:codeset", "old"}, {"FIX:transient", "false"},
                                   {"FIX:branches", "a,b"}});
    const tessmar::Field before = f;
    const Status written = c.write(f);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(written.ok()) << c.what;
      EXPECT_EQ(written.error().display(), c.refusal) << c.what;
      // The whole map is compared, not just the key concerned, so a refused write that touched
      // another key would show up too.
      EXPECT_EQ(f.metadata_map(), before.metadata_map()) << c.what;
      // Refused rows leave `key` empty, so going on to `*c.key` below would read an optional that
      // holds nothing.
      continue;
    }
    ASSERT_TRUE(written.ok()) << c.what << ": " << written.error().display();
    const auto stored = f.metadata().get_by_key(*c.key);
    // An empty expected text means the key is gone; a key stored with an empty text would fail
    // here.
    if (c.stored.empty()) {
      EXPECT_EQ(stored, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(stored, c.stored) << c.what;
    }
  }
}

TEST(FixFieldEditTest, BranchUnionsDeduplicateLooselyAndSort) {
  // In the first row "B,a" is lowered and "a-x" added, and byte order then gives a, a-x, b, since
  // a prefix sorts before the longer name. "FIX_44" and "Ull Ink" match stored names once case,
  // underscore and space are ignored, so those lists stay as they are. In ",x,," the empty pieces
  // are dropped.
  const struct {
    std::optional<std::string> stored;
    std::string_view dialect;
    std::string_view expected;
  } cases[] = {
      {"B,a", "a-x", "a,a-x,b"},  // an unsorted stored list is mended on the way
      {"a,a-x,b", "c", "a,a-x,b,c"},
      {"a,b", "A", "a,b"},
      {"fix44,ullink", "FIX_44", "fix44,ullink"},
      {"fix44,ullink", "Ull Ink", "fix44,ullink"},
      {std::nullopt, "Cme", "cme"},
      {",x,,", "y", "x,y"},
  };
  for (const auto& c : cases) {
    tessmar::Field f = c.stored ? plain("f", {{"FIX:branches", *c.stored}}) : plain("f");
    ASSERT_TRUE(field::union_branch(f, c.dialect).ok()) << c.dialect;
    EXPECT_EQ(f.metadata().get_by_key("FIX:branches"), c.expected) << c.dialect;
    // The lookup uses the dialect as the caller spelled it, not as stored, so "FIX_44" has to be
    // found in "fix44,ullink".
    EXPECT_TRUE(cfb::has_branch(f, c.dialect));
  }
  // Provenance is matched loosely; an absent list holds nothing.
  EXPECT_FALSE(cfb::has_branch(plain("f"), "a"));
  EXPECT_TRUE(cfb::has_branch(plain("f", {{"FIX:branches", "fix-44"}}), "FIX 44"));
  // Loose matching still compares whole names: "fix4" is only a prefix of "fix44".
  EXPECT_FALSE(cfb::has_branch(plain("f", {{"FIX:branches", "fix44"}}), "fix4"));
  // "A" folds into the "a" of the first text, leaving three names from four pieces.
  EXPECT_EQ(field::union_branches("b,a", "A,c"), "a,b,c");
  EXPECT_EQ(field::union_branches("", ""), "");
}

TEST(FixFieldEditTest, TagReadersDifferOnMalformedText) {
  // The rows rely on a registry in which "Price" reaches no definition: the first row has no
  // metadata and expects no column tag.
  const FixRegistry registry;
  // "0044" reads as 44, so leading zeros are accepted while a sign or a space is not. The last row
  // shows that the keys are parsed independently: the tag is one past the range and reads as none,
  // yet the counter 7 is still answered.
  const struct {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::uint32_t> tag;      // tag_and_counter's tag
    std::optional<std::uint32_t> counter;  // and counter
    bool fails;                            // read_tag and column_tag fail
  } cases[] = {
      {{}, {}, {}, false},
      {{{"FIX:tag", "0044"}, {"FIX:counter", "453"}}, 44, 453, false},
      {{{"FIX:tag", ""}}, {}, {}, true},
      {{{"FIX:tag", "0"}}, {}, {}, true},
      {{{"FIX:tag", "+5"}}, {}, {}, true},
      {{{"FIX:tag", " 5"}}, {}, {}, true},
      {{{"FIX:tag", "2147483648"}, {"FIX:counter", "7"}}, {}, 7, true},
  };
  for (const auto& c : cases) {
    const tessmar::Field f = plain("Price", c.entries);
    // This reader has no error to return, so a malformed tag looks just like an absent one. The
    // two calls below tell them apart by failing.
    const auto [tag, counter] = field::tag_and_counter(registry, f);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(counter, c.counter);
    const auto id = field::read_tag(f);
    const auto column = field::column_tag(f, registry);
    EXPECT_EQ(!id.ok(), c.fails);
    EXPECT_EQ(!column.ok(), c.fails);
    if (c.fails) {
      EXPECT_EQ(id.error().kind(), ErrorKind::InvalidMetadataValue);
      // The checks below open both Results, which hold errors in these rows.
      continue;
    }
    EXPECT_EQ(*column, c.tag);
    // The identifier is derived from the tag and the name, never stored.
    EXPECT_EQ(*id, c.tag ? std::optional<std::uint32_t>(*field_id(*c.tag, "Price")) : std::nullopt);
  }
}

TEST(FixFieldEditTest, ColumnTagsComeFromAliasRecordTagNameOrDefinition) {
  // The rows without metadata need a registry that holds SendingTime under tag 52.
  const FixRegistry registry = FixRegistry::fresh();
  // The first row states both an alias and tag 44 and expects none, so the alias is decided before
  // the tag is looked at. "0052" is read as the number 52, leading zeros included.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::uint32_t> tag;
  } cases[] = {
      {"Price", {{"FIX:alias", "Px"}, {"FIX:tag", "44"}}, std::nullopt},
      {"Price", {{"FIX:tag", "44"}}, 44},
      {"0052", {}, 52},                  // a column named by its tag
      {"SendingTime", {}, 52},           // a definition the registry holds
      {"sending_time", {}, 52},          // reached loosely
      {"NoSuchField", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tag = field::column_tag(plain(c.name, c.entries), registry);
    ASSERT_TRUE(tag.ok()) << c.name << ": " << tag.error().display();
    EXPECT_EQ(*tag, c.tag) << c.name;
  }
  // A definition of the registry answers its own record.
  const tessmar::Field* held = registry.field_by_tag(52);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(field::tag_and_counter(registry, *held).first, 52u);
}

TEST(FixFieldEditTest, IdentifiersAndDerivationsWrite) {
  tessmar::Field orders = plain("Orders", {}, DataType::struct_unchecked({plain("OrderID"), plain("Side"), plain("Qty")}));
  // The writer keeps the order given, so {2, 0} becomes "Qty,OrderID"; `read_identifiers` would
  // answer the same text as {0, 2}.
  const std::vector<std::size_t> positions = {2, 0};
  ASSERT_TRUE(field::set_identifiers(orders, positions).ok());
  EXPECT_EQ(orders.metadata().get_by_key("FIX:identifiers"), "Qty,OrderID");
  // There are three children, so position 5 lies outside. In the message the [1] is its index in
  // this list, and "5" is the position itself.
  const std::vector<std::size_t> stray = {0, 5};
  const Status refused = field::set_identifiers(orders, stray);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            R"(invalid metadata value for "FIX:identifiers": expected an existing direct scalar member at )"
            R"(Orders.fix:identifiers[1], got "5")");
  ASSERT_TRUE(field::set_identifiers(orders, {}).ok());
  EXPECT_EQ(orders.metadata().get_by_key("FIX:identifiers"), std::nullopt);

  tessmar::Field derived = plain("f", {{"FIX:derivation", "a +"}});
  const auto bad = field::derivation(derived);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().display().starts_with(R"(invalid metadata value for "FIX:derivation": )"));
  // The key is removed even though its text does not parse, so the failed answer is the last
  // chance to learn about that text. The reader above left it in place, which is why it has to run
  // first.
  const auto taken = field::take_derivation(derived);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().display(), bad.error().display());
  EXPECT_EQ(derived.metadata().get_by_key("FIX:derivation"), std::nullopt);  // the removal stands
  // With the key gone a second take succeeds with none; the earlier failure does not repeat.
  EXPECT_FALSE(field::take_derivation(derived)->has_value());
  tessmar::Field good = plain("f", {{"FIX:derivation", "a + 1"}});
  EXPECT_TRUE(field::take_derivation(good)->has_value());
}

TEST(FixFieldEditTest, IdentifierWidthsAndDescriptions) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"ISIN", 12}, {"FIGI", 12}, {"CUSIP", 9}, {"VALOR", 9}, {"SEDOL", 7},
      {"WKN", 6},   {"ISOCCY", 3}, {"ISOCTRY", 2}, {"isin", 32}, {"", 32},
  };
  // The last two rows fall to the default of 32: "isin" because case counts, and the empty source
  // because it matches no name.
  for (const auto& [source, width] : cases) EXPECT_EQ(field::identifier_width(source), width) << source;

  const auto described = field::with_description(plain("f"), "The price.");
  ASSERT_TRUE(described.ok());
  EXPECT_EQ(described->description(), "The price.");
  // The definition is taken by value, so `described` keeps its text and only the answer loses it.
  EXPECT_EQ(field::with_description(*described, "")->description(), std::nullopt);
  EXPECT_FALSE(field::with_description(plain("f"), "a\nb").ok());
}

TEST(FixFieldEditTest, RandomTagAndNameListsRoundTrip) {
  // A fixed seed gives the same sequence on every run, so a failure can be reproduced.
  std::mt19937_64 random(134);
  std::vector<std::int32_t> tags;
  std::vector<std::string> names;
  // The largest possible tag is 1 + 9999 + 10000 * 199999 = 2000000000, which stays below
  // 2147483647, so the cast cannot overflow and no tag is refused.
  for (int i = 0; i < 10000; ++i) {
    // Distinct by construction: the index is part of each.
    tags.push_back(static_cast<std::int32_t>(1 + i + 10000 * (random() % 200000)));
    // None of the pieces starts with a digit, so the index always ends where the first piece
    // begins. Names therefore stay distinct with case ignored, as `set_names` demands.
    std::string name = "N" + std::to_string(i);
    // The last two pieces are characters of two and three UTF-8 bytes, which the name rule accepts
    // because it bars only quotes, backslashes and control characters.
    static constexpr std::string_view kPieces[] = {" ", "-", "_", "a", "Z", "\xC3\xA9", "\xE2\x82\xAC"};
    for (std::uint64_t k = random() % 6; k > 0; --k) name += kPieces[random() % std::size(kPieces)];
    names.push_back(std::move(name));
  }
  tessmar::Field f = plain("f");
  ASSERT_TRUE(field::set_tags(f, tags).ok());
  ASSERT_TRUE(field::set_names(f, names).ok());
  const auto read_tags = document::read_tags(f);
  ASSERT_TRUE(read_tags.ok()) << read_tags.error().display();
  // Order counts here as well as content: a writer that sorted the tags would fail.
  EXPECT_EQ(*read_tags, tags);
  ASSERT_TRUE(field::check_names(f).ok());
  // Names come back in two steps: the stored text is decoded as a document of the Names kind, then
  // `parse_tags_and_names` turns that into strings. Spaces at the end of a name have to survive
  // both.
  const auto decoded = document::read_scalar_document(document::DocumentKind::Names,
                                                       Scalar::utf8(*f.metadata().get_by_key("FIX:names")));
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  const auto read_names = field::parse_tags_and_names(document::DocumentKind::Names, *decoded);
  ASSERT_TRUE(read_names.ok());
  EXPECT_EQ(read_names->names, names);
}

}  // namespace
}  // namespace tessmar::fix::edit_test
