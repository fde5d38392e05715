/*
 * Runs names, property documents, namespaces and tables through the catalog's public calls and
 * compares exact error texts, stored bytes and table metadata. Dotted names are first split on
 * their own, then resolved to folders on local disk, an object-store client and an in-memory file
 * system. Later tests build on that path: a resolved folder is probed, and the probe decides
 * whether a call opens, creates or refuses. State passes between calls through the warehouse
 * folder, so the order of writes and lookups inside a test matters.
 */
#include "iceberg/catalog/catalog.h"

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/buffer.h"
#include "local/local_folder.h"
#include "s3/folder/s3_folder.h"
#include "uri/uri.h"

namespace tessmar::iceberg::catalog_test {
namespace {

namespace stdfs = std::filesystem;

// Gives each test its own temporary directory as the warehouse, so files one test leaves behind
// cannot change what another finds.
class IcebergCatalog : public ::testing::Test {
 protected:
  // Arrow's compute functions have to be registered before use; once per suite is enough because
  // the registry is process-wide.
  static void SetUpTestSuite() { ASSERT_TRUE(arrow::compute::Initialize().ok()); }
  void SetUp() override {
    // mkdtemp replaces the six trailing X characters in place, so the pattern has to be a writable
    // string and not a literal. The returned pointer refers to that local buffer, and root_ keeps
    // its own copy.
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-catalog-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The error_code overload does not throw on a file system error, so a failed cleanup does not
    // turn a passing test into a failing one.
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  // Builds a new Catalog over the same root on each call; what two of them have in common is the
  // directory on disk.
  Catalog catalog() const { return Catalog(*local::LocalFolder::from_local_url(*Url::from_path(root_.string() + "/"))); }
  // Creates the parent folders first because ofstream does not make them. Opening truncates, so a
  // second call for the same path replaces the earlier bytes, and binary mode keeps them
  // untranslated.
  void write_file(const stdfs::path& relative, std::string_view bytes) const {
    stdfs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  // A file that is missing or cannot be opened comes back as an empty string, so a comparison with
  // expected text fails instead of throwing.
  std::string read_file(const stdfs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  stdfs::path root_;
};

// Wraps one batch in a reader, which is used up by the write that consumes it; each append or
// overwrite therefore calls this again. The row count comes from ids, so names must hold as many
// values: "[1, 2]" goes with two names. Only the name column may hold nulls.
std::shared_ptr<arrow::RecordBatchReader> rows(std::string_view ids, std::string_view names) {
  const auto arrow_schema =
      arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8())});
  const auto id_array = ArrayFromJson(arrow::int64(), ids);
  auto batch =
      arrow::RecordBatch::Make(arrow_schema, id_array->length(), {id_array, ArrayFromJson(arrow::utf8(), names)});
  return *arrow::RecordBatchReader::Make({batch}, arrow_schema);
}

std::string total_records(const Table& table) {
  const TableMetadata& md = table.metadata();
  for (const Snapshot& snapshot : md.snapshots) {
    if (snapshot.snapshot_id != md.current_snapshot_id) continue;
    for (const auto& [key, value] : snapshot.summary) {
      if (key == "total-records") return value;
    }
  }
  return "<none>";
}

// Covers both outcomes of split_name by value: the accepted segments in order, and for refusals
// the complete message, which pins down which rule was applied first.
TEST(IcebergCatalogNames, SplitsDottedNamesAndRefusesBadSegmentsFirstRuleFirst) {
  const struct {
    std::string name;
    std::vector<std::string_view> segments;
  } valid[] = {
      {"sales", {"sales"}},
      {"sales.eu.orders", {"sales", "eu", "orders"}},
      {"Metadata.metadatas.metadata2", {"Metadata", "metadatas", "metadata2"}},
      {"a b.c\\d.\xc3\xa9t\xc3\xa9", {"a b", "c\\d", "\xc3\xa9t\xc3\xa9"}},
  };
  // The reserved word is matched whole and by case, so Metadata, metadatas and metadata2 pass.
  // Spaces, backslashes and non-ASCII letters are ordinary characters in a segment.
  for (const auto& c : valid) {
    auto split = catalog::split_name(c.name);
    ASSERT_TRUE(split.ok()) << c.name << ": " << split.error().display();
    EXPECT_EQ(*split, c.segments) << c.name;
  }
  const std::string prefix = "invalid iceberg data at byte 0: ";
  // A name that breaks two rules shows their order. In a=/b both '/' and '=' are present and the
  // message is about '/', so that check has to run first. The NUL case passes its length, 6,
  // because a plain C string would end after "ok.a".
  const struct {
    std::string name;
    std::string message;
  } refused[] = {
      {"", "expected non-empty dot-separated segments in the name , got an empty one"},
      {".sales", "expected non-empty dot-separated segments in the name .sales, got an empty one"},
      {"sales.", "expected non-empty dot-separated segments in the name sales., got an empty one"},
      {"sales..eu", "expected non-empty dot-separated segments in the name sales..eu, got an empty one"},
      {"sales/eu", "expected a segment without '/' in the name sales/eu, got sales/eu; a namespace nests with dots, "
                   "not path separators"},
      {"t.day=1", "expected a segment without '=' in the name t.day=1, got day=1; a column=value folder is a "
                  "partition directory, not a name"},
      {"a=/b", "expected a segment without '/' in the name a=/b, got a=/b; a namespace nests with dots, not path "
               "separators"},
      {"metadata", "expected a segment other than metadata in the name metadata; that folder is where each level "
                   "keeps its own metadata document"},
      {"sales.metadata", "expected a segment other than metadata in the name sales.metadata; that folder is where "
                         "each level keeps its own metadata document"},
      // A NUL would cut a local path short; every control is refused, named quoted.
      {std::string("ok.a\0b", 6), R"(expected a segment without control characters in the name "ok.a\0b", got "a\0b")"},
      {"tab\there", R"(expected a segment without control characters in the name "tab\there", got "tab\there")"},
      {"c1\xc2\x85", R"(expected a segment without control characters in the name "c1\u{85}", got "c1\u{85}")"},
      // The earlier segment's rule wins over a later segment's.
      {"a\x01..b", R"(expected a segment without control characters in the name "a\u{1}..b", got "a\u{1}")"},
  };
  for (const auto& c : refused) {
    auto split = catalog::split_name(c.name);
    ASSERT_FALSE(split.ok()) << c.name;
    EXPECT_EQ(split.error().display(), prefix + c.message) << c.name;
  }
}

// Checks that resolving a name picks the folder type that belongs to the warehouse's backend, and
// that a backend without folders is refused.
TEST_F(IcebergCatalog, NamesResolveToFoldersOnTheWarehouseBackend) {
  stdfs::create_directories(root_ / "sales" / "eu" / "orders");
  write_file("sales/file", "x");
  const Catalog warehouse = catalog();
  // An existing folder, a missing path and a file all become a folder.
  for (const std::string name : {"sales.eu.orders", "sales.missing", "sales.file"}) {
    // Resolving does not look at what is there: sales.missing has no folder and sales.file is a
    // regular file, yet both succeed. Telling them apart is left to the later probe.
    auto folder = Catalog::resolve_folder(warehouse.warehouse(), name);
    ASSERT_TRUE(folder.ok()) << name << ": " << folder.error().display();
    EXPECT_EQ(folder->handle_kind(), iobase::HandleKind::LocalFolder) << name;
    std::string relative = name;
    // Turns the name into the path it should map to, so sales.eu.orders becomes sales/eu/orders.
    // The URL has to end in exactly that, with no trailing slash.
    std::replace(relative.begin(), relative.end(), '.', '/');
    EXPECT_TRUE(folder->url()->text().ends_with(relative)) << folder->url()->text();
  }

  // An object-store warehouse resolves to folders that speak through its
  // own client, so the endpoint and credentials it was built with reach
  // every namespace and table below it; nothing is fetched on the way.
  auto store = s3::S3Folder::from_location("s3://user:secret@bucket/wh/", s3::StoreOptions{});
  ASSERT_TRUE(store.ok()) << store.error().display();
  // The client pointer is taken before the store moves into the warehouse handle. Comparing
  // pointers afterwards proves the very same client is shared, which an equal copy would not
  // satisfy.
  const std::shared_ptr<s3::StoreClient> client = (*store)->client();
  const iobase::IOBase store_warehouse(std::move(*store));
  auto nested = Catalog::resolve_folder(store_warehouse, "sales.eu");
  ASSERT_TRUE(nested.ok()) << nested.error().display();
  ASSERT_EQ(nested->handle_kind(), iobase::HandleKind::S3Folder);
  EXPECT_EQ(nested->as<s3::S3Folder>()->client(), client);
  // The warehouse prefix wh/ is extended by one folder per segment, and the result keeps its
  // closing slash.
  EXPECT_EQ(nested->as<s3::S3Folder>()->prefix(), "wh/sales/eu/");
  // A path or an object handle of the store becomes a folder on that client.
  auto path = store_warehouse.joinpath("sales");
  ASSERT_TRUE(path.ok()) << path.error().display();
  ASSERT_EQ(path->handle_kind(), iobase::HandleKind::S3Path);
  // joinpath yields a path handle and not a folder, so folder_at has to convert it while keeping
  // both the client and the warehouse prefix.
  auto from_path = catalog::folder_at(*path);
  ASSERT_TRUE(from_path.ok()) << from_path.error().display();
  ASSERT_EQ(from_path->handle_kind(), iobase::HandleKind::S3Folder);
  EXPECT_EQ(from_path->as<s3::S3Folder>()->client(), client);
  EXPECT_EQ(from_path->as<s3::S3Folder>()->prefix(), "wh/sales/");

  // A memory buffer has no location under which a child folder could exist, so asking it for a
  // folder has to fail and not return a handle that breaks later.
  auto memory = catalog::folder_handle(iobase::IOBase(holder::Buffer()));
  ASSERT_FALSE(memory.ok());
  EXPECT_NE(memory.error().display().find("expected a backend that can hold a folder for a catalog name, got mem://"),
            std::string::npos)
      << memory.error().display();
}

// Exercises open_table directly, one level below the calls that turn its outcome into an error or
// a new table.
TEST_F(IcebergCatalog, TheProbeTellsTablesNamespacesMissingFoldersAndFilesApart) {
  const Catalog warehouse = catalog();
  // Writing ns.t makes two things to probe at once: the table folder itself and its parent ns,
  // which exists only because of the table.
  ASSERT_TRUE(Tables::append_named(warehouse.view(), "ns.t", rows("[1]", R"(["a"])")).ok());
  stdfs::create_directories(root_ / "empty");
  write_file("file", "x");
  // Returns the index of the lookup's active alternative, so the numbers below depend on the order
  // in which those alternatives are declared. A failed lookup gives 99, which matches none of
  // them. The checks are EXPECT because ASSERT returns without a value and would not compile in a
  // lambda that returns one.
  const auto probe = [&](std::string_view name) -> std::size_t {
    auto folder = Catalog::resolve_folder(warehouse.warehouse(), name);
    EXPECT_TRUE(folder.ok());
    auto lookup = Tables::open_table(std::move(*folder));
    EXPECT_TRUE(lookup.ok()) << lookup.error().display();
    return lookup.ok() ? lookup->outcome.index() : 99;
  };
  EXPECT_EQ(probe("ns.t"), 0u);      // Opened
  EXPECT_EQ(probe("ns"), 1u);        // NoTable: a folder of tables
  EXPECT_EQ(probe("empty"), 1u);     // an existing empty local folder is a namespace
  EXPECT_EQ(probe("missing"), 2u);   // Missing
  EXPECT_EQ(probe("file"), 2u);      // only an existing directory counts locally
}

// A warehouse on a caller's file system: names resolve to folders of it, its
// file information decides existence, and a file where a table belongs is
// told apart from a missing one.
TEST(IcebergCatalogFileSystem, NamesResolveAndProbeThroughTheFileSystem) {
  // The folder wh is the warehouse root and wh/f is a one-byte file inside it, used below as a
  // name that is occupied by the wrong kind of entry.
  auto memory = std::make_shared<fs::MemoryFileSystem>();
  ASSERT_TRUE(memory->create_dir("wh", false).ok());
  ASSERT_TRUE(fs::write_all(**memory->open_output_stream("wh/f"), "x").ok());
  const Catalog warehouse(iobase::IOBase(std::make_unique<fs::FsFolder>(*fs::FsBinding::make(memory, "wh", std::nullopt))));
  auto folder = Catalog::resolve_folder(warehouse.warehouse(), "sales.eu");
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  EXPECT_EQ(folder->handle_kind(), iobase::HandleKind::FsFolder);
  auto lookup = Tables::open_table(std::move(*folder));
  ASSERT_TRUE(lookup.ok()) << lookup.error().display();
  // Neither sales nor sales/eu has been created, and resolving the name did not create them, so
  // the probe reports nothing there.
  EXPECT_TRUE(std::holds_alternative<TableLookup::Missing>(lookup->outcome));

  ASSERT_TRUE(Namespaces::open_or_create(warehouse.view(), "sales").ok());
  // The file system sees the full path from its own root, so wh comes before the namespace's
  // folder.
  EXPECT_EQ(memory->get_file_info("wh/sales/metadata/namespace.json")->kind, IOKind::File);
  auto sales = Catalog::namespace_at(warehouse.view(), "sales");
  ASSERT_TRUE(sales.ok()) << sales.error().display();
  EXPECT_TRUE(sales->properties()->empty_map());

  // The message uses the catalog name f and not the storage path wh/f, and names what was found.
  // The namespace lookup below words the same situation for its own kind.
  auto file = Catalog::table_at(warehouse.view(), "f");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().display(), "invalid iceberg data at byte 0: expected a table folder at f, got a file");
  auto namespace_file = Catalog::namespace_at(warehouse.view(), "f");
  ASSERT_FALSE(namespace_file.ok());
  EXPECT_EQ(namespace_file.error().display(),
            "invalid iceberg data at byte 0: expected a namespace folder at f, got a file");
}

// Feeds raw bytes to the reader behind properties() and compares either the pairs or the error
// text, including the location the error must name.
TEST_F(IcebergCatalog, PropertyDocumentsReadAsWrittenOrFailNamingTheirPlace) {
  const Catalog warehouse = catalog();
  EXPECT_TRUE(warehouse.properties()->empty_map()) << "no document";
  // Errors quote the document's file URL, so the expected text has to be built at run time from
  // the temporary root.
  const std::string place = "file://" + root_.string() + "/metadata/catalog.json";
  // An empty file and an empty mapping both mean no properties, and other top-level keys are
  // ignored. A document without the key, or with a non-string value, is an error and not an empty
  // result.
  const struct {
    std::string bytes;
    std::string outcome;  // the pairs "k=v;" or the error text
  } cases[] = {
      {"", ""},
      {R"({"properties":{}})", ""},
      {R"( {"other": 1, "properties": {"b": "2", "a": "1"}} )", "a=1;b=2;"},
      {"[1]", R"(invalid iceberg data at byte 0: expected a {"properties": ...} document at )" + place +
                  ", got one without the key"},
      {R"("x")", R"(invalid iceberg data at byte 0: expected a {"properties": ...} document at )" + place +
                     ", got one without the key"},
      {R"({"props":{}})", R"(invalid iceberg data at byte 0: expected a {"properties": ...} document at )" + place +
                              ", got one without the key"},
      {R"({"properties":null})", R"(invalid iceberg data at byte 0: expected "properties" to hold a mapping at )" +
                                     place + " (a record or mapping value), got null"},
      {R"({"properties":[1]})", R"(invalid iceberg data at byte 0: expected "properties" to hold a mapping at )" +
                                    place + " (a record or mapping value), got [1]"},
      {R"({"properties":{"a":1}})",
       "invalid iceberg data at byte 0: expected string property pairs at " + place + ", got a: 1"},
  };
  for (const auto& c : cases) {
    write_file("metadata/catalog.json", c.bytes);
    // The same catalog object is asked again after each rewrite, so this also shows that
    // properties() reads storage on each call and does not hold on to an earlier answer.
    auto read = warehouse.properties();
    std::string outcome;
    if (read.ok()) {
      // Pairs come back sorted by key: the document storing b=2 before a=1 produces "a=1;b=2;".
      for (const auto& [key, value] : read->entries()) outcome += key + "=" + value + ";";
    } else {
      outcome = read.error().display();
    }
    EXPECT_EQ(outcome, c.outcome) << c.bytes;
  }
  // Not JSON, a repeated key, and a document over the input limit fail in
  // their readers; none reads as empty.
  for (const std::string bytes : {std::string("{"), std::string(R"({"properties":{"a":"1","a":"2"}})")}) {
    write_file("metadata/catalog.json", bytes);
    EXPECT_FALSE(warehouse.properties().ok()) << bytes;
  }
  // Writes 67,108,865 spaces, one byte more than 64 MiB. The error text is checked because blank
  // input could also fail, or pass, for another reason than its size.
  write_file("metadata/catalog.json", std::string(64 * 1024 * 1024 + 1, ' '));
  auto huge = warehouse.properties();
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().display().find("input byte limit exceeded"), std::string::npos) << huge.error().display();
}

