// Random streams of book updates against a plain reference book: a map of
// price levels holding (code, scope, quantity, position) rows, no
// identities, no journals, no sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/book/order_book.h"
#include "graph/book/order_book_test_support.h"

namespace tessmar::graph::book {
namespace {

using testing::Op;
using testing::refusal;
using testing::units;

// One resting row, identified within a book by `code` and `scope` together. `kind` is kept so that
// later updates of the row can be drawn with the same kind.
struct RefEntry {
  std::string code;
  std::string scope;
  Fixed18 qty = 0;
  std::optional<std::uint32_t> pos;
  OperationKind kind = OperationKind::Order;
};

struct RefSide {
  bool ask = false;
  // Keyed by price; the best level is the last key for bids, the first for
  // asks.
  std::map<Fixed18, std::vector<RefEntry>> levels;

  // Lists rows from best to worst price. Walking the map backwards for bids reverses only the
  // prices; rows within a level keep their order. The pointers lead into `levels` and end with the
  // next `take` or `place` that touches their level.
  std::vector<std::pair<Fixed18, const RefEntry*>> ordered() const {
    std::vector<std::pair<Fixed18, const RefEntry*>> out;
    const auto visit = [&out](const auto& level) {
      for (const RefEntry& e : level.second) out.emplace_back(level.first, &e);
    };
    if (ask) {
      std::for_each(levels.begin(), levels.end(), visit);
    } else {
      std::for_each(levels.rbegin(), levels.rend(), visit);
    }
    return out;
  }
  std::optional<Fixed18> best() const {
    if (levels.empty()) return std::nullopt;
    return ask ? levels.begin()->first : levels.rbegin()->first;
  }
  // Needs a side that is not empty, as it dereferences `best()`; `expect_same` tests that first.
  Fixed18 best_total() const {
    Fixed18 total = 0;
    for (const RefEntry& e : levels.at(*best())) total += e.qty;
    return total;
  }
  // Takes the entry of (code, scope) off; what it was and its price.
  std::optional<std::pair<Fixed18, RefEntry>> take(const std::string& code, const std::string& scope) {
    // Searches all levels because the caller does not know the price. The row is copied before it
    // is erased, and an emptied level goes too, since `best()` reads the outermost key as a price
    // with rows. The return follows at once because the erasures invalidate `it` and `list`.
    for (auto it = levels.begin(); it != levels.end(); ++it) {
      auto& list = it->second;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].code != code || list[i].scope != scope) continue;
        std::pair<Fixed18, RefEntry> out{it->first, list[i]};
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (list.empty()) levels.erase(it);
        return out;
      }
    }
    return std::nullopt;
  }
  void place(Fixed18 price, RefEntry entry) {
    auto& list = levels[price];
    // Rows without a position rank behind all others, as this value exceeds any 32-bit position. A
    // new row goes after those with an equal or lower position, so ties keep arrival order: among
    // positions 1, 3, none, a new 2 lands at index 1 and a new 3 at index 2.
    constexpr std::uint64_t kLast = ~std::uint64_t{0};
    const std::uint64_t wanted = entry.pos ? *entry.pos : kLast;
    std::size_t at = 0;
    while (at < list.size() && (list[at].pos ? std::uint64_t{*list[at].pos} : kLast) <= wanted) ++at;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  }
  // Returns copies of the names, not pointers, so that `next` can take rows off while it walks the
  // result.
  std::vector<std::pair<std::string, std::string>> scoped(const std::string& scope) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [price, e] : ordered()) {
      if (e->scope == scope) out.emplace_back(e->code, e->scope);
    }
    return out;
  }
};

struct RefBook {
  std::string ticker;
  RefSide bid{false, {}};
  RefSide ask{true, {}};

  // A bid of 99 and an ask of 101 give 100. A crossed book, with the ask below the bid, has no
  // mid; with one side empty the other side's best stands in, and two empty sides give none.
  std::optional<Fixed18> mid() const {
    const auto b = bid.best();
    const auto a = ask.best();
    if (b && a) return *a < *b ? std::nullopt : std::optional<Fixed18>(midpoint(*b, *a));
    return b ? b : a;
  }
};

// Draws valid updates against the reference and applies them to it.
class Stream {
 public:
  explicit Stream(std::uint32_t seed) : rng_(seed) {}

