/*
 * Exercises the readers and writers of FIX metadata held on a field: the tag parser, counter
 * removal, the typed lists read from decoded JSON, the name check and the JSON list writers. Tests
 * of stored text put it on a field through with_entries and then call the function under test, so
 * malformed values reach it as they stand. Tests of decoded documents go from JSON text through
 * json_value to parse_tags_and_names. Refusals are compared by their full wording, so a change to
 * an error text must be made here as well.
 */
#include "fix/field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/field.h"
#include "fix/catalog.h"
#include "json/document.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
namespace {

// The range ends are tested from both sides: 2147483647 is the largest int32 and passes,
// 2147483648 is refused rather than wrapped. Leading zeros are dropped, so "0009" reads as 9,
// while "000" is still zero and therefore no tag. Signs, spaces and exponents are refused, since
// nothing but ASCII digits may appear.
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
  // The text is streamed into the failure message because the table rows have no other label.
  for (const auto& c : cases) EXPECT_EQ(catalog::parse_tag(c.text), c.tag) << c.text;
}

// A field whose entries are stored as given, without the value rules.
tessmar::Field with_entries(std::vector<std::pair<std::string, std::string>> entries) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString("f"), DataType(DataTypeTag::Int32), true, std::move(m));
}

// The projection is built before each removal so that its cached flag shows whether the field was
// changed. Removing an entry must drop the cache, or the projection would go on stating a counter
// the field no longer has.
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

// A refusal must leave the entry in place: the caller gets the error and can still read the text
// that caused it. Zero, a sign, a leading space, trailing letters and an empty text are refused
// here, just as the tag parser refuses them.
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

// The caller passes the bare key "side"; the scheme supplies the "FIX:" prefix. The quote inside
// the value is escaped in the message.
TEST(FixFieldTest, InvalidValueErrorNamesTheNamespacedKey) {
  EXPECT_EQ(field::invalid_value_error(KnownScheme::Fix, "side", "a side", "x\"y").display(),
            R"(invalid metadata value for "FIX:side": expected a side, got "x\"y")");
}

// A text that does not decode fails the test but yields a default Scalar, so the caller goes on
// instead of reading an absent value.
Scalar json_value(std::string_view text) {
  Result<Scalar> value = json::decode_with_limits(text, {});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Scalar();
}

// One parser serves each document kind and fills the list that belongs to it: tags, names or
// entries. The refusals then pin the target and the reason for wrong shapes, repeats and bad
// elements.
TEST(FixFieldTest, DecodedDocumentsReadIntoTheirTypedLists) {
  using document::DocumentKind;
  const auto tags = field::parse_tags_and_names(DocumentKind::Tags, json_value("[35,8,2147483647]"));
  ASSERT_TRUE(tags.ok()) << tags.error().display();
  EXPECT_EQ(tags->tags, (std::vector<std::int32_t>{35, 8, 2147483647}));
  const auto names = field::parse_tags_and_names(DocumentKind::Names, json_value(R"(["Px","Last Px"])"));
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->names, (std::vector<std::string>{"Px", "Last Px"}));
  // An object without keys still counts as an entry, hence two entries from [{"plan":"p"},{}].
  const auto plans = field::parse_tags_and_names(DocumentKind::Replacements, json_value(R"([{"plan":"p"},{}])"));
  ASSERT_TRUE(plans.ok());
  EXPECT_EQ(plans->entries.size(), 2u);
  // Indexes 0 to 4 each answer a document kind, and an empty array is valid for each of them.
  for (std::uint64_t index = 0; index < 5; ++index) {
    const auto empty = field::parse_tags_and_names(*document::kind_from_index(index), json_value("[]"));
    ASSERT_TRUE(empty.ok()) << index;
    EXPECT_TRUE(empty->entries.empty() && empty->names.empty() && empty->tags.empty());
  }
  const struct {
    DocumentKind kind;
    std::string_view json;
    std::string_view target;
    std::string_view reason;
  } refusals[] = {
      {DocumentKind::Tags, R"({"a":1})", "fix tags", "expected an array of tags, got struct"},
      {DocumentKind::Names, "7", "fix names", "expected an array of names, got u64"},
      {DocumentKind::Idmap, R"("x")", "fix idmap", "expected an array of entries, got string"},
      {DocumentKind::Tags, "[35,8,35]", "fix tags", "expected each tag once, got 35 twice"},
      {DocumentKind::Tags, "[0]", "fix tags", "expected a positive tag, got 0"},
      {DocumentKind::Tags, R"(["35"])", "fix tags", R"(expected a positive tag, got "35")"},
      {DocumentKind::Names, R"(["Px","PX"])", "fix names", R"(expected each name once, got "PX" twice)"},
      {DocumentKind::Names, R"(["a",""])", "fix names", R"(expected a word, got "")"},
      {DocumentKind::Directions, R"([{"code":"1","extra":2}])", "fix directions", "unknown key extra"},
  };
  // The position is 0 in each case: the input is an already decoded value, so the reason has to
  // say which element is at fault.
  for (const auto& c : refusals) {
    const auto refused = field::parse_tags_and_names(c.kind, json_value(c.json));
    ASSERT_FALSE(refused.ok()) << c.json;
    const auto* parse = refused.error().as<err::Parse>();
    ASSERT_NE(parse, nullptr) << refused.error().display();
    EXPECT_EQ(parse->target.view(), c.target);
    EXPECT_EQ(parse->position, 0u);
    EXPECT_EQ(parse->reason, c.reason) << c.json;
  }
}

