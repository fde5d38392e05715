// A small builder of market operations for the book tests: prices and sizes
// in whole units, an order's lifecycle named by its cross code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "fix/market/decimal.h"
#include "graph/book/order_book.h"
#include "graph/element/element.h"
#include "idmap/idmap.h"

namespace tessmar::graph::book::testing {

inline constexpr std::uint8_t kBuy = 1;
inline constexpr std::uint8_t kSell = 2;
inline constexpr std::uint8_t kSshort = 5;
inline constexpr std::uint8_t kCross = 8;

/// Whole units at scale 18.
inline Fixed18 units(std::int64_t n) { return static_cast<Fixed18>(n) * fix::market::kDecimal18One; }
/// A decimal text at scale 18.
inline Fixed18 dec(std::string_view text) { return fix::market::parse_decimal(text).value(); }

/// Builds one operation; `build` finalizes its digest and identities.
class Op {
 public:
  explicit Op(std::string_view cross, OperationKind kind = OperationKind::Order) {
    op_.kind = kind;
    op_.event.set_crosscode(SmallString(cross));
    op_.event.state = SmallString("20NEW");
    op_.event.side = kBuy;
  }
  Op& side(std::uint8_t code) { return op_.event.side = code, *this; }
  Op& bid() { return side(kBuy); }
  Op& ask() { return side(kSell); }
  Op& price(Fixed18 value) { return op_.event.price = value, *this; }
  Op& no_price() { return op_.event.price.reset(), *this; }
  Op& qty(Fixed18 value) { return op_.event.quantity = value, *this; }
  Op& at(std::int64_t currunix) { return op_.event.currunix = currunix, *this; }
  Op& seq(std::uint64_t n) { return op_.event.seqnum = n, *this; }
  Op& state(std::string_view code) { return op_.event.state = SmallString(code), *this; }
  Op& ticker(std::string_view text) { return op_.event.ticker = SmallString(text), *this; }
  Op& expires(std::int64_t at) { return op_.event.exprtime = at, *this; }
  Op& snap(std::int64_t at) { return op_.event.snapunix = at, *this; }
  Op& crea(std::int64_t at) { return op_.event.creaunix = at, *this; }
  Op& currency(std::string_view code) { return op_.event.currency = SmallString(code), *this; }
  Op& altid(std::string_view key, std::string_view value) {
    EXPECT_TRUE(idmap::check_key(op_.event.altids, key, value).value());
    return *this;
  }
  Op& entry_id(std::string_view id) { return altid("MDENTRYID", id); }
  Op& ref_id(std::string_view id) { return altid("MDENTRYREFID", id); }
  Op& order_id(std::string_view id) { return altid("ORDERID", id); }
  Op& scope(std::string_view text) { return book().bookscope = SmallString(text), *this; }
  Op& pos(std::uint32_t n) { return book().mdentrypositionno = n, *this; }
  Op& action(UpdateAction a) { return book().mdupdateaction = a, *this; }
  /// The book part's price and size, and the event's price and quantity.
  Op& px(Fixed18 value) {
    book().mdentrypx = value;
    return price(value);
  }
  Op& size(Fixed18 value) {
    book().mdentrysize = value;
    return qty(value);
  }
  /// A resting entry: a price and a size, both stated in the book part.
  Op& level(std::int64_t price_units, std::int64_t size_units) { return px(units(price_units)).size(units(size_units)); }

  EventOperation build() const {
    EventOperation out;
    out.event = op_.event;
    out.kind = op_.kind;
    if (book_) out.book = std::make_shared<const BookEntry>(*book_);
    graph::element::element_fields(out);
    return out;
  }
  operator EventOperation() const { return build(); }  // NOLINT
  operator MarketOperation() const { return MarketOperation(build()); }  // NOLINT

 private:
  BookEntry& book() {
    if (!book_) book_.emplace();
    return *book_;
  }
  EventOperation op_;
  std::optional<BookEntry> book_;
};

/// An empty book of a symbol at an instant.
inline OrderBook open_book(std::string_view ticker = "XYZ", std::int64_t at = 0) {
  return OrderBook::open(ticker, at).value();
}

/// The path and reason of an invalid-record error.
inline std::pair<std::string, std::string> refusal(const Error& error) {
  const auto* record = error.as<err::InvalidRecord>();
  if (!record) return {"<not an invalid record>", ""};
  return {record->path, record->reason};
}

/// The prices of a side's levels, best first, in whole units.
inline std::vector<std::int64_t> level_prices(const BookSide& side) {
  std::vector<std::int64_t> out;
  for (const auto& [key, level] : side.levels()) {
    out.push_back(static_cast<std::int64_t>(key.price / fix::market::kDecimal18One));
  }
  return out;
}

/// The cross codes of a side's live entries, best level first.
inline std::vector<std::string> live_codes(const BookSide& side) {
  std::vector<std::string> out;
  side.for_each_live([&out](const LiveEntry& entry) { out.push_back(entry->event.crosscode.str()); });
  return out;
}

}  // namespace tessmar::graph::book::testing
