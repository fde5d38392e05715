/*
 * These tests push registries through their two stored forms and back, taking `FixRegistry::eq` as
 * the measure of a lossless round trip. Most start from `sample()`, a fresh registry extended with
 * scalars, a group, a component and a code set, and compare error texts in full so that the
 * wording and the named location are fixed too. The folder tests share a fixture that gives each
 * test its own temporary directory and opens new handles on it, so a commit is checked through
 * what is on disk. The last tests cover folding fields or a whole registry into another, where a
 * refusal has to leave the target unchanged.
 */
#include "fix/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "field/field.h"
#include "fix/codes.h"
#include "fix/registry_edit.h"
#include "fix/document.h"
#include "fix/registry_merge.h"
#include "holder/io_base.h"
#include "local/local_folder.h"
#include "scalar/scalar.h"
#include "serie/walk.h"
#include "uri/uri.h"

namespace tessmar::fix::store_test {
namespace {

namespace fs = std::filesystem;
using iobase::IOBase;
using namespace store;

// The entries are inserted in the order given, and a field is nullable unless the caller says
// otherwise.
tessmar::Field make(std::string_view name, DataType dtype, std::vector<std::pair<std::string, std::string>> entries = {},
                    bool nullable = true) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return tessmar::Field(SmallString(name), std::move(dtype), nullable, std::move(m));
}

// The tag is added last as decimal text, the form that metadata holds, so callers pass only the
// other entries.
tessmar::Field scalar(std::string_view name, std::uint32_t tag, std::vector<std::pair<std::string, std::string>> entries = {}) {
  entries.emplace_back("FIX:tag", std::to_string(tag));
  return make(name, DataType(DataTypeTag::Utf8String), std::move(entries));
}

tessmar::Field reference(std::string_view name, std::string_view key, std::string_view target) {
  return make(name, DataType(), {{"FIX:" + std::string(key), std::string(target)}});
}

// A group is a serie of non-nullable structs. It carries the tag of the field that counts its
// items, so "Parties" under counter 453 belongs with the field "NoPartyIDs".
tessmar::Field group(std::string_view name, std::uint32_t counter, std::vector<tessmar::Field> members) {
  tessmar::Field item("item", DataType::struct_unchecked(std::move(members)), false);
  return make(name, DataType::new_serie(std::move(item)), {{"FIX:counter", std::to_string(counter)}});
}

// Gives "ok" or the error's display text, so one string comparison or failure message serves both
// outcomes.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}
std::string error_text(const Status& status) { return status.ok() ? "ok" : status.error().display(); }

// A registry with a named scalar, a component linking it, a group and a code set.
FixRegistry sample() {
  // Definitions are filed from the bottom up: scalars, then the group whose member refers to
  // "partyid", then the component that refers to both. Each reference thus names something the
  // registry already holds.
  FixRegistry registry = FixRegistry::fresh();
  EXPECT_TRUE(registry::insert(registry, scalar("Symbol", 55, {{"FIX:names", R"(["Sym","Ticker"])"}})).ok());
  EXPECT_TRUE(registry::insert(registry, scalar("PartyID", 448)).ok());
  EXPECT_TRUE(registry::insert(registry, make("NoPartyIDs", DataType(DataTypeTag::Int32), {{"FIX:tag", "453"}})).ok());
  // Tag 15500 lies far from the other tags, so a commit has to write a shard of its own for it:
  // 15500 / 100 = 155.
  EXPECT_TRUE(registry::insert(registry, scalar("Currency", 15500)).ok());
  const tessmar::Field parties =
      group("Parties", 453, {scalar("PartyID", 448, {{"FIX:field", "partyid"}})});
  auto filed = registry::insert(registry, parties);
  EXPECT_TRUE(filed.ok()) << error_text(filed);
  // The component's member repeats the group's type and counter, and its "FIX:group" entry makes
  // it a reference to that group.
  tessmar::Field in_component = make("Parties", parties.dtype(), {{"FIX:counter", "453"}, {"FIX:group", "parties"}});
  auto instrument = registry::insert(
      registry, make("Instrument", DataType::struct_unchecked({scalar("Symbol", 55, {{"FIX:field", "symbol"}, {"FIX:names", R"(["Sym","Ticker"])"}}),
                                                                std::move(in_component)})));
  EXPECT_TRUE(instrument.ok()) << error_text(instrument);
  // The two codes differ in what they state: the first has an alias but no group or doc, the
  // second a group and a doc with quotes in it. Between them they exercise the optional members
  // and the escaping of nested text.
  const std::vector<FixCode> side = {FixCode{"1", "Buy", std::nullopt, {"B"}, std::nullopt},
                                     FixCode{"2", "Sell", std::string("g"), {}, std::string("a \"doc\"")}};
  EXPECT_TRUE(registry.set_codeset("SideCodes", side).ok());
  return registry;
}

// ---- the registry JSON document ----

TEST(FixRegistryJsonTest, RoundTripsEqualWithItsKeysInByteOrder) {
  const FixRegistry registry = sample();
  auto text = into_json(registry);
  ASSERT_TRUE(text.ok()) << error_text(text);
  // `rfind` with position 0 can match only at the start, so this asks whether the text begins with
  // the "codesets" section.
  EXPECT_EQ(text->rfind(R"({"codesets":[)", 0), 0u);
  const std::size_t components = text->find(R"(],"components":[)");
  const std::size_t fields = text->find(R"(],"fields":[)");
  const std::size_t groups = text->find(R"(],"groups":[)");
  EXPECT_TRUE(components < fields && fields < groups) << *text;
  // Nested documents are JSON values, references placeholders in lower case.
  EXPECT_NE(text->find(R"("FIX:names":["Sym","Ticker"])"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("FIX:group":"parties")"), std::string::npos) << *text;

  auto back = from_json(*text);
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_TRUE(FixRegistry::eq(*back, registry));
  // Equal registries are not enough here: writing the one read back must also give the same bytes,
  // so the document does not drift over repeated round trips.
  EXPECT_EQ(into_json(*back).value(), *text);
}

// A reference read in any case is held as its stored form writes it: the
// registry and the registry its document reads back compare equal.
TEST(FixRegistryJsonTest, AReferenceSpelledInCapitalsReadsBackEqual) {
  // "Leg" refers to the component as "INSTRUMENT" and "Instrument" refers to its field as
  // "Symbol". Both spellings must resolve although the definitions are held under names in another
  // case.
  auto read = from_json(
      R"({"fields":[{"name":"Symbol","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":"55"}}],)"
      R"("components":[{"name":"Instrument","dtype":{"type":"struct","fields":[{"name":"Symbol","dtype":{"type":"null"},)"
      R"("nullable":true,"metadata":{"FIX:field":"Symbol","FIX:tag":"55"}}]},"nullable":true,"metadata":{}},)"
      R"({"name":"Leg","dtype":{"type":"struct","fields":[{"name":"Instrument","dtype":{"type":"null"},)"
      R"("nullable":true,"metadata":{"FIX:component":"INSTRUMENT"}}]},"nullable":true,"metadata":{}}],"groups":[]})");
  ASSERT_TRUE(read.ok()) << error_text(read);
  auto text = into_json(*read);
  ASSERT_TRUE(text.ok()) << error_text(text);
  // The reference comes out in lower case whatever case it was read in.
  EXPECT_NE(text->find(R"("FIX:component":"instrument")"), std::string::npos) << *text;
  auto back = from_json(*text);
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_TRUE(FixRegistry::eq(*back, *read));
}

// "codesets" is left out and accepted, while the next test shows that a missing "groups" is
// refused. The result equals a fresh registry because reading starts from the system's own
// definitions.
TEST(FixRegistryJsonTest, EmptySectionsReadAsAFreshRegistry) {
  auto read = from_json(R"({"fields":[],"components":[],"groups":[]})");
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_TRUE(FixRegistry::eq(*read, FixRegistry::fresh()));
}

TEST(FixRegistryJsonTest, RefusalsNameWhatWasWrong) {
  // The cases move inwards: the root's type, an unknown key, a missing section, a section of the
  // wrong type, then a code set lacking its name or its codes. The last message is located at "x",
  // since by then the set's name is known.
  const struct {
    std::string_view text;
    std::string_view message;
  } kCases[] = {
      {"[]", "invalid record value at fix registry: expected a JSON registry object, got serie"},
      {R"({"version":1,"fields":[],"components":[],"groups":[]})",
       "invalid record value at version: expected codesets, fields, components, or groups"},
      {R"({"fields":[],"components":[]})", "invalid record value at groups: expected an array of native Field documents"},
      {R"({"codesets":{},"fields":[],"components":[],"groups":[]})",
       "invalid record value at codesets: expected an array of code set documents"},
      {R"({"codesets":[{"codes":[]}],"fields":[],"components":[],"groups":[]})",
       "invalid record value at codesets: expected a code set stating its name"},
      {R"({"codesets":[{"name":"x"}],"fields":[],"components":[],"groups":[]})",
       "invalid record value at x: expected a code set stating an array of codes"},
  };
  for (const auto& c : kCases) {
    // Whole messages are compared, so a change in wording or in the location named fails the test.
    auto read = from_json(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().display(), c.message) << c.text;
  }
}

TEST(FixRegistryJsonTest, ADuplicateComponentIsNamedByItsIndex) {
  // The same definition is placed twice. The index counts from zero, so the fault falls on the
  // second copy, "components[1]".
  const std::string part = R"({"name":"Parties","dtype":{"type":"struct","fields":[]},"nullable":true,"metadata":{}})";
  auto read = from_json(R"({"fields":[],"groups":[],"components":[)" + part + "," + part + "]}");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(),
            R"(expected to create a one FIX definition at "components[1]", got an existing duplicate definition)");
}

// Two kinds of system field behave differently on reading. The registry's own fields are passed
// over when a document repeats them, while a clock such as tag 52 is taken as the document states
// it.
TEST(FixRegistryJsonTest, OwnFieldsAreReadPastAndStatedClocksStay) {
  FixRegistry registry = FixRegistry::fresh();
  const std::string own = into_json(registry).value();
  // The fresh registry's own fields sit in the document; reading it back keeps one copy of each.
  auto read = from_json(own);
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_TRUE(FixRegistry::eq(*read, registry));

  // The stated field has another name and a text type, yet it must take the place of the clock
  // that a fresh registry holds at tag 52.
  auto clocked = from_json(
      R"({"components":[],"groups":[],"fields":[{"name":"MySendingTime","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":"52"}}]})");
  ASSERT_TRUE(clocked.ok()) << error_text(clocked);
  ASSERT_NE(clocked->field_by_tag(52), nullptr);
  EXPECT_EQ(clocked->field_by_tag(52)->name(), "MySendingTime");
}

TEST(FixRegistryJsonTest, ATagWithLeadingZerosIsFiledAsItsNumberAndReadsBackEqual) {
  // A group member referring to the field is written with the tag's number,
  // so the field's own tag must read the same for the document to read back.
  auto read = from_json(
      R"({"fields":[{"name":"PartyID","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":"066"}},)"
      R"({"name":"NoPartyIDs","dtype":{"type":"int32"},"nullable":true,"metadata":{"FIX:tag":"453"}}],)"
      R"("groups":[{"name":"Parties","dtype":{"type":"serie","field":{"name":"item","dtype":{"type":"struct",)"
      R"("fields":[{"name":"PartyID","dtype":{"type":"null"},"nullable":true,"metadata":{"FIX:field":"partyid"}}]},)"
      R"("nullable":false,"metadata":{}}},"nullable":true,"metadata":{"FIX:counter":"453"}}],"components":[]})");
  ASSERT_TRUE(read.ok()) << error_text(read);
  ASSERT_NE(read->field_by_tag(66), nullptr);
  // The stored metadata must be rewritten as well as the lookup key. A field found under 66 but
  // still holding "066" would not equal the one read back from its document.
  EXPECT_EQ(read->field_by_tag(66)->metadata().get_by_key("FIX:tag"), std::optional<std::string_view>("66"));
  const auto document = into_json(*read);
  ASSERT_TRUE(document.ok());
  // Neither the field nor the group member that refers to it may bring the old spelling back.
  EXPECT_EQ(document->find("\"066\""), std::string::npos);
  auto again = from_json(*document);
  ASSERT_TRUE(again.ok()) << error_text(again);
  EXPECT_TRUE(FixRegistry::eq(*again, *read));
}

TEST(FixRegistryJsonTest, NestedDocumentsMustNotArriveAsTexts) {
  auto read = from_json(
      R"({"components":[],"groups":[],"fields":[{"name":"Symbol","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:names":"[\"Sym\"]","FIX:tag":"55"}}]})");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().display().find("FIX:names"), std::string::npos) << read.error().display();
  EXPECT_NE(read.error().display().find("the document itself"), std::string::npos) << read.error().display();
}

