/*
 * Builds small fields by hand, runs them through the registry's edits and checks three things: the
 * answer, the exact error text and the state left behind. The builders at the top make scalars,
 * components, groups and placeholder references out of a name, a datatype and metadata entries.
 * Two input forms matter: `registry::insert` is given definitions whose references already carry
 * the target's datatype, while `link_definitions` and `add_definition` are given Null placeholders
 * to resolve. Refusals are mostly checked against a copy taken beforehand, which must still equal
 * the registry. Several case tables run on one shared registry, so the order of their rows is part
 * of the test.
 */
#include "fix/registry_edit.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "field/field.h"
#include "fix/codes.h"
#include "fix/field_edit.h"

namespace tessmar::fix::edit_test {
namespace {

using registry::FoldOutcome;

// The other field builders end here. `nullable` defaults to true, which suits components and
// members, but a message definition has to be a non-null Struct, so tests that build one call
// `set_nullable(false)` afterwards.
tessmar::Field make(std::string_view name, DataType dtype, std::vector<std::pair<std::string, std::string>> entries = {},
                    bool nullable = true) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString(name), std::move(dtype), nullable, std::move(m));
}

// The tag entry is appended after the caller's own entries, so callers pass the rest of the
// metadata and leave "FIX:tag" out. The Float64 default matters where two scalars must agree on a
// datatype: calls that leave it out agree with one another.
tessmar::Field scalar(std::string_view name, std::uint32_t tag, DataType dtype = DataType(DataTypeTag::Float64),
                      std::vector<std::pair<std::string, std::string>> entries = {}) {
  entries.emplace_back("FIX:tag", std::to_string(tag));
  return make(name, std::move(dtype), std::move(entries));
}

// No "FIX:tag" is added here. A component built without one gets its derived tag when it is filed
// through `insert` or `add_definition`; tests that go straight to `link_definitions` or
// `catalog_insert` state a tag in `entries` instead.
tessmar::Field component(std::string_view name, std::vector<tessmar::Field> members,
                         std::vector<std::pair<std::string, std::string>> entries = {}) {
  return make(name, DataType::struct_unchecked(std::move(members)), std::move(entries));
}

// The counter goes into "FIX:counter" and not into "FIX:tag", because the number belongs to the
// scalar field that counts the occurrences. The item is a non-null Struct. `insert` also wants an
// int32 scalar registered under that counter, so tests file one first.
tessmar::Field serie_group(std::string_view name, std::uint32_t counter, std::vector<tessmar::Field> members) {
  tessmar::Field item("item", DataType::struct_unchecked(std::move(members)), false);
  return make(name, DataType::new_serie(std::move(item)), {{"FIX:counter", std::to_string(counter)}});
}

// A placeholder member standing for a definition of a kind.
tessmar::Field reference(std::string_view name, std::string_view key, std::string_view target) {
  // `DataType()` is the Null datatype, the one form linking accepts for a reference. For example,
  // `reference("m", "component", "C1")` gives a Null field m with FIX:component=C1, which linking
  // replaces by the definition of C1 under the name m.
  return make(name, DataType(), {{"FIX:" + std::string(key), std::string(target)}});
}

// A null field and a field without a tag both give nullopt, so a failed lookup shows up as a
// failed comparison instead of a null dereference in the middle of a test.
std::optional<std::string> tag_of(const tessmar::Field* field) {
  if (field == nullptr) return std::nullopt;
  const auto tag = field->metadata().get_by_key("FIX:tag");
  return tag ? std::optional<std::string>(*tag) : std::nullopt;
}

// Success reads as "ok", so one string comparison covers both outcomes and a failing expectation
// prints the real error.
std::string error_text(const Status& status) { return status.ok() ? "ok" : status.error().display(); }
// The same for a result that carries a value; the value itself is left for the test to check.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}

// Works out the expected derived tag apart from the registry: the XXH32 hash of the name's bytes
// with seed 0, reduced to 0..999999 and shifted to 100000..1099999. The bytes are hashed as
// written, so "Instrument" and "INSTRUMENT" generally start at different places, which lets a test
// tell which spelling a tag came from.
std::uint32_t derived_start(std::string_view name) { return XXH32(name.data(), name.size(), 0) % 1000000 + 100000; }

// ---- insertion and validation ----

TEST(FixRegistryInsertTest, ComponentsGetDerivedTagsAndKeepTheStoredSpelling) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("Note", 58, DataType(DataTypeTag::Utf8String))).ok());
  auto first = registry::insert(registry, component("Instrument", {scalar("Note", 58, DataType(DataTypeTag::Utf8String))}));
  ASSERT_TRUE(first.ok()) << error_text(first);
  // The result is ok but holds no field: a first filing has nothing to replace.
  EXPECT_FALSE(first->has_value());
  const tessmar::Field* stored = registry.definition_by_kind_and_name(DefinitionKind::Component, "Instrument");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(tag_of(stored), std::to_string(derived_start("Instrument")));

  // The second filing answers the first; a name differing only in ASCII case keeps the stored spelling.
  auto second = registry::insert(registry, component("INSTRUMENT", {scalar("Note", 58, DataType(DataTypeTag::Utf8String))}));
  ASSERT_TRUE(second.ok()) << error_text(second);
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->name(), "Instrument");
  EXPECT_EQ(registry.definition_by_kind_and_name(DefinitionKind::Component, "instrument")->name(), "Instrument");
  // The replacement states no tag of its own, so this shows that the tag still belongs to the
  // stored spelling and was not derived afresh from "INSTRUMENT".
  EXPECT_EQ(tag_of(registry.definition_by_kind_and_name(DefinitionKind::Component, "Instrument")),
            std::to_string(derived_start("Instrument")));
  EXPECT_EQ(registry.catalog.entries.size(), 1u);
}

