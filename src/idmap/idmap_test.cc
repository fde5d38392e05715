#include "idmap/idmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::idmap {
namespace {

std::vector<std::string> keys_of(const IdMap& map) {
  std::vector<std::string> keys;
  for (std::size_t at = 0; at < map.size(); ++at) keys.emplace_back(map.at(at).first);
  return keys;
}

IdMap map_of(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  IdMap map;
  for (const auto& [key, value] : entries) EXPECT_TRUE(check_key(map, key, value).value());
  return map;
}

TEST(IdMapTest, KeysAreTrimmedRaisedAndFoundInAnyCase) {
  IdMap map;
  ASSERT_TRUE(check_key(map, "  orderid\t", " O-1 ").value());
  EXPECT_EQ(map.at(0).first, "ORDERID");
  EXPECT_EQ(map.at(0).second, "O-1");
  EXPECT_EQ(lookup(map, "OrderId"), "O-1");
  // Inner spaces and punctuation are part of the key.
  ASSERT_TRUE(check_key(map, "clord id.2", "C").value());
  EXPECT_EQ(lookup(map, "CLORD ID.2"), "C");
  // A held key keeps its value.
  EXPECT_FALSE(check_key(map, "ORDERID", "O-2").value());
  EXPECT_EQ(lookup(map, "orderid"), "O-1");
}

TEST(IdMapTest, NullSpellingsAreAbsentNotErrors) {
  for (const std::string_view value : {"", "   ", "N/A", " null ", "NONE", "[N/a]", "n/a"}) {
    IdMap map;
    const Result<bool> added = check_key(map, "ACCOUNT", value);
    ASSERT_TRUE(added.ok()) << value;
    EXPECT_FALSE(added.value()) << value;
    EXPECT_TRUE(map.empty()) << value;
  }
}

TEST(IdMapTest, RefusalsNameTheKeyAndTheFault) {
  const std::string long_key(33, 'K');
  const std::string long_value(65, 'v');
  const struct {
    std::string key;
    std::string value;
    std::string display;
  } cases[] = {
      {long_key, "v", "invalid record value at " + long_key + ": expected a key of 1 to 32 ASCII bytes, got 33 bytes"},
      {"ACCOUNT", long_value, "invalid record value at ACCOUNT: expected a value of 1 to 64 ASCII bytes, got 65 bytes"},
      {"  ", "v", "invalid record value at   : expected a key of 1 to 32 ASCII bytes, got \"\""},
      {" ab\tc", "v", "invalid record value at  ab\tc: expected a key of 1 to 32 ASCII bytes, got a control byte 0x09 at 2"},
      {"Key", "caf\xC3\xA9", "invalid record value at Key: expected a value of 1 to 64 ASCII bytes, got a non-ASCII byte 0xC3 at 3"},
      {"k\x7F", "v", "invalid record value at k\x7F: expected a key of 1 to 32 ASCII bytes, got a control byte 0x7F at 1"},
      // The byte scan runs before the length check.
      {std::string(40, 'a') + "\x01", "v",
       "invalid record value at " + std::string(40, 'a') + "\x01: expected a key of 1 to 32 ASCII bytes, got a "
       "control byte 0x01 at 40"},
  };
  for (const auto& c : cases) {
    IdMap map = map_of({{"HELD", "1"}});
    const IdMap before = map;
    const Result<bool> added = check_key(map, c.key, c.value);
    ASSERT_FALSE(added.ok()) << c.key;
    EXPECT_EQ(added.error().display(), c.display);
    EXPECT_EQ(map, before);
  }
  // The limits themselves are accepted.
  IdMap map;
  EXPECT_TRUE(check_key(map, std::string(32, 'K'), std::string(64, 'v')).value());
}

TEST(IdMapTest, KeysKeepUnsignedByteOrderAcrossTheInlineLimit) {
  IdMap map = map_of({{"ORDERID", "1"}, {"ORDER", "2"}});
  EXPECT_TRUE(map.is_inline());
  ASSERT_TRUE(check_key(map, "9LIVES", "3").value());
  ASSERT_TRUE(check_key(map, "~TILDE", "4").value());
  EXPECT_FALSE(map.is_inline());
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"9LIVES", "ORDER", "ORDERID", "~TILDE"}));
  EXPECT_EQ(remove_key(map, "order"), "2");
  EXPECT_EQ(remove_key(map, "~tilde"), "4");
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"9LIVES", "ORDERID"}));
  EXPECT_EQ(lookup(map, "orderid"), "1");
  EXPECT_EQ(lookup(map, "9lives"), "3");
  EXPECT_EQ(remove_key(map, "missing"), std::nullopt);
  EXPECT_EQ(remove_key(map, std::string(33, 'K')), std::nullopt);
  EXPECT_EQ(remove_key(map, "ORDERID"), "1");
  EXPECT_EQ(remove_key(map, "9LIVES"), "3");
  EXPECT_TRUE(map.empty());
}

