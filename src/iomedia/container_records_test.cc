// The record surface of the container kinds (local folders and paths,
// file-system folders and paths, zip folders and paths, coded views of a
// folder), of zip members, page caches and coded handles: options found by
// what a folder holds, folder reads chained over its leaves, writes that
// never treat a folder as one stored container, and pyarrow and zipfile as
// the peers (records_peer.py).
#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>

#include <arrow/compute/initialize.h>
#include <parquet/arrow/writer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coding/coded_handle.h"
#include "coding/coding_stream.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/buffered.h"
#include "iobase/kind_support.h"
#include "iomedia/container_records.h"
#include "iomedia/leaf_records.h"
#include "iomedia/media_handles.h"
#include "parquet/footer_statistics.h"
#include "iomedia/records_testing.inc"
#include "local/local_folder.h"
#include "local/local_path.h"
#include "zip/archive.h"
#include "zip/leaf.h"
#include "zip/path.h"

namespace tessmar::iomedia {
namespace {

using namespace testing;  // NOLINT: the shared record fixtures
using Tree = std::vector<std::pair<std::string, std::string>>;

// The bytes of the peer's three-row Parquet file.
const std::string& parquet_bytes() {
  // The initialiser runs on the first call only, so the peer process is started once per test
  // binary. Later callers share a reference to the same string, which lives until the program
  // ends.
  static const std::string bytes = [] {
    Scratch dir;
    peer("write parquet " + (dir / "t.parquet").string());
    return slurp(dir / "t.parquet");
  }();
  return bytes;
}

// The outcome of an options question: the MIME name, or the error.
std::string options_text(const Result<RecordOptions>& options) {
  // Success and failure both come back as one string, so a caller can search it for a MIME name or
  // for a piece of an error message without branching first.
  return options.ok() ? std::string(options->mime_name()) : options.error().display();
}

// Column "a" of every row read, joined by ",", or the error.
std::string rows_text(const Result<std::shared_ptr<arrow::RecordBatchReader>>& reader) {
  // Taking the Result itself lets a test pass an open call straight in: a failed open yields its
  // error text, which then shows up in the failed comparison instead of ending the test binary.
  if (!reader.ok()) return reader.error().display();
  std::string out;
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    const arrow::Status read = (*reader)->ReadNext(&batch);
    // A failure part way through drops the rows gathered so far and returns the error alone, so a
    // broken read can't pass as a shorter list of rows.
    if (!read.ok()) return read.ToString();
    // Arrow marks the end with an OK status and a null batch. A batch of zero rows is not the end;
    // it adds nothing and the loop goes on.
    if (batch == nullptr) return out;
    // The cast is unchecked: a batch that arrives must have a column "a" of type int64. Validity
    // isn't asked either, so the helper suits columns without nulls.
    const auto& a = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("a"));
    // The comma depends on the whole text so far, not on the batch, so batch borders leave no
    // trace: batches of 1,2,3 and 1 give "1,2,3,1".
    for (int64_t i = 0; i < a.length(); ++i) out += (out.empty() ? "" : ",") + std::to_string(a.Value(i));
  }
}

// One folder `at` of a tree, written to one backend; each site keeps what
// its handles live on for the test's length.
class Sites {
 public:
  using Maker = std::function<IOBase(Sites&, const Tree&, const std::string&)>;
  // The makers hold no state. Each is handed the Sites it should write into, so one table built on
  // first use serves all tests while each test keeps its own trees.
  static const std::vector<std::pair<std::string, Maker>>& all() {
    static const std::vector<std::pair<std::string, Maker>> makers = {
        {"local folder", [](Sites& s, const Tree& t, const std::string& at) { return s.local_folder(t, at); }},
        {"local path", [](Sites& s, const Tree& t, const std::string& at) { return s.local_path(t, at); }},
        {"memory fs folder",
         [](Sites& s, const Tree& t, const std::string& at) {
           // The folder and path makers build on the same kind of binding and differ in the handle
           // type alone, so a result that differs between them comes from the handle.
           return IOBase(std::make_unique<tessmar::fs::FsFolder>(s.memory(t, at)));
         }},
        {"memory fs path",
         [](Sites& s, const Tree& t, const std::string& at) {
           return IOBase(std::make_unique<tessmar::fs::FsPath>(s.memory(t, at)));
         }},
        {"zip folder", [](Sites& s, const Tree& t, const std::string& at) { return s.zip(t, at, false); }},
        {"zip path", [](Sites& s, const Tree& t, const std::string& at) { return s.zip(t, at, true); }},
        {"gzip over a local folder",
         [](Sites& s, const Tree& t, const std::string& at) {
           // The files are written plain and just the handle over the folder gets the coding. The
           // shared expectations therefore need the leaves beneath to be read as they are stored.
           return IOBase::with_coding(s.local_folder(t, at), ContentCoding::Gzip, 6);
         }},
    };
    return makers;
  }

  IOBase local_folder(const Tree& tree, const std::string& at) {
    // The slash spells the location as a folder in the URL itself, unlike `local_path`, which
    // leaves the path as `write_local` returns it.
    return IOBase(std::make_unique<local::LocalFolder>(*Url::from_path(write_local(tree, at).string() + "/")));
  }
  IOBase local_path(const Tree& tree, const std::string& at) {
    // For a non-empty `at` the path passed in has no trailing slash, so its text does not say that
    // it is a directory. With an empty `at`, `dir / ""` does end in a separator.
    return IOBase(local::LocalPath::from_url(*Url::from_path(write_local(tree, at).string())).value());
  }
  // Names in the tree are relative to "root", not to `at`. With `at` = "t/data", a file
  // "t/metadata/v1.metadata.json" therefore lies above the bound folder, which is what the
  // enclosing-table cases need.
  tessmar::fs::FsBinding memory(const Tree& tree, const std::string& at) {
    auto memory = std::make_shared<tessmar::fs::MemoryFileSystem>();
    const std::string folder = at.empty() ? "root" : "root/" + at;
    // Created before the files, so that an empty tree, or an `at` without files of its own, still
    // binds to a directory that exists.
    EXPECT_EQ(text(memory->create_dir(folder, true)), "ok");
    for (const auto& [name, bytes] : tree) {
      const std::string file = "root/" + name;
      // Cuts the file name off to get the parent: "root/notes.txt" gives "root". The "root/"
      // prefix guarantees that a slash is found.
      EXPECT_EQ(text(memory->create_dir(file.substr(0, file.rfind('/')), true)), "ok");
      auto stream = memory->open_output_stream(file);
      EXPECT_EQ(text(stream), "ok");
      // EXPECT records the failure without leaving the function, so this skip is what prevents the
      // failed result from being dereferenced below.
      if (!stream.ok()) continue;
      EXPECT_TRUE(tessmar::fs::write_all(**stream, bytes).ok());
      EXPECT_TRUE((*stream)->close().ok());
    }
    // Nothing is stored in the Sites here. The local shared pointer ends with this function, so
    // the tree lives on through the binding that is returned.
    Result<tessmar::fs::FsBinding> bound = tessmar::fs::FsBinding::make(memory, folder, std::nullopt);
    EXPECT_EQ(text(bound), "ok");
    return std::move(bound).value();
  }
  IOBase zip(const Tree& tree, const std::string& at, bool path) {
    auto archive = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer()));
    // With an empty tree no member write follows, so this call is what sets up the root in that
    // case.
    EXPECT_TRUE(archive->ensure_folder("").ok());
    for (const auto& [name, bytes] : tree) EXPECT_TRUE(zip::ZipLeaf(archive, name).write_bytes(bytes).ok());
    EXPECT_TRUE(archive->flush().ok());
    // Either handle is given the shared archive, which therefore outlives this function without a
    // place in the Sites. `path` picks the handle type; the stored members are the same.
    if (path) return IOBase(std::make_unique<zip::ZipPath>(zip::ZipPath::for_member(archive, at, at + "/")));
    return IOBase(std::make_unique<zip::ZipFolder>(archive, at));
  }

 private:
  // Each call takes a new Scratch, so one Sites can serve several trees without their files
  // mixing. The result is the folder `at`, while the files are placed relative to the directory
  // above it.
  std::filesystem::path write_local(const Tree& tree, const std::string& at) {
    scratch_.push_back(std::make_unique<Scratch>());
    // The reference is to the Scratch behind the pointer, not to the vector's element, so it stays
    // valid when the vector grows.
    const Scratch& dir = *scratch_.back();
    // Makes `at` itself, since the tree may hold no file there, as in the empty case.
    std::filesystem::create_directories(dir / at);
    for (const auto& [name, bytes] : tree) put(dir / name, bytes);
    return at.empty() ? dir / "" : dir / at;
  }
  // Holds the directories for as long as the Sites lives. Tests declare the Sites before the
  // handles they take from it, so the handles are destroyed first.
  std::vector<std::unique_ptr<Scratch>> scratch_;
};

