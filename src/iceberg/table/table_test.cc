// Opening tables and locating their versions on local folders and in a
// recording file system, the claim-and-check write, and the commit loop.
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/decode_limits.h"
#include "coding/coding_stream.h"
#include "datatype/datatype.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/io_base.h"
#include "iceberg/table/table.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "local/local_folder.h"
#include "log/log.h"
#include "s3/file/s3_path.h"
#include "s3/options.h"
#include "uri/uri.h"
#include "uuid/uuid.h"

namespace tessmar::iceberg::table_test {
namespace {

using iobase::IOBase;

// Exercises how a table finds its current metadata document, opens it, writes the next version and
// commits under competition. Helpers build a small valid document, turn it into metadata and wrap
// it in a table over a temporary folder, a recording in-memory file system or an object store
// named by the environment. Tests of write order compare the recorded events, while tests of races
// hold two tables on one root, so that one goes stale when the other commits. Errors are compared
// as text, which makes the exact messages part of what is checked.
std::string shown(const Error& error) {
  if (const auto* io = error.as<err::Io>()) return "io: " + io->error.display();
  return error.display();
}
template <class T>
std::string failure(const Result<T>& result) {
  // Success turns into the word accepted, so a test can compare a refusal with its full message or
  // just require that the text differs from accepted.
  return result.ok() ? std::string("accepted") : shown(result.error());
}
std::string failure(const Status& status) { return status.ok() ? std::string("accepted") : shown(status.error()); }
// The prefix belongs to the displayed text of these errors, which carry position 0 in the cases
// that use this helper.
std::string iceberg_message(std::string_view text) { return "invalid iceberg data at byte 0: " + std::string(text); }

class TempDir {
 public:
  TempDir() {
    // The pattern must be a writable string: mkdtemp fills in the X's in place and returns a
    // pointer to the same bytes.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessmar-table-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string url() const { return "file://" + path_; }
  void put(const std::string& relative, std::string_view bytes) const {
    const std::filesystem::path at = std::filesystem::path(path_) / relative;
    // Missing parent folders are made first, since opening the stream would fail without them.
    std::filesystem::create_directories(at.parent_path());
    // The temporary stream truncates a file of the same name and is closed at the end of the
    // statement, so the next read sees the new bytes in full.
    std::ofstream(at, std::ios::binary) << bytes;
  }
  std::string get(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
    // A file that cannot be opened gives an empty string, the same answer as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> metadata_names() const {
    // A set sorts the names, so comparisons do not depend on the order in which the directory is
    // walked.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path_) / "metadata")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Each call builds a new handle on the same folder, so two tables made from it share the files
  // and nothing of each other's state.
  IOBase root() const { return *local::LocalFolder::from_local_url(*Url::from_path(path_ + "/")); }

 private:
  std::string path_;
};

// Dereferences the result at once, so the encoding has to succeed; level 6 is a plain middle
// setting.
std::string gzip(std::string_view text) { return *coding::encode_all(ContentCoding::Gzip, text, 6); }

// A valid version-2 document of a table at `location`.
std::string document(std::string_view location, std::string_view properties = "{}") {
  // Location and properties are pasted in as raw text: the location must need no JSON escaping and
  // the properties must be a complete JSON object. The ids agree with each other, with one column
  // of id 1 beside last-column-id 1, and no partition field beside last-partition-id 999.
  return std::string(R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":")") +
         std::string(location) +
         R"(","last-sequence-number":0,"last-updated-ms":1699999999000,"last-column-id":1,"schemas":[)"
         R"({"type":"struct","schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],)"
         R"("current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,)"
         R"("last-partition-id":999,"sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0,)"
         R"("properties":)" +
         std::string(properties) + R"(,"snapshots":[],"snapshot-log":[],"metadata-log":[]})";
}

TableMetadata metadata_at(std::string_view location, std::string_view properties = "{}") {
  auto value = json::decode_with_limits(document(location, properties), codec::DecodeLimits{});
  EXPECT_TRUE(value.ok());
  auto md = TableMetadata::from_json(*value);
  EXPECT_TRUE(md.ok()) << failure(md);
  // Metadata that does not parse has already failed the test above; the empty value lets the
  // caller run on to its own checks.
  return md.ok() ? *md : TableMetadata{};
}

// A fixed value, so file names and messages that contain it can be spelled out in the
// expectations.
std::string uuid_text() { return "0190b8c4-6d4e-7a3c-8f21-4b5a6c7d8e9f"; }

Table opened(IOBase root) {
  auto outcome = Table::open(std::move(root));
  EXPECT_TRUE(outcome.ok()) << failure(outcome);
  // Index 1 would mean that the root holds no table, and the std::get<0> below would then throw.
  EXPECT_EQ(outcome->index(), 0u);
  return std::get<0>(std::move(*outcome));
}

// A table written as version 1 into the folder.
Table created(const TempDir& dir, std::string_view properties = "{}") {
  // Version 0 with an empty document name stands for a table not yet written, so the write below
  // makes version 1.
  Table table(dir.root(), metadata_at(dir.url(), properties), 0, "");
  const Status written = table.write_metadata_document();
  EXPECT_TRUE(written.ok()) << failure(written);
  return table;
}

Status set_property(Table& table, const std::string& key, const std::string& value,
                    const CommitRetryPolicy& policy = {}, bool bound = false) {
  // The change is computed from the table passed in, not from the captured one, so that a retry
  // after a lost race builds on the newer metadata.
  return table.commit(policy, bound, [&](const Table& current) -> Result<TableMetadata> {
    TableMetadata next = current.metadata();
    auto& props = next.properties;
    // The properties are a vector kept sorted by key, which the binary search needs; adding a to a
    // list holding b puts it in front.
    auto at = std::lower_bound(props.begin(), props.end(), key,
                               [](const auto& pair, const std::string& name) { return pair.first < name; });
    // An existing key gets the new value in place, so a key does not appear twice.
    if (at != props.end() && at->first == key) {
      at->second = value;
    } else {
      props.insert(at, {key, value});
    }
    return next;
  });
}

std::string property(const TableMetadata& md, std::string_view key) {
  for (const auto& [name, value] : md.properties) {
    if (name == key) return value;
  }
  // A visible marker keeps a missing key apart from one whose value is empty.
  return "<absent>";
}

// ---- names, hints and the current document ----

TEST(IcebergMetadataNames, CandidatesAndRefusals) {
  const std::string u = uuid_text();
  // The version is the number after v, or the number before a dash and a UUID. Leading zeros do
  // not count, so v007 is 7, and 4294967295 is the largest version that fits 32 bits, so
  // 4294967296 is no candidate. The UUID may be hyphenated, bare hex, in braces or a URN. Letter
  // case matters for v and for the suffix.
  const struct {
    std::string name;
    std::optional<std::uint32_t> version;
  } cases[] = {
      {"v7.metadata.json", 7},
      {"v007.gz.metadata.json", 7},
      {"v0.metadata.json", 0},
      {"v4294967295.metadata.json", 4294967295u},
      {"00012-" + u + ".gz.metadata.json", 12},
      {"7-" + u + ".metadata.json", 7},
      {"7-0190B8C46D4E7A3C8F214B5A6C7D8E9F.metadata.json", 7},
      {"7-{" + u + "}.metadata.json", 7},
      {"7-urn:uuid:" + u + ".metadata.json", 7},
      {"v4294967296.metadata.json", std::nullopt},
      {"v.metadata.json", std::nullopt},
      {"v7x.metadata.json", std::nullopt},
      {"7.metadata.json", std::nullopt},
      {"7-notauuid.metadata.json", std::nullopt},
      {"-" + u + ".metadata.json", std::nullopt},
      {"4294967296-" + u + ".metadata.json", std::nullopt},
      {"gz.metadata.json", std::nullopt},
      {"V7.metadata.json", std::nullopt},
      {"v7.METADATA.JSON", std::nullopt},
      {"v7.metadata.json.tmp", std::nullopt},
      {"version-hint.text", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table::parse_metadata_file_name(c.name), c.version) << c.name;
  }
}

