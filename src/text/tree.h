// Trees of labelled nodes drawn as text, one node per line with box-drawing branches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessmar::text::display {

/// One node of a displayed tree: the text of its line and its children in order.
struct Tree {
  /// Written as it stands; a line break inside it gets no prefix after it.
  std::string label;
  std::vector<Tree> children;
};

/// Appends a line for every descendant of `node`, depth first: a line break,
/// `prefix`, "├─ " ("└─ " for a last child) and the label. Deeper lines continue
/// with "│  " under a non-last child and three blanks under a last one. The
/// node's own label is not written.
void write_tree(const Tree& node, std::string& out, std::string_view prefix);

/// The root's label, then the lines of `write_tree` with an empty prefix; no
/// final line break.
std::string tree_text(const Tree& root);

}  // namespace tessmar::text::display
