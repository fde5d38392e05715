/*
 * Checks how a message's event facts, digests and identities come out of its fields. Messages are
 * made from parallel lists of columns and values against a sample registry, then settled, so a
 * test can read the lifted facts straight from the event and the anomaly list. The small readers
 * are also called directly with single values or lanes. The digest tests assemble the expected
 * bytes by hand and hash them separately, which pins the byte layout as well as equality between
 * messages. Some tests settle a message again to show what a repeated derivation changes or keeps.
 */
#include <limits>

#include <gtest/gtest.h>

#include "digest/digest.h"
#include "fix/entry/entries.h"
#include "fix/identity/typed_fact.h"
#include "fix/idmap.h"
#include "fix/msg/facts.h"
#include "fix/msg/message_test_support.h"
#include "txhash/value.h"
#include "xxhash/state.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::event_facts_test {

// A built message, settled as every build ends.
FixMsg build(std::shared_ptr<const FixRegistry> registry, std::vector<tessmar::Field> children,
             std::vector<Scalar> values) {
  FixMsg message = testing::build(std::move(registry), std::move(children), std::move(values));
  // The event facts and identities the tests read are settled by this call, so a test that goes
  // around this helper has to derive them itself.
  message.derive_identities();
  return message;
}
using testing::sample_registry;
using testing::tagged;
using testing::text_field;

// A message of text children, each tagged.
FixMsg texts(std::vector<std::pair<std::uint32_t, std::string>> pairs) {
  // The two lists are filled in step: the value at an index belongs to the column at that index. A
  // column is named after its tag, so tag 35 becomes "f35" and is found by its tag rather than by
  // a dictionary name.
  std::vector<tessmar::Field> children;
  std::vector<Scalar> values;
  for (auto& [tag, text] : pairs) {
    children.push_back(tagged("f" + std::to_string(tag), tag));
    values.push_back(Scalar::utf8(text));
  }
  return build(sample_registry(), std::move(children), std::move(values));
}

// Text is trimmed before it is judged, so "  AB " gives AB while three spaces give none. The
// integer 4 has no text for text_of_tag, yet value_text writes it in decimal.
TEST(FactReadersTest, TextsOfTagsAndValues) {
  FixMsg message = build(sample_registry(), {tagged("A", 9001), tagged("B", 9002), tagged("C", 9003, DataType(DataTypeTag::Int64))},
                         {Scalar::utf8("  AB "), Scalar::utf8("   "), Scalar::i64(4)});
  EXPECT_EQ(msg::text_of_tag(message, 9001), "AB");
  EXPECT_EQ(msg::text_of_tag(message, 9002), std::nullopt);
  EXPECT_EQ(msg::text_of_tag(message, 9003), std::nullopt);
  EXPECT_EQ(msg::value_text(Scalar::i64(4)), SmallString("4"));
  EXPECT_EQ(msg::value_text(Scalar::utf8("")), std::nullopt);
  // 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit integer, so it has no
  // decimal text here even though the type could hold it.
  EXPECT_EQ(msg::value_text(Scalar::u128(static_cast<unsigned __int128>(1) << 63)), std::nullopt);
}

// A known name matches in either case and with spaces, underscores or hyphens between its words,
// giving code 1. GTC is not turned into 1 but passes as a custom code, and a lone lower-case a
// keeps its case. "ninechars" has nine bytes, one over the limit of eight, so it gives none.
TEST(FactReadersTest, TimeInForceCodes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"3", "3"},        {"good till cancel", "1"}, {"GOOD_TILL_CANCEL", "1"}, {"good-till-cancel", "1"},
      {"GTC", "GTC"},    {"a", "a"},                {"ninechars", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : cases) {
    const auto got = msg::tif_code(text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(got->view())) : std::nullopt, want) << text;
  }
}

