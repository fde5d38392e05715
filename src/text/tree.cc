#include "text/tree.h"

#include <cstddef>

namespace tessmar::text::display {

namespace {

constexpr std::string_view kTee = "\xE2\x94\x9C\xE2\x94\x80 ";     // "├─ "
constexpr std::string_view kCorner = "\xE2\x94\x94\xE2\x94\x80 ";  // "└─ "
constexpr std::string_view kBar = "\xE2\x94\x82  ";                // "│  "
constexpr std::string_view kBlank = "   ";

}  // namespace

void write_tree(const Tree& node, std::string& out, std::string_view prefix) {
  // An explicit stack instead of recursion, so a deep tree costs heap, not call
  // stack; one prefix text grows and shrinks with the depth.
  struct Frame {
    const Tree* node;
    std::size_t next;          // the child to write next
    std::size_t prefix_size;   // the prefix length of this node's children
  };
  std::string line_prefix(prefix);
  std::vector<Frame> stack;
  stack.push_back({&node, 0, line_prefix.size()});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const Tree& child = frame.node->children[frame.next++];
    const bool last = frame.next == frame.node->children.size();
    line_prefix.resize(frame.prefix_size);
    out += '\n';
    out += line_prefix;
    out += last ? kCorner : kTee;
    out += child.label;
    if (child.children.empty()) continue;
    line_prefix += last ? kBlank : kBar;
    stack.push_back({&child, 0, line_prefix.size()});
  }
}

std::string tree_text(const Tree& root) {
  std::string out = root.label;
  write_tree(root, out, {});
  return out;
}

}  // namespace tessmar::text::display