TEST(FixRegistryInsertTest, StatedDerivedTagsAreKeptUnlessTaken) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, component("A", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:tag", "100007"}})).ok());
  // B asks for the tag A already holds. The filing succeeds all the same, and B is moved to a free
  // derived tag rather than refused.
  ASSERT_TRUE(registry::insert(registry, component("B", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:tag", "100007"}})).ok());
  EXPECT_EQ(tag_of(registry.definition_by_kind_and_name(DefinitionKind::Component, "A")), "100007");
  // The expected tag is the place B's name hashes to. Should that place be 100007 itself, which A
  // holds, the search steps on to 100008; the conditional keeps the expectation right in both
  // cases.
  EXPECT_EQ(tag_of(registry.definition_by_kind_and_name(DefinitionKind::Component, "B")),
            std::to_string(derived_start("B") == 100007 ? 100008 : derived_start("B")));
  // Filing A again with its own tag keeps it.
  ASSERT_TRUE(registry::insert(registry, component("A", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:tag", "100007"}})).ok());
  // A's own claim must not count as taken when A is filed again, otherwise each refiling would
  // push it to another tag.
  EXPECT_EQ(tag_of(registry.definition_by_kind_and_name(DefinitionKind::Component, "A")), "100007");
  EXPECT_TRUE(registry::check_definitions(registry).ok());
}

TEST(FixRegistryInsertTest, TagsInUseFollowTheCatalog) {
  FixRegistry registry;
  const auto a = [](std::string_view tag) {
    return component("A", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:tag", std::string(tag)}});
  };
  ASSERT_TRUE(registry::insert(registry, a("100007")).ok());
  EXPECT_TRUE(registry::tag_in_use(registry, 100007));
  EXPECT_FALSE(registry::tag_in_use(registry, 100008));
  // Filed again under a new tag, the old one is free.
  ASSERT_TRUE(registry::insert(registry, a("100008")).ok());
  // A refiling has to withdraw the old claim as well as enter the new one. If 100007 stayed
  // claimed, the range would slowly fill with tags that nothing holds.
  EXPECT_FALSE(registry::tag_in_use(registry, 100007));
  EXPECT_TRUE(registry::tag_in_use(registry, 100008));
  // The removal runs on the copy, and both registries are asked afterwards. The claim must vanish
  // from the copy and stay in the original, so the two cannot share their record of tags in use.
  FixRegistry copy = registry;
  ASSERT_TRUE(registry::remove_named_definition(copy, DefinitionKind::Component, "A").ok());
  EXPECT_FALSE(registry::tag_in_use(copy, 100008));
  EXPECT_TRUE(registry::tag_in_use(registry, 100008));
}

TEST(FixRegistryInsertTest, DerivedTagLookupsFollowEachStateOfTheRegistry) {
  // A derived tag's answer is kept between lookups: it must follow every
  // filing and every copy, absent before its component is filed and found
  // after, in the copy as in the original.
  FixRegistry registry;
  const auto filed = [](FixRegistry& into, std::string_view name, std::string_view tag) {
    ASSERT_TRUE(registry::insert(into, component(name, {make("x", DataType(DataTypeTag::Int8))},
                                                 {{"FIX:tag", std::string(tag)}}))
                    .ok());
  };
  // Asked twice on purpose: the first call can leave an "absent" answer behind and the second can
  // be served from it. Filing A under this tag must then override that answer.
  EXPECT_EQ(registry.field_by_tag(100007), nullptr);
  EXPECT_EQ(registry.field_by_tag(100007), nullptr);
  filed(registry, "A", "100007");
  ASSERT_NE(registry.field_by_tag(100007), nullptr);
  EXPECT_EQ(registry.field_by_tag(100007)->name(), "A");
  // Tags landing on one kept answer (32 apart) do not answer for one another.
  EXPECT_EQ(registry.field_by_tag(100039), nullptr);
  filed(registry, "B", "100039");
  EXPECT_EQ(registry.field_by_tag(100039)->name(), "B");
  EXPECT_EQ(registry.field_by_tag(100007)->name(), "A");
  FixRegistry copy = registry;
  EXPECT_EQ(copy.field_by_tag(100007)->name(), "A");
  // Same name, different address: the copy must answer from its own entry. A kept pointer carried
  // over from the original would dangle once that registry changed or went away.
  EXPECT_NE(copy.field_by_tag(100007), registry.field_by_tag(100007));
  filed(copy, "C", "100071");
  EXPECT_EQ(copy.field_by_tag(100071)->name(), "C");
  // 100071 is 100007 + 64, one more tag on the same kept answer. Filing C in the copy must not
  // make the original find it.
  EXPECT_EQ(registry.field_by_tag(100071), nullptr);
}

TEST(FixRegistryInsertTest, FreeDerivedTagsWrapAroundTheRange) {
  FixRegistry registry;
  // Find a name whose place is the last derived tag, then take that tag.
  std::string name;
  // Tries G0, G1, G2 and so on until a name hashes to the last place. With a million places that
  // takes about a million tries on average; after fifty million the test is skipped instead of
  // running on.
  for (int i = 0; name.empty(); ++i) {
    const std::string candidate = "G" + std::to_string(i);
    // 1099999 is 999999 + 100000, the highest value the derivation can give.
    if (derived_start(candidate) == 1099999) name = candidate;
    if (i > 50000000) GTEST_SKIP() << "no name lands on the last tag";
  }
  ASSERT_TRUE(registry::insert(registry, component("Holder", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:tag", "1099999"}})).ok());
  // The name's own place is held by Holder and there is no higher derived tag, so the search must
  // go on at 100000. Without the wrap it would leave the derived range.
  EXPECT_EQ(*registry::free_derived_tag(registry, name), 100000u);
}

TEST(FixRegistryInsertTest, ShapesChooseTheKind) {
  // The item is a nullable Struct. A list of it is refused both without a tag and with tag 65050,
  // whereas a list of non-null int8 under that same tag counts as a field.
  const tessmar::Field nullable_item("item", DataType::struct_unchecked({make("x", DataType(DataTypeTag::Int8))}), true);
  const struct {
    tessmar::Field field;
    std::string answer;
  } cases[] = {
      {component("C", {make("x", DataType(DataTypeTag::Int8))}), "component"},
      {make("M", *DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Int8), false)), "group"},
      {make("L", DataType::new_large_serie(nullable_item)), "invalid record value at L: expected a scalar datatype, got "},
      // Only a list of non-null scalars may be a scalar definition, and only in the system block.
      {make("L", DataType::new_large_serie(nullable_item), {{"FIX:tag", "65050"}}),
       "invalid record value at L: expected a scalar datatype, got "},
      {make("L", DataType::new_large_serie(tessmar::Field("item", DataType(DataTypeTag::Int8), false)),
            {{"FIX:tag", "65050"}}),
       "field"},
      {make("D", *DataType::new_dictionary(DataType(DataTypeTag::Int32), DataType(DataTypeTag::Utf8String))), "field"},
  };
  for (const auto& c : cases) {
    const auto kind = catalog::shape_kind(c.field);
    // Folds both outcomes into one string: the name of the kind on success, the error text on
    // refusal.
    const std::string answer = kind.ok() ? std::string(catalog::definition_kind_name(*kind)) : kind.error().display();
    // Compares only as many characters as the expected answer has. The datatype printed after "got
    // " is therefore left open, and a table row can stop there.
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.field.name();
  }
}

TEST(FixRegistryInsertTest, GroupRulesNameTheirFault) {
  FixRegistry registry;
  // Int64 on purpose, so that the Legs group finds its counter field but with the wrong datatype.
  // NoParties is Int32 and serves the group that is accepted at the end.
  ASSERT_TRUE(registry::insert(registry, scalar("NoLegs", 555, DataType(DataTypeTag::Int64))).ok());
  ASSERT_TRUE(registry::insert(registry, scalar("NoParties", 453, DataType(DataTypeTag::Int32))).ok());
  // Both numbers are stated but differ by one, 65090 against 65091. The rule for such a map asks
  // for equal tag and counter, so this pair is refused even though both entries read as numbers.
  tessmar::Field map_group =
      make("Extras", *DataType::map_of(DataType(DataTypeTag::Utf8String), DataType(DataTypeTag::Utf8String), false),
           {{"FIX:tag", "65090"}, {"FIX:counter", "65091"}});
  const struct {
    tessmar::Field field;
    std::string error;
  } cases[] = {
      {serie_group("Legs", 555, {scalar("LegSymbol", 600, DataType(DataTypeTag::Utf8String))}),
       "invalid record value at NoLegs: expected an int32 repeating-group counter, got int64"},
      {serie_group("Others", 999, {scalar("LegSymbol", 600, DataType(DataTypeTag::Utf8String))}),
       "tag 999"},
      {map_group, "expected equal fix:tag and fix:counter in the crate's reserved range, got FIX:tag=65090, fix:counter=65091"},
      {make("Bad", DataType::new_serie(tessmar::Field("item", DataType::struct_unchecked({}), false))), "FIX:counter"},
  };
  for (const auto& c : cases) {
    // Taken anew for each row because all rows use the same registry. A refusal that left
    // something behind would show up in its own row instead of confusing the next one.
    const FixRegistry before(registry);
    const auto inserted = registry::insert(registry, c.field);
    ASSERT_FALSE(inserted.ok()) << c.field.name();
    EXPECT_NE(inserted.error().display().find(c.error), std::string::npos) << inserted.error().display();
    EXPECT_TRUE(FixRegistry::eq(registry, before));
  }
  // After four refusals the registry still takes a valid group, and its counter leads back to it.
  ASSERT_TRUE(registry::insert(registry, serie_group("Parties", 453, {scalar("PartyID", 448, DataType(DataTypeTag::Utf8String))})).ok());
  EXPECT_NE(registry.field_by_counter(453), nullptr);
}

TEST(FixRegistryInsertTest, TwoEntriesOnOneTagFailTheWholeCheck) {
  FixRegistry registry;
  // `catalog_insert` is used because `insert` would move the second component to a free tag.
  // Filing straight into the catalog is how two definitions come to share 100001, a state
  // `check_definitions` has to report.
  ASSERT_TRUE(registry::catalog_insert(registry, DefinitionKind::Component,
                                       component("Alpha", {}, {{"FIX:tag", "100001"}})).ok());
  ASSERT_TRUE(registry::catalog_insert(registry, DefinitionKind::Component,
                                       component("Beta", {}, {{"FIX:tag", "100001"}})).ok());
  EXPECT_EQ(error_text(registry::check_definitions(registry)),
            "expected to create a one FIX definition per derived tag at \"Alpha and Beta both hold 100001\", got an "
            "existing two definitions on one tag");
}

TEST(FixRegistryInsertTest, ARefusedScalarReplacementLeavesTheRegistryAsItWas) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("Price", 44)).ok());
  // The member is given in its linked form: the "FIX:field" marker together with the target's
  // datatype and tag. That is what the reference check later compares with the stored Price.
  const auto quote = registry::insert(registry, component("Quote", {make("Price", DataType(DataTypeTag::Float64),
                                                                  {{"FIX:field", "Price"}, {"FIX:tag", "44"}})}));
  ASSERT_TRUE(quote.ok()) << error_text(quote);
  const FixRegistry before(registry);
  const std::uint64_t hash = registry.stable_hash();
  // The same identity under another type: the component's reference no longer agrees.
  const auto refused = registry::insert(registry, scalar("price", 44, DataType(DataTypeTag::Int64)));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("resolved field reference Price datatype int64"), std::string::npos)
      << refused.error().display();
  EXPECT_TRUE(FixRegistry::eq(registry, before));
  EXPECT_EQ(registry.stable_hash(), hash);
  EXPECT_EQ(registry.field_by_tag(44)->dtype(), DataType(DataTypeTag::Float64));
}

// ---- linking ----

std::map<DefinitionKey, tessmar::Field> sources(std::vector<std::pair<DefinitionKey, tessmar::Field>> entries) {
  // A key given twice keeps its last field. The vector is taken by value, so the fields can be
  // moved out of it.
  std::map<DefinitionKey, tessmar::Field> map;
  for (auto& [key, field] : entries) map.insert_or_assign(key, std::move(field));
  return map;
}

DefinitionKey comp(std::string name) { return {DefinitionKind::Component, std::move(name)}; }

TEST(FixRegistryInsertTest, AReferenceMemberAgreesWithItsTargetButForTheMarkerAndTheTargetsTag) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, component("Inner", {make("x", DataType(DataTypeTag::Int8))},
                                                   {{"comment", "c"}, {"zz", "last"}}))
                  .ok());
  const tessmar::Field* inner = registry.definition_by_kind_and_name(DefinitionKind::Component, "Inner");
  ASSERT_NE(inner, nullptr);
  const struct {
    // `set` is written and `removed` is taken out after the marker has been placed, so a row
    // describes how the member departs from an exact copy of its target. "alpha" sorts before
    // "comment" and "zzz" after "zz", which tries an extra entry both among the target's keys and
    // past the last of them.
    std::string_view label;
    std::optional<std::pair<std::string, std::string>> set;
    std::optional<std::string> removed;
    bool accepted;
  } cases[] = {
      {"the marker alone", std::nullopt, std::nullopt, true},
      {"another tag of its own", std::pair<std::string, std::string>{"FIX:tag", "100001"}, std::nullopt, true},
      {"no tag of its own", std::nullopt, "FIX:tag", true},
      {"an entry of its own", std::pair<std::string, std::string>{"alpha", "a"}, std::nullopt, false},
      {"an entry after the rest", std::pair<std::string, std::string>{"zzz", "a"}, std::nullopt, false},
      {"another value", std::pair<std::string, std::string>{"comment", "d"}, std::nullopt, false},
      {"an entry left out", std::nullopt, "zz", false},
  };
  for (const auto& c : cases) {
    // Starting from a copy of the stored definition gives the member the target's exact metadata,
    // including the derived tag. The new name set next is no disagreement: a member may be called
    // something other than its target.
    tessmar::Field member = *inner;
    member.set_name(SmallString("m"));
    ASSERT_TRUE(field::set_catalog_name(member, "component", "Inner").ok()) << c.label;
    if (c.set) ASSERT_TRUE(member.set_metadata_value(c.set->first, c.set->second).ok()) << c.label;
    if (c.removed) member.remove_metadata(*c.removed);
    // Runs the check alone and files nothing, so the registry stays as it is and `inner` remains
    // valid for the next row.
    const Status checked = registry::check_references(registry, component("Outer", {member}), 0);
    if (c.accepted) {
      EXPECT_EQ(error_text(checked), "ok") << c.label;
    } else {
      EXPECT_NE(error_text(checked).find("referenced metadata unchanged"), std::string::npos)
          << c.label << ": " << error_text(checked);
    }
  }
}

// The checks a share answers from the members it kept agree with checking
// afresh: filing by filing, with and without a share, the same answers.
TEST(FixRegistryInsertTest, KeptReferenceChecksAnswerAsCheckingAfresh) {
  tessmar::Field leaf = make("x", DataType(DataTypeTag::Int8));
  // Thirty components n0 to n29 around x. With Inner on the outside, x lies 31 levels below Inner.
  for (int i = 0; i < 30; ++i) leaf = component("n" + std::to_string(i), {leaf});
  const tessmar::Field inner = component("Inner", {leaf});
  const tessmar::Field other_inner = component("Inner", {leaf}, {{"comment", "replaced"}});
  // A member standing for Inner as it is stored once filed, and that member
  // placed `levels` components down.
  const auto member_of = [](const FixRegistry& registry) {
    // Copies Inner as the registry holds it at this moment. A member made before Inner is replaced
    // therefore keeps the old metadata, which the last case relies on.
    tessmar::Field member = *registry.definition_by_kind_and_name(DefinitionKind::Component, "Inner");
    member.set_name(SmallString("m"));
    EXPECT_TRUE(field::set_catalog_name(member, "component", "Inner").ok());
    member.remove_metadata("FIX:tag");  // filed as it is, not rebuilt without it
    return member;
  };
  // Adds to the depth. With Inner's member m directly in a holder, x is 32 levels down; with 20
  // wrappers it is at 52, within the limit of 64, and with 40 it is at 72 and must be refused.
  const auto nested = [](tessmar::Field member, int levels) {
    for (int i = 0; i < levels; ++i) member = component("d" + std::to_string(i), {member});
    return member;
  };
  enum class Step { FileInner, ReplaceInner, FileHolder, FileBrokenHolder };
  const struct {
    std::string_view label;
    std::vector<std::pair<Step, int>> steps;  // a holder's name is its position; its member that many levels down
    // One answer per step, in the order of `steps`. In "met again too deep" the third step must
    // fail although the same member passed at a shallower depth just before, and the fourth must
    // pass again.
    std::vector<bool> accepted;
  } cases[] = {
      {"met again shallower", {{Step::FileInner, 0}, {Step::FileHolder, 20}, {Step::FileHolder, 0}}, {true, true, true}},
      {"met again too deep",
       {{Step::FileInner, 0}, {Step::FileHolder, 0}, {Step::FileHolder, 40}, {Step::FileHolder, 1}},
       {true, true, false, true}},
      // The refused holder passes its first member before its second fails.
      {"its target replaced",
       {{Step::FileInner, 0}, {Step::FileBrokenHolder, 0}, {Step::ReplaceInner, 0}, {Step::FileHolder, 0}},
       {true, false, true, false}},
  };
  for (const auto& c : cases) {
    // Index 0 collects the answers given without a share, index 1 those given with one.
    std::vector<std::string> answers[2];
    for (int shared = 0; shared < 2; ++shared) {
      FixRegistry registry;
      std::optional<registry::ReferenceCheckShare> share;
      // The share is never passed to `insert`: being alive on this thread is enough for the checks
      // to use it. It is created inside the loop so that nothing kept in one run reaches the next
      // case.
      if (shared == 1) share.emplace();
      std::optional<tessmar::Field> member;
      for (std::size_t at = 0; at < c.steps.size(); ++at) {
        const auto [step, levels] = c.steps[at];
        std::string answer;
        if (step == Step::FileHolder || step == Step::FileBrokenHolder) {
          // Made once, at the first holder, and reused for later ones. After ReplaceInner it no
          // longer matches the stored Inner, which now has a "comment" entry, so the next holder
          // has to be refused. A share that still remembered the member as passed would let it
          // through.
          if (!member) member = member_of(registry);
          std::vector<tessmar::Field> members{nested(*member, levels)};
          // The sound member stands first, so it is checked and can be kept before this one fails.
          // As the holder itself is refused, no stored definition refers to Inner, and Inner can
          // be replaced in the next step.
          if (step == Step::FileBrokenHolder) members.push_back(reference("missing", "component", "Missing"));
          // The step number in the name makes each holder new to the registry. That is the case in
          // which kept checks may be reused; filing over a known name is another kind of change.
          answer = error_text(registry::insert(registry, component("Holder" + std::to_string(at), std::move(members))));
        } else {
          answer = error_text(registry::insert(registry, step == Step::FileInner ? inner : other_inner));
        }
        EXPECT_EQ(answer == "ok", c.accepted[at]) << c.label << " step " << at << ": " << answer;
        answers[shared].push_back(std::move(answer));
      }
    }
    // Compares the full texts, so a share must not alter which error is reported either.
    EXPECT_EQ(answers[0], answers[1]) << c.label;
  }
}

TEST(FixRegistryLinkTest, CyclesAndDeepChainsAreRefused) {
  FixRegistry registry;
  const FixRegistry before(registry);
  // A chain of n components, each holding the next; the last holds a plain member.
  const auto chain = [](int n, bool cycle) {
    std::vector<std::pair<DefinitionKey, tessmar::Field>> entries;
    for (int i = 0; i < n; ++i) {
      // The last component points back to C0 for a cycle, or to nothing. With a length of 1 and a
      // cycle, C0 refers to itself, the shortest loop there is.
      const std::string next = i + 1 < n ? "C" + std::to_string(i + 1) : (cycle ? "C0" : "");
      std::vector<tessmar::Field> members = {make("x", DataType(DataTypeTag::Int8))};
      if (!next.empty()) members.push_back(reference("m", "component", next));
      // The tags run from 100000 upwards, one per component, so that no clash of tags can hide the
      // error about the graph.
      entries.emplace_back(comp("C" + std::to_string(i)),
                           component("C" + std::to_string(i), std::move(members), {{"FIX:tag", std::to_string(100000 + i)}}));
    }
    return sources(std::move(entries));
  };
  const struct {
    int length;
    bool cycle;
    std::string error;
  } cases[] = {
      {1, true, "invalid record value at C0: expected an acyclic FIX reference graph nested at most 64 levels"},
      {2, true, "invalid record value at C0: expected an acyclic FIX reference graph nested at most 64 levels"},
      {65, false, "invalid record value at C64: expected an acyclic FIX reference graph nested at most 64 levels"},
      {30, false, "ok"},
  };
  for (const auto& c : cases) {
    FixRegistry target;
    // In the chain of 65, C64 is reached from C0 through 64 references, and the refusal names that
    // component. For the two cycles it names C0, where the walk comes back to a definition it has
    // not finished.
    const std::string linked = error_text(registry::link_definitions(target, chain(c.length, c.cycle)));
    EXPECT_EQ(linked.substr(0, c.error.size()), c.error) << c.length << ": " << linked;
    if (c.error != "ok") {
      // `before` is an empty registry and `target` started empty, so equality means the failed
      // link left no part of the chain behind.
      EXPECT_TRUE(FixRegistry::eq(target, before));
    }
  }
}

TEST(FixRegistryLinkTest, AMemoisedDefinitionReusedTooDeepIsRefused) {
  // Leaf has 30 levels below it; Top holds it at depth 1 and, 40 levels down, again.
  tessmar::Field leaf = make("x", DataType(DataTypeTag::Int8));
  for (int i = 0; i < 30; ++i) leaf = component("n" + std::to_string(i), {leaf});
  // This second reference lies below 40 wrappers, at level 41 under Top. x is 31 levels below
  // Leaf, so here it would come to 72, while through "first" at level 1 it comes to 32. Reusing
  // the linked Leaf must count the depth stored with it, or the second place would pass unnoticed.
  tessmar::Field deep = reference("again", "component", "Leaf");
  for (int i = 0; i < 40; ++i) deep = component("d" + std::to_string(i), {deep});
  auto map = sources({{comp("Leaf"), component("Leaf", {leaf}, {{"FIX:tag", "100001"}})},
                      {comp("Top"), component("Top", {reference("first", "component", "Leaf"), deep},
                                              {{"FIX:tag", "100002"}})}});
  FixRegistry registry;
  EXPECT_EQ(error_text(registry::link_definitions(registry, std::move(map))),
            "invalid record value at Leaf: FIX fields are nested at most 64 levels");
}

TEST(FixRegistryLinkTest, MembersNestSixtyFourLevelsAndIdentifiersComeOutInMemberOrder) {
  // A component whose innermost scalar sits `levels` below it.
  const auto nested = [](int levels) {
    tessmar::Field inner = make("x", DataType(DataTypeTag::Int8));
    // Counts from 1, so `levels` is the distance from Deep to x: a value of 1 puts x directly into
    // Deep, and 63 puts 62 components between them.
    for (int i = 1; i < levels; ++i) inner = component("n" + std::to_string(i), {inner});
    return sources({{comp("Deep"), component("Deep", {inner}, {{"FIX:tag", "100001"}})}});
  };
  // 64 levels of Structs are past the datatype's own nesting limit already.
  FixRegistry accepted;
  EXPECT_EQ(error_text(registry::link_definitions(accepted, nested(63))), "ok");
  FixRegistry refused;
  EXPECT_EQ(error_text(registry::link_definitions(refused, nested(65))),
            "invalid record value at x: FIX fields are nested at most 64 levels");

  FixRegistry registry;
  // The entry arrives as "b,a" while the members stand as a, b. Linking rewrites the list to
  // follow the members, so the order stated in the source does not survive.
  ASSERT_EQ(error_text(registry::link_definitions(
                registry, sources({{comp("Ids"), component("Ids", {make("a", DataType(DataTypeTag::Int8)),
                                                                     make("b", DataType(DataTypeTag::Int8))},
                                                           {{"FIX:tag", "100001"}, {"FIX:identifiers", "b,a"}})}}))),
            "ok");
  const tessmar::Field* ids = registry.definition_by_kind_and_name(DefinitionKind::Component, "Ids");
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->metadata().get_by_key("FIX:identifiers"), "a,b");
}

