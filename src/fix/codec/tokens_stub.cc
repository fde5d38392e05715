/*
 * Cuts a line at one separator chosen for the whole line, SOH before "|" before a blank, keeping
 * the pieces that have a non-empty key before "=".
 */
#include "fix/codec/tokens.h"
namespace tessmar::fix::codec {
LineCut split_pairs(const text::TextRange& line) {
  LineCut cut;
  const std::string_view b = line.bytes();
  char sep = b.find('\x01') != std::string_view::npos ? '\x01' : (b.find('|') != std::string_view::npos ? '|' : ' ');
  std::size_t start = 0;
  while (start <= b.size()) {
    std::size_t end = b.find(sep, start);
    if (end == std::string_view::npos) end = b.size();
    std::size_t s = start;
    bool mark = false;
    if (s < end && b[s] == '#') { mark = true; ++s; }
    const std::size_t eq = b.find('=', s);
    // The search is not bounded by the piece, so an "=" past end belongs to a later one.
    if (eq != std::string_view::npos && eq < end && eq > s) {
      CapturedEntry e;
      e.key = line.subrange(s, eq).value();
      e.value = line.subrange(eq + 1, end).value();
      e.hash_mark = mark;
      // The offset is the piece's start, so it includes a leading "#".
      if (!cut.frame && (b.substr(s, eq - s) == "8" || b.substr(s, eq - s) == "35")) cut.frame = StubFrameStart{start};
      cut.tokens.push_back(e);
    }
    start = end + 1;
  }
  cut.separated = sep != ' ';
  return cut;
}
}
