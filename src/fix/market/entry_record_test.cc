/*
 * Pins down how an entry's texts are collected, inherited and overlaid, how a book key is built
 * from them, how temporal values convert between units, and how market operations report their
 * instant and kind. Wire trees come from two small builders and expected texts from a third, so a
 * whole set of slots is compared at once and a stray text fails the test as surely as a missing
 * one. The key and conversion tests run over tables of cases, while the operation test mutates one
 * set of facts step by step, so the order of its statements matters.
 */
#include "fix/market/entry_record.h"

#include <gtest/gtest.h>

#include <set>

#include "fix/market/operation.h"

namespace tessmar::fix::market {
namespace {

using K = ScalarKind;

entry::WireEntry leaf(std::uint32_t tag, std::string value) { return {tag, {}, std::move(value), {}}; }
// A node has no text at all (nullopt), whereas a leaf may hold an empty one; the tests use tag 0
// for a group occurrence or nested component.
entry::WireEntry node(std::uint32_t tag, std::vector<entry::WireEntry> children) {
  return {tag, {}, std::nullopt, std::move(children)};
}

// Slots are found by tag, so the order of the pairs is irrelevant and a repeated tag would keep
// its last text.
EntryTexts texts_of(std::initializer_list<std::pair<std::uint32_t, std::string_view>> pairs) {
  EntryTexts texts;
  for (const auto& [tag, text] : pairs) texts.of_tag(tag) = SmallString(text);
  return texts;
}

TEST(BookKey, NamesTheSymbolOrItsFallbackThenTheScopeInOrderEscaped) {
  struct Case {
    EntryTexts texts;
    std::optional<SmallString> fallback;
    std::string key;
  };
  // In the second case each reserved character is escaped exactly once: "|" becomes %7C, "="
  // becomes %3D and "%" becomes %25. Escaping "%" after the others would turn %7C into %257C.
  const Case cases[] = {
      {texts_of({{55, "EUR/USD"}, {1021, "2"}}), std::nullopt, "Symbol=EUR/USD|MDBookType=2"},
      {texts_of({{55, "A|B=C%"}, {264, "1"}}), std::nullopt, "Symbol=A%7CB%3DC%25|MarketDepth=1"},
      {texts_of({}), SmallString("XS"), "Symbol=XS"},
      {texts_of({{55, "OWN"}}), SmallString("XS"), "Symbol=OWN"},
      {texts_of({}), std::nullopt, "Symbol=GLOBAL"},
      // Stated out of order, written in the key's order; entry-own texts add nothing.
      {texts_of({{264, "5"}, {262, "R1"}, {1300, "S"}, {1301, "M"}, {1500, "ST"}, {1022, "F"}, {1173, "1"},
                 {1021, "0"}, {270, "1.5"}, {37, "O"}}),
       std::nullopt,
       "Symbol=GLOBAL|MDBookType=0|MDSubBookType=1|MDFeedType=F|MDStreamID=ST|MarketID=M|MarketSegmentID=S|"
       "MDReqID=R1|MarketDepth=5"},
  };
  for (const Case& c : cases) EXPECT_EQ(book_key(c.texts, c.fallback), c.key);
}

TEST(EntryTexts, FirstNonEmptyTextDepthFirstWinsAndOnlyKnownTagsAreKept) {
  // An occurrence with MDEntryPx twice: inside a nested component first, then
  // at its own level; an empty Symbol before a stated one; an unknown tag.
  const entry::WireEntry occurrence =
      node(0, {leaf(269, "0"), node(0, {leaf(270, "1.25"), leaf(55, "")}), leaf(270, "9"), leaf(55, "ABC"),
               leaf(58, "text"), node(453, {node(0, {leaf(1300, "SEG")})})});
  EntryTexts texts;
  texts.of_tag(269) = SmallString("2");  // filled before: kept
  // The nested 1.25 precedes the outer 9, so it takes slot 270. The empty 55 leaves its slot open
  // for ABC. Tags 58 and 453 have no slot, yet the walk still descends through 453 to reach 1300.
  fill_entry_texts(occurrence, texts);
  EXPECT_EQ(texts, texts_of({{269, "2"}, {270, "1.25"}, {55, "ABC"}, {1300, "SEG"}}));
}

TEST(EntryTexts, AnEntryInheritsOnlyMessageLevelSlotsAndItsOwnTextsWin) {
  const EntryTexts message = texts_of({{55, "MSG"}, {262, "REQ"}, {272, "20240102"}, {270, "7"}, {279, "0"},
                                       {1021, "1"}});
  EntryTexts entry;
  // Tags 270 and 279 describe a single entry, so their message-level texts must not spread to it.
  inherit_message_texts(message, entry);
  EXPECT_EQ(entry, texts_of({{55, "MSG"}, {262, "REQ"}, {272, "20240102"}, {1021, "1"}}));
  overlay_entry_texts(entry, texts_of({{55, "OWN"}, {270, "8"}}));
  EXPECT_EQ(entry, texts_of({{55, "OWN"}, {262, "REQ"}, {272, "20240102"}, {1021, "1"}, {270, "8"}}));
  // Spelled out by hand rather than derived, so a tag added to the inherited slots fails here
  // until it is listed too.
  const std::set<std::uint32_t> inherited = {272,  273,  55,  1021, 1173, 1022, 1500, 1301, 1300, 262,
                                              264,  83,   1180, 1181, 1182, 1183, 1350};
  for (std::size_t slot = 0; slot < kEntryTextTags.size(); ++slot) {
    EXPECT_EQ(entry_text_inherited(slot), inherited.contains(kEntryTextTags[slot])) << kEntryTextTags[slot];
  }
}

TEST(TemporalInUnit, ConvertsExactlyAndRefusesTheInexactTheTooLargeAndOtherKinds) {
  struct Case {
    std::optional<Scalar> value;
    TemporalUnit unit;
    std::optional<std::int64_t> count;  // none with `error` empty: no value
    // Holds only the target unit's text, from which the full reason is assembled below; empty
    // means the conversion must succeed.
    std::string error;
  };
  const std::int64_t day_ns = 86'400'000'000'000LL;
  // The refusals differ in cause: one nanosecond over a day leaves a remainder, 200,000 days are
  // 1.728e19 ns and exceed the signed 64-bit limit of about 9.22e18, and a plain integer carries
  // no unit.
  const Case cases[] = {
      {std::nullopt, TimeUnit::Day, std::nullopt, ""},
      {Scalar(), TimeUnit::Day, std::nullopt, ""},
      {Scalar::temporal(K::Time64, 1500, TimeUnit::Microsecond), TimeUnit::Nanosecond, 1'500'000, ""},
      {Scalar::temporal(K::Date32, 19'000, TimeUnit::Day), TimeUnit::Day, 19'000, ""},
      {Scalar::temporal(K::DateTime64, 3 * day_ns, TimeUnit::Nanosecond), TimeUnit::Day, 3, ""},
      {Scalar::temporal(K::Date32, -2, TimeUnit::Day), TimeUnit::Nanosecond, -2 * day_ns, ""},
      {Scalar::temporal(K::DateTime64, day_ns + 1, TimeUnit::Nanosecond), TimeUnit::Day, std::nullopt, "d"},
      {Scalar::temporal(K::Date32, 200'000, TimeUnit::Day), TimeUnit::Nanosecond, std::nullopt, "ns"},
      {Scalar::i64(5), TimeUnit::Nanosecond, std::nullopt, "ns"},
  };
  for (const Case& c : cases) {
    auto got = temporal_in_unit(c.value, c.unit, "$.MDEntryDate(272)");
    if (c.error.empty()) {
      // Asserted rather than expected, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << got.error().display();
      EXPECT_EQ(*got, c.count);
    } else {
      ASSERT_FALSE(got.ok());
      const auto* invalid = got.error().as<err::InvalidRecord>();
      ASSERT_NE(invalid, nullptr) << got.error().display();
      EXPECT_EQ(invalid->path, "$.MDEntryDate(272)");
      // Dereferencing the value relies on every refusal case having one.
      EXPECT_EQ(invalid->reason, "expected a temporal value exactly representable as " + c.error + ", got " +
                                     c.value->debug());
    }
  }
}

TEST(MarketOperation, EffectiveInstantKindAndDeepCopiesOfFacts) {
  OperationEventData facts;
  facts.currunix = 10;
  facts.crosscode = SmallString("A-cross-code-longer-than-23-bytes");
  QuoteLane bid;
  bid.price = kDecimal18One;
  facts.set_bid_lane(bid);
  facts.srcuuids = {1, 2};
  EXPECT_EQ(effective_timestamp(facts), 10);
  // The snapshot instant takes precedence even though 7 is earlier than 10, so the result is not
  // the later of the two.
  facts.snapunix = 7;
  EXPECT_EQ(effective_timestamp(facts), 7);

  OperationEventData copy = event_facts(facts);
  EXPECT_EQ(copy, facts);
  // Changes a nested lane, a list and a long text in turn; storage shared with the source would
  // show up in the checks on the original facts.
  copy.bid->price = 2 * kDecimal18One;
  copy.srcuuids.push_back(3);
  copy.crosscode = SmallString("other");
  EXPECT_EQ(facts.bid->price, kDecimal18One);
  EXPECT_EQ(facts.srcuuids.size(), 2u);
  EXPECT_EQ(facts.crosscode.view(), "A-cross-code-longer-than-23-bytes");

  const MarketOperation event = EventOperation{facts, nullptr, OperationKind::Quote};
  // Without its snapshot instant the copy falls back to 10, so the trade reports 10 while the
  // empty snapshot, built from the untouched facts, still reports 7.
  copy.snapunix.reset();
  const MarketOperation trade = Trade{copy, {}};
  const MarketOperation empty = EmptyBookSnapshot{facts, SmallString("Symbol=GLOBAL")};
  EXPECT_EQ(operation_kind(event), OperationKind::Quote);
  EXPECT_EQ(operation_kind(trade), OperationKind::Trade);
  EXPECT_EQ(effective_timestamp(trade), 10);
  EXPECT_EQ(effective_timestamp(empty), 7);
}

}  // namespace
}  // namespace tessmar::fix::market
