// Edits of a field against its cached Arrow projection: a change that changes
// nothing keeps the cell (and the shared map), a real change empties it, a
// failed change leaves map and cell as they were.
#include <arrow/type.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "string/string_enum.h"
#include "uri/uri_scheme.h"

namespace tessmar {
namespace {
namespace field_edit_test {

// Runs a table of edits, each on a fresh field whose projection cell holds a marker, and sorts the
// result into kept, dropped or failed by looking at the cell and at the edit's answer. The table
// depends on three small starting fields and on a macro that turns one expression into an edit.
// The later tests look at the values themselves: previous texts, error messages, shared maps,
// dictionary options carried across types, and the keys and texts that end up stored. Entries
// given to the field helper must be valid, since it dereferences the checked map without a test.
Field F(std::string_view name, DataType t, bool nullable = true, std::vector<MetadataEntry> entries = {}) {
  return Field(SmallString(name), std::move(t), nullable, *FieldMetadata::from_entries(entries));
}
DataType T(DataTypeTag tag) { return DataType(tag); }

// Failed comes from the edit's own answer; the other two are read from the projection cell after a
// successful edit.
enum class Outcome { Kept, Dropped, Failed };

const char* outcome_name(Outcome o) {
  return o == Outcome::Kept ? "kept" : o == Outcome::Dropped ? "dropped" : "failed";
}

template <class R>
bool succeeded(const R& r) {
  // Edits answer with different types. One that has ok() is asked, and anything else counts as
  // success, so a removal that finds nothing is still a successful edit.
  if constexpr (requires { r.ok(); }) {
    return r.ok();
  } else {
    return true;
  }
}

// The field is made by a function so that every row starts from its own new field and no edit
// leaks into the next row.
struct Case {
  const char* label;
  std::function<Field()> make;
  std::function<bool(Field&)> edit;  // false: the edit answered an error
  Outcome expected;
};

template <class Fn>
bool run(Fn fn) {
  // The choice must be made at compile time, because passing the result of a void call to
  // succeeded() would not compile.
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    return true;
  } else {
    return succeeded(fn());
  }
}

// The outer lambda captures nothing, so the expression may use f and globals but no locals of the
// test. Rows that need the entry arrays or the enum write their own lambda with a capture.
#define EDIT(expr) [](Field& f) { return run([&] { return expr; }); }

// The rows named "same" repeat exactly these values: name a, nullable, comment c and field id 7.
Field plain() { return F("a", T(DataTypeTag::Int8), true, {{"comment", "c"}, {"PARQUET:field_id", "7"}}); }
// Id 3 and ordered true differ from the default options, so replace_dtype has something to lose
// and refuses a plain type.
Field dictionary() {
  Field f = F("d", *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String)));
  f.set_dictionary_options(3, true);
  return f;
}
// Has no metadata at all, which the row that clears an empty map needs.
Field bare() { return F("b", T(DataTypeTag::Int8)); }