TEST(FactReadersTest, CfiCodeOfMessage) {
  // Values come first and columns second here, the reverse of build. A missing code is shown as
  // "-" so that each expectation can be a plain string.
  auto cfi = [](std::vector<Scalar> values, std::vector<tessmar::Field> children) {
    auto code = msg::cfi_code_of_message(build(sample_registry(), std::move(children), std::move(values)));
    return code ? std::string(code->view()) : std::string("-");
  };
  // PutOrCall 1 turns MM into MC, whose attributes are all X: no code.
  EXPECT_EQ(cfi({Scalar::utf8("mmxxxx"), Scalar::i64(1)}, {tagged("CFICode", 461), tagged("PutOrCall", 201, DataType(DataTypeTag::Int64))}), "-");
  // An X position is open and takes the other source's letter, so ESXXXX with ESVUFR becomes
  // ESVUFR.
  EXPECT_EQ(cfi({Scalar::utf8("ESXXXX"), Scalar::utf8("ESVUFR")}, {tagged("CFICode", 461), text_field("detailedcficode")}), "ESVUFR");
  // The sources agree on the category ES but state V and N in the third position; that position
  // falls back to X and the agreeing UFR stays.
  EXPECT_EQ(cfi({Scalar::utf8("ESVUFR"), Scalar::utf8("ESNUFR")}, {tagged("CFICode", 461), text_field("detailedcficode")}), "ESXUFR");
  // DBFTFB belongs to another category, so it cannot refine ESVUFR and leaves it untouched.
  EXPECT_EQ(cfi({Scalar::utf8("ESVUFR"), Scalar::utf8("DBFTFB")}, {tagged("CFICode", 461), text_field("detailedcficode")}), "ESVUFR");
}

TEST(FactReadersTest, LanesAndMics) {
  // Lane a states a price of 1.5 and nothing else; b states a price of 1.6 and a quantity of 10.
  // The preference flag therefore decides the price, while the quantity comes from b even when a
  // is preferred.
  QuoteLane a{testing::kOne * 3 / 2, {}, {}, {}, {}, {}};
  QuoteLane b{testing::kOne * 16 / 10, {}, {}, testing::kOne * 10, {}, {}};
  EXPECT_EQ(msg::merge_lanes(a, b, true).price, b.price);
  EXPECT_EQ(msg::merge_lanes(a, b, false).price, a.price);
  EXPECT_EQ(msg::merge_lanes(a, b, false).quantity, b.quantity);
  // One stated field out of six is enough to make a lane, even when it is a text and neither price
  // nor quantity is known.
  EXPECT_TRUE(msg::lane_if_stated(QuoteLane{{}, {}, {}, {}, {}, SmallString("t")}));
  EXPECT_FALSE(msg::lane_if_stated(QuoteLane{}));
  EXPECT_TRUE(msg::mic_of_text("XPAR"));
  EXPECT_FALSE(msg::mic_of_text("xpar"));
  EXPECT_FALSE(msg::mic_of_text("XPARI"));
}

TEST(FactReadersTest, TradableVerdictsAndInstants) {
  const auto int_field = [](std::string_view name, std::uint32_t tag) {
    return tagged(name, tag, DataType(DataTypeTag::Int64));
  };
  const auto tradable = [&](std::vector<tessmar::Field> children, std::vector<Scalar> values) {
    return build(sample_registry(), std::move(children), std::move(values)).event->tradable;
  };
  // Status 17 in tag 326 makes the instrument tradable although tag 340 states 3, which on its own
  // gives false below. Tag 326 is thus heard before the session status.
  EXPECT_EQ(tradable({int_field("SecurityTradingStatus", 326), int_field("TradSesStatus", 340)},
                     {Scalar::i64(17), Scalar::i64(3)}),
            true);
  EXPECT_EQ(tradable({int_field("TradSesStatus", 340)}, {Scalar::i64(3)}), false);
  // Neither value yields a verdict: 20 is no deciding code in tag 326, and the "7" in tag 965
  // leaves the fact open as well. The result is none rather than false.
  EXPECT_EQ(tradable({int_field("SecurityTradingStatus", 326), tagged("SecurityStatus", 965)},
                     {Scalar::i64(20), Scalar::utf8("7")}),
            std::nullopt);
  // The same 17 that decides as an integer has no effect as text.
  EXPECT_EQ(tradable({tagged("SecurityTradingStatus", 326)}, {Scalar::utf8("17")}), std::nullopt);

  FixMsg message = texts({{35, "D"}});
  // Day 1 is 86,400 seconds after the epoch, which is 86,400,000,000,000 nanoseconds.
  EXPECT_EQ(msg::instant_of_value(message, Scalar::temporal(ScalarKind::Date32, 1, TimeUnit::Day)),
            86'400'000'000'000LL);
  // 2 to the power of 62 seconds fits 64 bits, but times 1,000,000,000 it does not. The conversion
  // must answer none instead of wrapping to a wrong instant.
  EXPECT_EQ(msg::instant_of_value(message, Scalar::temporal(ScalarKind::DateTime64, (1LL << 62), TimeUnit::Second)),
            std::nullopt);
  EXPECT_EQ(msg::instant_of_value(message, std::nullopt), std::nullopt);

  // The first occurrence of type ExecutionTime gives the instant.
  const ScalarList occurrences{Scalar::serie({testing::utc_nanos(5), Scalar::i64(2)}),
                               Scalar::serie({testing::utc_nanos(7), Scalar::utf8("execution time")})};
  // The occurrence at index 0 holds instant 5 but type 2, so it is passed over. The next one names
  // its type in words, is accepted, and gives 7. The arguments 0 and 1 are the positions of the
  // timestamp and the type within an occurrence.
  EXPECT_EQ(msg::execution_instant_of_group(occurrences, 0, 1, message), 7);
}

