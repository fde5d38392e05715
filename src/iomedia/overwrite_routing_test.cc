// The overwrite writer by handle kind: which branch each form takes and what
// it asks first (a recording handle), which form every kind binds for its
// reader and batch overwrites (real handles: a leaf rewritten, or the tree
// branch's refusal with nothing written), the wrappers' forwarding, the
// commits of the leaf branch, and the one-batch adapter.
#include <arrow/api.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coding/coded_handle.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/buffered.h"
#include "holder/scripted_handle.h"
#include "iobase/write_moments.h"
#include "iomedia/leaf_records.h"
#include "iomedia/media_handles.h"
#include "iomedia/records_testing.inc"
#include "local/local_folder.h"
#include "local/local_path.h"
#include "media/overwrite.h"
#include "text/options.h"
#include "zip/archive.h"
#include "zip/leaf.h"
#include "zip/path.h"

namespace tessmar::iomedia {
namespace {

using namespace testing;  // NOLINT: the shared record fixtures
using Batches = std::shared_ptr<arrow::RecordBatchReader>;
using media::partition::OverwriteForm;
using media::partition::overwrite_reader;

// The tree branch over a scripted handle reaches the partitioned publication,
// which stages the first leaf below it: a file refuses that join.
const char* kTree = "part-0.arrows\" against";

RecordOptions ipc() { return RecordOptions::of_encoding(RecordEncoding::Ipc); }

// Column "a" of the rows a handle stores as an Arrow IPC stream, joined by
// ",", or the error.
std::string stored_a(const IOHandle& handle) {
  // Goes to the stored bytes through read_stored_records instead of the handle's own record
  // reading, so a test sees what the write left behind.
  Result<Batches> reader = read_stored_records(handle, ipc());
  if (!reader.ok()) return reader.error().display();
  std::string out;
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    // An error in mid-stream replaces the values read so far, so a comparison against "1,2,3"
    // fails with the reason in its output.
    if (const arrow::Status read = (*reader)->ReadNext(&batch); !read.ok()) return read.ToString();
    if (batch == nullptr) return out;
    // The cast is unchecked: the stored rows must have an int64 column "a". Nulls are not looked
    // for either.
    const auto& a = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("a"));
    // The comma goes before a value once there is something in front of it, so two batches of
    // 1,2,3 join as "1,2,3,1,2,3".
    for (int64_t i = 0; i < a.length(); ++i) out += (out.empty() ? "" : ",") + std::to_string(a.Value(i));
  }
}

// A scripted handle whose whole-container write is the shared one.
class Recorder final : public iobase::testing::ScriptedHandle {
 public:
  // The call has to be qualified: inside the class the plain name finds this member, which hides
  // the free function.
  Status write_container(Batches reader, const RecordOptions& options) override {
    return iomedia::write_container(*this, std::move(reader), options);
  }
};
using Write = std::function<Status(Recorder&, Batches, const RecordOptions&)>;

// The form is a template argument, so it can't be picked at run time. Wrapping each instance in
// the same function type lets the tables below hold them side by side.
template <OverwriteForm Form>
Write form() {
  return [](Recorder& h, Batches source, const RecordOptions& options) {
    return overwrite_reader<Form>(h, std::move(source), options);
  };
}

