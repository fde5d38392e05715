/*
 * Checks the conversion of fields and data types to Arrow and back, along two routes: an in-memory
 * Arrow field (the projection, cached on the field) and the ArrowSchema struct of the C interface.
 * A generator builds one data type per tag, and several tests push that list through a route, read
 * the result back and compare it with the source or with a hand-written table. Other tests pin
 * cache sharing, release ownership, recognition of extension entries and exact error texts. An
 * exported schema has to be released once, so it is either owned by a small holder or handed to a
 * reader that consumes it.
 */
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/extension/bool8.h>
#include <arrow/extension/json.h>
#include <arrow/extension/uuid.h>
#include <arrow/extension_type.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "edge_algorithm/edge_algorithm.h"
#include "field/field.h"

namespace tessmar {
namespace {

using ArrowType = std::shared_ptr<arrow::DataType>;
using ArrowField = std::shared_ptr<arrow::Field>;

// Turns a result into text for assertions. Success gives "ok", so comparing with an expected error
// message also fails, with a readable difference, when the call unexpectedly succeeds.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("ok") : result.error().display();
}

// Nullable is the default here, which is why exports in these tests carry the nullable flag unless
// a case passes false.
Field field(std::string_view name, DataType t, bool nullable = true) {
  return Field(SmallString(name), std::move(t), nullable);
}

// The span points into the storage of the initializer list, which lives until the caller's full
// expression ends, so callers can write the entries inline. The result is dereferenced unchecked:
// pass only entries that with_metadata accepts.
Field with_entries(Field f, std::initializer_list<MetadataEntry> entries) {
  return *std::move(f).with_metadata(std::span<const MetadataEntry>(entries.begin(), entries.size()));
}

// One data type of every variant, in tag order, with nested ones holding
// children that carry identities of their own.
std::vector<DataType> every_variant() {
  // The value type reused below wherever a nested type needs a child with an extension identity;
  // extension_table expects "tessmar.isin" for the dictionary because of it.
  const DataType isin(DataTypeTag::IsinCode);
  std::vector<DataType> out;
  // Walks the integers from 0 to the variant count and casts each to a tag, so it relies on the
  // tags being numbered without gaps from zero.
  for (std::size_t i = 0; i < kDataTypeVariantCount; ++i) {
    const auto tag = static_cast<DataTypeTag>(i);
    // Width 7 is repeated in the parameter strings of extension_table ("fixed":7, "max":7); change
    // both together.
    if (has_width(tag)) {
      out.push_back(DataType::with_width(tag, 7));
    } else if (is_serie_tag(tag)) {
      // The item is a Uuid, so a list variant passes its round trip only if the child's own
      // extension entries survive.
      Field item = field("item", DataType(DataTypeTag::Uuid));
      out.push_back(tag == DataTypeTag::FixedSizeSerie ? *DataType::new_fixed_size_serie(item, 3)
                                                       : DataType::serie_of(tag, item));
    } else {
      switch (tag) {
        case DataTypeTag::DateTime64: out.push_back(DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::utc())); break;
        case DataTypeTag::Time32: out.push_back(DataType::with_unit(tag, TimeUnit::Millisecond)); break;
        case DataTypeTag::Time64: out.push_back(DataType::with_unit(tag, TimeUnit::Nanosecond)); break;
        case DataTypeTag::Duration32:
        case DataTypeTag::Duration64: out.push_back(DataType::with_unit(tag, TimeUnit::Second)); break;
        case DataTypeTag::Interval: out.push_back(DataType::with_unit(tag, TimeUnit::MonthDayNano)); break;
        // The four decimals use 9, 18, 38 and 76 digits, the largest precision Arrow allows for
        // each width, and the 64-bit one takes scale -2 so that a negative scale crosses too.
        case DataTypeTag::Decimal32: out.push_back(*DataType::decimal32(9, 2)); break;
        case DataTypeTag::Decimal64: out.push_back(*DataType::decimal64(18, -2)); break;
        case DataTypeTag::Decimal128: out.push_back(*DataType::decimal128(38, 10)); break;
        case DataTypeTag::Decimal256: out.push_back(*DataType::decimal256(76, 5)); break;
        case DataTypeTag::Struct:
          // One child is non-nullable and the other has both an identity and an entry of its own,
          // so losing a child's flag or metadata shows up as an inequality.
          out.push_back(DataType::struct_unchecked(
              {field("a", DataType(DataTypeTag::Int8), false),
               with_entries(field("b", isin), {{"comment", "an isin"}})}));
          break;
        case DataTypeTag::Union:
          // Type codes 0 and 5 differ from the child positions 0 and 1, so code that confuses a
          // position with a code fails on the second child.
          out.push_back(*DataType::new_union({{0, field("a", DataType(DataTypeTag::Int8))},
                                              {5, field("b", DataType::with_width(DataTypeTag::SizedAsciiString, 4))}},
                                             UnionMode::Dense, true));
          break;
        case DataTypeTag::Dictionary: out.push_back(*DataType::new_dictionary(DataType(DataTypeTag::Int32), isin)); break;
        case DataTypeTag::Map:
        case DataTypeTag::SortedMap:
          out.push_back(*DataType::map_of(isin, DataType(DataTypeTag::Float64), tag == DataTypeTag::SortedMap));
          break;
        case DataTypeTag::RunEndEncoded:
          // Arrow's run-end type holds only the two child types, so values with an
          // identity of their own cross only through the C schema (tested there).
          out.push_back(*DataType::run_end_encoded(field("run_ends", DataType(DataTypeTag::Int32), false),
                                                   field("values", DataType(DataTypeTag::Utf8String))));
          break;
        case DataTypeTag::Geometry: out.push_back(*DataType::geometry("EPSG:4326")); break;
        case DataTypeTag::Geography: out.push_back(*DataType::geography(std::nullopt, EdgeAlgorithm::Karney)); break;
        // Tags that reach this point are built from the tag alone. A variant that needs a unit,
        // width, child or other parameter needs its own case above.
        default: out.push_back(DataType(tag));
      }
    }
  }
  return out;
}

// What a projection then read-back gives: Arrow has one duration width.
DataType read_back_of(const DataType& t) {
  // The unit is kept and only the tag changes, so a Duration32 in seconds is expected back as a
  // Duration64 in seconds. Other types must come back equal to themselves.
  if (t.tag() == DataTypeTag::Duration32) return DataType::with_unit(DataTypeTag::Duration64, t.unit());
  return t;
}

// Round trip through the in-memory Arrow field, for each variant both nullable and not.
TEST(FieldArrowProjection, EveryVariantReadsBack) {
  for (const DataType& dtype : every_variant()) {
    SCOPED_TRACE(dtype.display());
    for (bool nullable : {true, false}) {
      // An ordinary entry rides along so the last comparison has something to lose: it must come
      // back, while the extension entries added by the projection must not remain.
      const Field source = with_entries(field("f", dtype, nullable), {{"PARQUET:field_id", "3"}});
      auto projected = source.arrow_projection();
      ASSERT_TRUE(projected.ok()) << failure(projected);
      // The projection shares a pointer to a const field whereas the reader takes a non-const one,
      // hence the cast.
      auto back = Field::from_arrow_field(std::const_pointer_cast<arrow::Field>(projected->shared()), 0);
      ASSERT_TRUE(back.ok()) << failure(back);
      EXPECT_EQ(back->dtype(), read_back_of(dtype)) << back->dtype().display();
      EXPECT_EQ(back->nullable(), nullable);
      // Equality with the source metadata also shows that the reader consumed the extension name
      // and parameters it recognised.
      EXPECT_EQ(back->metadata(), source.metadata());
    }
  }
}