// Follows one document through several updates and compares the stored bytes after each, so a
// change in key order or a stray write shows up.
TEST_F(IcebergCatalog, UpdatesKeepOldKeysInOrderAppendNewOnesAndRemoveLast) {
  const Catalog warehouse = catalog();
  write_file("metadata/catalog.json", R"({"properties":{"c":"1","a":"2"}})");
  ASSERT_TRUE(warehouse.update_properties({{"z", "3"}, {"a", "5"}}, {}).ok());
  // The file held c before a, but the reader hands back sorted pairs. The update then replaces a's
  // value where it stands and puts z after the old keys, giving a=5, c=1, z=3.
  EXPECT_EQ(read_file("metadata/catalog.json"), R"({"properties":{"a":"5","c":"1","z":"3"}})");
  // Removals apply after the new values, so b is set and removed within one call and leaves no
  // trace. Removing a key that is not present is not an error.
  ASSERT_TRUE(warehouse.update_properties({{"b", "x"}}, {"b", "absent"}).ok());
  EXPECT_EQ(read_file("metadata/catalog.json"), R"({"properties":{"a":"5","c":"1","z":"3"}})");

  // One reserved key refuses the whole update: d is a valid key listed before it, yet the stored
  // document stays without d.
  const Status reserved = warehouse.update_properties({{"d", "1"}, {"ICEBERG:x", "1"}}, {});
  ASSERT_FALSE(reserved.ok());
  EXPECT_EQ(reserved.error().display(), "invalid iceberg data at byte 0: expected a property key outside the "
                                        "reserved ICEBERG: prefix, got ICEBERG:x");
  EXPECT_EQ(read_file("metadata/catalog.json"), R"({"properties":{"a":"5","c":"1","z":"3"}})");

  // Nothing to change reads and writes nothing, even over a broken document.
  write_file("metadata/catalog.json", "{");
  EXPECT_TRUE(warehouse.update_properties({}, {}).ok());
  // A real change has to merge with the stored pairs, so the unreadable document makes it fail
  // before the write and the broken bytes stay for someone to inspect.
  EXPECT_FALSE(warehouse.update_properties({{"a", "1"}}, {}).ok());
  EXPECT_EQ(read_file("metadata/catalog.json"), "{");
}