TEST(OverwriteRoutingTest, EachFormAsksTheRoleOnlyWhereItDecides) {
  const struct {
    const char* what;
    Write write;
    IOKind role;
    int queries;          // role queries; -1 where the table search of the tree branch asks too
    const char* outcome;  // "leaf", or a text of the refusal
  } cases[] = {
      {"resolving, a file", form<OverwriteForm::Resolving>(), IOKind::File, 1, "leaf"},
      {"resolving, unknown", form<OverwriteForm::Resolving>(), IOKind::Unknown, 1, "leaf"},
      {"resolving, a folder", form<OverwriteForm::Resolving>(), IOKind::Directory, -1, kTree},
      {"resolving, a table", form<OverwriteForm::Resolving>(), IOKind::Table, -1, kTree},
      // Whatever the role says, the folder form takes the tree branch.
      {"folder", form<OverwriteForm::Folder>(), IOKind::File, -1, kTree},
      {"leaf", form<OverwriteForm::Leaf>(), IOKind::Directory, 0, "leaf"},
      {"checked leaf, a file", form<OverwriteForm::CheckedLeaf>(), IOKind::File, 1, "leaf"},
      {"checked leaf, unknown", form<OverwriteForm::CheckedLeaf>(), IOKind::Unknown, 1, "leaf"},
      {"checked leaf, a folder", form<OverwriteForm::CheckedLeaf>(), IOKind::Directory, 1,
       R"(expected a container to resolve "." against, got file:///data/x)"},
  };
  for (const auto& c : cases) {
    // A new recorder for each case starts the counters afresh and leaves no stored rows of the
    // case before.
    Recorder h;
    h.kinds = {c.role};
    const Status written = c.write(h, one_batch_reader(batch()), ipc());
    // Checked before stored_a reads the handle, so role queries made by that reading can't slip
    // into the count.
    if (c.queries >= 0) EXPECT_EQ(h.kind_queries, c.queries) << c.what;
    // The string_view compares the characters; comparing the two const char pointers would compare
    // addresses.
    if (std::string_view(c.outcome) == "leaf") {
      EXPECT_EQ(text(written), "ok") << c.what;
      EXPECT_EQ(stored_a(h), "1,2,3") << c.what;
    } else {
      EXPECT_NE(text(written).find(c.outcome), std::string::npos) << c.what << ": " << text(written);
      // A refusal has to come before any byte of the handle is read or written, not just leave the
      // same content.
      EXPECT_EQ(h.pwrites, 0) << c.what;
      EXPECT_EQ(h.preads, 0) << c.what;
    }
  }
}

TEST(OverwriteRoutingTest, OptionChecksRunBeforeTheHandleIsAskedAnything) {
  RecordOptions keyed_options = keyed(ipc());
  RecordOptions zero = ipc();
  // Zero can't cut rows into groups, so it has to be refused as a value and not taken to mean "no
  // splitting".
  zero.commit_row_size = 0;
  const struct {
    const RecordOptions* options;
    const char* refusal;
  } refusals[] = {
      {&keyed_options, "$.merge_by: write mode overwrite does not accept merge_by"},
      {&zero, "$.commit_row_size: expected commit_row_size to be a non-zero row count, got 0"},
  };
  const Write forms[] = {form<OverwriteForm::Resolving>(), form<OverwriteForm::Folder>(),
                         form<OverwriteForm::Leaf>(), form<OverwriteForm::CheckedLeaf>()};
  for (const auto& r : refusals) {
    for (const Write& write : forms) {
      Recorder h;
      h.bytes = "stored";
      // A directory role makes the order visible: the checked leaf would refuse it with another
      // text, and the tree branch would go looking for a leaf to stage. Only the option's own
      // refusal is accepted below.
      h.kinds = {IOKind::Directory};
      auto source = std::make_shared<FailingReader>(1);
      // Watches the source without owning it. The test's own reference is moved into the call, so
      // an expired pointer afterwards means the refused write kept none.
      const std::weak_ptr<arrow::RecordBatchReader> released = source;
      const Status written = write(h, std::move(source), *r.options);
      EXPECT_NE(text(written).find(r.refusal), std::string::npos) << text(written);
      EXPECT_TRUE(released.expired()) << r.refusal;
      EXPECT_EQ(h.kind_queries + h.preads + h.pwrites, 0) << r.refusal;
      EXPECT_EQ(h.bytes, "stored");
    }
  }
}

// The storage one case's handle lives on for the test's length.
struct Site {
  Scratch dir;
  std::shared_ptr<tessmar::fs::MemoryFileSystem> memory = std::make_shared<tessmar::fs::MemoryFileSystem>();
  std::shared_ptr<zip::ZipArchive> archive = std::make_shared<zip::ZipArchive>(IOBase(holder::Buffer()));