// Keys and values already in their normal form skip the copies; every other
// text takes the general path. Both must answer what the general checks say.
TEST(IdMapTest, MapOperationsAgreeWithTheGeneralChecks) {
  const std::string_view texts[] = {
      "ORDERID", "orderid", "OrderId", " ORDERID", "ORDERID ", "\tORDERID\r\n", "ORDER ID", "A", "a", " ", "",
      "\x7F", "ORDER\x01ID", "caf\xC3\xA9", "\xFF", "N/A", "n/a", "NULL", "none", "[N/A]", " null ", "nul", "NONE1",
      "~TILDE", "{}", "O-000123"};
  const std::string long_texts[] = {std::string(32, 'K'), std::string(33, 'K'), std::string(32, 'k'),
                                    " " + std::string(32, 'K') + " ", std::string(64, 'v'), std::string(65, 'v'),
                                    "\n" + std::string(64, 'v') + "\t"};
  std::vector<std::string_view> cases(std::begin(texts), std::end(texts));
  for (const std::string& text : long_texts) cases.push_back(text);
  for (const std::string_view text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    // As a key.
    KeyBuffer buffer;
    const AsciiChecked normal = normalize_key(text, buffer);
    IdMap map = map_of({{"MIDDLE", "M"}});
    const Result<bool> added = check_key(map, text, "V");
    ASSERT_EQ(added.ok(), normal.ok());
    if (normal.ok()) {
      const std::string key(normal.text);
      EXPECT_TRUE(*added);
      EXPECT_EQ(lookup(map, text), "V");
      EXPECT_EQ(lookup(map, key), "V");
      EXPECT_TRUE(search(map, key).found);
      EXPECT_EQ(keys_of(map).size(), 2u);
      EXPECT_EQ(remove_key(map, text), "V");
    } else {
      EXPECT_EQ(lookup(map, text), std::nullopt);
      EXPECT_EQ(remove_key(map, text), std::nullopt);
    }
    EXPECT_EQ(keys_of(map), std::vector<std::string>{"MIDDLE"});
    // As a value.
    const Result<std::optional<std::string_view>> value = check_value("K", text);
    IdMap values;
    const Result<bool> stored = check_key(values, "K", text);
    ASSERT_EQ(stored.ok(), value.ok());
    if (!value.ok()) {
      EXPECT_EQ(stored.error().display(), value.error().display());
      continue;
    }
    EXPECT_EQ(*stored, value->has_value());
    EXPECT_EQ(lookup(values, "K"), *value);
  }
}

// The plain-text test reads eight bytes a word: every byte value at the
// start, middle and end of texts around the word sizes and the limits must
// get the answer the general checks give.
TEST(IdMapTest, EveryByteValueAgreesWithTheGeneralChecks) {
  for (const std::size_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'K');
        text[at] = static_cast<char>(byte);
        SCOPED_TRACE(testing::Message() << "length " << length << " byte " << byte << " at " << at);
        KeyBuffer buffer;
        const AsciiChecked normal = normalize_key(text, buffer);
        IdMap keys = map_of({{"MIDDLE", "M"}});
        const Result<bool> added = check_key(keys, text, "V");
        ASSERT_EQ(added.ok(), normal.ok());
        if (normal.ok()) {
          ASSERT_EQ(lookup(keys, normal.text), "V");
          ASSERT_EQ(lookup(keys, text), "V");
        }
        const Result<std::optional<std::string_view>> value = check_value("K", text);
        IdMap values;
        const Result<bool> stored = check_key(values, "K", text);
        ASSERT_EQ(stored.ok(), value.ok());
        if (value.ok()) ASSERT_EQ(lookup(values, "K"), *value);
      }
    }
  }
}

