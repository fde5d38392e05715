#include "serie/coerce_value.h"

#include <gtest/gtest.h>

#include "field/field.h"

namespace tessmar::serie {
namespace {

TEST(CoerceValueTest, Base64) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"aGk=", "hi"}, {"aGk", "hi"}, {"", ""}, {"aGVsbG8gd29ybGQ=", "hello world"}, {"+/8=", "\xFB\xFF"},
      {"aGk==", std::nullopt}, {"a", std::nullopt}, {"aGk!", std::nullopt}, {"aGl=", std::nullopt},
      {"=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(CoerceValueTest, FollowsTheDataType) {
  const Field bytes("b", DataType(DataTypeTag::Binary), true);
  auto decoded = coerce_value(Scalar::utf8("aGk="), bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->as_bytes(), std::optional<std::string_view>("hi"));
  EXPECT_EQ(coerce_value(Scalar::utf8("%%"), bytes).error().display(), "invalid record value at $.b: expected base64 text");
  EXPECT_EQ(coerce_value(Scalar::i64(3), bytes).error().display(), "invalid record value at $.b: expected base64 text");
  EXPECT_TRUE(coerce_value(Scalar(), bytes)->is_null());

  const Field list("l", DataType::new_serie(Field("item", DataType(DataTypeTag::Binary), true)), true);
  EXPECT_EQ(coerce_value(Scalar::utf8("x"), list).error().display(), "invalid record value at $.l: expected an array");
  EXPECT_EQ(coerce_value(Scalar::serie({Scalar::utf8("aGk="), Scalar::utf8("?")}), list).error().display(),
            "invalid record value at $.l[1].item: expected base64 text");

  const Field record("r", *DataType::new_struct({Field("k", DataType(DataTypeTag::Binary), true),
                                                Field("n", DataType(DataTypeTag::Int64), true)}),
                     true);
  auto typed = coerce_value(*Scalar::map_from_pairs({{Scalar::utf8("k"), Scalar::utf8("aGk=")},
                                                     {Scalar::utf8("n"), Scalar::utf8("7")}}),
                            record);
  ASSERT_TRUE(typed.ok()) << typed.error().display();
  EXPECT_EQ(typed->lookup("k")->as_bytes(), std::optional<std::string_view>("hi"));
  EXPECT_EQ(typed->lookup("n")->as_text(), std::optional<std::string_view>("7"));
  // A document's object fills a struct as the record its keys name; a map
  // with a key that is not text stays a map.
  EXPECT_EQ(typed->kind(), ScalarKind::Struct);
  const Scalar numbered = *Scalar::map_from_pairs({{Scalar::i64(1), Scalar::utf8("aGk=")}});
  EXPECT_EQ(coerce_value(numbered, record)->kind(), numbered.kind());
}

TEST(CoerceValueTest, EncodingsReadAsTheirValueType) {
  const Field dictionary("d", *DataType::new_dictionary(DataType(DataTypeTag::Int32), DataType(DataTypeTag::Binary)), true);
  auto decoded = coerce_value(Scalar::utf8("aGk="), dictionary);
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_EQ(decoded->as_bytes(), std::optional<std::string_view>("hi"));
  EXPECT_EQ(coerce_value(Scalar::utf8("%"), dictionary).error().display(),
            "invalid record value at $.d.dictionary_value: expected base64 text");
}

// Names that are not plain identifiers are quoted in the path, as every value path writes them.
TEST(CoerceValueTest, PathsQuoteNamesThatAreNotPlain) {
  const Field inner("x\"y", DataType(DataTypeTag::Binary), true);
  const Field record("a b", *DataType::new_struct({inner}), true);
  auto refused = coerce_value(*Scalar::map_from_pairs({{Scalar::utf8("x\"y"), Scalar::utf8("%")}}), record);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), R"(invalid record value at $["a b"]["x\"y"]: expected base64 text)");
}

}  // namespace
}  // namespace tessmar::serie