// What a folder of files answers as its current document: name and version,
// and the "tag" member of its content; "none" when it holds no candidate.
std::string current_of(const std::map<std::string, std::string>& files, std::optional<std::uint32_t> expected = {}) {
  TempDir dir;
  // Made even when files is empty, so that case lists an empty folder and not a missing one.
  std::filesystem::create_directories(dir.path() + "/metadata");
  for (const auto& [name, bytes] : files) dir.put("metadata/" + name, bytes);
  auto folder = Table::metadata_folder(dir.root());
  EXPECT_TRUE(folder.ok());
  // With an expected version equal to the hint, the locator may answer from the hint alone and
  // leave the content unread.
  auto current = Table::locate_current_version(*folder, expected);
  if (!current.ok()) return "error: " + shown(current.error());
  if (!current->has_value()) return "none";
  const CurrentDocument& found = **current;
  std::string out = found.name + " @" + std::to_string(found.version);
  // The content is absent when the answer came without reading the document; the text then ends at
  // the version, which is how a test can tell.
  if (found.content) {
    const Scalar* tag = found.content->lookup("tag");
    out += tag != nullptr ? " " + std::string(tag->as_text().value_or("?")) : " (no tag)";
  }
  return out;
}

// This is valid JSON but no table document, so the locating tests pass as long as the search does
// not check for table metadata.
std::string tagged(std::string_view tag) { return R"({"tag":")" + std::string(tag) + R"("})"; }

TEST(IcebergLocate, HintThenListing) {
  const std::string u = uuid_text();
  // A hint counts when it is a 32-bit number after trimming, so " 7\n" and "+7" both mean 7.
  // Otherwise, as with "seven", "-7", an empty hint or 4294967296, the folder is listed and the
  // largest version wins. Within a version the plain v-name comes before the gzip name, and a
  // v-name before a claim with a UUID. An empty hinted document is passed over for its gzip
  // sibling, but an empty one found by listing is an error.
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    std::string answer;
  } cases[] = {
      {"hint decides without a listing", {{"version-hint.text", "7"}, {"v7.metadata.json", tagged("a")},
                                          {"v8.metadata.json", tagged("b")}}, "v7.metadata.json @7 a"},
      {"hinted gzip name", {{"version-hint.text", "7"}, {"v7.gz.metadata.json", gzip(tagged("g"))}},
       "v7.gz.metadata.json @7 g"},
      {"empty plain name falls to gzip", {{"version-hint.text", "7"}, {"v7.metadata.json", ""},
                                          {"v7.gz.metadata.json", gzip(tagged("g"))}}, "v7.gz.metadata.json @7 g"},
      {"hinted version among claims", {{"version-hint.text", "7"}, {"00005-" + u + ".metadata.json", tagged("5")},
                                       {"00007-" + u + ".metadata.json", tagged("7")},
                                       {"00009-" + u + ".metadata.json", tagged("9")}},
       "00007-" + u + ".metadata.json @7 7"},
      {"no hint: largest", {{"v3.metadata.json", tagged("3")}, {"v5.metadata.json", tagged("5")}},
       "v5.metadata.json @5 5"},
      {"hint seven", {{"version-hint.text", "seven"}, {"v3.metadata.json", tagged("3")},
                      {"v5.metadata.json", tagged("5")}}, "v5.metadata.json @5 5"},
      {"hint -7", {{"version-hint.text", "-7"}, {"v5.metadata.json", tagged("5")}}, "v5.metadata.json @5 5"},
      {"hint empty", {{"version-hint.text", ""}, {"v5.metadata.json", tagged("5")}}, "v5.metadata.json @5 5"},
      {"hint too large", {{"version-hint.text", "4294967296"}, {"v5.metadata.json", tagged("5")}},
       "v5.metadata.json @5 5"},
      {"hint with white space", {{"version-hint.text", " 7\n"}, {"v7.metadata.json", tagged("7")},
                                 {"v9.metadata.json", tagged("9")}}, "v7.metadata.json @7 7"},
      {"hint with plus", {{"version-hint.text", "+7"}, {"v7.metadata.json", tagged("7")}}, "v7.metadata.json @7 7"},
      {"plain name wins, gzip bytes decode", {{"v9.metadata.json", gzip(tagged("p"))},
                                              {"v9.gz.metadata.json", gzip(tagged("z"))}}, "v9.metadata.json @9 p"},
      {"v-name wins over its claim", {{"v7.metadata.json", tagged("v")}, {"00007-" + u + ".metadata.json", tagged("c")}},
       "v7.metadata.json @7 v"},
      {"only a hint", {{"version-hint.text", "3"}}, "none"},
      {"nothing", {}, "none"},
      {"truncated gzip fails", {{"version-hint.text", "2"}, {"v2.metadata.json", gzip(tagged("t")).substr(0, 12)}},
       "error: io: "},
      {"empty listed winner fails", {{"v4.metadata.json", ""}}, "error: "},
  };
  for (const auto& c : cases) {
    const std::string answer = current_of(c.files);
    // Expected errors are compared by their beginning, since the rest of the text comes from the
    // decoder.
    if (c.answer.starts_with("error: ")) {
      EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
  }
}

// A hint equal to the expected version means nothing newer is announced, so the answer is the
// plain v-name with no content. That is why the first case names v7.metadata.json although the
// folder holds just the gzip name.
TEST(IcebergLocate, ExpectedVersionReadsOnlyTheHint) {
  // Only the gzip document exists, and it is corrupt: nothing but the hint is read.
  EXPECT_EQ(current_of({{"version-hint.text", "7"}, {"v7.gz.metadata.json", "\x1f\x8bjunk"}}, 7),
            "v7.metadata.json @7");
  // Here the hint says 7 and the caller expected 6, so the document is read and its tag shows up
  // in the answer.
  EXPECT_EQ(current_of({{"version-hint.text", "7"}, {"v7.metadata.json", tagged("7")}}, 6), "v7.metadata.json @7 7");
}

TEST(IcebergLocate, DecodedSizeIsBoundedAfterDecompression) {
  // 64 MiB + 1 spaces and a value: a small gzip payload, refused by the JSON
  // input limit without holding the whole expansion.
  std::string text(67108865, ' ');
  // The braces make the text valid JSON of 67108867 bytes, so its size is the one ground for
  // refusing it.
  text += "{}";
  const std::string bomb = gzip(text);
  // Confirms that the compressed payload is under 1 MiB, so a limit on the compressed bytes would
  // not explain the refusal below.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto decoded = table::decode_metadata_document(bomb);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(shown(decoded.error()).find("input byte limit exceeded"), std::string::npos) << shown(decoded.error());

  // Every gzip member is read.
  auto members = table::decode_metadata_document(gzip(R"({"tag":)") + gzip(R"("two"})"));
  ASSERT_TRUE(members.ok()) << failure(members);
  // The JSON text is split between two gzip members, so a decoder that stopped after the first
  // would be left with an unfinished object.
  EXPECT_EQ(members->lookup("tag")->as_text().value_or(""), "two");
}

// ---- opening ----

