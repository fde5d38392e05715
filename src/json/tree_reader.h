// What every reader of a document tree shares: its errors, placed at the
// offending value, and the nesting bound that keeps its recursion finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::json {

class Node;
struct Integer;

/// "`text`": how messages quote a key or a name.
std::string ticked(std::string_view text);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

/// The base of the wire readers over a document tree. Errors are of the JSON
/// kind, at the line and column of the value in the text the tree was read
/// from, or without a position when there is no text.
class TreeReader {
 public:
  /// The bound on nested reads: the JSON reader's own, since a tree built
  /// elsewhere may be deeper than any text it accepts.
  static constexpr std::uint32_t kMaxNesting = 128;

  explicit TreeReader(std::string_view text) : text_(text) {}

  /// The text the tree was read from, or empty.
  std::string_view source() const { return text_; }

  Error fail(const Node& at, std::string message) const;
  /// "invalid type: {found}, expected {expected}".
  Error invalid_type(const Node& at, std::string_view expected) const;
  /// "invalid value: integer `{v}`, expected {expected}".
  Error invalid_integer(const Node& at, const Integer& v, std::string_view expected) const;
  /// "invalid length {n}, expected {expected}".
  Error invalid_length(const Node& at, std::size_t n, std::string_view expected) const;
  /// A core error keeps its display text and takes the position of the value.
  Error core(const Node& at, const Error& error) const;

  /// One more level of nesting for as long as it lives.
  class Nesting {
   public:
    explicit Nesting(const TreeReader& reader) : reader_(reader) { ++reader_.depth_; }
    ~Nesting() { --reader_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    /// Past the bound: the read fails with "recursion limit exceeded".
    bool too_deep() const { return reader_.depth_ > kMaxNesting; }
    /// Whether this is the read of the whole document, not of a part of it.
    bool outermost() const { return reader_.depth_ == 1; }

   private:
    const TreeReader& reader_;
  };

 private:
  std::string_view text_;
  mutable std::uint32_t depth_ = 0;
};

}  // namespace tessmar::json