const char* kParquet = "application/vnd.apache.parquet";
// A folder's own media type. No record encoding belongs to it, so finding it in an error shows
// that the folder's type was asked and not a leaf's.
const char* kNoEncoding = "inode/directory";
// A current metadata document that opens.
const char* const kTableDocument =
    R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"file:///t",)"
    R"("last-sequence-number":0,"last-updated-ms":1,"last-column-id":1,"schemas":[{"type":"struct","schema-id":0,)"
    R"("fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,)"
    R"("partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,)"
    R"("sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0})";


// Two rules are at work. In the first case "notes.txt" is text, yet the Parquet file beneath
// "year=2024" wins; text is answered when no such file exists. A csv file counts as neither, so
// "csv only" ends at the folder's own type and its error.
TEST(ContainerRecordsTest, OptionsComeFromTheFirstRecordFileBeneath) {
  const std::string& pq = parquet_bytes();
  const std::string table = kTableDocument;
  const struct {
    const char* what;
    Tree tree;
    std::string at;
    // Looked up as a substring, so one column can hold a complete MIME name and a fragment that
    // the error must contain.
    const char* expected;
  } cases[] = {
      {"text, then Parquet", {{"notes.txt", "n"}, {"year=2024/part-0.parquet", pq}}, "", kParquet},
      {"text only", {{"a.txt", "a"}, {"b.txt", "b"}}, "", "text/plain"},
      {"csv only", {{"a.csv", "x"}, {"sub/b.csv", "y"}}, "", kNoEncoding},
      {"a private Parquet file", {{".hidden.parquet", pq}, {"readme.md", "#"}}, "", kNoEncoding},
      {"empty", {}, "", kNoEncoding},
      // A table reads through its scan, under the default options.
      {"a table root", {{"t/metadata/v1.metadata.json", table}, {"t/data/x.parquet", pq}}, "t", kParquet},
      {"a partition folder in a table",
       {{"t/metadata/v1.metadata.json", table}, {"t/data/year=2024/x.parquet", pq}}, "t/data/year=2024", kParquet},
      {"notes/year=2024 stops at notes",
       {{"metadata/v1.metadata.json", table}, {"notes/year=2024/x.parquet", pq}}, "notes/year=2024", kParquet},
  };
  for (const auto& [kind, make] : Sites::all()) {
    for (const auto& c : cases) {
      // A new Sites for each case keeps the trees apart, and its place before the folder makes it
      // outlive the handle that reads from it.
      Sites sites;
      const IOBase folder = make(sites, c.tree, c.at);
      const std::string got = options_text(folder.record_options());
      EXPECT_NE(got.find(c.expected), std::string::npos) << kind << ", " << c.what << ": " << got;
    }
  }
}

TEST(ContainerRecordsTest, FoldersReadTheirLeavesAndTakePartitionedWrites) {
  const std::string& pq = parquet_bytes();
  const Tree tree = {{"a/part-0.parquet", pq}, {"b/part-1.parquet", pq}, {"notes.txt", "not rows"}};
  for (const auto& [kind, make] : Sites::all()) {
    Sites sites;
    IOBase folder = make(sites, tree, "");
    // These options come from the tree, where the Parquet leaves decide although "notes.txt" lies
    // beside them. The later reads then take the leaves of that type and skip the text file.
    const RecordOptions options = folder.record_options().value();
    EXPECT_EQ(rows_text(folder.read_arrow_reader(options)), "1,2,3,1,2,3") << kind;
    // 99 matches no expected size, so a failed count shows as an ordinary mismatch and the loop
    // goes on to the next kind.
    EXPECT_EQ(folder.row_size().value_or(99), 6u) << kind;
    EXPECT_EQ(folder.column_size().value_or(99), 2u) << kind;
    RecordOptions limited = options;
    // Four is chosen to end inside the second leaf: three rows come from a/part-0.parquet and one
    // from b/part-1.parquet, so the limit has to count across leaves.
    limited.max_row_size = 4;
    EXPECT_EQ(rows_text(folder.read_arrow_reader(limited)), "1,2,3,1") << kind;

    // Statistics need one leaf; options or reads without options name the folder's own type.
    EXPECT_NE(text(folder.read_parquet_statistics()).find("expected one Parquet leaf for file statistics, got a container"),
              std::string::npos)
        << kind;
    // With no options given, none are derived from the leaves: the folder's own type decides, and
    // the read fails although Parquet files lie beneath.
    EXPECT_NE(text(folder.read_arrow(nullptr)).find(kNoEncoding), std::string::npos) << kind;
    EXPECT_NE(text(folder.write_arrow(three_rows(), IOMode::Overwrite, nullptr)).find(kNoEncoding), std::string::npos)
        << kind;

    // A real folder takes record writes as a partitioned tree without
    // partition columns: the rows go to its first leaf in location order.
    ASSERT_EQ(text(folder.write_arrow_batch(batch(), IOMode::Append, options)), "ok") << kind;
    // The appended rows join a/part-0.parquet, which then holds six; b/part-1.parquet still holds
    // three, which makes nine in all.
    EXPECT_EQ(rows_text(folder.read_arrow_reader(options)), "1,2,3,1,2,3,1,2,3") << kind;
    // An overwrite replaces the rows of the whole tree and not just those of the leaf it writes
    // to. Nine rows become three, so b/part-1.parquet must stop giving rows as well.
    ASSERT_EQ(text(folder.write_arrow_batch(batch(), IOMode::Overwrite, options)), "ok") << kind;
    EXPECT_EQ(rows_text(folder.read_arrow_reader(options)), "1,2,3") << kind << " after the overwrite";
  }
}

