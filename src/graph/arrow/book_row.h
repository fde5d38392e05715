// The row writer of book records: proves a record consistent with itself
// and answers its row value under the `book` root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "graph/book/order_book.h"
#include "scalar/scalar.h"

namespace tessmar::graph::arrow {

/// The live entries of a stream that passed their element check. Entries
/// never change once built, so one that passed passes again wherever a later
/// record holds it. Each is held while it is listed, so that no address
/// comes back for another entry; entries no record holds any more are let
/// go from time to time.
class CheckedEntries {
 public:
  bool contains(const fix::market::EventOperation* entry) const { return checked_.contains(entry); }
  void add(const std::shared_ptr<const fix::market::EventOperation>& entry);
  std::size_t size() const { return held_.size(); }

 private:
  std::unordered_set<const fix::market::EventOperation*> checked_;
  std::vector<std::shared_ptr<const fix::market::EventOperation>> held_;
  std::size_t sweep_at_ = 4096;
};

/// The checks a record passes before it becomes row `row`: its elements,
/// side labels, execution instants, row invariants, sides and own facts, in
/// that order; the first failure, its path rooted at "$[{row}]". With
/// `checked`, a live entry listed there skips its element check and one
/// that passes it is listed.
[[nodiscard]] Status check_book_row(const book::OrderBook& record, std::uint64_t row,
                                    CheckedEntries* checked = nullptr);

/// The row of the record numbered `row` in its stream (the 39 values of the
/// book struct), or the first check it fails, its path rooted at "$[{row}]".
[[nodiscard]] Result<Scalar> write_book_row(const book::OrderBook& record, std::uint64_t row);

}  // namespace tessmar::graph::arrow