// The extension identity each variant's field projects, by tag (widths 7, as every_variant builds them).
std::map<DataTypeTag, std::pair<std::string, std::string>> extension_table() {
  // Assembles the parameter JSON. The quote appended after the charset closes that value, so the
  // width piece must bring its own leading comma: "fixed_utf8", "utf-8" and ,"fixed":7 give
  // {"layout":"fixed_utf8","charset":"utf-8","fixed":7}, and an empty piece leaves just the first
  // two keys.
  const auto strings = [](std::string layout, std::string charset, std::string width) {
    return std::pair<std::string, std::string>{
        "tessmar.string", R"({"layout":")" + layout + R"(","charset":")" + charset + "\"" + width + "}"};
  };
  // A tag without a row is expected to project no extension entries. The Dictionary row holds the
  // identity of its isin values, and the Geography row spells out "OGC:CRS84" although
  // every_variant passes no CRS.
  std::map<DataTypeTag, std::pair<std::string, std::string>> t = {
      {DataTypeTag::LargeBinaryView, {"tessmar.bytes", R"({"layout":"large_binary_view"})"}},
      {DataTypeTag::SizedBinary, {"tessmar.bytes", R"({"layout":"sized_binary","max":7})"}},
      {DataTypeTag::LargeUtf8StringView, strings("large_utf8_view", "utf-8", "")},
      {DataTypeTag::FixedUtf8String, strings("fixed_utf8", "utf-8", R"(,"fixed":7)")},
      {DataTypeTag::SizedUtf8String, strings("sized_utf8", "utf-8", R"(,"max":7)")},
      {DataTypeTag::AsciiString, strings("ascii", "us-ascii", "")},
      {DataTypeTag::LargeAsciiString, strings("large_ascii", "us-ascii", "")},
      {DataTypeTag::AsciiStringView, strings("ascii_view", "us-ascii", "")},
      {DataTypeTag::LargeAsciiStringView, strings("large_ascii_view", "us-ascii", "")},
      {DataTypeTag::FixedAsciiString, strings("fixed_ascii", "us-ascii", R"(,"fixed":7)")},
      {DataTypeTag::SizedAsciiString, strings("sized_ascii", "us-ascii", R"(,"max":7)")},
      {DataTypeTag::Cp1252String, strings("cp1252", "windows-1252", "")},
      {DataTypeTag::LargeCp1252String, strings("large_cp1252", "windows-1252", "")},
      {DataTypeTag::Cp1252StringView, strings("cp1252_view", "windows-1252", "")},
      {DataTypeTag::LargeCp1252StringView, strings("large_cp1252_view", "windows-1252", "")},
      {DataTypeTag::FixedCp1252String, strings("fixed_cp1252", "windows-1252", R"(,"fixed":7)")},
      {DataTypeTag::SizedCp1252String, strings("sized_cp1252", "windows-1252", R"(,"max":7)")},
      {DataTypeTag::Uuid, {"arrow.uuid", ""}},
      {DataTypeTag::Variant, {"arrow.parquet.variant", ""}},
      {DataTypeTag::Geometry, {"geoarrow.wkb", R"({"crs":"EPSG:4326"})"}},
      {DataTypeTag::Geography, {"geoarrow.wkb", R"({"crs":"OGC:CRS84","edges":"karney"})"}},
      {DataTypeTag::Dictionary, {"tessmar.isin", ""}},
  };
  // Identities without parameters. The words are listed by hand because several are not the
  // lowercased tag name, such as "mic" for MicCode and "figi" for FIGICode.
  const std::pair<DataTypeTag, std::string_view> named[] = {
      {DataTypeTag::Country, "country"},     {DataTypeTag::Ccy, "ccy"},
      {DataTypeTag::MicCode, "mic"},         {DataTypeTag::CfiCode, "cfi"},
      {DataTypeTag::IsinCode, "isin"},       {DataTypeTag::Side, "side"},
      {DataTypeTag::State, "state"},         {DataTypeTag::TimeInForce, "timeinforce"},
      {DataTypeTag::CusipCode, "cusip"},     {DataTypeTag::SedolCode, "sedol"},
      {DataTypeTag::BloombergCode, "bloomberg"}, {DataTypeTag::FIGICode, "figi"},
      {DataTypeTag::Unit, "unit"},           {DataTypeTag::Version, "version"},
      {DataTypeTag::Url, "url"},             {DataTypeTag::Urn, "urn"},
      {DataTypeTag::Timezone, "timezone"},   {DataTypeTag::MimeType, "mimetype"},
      {DataTypeTag::MediaType, "mediatype"},
  };
  // The metadata value is an empty string and not a missing entry; the comparison with the
  // projected entries tells these apart.
  for (const auto& [tag, word] : named) t[tag] = {"tessmar." + std::string(word), ""};
  return t;
}

// Compares the whole set of projected entries with the table, so an extra entry on a tag without a
// row fails just as a missing one does.
TEST(FieldArrowProjection, EveryVariantProjectsTheIdentityOfTheTable) {
  const auto table = extension_table();
  for (const DataType& dtype : every_variant()) {
    SCOPED_TRACE(dtype.display());
    const Field f = with_entries(field("f", dtype), {{"PARQUET:field_id", "3"}});
    auto projected = f.arrow_projection();
    ASSERT_TRUE(projected.ok()) << failure(projected);
    std::map<std::string, std::string> expected = {{"PARQUET:field_id", "3"}};
    // With a row the expected set has three entries, the field id plus name and parameters;
    // without one it stays at the field id alone.
    if (auto row = table.find(dtype.tag()); row != table.end()) {
      expected["ARROW:extension:name"] = row->second.first;
      expected["ARROW:extension:metadata"] = row->second.second;
    }
    std::map<std::string, std::string> seen;
    const auto& md = *(*projected)->metadata();
    // Collecting into a map makes the comparison independent of the order in which the projection
    // writes its entries.
    for (std::int64_t i = 0; i < md.size(); ++i) seen[md.key(i)] = md.value(i);
    EXPECT_EQ(seen, expected);
    // Projecting must not write the extension entries back into the source field, which still
    // holds its single entry.
    EXPECT_EQ(f.metadata().size(), 1u);
  }
}

// An Arrow type with every extension type Arrow instantiated replaced by its
// storage and the entries it was read from put back on its field.
ArrowField plain_field(const ArrowField& f);

ArrowType plain_type(const ArrowType& t) {
  // Recurses on the storage type because that storage can itself be nested or hold further
  // extension types.
  if (t->id() == arrow::Type::EXTENSION) return plain_type(static_cast<const arrow::ExtensionType&>(*t).storage_type());
  // Handled before the child check below, since a dictionary's value type is not a child field and
  // the type would otherwise be returned with its values still wrapped. An identity on the values
  // is dropped here; plain_field puts back only that of a field's own type.
  if (t->id() == arrow::Type::DICTIONARY) {
    const auto& d = static_cast<const arrow::DictionaryType&>(*t);
    return arrow::dictionary(d.index_type(), plain_type(d.value_type()), d.ordered());
  }
  // Leaves, and nested types without children such as an empty struct, are returned as the same
  // object; the rest is rebuilt around converted children.
  if (t->num_fields() == 0) return t;
  arrow::FieldVector fields;
  for (const auto& f : t->fields()) fields.push_back(plain_field(f));
  // Each case has to carry over what the children don't hold: list size, type codes or key order.
  // Leaving one out would make equal types compare unequal.
  switch (t->id()) {
    case arrow::Type::LIST: return arrow::list(fields[0]);
    case arrow::Type::LARGE_LIST: return arrow::large_list(fields[0]);
    case arrow::Type::LIST_VIEW: return arrow::list_view(fields[0]);
    case arrow::Type::LARGE_LIST_VIEW: return arrow::large_list_view(fields[0]);
    case arrow::Type::FIXED_SIZE_LIST:
      return arrow::fixed_size_list(fields[0], static_cast<const arrow::FixedSizeListType&>(*t).list_size());
    case arrow::Type::STRUCT: return arrow::struct_(fields);
    case arrow::Type::SPARSE_UNION:
      return arrow::sparse_union(fields, static_cast<const arrow::UnionType&>(*t).type_codes());
    case arrow::Type::DENSE_UNION:
      return arrow::dense_union(fields, static_cast<const arrow::UnionType&>(*t).type_codes());
    // A map has one child, the struct field of its entries, so fields[0] covers both key and
    // value.
    case arrow::Type::MAP: return *arrow::MapType::Make(fields[0], static_cast<const arrow::MapType&>(*t).keys_sorted());
    // This constructor takes types only, so names and metadata that plain_field kept on the two
    // children are lost. That suffices here because every_variant gives its run-end type children
    // without identities.
    case arrow::Type::RUN_END_ENCODED: return arrow::run_end_encoded(fields[0]->type(), fields[1]->type());
    default: return t;
  }
}

ArrowField plain_field(const ArrowField& f) {
  // Without an extension type the field keeps its name, nullability and metadata, and only nested
  // parts can change.
  if (f->type()->id() != arrow::Type::EXTENSION) return f->WithType(plain_type(f->type()));
  const auto& ext = static_cast<const arrow::ExtensionType&>(*f->type());
  // Works on a copy, or on a fresh object when the field has no metadata, because the source field
  // shares its metadata with other holders.
  auto metadata = f->metadata() ? f->metadata()->Copy() : std::make_shared<arrow::KeyValueMetadata>();
  (void)metadata->Set("ARROW:extension:name", ext.extension_name());
  (void)metadata->Set("ARROW:extension:metadata", ext.Serialize());
  // Calling plain_type on the extension type unwraps it to storage, so the identity now lives only
  // in the two entries set above.
  return arrow::field(f->name(), plain_type(f->type()), f->nullable(), metadata);
}