  // Each of the three stores gets a "folder", so the cases naming a folder find one and those
  // naming nothing don't. EXPECT is used because ASSERT returns from the function, which a
  // constructor can't do.
  Site() {
    std::filesystem::create_directories(dir / "folder");
    EXPECT_EQ(text(memory->create_dir("root/folder", true)), "ok");
    EXPECT_TRUE(archive->ensure_folder("folder").ok());
  }
  IOBase local_folder() {
    return IOBase(std::make_unique<local::LocalFolder>(*Url::from_path((dir / "folder/").string())));
  }
  IOBase local_path(const std::string& name) {
    // The name is appended as text, so the closing slash of "out/" and the star of "*.arrows"
    // reach from_path as written.
    return IOBase(local::LocalPath::from_url(*Url::from_path((dir / "").string() + name)).value());
  }
  // Bindings share the site's one memory file system, so a handle made here sees the folders the
  // constructor or a test created in it.
  tessmar::fs::FsBinding bind(const std::string& path, std::optional<std::string> uri = std::nullopt) {
    return tessmar::fs::FsBinding::make(memory, path, std::move(uri)).value();
  }
};

using Make = std::function<IOBase(Site&)>;

TEST(OverwriteRoutingTest, EveryKindBindsItsFormForReadersAndBatches) {
  const struct {
    const char* kind;
    // A function and not a ready handle, because the storage it needs is the Site made anew inside
    // the loop.
    Make make;
    // True where the rows must end in the handle itself. For a path it depends on what is there:
    // "new.arrows" names nothing and becomes a leaf, "folder" exists and is no leaf, and "out/"
    // does not exist yet but its slash makes it a folder. The buffering and coding wrappers follow
    // the handle they wrap.
    bool leaf;
  } cases[] = {
      {"Buffer", [](Site&) { return buffer(); }, true},
      {"LocalFolder", [](Site& s) { return s.local_folder(); }, false},
      {"LocalPath naming nothing", [](Site& s) { return s.local_path("new.arrows"); }, true},
      {"LocalPath naming a folder", [](Site& s) { return s.local_path("folder"); }, false},
      {"LocalPath ending in /", [](Site& s) { return s.local_path("out/"); }, false},
      {"LocalFile", [](Site& s) { return local(s.dir / "f.arrows"); }, true},
      {"FsFolder", [](Site& s) { return IOBase(std::make_unique<tessmar::fs::FsFolder>(s.bind("root/folder"))); },
       false},
      {"FsPath naming nothing", [](Site& s) { return IOBase(std::make_unique<tessmar::fs::FsPath>(s.bind("root/n"))); },
       true},
      {"FsPath naming a folder",
       [](Site& s) { return IOBase(std::make_unique<tessmar::fs::FsPath>(s.bind("root/folder"))); }, false},
      {"FsFile", [](Site& s) { return IOBase(std::make_unique<tessmar::fs::FsFile>(s.bind("root/f.arrows"))); },
       true},
      {"ZipFolder", [](Site& s) { return IOBase(std::make_unique<zip::ZipFolder>(s.archive, "folder")); }, false},
      {"ZipPath naming nothing",
       [](Site& s) { return IOBase(std::make_unique<zip::ZipPath>(zip::ZipPath::for_member(s.archive, "p.arrows"))); },
       true},
      {"ZipLeaf not in the archive",
       [](Site& s) { return IOBase(std::make_unique<zip::ZipLeaf>(s.archive, "m.arrows")); }, true},
      {"Buffered over a buffer", [](Site&) { return IOBase::buffered(buffer(), holder::BufferedOptions{}); }, true},
      {"Buffered over a folder", [](Site& s) { return IOBase::buffered(s.local_folder(), holder::BufferedOptions{}); },
       false},
      {"Coded identity over a folder",
       [](Site& s) { return IOBase::with_coding(s.local_folder(), ContentCoding::Identity, 6); }, false},
      {"Coded identity over a buffer", [](Site&) { return IOBase::with_coding(buffer(), ContentCoding::Identity, 6); },
       true},
      {"Coded gzip over a buffer", [](Site&) { return IOBase::with_coding(buffer(), ContentCoding::Gzip, 6); }, true},
      {"Coded gzip over a folder", [](Site& s) { return IOBase::with_coding(s.local_folder(), ContentCoding::Gzip, 6); },
       false},
      {"Media holding IPC over a buffer",
       [](Site&) { return IOBase(std::make_unique<Media>(Media::ipc(buffer(), ipc()))); }, true},
  };
  for (const auto& c : cases) {
    for (const bool one_batch : {false, true}) {
      // The reader and the batch run each need their own site: after the first write "new.arrows"
      // would exist and no longer be a path naming nothing. It is declared before the handle, so
      // it is destroyed after it.
      Site site;
      IOBase h = c.make(site);
      const Status written =
          one_batch ? h.overwrite_arrow_batch(batch(), ipc()) : h.overwrite_arrow_reader(one_batch_reader(batch()), ipc());
      const std::string what = std::string(c.kind) + (one_batch ? ", batch" : ", reader");
      EXPECT_EQ(text(written), "ok") << what;
      // A leaf holds one container; a folder holds the rows in leaves below it.
      EXPECT_EQ(h.is_container(), !c.leaf) << what;
      if (c.leaf) {
        // Read through the handle, so for the gzip case the rows must also survive being coded and
        // decoded.
        EXPECT_EQ(stored_a(h), "1,2,3") << what;
      } else {
        Result<Batches> rows = h.read_arrow_reader(ipc());
        // ASSERT and not EXPECT, since the next line takes the reader out of the result, which
        // holds none on failure.
        ASSERT_TRUE(rows.ok()) << what << ": " << rows.error().display();
        EXPECT_EQ((*rows)->ToTable().ValueOrDie()->num_rows(), 3) << what;
      }
    }
  }
  // A folder location is never written as a file of its name.
  Site site;
  // The site makes no "out", so the directory found below can only come from this write.
  IOBase out = site.local_path("out/");
  EXPECT_EQ(text(out.overwrite_arrow_reader(one_batch_reader(batch()), ipc())), "ok");
  EXPECT_TRUE(std::filesystem::is_directory(site.dir / "out"));
  // A glob takes the tree branch, which names no one folder to write into.
  IOBase pattern = site.local_path("*.arrows");
  EXPECT_NE(text(pattern.overwrite_arrow_reader(one_batch_reader(batch()), ipc())).find("got the glob pattern"),
            std::string::npos);
  // A star is a legal character in a POSIX file name, so a write that took the pattern literally
  // would succeed and leave this file.
  EXPECT_FALSE(std::filesystem::exists(site.dir / "*.arrows"));
}

