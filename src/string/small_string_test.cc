#include "string/small_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessmar {
namespace {

// Equality must look at the text alone, whatever way each side holds it and
// whatever the object held before.
TEST(SmallString, EqualityIgnoresHowTheTextIsHeld) {
  const std::string long_text(40, 'x');
  SmallString reused("a much longer text that lives in a shared block");
  reused = SmallString("ab");  // was shared, now inline
  SmallString moved_into("abcdefghijklmnopqrstuvw");
  moved_into = SmallString("ab");
  SmallString source("ab");
  SmallString moved(std::move(source));
  const std::vector<std::pair<SmallString, SmallString>> equal = {
      {SmallString("ab"), SmallString::from_static("ab")},
      {SmallString::from_static("ab"), reused},
      {reused, moved_into},
      {moved, SmallString("ab")},
      {source, SmallString()},  // a moved-from text is empty
      {SmallString(long_text), SmallString(long_text)},
      {SmallString(""), SmallString::from_static("")},
  };
  for (const auto& [a, b] : equal) {
    EXPECT_TRUE(a == b) << a.view() << " vs " << b.view();
    EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  }
  const std::vector<std::pair<SmallString, SmallString>> unequal = {
      {SmallString("ab"), SmallString("abc")},
      {SmallString("ab"), SmallString("ac")},
      {SmallString("ab"), SmallString::from_static("a")},
      {SmallString(std::string("a\0b", 3)), SmallString("a")},
      {SmallString("abcdefghijklmnopqrstuvw"), SmallString("abcdefghijklmnopqrstuvx")},
  };
  for (const auto& [a, b] : unequal) EXPECT_FALSE(a == b) << a.view() << " vs " << b.view();
}

// Inline texts are built word by word from the text's own bytes: every
// length up to the inline limit must keep each byte where it was and zeros
// past it, whatever lies after the text in memory.
TEST(SmallString, InlineTextsOfEveryLengthKeepTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 24; ++i) bytes.push_back(static_cast<char>(i * 37 + 0x80 * (i % 2)));
  const std::string other_tail(bytes.size(), '\xFF');
  for (std::size_t n = 0; n <= SmallString::kInlineCapacity; ++n) {
    SCOPED_TRACE(n);
    std::string first = bytes.substr(0, n) + std::string(8, 'A');
    std::string second = bytes.substr(0, n) + other_tail;
    const SmallString a(std::string_view(first.data(), n));
    const SmallString b(std::string_view(second.data(), n));
    EXPECT_TRUE(a.is_inline());
    EXPECT_EQ(a.view(), bytes.substr(0, n));
    EXPECT_TRUE(a == b);
    if (n > 0) {
      second[n - 1] = static_cast<char>(second[n - 1] ^ 1);
      EXPECT_FALSE(a == SmallString(std::string_view(second.data(), n)));
    }
  }
}

}  // namespace
}  // namespace tessmar
