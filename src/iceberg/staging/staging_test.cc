/*
 * Exercises the staging record, the staging and upload of single files, and the manifest rows,
 * using real temporary folders and a scripted local HTTP server. A test pushes files through a
 * record, then inspects what is left on disk, which paths the record lists, which warnings were
 * logged or which requests the server received. The captured warnings sit in one logger shared by
 * the whole process, so tests that read them start by emptying it. Each test declares its scratch
 * folder before its record: locals are destroyed in reverse order, so a record still open at the
 * end of its scope releases its files while their folder exists.
 */
#include "iceberg/staging/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/partition.h"
#include "iceberg/single_value.h"
#include "iceberg/staging/data_files.h"
#include "iceberg/table/table.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "log/log.h"
#include "s3/client/target.h"
#include "s3/file/s3_file.h"
#include "s3/scripted_server_test.h"
#include "uri/uri.h"

namespace tessmar::iceberg::staging_test {
namespace {

namespace stdfs = std::filesystem;
using iobase::IOBase;

// A uniquely named temporary folder that lives as long as the object and goes with everything
// below it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the six X characters in place and returns the same buffer, so the pattern
    // has to be a mutable string, and the result is copied into `path_` before that string goes.
    std::string pattern = (stdfs::temp_directory_path() / "tessmar-staging-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The error_code overload reports a failed removal through its argument instead of throwing,
    // which would end the process from a destructor.
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// The warnings logged on the staging target while installed.
struct StagingLines : log::Logger {
  // Guards `lines`, which `log` appends to and `take` empties.
  std::mutex lock;
  std::vector<std::string> lines;
  // Both conditions must hold exactly: an error on the same target, or a warning from another one,
  // is not captured and cannot upset the line counts below.
  bool enabled(log::Level level, std::string_view target) const override {
    return level == log::Level::Warn && target == "tessmar::iceberg::staging";
  }
  void log(log::Level, std::string_view, std::string_view message) override {
    std::lock_guard guard(lock);
    lines.emplace_back(message);
  }
  // Hands over the captured lines and leaves the list empty, so a second call sees only what was
  // logged since the first.
  std::vector<std::string> take() {
    std::lock_guard guard(lock);
    return std::exchange(lines, {});
  }
};

// Installs the recorder on the first call and finds it already installed on later ones. Answers
// null when the logging layer refuses it, and the caller then skips its test. The recorder is
// never deleted, because the logger keeps pointing at it until the process ends.
StagingLines* staging_lines() {
  static StagingLines* recorder = new StagingLines;
  if (log::logger() != recorder && !log::set_logger(recorder)) return nullptr;
  log::set_max_level(log::Level::Warn);
  // Drops warnings left by earlier tests, which share this recorder.
  recorder->take();
  return recorder;
}

// The path need not exist: the handle is only a name until something is written to it or deleted.
IOBase file_at(const stdfs::path& path) { return *staging::local_file_handle(path.string()); }

// The slash is appended so that the URL has the form of a folder.
IOBase folder_at(const stdfs::path& path) {
  return *local::LocalFolder::from_local_url(*Url::from_path(path.string() + "/"));
}

// Expected log lines are built with the same path-to-URL conversion, so characters that a URL must
// escape do not break the comparison.
std::string url_of(const stdfs::path& path) { return Url::from_path(path.string())->text(); }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string contents(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat examines a link itself instead of its target, so a link cannot pass with the mode of what
// it points to. The mask drops the file type bits and keeps the permission and special bits: a
// regular file of mode 0100600 answers 0600.
mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

const MediaType& avro() {
  static const MediaType type = *MediaType::parse("application/avro");
  return type;
}

// The closure owns the bytes, so the step stays valid after the argument of this call is gone.
staging::WriteStep writes(std::string bytes) {
  return [bytes = std::move(bytes)](IOBase& handle) { return handle.write_bytes(bytes); };
}

// Uses `relative` both to find the destination below the table root and as the recorded path, so a
// path listed by the record can be checked directly under `table_root`.
Result<std::uint64_t> stage(const stdfs::path& table_root, const std::string& relative, StagingRecord& record,
                            const staging::WriteStep& step) {
  IOBase destination = *folder_at(table_root).joinpath(relative);
  return staging::stage_file(std::move(destination), relative, record, avro(), step);
}

TEST(IcebergStagingRecord, ReleaseDeletesLastRecordedFirstAndReportsOrphans) {
  StagingLines* lines = staging_lines();
  if (lines == nullptr) GTEST_SKIP() << "another logger is installed";
  Scratch dir;
  std::ofstream(dir.path() / "a") << "a";
  // A folder with content cannot be deleted as a file: an orphan to report.
  for (const char* name : {"b", "c"}) {
    stdfs::create_directories(dir.path() / name);
    std::ofstream(dir.path() / name / "inner") << "x";
  }
  StagingRecord record;
  // "gone" never existed on disk. Release walks c, gone, b, a: c and b fail with a warning each,
  // gone passes silently, and a is deleted even though earlier deletions failed.
  for (const char* name : {"a", "b", "gone", "c"}) ASSERT_TRUE(record.record_file(name, file_at(dir.path() / name)).ok());
  record.release();
  EXPECT_FALSE(stdfs::exists(dir.path() / "a"));
  const std::vector<std::string> warned = lines->take();
  ASSERT_EQ(warned.size(), 2u) << "a file already gone is no orphan";
  for (std::size_t i = 0; i < 2; ++i) {
    // The warning for c comes before the one for b, which shows the reverse order. Only the prefix
    // is compared, since the text after the colon describes the underlying error.
    const std::string expected = "the iceberg file " + url_of(dir.path() / (i == 0 ? "c" : "b")) +
                                 " of a failed write could not be removed: ";
    EXPECT_EQ(warned[i].substr(0, expected.size()), expected) << warned[i];
  }
  // The folders b and c are still there, so a second walk over the entries would warn again;
  // silence shows that none took place.
  record.release();
  EXPECT_TRUE(lines->take().empty()) << "a record is released once";
}

TEST(IcebergStagingRecord, RemoveKeepAndPoison) {
  Scratch dir;
  // Creates a real file holding its own name and answers a handle on it, so a deletion, or the
  // lack of one, is visible on disk.
  const auto made = [&](const std::string& name) {
    std::ofstream(dir.path() / name) << name;
    return file_at(dir.path() / name);
  };
  {
    StagingRecord record;
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(record.record_file(name, made(name)).ok());
    // An unknown path is a success and leaves the list alone, so callers need not check whether a
    // file was recorded.
    ASSERT_TRUE(record.remove_file("never recorded").ok());
    ASSERT_TRUE(record.remove_file("b").ok());
    EXPECT_FALSE(stdfs::exists(dir.path() / "b"));
    EXPECT_EQ(*record.paths(), (std::vector<std::string>{"a", "c"}));
    record.keep();
    EXPECT_TRUE(record.kept());
    EXPECT_TRUE(record.paths()->empty());
  }
  // Checked outside the block, after the record's destructor has released it, so it covers both
  // `keep` and the release that follows.
  EXPECT_TRUE(stdfs::exists(dir.path() / "a") && stdfs::exists(dir.path() / "c")) << "kept files are the table's";

  const std::string poisoned = "the iceberg staging record was poisoned by a panicking writer";
  {
    StagingRecord record;
    ASSERT_TRUE(record.record_file("d", made("d")).ok());
    record.poison();
    // The file e exists on disk, but the refused record drops its handle, so e never becomes the
    // record's to delete.
    const Status recorded = record.record_file("e", made("e"));
    ASSERT_FALSE(recorded.ok());
    EXPECT_NE(recorded.error().display().find(poisoned), std::string::npos) << recorded.error().display();
    const Status removed = record.remove_file("d");
    ASSERT_FALSE(removed.ok());
    EXPECT_NE(removed.error().display().find(poisoned), std::string::npos);
    // Release leaves d in place here, and `keep` still sets its flag afterwards, although the list
    // itself is no longer touched.
    record.release();
    record.keep();
    EXPECT_TRUE(record.kept());
  }
  // A poisoned list is left alone: what it holds cannot be trusted to delete.
  EXPECT_TRUE(stdfs::exists(dir.path() / "d"));
}

TEST(IcebergStagingRecord, UnconfirmedCommitsKeepEveryFileAndSaySo) {
  StagingLines* lines = staging_lines();
  if (lines == nullptr) GTEST_SKIP() << "another logger is installed";
  Scratch dir;
  StagingRecord record;
  for (const char* name : {"a", "b"}) {
    std::ofstream(dir.path() / name) << name;
    ASSERT_TRUE(record.record_file(name, file_at(dir.path() / name)).ok());
  }
  record.keep_unconfirmed(77);
  // Released before the log is read, so the exact comparison below also proves that release adds
  // no warning for files already kept.
  record.release();
  EXPECT_TRUE(stdfs::exists(dir.path() / "a") && stdfs::exists(dir.path() / "b"));
  EXPECT_EQ(lines->take(),
            (std::vector<std::string>{
                "the iceberg file " + url_of(dir.path() / "a") + " was kept: the commit of snapshot 77 could not be confirmed",
                "the iceberg file " + url_of(dir.path() / "b") + " was kept: the commit of snapshot 77 could not be confirmed"}));
}

TEST(IcebergStaging, StagedCopiesArePrivateAndGoAfterTheirUpload) {
  Scratch dir;
  const stdfs::path table_root = dir.path() / "table";
  // A trailing slash on the folder changes nothing.
  const stdfs::path folder = dir.path() / "tmp" / "tessmar-iceberg-1-u";
  StagingRecord record(folder.string() + "//");
  const std::string relative = "data/p=1/00000-1-u.avro";
  stdfs::path seen;
  // The step runs between the making of the staged copy and the upload, the one moment when the
  // private folders and the still missing table file can be observed together.
  Result<std::uint64_t> size = stage(table_root, relative, record, [&](IOBase& handle) -> Status {
    seen = handle.as<local::LocalFile>()->path();
    // Written before the checks so that the staged file surely exists when its mode is read.
    TM_TRY(handle.write_bytes("hello"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "data"), 0700u);
    EXPECT_EQ(mode_of(folder / "data" / "p=1"), 0700u);
    EXPECT_EQ(mode_of(seen), 0600u);
    EXPECT_FALSE(stdfs::exists(table_root / relative)) << "the table sees nothing before the upload";
    return ok_status();
  });
  ASSERT_TRUE(size.ok()) << size.error().display();
  EXPECT_EQ(*size, 5u);
  EXPECT_EQ(seen, folder / relative);
  EXPECT_FALSE(stdfs::exists(seen)) << "the staged copy goes right after its upload";
  EXPECT_EQ(contents(table_root / relative), "hello");
  EXPECT_EQ(*record.paths(), std::vector<std::string>{relative});
  // Without this, release would delete the uploaded file as well. The staging folder goes in
  // either case, which the next check confirms.
  record.keep();
  record.release();
  EXPECT_FALSE(stdfs::exists(folder));
  EXPECT_EQ(contents(table_root / relative), "hello");
}

TEST(IcebergStaging, StagingFoldersAreNeverReusedAndLinksNeverFollowed) {
  Scratch dir;
  const stdfs::path table_root = dir.path() / "table";
  const stdfs::path elsewhere = dir.path() / "elsewhere";
  stdfs::create_directories(elsewhere);
  std::ofstream(elsewhere / "victim") << "keep";
  // Stages one file through a fresh record and expects a refusal that leaves nothing in the table
  // or the record. The record is destroyed when the lambda returns, so checks made after the call
  // also cover its release.
  const auto refused = [&](const stdfs::path& folder, const std::string& relative) {
    StagingRecord record(folder.string());
    Result<std::uint64_t> size = stage(table_root, relative, record, writes("x"));
    EXPECT_FALSE(size.ok()) << folder << " " << relative;
    EXPECT_FALSE(stdfs::exists(table_root / relative));
    EXPECT_TRUE(record.paths()->empty());
  };
  {
    const stdfs::path existing = dir.path() / "tessmar-iceberg-1-a";
    stdfs::create_directories(existing);
    refused(existing, "metadata/m.avro");
    // Still present after the record's release: a folder that the write did not create is neither
    // filled nor removed.
    EXPECT_TRUE(stdfs::is_empty(existing));
  }
  {
    const stdfs::path planted = dir.path() / "tessmar-iceberg-1-b";
    stdfs::create_directory_symlink(elsewhere, planted);
    refused(planted, "metadata/m.avro");
    EXPECT_TRUE(stdfs::is_symlink(planted));
  }
  // The first ".." only cancels "data"; the second climbs out of the staging folder, so the path
  // has to be refused.
  refused(dir.path() / "tessmar-iceberg-1-c", "data/../../escape.avro");
  {
    // A link planted below a folder the write made is not walked through,
    // nor followed when the folder goes.
    const stdfs::path folder = dir.path() / "tessmar-iceberg-1-d";
    StagingRecord record(folder.string());
    // This first file makes the staging folder, so the link planted next sits inside a folder the
    // record owns, exactly where the second file needs its parent "data".
    ASSERT_TRUE(stage(table_root, "metadata/m.avro", record, writes("m")).ok());
    stdfs::create_directory_symlink(elsewhere, folder / "data");
    EXPECT_FALSE(stage(table_root, "data/f.avro", record, writes("f")).ok());
    EXPECT_EQ(*record.paths(), std::vector<std::string>{"metadata/m.avro"});
    record.release();
    EXPECT_FALSE(stdfs::exists(folder));
    EXPECT_FALSE(stdfs::exists(table_root / "metadata" / "m.avro")) << "an unkept write leaves nothing";
  }
  EXPECT_EQ(contents(elsewhere / "victim"), "keep");
  // The victim is still the only entry, so f.avro was not created through the link either.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(elsewhere), stdfs::directory_iterator()), 1);
}

// Runs once writing straight to the destination, where the partial file has to be deleted again,
// and once staged, where the destination is never reached.
TEST(IcebergStaging, AFailedWriteLeavesNoFileAndRecordsNothing) {
  for (const bool staged : {false, true}) {
    Scratch dir;
    const stdfs::path table_root = dir.path() / "table";
    const stdfs::path folder = dir.path() / "tessmar-iceberg-2-u";
    StagingRecord record(staged ? std::optional<std::string>(folder.string()) : std::nullopt);
    // Writes before failing, so there is partial content to clean up.
    Result<std::uint64_t> size = stage(table_root, "data/f.avro", record, [](IOBase& handle) -> Status {
      TM_TRY(handle.write_bytes("partial"));
      return Error(err::Codec{"iceberg", 0, "broken encoder"});
    });
    ASSERT_FALSE(size.ok());
    EXPECT_NE(size.error().display().find("broken encoder"), std::string::npos);
    EXPECT_FALSE(stdfs::exists(table_root / "data" / "f.avro")) << staged;
    EXPECT_TRUE(record.paths()->empty());
    record.release();
    EXPECT_FALSE(stdfs::exists(folder)) << "a staged copy left behind goes with the folder";
  }
}

// A client of Amazon S3 on the scripted server, whose uploads go in parts
// from `threshold` bytes.
struct Store {
  std::shared_ptr<s3::TargetPreparer> preparer;
  std::shared_ptr<s3::StoreClient> client;

  // Builds a client that talks to the scripted server over plain HTTP on the loopback address.
  // Both callbacks hold their own shared pointer to the preparer, so they stay valid for as long
  // as the client does.
  Store(const s3::testing::ScriptedServer& server, std::uint64_t threshold) {
    s3::StoreEndpoint endpoint;
    endpoint.scheme = "http";
    endpoint.host = "127.0.0.1";
    endpoint.port = static_cast<std::uint16_t>(server.port());
    preparer = std::make_shared<s3::TargetPreparer>(endpoint, s3::Anonymous{});
    s3::ClientCore core;
    core.label = "s3";
    core.scheme = "s3";
    // A single attempt means a refused request is not repeated, which keeps the request counts in
    // the tests exact.
    core.max_attempts = 1;
    core.prepare = [p = preparer](const s3::StoreRequest& r, std::string_view region, auth::Instant now) {
      return p->prepare(r, region, now);
    };
    core.seed = s3::client_seed();
    core.objects.provider = s3::Provider{s3::Provider::AmazonS3};
    core.objects.endpoint_scheme = "http";
    core.objects.endpoint_host = "127.0.0.1";
    core.objects.endpoint_port = endpoint.port;
    core.objects.multipart_threshold = threshold;
    core.objects.sub_authorize = [p = preparer](std::string_view method, std::string_view path,
                                                const s3::http::HeaderList& headers, auth::Instant now) {
      return p->authorize_part(method, path, headers, now);
    };
    client = std::make_shared<s3::StoreClient>(std::move(core));
  }

  IOBase object(std::string_view key) const {
    return IOBase(*s3::S3File::with_client(client, *Url::parse("s3://b/" + std::string(key))));
  }
};

// Plays the three kinds of request an upload makes. Starting a multipart upload has "uploads" in
// its target, while completing one carries "uploadId", which does not contain that text, so the
// second POST branch answers it. Every other request gets an ETag, which a completion has to quote
// for each part.
std::string store_answer(const s3::testing::Received& r, int) {
  using s3::testing::http_answer;
  if (r.method == "POST" && r.target.find("uploads") != std::string::npos) {
    return http_answer(200, "<InitiateMultipartUploadResult><UploadId>U1</UploadId></InitiateMultipartUploadResult>");
  }
  if (r.method == "POST") {
    return http_answer(200, "<CompleteMultipartUploadResult><ETag>\"all\"</ETag></CompleteMultipartUploadResult>");
  }
  return http_answer(200, "", "ETag: \"t\"\r\n");
}

TEST(IcebergStagingUpload, SingleRequestsBelowTheLimitPartsFromIt) {
  constexpr std::uint64_t kLimit = 5u * 1024 * 1024;
  // The limit is 5 MiB, 5242880 bytes. One byte less still goes as a single PUT; exactly the limit
  // already takes the multipart route: a POST to start, one PUT for the only part and a POST to
  // complete.
  const struct {
    std::uint64_t size;
    std::vector<std::string> methods;
  } cases[] = {
      {0, {"PUT"}},
      {kLimit - 1, {"PUT"}},
      {kLimit, {"POST", "PUT", "POST"}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request list holds that case alone.
    s3::testing::ScriptedServer server(store_answer);
    Store store(server, kLimit);
    Scratch dir;
    StagingRecord record((dir.path() / "tessmar-iceberg-3-u").string());
    IOBase object = store.object("t/data/f.avro");
    EXPECT_EQ(object.as<s3::S3File>()->single_request_limit(), kLimit);
    const std::string bytes(c.size, 'z');
    Result<std::uint64_t> size = staging::stage_file(std::move(object), "data/f.avro", record, avro(), writes(bytes));
    ASSERT_TRUE(size.ok()) << c.size << ": " << size.error().display();
    EXPECT_EQ(*size, c.size);
    std::vector<std::string> methods;
    std::uint64_t sent = 0;
    for (const auto& r : server.requests()) {
      methods.push_back(r.method);
      // Only PUT bodies carry file content; the completing POST has a body of its own that would
      // spoil the sum.
      if (r.method == "PUT") sent += r.body.size();
    }
    EXPECT_EQ(methods, c.methods) << c.size;
    EXPECT_EQ(sent, c.size);
    if (c.size == 0) {
      EXPECT_EQ(*server.requests().front().header("content-type"), "application/avro");
    }
    EXPECT_EQ(*record.paths(), std::vector<std::string>{"data/f.avro"});
    // Otherwise the record's destructor would delete the object it has recorded through the
    // client.
    record.keep();
  }
}

TEST(IcebergStagingUpload, AFailedUploadIsDiscardedWithoutARequest) {
  s3::testing::ScriptedServer server([](const s3::testing::Received&, int) {
    return s3::testing::http_answer(403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>");
  });
  Store store(server, 5u * 1024 * 1024);
  Scratch dir;
  StagingRecord record((dir.path() / "tessmar-iceberg-4-u").string());
  Result<std::uint64_t> size =
      staging::stage_file(store.object("t/data/f.avro"), "data/f.avro", record, avro(), writes("abc"));
  ASSERT_FALSE(size.ok());
  // The one request is the refused PUT, since three bytes lie far below the limit.
  EXPECT_EQ(server.requests().size(), 1u) << "the discard sends nothing";
  EXPECT_TRUE(record.paths()->empty());
  record.release();
  // Nothing was recorded, so release has no object to delete and only the local folder goes.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(stdfs::exists(dir.path() / "tessmar-iceberg-4-u"));
}

// One floating and one integer column, because only floating fields report whether they contain
// NaN.
Field float_and_int_schema() {
  Field x(SmallString("x"), DataType(DataTypeTag::Float64), true);
  x.set_parquet_field_id(1);
  Field n(SmallString("n"), DataType(DataTypeTag::Int32), true);
  n.set_parquet_field_id(2);
  return Field("row", *DataType::new_struct({std::move(x), std::move(n)}), false);
}

// `partition` lists the values in the order of the spec's fields. An empty `sequence_number`
// leaves the entry without one of its own.
manifest::ManifestEntry entry_of(ScalarList partition, std::optional<std::int64_t> sequence_number) {
  manifest::ManifestEntry entry;
  entry.snapshot_id = 5;
  entry.sequence_number = sequence_number;
  entry.data_file.path = "file:///t/data/f.parquet";
  entry.data_file.partition = std::move(partition);
  entry.data_file.metrics.record_count = 1;
  entry.data_file.file_size_in_bytes = 1;
  return entry;
}

// Expected bounds go through the library's own serializer, here and in the next helper, so the
// tests check which value was picked rather than its byte layout.
std::string le_double(double value) { return std::string(types::value_to_bytes(Scalar::f64(value), DataType(DataTypeTag::Float64))->as_slice()); }
std::string le_int(std::int32_t value) { return std::string(types::value_to_bytes(Scalar::i32(value), DataType(DataTypeTag::Int32))->as_slice()); }

TEST(IcebergStagingManifest, SummariesCountNullsAndNaNButNeverBoundNaN) {
  const Field schema = float_and_int_schema();
  const PartitionSpec spec = *PartitionSpec::identity(schema, {"x", "n"}, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    const auto summaries = manifest::partition_summaries(spec, schema, {entry_of({Scalar::f64(2.5), Scalar::i32(1)}, {})});
    ASSERT_TRUE(summaries.ok()) << summaries.error().display();
    ASSERT_EQ(summaries->size(), 2u);
    EXPECT_EQ((*summaries)[0].contains_nan, false) << "a floating field says it holds no NaN";
    // Absent rather than false: the question does not apply to an integer field.
    EXPECT_EQ((*summaries)[1].contains_nan, std::nullopt);
  }
  // For x the values are NaN, 2.5 and -1.0, giving bounds -1.0 and 2.5; for n they are 3, null and
  // 1, giving 1 and 3. NaN comes first because comparisons with it are false, so a bound seeded
  // from the first value would stay NaN.
  const std::vector<manifest::ManifestEntry> entries = {
      entry_of({Scalar::f64(nan), Scalar::i32(3)}, {}),
      entry_of({Scalar::f64(2.5), Scalar()}, {}),
      entry_of({Scalar::f64(-1.0), Scalar::i32(1)}, {}),
  };
  const auto summaries = manifest::partition_summaries(spec, schema, entries);
  ASSERT_TRUE(summaries.ok()) << summaries.error().display();
  ASSERT_EQ(summaries->size(), 2u);
  const manifest::PartitionFieldSummary& x = (*summaries)[0];
  EXPECT_FALSE(x.contains_null);
  EXPECT_EQ(x.contains_nan, true);
  EXPECT_EQ(x.lower_bound, le_double(-1.0));
  EXPECT_EQ(x.upper_bound, le_double(2.5));
  const manifest::PartitionFieldSummary& n = (*summaries)[1];
  EXPECT_TRUE(n.contains_null);
  EXPECT_EQ(n.contains_nan, std::nullopt);
  EXPECT_EQ(n.lower_bound, le_int(1));
  EXPECT_EQ(n.upper_bound, le_int(3));
  // The spec decides the number of summaries: one without fields yields none, although the entries
  // carry two partition values.
  EXPECT_TRUE(manifest::partition_summaries(PartitionSpec(), schema, entries)->empty());
}

TEST(IcebergStagingManifest, StagedManifestRows) {
  Scratch dir;
  const Field schema = float_and_int_schema();
  auto created = Table::create(folder_at(dir.path()), FormatVersion::V2, schema, PartitionSpec());
  ASSERT_TRUE(created.ok()) << created.error().display();
  TableMetadata metadata = created->metadata();
  const std::string location = metadata.location;
  // Two extra slashes on the location, to show that the manifest path is joined with exactly one.
  metadata.location += "//";
  const Table table(folder_at(dir.path()), metadata, created->version(), "v1.metadata.json");
  const PartitionSpec spec = *PartitionSpec::identity(schema, {"n"}, 0);
  WriteContext context;
  context.schema = std::make_shared<const Field>(schema);
  // No staging folder, so the manifests are written straight to the table's metadata folder.
  context.staging = std::make_shared<StagingRecord>();
  context.snapshot_id = 5;
  // The manifest's own number is 7. Entries without numbers leave the minimum at 7; with 9, 3 and
  // none it is the smallest of 7, 9 and 3, so 3.
  const struct {
    std::vector<std::optional<std::int64_t>> sequence_numbers;
    std::int64_t min_sequence_number;
  } cases[] = {{{std::nullopt, std::nullopt}, 7}, {{9, 3, std::nullopt}, 3}};
  int index = 0;
  for (const auto& c : cases) {
    std::vector<manifest::ManifestEntry> entries;
    for (const auto& number : c.sequence_numbers) entries.push_back(entry_of({Scalar::i32(4)}, number));
    const std::string name = "5-m" + std::to_string(index++) + ".avro";
    auto row = staging::stage_manifest(table, name, spec, entries, 7, context);
    ASSERT_TRUE(row.ok()) << row.error().display();
    std::string expected_location = location;
    while (expected_location.ends_with('/')) expected_location.pop_back();
    EXPECT_EQ(row->path, expected_location + "/metadata/" + name) << "one slash before metadata";
    EXPECT_EQ(row->length, static_cast<std::int64_t>(stdfs::file_size(dir.path() / "metadata" / name)));
    EXPECT_EQ(row->sequence_number, 7);
    EXPECT_EQ(row->min_sequence_number, c.min_sequence_number);
    EXPECT_EQ(row->added_snapshot_id, 5);
    // Zero although the manifest holds two or three entries, because the caller fills in the
    // counts.
    EXPECT_EQ(row->added_files_count, 0);
    EXPECT_EQ(row->existing_rows_count, 0);
    ASSERT_EQ(row->partitions.size(), 1u);
    EXPECT_EQ(row->partitions[0].lower_bound, le_int(4));
  }
  EXPECT_EQ(context.staging->paths()->size(), 2u);
  // The record was never kept, so release deletes both manifests; the check looks at the first one
  // recorded, which is deleted last.
  context.staging->release();
  EXPECT_FALSE(stdfs::exists(dir.path() / "metadata" / "5-m0.avro"));
}

}  // namespace
}  // namespace tessmar::iceberg::staging_test