// For AE the verdict turns on tag 487: "2" is refused, "new" and "0" pass. AD and AR are refused
// even with an execution type of F or 2. For message type 8, tag 150 outranks the order status, so
// 150=0 with 39=2 is no execution, while 39=2 alone is one. "FF" shows that the code must match
// whole, not by its first letter.
TEST(ActualExecutionTest, Table) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::string>> pairs;
    bool want;
  };
  const std::vector<Case> cases{
      {{{35, "AE"}, {487, "2"}}, false},
      {{{35, "AE"}, {487, "new"}}, true},
      {{{35, "AE"}, {487, "0"}, {150, "F"}}, true},
      {{{35, "AD"}, {150, "F"}}, false},
      {{{35, "AR"}, {150, "2"}}, false},
      {{{35, "8"}, {150, "0"}, {39, "2"}}, false},
      {{{35, "8"}, {150, "F"}}, true},
      {{{35, "8"}, {150, "FF"}}, false},
      {{{35, "8"}, {39, "2"}}, true},   // the lift wrote "80FILLED"
      {{{35, "8"}, {39, "0"}}, false},
      {{{35, "8"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msg::is_actual_execution(texts(c.pairs)), c.want) << c.pairs.size() << " " << c.pairs.back().second;
  }
}

TEST(EventFactsTest, CurrencyTickerStateAndMarket) {
  // Where two tags can supply a fact, the first choice wins: EUR from tag 15 over USD from tag
  // 120, and XLON from tag 100 over the market in tag 30. The ticker "[N/A]" counts as not stated.
  FixMsg eur = texts({{35, "D"}, {15, "EUR"}, {120, "USD"}, {55, "[N/A]"}, {30, "xpar"}, {100, "XLON"}});
  EXPECT_EQ(eur.event->currency.view(), "EUR");
  EXPECT_FALSE(eur.event->ticker);
  EXPECT_EQ(eur.event->miccode, SmallString("XLON"));
  // EURO is no three-letter currency, and its presence blocks the fallback to tag 120, so the
  // currency is XXX and not USD. The placeholder ticker is matched by case, so "[n/a]" is kept as
  // stated. Neither leaves an anomaly.
  FixMsg euro = texts({{35, "D"}, {15, "EURO"}, {120, "USD"}, {55, "[n/a]"}});
  EXPECT_EQ(euro.event->currency.view(), "XXX");
  EXPECT_EQ(euro.event->ticker, SmallString("[n/a]"));
  EXPECT_TRUE(euro.anomalies.empty());
  EXPECT_EQ(texts({{35, "8"}, {150, "2"}}).event->state.view(), "80FILLED");
  // An order status that cannot be read still takes precedence over tag 150, so the state is
  // unknown instead of 80FILLED as in the line before.
  EXPECT_EQ(texts({{35, "8"}, {39, "nonsense"}, {150, "2"}}).event->state.view(), "00UNKNOWN");
}

// A composite value is an ISIN, a market and a currency joined by underscores, with an optional
// part after a semicolon. A fourth underscore part or an ISIN of 11 characters rejects the value
// as a whole: currency, market and ISIN are taken together or not at all.
TEST(EventFactsTest, CompositeInstrumentIdentifier) {
  for (const auto& [value, composite] : std::vector<std::pair<std::string, bool>>{
           {"FR0000120271_XPAR_EUR;12", true}, {"FR0000120271_XPAR_EUR_1", false}, {"FR000012027_XPAR_EUR", false}}) {
    FixMsg message = texts({{35, "D"}, {22, "OMSINSTRUMENTID"}, {48, value}});
    EXPECT_EQ(message.event->currency.view(), composite ? "EUR" : "XXX") << value;
    EXPECT_EQ(message.event->miccode.has_value(), composite) << value;
    EXPECT_EQ(message.event->securityids.get("ISIN") != nullptr, composite) << value;
  }
}

// Source 4 files the identifier under ISIN. The expiry is a day count turned into nanoseconds at
// midnight UTC: 19,902 days times 86,400 seconds is 1,719,532,800 seconds.
TEST(EventFactsTest, StatedIdentifierConflictsAndExpiry) {
  FixMsg message = build(sample_registry(), {tagged("MsgType", 35), tagged("SecurityIDSource", 22), tagged("SecurityID", 48),
                                             tagged("ExpireDate", 432, DataType(DataTypeTag::Date32))},
                         {Scalar::utf8("D"), Scalar::utf8("4"), Scalar::utf8("US0378331005"),
                          Scalar::temporal(ScalarKind::Date32, 19902, TimeUnit::Day)});
  ASSERT_NE(message.event->securityids.get("ISIN"), nullptr);
  EXPECT_EQ(message.event->securityids.get("ISIN")->value(), "US0378331005");
  EXPECT_EQ(message.event->exprtime, 1'719'532'800'000'000'000LL);
}

// The main identifier is US0378331005 and the group states a different ISIN for the same message.
// The first one stays, and the refused one is kept only as text in an anomaly labelled with the
// group's name.
TEST(EventFactsTest, AlternativeIdentifierConflictIsRecordedOnce) {
  tessmar::Field item("item", DataType::struct_unchecked({text_field("securityaltidsource"), text_field("securityaltid")}),
                      false);
  tessmar::Field group = testing::make_field("secaltids", DataType::new_serie(std::move(item)));
  FixMsg message = build(sample_registry(), {tagged("MsgType", 35), tagged("SecurityIDSource", 22), tagged("SecurityID", 48), group},
                         {Scalar::utf8("D"), Scalar::utf8("4"), Scalar::utf8("US0378331005"),
                          Scalar::serie({Scalar::serie({Scalar::utf8("4"), Scalar::utf8("US5949181045")})})});
  EXPECT_EQ(message.event->securityids.get("ISIN")->value(), "US0378331005");
  ASSERT_EQ(message.anomalies.size(), 1u);
  EXPECT_EQ(message.anomalies[0].label.view(), "secaltids");
  EXPECT_NE(message.anomalies[0].message.view().find("ISIN:US5949181045"), std::string_view::npos);
  message.derive_identities();
  EXPECT_EQ(message.anomalies.size(), 1u);  // the settle cuts back before it lifts again
}

// Order status 2 makes this an actual execution. After the build the test asks only that the
// execution instant equals the current clock; the exact nanoseconds of tag 60 are checked after
// another settle, so that second pass must not lose or shift them.
TEST(EventFactsTest, ExecutionReportSecondLiftReadsTransactTime) {
  FixMsg message = build(sample_registry(), {tagged("MsgType", 35), tagged("OrdStatus", 39),
                                             tagged("TransactTime", 60, DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc()).value())},
                         {Scalar::utf8("8"), Scalar::utf8("2"), testing::utc_nanos(1'600'000'000'000'000'000LL)});
  EXPECT_EQ(message.event->state.view(), "80FILLED");
  EXPECT_EQ(message.event->execunix, message.event->currunix);
  message.derive_identities();
  EXPECT_EQ(message.event->execunix, 1'600'000'000'000'000'000LL);
}