// Partitioned writes land in the leaves their values name on every
// container kind: a stored leaf keeps its name, new ones are part-0.
TEST(ContainerRecordsTest, PartitionedWritesReachTheLeavesTheirValuesName) {
  // The one stored path makes `s` a partition column. The batch holds (1, x), (2, yy) and (3,
  // null), so an append sends one row to each of three leaves, of which just the first exists
  // beforehand.
  const Tree tree = {{"s=x/part-7.parquet", parquet_bytes()}};
  // Reads a single leaf through the folder, so the test sees where a row went and not just that
  // the tree contains it. A leaf that can't be joined yields its error text.
  const auto leaf_rows = [](const IOBase& folder, const char* path, const RecordOptions& options) {
    Result<IOBase> leaf = folder.joinpath(path);
    return leaf.ok() ? rows_text(leaf->read_arrow_reader(options)) : leaf.error().display();
  };
  for (const auto& [kind, make] : Sites::all()) {
    Sites sites;
    IOBase folder = make(sites, tree, "");
    const RecordOptions options = RecordOptions::of_encoding(RecordEncoding::Parquet);
    ASSERT_EQ(text(folder.write_arrow_batch(batch(), IOMode::Append, options)), "ok") << kind;
    // The stored rows 1,2,3 come first and the appended row 1 follows, which shows that the
    // existing leaf was extended under its old name and no part-0 was started beside it.
    EXPECT_EQ(leaf_rows(folder, "s=x/part-7.parquet", options), "1,2,3,1") << kind;
    EXPECT_EQ(leaf_rows(folder, "s=yy/part-0.parquet", options), "2") << kind;
    // A null partition value is spelled "null" in the path.
    EXPECT_EQ(leaf_rows(folder, "s=null/part-0.parquet", options), "3") << kind;
    // The slice keeps the single row (2, yy), so the overwrite names one partition out of three.
    ASSERT_EQ(text(folder.write_arrow_batch(batch()->Slice(1, 1), IOMode::Overwrite, options)), "ok") << kind;
    // One 2 and not "2,2": the row from the append before has been replaced.
    EXPECT_EQ(leaf_rows(folder, "s=yy/part-0.parquet", options), "2") << kind;
    // The leaves that received no row from the overwrite end at zero bytes, although the new data
    // never named their partitions.
    EXPECT_EQ(folder.joinpath("s=x/part-7.parquet")->size(), 0u) << kind;
    EXPECT_EQ(folder.joinpath("s=null/part-0.parquet")->size(), 0u) << kind;
  }
}

TEST(ContainerRecordsTest, RecordMediaOverAFolderReadItsLeaves) {
  IOBase stream = buffer("", "application/vnd.apache.arrow.stream");
  // Taken from the buffer's declared media type, as the buffer holds no bytes yet at this point.
  const RecordOptions stream_options = stream.record_options().value();
  ASSERT_EQ(text(stream.write_arrow_batch(batch(), IOMode::Overwrite, stream_options)), "ok");
  // The finished stream is copied out to serve as file content for both IPC leaves and for the
  // plain file at the end.
  const std::string arrows = stream.read_bytes().value();
  const std::string& pq = parquet_bytes();
  const struct {
    const char* what;
    Tree tree;
    bool ipc;
  } cases[] = {
      {"Parquet", {{"a/part-0.parquet", pq}, {"b/part-1.parquet", pq}, {"notes.txt", "not rows"}}, false},
      {"IPC", {{"a/part-0.arrows", arrows}, {"b/part-1.arrows", arrows}}, true},
  };
  for (const auto& [kind, make] : Sites::all()) {
    for (const auto& c : cases) {
      Sites sites;
      IOBase folder = make(sites, c.tree, "");
      // Has to come before the next step, which moves the folder into the medium and leaves
      // nothing to ask here.
      const RecordOptions options = folder.record_options().value();
      // Just one arm of the conditional runs, so the folder is moved once.
      const Media media = c.ipc ? Media::ipc(std::move(folder), options) : Media::parquet(std::move(folder), options);
      EXPECT_TRUE(media.is_container()) << kind << ", " << c.what;
      EXPECT_EQ(rows_text(media.read_arrow_reader(options)), "1,2,3,1,2,3") << kind << ", " << c.what;
      RecordOptions limited = options;
      // The same cut as for a bare folder: three rows of the first leaf and one of the second, now
      // reached through the medium.
      limited.max_row_size = 4;
      EXPECT_EQ(rows_text(media.read_arrow_reader(limited)), "1,2,3,1") << kind << ", " << c.what;
      // Without options the folder's own media type names no record encoding.
      EXPECT_NE(text(media.read_arrow(nullptr)).find(kNoEncoding), std::string::npos) << kind << ", " << c.what;
    }
    // The table search runs through the medium too: a table without a
    // snapshot scans no row, whatever files its folder holds.
    Sites sites;
    // The folder opened is "x/data", while the metadata lies in "x/metadata". The search therefore
    // has to climb one level to find the table before it looks at any leaf.
    const Media table = Media::parquet_with_default_options(
        make(sites, {{"x/metadata/v1.metadata.json", kTableDocument}, {"x/data/part.parquet", pq}}, "x/data"));
    // part.parquet holds three rows, so an empty result means that the table's scan answered and
    // the folder's files were not chained.
    EXPECT_EQ(rows_text(table.read_arrow_reader(RecordOptions::default_for_media())), "") << kind;
  }
  // Over a file the medium reads the one stored container and is no container.
  Scratch dir;
  put(dir / "t.arrows", arrows);
  const Media leaf = Media::ipc(local(dir / "t.arrows"), stream_options);
  // The same Media type reports both roles, so the answer must come from what lies at the handle's
  // location and not from how the medium was made.
  EXPECT_FALSE(leaf.is_container());
  EXPECT_EQ(rows_text(leaf.read_arrow_reader(stream_options)), "1,2,3");
}

TEST(ContainerRecordsTest, PartitionedFoldersReadTheirPairsAsColumns) {
  const std::string& pq = parquet_bytes();
  for (const auto& [kind, make] : Sites::all()) {
    Sites sites;
    // The second leaf is there to be awkward: it has zero bytes, and its path spells a year but no
    // `k`. It must neither fail the read nor alter the columns.
    IOBase folder = make(sites, {{"x/year=2024/k=a b/part.parquet", pq}, {"x/year=2025/empty.parquet", ""}}, "x");
    auto reader = folder.read_arrow_reader(RecordOptions::default_for_media());
    ASSERT_TRUE(reader.ok()) << kind << ": " << reader.error().display();
    const auto table = (*reader)->ToTable();
    ASSERT_TRUE(table.ok()) << kind << ": " << table.status().ToString();
    const arrow::Schema& schema = *(*table)->schema();
    ASSERT_EQ(schema.num_fields(), 4) << kind << ": " << schema.ToString();  // a, s, then the pairs
    EXPECT_EQ(schema.field(2)->name(), "year");
    EXPECT_EQ(schema.field(3)->name(), "k");
    EXPECT_EQ(schema.field(3)->type()->id(), arrow::Type::STRING);
    // All three rows come from the 2024 leaf; the empty one adds none.
    EXPECT_EQ((*table)->num_rows(), 3);
    // The 2024 leaf is listed first, so the first chunk is the one that holds its rows.
    const auto k = (*table)->column(3)->chunk(0);
    EXPECT_EQ(std::static_pointer_cast<arrow::StringArray>(k)->GetView(0), "a b") << kind;  // decoded once
  }
}

TEST(ContainerRecordsTest, TablesReadThroughTheirScanOrFailAsTheirOpening) {
  const std::string& pq = parquet_bytes();
  const struct {
    const char* what;
    Tree tree;
    // An empty message marks the case that should succeed without rows; any other text must occur
    // in the error.
    const char* message;
  } cases[] = {
      {"a table", {{"x/metadata/v1.metadata.json", kTableDocument}, {"x/data/part.parquet", pq}}, ""},
      // A root the search recognises fails as its own opening fails.
      {"a root with only a hint", {{"x/metadata/version-hint.text", "1"}, {"x/data/part.parquet", pq}},
       "expected an Iceberg metadata document under"},
      {"an unreadable document", {{"x/metadata/v1.metadata.json", "{}"}, {"x/data/part.parquet", pq}},
       "invalid iceberg data"},
  };
  for (const auto& [kind, make] : Sites::all()) {
    for (const auto& c : cases) {
      Sites sites;
      IOBase folder = make(sites, c.tree, "x");
      const std::string got = rows_text(folder.read_arrow_reader(RecordOptions::default_for_media()));
      // Success needs its own branch: searching for an empty string finds it at position 0 of any
      // text, so the substring check would accept every outcome.
      if (*c.message == '\0') {
        EXPECT_EQ(got, "") << kind << ", " << c.what;
      } else {
        EXPECT_NE(got.find(c.message), std::string::npos) << kind << ", " << c.what << ": " << got;
      }
    }
  }
  // A folder holding nothing of the encoding reads as no rows and no columns.
  Sites sites;
  // The only file is text, so no leaf matches the options given. There is then no stored root to
  // take columns from, yet the open still succeeds.
  const IOBase empty = sites.local_folder({{"notes.txt", "n"}}, "");
  const auto reader = empty.read_arrow_reader(RecordOptions::default_for_media());
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ((*reader)->schema()->num_fields(), 0);
  // Reading such an empty result is fine for the helper: no batch arrives, so column "a" is not
  // looked up.
  EXPECT_EQ(rows_text(reader), "");
}

