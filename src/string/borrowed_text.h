// A text that is a slice of some input when it could stay one, or an owned
// copy when it had to be rebuilt.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tessmar::string {

/// A borrowed slice of an input, or an owned text built from it.
class BorrowedOrOwned {
 public:
  BorrowedOrOwned() = default;
  explicit BorrowedOrOwned(std::string_view borrowed) : borrowed_(borrowed) {}
  explicit BorrowedOrOwned(std::string owned) : owned_(std::move(owned)), is_owned_(true) {}

  /// The text; a borrowed one lives as long as the input it was cut from.
  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }
  /// Whether the text is a slice of the input (nothing was built).
  bool is_borrowed() const { return !is_owned_; }
  /// The text as an owned string.
  std::string into_string() && { return is_owned_ ? std::move(owned_) : std::string(borrowed_); }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool is_owned_ = false;
};

}  // namespace tessmar::string