// The general reading of a stored document: the metadata walk, then the map form.
Result<tessmar::Field> read_through_walk(const Scalar& stored) {
  // Turns each nested document back into its compact text. The cast works only while both enums
  // give the same number to the same kind.
  struct Flatten final : document::MetadataDocumentTransform {
    Result<Scalar> transform(document::MetadataDocumentKind kind, const Scalar& value) const override {
      return document::write_scalar_document(static_cast<document::DocumentKind>(kind), value);
    }
  } flatten;
  // The walk runs before the field is built, because `Field::from_scalar` takes metadata values as
  // texts.
  TM_ASSIGN_OR_RETURN(const Scalar native, document::map_metadata_documents(stored, flatten));
  return tessmar::Field::from_scalar(native);
}

// `field_from_stored_document` is held against a slower, general route built from the walk. Both
// must agree on acceptance, on the field built and, for a refusal, on the exact error text.
TEST(FixStoredDocumentTest, ReadsAsTheMetadataWalkReads) {
  static constexpr std::string_view kDocuments[] = {
      R"({"name":"Price","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":"44","display":"Px"}})",
      R"({"name":"Bare","dtype":{"type":"int64"},"nullable":false})",
      R"({"name":"Pty","dtype":{"type":"struct","fields":[{"name":"PartyID","dtype":{"type":"string"},)"
      R"("nullable":true,"metadata":{"FIX:tag":"448"}}]},"nullable":true,"metadata":{"FIX:tag":"9000"}})",
      // Nested documents, at the top and inside a child, are flattened by the walk.
      R"({"name":"Symbol","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:names":["Sym"],"FIX:tag":"55"}})",
      R"({"name":"Pty","dtype":{"type":"struct","fields":[{"name":"PartyID","dtype":{"type":"string"},)"
      R"("nullable":true,"metadata":{"FIX:names":["Id"],"FIX:tag":"448"}}]},"nullable":true})",
      // Refusals: each names what the walked tree holds.
      R"({"name":"Price","dtype":{"type":"string"},"nullable":{"a":1}})",
      R"({"name":"Price","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":{"a":1}}})",
      R"({"name":"Price","dtype":["string"],"nullable":true})",
      R"({"name":"Price","nullable":true})",
      R"({"name":"Symbol","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:names":"[\"Sym\"]"}})",
  };
  for (std::string_view text : kDocuments) {
    // Names the document in any failure below, which would otherwise look alike for every pass of
    // the loop.
    SCOPED_TRACE(std::string(text));
    auto stored = decode_document(text);
    ASSERT_TRUE(stored.ok()) << error_text(stored);
    auto read = field_from_stored_document(*stored);
    auto walked = read_through_walk(*stored);
    // This must stop the test on a mismatch, since the branches below read both results according
    // to the outcome of one.
    ASSERT_EQ(read.ok(), walked.ok());
    if (read.ok()) {
      EXPECT_TRUE(tessmar::Field::equals(*read, *walked, true)) << read->display() << " / " << walked->display();
    } else {
      EXPECT_EQ(read.error().display(), walked.error().display());
    }
  }
}