// Keys that share prefixes of every length, inserted in a shuffled order,
// come out in unsigned byte order and are each found again.
TEST(IdMapTest, KeysSharingPrefixesKeepByteOrder) {
  std::vector<std::string> keys;
  const std::string stems[] = {"A", "ORDERID", "ORDERIDX", "SECONDARYORDERID", std::string(30, 'Z')};
  for (const std::string& stem : stems) {
    keys.push_back(stem);
    for (const char c : {' ', '!', '0', 'A', '~'}) keys.push_back(stem + c + "X");
    keys.push_back(stem.substr(0, stem.size() - 1) + '~');
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> shuffled = keys;
  std::mt19937 random(7);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  IdMap map;
  for (const std::string& key : shuffled) ASSERT_TRUE(check_key(map, key, "v" + std::to_string(key.size())).value());
  EXPECT_EQ(keys_of(map), keys);
  for (const std::string& key : keys) {
    EXPECT_EQ(lookup(map, key), "v" + std::to_string(key.size())) << key;
    EXPECT_FALSE(check_key(map, key, "other").value()) << key;
  }
  // Keys one byte longer or shorter than a held one are not found.
  EXPECT_EQ(lookup(map, "ORDERI"), std::nullopt);
  EXPECT_EQ(lookup(map, "SECONDARYORDERIDS"), std::nullopt);
}

TEST(IdMapTest, LookupOfAnInvalidKeyAnswersNothing) {
  const IdMap map = map_of({{"A", "1"}});
  EXPECT_EQ(lookup(map, "  "), std::nullopt);
  EXPECT_EQ(lookup(map, std::string(33, 'A')), std::nullopt);
  EXPECT_EQ(lookup(map, "caf\xC3\xA9"), std::nullopt);
  EXPECT_EQ(lookup(IdMap(), "A"), std::nullopt);
  EXPECT_FALSE(search(IdMap(), "A").found);
  EXPECT_EQ(search(IdMap(), "A").index, 0u);
}

TEST(IdMapTest, EntriesUpToTwentyThreeBytesStayInline) {
  // 1 + 7 + 15 = 23 bytes: inline; one byte more: a shared block.
  const SmallString small = pack_entry("ORDERID", std::string(15, 'x'));
  const SmallString large = pack_entry("ORDERID", std::string(16, 'x'));
  EXPECT_TRUE(small.is_inline());
  EXPECT_FALSE(large.is_inline());
  EXPECT_EQ(split_entry(large).first, "ORDERID");
  EXPECT_EQ(split_entry(large).second, std::string(16, 'x'));
  // A copy of a map shares its long entries.
  IdMap map;
  map.insert_entry(0, large);
  const IdMap copy = map;
  EXPECT_TRUE(copy[0].shares_storage_with(map[0]));
}

// Entries of up to 16 bytes are packed in registers, longer ones byte by
// byte: at every key and value length around both limits, the entry is its
// length byte, key and value, and the map finds each key and its value.
TEST(IdMapTest, EveryEntryLengthPacksAndIsFound) {
  for (std::size_t k = 1; k <= 32; ++k) {
    IdMap map;
    std::vector<std::pair<std::string, std::string>> held;
    for (const std::size_t v : {1, 2, 7, 8, 9, 14, 15, 16, 17, 22, 23, 64}) {
      // Distinct keys of length k that share all but their last byte.
      std::string key(k, 'K');
      key.back() = static_cast<char>('A' + held.size());
      std::string value(v, 'v');
      value.front() = static_cast<char>('a' + k % 26);
      value.back() = static_cast<char>('0' + v % 10);
      const SmallString entry = pack_entry(key, value);
      EXPECT_EQ(entry.view(), std::string(1, static_cast<char>(k)) + key + value) << k << " " << v;
      EXPECT_EQ(entry.is_inline(), 1 + k + v <= SmallString::kInlineCapacity) << k << " " << v;
      if (k == 1 && !held.empty()) continue;  // one key of one byte per map
      ASSERT_TRUE(check_key(map, key, value).value()) << k << " " << v;
      held.emplace_back(key, value);
    }
    for (const auto& [key, value] : held) {
      EXPECT_EQ(lookup(map, key), value) << key;
      std::string lower = key;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(c | 0x20); });
      EXPECT_EQ(lookup(map, lower), value) << key;
    }
    EXPECT_EQ(map.size(), held.size());
  }
}