TEST(FixRegistryLinkTest, MembersNamingOneTargetKeepTheirOwnNamesNullabilityAndMetadata) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("PartyID", 448, DataType(DataTypeTag::Utf8String),
                                                {{"comment", "stored"}}))
                  .ok());
  // The target is spelled "partyid" although the field is stored as PartyID. The loose match finds
  // it, and the marker on the linked member keeps the spelling written here.
  tessmar::Field required = reference("Second", "field", "partyid");
  required.set_nullable(false);
  tessmar::Field noted = make("Third", DataType(), {{"FIX:field", "partyid"}, {"comment", "own"}});
  // Linking accepts the overriding comment on Third and puts it over the target's. Success here
  // does not mean the registry passes `check_definitions`, and the end of the test shows that it
  // does not.
  ASSERT_TRUE(registry::link_definitions(
                  registry, sources({{comp("A"), component("A", {reference("First", "field", "partyid"), required, noted},
                                                           {{"FIX:tag", "100001"}})},
                                     {comp("B"), component("B", {reference("Again", "field", "partyid")},
                                                           {{"FIX:tag", "100002"}})}}))
                  .ok());
  const tessmar::Field* a = registry.definition_by_kind_and_name(DefinitionKind::Component, "A");
  const tessmar::Field* b = registry.definition_by_kind_and_name(DefinitionKind::Component, "B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const struct {
    const tessmar::Field& member;
    std::string_view name;
    bool nullable;
    std::string_view comment;
  } cases[] = {{a->dtype().child_at(0), "First", true, "stored"},
               {a->dtype().child_at(1), "Second", false, "stored"},
               {a->dtype().child_at(2), "Third", true, "own"},
               {b->dtype().child_at(0), "Again", true, "stored"}};
  // The datatype and the tag come from PartyID in all four members, while the name and nullability
  // are the member's own. Since the members share a target, linking must not let the changes for
  // one show in another: "First" keeps the comment "stored" beside "Third" with "own".
  for (const auto& c : cases) {
    EXPECT_EQ(c.member.name(), c.name);
    EXPECT_EQ(c.member.nullable(), c.nullable) << c.name;
    EXPECT_EQ(c.member.dtype(), DataType(DataTypeTag::Utf8String)) << c.name;
    EXPECT_EQ(c.member.metadata().get_by_key("comment"), c.comment) << c.name;
    EXPECT_EQ(c.member.metadata().get_by_key("FIX:tag"), "448") << c.name;
    EXPECT_EQ(c.member.metadata().get_by_key("FIX:field"), "partyid") << c.name;
  }
  // The member's own entry is an override the whole check refuses, by its name.
  EXPECT_NE(error_text(registry::check_definitions(registry)).find("at \"Third\""), std::string::npos);
}