// ---- registry folders ----

class FolderTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep runs and tests from sharing a directory. Removing it
  // first clears what an earlier run with the same id may have left behind.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tessmar_fix_store_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call opens a new handle, so a test that commits and then reads goes through the disk and
  // not through a handle it kept.
  IOBase folder() const {
    return IOBase(std::make_unique<local::LocalFolder>(
        local::LocalFolder::from_url(Url::from_path(root_.string() + "/").value()).value()));
  }
  // Binary mode leaves line feeds untouched, which the checks on exact layout rely on. A missing
  // file gives an empty string.
  std::string read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Parent folders are made as needed. The stream is a temporary, so it is closed by the end of
  // the statement and the bytes are in the file when the next line runs.
  void write(const std::string& relative, std::string_view bytes) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  // Gives the text under which an error names a document, so that a test can compare a message
  // holding a location.
  std::string url(const std::string& relative) const { return Url::from_path((root_ / relative).string()).value().text(); }

  fs::path root_;
};

TEST_F(FolderTest, CommitWritesEachDocumentOnceAndReadsBackEqual) {
  const FixRegistry registry = sample();
  auto first = commit(registry, folder());
  ASSERT_TRUE(first.ok()) << error_text(first);
  // The shards follow from the tags: 55 goes to 0, 448 and 453 to 4, 15500 to 155, and the
  // system's own fields around 65000 to 650. "Instrument" comes before "fixmsg" because capitals
  // sort first in byte order.
  const std::vector<std::string> expected_paths = {
      "codesets/msgcatcodeset.json", "codesets/sidecodes.json", "components/Instrument.json", "components/fixmsg.json",
      "fields/000000000.json",       "fields/000000004.json",   "fields/000000155.json",
      "fields/000000650.json",       "groups/Parties.json"};
  for (const std::string& path : expected_paths) {
    // Listed paths must be present, but others may be too; the order of the whole list is checked
    // separately below.
    EXPECT_NE(std::find(first->written.begin(), first->written.end(), path), first->written.end()) << path;
  }
  EXPECT_TRUE(std::is_sorted(first->written.begin(), first->written.end()));
  // The folder started empty, so no document could already hold its bytes.
  EXPECT_EQ(first->skipped, 0u);

  // Pretty JSON, two spaces, one final line feed; nested documents stay values, tags strings.
  const std::string shard = read("fields/000000000.json");
  EXPECT_EQ(shard.rfind("[\n  {\n    \"name\": ", 0), 0u) << shard;
  EXPECT_EQ(shard.back(), '\n');
  // The character before the last must not be a line feed, so exactly one ends the document.
  EXPECT_NE(shard[shard.size() - 2], '\n');
  EXPECT_NE(shard.find("\"FIX:tag\": \"55\""), std::string::npos);
  EXPECT_NE(shard.find("\"FIX:names\": [\n"), std::string::npos) << shard;

  // The fixed row states the whole row for any consumer; the reader never takes it back.
  const std::string row = read("components/fixmsg.json");
  EXPECT_NE(row.find("\"FIX:tag\": \"65050\""), std::string::npos);
  EXPECT_NE(row.find("\"display\": \"FixMsg\""), std::string::npos);

  // Nothing changed between the two commits, so every digest must match and the skipped count must
  // equal the number written the first time.
  auto second = commit(registry, folder());
  ASSERT_TRUE(second.ok()) << error_text(second);
  EXPECT_TRUE(second->written.empty());
  EXPECT_EQ(second->skipped, first->written.size());

  auto back = from_folder(folder());
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_TRUE(FixRegistry::eq(*back, registry));
}

