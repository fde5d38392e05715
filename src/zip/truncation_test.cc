// Truncation by storage kind, the operation an archive's write-back shrinks
// its storage with: folders only ever truncate to 0 (making sure they exist),
// files of a file system only to 0 or their own length, coded handles cut or
// pad their decoded bytes and encode them at the next flush. Then an archive
// kept inside a gzip coded handle, written back through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "coding/coded_handle.h"
#include "coding/coding_stream.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"
#include "local/local_folder.h"
#include "uri/uri.h"
#include "zip/archive.h"
#include "zip/leaf.h"

namespace tessmar::zip {
namespace {

using iobase::IOBase;
using iobase::testing::message;
namespace stdfs = std::filesystem;

// Puts success and failure into one string, so a table row can state either as its expected text.
std::string outcome(const Status& status) { return status.ok() ? "ok" : message(status.error()); }

// One file system in memory, shared by each binding made here, so a change through one handle
// shows up when at() looks through another.
struct MemoryStore {
  std::shared_ptr<fs::MemoryFileSystem> memory = std::make_shared<fs::MemoryFileSystem>();
  fs::FsBinding bind(const std::string& path) { return *fs::FsBinding::make(memory, path, std::nullopt); }
  // A failed assertion leaves just this function; the test that called it runs on with the failure
  // recorded.
  void put(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(fs::write_all(**memory->open_output_stream(path), bytes).ok());
  }
  // What is at the path: its bytes in brackets, "dir", or "none".
  std::string at(const std::string& path) {
    // The lookup is unwrapped unchecked: a path with nothing there is expected to come back as a
    // good result of another kind, which reads as "none".
    const fs::FileInfo info = *memory->get_file_info(path);
    if (info.kind == IOKind::Directory) return "dir";
    if (info.kind != IOKind::File) return "none";
    return "[" + *fs::FsFile(bind(path)).read_bytes() + "]";
  }
};

// The decoded bytes a coded handle's storage holds now, read afresh.
std::string stored_decoded(const coding::CodedHandle& coded) {
  // Decodes the stored bytes with a second handle, because the coded handle itself may answer from
  // decoded bytes it has not encoded yet. Failures come back as text, so they show up as a
  // mismatch in the comparison.
  Result<std::string> stored = coded.inner().read_bytes();
  if (!stored.ok()) return message(stored.error());
  coding::CodedHandle fresh(IOBase(holder::Buffer(*stored)), coded.coding(), 6);
  Result<std::string> decoded = fresh.read_bytes();
  return decoded.ok() ? "[" + *decoded + "]" : message(decoded.error());
}

TEST(StorageTruncation, EachKindByLength) {
  const stdfs::path scratch = stdfs::temp_directory_path() / ("tessmar-truncate-" + std::to_string(::getpid()));
  // The first row expects the directory to be missing, so anything left by an earlier process with
  // the same id has to go before the rows run.
  stdfs::remove_all(scratch);
  // Neither "x" nor "y" exists yet, which lets the truncation to 0 show that it makes the parents
  // too.
  const Url local_url = *Url::from_path((scratch / "x" / "y").string());
  local::LocalFolder local_folder(local_url);

  MemoryStore store;
  store.put("f", "abcdef");
  store.put("p", "abcdef");
  ASSERT_TRUE(store.memory->create_dir("d", false).ok());
  // The file handle and the path handle get a file each, since the rows for both end by emptying
  // it.
  fs::FsFile file(store.bind("f"));
  fs::FsPath path(store.bind("p"));
  // Not even the folder "q" exists, so the row for this path shows that truncating to 0 makes an
  // empty file there.
  fs::FsPath missing_path(store.bind("q/new"));
  fs::FsPath dir_path(store.bind("d"));
  fs::FsFolder folder(store.bind("g/h"));
  // Ends just before the length, so that a row can append the one it asked for.
  const std::string folder_refusal = "expected a truncation to 0 for the directory " + folder.uri().text() + ", got ";
  const std::string refused = R"(filesystem "memory" does not support non-zero truncation)";

  std::map<ContentCoding, std::unique_ptr<coding::CodedHandle>> coded;
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Zlib, ContentCoding::Zstd}) {
    // Each coding starts from the same six bytes, so the rows can cut, pad and empty one content.
    coded[coding] = std::make_unique<coding::CodedHandle>(
        IOBase(holder::Buffer(*coding::encode_all(coding, "abcdef", 6))), coding, 6);
  }
  auto& gzip = *coded[ContentCoding::Gzip];
  auto& zlib = *coded[ContentCoding::Zlib];
  auto& zstd = *coded[ContentCoding::Zstd];

