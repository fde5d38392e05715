/*
 * Exercises the entry-tree helpers on small hand-built lists: lookups, planned edits, folding into
 * row pieces, counter upkeep and merging. The local helpers build value entries and party groups,
 * and most registries come from the shared sample, with an integer counter filed only where a
 * count has to be written. Edit and merge tests change a list in place and then check both its
 * size and what sits at each position, because order is part of the contract. The last test runs
 * both merge lookups on copies of the same random input and compares the results.
 */
#include "fix/latest/entries.h"

#include <gtest/gtest.h>

#include <random>

#include "datatype/datatype.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::latest {
namespace entries_test {

using testing::make_field;
using testing::parties_group;
using testing::tagged;

RowEntry leaf(tessmar::Field field, Scalar value = Scalar()) { return RowEntry::leaf(std::move(field), std::move(value)); }
// The id comes first and the role second; the merge checks below read them by position as [0] and
// [1].
Entries party_occurrence(std::string_view id, std::int64_t role) {
  return {leaf(tagged("PartyID", 448), Scalar::utf8(id)), leaf(tagged("PartyRole", 452, DataType(DataTypeTag::Int64)), Scalar::i64(role))};
}
RowEntry parties(std::vector<RowOccurrence> slots) { return RowEntry::group_of(parties_group(), std::move(slots)); }

// The sample dictionary with NoPartyIDs(453) as an integer counter.
std::shared_ptr<const FixRegistry> registry_with_counter() {
  // A copy is edited, so tests using the plain sample registry still see it without this counter.
  FixRegistry registry = *testing::sample_registry();
  auto filed = registry::insert(registry, tagged("NoPartyIDs", 453, DataType(DataTypeTag::Int64)));
  // gtest's fatal assertions need a function returning void, so a refused insert is reported by
  // throwing.
  if (!filed.ok()) throw std::runtime_error(filed.error().display());
  return std::make_shared<const FixRegistry>(std::move(registry));
}

TEST(EntryLookups, ByTagBeatsAnEarlierNameAndSkipsGroups) {
  // Tag 44 passes over the earlier name match and answers 1. Tag 45 is stated nowhere, so the name
  // decides and answers 0. The group fits both tag 55 and the name G, yet is not answered.
  const Entries entries = {leaf(testing::text_field("Price")), leaf(tagged("Price", 44)),
                           RowEntry::group_of(make_field("G", parties_group().dtype(), {{"FIX:tag", "55"}}), {})};
  EXPECT_EQ(find_by_tag(entries, 44, "Price"), 1u);
  EXPECT_EQ(find_by_tag(entries, 45, "Price"), 0u);
  EXPECT_EQ(find_by_tag(entries, 55, "G"), std::nullopt);
  // None of these texts reads as a tag: "+5" is not 5 and "12a" is not 12. The first check asks
  // under a foreign name and finds nothing; the second finds the entry through its name alone.
  for (const char* text : {"0", "+5", "12a", ""}) {
    const Entries odd = {leaf(make_field("Odd", DataType(DataTypeTag::Utf8String), {{"FIX:tag", text}}))};
    EXPECT_EQ(find_by_tag(odd, 5, "x"), std::nullopt) << text;
    EXPECT_EQ(find_by_tag(odd, 12, "Odd"), 0u) << text;
  }
  EXPECT_TRUE(has_exact_name(entries, "G"));
  EXPECT_FALSE(has_exact_name(entries, "price"));
}

TEST(EntryLookups, ByCounterTakesGroupsAndNullGroupShapedValues) {
  const tessmar::Field shaped = parties_group();
  const Entries entries = {leaf(shaped, Scalar::serie({})), leaf(testing::text_field("NoPartyIDs")),
                           leaf(shaped)};
  // Entry 0 states the counter but holds an empty serie, which is not null, and entry 1 shares
  // only the name. The null group-shaped value at 2 is the first that qualifies.
  EXPECT_EQ(find_by_counter(entries, 453, ""), 2u);
  const Entries group = {leaf(tagged("Symbol", 55)), RowEntry::group_of(make_field("NoPartyIDs", shaped.dtype()), {})};
  // This group states no counter, so its name decides, and the loose comparison ignores case,
  // underscores and spaces. Symbol is found by neither route, since a plain value does not take
  // part.
  EXPECT_EQ(find_by_counter(group, 999, "no_party ids"), 1u);
  EXPECT_EQ(find_by_counter(group, 999, "Symbol"), std::nullopt);
}

TEST(EntryLookups, OccurrencesByKeys) {
  const auto registry = testing::sample_registry();
  const std::vector<RowOccurrence> slots = {std::nullopt, party_occurrence("A", 1), party_occurrence("B", 4)};
  const std::vector<KeyValue> role4 = {{452, Scalar::i32(4)}};  // an i64 stated, an i32 asked
  EXPECT_EQ(find_occurrence(slots, role4, *registry), 2u);
  // Without keys the first present slot wins, which is 1 because slot 0 is absent.
  EXPECT_EQ(find_occurrence(slots, {}, *registry), 1u);
  // One slot has to state both keys. Slot 1 has id A but role 1, and slot 2 has role 4 but id B,
  // so neither is chosen.
  const std::vector<KeyValue> both = {{448, Scalar::utf8("A")}, {452, Scalar::i64(4)}};
  EXPECT_EQ(find_occurrence(slots, both, *registry), std::nullopt);

  const std::vector<RowOccurrence> null_id = {Entries{leaf(tagged("PartyID", 448))}};
  // A null key does not match even an entry that is itself null.
  const std::vector<KeyValue> null_key = {{448, Scalar()}};
  EXPECT_EQ(find_occurrence(null_id, null_key, *registry), std::nullopt);
}

TEST(EntryEdits, PutsReplaceOrAppend) {
  Entries entries = {leaf(tagged("Symbol", 55), Scalar::utf8("A"))};
  // A put with a position replaces, so the size stays 1; the later put without one grows the list
  // to 2.
  apply_edit(entries, RowEdit::put_entry(0, leaf(tagged("Symbol", 55), Scalar::utf8("B"))));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value, Scalar::utf8("B"));
  apply_edit(entries, RowEdit::put_entry(std::nullopt, leaf(tagged("Price", 44))));
  EXPECT_EQ(entries.size(), 2u);
  apply_edit(entries, RowEdit::nothing());
  EXPECT_EQ(entries.size(), 2u);
}