TEST(IdentitySettleTest, CrossCodeSourcesAndStability) {
  // With neither tag 11 nor tag 37 there is nothing to link by: the code stays empty, its hash is
  // 0, and the message's own UUID stands in as the cross UUID.
  FixMsg none = texts({{35, "D"}, {55, "IBM"}});
  EXPECT_TRUE(none.event->crosscode.view().empty());
  EXPECT_EQ(none.event->crosshashcode, 0u);
  EXPECT_EQ(none.event->crossuuid, none.event->curruuid);

  FixMsg clordid = texts({{35, "D"}, {11, "A1"}});
  EXPECT_EQ(clordid.event->crosscode.view(), "A1");
  // The hash covers the bare text of the code with seed 0, without a tag or a terminator. When
  // both tags are stated, as in the next message, tag 37 supplies the code.
  EXPECT_EQ(clordid.event->crosshashcode, xxhash::xxh3_64("A1", 0));
  FixMsg both = texts({{35, "D"}, {11, "A1"}, {37, "O9"}});
  EXPECT_EQ(both.event->crosscode.view(), "O9");

  // The code is settled once. Adding tag 37 afterwards does not move the message to O7, although
  // the same tag would have won at build time.
  ASSERT_TRUE(clordid.set(FixKey::tag(37), Scalar::utf8("O7")).ok());
  EXPECT_EQ(clordid.event->crosscode.view(), "A1");

  // Another message type and another symbol, but the same code A1, give the same cross UUID. Its
  // top 48 bits are zero where curruuid holds milliseconds, and the version digit in bits 76 to 79
  // is 8.
  FixMsg other = texts({{35, "8"}, {11, "A1"}, {55, "X"}});
  EXPECT_EQ(other.event->crossuuid, clordid.event->crossuuid);
  EXPECT_EQ(static_cast<std::uint64_t>(clordid.event->crossuuid >> 80), 0u);
  EXPECT_EQ(static_cast<unsigned>(clordid.event->crossuuid >> 76) & 0xF, 8u);
}

