/*
 * Checks how the registry stores, merges, removes and reads FIX code sets. Every test starts from
 * a fresh registry, changes it through set_codeset, set_built_codeset, merge_codeset or
 * remove_codeset, and reads the result back as the held document, as parsed codes or through the
 * tables of the catalog. Fields that name a set matter in two ways: they hold the set in place,
 * and the field on tag 35 turns its set into the message-code names. Where a refusal must change
 * nothing, a copy of the registry taken beforehand is compared with the registry afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/field.h"
#include "fix/codes.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"
#include "scalar/scalar.h"

namespace tessmar::fix::codes_registry_test {
namespace {

// The two optional members stay unset, so a code made here equals the one read back from a stored
// document, which lets the tests compare whole vectors.
FixCode make_code(std::string value, std::string name, std::vector<std::string> aliases = {}) {
  return FixCode{std::move(value), std::move(name), std::nullopt, std::move(aliases), std::nullopt};
}

const std::vector<FixCode> kSide = {make_code("1", "Buy"), make_code("2", "Sell")};

// A scalar field on a tag that reads its values by a code set.
tessmar::Field reader(std::string_view name, int tag, std::string_view codeset) {
  // Metadata values are text, so the tag goes in as decimal digits. The set name is kept as the
  // caller spells it; folding happens when the registry looks it up.
  FieldMetadata m;
  m.insert("FIX:tag", std::to_string(tag));
  m.insert("FIX:codeset", std::string(codeset));
  return tessmar::Field(SmallString(name), DataType(DataTypeTag::Utf8String), true, std::move(m));
}

TEST(FixRegistryCodesTest, SetsAreStoredUnderTheirFoldedNameAndFoundByAnySpelling) {
  FixRegistry registry = FixRegistry::fresh();
  ASSERT_TRUE(registry.set_codeset("Side_Code-Set", kSide).ok());
  // The key is folded both on storing and on lookup: underscore, dash, space and case all drop
  // out, so both spellings meet at "sidecodeset".
  const auto held = registry.codeset_entry("SIDE CODE SET");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->first, "sidecodeset");
  EXPECT_EQ(*held->second, R"([{"value":"1","name":"Buy"},{"value":"2","name":"Sell"}])");
  // The same text again stores nothing: the held document stays the same object.
  ASSERT_TRUE(registry.set_codeset("sidecodeset", kSide).ok());
  // This compares the shared pointers, not the text, so an equal document stored as a new object
  // would fail here.
  EXPECT_EQ(registry.codeset_entry("sidecodeset")->second, held->second);
  // A reader keeps its document after the set is replaced.
  ASSERT_TRUE(registry.set_codeset("sidecodeset", std::vector<FixCode>{make_code("1", "Buy")}).ok());
  // held shares ownership of the old two-code document, while the registry now holds a document
  // with one code.
  EXPECT_EQ(codes::read_codeset(*held->second)->size(), 2u);

  // The exclamation mark fails the name check before any key is made. The lookup below does no
  // such check and simply finds nothing.
  const Status badly_named = registry.set_codeset("side codeset!", kSide);
  ASSERT_FALSE(badly_named.ok());
  EXPECT_EQ(registry.codeset_entry("side codeset!"), std::nullopt);
  // Names are compared folded, so "Buy" and "buy" collide while the document is being built,
  // before anything is stored.
  const Status alike = registry.set_codeset("other", std::vector<FixCode>{make_code("1", "Buy"), make_code("2", "buy")});
  ASSERT_FALSE(alike.ok());
  EXPECT_EQ(alike.error().display(), "invalid fix codes expression at byte 0: expected each name once, got buy twice");
  EXPECT_FALSE(registry.codeset_entry("other"));
}

TEST(FixRegistryCodesTest, ASetAFieldReadsByStaysUntilNothingReadsByIt) {
  FixRegistry registry = FixRegistry::fresh();
  ASSERT_TRUE(registry.set_codeset("SideCodeSet", kSide).ok());
  // The field spells the set differently from its key, so the refusals below depend on loose
  // matching of the two names.
  ASSERT_TRUE(registry::insert(registry, reader("Side", 54, "side_code_set")).ok());
  const FixRegistry before = registry;
  const std::string refusal =
      "expected to create a a FIX code set no field reads by at \"sidecodeset on Side\", got an existing one a field "
      "names";
  // An empty list means removal, so it passes the same check for reading fields as remove_codeset
  // and gives the same error.
  const Status emptied = registry.set_codeset("sidecodeset", {});
  ASSERT_FALSE(emptied.ok());
  EXPECT_EQ(emptied.error().display(), refusal);
  const auto removed = registry.remove_codeset("Side_Code_Set");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().display(), refusal);
  EXPECT_TRUE(FixRegistry::eq(registry, before));

  // Unread, the set goes and answers its codes; an absent set answers none.
  ASSERT_TRUE(registry.set_codeset("OtherCodeSet", kSide).ok());
  const auto gone = registry.remove_codeset("othercodeset");
  // Two layers are tested: the result says the call succeeded, the optional inside it says a set
  // was there to remove.
  ASSERT_TRUE(gone.ok() && *gone);
  EXPECT_EQ(**gone, kSide);
  const auto absent = registry.remove_codeset("othercodeset");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
  // Emptying a set that is not held erases nothing and still succeeds.
  EXPECT_TRUE(registry.set_codeset("othercodeset", {}).ok());
}

TEST(FixRegistryCodesTest, MergeFoldsIntoTheStoredSet) {
  FixRegistry registry = FixRegistry::fresh();
  ASSERT_TRUE(registry.merge_codeset("side", std::vector<FixCode>{make_code("1", "1")}).ok());
  // Code 1 was first stored with its own value as its name. The merge replaces that with "Buy" and
  // appends code 2.
  ASSERT_TRUE(registry.merge_codeset("side", std::vector<FixCode>{make_code("1", "Buy"), make_code("2", "Sell", {"S"})}).ok());
  EXPECT_EQ(*codes::read_codeset(*registry.codeset("side")),
            (std::vector<FixCode>{make_code("1", "Buy"), make_code("2", "Sell", {"S"})}));
  // Nothing into nothing stores no set.
  ASSERT_TRUE(registry.merge_codeset("empty", {}).ok());
  EXPECT_FALSE(registry.codeset("empty"));
}

TEST(FixRegistryCodesTest, TheMsgcatSetCannotChange) {
  FixRegistry registry = FixRegistry::fresh();
  const codes::CodesetText& canonical = codes::intrinsic_msgcat_codeset();
  // Pointer equality again: a fresh registry holds the very document that intrinsic_msgcat_codeset
  // returns.
  ASSERT_EQ(registry.codeset_entry("MsgCat_CodeSet")->second, canonical);
  const FixRegistry before = registry;
  // This merge is accepted because it leaves the stored text as it was, which the next line
  // confirms.
  ASSERT_TRUE(registry.merge_codeset("msgcatcodeset", std::vector<FixCode>{make_code("8", "exec")}).ok());
  EXPECT_EQ(*registry.codeset("msgcatcodeset"), *canonical);
  // Reading the codes and setting them again rebuilds the same text, so this counts as no change
  // and is allowed.
  const std::vector<FixCode> rows = *codes::read_codeset(*canonical);
  EXPECT_TRUE(registry.set_codeset("MsgCatCodeSet", rows).ok());
  // The four calls run while the list is built, before the first status is checked, so the
  // registry comparison after the loop covers them together.
  for (const Status& refused :
       {registry.set_codeset("msgcatcodeset", kSide), registry.set_codeset("msgcatcodeset", {}),
        registry.merge_codeset("msgcatcodeset", std::vector<FixCode>{make_code("8", "ORDR")}),
        registry.merge_codeset("msgcatcodeset", std::vector<FixCode>{make_code("99", "NEWC")})}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict) << refused.error().display();
  }
  const auto removed = registry.remove_codeset("Msg_Cat-Code_Set");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind(), ErrorKind::Conflict);
  EXPECT_TRUE(FixRegistry::eq(registry, before));
  EXPECT_EQ(*registry.codeset("msgcatcodeset"), *canonical);
}

// A document built ahead is filed as the codes it was built from are.
TEST(FixRegistryCodesTest, ABuiltDocumentFilesAsItsCodes) {
  const struct {
    std::string_view name;
    std::vector<FixCode> codes;
  } cases[] = {
      {"Side_Code-Set", kSide},
      {"sidecodeset", kSide},  // the held document again
      {"msgtypecodeset", {make_code("D", "NewOrderSingle", {"Order"}), make_code("0", "Heartbeat")}},
      {"msgcatcodeset", kSide},  // refused
      {"bad name!", kSide},      // refused
  };
  // Tag 35 reads its codes by one of the sets, so that changing it renames message codes.
  FixRegistry by_codes = FixRegistry::fresh();
  ASSERT_TRUE(by_codes.set_codeset("msgtypecodeset", std::vector<FixCode>{make_code("8", "ExecutionReport")}).ok());
  ASSERT_TRUE(registry::insert(by_codes, reader("MsgType", 35, "msgtypecodeset")).ok());
  // Both registries start equal, and the cases run in sequence on each, so a difference left by
  // one case would also show in later ones.
  FixRegistry by_document = by_codes;
  for (const auto& c : cases) {
    // Building knows nothing of the set's name, so it succeeds even for the two refused cases; the
    // refusal has to come from the registry calls.
    const Result<std::string> document = codes::build_codeset(c.codes);
    ASSERT_TRUE(document.ok()) << c.name;
    const Status general = by_codes.set_codeset(c.name, c.codes);
    const Status built = by_document.set_built_codeset(c.name, *document);
    EXPECT_EQ(general.ok() ? "ok" : general.error().display(), built.ok() ? "ok" : built.error().display()) << c.name;
    EXPECT_TRUE(FixRegistry::eq(by_codes, by_document)) << c.name;
    EXPECT_EQ(by_codes.catalog.code_names, by_document.catalog.code_names) << c.name;
  }
  // Guards against both registries agreeing on a stale table: before the loop the set held just
  // code 8.
  EXPECT_EQ(by_document.catalog.code_names.at("D"), "NewOrderSingle");
}

TEST(FixRegistryCodesTest, TagThirtyFiveSetNamesMessageCodes) {
  FixRegistry registry = FixRegistry::fresh();
  ASSERT_TRUE(registry
                  .set_codeset("msgtypecodeset",
                               std::vector<FixCode>{make_code("D", "NewOrderSingle", {"Order", "D"}),
                                                    make_code("8", "ExecutionReport", {"Order"})})
                  .ok());
  ASSERT_TRUE(registry::insert(registry, reader("MsgType", 35, "msgtypecodeset")).ok());
  // The key merged into is the one tag 35 names, so the message tables are cleared and read again
  // with code 0 included.
  ASSERT_TRUE(registry.merge_codeset("msgtypecodeset", std::vector<FixCode>{make_code("0", "Heartbeat")}).ok());
  const FixCatalog& catalog = registry.catalog;
  EXPECT_EQ(catalog.code_names.at("D"), "NewOrderSingle");
  EXPECT_EQ(catalog.code_names.at("0"), "Heartbeat");
  auto alias = [&](std::string_view spelling) {
    // at() throws for a spelling that was not indexed, which keeps a missing entry apart from one
    // that is present but resolves to nothing.
    return catalog.message_alias_index.at(registry::folded_name_hash(spelling, registry::kMessageAliasSeed)).second;
  };
  // The hash is taken over the folded name, so the spaced lower-case form reaches the entry made
  // from "NewOrderSingle".
  EXPECT_EQ(alias("new order single"), "D");
  // Code D files "Order" first; code 8 then finds the entry with a different value and clears it,
  // leaving the entry in place.
  EXPECT_EQ(alias("Order"), std::nullopt);  // two codes share it
  // Code D lists its own value as an alias, and the index skips a spelling equal to the value.
  EXPECT_FALSE(catalog.message_alias_index.contains(registry::folded_name_hash("D", registry::kMessageAliasSeed)));
}

TEST(FixRegistryCodesTest, FieldTextIsTypedThroughItsCodeSet) {
  FixRegistry registry = FixRegistry::fresh();
  ASSERT_TRUE(registry.set_codeset("sidecodeset", std::vector<FixCode>{make_code("1", "Buy", {"Purchase"}),
                                                                       make_code("2", "Sell")})
                  .ok());
  // Neither field is inserted into the registry: field_codeset takes the field directly and needs
  // the registry for the set it names.
  const tessmar::Field side = reader("Side", 54, "SideCodeSet");
  const tessmar::Field loose = reader("Note", 58, "nosuchcodeset");
  const struct {
    const tessmar::Field* field;
    std::string_view text;
    std::string_view typed;
  } cases[] = {
      {&side, "1", "1"}, {&side, "purchase", "1"}, {&side, "SELL", "2"}, {&side, "cross", "cross"},
      {&loose, "Buy", "Buy"},  // a set the registry does not hold: the text as it stands
  };
  // The second pass answers from what the first one resolved.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      const auto typed = codes::field_codeset(registry, *c.field, c.text);
      ASSERT_TRUE(typed.ok()) << typed.error().display();
      EXPECT_EQ(*typed, Scalar::utf8(c.typed)) << c.text << " pass " << pass;
    }
  }
  // A set stated again answers by its new codes, never by what the old one resolved.
  ASSERT_TRUE(registry.set_codeset("sidecodeset", std::vector<FixCode>{make_code("3", "Purchase"),
                                                                       make_code("2", "Sell", {"Cross"})})
                  .ok());
  // "purchase" moves from 1 to 3, and "cross", which passed through as plain text before, now
  // resolves to 2. "1" is no longer a code, so it comes back as it stands.
  for (const auto& [text, typed] : {std::pair<std::string_view, std::string_view>{"purchase", "3"},
                                    {"1", "1"}, {"cross", "2"}, {"SELL", "2"}}) {
    const auto answer = codes::field_codeset(registry, side, text);
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    EXPECT_EQ(*answer, Scalar::utf8(typed)) << text;
  }
}

}  // namespace
}  // namespace tessmar::fix::codes_registry_test