  // A row refers to its handle and does not own it, so what one row does to a handle is there for
  // the next. The state function runs after the truncation and looks at the storage behind the
  // handle, or at the handle's own content.
  struct Case {
    const char* name;
    iobase::IOHandle& handle;
    std::uint64_t length;
    std::string expected;
    std::function<std::string()> state;
    std::string expected_state;
  };
  // The order of the rows matters. "fs file to 0" comes after the refusals that expect "abcdef" to
  // be untouched, and the last gzip row reads "abc" because an earlier row cut that handle to 3;
  // the refused length must leave the cut as it was.
  const Case cases[] = {
      {"local folder to 1, missing", local_folder, 1,
       "expected a truncation to 0 for the directory " + local_url.text() + ", got 1",
       [&] { return std::to_string(stdfs::exists(scratch)); }, "0"},
      {"local folder to 0 makes it and its parents", local_folder, 0, "ok",
       [&] { return std::to_string(stdfs::is_directory(scratch / "x" / "y")); }, "1"},
      {"local folder to 0 again", local_folder, 0, "ok",
       [&] { return std::to_string(stdfs::is_directory(scratch / "x" / "y")); }, "1"},
      {"fs folder to 1", folder, 1, folder_refusal + "1", [&] { return store.at("g/h"); }, "none"},
      {"fs folder to 0 makes it and its parents", folder, 0, "ok", [&] { return store.at("g") + store.at("g/h"); },
       "dirdir"},
      {"fs file to its length", file, 6, "ok", [&] { return store.at("f"); }, "[abcdef]"},
      {"fs file shorter", file, 3, refused, [&] { return store.at("f"); }, "[abcdef]"},
      {"fs file longer", file, 8, refused, [&] { return store.at("f"); }, "[abcdef]"},
      {"fs file to 0", file, 0, "ok", [&] { return store.at("f"); }, "[]"},
      {"fs path shorter", path, 2, refused, [&] { return store.at("p"); }, "[abcdef]"},
      {"fs path to 0", path, 0, "ok", [&] { return store.at("p"); }, "[]"},
      {"fs path to 0 where nothing is", missing_path, 0, "ok", [&] { return store.at("q/new"); }, "[]"},
      {"fs path on a directory", dir_path, 0, "expected a file to truncate, got the directory d",
       [&] { return store.at("d"); }, "dir"},
      // Nothing reaches the coded handle's storage before its flush.
      {"gzip shorter", gzip, 3, "ok", [&] { return stored_decoded(gzip); }, "[abcdef]"},
      {"zlib longer", zlib, 8, "ok", [&] { return stored_decoded(zlib); }, "[abcdef]"},
      {"zstd to 0", zstd, 0, "ok", [&] { return stored_decoded(zstd); }, "[abcdef]"},
      {"gzip past what memory holds", gzip, UINT64_MAX,
       "unable to hold 18446744073709551615 decoded bytes: memory allocation failed because the computed "
       "capacity exceeded the collection's maximum",
       [&] { return *gzip.read_bytes(); }, "abc"},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message, as the expectations share the same lines for all
    // rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.handle.truncate(c.length)), c.expected);
    EXPECT_EQ(c.state(), c.expected_state);
  }
  // The cut and the padding are encoded at the flush.
  const std::map<ContentCoding, std::string> flushed = {{ContentCoding::Gzip, "[abc]"},
                                                         {ContentCoding::Zlib, std::string("[abcdef\0\0]", 10)},
                                                         {ContentCoding::Zstd, "[]"}};
  // The zlib text is given with its length of 10, two brackets, six letters and two zero bytes, as
  // a plain literal would stop at the first zero. Gzip gives "abc", so the refused huge length did
  // not disturb the earlier cut.
  for (const auto& [coding, expected] : flushed) {
    ASSERT_TRUE(coded[coding]->flush().ok());
    EXPECT_EQ(stored_decoded(*coded[coding]), expected) << static_cast<int>(coding);
  }
  stdfs::remove_all(scratch);
}