// Maps of up to four entries are scanned, larger ones searched; keys of up
// to 23 bytes are matched by their first words. Random keys that share
// prefixes, with short (inline) and long (shared) entries, in maps around
// that size, must answer as a sorted map of the normal forms does.
TEST(IdMapTest, SmallAndLargeMapsAnswerAsASortedMap) {
  std::mt19937 random(11);
  const std::string alphabet = "AB09~ z";
  const auto random_text = [&](std::size_t max_size) {
    std::string text(1 + random() % max_size, 'A');
    for (char& c : text) c = alphabet[random() % (alphabet.size() - 2)];
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t size = round % 7;
    IdMap map;
    std::map<std::string, std::string> oracle;
    std::vector<std::string> probes;
    while (oracle.size() < size) {
      // Keys of 1 to 32 bytes, many around the word sizes, some sharing a stem.
      std::string key = random() % 3 == 0 && !probes.empty() ? probes[random() % probes.size()] : random_text(32);
      if (random() % 2 == 0 && key.size() < 32) key += alphabet[random() % 3];
      key = key.substr(0, 32);
      const std::string value = random_text(random() % 4 == 0 ? 64 : 8);
      const bool fresh = !oracle.count(key);
      ASSERT_EQ(check_key(map, key, value).value(), fresh) << key;
      if (fresh) oracle.emplace(key, value);
      probes.push_back(key);
    }
    std::vector<std::string> keys;
    for (const auto& entry : oracle) keys.push_back(entry.first);
    ASSERT_EQ(keys_of(map), keys);
    for (const std::string& key : probes) {
      std::string lower = key;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(c | 0x20); });
      for (const std::string& probe : {key, lower, key.substr(0, key.size() - 1), key + "A", key + " ", "\t" + key}) {
        KeyBuffer buffer;
        const AsciiChecked normal = normalize_key(probe, buffer);
        const auto held = normal.ok() ? oracle.find(std::string(normal.text)) : oracle.end();
        const std::optional<std::string_view> expected =
            held == oracle.end() ? std::nullopt : std::optional<std::string_view>(held->second);
        ASSERT_EQ(lookup(map, probe), expected) << probe;
        if (normal.ok()) {
          ASSERT_EQ(search(map, normal.text).found, held != oracle.end()) << probe;
        }
      }
    }
  }
}

TEST(IdMapTest, MergeAddsOnlyMissingKeysInOrder) {
  IdMap map = map_of({{"B", "b"}, {"C", "mine"}});
  EXPECT_TRUE(merge_missing(map, map_of({{"A", "a"}, {"C", "theirs"}, {"D", "d"}})));
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(lookup(map, "C"), "mine");
  IdMap same = map;
  EXPECT_FALSE(merge_missing(same, map));
  EXPECT_EQ(same, map);
  IdMap empty;
  EXPECT_FALSE(merge_missing(map, empty));
  EXPECT_TRUE(merge_missing(empty, map));
  EXPECT_EQ(empty, map);
}

TEST(IdMapTest, ArrowTypeAndScalarForm) {
  const DataType type = map_datatype();
  EXPECT_TRUE(type.keys_sorted());
  const Scalar none = to_scalar(IdMap());
  EXPECT_EQ(none.kind(), ScalarKind::SortedMap);
  ASSERT_NE(none.entries(), nullptr);
  EXPECT_TRUE(none.entries()->empty());
  const Scalar one = to_scalar(map_of({{"ORDERID", "O1"}}));
  ASSERT_NE(one.entries(), nullptr);
  ASSERT_EQ(one.entries()->size(), 1u);
  EXPECT_EQ(one.entries()->at(0).first.as_text(), "ORDERID");
  EXPECT_EQ(one.entries()->at(0).second.as_text(), "O1");
  EXPECT_EQ(one.entries()->at(0).second.kind(), ScalarKind::Utf8);
}

}  // namespace
}  // namespace tessmar::idmap