TEST(EntryEdits, InGroupDescents) {
  const auto counter = [](std::optional<std::size_t> at, std::int64_t n) {
    return EntryPut{at, leaf(tagged("NoPartyIDs", 453), Scalar::i64(n))};
  };
  const auto id_put = [](std::string_view id) {
    std::vector<RowEdit> edits;
    edits.push_back(RowEdit::put_entry(std::nullopt, leaf(tagged("PartyID", 448), Scalar::utf8(id))));
    return edits;
  };
  // Neither a group position nor a group field: nothing at all, counter included.
  Entries untouched = {leaf(tagged("Symbol", 55))};
  apply_edit(untouched, RowEdit::in_group(id_put("X"), std::nullopt, std::nullopt, std::nullopt, counter(std::nullopt, 1)));
  EXPECT_EQ(untouched.size(), 1u);

  // A counter stated as a plain value becomes the group.
  Entries plain = {leaf(parties_group(), Scalar::i64(1))};
  apply_edit(plain, RowEdit::in_group(id_put("X"), std::nullopt, 0, std::nullopt, counter(std::nullopt, 1)));
  // The group takes over position 0 and the counter put, having no position, is appended behind
  // it, giving two entries. With no occurrence named, the edits land in a newly added slot.
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_TRUE(plain[0].is_group());
  ASSERT_EQ(plain[0].occurrences.size(), 1u);
  EXPECT_EQ((*plain[0].occurrences[0])[0].value, Scalar::utf8("X"));
  EXPECT_EQ(plain[1].value, Scalar::i64(1));

  // An absent slot is filled in place; a new group is made from the field.
  Entries holed = {parties({std::nullopt, party_occurrence("A", 1)})};
  // Occurrence 0 names the absent slot, so it is filled and the count stays 2 instead of growing
  // to 3.
  apply_edit(holed, RowEdit::in_group(id_put("Y"), std::nullopt, 0, 0, counter(std::nullopt, 2)));
  ASSERT_EQ(holed[0].occurrences.size(), 2u);
  EXPECT_EQ((*holed[0].occurrences[0])[0].value, Scalar::utf8("Y"));
  Entries fresh;
  apply_edit(fresh, RowEdit::in_group(id_put("Z"), parties_group(), std::nullopt, std::nullopt, counter(std::nullopt, 1)));
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].occurrences.size(), 1u);
}