TEST(FixRegistryLinkTest, ReferencesResolveOrNameWhatIsMissing) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("PartyID", 448, DataType(DataTypeTag::Utf8String))).ok());
  // Order reaches PartyID through two references, first to Party and then to the field. The checks
  // below look at the inner member to show that both were replaced, not just the outer one.
  ASSERT_TRUE(registry::link_definitions(
                  registry, sources({{comp("Party"), component("Party", {reference("PartyID", "field", "partyid")},
                                                               {{"FIX:tag", "100001"}})},
                                     {comp("Order"), component("Order", {reference("Who", "component", "PARTY")},
                                                               {{"FIX:tag", "100002"}})}}))
                  .ok());
  const tessmar::Field* order = registry.definition_by_kind_and_name(DefinitionKind::Component, "Order");
  ASSERT_NE(order, nullptr);
  const tessmar::Field& who = order->dtype().child_at(0);
  EXPECT_EQ(who.name(), "Who");
  EXPECT_EQ(who.dtype().child_at(0).dtype(), DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(who.dtype().child_at(0).metadata().get_by_key("FIX:tag"), "448");
  EXPECT_TRUE(registry::check_definitions(registry).ok()) << error_text(registry::check_definitions(registry));

  // The first two rows name something that does not exist. The other two name the existing Party
  // but are badly formed: one is not a Null placeholder, the other carries two markers at once.
  const struct {
    tessmar::Field member;
    std::string error;
  } cases[] = {
      {reference("m", "component", "Nowhere"), "components"},
      {reference("m", "field", "Nothing"), "fields"},
      {make("m", DataType(DataTypeTag::Int8), {{"FIX:component", "Party"}}),
       "invalid record value at m: stored FIX references require the Null placeholder datatype"},
      {make("m", DataType(), {{"FIX:component", "Party"}, {"FIX:group", "Party"}}),
       "invalid record value at m: expected exactly one FIX field, component, or group reference"},
  };
  for (const auto& c : cases) {
    // Starts from a registry that already holds Party and Order, so a failed link has something to
    // lose. The equality check afterwards shows that the old catalog was kept whole.
    FixRegistry target(registry);
    const Status linked =
        registry::link_definitions(target, sources({{comp("Party"), component("Party", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:tag", "100001"}})},
                                                    {comp("Bad"), component("Bad", {c.member}, {{"FIX:tag", "100003"}})}}));
    EXPECT_NE(error_text(linked).find(c.error), std::string::npos) << error_text(linked);
    EXPECT_TRUE(FixRegistry::eq(target, registry));
  }
}

TEST(FixRegistryLinkTest, CatalogFilingRefusesASecondSpelling) {
  FixCatalog catalog;
  const auto group = [](std::string_view name) {
    tessmar::Field item("item", DataType::struct_unchecked({make("x", DataType(DataTypeTag::Int8))}), false);
    return make(name, DataType::new_serie(item), {{"FIX:counter", "453"}, {"FIX:tag", "100001"}});
  };
  // Works on a bare catalog without a registry, so the refusals that follow come from the filing
  // itself.
  ASSERT_TRUE(catalog::insert_definition(catalog, DefinitionKind::Group, group("No_Party_IDs")).ok());
  // Both names fold to the same key once case and underscores are disregarded. The exact stored
  // spelling replaces its entry; a second spelling is refused, since one folded name could
  // otherwise lead to two definitions.
  const auto refused = catalog::insert_definition(catalog, DefinitionKind::Group, group("NoPartyIDs"));
  EXPECT_EQ(error_text(refused), "expected to create a the existing canonical FIX definition spelling at \"expected "
                                 "No_Party_IDs, got NoPartyIDs\", got an existing a different canonical spelling");
  const auto replaced = catalog::insert_definition(catalog, DefinitionKind::Group, group("No_Party_IDs"));
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(std::holds_alternative<catalog::Replaced>(*replaced));
  EXPECT_EQ(catalog.entries.size(), 1u);

  // The empty string stands for a group with no counter entry at all, while "0" and "abc" are
  // present but do not read as a counter. The entry count after each shows that the refusal came
  // before anything was filed.
  for (std::string_view counter : {"", "0", "abc"}) {
    tessmar::Field bad = group("Other");
    if (counter.empty()) {
      bad.remove_metadata("FIX:counter");
    } else {
      ASSERT_TRUE(bad.set_metadata_value("FIX:counter", counter).ok());
    }
    EXPECT_FALSE(catalog::insert_definition(catalog, DefinitionKind::Group, bad).ok()) << counter;
    EXPECT_EQ(catalog.entries.size(), 1u);
  }
}

TEST(FixRegistryLinkTest, SharedCountersAndCodesAreSettled) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("NoParties", 453, DataType(DataTypeTag::Int32))).ok());
  for (std::string_view name : {"PartiesA", "PartiesB"}) {
    ASSERT_TRUE(registry::insert(registry, serie_group(name, 453, {make("x", DataType(DataTypeTag::Int8))})).ok());
  }
  // Two groups on one counter leave no single answer, so the lookup gives null instead of picking
  // one of them.
  EXPECT_EQ(registry.field_by_counter(453), nullptr);
  // Removing one of the two has to settle the counter again: PartiesB must now answer for 453
  // although nothing was filed in between.
  auto removed = registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "PartiesA"});
  ASSERT_TRUE(removed.has_value());
  ASSERT_NE(registry.field_by_counter(453), nullptr);
  EXPECT_EQ(registry.field_by_counter(453)->name(), "PartiesB");

  for (std::string_view name : {"Zeta", "Alpha"}) {
    // A message definition is a non-null Struct.
    tessmar::Field message = component(name, {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:msgtype", "AE"}});
    message.set_nullable(false);
    ASSERT_TRUE(registry::insert(registry, std::move(message)).ok());
  }
  ASSERT_NE(registry.msgtype_by_code("AE"), nullptr);
  // Alpha answers for AE although Zeta was filed first, so arrival order alone does not decide a
  // shared code.
  EXPECT_EQ(registry.msgtype_by_code("AE")->name(), "Alpha");
  // Tag 35's code set names Zeta for AE, and gives it an alias.
  const std::vector<FixCode> codes = {{"AE", "zeta", std::nullopt, {"TradeReport"}, std::nullopt}};
  // Put straight into the map, without `set_codeset`, before any field reads it. Filing MsgType
  // with its "FIX:codeset" entry is then what must bring the codes in line.
  registry.codesets.insert_or_assign("msgtypecodeset",
                                     std::make_shared<const std::string>(*codes::build_codeset(codes)));
  ASSERT_TRUE(registry::insert(registry, scalar("MsgType", 35, DataType(DataTypeTag::Utf8String),
                                                {{"FIX:codeset", "msgtypecodeset"}}))
                  .ok());
  // The code set outranks the order of names: it calls AE "zeta", which matches Zeta loosely, so
  // the answer moves from Alpha to Zeta. The alias "TradeReport" also becomes a way to reach it,
  // under a looser spelling too.
  EXPECT_EQ(registry.msgtype_by_code("AE")->name(), "Zeta");
  ASSERT_NE(registry.msgtype_by_code("trade_report"), nullptr);
  EXPECT_EQ(registry.msgtype_by_code("trade_report")->name(), "Zeta");
}

// The order and indexes kept up one filing at a time are those a rebuild of
// the whole catalog gives.
void expect_catalog_as_rebuilt(const FixRegistry& registry, const std::string& step) {
  // Rebuilds order and indexes on a copy with the same entries. Any difference then comes from the
  // upkeep done while filing, not from the entries themselves.
  FixCatalog rebuilt = registry.catalog;
  catalog::sort_entry_order(rebuilt);
  catalog::rebuild_counter_index(rebuilt);
  catalog::rebuild_message_index(rebuilt);
  const FixCatalog& kept = registry.catalog;
  EXPECT_EQ(kept.entry_order, rebuilt.entry_order) << step;
  EXPECT_EQ(kept.message_order, rebuilt.message_order) << step;
  // Both sides are copied into ordered maps, so the comparison does not hang on the order in which
  // the indexes are walked.
  EXPECT_EQ(std::map(kept.counter_index.begin(), kept.counter_index.end()),
            std::map(rebuilt.counter_index.begin(), rebuilt.counter_index.end()))
      << step;
  EXPECT_EQ(std::map(kept.code_index.begin(), kept.code_index.end()),
            std::map(rebuilt.code_index.begin(), rebuilt.code_index.end()))
      << step;
}

TEST(FixRegistryLinkTest, OneFilingAtATimeKeepsTheCatalogAsARebuildWould) {
  FixRegistry registry;
  const std::vector<FixCode> codes = {{"AE", "Mid", std::nullopt, {}, std::nullopt}};
  ASSERT_TRUE(registry.set_codeset("msgtypecodeset", codes).ok());
  ASSERT_TRUE(registry::insert(registry, scalar("MsgType", 35, DataType(DataTypeTag::Utf8String),
                                                {{"FIX:codeset", "msgtypecodeset"}}))
                  .ok());
  // A group is refused unless its counter is a registered int32 field, so both counters exist
  // before the groups arrive.
  for (std::uint32_t counter : {453u, 454u}) {
    ASSERT_TRUE(registry::insert(registry, scalar("No" + std::to_string(counter), counter,
                                                  DataType(DataTypeTag::Int32)))
                    .ok());
  }
  const tessmar::Field member = make("x", DataType(DataTypeTag::Int8));
  auto message = [&](std::string_view name, std::string_view code) {
    tessmar::Field m = component(name, {member}, {{"FIX:msgtype", std::string(code)}});
    m.set_nullable(false);  // a message definition is a non-null Struct
    return m;
  };
  // Names arrive out of order, and codes and counters are shared: the later
  // or the lower name, or the one tag 35's code set names, answers a code.
  std::vector<std::pair<std::string, tessmar::Field>> filings;
  filings.emplace_back("Zeta", message("Zeta", "AE"));
  filings.emplace_back("Beta", component("Beta", {member}));
  filings.emplace_back("PartiesB", serie_group("PartiesB", 453, {member}));
  filings.emplace_back("Mid", message("Mid", "AE"));
  filings.emplace_back("Alpha", message("Alpha", "AE"));
  filings.emplace_back("Quote", message("Quote", "S"));
  filings.emplace_back("PartiesA", serie_group("PartiesA", 453, {member}));
  filings.emplace_back("Legs", serie_group("Legs", 454, {member}));
  filings.emplace_back("Aardvark", component("Aardvark", {member}));
  // Zeta is filed again under another code. Its entry stays in place, but AE must lose it and S,
  // so far held by Quote alone, must gain it. This is the one step that takes something out of an
  // index instead of only adding to it.
  filings.emplace_back("Zeta again", message("Zeta", "S"));
  for (auto& [step, field] : filings) {
    ASSERT_EQ(error_text(registry::insert(registry, std::move(field))), "ok") << step;
    // Checked after each filing, so a failure names the step that broke an index rather than just
    // the final state.
    expect_catalog_as_rebuilt(registry, step);
  }
  // Alpha is the lower name and was filed later, yet Mid answers because tag 35's code set gives
  // that name to AE.
  EXPECT_EQ(registry.msgtype_by_code("AE")->name(), "Mid");
  EXPECT_EQ(registry.field_by_counter(453), nullptr);
  EXPECT_EQ(registry.field_by_counter(454)->name(), "Legs");
}

TEST(FixRegistryLinkTest, OnlyTheCodeSetTagThirtyFiveReadsRenamesItsCodes) {
  FixRegistry registry;
  const std::vector<FixCode> first = {{"AE", "TradeReport", std::nullopt, {"Capture"}, std::nullopt}};
  ASSERT_TRUE(registry.set_codeset("msgtypecodeset", first).ok());
  // The field spells the set "MsgType_CodeSet" while it was stored as "msgtypecodeset". The rest
  // of the test depends on these being taken as one name.
  ASSERT_TRUE(registry::insert(registry, scalar("MsgType", 35, DataType(DataTypeTag::Utf8String),
                                                {{"FIX:codeset", "MsgType_CodeSet"}}))
                  .ok());
  tessmar::Field message = component("Report", {make("x", DataType(DataTypeTag::Int8))}, {{"FIX:msgtype", "AE"}});
  message.set_nullable(false);
  ASSERT_TRUE(registry::insert(registry, std::move(message)).ok());
  ASSERT_NE(registry.msgtype_by_code("capture"), nullptr);

  // Another set, under any spelling, leaves the codes as they read.
  const std::vector<FixCode> other = {{"AE", "Elsewhere", std::nullopt, {}, std::nullopt}};
  ASSERT_TRUE(registry.set_codeset("Side-CodeSet", other).ok());
  // "sidecodeset" folds to the same name as "Side-CodeSet". The merge brings in the very codes tag
  // 35 uses, but into a set tag 35 does not read, so "elsewhere" must still find no message.
  ASSERT_TRUE(registry.merge_codeset("sidecodeset", first).ok());
  EXPECT_NE(registry.msgtype_by_code("capture"), nullptr);
  EXPECT_EQ(registry.msgtype_by_code("elsewhere"), nullptr);
  // Tag 35's set under a looser spelling of its name is re-read: the alias
  // moves, and a merge adds one.
  const std::vector<FixCode> second = {{"AE", "TradeReport", std::nullopt, {"Booking"}, std::nullopt}};
  ASSERT_TRUE(registry.set_codeset("MsgType-CodeSet", second).ok());
  // Setting a set replaces it, so the old alias must go. The merge further down only adds, which
  // is how "allocation" comes in.
  EXPECT_EQ(registry.msgtype_by_code("capture"), nullptr);
  ASSERT_NE(registry.msgtype_by_code("booking"), nullptr);
  const std::vector<FixCode> extra = {{"AE", "TradeReport", std::nullopt, {"Allocation"}, std::nullopt}};
  ASSERT_TRUE(registry.merge_codeset("msgtypecodeset", extra).ok());
  ASSERT_NE(registry.msgtype_by_code("allocation"), nullptr);
  EXPECT_EQ(registry.msgtype_by_code("allocation")->name(), "Report");
}

// ---- registration of scalar fields ----

TEST(FixRegistryRegisterTest, TheLenientFoldChoosesItsRoute) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("Price", 44, DataType(DataTypeTag::Float64), {{"FIX:tags", "[7044]"}})).ok());
  // The rows build on one another. Own on 65003 is left out; "price" on 44 adds its description to
  // Price; Px on 44 becomes a field of its own and also an alias of Price; Price on the unused tag
  // 9044 is merged by name and brings 9044 and 8044 along as alternate tags.
  const struct {
    tessmar::Field field;
    FoldOutcome outcome;
  } steps[] = {
      {scalar("Own", 65003), FoldOutcome::Skipped},
      {scalar("price", 44, DataType(DataTypeTag::Float64), {{"description", "d"}}), FoldOutcome::Merged},
      {scalar("Px", 44), FoldOutcome::Added},
      {scalar("Price", 9044, DataType(DataTypeTag::Float64), {{"FIX:tags", "[8044]"}}), FoldOutcome::Merged},
      {scalar("LastPx", 31), FoldOutcome::Added},
  };
  for (const auto& step : steps) {
    const auto outcome = registry::add_scalar_field(registry, step.field);
    ASSERT_TRUE(outcome.ok()) << step.field.name() << ": " << error_text(outcome);
    EXPECT_EQ(*outcome, step.outcome) << step.field.name();
  }
  const tessmar::Field* price = registry.field_by_tag(44);
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->name(), "Price");
  EXPECT_EQ(price->metadata().get_by_key("description"), "d");
  EXPECT_EQ(price->metadata().get_by_key("FIX:names"), R"(["Px"])");
  // The stored 7044 is joined by the arriving alternate 8044 and by the arriving field's own tag
  // 9044, in ascending order. Tag 44 stays the main tag and is not listed.
  EXPECT_EQ(price->metadata().get_by_key("FIX:tags"), "[7044,8044,9044]");
  EXPECT_EQ(registry.field_by_tag(9044), price);
  // Px is now both a field and an alias of Price. The lookup must prefer the field whose own name
  // it is.
  EXPECT_EQ(registry.field_by_name("Px")->name(), "Px");
  EXPECT_EQ(registry.field_by_tag(65003), nullptr);
  EXPECT_TRUE(registry::check_definitions(registry).ok());
}

