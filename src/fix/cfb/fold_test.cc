/*
 * Checks the fold of small inline ZIdudi dictionaries into a registry and the registration of
 * message types on top of it. Most cases go through the local `fold` helper, which pairs the
 * result with the log lines written meanwhile, so a test can assert on both the filed definitions
 * and the warnings. The others build a registry by hand and call `register_in_context`,
 * `resolve_member` or `resolve_members` directly. Where answers may be reused within a walk, the
 * tests compare them with a separate resolution of the same member or root. Nothing is shared
 * between tests except the recorder and the constant dictionary.
 */
#include "fix/cfb/fold.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fix/cfb/cfb_test_support.h"
#include "fix/cfb/registration.h"
#include "fix/field_edit.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::cfb::fold_test {
namespace {

// Each oddity here is asserted on by a test below: code `s` maps to a name with spaces, `AR
// Inbound` has a qualifier and no map entry, `D` is bound twice, one binding has an empty type,
// and tag 9000 has a map but a slash in its name. Changing an entry or the order of the bindings
// shifts the expected names and root positions.
constexpr std::string_view kDictionary = R"(<cplugin-configuration><vocabulary>
 <vocabulary-tag name="35" alt="MsgType"/><vocabulary-tag name="11" alt="ClOrdID"/>
 <vocabulary-tag name="54" alt="Side" type="char"/><vocabulary-tag name="453" alt="NoPartyIDs" type="integer"/>
 <vocabulary-tag name="448" alt="PartyID"/><vocabulary-tag name="9000" alt="Odd/Name"/>
</vocabulary>
<maps><map name="MsgType"><entry key="NewOrderSingle" value="D"/><entry key="TradeCaptureReport" value="AE"/>
  <entry key="New Order Cross" value="s"/></map>
 <map name="Side"><entry key="Buy" value="1"/><entry key="Sell" value="2"/></map>
 <map name="Odd/Name"><entry key="A" value="a"/></map></maps>
<grammar-binding type="D"><grammar><tag-constraint name="11" required="true"/><tag-constraint name="54"/>
  <grammar><tag-constraint name="453"/><tag-constraint name="448"/></grammar></grammar></grammar-binding>
<grammar-binding type="AE"><grammar><tag-constraint name="11"/></grammar></grammar-binding>
<grammar-binding type="AR Inbound"><grammar><tag-constraint name="11"/></grammar></grammar-binding>
<grammar-binding type="s"><grammar><tag-constraint name="11"/></grammar></grammar-binding>
<grammar-binding type="D"><grammar><tag-constraint name="54"/></grammar></grammar-binding>
<grammar-binding type=""><grammar><tag-constraint name="11"/></grammar></grammar-binding>
</cplugin-configuration>)";

// An absent key reads as "-", so one EXPECT_EQ can state either a value or its absence, and a
// failure prints the value found.
std::string meta(const tessmar::Field& f, std::string_view key) {
  auto v = f.metadata().get_by_key(key);
  return v ? std::string(*v) : std::string("-");
}

// Takes from the recorder twice: the first take is thrown away so that lines left by earlier work
// don't count, the second hands over what this fold logged. `lines` is overwritten on each call,
// also when the fold fails.
Result<CfbFold> fold(std::string_view doc, std::optional<std::string_view> dialect, std::vector<std::string>* lines) {
  cfb::testing::recorder().take();
  Result<CfbFold> folded = fold_cfb_bytes(doc, dialect);
  *lines = cfb::testing::recorder().take();
  return folded;
}