TEST(OverwriteRoutingTest, AFileOverADirectoryRefusesWithItsLocationMasked) {
  Site site;
  // The test needs this directory to exist: without it the file handle would simply be written, as
  // "root/f.arrows" is in the table above. The parameter in its name is there to be masked: the
  // message below shows the semicolon as %3B and the value as %2A%2A%2A, three encoded asterisks.
  ASSERT_EQ(text(site.memory->create_dir("root/d;password=secret", true)), "ok");
  IOBase file(std::make_unique<tessmar::fs::FsFile>(site.bind("root/d;password=secret")));
  auto source = std::make_shared<FailingReader>(1);
  const std::weak_ptr<arrow::RecordBatchReader> released = source;
  const Status refused = file.overwrite_arrow_reader(std::move(source), ipc());
  // A refusal that comes from the handle's location, and not from the options, must let go of the
  // source as well.
  EXPECT_TRUE(released.expired());
  ASSERT_FALSE(refused.ok());
  // Null when the error is of another type, hence the ASSERT before its kind is read.
  const err::Io* io = refused.error().as<err::Io>();
  ASSERT_NE(io, nullptr) << refused.error().display();
  EXPECT_EQ(io->error.kind, IoKind::NotADirectory);
  EXPECT_EQ(iobase::testing::message(refused.error()),
            "expected a container to resolve . against, got the file memory://bound/root/d%3Bpassword=%2A%2A%2A");
}

TEST(OverwriteRoutingTest, TextRefusesOtherOptionsAndMediaForwards) {
  IOBase plain = IOBase(text_over(buffer("kept\n"), text::TextOptions()));
  auto source = std::make_shared<FailingReader>(1);
  const std::weak_ptr<arrow::RecordBatchReader> released = source;
  // The options are valid in themselves; it is the text handle that can't take another encoding,
  // and it must say so before touching its bytes.
  const Status refused = plain.overwrite_arrow_reader(std::move(source), RecordOptions::of_encoding(RecordEncoding::Avro));
  EXPECT_NE(text(refused).find("$.encoding: expected plain-text record options"), std::string::npos) << text(refused);
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(plain.read_bytes().value(), "kept\n");
  // The batch call has to refuse as the reader call does, here with a different foreign encoding,
  // and the text must again be as it was.
  EXPECT_FALSE(plain.overwrite_arrow_batch(batch(), ipc()).ok());
  EXPECT_EQ(plain.read_bytes().value(), "kept\n");

  // The medium's batch overwrite is its medium's: the same stored bytes as the reader's.
  IOBase by_batch(std::make_unique<Media>(Media::ipc(buffer(), ipc())));
  IOBase by_reader(std::make_unique<Media>(Media::ipc(buffer(), ipc())));
  ASSERT_EQ(text(by_batch.overwrite_arrow_batch(batch(), ipc())), "ok");
  ASSERT_EQ(text(by_reader.overwrite_arrow_reader(one_batch_reader(batch()), ipc())), "ok");
  // Comparing bytes is stricter than comparing rows: the same rows cut into batches differently
  // would pass the latter.
  EXPECT_EQ(by_batch.read_bytes().value(), by_reader.read_bytes().value());
}

