/*
 * Checks the catalog's name, kind, reference and system tag rules, and the seeded name hashes of
 * the registry, mostly as tables of input and expected answer. `member` builds the field that the
 * metadata cases read. The hash test compares against XXH64 computed directly over text folded by
 * hand, so the registry's own folding is not used to check itself.
 */
#include "fix/catalog.h"

#include <gtest/gtest.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <string>
#include <vector>

#include "field/field.h"
#include "fix/registry.h"

namespace tessmar::fix {
namespace {

tessmar::Field member(std::vector<std::pair<std::string, std::string>> entries) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString("m"), DataType(DataTypeTag::Int32), true, std::move(m));
}

TEST(FixCatalogTest, DefinitionNamesAreAsciiFileStems) {
  // Only the whole names "." and ".." are refused, so "..." and "a..b" pass, as does a leading
  // dot.
  for (std::string_view good : {"Parties", "Parties-1", "a.b", "x_y", ".hidden", "a..b", "..."}) {
    EXPECT_TRUE(catalog::check_definition_name(good).ok()) << good;
  }
  // The last name holds the two UTF-8 bytes of an accented letter, neither of which is ASCII.
  for (std::string_view bad : {"", ".", "..", "a b", "a/b", "a:b", "caf\xC3\xA9"}) {
    const Status refused = catalog::check_definition_name(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().display(),
              "invalid record value at " + std::string(bad) +
                  ": expected a nonempty ASCII definition name containing letters, digits, underscore, hyphen, or dot");
  }
}

TEST(FixCatalogTest, KindsDisplayAndNameTheirReferenceKeys) {
  const struct {
    DefinitionKind kind;
    std::string_view display;
    std::string_view key;
  } cases[] = {
      {DefinitionKind::Field, "fields", "FIX:field"},
      {DefinitionKind::Component, "components", "FIX:component"},
      {DefinitionKind::Group, "groups", "FIX:group"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalog::kind_display(c.kind).view(), c.display);
    EXPECT_EQ(catalog::reference_key(c.kind), c.key);
  }
  const DefinitionKey key = catalog::definition_key(DefinitionKind::Group, member({}));
  EXPECT_EQ(key, (DefinitionKey{DefinitionKind::Group, "m"}));
}

TEST(FixCatalogTest, MemberReferencesPreferFieldThenGroupThenComponent) {
  using Ref = std::optional<std::pair<DefinitionKind, std::string_view>>;
  // The rows with two keys fix the precedence: group beats component and field beats group, which
  // is not the numeric order of the enum.
  const struct {
    std::vector<std::pair<std::string, std::string>> entries;
    Ref reference;
  } cases[] = {
      {{}, std::nullopt},
      {{{"FIX:tag", "448"}}, std::nullopt},
      {{{"FIX:component", "Instrument"}}, Ref({DefinitionKind::Component, "Instrument"})},
      {{{"FIX:group", "parties"}, {"FIX:component", "Instrument"}}, Ref({DefinitionKind::Group, "parties"})},
      {{{"FIX:field", "PartyID"}, {"FIX:group", "parties"}}, Ref({DefinitionKind::Field, "PartyID"})},
  };
  for (const auto& c : cases) {
    const tessmar::Field m = member(c.entries);
    EXPECT_EQ(catalog::member_reference(m), c.reference);
  }
}

TEST(FixCatalogTest, SystemTagBlockIsSixtyFiveThousandToNinetyNine) {
  // Both ends of the block and their outer neighbours are covered. "065003" counts because tag
  // text may carry leading zeros, and the last row has no tag at all.
  const struct {
    std::optional<std::string> tag;
    bool system;
  } cases[] = {
      {"65003", true}, {"65000", true}, {"65099", true}, {"65100", false},
      {"64999", false}, {"065003", true}, {"x65003", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    const tessmar::Field f = c.tag ? member({{"FIX:tag", *c.tag}}) : member({});
    EXPECT_EQ(catalog::is_system_tag_field(f), c.system) << c.tag.value_or("(none)");
  }
}

TEST(FixCatalogTest, FoldedHashesAreXxh64OfTheFoldUnderEachSeed) {
  const struct {
    std::uint64_t seed;
    std::string_view letters;
  } seeds[] = {
      {registry::kNameSeed, "NAME_FIX"},         {registry::kAliasSeed, "ALIAS_FI"},
      {registry::kCatalogSeed, "CATALOGS"},      {registry::kMessageChildSeed, "MSG_CHLD"},
      {registry::kMessageAliasSeed, "MSG_ALIA"},
  };
  for (const auto& s : seeds) {
    std::uint64_t spelled = 0;
    // Packs the eight letters with the first in the highest byte: for "NAME_FIX", N ends up in the
    // top byte and X in the lowest.
    for (char c : s.letters) spelled = (spelled << 8) | static_cast<unsigned char>(c);
    EXPECT_EQ(s.seed, spelled) << s.letters;
    // 7 is the byte length of "partyid", the form to which all four spellings below must fold.
    const std::uint64_t party = XXH64("partyid", 7, s.seed);
    for (std::string_view name : {"PartyID", "Party_ID", "party-id", "PARTY ID"}) {
      EXPECT_EQ(registry::folded_name_hash(name, s.seed), party) << name << " under " << s.letters;
    }
  }
  // The buffer is flushed every 64 folded bytes: lengths around it agree too.
  for (std::size_t length : {63u, 64u, 65u, 128u, 129u}) {
    // The leading hyphen folds away, so input offsets run one ahead of the folded length. At 64
    // letters the input has 65 bytes but the buffer fills exactly once, which would expose a flush
    // that counted input bytes.
    const std::string name = "-" + std::string(length, 'Q');
    const std::string folded(length, 'q');
    EXPECT_EQ(registry::folded_name_hash(name, registry::kNameSeed),
              XXH64(folded.data(), folded.size(), registry::kNameSeed))
        << length;
  }
}

}  // namespace
}  // namespace tessmar::fix
