/*
 * Checks ranges, page sharing, text repair, the JSON search and the offset error through their
 * public functions. Refusals are compared by their full displayed text, so a change of wording
 * fails here as well as a change of bounds. Repair is tested twice, against a short hand-written
 * table and against expected results supplied by the Python oracle.
 */
#include "text/bytes.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fuzz/python_oracle.h"

namespace tessmar::text {
namespace {

std::string failure(const Result<TextRange>& r) { return r.ok() ? "ok" : r.error().display(); }

TEST(TextRange, InPageChecksBoundsThenWidth) {
  const TextPageRef page = TextPage::make("abcdef");
  struct Case {
    std::uint64_t start, end;
    std::string_view answer;  // the bytes, or the refusal
  };
  const Case cases[] = {
      {0, 6, "abcdef"},
      {6, 6, ""},
      {2, 4, "cd"},
      {0, 7, "invalid record value at $.body: expected a range inside a page of 6 bytes, got 0..7"},
      {5, 3, "invalid record value at $.body: expected a range inside a page of 6 bytes, got 5..3"},
  };
  for (const Case& c : cases) {
    Result<TextRange> r = TextRange::in_page(page, c.start, c.end);
    // A success yields its bytes and a refusal its message, so one comparison also catches a case
    // that succeeds where it should fail.
    EXPECT_EQ(r.ok() ? std::string(r->bytes()) : failure(r), c.answer);
  }
  // Empty ranges hold no page, whatever page they were cut from.
  Result<TextRange> empty = TextRange::in_page(page, 6, 6);
  EXPECT_FALSE(empty->page());
  EXPECT_EQ(empty->start(), 0u);
  // No page is one of no bytes.
  EXPECT_TRUE(TextRange::in_page(TextPageRef(), 0, 0)->empty());
  EXPECT_EQ(failure(TextRange::in_page(TextPageRef(), 0, 1)),
            "invalid record value at $.body: expected a range inside a page of 0 bytes, got 0..1");
}

TEST(TextRange, OffsetsPastThirtyTwoBits) {
  const std::uint64_t big = (std::uint64_t{1} << 32) + 10;
  // Only three bytes exist behind the stated length, so the checks below look at acceptance and
  // refusals and leave the bytes unread.
  const TextPageRef page = TextPage::with_stated_length_for_testing("abc", big);
  // 4294967295 is the greatest end a range can have; the next line goes one further and is
  // refused.
  EXPECT_TRUE(TextRange::in_page(page, 1, (std::uint64_t{1} << 32) - 1).ok());
  EXPECT_EQ(failure(TextRange::in_page(page, 1, std::uint64_t{1} << 32)),
            "invalid record value at $.body: expected a range addressable in 32 bits, got 1..4294967296");
  // Not the empty range: the offset itself is out of reach.
  EXPECT_EQ(failure(TextRange::in_page(page, std::uint64_t{1} << 32, std::uint64_t{1} << 32)),
            "invalid record value at $.body: expected a range addressable in 32 bits, got 4294967296..4294967296");
}

TEST(TextRange, SubrangesAndOrder) {
  // The range starts at 1 rather than 0, so that mixing up offsets of the range with offsets of
  // the page would show.
  const TextRange r = *TextRange::in_page(TextPage::make("xabcx"), 1, 4);
  EXPECT_EQ(*r.subrange(0, 3), r);
  EXPECT_EQ(r.subrange(0, 3)->page(), r.page());
  EXPECT_TRUE(r.subrange(3, 3)->empty());
  EXPECT_FALSE(r.subrange(3, 3)->page());
  EXPECT_EQ(r.subrange(1, 2)->bytes(), "b");
  EXPECT_EQ(failure(r.subrange(2, 1)), "invalid record value at $.body: expected a range inside 3 bytes, got 2..1");
  EXPECT_TRUE(TextRange().subrange(0, 0)->empty());
  EXPECT_EQ(failure(TextRange().subrange(0, 1)),
            "invalid record value at $.body: expected a range inside 0 bytes, got 0..1");

  // Dropping a prefix in place answers the subrange after it.
  for (std::uint64_t n = 0; n <= 4; ++n) {
    TextRange dropped = r;
    dropped.drop_prefix(n);
    // At n = 4 the prefix is longer than the three bytes. subrange(4, 3) would be refused, while
    // drop_prefix empties the range, so the expected value is written as the empty range.
    const TextRange cut = n <= r.size() ? *r.subrange(n, r.size()) : TextRange();
    EXPECT_EQ(dropped, cut) << n;
    // Equality of ranges compares bytes alone, so the page and the start need checks of their own.
    // At n = 3 both sides must have let go of the page and gone back to start 0.
    EXPECT_EQ(dropped.page(), cut.page()) << n;
    EXPECT_EQ(dropped.start(), cut.start()) << n;
  }

  auto range = [](std::string_view s) { return *bytes::shared_line(s); };
  EXPECT_LT(range("ab"), range("abc"));
  EXPECT_LT(range("abc"), range("abd"));
  EXPECT_LT(TextRange(), range("a"));
  EXPECT_EQ(TextRange(), TextRange());
  // Bytes compare unsigned: 0xFF is 255 and sorts after 'z' at 122, where a signed char would put
  // it first.
  EXPECT_LT(range("z"), range("\xFF"));
  EXPECT_EQ(range("abc"), r);  // equal bytes of different pages
}

TEST(TextRange, PagesAreSharedAndReleased) {
  TextPageRef page = TextPage::make("abc");
  EXPECT_TRUE(page->held_alone());
  {
    const TextRange r = *TextRange::in_page(page, 0, 2);
    const TextRange copy = r;  // NOLINT(performance-unnecessary-copy-initialization)
    // The page now has three holders: page, r and copy. Leaving the block drops two of them, and
    // the count is back to one.
    EXPECT_FALSE(page->held_alone());
    EXPECT_EQ(copy.bytes(), "ab");
  }
  EXPECT_TRUE(page->held_alone());
}

TEST(TextRange, IntoTextKeepsValidTextAndRepairsTheRest) {
  const TextRange valid = *bytes::shared_line("caf\xC3\xA9");
  // into_text consumes the range it is called on, so it gets a copy and valid stays usable for the
  // page comparison below.
  auto [same, none] = *TextRange(valid).into_text();
  EXPECT_EQ(same.page(), valid.page());
  EXPECT_EQ(none, 0u);
  auto [empty, zero] = *TextRange().into_text();
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(zero, 0u);
  struct Case {
    std::string_view input, text;
    std::uint64_t count;
  };
  // The count is of input bytes decoded, not of bytes written: 0x80 grows to three bytes yet
  // counts as one, and the cut-off sequence E2 82 is read as two separate characters and counts
  // two. The literal "\xE9" "b" is split because b would otherwise be taken as another hex digit.
  const Case cases[] = {
      {"a\xE9" "b", "a\xC3\xA9" "b", 1},
      {"\x80", "\xE2\x82\xAC", 1},
      {"\x81", "\xEF\xBF\xBD", 1},
      {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A", 2},
  };
  for (const Case& c : cases) {
    auto [text, count] = TextRange(*bytes::shared_line(c.input)).into_text().value();
    EXPECT_EQ(text.bytes(), c.text);
    EXPECT_EQ(count, c.count);
  }
}

// Random bytes repaired as Python decodes them with a windows-1252 handler.
TEST(TextRange, RepairAgreesWithPython) {
  std::size_t cases = 0;
  for (const std::string& line : fuzz::python_oracle_lines("repair 2000 68")) {
    std::istringstream in(line);
    std::string input_hex, text_hex;
    std::uint64_t count = 0;
    in >> input_hex >> text_hex >> count;
    const std::string input = fuzz::unhex(input_hex);
    auto [text, decoded] = TextRange(*bytes::shared_line(input)).into_text().value();
    EXPECT_EQ(text.bytes(), fuzz::unhex(text_hex)) << input_hex;
    EXPECT_EQ(decoded, count) << input_hex;
    ++cases;
  }
  // Without this total, an oracle that returned no lines would let the test pass with nothing
  // compared.
  EXPECT_EQ(cases, 2000u);
}

TEST(FindJsonStart, CommitsToTheFirstPlausibleBracket) {
  using Span = std::optional<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::string_view line;
    Span span;
  };
  // In the first case the brackets inside the string "}{" do not touch the depth, so the span runs
  // from 7 to the outer brace, ending at 28. In the third, '[' is followed by 1 rather than '{',
  // so the search moves on to the brace at 4. The escaped quote in the seventh keeps its first '}'
  // inside the string.
  const Case cases[] = {
      {R"(prefix {"a": "}{", "b": [1]} tail)", Span{{7, 28}}},
      {R"(k=v {"a": 1})", std::nullopt},
      {R"([1] {"a": 1})", Span{{4, 12}}},
      {R"([ {"a": 1}])", Span{{0, 11}}},
      {R"({"a": 1)", std::nullopt},
      {R"({"a": [1}})", Span{{0, 10}}},  // one depth for both bracket kinds
      {R"({"a\"}": 1})", Span{{0, 11}}},
      {"{ ", std::nullopt},
      {"none", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes::find_json_start(c.line), c.span) << c.line;
}

TEST(InvalidValueAt, ReadsTheOffset) {
  EXPECT_EQ(invalid_value_at("$.a", 12, "a closing brace").display(),
            "invalid record value at $.a: expected a closing brace, at byte 12 of the value");
}

}  // namespace
}  // namespace tessmar::text