// Compares the two routes with each other by letting Arrow's own importer read the exported
// schema.
TEST(FieldArrowProjection, ArrowImportOfTheCSchemaEqualsTheProjection) {
  for (const DataType& dtype : every_variant()) {
    SCOPED_TRACE(dtype.display());
    ArrowSchema schema{};
    ASSERT_TRUE(dtype.to_arrow_nested(&schema).ok());
    // The import takes over the schema and releases it, which is why no SchemaHolder is used here.
    auto imported = arrow::ImportType(&schema);
    ASSERT_TRUE(imported.ok()) << imported.status().ToString();
    auto projected = dtype.to_arrow();
    ASSERT_TRUE(projected.ok());
    // Arrow may build extension objects while importing, whereas projections hold storage types
    // plus entries, so the imported side is flattened first. Checking metadata makes the
    // identities of child fields count.
    EXPECT_TRUE(plain_type(*imported)->Equals(**projected, /*check_metadata=*/true))
        << (*imported)->ToString(true) << " vs " << (*projected)->ToString(true);
  }
}

// The entries of a C schema's metadata, decoded.
std::map<std::string, std::string> schema_metadata(const ArrowSchema& schema) {
  std::map<std::string, std::string> out;
  // A null pointer is the interface's way of saying there are no entries, so it reads as an empty
  // map.
  if (schema.metadata == nullptr) return out;
  const char* p = schema.metadata;
  // Copies the four bytes instead of casting the pointer, since the integers need not be aligned.
  // For one entry k=v the count fills bytes 0 to 3, the key size 4 to 7, the key byte 8, and the
  // value size starts at byte 9.
  auto next_int = [&p] {
    std::int32_t n;
    std::memcpy(&n, p, 4);
    p += 4;
    return n;
  };
  // The count comes first, then for each entry a key size, key bytes, value size and value bytes.
  // The strings have no terminator, so the sizes are the only way to find the next item and the
  // reads must stay in this order.
  for (std::int32_t n = next_int(); n > 0; --n) {
    const std::int32_t key_size = next_int();
    std::string key(p, static_cast<std::size_t>(key_size));
    p += key_size;
    const std::int32_t value_size = next_int();
    // A repeated key keeps its last value, so this decoder cannot be used to detect duplicates.
    out[key] = std::string(p, static_cast<std::size_t>(value_size));
    p += value_size;
  }
  return out;
}

// Owns an exported schema for one scope, so it is released even when an ASSERT leaves the test
// early. A null release means nothing was exported or a reader already consumed it, and then the
// destructor does nothing.
struct SchemaHolder {
  ArrowSchema schema{};
  ~SchemaHolder() {
    if (schema.release != nullptr) schema.release(&schema);
  }
};

// Pins the exported members themselves, for a plain integer field and then for a dictionary field.
TEST(FieldArrowSchema, CarriesNameFlagsAndMetadata) {
  const DataType isin(DataTypeTag::IsinCode);
  {
    SchemaHolder h;
    ASSERT_TRUE(field("n", DataType(DataTypeTag::Int64)).arrow_projection_with_children(&h.schema).ok());
    EXPECT_STREQ(h.schema.format, "l");
    EXPECT_STREQ(h.schema.name, "n");
    EXPECT_EQ(h.schema.flags, ARROW_FLAG_NULLABLE);
    // No entries must mean a null pointer, not an encoded block with count zero; schema_metadata
    // would return an empty map for both.
    EXPECT_EQ(h.schema.metadata, nullptr);
  }
  {
    SchemaHolder h;
    ASSERT_TRUE(field("n", DataType(DataTypeTag::Int64), false).arrow_projection_with_children(&h.schema).ok());
    EXPECT_EQ(h.schema.flags, 0);
  }
  for (bool ordered : {true, false}) {
    Field dict = field("d", *DataType::new_dictionary(DataType(DataTypeTag::Int32), isin));
    ASSERT_TRUE(dict.with_dictionary_options({7, ordered}).ok());
    SchemaHolder h;
    // Exports a copy, because dict itself is still needed for the projection below.
    ASSERT_TRUE(Field(dict).arrow_projection_with_children(&h.schema).ok());
    EXPECT_EQ(h.schema.flags, ARROW_FLAG_NULLABLE | (ordered ? ARROW_FLAG_DICTIONARY_ORDERED : 0));
    // For a dictionary the outer schema describes the indices ("i", int32), and the values hang
    // off the dictionary member ("u", utf8).
    EXPECT_STREQ(h.schema.format, "i");
    EXPECT_EQ(h.schema.n_children, 0);
    ASSERT_NE(h.schema.dictionary, nullptr);
    EXPECT_STREQ(h.schema.dictionary->format, "u");
    // The identity of the isin values is written once, on the outer schema where field metadata
    // lives, and not repeated on the dictionary schema.
    EXPECT_EQ(h.schema.dictionary->metadata, nullptr);
    EXPECT_EQ(schema_metadata(h.schema),
              (std::map<std::string, std::string>{{"ARROW:extension:name", "tessmar.isin"},
                                                  {"ARROW:extension:metadata", ""}}));
    // The Arrow field carries the ordered flag on its dictionary type; the id stays on our field.
    auto projected = dict.arrow_projection();
    ASSERT_TRUE(projected.ok());
    EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*(*projected)->type()).ordered(), ordered);
    auto back = Field::from_arrow_field(std::const_pointer_cast<arrow::Field>(projected->shared()), 0);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->dictionary_options()->dictionary_is_ordered, ordered);
  }
}

// Two C schemas alike in every part a consumer reads.
void expect_same_schema(const ArrowSchema& a, const ArrowSchema& b, const std::string& at) {
  // The path goes into the trace, so a mismatch in a deep tree names its node: "$.0.1" is the
  // second child of the root's first child.
  SCOPED_TRACE(at);
  EXPECT_STREQ(a.format, b.format);
  // The interface allows a null name, which counts here as equal to an empty one. Building strings
  // also avoids reading through a null pointer.
  EXPECT_EQ(std::string(a.name == nullptr ? "" : a.name), std::string(b.name == nullptr ? "" : b.name));
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(schema_metadata(a), schema_metadata(b));
  // Stops on a mismatch, since the loop below indexes both child arrays by the count of the first.
  ASSERT_EQ(a.n_children, b.n_children);
  for (std::int64_t i = 0; i < a.n_children; ++i) {
    expect_same_schema(*a.children[i], *b.children[i], at + "." + std::to_string(i));
  }
  // Both or neither must have a dictionary before the next line dereferences the second one.
  ASSERT_EQ(a.dictionary == nullptr, b.dictionary == nullptr);
  if (a.dictionary != nullptr) expect_same_schema(*a.dictionary, *b.dictionary, at + ".<dictionary>");
}

TEST(FieldArrowSchema, CachedAndComposedRoadsGiveOneSchema) {
  std::vector<DataType> types = every_variant();
  // Run-end children keep their names and identities on the cached road too.
  types.push_back(*DataType::run_end_encoded(field("ends", DataType(DataTypeTag::Int16), false),
                                             field("codes", DataType(DataTypeTag::Ccy))));
  // The last type is copied into the new field while the argument is being built, before push_back
  // can move the vector's storage.
  types.push_back(DataType::struct_unchecked({field("r", types.back())}));
  for (const DataType& dtype : types) {
    SCOPED_TRACE(dtype.display());
    for (bool nullable : {true, false}) {
      Field f = with_entries(field("f", dtype, nullable), {{"comment", "c"}});
      if (dtype.tag() == DataTypeTag::Dictionary) {
        // The ordered option is set so that a route dropping the dictionary flag differs from the
        // other one.
        ASSERT_TRUE(f.with_dictionary_options({9, true}).ok());
      }
      SchemaHolder composed, cached;
      // The order matters. The first export runs before f has a projection and has to compose the
      // schema; the next call fills f's cache; the second export copies f together with that
      // cache. Projecting first would send both exports down the cached road.
      ASSERT_TRUE(Field(f).arrow_projection_with_children(&composed.schema).ok());
      ASSERT_TRUE(f.arrow_projection().ok());
      ASSERT_TRUE(Field(f).arrow_projection_with_children(&cached.schema).ok());
      expect_same_schema(composed.schema, cached.schema, "$");
    }
  }
}