TEST(FieldProjectionTest, EditsKeepOrDropTheCell) {
  const MetadataEntry same[] = {{"comment", "c"}, {"PARQUET:field_id", "7"}};
  const MetadataEntry other[] = {{"comment", "c"}};
  // The first entry is valid and the second is not, so the rows using this list show that no part
  // of a refused list is applied.
  const MetadataEntry invalid[] = {{"alias", "ok"}, {"display", ""}};
  const MetadataEntry present[] = {{"comment", "c"}};
  const MetadataEntry fresh[] = {{"alias", "x"}};
  // The values fit the four-byte ASCII type used below, while int8 is refused as a type that can
  // carry an enum.
  const StringEnum sides = *StringEnum::make("sides", {{"BUY", "1"}, {"SELL", "2"}});
  // Rows come mostly in pairs, one that repeats the present value and keeps the cell and one that
  // differs and drops it, with refused values beside them.
  const std::vector<Case> cases = {
      {"same name", plain, EDIT(f.set_name(SmallString("a"))), Outcome::Kept},
      {"new name", plain, EDIT(f.set_name(SmallString("z"))), Outcome::Dropped},
      {"same nullability", plain, EDIT(f.set_nullable(true)), Outcome::Kept},
      {"new nullability", plain, EDIT(f.set_nullable(false)), Outcome::Dropped},
      {"same dictionary options", dictionary, EDIT(f.with_dictionary_options({3, true})), Outcome::Kept},
      {"new dictionary id", dictionary, EDIT(f.with_dictionary_options({4, true})), Outcome::Dropped},
      {"dictionary options on int8", plain, EDIT(f.with_dictionary_options({1, false})), Outcome::Failed},
      {"silent dictionary options", dictionary, EDIT(f.set_dictionary_options(9, false)), Outcome::Kept},
      {"same metadata value", plain, EDIT(f.set_metadata_value("comment", "c")), Outcome::Kept},
      {"new metadata value", plain, EDIT(f.set_metadata_value("comment", "d")), Outcome::Dropped},
      {"refused metadata value", plain, EDIT(f.set_metadata_value("comment", "a\tb")), Outcome::Failed},
      {"same comment", plain, EDIT(f.set_comment("c")), Outcome::Kept},
      {"empty alias", plain, EDIT(f.set_alias("")), Outcome::Failed},
      {"new description", plain, EDIT(f.set_description("d")), Outcome::Dropped},
      {"same description", [] { return F("a", T(DataTypeTag::Int8), true, {{"description", "d"}}); },
       EDIT(f.set_description("d")), Outcome::Kept},
      {"refused description", plain, EDIT(f.set_description("")), Outcome::Failed},
      {"replace dtype", plain, EDIT(f.replace_dtype(T(DataTypeTag::Int16))), Outcome::Dropped},
      {"dictionary options onto int8", dictionary, EDIT(f.replace_dtype(T(DataTypeTag::Int8))), Outcome::Failed},
      {"refused dtype", plain, EDIT(f.replace_dtype(DataType::with_width(DataTypeTag::FixedBinary, 0))),
       Outcome::Failed},
      {"remove absent display", plain, EDIT(f.remove_display()), Outcome::Kept},
      {"remove comment", plain, EDIT(f.remove_comment()), Outcome::Dropped},
      {"remove by another spelling", plain, EDIT(f.remove_metadata("parquet:field_id")), Outcome::Dropped},
      {"clear empty metadata", bare, EDIT(f.clear_metadata()), Outcome::Kept},
      {"clear metadata", plain, EDIT(f.clear_metadata()), Outcome::Dropped},
      {"replace with equal entries", plain, [&](Field& f) { return f.replace_metadata(same).ok(); }, Outcome::Kept},
      {"replace with fewer entries", plain, [&](Field& f) { return f.replace_metadata(other).ok(); },
       Outcome::Dropped},
      {"replace with an invalid entry", plain, [&](Field& f) { return f.replace_metadata(invalid).ok(); },
       Outcome::Failed},
      {"update with nothing", plain, [](Field& f) { return f.update_metadata({}).ok(); }, Outcome::Kept},
      {"update with present entries", plain, [&](Field& f) { return f.update_metadata(present).ok(); },
       Outcome::Kept},
      {"update with a new entry", plain, [&](Field& f) { return f.update_metadata(fresh).ok(); }, Outcome::Dropped},
      {"update with an invalid entry", plain, [&](Field& f) { return f.update_metadata(invalid).ok(); },
       Outcome::Failed},
      {"new HTTP property", plain, EDIT(f.set_http_property(HttpProperty::Etag, "\"v1\"")), Outcome::Dropped},
      {"remove absent HTTP property", plain, EDIT(f.remove_http_property(HttpProperty::Vary)), Outcome::Kept},
      {"content length", plain, EDIT(f.set_content_length(0)), Outcome::Dropped},
      {"unmark an unmarked column", plain, EDIT(f.set_partition(false)), Outcome::Kept},
      {"mark a partition column", plain, EDIT(f.set_partition(true)), Outcome::Dropped},
      {"init true when absent", plain, EDIT(f.set_init(true)), Outcome::Kept},
      {"init false", plain, EDIT(f.set_init(false)), Outcome::Dropped},
      {"same field id", plain, EDIT(f.set_parquet_field_id(7)), Outcome::Kept},
      {"new field id", plain, EDIT(f.set_parquet_field_id(-1)), Outcome::Dropped},
      {"string enum on int8", plain, [&](Field& f) { return f.set_string_enum(sides).ok(); }, Outcome::Failed},
      {"string enum on fixed ascii",
       [] { return F("e", DataType::with_width(DataTypeTag::FixedAsciiString, 4)); },
       [&](Field& f) { return f.set_string_enum(sides).ok(); }, Outcome::Dropped},
      {"emptying the cell", plain, EDIT(f.clear_projection()), Outcome::Dropped},
      {"same property", plain, EDIT(f.set_property(MetadataNamespace::from_name("parquet"), "field_id", "7")),
       Outcome::Kept},
      {"refused property", plain, EDIT(f.set_property(KnownScheme::Field, "partition", "yes")), Outcome::Failed},
      {"remove absent property", plain, EDIT(f.remove_property(KnownScheme::Field, "init")), Outcome::Kept},
      {"clear an absent namespace", plain, EDIT(f.clear_properties(KnownScheme::Http)), Outcome::Kept},
      {"clear a namespace", plain, EDIT(f.clear_properties(MetadataNamespace::from_name("PARQUET"))),
       Outcome::Dropped},
      {"remove an unreadable content length",
       [] {
         FieldMetadata m;
         // insert() takes the text as it is, which lets "-1" in. Removing the content length reads
         // the text first, fails, and must leave the entry stored.
         m.insert("HTTP:content-length", "-1");
         return Field(SmallString("h"), T(DataTypeTag::Int8), true, m);
       },
       EDIT(f.remove_content_length()), Outcome::Failed},
  };
  for (const Case& c : cases) {
    Field f = c.make();
    // The marker has nothing to do with the field under test. Finding this very pointer later
    // proves that the cell was left alone, since a projection built anew would be another object.
    const auto dummy = arrow::field("dummy", arrow::int8());
    ASSERT_EQ(f.store_projection(dummy), dummy);
    // Copied after the marker is stored, so the copy holds the same cell and shares the map block.
    // It serves both as the reference for unchanged fields and as proof that an edit does not
    // reach other copies.
    const Field before = f;
    const bool ok = c.edit(f);
    Outcome got = Outcome::Kept;
    if (!ok) {
      got = Outcome::Failed;
      // A failed edit leaves the field exactly as it was, cell and map block included.
      EXPECT_EQ(f.cached_projection(), dummy) << c.label;
      // Sharing the block is stricter than equal entries: it also catches a map that was copied
      // and then left with the same content.
      EXPECT_TRUE(f.metadata().same_block(before.metadata())) << c.label;
      EXPECT_TRUE(Field::equals(f, before, true)) << c.label;
    } else if (f.cached_projection() == nullptr) {
      got = Outcome::Dropped;
    } else {
      // A cell that is not empty must still hold the marker and not some other projection.
      EXPECT_EQ(f.cached_projection(), dummy) << c.label;
      // A silent option write is the one change that keeps the cell.
      if (c.expected == Outcome::Kept && std::string_view(c.label) != "silent dictionary options") {
        EXPECT_TRUE(f.metadata().same_block(before.metadata())) << c.label;
        EXPECT_TRUE(Field::equals(f, before, true)) << c.label;
      }
    }
    // Names are compared instead of enum values so that a failure prints "kept" or "dropped" and
    // not a number.
    EXPECT_STREQ(outcome_name(got), outcome_name(c.expected)) << c.label;
    // The copy taken before is never touched.
    EXPECT_EQ(before.cached_projection(), dummy) << c.label;
  }
}