// Checks creation, repeated creation, nested views and refusals, with each namespace looked up
// again by its full name.
TEST_F(IcebergCatalog, NamespacesAreCreatedOnceAndResolvedFromEveryView) {
  const Catalog warehouse = catalog();
  auto created = Namespaces::open_or_create(warehouse.view(), "sales");
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(created->name, "sales");
  EXPECT_EQ(read_file("sales/metadata/namespace.json"), R"({"properties":{}})");
  // A second call answers it without writing.
  write_file("sales/metadata/namespace.json", R"({"properties":{"k":"v"}})");
  ASSERT_TRUE(Namespaces::open_or_create(warehouse.view(), "sales").ok());
  // The pair k=v was put there by hand, so a second creation that wrote its empty document again
  // would erase it and be noticed.
  EXPECT_EQ(read_file("sales/metadata/namespace.json"), R"({"properties":{"k":"v"}})");

  // Names are relative to the view they are given to. Asking the sales view for eu creates
  // sales/eu, and the result carries the full name sales.eu.
  auto child = Namespaces::open_or_create(created->view(), "eu");
  ASSERT_TRUE(child.ok()) << child.error().display();
  EXPECT_EQ(child->name, "sales.eu");
  EXPECT_TRUE(stdfs::is_regular_file(root_ / "sales/eu/metadata/namespace.json"));
  auto again = Catalog::namespace_at(warehouse.view(), "sales.eu");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->name, "sales.eu");

  ASSERT_TRUE(again->update_properties({{"owner", "me"}}, {}).ok());
  // Reading through the handle that made the update returns the new value, so it does not keep the
  // pairs it was opened with.
  EXPECT_EQ(again->properties()->get_by_key("owner"), "me");

  // A namespace a table write brought into being has no document.
  ASSERT_TRUE(Tables::append_named(warehouse.view(), "web.t", rows("[1]", R"(["a"])")).ok());
  auto web = Catalog::namespace_at(warehouse.view(), "web");
  ASSERT_TRUE(web.ok()) << web.error().display();
  // The folder web exists only because a table was written below it; the absent document reads as
  // no properties and not as an error.
  EXPECT_TRUE(web->properties()->empty_map());

  // Holds the expected text of a lookup and of a creation for the same name. An empty create text
  // means creation has to succeed, which applies to the name with nothing behind it.
  const struct {
    std::string name;
    std::string lookup;
    std::string create;
  } refused[] = {
      {"web.t", "invalid iceberg data at byte 0: expected a namespace at web.t, got a table",
       "invalid iceberg data at byte 0: expected a namespace at web.t, got a table"},
      {"nowhere", R"(expected a namespace at "nowhere", got nothing)", ""},
      {"a..b", "invalid iceberg data at byte 0: expected non-empty dot-separated segments in the name a..b, got an "
               "empty one",
       "invalid iceberg data at byte 0: expected non-empty dot-separated segments in the name a..b, got an empty one"},
  };
  for (const auto& c : refused) {
    // The lookup has to come before the creation: for "nowhere" the creation succeeds, and a
    // lookup after it would find the new namespace.
    auto looked = Catalog::namespace_at(warehouse.view(), c.name);
    ASSERT_FALSE(looked.ok()) << c.name;
    EXPECT_EQ(looked.error().display(), c.lookup);
    auto made = Namespaces::open_or_create(warehouse.view(), c.name);
    if (c.create.empty()) {
      EXPECT_TRUE(made.ok()) << c.name;
    } else {
      ASSERT_FALSE(made.ok()) << c.name;
      EXPECT_EQ(made.error().display(), c.create);
    }
  }
  EXPECT_EQ(Catalog::namespace_at(warehouse.view(), "nowhere").ok(), true) << "created just above";
}