// States the expected flags outright. The test above only compares the two roads with each other
// and would miss an error they share.
TEST(FieldArrowSchema, FlagsOnBothRoads) {
  const DataType int64(DataTypeTag::Int64);
  Field ordered = field("d", *DataType::new_dictionary(DataType(DataTypeTag::Int8), int64));
  ASSERT_TRUE(ordered.with_dictionary_options({1, true}).ok());
  Field unordered = ordered;
  ASSERT_TRUE(unordered.with_dictionary_options({1, false}).ok());
  // The flags are bits that add up: dictionary ordered is 1, nullable 2 and sorted map keys 4. The
  // ordered nullable dictionary therefore gives 3 and the nullable sorted map 6.
  const std::pair<Field, std::int64_t> cases[] = {
      {field("n", int64, false), 0},
      {field("n", int64, true), ARROW_FLAG_NULLABLE},
      {ordered, ARROW_FLAG_NULLABLE | ARROW_FLAG_DICTIONARY_ORDERED},
      {unordered, ARROW_FLAG_NULLABLE},
      {field("m", *DataType::map_of(int64, int64, true), false), ARROW_FLAG_MAP_KEYS_SORTED},
      {field("m", *DataType::map_of(int64, int64, true), true), ARROW_FLAG_MAP_KEYS_SORTED | ARROW_FLAG_NULLABLE},
      {field("m", *DataType::map_of(int64, int64, false), false), 0},
  };
  for (const auto& [f, flags] : cases) {
    SCOPED_TRACE(f.display());
    SchemaHolder composed, cached;
    ASSERT_TRUE(Field(f).arrow_projection_with_children(&composed.schema).ok());
    // Checked before the projection is built, for the same reason of order: afterwards the copies
    // of f would bring a cache with them.
    EXPECT_EQ(composed.schema.flags, flags);
    ASSERT_TRUE(f.arrow_projection().ok());
    ASSERT_TRUE(Field(f).arrow_projection_with_children(&cached.schema).ok());
    EXPECT_EQ(cached.schema.flags, flags);
  }
}

TEST(FieldArrowSchema, NulNamesFailOnBothRoads) {
  // The explicit length keeps the bytes after the zero byte; built from the bare literal the view
  // would end at "abc". Counting from zero, the NUL sits at position 3, the number in the message.
  const std::string_view nul("abc\0d", 5);
  const std::string message = "Arrow schema error: Invalid: Null byte at position 3 not allowed in name";
  const DataType int8(DataTypeTag::Int8);
  const Field top = field(nul, int8);
  Field child = field(nul, int8);
  const Field parent = field("p", DataType::struct_unchecked({child}));
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cached" : "composed");
    // The same name is tried on the root and on a struct's child, and the message is identical
    // because it gives a position in the name and not a path.
    for (const Field& f : {top, parent}) {
      if (cache) {
        // Arrow's own field holds the name whole; only the C interface would cut it.
        ASSERT_TRUE(f.arrow_projection().ok());
        // For the parent, the child needs a projection of its own for the cached case to be
        // reached at that level. The first operand lets the childless field pass without indexing
        // its children.
        ASSERT_TRUE(f.dtype().child_count() == 0 || f.dtype().children()[0].has_cached_projection() ||
                    f.dtype().children()[0].arrow_projection().ok());
      }
      SchemaHolder h;
      Status status = Field(f).arrow_projection_with_children(&h.schema);
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().kind(), ErrorKind::Arrow);
      EXPECT_EQ(status.error().display(), message);
      // A failed export must leave release null, so the caller has nothing to free and the
      // holder's destructor stays idle.
      EXPECT_EQ(h.schema.release, nullptr);
    }
  }
}

// Every schema of a tree, each release wrapped to count its calls before the original runs.
struct ReleaseCounter {
  // Static, because a release callback is a bare function pointer that receives only the schema,
  // and private_data belongs to the exporter. The node's address is the key to its original
  // callback.
  static inline std::map<ArrowSchema*, void (*)(ArrowSchema*)> originals;
  static inline std::map<ArrowSchema*, int> calls;
  // Counts first and then runs the original, which releases the children through their own release
  // members. Those are wrapped as well, so the nested calls are counted too.
  static void release(ArrowSchema* s) {
    ++calls[s];
    originals.at(s)(s);
  }
  // Replaces the callback on the node, its children and its dictionary. It has to run while the
  // tree is intact, since releasing the root ends the life of the nodes below it.
  static void wrap(ArrowSchema* s) {
    originals[s] = s->release;
    s->release = &ReleaseCounter::release;
    for (std::int64_t i = 0; i < s->n_children; ++i) wrap(s->children[i]);
    if (s->dictionary != nullptr) wrap(s->dictionary);
  }
};

// Guards ownership across the export roads: a node released twice or not at all would show in the
// counts.
TEST(FieldArrowSchema, ReleasingTheRootReleasesEveryNodeOnce) {
  const DataType isin(DataTypeTag::IsinCode);
  // As a field this type exports seven nodes: the struct, the dictionary field and its values, the
  // list, its item, and the two storage children of Variant.
  const DataType plain = DataType::struct_unchecked(
      {field("a", *DataType::new_dictionary(DataType(DataTypeTag::Int32), isin)),
       field("l", DataType::serie_of(DataTypeTag::Serie, field("item", DataType(DataTypeTag::Variant))))});
  const Field run_ends = field("r", *DataType::run_end_encoded(field("run_ends", DataType(DataTypeTag::Int32), false),
                                                               field("values", isin)));
  // A child exported whole from its cache inside a composed parent, and a root exported whole.
  Field cached_child = field("c", plain);
  // Filled before the child is copied into the roots below, so those copies start with a cached
  // projection while "fresh" starts without one.
  ASSERT_TRUE(cached_child.arrow_projection().ok());
  // The first root contains a run-end child, which forces composing; the second has none. Both are
  // tried because the roads can build their child arrays differently.
  const Field roots[] = {field("root", DataType::struct_unchecked({field("fresh", plain), cached_child, run_ends})),
                         field("root", DataType::struct_unchecked({field("fresh", plain), cached_child}))};
  for (const Field& root : roots) {
    for (bool cache : {false, true}) {
      if (cache) {
        ASSERT_TRUE(root.arrow_projection().ok());
      }
      // Cleared for each tree, because the allocator may hand out an earlier tree's addresses
      // again and stale entries would spoil the counts.
      ReleaseCounter::originals.clear();
      ReleaseCounter::calls.clear();
      ArrowSchema schema{};
      ASSERT_TRUE(Field(root).arrow_projection_with_children(&schema).ok());
      ReleaseCounter::wrap(&schema);
      const std::size_t nodes = ReleaseCounter::originals.size();
      // The smaller root has 1 + 7 + 7 = 15 nodes, and the run-end field with its two children
      // brings the other to 18. The bound catches a walk that misses part of the tree.
      EXPECT_GE(nodes, 15u);
      // Only the root is released by hand; the remaining nodes must follow from its callback.
      schema.release(&schema);
      EXPECT_EQ(schema.release, nullptr);
      // As many nodes were released as were wrapped, and the loop below then rules out a second
      // call on one of them.
      EXPECT_EQ(ReleaseCounter::calls.size(), nodes);
      for (const auto& [node, n] : ReleaseCounter::calls) EXPECT_EQ(n, 1);
    }
  }
}

