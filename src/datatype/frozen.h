// A value that refuses change once it has been hashed, as the Python classes
// of data types and fields require: a hash handed out must stay true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "datatype/hash_sink.h"
#include "error/error.h"

namespace tessmar {

/// Holds a value with a `hash(HashSink&) const` feed. The first `hash()` call
/// caches the stable hash and freezes the value; change is then refused.
/// `copy()` is unfrozen and shares the value's children.
template <class T>
class HashFrozen {
 public:
  explicit HashFrozen(T value, StaticText class_name)
      : value_(std::move(value)), class_name_(class_name) {}

  const T& value() const { return value_; }
  bool frozen() const { return hash_.has_value(); }

  /// The stable hash; freezes the value.
  std::uint64_t hash() {
    if (!hash_) hash_ = stable_hash(value_);
    return *hash_;
  }

  /// The value to change, or null once it is frozen (the caller then refuses
  /// with `frozen_message()`).
  T* mutable_value() { return frozen() ? nullptr : &value_; }
  /// "a hashed DataType is frozen; copy it before mutation".
  std::string frozen_message() const {
    return "a hashed " + std::string(class_name_.view()) + " is frozen; copy it before mutation";
  }

  /// An unfrozen copy sharing the value's children.
  HashFrozen copy() const { return HashFrozen(value_, class_name_); }

 private:
  T value_;
  StaticText class_name_;
  std::optional<std::uint64_t> hash_;
};

}  // namespace tessmar
