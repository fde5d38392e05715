/*
 * Exercises FixMsg reads, writes, removals and row installation, together with the splice, group
 * and identifier helpers. Most tests build a message by pairing a list of fields with a list of
 * values by position, then compare what the accessors answer. A fact can end up in a typed holder
 * such as header or lifted, or stay as a child of root with its value in the row; reads by tag or
 * name reach both, while positions count only the row's children. Tests of refused writes copy the
 * message first and compare it afterwards, since a failed call must change nothing.
 */
#include <gtest/gtest.h>

#include "expression/field_path.h"
#include "fix/msg/message.h"
#include "fix/msg/message_test_support.h"
#include "fix/msg/group_instances.h"
#include "fix/msg/splice.h"
#include "fix/idmap.h"
#include "fix/msgtype.h"

namespace tessmar::fix::read_write_tests {
namespace {

using testing::build;
using testing::make_field;
using testing::parties_group;
using testing::sample_registry;
using testing::tagged;
using testing::text_field;

using testing::kOne;

// Values are positional: the id comes first and the role second, which is the order the path reads
// of PartyID and PartyRole rely on.
Scalar party(std::string_view id, std::string_view role) {
  return Scalar::serie({Scalar::utf8(id), Scalar::utf8(role)});
}

// Five fields go in, but MsgType moves to the header and OrderID to the lifted facts. The row
// keeps Symbol at 0, then Parties and Note, so tests that count children start from three.
FixMsg order_message() {
  return build(sample_registry(),
               {tagged("MsgType", 35), tagged("Symbol", 55), parties_group(), tagged("OrderID", 37), text_field("Note")},
               {Scalar::utf8("D"), Scalar::utf8("IBM"),
                Scalar::serie({party("P1", "1"), party("P2", "3"), party("P3", "7")}), Scalar::utf8("O-1"),
                Scalar::utf8("n")});
}

// The parse result is unwrapped without a check, so the text has to be a well-formed path.
FieldPath path(std::string_view text) { return FieldPath::parse(text).value(); }

// Reads by tag answer alike wherever the fact lives: 55 comes from the row, 35 and 37 from typed
// holders.
TEST(ReadByTagTest, TagIndexAndNameRules) {
  FixMsg message = order_message();
  EXPECT_EQ(message.get_by_tag(55), Scalar::utf8("IBM"));
  EXPECT_EQ(message.get_by_tag(35), Scalar::utf8("D"));
  EXPECT_EQ(message.get_by_tag(37), Scalar::utf8("O-1"));
  EXPECT_EQ(message.position_of_tag(55), 0u);  // MsgType and OrderID left the row

  // A child named by a tag's decimal answers only when the dictionary knows no field for it.
  FixMsg by_decimal = build(sample_registry(), {text_field("448"), text_field("9001")},
                            {Scalar::utf8("P"), Scalar::utf8("x")});
  // The registry knows 448, so the child merely named "448" is passed over; 9001 is unknown to it
  // and falls back to the child's name.
  EXPECT_EQ(by_decimal.get_by_tag(448), std::nullopt);
  EXPECT_EQ(by_decimal.get_by_tag(9001), Scalar::utf8("x"));
}

TEST(ReadByTagTest, RepeatedTagsFirstInRowOrderWhileFindTagRefuses) {
  FixMsg message = build(sample_registry(), {tagged("Symbol", 55), tagged("Symbol2", 55), tagged("Price", 44),
                                             tagged("Price2", 44), tagged("OrderID", 37)},
                         {Scalar::utf8("A"), Scalar::utf8("B"), Scalar::utf8("1"), Scalar::utf8("2"),
                          Scalar::utf8("O")});
  EXPECT_EQ(message.get_by_tag(55), Scalar::utf8("A"));
  // An empty answer from find_tag does not prove absence: it also stands for a tag held more than
  // once. A caller that wants the first of several must look further, as get_by_tag does when it
  // answers "A".
  EXPECT_EQ(msg::find_tag(message.tag_index, 55), std::nullopt);
  // Two children carrying 44 both stay in the row; the lifted Price stays absent.
  EXPECT_EQ(message.root.dtype().children().size(), 4u);
  EXPECT_FALSE(message.lifted->price);
  // Tag 44 is answered from the typed price, so neither row child carrying 44 stands in for it.
  // Tag 55 has no such holder and falls to the first child.
  EXPECT_EQ(message.get_by_tag(44), std::nullopt);
  // Index entries pair a tag with a row position, and the answer is the position: 44 gives 2.
  EXPECT_EQ(msg::find_tag({{37, 4}, {44, 2}}, 44), 2u);
  EXPECT_EQ(msg::find_tag({}, 1), std::nullopt);
}

TEST(ReadByNameTest, RegistryThenExactThenUniqueLooseMatch) {
  FixMsg message = order_message();
  // The registry resolves the name whatever its case, then the child is read under the
  // definition's spelling.
  EXPECT_EQ(message.get_by_name("symbol"), Scalar::utf8("IBM"));
  EXPECT_EQ(message.get_by_name("OrderID"), Scalar::utf8("O-1"));  // a typed fact
  EXPECT_EQ(message.get_by_name("NOTE"), Scalar::utf8("n"));

  FixMsg two = build(sample_registry(), {text_field("Acct_No"), text_field("ACCTNOX"), text_field("ACCT-NOX")},
                     {Scalar::utf8("a"), Scalar::utf8("b"), Scalar::utf8("c")});
  // Loose matching disregards case and separators, so a space in the request meets an underscore
  // in the child's name.
  EXPECT_EQ(two.get_by_name("acct no"), Scalar::utf8("a"));
  EXPECT_EQ(two.get_by_name("acctnox"), std::nullopt);  // two loose matches
  // An exact spelling is settled before loose matches are counted, so ACCT-NOX does not make this
  // request ambiguous.
  EXPECT_EQ(two.get_by_name("ACCTNOX"), Scalar::utf8("b"));
  // A name the registry knows reads only the child of the definition's name.
  FixMsg renamed = build(sample_registry(), {text_field("Sym_bol")}, {Scalar::utf8("a")});
  // Sym_bol would be a unique loose match, but a name known to the registry never gets as far as
  // loose matching.
  EXPECT_EQ(renamed.get_by_name("symbol"), std::nullopt);
}

TEST(ReadByPathTest, PositionsKeysAndRefusals) {
  FixMsg message = order_message();
  // Negative positions count from the end: with three instances, -1 is P3 and -3 would be P1.
  EXPECT_EQ(message.get_by_path(path("Parties[-1].PartyID")), Scalar::utf8("P3"));
  EXPECT_EQ(message.get_by_path(path("Parties[0].PartyRole")), Scalar::utf8("1"));
  EXPECT_EQ(message.get_by_path(path("Parties[5].PartyID")), std::nullopt);
  // One step before the first instance. Positions out of range at either end give no value; they
  // neither wrap nor clamp.
  EXPECT_EQ(message.get_by_path(path("Parties[-4].PartyID")), std::nullopt);
  // A group must be given a position before a member can be read; the first instance is not
  // assumed.
  EXPECT_EQ(message.get_by_path(path("Parties.PartyID")), std::nullopt);
  EXPECT_EQ(message.get_by_path(FieldPath{}), std::nullopt);
  EXPECT_EQ(message.get_by_name_or_path("Parties[1].PartyID"), Scalar::utf8("P2"));
  // Asserted, because the next line dereferences the answer. Without a position the name yields
  // the whole group as a series.
  ASSERT_TRUE(message.get_by_name_or_path("Parties"));
  EXPECT_EQ(message.get_by_name_or_path("Parties")->items()->size(), 3u);
}

// The root has two children, so edits at positions 0 and 1 replace, while position 2 lies one past
// the end and appends. Each edit yields a delta telling how the tag index must change.
TEST(SpliceTest, ReplacementsAppendsAndDeltas) {
  const tessmar::Field root = testing::root_of({tagged("Symbol", 55), parties_group()});
  std::vector<RowEdit> edits(3);
  edits[0] = RowEdit{RowEdit::Kind::Replace, 0, tagged("Symbol", 55), Scalar::utf8("X")};
  edits[1] = RowEdit{RowEdit::Kind::Replace, 1, tagged("Side", 54), Scalar::utf8("1")};
  edits[2] = RowEdit{RowEdit::Kind::Replace, 2, text_field("9999"), Scalar::utf8("z")};
  const msg::SplicedRow spliced =
      msg::splice_row(root, Scalar::serie({Scalar::utf8("A"), Scalar::serie({})}), std::move(edits));
  ASSERT_EQ(spliced.values.size(), 3u);
  EXPECT_EQ(spliced.root.dtype().children().size(), 3u);
  EXPECT_EQ(spliced.deltas[0], (msg::IndexDelta{55, std::nullopt, 55, std::nullopt, 0, false, false}));
  // The group at position 1 was indexed by its counter 453, not by a tag, so the counter leaves
  // and tag 54 arrives. The first flag is set here, where Side displaces Parties, and clear where
  // Symbol replaces Symbol.
  EXPECT_EQ(spliced.deltas[1], (msg::IndexDelta{std::nullopt, 453, 54, std::nullopt, 1, true, false}));
  // Nothing leaves the index on an append, so both old entries are empty. The new tag 9999 is
  // taken from the child's name.
  EXPECT_EQ(spliced.deltas[2], (msg::IndexDelta{std::nullopt, std::nullopt, 9999, std::nullopt, 2, false, true}));

  // A row that is no list of values takes every edit as an append.
  std::vector<RowEdit> one(1);
  // Position 0 would replace Symbol in a proper row, but a text value has no item there to
  // replace.
  one[0] = RowEdit{RowEdit::Kind::Replace, 0, tagged("Symbol", 55), Scalar::utf8("X")};
  EXPECT_TRUE(msg::splice_row(root, Scalar::utf8("row"), std::move(one)).deltas[0].appended);
}

TEST(SpliceTest, EntryTagsAndIndexDeltas) {
  // "12a" does not parse as a tag, so the field's decimal name supplies 55 instead.
  EXPECT_EQ(msg::entry_tag(make_field("55", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "12a"}})), 55u);
  // Zero is no usable tag, and the name is not a decimal either, so both sources fail.
  EXPECT_EQ(msg::entry_tag(make_field("Symbol", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "0"}})),
            std::nullopt);
  EXPECT_EQ(msg::entry_counter(parties_group()), 453u);

  TagIndex index{{44, 1}, {55, 0}};
  msg::apply_delta(index, std::nullopt, 55, 0);  // already held
  EXPECT_EQ(index, (TagIndex{{44, 1}, {55, 0}}));
  // The entry for 55 goes and 54 takes over its position 0; the entry for 44 is untouched.
  msg::apply_delta(index, 55, 54, 0);
  EXPECT_EQ(index, (TagIndex{{44, 1}, {54, 0}}));
}

