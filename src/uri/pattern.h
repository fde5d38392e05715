// The glob language of paths: "/"-separated segments; "*", "?" and bracket
// classes inside a segment; a segment that is exactly "**" spans zero or more
// segments. No escape character; case-sensitive; characters are code points.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace tessmar::uri::pattern {

/// Whether one segment matches one segment pattern.
bool segment_match(std::string_view segment, std::string_view pattern);
/// Whether the path segments match the pattern segments, anchored at both ends.
bool segments_match(const std::vector<std::string_view>& path, const std::vector<std::string_view>& pattern);
/// Whether a path matches a pattern: a one-segment pattern matches the last
/// segment at any depth, any other pattern the whole path.
bool glob_match(std::string_view path, std::string_view pattern);

/// A pattern split into its non-empty pieces and compiled once, for the many
/// paths one listing tests; the answers are those of the functions above.
class CompiledGlob {
 public:
  explicit CompiledGlob(std::string_view pattern);
  /// The number of non-empty pieces.
  std::size_t pieces() const;
  /// `segments_match` of the path segments against this pattern.
  bool matches_segments(const std::vector<std::string_view>& path) const;
  /// `glob_match` of a path text against this pattern.
  bool matches_path(std::string_view path) const;
  /// Whether the pattern is "**" then one other piece, so that a path of at
  /// least one segment matches exactly when its last segment matches that
  /// piece (`last_piece_matches`).
  bool last_segment_decides() const;
  /// Whether a segment matches the last piece.
  bool last_piece_matches(std::string_view segment) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace tessmar::uri::pattern