// Field names are free text, catalog names are not: a scalar whose name no
// stored reference can spell is stored whole wherever the folder would link it,
// and a definition that references it by that name is refused when filed,
// before a commit or a document would have to write the reference.
TEST_F(FolderTest, AFieldNamedOutsideTheCatalogRulesCommitsAndReadsBack) {
  // The second name holds a control character, at a tag of the fixed row:
  // the row's column goes without a display, and the registry commits.
  FixRegistry controlled = FixRegistry::fresh();
  ASSERT_TRUE(registry::insert(controlled, scalar("*P\rtyID", 53)).ok());
  FixRegistry registry = FixRegistry::fresh();
  ASSERT_TRUE(registry::insert(registry, scalar("*PartyID", 48)).ok());
  // Both registries go into the same folder in turn. Tags 53 and 48 both fall in shard 0, so the
  // second commit must replace the first one's field for the folder to read back equal.
  for (const FixRegistry* held : {&controlled, &registry}) {
    auto written = commit(*held, folder());
    ASSERT_TRUE(written.ok()) << error_text(written);
    auto back = from_folder(folder());
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_TRUE(FixRegistry::eq(*back, *held));
  }
  // The JSON document must accept the same free name, since it stores the field whole and writes
  // no reference to it.
  auto document = into_json(registry);
  ASSERT_TRUE(document.ok()) << error_text(document);

  // Here the awkward name stands in "FIX:field", where a catalog name is required, so the
  // insertion itself has to fail.
  const tessmar::Field component = make(
      "Ids", DataType::struct_unchecked({make("Id", DataType(DataTypeTag::Utf8String),
                                              {{"FIX:tag", "48"}, {"FIX:field", "*PartyID"}})}));
  // The copy shows that a refused insertion changes nothing in the registry.
  const FixRegistry before(registry);
  auto refused = registry::insert(registry, component);
  EXPECT_EQ(error_text(refused).rfind("invalid metadata value for \"FIX:field\": expected a nonempty catalog name", 0),
            0u)
      << error_text(refused);
  EXPECT_TRUE(FixRegistry::eq(before, registry));
}