TEST(SetTest, TypedFactsAndRowChildren) {
  FixMsg message = order_message();
  const std::size_t width = message.root.dtype().children().size();

  // 150 at scale 2 is 1.50. The price is held in units of kOne, hence one and a half of them
  // below.
  ASSERT_TRUE(message.set(FixKey::tag(44), Scalar::d128(Decimal128{150, 2})).ok());
  EXPECT_EQ(message.lifted->price, kOne + kOne / 2);
  // A null clears a typed fact, whereas a row child keeps it as a stated null, as shown further
  // down.
  ASSERT_TRUE(message.set(FixKey::tag(44), Scalar()).ok());
  EXPECT_FALSE(message.lifted->price);

  // Replacing keeps the position and the row's length.
  const auto position = message.position_of_tag(55);
  ASSERT_TRUE(message.set(FixKey::tag(55), Scalar::utf8("MSFT")).ok());
  EXPECT_EQ(message.position_of_tag(55), position);
  EXPECT_EQ(message.get_by_tag(55), Scalar::utf8("MSFT"));
  EXPECT_EQ(message.root.dtype().children().size(), width);

  // An unknown tag appends a text child, then replaces it.
  ASSERT_TRUE(message.set(FixKey::tag(9999), Scalar::utf8("a")).ok());
  // The second write must find the child appended by the first, so the row grows by one and not by
  // two.
  ASSERT_TRUE(message.set(FixKey::tag(9999), Scalar::utf8("b")).ok());
  EXPECT_EQ(message.root.dtype().children().size(), width + 1);
  EXPECT_EQ(message.root.dtype().children().back().name(), "9999");
  EXPECT_EQ(message.get_by_tag(9999), Scalar::utf8("b"));
  EXPECT_EQ(message.get_by_name("9999"), Scalar::utf8("b"));

  // A null makes the child nullable and stays a stated null.
  ASSERT_TRUE(message.set(FixKey::of_name("Note"), Scalar()).ok());
  // The answer is a present null scalar, not an empty optional: the child exists and states null.
  EXPECT_EQ(message.get_by_name("Note"), Scalar());
  EXPECT_TRUE(message.root.dtype().children()[*message.position_of_key(FixKey::of_name("Note"))].nullable());

  // A name only a child spells, loosely and uniquely.
  ASSERT_TRUE(message.set(FixKey::of_name("note"), Scalar::utf8("again")).ok());
  EXPECT_EQ(message.get_by_name("Note"), Scalar::utf8("again"));

  // A system tag no column names has a fixed slot that records nothing.
  const FixMsg before = message;
  ASSERT_TRUE(message.set(FixKey::tag(65004), Scalar::utf8("x")).ok());
  EXPECT_EQ(message, before);
}