// An identity is field metadata, so a data type exported by itself has no place for it at the top
// level, while its child fields do.
TEST(FieldArrowSchema, BareTypesCarryNoTopLevelMetadata) {
  const DataType isin(DataTypeTag::IsinCode);
  for (const DataType& dtype : {isin, DataType(DataTypeTag::Uuid), *DataType::new_dictionary(DataType(DataTypeTag::Int8), isin)}) {
    SchemaHolder h;
    ASSERT_TRUE(dtype.to_arrow_nested(&h.schema).ok());
    EXPECT_EQ(h.schema.metadata, nullptr);
    if (h.schema.dictionary != nullptr) {
      EXPECT_EQ(h.schema.dictionary->metadata, nullptr);
    }
  }
  // A child field carries its identity; the top level read back drops whatever it holds.
  SchemaHolder h;
  ASSERT_TRUE(DataType::struct_unchecked({field("i", isin)}).to_arrow_nested(&h.schema).ok());
  EXPECT_EQ(h.schema.metadata, nullptr);
  EXPECT_EQ(schema_metadata(*h.schema.children[0])["ARROW:extension:name"], "tessmar.isin");
  // A plain struct without a holder, because from_c_schema consumes it; the null release is
  // checked at the end.
  ArrowSchema top{};
  ASSERT_TRUE(with_entries(field("i", isin), {{"comment", "x"}}).arrow_projection_with_children(&top).ok());
  auto bare = DataType::from_c_schema(&top);
  ASSERT_TRUE(bare.ok()) << failure(bare);
  // The exported field was an isin with its identity, yet the bare read gives the storage type,
  // since the entries belong to the top-level field that this reader drops.
  EXPECT_EQ(*bare, DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(top.release, nullptr);
}

TEST(FieldArrowSchema, ComposesNestedFormats) {
  const DataType int8(DataTypeTag::Int8);
  // Format strings hold the parameters a type has no member for: union type codes after the colon,
  // or the fixed list size. The union without children keeps the colon and lists nothing, giving
  // "+us:".
  const std::pair<DataType, std::string_view> cases[] = {
      {*DataType::new_union({{0, field("a", int8)}, {5, field("b", int8)}}, UnionMode::Dense, true), "+ud:0,5"},
      {*DataType::new_union({{0, field("a", int8)}, {5, field("b", int8)}}, UnionMode::Sparse, true), "+us:0,5"},
      {*DataType::new_union({}, UnionMode::Sparse, true), "+us:"},
      {*DataType::new_fixed_size_serie(field("item", int8), 3), "+w:3"},
      {DataType::struct_unchecked({}), "+s"},
      {*DataType::map_of(int8, int8, true), "+m"},
      {DataType::new_large_serie_view(field("item", int8)), "+vL"},
  };
  for (const auto& [dtype, format] : cases) {
    SchemaHolder h;
    ASSERT_TRUE(dtype.to_arrow_nested(&h.schema).ok());
    // The view is copied into a string because a string_view does not promise a terminator; the
    // copy lives until the comparison is finished.
    EXPECT_STREQ(h.schema.format, std::string(format).c_str());
  }
  SchemaHolder sorted, unsorted;
  ASSERT_TRUE(DataType::map_of(int8, int8, true)->to_arrow_nested(&sorted.schema).ok());
  ASSERT_TRUE(DataType::map_of(int8, int8, false)->to_arrow_nested(&unsorted.schema).ok());
  // Key order travels in the flags alone, as both maps have the format "+m". Comparing the whole
  // value also shows that a bare type does not set the nullable flag.
  EXPECT_EQ(sorted.schema.flags, ARROW_FLAG_MAP_KEYS_SORTED);
  EXPECT_EQ(unsorted.schema.flags, 0);
  // Run-end children keep our names and identities in the C schema.
  SchemaHolder ree;
  auto run_ends = DataType::run_end_encoded(field("ends", DataType(DataTypeTag::Int16), false),
                                            field("codes", DataType(DataTypeTag::Ccy)));
  ASSERT_TRUE(run_ends->to_arrow_nested(&ree.schema).ok());
  ASSERT_EQ(ree.schema.n_children, 2);
  // "ends" and "codes" differ from Arrow's fixed names "run_ends" and "values", so a detour
  // through Arrow's run-end type would be noticed.
  EXPECT_STREQ(ree.schema.children[0]->name, "ends");
  EXPECT_STREQ(ree.schema.children[1]->name, "codes");
  EXPECT_EQ(schema_metadata(*ree.schema.children[1])["ARROW:extension:name"], "tessmar.ccy");
  // A name the interface cannot carry.
  Field nul = field(std::string_view("abc\0d", 5), int8);
  // The field is moved into the export here, and the failure must still leave the output schema
  // unset.
  SchemaHolder h;
  Status status = std::move(nul).arrow_projection_with_children(&h.schema);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::Arrow);
  EXPECT_NE(status.error().display().find("Null byte at position 3 not allowed in name"), std::string::npos);
  EXPECT_EQ(h.schema.release, nullptr);
}

// A struct of plain children leaves through each child's projection (built
// once and kept); one child that needs composing sends the whole struct the
// composed way, and both ways write the same schema.
TEST(FieldArrowSchema, StructChildrenLeaveThroughTheirProjections) {
  const DataType int8(DataTypeTag::Int8);
  const DataType plain = DataType::struct_unchecked(
      {with_entries(field("code", DataType(DataTypeTag::IsinCode), false), {{"k", "v"}}), field("n", int8)});
  auto run_ends = DataType::run_end_encoded(field("ends", DataType(DataTypeTag::Int16), false), field("v", int8));
  ASSERT_TRUE(run_ends.ok());
  // One run-end child is enough to take this struct off the projection road, even though its other
  // child is plain.
  const DataType mixed = DataType::struct_unchecked({field("n", int8), field("r", *run_ends)});
  for (const DataType* dtype : {&plain, &mixed}) {
    // Exports the same type twice. The first pass may build child projections and the second can
    // reuse them, so a difference between the two would mean that the cache changes the output.
    SchemaHolder first, second;
    ASSERT_TRUE(dtype->to_arrow_nested(&first.schema).ok());
    ASSERT_TRUE(dtype->to_arrow_nested(&second.schema).ok());
    ASSERT_EQ(first.schema.n_children, 2);
    EXPECT_STREQ(first.schema.format, "+s");
    EXPECT_EQ(first.schema.flags, 0);
    for (int i = 0; i < 2; ++i) {
      const ArrowSchema& a = *first.schema.children[i];
      const ArrowSchema& b = *second.schema.children[i];
      EXPECT_STREQ(a.name, b.name);
      EXPECT_STREQ(a.format, b.format);
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(schema_metadata(a), schema_metadata(b));
    }
  }
  // Read back, the run-end child would take Arrow's fixed child names; the plain struct is whole.
  SchemaHolder whole;
  ASSERT_TRUE(plain.to_arrow_nested(&whole.schema).ok());
  // The reader consumes the schema and clears release, so the holder around it has nothing left to
  // do.
  auto back = DataType::from_c_schema(&whole.schema);
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(*back, plain) << back->display();
  // The exports above ran on this very type, so its first child must now hold the projection they
  // built.
  EXPECT_TRUE(plain.children()[0].has_cached_projection());
  const std::map<std::string, std::string> code = {
      {"k", "v"}, {"ARROW:extension:name", "tessmar.isin"}, {"ARROW:extension:metadata", ""}};
  SchemaHolder h;
  ASSERT_TRUE(plain.to_arrow_nested(&h.schema).ok());
  EXPECT_EQ(schema_metadata(*h.schema.children[0]), code);
  // Nullability belongs to each child: "code" was built non-nullable and exports 0, while "n" took
  // the default.
  EXPECT_EQ(h.schema.children[0]->flags, 0);
  EXPECT_EQ(h.schema.children[1]->flags, ARROW_FLAG_NULLABLE);
  // The run-end child keeps its own children's names.
  SchemaHolder m;
  ASSERT_TRUE(mixed.to_arrow_nested(&m.schema).ok());
  EXPECT_STREQ(m.schema.children[1]->children[0]->name, "ends");
  // A child name holding NUL is refused, cached or not, not cut short.
  const DataType nul = DataType::struct_unchecked({field(std::string_view("a\0b", 3), int8)});
  // The second round runs after the first may have left a projection on the child, so the refusal
  // cannot depend on the state of the cache.
  for (int round = 0; round < 2; ++round) {
    SchemaHolder n;
    Status status = nul.to_arrow_nested(&n.schema);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().display().find("Null byte at position 1 not allowed in name"), std::string::npos);
    EXPECT_EQ(n.schema.release, nullptr);
  }
}

