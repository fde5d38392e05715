/*
 * Checks how identity maps are derived from tags and parties, how one identity is written into a
 * message, and how identities pass to a successor. Most tests build a small registry whose fields
 * carry identity-map records, then build messages against it with the `message` helper, which
 * derives the maps before returning. Maps are compared as ordered lists of copied pairs, so an
 * extra, missing or misplaced entry fails. The last test also runs on bare facts, with no registry
 * or message.
 */
#include "idmap/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fix/idmap.h"
#include "fix/msg/message_test_support.h"
#include "idmap/idmap.h"

namespace tessmar::fix::idmap {
namespace {

using testing::tagged;

tessmar::Field with_idmap(tessmar::Field field, std::vector<IdMapKey> records) {
  EXPECT_TRUE(set_idmap(field, records).ok());
  return field;
}

// ClOrdID(11) and OrderID(37) both state ORDERID, Account(1) ACCOUNT, and
// PartyID(448) under role 12 TRADER and under role 24 CUSTACCT.
std::shared_ptr<const FixRegistry> registry_with_sources(bool orderid_follows = false) {
  // `orderid_follows` marks both ORDERID sources alike, so the inheritance test can switch
  // following on and off without changing anything else.
  FixRegistry registry = FixRegistry::fresh();
  for (tessmar::Field field :
       {tagged("MsgType", 35), with_idmap(tagged("ClOrdID", 11), {{IdMapKind::AltIds, "ORDERID", orderid_follows, {}}}),
        with_idmap(tagged("OrderID", 37), {{IdMapKind::AltIds, "ORDERID", orderid_follows, {}}}),
        with_idmap(tagged("Account", 1), {{IdMapKind::AccountIds, "ACCOUNT", false, {}}}),
        with_idmap(tagged("PartyID", 448),
                   {{IdMapKind::UserIds, "TRADER", false, "12"}, {IdMapKind::AccountIds, "CUSTACCT", false, "24"}}),
        tagged("PartyRole", 452), tagged("TimeInForce", 59)}) {
    // The loop variable is a copy, because the elements of an initializer list are const; moving
    // from it is therefore harmless.
    EXPECT_TRUE(registry::insert(registry, std::move(field)).ok());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

using Party = std::pair<std::optional<std::string>, std::string>;

FixMsg message(const std::shared_ptr<const FixRegistry>& registry, std::vector<std::pair<std::uint32_t, std::string>> pairs,
               std::vector<Party> parties = {}) {
  std::vector<tessmar::Field> children;
  std::vector<Scalar> values;
  for (auto& [tag, text] : pairs) {
    // The child is named after its tag, such as "f37", so an expected label like "OrderID" can
    // only come from the registry's field.
    children.push_back(tagged("f" + std::to_string(tag), tag));
    values.push_back(Scalar::utf8(text));
  }
  if (!parties.empty()) {
    children.push_back(testing::parties_group());
    ScalarList occurrences;
    for (const auto& [id, role] : parties) {
      // Id first, then role, matching the order in `Party`; a missing id becomes a null scalar
      // rather than a shorter occurrence.
      occurrences.push_back(Scalar::serie({id ? Scalar::utf8(*id) : Scalar(), Scalar::utf8(role)}));
    }
    values.push_back(Scalar::serie(std::move(occurrences)));
  }
  FixMsg built = testing::build(registry, std::move(children), std::move(values));
  built.derive_identities();
  return built;
}

std::vector<std::pair<std::string, std::string>> entries(const IdMap& map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t at = 0; at < map.size(); ++at) out.emplace_back(map.at(at).first, map.at(at).second);
  return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(IdsFromPartiesTest, TagSourcesFirstValueWinsLaterOnesAreAnomalies) {
  const auto registry = registry_with_sources();
  FixMsg plain = message(registry, {{35, "D"}, {37, "O9"}, {1, "ACC1"}});
  EXPECT_EQ(entries(plain.event->altids), (Entries{{"ORDERID", "O9"}}));
  EXPECT_EQ(entries(plain.event->accountids), (Entries{{"ACCOUNT", "ACC1"}}));
  EXPECT_TRUE(plain.anomalies.empty());

  // Tags 11 and 37 both state ORDERID. The source of 11 is read first, so C1 is stored and O9
  // becomes the anomaly, labelled with the later field.
  FixMsg both = message(registry, {{35, "D"}, {11, "C1"}, {37, "O9"}});
  EXPECT_EQ(entries(both.event->altids), (Entries{{"ORDERID", "C1"}}));
  ASSERT_EQ(both.anomalies.size(), 1u);
  EXPECT_EQ(both.anomalies[0].label.view(), "OrderID");
  EXPECT_EQ(both.anomalies[0].message.view(), "states ORDERID:O9 where ORDERID:C1 is already stated");
  EXPECT_TRUE(message(registry, {{35, "D"}, {11, "O9"}, {37, "O9"}}).anomalies.empty());

  // Null spellings and overlong values contribute nothing, silently.
  FixMsg skipped = message(registry, {{35, "D"}, {37, "N/A"}, {1, std::string(65, 'a')}});
  // "N/A" is a null spelling, and 65 bytes is one over the value limit of 64.
  EXPECT_TRUE(skipped.event->altids.empty());
  EXPECT_TRUE(skipped.event->accountids.empty());
  EXPECT_TRUE(skipped.anomalies.empty());

  // Rebuilt by every settle: a removed source leaves the map, and a second
  // settle adds no second anomaly.
  ASSERT_TRUE(plain.remove(FixKey::tag(37)).ok());
  EXPECT_TRUE(plain.event->altids.empty());
  both.derive_identities();
  EXPECT_EQ(both.anomalies.size(), 1u);
}

TEST(IdsFromPartiesTest, PartySourcesMatchTheirRoleExactly) {
  const auto registry = registry_with_sources();
  // Two occurrences must not count: the one with role 24 but no id, which would otherwise come
  // before CA, and the one whose role " 12" has a leading space.
  FixMsg m = message(registry, {{35, "D"}},
                     {{"T1", "12"}, {"T2", "12"}, {"T1", "12"}, {std::nullopt, "24"}, {"X", " 12"}, {"CA", "24"}});
  EXPECT_EQ(entries(m.event->userids), (Entries{{"TRADER", "T1"}}));
  EXPECT_EQ(entries(m.event->accountids), (Entries{{"CUSTACCT", "CA"}}));
  // The second trader differs (one anomaly); the repeated first one does not.
  ASSERT_EQ(m.anomalies.size(), 1u);
  EXPECT_EQ(m.anomalies[0].label.view(), "parties");
  EXPECT_EQ(m.anomalies[0].message.view(), "states TRADER:T2 where TRADER:T1 is already stated");
}

TEST(SetInMessageTest, WritesTheFieldThenTheMap) {
  const auto registry = registry_with_sources();
  FixMsg m = message(registry, {{35, "D"}});
  // The lower-case key has to reach the field registered under ACCOUNT, and the map must show the
  // normal form.
  const Result<bool> added = set_in_message(m, IdMapKind::AccountIds, "account", "A7");
  ASSERT_TRUE(added.ok()) << added.error().display();
  EXPECT_TRUE(added.value());
  EXPECT_EQ(m.get_by_tag(1)->as_text(), "A7");
  EXPECT_EQ(entries(m.event->accountids), (Entries{{"ACCOUNT", "A7"}}));
  // A held key is neither compared nor changed.
  EXPECT_FALSE(set_in_message(m, IdMapKind::AccountIds, "ACCOUNT", "A8").value());
  EXPECT_EQ(m.get_by_tag(1)->as_text(), "A7");

  const FixMsg before = m;
  const Result<bool> refused = set_in_message(m, IdMapKind::AltIds, "NOSUCH", "v");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $.altids.NOSUCH: no FIX field states this key; it cannot be written");
  // No tag is found for the key, so the call returns before any field is written.
  EXPECT_EQ(m, before);
}

TEST(InheritTest, MessagesFollowOnlyMarkedAltidsBookEntriesTheFixedOnes) {
  for (const bool follows : {false, true}) {
    const auto registry = registry_with_sources(follows);
    const FixMsg predecessor = message(registry, {{35, "D"}, {37, "O1"}, {1, "ACC"}, {59, "1"}});
    FixMsg successor = message(registry, {{35, "G"}});
    EXPECT_TRUE(inherit_into_message(successor, predecessor));
    EXPECT_EQ(entries(successor.event->accountids), (Entries{{"ACCOUNT", "ACC"}}));
    // Only ORDERID depends on the mark; the account and `tif` pass over in both rounds, which is
    // why the call above returns true even when nothing follows.
    EXPECT_EQ(successor.event->altids.empty(), !follows);
    EXPECT_EQ(successor.event->tif, predecessor.event->tif);
    // A second run finds the account and `tif` already there, and ORDERID either held or still
    // filtered out, so it reports no change.
    EXPECT_FALSE(inherit_into_message(successor, predecessor)) << follows;

    // A successor's own ORDERID stays.
    FixMsg own = message(registry, {{35, "G"}, {37, "O2"}});
    // The result is not checked, since the account is still inherited; only ORDERID matters here.
    inherit_into_message(own, predecessor);
    EXPECT_EQ(entries(own.event->altids), (Entries{{"ORDERID", "O2"}}));
  }

  OperationEventData live;
  ASSERT_TRUE(check_key(live.altids, "ORDERID", "O1").value());
  ASSERT_TRUE(check_key(live.altids, "QUOTEID", "Q1").value());
  ASSERT_TRUE(check_key(live.userids, "TRADER", "T1").value());
  // The opposite of the successor's value below, so an overwrite would show.
  live.tradable = false;
  live.tif = SmallString("0");
  OperationEventData next;
  next.tradable = true;
  EXPECT_TRUE(inherit(next, live));
  // QUOTEID stays behind because it is not in `kBookFollowedAltids`; users are taken without a
  // filter.
  EXPECT_EQ(entries(next.altids), (Entries{{"ORDERID", "O1"}}));
  EXPECT_EQ(entries(next.userids), (Entries{{"TRADER", "T1"}}));
  EXPECT_EQ(next.tradable, true);
  EXPECT_EQ(next.tif, live.tif);
  EXPECT_FALSE(inherit(next, live));
}

}  // namespace
}  // namespace tessmar::fix::idmap
