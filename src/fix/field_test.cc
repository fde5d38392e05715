#include "fix/field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/field.h"
#include "fix/catalog.h"

namespace tessmar::fix {
namespace {

TEST(FixCatalogTest, ParseTagTakesDigitsFromOneToTheLargestTag) {
  const struct {
    std::string_view text;
    std::optional<std::int32_t> tag;
  } cases[] = {
      {"1", 1},
      {"35", 35},
      {"0009", 9},
      {"2147483647", 2147483647},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE: a digit, but not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(catalog::parse_tag(c.text), c.tag) << c.text;
}

// A field whose entries are stored as given, without the value rules.
tessmar::Field with_entries(std::vector<std::pair<std::string, std::string>> entries) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString("f"), DataType(DataTypeTag::Int32), true, std::move(m));
}

TEST(FixFieldTest, RemoveCounterAnswersTheTagAndRemovesTheEntry) {
  tessmar::Field f = with_entries({{"FIX:counter", "268"}, {"FIX:tag", "269"}, {"comment", "c"}});
  ASSERT_TRUE(f.arrow_projection().ok());
  const auto removed = field::remove_counter(f);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 268);
  EXPECT_EQ(f.metadata().get_by_key("FIX:counter"), std::nullopt);
  EXPECT_EQ(f.metadata().get_by_key("FIX:tag"), "269");
  EXPECT_EQ(f.metadata().size(), 2u);
  EXPECT_FALSE(f.has_cached_projection());

  // Absent: nothing answered, nothing changed, the projection kept.
  ASSERT_TRUE(f.arrow_projection().ok());
  const auto again = field::remove_counter(f);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_TRUE(f.has_cached_projection());
}

TEST(FixFieldTest, RemoveCounterRefusesATextThatIsNoTagAndKeepsIt) {
  for (std::string_view stored : {"0", "-5", "2147483648", "", "12a", " 7"}) {
    tessmar::Field f = with_entries({{"FIX:counter", std::string(stored)}});
    const auto removed = field::remove_counter(f);
    ASSERT_FALSE(removed.ok()) << stored;
    EXPECT_EQ(removed.error().display(),
              R"(invalid metadata value for "FIX:counter": expected a FIX tag, a decimal integer from 1 to )"
              "2147483647, got " + quoted_form(stored));
    EXPECT_EQ(f.metadata().get_by_key("FIX:counter"), stored);
  }
}

TEST(FixFieldTest, InvalidValueErrorNamesTheNamespacedKey) {
  EXPECT_EQ(field::invalid_value_error(KnownScheme::Fix, "side", "a side", "x\"y").display(),
            R"(invalid metadata value for "FIX:side": expected a side, got "x\"y")");
}

}  // namespace
}  // namespace tessmar::fix