TEST_F(FolderTest, AMissingOrEmptyFolderReadsFreshAndIsNotCreated) {
  // `SetUp` has created the directory, so it is removed to test the missing case. The final check
  // makes sure that reading did not create it again.
  fs::remove_all(root_);
  auto read = from_folder(folder());
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_TRUE(FixRegistry::eq(*read, FixRegistry::fresh()));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(FolderTest, TheSweepRemovesStaleDocumentsAndKeepsForeignFiles) {
  FixRegistry registry = sample();
  ASSERT_TRUE(commit(registry, folder()).ok());
  // This is shard 650 without its zero padding. No document has that path, so the sweep must take
  // it although the shard itself is populated.
  write("fields/650.json", "[]\n");
  write("components/notes.txt", "mine");
  write("components/old/keep.json", "{}");
  write("groups/README", "mine");

  // The component goes first because it refers to the group.
  ASSERT_TRUE(registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "Instrument"}).has_value());
  ASSERT_TRUE(registry::remove(registry, {registry::RemovalKey::Kind::Name, 0, "Parties"}).has_value());
  auto swept = commit(registry, folder());
  ASSERT_TRUE(swept.ok()) << error_text(swept);
  // The folders are swept in the order fields, components, groups, codesets, and the report
  // follows it. The text file, the subfolder and the README are absent from the list because a
  // sweep takes only JSON documents directly in a kind folder.
  const std::vector<std::string> removed = {"fields/650.json", "components/Instrument.json", "groups/Parties.json"};
  // components/fixmsg.json keeps the components folder.
  EXPECT_EQ(swept->removed, removed);
  EXPECT_TRUE(fs::exists(root_ / "components/notes.txt"));
  EXPECT_TRUE(fs::exists(root_ / "components/old/keep.json"));
  EXPECT_TRUE(fs::exists(root_ / "groups/README"));

  // A further commit finds all documents in place, so the sweep has removed none that the registry
  // still needs.
  EXPECT_TRUE(commit(registry, folder()).value().written.empty());
}

