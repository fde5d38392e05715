/*
 * Exercises how nested scalars are built, edited, limited in depth and hashed. Edits return new
 * values, so several tests look at the source again after an edit to see that it still holds its
 * old entries. Keys match by value and not by integer width, which the duplicate checks, map edits
 * and hash tests rely on. The depth tests separate builders that refuse a value past the limit
 * from those that only record its depth for a later check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatype/hash_sink.h"
#include "scalar/scalar.h"
#include "xxhash/xxhash.h"

namespace tessmar {
namespace {

using K = ScalarKind;

// The result is dereferenced without a check, so callers must pass keys that do not repeat.
Scalar map(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
Scalar record(std::vector<std::pair<SmallString, Scalar>> pairs) { return *Scalar::struct_from_pairs(std::move(pairs)); }
Scalar s(std::string_view text) { return Scalar::utf8(text); }

// Works for maps and structs only: when entries() is null, the value is taken to have fields. Map
// keys must be text, since as_text() is dereferenced unchecked.
std::vector<std::string> keys_of(const Scalar& value) {
  std::vector<std::string> out;
  if (const ScalarPairs* entries = value.entries()) {
    for (const auto& entry : *entries) out.emplace_back(*entry.first.as_text());
  } else {
    for (const auto& field : *value.fields()) out.emplace_back(field.first.view());
  }
  return out;
}

// Both branches of the duplicate check (pairwise up to 16 keys, hashed above)
// report the smallest index whose key repeats an earlier one.
TEST(ScalarMapBuildTest, DuplicatePositionsAcrossTheSixteenPairSwitch) {
  struct Case {
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;  // (later, earlier): key[later] = key[earlier]
    std::optional<std::size_t> expected;
  };
  // The sizes 16 and 17 sit on either side of the switch, so the same repeats run through both
  // branches. With {10, 9} and {11, 2} the answer is 10: the smallest repeating position wins,
  // even though key 11 repeats a much earlier key. A scan led by the earlier key would meet 2
  // first and wrongly answer 11.
  const Case cases[] = {
      {16, {}, std::nullopt},
      {17, {}, std::nullopt},
      {16, {{15, 0}}, 15},
      {17, {{16, 0}}, 16},
      {16, {{15, 3}, {9, 5}}, 9},
      {17, {{16, 3}, {9, 5}}, 9},
      {17, {{1, 0}}, 1},
      {20, {{19, 0}}, 19},
      {16, {{10, 9}, {11, 2}}, 10},
      {17, {{10, 9}, {11, 2}}, 10},
  };
  for (const Case& c : cases) {
    ScalarPairs pairs;
    // Keys start as the distinct numbers 0 to n-1, so the only duplicates are those the row writes
    // in.
    for (std::size_t i = 0; i < c.n; ++i) pairs.emplace_back(Scalar::i64(static_cast<std::int64_t>(i)), Scalar());
    // Repeats use other integer widths: equal under the order, so duplicates.
    for (auto [later, earlier] : c.repeats) pairs[later].first = Scalar::u16(static_cast<std::uint16_t>(earlier));
    EXPECT_EQ(first_duplicate_key(pairs), c.expected) << c.n;
    auto built = Scalar::map_from_pairs(pairs);
    // The number that the message calls a byte is the index of the repeating pair, so the expected
    // index is used unchanged.
    if (c.expected) {
      EXPECT_EQ(built.error().display(),
                "invalid value data at byte " + std::to_string(*c.expected) + ": mapping contains a duplicate key");
    } else {
      ASSERT_TRUE(built.ok());
      EXPECT_EQ(built->entries()->size(), c.n);
    }
  }
}

TEST(ScalarMapBuildTest, EmptyResultsShareOneStorage) {
  const Scalar empty = map({});
  EXPECT_EQ(empty.kind(), K::Map);
  // The pointers are compared, not the contents, so this passes only when both maps point at the
  // same storage.
  EXPECT_EQ(empty.entries(), map({}).entries());
  // Removing the last remaining entry must lead back to the shared empty storage, not to an empty
  // list of its own.
  const Scalar other = *Scalar::map_remove(map({{s("a"), Scalar()}}), "a");
  EXPECT_EQ(other.entries(), empty.entries());
  // Fails the test if it runs at all, which shows that a count of zero never calls the producer.
  auto never = [](std::size_t) -> Result<Scalar> { ADD_FAILURE() << "no item is produced"; return Scalar(); };
  const Scalar none = *Scalar::serie_try_collect(0, never);
  EXPECT_EQ(none.items(), Scalar::serie({}).items());
  EXPECT_EQ(Scalar::serie_concat({}, {})->items(), none.items());
}

TEST(ScalarMapSetTest, ReplacesInPlaceOrAppends) {
  const Scalar ab = map({{s("a"), Scalar::i8(1)}, {s("b"), Scalar::i8(2)}});
  const Scalar added = *Scalar::map_set(ab, "c", Scalar::i8(3));
  EXPECT_EQ(keys_of(added), (std::vector<std::string>{"a", "b", "c"}));
  // The source map still has two keys, so the append did not write into storage that ab holds.
  EXPECT_EQ(keys_of(ab), (std::vector<std::string>{"a", "b"}));
  // Equality of maps depends on entry order, so this also proves that "a" kept its first position.
  const Scalar replaced = *Scalar::map_set(ab, "a", Scalar::i8(9));
  EXPECT_EQ(replaced, map({{s("a"), Scalar::i8(9)}, {s("b"), Scalar::i8(2)}}));
  // An equal key of another kind takes the entry's place and its kind.
  const Scalar numbers = map({{Scalar::i8(1), s("x")}, {Scalar::i8(2), s("y")}});
  const Scalar wide = *Scalar::map_set(numbers, Scalar::u64(1), s("z"));
  EXPECT_EQ((*wide.entries())[0].first.kind(), K::U64);
  EXPECT_EQ((*wide.entries())[0].second, s("z"));
  EXPECT_EQ(wide.entries()->size(), 2u);
  // A sorted map answers a plain map with the new key last.
  const Scalar sorted = *Scalar::sorted_map_from_pairs({{s("b"), Scalar()}, {s("a"), Scalar()}});
  // "0" sorts before "a", so finding it last shows that the new key was appended and not sorted
  // in.
  const Scalar from_sorted = *Scalar::map_set(sorted, "0", Scalar());
  EXPECT_EQ(from_sorted.kind(), K::Map);
  EXPECT_EQ(keys_of(from_sorted), (std::vector<std::string>{"a", "b", "0"}));
  EXPECT_EQ(*Scalar::map_set(map({}), "k", Scalar::i8(1)), map({{s("k"), Scalar::i8(1)}}));
  // Seventeen entries and more take the hashed check on every edit.
  ScalarPairs many;
  for (int i = 0; i < 20; ++i) many.emplace_back(Scalar::i64(i), Scalar());
  const Scalar big = map(many);
  // The i8 key 19 equals the stored i64 key 19, so the last entry is replaced. Key 20 below equals
  // none of 0 to 19 and makes the twenty-first entry.
  EXPECT_EQ(Scalar::map_set(big, Scalar::i8(19), s("last"))->entries()->back().second, s("last"));
  EXPECT_EQ(Scalar::map_set(big, Scalar::i8(20), Scalar())->entries()->size(), 21u);
}

TEST(ScalarMapSetTest, RefusalsNameTheTarget) {
  struct Case {
    Scalar target;
    // Picks the edit to try: struct_set when true, map_set when false. A struct is refused by the
    // map edit and a map by the struct edit, although both are keyed.
    bool record;
    std::string display;
  };
  const Case cases[] = {
      {Scalar::i64(1), false, "invalid record value at $: expected a mapping to set a key on, got i64"},
      {record({}), false, "invalid record value at $: expected a mapping to set a key on, got struct"},
      {Scalar::serie({}), false, "invalid record value at $: expected a mapping to set a key on, got serie"},
      {map({}), true, "invalid record value at $: expected a record to set a field on, got map"},
      {Scalar::utf8("a"), true, "invalid record value at $: expected a record to set a field on, got string"},
  };
  for (const Case& c : cases) {
    auto edited = c.record ? Scalar::struct_set(c.target, "a", Scalar()) : Scalar::map_set(c.target, "a", Scalar());
    EXPECT_EQ(edited.error().display(), c.display);
  }
}

TEST(ScalarStructSetTest, FieldsStayInByteOrder) {
  // Order is by byte value, not alphabetical: "B" is 0x42 and "a" is 0x61, so the capital goes
  // first. A name that is a prefix of another comes before it, which puts "ab" after "a" and
  // before "c".
  const Scalar ac = record({{"a", Scalar::i8(1)}, {"c", Scalar::i8(3)}});
  const Scalar with_b = *Scalar::struct_set(ac, "B", Scalar::i8(2));
  EXPECT_EQ(keys_of(with_b), (std::vector<std::string>{"B", "a", "c"}));
  const Scalar replaced = *Scalar::struct_set(ac, "c", s("three"));
  EXPECT_EQ(keys_of(replaced), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(*replaced.lookup("c"), s("three"));
  // The replacement went into a new record; the source still answers 3.
  EXPECT_EQ(*ac.lookup("c"), Scalar::i8(3));
  EXPECT_EQ(*Scalar::struct_set(record({}), "x", Scalar()), record({{"x", Scalar()}}));
  EXPECT_EQ(keys_of(*Scalar::struct_set(ac, "ab", Scalar())), (std::vector<std::string>{"a", "ab", "c"}));
}

// The match is on the key's text, so "USD" removes the currency entry although its kind is not a
// plain string. The integer key 5 has no text and survives the removal of "5".
TEST(ScalarMapRemoveTest, TextKeysOfAnyKindMatch) {
  const ScalarPairs entries = {{Scalar::text_of(K::Ccy, "USD"), Scalar::i8(1)},
                               {s("EUR"), Scalar::i8(2)},
                               {Scalar::i64(5), Scalar::i8(3)}};
  const ScalarPairs kept = Scalar::map_entries_without_key(entries, "USD");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, s("EUR"));
  EXPECT_EQ(kept[1].first, Scalar::i64(5));
  EXPECT_EQ(Scalar::map_entries_without_key(entries, "5").size(), 3u);
}

TEST(ScalarSerieBuildTest, CollectAndConcat) {
  auto squares = [](std::size_t i) -> Result<Scalar> { return Scalar::i64(static_cast<std::int64_t>(i * i)); };
  const Scalar four = *Scalar::serie_try_collect(4, squares);
  EXPECT_EQ(four, Scalar::serie({Scalar::i64(0), Scalar::i64(1), Scalar::i64(4), Scalar::i64(9)}));
  std::size_t calls = 0;
  // Fails at index 3 of 5. Four calls, for indices 0 to 3, prove that collecting stops at the
  // first error and never asks for index 4. The error must come back unchanged.
  auto fails_at_three = [&](std::size_t i) -> Result<Scalar> {
    ++calls;
    if (i == 3) return Error(err::Codec{"variant", 40, "broken"});
    return Scalar::i8(1);
  };
  auto failed = Scalar::serie_try_collect(5, fails_at_three);
  EXPECT_EQ(failed.error().display(), "invalid variant data at byte 40: broken");
  EXPECT_EQ(calls, 4u);
  const Scalar large = Scalar::sequence(K::LargeSerie, {Scalar::i8(1)});
  // Only the item lists are passed, so the large layout of the first source is lost and the result
  // is a plain serie of 1 + 4 = 5 items.
  const Scalar joined = *Scalar::serie_concat(*large.items(), *four.items());
  EXPECT_EQ(joined.kind(), K::Serie);
  EXPECT_EQ(joined.items()->size(), 5u);
  EXPECT_EQ(joined.items()->front(), Scalar::i8(1));
  EXPECT_EQ(joined.items()->back(), Scalar::i64(9));
}

// Every container records how deep it nests; the checked builders refuse to
// go past the limit, so the plain recursive walks (compare, hash, ...) stay bounded.
TEST(ScalarDepthTest, CheckedBuildersRefuseDeeperThanTheLimit) {
  EXPECT_EQ(Scalar::i64(1).depth(), 0u);
  // A container counts one level even when empty, and otherwise one more than its deepest child. A
  // map holding an empty serie is thus 2 deep.
  EXPECT_EQ(Scalar::serie({}).depth(), 1u);
  EXPECT_EQ(map({{s("a"), Scalar::serie({})}}).depth(), 2u);
  EXPECT_EQ(record({{"a", Scalar()}}).depth(), 1u);
  Scalar value = Scalar::i64(1);
  // Each pass wraps the previous value once more, so the loop ends with a value exactly at the
  // limit. The checks below need that boundary: this value passes, and one more layer of any
  // container must not.
  for (std::uint32_t level = 1; level <= kScalarDepthLimit; ++level) {
    value = *Scalar::serie_of_items({value});
    ASSERT_EQ(value.depth(), level);
  }
  const std::string too_deep = "invalid record value at $: value nesting exceeds the limit of 128";
  EXPECT_EQ(Scalar::serie_of_items({value}).error().display(), too_deep);
  EXPECT_EQ(value.check_depth().ok(), true);
  // The shared builders record the depth for the checks that follow them.
  EXPECT_EQ(Scalar::map_from_pairs({{s("k"), value}})->check_depth().error().display(), too_deep);
  // Keys count towards the depth as values do: a key at the limit puts the map one past it.
  EXPECT_EQ(Scalar::map_from_pairs({{value, Scalar()}})->depth(), kScalarDepthLimit + 1);
  EXPECT_EQ(Scalar::struct_from_pairs({{"a", value}})->check_depth().error().display(), too_deep);
  EXPECT_EQ(Scalar::sequence(K::LargeSerie, {value}).depth(), kScalarDepthLimit + 1);
  EXPECT_EQ(Scalar::map_set(map({}), "k", value).error().display(), too_deep);
  EXPECT_EQ(Scalar::struct_set(record({}), "a", value).error().display(), too_deep);
  // The item is within the limit by itself; the list that concat puts around it makes the extra
  // level. The collecting builder below is refused for the same reason, though its callback
  // succeeds.
  EXPECT_EQ(Scalar::serie_concat({value}, {}).error().display(), too_deep);
  auto deep = [&](std::size_t) -> Result<Scalar> { return value; };
  EXPECT_EQ(Scalar::serie_try_collect(1, deep).error().display(), too_deep);
  // A copy keeps the depth, and so does a sorted map.
  const Scalar copy = value;
  EXPECT_EQ(copy.depth(), kScalarDepthLimit);
  EXPECT_EQ(Scalar::sorted_map_from_pairs({{s("k"), Scalar::serie({})}})->depth(), 2u);
}

TEST(ScalarHashTest, NestedValuesFeedTheirLayout) {
  auto bytes = [](const Scalar& v) {
    ByteCollector sink;
    v.hash(sink);
    return sink.bytes();
  };
  const std::string u64_0(8, '\0');
  const std::string u64_1 = std::string("\x01", 1) + std::string(7, '\0');
  const std::string u64_2 = std::string("\x02", 1) + std::string(7, '\0');
  const Scalar one_entry = map({{s("a"), Scalar()}});
  // The entry itself feeds 0x05, the text "a" with its 0xFF end, and a single zero byte for the
  // null value. The literal is split after "\x05" because a hex escape takes every hex digit that
  // follows, and "\x05a" would become the one byte 0x5A.
  EXPECT_EQ(bytes(one_entry), "\x0c" + u64_1 + u64_1 + "\x05" "a\xff" + std::string(1, '\0'));
  EXPECT_EQ(bytes(record({{"b", Scalar::boolean(true)}})), "\x0d" + u64_2 + u64_1 + "b\xff" "\x01\x01");
  // Neither the list layout nor the integer width of the items reaches the hash, so these two feed
  // the same bytes.
  EXPECT_EQ(bytes(Scalar::serie({Scalar::i8(1), Scalar::i8(2)})),
            bytes(Scalar::sequence(K::LargeSerieView, {Scalar::i64(1), Scalar::u32(2)})));
  // Maps hash in stored order: the same entries in another order differ.
  const Scalar ab = map({{s("a"), Scalar()}, {s("b"), Scalar()}});
  const Scalar ba = map({{s("b"), Scalar()}, {s("a"), Scalar()}});
  EXPECT_NE(bytes(ab), bytes(ba));
  EXPECT_NE(ab, ba);
  // Entries are compared in stored order, so the first keys decide here: "a" is less than "b". In
  // the next line the first entries are equal and the shorter list comes first.
  EXPECT_EQ(Scalar::compare_map_entries(*ab.entries(), *ba.entries()), std::strong_ordering::less);
  EXPECT_EQ(Scalar::compare_map_entries(*one_entry.entries(), *ab.entries()), std::strong_ordering::less);
  // The stable digest is XXH3-64 with seed 0 of exactly those bytes.
  EXPECT_EQ(stable_hash(ab), xxhash::xxh3_64(bytes(ab)));
  // Digests agree across widths too, because both integers feed the same bytes.
  EXPECT_EQ(stable_hash(Scalar::i8(-1)), stable_hash(Scalar::i128(-1)));
}

}  // namespace
}  // namespace tessmar