TEST(FixRegistryRegisterTest, HeldKeysAndTypesAreRefusedWithTheirTexts) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("Price", 44, DataType(DataTypeTag::Float64), {{"FIX:names", R"(["Px"])"}})).ok());
  // Takes 9044 as a main tag. That is why Price on 9044 is refused here, whereas it is merged when
  // nothing holds that tag.
  ASSERT_TRUE(registry::insert(registry, scalar("Other", 9044)).ok());
  // Order matters: Quote may take 9044 as an alternate although Other has it as its main tag, and
  // once Quote is filed, Bid can no longer take the same alternate. The alias "px" is refused
  // because aliases too are matched without regard to case.
  const struct {
    tessmar::Field field;
    std::string error;
  } cases[] = {
      {scalar("Price", 9044), "expected to create a fix field at \"name Price of Price, held by Price\""},
      {scalar("Quote", 45, DataType(DataTypeTag::Float64), {{"FIX:tags", "[9044]"}}), "ok"},
      {scalar("Bid", 46, DataType(DataTypeTag::Float64), {{"FIX:tags", "[9044]"}}),
       "expected to create a fix field at \"alternate tag 9044 of Bid, held by Quote\""},
      {scalar("Ask", 47, DataType(DataTypeTag::Float64), {{"FIX:names", R"(["px"])"}}),
       "expected to create a fix field at \"alias px of Ask, held by Price\""},
      {scalar("price", 44, DataType(DataTypeTag::Utf8String)),
       "invalid record value at price: expected the datatype float64 stored for 44, got utf8"},
  };
  for (const auto& c : cases) {
    const FixRegistry before(registry);
    // The lambda brings both routes to one Status and drops the fold's outcome. Only the "price"
    // row goes through `update`, where a scalar of another datatype is refused.
    const Status filed = [&]() -> Status {
      if (c.field.name() == "price") return registry::update(registry, c.field);
      TM_TRY(registry::add_scalar_field(registry, c.field));
      return ok_status();
    }();
    EXPECT_EQ(error_text(filed).substr(0, c.error.size()), c.error) << c.field.name();
    if (c.error != "ok") {
      EXPECT_TRUE(FixRegistry::eq(registry, before)) << c.field.name();
    }
  }
  // An update never creates a field. The error names the identifier made from tag and name, the
  // key under which a field was looked for.
  EXPECT_EQ(error_text(registry::update(registry, scalar("Nobody", 77))),
            "expected a fix field at \"identifier " + std::to_string(registry::field_identifier(77, "Nobody")) +
                "\", got nothing");
  // The empty string leaves the entry out and must be reported as absent, while the others are
  // present but invalid. "+7" shows that a sign is refused even before a usable number, and
  // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
  for (std::string_view tag : {"", "0", "-5", "+7", "2147483648"}) {
    tessmar::Field field = make("T", DataType(DataTypeTag::Int8));
    if (!tag.empty()) ASSERT_TRUE(field.set_metadata_value("FIX:tag", tag).ok());
    const auto refused = registry::add_scalar_field(registry, field);
    ASSERT_FALSE(refused.ok()) << tag;
    EXPECT_EQ(refused.error().kind(), tag.empty() ? ErrorKind::Absent : ErrorKind::InvalidMetadataValue) << tag;
  }
}

