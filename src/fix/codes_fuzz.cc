// Code lookups under outside text (the first line is the spelling, the rest
// the code-set document): an answer is a slice of the document, and the
// quick reader of canonical entries answers what the scanner alone answers.
#include <algorithm>
#include <cctype>

#include "fix/codes.h"
#include "fuzz/fuzz.h"
#include "string/loose.h"

using namespace tessmar;

namespace {

// The lookup by the scanner alone: value, then name or alias, then note.
std::optional<std::string_view> scanned(std::string_view text, std::string_view spelling) {
  // An exact wire value beats names and notes, so the walk below runs only when no value equals
  // the spelling.
  if (const auto hit = fix::codes::code_by_value(text, spelling)) return hit->value;
  std::optional<std::string_view> named, noted;
  bool named_split = false, noted_split = false;
  // Ambiguity is judged by value, not by entry: two entries offering "1" leave the answer usable,
  // while "1" and then "2" mark it split.
  const auto offer = [](std::optional<std::string_view>& held, bool& split, std::string_view value) {
    if (!held) held = value;
    else if (*held != value) split = true;
  };
  fix::document::ReaderState state{text};
  while (true) {
    const auto next = fix::codes::next_array_entry(state);
    if (!next.ok() || !*next) break;
    const fix::codes::CodeEntry& entry = **next;
    if (fix::codes::code_answers(entry, spelling)) offer(named, named_split, entry.value);
    if (!entry.doc) continue;
    // The parentheses are sought in the decoded text, since the entry's doc is still escaped. The
    // note borrows from this local string, but what is kept is entry.value, a slice of the
    // document that outlives the iteration.
    const std::optional<std::string> doc = fix::codes::code_from_entry(entry).doc;
    const std::size_t open = doc->find('(');
    const std::size_t close = open == std::string::npos ? std::string::npos : doc->find(')', open + 1);
    if (close == std::string::npos) continue;
    std::string_view note = std::string_view(*doc).substr(open + 1, close - open - 1);
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.front()))) note.remove_prefix(1);
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.back()))) note.remove_suffix(1);
    // all_of is also true for an empty note, hence the separate emptiness test. A note of digits
    // alone, such as "(12)", gives no answer.
    const bool number = std::all_of(note.begin(), note.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!note.empty() && !number && string::names_match_loosely(note, spelling)) offer(noted, noted_split, entry.value);
  }
  // A split name does not end the lookup: an unsplit note may still answer.
  if (named && !named_split) return named;
  if (noted && !noted_split) return noted;
  return std::nullopt;
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_code_lookup) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t line = input.find('\n');
  // Without a newline the whole input becomes the spelling and the document is empty.
  const std::string_view spelling = input.substr(0, line);
  const std::string_view text = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  const std::optional<std::string_view> answer = fix::codes::resolve_code(text, spelling);
  if (answer) {
    // Compares addresses, not bytes: an equal text held outside the document would fail here.
    TESSMAR_FUZZ_CHECK(answer->data() >= text.data() && answer->data() + answer->size() <= text.data() + text.size());
  }
  const std::optional<std::string_view> reference = scanned(text, spelling);
  TESSMAR_FUZZ_CHECK(answer.has_value() == reference.has_value());
  TESSMAR_FUZZ_CHECK(!answer || *answer == *reference);
  return 0;
}