TEST(ContainerRecordsTest, PathsAnswerAsALeafOrAFolderByWhatIsThere) {
  Scratch dir;
  const std::string& pq = parquet_bytes();
  put(dir / "data.parquet", pq);
  // The name is added as text, so the trailing slash of "gone/" reaches the URL unchanged.
  const auto path = [&](const std::string& name) {
    return IOBase(local::LocalPath::from_url(*Url::from_path((dir / "").string() + name)).value());
  };
  // Options of a named file cost nothing; one that is missing is still a file.
  EXPECT_EQ(options_text(path("missing.parquet").record_options()), kParquet);
  // Nothing exists at this path either. The trailing slash alone makes it answer as a folder,
  // whereas "missing.parquet" above answers from its file name.
  EXPECT_NE(options_text(path("gone/").record_options()).find(kNoEncoding), std::string::npos);
  const IOBase leaf = path("data.parquet");
  // The same handle type that answers for folders reads a footer here, since the path holds one
  // file.
  EXPECT_EQ(leaf.read_parquet_statistics().value().num_rows, 3);
  EXPECT_EQ(rows_text(leaf.read_arrow_reader(leaf.record_options().value())), "1,2,3");

  // A directory with a declared JSON type is still a folder, written as records.
  std::filesystem::create_directories(dir / "rows.json");
  IOBase folder = path("rows.json");
  // The declared type would let the rows be written as a JSON document if the type alone decided.
  // The error below names the directory type instead, so what is on disk outranks the declaration.
  folder.set_media_type(MediaType::parse("application/json").value());
  EXPECT_NE(text(folder.write_arrow(three_rows(), IOMode::Overwrite, nullptr)).find(kNoEncoding), std::string::npos);
  // The refused write must also leave nothing behind in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "rows.json"));

  // A leaf path is overwritten and appended as one container, pyarrow reading it.
  IOBase fresh = path("new.parquet");
  ASSERT_EQ(text(fresh.write_arrow_batch(batch(), IOMode::Overwrite, RecordOptions::default_for_media())), "ok");
  // Uses the handle that has just created the file, so the append must notice that the file now
  // exists and keep its three rows.
  ASSERT_EQ(text(fresh.write_arrow_batch(batch(), IOMode::Append, RecordOptions::default_for_media())), "ok");
  // Read back by pyarrow, so the six rows and the null in `s` don't depend on this library's own
  // reader.
  EXPECT_EQ(peer("read parquet " + (dir / "new.parquet").string()),
            R"([{"a": 1, "s": "x"}, {"a": 2, "s": "yy"}, {"a": 3, "s": null}, )"
            R"({"a": 1, "s": "x"}, {"a": 2, "s": "yy"}, {"a": 3, "s": null}])");
}

TEST(ContainerRecordsTest, FileSystemKindsAskTheFileSystem) {
  Sites sites;
  const std::string& pq = parquet_bytes();
  // Three different locations: a directory whose name looks like a file, a directory without an
  // extension, and a real file.
  const tessmar::fs::FsBinding root = sites.memory({{"rows.parquet/part.parquet", pq}, {"data/part.parquet", pq}, {"f.parquet", pq}}, "");
  // Binds further paths to the same file system object, so handles made from them see the same
  // tree. The "root/" prefix is the one that `memory` puts before all names.
  const auto bind = [&](const std::string& path) { return *tessmar::fs::FsBinding::make(root.filesystem, "root/" + path, std::nullopt); };
  // A file handle over a directory answers as a container: by its name, never by a footer.
  const IOBase named(std::make_unique<tessmar::fs::FsFile>(bind("rows.parquet")));
  // A directory has no footer to read, so the answer can come from the extension alone.
  EXPECT_EQ(options_text(named.record_options()), kParquet);
  EXPECT_NE(text(named.read_parquet_statistics()).find("got a container"), std::string::npos);
  // A file handle reads, counts and describes the one file it names: over a
  // directory each fails as a directory, never as an empty folder.
  const std::string directory = "expected a source file at root/rows.parquet, got a directory";
  EXPECT_NE(rows_text(named.read_arrow_reader(RecordOptions::default_for_media())).find(directory), std::string::npos);
  // Counting fails in the same way as reading does. A count of 0 would hide that the name belongs
  // to a directory.
  EXPECT_NE(text(named.row_size()).find(directory), std::string::npos);
  EXPECT_NE(text(named.column_size()).find(directory), std::string::npos);
  const IOBase unnamed(std::make_unique<tessmar::fs::FsFile>(bind("data")));
  // "data" has no extension to go by, so the generic file type ends up in the error, unlike a
  // folder handle, which would name the directory type.
  EXPECT_NE(options_text(unnamed.record_options()).find("inode/file"), std::string::npos);
  // Leaves: a file and a path naming nothing yet.
  const IOBase file(std::make_unique<tessmar::fs::FsPath>(bind("f.parquet")));
  EXPECT_EQ(file.read_parquet_statistics().value().num_rows, 3);
  IOBase missing(std::make_unique<tessmar::fs::FsPath>(bind("new.parquet")));
  // The options are known from the name before the file exists, so the first write needs no prior
  // content.
  EXPECT_EQ(options_text(missing.record_options()), kParquet);
  ASSERT_EQ(text(missing.write_arrow_batch(batch(), IOMode::Overwrite, RecordOptions::default_for_media())), "ok");
  // The handle made before the file existed now reads it without being bound again.
  EXPECT_EQ(rows_text(missing.read_arrow_reader(RecordOptions::default_for_media())), "1,2,3");
  // A document file refuses an append before anything is asked of the file system.
  IOBase doc(std::make_unique<tessmar::fs::FsFile>(bind("data.json")));
  EXPECT_NE(text(doc.write_arrow(three_rows(), IOMode::Append, nullptr)).find("$.mode"), std::string::npos);
  // Unknown is the kind reported for a path where nothing exists: the refused append must not have
  // created an empty file.
  EXPECT_EQ(root.filesystem->get_file_info("root/data.json")->kind, IOKind::Unknown);
}

TEST(ContainerRecordsTest, PageCachesReadTheHeldHandleAndWriteThroughThemselves) {
  Scratch dir;
  put(dir / "t.parquet", parquet_bytes());
  IOBase cached = IOBase::buffered(local(dir / "t.parquet"), holder::BufferedOptions());
  EXPECT_EQ(rows_text(cached.read_arrow_reader(cached.record_options().value())), "1,2,3");
  EXPECT_EQ(cached.read_parquet_statistics().value().num_rows, 3);
  // Two record reads have gone by and no page is cached, which shows that they went to the held
  // handle and not through the cache.
  EXPECT_EQ(cached.as_buffered()->cached_pages(), 0u);

  IOBase json = IOBase::buffered(local(dir / "rows.json"), holder::BufferedOptions());
  // A JSON document is one closed value, so rows can't be added at its end; the mode is refused
  // and the error points at the option.
  EXPECT_NE(text(json.write_arrow(three_rows(), IOMode::Append, nullptr)).find("$.mode"), std::string::npos);
  ASSERT_EQ(text(json.write_arrow(three_rows(), IOMode::Overwrite, nullptr)), "ok");
  // The cache may still hold the written bytes, and the peer is another process that reads the
  // file from disk, so the flush has to come first.
  ASSERT_TRUE(json.flush().ok());
  EXPECT_EQ(peer("doc json " + (dir / "rows.json").string()),
            R"([{"a": 1, "s": "x"}, {"a": 2, "s": "yy"}, {"a": 3, "s": null}])");
}