TEST(FieldEditTest, ValuesAndErrors) {
  Field f = F("a", T(DataTypeTag::Int8));
  // The first write finds nothing and answers an empty optional; the second answers the text it
  // replaced.
  EXPECT_EQ(*f.set_metadata_value("comment", "x"), std::nullopt);
  EXPECT_EQ(*f.set_metadata_value("comment", "y"), "x");
  EXPECT_EQ(f.set_comment("").error().display(), R"(invalid metadata value for "comment": value must not be empty)");
  EXPECT_EQ(f.set_display("a\nb").error().display(),
            R"(invalid metadata value for "display": value must not contain control characters)");
  // Still "y": the refused empty comment above left the stored one in place.
  EXPECT_EQ(f.comment(), "y");
  ASSERT_TRUE(f.set_alias("other").ok());
  EXPECT_EQ(f.alias(), "other");
  EXPECT_EQ(f.remove_alias(), "other");
  EXPECT_EQ(f.remove_comment(), "y");
  // The last entry removed leaves the shared empty map.
  EXPECT_TRUE(f.metadata().same_block(FieldMetadata::empty()));
  // Copies share one map until one of them writes.
  Field g = F("g", T(DataTypeTag::Int8), true, {{"comment", "one"}});
  Field h = g;
  EXPECT_TRUE(g.metadata().same_block(h.metadata()));
  // The write gives h a map of its own, so g must keep reading "one".
  ASSERT_TRUE(h.set_comment("two").ok());
  EXPECT_EQ(g.comment(), "one");
  EXPECT_EQ(h.comment(), "two");
  // Updating keeps the entries the update does not name.
  const MetadataEntry comment[] = {{"comment", "c"}};
  Field u = F("u", T(DataTypeTag::Int8), true, {{"alias", "a"}});
  ASSERT_TRUE(u.update_metadata(comment).ok());
  // The alias from before and the comment from the update are both present.
  EXPECT_EQ(u.metadata().size(), 2u);
  // This consumes u, which is not read again. The check on the metadata below shows that the
  // entries moved along with the field.
  Field n = std::move(u).with_nullable(false);
  EXPECT_FALSE(n.nullable());
  EXPECT_EQ(n.metadata_map().begin()->first, "alias");
  // SELL is given first, yet the stored text expected below names BUY first, so the JSON does not
  // follow the order of the argument.
  const StringEnum sides = *StringEnum::make("sides", {{"SELL", "2"}, {"BUY", "1"}});
  Field e = F("e", T(DataTypeTag::Side));
  ASSERT_TRUE(e.set_string_enum(sides).ok());
  EXPECT_EQ(e.metadata().get_by_key("FIELD:enum"), R"({"members":{"BUY":"1","SELL":"2"},"name":"sides"})");
}