// ---- slots and removal ----

TEST(FixRegistryRemoveTest, RemovalMovesTheLastSlotAndKeepsEveryIndex) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("A", 1)).ok());
  ASSERT_TRUE(registry::insert(registry, scalar("B", 2)).ok());
  // C is filed last and has an alias and an alternate tag, so it has an entry in several indexes.
  // Removing A, which came first, then tests whether all of them still lead to C.
  ASSERT_TRUE(registry::insert(registry, scalar("C", 3, DataType(DataTypeTag::Float64),
                                                {{"FIX:names", R"(["Sea"])"}, {"FIX:tags", "[33]"}}))
                  .ok());
  const std::uint32_t c_id = registry::field_identifier(3, "C");
  auto removed = registry::remove(registry, {registry::RemovalKey::Kind::Tag, 1, ""});
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->name(), "A");
  EXPECT_EQ(registry.fields.size(), 2u);
  // One lookup each by tag, alternate tag, identifier, name and alias. An index still pointing to
  // C's old slot would give null or another field here.
  for (const tessmar::Field* found : {registry.field_by_tag(3), registry.field_by_tag(33), registry.field_by_id(c_id),
                                      registry.field_by_name("C"), registry.field_by_name("sea")}) {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name(), "C");
  }
  // A key that reaches nothing gives an empty answer, not an error, so removing twice does no
  // harm.
  EXPECT_FALSE(registry::remove(registry, {registry::RemovalKey::Kind::Tag, 1, ""}).has_value());
  EXPECT_TRUE(registry::remove(registry, {registry::RemovalKey::Kind::Id, c_id, ""}).has_value());
  // Removal by identifier must clear the alias as well; left behind, it would point to a slot that
  // C no longer has.
  EXPECT_EQ(registry.field_by_name("sea"), nullptr);
  EXPECT_EQ(registry.field_order.size(), 1u);
}

