// Market operations of FIX 4.4 lines a peer library wrote (checked in under
// tests/fixtures, with the helper that wrote them), read by the frame door
// as they stand, BodyLength and CheckSum included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fix/build/frame.h"
#include "fix/market/entry_record.h"
#include "fix/market/operations.h"
#include "fix/market/operations_test_support.h"
#include "graph/element/element.h"
#include "side/side.h"

namespace tessmar::fix::market {
namespace {

// 2024-01-02 12:00:00 UTC, the lines' SendingTime(52).
constexpr std::int64_t kSent = 1'704'196'800'000'000'000LL;

std::vector<std::string> fixture_lines() {
  const auto root = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
  const auto path = root / "tests" / "fixtures" / "fix_market_lines.txt";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string decimal_or(const std::optional<Fixed18>& value) { return value ? decimal_text(*value) : "-"; }

// One operation as a line: kind, side, state, price and quantity (and the
// last ones when stated), the book part when there is one, and the effective
// instant after sending.
std::string summary(const EventOperation& operation) {
  const OperationEventData& facts = operation.event;
  std::ostringstream out;
  out << kind_name(operation.kind) << ' ' << side::sides()[facts.side].stored << ' ' << facts.state.view() << ' '
      << decimal_or(facts.price) << 'x' << decimal_or(facts.quantity);
  if (facts.lastpx || facts.lastqty) out << " last " << decimal_or(facts.lastpx) << 'x' << decimal_or(facts.lastqty);
  if (operation.book) {
    out << " [" << action_text(*operation.book->mdupdateaction) << ' ' << operation.book->bookscope->view() << ']';
  }
  out << " @" << (effective_timestamp(facts) - kSent);
  EventOperation again{facts, operation.book, operation.kind};
  graph::element::element_fields(again);
  EXPECT_EQ(facts.currhashcode, again.event.currhashcode) << out.str();
  EXPECT_TRUE(facts.curruuid == again.event.curruuid && facts.crossuuid == again.event.crossuuid) << out.str();
  return out.str();
}

std::vector<std::string> summaries(OperationsOfMessage answer) {
  if (const auto* error = std::get_if<Error>(&answer)) return {"refused: " + error->display()};
  std::vector<MarketOperation> all;
  if (auto* one = std::get_if<MarketOperation>(&answer)) {
    all.push_back(std::move(*one));
  } else {
    all = std::move(std::get<std::vector<MarketOperation>>(answer));
  }
  std::vector<std::string> out;
  for (const MarketOperation& operation : all) {
    if (const auto* event = std::get_if<EventOperation>(&operation)) {
      out.push_back(summary(*event));
    } else if (const auto* trade = std::get_if<Trade>(&operation)) {
      out.push_back("trade last " + decimal_or(trade->event.lastpx) + 'x' + decimal_or(trade->event.lastqty));
      for (const EventOperation& side : trade->sides) out.push_back("  " + summary(side));
    } else {
      out.push_back("empty book " + std::string(std::get<EmptyBookSnapshot>(operation).bookscope.view()));
    }
  }
  return out;
}

TEST(MarketLines, EachWrittenMessageYieldsItsOperations) {
  const std::vector<std::string> lines = fixture_lines();
  const std::string eur = "Symbol=EUR/USD";
  const std::vector<std::vector<std::string>> expected = {
      // W: four levels of a snapshot, in the book the request names.
      {"quote BUY 20NEW 1.08515x1000000 [snapshot " + eur + "|MDReqID=REQ1] @0",
       "quote BUY 20NEW 1.0851x2500000 [snapshot " + eur + "|MDReqID=REQ1] @0",
       "quote SELL 20NEW 1.0852x1000000 [snapshot " + eur + "|MDReqID=REQ1] @0",
       "quote SELL 20NEW 1.08525x3000000 [snapshot " + eur + "|MDReqID=REQ1] @0"},
      // X: a new bid, a changed offer, a deleted bid and a trade of no side.
      {"quote BUY 20NEW 1.08505x2000000 [0 " + eur + "] @0",
       "quote SELL 70REPLACED 1.0853x500000 [1 " + eur + "] @0",
       "quote BUY 90CANCELED -x- [2 " + eur + "] @0",
       "execution UNKNOWN 20NEW 1.08518x100000 [0 " + eur + "] @0"},
      // D: one order.
      {"order BUY 00UNKNOWN 1.0851x1000000 @0"},
      // 8: an actual fill.
      {"execution SELL 80FILLED -x- last 1.0852x1000000 @0"},
      // AE: the trade and its buyer and seller, in side order.
      {"trade last 1.08518x250000", "  execution BUY 00UNKNOWN -x- last 1.08518x250000 @0",
       "  execution SELL 00UNKNOWN -x- last 1.08518x250000 @0"},
  };
  ASSERT_EQ(lines.size(), expected.size());
  const codec::CodecSettings codec = testing::operations_codec();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto message = build::build_message_of_bytes(codec, lines[i]);
    ASSERT_TRUE(message.ok()) << message.error().display();
    EXPECT_TRUE(admits_market_message(*message));
    EXPECT_EQ(summaries(message_operations(std::move(message).value())), expected[i]);
  }
}

void expect_same_entries(const Result<std::vector<MarketDataEntry>>& direct,
                         const Result<std::vector<MarketDataEntry>>& other) {
  ASSERT_EQ(direct.ok(), other.ok());
  if (!direct.ok()) {
    EXPECT_EQ(direct.error().display(), other.error().display());
    return;
  }
  ASSERT_EQ(direct->size(), other->size());
  for (std::size_t i = 0; i < direct->size(); ++i) {
    const MarketDataEntry& a = (*direct)[i];
    const MarketDataEntry& b = (*other)[i];
    EXPECT_TRUE(a.texts == b.texts) << i;
    EXPECT_TRUE(a.mdentrypx == b.mdentrypx && a.mdentrysize == b.mdentrysize) << i;
    EXPECT_EQ(a.mdentrydate, b.mdentrydate);
    EXPECT_EQ(a.mdentrytime, b.mdentrytime);
    EXPECT_EQ(std::tie(a.index, a.synthetic), std::tie(b.index, b.synthetic));
  }
}

std::vector<std::string> market_data_frames() {
  std::vector<std::string> frames;
  for (const std::string& line : fixture_lines()) {
    if (line.find("\x01" "35=W\x01") != std::string::npos || line.find("\x01" "35=X\x01") != std::string::npos) {
      frames.push_back(line);
    }
  }
  frames.push_back("35=W|262=R7|55=EUR/USD|268=0|");
  frames.push_back("35=X|55=GBP/USD|268=2|269=0|279=0|270=1.5|269=1|279=0|270=abc|");
  frames.push_back("35=X|268=1|279=0|269=1|278=E9|55=USD/JPY|270=151.25|271=3|272=20240102|273=12:00:01.500|");
  for (std::string& frame : frames) std::replace(frame.begin(), frame.end(), '|', '\x01');
  return frames;
}

// Entries read through plans kept across messages of several shapes, and
// of two registries, are those each message gives read alone.
TEST(MarketLines, EntriesReadThroughKeptPlansAreThoseReadAlone) {
  const codec::CodecSettings codecs[] = {testing::operations_codec(), testing::operations_codec()};
  EntryReadPlans plans;
  for (int round = 0; round < 2; ++round) {
    for (const codec::CodecSettings& codec : codecs) {
      for (const std::string& frame : market_data_frames()) {
        SCOPED_TRACE(frame);
        auto built = build::build_message_of_bytes(codec, frame);
        ASSERT_TRUE(built.ok()) << built.error().display();
        expect_same_entries(read_market_data_entries(*built), read_market_data_entries(*built, &plans));
      }
    }
  }
}

// The entries read straight from the row are those the message's wire
// entries give once they are built.
TEST(MarketLines, EntriesOfTheRowAreThoseOfTheWireEntries) {
  const codec::CodecSettings codec = testing::operations_codec();
  std::vector<std::string> frames;
  for (const std::string& line : fixture_lines()) {
    if (line.find("\x01" "35=W\x01") != std::string::npos || line.find("\x01" "35=X\x01") != std::string::npos) {
      frames.push_back(line);
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  frames.push_back("35=W|262=R7|55=EUR/USD|268=0|");
  frames.push_back("35=X|55=GBP/USD|268=2|269=0|279=0|270=1.5|269=1|279=0|270=abc|");
  for (std::string& frame : frames) {
    SCOPED_TRACE(frame);
    std::replace(frame.begin(), frame.end(), '|', '\x01');
    auto built = build::build_message_of_bytes(codec, frame);
    ASSERT_TRUE(built.ok()) << built.error().display();
    // A copy holds no wire entries until something asks for them.
    const FixMsg message = built->writable_copy();
    ASSERT_EQ(message.cached_projection(), nullptr);
    const auto direct = read_market_data_entries(message);
    (void)message.row_wire_entries();
    const auto through_tree = read_market_data_entries(message);
    ASSERT_EQ(direct.ok(), through_tree.ok());
    if (!direct.ok()) {
      EXPECT_EQ(direct.error().display(), through_tree.error().display());
      continue;
    }
    ASSERT_EQ(direct->size(), through_tree->size());
    for (std::size_t i = 0; i < direct->size(); ++i) {
      const MarketDataEntry& a = (*direct)[i];
      const MarketDataEntry& b = (*through_tree)[i];
      EXPECT_TRUE(a.texts == b.texts) << i;
      EXPECT_TRUE(a.mdentrypx == b.mdentrypx && a.mdentrysize == b.mdentrysize) << i;
      EXPECT_EQ(a.mdentrydate, b.mdentrydate);
      EXPECT_EQ(a.mdentrytime, b.mdentrytime);
      EXPECT_EQ(std::tie(a.index, a.synthetic), std::tie(b.index, b.synthetic));
    }
  }
}

}  // namespace
}  // namespace tessmar::fix::market