// Each refusal has a different cause, and one comparison at the end covers them all, so no failed
// write may leave a partial change behind.
TEST(SetTest, RefusalsLeaveTheMessageAsItWas) {
  FixMsg message = order_message();
  const FixMsg before = message;
  const Status source = message.set(FixKey::tag(65026), Scalar::utf8("s3://b/k"));
  ASSERT_FALSE(source.ok());
  EXPECT_NE(source.error().display().find("which whoever read the line states on the row"), std::string::npos);
  // An unknown tag is appended as a text child, but a name that neither the registry nor a child
  // answers is refused.
  const Status unknown = message.set(FixKey::of_name("NoSuchThing"), Scalar::utf8("x"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(), R"(expected a fix value at "name NoSuchThing", got nothing)");
  // An identifier key is held to a stricter rule than a tag key: tag 9999 appends a child in the
  // test above, while this number is refused.
  EXPECT_FALSE(message.set(FixKey::identifier(12345), Scalar::utf8("x")).ok());
  // A value the field refuses.
  EXPECT_FALSE(message.set(FixKey::tag(55), Scalar::serie({})).ok());
  EXPECT_EQ(message, before);
  // A refused write must also leave the index alone, or later reads by tag would follow positions
  // the row does not have.
  EXPECT_EQ(message.tag_index, before.tag_index);
}

TEST(SetTest, MalformedTagOfTheDefinitionIsRefused) {
  FixMsg message(sample_registry());
  // Root and row are assigned directly because install_row refuses a child whose tag does not
  // parse.
  message.root = testing::root_of({make_field("Odd", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "x1"}})});
  message.row = Scalar::serie({Scalar::utf8("a")});
  const Status refused = message.set(FixKey::of_name("Odd"), Scalar::utf8("b"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("FIX:tag"), std::string::npos);
  // Reading by name does not need the tag, so the old value remains reachable after the refused
  // write.
  EXPECT_EQ(message.get_by_name("Odd"), Scalar::utf8("a"));
}