TEST(ContainerRecordsTest, CodedHandlesAnswerForTheDecodedBytes) {
  Scratch dir;
  const std::string& pq = parquet_bytes();
  put(dir / "app.log.gz", *coding::encode_all(ContentCoding::Gzip, "one\ntwo\n", 6));
  // The same Parquet bytes are stored coded and plain, so the results below can differ only
  // through the handle.
  put(dir / "data.parquet.gz", *coding::encode_all(ContentCoding::Gzip, pq, 6));
  put(dir / "data.parquet", pq);
  put(dir / "data.bin", "raw");

  const IOBase log = IOBase::with_coding(local(dir / "app.log.gz"), ContentCoding::Gzip, 6);
  // The type is that of the text inside, not of gzip.
  EXPECT_EQ(options_text(log.record_options()), "text/plain");
  const IOBase gzip = IOBase::with_coding(local(dir / "data.parquet.gz"), ContentCoding::Gzip, 6);
  EXPECT_EQ(options_text(gzip.record_options()), kParquet);
  EXPECT_EQ(gzip.read_parquet_statistics().value().num_rows, 3);
  EXPECT_EQ(rows_text(gzip.read_arrow_reader(gzip.record_options().value())), "1,2,3");
  // Opens the gzip file under the wrong coding on purpose. The error must name gzip, the coding
  // that was found, and not the zstd that was asked for.
  const IOBase zstd = IOBase::with_coding(local(dir / "data.parquet.gz"), ContentCoding::Zstd, 6);
  EXPECT_NE(text(zstd.read_parquet_statistics()).find("expected an uncompressed parquet handle, got gzip"),
            std::string::npos);

  // Identity is the plain handle, errors included.
  for (const char* name : {"data.parquet", "data.bin"}) {
    const IOBase plain = local(dir / name);
    const IOBase identity = IOBase::with_coding(local(dir / name), ContentCoding::Identity, 6);
    // Whole texts are compared, so for "data.bin", which has no record encoding, the two errors
    // must agree word for word.
    EXPECT_EQ(options_text(identity.record_options()), options_text(plain.record_options())) << name;
    EXPECT_EQ(text(identity.read_parquet_statistics()), text(plain.read_parquet_statistics())) << name;
    EXPECT_EQ(text(identity.row_size()), text(plain.row_size())) << name;
  }

  // Writes go through the coding, and the handle that wrote them reads its
  // decoded bytes back, never the coded ones its location holds.
  const struct {
    // "new.arrows" carries no sign of zstd in its name, so in that case the coding has to come
    // from the handle.
    const char* name;
    ContentCoding coding;
    RecordEncoding encoding;
  } writes[] = {{"new.parquet.gz", ContentCoding::Gzip, RecordEncoding::Parquet},
                {"new.arrows", ContentCoding::Zstd, RecordEncoding::Ipc}};
  for (const auto& w : writes) {
    const RecordOptions options = RecordOptions::of_encoding(w.encoding);
    IOBase coded = IOBase::with_coding(local(dir / w.name), w.coding, 6);
    ASSERT_EQ(text(coded.write_arrow_batch(batch(), IOMode::Overwrite, options)), "ok") << w.name;
    // Appending needs the existing rows, which are stored coded: the handle has to decode what it
    // wrote before it can extend it.
    ASSERT_EQ(text(coded.write_arrow_batch(batch(), IOMode::Append, options)), "ok") << w.name;
    // The check below reads the file from disk, so the coded bytes must have left the handle by
    // then.
    ASSERT_TRUE(coded.flush().ok());
    EXPECT_EQ(rows_text(coded.read_arrow_reader(options)), "1,2,3,1,2,3") << w.name;
    // Decodes the stored bytes with a new handle and reads the result as a plain buffer. The rows
    // can appear only if the file holds one coded container, independent of any state the writing
    // handle kept.
    const IOBase reread = IOBase::with_coding(buffer(slurp(dir / w.name)), w.coding, 6);
    put(dir / "plain", *reread.read_bytes());
    EXPECT_EQ(rows_text(IOBase(holder::Buffer(slurp(dir / "plain"))).read_arrow_reader(options)), "1,2,3,1,2,3")
        << w.name;
  }
  IOBase written = IOBase::with_coding(local(dir / "new.parquet.gz"), ContentCoding::Gzip, 6);
  // The refusal must be about the mode: the file exists and its coding and encoding are the ones
  // it was written with.
  EXPECT_NE(text(written.write_arrow_batch(batch(), IOMode::Random, RecordOptions::default_for_media()))
                .find("write mode readonly or random is not supported for write_arrow_batch"),
            std::string::npos);
}

TEST(ContainerRecordsTest, ZipArchivesAnswerWithoutChangingAByte) {
  const struct {
    const char* method;
    const char* folder;
    const char* stub;
  } cases[] = {{"stored", "-", ""}, {"deflated", "-", ""}, {"deflated", "d", ""}, {"stored", "d", "stub"}};
  for (const auto& c : cases) {
    Scratch dir;
    // The peer takes its words by position, so "-" holds the folder's place for the archive root.
    // The stub comes last and can therefore be left empty.
    peer(std::string("zip ") + (dir / "a.zip").string() + " " + c.method + " " + c.folder + " " + c.stub);
    const std::string bytes = slurp(dir / "a.zip");
    auto archive = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer(bytes)));
    // Turns the peer's "-" back into the empty name that the zip handles use for the root.
    const std::string at = std::string(c.folder) == "-" ? "" : c.folder;
    const std::string where = std::string(c.method) + " " + c.folder + " " + c.stub;
    const IOBase folder(std::make_unique<zip::ZipFolder>(archive, at));
    EXPECT_EQ(options_text(folder.record_options()), kParquet) << where;
    EXPECT_EQ(rows_text(folder.read_arrow_reader(folder.record_options().value())), "1,2,3") << where;
    const IOBase member(std::make_unique<zip::ZipLeaf>(archive, at.empty() ? "part.parquet" : at + "/part.parquet"));
    EXPECT_EQ(member.read_parquet_statistics().value().num_rows, 3) << where;
    EXPECT_EQ(rows_text(member.read_arrow_reader(member.record_options().value())), "1,2,3") << where;
    const IOBase notes(std::make_unique<zip::ZipLeaf>(archive, at.empty() ? "notes.txt" : at + "/notes.txt"));
    EXPECT_EQ(options_text(notes.record_options()), "text/plain") << where;
    // Reading must not mark the archive as changed. If it did, this flush would rewrite it and the
    // comparison below would find other bytes.
    ASSERT_TRUE(archive->flush().ok());
    EXPECT_EQ(*archive->storage().read_bytes(), bytes) << where;
  }
}