// One fold under the dialect "ACME" is examined from three sides: the registry, the returned roots
// and the log. The dialect comes back as "acme" because it is stamped lowered.
TEST(CfbFold, FilesFieldsCodeSetsAndMessages) {
  std::vector<std::string> lines;
  Result<CfbFold> folded = fold(kDictionary, "ACME", &lines);
  ASSERT_TRUE(folded.ok()) << folded.error().display();
  const FixRegistry& registry = folded->registry;

  const tessmar::Field* side = registry.field_by_tag(54);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->name(), "side");
  EXPECT_EQ(meta(*side, "FIX:codeset"), "sidecodeset");
  EXPECT_EQ(meta(*side, "FIX:branches"), "acme");
  EXPECT_NE(registry.codeset("sidecodeset"), nullptr);
  // A name outside the code set name rule: one warning, the field filed without a set.
  const tessmar::Field* odd = registry.field_by_tag(9000);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(meta(*odd, "FIX:codeset"), "-");

  // The first two names come from the MsgType map, lowered. The other two fall back to "message"
  // and the hexadecimal bytes of the code: `AR` has no map entry and gives 41 52, while `s` maps
  // to "New Order Cross", whose spaces rule it out as a name, and gives 73. `AR Inbound` is found
  // under the bare code `AR`.
  const struct {
    std::string_view code;
    std::string_view name;
  } messages[] = {{"D", "newordersingle"}, {"AE", "tradecapturereport"}, {"AR", "message4152"}, {"s", "message73"}};
  for (const auto& m : messages) {
    const tessmar::Field* message = registry.msgtype_by_code(m.code);
    ASSERT_NE(message, nullptr) << m.code;
    EXPECT_EQ(message->name(), m.name);
    EXPECT_EQ(meta(*message, "FIX:msgtype"), m.code);
  }
  // Six bindings leave five roots, since the one with the empty type is dropped. Both `D` bindings
  // keep a root of their own although they share one message definition, so the roots follow the
  // bindings and not the message types.
  ASSERT_EQ(folded->roots.size(), 5u);
  EXPECT_EQ(folded->roots[2].name(), "AR Inbound");  // as the file names it
  // The roots returned carry the branch but no message code; the code is stamped on the definition
  // in the registry, as the loop above checks.
  EXPECT_EQ(meta(folded->roots[0], "FIX:msgtype"), "-");
  EXPECT_EQ(meta(folded->roots[0], "FIX:branches"), "acme");

  // The flags are gathered over the whole log, so the test doesn't depend on the order of the
  // lines or on others between them. The byte offset of the code set warning is left out of the
  // match, because it would move with each edit of the dictionary text.
  bool warned_odd = false, informed = false, dropped_root = false;
  for (const std::string& line : lines) {
    dropped_root |= line.starts_with(R"(W invalid cfb expression at byte 0: message "": )");
    warned_odd |= line.starts_with("W invalid cfb expression at byte ") &&
                  line.find(": the code set tag 9000 \"odd/name\" decodes: ") != std::string::npos;
    informed |= line == R"(I folding another grammar for message type "D" into "newordersingle")";
  }
  EXPECT_TRUE(warned_odd) << ::testing::PrintToString(lines);
  EXPECT_TRUE(informed) << ::testing::PrintToString(lines);
  EXPECT_TRUE(dropped_root) << ::testing::PrintToString(lines);  // the root without a code, left out
}

// The document is malformed as well, so the error kind tells which check ran first: a bad dialect
// must answer InvalidMetadataValue, where reading the file first would have met the unclosed
// element.
TEST(CfbFold, DialectsAreCheckedBeforeTheFileIsRead) {
  std::vector<std::string> lines;
  for (std::string_view bad : {"", "a,b"}) {
    Result<CfbFold> folded = fold("<unclosed>", bad, &lines);
    ASSERT_FALSE(folded.ok());
    EXPECT_EQ(folded.error().kind(), ErrorKind::InvalidMetadataValue) << folded.error().display();
  }
  // Only emptiness and commas are refused; a space inside a dialect stays, and just the capitals
  // are lowered.
  Result<std::string> spaced = normalize_dialect("My Venue");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(*spaced, "my venue");
  // Without a dialect there is nothing to refuse up front, so the unclosed element is reached and
  // reported as a Parse error.
  Result<CfbFold> refused = fold("<vocabulary>", std::nullopt, &lines);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Parse);
}