TEST(EntryFolding, GroupsAreRetypedFromTheirOccurrences) {
  const auto a = leaf(tagged("A", 1), Scalar::utf8("A1"));
  Entries first = {a, leaf(tagged("B", 2), Scalar::utf8("B1"))};
  Entries second = {leaf(tagged("B", 2), Scalar::utf8("B2")), leaf(tagged("C", 3), Scalar::utf8("C2")),
                    leaf(tagged("C", 3), Scalar::utf8("later"))};
  // The member union is A, B, C in the order first met: A and B from the first slot, C from the
  // second present one. C is stated twice there and its first value is the one kept.
  const auto pieces = entries_to_row({parties({first, std::nullopt, second})});
  ASSERT_TRUE(pieces.ok());
  const tessmar::Field& group = pieces->fields[0];
  ASSERT_EQ(group.dtype().tag(), DataTypeTag::Serie);
  const tessmar::Field& item = group.dtype().item();
  EXPECT_TRUE(item.nullable());
  ASSERT_EQ(item.dtype().children().size(), 3u);
  for (const tessmar::Field& member : item.dtype().children()) EXPECT_TRUE(member.nullable());
  EXPECT_EQ(group.metadata().get_by_key("FIX:counter"), "453");
  // Each present slot becomes a row over the whole union with nulls where it lacks a member, which
  // is why every member must be nullable. The absent slot becomes a null element, so positions
  // still line up.
  const Scalar expected = Scalar::serie({Scalar::serie({Scalar::utf8("A1"), Scalar::utf8("B1"), Scalar()}), Scalar(),
                                         Scalar::serie({Scalar(), Scalar::utf8("B2"), Scalar::utf8("C2")})});
  EXPECT_EQ(pieces->values[0], expected);
}

TEST(EntryFolding, GroupLayouts) {
  const tessmar::Field item("row", DataType::struct_unchecked({tagged("A", 1)}), false);
  const tessmar::Field large = make_field("L", DataType::new_large_serie(item), {{"FIX:counter", "9"}});
  const DataType map = DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), false).value();
  const tessmar::Field mapped = make_field("M", map, {{"FIX:counter", "9"}});
  const Entries one = {leaf(tagged("A", 1), Scalar::utf8("x"))};
  struct Case {
    tessmar::Field field;
    std::vector<RowOccurrence> slots;
    DataTypeTag tag;
    std::size_t elements;
  };
  // A present occurrence retypes the group: a large serie stays large, while a map turns into a
  // serie. With no present occurrence there is nothing to retype from, so the map type stays and
  // its two absent slots still count as two elements.
  const Case cases[] = {{large, {one}, DataTypeTag::LargeSerie, 1},
                        {mapped, {one}, DataTypeTag::Serie, 1},
                        {large, {}, DataTypeTag::LargeSerie, 0},
                        {mapped, {std::nullopt, std::nullopt}, DataTypeTag::Map, 2}};
  for (const Case& c : cases) {
    const auto pieces = entries_to_row({RowEntry::group_of(c.field, c.slots)});
    ASSERT_TRUE(pieces.ok());
    EXPECT_EQ(pieces->fields[0].dtype().tag(), c.tag) << c.field.name();
    ASSERT_NE(pieces->values[0].items(), nullptr);
    EXPECT_EQ(pieces->values[0].items()->size(), c.elements);
  }
  // Retyping replaces the item's members but keeps the item field's own name.
  EXPECT_EQ(entries_to_row({RowEntry::group_of(large, {one})})->fields[0].dtype().item().name(), "row");
}