TEST(IcebergOpen, NoTableGivesTheRootBack) {
  TempDir dir;
  // The first round has no metadata folder and the second an empty one; both must count as no
  // table, not as an error.
  for (const bool with_folder : {false, true}) {
    if (with_folder) std::filesystem::create_directories(dir.path() + "/metadata");
    auto outcome = Table::open(dir.root());
    ASSERT_TRUE(outcome.ok()) << failure(outcome);
    // The second alternative carries the root handed in, so the caller can go on using it, for
    // example to create a table there.
    ASSERT_EQ(outcome->index(), 1u);
    const IOBase& back = std::get<1>(*outcome).root;
    EXPECT_EQ(back.url_text(), dir.root().url_text());
    // The message takes its location from the returned root, which therefore still has to know its
    // URL.
    EXPECT_EQ(table::no_metadata_error(back).display(),
              iceberg_message("expected an Iceberg metadata document under " + *back.url_text() + ", got none"));
  }
}

TEST(IcebergOpen, OpensTheCurrentDocumentAndRefusesABrokenOne) {
  TempDir dir;
  dir.put("metadata/v3.metadata.json", document(dir.url(), R"({"k":"three"})"));
  dir.put("metadata/version-hint.text", "3");
  Table table = opened(dir.root());
  EXPECT_EQ(table.version(), 3u);
  EXPECT_EQ(table.document_name(), "v3.metadata.json");
  EXPECT_EQ(property(table.metadata(), "k"), "three");
  // Opening a table sets no options on it; they are present once a caller has set them.
  EXPECT_FALSE(table.explicit_options().has_value());
  // Built from the location inside the document plus the document's name, which agrees with the
  // real path because the document was made for this folder.
  EXPECT_EQ(table.metadata_location(), dir.url() + "/metadata/v3.metadata.json");

  // A present document that does not parse fails the open; no fallback to v3.
  dir.put("metadata/v4.metadata.json", R"({"format-version":2})");
  dir.put("metadata/version-hint.text", "4");
  // The hinted document is valid JSON but lacks the required members, and the older valid version
  // must not be opened in its place.
  EXPECT_NE(failure(Table::open(dir.root())), "accepted");
}

TEST(IcebergOpen, ADocumentRewrittenInPlaceIsReadAfresh) {
  TempDir dir;
  dir.put("metadata/v3.metadata.json", document(dir.url(), R"({"k":"one"})"));
  dir.put("metadata/version-hint.text", "3");
  EXPECT_EQ(property(opened(dir.root()).metadata(), "k"), "one");
  // Opening a second time without a change must give the same answer, whether or not anything is
  // kept from the first read.
  EXPECT_EQ(property(opened(dir.root()).metadata(), "k"), "one");
  // Same name, same size, other bytes.
  dir.put("metadata/v3.metadata.json", document(dir.url(), R"({"k":"two"})"));
  // The values one and two have the same length, so neither name nor size shows the rewrite; the
  // bytes themselves have to be looked at.
  EXPECT_EQ(property(opened(dir.root()).metadata(), "k"), "two");
  dir.put("metadata/v3.metadata.json", R"({"format-version":2})");
  // Once the bytes no longer parse, the open must fail and must not answer with metadata parsed
  // earlier.
  EXPECT_NE(failure(Table::open(dir.root())), "accepted");
}

TEST(IcebergOpen, MetadataLocationDropsTrailingSlashes) {
  // The root is an empty in-memory buffer, which is enough because both locations are composed
  // from the metadata and the name without reading anything.
  Table table(IOBase(holder::Buffer()), metadata_at("s3://bucket/sales//"), 7, "v7.metadata.json");
  EXPECT_EQ(table.metadata_location(), "s3://bucket/sales/metadata/v7.metadata.json");
  EXPECT_EQ(table.metadata_file_location("snap-1.avro"), "s3://bucket/sales/metadata/snap-1.avro");
}

TEST(IcebergOpen, ChildNamesSortTablesFromNamespaces) {
  TempDir dir;
  // The root gets one child of each kind: a table, a folder without table metadata, a metadata
  // folder, a plain file and a folder whose document is broken.
  dir.put("sales/metadata/v1.metadata.json", document(dir.url() + "/sales"));
  dir.put("ns/readme.txt", "x");
  dir.put("metadata/version-hint.text", "1");
  dir.put("plain.txt", "x");
  dir.put("broken/metadata/v1.metadata.json", "{");
  for (const bool want_tables : {true, false}) {
    std::vector<std::string> names;
    int errors = 0;
    // The flag selects which children are named, tables when true and namespaces when false; the
    // folder on disk is the same in both rounds.
    auto listing = catalog::child_names(dir.root(), want_tables);
    while (true) {
      auto item = listing->next();
      if (!item.ok()) {
        ++errors;
        // An error stands for one child and does not end the listing; the end is a successful item
        // without a value. The loop relies on the listing moving past the child that failed.
        continue;
      }
      if (!item->has_value()) break;
      names.push_back(**item);
    }
    // Neither the plain file nor the root's own metadata folder appears in either listing.
    EXPECT_EQ(names, want_tables ? std::vector<std::string>{"sales"} : std::vector<std::string>{"ns"});
    // The broken document is reported in both rounds, since it cannot be told whether that child
    // is a table.
    EXPECT_EQ(errors, 1);
  }
}

// ---- locations ----

TEST(IcebergLocations, InsideTheTableOrRefused) {
  EXPECT_EQ(table::normalize_location("file:/warehouse/t"), "file:///warehouse/t");
  EXPECT_EQ(table::normalize_location("C:\\w\\t"), "C:/w/t");
  EXPECT_EQ(table::normalize_location("s3://b/t"), "s3://b/t");
  const struct {
    const char* table;
    const char* path;
    const char* answer;  // null: refused as outside
  } cases[] = {
      {"file:/w/t/", "file:///w/t/data/a.parquet", "data/a.parquet"},
      {"file:/w/t/", "file:///w/t", ""},
      {"file:/w/t/", "file:///w/t/", ""},
      {"C:/w/t", "C:\\w\\t\\x", "x"},
      {"s3://b/t", "s3://b/t/metadata/snap-1.avro", "metadata/snap-1.avro"},
      {"file:///w/t", "file:///w/t2/x", nullptr},
      {"s3://b/t", "s3://other/t/x", nullptr},
      {"s3://b/t", "S3://b/t/x", nullptr},
  };
  for (const auto& c : cases) {
    auto relative = table::require_inside_location(c.table, c.path);
    if (c.answer != nullptr) {
      // A refusal is turned into its message, so a failing case prints the reason beside the
      // expected remainder.
      EXPECT_EQ(relative.ok() ? *relative : failure(relative), c.answer) << c.path;
    } else {
      EXPECT_FALSE(relative.ok()) << c.path;
    }
  }
  EXPECT_EQ(failure(table::require_inside_location("file:///w/t", "file:///w/t2/x")),
            iceberg_message("expected a location inside the table at file:///w/t, got file:///w/t2/x"));
}