// Checks the table side of name lookup, with a namespace as the wrong kind of match and a name
// with nothing behind it.
TEST_F(IcebergCatalog, TablesOpenByNameAndRefuseNamespacesMissingNamesAndFiles) {
  const Catalog warehouse = catalog();
  ASSERT_TRUE(Namespaces::open_or_create(warehouse.view(), "sales").ok());
  const auto sales = Catalog::namespace_at(warehouse.view(), "sales");
  // The table is written through the namespace's view as orders and read below through the
  // warehouse as sales.orders, so both routes have to reach the same folder.
  ASSERT_TRUE(Tables::append_named(sales->view(), "orders", rows("[1, 2]", R"(["a", "b"])")).ok());
  EXPECT_TRUE(stdfs::is_directory(root_ / "sales/orders/metadata"));
  auto opened = Catalog::table_at(warehouse.view(), "sales.orders");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(total_records(*opened), "2");

  // A wrong kind of entry is reported as invalid data, while an absent one has its own message
  // without that prefix, so the two can be told apart by the error.
  const struct {
    std::string name;
    std::string message;
  } refused[] = {
      {"sales", "invalid iceberg data at byte 0: expected a table at sales, got a namespace"},
      {"sales.nothing", R"(expected a table at "sales.nothing", got nothing)"},
  };
  for (const auto& c : refused) {
    auto looked = Catalog::table_at(warehouse.view(), c.name);
    ASSERT_FALSE(looked.ok()) << c.name;
    EXPECT_EQ(looked.error().display(), c.message);
  }
  // Appending creates a table only where nothing stands in the way. A namespace already holds this
  // name, so the append is refused and no table is laid over it.
  auto into_namespace = Tables::append_named(warehouse.view(), "sales", rows("[1]", R"(["a"])"));
  ASSERT_FALSE(into_namespace.ok());
  EXPECT_EQ(into_namespace.error().display(), "invalid iceberg data at byte 0: expected a table at sales, got a namespace");
}