  // Draws from 0 to n - 1, so `n` must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Changes `ref` as it draws, so each update is valid for the state left by the ones before it,
  // and a group has to reach the book in the order drawn.
  Op next(RefBook& ref, std::int64_t at) {
    const std::string scope = pick(3) == 0 ? "B" : "A";
    const bool to_ask = pick(2) == 1;
    RefSide& side = to_ask ? ref.ask : ref.bid;
    const int choice = pick(10);
    if (choice < 2) {
      const auto ranked = side.scoped(scope);
      if (!ranked.empty()) {
        // Ranks count from 1 within one scope of one side. With five rows and p = 2, DeleteThru
        // removes ranks 1 and 2, and DeleteFrom removes ranks 2 to 5. When the scope has no rows,
        // the draw falls through to a single-entry update.
        const int p = 1 + pick(static_cast<int>(ranked.size()));
        const bool thru = pick(2) == 0;
        Op op = base("del", scope, ref, at).side(to_ask ? testing::kSell : testing::kBuy);
        op.action(thru ? UpdateAction::DeleteThru : UpdateAction::DeleteFrom).pos(static_cast<std::uint32_t>(p));
        const std::size_t from = thru ? 0 : static_cast<std::size_t>(p - 1);
        const std::size_t to = thru ? static_cast<std::size_t>(p) : ranked.size();
        for (std::size_t i = from; i < to; ++i) side.take(ranked[i].first, ranked[i].second);
        return op;
      }
    }
    const std::string code = "c" + std::to_string(pick(8));
    // The entry's live state on either side.
    std::optional<std::pair<Fixed18, RefEntry>> live = ref.bid.take(code, scope);
    if (!live) live = ref.ask.take(code, scope);
    const OperationKind kind = live ? live->second.kind : (pick(4) == 0 ? OperationKind::Quote : OperationKind::Order);
    Op op = base(code, scope, ref, at, kind).side(to_ask ? testing::kSell : testing::kBuy);
    // Eleven prices, 95 to 105, shared by both sides make common levels and crossed books likely.
    const Fixed18 price = units(95 + pick(11));
    const Fixed18 qty = units(1 + pick(9));
    std::optional<std::uint32_t> pos;
    if (pick(3) == 0) pos = static_cast<std::uint32_t>(1 + pick(3));
    if (pos) op.pos(*pos);
    if (live && choice < 4) {
      op.action(UpdateAction::Delete).state("90CANCELED");
      return op;
    }
    // Takes the position just drawn, not the old one, so an updated row without a position moves
    // to the end of its level.
    RefEntry entry{code, scope, qty, pos, kind};
    Fixed18 at_price = price;
    if (live && choice < 8) {
      op.action(pick(2) == 0 ? UpdateAction::Change : UpdateAction::Overlay);
      // A partial update keeps what it leaves out: price alone keeps the live quantity, and size
      // alone keeps the live price.
      switch (pick(3)) {
        case 0: op.px(price).size(qty); break;
        case 1: op.px(price), entry.qty = live->second.qty; break;
        default: op.size(qty), at_price = live->first; break;
      }
    } else {
      // Reached for an unknown code, or for a live row that is replaced whole, so both price and
      // size are given.
      op.action(pick(2) == 0 ? UpdateAction::New : UpdateAction::Change).px(price).size(qty);
      if (pos) op.entry_id(code);  // an identified entry may share a position
    }
    (to_ask ? ref.ask : ref.bid).place(at_price, std::move(entry));
    return op;
  }

  // An update any book refuses, whatever it holds.
  Op invalid(const RefBook& ref, std::int64_t at) {
    // The codes lie outside `c0` to `c7`, so they never match a drawn row. The size-only change
    // therefore has no price to fall back on, and position 1000 is far beyond the eight rows a
    // scope can hold.
    switch (pick(4)) {
      case 0: return base("bad", "A", ref, at).side(testing::kCross).level(100, 1);
      case 1: return base("bad", "A", ref, at).level(100, 1).ticker("ELSEWHERE");
      case 2: return base("never", "A", ref, at).action(UpdateAction::Change).size(units(1));
      default: return base("bad", "A", ref, at).action(UpdateAction::DeleteFrom).pos(1000);
    }
  }

 private:
  Op base(const std::string& code, const std::string& scope, const RefBook& ref, std::int64_t at,
          OperationKind kind = OperationKind::Order) {
    Op op(code, kind);
    op.scope(scope).ticker(ref.ticker).at(at).seq(static_cast<std::uint64_t>(at));
    return op;
  }

  std::mt19937 rng_;
};