TEST(FieldEditTest, WithDtypeCarriesTheHeader) {
  Field d = F("d", *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Utf8String)), false,
              {{"comment", "c"}});
  d.set_dictionary_options(7, true);
  // Both types are dictionaries, so the options pass over even though the key type changes from
  // int8 to int16.
  const Field other = *d.with_dtype(*DataType::new_dictionary(T(DataTypeTag::Int16), T(DataTypeTag::Int8)));
  EXPECT_EQ(*other.dictionary_options(), (DictionaryOptions{7, true}));
  // Going to a type without options drops them silently here, while replace_dtype refuses the same
  // step.
  const Field plain = *d.with_dtype(T(DataTypeTag::Int32));
  EXPECT_EQ(plain.dictionary_options(), nullptr);
  EXPECT_EQ(plain.name(), "d");
  EXPECT_FALSE(plain.nullable());
  // The new field shares the metadata block instead of holding an equal copy.
  EXPECT_TRUE(plain.metadata().same_block(d.metadata()));
  const Field fresh =
      *F("u", T(DataTypeTag::Utf8String)).with_dtype(*DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Int8)));
  // A field that was no dictionary before has no options to carry and starts with the default
  // ones.
  EXPECT_EQ(*fresh.dictionary_options(), DictionaryOptions{});
  // A refused type leaves the field, cell included, as it was.
  const auto dummy = arrow::field("dummy", arrow::int8());
  d.store_projection(dummy);
  // with_unit builds the bad type without complaint; it is with_dtype that refuses it.
  EXPECT_EQ(d.with_dtype(DataType::with_unit(DataTypeTag::Time32, TimeUnit::Nanosecond)).error().display(),
            "invalid Time32 datatype: unit must be second or millisecond");
  EXPECT_EQ(d.cached_projection(), dummy);
  EXPECT_EQ(d.kind(), DataTypeTag::Dictionary);
}

TEST(FieldEditTest, ReplaceDtypeKeepsDictionaryOptions) {
  Field d = dictionary();
  ASSERT_TRUE(d.replace_dtype(*DataType::new_dictionary(T(DataTypeTag::Int16), T(DataTypeTag::Int8))).ok());
  EXPECT_EQ(*d.dictionary_options(), (DictionaryOptions{3, true}));
  const Field before = d;
  // The options 3 and true are in use and int8 cannot hold them. The comparison with the copy
  // below shows that the field did not change halfway.
  EXPECT_EQ(d.replace_dtype(T(DataTypeTag::Int8)).error().display(),
            "invalid Field datatype: dictionary options require a dictionary datatype");
  EXPECT_EQ(d, before);
  // A dictionary field without options in use may become any type.
  Field fresh = F("u", *DataType::new_dictionary(T(DataTypeTag::Int8), T(DataTypeTag::Int8)));
  ASSERT_TRUE(fresh.replace_dtype(T(DataTypeTag::Int8)).ok());
  EXPECT_EQ(fresh.kind(), DataTypeTag::Int8);
}