TEST_F(FolderTest, AKindFolderNoDocumentPopulatesGoesOnlyOnceItHoldsNothingForeign) {
  // Empty tables: no field, group or code set populates a document.
  const FixRegistry empty;
  write("groups/Old.json", "{}");
  write("groups/README", "mine");
  write("fields/000000000.json", "[]");
  auto first = commit(empty, folder());
  ASSERT_TRUE(first.ok()) << error_text(first);
  // "groups/" is missing because README keeps that folder, though its one document is gone.
  // "codesets/" is listed although the test never created it, and "components/" is not, since the
  // fixed row is written there.
  EXPECT_EQ(first->removed, (std::vector<std::string>{"fields/000000000.json", "fields/", "groups/Old.json", "codesets/"}));
  EXPECT_FALSE(fs::exists(root_ / "fields"));
  EXPECT_TRUE(fs::exists(root_ / "groups/README"));

  fs::remove(root_ / "groups/README");
  auto second = commit(empty, folder());
  ASSERT_TRUE(second.ok()) << error_text(second);
  // With README gone the folder can be removed whole. "fields/" and "codesets/" appear again
  // because an absent folder holds nothing foreign.
  EXPECT_EQ(second->removed, (std::vector<std::string>{"fields/", "groups/", "codesets/"}));
  EXPECT_FALSE(fs::exists(root_ / "groups"));
}