TEST(IcebergLocations, EscapingSegmentsAreRefused) {
  // Refused are dot and double-dot segments, plain or percent-escaped in either letter case, empty
  // segments from a doubled or trailing slash, escaped slashes that lead upwards, and a backslash
  // acting as a separator.
  for (const char* path : {"file:///w/t/../x", "file:///w/t/data/../../x", "file:///w/t/%2e%2e/x",
                           "file:///w/t/%2E%2e/x", "file:///w/t/./x", "file:///w/t/%2e/x", "file:///w/t//x",
                           "file:///w/t/a/", "file:///w/t/a%2f..%2f..%2fx", "file:///w/t/..\\x"}) {
    EXPECT_EQ(failure(table::require_inside_location("file:///w/t", path)),
              iceberg_message(std::string("expected a path of plain segments inside the table at file:///w/t, got ") +
                              path));
  }
  // Dots within a longer name are ordinary text, and the result keeps the escape %41 as written
  // instead of turning it into A.
  EXPECT_EQ(*table::require_inside_location("file:///w/t", "file:///w/t/a..b/%41"), "a..b/%41");
  // A partition value's "/" spelled as an escape stays one segment's text,
  // and a value "a/.." or "../a" that would climb no higher than the table is a name.
  for (const char* relative : {"data/r=a+b%2Fc/f", "data/r=a%2F../f", "data/r=..%2Fa/f", "data/r=a%2F..%2F..%2Fx/f"}) {
    // The last one decodes to data/r=a/../../x/f, which climbs from r=a through data to the table
    // folder and ends at x/f, so it never rises above the table. The remainder comes back with its
    // escapes unchanged.
    EXPECT_EQ(*table::require_inside_location("file:///w/t", std::string("file:///w/t/") + relative), relative);
  }
  // Decoded, the first path is a/.., which leads back to the table folder itself, and the second
  // is data/../../x/f, which climbs above it.
  for (const char* path : {"file:///w/t/a%2F..", "file:///w/t/data/..%2F..%2Fx/f"}) {
    EXPECT_FALSE(table::require_inside_location("file:///w/t", path).ok()) << path;
  }
  // Credentials in either text are masked in the message.
  const std::string masked = failure(table::require_inside_location("s3://key:secret@b/t", "s3://key:secret@b/u"));
  // The whole message is searched because it quotes both the table location and the refused path.
  EXPECT_EQ(masked.find("secret"), std::string::npos) << masked;
}

TEST(IcebergLocations, RecordedPathsResolveUnderTheRoot) {
  TempDir dir;
  dir.put("data/a.parquet", "inside");
  // The document claims another location; files still resolve under the root.
  Table table(dir.root(), metadata_at("s3://elsewhere/t"), 1, "v1.metadata.json");
  // The recorded location is cut off the front and the remainder, data/a.parquet, is looked up
  // under the root.
  auto inside = table.resolve_path("s3://elsewhere/t/data/a.parquet");
  ASSERT_TRUE(inside.ok()) << failure(inside);
  // The bytes are those of the local file, so the s3 location in the document served as a prefix
  // and was not contacted.
  EXPECT_EQ(*inside->read_bytes(), "inside");
  // Besides paths that climb out or start elsewhere, the table location itself is refused:
  // require_inside_location accepts it with an empty remainder, but it names no file.
  for (const char* outside : {"s3://elsewhere/t/../u/x", "s3://elsewhere/t/%2e%2e/u", "s3://other/t/data/a.parquet",
                              "file://" "/etc/passwd", "s3://elsewhere/t"}) {
    EXPECT_FALSE(table.resolve_path(outside).ok()) << outside;
  }
}

// ---- the metadata write ----

// A file system that records what is read, written, listed and removed, and
// fails the writes of paths that hold `fail_writes_of`.
class RecordingFileSystem final : public fs::FileSystem {
 public:
  // Holds the real content. The put, get and names helpers go straight to it, so preparing and
  // inspecting files leaves no trace in events.
  std::shared_ptr<fs::MemoryFileSystem> inner = std::make_shared<fs::MemoryFileSystem>();
  // Mutable because listing is a const operation and still has to be recorded.
  mutable std::vector<std::string> events;
  // Compared as a substring of a move's target; empty means that no write is refused.
  std::string fail_writes_of;

  std::string type_name() const override { return "recording"; }
  // Equal means the same object, so two recorders do not pass for one file system even when their
  // content matches.
  Result<bool> equals(const FileSystem& other) const override { return &other == this; }
  Result<std::string> normalize_path(std::string_view path) const override { return inner->normalize_path(path); }
  // Looking up a single file is passed on without an event, so an empty event list does not rule
  // out such lookups.
  Result<fs::FileInfo> get_file_info(std::string_view path) const override { return inner->get_file_info(path); }
  Result<std::vector<fs::FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                           bool allow_not_found) const override {
    // Recorded before the call, so a listing that fails is still seen.
    events.push_back("list " + std::string(base));
    return inner->get_file_info_selector(base, recursive, allow_not_found);
  }
  Status create_dir(std::string_view path, bool recursive) override { return inner->create_dir(path, recursive); }
  Status delete_dir(std::string_view path) override { return inner->delete_dir(path); }
  Status delete_dir_recursive(std::string_view path) override { return inner->delete_dir_recursive(path); }
  Status delete_dir_contents(std::string_view path, bool missing_dir_ok) override {
    return inner->delete_dir_contents(path, missing_dir_ok);
  }
  Status delete_root_dir_contents() override { return inner->delete_root_dir_contents(); }
  Status delete_file(std::string_view path) override {
    events.push_back("remove " + std::string(path));
    return inner->delete_file(path);
  }
  Status copy_file(std::string_view source, std::string_view target) override {
    return inner->copy_file(source, target);
  }
  // Whole writes land as a private sibling moved over the name: the move is the write.
  Status move(std::string_view source, std::string_view target) override {
    // The check for empty comes first because an empty string is found in every target and would
    // refuse all writes.
    if (!fail_writes_of.empty() && target.find(fail_writes_of) != std::string_view::npos) {
      events.push_back("refused " + std::string(target));
      (void)inner->delete_file(source);
      // The source was deleted just above, so a refused write leaves no private sibling in the
      // folder. Permission denied is not a lost race, so a caller must report it as it is.
      return Error(err::Io{IoError::with_message(IoKind::PermissionDenied, "refused by the test")});
    }
    events.push_back("write " + std::string(target));
    return inner->move(source, target);
  }
  Result<std::unique_ptr<fs::InputFile>> open_input_file(std::string_view path) override {
    // Recorded before the open, so an attempt to read a missing file counts as a read too.
    events.push_back("read " + std::string(path));
    return inner->open_input_file(path);
  }
  Result<std::unique_ptr<fs::InputStream>> open_input_stream(std::string_view path) override {
    events.push_back("read " + std::string(path));
    return inner->open_input_stream(path);
  }
  Result<std::unique_ptr<fs::OutputStream>> open_output_stream(std::string_view path) override {
    // A private sibling is left out here because its move records the write under the final name;
    // a direct write is recorded at once. Either way a whole write gives one event.
    if (path.find(".tessmar-write-") == std::string_view::npos) events.push_back("write " + std::string(path));
    return inner->open_output_stream(path);
  }
  Result<std::unique_ptr<fs::OutputStream>> open_append_stream(std::string_view path) override {
    return inner->open_append_stream(path);
  }

  IOBase root() {
    return IOBase(std::make_unique<fs::FsFolder>(*fs::FsBinding::make(shared(), "t", std::nullopt)));
  }
  // The deleter does nothing because the recorder lives on the test's stack. It must therefore
  // outlive each table and handle made from it, so tests declare it before their tables.
  std::shared_ptr<RecordingFileSystem> shared() { return std::shared_ptr<RecordingFileSystem>(this, [](auto*) {}); }
  void put(const std::string& path, std::string_view bytes) {
    // The path needs a slash: without one, rfind finds nothing and the whole path would be made as
    // a folder.
    ASSERT_TRUE(inner->create_dir(path.substr(0, path.rfind('/')), true).ok());
    auto out = inner->open_output_stream(path);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE((*out)->write(bytes).ok());
    ASSERT_TRUE((*out)->close().ok());
  }
  std::string get(const std::string& path) {
    // Bound to the inner file system, so reading a file for an assertion adds no read event.
    IOBase file(std::make_unique<fs::FsFile>(*fs::FsBinding::make(inner, path, std::nullopt)));
    return *file.read_bytes();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // The last argument allows a missing folder, which gives an empty list and not an error.
    const auto infos = inner->get_file_info_selector("t/metadata", false, true);
    for (const auto& info : *infos) {
      out.push_back(info.path.substr(info.path.rfind('/') + 1));
    }
    return out;
  }
  // The events with every claim's UUID written as {uuid}.
  std::vector<std::string> shown_events() const {
    std::vector<std::string> out;
    for (std::string event : events) {
      // In 00001-{uuid}.metadata.json the first dash after the folder starts the 36 characters of
      // the UUID, so the suffix must begin at dash + 37. The name version-hint.text also has a
      // dash but fails that test and stays as it is.
      const std::size_t dash = event.find('-', event.find("metadata/"));
      if (event.find("metadata/") != std::string::npos && dash != std::string::npos && dash + 37 <= event.size() &&
          event.find(".metadata.json", dash) == dash + 37) {
        event.replace(dash + 1, 36, "{uuid}");
      }
      out.push_back(event);
    }
    return out;
  }
};