// Contexts are two hexadecimal digits per byte, so `AE` gives 41 and 45. The second half files
// components under one name to show when such a context is put to use.
TEST(CfbFold, ContextsTellMessagesApart) {
  EXPECT_EQ(message_context("AE"), "4145");
  EXPECT_EQ(message_context("8"), "38");
  EXPECT_EQ(message_context(""), "");

  FixRegistry registry = FixRegistry::fresh();
  // Components built here differ only in the name of their single member, which is enough to make
  // two definitions under one name unequal.
  auto component = [](std::string_view name, std::string_view member) {
    std::vector<tessmar::Field> members{tessmar::Field(SmallString(member), DataType(DataTypeTag::Utf8String), true)};
    return tessmar::Field(SmallString(name), DataType::struct_unchecked(std::move(members)), false);
  };
  // The name is free, so the context "41" isn't used and the definition keeps its plain name.
  Result<tessmar::Field> first = register_in_context(registry, DefinitionKind::Component, component("legs", "a"), "41");
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->name(), "legs");
  // An equal definition is reused whatever the context, so this one doesn't become "legs42".
  Result<tessmar::Field> same = register_in_context(registry, DefinitionKind::Component, component("legs", "a"), "42");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->name(), "legs");
  // The content differs from the stored "legs", so the name moves to "legs" followed by "42".
  Result<tessmar::Field> other = register_in_context(registry, DefinitionKind::Component, component("legs", "b"), "42");
  ASSERT_TRUE(other.ok()) << other.error().display();
  EXPECT_EQ(other->name(), "legs42");
  // Both candidates are now held by other content: "legs" by member `a` and "legs42" by member
  // `b`. There is no third name to try, so the call ends in a Conflict that quotes the last name
  // tried.
  Result<tessmar::Field> third = register_in_context(registry, DefinitionKind::Component, component("legs", "c"), "42");
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().kind(), ErrorKind::Conflict);
  EXPECT_NE(third.error().display().find("legs42"), std::string::npos) << third.error().display();
}

TEST(CfbFold, ScalarsBecomeStoredFieldsWhenTypesAgree) {
  FixRegistry registry = FixRegistry::fresh();
  // Uses EXPECT and not ASSERT because a failing ASSERT returns without a value, which a lambda
  // returning a Field can't do.
  auto tagged = [](std::string_view name, DataType dtype, std::string_view tag) {
    tessmar::Field f(SmallString(name), std::move(dtype), false);
    EXPECT_TRUE(f.set_metadata_value("FIX:tag", tag).ok());
    return f;
  };
  const DataType utf8(DataTypeTag::Utf8String);
  ASSERT_TRUE(registry::insert(registry, tagged("clordid", utf8, "11")).ok());
  // The match goes by tag 11, not by name: the member keeps its own name "OrderRef" and points to
  // the stored field through FIX:field.
  Result<tessmar::Field> renamed = resolve_member(registry, tagged("OrderRef", utf8, "11"), "44");
  ASSERT_TRUE(renamed.ok()) << renamed.error().display();
  EXPECT_EQ(renamed->name(), "OrderRef");
  EXPECT_FALSE(renamed->nullable());
  EXPECT_EQ(meta(*renamed, "FIX:field"), "clordid");
  // Tag and name both match, yet Int32 is not the stored Utf8String. The member is accepted
  // without a FIX:field link, so a type mismatch is not an error.
  Result<tessmar::Field> other_type = resolve_member(registry, tagged("clordid", DataType(DataTypeTag::Int32), "11"), "");
  ASSERT_TRUE(other_type.ok());
  EXPECT_EQ(meta(*other_type, "FIX:field"), "-");
  Result<tessmar::Field> untagged =
      resolve_member(registry, tessmar::Field(SmallString("free"), utf8, true), "");
  ASSERT_TRUE(untagged.ok());
  EXPECT_EQ(meta(*untagged, "FIX:field"), "-");
  for (std::string_view bad : {"0", "+11"}) {
    tessmar::Field f(SmallString("x"), utf8, true);
    if (!f.set_metadata_value("FIX:tag", bad).ok()) continue;  // the metadata rules may refuse it already
    Result<tessmar::Field> refused = resolve_member(registry, f, "");
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidMetadataValue);
  }
}