TEST_F(FolderTest, StoredDocumentsAreCheckedAgainstTheirPlace) {
  // Each message is split around the document's URL, which depends on the test's directory and is
  // put in at run time. The first case has tag 155, whose shard is 155 / 100 = 1, in the document
  // of shard 0. The last shows that the stem is compared with regard to case.
  const struct {
    std::string path;
    std::string bytes;
    std::string message;  // before the document's URL
    std::string after;    // after it
  } kCases[] = {
      {"fields/000000000.json",
       R"([{"name":"Symbol","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":"155"}}])",
       "invalid record value at Symbol in ", ": expected a tag of shard 0, from 0 to 99, got tag 155"},
      {"fields/000000000.json", R"([{"name":"Symbol","dtype":{"type":"string"},"nullable":true,"metadata":{}}])",
       "expected a FIX:tag at \"Symbol in ", "\", got nothing"},
      {"fields/000000001.json", R"({})", "invalid record value at fields in ",
       ": expected a JSON array of field documents"},
      {"components/Foo.json", R"({"name":"Bar","dtype":{"type":"struct","fields":[]},"nullable":true,"metadata":{}})",
       "invalid record value at Bar in ", ": expected the definition name to equal its filename stem"},
      {"codesets/mycodes.json", R"({"codes":[],"name":"MyCodes"})", "invalid record value at MyCodes in ",
       ": expected the code set name to equal its filename stem"},
  };
  for (const auto& c : kCases) {
    // A document left from the case before could be refused first and hide the one under test.
    fs::remove_all(root_);
    write(c.path, c.bytes);
    auto read = from_folder(folder());
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().display(), c.message + url(c.path) + c.after);
  }
}

TEST_F(FolderTest, EntriesThatAreNoDocumentsAreIgnored) {
  // The text is no JSON on purpose: if one of these entries were decoded, the whole read would
  // fail. The names have no number, no stem, or a number too large for 32 bits, and the component
  // files have the wrong extension.
  write("fields/abc.json", "not json");
  write("fields/.json", "not json");
  write("fields/99999999999.json", "not json");
  write("components/Foo.JSON", "not json");
  write("components/Foo.txt", "not json");
  // A stored fixed row must not come back as a component, even one whose struct is empty.
  write("components/fixmsg.json",
        R"({"name":"fixmsg","dtype":{"type":"struct","fields":[]},"nullable":false,"metadata":{"FIX:tag":"65050"}})");
  // Tag 65010 does belong to shard 650, so its place is not at fault. The registry builds its own
  // fields, and this stated name and type must leave no trace.
  write("fields/650.json",
        R"([{"name":"Whatever","dtype":{"type":"string"},"nullable":true,"metadata":{"FIX:tag":"65010"}}])");
  auto read = from_folder(folder());
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_TRUE(FixRegistry::eq(*read, FixRegistry::fresh()));
}

TEST_F(FolderTest, ADocumentOverTheByteLimitIsRefusedWithoutReadingItAll) {
  write("fields/000000000.json", "[]");
  // Extending the file sets its size without building the content in memory: 67108864 + 1 bytes,
  // one more than the limit allows.
  fs::resize_file(root_ / "fields/000000000.json", kDocumentLimits.max_input_bytes + 1);
  auto read = from_folder(folder());
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().display().find("input byte limit exceeded"), std::string::npos) << read.error().display();
  // The refusal must also say which document was too long.
  EXPECT_NE(read.error().display().find(url("fields/000000000.json")), std::string::npos);
}

TEST_F(FolderTest, AJsonFileFoldsInAndAFaultNamesTheFile) {
  write("dictionary.json", into_json(sample()).value());
  IOBase file = folder().joinpath("dictionary.json").value();
  FixRegistry registry = FixRegistry::fresh();
  // Four fields are new: Symbol, PartyID, NoPartyIDs and Currency. The own fields that the file
  // repeats are in neither count.
  auto counts = add_json_file(registry, file);
  ASSERT_TRUE(counts.ok()) << error_text(counts);
  // The stored clocks merge into the fresh registry's own.
  EXPECT_EQ(*counts, (std::pair<std::uint64_t, std::uint64_t>{4, 2}));
  EXPECT_TRUE(FixRegistry::eq(registry, sample()));

  // A truncated document fails while being decoded, before anything could be folded in, and the
  // registry must still equal the copy taken here.
  write("broken.json", "{");
  FixRegistry before = registry;
  auto broken = add_json_file(registry, folder().joinpath("broken.json").value());
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().display().find(url("broken.json")), std::string::npos) << broken.error().display();
  EXPECT_TRUE(FixRegistry::eq(registry, before));
}