Table fs_table(RecordingFileSystem& store, std::uint32_t version = 0, std::string_view properties = "{}") {
  // Version 0 gets an empty name, as for a table not yet written. For other versions the named
  // document need not exist in the store, since building the table does not read it.
  return Table(store.root(), metadata_at("mem://t", properties), version,
               version == 0 ? "" : "v" + std::to_string(version) + ".metadata.json");
}

TEST(IcebergMetadataWrite, ClaimCheckPublishHintRemove) {
  RecordingFileSystem store;
  Table table = fs_table(store);
  ASSERT_TRUE(table.write_metadata_document().ok());
  // The order carries the protocol. The claim is written before the listing, so of two competing
  // writers at least one sees the other's claim. The document is published before the hint, so the
  // hint does not name a version that is still to come, and the claim goes last, once the
  // published name holds the version.
  EXPECT_EQ(store.shown_events(),
            (std::vector<std::string>{"write t/metadata/00001-{uuid}.metadata.json", "list t/metadata",
                                      "write t/metadata/v1.metadata.json", "write t/metadata/version-hint.text",
                                      "remove t/metadata/00001-{uuid}.metadata.json"}));
  // The claim is gone after a successful write, leaving the document and the hint.
  EXPECT_EQ(store.names(), (std::vector<std::string>{"v1.metadata.json", "version-hint.text"}));
  EXPECT_EQ(store.get("t/metadata/version-hint.text"), "1");
  EXPECT_EQ(table.version(), 1u);
  EXPECT_EQ(table.document_name(), "v1.metadata.json");

  // The next version logs the previous document; a large version keeps every digit.
  Table big = fs_table(store, 123455);
  // Drops the events of the first write, so that front() below is the claim of the second.
  store.events.clear();
  ASSERT_TRUE(big.write_metadata_document().ok());
  // Claim versions are padded to five digits, as in 00001, but 123456 has six and is not cut.
  EXPECT_EQ(store.shown_events().front(), "write t/metadata/123456-{uuid}.metadata.json");
  EXPECT_EQ(big.document_name(), "v123456.metadata.json");
  ASSERT_EQ(big.metadata().metadata_log.size(), 1u);
  // The log entry is composed from the table's location and the name of the document it replaces;
  // no file of that name was put in the store.
  EXPECT_EQ(big.metadata().metadata_log[0].metadata_file, "mem://t/metadata/v123455.metadata.json");
}

TEST(IcebergMetadataWrite, ATakenVersionIsAConflict) {
  const std::string u = uuid_text();
  // Version 8 counts as taken both when it is published and when another writer has merely claimed
  // it.
  for (const std::string& other : {std::string("v8.metadata.json"), "00008-" + u + ".metadata.json"}) {
    RecordingFileSystem store;
    store.put("t/metadata/version-hint.text", "7");
    // The content is no table document, so the conflict has to come from the name alone.
    store.put("t/metadata/" + other, "{}");
    Table table = fs_table(store, 7);
    const Status written = table.write_metadata_document();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), ErrorKind::Conflict);
    // The commit loop has to tell this error from other failures, because a lost race is worth
    // another try.
    EXPECT_TRUE(is_lost_commit_race(written.error()));
    EXPECT_EQ(shown(written.error()), "expected to create a Iceberg metadata version at \"8: " + other +
                                          "\", got an existing Iceberg metadata version");
    // The losing writer has removed its own claim, so it does not block the next writer.
    EXPECT_EQ(store.names(), (std::vector<std::string>{other, "version-hint.text"}));
    EXPECT_EQ(store.get("t/metadata/version-hint.text"), "7");
    // Hint and table both stay at 7, so the same table can take part in a retry.
    EXPECT_EQ(table.version(), 7u);
  }
}

TEST(IcebergMetadataWrite, AFailedHintLeavesTheVersionAndLaterWritesConflict) {
  RecordingFileSystem store;
  Table table = fs_table(store);
  // Set after the table is built, and matches the hint alone: the claim and the document are still
  // written.
  store.fail_writes_of = "version-hint";
  const Status written = table.write_metadata_document();
  EXPECT_NE(failure(written).find("refused by the test"), std::string::npos) << failure(written);
  // The table does not advance although its document was published, because the write as a whole
  // failed.
  EXPECT_EQ(table.version(), 0u);
  const std::vector<std::string> names = store.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "v1.metadata.json"), names.end());

  store.fail_writes_of.clear();
  Table again = fs_table(store);
  // A table that still believes in version 0 finds v1.metadata.json in the listing, so the
  // published document is not overwritten even though no hint names it.
  EXPECT_EQ(again.write_metadata_document().error().kind(), ErrorKind::Conflict);
}

TEST(IcebergMetadataWrite, AnEscapingRecordedPathReadsNothing) {
  RecordingFileSystem store;
  // A real file outside the table, so a path that got through would find something to read.
  store.put("other/secret", "x");
  Table table = fs_table(store, 1);
  for (const char* path : {"mem://t/../other/secret", "mem://t/%2e%2e/other/secret", "mem://other/secret"}) {
    EXPECT_FALSE(table.resolve_path(path).ok()) << path;
  }
  // No read and no listing took place: the paths are refused by their text, before any file is
  // opened.
  EXPECT_TRUE(store.events.empty());
}

TEST(IcebergMetadataWrite, CompressionCodec) {
  TempDir dir;
  Table table = created(dir, R"({"write.metadata.compression-codec":"gzip"})");
  // The codec is taken from the properties of the metadata being written, and it shows in the
  // document's name as well as in its bytes.
  EXPECT_EQ(table.document_name(), "v1.gz.metadata.json");
  // These two bytes open every gzip stream.
  EXPECT_TRUE(dir.get("metadata/v1.gz.metadata.json").starts_with("\x1f\x8b"));
  EXPECT_EQ(dir.get("metadata/version-hint.text"), "1");
  EXPECT_EQ(dir.metadata_names(), (std::set<std::string>{"v1.gz.metadata.json", "version-hint.text"}));
  // The hint holds the bare number 1, so reopening has to try the gzip name too.
  EXPECT_EQ(opened(dir.root()).document_name(), "v1.gz.metadata.json");

  RecordingFileSystem store;
  Table zstd = fs_table(store, 0, R"({"write.metadata.compression-codec":"zstd"})");
  EXPECT_EQ(failure(zstd.write_metadata_document()),
            iceberg_message("unsupported Iceberg metadata compression codec zstd; expected none or gzip"));
  // The codec is checked before the claim is written, so a refused codec leaves nothing behind.
  EXPECT_TRUE(store.events.empty());
}