TEST(EntryFolding, CountersStateSlotCounts) {
  const auto registry = registry_with_counter();
  // Both groups share counter 453, with one and two slots. The absent slot counts too, so the
  // stale 7 ends as 2.
  Entries entries = {leaf(tagged("NoPartyIDs", 453), Scalar::i64(7)), parties({party_occurrence("A", 1)}),
                     parties({party_occurrence("B", 1), std::nullopt})};
  ASSERT_TRUE(set_group_counters(entries, *registry).ok());
  ASSERT_EQ(entries.size(), 3u);  // replaced in place, the later group's count
  EXPECT_EQ(entries[0].value, Scalar::i64(2));
  EXPECT_FALSE(entries[0].field.nullable());

  Entries missing = {leaf(tagged("Symbol", 55)), parties({party_occurrence("A", 1)})};
  ASSERT_TRUE(set_group_counters(missing, *registry).ok());
  // With no counter entry to replace, a new one is appended after the group.
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[2].value, Scalar::i64(1));

  // The same kind of group under the registry without the added counter gets no entry.
  Entries unknown = {parties({})};
  ASSERT_TRUE(set_group_counters(unknown, *testing::sample_registry()).ok());
  EXPECT_EQ(unknown.size(), 1u);
}

TEST(EntryMerge, MatchesAndFills) {
  const auto registry = testing::sample_registry();
  const auto price = [](Scalar v) { return leaf(tagged("Price", 44), std::move(v)); };
  struct Case {
    const char* label;
    Entries target;
    Entries arriving;
    std::size_t size;
    Scalar first;
  };
  // Each row gives the target size and the first value expected after the merge. An untagged
  // "order qty" meets the tagged OrderQty through its loose name, but two entries stating
  // different tags stay apart even when both are named X. The last row relies on the default
  // NullGroups::Apart.
  const Case cases[] = {
      {"null filled", {price(Scalar())}, {price(Scalar::utf8("10.5"))}, 1, Scalar::utf8("10.5")},
      {"first value wins", {price(Scalar::utf8("10.0"))}, {price(Scalar::utf8("10.5"))}, 1, Scalar::utf8("10.0")},
      {"loose untagged", {leaf(tagged("OrderQty", 38))}, {leaf(testing::text_field("order qty"), Scalar::utf8("5"))}, 1,
       Scalar::utf8("5")},
      {"tags differ", {leaf(tagged("X", 1), Scalar::utf8("1"))}, {leaf(tagged("X", 2), Scalar::utf8("2"))}, 2,
       Scalar::utf8("1")},
      {"kinds differ", {leaf(parties_group())}, {parties({party_occurrence("A", 1)})}, 2, Scalar()},
  };
  // Both lookups start from a fresh copy of the target, as the merge changes it in place.
  for (const Case& c : cases) {
    for (MergeLookup lookup : {MergeLookup::Indexed, MergeLookup::Linear}) {
      Entries target = c.target;
      merge_entries(target, *registry, c.arriving, lookup);
      ASSERT_EQ(target.size(), c.size) << c.label;
      EXPECT_EQ(target[0].value, c.first) << c.label;
    }
  }
}

TEST(EntryMerge, GroupsMergeSlotBySlot) {
  const auto registry = testing::sample_registry();
  Entries target = {parties({Entries{leaf(tagged("PartyID", 448), Scalar::utf8("A"))}, party_occurrence("B", 2)})};
  // Slots pair by position, not by party id: Z meets A in slot 0 and adds only the missing role.
  // The absent slot leaves B alone, and the third slot has no partner, so it is added.
  Entries arriving = {parties({party_occurrence("Z", 1), std::nullopt, party_occurrence("C", 3)})};
  merge_entries(target, *registry, std::move(arriving));
  const auto& slots = target[0].occurrences;
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_EQ(slots[0]->size(), 2u);  // the role filled in, the id kept
  EXPECT_EQ((*slots[0])[0].value, Scalar::utf8("A"));
  EXPECT_EQ((*slots[0])[1].value, Scalar::i64(1));
  EXPECT_EQ((*slots[1])[0].value, Scalar::utf8("B"));
  EXPECT_EQ((*slots[2])[0].value, Scalar::utf8("C"));
}

