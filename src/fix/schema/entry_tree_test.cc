/*
 * Builds small entry trees by hand or from row values, runs them through the entry-tree calls and
 * compares what comes out by member name and text. The merge tests keep one order: resolve the
 * base, insert the other observation, then fold, with the check and the dictionary ordering in
 * between where the test is about them. Inserting moves its entries away and folding moves the
 * whole tree, so the later assertions read only the folded pieces. Two tests skip the merge and
 * hand a finished tree straight to the ordering or the check, so that a failure points at that
 * step alone.
 */
#include "fix/schema/entry_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fix/field/row_entry.h"
#include "fix/msg/message_test_support.h"
#include "value/canonical.h"

namespace tessmar::fix::schema {
namespace {

using field::RowEntry;
using field::RowOccurrence;
using testing::parties_group;
using testing::tagged;

// The sample registry with Parties filed as the group counted by 453.
std::shared_ptr<const FixRegistry> tree_registry() {
  // Works on a copy, so the two fields filed below do not reach other users of the sample
  // registry.
  FixRegistry registry = *testing::sample_registry();
  // The counter and the group it counts are filed as two definitions tied by 453, one stating it
  // as its tag, the other as its counter.
  for (tessmar::Field field : {tagged("NoPartyIDs", 453, DataType(DataTypeTag::Int32)), parties_group()}) {
    auto filed = registry::insert(registry, std::move(field));
    // An ASSERT macro needs a function returning void, so a refused insert is thrown instead and
    // fails the test that asked for the registry.
    if (!filed.ok()) throw std::runtime_error(filed.error().display());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

// Without a value the member is still stated, holding null, which is what a merge may fill. An
// empty text is a value and not the same thing.
RowEntry text_leaf(std::string_view name, std::uint32_t tag, std::optional<std::string_view> value) {
  return RowEntry::leaf(tagged(name, tag), value ? Scalar::utf8(*value) : Scalar());
}

// A Parties group entry; each occurrence lists (name, tag, value) members.
using Member = std::tuple<std::string_view, std::uint32_t, std::optional<std::string_view>>;
// A null in the outer list is an absent occurrence, while an empty inner list would be a present
// occurrence stating no member.
RowEntry parties_entry(const std::vector<std::optional<std::vector<Member>>>& occurrences) {
  std::vector<RowOccurrence> slots;
  for (const auto& occurrence : occurrences) {
    if (!occurrence) {
      // The absent occurrence takes up a slot, so those after it keep their index. Merging matches
      // occurrences by index, and dropping the slot would pair the wrong ones.
      slots.emplace_back(std::nullopt);
      continue;
    }
    Entries members;
    for (const auto& [name, tag, value] : *occurrence) members.push_back(text_leaf(name, tag, value));
    slots.emplace_back(std::move(members));
  }
  return RowEntry::group_of(parties_group(), std::move(slots));
}

// The folded group as member names and, per occurrence, member texts.
struct FoldedGroup {
  std::vector<std::string> members;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// Expects the field at `at` to be a list of structs with every occurrence present, since the items
// of each element are read without a null test. Names come from the element type and texts from
// the values, so a test can see whether both were folded in the same order.
FoldedGroup folded_group(const latest::RowPieces& pieces, std::size_t at) {
  FoldedGroup out;
  for (const tessmar::Field& member : pieces.fields[at].dtype().item().dtype().children()) {
    out.members.emplace_back(member.name());
  }
  for (const Scalar& element : *pieces.values[at].items()) {
    std::vector<std::optional<std::string>> row;
    for (const Scalar& value : *element.items()) {
      const auto text = value.as_text();
      row.push_back(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Slot by slot: the first role is null in the base and takes "1"; the second is "3" in the base
// and keeps it against "4", while gaining identifier "B"; the third exists only in the other
// observation and is appended whole.
TEST(EntryTreeTest, OccurrencesMergeMemberByMemberInDictionaryOrder) {
  const auto registry = tree_registry();
  // The base states roles only, one of them null; the other observation
  // states the identifiers, another role and a third occurrence.
  Entries base{text_leaf("OrderID", 37, "O1"),
               parties_entry({std::vector<Member>{{"PartyRole", 452, std::nullopt}},
                              std::vector<Member>{{"PartyRole", 452, "3"}}})};
  Entries other{parties_entry({std::vector<Member>{{"PartyID", 448, "A"}, {"PartyRole", 452, "1"}},
                               std::vector<Member>{{"PartyID", 448, "B"}, {"PartyRole", 452, "4"}},
                               std::vector<Member>{{"PartyID", 448, "C"}, {"PartyRole", 452, "5"}}}),
                text_leaf("Symbol", 55, "XYZ")};
  Entries tree = resolve_entries(*registry, std::move(base));
  insert_entries(tree, *registry, std::move(other));
  ASSERT_TRUE(check_entries(tree).ok());
  // Without a top-level definition the outer members stay as inserted, which is why Symbol is
  // expected last, while the members inside Parties are still ordered by the group.
  order_entries(tree, *registry, nullptr);
  auto pieces = rows_of_entries(std::move(tree));
  ASSERT_TRUE(pieces.ok()) << pieces.error().display();
  std::vector<std::string> names;
  for (const tessmar::Field& f : pieces.value().fields) names.emplace_back(f.name());
  EXPECT_EQ(names, (std::vector<std::string>{"OrderID", "Parties", "Symbol"}));
  const FoldedGroup parties = folded_group(pieces.value(), 1);
  // The members take the group definition's order, not the order of arrival.
  EXPECT_EQ(parties.members, (std::vector<std::string>{"PartyID", "PartyRole"}));
  using Row = std::vector<std::optional<std::string>>;
  EXPECT_EQ(parties.rows, (std::vector<Row>{{"A", "1"}, {"B", "3"}, {"C", "5"}}));
}

// The first slot states PartyID twice, null and then "A", and must end as one member holding "A".
// The second slot is absent in the base and takes the other row's "B", whereas the other row's
// absent first slot must leave "A" alone.
TEST(EntryTreeTest, ResolvingCollapsesRepeatedMembersAndKeepsAbsentSlots) {
  const auto registry = tree_registry();
  Entries tree = resolve_entries(
      *registry, {parties_entry({std::vector<Member>{{"PartyID", 448, std::nullopt}, {"PartyID", 448, "A"}},
                                 std::nullopt})});
  Entries other{parties_entry({std::nullopt, std::vector<Member>{{"PartyID", 448, "B"}}})};
  insert_entries(tree, *registry, std::move(other));
  auto pieces = rows_of_entries(std::move(tree));
  ASSERT_TRUE(pieces.ok());
  const FoldedGroup parties = folded_group(pieces.value(), 0);
  EXPECT_EQ(parties.members, (std::vector<std::string>{"PartyID"}));
  using Row = std::vector<std::optional<std::string>>;
  EXPECT_EQ(parties.rows, (std::vector<Row>{{"A"}, {"B"}}));
}

// Note has no place in the group definition, so it travels with PartyRole, the member before it.
// When PartyID moves to the front, the pair PartyRole, Note follows as a block, instead of Note
// staying in the middle or dropping to a fixed end.
TEST(EntryTreeTest, UnplacedMembersRideBehindTheirPredecessor) {
  const auto registry = tree_registry();
  Entries occurrence{text_leaf("PartyRole", 452, "1"), text_leaf("Note", 9001, "n"), text_leaf("PartyID", 448, "A")};
  RowEntry group = RowEntry::group_of(parties_group(), {});
  group.occurrences.emplace_back(std::move(occurrence));
  Entries tree{std::move(group)};
  order_entries(tree, *registry, nullptr);
  std::vector<std::string> names;
  for (const RowEntry& member : *tree[0].occurrences[0]) names.emplace_back(member.field.name());
  EXPECT_EQ(names, (std::vector<std::string>{"PartyID", "PartyRole", "Note"}));
}

TEST(EntryTreeTest, CheckRefusesWhatOneRowCannotHold) {
  const RowEntry as_int = RowEntry::leaf(tagged("PartyRole", 452, DataType(DataTypeTag::Int64)), Scalar::i64(3));
  const RowEntry null_int = RowEntry::leaf(tagged("PartyRole", 452, DataType(DataTypeTag::Int64)), Scalar());
  // The first occurrence states the role as text; the argument becomes the only member of the
  // second, so each case varies just the type or the value found there.
  const auto with_roles = [](const RowEntry& second) {
    RowEntry group = parties_entry({std::vector<Member>{{"PartyRole", 452, "1"}}});
    group.occurrences.emplace_back(Entries{second});
    return Entries{group};
  };
  struct Case {
    const char* label;
    Entries tree;
    bool ok;
  };
  std::vector<Case> cases;
  // The two tags differ, 44 and 45, and the tree is still refused, because a row level is keyed by
  // member name.
  cases.push_back({"one name twice at a level", {text_leaf("Price", 44, "1"), text_leaf("Price", 45, "2")}, false});
  cases.push_back({"one member typed two ways across occurrences", with_roles(as_int), false});
  // Only stated values settle the type. The second occurrence declares Int64 but holds null, which
  // a text element can hold as well.
  cases.push_back({"a null of another type fits any element", with_roles(null_int), true});
  // Repeats the clash of names one level down, with tags 448 and 449, to prove that the check
  // descends into occurrences.
  Entries nested{parties_entry({std::vector<Member>{{"PartyID", 448, "A"}, {"PartyID", 449, "B"}}})};
  cases.push_back({"one name twice inside an occurrence", std::move(nested), false});
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the label tells
  // which one it was.
  for (const Case& c : cases) EXPECT_EQ(check_entries(c.tree).ok(), c.ok) << c.label;
}

// Parties whose occurrences hold a sub-identifier group counted by 802; the
// sub-identifier occurrences list `sub_members` and may be null when
// `sub_nullable`.
tessmar::Field nested_parties(std::vector<tessmar::Field> sub_members, bool sub_nullable) {
  // The flag sits on the element, not on the group: it says whether a single sub-identifier
  // occurrence may be null, not whether a party may lack the group.
  tessmar::Field sub_item("item", DataType::struct_unchecked(std::move(sub_members)), sub_nullable);
  tessmar::Field subs = testing::make_field("PtysSubGrp", DataType::new_serie(std::move(sub_item)),
                                            {{"FIX:counter", "802"}});
  // The sub-identifier group is the second child of a party. The test reads it back at index 1, in
  // the type as well as in the values.
  tessmar::Field item("item", DataType::struct_unchecked({tagged("PartyID", 448), std::move(subs)}), false);
  return testing::make_field("Parties", DataType::new_serie(std::move(item)), {{"FIX:counter", "453"}});
}

Scalar text_or_null(std::optional<std::string_view> text) { return text ? Scalar::utf8(*text) : Scalar(); }

// Starts from typed rows rather than hand-made entries, so the declared layouts of both sides take
// part. Besides the texts, it proves that the folded fields accept the folded values, which fails
// if, say, an element type stays non-null while one occurrence is absent.
TEST(EntryTreeTest, NestedOccurrencesFoldIntoOneLayoutTheirValuesFit) {
  const auto registry = tree_registry();
  const tessmar::Field sub_id = tagged("PartySubID", 523);
  const tessmar::Field sub_type = tagged("PartySubIDType", 803);
  using testing::row_of;
  // A sub-identifier occurrence of one or two members.
  const auto sub = [](std::string_view id, std::optional<std::optional<std::string_view>> type = std::nullopt) {
    std::vector<Scalar> members{Scalar::utf8(id)};
    // Two levels of optional tell three cases apart: left out, the occurrence has one value and
    // fits the one-member layout; given but empty, it has a second value that is null; given with
    // a text, it holds that text.
    if (type) members.push_back(text_or_null(*type));
    return row_of(std::move(members));
  };
  // A party has two values in either case; one without sub-identifiers passes a null for the
  // second, so the row still matches its two-member layout.
  const auto party = [](std::string_view id, Scalar subs) { return row_of({Scalar::utf8(id), std::move(subs)}); };
  struct Case {
    const char* label;
    tessmar::Field base_field, other_field;
    Scalar base, other;
    // Per party, per sub-identifier occurrence: its members as texts (none
    // for an absent occurrence); none for a party without the group.
    using Subs = std::optional<std::vector<std::optional<std::vector<std::optional<std::string>>>>>;
    std::vector<Subs> folded;
  };
  const Scalar none;
  std::vector<Case> cases;
  // The first party's sub-identifiers are all present, the second's include
  // an absent occurrence: the folded element type must admit it.
  cases.push_back({"an absent occurrence behind present ones",
                   nested_parties({sub_id, sub_type}, false), nested_parties({sub_id, sub_type}, true),
                   row_of({party("A", row_of({sub("x", "1")})), party("B", none)}),
                   row_of({party("A", none), party("B", row_of({sub("y", std::optional<std::string_view>()), none}))}),
                   {Case::Subs{{std::vector<std::optional<std::string>>{"x", "1"}}},
                    Case::Subs{{std::vector<std::optional<std::string>>{"y", std::nullopt}, std::nullopt}}}});
  // Neither observation states the first party's sub-identifiers: the
  // layout comes from the party that does, not from the null's declared one.
  cases.push_back({"a party without the group ahead of one with it",
                   nested_parties({sub_id, sub_type}, false), nested_parties({sub_id, sub_type}, true),
                   row_of({party("A", none), party("B", none)}),
                   row_of({party("A", none), party("B", row_of({none, sub("y", "2")}))}),
                   {std::nullopt, Case::Subs{{std::nullopt, std::vector<std::optional<std::string>>{"y", "2"}}}}});
  // One party's sub-identifiers state a member the other's never do.
  cases.push_back({"a member stated under one party only",
                   nested_parties({sub_id}, false), nested_parties({sub_id, sub_type}, false),
                   row_of({party("A", row_of({sub("x")})), party("B", none)}),
                   row_of({party("A", none), party("B", row_of({sub("y", "2")}))}),
                   {Case::Subs{{std::vector<std::optional<std::string>>{"x", std::nullopt}}},
                    Case::Subs{{std::vector<std::optional<std::string>>{"y", "2"}}}}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each side is a row of a single column, hence the spans of length one over the field and its
    // value.
    Entries tree = resolve_entries(*registry, field::entries_of_row(std::span(&c.base_field, 1), std::span(&c.base, 1)));
    // In the first case party A keeps {"x", "1"} because the other row has no group there, and
    // party B, null in the base, takes both occurrences of the other row, the absent one included.
    insert_entries(tree, *registry, field::entries_of_row(std::span(&c.other_field, 1), std::span(&c.other, 1)));
    ASSERT_TRUE(check_entries(tree).ok()) << check_entries(tree).error().display();
    order_entries(tree, *registry, nullptr);
    auto pieces = rows_of_entries(std::move(tree));
    ASSERT_TRUE(pieces.ok()) << pieces.error().display();
    // Wraps the pieces as one struct row, so a single canonical check covers the types and
    // nullability of every nested level.
    const tessmar::Field root("row", DataType::struct_unchecked(pieces->fields), false);
    const Status fits = value::canonical::canonical_struct(root, Scalar::serie(pieces->values));
    ASSERT_TRUE(fits.ok()) << fits.error().display();
    const tessmar::Field& subs = pieces->fields[0].dtype().item().dtype().children()[1];
    std::vector<std::string> members;
    for (const tessmar::Field& m : subs.dtype().item().dtype().children()) members.emplace_back(m.name());
    // All cases expect both names. In the last one the base layout knows PartySubID only, so
    // occurrence "x" gains a null PartySubIDType from the joined layout.
    EXPECT_EQ(members, (std::vector<std::string>{"PartySubID", "PartySubIDType"}));
    std::vector<Case::Subs> folded;
    for (const Scalar& element : *pieces->values[0].items()) {
      const Scalar& held = (*element.items())[1];
      if (held.is_null()) {
        folded.emplace_back(std::nullopt);
        continue;
      }
      // Engaged from the start, so that a group present with no occurrences would differ from a
      // party without the group.
      Case::Subs one(std::in_place);
      for (const Scalar& occurrence : *held.items()) {
        if (occurrence.is_null()) {
          one->emplace_back(std::nullopt);
          continue;
        }
        std::vector<std::optional<std::string>> texts;
        for (const Scalar& value : *occurrence.items()) {
          const auto text = value.as_text();
          texts.push_back(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
        }
        one->push_back(std::move(texts));
      }
      folded.push_back(std::move(one));
    }
    EXPECT_EQ(folded, c.folded);
  }
}

}  // namespace
}  // namespace tessmar::fix::schema