TEST(FieldArrowProjection, ExtensionEntriesJoinTheFieldMetadata) {
  const Field isin = with_entries(field("i", DataType(DataTypeTag::IsinCode)), {{"PARQUET:field_id", "1"}});
  auto projected = isin.arrow_projection();
  ASSERT_TRUE(projected.ok());
  const auto& md = *(*projected)->metadata();
  // One entry of the caller plus the extension name and its parameters.
  EXPECT_EQ(md.size(), 3);
  EXPECT_EQ(md.Get("PARQUET:field_id").ValueOr(""), "1");
  EXPECT_EQ(md.Get("ARROW:extension:name").ValueOr(""), "tessmar.isin");
  // The fallback is "x", so a missing entry fails here instead of passing as the expected empty
  // value.
  EXPECT_EQ(md.Get("ARROW:extension:metadata").ValueOr("x"), "");
  EXPECT_EQ(isin.metadata().size(), 1u);

  // A caller-set entry conflicts with a type that brings its own, in every form.
  const Field conflict = with_entries(field("i", DataType(DataTypeTag::IsinCode)), {{"ARROW:extension:name", "x"}});
  const std::string message =
      "invalid metadata value for \"ARROW:extension:name\": expected no caller-set Arrow extension entry on a isin "
      "field, got \"x\"; the datatype itself projects \"tessmar.isin\"";
  EXPECT_EQ(failure(conflict.arrow_projection()), message);
  // Asked a second time on the same field, since a failed attempt must not leave anything cached
  // that turns the next call into a success.
  EXPECT_EQ(failure(conflict.arrow_projection()), message);
  EXPECT_EQ(failure(Field(conflict).arrow_field()), message);
  EXPECT_EQ(failure(Field(conflict).to_arrow_field()), message);
  SchemaHolder h;
  EXPECT_FALSE(Field(conflict).arrow_projection_with_children(&h.schema).ok());
  EXPECT_EQ(h.schema.release, nullptr);
  // The metadata conflict is found before the data type is converted.
  const Field both = with_entries(field("t", *DataType::new_dictionary(DataType(DataTypeTag::Int8),
                                                                        DataType(DataTypeTag::IsinCode))),
                                  {{"ARROW:extension:metadata", "y"}});
  EXPECT_NE(failure(both.arrow_projection()).find("ARROW:extension:metadata"), std::string::npos);
  // Without an identity the entry is the caller's own.
  const Field plain = with_entries(field("n", DataType(DataTypeTag::Int64)), {{"ARROW:extension:name", "x"}});
  auto kept = plain.arrow_projection();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)->metadata()->Get("ARROW:extension:name").ValueOr(""), "x");
}

// Compares object addresses to show when a cached projection is kept, shared, dropped, copied or
// moved.
TEST(FieldArrowProjection, ProjectsOncePerField) {
  Field f = field("n", DataType(DataTypeTag::Int64));
  // A raw pointer is enough, as the cache in f keeps the object alive after the temporary result
  // is gone.
  const arrow::Field* first = f.arrow_projection()->get();
  EXPECT_EQ(first, f.arrow_projection()->get());
  EXPECT_EQ(first->name(), "n");
  EXPECT_TRUE(first->nullable());
  EXPECT_FALSE(first->HasMetadata());

  // Setting the name it already has changes nothing in the projection, so the cache stays.
  f.set_name(SmallString("n"));
  EXPECT_EQ(f.arrow_projection()->get(), first);
  // A copy shares the cached object until it is changed. Changing the copy must drop only the
  // copy's share, and f keeps its own, as the next lines check.
  Field copy = f;
  EXPECT_EQ(copy.arrow_projection()->get(), first);
  copy.set_nullable(false);
  EXPECT_NE(copy.arrow_projection()->get(), first);
  EXPECT_EQ(f.arrow_projection()->get(), first);
  // A real change of name makes the cached object wrong, so the next projection has to show the
  // new name.
  f.set_name(SmallString("m"));
  EXPECT_EQ((*f.arrow_projection())->name(), "m");

  // Handing a cached projection over: the same object when shared by reference,
  // a distinct equal one when the caller must hold it alone.
  const Field g = field("g", DataType(DataTypeTag::Utf8String));
  const auto cached = *g.arrow_projection();
  EXPECT_EQ(Field(g).arrow_field()->get(), cached.get());
  // A field that others still refer to cannot be handed out as exclusively owned, so this returns
  // a copy, and g's cache must be untouched afterwards.
  auto owned = Field(g).to_arrow_field();
  ASSERT_TRUE(owned.ok());
  EXPECT_NE(owned->get(), cached.get());
  EXPECT_TRUE((*owned)->Equals(*cached.get(), true));
  EXPECT_EQ(g.arrow_projection()->get(), cached.get());

  // The only holder moves its projection out instead of copying it.
  Field sole = field("s", DataType(DataTypeTag::Int16));
  // Kept as a raw pointer on purpose. A shared one would add an owner, and the object could then
  // no longer be handed over as solely held.
  const arrow::Field* own = sole.arrow_projection()->get();
  auto moved = std::move(sole).to_arrow_field();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->get(), own);
  EXPECT_EQ(moved->use_count(), 1);
}

TEST(FieldArrowProjection, RacingThreadsReceiveTheOnePublishedProjection) {
  // Uses a new field each round, because once its projection exists there is nothing left to race
  // for. The repetition gives the threads more chances to overlap.
  for (int round = 0; round < 50; ++round) {
    const Field fresh = field("t", DataType::struct_unchecked({field("a", DataType(DataTypeTag::Int8)),
                                                               field("b", DataType(DataTypeTag::IsinCode))}));
    const arrow::Field* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own array slot, so the results need no lock. The captured references
    // stay valid because the threads are joined before either object goes out of scope.
    for (auto& slot : seen) threads.emplace_back([&fresh, &slot] { slot = fresh.arrow_projection()->get(); });
    for (std::thread& t : threads) t.join();
    for (const arrow::Field* p : seen) EXPECT_EQ(p, seen[0]);
    // The cell alone holds the winner (plus the share taken here); the losers' builds are gone.
    const ProjectionCell::Projection held = fresh.cached_projection();
    EXPECT_EQ(held.get(), seen[0]);
    // One owner is the field's cell and the other is held. A higher count would mean that some
    // thread's share had outlived its call.
    EXPECT_EQ(held.use_count(), 2);
  }
}

TEST(FieldArrowProjection, ReadBackSeedsTheProjectionWhenItMatches) {
  auto plain = arrow::field("n", arrow::int64(), true, arrow::key_value_metadata({"comment"}, {"x"}));
  auto back = Field::from_arrow_field(plain, 0);
  ASSERT_TRUE(back.ok());
  // The source field holds nothing a projection would write differently, so the very object that
  // was read becomes the cache.
  EXPECT_EQ(back->arrow_projection()->get(), plain.get());
  // A child read back with its identity has an empty cache, so the parent has one too.
  auto isin = arrow::field("i", arrow::utf8(), true,
                           arrow::key_value_metadata({"ARROW:extension:name", "ARROW:extension:metadata"},
                                                     {"tessmar.isin", ""}));
  auto parent = arrow::field("s", arrow::struct_({isin}));
  auto read = Field::from_arrow_field(parent, 0);
  ASSERT_TRUE(read.ok());
  // Only the cache is missing, not information: the projection built afterwards must equal the
  // source field, metadata included.
  EXPECT_EQ(read->cached_projection(), nullptr);
  EXPECT_EQ(read->dtype().children()[0].dtype(), DataType(DataTypeTag::IsinCode));
  auto projected = read->arrow_projection();
  ASSERT_TRUE(projected.ok());
  EXPECT_TRUE((*projected)->Equals(*parent, true));
}

// Builds an Arrow field as an outside source would send it. No value for x leaves the parameters
// entry out, while "" writes an empty one; the readers treat these differently, for instance for
// "tessmar.string".
ArrowField with_extension(std::string name, ArrowType type, std::optional<std::string> x,
                          std::vector<std::pair<std::string, std::string>> more = {}) {
  auto md = std::make_shared<arrow::KeyValueMetadata>();
  md->Append("ARROW:extension:name", std::move(name));
  if (x) md->Append("ARROW:extension:metadata", *x);
  for (auto& [k, v] : more) md->Append(k, v);
  return arrow::field("f", std::move(type), true, md);
}

struct ReadCase {
  ArrowField arrow;
  DataType expected;
  std::size_t entries_left;  // metadata entries the field keeps
};