// Compares two appends to one name, the first creating the table with options and the second
// finding it.
TEST_F(IcebergCatalog, AppendsByNameCreateOnFirstWriteAndKeepTheOptionsGiven) {
  const Catalog warehouse = catalog();
  IcebergOptions options;
  options.commit_retries = 2;
  auto first = Tables::append_named(warehouse.view(), "db.events", rows("[1, 2, 3]", R"(["a", null, "c"])"), options);
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_TRUE(first->explicit_options().has_value());
  EXPECT_EQ(first->explicit_options()->commit_retries, 2u);
  EXPECT_EQ(total_records(*first), "3");
  const Field* schema = *first->metadata().current_schema();
  ASSERT_EQ(schema->dtype().children().size(), 2u);
  // The incoming rows carry no field ids, so numbering starts at 1 and follows column order: id
  // gets 1 and name gets 2.
  EXPECT_EQ(*schema->dtype().children()[0].parquet_field_id(), 1);
  EXPECT_EQ(*schema->dtype().children()[1].parquet_field_id(), 2);
  // Kept so that the second append can be shown to extend this table; a table created anew would
  // have another uuid.
  const std::string created = first->metadata().table_uuid;

  // The second append opens the same table afresh, without options.
  auto second = Tables::append_named(warehouse.view(), "db.events", rows("[4]", R"(["d"])"));
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_FALSE(second->explicit_options().has_value());
  EXPECT_EQ(second->metadata().table_uuid, created);
  // The summary counts the whole table and not the last write: 3 rows plus 1 gives 4.
  EXPECT_EQ(total_records(*second), "4");
  // Two appends leave two snapshots, so creating the table does not add one of its own.
  EXPECT_EQ(second->metadata().snapshots.size(), 2u);

  // A failed name is reported before storage is touched.
  auto bad = Tables::append_named(warehouse.view(), "db.day=1", rows("[1]", R"(["a"])"));
  ASSERT_FALSE(bad.ok());
  // The db folder exists from the appends above, so the check is on the refused child alone.
  EXPECT_FALSE(stdfs::exists(root_ / "db" / "day=1"));
}