// Resolving a list must answer for each member what `resolve_member` answers for it alone, so
// anything remembered from one member to the next may not show in the result.
TEST(CfbFold, MembersSharingAVocabularyFieldResolveAsEachAlone) {
  FixRegistry registry = FixRegistry::fresh();
  const DataType utf8(DataTypeTag::Utf8String);
  auto tagged = [](std::string_view name, DataType dtype, std::string_view tag) {
    tessmar::Field f(SmallString(name), std::move(dtype), true);
    EXPECT_TRUE(f.set_metadata_value("FIX:tag", tag).ok());
    return f;
  };
  ASSERT_TRUE(registry::insert(registry, tagged("clordid", utf8, "11")).ok());
  ASSERT_TRUE(registry::insert(registry, tagged("origclordid", utf8, "41")).ok());
  // Copies of one field share its metadata and differ in name, nullability
  // or type; one more field states an unknown tag, one states a bad one.
  const tessmar::Field shared = tagged("clordid", utf8, "11");
  tessmar::Field renamed = shared;
  renamed.set_name(SmallString("OrderRef"));
  tessmar::Field required = shared;
  required.set_nullable(false);
  const tessmar::Field retyped = *shared.with_dtype(DataType(DataTypeTag::Int32));
  // Copies with the same metadata are interleaved and repeated on purpose. An answer remembered by
  // metadata alone would pass the link of `shared` on to the Int32 copy after it, or give one copy
  // the name or nullability of another. Tag 77 is not in the registry and stands for a member with
  // nothing to link to.
  const std::vector<tessmar::Field> members = {shared,  renamed,  required, retyped,
                                               shared,  tagged("orig", utf8, "41"), tagged("free", utf8, "77"),
                                               renamed, required};
  const Result<std::vector<tessmar::Field>> together = resolve_members(registry, members, "44");
  ASSERT_TRUE(together.ok()) << together.error().display();
  ASSERT_EQ(together->size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Result<tessmar::Field> alone = resolve_member(registry, members[i], "44");
    ASSERT_TRUE(alone.ok()) << i;
    EXPECT_EQ((*together)[i], *alone) << i << " " << (*together)[i].display();
  }
  // The loop only shows that both ways agree; these positions pin the answer itself: 1 is the
  // renamed copy, 3 the retyped one and 5 the field with tag 41.
  EXPECT_EQ(meta((*together)[1], "FIX:field"), "clordid");
  EXPECT_EQ(meta((*together)[3], "FIX:field"), "-");
  EXPECT_EQ(meta((*together)[5], "FIX:field"), "origclordid");
  // A bad tag is refused after good copies of other fields were read.
  tessmar::Field bad(SmallString("x"), utf8, true);
  if (bad.set_metadata_value("FIX:tag", "+11").ok()) {
    EXPECT_FALSE(resolve_members(registry, std::vector<tessmar::Field>{shared, bad, shared}, "").ok());
  }
}

