/*
 * Checks that null spellings match trimmed and caseless, and that a raw frame splits into pairs
 * which then yield its message type. The second test passes split_frame's pairs on to frame_pairs,
 * and both borrow from one local string that must outlive them.
 */
#include "fix/codec/settings.h"

#include <gtest/gtest.h>

#include "fix/build/frame_test_support.h"

namespace tessmar::fix::codec {
namespace {

TEST(CodecSettingsTest, NullSpellingsAreTrimmedAndCaseless) {
  CodecSettings codec = CodecSettings::for_registry(testing::frame_dictionary());
  codec.null_values = {"null", "N/A"};
  struct Case {
    std::string_view value;
    bool null;
  };
  // The whole trimmed value must match, so "null x" fails, and "" fails because this list holds no
  // empty spelling.
  for (const Case& c : {Case{" NULL ", true}, Case{"\tnull\r\n", true}, Case{"n/a", true}, Case{"nul", false},
                        Case{"null x", false}, Case{"", false}}) {
    EXPECT_EQ(is_codec_null(codec, c.value), c.null) << c.value;
  }
  EXPECT_FALSE(is_codec_null(CodecSettings::for_registry(testing::frame_dictionary()), "null"));
}

TEST(CodecSettingsTest, FramesSplitIntoBorrowedPairsWithTheirType) {
  // The literal is broken after each \x01 because a hex escape would swallow following digits. Of
  // six pieces, the empty one is skipped and "junk" is malformed, leaving four pairs.
  const std::string bytes = "8=FIX.4.4\x01" "35=D\x01" "\x01" "junk\x01" "58=a=b\x01" "35=8";
  const SplitFrame split = split_frame(bytes);
  ASSERT_EQ(split.pairs.size(), 4u);
  EXPECT_EQ(split.pairs[2].key, "58");
  EXPECT_EQ(split.pairs[2].value, "a=b");
  EXPECT_EQ(split.malformed, (std::vector<std::string_view>{"junk"}));
  // Pairs borrow the caller's bytes.
  EXPECT_EQ(split.pairs[0].key.data(), bytes.data());

  auto registry = testing::frame_dictionary();
  const FramePairs pairs = frame_pairs(CodecSettings::for_registry(registry), split.pairs);
  // The later 35=8 does not replace the type the first 35 stated.
  EXPECT_EQ(pairs.msgtype, std::optional<std::string>("D"));
  EXPECT_EQ(pairs.definition, nullptr);  // the dictionary defines no messages
  EXPECT_EQ(pairs.pairs.size(), 4u);
  // The codec's fields for tags 8 and 385: the dictionary's, else its own.
  const CodecSettings codec = CodecSettings::for_registry(registry);
  EXPECT_EQ(codec.beginstring.name(), "BeginString");
  EXPECT_EQ(codec.direction.metadata().get_by_key("FIX:tag"), std::optional<std::string_view>("385"));
}

}  // namespace
}  // namespace tessmar::fix::codec
