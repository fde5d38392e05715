/*
 * Checks the identifier set from its ordering and storage up to the rules built on it: national
 * numbers read out of an ISIN, anomalies for refused or contradicting values, and conversion to a
 * sorted map. Many cases flatten the set into one text in stored order, so a single comparison
 * covers order, sources and values together.
 */
#include "securityid/security_ids.h"

#include "fix/msg/message.h"

#include "fix/source_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessmar {
namespace {

SecurityId id(std::string_view source, std::string_view value) {
  // Both results are dereferenced unchecked, so the source must parse and the value must be valid
  // under it.
  return *SecurityId::make(*SecurityIdSource::parse(source), value);
}

// Each pair is followed by a space, the last one too, which is why the expected texts end in one.
std::string keys(const SecurityIds& ids) {
  std::string out;
  for (const SecurityId& i : ids) out += std::string(i.source_key()) + ":" + std::string(i.value()) + " ";
  return out;
}

TEST(SecurityIdsTest, KeepsSourceOrderAndSpills) {
  SecurityIds ids;
  // On an empty set the search reports index 0, the place of the first insert.
  EXPECT_EQ(ids.search("ISIN").index, 0u);
  EXPECT_TRUE(ids.insert(id("ISIN", "US0378331005")));
  EXPECT_TRUE(ids.insert(id("BLOOMBERG", "AAPL US Equity")));
  EXPECT_TRUE(ids.is_inline());
  // Two identifiers fit inside the set; the third moves them to the heap.
  EXPECT_TRUE(ids.insert(id("CUSIP", "037833100")));
  EXPECT_FALSE(ids.is_inline());
  EXPECT_EQ(keys(ids), "BLOOMBERG:AAPL US Equity CUSIP:037833100 ISIN:US0378331005 ");
  EXPECT_TRUE(ids.insert(id("OMSINSTRUMENTID", "42")));
  EXPECT_TRUE(ids.insert(id("SEDOL", "2046251")));
  EXPECT_TRUE(ids.insert(id("FIGI", "BBG000B9XRY4")));
  EXPECT_EQ(keys(ids),
            "BLOOMBERG:AAPL US Equity CUSIP:037833100 FIGI:BBG000B9XRY4 ISIN:US0378331005 OMSINSTRUMENTID:42 "
            "SEDOL:2046251 ");
  // A proper prefix sorts first.
  EXPECT_TRUE(ids.insert(id("ISI", "x")));
  // ISI lands after BLOOMBERG, CUSIP and FIGI, at index 3, and pushes ISIN to 4.
  EXPECT_EQ(ids.search("ISI").index, 3u);
  EXPECT_EQ(ids.search("ISIN").index, 4u);

  const SecurityIds copy = ids;
  EXPECT_EQ(copy, ids);
  SecurityIds moved = std::move(ids);
  // Compared with the copy, as `ids` has been moved from.
  EXPECT_EQ(moved, copy);
}

TEST(SecurityIdsTest, InsertSetAndGet) {
  SecurityIds ids;
  EXPECT_TRUE(ids.insert(id("ISIN", "US0378331005")));
  // A taken source refuses even a different value; only set replaces it.
  EXPECT_FALSE(ids.insert(id("ISIN", "GB0002634946")));
  EXPECT_EQ(ids.get("ISIN")->value(), "US0378331005");
  EXPECT_TRUE(ids.set(id("ISIN", "GB0002634946")));
  EXPECT_EQ(ids.get("ISIN")->value(), "GB0002634946");
  // Setting an equal identifier reports no change.
  EXPECT_FALSE(ids.set(id("ISIN", "GB0002634946")));
  EXPECT_EQ(ids.size(), 1u);
  // The lookup parses its argument, so a source number, another case and outer spaces all reach
  // the same entry.
  for (const char* s : {"4", "isin", "ISIN", " Isin "}) EXPECT_NE(ids.get(s), nullptr) << s;
  EXPECT_EQ(ids.get("ticker"), nullptr);
  EXPECT_EQ(ids.get("CUSIP"), nullptr);
  EXPECT_EQ(ids.get(""), nullptr);
}

// The cut depends on the prefix. US takes the nine characters after it. GB and IE need 00 next and
// take the seven after that. DE needs 000 and takes six. CH takes nine and drops leading zeros, so
// 001221405 becomes 1221405. The last case ends in 6 where the check digit is 5.
TEST(SecurityIdsTest, NationalNumbers) {
  const struct {
    std::string isin;
    std::string expected;
  } cases[] = {
      {"US0378331005", "CUSIP:037833100"},
      {"GB0002634946", "SEDOL:0263494"},
      {"CH0012214059", "VALOR:1221405"},
      {"DE0007164600", "WKN:716460"},
      {"GB00B03MLX29", "SEDOL:B03MLX2"},
      {"IE00B4BNMY34", "SEDOL:B4BNMY3"},
      {"GB1234567896", ""},  // characters 3 and 4 are not 00
      {"DE0005140008", "WKN:514000"},
      {"DE000A1EWWW0", "WKN:A1EWWW"},
      {"DE0100000008", ""},  // characters 3 to 5 are not 000
      {"CH0000000007", ""},  // all zeros leave no VALOR
      {"FR0000120271", ""},  // no rule for FR
      {"us0378331005", ""},  // not canonical
      {"US0378331006", ""},
  };
  for (const auto& c : cases) {
    const auto n = SecurityIds::national_number(c.isin);
    const std::string got = n ? std::string(n->source_key()) + ":" + std::string(n->value()) : "";
    EXPECT_EQ(got, c.expected) << c.isin;
  }
}

TEST(SecurityIdsTest, AddNationalNumberKeepsStatedOnes) {
  fix::OperationEventData facts;
  // Facts without identifiers are left untouched.
  SecurityIds::add_national_number(facts);
  EXPECT_TRUE(facts.securityids.empty());
  facts.securityids.insert(id("ISIN", "US0378331005"));
  SecurityIds::add_national_number(facts);
  EXPECT_EQ(keys(facts.securityids), "CUSIP:037833100 ISIN:US0378331005 ");

  fix::OperationEventData stated;
  stated.securityids.insert(id("ISIN", "US0378331005"));
  // Differs from the 037833100 embedded in the ISIN. A held source is not compared, so the stated
  // number stays.
  stated.securityids.insert(id("CUSIP", "38259P508"));
  SecurityIds::add_national_number(stated);
  EXPECT_EQ(keys(stated.securityids), "CUSIP:38259P508 ISIN:US0378331005 ");

  fix::OperationEventData swiss;
  swiss.securityids.insert(id("ISIN", "CH0012214059"));
  SecurityIds::add_national_number(swiss);
  EXPECT_EQ(keys(swiss.securityids), "ISIN:CH0012214059 VALOR:1221405 ");
}

TEST(SecurityIdsTest, AddStatedRecordsAnomalies) {
  SecurityIds ids;
  std::vector<fix::msg::Anomaly> anomalies;
  const auto isin = *SecurityIdSource::parse("ISIN");
  const auto cusip = *SecurityIdSource::parse("CUSIP");
  // The check digit should be 0, so the value is refused: it becomes an anomaly and the set stays
  // empty.
  ids.add_stated(anomalies, "SecurityID", cusip, "037833101");
  ASSERT_EQ(anomalies.size(), 1u);
  EXPECT_EQ(anomalies[0].label.view(), "SecurityID");
  EXPECT_EQ(anomalies[0].message.view(),
            "invalid cusip datatype: the check digit does not close the identifier, got \"037833101\"");
  EXPECT_TRUE(ids.empty());

  ids.add_stated(anomalies, "SecurityID", isin, "US0378331005");
  // Stating the same value again is silent, whatever the label.
  ids.add_stated(anomalies, "SecurityAltID", isin, "US0378331005");
  using namespace std::string_literals;
  // The s suffix keeps the two trailing null bytes, which a plain literal would lose on becoming a
  // string_view.
  ids.add_stated(anomalies, "SecurityAltID", isin, "us0378331005\0\0"s);  // one identifier with the plain one
  EXPECT_EQ(anomalies.size(), 1u);
  // The first value stays in the set, and the anomaly carries the label of the later statement.
  ids.add_stated(anomalies, "SecurityAltID", isin, "GB0002634946");
  ASSERT_EQ(anomalies.size(), 2u);
  EXPECT_EQ(anomalies[1].label.view(), "SecurityAltID");
  EXPECT_EQ(anomalies[1].message.view(), "states ISIN:GB0002634946 where ISIN:US0378331005 is already stated");
  EXPECT_EQ(keys(ids), "ISIN:US0378331005 ");
  ids.add_stated(anomalies, "x", *SecurityIdSource::parse("RIC"), "n/a");
  ASSERT_EQ(anomalies.size(), 3u);
  EXPECT_EQ(anomalies[2].message.view(), "invalid record value at RIC: expected a RIC code, got \"n/a\", which states nothing");
}

TEST(SecurityIdsTest, ToScalarIsASortedMapInSourceOrder) {
  const Scalar none = SecurityIds().to_scalar();
  EXPECT_EQ(none.kind(), ScalarKind::SortedMap);
  // An empty set still yields a map with an entry list, not a null one.
  ASSERT_NE(none.entries(), nullptr);
  EXPECT_TRUE(none.entries()->empty());

  SecurityIds ids;
  // Inserted out of source order, so the sequence checked at the end comes from the set and not
  // from the calls.
  ASSERT_TRUE(ids.insert(id("ISIN", "US0378331005")));
  ASSERT_TRUE(ids.insert(id("CUSIP", "037833100")));
  ASSERT_TRUE(ids.insert(id("SEDOL", "2046251")));
  const Scalar map = ids.to_scalar();
  EXPECT_EQ(map.kind(), ScalarKind::SortedMap);
  ASSERT_NE(map.entries(), nullptr);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& [key, value] : *map.entries()) {
    EXPECT_EQ(key.kind(), ScalarKind::Utf8);
    EXPECT_EQ(value.kind(), ScalarKind::Utf8);
    seen.emplace_back(std::string(*key.as_text()), std::string(*value.as_text()));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"CUSIP", "037833100"}, {"ISIN", "US0378331005"}, {"SEDOL", "2046251"}}));
}

}  // namespace
}  // namespace tessmar