// An identity counts only if name, storage type and parameters fit together. On a match its
// entries are removed from the metadata; otherwise the storage type is read and the entries stay
// as ordinary metadata, without an error.
TEST(FieldArrowReadBack, RecognisesIdentitiesByTheTable) {
  const DataType isin(DataTypeTag::IsinCode);
  // In the first row three entries go in, two are consumed as the isin identity and the field id
  // remains, giving 1. Over large_utf8 the same name does not match, so both of its entries stay,
  // giving 2. In the nested dictionary row the identity lands on the innermost values.
  const ReadCase cases[] = {
      {with_extension("tessmar.isin", arrow::utf8(), "", {{"PARQUET:field_id", "4"}}), isin, 1},
      {with_extension("tessmar.isin", arrow::large_utf8(), ""), DataType(DataTypeTag::LargeUtf8String), 2},
      {with_extension("tessmar.isin", arrow::utf8(), "x"), DataType(DataTypeTag::Utf8String), 2},
      {with_extension("tessmar.isin", arrow::dictionary(arrow::int32(), arrow::utf8()), ""),
       *DataType::new_dictionary(DataType(DataTypeTag::Int32), isin), 0},
      {with_extension("tessmar.isin",
                      arrow::dictionary(arrow::int8(), arrow::dictionary(arrow::int16(), arrow::utf8())), ""),
       *DataType::new_dictionary(DataType(DataTypeTag::Int8),
                                 *DataType::new_dictionary(DataType(DataTypeTag::Int16), isin)),
       0},
      {with_extension("tessmar.url", arrow::large_utf8(), std::nullopt), DataType(DataTypeTag::LargeUtf8String), 1},
      {with_extension("arrow.uuid", arrow::fixed_size_binary(16), ""), DataType(DataTypeTag::Uuid), 0},
      {with_extension("arrow.uuid", arrow::fixed_size_binary(8), ""), DataType::with_width(DataTypeTag::FixedBinary, 8),
       2},
      {with_extension("tessmar.string", arrow::fixed_size_binary(12),
                      R"({"layout":"fixed_ascii","charset":"us-ascii","fixed":12})"),
       DataType::with_width(DataTypeTag::FixedAsciiString, 12), 0},
      {with_extension("tessmar.string", arrow::utf8(), std::nullopt), DataType(DataTypeTag::Utf8String), 1},
      {with_extension("tessmar.string", arrow::utf8_view(), R"({"layout":"large_utf8_view","charset":"utf-8"})"),
       DataType(DataTypeTag::LargeUtf8StringView), 0},
      {with_extension("tessmar.bytes", arrow::binary(), R"({"layout":"sized_binary","max":300})"),
       DataType::with_width(DataTypeTag::SizedBinary, 300), 0},
      {with_extension("tessmar.bytes", arrow::large_binary(), R"({"layout":"sized_binary","max":300})"),
       DataType(DataTypeTag::LargeBinary), 2},
      {with_extension("geoarrow.wkb", arrow::binary(), std::nullopt), *DataType::geometry(), 0},
      {with_extension("geoarrow.wkb", arrow::binary(), R"({"crs":"OGC:CRS84","edges":"vincenty"})"),
       *DataType::geography(std::nullopt, EdgeAlgorithm::Vincenty), 0},
      {with_extension("geoarrow.wkb", arrow::large_binary(), ""), DataType(DataTypeTag::LargeBinary), 2},
      {with_extension("arrow.parquet.variant",
                      arrow::struct_({arrow::field("metadata", arrow::binary(), false),
                                      arrow::field("value", arrow::binary(), true)}),
                      ""),
       DataType(DataTypeTag::Variant), 0},
      {with_extension("tessmar.nothing", arrow::utf8(), ""), DataType(DataTypeTag::Utf8String), 2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.arrow->ToString(true));
    auto read = Field::datatype_and_metadata_from_arrow(*c.arrow, 0);
    ASSERT_TRUE(read.ok()) << failure(read);
    EXPECT_EQ(read->first, c.expected) << read->first.display();
    // Counting what is left tells a recognised identity from one that was kept, even where the
    // resulting data type looks plain.
    EXPECT_EQ(read->second.size(), c.entries_left);
  }
  // A nullable "metadata" child is no variant storage.
  auto loose = with_extension("arrow.parquet.variant",
                              arrow::struct_({arrow::field("metadata", arrow::binary(), true),
                                              arrow::field("value", arrow::binary(), true)}),
                              "");
  EXPECT_EQ(Field::datatype_and_metadata_from_arrow(*loose, 0)->first.tag(), DataTypeTag::Struct);
  // Only the metadata entry, without a name, is an ordinary entry.
  auto lone = arrow::field("f", arrow::utf8(), true, arrow::key_value_metadata({"ARROW:extension:metadata"}, {""}));
  EXPECT_EQ(Field::datatype_and_metadata_from_arrow(*lone, 0)->second.size(), 1u);
}

// Counterpart to the table above: these inputs are errors, not cases for falling back to storage.
// They are a retired name, malformed parameters for a known name, a width out of range and an
// invalid ordinary entry.
TEST(FieldArrowReadBack, RefusesByTheFailureTable) {
  const std::pair<ArrowField, std::string_view> cases[] = {
      {with_extension("tessmar.currency", arrow::utf8(), ""),
       "invalid metadata value for \"ARROW:extension:name\": Arrow field f uses retired extension \"tessmar.currency\"; "
       "expected \"tessmar.ccy\""},
      {with_extension("tessmar.string", arrow::utf8(), ""),
       "invalid metadata value for \"ARROW:extension:metadata\": invalid string datatype: expected string parameters, "
       "got EOF while parsing a value at line 1 column 0"},
      {with_extension("tessmar.bytes", arrow::binary(), R"({"layout":"fixed_binary","fixed":0})"),
       "invalid metadata value for \"ARROW:extension:metadata\": invalid bytes datatype: expected a width of at least "
       "one byte, got 0"},
      {with_extension("tessmar.string", arrow::fixed_size_binary(4),
                      R"({"layout":"fixed_utf8","charset":"utf-8","fixed":4294967295})"),
       "invalid string datatype: fixed width 4294967295 is outside the i32 range Arrow counts in"},
      {with_extension("geoarrow.wkb", arrow::binary(), R"({"crs":1})"),
       "invalid metadata value for \"ARROW:extension:metadata\": invalid geospatial datatype: expected a JSON string "
       "\"crs\", got 1"},
      {with_extension("tessmar.isin", arrow::dictionary(arrow::int32(), arrow::utf8()), "",
                      {{"alias", ""}}),
       "invalid metadata value for \"alias\": value must not be empty"},
  };
  for (const auto& [arrow_field, message] : cases) {
    SCOPED_TRACE(arrow_field->ToString(true));
    // The full text is compared, so changing the wording of one of these errors means changing
    // this table too.
    EXPECT_EQ(failure(Field::datatype_and_metadata_from_arrow(*arrow_field, 0)), message);
  }
}

TEST(FieldArrowReadBack, ArrowExtensionTypesReadAsTheirEntries) {
  // Types Arrow's own readers instantiate: the identity table decides.
  const std::pair<ArrowType, DataType> recognised[] = {
      {arrow::extension::uuid(), DataType(DataTypeTag::Uuid)},
      {arrow::dictionary(arrow::int16(), arrow::extension::uuid()),
       *DataType::new_dictionary(DataType(DataTypeTag::Int16), DataType(DataTypeTag::Uuid))},
  };
  for (const auto& [type, expected] : recognised) {
    // The field has no metadata of its own; the identity arrives only through Arrow's extension
    // type object, and it can also sit on a dictionary's values.
    auto f = arrow::field("u", type);
    auto back = Field::from_arrow_field(f, 0);
    ASSERT_TRUE(back.ok()) << failure(back);
    EXPECT_EQ(back->dtype(), expected);
    EXPECT_TRUE(back->metadata().empty_map());
    EXPECT_EQ(back->cached_projection(), nullptr);  // projections hold plain types only
    auto projected = back->arrow_projection();
    ASSERT_TRUE(projected.ok());
    EXPECT_NE((*projected)->type()->id(), arrow::Type::EXTENSION);
  }
  // Unknown to the table: the storage, with the entries kept as plain metadata.
  const std::tuple<ArrowType, DataType, std::string_view> plain[] = {
      {arrow::extension::bool8(), DataType(DataTypeTag::Int8), "arrow.bool8"},
      {arrow::extension::json(arrow::utf8()), DataType(DataTypeTag::Utf8String), "arrow.json"},
  };
  for (const auto& [type, expected, name] : plain) {
    auto back = Field::from_arrow_field(arrow::field("x", type), 0);
    ASSERT_TRUE(back.ok()) << failure(back);
    EXPECT_EQ(back->dtype(), expected);
    // bool8 and json are extension types Arrow knows but the identity table does not, so the name
    // must survive in the metadata or it would be lost.
    EXPECT_EQ(back->metadata().get_by_key("ARROW:extension:name"), name);
    EXPECT_EQ(DataType::from_arrow(*type, 0)->tag(), expected.tag());
  }
  // The same schema read by hand, with the entries as plain metadata, gives the same field.
  auto by_hand = with_extension("arrow.uuid", arrow::fixed_size_binary(16), "");
  EXPECT_EQ(Field::from_arrow_field(by_hand, 0)->dtype(), DataType(DataTypeTag::Uuid));
  // Nested inside a struct, through the bare-type import.
  auto nested = arrow::struct_({arrow::field("id", arrow::extension::uuid(), false)});
  auto dtype = DataType::from_arrow(*nested, 0);
  ASSERT_TRUE(dtype.ok());
  EXPECT_EQ(dtype->children()[0].dtype(), DataType(DataTypeTag::Uuid));
}