TEST(EntryMerge, CollapsesDuplicatesIntoAnEmptyList) {
  const auto registry = testing::sample_registry();
  Entries target;
  // Arriving entries must also match ones added earlier in the same call. SYMBOL fills the null
  // Symbol at position 0 and brings its own field along, so four arrivals leave three entries.
  merge_entries(target, *registry,
                {leaf(tagged("Symbol", 55)), leaf(tagged("Price", 44), Scalar::utf8("1")),
                 leaf(testing::text_field("SYMBOL"), Scalar::utf8("IBM")), leaf(tagged("OrderID", 37))});
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(target[0].value, Scalar::utf8("IBM"));
  EXPECT_EQ(target[0].field.name(), "SYMBOL");
  EXPECT_EQ(target[1].field.name(), "Price");
  EXPECT_EQ(target[2].field.name(), "OrderID");
}

// The index answers what the walk answers, over lists with shared tags,
// loosely equal names, untagged entries, groups and non-ASCII names.
TEST(EntryMerge, IndexedAgreesWithLinearOnRandomLists) {
  const auto registry = testing::sample_registry();
  const char* names[] = {"Price", "price", "Sym_bol", "SYMBOL", "Qty", "Größe", "GRÖSSE", "a-b", "AB", "x"};
  // A fixed seed yields the same lists on each run, so the round number in a failure is enough to
  // replay it.
  std::mt19937_64 random(138);
  const auto draw = [&](std::size_t n) {
    Entries list;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view name = names[random() % std::size(names)];
      // Out of six shapes, 0 is a group, 1 and 2 are tagged and 3 to 5 are untagged. Only tags 40
      // to 43 are drawn, independently of the name, so shared tags under different names come up
      // often.
      const std::uint64_t shape = random() % 6;
      if (shape == 0) {
        list.push_back(parties({party_occurrence(name, 1)}));
        continue;
      }
      tessmar::Field field = shape <= 2 ? tagged(name, 40 + random() % 4) : testing::text_field(name);
      list.push_back(leaf(std::move(field), random() % 2 ? Scalar() : Scalar::utf8(std::to_string(i))));
    }
    return list;
  };
  // Names, values and slot counts are written in list order, so a match made at another position
  // shows up as a different string.
  const auto render = [](const Entries& list) {
    std::string out;
    for (const RowEntry& e : list) {
      out += std::string(e.field.name()) + "/" + e.value.debug() + "/" + std::to_string(e.occurrences.size()) + ";";
    }
    return out;
  };
  for (int round = 0; round < 10'000; ++round) {
    const bool ascii_only = round % 2 == 0;
    Entries target = draw(random() % 6);
    Entries arriving = draw(random() % 8);
    // 0xC3 is the first UTF-8 byte of ö, Ö and ß. Even rounds drop such names from the target
    // only; arriving entries may still carry them.
    if (ascii_only) {
      std::erase_if(target, [](const RowEntry& e) { return e.field.name().find('\xC3') != std::string_view::npos; });
    }
    // The copy has to be taken before the first merge changes the target. Likewise the first merge
    // gets a copy of the arriving list, and only the second may consume it.
    Entries slow = target;
    merge_entries(target, *registry, arriving, MergeLookup::Indexed);
    merge_entries(slow, *registry, std::move(arriving), MergeLookup::Linear);
    ASSERT_EQ(render(target), render(slow)) << "round " << round;
  }
}

}  // namespace entries_test
}  // namespace tessmar::fix::latest
