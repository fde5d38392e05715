// A value or an `ArrowRecordError`: the answer of materialisation and cast
// operations, which fail with record errors rather than core errors.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/arrow_record_error.h"

namespace tessmar {

/// A value or an `ArrowRecordError`; `TM_TRY` and `TM_ASSIGN_OR_RETURN` pass the error on.
template <class T>
class [[nodiscard]] RecordResult {
 public:
  RecordResult(const T& value) : repr_(std::in_place_index<0>, value) {}  // NOLINT
  RecordResult(T&& value) : repr_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  RecordResult(ArrowRecordError error) : repr_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return repr_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(repr_); }
  const T& value() const& { return std::get<0>(repr_); }
  T&& value() && { return std::get<0>(std::move(repr_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ArrowRecordError& error() const& { return std::get<1>(repr_); }
  ArrowRecordError&& error() && { return std::get<1>(std::move(repr_)); }

 private:
  std::variant<T, ArrowRecordError> repr_;
};

/// Success or an `ArrowRecordError`.
template <>
class [[nodiscard]] RecordResult<void> {
 public:
  RecordResult() = default;
  RecordResult(ArrowRecordError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const ArrowRecordError& error() const& { return *error_; }
  ArrowRecordError&& error() && { return std::move(*error_); }

 private:
  std::optional<ArrowRecordError> error_;
};

using RecordStatus = RecordResult<void>;

}  // namespace tessmar