// Every member of an archive, by name, through a fresh load.
std::map<std::string, std::string> members(const std::shared_ptr<ZipArchive>& archive) {
  // The names are copied while the lock is held, and the directory pointer stays inside the block,
  // so it is not used once the lock is released. The members are decoded afterwards from the
  // copied names.
  std::vector<std::string> keys;
  {
    auto held = archive->lock();
    Result<ZipDirectory*> dir = archive->read_directory();
    EXPECT_TRUE(dir.ok()) << dir.error().display();
    // The fatal assertions of the test library need a function that returns void, so the failure
    // is recorded above and the function leaves by hand with an empty map.
    if (!dir.ok()) return {};
    for (const auto& [key, entry] : (*dir)->members) keys.push_back(key);
  }
  std::map<std::string, std::string> out;
  // A member that fails to decode stays in the map under a marker text, so the comparison names it
  // instead of losing it.
  for (const std::string& key : keys) out[key] = ZipMember::decode(archive, key).value_or("(unreadable)");
  return out;
}

// The write-back shrinks the archive on the decoded bytes: the re-encoded
// storage ends exactly at the end record, with nothing of the old tail.
TEST(StorageTruncation, AnArchiveInsideAGzipHandleIsWrittenBack) {
  // Large beside the other members, so that removing it leaves a long tail which the write-back
  // has to cut off.
  const std::string big(200000, 'x');
  std::string plain;
  {
    // The archive starts on an empty buffer and lives in this block alone; just its finished
    // bytes, read back after the flush, go on to the gzip part.
    auto archive = std::make_shared<ZipArchive>(IOBase(holder::Buffer()));
    ASSERT_TRUE(ZipLeaf(archive, "big.txt").write_bytes(big).ok());
    ASSERT_TRUE(ZipLeaf(archive, "kept.txt").write_bytes("kept").ok());
    ASSERT_TRUE(ZipLeaf(archive, "last.bin").write_bytes(std::string(3000, '\x07')).ok());
    ASSERT_TRUE(archive->flush().ok());
    plain = *archive->storage().read_bytes();
  }
  auto gz = std::make_unique<coding::CodedHandle>(
      IOBase(holder::Buffer(*coding::encode_all(ContentCoding::Gzip, plain, 6))), ContentCoding::Gzip, 6);
  // Taken before the handle is moved into the archive, which owns it from then on; the pointer is
  // good as long as that archive lives.
  const coding::CodedHandle* coded = gz.get();
  auto archive = std::make_shared<ZipArchive>(IOBase(std::move(gz)));
  // Reads the directory through the gzip layer and confirms the starting point of three members
  // before anything is removed.
  EXPECT_EQ(members(archive).size(), 3u);
  ASSERT_TRUE(*archive->unlink_member("big.txt"));
  // The first flush writes the shrunken archive. The member added next is then written onto
  // storage that has already been cut once, so both steps are covered.
  ASSERT_TRUE(archive->flush().ok());
  ASSERT_TRUE(ZipLeaf(archive, "new.txt").write_bytes("added after").ok());
  ASSERT_TRUE(archive->flush().ok());

  const std::string stored = *coded->inner().read_bytes();
  // These two bytes open every gzip stream, so the storage is still encoded and was not
  // overwritten with plain archive bytes.
  EXPECT_EQ(stored.substr(0, 2), "\x1f\x8b");
  coding::CodedHandle reread(IOBase(holder::Buffer(stored)), ContentCoding::Gzip, 6);
  const std::string decoded = *reread.read_bytes();
  // The result must lack the 200000 bytes of the removed member. The 1000 bytes of slack leave
  // room for the new member's 11 bytes and its records.
  EXPECT_LT(decoded.size(), plain.size() - big.size() + 1000);
  // Guards the subtraction below, which would wrap round on a shorter text. A zip end record
  // without a comment is 22 bytes long and starts with "PK", 5, 6, so finding it exactly there
  // shows that nothing follows it.
  ASSERT_GE(decoded.size(), 22u);
  EXPECT_EQ(decoded.substr(decoded.size() - 22, 4), std::string("PK\x05\x06", 4));
  const std::map<std::string, std::string> expected = {
      {"kept.txt", "kept"}, {"last.bin", std::string(3000, '\x07')}, {"new.txt", "added after"}};
  // Opens the decoded bytes as a new archive, so the comparison rests on what was stored and not
  // on what the first archive remembers.
  EXPECT_EQ(members(std::make_shared<ZipArchive>(IOBase(holder::Buffer(decoded)))), expected);
}

}  // namespace
}  // namespace tessmar::zip