TEST(ContainerRecordsTest, ZipMembersReportTheArchiveAndDecodeOnce) {
  // An unreadable archive reports its own error, never a short footer.
  auto broken = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer("this is no archive")));
  const std::string got = text(zip::ZipLeaf(broken, "part.parquet").read_parquet_statistics());
  EXPECT_EQ(got.find("footer tail"), std::string::npos) << got;
  EXPECT_NE(got.find("zip"), std::string::npos) << got;
  // The read and the statistics must fail with the same text, so the archive's own error passes
  // through both roads unaltered.
  EXPECT_EQ(text(zip::ZipLeaf(broken, "part.parquet").read_arrow_reader(RecordOptions::default_for_media())), got);

  // A deflated member without checkpoints is decoded once for all its positional reads.
  Scratch dir;
  peer("zip " + (dir / "a.zip").string() + " deflated -");
  auto archive = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer(slurp(dir / "a.zip"))));
  // This first decode stays out of the measurement, so that requests made once per archive do not
  // enlarge the figure taken below.
  ASSERT_TRUE(zip::ZipMember::decode(archive, "part.parquet").ok());
  const std::uint64_t before = archive->read_requests();
  ASSERT_TRUE(zip::ZipMember::decode(archive, "part.parquet").ok());
  // The cost of one full decode, found by running it again on the same archive and taking the
  // difference of the request counter.
  const std::uint64_t one_decode = archive->read_requests() - before;
  const zip::ZipLeaf member(archive, "part.parquet");
  const std::uint64_t start = archive->read_requests();
  EXPECT_EQ(rows_text(member.read_arrow_reader(RecordOptions::default_for_media())), "1,2,3");
  // The reader asks for the footer and for column data at separate positions. If one decode costs
  // 3 requests, the entire read may use 4; decoding anew for each position would go past that.
  EXPECT_LE(archive->read_requests() - start, one_decode + 1);
}

// Every row of a reader as one table, or the failure.
Result<std::shared_ptr<arrow::Table>> table_of(const Result<std::shared_ptr<arrow::RecordBatchReader>>& reader) {
  if (!reader.ok()) return reader.error();
  arrow::Result<std::shared_ptr<arrow::Table>> table = (*reader)->ToTable();
  // An Arrow failure is turned into the library's own error type, so that both kinds of failure
  // can be compared through one helper.
  if (!table.ok()) return Error(err::Codec{"parquet", 0, table.status().ToString()});
  return *table;
}

TEST(ContainerRecordsTest, ZipMembersReadParquetAsThePlainFileReads) {
  // Past 1 MiB, so reads take the tail and the column chunks: eight row
  // groups, snappy pages, a nested column.
  arrow::Int64Builder ids;
  arrow::StringBuilder words;
  for (std::int64_t i = 0; i < 200000; ++i) {
    // The ids are multiples of 2105071, spread so widely that snappy can't shrink the file much.
    // It has to stay above the size asserted further down.
    ASSERT_TRUE(ids.Append(i * 7919 + (i << 21)).ok());
    ASSERT_TRUE(words.Append("w" + std::to_string(i % 97)).ok());
  }
  std::shared_ptr<arrow::Array> a = *ids.Finish(), w = *words.Finish();
  // Reuses the finished id array as the struct's child, so the nested column repeats the values of
  // "a".
  auto nested = *arrow::StructArray::Make({a}, {arrow::field("x", arrow::int64())});
  auto table = arrow::Table::Make(
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("w", arrow::utf8()), arrow::field("n", nested->type())}),
      {a, w, nested});
  auto sink = *arrow::io::BufferOutputStream::Create();
  ::parquet::WriterProperties::Builder properties;
  properties.compression(::parquet::Compression::SNAPPY);
  // 200000 rows in groups of 25000 give the eight row groups that are counted at the end.
  ASSERT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 25000, properties.build()).ok());
  const std::string bytes = (*sink->Finish())->ToString();
  // Guards the premise of the test: a smaller file would no longer take the read path this test is
  // about, and the comparisons would pass without exercising it.
  ASSERT_GT(bytes.size(), 1u << 20);

  RecordOptions limited = RecordOptions::default_for_media();
  // 30000 is more than one group of 25000, so the limit ends inside the second row group.
  limited.max_row_size = 30000;
  const IOBase plain = buffer(bytes, kParquet);
  // Identity stores the member as it is and Deflate compresses it, so positional reads are tried
  // on both forms.
  for (const ContentCoding coding : {ContentCoding::Identity, ContentCoding::Deflate}) {
    auto archive = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer()));
    ASSERT_TRUE(archive->ensure_folder("").ok());
    ASSERT_TRUE(archive->write_member("d/t.parquet", bytes, coding).ok());
    ASSERT_TRUE(archive->flush().ok());
    const zip::ZipLeaf member(archive, "d/t.parquet");
    for (const RecordOptions& options : {RecordOptions::default_for_media(), limited}) {
      const auto ours = table_of(member.read_arrow_reader(options));
      const auto expected = table_of(plain.read_arrow_reader(options));
      ASSERT_EQ(text(ours), "ok") << content_coding_name(coding);
      ASSERT_EQ(text(expected), "ok");
      // Table equality compares values and not how they are split into chunks, so the two readers
      // may batch differently.
      EXPECT_TRUE((*ours)->Equals(**expected)) << content_coding_name(coding);
      // The limit is optional: when it is unset all 200000 rows are expected, otherwise 30000.
      EXPECT_EQ((*ours)->num_rows(), options.max_row_size ? 30000 : 200000);
    }
    EXPECT_EQ(member.read_parquet_statistics().value().row_groups.size(), 8u);
  }
}

TEST(ContainerRecordsTest, ZipPathsBecomeFoldersAndDocumentsRefuseAppends) {
  auto archive = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer()));
  ASSERT_TRUE(archive->ensure_folder("").ok());
  const IOBase path(std::make_unique<zip::ZipPath>(zip::ZipPath::for_member(archive, "t")));
  EXPECT_NE(options_text(path.record_options()).find("record encoding"), std::string::npos);
  ASSERT_TRUE(zip::ZipLeaf(archive, "t/part.parquet").write_bytes(parquet_bytes()).ok());
  ASSERT_TRUE(archive->flush().ok());
  // The handle was built while "t" named nothing. It now answers as a folder, so its role is asked
  // on each call and not fixed when it is made.
  EXPECT_EQ(options_text(path.record_options()), kParquet);
  EXPECT_EQ(rows_text(path.read_arrow_reader(path.record_options().value())), "1,2,3");
  EXPECT_NE(text(path.read_parquet_statistics()).find("got a container"), std::string::npos);

  // Taken after the flush, so that the comparison at the end measures the refused append and
  // nothing earlier.
  const std::string stored = *archive->storage().read_bytes();
  IOBase yaml(std::make_unique<zip::ZipLeaf>(archive, "rows.yaml"));
  EXPECT_NE(text(yaml.write_arrow(three_rows(), IOMode::Append, nullptr)).find("$.mode"), std::string::npos);
  ASSERT_TRUE(archive->flush().ok());
  EXPECT_EQ(*archive->storage().read_bytes(), stored);
}

