/*
 * Checks the element digests against byte streams spelled out by hand. The small helpers build the
 * expected bytes field by field, `digest_of` hashes them in one call, and the tests compare that
 * with what the buffered writer, the state-returning digests and the finalizations produce.
 * `fixture` and `fixture_stream` describe the same facts twice and have to change together, since
 * most digest expectations start from that stream. Finalizing rewrites the facts it is given, so
 * tests that need untouched facts build the fixture again. Later tests cover identity derivation,
 * values pinned across runs, book sides and the merging of identity lists.
 */
#include "graph/element/element.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "idmap/idmap.h"
#include "securityid/security_ids.h"
#include "txhash/value.h"
#include "xxhash/xxhash.h"

namespace tessmar::graph::element {
namespace {

using fix::market::BookEntry;
using fix::market::OperationKind;
using fix::market::UpdateAction;

// One at eighteen decimal places, so `kUnit * 3 / 2` is 1.5. The tests multiply before they
// divide, and `kUnit * 2500` is 2.5e21, beyond 64 bits, so they rely on `Fixed18` being wider than
// that.
constexpr Fixed18 kUnit = static_cast<Fixed18>(1000000000000000000LL);

// Built from a count and a character because a "\0" literal turned into a string through its
// pointer would end at once and come out empty.
std::string z() { return std::string(1, '\0'); }

// The low `width` bytes of the value, least significant first: `le(3, 8)` is 03 followed by seven
// 00 bytes. Numeric field values take this form: 8 bytes for the sequence number, 16 for prices
// and quantities, 4 for the operation id and the entry position.
std::string le(unsigned __int128 value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// The same bytes, most significant first. Identities are digested this way, and so are the two
// entry counts in a book side's stream, which makes the choice between `le` and `be` part of every
// expectation.
std::string be(unsigned __int128 value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Mirrors `write_field`: a zero byte closes the name and another closes the value. An empty value
// still leaves both, so `field("unit", "")` is six bytes long.
std::string field(std::string_view name, std::string_view value) {
  return std::string(name) + z() + std::string(value) + z();
}

Uuid128 uuid(std::uint64_t high, std::uint64_t low) { return (Uuid128{high} << 64) | low; }

// The assertion leaves only this helper when it fails; the calling test runs on with the
// identifier missing. It also demands that the insert reports true.
void add_id(SecurityIds& ids, std::string_view source, std::string_view value) {
  ASSERT_TRUE(ids.insert(SecurityId::make(SecurityIdSource::parse(source).value(), value).value()));
}

// As with `add_id`, a failed assertion returns from the helper and not from the test that called
// it.
void put(::tessmar::idmap::IdMap& map, std::string_view key, std::string_view value) {
  ASSERT_TRUE(::tessmar::idmap::check_key(map, key, value).value());
}

// Facts that state a little of every block.
OperationEventData fixture() {
  OperationEventData facts;
  facts.crosscode = "X1";
  facts.state = "20NEW";
  facts.seqnum = 3;
  // Sixteen different bytes, 01 to 10 in hex, so that swapped halves or a reversed byte order
  // would change the digest.
  facts.prevuuid = uuid(0x0102030405060708ULL, 0x090A0B0C0D0E0F10ULL);
  // Not part of the digested stream; it matters for the UUIDv7 that `event_fields` derives.
  facts.currunix = 1'700'000'000'000'000'000LL;
  facts.price = kUnit * 3 / 2;
  facts.currency = "EUR";
  facts.side = 0;  // with a price stated, no lane fills the facts
  add_id(facts.securityids, "ISIN", "US0378331005");
  facts.ticker = "AAPL";
  facts.marketoperationid = 7;
  facts.tif = "0";
  facts.tradable = false;
  // Put in as B then A, while the expected stream lists A first: the digest must not depend on
  // insertion order.
  put(facts.altids, "B", "2");
  put(facts.altids, "A", "1");
  // A lane that states nothing but its currency adds a single `bid` field to the stream.
  EventLane bid;
  bid.currency = "USD";
  facts.set_bid_lane(bid);
  return facts;
}

// The stream the fixture digests to, written out by hand. The ISIN's CUSIP
// is in it: the finalization completes the identifiers first.
std::string fixture_stream() {
  // Unstated facts such as the quantity leave no field, while `unit` is written even when empty.
  // Maps and identifiers alternate key and value under one repeated field name, in key order, so
  // CUSIP comes before ISIN. The CUSIP is cut out of the ISIN: US0378331005 without its two
  // leading letters and its last digit is 037833100.
  return field("crosscode", "X1") + field("state", "20NEW") + field("seqnum", le(3, 8)) +
         field("prevuuid", be(uuid(0x0102030405060708ULL, 0x090A0B0C0D0E0F10ULL), 16)) +
         field("price", le(static_cast<unsigned __int128>(kUnit * 3 / 2), 16)) + field("currency", "EUR") +
         field("unit", "") + field("side", "UNKNOWN") + field("securityids", "CUSIP") +
         field("securityids", "037833100") + field("securityids", "ISIN") + field("securityids", "US0378331005") +
         field("ticker", "AAPL") + field("marketoperationid", le(7, 4)) + field("tif", "0") +
         field("tradable", std::string(1, '\0')) + field("altids", "A") + field("altids", "1") +
         field("altids", "B") + field("altids", "2") + field("bid", "USD");
}

// Hashes the whole stream in one call, without going through `ElementDigest`, which makes it an
// independent reference for the buffered writer.
std::uint64_t digest_of(const std::string& bytes) { return xxhash::xxh3_64(bytes, 0); }

// Feeds random pieces through the writer while collecting the same bytes in `whole`, then compares
// the digests. The sizes are chosen so that pieces land just below, on and just past the buffer's
// limit.
TEST(ElementDigest, StreamCutAnywhereDigestsAlike) {
  // A borrowed state and the writer's own one, which starts only once the
  // buffer overflows.
  for (const bool owned : {false, true}) {
    // The fixed seed makes a failure repeatable. Both modes start from it and draw equally often
    // per piece, since exactly one of the two optional draws at the end of the inner loop is
    // reached in either mode, so they digest identical pieces.
    std::mt19937_64 rng(11);
    for (int round = 0; round < 20; ++round) {
      std::string whole;
      Xxh3 state;
      // Optionals let one of the two be constructed in place: the writer can be neither copied nor
      // assigned, and its two constructors decide whose state is used.
      std::optional<ElementDigest> borrowed;
      std::optional<ElementDigest> own;
      if (owned) {
        own.emplace();
      } else {
        borrowed.emplace(state);
      }
      ElementDigest& out = owned ? *own : *borrowed;
      const int pieces = 1 + static_cast<int>(rng() % 60);
      for (int piece = 0; piece < pieces; ++piece) {
        // Runs of every size around the buffer's: empty, short, exactly full, longer.
        constexpr std::size_t kFull = ElementDigest::kBufferBytes;
        // With the 0 to 2 bytes added below, runs range from 0 to 3074 bytes and hit 2047, 2048
        // and 2049 exactly.
        static constexpr std::size_t kSizes[] = {0, 1, 7, 100, kFull - 1, kFull, kFull + 1, 3 * kFull / 2};
        std::string run(kSizes[rng() % 8] + rng() % 3, '\0');
        for (char& c : run) c = static_cast<char>(rng());
        if (rng() % 2) {
          out.write(run);
          whole += run;
        } else {
          // The first quarter becomes the name. A field takes two bytes more than its run, so a
          // run of 2047 bytes needs 2049 and cannot fit even an empty buffer. Random bytes may
          // include zeros, which the writer must pass through as content.
          const std::string name = run.substr(0, run.size() / 4);
          const std::string value = run.substr(run.size() / 4);
          out.write_field(name, value);
          whole += field(name, value);
        }
        // Flushing at arbitrary points only changes how the stream is cut, which must not show in
        // the digest.
        if (!owned && rng() % 5 == 0) out.flush();
        // Reading the own digest midway leaves the stream going on.
        if (owned && rng() % 7 == 0) {
          EXPECT_EQ(out.finish(), digest_of(whole)) << "round " << round << " piece " << piece;
        }
      }
      if (owned) {
        EXPECT_EQ(out.finish(), digest_of(whole)) << "round " << round;
      } else {
        // The borrowed state knows only what has been handed to it, so finishing it before this
        // flush would miss the bytes still buffered.
        out.flush();
        EXPECT_EQ(out.buffered(), 0u);
        EXPECT_EQ(state.finish(), digest_of(whole)) << "round " << round;
      }
    }
  }
}

// `unit` with an empty value takes 4 + 1 + 0 + 1 = 6 bytes, and those stay in the writer until
// `flush`.
TEST(ElementDigest, ShortFieldsStayBufferedUntilFlushed) {
  Xxh3 state;
  ElementDigest out(state);
  out.write_field("unit", "");
  EXPECT_EQ(out.buffered(), 6u);
  // Still equal to an untouched state: nothing has reached it yet.
  EXPECT_EQ(state.finish(), Xxh3().finish());
  out.flush();
  EXPECT_EQ(state.finish(), digest_of(field("unit", "")));
}

TEST(EventDigest, FeedsTheBlocksInOrder) {
  OperationEventData facts = fixture();
  // `event_digest` takes its facts as const and cannot complete the identifiers, so the CUSIP that
  // `fixture_stream` expects is added by hand here.
  SecurityIds::add_national_number(facts);
  EXPECT_EQ(event_digest(facts).finish(), digest_of(fixture_stream()));

  // The lifecycle digest stops before the operation facts.
  const std::string stream = fixture_stream();
  // Cuts the expected stream at the first operation fact, which leaves `ticker` as the last field.
  const std::string lifecycle = stream.substr(0, stream.find("marketoperationid"));
  EXPECT_EQ(lifecycle_digest(facts).finish(), digest_of(lifecycle));
}

TEST(EventDigest, BareFactsWriteOnlyTheAlwaysWrittenFields) {
  const OperationEventData facts{};
  // What default facts still write: a state, a sequence number, a currency, a unit and a side.
  // Cross code, price and the operation facts leave no trace, which is why both digests below
  // agree on one stream.
  const std::string stream = field("state", "00UNKNOWN") + field("seqnum", le(0, 8)) + field("currency", "XXX") +
                             field("unit", "") + field("side", "UNKNOWN");
  EXPECT_EQ(event_digest(facts).finish(), digest_of(stream));
  EXPECT_EQ(lifecycle_digest(facts).finish(), digest_of(stream));
  // A side number past the known sides is written as the unknown side.
  OperationEventData unknown_side{};
  unknown_side.side = 200;
  EXPECT_EQ(event_digest(unknown_side).finish(), digest_of(stream));

  // Metadata pairs close the market facts under their own keys, in key order.
  OperationEventData described{};
  // The key `venue` is given twice and the later value wins, so the stream holds `desk` with a and
  // `venue` with y.
  described.metadata = fix::FactsMetadata::of({{"venue", "x"}, {"desk", "a"}, {"venue", "y"}});
  EXPECT_EQ(lifecycle_digest(described).finish(), digest_of(stream + field("desk", "a") + field("venue", "y")));

  // Texts longer than the writer's buffer pass beside it, in their place;
  // the finalization, which digests without a borrowed state, agrees.
  OperationEventData long_texts{};
  // 1100 and 1500 bytes together exceed the 2048 the writer buffers, so this stream cannot be
  // digested from a single buffer. The `tif` after them shows that later fields still follow in
  // the right place.
  long_texts.crosscode = std::string(1100, 'c');
  long_texts.ticker = std::string(1500, 't');
  long_texts.tif = "1";
  const std::uint64_t whole = digest_of(field("crosscode", std::string(1100, 'c')) + stream +
                                        field("ticker", std::string(1500, 't')) + field("tif", "1"));
  EXPECT_EQ(event_digest(long_texts).finish(), whole);
  event_fields(long_texts);
  EXPECT_EQ(long_texts.currhashcode, whole);
}

TEST(EventDigest, IdentifiersOfEverySourceAndLength) {
  // Built-in and custom sources, held inline and outside the identifier,
  // each as its source's name and its value.
  OperationEventData facts{};
  // `event_digest` leaves the identifiers as they are, so this US ISIN gains no CUSIP here and the
  // count stays at five.
  add_id(facts.securityids, "ISIN", "US0378331005");
  add_id(facts.securityids, "BLOOMBERG", "BBG000B9XRY4 US EQUITY COMMON");
  add_id(facts.securityids, "CLEARINGHOUSE", "C");
  add_id(facts.securityids, "Q", "q1");
  add_id(facts.securityids, std::string(32, 'S'), std::string(32, 'v'));
  ASSERT_EQ(facts.securityids.size(), 5u);
  std::string ids;
  // Follows the container's own iteration order, so this test settles how each identifier is
  // written and not how they are sorted.
  for (const SecurityId& id : facts.securityids) ids += field("securityids", id.source_key()) + field("securityids", id.value());
  // Pins one pair literally, because the loop above takes its expected texts from the identifiers'
  // own accessors.
  EXPECT_NE(ids.find(field("securityids", "BLOOMBERG") + field("securityids", "BBG000B9XRY4 US EQUITY COMMON")),
            std::string::npos);
  const std::string stream = field("state", "00UNKNOWN") + field("seqnum", le(0, 8)) + field("currency", "XXX") +
                             field("unit", "") + field("side", "UNKNOWN") + ids;
  EXPECT_EQ(event_digest(facts).finish(), digest_of(stream));
}

TEST(EventDigest, TextsOfEveryLengthAcrossTheBufferEdge) {
  // Held texts inline, in a shared block and held by reference, at lengths
  // around the inline limit; a metadata value of growing size puts the fields
  // after it across the buffer's edge at every offset.
  static const std::string kStatic(40, 's');
  // The part of the stream that does not vary, kept outside the loops that follow.
  const std::string bare = field("state", "00UNKNOWN") + field("seqnum", le(0, 8)) + field("currency", "XXX") +
                           field("unit", "") + field("side", "UNKNOWN");
  for (const std::size_t n : {0, 1, 7, 8, 9, 16, 22, 23, 24, 40}) {
    // From well before the point where the writer keeps its reserve of room
    // for the fields of a bounded size, to past the buffer's end.
    for (std::size_t pad = 600; pad <= ElementDigest::kBufferBytes + 6; ++pad) {
      OperationEventData facts{};
      // For n = 0 this states an empty ticker, which still writes its field, and the same goes for
      // `tif`. An empty cross code, in contrast, writes none.
      facts.ticker = SmallString(std::string(n, 't'));
      facts.metadata = fix::FactsMetadata::of({{"m", std::string(pad, 'm')}});
      // Refers to the characters of `kStatic` without owning them, which is sound because that
      // string outlives every `facts` made here.
      facts.tif = SmallString::from_static(std::string_view(kStatic).substr(0, n));
      // Keys are held between 1 and 32 characters: n = 0 gives one K and n = 40 gives 32. The
      // value has n + 1 characters and so is never empty.
      const std::string key(std::clamp<std::size_t>(n, 1, 32), 'K');
      const std::string value(n + 1, 'v');
      put(facts.altids, key, value);
      const std::uint64_t whole =
          digest_of(bare + field("ticker", std::string(n, 't')) + field("m", std::string(pad, 'm')) +
                    field("tif", kStatic.substr(0, n)) + field("altids", key) + field("altids", value));
      EXPECT_EQ(event_digest(facts).finish(), whole) << n << " " << pad;
      // Runs the same facts through the finalization, whose writer owns its state, so both ways
      // across the buffer's edge are held to one expectation.
      event_fields(facts);
      EXPECT_EQ(facts.currhashcode, whole) << n << " " << pad;
    }
  }
}

TEST(EventFields, DerivesTheIdentitiesFromTheDigest) {
  OperationEventData facts = fixture();
  event_fields(facts);
  // The cross hash covers the bare code, with neither a field name nor closing zero bytes.
  const std::uint64_t cross = digest_of("X1");
  EXPECT_EQ(facts.crosshashcode, cross);
  EXPECT_EQ(facts.currhashcode, digest_of(fixture_stream()));
  ASSERT_NE(facts.securityids.get("CUSIP"), nullptr);
  const TxHash at =
      TxHash::make(facts.currunix, TimeUnit::Nanosecond, Digest::from_int(DigestAlgorithm::Xxh3_64, facts.currhashcode))
          .value();
  // The event identity combines the instant, the content digest, the sequence number 3 and the
  // cross hash.
  EXPECT_EQ(facts.curruuid, txhash::uuid_v7(at, 3, cross).value());
  // Spelled out bit by bit instead of through `cross_uuid_v8`: 0x8000 ends the high half with
  // version 8, and the low half keeps 62 bits of the hash beneath the variant bits 10.
  EXPECT_EQ(facts.crossuuid, uuid(0x8000, 0x8000000000000000ULL | (cross & 0x3FFFFFFFFFFFFFFFULL)));
}

// Finalizing must be repeatable. The derived hashes and identities are not part of the digested
// stream, and identifiers completed by the first pass are left alone by the second, so a second
// pass reproduces the first.
TEST(EventFields, FinalizingACopyGivesTheStoredIdentities) {
  OperationEventData facts = fixture();
  event_fields(facts);
  OperationEventData copy = facts;
  event_fields(copy);
  EXPECT_EQ(copy, facts);

  // Stale identities on a copy are derived again.
  copy.currhashcode = 1;
  copy.curruuid = 2;
  copy.crossuuid = 3;
  copy.crosshashcode = 4;
  event_fields(copy);
  EXPECT_EQ(copy, facts);
}

// Without a cross code the cross hash is 0 and the event's own identity stands in as the cross
// identity.
TEST(EventFields, CrossIdentityFollowsTheCrossCode) {
  OperationEventData facts = fixture();
  facts.crosscode = SmallString();
  event_fields(facts);
  EXPECT_EQ(facts.crosshashcode, 0u);
  EXPECT_EQ(facts.crossuuid, facts.curruuid);
  // The `crosscode` field disappears altogether instead of being written empty: the expected
  // stream starts 13 bytes later, after nine for the name, two for the code and two zero bytes.
  EXPECT_EQ(facts.currhashcode, digest_of(fixture_stream().substr(field("crosscode", "X1").size())));

  // Current facts need no refresh; a new cross code moves all three.
  EXPECT_FALSE(refresh_cross_identity(facts));
  facts.crosscode = "X2";
  // Kept for comparison: the cross hash goes into the UUIDv7, so a new code changes the event
  // identity even though the content digest is not computed again here.
  const Uuid128 before = facts.curruuid;
  EXPECT_TRUE(refresh_cross_identity(facts));
  EXPECT_EQ(facts.crosshashcode, digest_of("X2"));
  EXPECT_NE(facts.curruuid, before);
  EXPECT_EQ(facts.crossuuid, txhash::cross_uuid_v8(digest_of("X2")));

  // No UUIDv7 dates an instant before 1970: the identity stays, the cross
  // identity still follows the cross code.
  OperationEventData early = fixture();
  early.currunix = -1'000'000'000;
  early.curruuid = uuid(0xAB, 0xCD);
  event_fields(early);
  EXPECT_EQ(early.curruuid, uuid(0xAB, 0xCD));
  EXPECT_EQ(early.crossuuid, txhash::cross_uuid_v8(digest_of("X1")));
}

// Separates facts that belong to the digest from those that don't. A price of zero is still a
// stated price and writes sixteen zero bytes, so it differs both from 1.5 and from no price at
// all. Moving `currunix` leaves the digest alone, although the identity depends on it.
TEST(EventFields, WhichFactsMoveTheDigest) {
  struct Case {
    const char* what;
    std::function<void(OperationEventData&)> change;
    bool moves;
  };
  const std::vector<Case> cases = {
      {"prevpx", [](OperationEventData& f) { f.prevpx = kUnit; }, false},
      {"prevqty", [](OperationEventData& f) { f.prevqty = kUnit; }, false},
      {"altids added in another order",
       [](OperationEventData& f) {
         f.altids.clear();
         put(f.altids, "A", "1");
         put(f.altids, "B", "2");
       },
       false},
      {"currunix", [](OperationEventData& f) { f.currunix += 1; }, false},
      {"price zero", [](OperationEventData& f) { f.price = 0; }, true},
      {"price absent", [](OperationEventData& f) { f.price.reset(); }, true},
      {"tradable absent", [](OperationEventData& f) { f.tradable.reset(); }, true},
      {"one altids value",
       [](OperationEventData& f) {
         ::tessmar::idmap::remove_key(f.altids, "B");
         // The old B is removed before this, so `put` adds the key to a map that no longer holds
         // it.
         put(f.altids, "B", "3");
       },
       true},
      {"seqnum", [](OperationEventData& f) { f.seqnum = 0; }, true},
      {"ask lane", [](OperationEventData& f) { EventLane ask; ask.unit = "t"; f.set_ask_lane(ask); }, true},
      {"unit", [](OperationEventData& f) { f.unit = "t"; }, true},
      {"metadata", [](OperationEventData& f) { f.metadata = fix::FactsMetadata::of({{"desk", "a"}}); }, true},
  };
  OperationEventData base = fixture();
  event_fields(base);
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps one change from carrying over into the next.
    OperationEventData changed = fixture();
    c.change(changed);
    event_fields(changed);
    EXPECT_EQ(changed.currhashcode != base.currhashcode, c.moves) << c.what;
  }
}

// The lane's price and quantity are copied into the facts, and the lane itself stays. The stream
// therefore states both values twice: first as `price` and `quantity`, then as two `bid` fields
// told apart by their order alone. The lane sets no currency, so XXX remains.
TEST(EventFields, OneSidedQuoteTakesItsLaneBeforeTheDigest) {
  OperationEventData facts;
  EventLane bid;
  bid.price = kUnit;
  bid.quantity = 2 * kUnit;
  facts.set_bid_lane(bid);
  event_fields(facts);
  EXPECT_EQ(facts.side, 1);  // BUY
  EXPECT_EQ(facts.price, kUnit);
  EXPECT_EQ(facts.quantity, 2 * kUnit);
  ASSERT_TRUE(facts.bid);
  EXPECT_EQ(facts.bid->price, kUnit);
  const std::string price = le(static_cast<unsigned __int128>(kUnit), 16);
  const std::string quantity = le(static_cast<unsigned __int128>(2 * kUnit), 16);
  EXPECT_EQ(facts.currhashcode,
            digest_of(field("state", "00UNKNOWN") + field("seqnum", le(0, 8)) + field("price", price) +
                      field("currency", "XXX") + field("quantity", quantity) + field("unit", "") +
                      field("side", "BUY") + field("bid", price) + field("bid", quantity)));
}

TEST(EventFields, IsinCompletion) {
  // A US ISIN gains its CUSIP (characters 3 to 11) unless a CUSIP is stated.
  for (const char* stated : {static_cast<const char*>(nullptr), "38259P508"}) {
    OperationEventData facts;
    add_id(facts.securityids, "ISIN", "US0378331005");
    if (stated) add_id(facts.securityids, "CUSIP", stated);
    event_fields(facts);
    const SecurityId* cusip = facts.securityids.get("CUSIP");
    ASSERT_NE(cusip, nullptr);
    EXPECT_EQ(cusip->value(), stated ? stated : "037833100");
    // Two in both runs: the ISIN with either the derived CUSIP or the stated one, never both.
    EXPECT_EQ(facts.securityids.size(), 2u);
  }
}

// The operation digest continues the event's stream with the kind and then the book fields.
// `mdentrypx` is not set on this entry, so nothing is written for it between the position and the
// size.
TEST(ElementFields, ExtendsTheEventDigestByKindAndBookEntry) {
  EventOperation operation;
  operation.event = fixture();
  operation.kind = OperationKind::Quote;
  auto book = std::make_shared<BookEntry>();
  book->mdupdateaction = UpdateAction::Snapshot;
  book->bookscope = "B1";
  // Four different bytes, digested as 04 03 02 01, which would expose a wrong byte order.
  book->mdentrypositionno = 0x01020304;
  book->mdentrysize = kUnit;
  operation.book = book;
  element_fields(operation);
  const std::string tail = field("operationkind", "quote") + field("mdupdateaction", "snapshot") +
                           field("bookscope", "B1") + field("mdentrypositionno", le(0x01020304, 4)) +
                           field("mdentrysize", le(static_cast<unsigned __int128>(kUnit), 16));
  EXPECT_EQ(operation.event.currhashcode, digest_of(fixture_stream() + tail));
  EXPECT_EQ(operation.event.crossuuid, txhash::cross_uuid_v8(digest_of("X1")));

  // The copy's event is already finalized, so this checks that a second pass over an operation
  // changes nothing.
  EventOperation copy = operation;
  element_fields(copy);
  EXPECT_EQ(copy.event, operation.event);

  // Without a book part only the kind follows the event's fields.
  EventOperation order;
  // The kind is left at its default, which is written as `order`.
  order.event = fixture();
  element_fields(order);
  EXPECT_EQ(order.event.currhashcode, digest_of(fixture_stream() + field("operationkind", "order")));

  // The action's text is its FIX code.
  auto change = std::make_shared<BookEntry>();
  change->mdupdateaction = UpdateAction::Change;
  order.book = change;
  // Finalizes the same operation again, now with a book entry; the event's part of the stream is
  // unchanged and only the tail grows.
  element_fields(order);
  EXPECT_EQ(order.event.currhashcode,
            digest_of(fixture_stream() + field("operationkind", "order") + field("mdupdateaction", "1")));
}

// Stored digests and identities are compared across runs and versions: a
// few operations of different shapes keep theirs, value for value.
TEST(ElementFields, KnownOperationsKeepTheirDigests) {
  // One quote in three forms: side 1 with a bid lane, side 2 with an ask lane, and side 0 with a
  // bid lane, where the finalization has to work out the side itself.
  const auto quote = [](std::uint8_t side) {
    EventOperation op;
    op.kind = OperationKind::Quote;
    OperationEventData& f = op.event;
    f.crosscode = "XLON:VOD:BID:000123";
    f.state = "20NEW";
    f.seqnum = 4;
    f.prevuuid = uuid(0x0190ABCDEF017123ULL, 0x8123456789ABCDEFULL);
    f.currunix = 1'735'600'000'123'456'789LL;
    f.currency = "GBP";
    f.side = side;
    add_id(f.securityids, "ISIN", "GB00BH4HKS39");
    f.miccode = "XLON";
    f.cficode = "ESVUFR";
    f.ticker = "VOD";
    f.marketoperationid = 12;
    f.tif = "0";
    f.tradable = true;
    put(f.accountids, "ACCOUNT", "ACC-0001");
    put(f.altids, "SECONDARYORDERID", "S-77");
    EventLane lane;
    // 72.15, multiplied before dividing so that the decimals survive the integer division.
    lane.price = kUnit * 7215 / 100;
    lane.quantity = kUnit * 2500;
    lane.currency = "GBP";
    // Sides 0 and 1 both take the bid branch, which is why their expected values in the table are
    // identical.
    if (side == 2) {
      f.set_ask_lane(lane);
    } else {
      f.set_bid_lane(lane);
    }
    auto book = std::make_shared<BookEntry>();
    book->mdupdateaction = UpdateAction::Change;
    book->bookscope = "VOD";
    book->mdentrypositionno = 1;
    book->mdentrypx = lane.price;
    book->mdentrysize = lane.quantity;
    op.book = book;
    return op;
  };
  // Adds a 40-character cross code, metadata, a last price and a unit to the shared fixture, so
  // this stream has fields the quotes lack.
  const auto with_texts = [] {
    EventOperation op;
    op.kind = OperationKind::Execution;
    op.event = fixture();
    op.event.crosscode = std::string(40, 'c');
    op.event.metadata = fix::FactsMetadata::of({{"desk", "a"}});
    op.event.lastpx = kUnit;
    op.event.unit = "t";
    return op;
  };
  struct Case {
    const char* what;
    EventOperation op;
    std::uint64_t hash;
    Uuid128 curr, cross;
  };
  // The high half of an event identity can be checked by hand: 0x019419d24c7b is 1735600000123,
  // the milliseconds of `currunix`, followed by version 7 and the sequence number 004. Bid and ask
  // share a cross code and therefore a cross identity, while their content digests differ. New
  // expectations here mean that stored identities no longer match.
  Case cases[] = {
      {"bid quote", quote(1), 0xb8bd728cb7c586e5ULL, uuid(0x019419d24c7b7004ULL, 0x9258a2c89c7005aeULL),
       uuid(0x8000, 0x853ced427a32579dULL)},
      {"ask quote", quote(2), 0x12cc868a92e2c4fcULL, uuid(0x019419d24c7b7004ULL, 0xb311e6c53509cf50ULL),
       uuid(0x8000, 0x853ced427a32579dULL)},
      // The side and the facts taken from the one lane: the bid quote's.
      {"side from the lane", quote(0), 0xb8bd728cb7c586e5ULL, uuid(0x019419d24c7b7004ULL, 0x9258a2c89c7005aeULL),
       uuid(0x8000, 0x853ced427a32579dULL)},
      {"long texts", with_texts(), 0xd0374ce760b701f8ULL, uuid(0x018bcfe568007003ULL, 0x8c2deedd1b0ce17fULL),
       uuid(0x8000, 0x812b96f7aaece129ULL)},
  };
  for (Case& c : cases) {
    element_fields(c.op);
    EXPECT_EQ(c.op.event.currhashcode, c.hash) << c.what;
    EXPECT_TRUE(c.op.event.curruuid == c.curr) << c.what;
    EXPECT_TRUE(c.op.event.crossuuid == c.cross) << c.what;
  }
}

// An entry with just a kind and an identity, not finalized, because a side's digest takes nothing
// else from its entries.
std::shared_ptr<const EventOperation> live(OperationKind kind, Uuid128 id) {
  auto entry = std::make_shared<EventOperation>();
  entry->kind = kind;
  entry->event.curruuid = id;
  return entry;
}

TEST(SideIdentity, DigestsFactsCountsAndEntries) {
  const std::string facts_stream = field("price", le(static_cast<unsigned __int128>(kUnit), 16)) +
                                   field("currency", "XXX") + field("unit", "") + field("side", "SELL");
  OperationEventData side;
  side.price = kUnit;
  side.side = 2;
  side.state = "30RUNNING";  // a side's digest has no lifecycle block
  // No levels and no operations still write two 8-byte counts, both zero, which are the sixteen
  // zero bytes expected below.
  refresh_side_identity(side, {}, 0, {});
  EXPECT_EQ(side.crosshashcode, 0u);
  EXPECT_EQ(side.currhashcode, digest_of(facts_stream + std::string(16, '\0')));
  EXPECT_EQ(side.curruuid, txhash::cross_uuid_v8(side.currhashcode));
  EXPECT_EQ(side.crossuuid, side.curruuid);

  const Uuid128 a = uuid(1, 2), b = uuid(3, 4), d = uuid(5, 6);
  const std::vector<SideLevel> levels = {{live(OperationKind::Order, a), live(OperationKind::Quote, b)},
                                         {live(OperationKind::Trade, d)}};
  // Reuses the identity of a live order: an applied operation is written in its own section even
  // when its identity also appears among the live entries.
  const std::vector<std::shared_ptr<const EventOperation>> deltas = {live(OperationKind::Execution, a)};
  side.crosscode = "S";
  refresh_side_identity(side, levels, 3, deltas);
  // After the facts come the live count 3, the entries of both levels, the operation count 1 and
  // the operation. Each entry is its kind's text directly followed by sixteen identity bytes, with
  // no zero bytes between them. Nothing marks where one level ends and the next begins.
  EXPECT_EQ(side.currhashcode,
            digest_of(field("crosscode", "S") + facts_stream + be(3, 8) + "order" + be(a, 16) + "quote" + be(b, 16) +
                      "trade" + be(d, 16) + be(1, 8) + "execution" + be(a, 16)));
  EXPECT_EQ(side.crosshashcode, digest_of("S"));
  EXPECT_EQ(side.crossuuid, txhash::cross_uuid_v8(digest_of("S")));
  EXPECT_EQ(side.curruuid, txhash::cross_uuid_v8(side.currhashcode));
}

// Both sides hold a single entry with the same identity at the same place, so only the kind's text
// can separate their digests.
TEST(SideIdentity, EntryKindsTellEqualIdentitiesApart) {
  OperationEventData as_order, as_quote;
  const std::vector<SideLevel> orders = {{live(OperationKind::Order, uuid(7, 7))}};
  const std::vector<SideLevel> quotes = {{live(OperationKind::Quote, uuid(7, 7))}};
  refresh_side_identity(as_order, orders, 1, {});
  refresh_side_identity(as_quote, quotes, 1, {});
  EXPECT_NE(as_order.currhashcode, as_quote.currhashcode);
}

// The top two bits of the code are replaced by the variant bits 10: a leading FF becomes BF, 01
// becomes 81 and 00 becomes 80. The other 62 bits survive, so codes that differ only in those top
// two bits share an identity.
TEST(VersionEightIdentity, SpelledAsItsCanonicalText) {
  struct Case {
    std::uint64_t code;
    Uuid128 expected;
  };
  const Case cases[] = {
      {0xFFFFFFFFFFFFFFFFULL, uuid(0x0000000000008000ULL, 0xBFFFFFFFFFFFFFFFULL)},
      {0x0123456789ABCDEFULL, uuid(0x0000000000008000ULL, 0x8123456789ABCDEFULL)},
      {0, uuid(0x0000000000008000ULL, 0x8000000000000000ULL)},
  };
  for (const Case& c : cases) EXPECT_TRUE(txhash::cross_uuid_v8(c.code) == c.expected) << std::hex << c.code;
}

TEST(MergeIdentities, Table) {
  // `u3` has the larger high half and a zero low half, so an order taken from the low halves alone
  // would put it first.
  const Uuid128 u1 = uuid(0, 1), u2 = uuid(0, 2), u3 = uuid(1, 0);
  struct Case {
    std::vector<Uuid128> first, second;
    std::optional<std::vector<Uuid128>> expected;
  };
  // No result means the second list adds nothing, and that includes two empty lists. Otherwise the
  // whole union comes back, even when the second list already contains all of the first.
  const std::vector<Case> cases = {
      {{u1, u3}, {}, std::nullopt},
      {{}, {}, std::nullopt},
      {{u1, u3}, {u3}, std::nullopt},
      {{u1, u2, u3}, {u1, u3}, std::nullopt},
      {{}, {u2}, std::vector<Uuid128>{u2}},
      {{u1}, {u2}, std::vector<Uuid128>{u1, u2}},
      {{u2}, {u1}, std::vector<Uuid128>{u1, u2}},
      {{u1, u3}, {u2, u3}, std::vector<Uuid128>{u1, u2, u3}},
      {{u2}, {u1, u2, u3}, std::vector<Uuid128>{u1, u2, u3}},
      // A repeated member of the second is found by the one the first holds.
      {{u1}, {u1, u1}, std::nullopt},
      {{}, {u2, u2}, std::vector<Uuid128>{u2, u2}},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    EXPECT_EQ(merge_identities(cases[at].first, cases[at].second), cases[at].expected) << "case " << at;
  }
}

}  // namespace
}  // namespace tessmar::graph::element