TEST(IdentitySettleTest, CurruuidLayout) {
  FixMsg message = texts({{35, "D"}, {55, "IBM"}});
  OperationEventData& facts = *message.event;
  // The high half holds the millisecond in its upper 48 bits, then the version 7 in four bits,
  // then twelve bits of sequence. The two top bits of the low half are the variant, binary 10.
  const std::uint64_t high = static_cast<std::uint64_t>(facts.curruuid >> 64);
  EXPECT_EQ(high >> 16, static_cast<std::uint64_t>(facts.currunix / 1'000'000));
  EXPECT_EQ((high >> 12) & 0xF, 7u);
  EXPECT_EQ(static_cast<std::uint64_t>(facts.curruuid) >> 62, 2u);

  // The hashed input is the content digest, least significant byte first, followed by eight zero
  // bytes. The comparison masks the result to 62 bits because the variant takes the place of the
  // two highest ones.
  unsigned char input[16];
  for (int i = 0; i < 8; ++i) {
    input[i] = static_cast<unsigned char>(facts.currhashcode >> (8 * i));
    input[8 + i] = 0;
  }
  const std::uint64_t payload = xxhash::xxh3_64(std::string_view(reinterpret_cast<const char*>(input), 16), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(facts.curruuid) & 0x3FFFFFFFFFFFFFFFULL, payload & 0x3FFFFFFFFFFFFFFFULL);

  // Saturated sequence field, distinct payloads.
  facts.seqnum = 5000;
  identity::derive_clock_uuids(facts);
  const Uuid128 at5000 = facts.curruuid;
  facts.seqnum = 4095;
  identity::derive_clock_uuids(facts);
  EXPECT_EQ(static_cast<std::uint64_t>(at5000 >> 64) & 0xFFF, 0xFFFu);
  EXPECT_NE(static_cast<std::uint64_t>(at5000), static_cast<std::uint64_t>(facts.curruuid));

  // Before the epoch the stored UUID stays.
  const Uuid128 kept = facts.curruuid;
  facts.currunix = -1;
  identity::derive_clock_uuids(facts);
  EXPECT_EQ(facts.curruuid, kept);

  // The identity is the UUIDv7 of the nanosecond value, seeded by the cross
  // hash, at the edges of the millisecond floor and of the count.
  for (const std::int64_t instant : std::initializer_list<std::int64_t>{
           0, 999'999, 1'000'000, 1'735'600'000'123'456'789LL, std::numeric_limits<std::int64_t>::max()}) {
    // 999,999 nanoseconds still floor to millisecond 0, and 1,000,000 is the first value of
    // millisecond 1. The largest signed 64-bit value guards the conversion at the top of the
    // range.
    facts.currunix = instant;
    facts.seqnum = 7;
    facts.crosshashcode = 0x1234;
    identity::derive_clock_uuids(facts);
    const TxHash value =
        *TxHash::make(instant, TimeUnit::Nanosecond, Digest::from_int(DigestAlgorithm::Xxh3_64, facts.currhashcode));
    EXPECT_EQ(facts.curruuid, *txhash::uuid_v7(value, 7, 0x1234)) << instant;
  }
}

TEST(IdentitySettleTest, ContentDigestSkipsHeaderAndOrdersByName) {
  const auto hash = [](std::vector<std::pair<std::uint32_t, std::string>> pairs) {
    return texts(std::move(pairs)).event->currhashcode;
  };
  const std::uint64_t base = hash({{35, "D"}, {55, "IBM"}, {9001, "x"}});
  // Adding sender and target in tags 49 and 56 leaves the digest as it was, and so does swapping
  // tags 55 and 9001. One changed letter in a value alters it, and so does an extra tag 58 with
  // empty text, since a present empty value is still an entry.
  EXPECT_EQ(base, hash({{35, "D"}, {49, "S"}, {56, "T"}, {55, "IBM"}, {9001, "x"}}));
  EXPECT_EQ(base, hash({{35, "D"}, {9001, "x"}, {55, "IBM"}}));
  EXPECT_NE(base, hash({{35, "D"}, {55, "IBN"}, {9001, "x"}}));
  EXPECT_NE(base, hash({{35, "D"}, {55, "IBM"}, {9001, "x"}, {58, ""}}));

  // The chain facts lead the digest.
  FixMsg message = texts({{35, "D"}});
  Xxh3 chain(0);
  msg::feed_chain_facts(chain, *message.event);
  Xxh3 expected(0);
  // The bytes are built in pieces because they contain zero bytes, at which appending a literal
  // would stop. Each fact is its name, a zero, its value and a zero; the sequence number is eight
  // raw bytes, all zero here. No bytes for prevuuid are expected, as this message has no
  // predecessor.
  std::string bytes = "state";
  bytes.push_back('\0');
  bytes += "00UNKNOWN";
  bytes.push_back('\0');
  bytes += "seqnum";
  bytes.push_back('\0');
  bytes.append(8, '\0');
  bytes.push_back('\0');
  expected.write(bytes);
  EXPECT_EQ(chain.finish(), expected.finish());
}

TEST(IdentitySettleTest, SessionEventIdentifier) {
  FixHeader header;
  header.msgtype = SmallString("8");
  header.msgseqnum = 1094;
  FixCapture capture;
  capture.msgsessionid = SmallString("e7256476");
  capture.msgctxid = SmallString("9effef3e6a");
  msg::settle_session_event_id(header, capture);
  EXPECT_EQ(capture.msgsesseventid, SmallString("8:e7256476:9effef3e6a:1094"));
  // The capture still holds the identifier from the first call. Running the settle again without a
  // context must clear it, so that a stale identifier does not outlive one of its parts.
  capture.msgctxid.reset();
  msg::settle_session_event_id(header, capture);
  EXPECT_FALSE(capture.msgsesseventid);
}
}  // namespace tessmar::fix::event_facts_test