TEST(FieldEditTest, SetDescriptionAnswersThePreviousText) {
  Field f = bare();
  // Unlike set_comment, which answers only a status, this setter hands back the text it replaced.
  EXPECT_EQ(*f.set_description("first"), std::nullopt);
  EXPECT_EQ(*f.set_description("second"), "first");
  EXPECT_EQ(f.description(), "second");
}

TEST(FieldEditTest, HttpPropertyTable) {
  // Fixed expectations tie enumerators to rows. The loop below could not notice two swapped rows,
  // because key and name would move together.
  EXPECT_EQ(http_property_key(HttpProperty::Accept), "HTTP:accept");
  EXPECT_EQ(http_property_key(HttpProperty::Vary), "HTTP:vary");
  EXPECT_EQ(http_property_name(HttpProperty::LastModified), "last_modified");
  for (std::size_t i = 0; i < kHttpPropertyCount; ++i) {
    const auto property = static_cast<HttpProperty>(i);
    const std::string_view key = http_property_key(property);
    std::string expected = "HTTP:";
    // The key is derived from the name by turning each underscore into a hyphen, so last_modified
    // must give HTTP:last-modified. A row whose two texts disagree fails here.
    for (char c : http_property_name(property)) expected += c == '_' ? '-' : c;
    EXPECT_EQ(key, expected);
    Field f = F("h", T(DataTypeTag::Utf8String));
    ASSERT_TRUE(f.set_http_property(property, "").ok()) << key;  // an empty value is allowed
    EXPECT_EQ(f.http_property(property), "") << key;
    // The removal answers an empty string and not an empty optional, so a stored empty value stays
    // distinct from an absent one.
    EXPECT_EQ(f.remove_http_property(property), "") << key;
  }
  Field f = F("h", T(DataTypeTag::Utf8String));
  f.set_content_length(0);
  EXPECT_EQ(f.metadata().get_by_key("HTTP:content-length"), "0");
  // The largest 64-bit unsigned value has to be stored in full; passing through a signed type
  // would turn it into -1.
  f.set_content_length(18446744073709551615ull);
  EXPECT_EQ(f.metadata().get_by_key("HTTP:content-length"), "18446744073709551615");
}

TEST(FieldStorageTest, MarksAndPartitionColumns) {
  // Column b has no mark and d is marked "false" explicitly; neither may be listed.
  std::vector<Field> columns = {F("a", T(DataTypeTag::Int8)), F("b", T(DataTypeTag::Int8)),
                                F("c", T(DataTypeTag::Int8), true, {{"FIELD:partition", "true"}}),
                                F("d", T(DataTypeTag::Int8), true, {{"FIELD:partition", "false"}})};
  // with_partition consumes the column, so the result is moved back into the same slot.
  columns[0] = std::move(columns[0]).with_partition(true);
  const auto names = Field::partition_columns(columns);
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "c"}));
  columns[0].set_partition(false);
  EXPECT_FALSE(columns[0].is_partition());
  // Unmarking removes the entry instead of writing "false", so a column unmarked again has an
  // empty map.
  EXPECT_TRUE(columns[0].metadata().empty_map());
  Field f = F("i", T(DataTypeTag::Int8));
  f.set_init(false);
  EXPECT_EQ(f.metadata().get_by_key("FIELD:init"), "false");
  // True is what a missing entry means, so setting it removes the stored "false" instead of
  // replacing its text.
  f.set_init(true);
  EXPECT_TRUE(f.metadata().empty_map());
  // A negative id is accepted and stored with its sign.
  f.set_parquet_field_id(-1);
  EXPECT_EQ(f.metadata().get_by_key("PARQUET:field_id"), "-1");
}

}  // namespace field_edit_test
}  // namespace
}  // namespace tessmar