TEST(OverwriteRoutingTest, LeafCommitsKeepWhatWasCommittedBeforeAFailure) {
  RecordOptions options = ipc();
  // Equal to the rows of one batch, so each batch the source hands over fills exactly one group.
  options.commit_row_size = 3;
  // Batches of three rows: two whole groups are committed before the source fails.
  IOBase leaf = buffer();
  // Puts 1,2,3 in the leaf first. The six values expected below are the two new batches alone; had
  // the first commit appended instead of replacing, there would be nine.
  ASSERT_EQ(text(leaf.overwrite_arrow_batch(batch(), ipc())), "ok");
  const Status failed = leaf.overwrite_arrow_reader(std::make_shared<FailingReader>(2), options);
  EXPECT_NE(text(failed).find("the third batch never came"), std::string::npos) << text(failed);
  EXPECT_EQ(stored_a(leaf), "1,2,3,1,2,3");
  // A failure before the first commit leaves the leaf as it was.
  const std::string before = leaf.read_bytes().value();
  // One batch brings three rows, one short of a group of four, so the source fails with nothing
  // committed.
  options.commit_row_size = 4;
  EXPECT_FALSE(leaf.overwrite_arrow_reader(std::make_shared<FailingReader>(1), options).ok());
  EXPECT_EQ(leaf.read_bytes().value(), before);
  // Groups cut across batches: 2 + 2 + 2 rows of three batches, one container.
  options.commit_row_size = 2;
  // Two batches of 1,2,3 are cut as 1,2 then 3,1 then 2,3: the middle group takes the last row of
  // one batch and the first of the next. The rows must come back in source order.
  const auto three = arrow::RecordBatchReader::Make({batch(), batch()}, batch_schema()).ValueOrDie();
  ASSERT_EQ(text(leaf.overwrite_arrow_reader(three, options)), "ok");
  EXPECT_EQ(stored_a(leaf), "1,2,3,1,2,3");
}

TEST(OverwriteRoutingTest, TheBatchAdapterMovesTheBatchAndSharesItsSchema) {
  const std::shared_ptr<arrow::RecordBatch> one = batch();
  // The address of the column's data, compared after the trip through the adapter to show that the
  // values were not copied. It stays valid because "one" keeps the batch alive.
  const arrow::ArrayData* column = one->column_data(0).get();
  const Batches adapter = one_batch_reader(one);
  EXPECT_EQ(adapter->schema().get(), one->schema().get());
  std::shared_ptr<arrow::RecordBatch> got;
  ASSERT_TRUE(adapter->ReadNext(&got).ok());
  EXPECT_EQ(got.get(), one.get());
  EXPECT_EQ(got->column_data(0).get(), column);
  // A reader signals its end with an OK status and a null batch. "got" still holds the first batch
  // here, so the adapter has to clear it and can't just leave it alone.
  ASSERT_TRUE(adapter->ReadNext(&got).ok());
  EXPECT_EQ(got, nullptr);
}

// ---- a crash during a split overwrite leaves the last commit or the next ------

iobase::WriteMoment stop_at = iobase::WriteMoment::Replaced;
// The hook is handed only the moment, so where to stop is kept in these two globals. They are set
// in the child process of each case, and the parent's values don't change.
int stop_count = 1;

void stop_here(iobase::WriteMoment moment) {
  // The count drops only when the moment matches, so with 2 the first match passes and the second
  // ends the process. _exit runs no destructors and no exit handlers, so nothing gets to tidy up
  // the half-done write, as in a crash.
  if (moment == stop_at && --stop_count == 0) ::_exit(42);
}

