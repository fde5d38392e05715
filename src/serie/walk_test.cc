/*
 * Checks the metadata walk, the Avro `plain_document` conversion and the uuid collection on small
 * hand-built trees, plus one very wide and one very deep tree. A recording transform stands in for
 * the registry, so tests can see which values were converted, as which kind, and where the walk
 * stopped. The two walks are run on some of the same inputs because they treat keys without text
 * differently and build different container kinds.
 */
#include "serie/walk.h"

#include <gtest/gtest.h>

#include "avro/schema.h"
#include "uuid/uuid.h"

namespace tessmar {
namespace {
namespace walk_test {

// The result is dereferenced unchecked, so pass only pairs that build. Keys are compared as
// scalars here: a string and a currency of the same text are accepted as two keys.
Scalar map_of(ScalarPairs pairs) { return *Scalar::map_from_pairs(std::move(pairs)); }
Scalar record_of(std::vector<std::pair<SmallString, Scalar>> members) {
  return *Scalar::struct_from_pairs(std::move(members));
}
Scalar text(std::string_view t) { return Scalar::utf8(t); }

// Answers "<kind>:<text>" for the text it is given and records each call.
class RecordingTransform final : public fix::document::MetadataDocumentTransform {
 public:
  Result<Scalar> transform(fix::document::MetadataDocumentKind kind, const Scalar& value) const override {
    // Recorded before the failure check, so a call that fails is counted too.
    calls.emplace_back(kind, value);
    if (value.as_text() == std::optional<std::string_view>("bad")) {
      return Error(err::Codec{"json", 3, "not a FIX:tags document"});
    }
    // The kind in the answer shows which key was matched: "[54]" under "FIX:tags" becomes
    // "4:[54]".
    return text(std::to_string(kind) + ":" + std::string(value.as_text().value_or("?")));
  }
  // Mutable because `transform` is const in the interface, yet each call has to be logged.
  mutable std::vector<std::pair<int, Scalar>> calls;
};

TEST(MetadataDocumentsTest, OnlyTheFiveKeysOfAMetadataMemberAreTransformed) {
  // Mixes an object and a mapping inside a `LargeSerie`, so one input covers both member sources
  // and the change of array kind. The "metadata" nested inside "metadata" is there to show that
  // the walk does not go down into it.
  const Scalar fields = Scalar::sequence(
      ScalarKind::LargeSerie,
      {record_of({{"name", text("Side")},
                  {"metadata", record_of({{"FIX:tags", text("[54]")},
                                          {"FIX:alias", text("kept")},
                                          {"metadata", record_of({{"FIX:names", text("inner")}})}})}}),
       map_of({{text("metadata"), map_of({{text("FIX:directions"), text("d")}, {text("FIX:idmap"), text("i")}})},
               {Scalar::i64(1), text("dropped")}})});
  RecordingTransform transform;
  auto mapped = fix::document::map_metadata_documents(fields, transform);
  ASSERT_TRUE(mapped.ok()) << mapped.error().display();
  // The inner "metadata" is still a record with its text unconverted, because entries outside the
  // five keys are copied as they are. The pair keyed by the integer 1 is gone.
  const Scalar expected = Scalar::serie(
      {map_of({{text("metadata"), map_of({{text("FIX:alias"), text("kept")},
                                           {text("FIX:tags"), text("4:[54]")},
                                           {text("metadata"), record_of({{"FIX:names", text("inner")}})}})},
               {text("name"), text("Side")}}),
       map_of({{text("metadata"), map_of({{text("FIX:directions"), text("0:d")}, {text("FIX:idmap"), text("2:i")}})}})});
  EXPECT_EQ(*mapped, expected);
  EXPECT_EQ(mapped->kind(), ScalarKind::Serie);
  // One call each for "FIX:tags", "FIX:directions" and "FIX:idmap"; the inner "FIX:names" adds
  // none.
  ASSERT_EQ(transform.calls.size(), 3u);
  // An object's members come in name order, so its first key is the least name.
  EXPECT_EQ((*mapped->items())[0].entries()->front().first, text("metadata"));
}

TEST(MetadataDocumentsTest, MetadataThatIsNotAnObjectIsCopied) {
  RecordingTransform transform;
  // The array holds an object with a FIX key, so it would trigger a call if the walk went into
  // arrays under "metadata". The plain text equals a FIX key but is a value, not a key.
  for (const Scalar& metadata : {Scalar::serie({record_of({{"FIX:tags", text("x")}})}), text("FIX:tags")}) {
    const Scalar document = record_of({{"metadata", metadata}});
    EXPECT_EQ(fix::document::map_metadata_documents(document, transform).value(), map_of({{text("metadata"), metadata}}));
  }
  EXPECT_TRUE(transform.calls.empty());
  // A root that is no container comes straight back.
  EXPECT_EQ(fix::document::map_metadata_documents(Scalar::i64(7), transform).value(), Scalar::i64(7));
}

TEST(MetadataDocumentsTest, FirstFailureIsTheAnswer) {
  RecordingTransform transform;
  // Members come in name order, so "FIX:names" is tried before "FIX:tags" and its "bad" ends the
  // walk before "later" is reached.
  const Scalar document = Scalar::serie({record_of({{"metadata", record_of({{"FIX:names", text("bad")},
                                                                           {"FIX:tags", text("later")}})}})});
  auto mapped = fix::document::map_metadata_documents(document, transform);
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().display(), "invalid json data at byte 3: not a FIX:tags document");
  // The single call is the failing one.
  EXPECT_EQ(transform.calls.size(), 1u);
  // Two keys of one text (a string and a currency code) collide once named.
  auto currency = Scalar::ccy_from_text("USD");
  ASSERT_TRUE(currency.ok());
  // Building the input works because the two keys differ as scalars. The walk renames both to the
  // string "USD", and only then does the map construction find a duplicate.
  const Scalar twice = map_of({{text("USD"), Scalar::i64(1)}, {*currency, Scalar::i64(2)}});
  EXPECT_EQ(fix::document::map_metadata_documents(twice, transform).error().display(),
            "invalid value data at byte 1: mapping contains a duplicate key");
}

// Every member of a wide mapping is found in one pass: a lookup per key text
// would scan the pairs once per key.
TEST(MetadataDocumentsTest, AWideMappingIsWalkedInOnePass) {
  // With a scan per key, this width would need about 100000 * 100000 / 2, or five billion, key
  // comparisons. The test sets no time limit, so a slow walk shows up as a long run and not as a
  // failed check.
  constexpr int kWidth = 100000;
  ScalarPairs pairs;
  pairs.reserve(kWidth + 1);
  for (int i = 0; i < kWidth; ++i) pairs.emplace_back(text("k" + std::to_string(i)), Scalar::i64(i));
  pairs.emplace_back(text("metadata"), map_of({{text("FIX:tags"), text("t")}, {Scalar::i64(0), text("dropped")}}));
  RecordingTransform transform;
  auto mapped = fix::document::map_metadata_documents(map_of(std::move(pairs)), transform);
  ASSERT_TRUE(mapped.ok()) << mapped.error().display();
  // The extra one is the "metadata" pair; the integer-keyed pair inside it is dropped and does not
  // count here.
  ASSERT_EQ(mapped->entries()->size(), static_cast<std::size_t>(kWidth) + 1);
  EXPECT_EQ(*mapped->lookup("k99999"), Scalar::i64(99999));
  EXPECT_EQ(*mapped->lookup("metadata"), map_of({{text("FIX:tags"), text("4:t")}}));
}

// Mappings and objects both come out as records with members in name order, "doc", "fields",
// "type", whatever the pair order was. `LargeSerie` and `SerieView` arrays both become `Serie`,
// and a null member is kept.
TEST(PlainDocumentTest, MappingsAndObjectsBecomeRecords) {
  const Scalar schema = map_of({{text("type"), text("record")},
                                {text("fields"), Scalar::sequence(ScalarKind::LargeSerie,
                                                                  {map_of({{text("name"), text("a")}}),
                                                                   record_of({{"type", Scalar::sequence(ScalarKind::SerieView, {text("null")})}})})},
                                {text("doc"), Scalar()}});
  auto plain = avro::schema::plain_document(schema);
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  EXPECT_EQ(*plain, record_of({{"doc", Scalar()},
                               {"fields", Scalar::serie({record_of({{"name", text("a")}}),
                                                         record_of({{"type", Scalar::serie({text("null")})}})})},
                               {"type", text("record")}}));
  EXPECT_EQ(avro::schema::plain_document(Scalar::f64(1.5)).value(), Scalar::f64(1.5));
}

TEST(PlainDocumentTest, KeysMustCarryText) {
  const Scalar mixed = map_of({{Scalar::i64(1), text("x")}, {text("a"), text("y")}});
  // The bad key sits one level down inside an array, so the check has to reach nested mappings
  // too.
  EXPECT_EQ(avro::schema::plain_document(Scalar::serie({mixed})).error().display(),
            "invalid avro data at byte 0: expected every Avro schema object key to be text, got i64");
  // The same mapping loses its integer-keyed pair in the metadata walk.
  RecordingTransform transform;
  // One input, two rules: `plain_document` refuses the integer key, while this walk leaves the
  // pair out and succeeds.
  EXPECT_EQ(fix::document::map_metadata_documents(mixed, transform).value(), map_of({{text("a"), text("y")}}));
  // The key is refused before its value is looked at.
  EXPECT_EQ(avro::schema::plain_document_entry(Scalar::boolean(true), map_of({{Scalar::i64(1), Scalar()}}))
                .error()
                .display(),
            "invalid avro data at byte 0: expected every Avro schema object key to be text, got boolean");
  auto currency = Scalar::ccy_from_text("EUR");
  const Scalar twice = map_of({{text("EUR"), Scalar::i64(1)}, {*currency, Scalar::i64(2)}});
  // Same collision as in the metadata test, but the message speaks of a record because this walk
  // builds objects instead of maps.
  EXPECT_EQ(avro::schema::plain_document(twice).error().display(),
            "invalid value data at byte 1: record contains a duplicate field name");
}

// The walks follow the document, so a deep one must not exhaust the stack.
TEST(DocumentWalksTest, TenThousandLevelsDeep) {
  constexpr int kDepth = 10000;
  Scalar deep = text("leaf");
  for (int i = 0; i < kDepth; ++i) {
    // Even steps wrap in an array and odd steps in a mapping. The last step is 9999, which is odd,
    // so the outermost container is a mapping.
    deep = i % 2 == 0 ? Scalar::serie({std::move(deep)}) : map_of({{text("k"), std::move(deep)}});
  }
  RecordingTransform transform;
  auto mapped = fix::document::map_metadata_documents(deep, transform);
  ASSERT_TRUE(mapped.ok());
  auto plain = avro::schema::plain_document(deep);
  ASSERT_TRUE(plain.ok());
  for (const Scalar* result : {&*mapped, &*plain}) {
    const Scalar* at = result;
    int levels = 0;
    // Descends in a loop for the same reason the walks do. Counting the levels shows that no
    // container was lost or added, which the leaf alone would not.
    while (at->items() != nullptr || at->entries() != nullptr || at->fields() != nullptr) {
      if (at->items() != nullptr) {
        at = &at->items()->front();
      } else {
        at = at->lookup("k");
      }
      ++levels;
    }
    EXPECT_EQ(levels, kDepth);
    EXPECT_EQ(*at, text("leaf"));
  }
  // The outermost mapping shows the difference between the walks: one answers a map, the other a
  // struct.
  EXPECT_EQ(mapped->kind(), ScalarKind::Map);
  EXPECT_EQ(plain->kind(), ScalarKind::Struct);
}

TEST(UuidItemsTest, CollectsTheUuidsOfAnArray) {
  const Uuid first = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  const Uuid second = *Uuid::parse("ffffffff-0000-0000-0000-000000000001");
  const Scalar a = Scalar::uuid(first.value());
  const Scalar b = Scalar::uuid(second.value());
  // The null and the text between the uuids must be skipped without ending the scan, so `b` after
  // them is still found.
  const auto found = value::uuid_items(Scalar::sequence(ScalarKind::LargeSerie, {a, Scalar(), text("x"), b}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], first.bytes());
  // The bytes follow the written form: the leading "00" is byte 0 and the trailing "ff" is byte
  // 15.
  EXPECT_EQ(found[0][0], 0x00);
  EXPECT_EQ(found[0][15], 0xff);
  EXPECT_EQ(found[1], second.bytes());
  // A uuid on its own is not an array, so it yields nothing.
  EXPECT_TRUE(value::uuid_items(a).empty());
}

}  // namespace walk_test
}  // namespace
}  // namespace tessmar