TEST(IcebergMetadataWrite, UuidsAreVersion7) {
  const std::string a = table::new_uuid_text();
  const std::string b = table::new_uuid_text();
  EXPECT_NE(a, b);
  for (const std::string& text : {a, b}) {
    // Thirty-two hex digits and four hyphens. Position 14 then holds the version digit, and
    // position 19 the digit that carries the variant, one of 8, 9, a and b.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '7') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    // Parsing and printing again must give the same text, so the generator already uses the
    // canonical spelling.
    EXPECT_EQ(text, Uuid::parse(text)->to_text());
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  // The first 48 bits of a version 7 UUID are milliseconds since the Unix epoch. They are the
  // first twelve hex digits, split by the hyphen at position 8, hence the two substrings.
  const std::uint64_t stamped = std::stoull(a.substr(0, 8) + a.substr(9, 4), nullptr, 16);
  // The clock was read after the UUID was made, so the stamp cannot lie ahead of it; the next
  // check allows a minute of delay.
  EXPECT_LE(stamped, static_cast<std::uint64_t>(ms));
  EXPECT_GT(stamped + 60000, static_cast<std::uint64_t>(ms));
}

// ---- the commit loop ----

TEST(IcebergCommitBackoff, WaitsCapsAndBudget) {
  const std::uint64_t kMax = UINT64_MAX;
  struct Case {
    const char* what;
    // The values stand for the smallest wait, the largest wait, the budget for all waits, each in
    // milliseconds, and the number of retries.
    CommitRetryPolicy policy;
    std::uint32_t conflicts_before;
    std::optional<std::uint64_t> wait_at_most;  // none: refused with the conflict error
  };
  // After k earlier conflicts the cap is min times 2 to the power k, but no more than max: with
  // min 100 and k = 3 it is 800. At k = 4 the four retries are used up. With k = 70 the factor no
  // longer fits 64 bits and the cap is max, and half the largest value times 8 stops at the
  // largest value instead of wrapping round.
  const Case cases[] = {
      {"retries 0 refuses the first race", {100, 60000, 1800000, 0}, 0, std::nullopt},
      {"first cap is min", {100, 60000, 1800000, 4}, 0, 100},
      {"fourth cap is 8 x min", {100, 60000, 1800000, 4}, 3, 800},
      {"fifth race refused", {100, 60000, 1800000, 4}, 4, std::nullopt},
      {"zero min waits nothing", {0, 60000, 1800000, 10}, 5, 0},
      {"zero max waits nothing", {100, 0, 0, 10}, 5, 0},
      {"min above max caps at max", {500, 20, 1800000, 10}, 0, 20},
      {"k of 64 or more caps at max", {1, 300, 1800000, 100}, 70, 300},
      {"saturating product", {kMax / 2, kMax, kMax, 100}, 3, kMax},
  };
  for (const Case& c : cases) {
    CommitRetryState state{c.conflicts_before, 0};
    // The version to be committed is 9 and the last one seen is 12; both are used for the message.
    auto wait = Table::note_commit_conflict(c.policy, state, 9, 12);
    // The conflict is counted even when the retry is refused, which is why the message below names
    // conflicts_before + 1.
    EXPECT_EQ(state.conflicts, c.conflicts_before + 1) << c.what;
    if (!c.wait_at_most) {
      ASSERT_FALSE(wait.ok()) << c.what;
      EXPECT_EQ(shown(wait.error()), "expected to create a Iceberg metadata commit at \"expected to commit version 9, "
                                     "got beaten " + std::to_string(c.conflicts_before + 1) +
                                         " times; last saw version 12\", got an existing concurrent Iceberg metadata commit")
          << c.what;
      continue;
    }
    ASSERT_TRUE(wait.ok()) << c.what << ": " << failure(wait);
    // The wait is drawn at random, so the cap is the most that can be checked here.
    EXPECT_LE(*wait, *c.wait_at_most) << c.what;
    // The state started with nothing waited, so the total equals this one draw.
    EXPECT_EQ(state.waited_ms, *wait) << c.what;
  }

  // The draws spread over the whole range.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    // A fresh state each time keeps k at 0, so every draw comes from the same range of 0 to 100.
    CommitRetryState state;
    seen.insert(*Table::note_commit_conflict({100, 60000, 1800000, 4}, state, 1, 2));
  }
  // Two hundred even draws from 101 values would hit about 87 different ones, so more than 50
  // leaves wide room for chance.
  EXPECT_GT(seen.size(), 50u);
  EXPECT_LE(*seen.rbegin(), 100u);

  // A zero budget refuses every non-zero draw; the counter cannot pass u32::MAX.
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    CommitRetryState state;
    refused += Table::note_commit_conflict({1000, 1000, 0, 4}, state, 1, 2).ok() ? 0 : 1;
  }
  // With a budget of 0 just a draw of 0 passes. One such draw among the twenty is tolerated, since
  // the range includes it.
  EXPECT_GE(refused, 19);
  CommitRetryState full{UINT32_MAX, 0};
  // Counting one more would wrap to 0 and open the retry budget again, so this is an error of its
  // own and not a conflict.
  EXPECT_EQ(failure(Table::note_commit_conflict({}, full, 1, 2)),
            iceberg_message("cannot count more than u32::MAX metadata commit conflicts"));
  // The budget bounds the sum of the waits: spent already, even a zero wait is refused.
  CommitRetryState spent{0, 1000};
  // The wait is 0, but the 1000 ms already spent exceed the budget of 999.
  EXPECT_FALSE(Table::note_commit_conflict({0, 0, 999, 4}, spent, 1, 2).ok());
}

// Every wait is 0, so the budget of 0 is never exceeded and the tests do not sleep; the fourth
// conflict is the one refused.
const CommitRetryPolicy kNoWaits{0, 0, 0, 3};

TEST(IcebergCommit, AdoptsANewerVersionAndReappliesTheChange) {
  TempDir dir;
  Table first = created(dir);
  Table second = opened(dir.root());
  ASSERT_TRUE(set_property(second, "b", "2").ok());
  // The first table still holds version 1 and aims at 2, which the second has published. It takes
  // over version 2, applies its change to that and writes version 3.
  ASSERT_TRUE(set_property(first, "a", "1", kNoWaits).ok());
  EXPECT_EQ(first.version(), 3u);
  EXPECT_EQ(property(first.metadata(), "a"), "1");
  // The other writer's property survives, which it would not if the change were applied to the
  // metadata from before the race.
  EXPECT_EQ(property(first.metadata(), "b"), "2");
  Table reread = opened(dir.root());
  EXPECT_EQ(reread.version(), 3u);
  EXPECT_EQ(property(reread.metadata(), "b"), "2");
  ASSERT_EQ(reread.metadata().metadata_log.size(), 2u);
  // The log names the version adopted from the other table, not the one this table held when the
  // call began.
  EXPECT_EQ(reread.metadata().metadata_log[1].metadata_file, dir.url() + "/metadata/v2.metadata.json");
  EXPECT_EQ(dir.metadata_names(), (std::set<std::string>{"v1.metadata.json", "v2.metadata.json", "v3.metadata.json",
                                                         "version-hint.text"}));
}