// The memory file system, counting the files opened for reading by path and
// failing the listing of one folder on demand.
class CountingFileSystem final : public tessmar::fs::FileSystem {
 public:
  using FileInfo = tessmar::fs::FileInfo;
  std::string type_name() const override { return "counting"; }
  // Equality is identity: two instances with the same files still differ, because their counters
  // do.
  Result<bool> equals(const FileSystem& other) const override { return &other == this; }
  Result<std::string> normalize_path(std::string_view path) const override { return inner_.normalize_path(path); }
  Result<FileInfo> get_file_info(std::string_view path) const override { return inner_.get_file_info(path); }
  Result<std::vector<FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                       bool allow_not_found) const override {
    // Counted before the failure check, so a listing that fails is counted as well. The test of
    // listing errors depends on that.
    ++listings[std::string(base)];
    // The match is on the exact base path, so listings of folders above or below the chosen one
    // still succeed.
    if (failing_listing == base) return iobase::message_error(IoKind::NotConnected, "listing lost");
    return inner_.get_file_info_selector(base, recursive, allow_not_found);
  }
  Status create_dir(std::string_view path, bool recursive) override { return inner_.create_dir(path, recursive); }
  Status delete_dir(std::string_view path) override { return inner_.delete_dir(path); }
  Status delete_dir_recursive(std::string_view path) override { return inner_.delete_dir_recursive(path); }
  Status delete_dir_contents(std::string_view path, bool missing_ok) override {
    return inner_.delete_dir_contents(path, missing_ok);
  }
  Status delete_root_dir_contents() override { return inner_.delete_root_dir_contents(); }
  Status delete_file(std::string_view path) override { return inner_.delete_file(path); }
  Status copy_file(std::string_view from, std::string_view to) override { return inner_.copy_file(from, to); }
  Status move(std::string_view from, std::string_view to) override { return inner_.move(from, to); }
  Result<std::unique_ptr<tessmar::fs::InputFile>> open_input_file(std::string_view path) override {
    // Both ways of opening for reading are counted by path, before the call is passed on, so a
    // failed open counts too. Opens for writing are not counted.
    ++opens[std::string(path)];
    return inner_.open_input_file(path);
  }
  Result<std::unique_ptr<tessmar::fs::InputStream>> open_input_stream(std::string_view path) override {
    ++opens[std::string(path)];
    return inner_.open_input_stream(path);
  }
  Result<std::unique_ptr<tessmar::fs::OutputStream>> open_output_stream(std::string_view path) override {
    return inner_.open_output_stream(path);
  }
  Result<std::unique_ptr<tessmar::fs::OutputStream>> open_append_stream(std::string_view path) override {
    return inner_.open_append_stream(path);
  }

  // Writes straight to the inner file system, so setting up a tree leaves the counters at zero.
  // The path must contain a slash; without one the whole name would be created as a directory.
  void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(inner_.create_dir(path.substr(0, path.rfind('/')), true).ok());
    auto stream = inner_.open_output_stream(path);
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(tessmar::fs::write_all(**stream, bytes).ok());
    ASSERT_TRUE((*stream)->close().ok());
  }
  // Every open of a file below the tree.
  int opened() const {
    int all = 0;
    for (const auto& [path, count] : opens) all += count;
    return all;
  }

  std::map<std::string, int> opens;
  // Mutable because listing is a const operation in the interface, yet it has to be recorded.
  mutable std::map<std::string, int> listings;
  // "-" is not the name of any folder in these tests, so no listing fails until a test sets a
  // path.
  std::string failing_listing = "-";

 private:
  tessmar::fs::MemoryFileSystem inner_;
};

// A Parquet file of one 4-row group, its column "a" counting up from `first`.
std::string four_rows(std::int64_t first) {
  // The start value makes each leaf recognisable in the joined rows: `four_rows(10)` holds
  // 10,11,12,13.
  arrow::Int64Builder ids;
  for (std::int64_t i = 0; i < 4; ++i) EXPECT_TRUE(ids.Append(first + i).ok());
  auto table = arrow::Table::Make(arrow::schema({arrow::field("a", arrow::int64())}), {*ids.Finish()});
  auto sink = *arrow::io::BufferOutputStream::Create();
  EXPECT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 4).ok());
  return (*sink->Finish())->ToString();
}

struct CountedTree {
  // Shared with the handles, so a test can read and clear the counters while a reader is still
  // working on the tree.
  std::shared_ptr<CountingFileSystem> fs = std::make_shared<CountingFileSystem>();
  IOBase folder(const std::string& at = "t") const {
    return IOBase(std::make_unique<tessmar::fs::FsFolder>(*tessmar::fs::FsBinding::make(fs, at, std::nullopt)));
  }
};

Term pin(const char* column, Scalar value) {
  return Term::compare(Term::column(column), Comparison::Eq, Term::literal(std::move(value)));
}

RecordOptions declared_root() {
  // The root is given in advance: the stored column `a` and the partition column `k` as text. A
  // read with it needs no leaf to learn its columns.
  RecordOptions options = RecordOptions::default_for_media();
  options.set_declared_field(
      Field("row", DataType::new_struct({Field("a", kInt64, true), Field("k", kUtf8, true)}).value(), false));
  return options;
}

TEST(PartitionedReadTest, ContradictingLeavesAreNeverOpened) {
  CountedTree tree;
  tree.fs->put("t/k=1/x.parquet", four_rows(0));
  tree.fs->put("t/k=2/y.parquet", four_rows(10));
  tree.fs->put("t/k=01/z.parquet", four_rows(20));
  tree.fs->put("t/k=1/k=2/w.parquet", four_rows(30));  // the first pair decides
  tree.fs->put("t/plain.parquet", four_rows(40));      // spells no pair: kept
  tree.fs->put("t/k=1/notes.csv", "a\n1\n");
  const IOBase folder = tree.folder();
  const Term k_is_1 = pin("k", Scalar::i64(1));
  for (const bool declared : {false, true}) {
    // Cleared on each pass, so that opens from the inferred read aren't charged to the declared
    // one.
    tree.fs->opens.clear();
    const RecordOptions options = declared ? declared_root() : RecordOptions::default_for_media();
    // The rows follow the listing: "k=1/k=2/w.parquet" comes before "k=1/x.parquet", then
    // plain.parquet. "k=01" is dropped although it equals 1 as a number, so the pair is compared
    // by its spelling.
    EXPECT_EQ(rows_text(open_record_reader(folder, options, &k_is_1)), "30,31,32,33,0,1,2,3,40,41,42,43")
        << declared;
    for (const char* never : {"t/k=2/y.parquet", "t/k=01/z.parquet", "t/k=1/notes.csv"}) {
      EXPECT_EQ(tree.fs->opens.count(never), 0u) << declared << " " << never;
    }
  }
  // A filter that pins nothing, or pins another column, prunes nothing.
  const Term other = pin("year", Scalar::i64(2024));
  EXPECT_EQ(rows_text(open_record_reader(folder, RecordOptions::default_for_media(), &other)).size(),
            rows_text(open_record_reader(folder, RecordOptions::default_for_media())).size());

  // The whole path counts, not only the part below the folder read.
  tree.fs->opens.clear();
  // The folder opened is itself the contradiction: its own path says k=2 while the filter pins k
  // to 1, so no leaf beneath can qualify.
  const IOBase k2 = tree.folder("t/k=2");
  auto none = open_record_reader(k2, declared_root(), &k_is_1);
  ASSERT_TRUE(none.ok()) << none.error().display();
  // Without any leaf the declared root still supplies its two columns; the inferred read below has
  // nothing to take them from and ends with none.
  EXPECT_EQ((*none)->schema()->num_fields(), 2);
  EXPECT_EQ(rows_text(none), "");
  auto inferred = open_record_reader(k2, RecordOptions::default_for_media(), &k_is_1);
  ASSERT_TRUE(inferred.ok()) << inferred.error().display();
  EXPECT_EQ((*inferred)->schema()->num_fields(), 0);
  EXPECT_EQ(tree.fs->opened(), 0);
}

// A read's filter text reaches the listing: the root comes from the first
// leaf it keeps, and the plan then runs over the chained rows.
TEST(PartitionedReadTest, AReadsFilterPrunesBeforeTheRootIsTaken) {
  // Registers Arrow's compute functions, which have to be present before a filter can be evaluated
  // over batches.
  ASSERT_TRUE(arrow::compute::Initialize().ok());
  CountedTree tree;
  tree.fs->put("t/k=0/a.parquet", four_rows(0));
  tree.fs->put("t/k=1/b.parquet", four_rows(10));
  RecordOptions options = RecordOptions::default_for_media();
  // The filter travels inside the options here and is not handed over as a separate argument, so
  // `read_container_records` has to pass it on to the listing itself.
  options.set_filter(Term::parse("k = 1").value());
  const IOBase folder = tree.folder();
  EXPECT_EQ(rows_text(read_container_records(folder, options)), "10,11,12,13");
  EXPECT_EQ(tree.fs->opens.count("t/k=0/a.parquet"), 0u);
  EXPECT_GE(tree.fs->opens["t/k=1/b.parquet"], 1);
}