TEST(FixRegistryRemoveTest, TheOtherFieldOnATagBecomesItsHolder) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("PartyID", 448)).ok());
  ASSERT_TRUE(registry::insert(registry, scalar("PartyIdentifier", 448)).ok());
  // Two fields may share a tag, and the one filed first answers for it. When that one goes, the
  // tag must pass to the other instead of becoming unknown.
  ASSERT_EQ(registry.field_by_tag(448)->name(), "PartyID");
  ASSERT_TRUE(registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "party_id"}).has_value());
  ASSERT_NE(registry.field_by_tag(448), nullptr);
  EXPECT_EQ(registry.field_by_tag(448)->name(), "PartyIdentifier");
  EXPECT_EQ(registry.field_order.size(), 1u);
}

TEST(FixRegistryRemoveTest, AReferencedDefinitionStays) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("Price", 44)).ok());
  const auto quote = registry::insert(registry, component("Quote", {make("Price", DataType(DataTypeTag::Float64),
                                                                  {{"FIX:field", "Price"}, {"FIX:tag", "44"}})}));
  ASSERT_TRUE(quote.ok()) << error_text(quote);
  const FixRegistry before(registry);
  // The refusal looks the same as finding nothing, because `remove` returns an optional without a
  // reason. Quote still refers to Price here; once Quote is gone, the same call succeeds.
  EXPECT_FALSE(registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "Price"}).has_value());
  EXPECT_TRUE(FixRegistry::eq(registry, before));
  ASSERT_TRUE(registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "quote"}).has_value());
  EXPECT_EQ(registry.catalog.entries.size(), 0u);
  EXPECT_TRUE(registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "Price"}).has_value());
}

// ---- structure ----

TEST(FixRegistryStructureTest, FoldingKeepsTheStoredKeyAndOrder) {
  FixRegistry registry;
  NamedDefinitions named;
  named.insert(comp("instrument"), component("instrument", {make("Symbol", DataType(DataTypeTag::Utf8String)),
                                                            make("partyid", DataType(DataTypeTag::Utf8String))}));
  // PartyID matches the stored "partyid" and adds no member; Side matches nothing and goes to the
  // end, although it arrives first. The result is Symbol, partyid, Side, with the stored spellings
  // kept.
  ASSERT_TRUE(registry::fold_definition(registry, named, DefinitionKind::Component,
                                        component("Instrument", {make("Side", DataType(DataTypeTag::Int8)),
                                                                 make("PartyID", DataType(DataTypeTag::Utf8String))}))
                  .ok());
  ASSERT_EQ(named.definitions.size(), 1u);
  const tessmar::Field& folded = named.definitions.begin()->second;
  EXPECT_EQ(folded.name(), "instrument");
  ASSERT_EQ(folded.dtype().child_count(), 3u);
  EXPECT_EQ(folded.dtype().child_at(0).name(), "Symbol");
  EXPECT_EQ(folded.dtype().child_at(1).name(), "partyid");
  EXPECT_EQ(folded.dtype().child_at(2).name(), "Side");

  const Status refused = registry::fold_definition(registry, named, DefinitionKind::Component,
                                                   component("Instrument", {make("PartyID", DataType(DataTypeTag::Int64))}));
  // The path in the error uses the stored spellings "instrument.partyid", not those of the
  // arriving definition.
  EXPECT_EQ(error_text(refused),
            "invalid record value at instrument.partyid: expected the datatype utf8 stored for it, got the datatype int64");
}

