// Walks the items of one value without regard to how they are stored.
#pragma once

#include <cstdint>
#include <memory>

#include "scalar/scalar.h"
#include "serie/serie.h"

namespace tessmar {

/// The items of one `Scalar`: the items of a sequence kind, the keys of a
/// map kind in entry order, the member values of a struct in name order, or
/// the rows of a typed column; nothing for every other kind. The walked value
/// must outlive the iterator; a column is held by a shared copy.
class ScalarIter {
 public:
  /// The items of the value by its kind.
  explicit ScalarIter(const Scalar& value);
  /// The rows 0 to `len` - 1 of a column.
  explicit ScalarIter(Serie column);

  /// The next item, or null at the end. The pointer stays valid until the
  /// next call (a column's row is held by the iterator). A column row that
  /// fails to read is the internal fault of a stored row.
  const Scalar* next();

 private:
  enum class State : std::uint8_t { Empty, Run, Pairs, Members, Column };
  State state_ = State::Empty;
  const Scalar* value_ = nullptr;
  std::uint64_t next_ = 0;
  std::uint64_t end_ = 0;
  Serie column_;
  Scalar row_;
};

}  // namespace tessmar
