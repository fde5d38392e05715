/*
 * These tests pin the exact TOML text of values and documents, the refusal messages, and the
 * reading back of what was written. Single values go through write_value, which skips the document
 * check, while whole documents go through encode_to_vec, which runs it first. Small helpers build
 * the scalars and turn a refusal into a string starting with "error: ", so one table can compare
 * text and failures alike. The later tests decode their own output, so they depend on the TOML
 * reader as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "datatype/time_unit.h"
#include "field/field.h"
#include "parser/field_text.h"
#include "decimal/decimal_value.h"
#include "iobase/byte_stream.h"
#include "scalar/scalar.h"
#include "toml/toml.h"

namespace tessmar::toml {
namespace {

using K = ScalarKind;

// Dereferences the result at once, so the pairs must form a valid map. Keys need not be text,
// which the refusal cases below rely on.
Scalar map_of(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
// The tests show fields coming out in name order whatever order they are given in: b, a is written
// as a, b.
Scalar record(std::vector<std::pair<SmallString, Scalar>> pairs) { return *Scalar::struct_from_pairs(std::move(pairs)); }
// The zone defaults to naive, so the cases that name one stand out.
Scalar temporal(K kind, std::int64_t count, TimeUnit unit, Timezone zone = Timezone::naive()) {
  return Scalar::temporal(kind, count, unit, zone);
}

// One value's text, or the refusal.
std::string text_of(const Scalar& value) {
  // Uses the compact form at level 0. Nothing is checked beforehand, so an error seen here comes
  // from the writer itself.
  std::string out;
  const Status written = write_value(out, value, nullptr, 0);
  return written.ok() ? out : "error: " + written.error().display();
}

// The document of a value under an indent, or the refusal.
std::string document_of(const Scalar& value, codec::Indent indent = {}) {
  // The string starts empty and is returned just on success, so a test that cares about partial
  // output has to call encode_to_vec itself.
  std::string out;
  const Status written = encode_to_vec(value, out, indent);
  return written.ok() ? out : "error: " + written.error().display();
}

TEST(TomlWriter, EveryKindTakesItsForm) {
  // The offset is given in minutes: 330 is +05:30.
  const Timezone india = *Timezone::fixed_offset(330);
  // A zero offset that is built differently from Timezone::utc(); both must be written as Z.
  const Timezone zero = Timezone::from_id(Timezone::kZeroOffsetId);
  // Several rows sit on an edge of a form. Day 2,932,897 is the first day of year 10000, so it
  // falls back to its count, as does the date-time 253,402,300,800 at that same midnight. One
  // millisecond past midnight keeps a Date64 from being a date. 45,296,500 ms is 12 h, 34 min and
  // 56.5 s, while 90,000 s is longer than a day. Integers are tried at both ends of the 64-bit
  // signed range.
  const std::vector<std::pair<Scalar, std::string>> cases = {
      {Scalar::boolean(false), "false"},
      {Scalar::u64(9223372036854775807ull), "9223372036854775807"},
      {Scalar::i128(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Scalar::f64(1.0), "1.0"},
      {Scalar::f64(1e16), "1e+16"},
      {Scalar::f64(0.00001), "0.00001"},
      {Scalar::f64(0.000001), "1e-6"},
      {Scalar::f64(std::nan("")), "nan"},
      {Scalar::f64(-std::numeric_limits<double>::infinity()), "-inf"},
      {Scalar::f64(-0.0), "-0.0"},
      {Scalar::f32(0.1f), "0.10000000149011612"},
      {Scalar::d64({1250, 2}), "\"12.50\""},
      {temporal(K::Date32, 0, TimeUnit::Day), "1970-01-01"},
      {temporal(K::Date32, 2932897, TimeUnit::Day), "2932897"},
      {temporal(K::Date64, 86'400'000, TimeUnit::Millisecond), "1970-01-02"},
      {temporal(K::Date64, 86'400'001, TimeUnit::Millisecond), "86400001"},
      {temporal(K::Time64, 45'296'500, TimeUnit::Millisecond), "12:34:56.5"},
      {temporal(K::Time64, 1, TimeUnit::Nanosecond), "00:00:00.000000001"},
      {temporal(K::Time32, 90'000, TimeUnit::Second), "90000"},
      {temporal(K::DateTime64, 0, TimeUnit::Second), "1970-01-01T00:00:00"},
      {temporal(K::DateTime64, 0, TimeUnit::Second, Timezone::utc()), "1970-01-01T00:00:00Z"},
      {temporal(K::DateTime64, 0, TimeUnit::Second, india), "1970-01-01T05:30:00+05:30"},
      {temporal(K::DateTime64, 0, TimeUnit::Second, zero), "1970-01-01T00:00:00Z"},
      {temporal(K::DateTime64, 1'719'792'000, TimeUnit::Second, *Timezone::parse("Europe/Paris")),
       "\"2024-07-01T02:00:00+02:00[Europe/Paris]\""},
      {temporal(K::DateTime64, 253'402'300'800, TimeUnit::Second), "253402300800"},
      {temporal(K::Duration64, -250, TimeUnit::Microsecond), "\"-PT0.000250S\""},
      {temporal(K::Duration64, 3, TimeUnit::Day), "3"},
      {Scalar::interval(14, 0, 0, TimeUnit::YearMonth), "14"},
      {Scalar::interval(0, 2, 1'500'000, TimeUnit::DayTime), "[2, 1]"},
      {Scalar::interval(1, 2, 3, TimeUnit::MonthDayNano), "[1, 2, 3]"},
      {Scalar::utf8("\t\"\x01\xc3\xa9\x7f\xc2\x85"), "\"\\t\\\"\\u0001\xc3\xa9\\u007F\xc2\x85\""},
      {Scalar::bytes_of(K::Binary, std::string_view("\x00\xff", 2)), "\"AP8=\""},
      {Scalar::timezone(india), "\"+05:30\""},
      {record({{SmallString("b"), Scalar::boolean(true)}, {SmallString("a"), Scalar::serie({Scalar::i8(1), Scalar::i8(2)})}}),
       "{\"a\" = [1, 2], \"b\" = true}"},
      {record({}), "{}"},
      {map_of({}), "{}"},
      {map_of({{*Scalar::ccy_from_text("EUR"), Scalar::i8(1)}}), "{\"EUR\" = 1}"},
      {Scalar::serie({}), "[]"},
      {Scalar::variant(std::string_view("\x01\x00\x00", 3), std::string_view("\x0c\x05", 2)), "5"},
  };
  // The debug text of the value names the row that failed, since the loop has a single assertion.
  for (const auto& [value, text] : cases) EXPECT_EQ(text_of(value), text) << value.debug();
}

// Refusals of the writer alone, without the document check. The integer is one above the signed
// 64-bit maximum, and the interval has Second as its layout, which is none of the three that
// intervals use.
TEST(TomlWriter, WriteRefusals) {
  const std::vector<std::pair<Scalar, std::string>> cases = {
      {Scalar(), "TOML cannot represent null"},
      {Scalar::u64(9223372036854775808ull), "TOML integer exceeds i64"},
      {Scalar::interval(0, 0, 0, TimeUnit::Second), "invalid interval layout"},
      {map_of({{Scalar::i8(1), Scalar::i8(1)}}), "TOML table keys must be strings"},
  };
  for (const auto& [value, message] : cases) {
    // The byte position is 0 for these errors, because a writer has no input to point into.
    EXPECT_EQ(text_of(value), "error: invalid toml data at byte 0: " + message) << value.debug();
  }
}

// Pins that a document is refused as a whole: the message must match and the output must stay
// empty.
TEST(TomlWriter, DocumentsAreCheckedBeforeTheirFirstByte) {
  // The null comes after an entry that can be written, and one record down. Without the check in
  // advance, the line for "a" would already be in the output.
  const Scalar nested_null = record({{SmallString("a"), Scalar::i8(1)}, {SmallString("b"), record({{SmallString("c"), Scalar()}})}});
  // The same integer key gives two messages: in the root it means the root is no record, in a
  // nested table it is a bad table key.
  const std::vector<std::pair<Scalar, std::string>> cases = {
      {Scalar::serie({Scalar::i8(1)}), "TOML document root must be a record"},
      {Scalar::utf8("x"), "TOML document root must be a record"},
      {Scalar(), "TOML document root must be a record"},
      {map_of({{Scalar::i8(1), Scalar::i8(1)}}), "TOML document root must be a record"},
      {map_of({{Scalar::utf8("t"), map_of({{Scalar::i8(1), Scalar::i8(1)}})}}), "TOML table keys must be strings"},
      {nested_null, "TOML cannot represent null"},
      {map_of({{Scalar::utf8("x"), Scalar::u64(UINT64_MAX)}}), "TOML integer exceeds i64"},
      // Keys of different kinds that share a text would repeat a key.
      {map_of({{Scalar::utf8("t"), map_of({{Scalar::utf8("EUR"), Scalar::i8(1)},
                                            {*Scalar::ccy_from_text("EUR"), Scalar::i8(2)}})}}),
       "TOML table keys must be unique"},
  };
  for (const auto& [value, message] : cases) {
    // A fresh string per row, so that the empty-output check below speaks for that row alone.
    std::string out;
    const Status written = encode_to_vec(value, out, {});
    ASSERT_FALSE(written.ok()) << value.debug();
    EXPECT_EQ(written.error().display(), "invalid toml data at byte 0: " + message);
    EXPECT_EQ(out, "");
  }
  // Even an empty record takes one level, so a limit of 0 refuses it.
  EXPECT_EQ(encode_document(record({}), 0).error().display(),
            "invalid toml data at byte 0: nesting depth limit exceeded while encoding");
}

// Builds the given number of nested arrays inside one record. The innermost array is empty and
// counts as the first, so the loop adds levels - 1 around it; chain(1) is a record holding "[]".
Scalar chain(int levels) {
  Scalar value = Scalar::serie({});
  for (int i = 1; i < levels; ++i) value = Scalar::serie({value});
  return record({{SmallString("x"), value}});
}

TEST(TomlWriter, NestingStopsAtTheReadersLimit) {
  // The record adds one level to the arrays: 63 arrays reach depth 64 and pass, while 64 arrays
  // reach 65 and are refused. The first 8 characters are enough to show that the text was written.
  EXPECT_EQ(document_of(chain(63)).substr(0, 8), "\"x\" = [[");
  EXPECT_EQ(document_of(chain(64)), "error: invalid toml data at byte 0: TOML nesting exceeds the parser limit");
  // Calls the check directly to reach the caller's limit, which is lower than the parser's here.
  // The empty list sits below 2 containers and is itself the third, above the limit of 2, so
  // having no items does not help it.
  EXPECT_EQ(check_encodable(Scalar::serie({}), 2, 2).error().display(),
            "invalid toml data at byte 0: nesting depth limit exceeded while encoding");
}

TEST(TomlWriter, DocumentLayouts) {
  // Fields are given out of order, and the arrays cover a flat one inside a table, a nested one
  // and an empty one.
  const Scalar root = record({{SmallString("b"), Scalar::i8(1)},
                              {SmallString("a"), Scalar::utf8("x")},
                              {SmallString("t"), record({{SmallString("a"), Scalar::i8(1)},
                                                         {SmallString("b"), Scalar::serie({Scalar::i8(1), Scalar::i8(2)})}})},
                              {SmallString("xs"), Scalar::serie({Scalar::i8(1), Scalar::serie({Scalar::i8(2)}), Scalar::serie({})})}});
  EXPECT_EQ(document_of(root),
            "\"a\" = \"x\"\n\"b\" = 1\n\"t\" = {\"a\" = 1, \"b\" = [1, 2]}\n\"xs\" = [1, [2], []]\n");
  EXPECT_EQ(document_of(root, codec::Indent::compact()), document_of(root));
  // The table "t" stays on its line while the array inside it breaks. That array is indented as if
  // it stood at the root, because tables add no level. The empty array is not broken.
  EXPECT_EQ(document_of(root, codec::Indent::of_spaces(2)),
            "\"a\" = \"x\"\n\"b\" = 1\n\"t\" = {\"a\" = 1, \"b\" = [\n  1,\n  2,\n]}\n"
            "\"xs\" = [\n  1,\n  [\n    2,\n  ],\n  [],\n]\n");
  const Scalar pair = record({{SmallString("xs"), Scalar::serie({Scalar::i8(1), Scalar::serie({Scalar::i8(2)})})}});
  const std::string sixteen(16, ' ');
  const std::string tab = "\t";
  // Zero spaces is not the compact form: items still go on their own lines with trailing commas,
  // just without indentation.
  EXPECT_EQ(document_of(pair, codec::Indent::of_spaces(0)), "\"xs\" = [\n1,\n[\n2,\n],\n]\n");
  EXPECT_EQ(document_of(pair, codec::Indent::of_spaces(1)), "\"xs\" = [\n 1,\n [\n  2,\n ],\n]\n");
  // Widths above 16 are cut to 16, so 40 and 200 give the same text. The second level is two
  // units, 32 spaces.
  for (const int n : {40, 200}) {
    EXPECT_EQ(document_of(pair, codec::Indent::of_spaces(static_cast<std::uint8_t>(n))),
              "\"xs\" = [\n" + sixteen + "1,\n" + sixteen + "[\n" + sixteen + sixteen + "2,\n" + sixteen + "],\n]\n");
  }
  EXPECT_EQ(document_of(pair, codec::Indent::tab()), "\"xs\" = [\n\t1,\n\t[\n\t\t2,\n\t],\n]\n");
  // A root without entries has no lines, so the document is empty and not "{}".
  EXPECT_EQ(document_of(record({})), "");
  // A variant root is its decoded value.
  const Scalar variant_root = Scalar::variant(std::string_view("\x01\x00\x00", 3), std::string_view("\x0c\x05", 2));
  EXPECT_EQ(document_of(variant_root), "error: invalid toml data at byte 0: TOML document root must be a record");
  // The byte writer form is compact and writes the same bytes.
  std::string through;
  iobase::StringWriter writer(through);
  ASSERT_TRUE(write_document(root, writer).ok());
  // Both sinks run the same templates, so a difference here would point at the sink and not at the
  // layout.
  EXPECT_EQ(through, document_of(root));
}

// Writes a document in three layouts and decodes each one. The values chosen are those whose text
// is easiest to misread: a float that looks whole, an infinity, a fraction of a second, and
// quotes, control characters and a line break in strings.
TEST(TomlWriter, DocumentsReadBackEqual) {
  const Scalar root = record({
      {SmallString("date"), temporal(K::Date32, 19'737, TimeUnit::Day)},
      {SmallString("f"), Scalar::f64(1e16)},
      {SmallString("inf"), Scalar::f64(std::numeric_limits<double>::infinity())},
      {SmallString("moment"), temporal(K::DateTime64, 1'500, TimeUnit::Millisecond, Timezone::utc())},
      {SmallString("nested"), record({{SmallString("k"), Scalar::serie({Scalar::i64(1), Scalar::i64(-2)})}})},
      {SmallString("odd key \"\t"), Scalar::utf8("line\nbreak \x7f")},
  });
  for (const codec::Indent indent : {codec::Indent{}, codec::Indent::of_spaces(4), codec::Indent::tab()}) {
    const std::string text = document_of(root, indent);
    Result<Scalar> back = decode_with_limits(text);
    ASSERT_TRUE(back.ok()) << text << back.error().display();
    const Scalar* nested = back->lookup("nested");
    // An assertion that stops the test, as the next line dereferences the pointer.
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->lookup("k")->items()->size(), 2u);
    EXPECT_EQ(*back->lookup("odd key \"\t")->as_text(), "line\nbreak \x7f");
    EXPECT_EQ(*back->lookup("f")->as_f64(), 1e16);
    // The moment is written as 1970-01-01T00:00:01.5Z. Its count has to come back as 1,500, so a
    // reader that settled on a unit other than milliseconds would fail here.
    EXPECT_EQ(back->lookup("moment")->as_temporal()->first, 1'500);
  }
}

// Follows a schema field through text and back: parsed from its own notation, written as TOML in
// several layouts, then decoded and rebuilt with Field::from_scalar.
TEST(TomlWriter, FieldDocumentsHaveOneLinePerEntry) {
  Result<Field> field = parser::parse_field(
      R"(field("root",struct(field("id",int64,nullable=false,metadata={}),field("tags",serie(field("item",utf8,nullable=true,metadata={})),nullable=true,metadata={})),nullable=false,metadata={"description": "a\"b"}))");
  ASSERT_TRUE(field.ok()) << field.error().display();
  // No indent argument gives the compact form, whose exact text is pinned next. The utf8 type
  // appears there as "string", so the comparison at the end also shows that this name leads back
  // to utf8.
  Result<std::string> compact = field->into_toml(std::nullopt);
  ASSERT_TRUE(compact.ok()) << compact.error().display();
  EXPECT_EQ(*compact,
            "\"name\" = \"root\"\n"
            "\"dtype\" = {\"type\" = \"struct\", \"fields\" = [{\"name\" = \"id\", \"dtype\" = {\"type\" = \"int64\"}, "
            "\"nullable\" = false, \"metadata\" = {}}, {\"name\" = \"tags\", \"dtype\" = {\"type\" = \"serie\", "
            "\"field\" = {\"name\" = \"item\", \"dtype\" = {\"type\" = \"string\"}, \"nullable\" = true, "
            "\"metadata\" = {}}}, \"nullable\" = true, \"metadata\" = {}}]}\n"
            "\"nullable\" = false\n"
            "\"metadata\" = {\"description\" = \"a\\\"b\"}\n");
  Result<std::string> indented = field->into_toml(2);
  ASSERT_TRUE(indented.ok());
  // A fragment is enough here: it shows that the array under "dtype" breaks at the first level
  // although it stands inside an inline table.
  EXPECT_NE(indented->find("\"fields\" = [\n  {\"name\" = \"id\""), std::string::npos) << *indented;
  // 40 is above the widest indent of 16, so both calls must give the same text.
  Result<std::string> widest = field->into_toml(40);
  Result<std::string> wide = field->into_toml(16);
  ASSERT_TRUE(widest.ok() && wide.ok());
  EXPECT_EQ(*widest, *wide);
  // Whatever the layout, the decoded field must equal the one that was parsed, including the quote
  // inside the metadata text.
  for (const std::string* text : {&*compact, &*indented, &*widest}) {
    Result<Scalar> read = decode_with_limits(*text);
    ASSERT_TRUE(read.ok()) << *text << read.error().display();
    Result<Field> back = Field::from_scalar(*read);
    ASSERT_TRUE(back.ok()) << *text << back.error().display();
    EXPECT_EQ(*back, *field);
  }
}

}  // namespace
}  // namespace tessmar::toml