TEST(CfbFold, ANameAnotherDefinitionHoldsFallsBackToTheContext) {
  // The group of message AE files its occurrence under a name that message D's code name also gives.
  const std::string doc = R"(<vocabulary><vocabulary-tag name="35" alt="MsgType"/><vocabulary-tag name="11" alt="ClOrdID"/>
    <vocabulary-tag name="453" alt="NoOrders" type="integer"/></vocabulary>
    <maps><map name="MsgType"><entry key="NewOrderSingle" value="D"/></map></maps>
    <grammar-binding type="AE"><grammar><grammar rg-name="NewOrderSingle"><tag-constraint name="453"/>
      <tag-constraint name="11"/></grammar></grammar></grammar-binding>
    <grammar-binding type="D"><grammar><tag-constraint name="11"/></grammar></grammar-binding>)";
  std::vector<std::string> lines;
  Result<CfbFold> folded = fold(doc, std::nullopt, &lines);
  ASSERT_TRUE(folded.ok()) << folded.error().display();
  const tessmar::Field* order = folded->registry.msgtype_by_code("D");
  ASSERT_NE(order, nullptr);
  // The fallback uses the code of the message being named, so `D` gives 44; the group's message
  // `AE` would have given 4145.
  EXPECT_EQ(order->name(), "message44") << ::testing::PrintToString(lines);
  // The empty code at the end of the line belongs to the holder of the name, which is a group's
  // definition and no message.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"(D message type "D" takes "newordersingle": "newordersingle" names message type "")"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST(CfbFold, GroupsMetAgainResolveAsOnAFreshWalk) {
  // Each message's root as folded against what resolving its grammar again
  // with nothing kept answers in the registry the fold built. The groups come
  // back whole, nested, with other required flags, and after a same-named
  // group of other members took the name aside under a context.
  const std::string vocabulary = R"(<vocabulary><vocabulary-tag name="35" alt="MsgType"/>
    <vocabulary-tag name="11" alt="ClOrdID"/><vocabulary-tag name="453" alt="NoPartyIDs" type="integer"/>
    <vocabulary-tag name="448" alt="PartyID"/><vocabulary-tag name="447" alt="PartyIDSource"/>
    <vocabulary-tag name="802" alt="NoPartySubIDs" type="integer"/><vocabulary-tag name="523" alt="PartySubID"/>
    </vocabulary>)";
  // The four group texts open with the same counter, tag 453, so they compete for the same names
  // while their members differ in tag, required flag or nesting.
  const std::string parties = R"(<grammar><tag-constraint name="453"/><tag-constraint name="448"/></grammar>)";
  const std::string other_parties = R"(<grammar><tag-constraint name="453"/><tag-constraint name="447"/></grammar>)";
  const std::string required = R"(<grammar><tag-constraint name="453" required="true"/>
    <tag-constraint name="448" required="true"/></grammar>)";
  const std::string nested = R"(<grammar><tag-constraint name="453"/><tag-constraint name="448"/>
    <grammar><tag-constraint name="802"/><tag-constraint name="523"/></grammar></grammar>)";
  // Every root opens with the plain member 11, followed by the groups in the order given.
  auto message = [](std::string_view code, const std::vector<std::string>& groups) {
    std::string out = "<grammar-binding type=\"" + std::string(code) + "\"><grammar><tag-constraint name=\"11\"/>";
    for (const std::string& g : groups) out += g;
    return out + "</grammar></grammar-binding>";
  };
  // Messages by code; a code met again folds another grammar into its message.
  using Messages = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Messages are a list of pairs and not a map, because their order decides which group gets the
  // plain name and because a code may occur twice. In the second case `B` finds the name held by
  // other members and moves to its context 42; `D` brings the same group but has context 44, so
  // the answer kept for `B` would be wrong for it. In the third, `C` holds two groups with one
  // counter, and `push_unique` adds a 2 to the names of the second pair.
  const std::vector<Messages> cases = {
      {{"A", {parties}}, {"B", {parties}}, {"C", {parties}}},
      {{"A", {parties}}, {"B", {other_parties}}, {"C", {parties}}, {"D", {other_parties}}},
      {{"A", {parties}}, {"B", {required}}, {"C", {parties, required}}},
      {{"A", {nested}}, {"B", {parties}}, {"C", {nested}}, {"D", {nested, parties}}},
      {{"A", {nested}}, {"B", {other_parties}}, {"C", {nested}}},
      {{"A", {parties}}, {"A", {nested}}, {"B", {parties}}, {"C", {nested}}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::string doc = vocabulary;
    for (const auto& [code, groups] : cases[c]) doc += message(code, groups);
    std::vector<std::string> lines;
    const Result<CfbFold> folded = fold(doc, std::nullopt, &lines);
    ASSERT_TRUE(folded.ok()) << folded.error().display();
    // A second reading of the same text supplies the roots before resolution. The sizes can be
    // compared directly because none of these bindings has an empty type.
    const testing::Reading read = testing::read(doc);
    ASSERT_TRUE(read.status.ok());
    ASSERT_EQ(folded->roots.size(), read.dictionary->roots.size()) << c << ::testing::PrintToString(lines);
    for (std::size_t m = 0; m < folded->roots.size(); ++m) {
      // Resolution may file definitions, so each root gets its own copy of the registry; otherwise
      // one message could change what the next one finds.
      FixRegistry registry = folded->registry;
      const tessmar::Field& root = read.dictionary->roots[m];
      // The codes here have no qualifier, so the root's name is the code itself, and its
      // hexadecimal form is the context: "41" for `A`.
      const Result<tessmar::Field> fresh = resolve_member(registry, root, message_context(root.name()));
      ASSERT_TRUE(fresh.ok()) << fresh.error().display();
      EXPECT_EQ(folded->roots[m], *fresh) << c << " " << m << " " << fresh->display();
      // An unchanged count shows that the second walk found its definitions already filed and
      // added none under another name.
      EXPECT_EQ(registry.catalog.entries.size(), folded->registry.catalog.entries.size()) << c << " " << m;
    }
  }
}

TEST(CfbFold, OtherSeriesAndMapsResolveAsScalars) {
  FixRegistry registry = FixRegistry::fresh();
  const tessmar::Field item(SmallString("x"), DataType(DataTypeTag::Utf8String), true);
  // These two series types hold an item as a group does, but are not taken for groups: the member
  // comes back unchanged and the catalog doesn't grow.
  for (const DataType& dtype : {DataType::new_large_serie(item), DataType::new_serie_view(item)}) {
    tessmar::Field member(SmallString("list"), dtype, true);
    const std::size_t before = registry.catalog.entries.size();
    Result<tessmar::Field> resolved = resolve_member(registry, member, "44");
    ASSERT_TRUE(resolved.ok()) << resolved.error().display();
    EXPECT_EQ(*resolved, member);
    EXPECT_EQ(registry.catalog.entries.size(), before);  // nothing filed as a group
  }
}