TEST(IcebergCommit, ABoundCommitNeverAdopts) {
  TempDir dir;
  Table first = created(dir);
  Table second = opened(dir.root());
  ASSERT_TRUE(set_property(second, "b", "2").ok());
  // Counts the calls of the change function, to show whether the loop got as far as applying it.
  int applied = 0;
  const Status bound = first.commit(kNoWaits, true, [&](const Table& t) -> Result<TableMetadata> {
    ++applied;
    return t.metadata();
  });
  // Four conflicts are the first one plus the three retries of kNoWaits. A bound commit does not
  // move to the newer version, so each round meets the same version 2.
  EXPECT_EQ(failure(bound), "expected to create a Iceberg metadata commit at \"expected to commit version 2, got "
                            "beaten 4 times; last saw version 2\", got an existing concurrent Iceberg metadata commit");
  // The newer version is noticed before the change is applied, so the function does not run at
  // all.
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(first.version(), 1u);
  EXPECT_EQ(property(first.metadata(), "b"), "<absent>");
}

TEST(IcebergCommit, TheConflictErrorNamesTheVersionTheCallStartedFrom) {
  TempDir dir;
  Table first = created(dir);
  Table second = opened(dir.root());
  ASSERT_TRUE(set_property(second, "b", "2").ok());
  ASSERT_TRUE(set_property(second, "c", "3").ok());
  const Status refused = set_property(first, "a", "1", {0, 0, 0, 0});
  // The call started from version 1 and so wanted 2, while the store has reached 3. The first
  // number stays with the caller's starting point and the second shows how far the others got.
  EXPECT_EQ(failure(refused), "expected to create a Iceberg metadata commit at \"expected to commit version 2, got "
                              "beaten 1 times; last saw version 3\", got an existing concurrent Iceberg metadata commit");
  EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(first.version(), 1u);
  // Three documents and the hint: the refused commit left neither a claim nor a document.
  EXPECT_EQ(dir.metadata_names().size(), 4u);
}

TEST(IcebergCommit, FailuresRestoreOrReload) {
  TempDir dir;
  Table table = created(dir);

  // An apply error restores the saved state.
  const Status refused = table.commit(kNoWaits, false, [](const Table&) -> Result<TableMetadata> {
    return Error::iceberg(std::string("nope"));
  });
  // An error of the change function reaches the caller unchanged and is not counted as a conflict.
  EXPECT_EQ(failure(refused), "Iceberg error: nope");
  EXPECT_EQ(table.version(), 1u);

  // A write refused for another reason than a race shows the stored document.
  const Status unwritable = set_property(table, "write.metadata.compression-codec", "zstd");
  EXPECT_NE(failure(unwritable).find("unsupported Iceberg metadata compression codec"), std::string::npos);
  EXPECT_EQ(table.version(), 1u);
  // The metadata that could not be written must not stay in the table, or a later commit would
  // build on the codec that was refused.
  EXPECT_EQ(property(table.metadata(), "write.metadata.compression-codec"), "<absent>");

  // A lost write whose winner cannot be followed yet (another claim of the
  // same version stands, nothing newer is published) is a lost race: tried
  // again within the retry budget, then the conflict error.
  dir.put("metadata/00002-" + uuid_text() + ".metadata.json", "{}");
  const Status beaten = set_property(table, "x", "1");
  // The policy is the default one, so five conflicts are the first and four retries. The last
  // version seen is 1, because the foreign claim for version 2 is no published document to move on
  // to.
  EXPECT_EQ(failure(beaten), "expected to create a Iceberg metadata commit at \"expected to commit version 2, got "
                             "beaten 5 times; last saw version 1\", got an existing concurrent Iceberg metadata "
                             "commit");
  EXPECT_EQ(table.version(), 1u);

  // The last version cannot be followed; nothing is read.
  Table last(IOBase(holder::Buffer()), table.metadata(), UINT32_MAX, "v4294967295.metadata.json");
  // Version 4294967295 has no 32-bit successor, so the commit ends before it touches the root,
  // here an empty buffer.
  EXPECT_EQ(failure(set_property(last, "x", "1")),
            iceberg_message("cannot commit metadata after version 4294967295: the version overflows u32"));
  EXPECT_EQ(last.version(), UINT32_MAX);
}

// The lines logged on the table's target while installed.
struct TableLines : log::Logger {
  // Guards lines, since a process-wide logger can be called from any thread.
  std::mutex lock;
  std::vector<std::string> lines;
  // The target is filtered here and not in log, which therefore relies on being called for enabled
  // targets.
  bool enabled(log::Level, std::string_view target) const override { return target == "tessmar::iceberg::table"; }
  void log(log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard guard(lock);
    // Any level other than debug is shown as info, which is enough for the lines expected below.
    lines.push_back((level == log::Level::Debug ? "debug: " : "info: ") + std::string(message));
  }
};

TEST(IcebergCommit, LogsOpensCommitsAndRetries) {
  // Allocated once and not freed, because the logger stays installed for the rest of the process.
  static TableLines* recorder = new TableLines;
  // A repeated run finds its own recorder in place and goes on; if the installation is refused,
  // the test is skipped, not failed.
  if (log::logger() != recorder && !log::set_logger(recorder)) GTEST_SKIP() << "another logger is installed";
  const log::Level before = log::max_level();
  log::set_max_level(log::Level::Debug);
  TempDir dir;
  Table first = created(dir);
  Table second = opened(dir.root());
  ASSERT_TRUE(set_property(second, "b", "2").ok());
  ASSERT_TRUE(set_property(first, "a", "1", kNoWaits).ok());
  // The level belongs to the whole process, so it is put back before the comparison.
  log::set_max_level(before);
  const std::string location = dir.url();
  // Creating the table adds no line, since it writes the document directly and does not go through
  // the commit loop. The wait of 0 ms follows from kNoWaits.
  EXPECT_EQ(recorder->lines,
            (std::vector<std::string>{
                "debug: opened iceberg table " + location + " at metadata version 1",
                "info: committed iceberg metadata version 2 of " + location,
                "debug: iceberg commit of " + location + " found version 2 already published; retry 1, waiting 0 ms",
                "info: committed iceberg metadata version 3 of " + location}));
  // Emptied so that a repeated run in the same process starts with no lines.
  recorder->lines.clear();
}

// Each writer commits ten property updates to the table at `path`.
void ten_updates(const std::string& path, int writer) {
  // Each writer builds its own root and table, so writers meet in the files alone and share no
  // state in memory.
  IOBase root = *local::LocalFolder::from_local_url(*Url::from_path(path + "/"));
  Table table = opened(std::move(root));
  // Waits of at most 20 ms, ten minutes in all and a thousand retries, so a writer is not refused
  // merely for losing often.
  const CommitRetryPolicy patient{1, 20, 600000, 1000};
  for (int i = 0; i < 10; ++i) {
    // A write beaten while the winner's hint still names the old version
    // cannot be followed and fails as a lost race; the caller tries again.
    Status committed = set_property(table, "w" + std::to_string(writer) + "-" + std::to_string(i), "x", patient);
    // A lost race is tried again, up to a hundred times; any other error ends the loop and fails
    // the check below.
    for (int again = 0; again < 100 && !committed.ok() && is_lost_commit_race(committed.error()); ++again) {
      committed = set_property(table, "w" + std::to_string(writer) + "-" + std::to_string(i), "x", patient);
    }
    EXPECT_TRUE(committed.ok()) << failure(committed);
  }
}

void expect_forty_updates(const TempDir& dir) {
  Table table = opened(dir.root());
  // Version 1 from the creation plus four writers times ten commits.
  EXPECT_EQ(table.version(), 41u);
  for (int writer = 0; writer < 4; ++writer) {
    for (int i = 0; i < 10; ++i) {
      // Every writer uses keys of its own, so an update overwritten by a competing commit shows up
      // as an absent key.
      EXPECT_EQ(property(table.metadata(), "w" + std::to_string(writer) + "-" + std::to_string(i)), "x");
    }
  }
  std::set<std::string> expected{"version-hint.text"};
  for (int v = 1; v <= 41; ++v) expected.insert("v" + std::to_string(v) + ".metadata.json");
  // The exact set also proves that no version was skipped and no claim was left behind.
  EXPECT_EQ(dir.metadata_names(), expected);
}

