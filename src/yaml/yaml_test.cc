/*
 * Checks that a field survives the trip through YAML: parsed from its text form, written as a
 * document, read back as a scalar and rebuilt, it must equal the original. The map and struct
 * builders dereference their results unchecked, so they suit only input known to be valid, while
 * the helpers that write and read report a failure through gtest.
 */
#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/byte_sink.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "field/field.h"
#include "parser/field_text.h"
#include "scalar/scalar.h"
#include "variant/variant.h"

namespace tessmar {
namespace {

Scalar map_of(std::vector<std::pair<Scalar, Scalar>> pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
Scalar record(std::vector<std::pair<SmallString, Scalar>> fields) {
  return *Scalar::struct_from_pairs(std::move(fields));
}
Scalar serie(ScalarList items) { return Scalar::serie(std::move(items)); }
Scalar text(std::string_view t) { return Scalar::utf8(t); }

std::string flow(const Scalar& value) {
  std::string out;
  Status written = yaml::encode_to_vec(value, out, codec::Indent::compact());
  EXPECT_TRUE(written.ok()) << written.error().display();
  return out;
}

// A failed decode is recorded without stopping the test and yields a default scalar, so the caller
// runs on.
Scalar read(std::string_view document) {
  Result<Scalar> value = yaml::decode_with_limits(document);
  EXPECT_TRUE(value.ok()) << document << ": " << value.error().display();
  return value.ok() ? *value : Scalar();
}

// Wraps the integer 1 once a level: 0 levels give the bare 1, 2 give [[1]].
Scalar nested_series(std::size_t levels) {
  Scalar value = Scalar::i64(1);
  for (std::size_t i = 0; i < levels; ++i) value = serie({value});
  return value;
}

TEST(YamlDocument, FieldDocumentsRoundTrip) {
  const char* texts[] = {
      R"(field("a",int64,nullable=true,metadata={}))",
      R"(field("s",struct(field("x",utf8,nullable=true,metadata={}),field("y",serie(field("item",float64,nullable=true,metadata={})),nullable=true,metadata={})),nullable=false,metadata={"comment": "yes: no # x"}))",
      R"(field("d",dictionary(int32,utf8),nullable=true,dictionary_id=7,dictionary_is_ordered=true,metadata={}))",
      R"(field("t",datetime64(ns,"+01:00"),nullable=true,metadata={}))",
  };
  for (const char* text : texts) {
    Result<Field> field = parser::parse_field(text);
    ASSERT_TRUE(field.ok()) << text << ": " << field.error().display();
    // The indent may change only the layout, so the same field must come back with none given,
    // with 2 and with 7.
    for (std::optional<std::uint8_t> indent : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(2),
                                               std::optional<std::uint8_t>(7)}) {
      Result<std::string> document = field->into_yaml(indent);
      // A failed assertion leaves the whole test, so later indents and texts are not tried.
      ASSERT_TRUE(document.ok()) << document.error().display();
      Result<Field> back = Field::from_scalar(read(*document));
      ASSERT_TRUE(back.ok()) << *document << back.error().display();
      EXPECT_EQ(*back, *field) << *document;
    }
  }
}

}  // namespace
}  // namespace tessmar