namespace tessmar::fix::event_facts_test {

// Only the party identifier inside the repeating group differs, P1 against P2, so the digest has
// to go down into occurrences. Building P1 twice gives the same digest, which shows that it does
// not depend on the particular build.
TEST(IdentitySettleTest, NestedEntriesFeedTheContentDigest) {
  const auto parties = [](std::string_view id) {
    return build(sample_registry(), {tagged("MsgType", 35), testing::parties_group()},
                 {Scalar::utf8("D"), Scalar::serie({Scalar::serie({Scalar::utf8(id), Scalar::utf8("1")})})});
  };
  EXPECT_NE(parties("P1").event->currhashcode, parties("P2").event->currhashcode);
  EXPECT_EQ(parties("P1").event->currhashcode, parties("P1").event->currhashcode);
}

// An entry's bytes, gathered into one write or written piece by piece past
// the gathering buffer, digest as the layout written out whole does: the
// length-prefixed name, 1 and the length-prefixed value or 0, the count of
// children, then the children, header and trailer tags left out.
TEST(IdentitySettleTest, EntryDigestIsItsLayout) {
  // Appends a 64-bit number as eight bytes, lowest first, whatever the byte order of the machine.
  const auto word = [](std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  // Writes one entry without going down into its children. The caller passes the count, because it
  // has to be the number of children fed and not the size of the list.
  const auto layout = [&](std::string& out, const entry::WireEntry& entry, std::uint64_t children) {
    word(out, entry.name.size());
    out += entry.name;
    if (entry.value) {
      out.push_back('\x01');
      word(out, entry.value->size());
      out += *entry.value;
    } else {
      out.push_back('\0');
    }
    word(out, children);
  };
  // The sizes straddle an edge: name "ab" with 165 value bytes lays out as 8 + 2 + 1 + 8 + 165 + 8
  // = 192 bytes, and with 166 as 193. The 400-byte name and value go far past it. An empty value
  // differs from none: it writes 1 and a zero length, where none writes a single 0.
  const std::string wide(400, 'v');
  const struct {
    std::string name;
    std::optional<std::string> value;
  } cases[] = {{"symbol", "IBM"}, {"noparties", std::nullopt}, {"text", ""}, {"ab", wide.substr(0, 165)},
               {"ab", wide.substr(0, 166)}, {wide, "x"}, {"x", wide}};
  for (const auto& c : cases) {
    entry::WireEntry leaf{55, c.name, c.value, {}};
    Xxh3 fed(0);
    msg::feed_entry(fed, leaf);
    std::string bytes;
    layout(bytes, leaf, 0);
    Xxh3 whole(0);
    whole.write(bytes);
    EXPECT_EQ(fed.finish(), whole.finish()) << c.name.size() << " " << (c.value ? c.value->size() : 0);

    // Children in name order, a header tag among them left out.
    entry::WireEntry parent{453, c.name, c.value, {}};
    parent.entries.push_back(entry::WireEntry{448, "partyid", "P1", {}});
    parent.entries.push_back(entry::WireEntry{49, "sendercompid", "S", {}});
    parent.entries.push_back(entry::WireEntry{452, "partyrole", wide, {}});
    Xxh3 nested(0);
    msg::feed_entry(nested, parent);
    bytes.clear();
    // The parent lists three entries, but tag 49 is left out, so the count is 2 and only the
    // layouts at indexes 0 and 2 follow.
    layout(bytes, parent, 2);
    layout(bytes, parent.entries[0], 0);
    layout(bytes, parent.entries[2], 0);
    Xxh3 written(0);
    written.write(bytes);
    EXPECT_EQ(nested.finish(), written.finish()) << c.name.size();
  }
}

// An untagged column is recognised as an identifier by its name, "isin_code" as well as "ISIN",
// and its value is trimmed. Placeholders such as "n/a" and "-" are passed over without an anomaly.
// A valid ISIN under the name Note is not picked up, since the name decides.
TEST(EventFactsTest, IdentifiersOfUntaggedColumns) {
  struct Case {
    std::string name, value;
    bool isin;
  };
  for (const Case& c : std::vector<Case>{{"ISIN", "US0378331005", true},
                                          {"isin_code", " US0378331005 ", true},
                                          {"ISIN", "n/a", false},
                                          {"ISIN", "-", false},
                                          {"Note", "US0378331005", false}}) {
    FixMsg message = build(sample_registry(), {tagged("MsgType", 35), text_field(c.name)},
                           {Scalar::utf8("D"), Scalar::utf8(c.value)});
    const SecurityId* isin = message.event->securityids.get("ISIN");
    EXPECT_EQ(isin != nullptr, c.isin) << c.name << "=" << c.value;
    if (isin != nullptr) EXPECT_EQ(isin->value(), "US0378331005");
    EXPECT_TRUE(message.anomalies.empty()) << c.name << "=" << c.value;
  }
  // A tagged child is no identifier column, and a second ISIN is a conflict.
  FixMsg tagged_isin = build(sample_registry(), {tagged("MsgType", 35), tagged("ISIN", 9100)},
                             {Scalar::utf8("D"), Scalar::utf8("US0378331005")});
  EXPECT_EQ(tagged_isin.event->securityids.get("ISIN"), nullptr);
  FixMsg conflict =
      build(sample_registry(), {tagged("MsgType", 35), tagged("SecurityIDSource", 22), tagged("SecurityID", 48), text_field("ISIN")},
            {Scalar::utf8("D"), Scalar::utf8("4"), Scalar::utf8("US0378331005"), Scalar::utf8("US5949181045")});
  // The identifier from tags 22 and 48 holds against the column, and the anomaly carries the
  // column's name so that the refused source can be found.
  EXPECT_EQ(conflict.event->securityids.get("ISIN")->value(), "US0378331005");
  ASSERT_EQ(conflict.anomalies.size(), 1u);
  EXPECT_EQ(conflict.anomalies[0].label.view(), "ISIN");
}

// The lift reads a tag the tag index does not hold by its column's name, as
// `get_by_tag` does: a column named by the digits of a tag the dictionary
// does not know, a definition's name, names that share a size and first byte
// with the name asked, and rows too long for a scan.
TEST(EventFactsTest, UntaggedColumnsReadAsGetByTagReadsThem) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> columns;
    std::size_t padding;
  };
  // The 40 padding columns repeat a case in a row too long for a scan. The names 16, 53 and 5 are
  // near misses of 15, 54 and 59 and must not be read as those tags, just as Symbxl must not be
  // read as Symbol.
  const std::vector<Case> cases{
      {{{"15", "EUR"}, {"54", "2"}, {"59", "3"}}, 0},
      {{{"15", "EUR"}, {"54", "2"}, {"59", "3"}}, 40},
      {{{"16", "EUR"}, {"53", "2"}, {"5", "3"}}, 0},
      {{{"Symbol", "IBM"}, {"Sxxxxx", "no"}, {"1", "x"}, {"120", "USD"}}, 0},
      {{{"Symbxl", "IBM"}, {"120", "USD"}}, 40},
      {{{"symbol", "IBM"}, {"996", "lots"}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<tessmar::Field> children{tagged("MsgType", 35)};
    std::vector<Scalar> values{Scalar::utf8("D")};
    for (std::size_t at = 0; at < c.padding; ++at) {
      children.push_back(text_field("pad" + std::to_string(at)));
      values.push_back(Scalar::utf8("p"));
    }
    for (const auto& [name, value] : c.columns) {
      children.push_back(text_field(name));
      values.push_back(Scalar::utf8(value));
    }
    const FixMsg message = build(sample_registry(), std::move(children), std::move(values));
    const std::string label = c.columns.front().first + " +" + std::to_string(c.padding);
    const OperationEventData& event = *message.event;
    // The expected values come from text_of_tag and not from literals, so the test holds the lift
    // to the message's own reads. Currency repeats the order of choice, tag 15 and then tag 120.
    const auto currency = msg::text_of_tag(message, 15) ? msg::text_of_tag(message, 15) : msg::text_of_tag(message, 120);
    EXPECT_EQ(event.currency.view(), currency.value_or("XXX")) << label;
    // A side of 2 is expected wherever tag 54 can be read, because "2" is its only value in the
    // table. A new row with another side would need its own expectation.
    EXPECT_EQ(event.side, msg::text_of_tag(message, 54) ? 2 : 0) << label;
    const auto tif = msg::text_of_tag(message, 59);
    EXPECT_EQ(event.tif, tif ? msg::tif_code(*tif) : std::nullopt) << label;
    const auto ticker = msg::text_of_tag(message, 55);
    EXPECT_EQ(event.ticker, ticker ? std::optional<SmallString>(SmallString(*ticker)) : std::nullopt) << label;
    const auto unit = msg::text_of_tag(message, 996);
    EXPECT_EQ(event.unit.view(), unit.value_or("")) << label;
  }
}

}  // namespace tessmar::fix::event_facts_test