TEST(FixFieldTest, CheckNamesTakesOnlyTheCompactFormOfDistinctNames) {
  const struct {
    std::optional<std::string> names;
    std::string_view expected;  // empty: accepted
  } cases[] = {
      {std::nullopt, ""},
      {"[]", ""},
      {R"(["Px","Last Px"])", ""},
      {R"(["Px", "Last Px"])", "a JSON array of names"},
      {R"(["P\u0078"])", "a JSON array of names"},
      {R"(["Px",""])", "a JSON array of names"},
      {R"(["Px"])" " ", "a JSON array of names"},
      {R"(["Px","PX"])", "each name once"},
  };
  for (const auto& c : cases) {
    // No entry at all is a case of its own and is accepted, as is the empty array.
    const tessmar::Field f = c.names ? with_entries({{"FIX:names", *c.names}}) : with_entries({});
    const Status checked = field::check_names(f);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << *c.names;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << *c.names;
    EXPECT_EQ(checked.error().display(), R"(invalid metadata value for "FIX:names": expected )" +
                                             std::string(c.expected) + ", got " + quoted_form(*c.names));
  }
}

// The string writer escapes quotes and tabs but leaves UTF-8 bytes as they are. An empty list is
// "[]" from the array writers and no value from json_names_or_none, which lets a caller tell
// "write nothing" from "write an empty list".
TEST(FixFieldTest, ListWritersAndHelpers) {
  const std::vector<std::string> plain = {"Px", "caf\xC3\xA9"};
  EXPECT_EQ(field::json_string_array(plain), "[\"Px\",\"caf\xC3\xA9\"]");
  const std::vector<std::string_view> quoted = {"a\"b", "t\tu"};
  EXPECT_EQ(field::json_string_array(quoted), R"(["a\"b","t\tu"])");
  EXPECT_EQ(field::json_string_array(std::vector<std::string>{}), "[]");
  EXPECT_EQ(field::json_names_or_none({}), std::nullopt);
  EXPECT_EQ(field::json_names_or_none(plain), field::json_string_array(plain));
  const std::vector<std::int32_t> tags = {448, 1, 2147483647};
  EXPECT_EQ(field::json_tag_array(tags), "[448,1,2147483647]");
  EXPECT_EQ(field::json_tag_array({}), "[]");

  const std::vector<std::string> repeated = {"a", "B", "c", "b", "A"};
  // The answer is the first element that repeats an earlier one, in its own spelling: "b" at index
  // 3 repeats "B" and comes before "A" at index 4.
  EXPECT_EQ(field::first_repeated_name(repeated), "b");
  EXPECT_EQ(field::first_repeated_name(plain), std::nullopt);

  std::vector<std::int32_t> list = {35, 8};
  const std::vector<std::int32_t> more = {8, 9, 35, 9, 10};
  // 8 and 35 are already listed, 9 and 10 are appended, and the second 9 is skipped because the
  // first was added during the same call.
  field::extend_tags_unique(list, more);
  EXPECT_EQ(list, (std::vector<std::int32_t>{35, 8, 9, 10}));
}

}  // namespace
}  // namespace tessmar::fix