TEST(RemoveTest, TypedFactsAndRowChildren) {
  FixMsg message = order_message();
  // Removal hands back the value that was held; repeating it succeeds with an empty answer.
  EXPECT_EQ(message.remove(FixKey::tag(37)).value(), Scalar::utf8("O-1"));
  EXPECT_FALSE(message.lifted->orderid);
  EXPECT_EQ(message.remove(FixKey::tag(37)).value(), std::nullopt);
  // SendingTime ignores a null; MsgType keeps the empty text.
  EXPECT_TRUE(message.remove(FixKey::tag(52)).value());
  EXPECT_EQ(message.header->sendingtime, 1'700'000'000'000'000'000LL);
  EXPECT_EQ(message.remove(FixKey::tag(35)).value(), Scalar::utf8("D"));
  EXPECT_TRUE(message.header->msgtype.empty());

  // Later children move up and stay reachable by tag and name.
  ASSERT_TRUE(message.set(FixKey::tag(9999), Scalar::utf8("z")).ok());
  // Parties moves from position 1 to 0, Note from 2 to 1 and the 9999 child from 3 to 2. The index
  // has to shift with them, or the reads below would land on the wrong child.
  EXPECT_EQ(message.remove(FixKey::tag(55)).value(), Scalar::utf8("IBM"));
  EXPECT_EQ(message.get_by_tag(55), std::nullopt);
  EXPECT_EQ(message.get_by_tag(9999), Scalar::utf8("z"));
  EXPECT_EQ(message.get_by_name("Note"), Scalar::utf8("n"));
  EXPECT_EQ(message.get_by_path(path("Parties[0].PartyID")), Scalar::utf8("P1"));
  // Removing an unknown name succeeds with nothing, although setting one is an error.
  EXPECT_EQ(message.remove(FixKey::of_name("NoSuchThing")).value(), std::nullopt);
}