TEST(FixRegistryStructureTest, AGroupOfAComponentFoldsIntoTheComponent) {
  FixRegistry registry;
  NamedDefinitions named;
  named.insert(comp("Party"), component("Party", {make("PartyID", DataType(DataTypeTag::Utf8String))}));
  // The stored form of a group built on a component: the item is a Null placeholder that names
  // Party and has no members of its own.
  tessmar::Field item("item", DataType(), false, *FieldMetadata::from_pairs({{"FIX:component", "Party"}}));
  named.insert({DefinitionKind::Group, "Parties"}, make("Parties", DataType::new_serie(item), {{"FIX:counter", "453"}}));
  // The arriving item has its member written out and no marker. As the stored item only points to
  // Party, PartyRole must be added there, taking Party from one member to two while the group
  // keeps its reference.
  ASSERT_TRUE(registry::fold_definition(registry, named, DefinitionKind::Group,
                                        serie_group("Parties", 453, {make("PartyRole", DataType(DataTypeTag::Int32))}))
                  .ok());
  const auto party = named.lookup(DefinitionKind::Component, "party");
  ASSERT_TRUE(party.has_value());
  EXPECT_EQ(party->second->dtype().child_count(), 2u);
  const auto group = named.lookup(DefinitionKind::Group, "Parties");
  EXPECT_EQ(group->second->dtype().item().metadata().get_by_key("FIX:component"), "Party");

  // A plain Struct filed under the group kind has no item to fold into, so it is refused before
  // any members are compared.
  const Status refused = registry::fold_definition(registry, named, DefinitionKind::Group,
                                                   component("Parties", {make("x", DataType(DataTypeTag::Int8))}));
  EXPECT_NE(error_text(refused).find("invalid record value at Parties: expected a group occurrence, got struct"),
            std::string::npos)
      << error_text(refused);
  // `registry` has stayed empty throughout, since folding only changed `named`. An update
  // therefore finds no component to replace, and it does not add one.
  EXPECT_EQ(error_text(registry::update_definition(registry, DefinitionKind::Component, component("Nothing", {}))),
            R"(expected a components at "Nothing", got nothing)");
}

TEST(FixRegistryStructureTest, AddingADefinitionMergesMembersAndLinksReferences) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("PartyID", 448, DataType(DataTypeTag::Utf8String))).ok());
  // Unlike `insert`, this route is given a Null placeholder and links it, so the stored member
  // ends up with PartyID's utf8 type. True means that the definition was new.
  auto added = registry::add_definition(registry, DefinitionKind::Component,
                                        component("Party", {reference("PartyID", "field", "PartyID")}));
  ASSERT_TRUE(added.ok()) << error_text(added);
  EXPECT_TRUE(*added);
  const tessmar::Field* party = registry.definition_by_kind_and_name(DefinitionKind::Component, "Party");
  ASSERT_NE(party, nullptr);
  EXPECT_EQ(party->dtype().child_at(0).dtype(), DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(tag_of(party), std::to_string(derived_start("Party")));

  auto merged = registry::add_definition(registry, DefinitionKind::Component,
                                         component("PARTY", {make("PartyRole", DataType(DataTypeTag::Int32))}));
  ASSERT_TRUE(merged.ok()) << error_text(merged);
  EXPECT_FALSE(*merged);
  // Looked up again because the merge replaces the stored definition, and the earlier pointer must
  // not be used after it.
  party = registry.definition_by_kind_and_name(DefinitionKind::Component, "party");
  ASSERT_EQ(party->dtype().child_count(), 2u);
  EXPECT_EQ(party->name(), "Party");
  EXPECT_EQ(party->dtype().child_at(1).name(), "PartyRole");
  EXPECT_TRUE(registry::check_definitions(registry).ok());

  const FixRegistry before(registry);
  // The same member with another datatype: a merge adds members but does not change the type of a
  // stored one. The equality check shows that nothing of the attempt was kept.
  const auto refused = registry::add_definition(registry, DefinitionKind::Component,
                                                component("Party", {make("PartyRole", DataType(DataTypeTag::Utf8String))}));
  EXPECT_EQ(error_text(refused),
            "invalid record value at Party.PartyRole: expected the datatype int32 stored for it, got the datatype utf8");
  EXPECT_TRUE(FixRegistry::eq(registry, before));
}

TEST(FixRegistryInsertTest, AGroupOfAComponentTakesTheComponentsItem) {
  FixRegistry registry;
  ASSERT_TRUE(registry::insert(registry, scalar("NoParties", 453, DataType(DataTypeTag::Int32))).ok());
  const tessmar::Field party_id = scalar("PartyID", 448, DataType(DataTypeTag::Utf8String));
  ASSERT_TRUE(registry::insert(registry, party_id).ok());
  ASSERT_TRUE(registry::insert(registry, component("Party", {party_id}, {{"description", "one party"}})).ok());
  // Both the item and the group itself name Party. The members are still written out, so they can
  // agree or disagree with the component.
  const auto group = [&](std::vector<tessmar::Field> members) {
    tessmar::Field item("item", DataType::struct_unchecked(std::move(members)), false,
                        *FieldMetadata::from_pairs({{"FIX:component", "Party"}}));
    return make("Parties", DataType::new_serie(std::move(item)), {{"FIX:counter", "453"}, {"FIX:component", "Party"}});
  };
  const auto filed = registry::insert(registry, group({party_id}));
  ASSERT_TRUE(filed.ok()) << error_text(filed);
  const tessmar::Field* stored = registry.field_by_counter(453);
  ASSERT_NE(stored, nullptr);
  // The group was built without a description. Finding the component's here shows that the item is
  // taken from Party and not from the arriving field.
  EXPECT_EQ(stored->dtype().item().metadata().get_by_key("description"), "one party");

  // `insert` does not merge: the members written out must match Party's datatype, so a differing
  // item is refused instead of being added to the component.
  const auto refused = registry::insert(registry, group({make("Other", DataType(DataTypeTag::Int8))}));
  EXPECT_NE(error_text(refused).find("invalid record value at Parties: expected component Party datatype struct("),
            std::string::npos)
      << error_text(refused);
  tessmar::Field missing = group({party_id});
  // Changes the group's own entry alone; the item still names Party. The error about "Nobody"
  // shows that the group's entry is the one looked up.
  ASSERT_TRUE(missing.set_metadata_value("FIX:component", "Nobody").ok());
  EXPECT_EQ(error_text(registry::insert(registry, missing)), R"(expected a components at "Nobody", got nothing)");
}

TEST(FixRegistryRegisterTest, TwoCodeSetsOfOneFieldAreMerged) {
  FixRegistry registry;
  const auto document = [](std::vector<FixCode> codes) {
    return std::make_shared<const std::string>(*codes::build_codeset(codes));
  };
  registry.codesets.insert_or_assign("sidecodeset", document({{"1", "Buy", std::nullopt, {}, std::nullopt}}));
  registry.codesets.insert_or_assign("sides", document({{"1", "Purchase", std::nullopt, {}, std::nullopt},
                                                        {"2", "Sell", std::nullopt, {}, std::nullopt}}));
  ASSERT_TRUE(registry::insert(registry, scalar("Side", 54, DataType(DataTypeTag::Utf8String),
                                                {{"FIX:codeset", "sidecodeset"}}))
                  .ok());
  // The field is bound to "sidecodeset" and the update names "sides". The codes of the second go
  // into the first: code 1 keeps its stored name Buy over Purchase, and code 2, so far unknown
  // there, is added as Sell.
  ASSERT_TRUE(registry::update(registry, scalar("Side", 54, DataType(DataTypeTag::Utf8String), {{"FIX:codeset", "sides"}})).ok());
  const auto merged = codes::read_codeset(*registry.codeset("sidecodeset"));
  ASSERT_TRUE(merged.ok());
  ASSERT_EQ(merged->size(), 2u);
  EXPECT_EQ((*merged)[0].name, "Buy");
  EXPECT_EQ((*merged)[1].name, "Sell");
}

TEST(FixRegistryRemoveTest, TagRecordsReadTheReplacementsDocument) {
  // The flag depends on what the document says, not on its being there: an empty list and an entry
  // with only a "doc" both read as no replacement, while an entry with a "plan" counts as one.
  const struct {
    std::string document;
    bool has_replacements;
  } cases[] = {{R"([{"plan":"a"}])", true}, {"[]", false}, {R"([{"doc":"d"}])", false}};
  for (const auto& c : cases) {
    const auto record = registry::tag_record_of(scalar("F", 9999, DataType(DataTypeTag::Utf8String),
                                                       {{"FIX:replacements", c.document}, {"FIX:counter", "7"}}));
    ASSERT_TRUE(record.has_value()) << c.document;
    EXPECT_EQ(record->has_replacements, c.has_replacements) << c.document;
    EXPECT_EQ(record->tag, 9999u);
    EXPECT_EQ(record->counter, 7u);
  }
  // A tag of 0 does not read as a tag, so the whole record is missing rather than filled with
  // zeros.
  EXPECT_FALSE(registry::tag_record_of(make("F", DataType(DataTypeTag::Int8), {{"FIX:tag", "0"}})).has_value());
}

}  // namespace
}  // namespace tessmar::fix::edit_test
