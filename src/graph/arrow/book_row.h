// The row writer of book records: proves a record consistent with itself
// and answers its row value under the `book` root.
#pragma once

#include <cstdint>

#include "error/error.h"
#include "graph/book/order_book.h"
#include "scalar/scalar.h"

namespace tessmar::graph::arrow {

/// The row of the record numbered `row` in its stream (the 39 values of the
/// book struct), or the first check it fails, its path rooted at "$[{row}]".
[[nodiscard]] Result<Scalar> write_book_row(const book::OrderBook& record, std::uint64_t row);

}  // namespace tessmar::graph::arrow
