#include "serie/scalar_iter.h"

#include <utility>

#include "error/internal_fault.h"

namespace tessmar {

ScalarIter::ScalarIter(const Scalar& value) : value_(&value) {
  if (const ScalarList* items = value.items()) {
    state_ = State::Run;
    end_ = items->size();
  } else if (const ScalarPairs* pairs = value.entries()) {
    state_ = State::Pairs;
    end_ = pairs->size();
  } else if (const ScalarFields* fields = value.fields()) {
    state_ = State::Members;
    end_ = fields->size();
  }
}

ScalarIter::ScalarIter(Serie column) : state_(State::Column), column_(std::move(column)) { end_ = column_.len(); }

const Scalar* ScalarIter::next() {
  if (next_ >= end_) return nullptr;
  const std::uint64_t at = next_++;
  switch (state_) {
    case State::Run:
      return &(*value_->items())[at];
    case State::Pairs:
      return &(*value_->entries())[at].first;
    case State::Members:
      return &(*value_->fields())[at].second;
    case State::Column: {
      Result<Scalar> row = column_.get(at);
      if (!row.ok()) internal_fault(fault::kStoredRow);
      row_ = std::move(*row);
      return &row_;
    }
    case State::Empty:
      break;
  }
  return nullptr;
}

}  // namespace tessmar