// ---- folding ----

TEST(FixRegistryMergeTest, ABatchFoldsAllOrNothing) {
  FixRegistry registry = FixRegistry::fresh();
  const FixRegistry before = registry;
  // An empty batch is accepted, counts nothing and changes nothing.
  EXPECT_EQ(registry::add_fields(registry, {}).value(), (registry::FoldCounts{0, 0}));
  EXPECT_TRUE(FixRegistry::eq(registry, before));

  // Two good fields stand before the one without a tag, so a fold that filed fields as it went
  // would leave them behind.
  const std::vector<tessmar::Field> broken = {scalar("Symbol", 55), scalar("Side", 54),
                                              make("NoTag", DataType(DataTypeTag::Utf8String))};
  auto refused = registry::add_fields(registry, broken);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), R"(expected a FIX:tag at "NoTag", got nothing)");
  EXPECT_TRUE(FixRegistry::eq(registry, before));

  // Tag 65003 belongs to the system, so "Own" is passed over and counted neither as added nor as
  // merged. Symbol gives the single addition.
  auto own = registry::add_fields(registry, std::vector<tessmar::Field>{scalar("Own", 65003), scalar("Symbol", 55)});
  ASSERT_TRUE(own.ok()) << error_text(own);
  EXPECT_EQ(*own, (registry::FoldCounts{1, 0}));
  // The same field given again is merged into the one held.
  EXPECT_EQ(registry::add_fields(registry, std::vector<tessmar::Field>{scalar("Symbol", 55)}).value(),
            (registry::FoldCounts{0, 1}));
}

TEST(FixRegistryMergeTest, MergingADictionaryCountsItsFieldsAndFoldsItsCodeSets) {
  FixRegistry target = FixRegistry::fresh();
  // The target already has code "1" under another name than the sample's "Buy", and lacks code
  // "2". This shows both sides of folding a code set.
  ASSERT_TRUE(target.set_codeset("SideCodes", std::vector<FixCode>{FixCode{"1", "Purchase", {}, {}, {}}}).ok());
  auto counts = registry::merge_with(target, sample());
  ASSERT_TRUE(counts.ok()) << error_text(counts);
  // The counts cover fields alone: four new ones and the two clocks. The component, the group and
  // the code set arrive without being counted.
  EXPECT_EQ(*counts, (registry::FoldCounts{4, 2}));
  EXPECT_NE(target.definition_by_kind_and_name(DefinitionKind::Component, "Instrument"), nullptr);
  EXPECT_NE(target.definition_by_kind_and_name(DefinitionKind::Group, "Parties"), nullptr);
  // The stored code keeps its name; the new value arrives.
  ASSERT_NE(target.codeset("sidecodes"), nullptr);
  const auto side = codes::read_codeset(*target.codeset("sidecodes"));
  ASSERT_TRUE(side.ok()) << error_text(side);
  // Two codes, not three, show that codes are matched by value: "1" met "1" and was not added a
  // second time.
  ASSERT_EQ(side->size(), 2u);
  EXPECT_EQ((*side)[0].name, "Purchase");
  EXPECT_EQ((*side)[1].name, "Sell");

  // A refused merge leaves the target as it was.
  const FixRegistry before = target;
  FixRegistry clash = FixRegistry::fresh();
  // Tag 55 is text in the target and a 64-bit integer here. The two types cannot be merged, so the
  // whole merge must be refused.
  ASSERT_TRUE(registry::insert(clash, make("Symbol", DataType(DataTypeTag::Int64), {{"FIX:tag", "55"}})).ok());
  EXPECT_FALSE(registry::merge_with(target, clash).ok());
  EXPECT_TRUE(FixRegistry::eq(target, before));
}

}  // namespace
}  // namespace tessmar::fix::store_test
