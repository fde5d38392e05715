/*
 * Places byte ranges on reference-counted pages and handles what the inline code in the header
 * leaves over: refusals, sub-ranges, UTF-8 repair and the search for JSON inside a line. The
 * header's in_page accepts the ordinary case itself and passes the rest to checked_in_page, which
 * chooses between an error, the empty range and a range holding a reference. The other builders
 * here get their non-empty ranges from in_page, so page bounds and the 32-bit limit hold for them
 * too.
 */
#include "text/bytes.h"

#include "charset/single_byte.h"
#include "unicode/unicode.h"

namespace tessmar::text {

namespace {

constexpr std::uint64_t kAddressable = std::uint64_t{1} << 32;

std::string span_text(std::uint64_t start, std::uint64_t end) {
  return std::to_string(start) + ".." + std::to_string(end);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void TextPageRef::destroy(TextPage* page) { delete page; }

TextPageRef TextPage::make(std::string bytes) {
  const std::uint64_t length = bytes.size();
  // The length is read before this statement because the order of argument evaluation would not
  // protect it from the move. A new page starts with a count of one, which the reference adopts
  // without adding to it.
  return TextPageRef(new TextPage(std::move(bytes), length));
}

TextPageRef TextPage::with_stated_length_for_testing(std::string bytes, std::uint64_t stated) {
  return TextPageRef(new TextPage(std::move(bytes), stated));
}

Result<TextRange> TextRange::checked_in_page(const TextPageRef& page, std::uint64_t start, std::uint64_t end) {
  // A null page counts as zero bytes: 0..0 becomes the empty range and 0..1 is refused.
  const std::uint64_t length = page ? page->length() : 0;
  if (end < start || end > length) {
    return Error(err::InvalidRecord{"$.body", "expected a range inside a page of " + std::to_string(length) +
                                                  " bytes, got " + span_text(start, end)});
  }
  // Must come before the empty test, or 4294967296..4294967296 in a longer page would pass as the
  // empty range.
  if (start >= kAddressable || end >= kAddressable) {
    return Error(err::InvalidRecord{"$.body", "expected a range addressable in 32 bits, got " + span_text(start, end)});
  }
  if (start == end) return TextRange();
  return TextRange(page, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
}

Result<TextRange> TextRange::subrange(std::uint64_t start, std::uint64_t end) const {
  if (end < start || end > size()) {
    return Error(err::InvalidRecord{"$.body", "expected a range inside " + std::to_string(size()) + " bytes, got " +
                                                  span_text(start, end)});
  }
  if (!page_) return TextRange();
  // The sums are 64 bits wide, so they cannot wrap at 32. For the range 1..4 of "xabcx",
  // subrange(1, 2) becomes 2..3 of the page, "b".
  return in_page(page_, start_ + start, start_ + end);
}

Result<std::pair<TextRange, std::uint64_t>> TextRange::into_text() && {
  const std::string_view view = bytes();
  if (unicode::is_valid_utf8(view)) return std::pair{std::move(*this), std::uint64_t{0}};
  std::string repaired;
  repaired.reserve(view.size() + view.size() / 2);
  // The view reads the page this range holds, so the repair has to finish before the range is
  // reset.
  const std::size_t decoded = charset::single_byte::repair_utf8_lossy(view, repaired);
  *this = TextRange();
  const std::uint64_t length = repaired.size();
  TM_ASSIGN_OR_RETURN(TextRange range, in_page(TextPage::make(std::move(repaired)), 0, length));
  return std::pair{std::move(range), std::uint64_t{decoded}};
}

namespace bytes {

Result<std::vector<std::optional<TextRange>>> span_ranges(const TextPageRef& page, const PageSpans& spans) {
  std::vector<std::optional<TextRange>> ranges(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!spans.present(i)) continue;
    TM_ASSIGN_OR_RETURN(ranges[i], TextRange::in_page(page, spans.start(i), spans.end(i)));
  }
  return ranges;
}

Result<TextRange> shared_line(std::string_view bytes) {
  if (bytes.empty()) return TextRange();
  if (bytes.size() >= kAddressable) {
    return Error(err::InvalidRecord{"$.body", "expected a range addressable in 32 bits, got " +
                                                  span_text(0, bytes.size())});
  }
  return TextRange::in_page(TextPage::make(std::string(bytes)), 0, bytes.size());
}

std::optional<std::pair<std::size_t, std::size_t>> find_json_start(std::string_view line) {
  std::size_t candidate = 0;
  for (;; ++candidate) {
    candidate = line.find_first_of("{[", candidate);
    if (candidate == std::string_view::npos) return std::nullopt;
    std::size_t next = candidate + 1;
    while (next < line.size() && is_json_space(line[next])) ++next;
    if (next >= line.size()) continue;
    const char wanted = line[candidate] == '[' ? '{' : '"';
    if (line[next] == wanted) break;
  }
  // A key/value line: its brackets are values, not a payload.
  if (line.substr(0, candidate).find('=') != std::string_view::npos) return std::nullopt;
  // Both bracket kinds share one depth: {"a": [1}} counts 1, 2, 1, 0 and ends at 10.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = candidate; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not close the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return std::pair{candidate, i + 1};
    }
  }
  return std::nullopt;
}

}  // namespace bytes

Error invalid_value_at(std::string_view path, std::uint64_t offset, std::string_view message) {
  std::string reason = "expected ";
  reason += message;
  reason += ", at byte ";
  reason += std::to_string(offset);
  reason += " of the value";
  return err::InvalidRecord{std::string(path), std::move(reason)};
}

}  // namespace tessmar::text