// Mirrors the append test with overwrites, where the counts show replacement instead of growth.
TEST_F(IcebergCatalog, OverwritesByNameCreateOnFirstWriteThenReplaceEveryRow) {
  const Catalog warehouse = catalog();
  IcebergOptions options;
  options.commit_retries = 2;
  auto first = Tables::overwrite_named(warehouse.view(), "db.events", rows("[1, 2, 3]", R"(["a", "b", "c"])"), options);
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_TRUE(first->explicit_options().has_value());
  EXPECT_EQ(first->explicit_options()->commit_retries, 2u);
  EXPECT_EQ(total_records(*first), "3");
  const std::string created = first->metadata().table_uuid;

  auto second = Tables::overwrite_named(warehouse.view(), "db.events", rows("[4]", R"(["d"])"));
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_FALSE(second->explicit_options().has_value());
  EXPECT_EQ(second->metadata().table_uuid, created);
  // Three rows replaced by one leave a total of 1; an append would have made it 4. The unchanged
  // uuid above shows the table was not dropped and created again.
  EXPECT_EQ(total_records(*second), "1");
  // The replaced snapshot is kept, so the overwrite can be undone.
  ASSERT_EQ(second->metadata().snapshots.size(), 2u);
  // Snapshots are listed oldest first, so the last entry is the one the second call added.
  EXPECT_EQ(second->metadata().snapshots.back().operation(), "overwrite");

  // Only a table is overwritten by name: a namespace there is refused and
  // keeps its contents.
  ASSERT_TRUE(Tables::append_named(warehouse.view(), "sales.orders", rows("[1]", R"(["a"])")).ok());
  auto into_namespace = Tables::overwrite_named(warehouse.view(), "sales", rows("[1]", R"(["a"])"));
  ASSERT_FALSE(into_namespace.ok());
  EXPECT_EQ(into_namespace.error().display(), "invalid iceberg data at byte 0: expected a table at sales, got a namespace");
  // The table inside the refused namespace still has its single row, so the refusal came before
  // anything below sales was changed.
  EXPECT_EQ(total_records(*Catalog::table_at(warehouse.view(), "sales.orders")), "1");
}