void expect_same(const OrderBook& book, const RefBook& ref) {
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "ask" : "bid");
    const BookSide& side = ask ? book.ask : book.bid;
    const RefSide& expected = ask ? ref.ask : ref.bid;
    std::vector<std::string> got;
    // Rows are compared as text in depth order, so a wrong queue position fails as well as a wrong
    // value. A missing quantity reads as -1, which is never drawn.
    side.for_each_live([&got](const LiveEntry& e) {
      got.push_back(e->event.crosscode.str() + "/" + (e->book && e->book->bookscope ? e->book->bookscope->str() : "") +
                    " " + fix::market::decimal_text(*e->event.price) + " x " +
                    fix::market::decimal_text(e->event.quantity.value_or(-1)));
    });
    std::vector<std::string> want;
    for (const auto& [price, e] : expected.ordered()) {
      want.push_back(e->code + "/" + e->scope + " " + fix::market::decimal_text(price) + " x " +
                     fix::market::decimal_text(e->qty));
    }
    ASSERT_EQ(got, want);
    EXPECT_EQ(side.facts().price, expected.best());
    EXPECT_EQ(side.facts().quantity, expected.best() ? std::optional<Fixed18>(expected.best_total()) : std::nullopt);
    EXPECT_EQ(side.live_count(), want.size());
  }
  EXPECT_EQ(book.facts.price, ref.mid());
}

TEST(OrderBookReference, RandomStreamsAgreeWithAPlainBook) {
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Stream stream(seed);
    // Gives one to three books: seed 1 has two, seed 2 three, seed 3 one. Each instant goes to a
    // single book, so the others see gaps in time.
    const int book_count = 1 + static_cast<int>(seed % 3);
    std::vector<OrderBook> books;
    std::vector<RefBook> refs;
    for (int b = 0; b < book_count; ++b) {
      refs.push_back(RefBook{"T" + std::to_string(b)});
      books.push_back(OrderBook::open(refs.back().ticker, 0).value());
    }
    for (std::int64_t at = 1; at <= 150; ++at) {
      const int b = stream.pick(book_count);
      std::vector<MarketOperation> group;
      // Two thirds of the groups hold one update; the rest hold one to four, all at the same
      // instant.
      const int size = 1 + (stream.pick(3) == 0 ? stream.pick(4) : 0);
      for (int i = 0; i < size; ++i) group.emplace_back(stream.next(refs[b], at).build());
      const Status status = books[b].apply_group(std::move(group));
      ASSERT_TRUE(status.ok()) << "instant " << at << ": " << refusal(status.error()).first << ": "
                               << refusal(status.error()).second;
      expect_same(books[b], refs[b]);
      // A failed ASSERT in `expect_same` leaves only that function, so the test has to stop itself
      // here.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(OrderBookReference, AGroupWithOneBadUpdateChangesNothing) {
  for (std::uint32_t seed = 100; seed < 112; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Stream stream(seed);
    RefBook ref{"XYZ"};
    OrderBook book = OrderBook::open(ref.ticker, 0).value();
    for (std::int64_t at = 1; at <= 100; ++at) {
      // The valid updates are drawn against a scratch copy of the reference,
      // kept only once the group without the bad one has applied.
      RefBook next = ref;
      std::vector<Op> valid;
      const int size = stream.pick(4);
      for (int i = 0; i < size; ++i) valid.push_back(stream.next(next, at));
      const int bad_at = stream.pick(size + 1);
      std::vector<MarketOperation> with_bad;
      // Runs one step past the valid updates so that the bad one can also come last: with size 2
      // it lands at index 0, 1 or 2.
      for (int i = 0; i <= size; ++i) {
        if (i == bad_at) with_bad.emplace_back(stream.invalid(ref, at).build());
        if (i < size) with_bad.emplace_back(valid[static_cast<std::size_t>(i)].build());
      }
      const std::uint64_t before = state_digest(book);
      ASSERT_FALSE(book.apply_group(std::move(with_bad)).ok()) << "instant " << at;
      ASSERT_EQ(state_digest(book), before) << "instant " << at;
      // The same valid updates are built again at the same instant. Their success shows that the
      // bad one alone caused the refusal; with size 0 this is an empty group, which must apply
      // too.
      std::vector<MarketOperation> group;
      for (const Op& op : valid) group.emplace_back(op.build());
      const Status status = book.apply_group(std::move(group));
      ASSERT_TRUE(status.ok()) << "instant " << at << ": " << refusal(status.error()).second;
      ref = std::move(next);
      expect_same(book, ref);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tessmar::graph::book