TEST(OverwriteRoutingDeathTest, ACrashDuringASplitOverwriteLeavesTheLastCommitOrTheNext) {
  using iobase::WriteMoment;
  // Five rows in commits of two over a file of three: each whole write stages
  // its bytes beside the file, each later commit reads the stored rows back.
  const struct {
    WriteMoment moment;
    // Counted over the whole split write. By the expected rows, the first commit reports only
    // NewBytesStaged; the other moments first come with the second commit, which is why Replaced
    // number 1 already leaves four rows.
    int nth;
    // The commits hold 2, 2 and 1 rows, so the file goes from 7,8,9 to 1,2 to 1,2,3,4 to
    // 1,2,3,4,5. A stop before a replacement leaves the state on its left, a stop after it the one
    // on its right.
    const char* rows;
  } cases[] = {
      {WriteMoment::NewBytesStaged, 1, "7,8,9"},      {WriteMoment::NewBytesStaged, 2, "1,2"},
      {WriteMoment::StoredRowsOpened, 1, "1,2"},      {WriteMoment::Encoding, 1, "1,2"},
      {WriteMoment::Replaced, 1, "1,2,3,4"},          {WriteMoment::NewBytesStaged, 3, "1,2,3,4"},
      {WriteMoment::Replaced, 2, "1,2,3,4,5"},
  };
  // The batch states a row count of 0 and only carries the schema and the column. Callers build it
  // again with the true count, 3 or 5, before writing.
  const auto column = [](const char* values) {
    return arrow::RecordBatch::Make(arrow::schema({arrow::field("a", arrow::int64())}), 0,
                                    {ArrayFromJson(arrow::int64(), values)});
  };
  for (const RecordEncoding encoding : {RecordEncoding::Ipc, RecordEncoding::Parquet, RecordEncoding::Avro}) {
    RecordOptions options = RecordOptions::of_encoding(encoding);
    for (const auto& c : cases) {
      const std::string what = std::string(RecordOptions::encoding_format_name(encoding)) + ", moment " +
                               std::to_string(static_cast<int>(c.moment)) + " #" + std::to_string(c.nth);
      Scratch dir;
      const auto three = column("[7, 8, 9]");
      // Written in the parent before the hook is set, so the moments of this write don't count
      // towards nth.
      ASSERT_EQ(text(local(dir / "rows").overwrite_arrow_batch(
                    arrow::RecordBatch::Make(three->schema(), 3, three->columns()), options)),
                "ok");
      // The block runs in a child process, which may die while the parent goes on to look at the
      // file it left. If the moment never comes for the nth time, the block ends with code 0 and
      // the case fails, so a moment that is no longer reported can't pass unnoticed.
      EXPECT_EXIT(
          {
            stop_at = c.moment;
            stop_count = c.nth;
            iobase::set_write_moment_hook(&stop_here);
            RecordOptions split = options;
            split.commit_row_size = 2;
            const auto five = column("[1, 2, 3, 4, 5]");
            (void)local(dir / "rows").overwrite_arrow_batch(
                arrow::RecordBatch::Make(five->schema(), 5, five->columns()), split);
            ::_exit(0);
          },
          ::testing::ExitedWithCode(42), "")
          << what;
      // A new handle on the path, so what is read comes from the disk as a later process would
      // find it.
      const IOBase after = local(dir / "rows");
      Result<Batches> reader = after.read_arrow_reader(options);
      ASSERT_TRUE(reader.ok()) << what << ": " << reader.error().display();
      std::string got;
      for (;;) {
        std::shared_ptr<arrow::RecordBatch> batch;
        // A file cut off in the middle may open and fail only here, so each step of the reading is
        // asserted too.
        ASSERT_TRUE((*reader)->ReadNext(&batch).ok()) << what;
        if (batch == nullptr) break;
        const auto& a = static_cast<const arrow::Int64Array&>(*batch->column(0));
        for (int64_t i = 0; i < a.length(); ++i) got += (got.empty() ? "" : ",") + std::to_string(a.Value(i));
      }
      // The rows must match one whole commit exactly; a mix such as 1,2,3 would mean that part of
      // a commit became visible.
      EXPECT_EQ(got, c.rows) << what;
    }
  }
}

}  // namespace
}  // namespace tessmar::iomedia