// Checks how a schema with some ids and marks already set is completed when a table is made from
// it.
TEST_F(IcebergCatalog, CreationContinuesFieldIdsAndPartitionsByMarkedColumns) {
  // Builds a nullable integer column and sets the id or the partition mark only when given, so a
  // column without a mark differs from one marked "false".
  const auto column = [](std::string name, std::optional<std::int32_t> id, std::optional<std::string> mark) {
    Field field(SmallString(name), DataType(DataTypeTag::Int64), true);
    if (id) field.set_parquet_field_id(*id);
    if (mark) EXPECT_TRUE(field.set_metadata_value("FIELD:partition", *mark).ok());
    return field;
  };
  const Field root("row",
                   *DataType::new_struct({column("a", 3, std::nullopt), column("b", 7, "true"),
                                          column("c", std::nullopt, std::nullopt), column("d", std::nullopt, "false")}),
                   false);
  stdfs::create_directories(root_ / "t");
  auto table = Tables::create_from_schema(*local::LocalFolder::from_local_url(*Url::from_path((root_ / "t").string())),
                                          root);
  ASSERT_TRUE(table.ok()) << table.error().display();
  const Field* schema = *table->metadata().current_schema();
  // The highest id present is 7, on b, so the columns without one continue from there: c gets 8
  // and d gets 9. The gap below 7 is not filled.
  EXPECT_EQ(*schema->dtype().children()[2].parquet_field_id(), 8);
  EXPECT_EQ(*schema->dtype().children()[3].parquet_field_id(), 9);
  const PartitionSpec* spec = *table->metadata().default_partition_spec();
  // Only the mark "true" makes a partition field; d carries the mark with the value "false" and is
  // left out. The source id is b's field id, 7, and not its position among the columns.
  ASSERT_EQ(spec->fields().size(), 1u);
  EXPECT_EQ(spec->fields()[0].name, "b");
  EXPECT_EQ(spec->fields()[0].source_id, 7);
}

}  // namespace
}  // namespace tessmar::iceberg::catalog_test