TEST(InstallRowTest, RoutesChildrenToHoldersMetadataAndTheRow) {
  FixMsg message(sample_registry());
  // Seven children go in and two stay. MsgType, OrderID and sourceurl leave the row despite their
  // tags, TECH.CLIENTID becomes metadata, and ZUZO.EMPTY ends up in neither place. Sym.bol also
  // has a dot in its name, but its tag keeps it in the row.
  const tessmar::Field root = testing::root_of({tagged("MsgType", 35), tagged("Symbol", 55), text_field("TECH.CLIENTID"),
                                                text_field("ZUZO.EMPTY"), tagged("sourceurl", 65026),
                                                tagged("OrderID", 37), tagged("Sym.bol", 54)});
  ASSERT_TRUE(message
                  .install_row(root, {Scalar::utf8("D"), Scalar::utf8("IBM"), Scalar::utf8("C1"), Scalar::utf8(""),
                                      Scalar::utf8("s3://x"), Scalar(), Scalar::utf8("1")})
                  .ok());
  EXPECT_EQ(message.header->msgtype.view(), "D");
  EXPECT_EQ(message.metadata, (FixMsg::Metadata{{"TECH.CLIENTID", "C1"}}));
  ASSERT_EQ(message.root.dtype().children().size(), 2u);
  EXPECT_EQ(message.root.dtype().children()[0].name(), "Symbol");
  EXPECT_EQ(message.root.dtype().children()[1].name(), "Sym.bol");  // a tagged child stays
  EXPECT_EQ(message.get_by_tag(55), Scalar::utf8("IBM"));
  EXPECT_EQ(message.get_by_tag(54), Scalar::utf8("1"));

  // A row none of whose children leaves keeps the root as given.
  FixMsg plain(sample_registry());
  const tessmar::Field kept = testing::root_of({tagged("Symbol", 55), text_field("Note")});
  plain.lifted->orderid = SmallString("held");
  ASSERT_TRUE(plain.install_row(kept, {Scalar::utf8("A"), Scalar::utf8("n")}).ok());
  // Checks identity and not just equality: the installed root still shares the type holder it was
  // given instead of being rebuilt.
  EXPECT_TRUE(plain.root.dtype().shares_holder_with(kept.dtype()));
  // A holder is written only when the row has a child for it, so an order id set beforehand
  // survives this install.
  EXPECT_EQ(plain.lifted->orderid, SmallString("held"));
}