// Exports an Arrow field as an outside producer would and reads it back.
Result<Field> exported_and_read(const ArrowField& f) {
  ArrowSchema schema{};
  // An export failure is turned into an error of the same result type, so callers see it through
  // the same check as a failed read.
  if (!arrow::ExportField(*f, &schema).ok()) return Error(err::Arrow{ArrowError{"Invalid", "export failed"}});
  Result<Field> read = Field::from_c_schema(&schema);
  // Checked whether or not the read succeeded, since the reader owns the schema in both cases. It
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(schema.release, nullptr) << "the schema is released by the read";
  return read;
}

// The C schema counterpart of the first round trip: exported by this library and read by it,
// without Arrow's importer in between.
TEST(FieldCSchemaRead, EveryVariantCrossesItsOwnCSchema) {
  for (const DataType& dtype : every_variant()) {
    SCOPED_TRACE(dtype.display());
    for (bool nullable : {true, false}) {
      Field source = with_entries(field("f", dtype, nullable), {{"PARQUET:field_id", "3"}});
      if (dtype.tag() == DataTypeTag::Dictionary) {
        ASSERT_TRUE(source.with_dictionary_options({0, true}).ok());
      }
      ArrowSchema schema{};
      ASSERT_TRUE(Field(source).arrow_projection_with_children(&schema).ok());
      auto back = Field::from_c_schema(&schema);
      // Placed before the success check so that a failed read is also held to releasing the
      // schema.
      EXPECT_EQ(schema.release, nullptr);
      ASSERT_TRUE(back.ok()) << failure(back);
      EXPECT_EQ(back->name(), "f");
      EXPECT_EQ(back->dtype(), read_back_of(dtype)) << back->dtype().display();
      EXPECT_EQ(back->nullable(), nullable);
      EXPECT_EQ(back->metadata(), source.metadata());
      if (dtype.tag() == DataTypeTag::Dictionary) {
        EXPECT_TRUE(back->dictionary_options()->dictionary_is_ordered);
      }
    }
  }
}

TEST(FieldCSchemaRead, ArrowExportsReadWithTheirIdentities) {
  const DataType uuid(DataTypeTag::Uuid);
  // The extension type sits at the top, under a dictionary, and below a struct and a list, because
  // each place puts its entries on a different schema node.
  const std::pair<ArrowField, DataType> cases[] = {
      {arrow::field("u", arrow::extension::uuid()), uuid},
      {arrow::field("d", arrow::dictionary(arrow::int16(), arrow::extension::uuid())),
       *DataType::new_dictionary(DataType(DataTypeTag::Int16), uuid)},
      {arrow::field("s", arrow::struct_({arrow::field("id", arrow::extension::uuid(), false),
                                         arrow::field("d", arrow::dictionary(arrow::int8(), arrow::extension::uuid())),
                                         arrow::field("l", arrow::list(arrow::extension::uuid()))})),
       DataType::struct_unchecked(
           {field("id", uuid, false), field("d", *DataType::new_dictionary(DataType(DataTypeTag::Int8), uuid)),
            field("l", DataType::serie_of(DataTypeTag::Serie, field("item", uuid)))})},
  };
  for (const auto& [arrow_field, expected] : cases) {
    SCOPED_TRACE(arrow_field->ToString(true));
    auto read = exported_and_read(arrow_field);
    ASSERT_TRUE(read.ok()) << failure(read);
    EXPECT_EQ(read->dtype(), expected) << read->dtype().display();
    EXPECT_TRUE(read->metadata().empty_map());
  }
  // Over eight bytes "arrow.uuid" names no uuid: the plain road keeps both entries.
  auto narrow = exported_and_read(with_extension("arrow.uuid", arrow::fixed_size_binary(8), ""));
  ASSERT_TRUE(narrow.ok()) << failure(narrow);
  EXPECT_EQ(narrow->dtype(), DataType::with_width(DataTypeTag::FixedBinary, 8));
  EXPECT_EQ(narrow->metadata().get_by_key("ARROW:extension:name"), "arrow.uuid");
  EXPECT_EQ(narrow->metadata().size(), 2u);

  // The data type alone, and a failure that still releases the schema.
  ArrowSchema schema{};
  ASSERT_TRUE(arrow::ExportField(*arrow::field("m", arrow::map(arrow::extension::uuid(), arrow::utf8())), &schema).ok());
  auto map = DataType::from_c_schema(&schema);
  ASSERT_TRUE(map.ok()) << failure(map);
  EXPECT_EQ(*map, *DataType::map_of(uuid, DataType(DataTypeTag::Utf8String), false));
  // The same variable can be filled again because the read above has released its content.
  ASSERT_TRUE(arrow::ExportType(*arrow::time32(arrow::TimeUnit::SECOND), &schema).ok());
  // Damages the exported format "tts" into "?ts" to get a schema the reader must refuse. The "$"
  // in the message is the path of the root.
  const_cast<char&>(schema.format[0]) = '?';
  EXPECT_EQ(failure(DataType::from_c_schema(&schema)),
            "Arrow schema error: Invalid: unknown format string \"?ts\" at $");
  EXPECT_EQ(schema.release, nullptr);
}

TEST(FieldCSchemaRead, ABareTypeDropsTheTopLevelOnly) {
  // The top level's name, nullability and metadata are dropped unread, a retired
  // identity and an invalid entry among them; a child's are read and refused.
  auto top = with_extension("tessmar.currency", arrow::utf8(), "", {{"alias", ""}});
  ArrowSchema schema{};
  ASSERT_TRUE(arrow::ExportField(*top, &schema).ok());
  auto bare = DataType::from_c_schema(&schema);
  ASSERT_TRUE(bare.ok()) << failure(bare);
  EXPECT_EQ(*bare, DataType(DataTypeTag::Utf8String));
  EXPECT_EQ(schema.release, nullptr);
  // The field that was just read without complaint becomes a struct's child, where its metadata is
  // read, so the retired name now causes an error.
  ASSERT_TRUE(arrow::ExportType(*arrow::struct_({top}), &schema).ok());
  EXPECT_EQ(failure(DataType::from_c_schema(&schema)),
            "invalid metadata value for \"ARROW:extension:name\": Arrow field f uses retired extension "
            "\"tessmar.currency\"; expected \"tessmar.ccy\"");
  EXPECT_EQ(schema.release, nullptr);
}

// Lists nested `levels` deep over an isin item: the item sits at depth `levels`.
ArrowField isin_under_lists(int levels) {
  // With zero levels the isin field itself is returned; each pass wraps the previous field in one
  // more list.
  ArrowField f = with_extension("tessmar.isin", arrow::utf8(), "");
  for (int i = 0; i < levels; ++i) f = arrow::field("item", arrow::list(f));
  return f;
}

// Tries both sides of the limit on both routes. With 63 lists the types at depths 0 to 63 make 64
// levels and pass; one more list puts the item at depth 64 and is refused. Expecting the same text
// from both routes keeps their way of counting in step.
TEST(FieldCSchemaRead, IdentitiesCountTowardsTheDepthBoundHoweverArrowReadThem) {
  const std::string limit = "invalid ArrowImport datatype: datatype nesting exceeds the limit of 64";
  EXPECT_EQ(failure(Field::from_arrow_field(isin_under_lists(63), 0)), "ok");
  EXPECT_EQ(failure(exported_and_read(isin_under_lists(63))), "ok");
  EXPECT_EQ(failure(Field::from_arrow_field(isin_under_lists(64), 0)), limit);
  EXPECT_EQ(failure(exported_and_read(isin_under_lists(64))), limit);
}

// 2147483647 is the largest signed 32-bit integer. The test builds the error directly, without
// producing an overflow, and pins that its path contains the field's name.
TEST(FieldArrowProjection, FieldIdentifierOverflowNamesTheField) {
  EXPECT_EQ(field::field_id_overflow_error(field("price", DataType(DataTypeTag::Float64))).display(),
            "invalid record value at $.price: expected a field identifier below 2147483647, got an overflow");
}

}  // namespace
}  // namespace tessmar
