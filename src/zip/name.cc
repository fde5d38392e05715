/*
 * Resolves a member path under a base by pushing the segments of both onto one stack and joining
 * what remains with '/'. The base goes first, so a ".." in the path can climb through it, and a
 * ".." that meets an empty stack has left the archive. The join helpers put names together as
 * given and do no normalising.
 */
#include "zip/name.h"

#include <vector>

namespace tessmar::zip {
namespace {

// The stack holds views into the text passed in, so that text must outlive the stack. For "a/" the
// last turn starts at the end of the text and drops an empty segment.
void push_segments(std::string_view path, std::vector<std::string_view>& stack, bool& climbed_out) {
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view segment = path.substr(at, end - at);
    // Under the base "a/b", "../c" pops "b" and gives "a/c", while "../../.." fails at its third
    // segment.
    if (segment == "..") {
      if (stack.empty()) {
        climbed_out = true;
        return;
      }
      stack.pop_back();
    } else if (!segment.empty() && segment != ".") {
      stack.push_back(segment);
    }
    at = end + 1;
  }
}

// Whether a path is already normal: no empty, "." or ".." segment.
bool is_normal(std::string_view path) {
  if (path.empty()) return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view segment = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

Result<std::string> resolve_member_path(std::string_view base, std::string_view path) {
  // A path that is already normal is copied without building the stack; an empty one takes the
  // long way and comes out as "".
  if (base.empty() && is_normal(path)) return std::string(path);
  std::vector<std::string_view> stack;
  bool climbed_out = false;
  push_segments(base, stack, climbed_out);
  if (!climbed_out) push_segments(path, stack, climbed_out);
  if (climbed_out) {
    return Error(err::Parse{StaticText::from_static("zip member path"), 0,
                            "expected a path inside the archive, got " + std::string(path) + " under " +
                                std::string(base)});
  }
  std::string out;
  for (std::string_view segment : stack) {
    if (!out.empty()) out.push_back('/');
    out += segment;
  }
  return out;
}

std::string folder_key(std::string_view path) { return std::string(path) + "/"; }

std::string join_member_path(std::string_view folder, std::string_view segment) {
  if (folder.empty()) return std::string(segment);
  std::string out(folder);
  out.push_back('/');
  out += segment;
  return out;
}

}  // namespace tessmar::zip