// The plan runs over the chained rows, partition columns included: each leaf
// is read whole, so a select of a leaf's column keeps the tree's root.
TEST(PartitionedReadTest, AReadsPlanShapesTheChainedRows) {
  ASSERT_TRUE(arrow::compute::Initialize().ok());
  CountedTree tree;
  tree.fs->put("t/k=0/a.parquet", four_rows(0));
  tree.fs->put("t/k=1/b.parquet", four_rows(10));
  const IOBase folder = tree.folder();
  const struct {
    const char* where;
    // Each select keeps `a`, since `rows_text` looks that column up by name.
    const char* select;
    const char* rows;
  } cases[] = {
      {"k = '1' and a > 11", "a", "12,13"},
      {"a < 2 or a > 12", "a, k", "0,1,13"},
      {"true", "a", "0,1,2,3,10,11,12,13"},
      {"s > 12 and k = '1'", "a + 1 as s, a, k", "12,13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    RecordOptions options = RecordOptions::default_for_media();
    // The last case filters on a name that its select defines: `s` is a + 1, so for a = 10 to 13
    // it is 11 to 14, and s > 12 keeps 12 and 13. The filter must therefore see the select's names
    // as well as the stored ones.
    options.set_filter(Term::parse(c.where).value());
    options.set_select(expression::Selector::parse(c.select).value());
    auto rows = read_container_records(folder, options);
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    EXPECT_EQ(rows_text(rows), c.rows);
  }
}

TEST(PartitionedReadTest, OpeningTouchesNoLeafButTheRootsOne) {
  CountedTree tree;
  tree.fs->put("t/k=1/x.parquet", four_rows(0));
  tree.fs->put("t/k=2/y.parquet", four_rows(10));
  const IOBase folder = tree.folder();
  // A declared root: the open reads no leaf.
  auto declared = open_record_reader(folder, declared_root());
  ASSERT_TRUE(declared.ok()) << declared.error().display();
  // Has to be checked before the rows are read, since reading is what opens the leaves.
  EXPECT_EQ(tree.fs->opened(), 0);
  EXPECT_EQ(rows_text(declared), "0,1,2,3,10,11,12,13");
  // An inferred root: only the first leaf is read at open, and the listing
  // gives it back once, its rows read once; the folder is listed once.
  tree.fs->opens.clear();
  tree.fs->listings.clear();
  auto inferred = open_record_reader(folder, RecordOptions::default_for_media());
  ASSERT_TRUE(inferred.ok()) << inferred.error().display();
  // Also asked before any row is read: the second leaf is not needed until the first is used up.
  EXPECT_EQ(tree.fs->opens.count("t/k=2/y.parquet"), 0u);
  // A lower bound, because taking the root and reading the rows may open the file more than once.
  EXPECT_GE(tree.fs->opens["t/k=1/x.parquet"], 1);
  EXPECT_EQ(rows_text(inferred), "0,1,2,3,10,11,12,13");
  // One listing serves both the search for the root and the read that follows; the leaf looked at
  // first is not found by listing again.
  EXPECT_EQ(tree.fs->listings["t"], 1);
}

TEST(PartitionedReadTest, AListingErrorSurfacesOnce) {
  CountedTree tree;
  tree.fs->put("t/k=1/x.parquet", four_rows(0));
  tree.fs->failing_listing = "t";
  const IOBase folder = tree.folder();
  // Without a root to infer from, the open fails with it.
  EXPECT_NE(text(open_record_reader(folder, RecordOptions::default_for_media())).find("listing lost"),
            std::string::npos);
  // With a declared root the reader meets it: one error, then the end.
  tree.fs->listings.clear();
  auto reader = open_record_reader(folder, declared_root());
  // The open succeeds although the listing is bound to fail, because with a declared root nothing
  // has been listed yet.
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  std::shared_ptr<arrow::RecordBatch> batch;
  const arrow::Status first = (*reader)->ReadNext(&batch);
  EXPECT_NE(first.ToString().find("listing lost"), std::string::npos) << first.ToString();
  // After the error the reader reports a normal end. A caller that carries on neither gets the
  // same error twice nor starts a new attempt.
  EXPECT_TRUE((*reader)->ReadNext(&batch).ok());
  EXPECT_EQ(batch, nullptr);
  // The failed listing was counted, so a total of one proves that it was not tried again.
  EXPECT_EQ(tree.fs->listings["t"], 1);
}

TEST(PartitionedReadTest, LimitsStopPullingLeaves) {
  const struct {
    std::uint64_t limit;
    const char* rows;
    // The first number says whether the third leaf was opened, the second how often the fourth
    // was.
    std::vector<int> opened;  // opens of the leaves past the second
  } cases[] = {
      {10, "0,1,2,3,10,11,12,13,20,21", {1, 0}},
      {8, "0,1,2,3,10,11,12,13", {0, 0}},
  };
  // With a limit of 10 the leaves give 4 + 4 + 2 rows, so the third is opened and the fourth is
  // not. With 8 the first two fill the limit exactly, and the third must not be opened just to
  // learn that no more rows are wanted.
  for (const auto& c : cases) {
    CountedTree tree;
    const char* leaves[] = {"t/k=1/a.parquet", "t/k=2/b.parquet", "t/k=3/c.parquet", "t/k=4/d.parquet"};
    for (std::int64_t i = 0; i < 4; ++i) tree.fs->put(leaves[i], four_rows(10 * i));
    // A declared root keeps the search for columns out of the counts, so each open recorded
    // belongs to reading rows.
    RecordOptions options = declared_root();
    options.max_row_size = c.limit;
    const IOBase folder = tree.folder();
    EXPECT_EQ(rows_text(read_container_records(folder, options)), c.rows) << c.limit;
    // Reduced to 0 or 1, as reading a leaf may open its file several times.
    EXPECT_EQ(tree.fs->opens["t/k=3/c.parquet"] > 0 ? 1 : 0, c.opened[0]) << c.limit;
    EXPECT_EQ(tree.fs->opens["t/k=4/d.parquet"], c.opened[1]) << c.limit;
  }
}

TEST(PartitionedReadTest, TheSchemaIsOneSharedReference) {
  CountedTree tree;
  tree.fs->put("t/k=1/a.parquet", four_rows(0));
  tree.fs->put("t/k=2/b.parquet", four_rows(10));
  const IOBase folder = tree.folder();
  Result<std::shared_ptr<arrow::RecordBatchReader>> reader = read_container_records(folder, declared_root());
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  const std::shared_ptr<arrow::Schema> before = (*reader)->schema();
  // Compares addresses and not contents: repeated calls must hand out the same schema object, not
  // a fresh equal one.
  EXPECT_EQ((*reader)->schema().get(), before.get());
  EXPECT_EQ(rows_text(reader), "0,1,2,3,10,11,12,13");
  EXPECT_EQ((*reader)->schema().get(), before.get());
  // The schema outlives the reader for as long as a reference is held.
  const std::string text = before->ToString();
  // Assigning an error destroys the reader held in the result, so from here on `before` has to
  // keep the schema alive without it.
  reader = Error(err::InvalidRecord{"$", "released"});
  EXPECT_EQ(before->ToString(), text);
  EXPECT_GE(before.use_count(), 1);
}

}  // namespace
}  // namespace tessmar::iomedia
