/*
 * Checks the category table, its lookups and the order in which a message type's category is
 * resolved. The expected ids are written out as literals, so a renumbered or reordered table fails
 * here even if it stays consistent with itself. The built-in table is also probed with every
 * single byte and every pair of capital letters, which catches codes that resolve without being
 * listed.
 */
#include "fix/msgcat.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "field/field.h"
#include "fix/codes.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix {
namespace {

// Builds a minimal message definition: a non-null Struct with one Int8 member and the given code.
// Without a category, "FIX:msgcat" stays unset, which is what drives the fallback case.
Field message(std::string_view name, std::string_view code, std::optional<std::string_view> category = {}) {
  Field field(SmallString(name), DataType::struct_unchecked({Field(SmallString("x"), DataType(DataTypeTag::Int8), true)}),
              false);
  EXPECT_TRUE(field.set_metadata_value("FIX:msgtype", code).ok());
  if (category) EXPECT_TRUE(field.set_metadata_value("FIX:msgcat", *category).ok());
  return field;
}

TEST(MsgCatTest, TableIsIndexedByIdAndReadByExactCode) {
  std::set<std::string_view> codes;
  for (std::size_t id = 0; id < MsgCat::kCount; ++id) {
    const MsgCatRow& row = MsgCat::kRows[id];
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.id_text, std::to_string(id));
    EXPECT_EQ(MsgCat::id_of(row.code), id);
    // Collecting the codes in a set shows that no two rows share one, since a duplicate would
    // leave the set smaller than kCount.
    codes.insert(row.code);
  }
  EXPECT_EQ(codes.size(), MsgCat::kCount);
  // The misses cover wrong case, one byte too few, one too many, a trailing space and empty text.
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> id;
  } cases[] = {{"SECU", 17}, {"UNKN", 0}, {"TRAD", 21}, {"secu", {}}, {"SEC", {}},
               {"SECUR", {}}, {"TRAD ", {}}, {"", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(MsgCat::from_code(c.text), c.id) << c.text;
    EXPECT_EQ(msg::is_msgcat(c.text), c.id.has_value()) << c.text;
  }
}

TEST(MsgCatTest, IntrinsicCodeSetListsTheSameRowsWithUnknownLast) {
  const codes::CodesetText& text = codes::intrinsic_msgcat_codeset();
  // The pointer is dereferenced on the next line, so a null must end the test here.
  ASSERT_NE(text, nullptr);
  const auto read = codes::read_codeset(*text);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), MsgCat::kCount);
  EXPECT_EQ(read->back().name, "UNKN");
  EXPECT_EQ(read->back().value, "0");
  for (const FixCode& code : *read) EXPECT_EQ(MsgCat::id_of(code.name), std::stoul(code.value)) << code.name;
}

TEST(MsgCatTest, CategoryOfMessageTypes) {
  FixRegistry registry;
  // "D" is filed as TRAD although its built-in category is ORDR, so 21 instead of 10 proves that
  // the registry wins.
  for (Field field : {message("RiskThing", "U1", "RISK"), message("NewOrderSingle", "D", "TRAD"),
                      message("Execution", "8")}) {
    auto filed = registry::insert_definition(registry, DefinitionKind::Component, std::move(field));
    ASSERT_TRUE(filed.ok()) << filed.error().display();
  }
  const FixRegistry empty;
  const struct {
    const FixRegistry* registry;
    std::string_view code;
    std::uint32_t id;
  } cases[] = {
      {&empty, "D", 10},       {&empty, "8", 8},   {&empty, "AE", 21}, {&empty, "W", 3},   {&empty, "X", 3},
      {&empty, "0", 18},       {&empty, "S", 14},  {&empty, "d", 17},  {&empty, "z", 17},  {&empty, "CQ", 1},
      {&empty, "ES", 9},       {&empty, "", 0},    {&empty, "ABC", 0}, {&empty, "ZZ", 0},  {&empty, "I", 0},
      {&empty, "U", 0},        {&empty, "CP", 0},  {&empty, "AAA", 0}, {&empty, ":", 0},   {&empty, "{", 0},
      // The registry's category wins; a definition without one falls back to the code as given.
      {&registry, "U1", 16},   {&registry, "D", 21}, {&registry, "8", 8},
      {&registry, "Execution", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(msg::msgcat_of(*c.registry, c.code), c.id) << c.code;
}

TEST(MsgCatTest, BuiltinTableCoversTheStandardCodesOnly) {
  std::size_t singles = 0;
  std::size_t pairs = 0;
  // Goes through int because a char counter could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    if (const auto code = msg::builtin_msgcat(std::string_view(&byte, 1))) {
      ++singles;
      EXPECT_NE(*code, "UNKN");
    }
  }
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      const char text[2] = {a, b};
      if (msg::builtin_msgcat(std::string_view(text, 2))) {
        ++pairs;
        // "ES" is the highest listed pair, so a hit above it would mean a slot filled by mistake.
        EXPECT_LE(std::string_view(text, 2), "ES");
      }
    }
  }
  EXPECT_EQ(singles, 59u);
  EXPECT_EQ(pairs, 122u);
}

}  // namespace
}  // namespace tessmar::fix