TEST(CfbRegistration, AliasesConflictsAndIdempotence) {
  std::vector<std::string> lines;
  Result<CfbFold> folded = fold(kDictionary, std::nullopt, &lines);
  ASSERT_TRUE(folded.ok());
  // The registry is moved out of the fold's result, so from here on only this local one may be
  // used; the registrations below build on each other in it.
  FixRegistry registry = std::move(folded->registry);

  // `AE` already has a definition from the fold, so its name stays "tradecapturereport" whatever
  // the last argument says, here and in the repeated call.
  Result<tessmar::Field> tcr = register_msgtype(registry, "AE", std::nullopt, "trade capture");
  ASSERT_TRUE(tcr.ok()) << tcr.error().display();
  EXPECT_EQ(tcr->name(), "tradecapturereport");
  Result<tessmar::Field> again = register_msgtype(registry, "AE", std::nullopt, "other");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->name(), "tradecapturereport");

  // The fold listed "AR Inbound" as a spelling of AR; another qualifier is a code of its own.
  Result<tessmar::Field> inbound = register_msgtype(registry, "AR Inbound", std::nullopt, std::nullopt);
  ASSERT_TRUE(inbound.ok()) << inbound.error().display();
  EXPECT_EQ(meta(*inbound, "FIX:msgtype"), "AR");
  Result<tessmar::Field> outbound = register_msgtype(registry, "AR Outbound", "TradeCaptureReportAckOut", std::nullopt);
  ASSERT_TRUE(outbound.ok()) << outbound.error().display();
  EXPECT_EQ(outbound->name(), "tradecapturereportackout");
  EXPECT_EQ(meta(*outbound, "FIX:msgtype"), "AR Outbound");

  // The hash is taken just before a call that must fail, to show that a refused registration
  // leaves the registry as it was.
  const std::uint64_t before = registry.stable_hash();
  // The name is already that of message `D`, so it can't be given to the new code `ZZ`.
  Result<tessmar::Field> taken = register_msgtype(registry, "ZZ", "NewOrderSingle", std::nullopt);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().kind(), ErrorKind::Conflict);
  // The name and code are quoted inside a text that is quoted again, so the raw string looks for
  // the backslashes too.
  EXPECT_NE(taken.error().display().find(R"(\"NewOrderSingle\" at \"ZZ\")"), std::string::npos)
      << taken.error().display();
  EXPECT_EQ(registry.stable_hash(), before);

  // The slash makes the given name unusable. This is no error: the name falls back to the bytes of
  // the code, 55 for `U` and 31 for `1`.
  Result<tessmar::Field> hex = register_msgtype(registry, "U1", "Odd/Name", std::nullopt);
  ASSERT_TRUE(hex.ok()) << hex.error().display();
  EXPECT_EQ(hex->name(), "message5531");
  // A name that only repeats the code counts as none and falls back to the hexadecimal form as
  // well.
  EXPECT_EQ(message_definition_name("AE", "AE"), "message4145");

  // A tag 35 field without a code set gains the one named from its own name.
  FixRegistry plain = FixRegistry::fresh();
  tessmar::Field msgtype_field(SmallString("MsgType"), DataType(DataTypeTag::Utf8String), true);
  ASSERT_TRUE(field::set_tag(msgtype_field, 35).ok());
  ASSERT_TRUE(registry::insert(plain, msgtype_field).ok());
  Result<tessmar::Field> first = register_msgtype(plain, "D", "NewOrderSingle", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->name(), "newordersingle");
  // The field is read back from the registry, since the local `msgtype_field` is a separate object
  // and wouldn't show the link. The set's name is the lowered field name followed by "codeset".
  EXPECT_EQ(meta(*plain.field_by_tag(35), "FIX:codeset"), "msgtypecodeset");
  ASSERT_NE(plain.codeset("msgtypecodeset"), nullptr);

  // With no tag 35 field there is nothing to hang a code set on, so even a plain code is refused.
  FixRegistry bare;
  Result<tessmar::Field> no35 = register_msgtype(bare, "D", std::nullopt, std::nullopt);
  ASSERT_FALSE(no35.ok());
  EXPECT_EQ(no35.error().display(), R"(expected a fix field at "tag 35", got nothing)");
}

}  // namespace
}  // namespace tessmar::fix::cfb::fold_test