TEST(IcebergCommit, FourWriterThreads) {
  TempDir dir;
  // The returned table is dropped; the writers need just the files it leaves.
  created(dir);
  std::vector<std::thread> writers;
  // The thread copies the path, so the writer does not depend on a reference into dir.
  for (int writer = 0; writer < 4; ++writer) writers.emplace_back(ten_updates, dir.path(), writer);
  for (std::thread& writer : writers) writer.join();
  expect_forty_updates(dir);
}

TEST(IcebergCommit, FourWriterProcesses) {
  TempDir dir;
  created(dir);
  std::vector<pid_t> children;
  for (int writer = 0; writer < 4; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it skips the destructor of dir, which would delete the
    // folder while its siblings still write, and it does not go on to run the remaining tests.
    if (pid == 0) {
      ten_updates(dir.path(), writer);
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed expectation in a child is recorded in the child's memory alone; the exit status
    // brings it back to the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_forty_updates(dir);
}

// ---- an object-store root ----

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an exported but blank name skips the tests.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An unresolved object-store location under the prefix, with a client of its own.
IOBase store_root(const std::string& prefix, const std::string& endpoint) {
  auto options = s3::StoreOptions::from_properties({{"endpoint", endpoint},
                                                    {"access_key_id", "testing"},
                                                    {"secret_access_key", "testing"},
                                                    {"region", "us-east-1"}},
                                                   s3::Trust::Trusted);
  // Reported here, but the value is needed below in any case, since a function that returns a
  // handle cannot stop with an ASSERT.
  EXPECT_TRUE(options.ok());
  auto path = s3::S3Path::from_location(prefix, std::move(options).value());
  EXPECT_TRUE(path.ok()) << failure(path);
  return IOBase(std::move(path).value());
}

TEST(IcebergOnObjectStore, OpenWriteCommitAndReopen) {
  const auto endpoint = variable("TESSMAR_TEST_S3_ENDPOINT");
  const auto prefix = variable("TESSMAR_TEST_ICEBERG_PREFIX");
  if (!endpoint || !prefix) GTEST_SKIP() << "no store named (tests/python/test_iceberg_table_store.py runs this on moto)";
  // Joined without a separator, so the prefix has to end with a slash for sales to be a folder of
  // its own.
  const std::string location = *prefix + "sales";

  auto empty = Table::open(store_root(location, *endpoint));
  ASSERT_TRUE(empty.ok()) << failure(empty);
  // Before the first write the location must read as no table, not as a store error.
  EXPECT_EQ(empty->index(), 1u);

  Table table(store_root(location, *endpoint), metadata_at(location), 0, "");
  ASSERT_TRUE(table.write_metadata_document().ok());
  ASSERT_TRUE(set_property(table, "write.metadata.compression-codec", "gzip").ok());
  // The codec takes effect in the commit that sets it, because the write goes by the new metadata
  // and not by the old.
  EXPECT_EQ(table.document_name(), "v2.gz.metadata.json");

  Table other = opened(store_root(location, *endpoint));
  EXPECT_EQ(other.version(), 2u);
  ASSERT_TRUE(set_property(other, "k", "v").ok());
  // This table is still at version 2 while the other has published 3, so the commit has to adopt 3
  // and write 4.
  ASSERT_TRUE(set_property(table, "a", "b", kNoWaits).ok());
  // A trailing slash on the location must lead to the same table.
  Table reread = opened(store_root(location + "/", *endpoint));
  EXPECT_EQ(reread.version(), 4u);
  // Both changes are present, so the adopted version was kept as the base of the last commit.
  EXPECT_EQ(property(reread.metadata(), "k"), "v");
  EXPECT_EQ(property(reread.metadata(), "a"), "b");
  auto folder = Table::metadata_folder(reread.root());
  ASSERT_TRUE(folder.ok());
  auto names = table::metadata_names_of_version(*folder, 4);
  ASSERT_TRUE(names.ok()) << failure(names);
  // Listing by version would also show a claim left in the store, so one name means that it was
  // removed there too.
  EXPECT_EQ(*names, std::vector<std::string>{"v4.gz.metadata.json"});

  // A hint alone is no table.
  IOBase lone = store_root(*prefix + "lone/metadata/version-hint.text", *endpoint);
  ASSERT_TRUE(lone.write_bytes(std::string_view("3")).ok());
  auto hint_only = Table::open(store_root(*prefix + "lone", *endpoint));
  ASSERT_TRUE(hint_only.ok()) << failure(hint_only);
  // The hint names version 3 but no such document exists, so the caller gets the root back, as for
  // an empty location.
  EXPECT_EQ(hint_only->index(), 1u);
}

TEST(IcebergOnObjectStore, AppendsStagedThroughALocalFolder) {
  const auto endpoint = variable("TESSMAR_TEST_S3_ENDPOINT");
  const auto prefix = variable("TESSMAR_TEST_ICEBERG_PREFIX");
  if (!endpoint || !prefix) GTEST_SKIP() << "no store named (tests/python/test_iceberg_table_store.py runs this on moto)";
  // Registers Arrow's compute functions, which has to happen before code that looks them up by
  // name.
  ASSERT_TRUE(arrow::compute::Initialize().ok());
  const std::string location = *prefix + "appended";
  const Field schema("row", *DataType::new_struct({Field(SmallString("id"), DataType(DataTypeTag::Int64), true)}), false);
  auto created = Table::create(store_root(location, *endpoint), FormatVersion::V2, schema, PartitionSpec());
  ASSERT_TRUE(created.ok()) << failure(created);

  std::string pattern = (std::filesystem::temp_directory_path() / "tessmar-store-staging-XXXXXX").string();
  // Made outside any TempDir, so the test has to remove it itself further down.
  const std::filesystem::path staging = ::mkdtemp(pattern.data());
  IcebergOptions options;
  options.write_staging = WriteStaging{*Url::from_path(staging.string() + "/")};
  // Set before the append, so that the append already finds the staging folder.
  created->set_explicit_options(options);
  const auto arrow_schema = arrow::schema({arrow::field("id", arrow::int64())});
  arrow::Int64Builder ids;
  ASSERT_TRUE(ids.AppendValues({7, 8}).ok());
  // Make takes the row count as given and does not compare it with the column, so the 2 has to
  // match the values appended above.
  auto batch = arrow::RecordBatch::Make(arrow_schema, 2, {*ids.Finish()});
  const Status appended = created->append_reader(*arrow::RecordBatchReader::Make({batch}, arrow_schema));
  ASSERT_TRUE(appended.ok()) << failure(appended);
  EXPECT_TRUE(std::filesystem::is_empty(staging)) << "the staged list was uploaded and removed";
  std::filesystem::remove_all(staging);

  Table reread = opened(store_root(location, *endpoint));
  // Creation wrote version 1 and the append committed 2.
  EXPECT_EQ(reread.version(), 2u);
  ASSERT_EQ(reread.metadata().snapshots.size(), 1u);
  const auto& summary = reread.metadata().snapshots.front().summary;
  // The summary is a list of text pairs, so the count of the two appended rows is compared as the
  // string 2.
  EXPECT_NE(std::find(summary.begin(), summary.end(), std::pair<std::string, std::string>{"total-records", "2"}),
            summary.end());
}

}  // namespace
}  // namespace tessmar::iceberg::table_test