TEST(InstallRowTest, ARefusedRowLeavesTheMessageAsItWas) {
  FixMsg message = build(sample_registry(), {tagged("Symbol", 55)}, {Scalar::utf8("IBM")});
  const FixMsg before = message;
  // A holder child first, then one whose tag does not parse.
  const tessmar::Field root = testing::root_of(
      {tagged("OrderID", 37), make_field("Broken", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "x1"}})});
  // OrderID is valid and comes first, so an install that wrote holders as it went would already
  // have stored O1 when Broken fails.
  EXPECT_FALSE(message.install_row(root, {Scalar::utf8("O1"), Scalar::utf8("b")}).ok());
  EXPECT_TRUE(message == before);
  EXPECT_EQ(message.lifted->orderid, std::nullopt);
}

TEST(IdentifierValuesTest, ByNameThenByUniqueTag) {
  // The child is named Sym while the definition says Symbol, so only the shared tag 55 can link
  // them. Account carries no tag and is found by name.
  FixMsg message = build(sample_registry(), {tagged("Sym", 55), text_field("ClOrdRef"), text_field("Account")},
                         {Scalar::utf8("IBM"), Scalar(), Scalar::utf8("A1")});
  MsgType definition(testing::root_of({tagged("Symbol", 55), text_field("ClOrdRef"), text_field("Account")}));
  // Each entry gives the child's position in the definition, whether it has a tag, and that tag,
  // which is 0 when there is none.
  definition.identifier_entries = {{0, true, 55}, {1, false, 0}, {2, false, 0}};
  const auto values = definition.identifier_values(message);
  ASSERT_EQ(values.size(), 2u);  // the null ClOrdRef yields nothing
  // The field handed back is the definition's own, so its name is Symbol and not the message's
  // Sym.
  EXPECT_EQ(values[0].first.name(), "Symbol");
  EXPECT_EQ(values[0].second, Scalar::utf8("IBM"));
  EXPECT_EQ(values[1].first.name(), "Account");
  EXPECT_EQ(values[1].second, Scalar::utf8("A1"));
}

