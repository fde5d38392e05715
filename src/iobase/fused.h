// Stepping a fallible iterator so that it stays ended: after its end or its
// first error it is released and every later step answers the end, so a
// walk never yields past a failure and holds nothing once done.
#pragma once

#include <memory>
#include <optional>

#include "error/error.h"

namespace tessmar::iobase {

/// An iterator whose steps may fail: the next item, none at the end, or an
/// error.
template <class T>
class FallibleIterator {
 public:
  virtual ~FallibleIterator() = default;
  virtual Result<std::optional<T>> next() = 0;
};

/// The next item of the iterator `state` holds, if any: at its end or on
/// its error the iterator is released, and later steps answer the end.
template <class Iterator>
auto fused_next(std::unique_ptr<Iterator>& state) -> decltype(state->next()) {
  using Item = typename decltype(state->next())::value_type;
  if (!state) return Item();
  auto item = state->next();
  if (!item.ok() || !item->has_value()) state.reset();
  return item;
}

}  // namespace tessmar::iobase