TEST(GroupInstancesTest, MatchingInstancesButTheFirstAreRemoved) {
  const tessmar::Field id = tagged("SecurityAltID", 455);
  const tessmar::Field source = tagged("SecurityAltIDSource", 456);
  const auto instance = [&](std::string_view value, std::optional<std::string_view> src) {
    std::vector<msg::ContentEntry> entries{{id, Scalar::utf8(value)}};
    if (src) entries.push_back({source, Scalar::utf8(*src)});
    return msg::GroupInstance(std::move(entries));
  };
  // A fresh list for each call, since retain_group_instances changes its argument. X matches at
  // positions 0, 3 and 4; Y and the empty instance do not.
  const auto base = [&] {
    return std::vector<msg::GroupInstance>{instance("X", "4"), instance("Y", "4"), std::nullopt, instance("X", "8"),
                                           instance("X", std::nullopt)};
  };

  std::vector<msg::GroupInstance> replaced = base();
  msg::retain_group_instances(replaced, msg::ReplaceMatchingInstance{455, id, Scalar::utf8("X"), Scalar::utf8("1"),
                                                                     456, source});
  // Of the three matches only the first is kept, with its source changed from 4 to 1. Y and the
  // empty instance follow in their old order.
  ASSERT_EQ(replaced.size(), 3u);
  EXPECT_EQ((*replaced[0])[1].value, Scalar::utf8("1"));  // the first match took the replacement in place
  EXPECT_EQ((*replaced[1])[0].value, Scalar::utf8("Y"));
  // An instance without content matches nothing, so it is retained.
  EXPECT_FALSE(replaced[2].has_value());

  std::vector<msg::GroupInstance> removed = base();
  msg::retain_group_instances(removed, msg::ReplaceMatchingInstance{455, id, Scalar::utf8("X"), std::nullopt, 0, {}});
  // With no replacement value the first match goes as well: five instances less three leaves two.
  EXPECT_EQ(removed.size(), 2u);

  // A replacement into an instance without the entry appends it.
  std::vector<msg::GroupInstance> appended{instance("X", std::nullopt)};
  msg::retain_group_instances(appended, msg::ReplaceMatchingInstance{455, id, Scalar::utf8("X"), Scalar::utf8("1"),
                                                                     456, source});
  // The id entry stays first and the new source entry goes after it.
  ASSERT_EQ(appended[0]->size(), 2u);
  EXPECT_EQ((*appended[0])[1].field.name(), "SecurityAltIDSource");
}

TEST(SetByTagTest, NullsAndTheCaptureColumn) {
  FixMsg message = order_message();
  // The same null has two outcomes: the row child 55 remains and states null, while the typed
  // order id becomes absent.
  ASSERT_TRUE(message.set_by_tag(55, Scalar()).ok());
  EXPECT_EQ(message.get_by_tag(55), Scalar());
  ASSERT_TRUE(message.set_by_tag(37, Scalar()).ok());
  EXPECT_FALSE(message.lifted->orderid);
  const FixMsg before = message;
  EXPECT_FALSE(message.set_by_tag(65026, Scalar::utf8("x")).ok());
  EXPECT_EQ(message, before);
}

TEST(IdmapKeyTagTest, FirstRecordWithoutARole) {
  FixRegistry registry = FixRegistry::fresh();
  tessmar::Field account = tagged("Account", 1);
  // The two records share a kind and differ in role: ACCOUNT has none, CLEARING has "4". That
  // difference decides which key can be written.
  ASSERT_TRUE(idmap::set_idmap(account, std::vector<idmap::IdMapKey>{{idmap::IdMapKind::AccountIds, "ACCOUNT", false, {}}})
                  .ok());
  tessmar::Field party = tagged("PartyID", 448);
  ASSERT_TRUE(
      idmap::set_idmap(party, std::vector<idmap::IdMapKey>{{idmap::IdMapKind::AccountIds, "CLEARING", false, "4"}})
          .ok());
  // The fields are moved into the registry, so their records must be set before this point.
  ASSERT_TRUE(registry::insert(registry, std::move(account)).ok());
  ASSERT_TRUE(registry::insert(registry, std::move(party)).ok());
  FixMsg message(std::make_shared<const FixRegistry>(std::move(registry)));
  // The key is matched without regard to case, so "account" finds the record ACCOUNT on tag 1.
  EXPECT_EQ(message.idmap_key_tag(idmap::IdMapKind::AccountIds, "account").value(), 1u);
  // A record for CLEARING exists, but one bound to a role does not count here, so the key is
  // refused as if no field stated it.
  const auto refused = message.idmap_key_tag(idmap::IdMapKind::AccountIds, "clearing");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $.accountids.clearing: no FIX field states this key; it cannot be written");
  // The kind is part of the lookup: a key known under AccountIds is not found under UserIds.
  EXPECT_FALSE(message.idmap_key_tag(idmap::IdMapKind::UserIds, "account").ok());
}

}  // namespace
}  // namespace tessmar::fix::read_write_tests
