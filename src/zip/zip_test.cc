// Archives written by Python's zipfile (and by hand where a case needs bytes
// zipfile never writes) read through the archive code, and the archives it
// writes back checked by zipfile; all through src/zip/zip_peer.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "holder/buffer.h"
#include "holder/buffered.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"
#include "zip/archive.h"
#include "zip/format.h"
#include "zip/leaf.h"
#include "zip/path.h"

namespace tessmar::zip {
namespace zip_test {

namespace fs = std::filesystem;
using iobase::IOBase;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::string peer(const std::string& arguments) {
  return run(std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ZIP_PEER + "\" " + arguments);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The archives of the helper, made once per version of it under the build
// folder and shared by the test processes.
const fs::path& cases() {
  static const fs::path dir = [] {
    const fs::path root = fs::path(TESSMAR_ZIP_CASES) / std::to_string(std::hash<std::string>{}(file_bytes(TESSMAR_ZIP_PEER)));
    if (fs::is_directory(root)) return root;
    const fs::path fresh = root.string() + ".tmp" + std::to_string(::getpid());
    peer("make \"" + fresh.string() + "\"");
    std::error_code ignored;
    fs::rename(fresh, root, ignored);
    fs::remove_all(fresh, ignored);
    return root;
  }();
  return dir;
}

// Where this process writes archives for the helper to check.
struct Scratch {
  Scratch() : dir(fs::temp_directory_path() / ("tessmar_zip_" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

const fs::path& folder() {
  static const Scratch scratch;
  return scratch.dir;
}

std::string case_bytes(const std::string& name) {
  const std::string bytes = file_bytes(cases() / (name + ".zip"));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::shared_ptr<ZipArchive> over(const std::string& bytes) {
  return std::make_shared<ZipArchive>(IOBase(holder::Buffer(bytes)));
}

std::shared_ptr<ZipArchive> open_case(const std::string& name) { return over(case_bytes(name)); }

// zipfile's view of an archive: "name crc size" per member (a later
// duplicate wins), after its testzip line.
std::map<std::string, std::string> peer_view_of(const fs::path& path, std::string* testzip = nullptr) {
  std::istringstream lines(peer("check \"" + path.string() + "\""));
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("testzip ")) {
      if (testzip != nullptr) *testzip = line;
      continue;
    }
    // name flags crc size sha1; names here hold no spaces.
    std::istringstream fields(line);
    std::string name, flags, crc, size;
    fields >> name >> flags >> crc >> size;
    out[name] = "0x" + crc + " " + size;
  }
  return out;
}

std::map<std::string, std::string> peer_view(const std::string& bytes, std::string* testzip = nullptr) {
  static int serial = 0;
  const fs::path path = folder() / ("written_" + std::to_string(serial++) + ".zip");
  std::ofstream(path, std::ios::binary) << bytes;
  return peer_view_of(path, testzip);
}

// Our view: every member decoded whole.
std::map<std::string, std::string> our_view(const std::shared_ptr<ZipArchive>& archive) {
  std::map<std::string, std::string> out;
  std::vector<std::string> keys;
  {
    auto held = archive->lock();
    Result<ZipDirectory*> dir = archive->read_directory();
    EXPECT_TRUE(dir.ok()) << dir.error().display();
    if (!dir.ok()) return out;
    for (const auto& [key, entry] : (*dir)->members) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    Result<std::string> bytes = ZipMember::decode(archive, key);
    EXPECT_TRUE(bytes.ok()) << key << ": " << bytes.error().display();
    if (bytes.ok()) out[key] = hex32(crc32(*bytes)) + " " + std::to_string(bytes->size());
  }
  return out;
}

ZipEntry entry(const std::shared_ptr<ZipArchive>& archive, const std::string& key) {
  Result<std::optional<ZipEntry>> found = archive->find_member_locked(key);
  EXPECT_TRUE(found.ok() && found->has_value()) << key;
  return found.ok() && found->has_value() ? **found : ZipEntry{};
}

std::string text(const Error& error) {
  if (const auto* codec = error.as<err::Codec>()) return "codec " + codec->reason;
  if (const auto* parse = error.as<err::Parse>()) return "parse " + parse->reason;
  if (const auto* unsupported = error.as<err::Unsupported>()) {
    return "unsupported " + std::string(unsupported->operation.view()) + " | " + unsupported->filesystem;
  }
  if (const auto* io = error.as<err::Io>()) return "io " + io->error.display();
  return error.display();
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += piece;
  return out;
}

std::string storage_bytes(const std::shared_ptr<ZipArchive>& archive) {
  Result<std::string> bytes = archive->storage().read_bytes();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

TEST(ZipPeers, EveryArchiveOfZipfileReadsAsZipfileReadsIt) {
  const char* cases[] = {"stored",   "deflated",   "empty",      "folders",     "prepended",
                         "comment",  "two_ends",   "trailing",   "cp437",       "utf8",
                         "unicode_path_bad", "force_zip64", "zip64_compressed_only", "many", "descriptors",
                         "duplicates", "three",    "zstd",       "checkpoints_deflate", "checkpoints_zstd"};
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    const std::string bytes = case_bytes(name);
    EXPECT_EQ(our_view(over(bytes)), peer_view(bytes));
  }
}

TEST(ZipPeers, DirectoryFieldsOfTheSpecialCases) {
  auto stored = open_case("stored");
  ASSERT_TRUE(stored->open().ok());
  EXPECT_EQ(stored->read_requests(), 2u);  // the size and one tail read
  EXPECT_EQ(entry(stored, "a.txt").local_header_offset, 0u);
  EXPECT_EQ(entry(open_case("prepended"), "a.txt").local_header_offset, 100u);

  auto comment = open_case("comment");
  {
    auto held = comment->lock();
    EXPECT_EQ((*comment->read_directory())->comment, std::string(65535, 'c'));
  }
  const ZipEntry cp = entry(open_case("cp437"), "caf\xc3\xa9.txt");
  EXPECT_EQ(cp.raw_name, std::string("caf\x82.txt"));
  const ZipEntry unicode = entry(open_case("unicode_path"), "\xc3\xbcnicode.txt");
  EXPECT_EQ(unicode.raw_name, std::string("plain.txt"));
  EXPECT_TRUE(unicode.unicode_path);
  EXPECT_FALSE(open_case("unicode_path_bad")->find_member_locked("plain.txt")->value().raw_name.has_value());
  EXPECT_EQ(entry(open_case("descriptors"), "one.txt").flags & kFlagDescriptor, kFlagDescriptor);
  EXPECT_EQ(entry(open_case("duplicates"), "dup.txt").crc, crc32("two"));
  EXPECT_EQ(entry(open_case("zip64_compressed_only"), "c64.txt").compressed_size, 24u);
  EXPECT_EQ(entry(open_case("folders"), "dir/").uncompressed_size, 0u);
}

TEST(ZipPeers, RecordCountsKeysAndLocalHeadersAsStored) {
  using C = std::vector<ZipChild>;
  // More records counted than stored: the walk stops at the end; fewer: only those.
  EXPECT_EQ(open_case("count_more")->list_children("", false, true).value(), (C{{"a.txt", false}, {"b.txt", false}}));
  EXPECT_EQ(open_case("count_fewer")->list_children("", false, true).value(), (C{{"a.txt", false}}));
  // a/b and a//./b are one member, the later one.
  auto same = open_case("same_key");
  EXPECT_EQ(same->list_children("", true, true).value(), (C{{"a", true}, {"a/b", false}}));
  EXPECT_EQ(ZipMember::decode(same, "a/b").value(), "later");
  // The local header's own extra length places the data.
  EXPECT_EQ(ZipMember::decode(open_case("local_extra"), "x.txt").value(), "placed by the local header");
}

TEST(ZipReads, ReadersOfOneArchiveInterleave) {
  auto archive = open_case("three");
  const std::map<std::string, std::string> want = our_view(archive);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const auto& [key, view] : want) {
          Result<std::string> bytes = ZipMember::decode(archive, key);
          if (!bytes.ok() || hex32(crc32(*bytes)) + " " + std::to_string(bytes->size()) != view) ++wrong;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZipHostile, RefusalsNameWhatTheyMet) {
  struct Case {
    const char* archive;
    const char* member;  // null: the load
    std::string want;
  };
  const std::string past_64k = "codec expected an end of central directory record in the archive's last 64 KiB";
  const Case cases[] = {
      {"ten_bytes", nullptr, "codec expected at least 22 bytes of zip archive, got 10"},
      {"zeros", nullptr, past_64k},
      {"comment_past_end", nullptr, past_64k},
      {"split", nullptr,
       "unsupported reading a zip archive whose directory is split across volumes | 3 of 4 records on this volume"},
      {"locator_volume", nullptr, "unsupported reading a zip archive split across volumes | volume 1 of a directory on volume 0"},
      {"offset_overflow", nullptr, "codec the central directory extends past the address space"},
      {"directory_outside", nullptr, "codec a recorded offset of 36 does not lie in the archive"},
      {"evil", nullptr, "parse expected a path inside the archive, got ../evil under "},
      {"truncated_extra", nullptr, "codec expected 10 more bytes of the record, got 3"},
      {"overlap_same_offset", nullptr, "codec expected the member a.txt to end before byte 0, got an end at byte 34"},
      {"overlap_next_header", nullptr, "codec expected the member a.txt to end before byte 39, got an end at byte 70"},
      {"overlap_directory", nullptr, "codec expected the member a.txt to end before byte 39, got an end at byte 230"},
      {"overlap_local_extra", "a.txt", "codec expected the member a.txt to end before byte 47, got an end at byte 59"},
      {"method12", "b.txt", "unsupported decoding a zip member | compression method 12"},
      {"crc_stored", "s.txt",
       "codec expected the member s.txt to hash to 0x00001234, got " + hex32(crc32("stored bytes"))},
      {"crc_deflate", "f.txt",
       "io invalid zip data at byte 0: expected the member f.txt to hash to 0x00001234, got " +
           hex32(crc32(repeat("deflated bytes ", 10)))},
      {"lying_size", "l.txt", "codec expected the member l.txt to decode to 4 bytes, got more"},
      {"above_cap", "big.bin", "codec expected at most 1073741824 decoded bytes for the member big.bin, got a declared 1073741825"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    auto archive = open_case(c.archive);
    if (c.member == nullptr) {
      Status loaded = archive->open();
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(text(loaded.error()), c.want);
      // A refused load installs nothing: the next use reads again, and fails alike.
      Result<std::vector<ZipChild>> listed = archive->list_children("", true, true);
      ASSERT_FALSE(listed.ok());
      EXPECT_EQ(text(listed.error()), c.want);
    } else {
      Result<std::string> read = ZipMember::decode(archive, c.member);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(text(read.error()), c.want);
    }
  }
}

TEST(ZipHostile, ExpansionAndEncryptionAreRefusedBeforeAnyDecoding) {
  auto ratio = open_case("deflate_ratio");
  const ZipEntry r = entry(ratio, "r.bin");
  EXPECT_EQ(text(ZipMember::decode(ratio, "r.bin").error()),
            "codec expected at most " + std::to_string(1032 * r.compressed_size + 1024) +
                " decoded bytes for the member r.bin, got a declared " + std::to_string(r.uncompressed_size));
  // The cap is for whole reads into memory: a stream reads the member to its end.
  auto cap = open_case("above_cap");
  Result<iobase::ByteStream> stream = ZipMember::stream(cap, "big.bin", 0, 1 << 20);
  ASSERT_TRUE(stream.ok());
  Result<std::optional<std::string>> batch = stream->next_batch();
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(**batch, std::string(4096, '\0'));
  EXPECT_FALSE(stream->next_batch()->has_value());

  auto encrypted = open_case("encrypted");
  Result<std::string> read = ZipMember::decode(encrypted, "e.txt");
  ASSERT_FALSE(read.ok());
  const auto* refusal = read.error().as<err::Unsupported>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->operation.view(), "reading an encrypted zip member");
  EXPECT_TRUE(refusal->filesystem.ends_with("#e.txt")) << refusal->filesystem;
  char byte;
  EXPECT_FALSE(ZipMember::pread(encrypted, "e.txt", 2, std::span<char>(&byte, 1)).ok());
}

TEST(ZipHostile, TheSizeLookupDecidesWhatIsStored) {
  auto failing = std::make_unique<iobase::testing::ScriptedHandle>();
  failing->size_error = Error(err::Io{IoError::with_message(IoKind::PermissionDenied, "denied")});
  ZipArchive refused(std::move(failing));
  ASSERT_FALSE(refused.open().ok());
  EXPECT_EQ(text(refused.open().error()), "io denied");

  auto missing = std::make_unique<iobase::testing::ScriptedHandle>();
  missing->size_error = Error(err::Io{IoError::with_message(IoKind::NotFound, "gone")});
  ZipArchive fresh(std::move(missing));
  EXPECT_TRUE(fresh.list_children("", true, true).value().empty());
  EXPECT_TRUE(over("")->list_children("", true, true).value().empty());
}

TEST(ZipReads, PositionalReadsStartAtCheckpoints) {
  std::string data;
  for (int k = 0; k < 5000; ++k) data.push_back(static_cast<char>((k * 7 + k / 251) & 0xFF));
  for (const char* name : {"checkpoints_deflate", "checkpoints_zstd"}) {
    SCOPED_TRACE(name);
    std::string bytes = case_bytes(name);
    // Spoil the first piece: only reads that start at a checkpoint can succeed.
    const ZipEntry e = entry(over(bytes), "c.bin");
    const std::size_t data_start = 30 + 5;
    bytes[data_start + 20] ^= 0x55;
    bytes[data_start + 21] ^= 0x55;
    auto archive = over(bytes);
    for (std::uint64_t offset : {3000, 2999, 4500}) {
      std::string got(700, '\0');
      Result<std::size_t> n = ZipMember::pread(archive, "c.bin", offset, got);
      ASSERT_TRUE(n.ok()) << offset << ": " << n.error().display();
      got.resize(*n);
      EXPECT_EQ(got, data.substr(offset, 700)) << offset;
    }
    char past[4];
    EXPECT_EQ(ZipMember::pread(archive, "c.bin", 6000, past).value(), 0u);
    std::string front(100, '\0');
    Result<std::size_t> spoiled = ZipMember::pread(archive, "c.bin", 0, front);
    EXPECT_TRUE(!spoiled.ok() || front != data.substr(0, 100));
    // The data start and the checked table are kept: a second read asks for
    // its compressed bytes only.
    const std::uint64_t before = archive->read_requests();
    std::string again(10, '\0');
    ASSERT_TRUE(ZipMember::pread(archive, "c.bin", 3000, again).ok());
    EXPECT_EQ(again, data.substr(3000, 10));
    EXPECT_EQ(archive->read_requests() - before, 1u);
    EXPECT_NE(entry(archive, "c.bin").checkpoints, nullptr);
    (void)e;
  }
}

TEST(ZipReads, ACheckpointTheBytesDenyIsDroppedOnFirstUse) {
  std::string data;
  for (int k = 0; k < 5000; ++k) data.push_back(static_cast<char>((k * 7 + k / 251) & 0xFF));
  for (const char* name : {"checkpoint_off_marker", "checkpoint_at_2"}) {
    SCOPED_TRACE(name);
    auto archive = open_case(name);
    EXPECT_NE(entry(archive, "c.bin").checkpoints, nullptr);
    std::string got(10, '\0');
    ASSERT_TRUE(ZipMember::pread(archive, "c.bin", 3000, got).ok());
    EXPECT_EQ(got, data.substr(3000, 10));
    EXPECT_EQ(entry(archive, "c.bin").checkpoints, nullptr);
    const std::uint64_t before = archive->read_requests();
    ASSERT_TRUE(ZipMember::pread(archive, "c.bin", 3000, got).ok());
    EXPECT_EQ(got, data.substr(3000, 10));
    // No window check the second time: lookup-free range reads only.
    EXPECT_EQ(archive->read_requests() - before, 1u);
  }
}

TEST(ZipReads, StoredMembersAndTheLeafCache) {
  auto archive = open_case("stored");
  std::string got(10, '\0');
  got.resize(ZipMember::pread(archive, "a.txt", 10, got).value());
  EXPECT_EQ(got, "hive");
  EXPECT_EQ(ZipMember::pread(archive, "a.txt", 99, got).value(), 0u);

  ZipLeaf leaf(archive, "a.txt");
  EXPECT_EQ(leaf.size(), 14u);
  EXPECT_FALSE(leaf.opened());
  EXPECT_EQ(*leaf.decoded_bytes().value(), "hello, archive");
  EXPECT_TRUE(leaf.opened());
  EXPECT_EQ(leaf.origin(), MemberOrigin::Present);
  const std::uint64_t before = archive->read_requests();
  EXPECT_EQ(*leaf.decoded_bytes().value(), "hello, archive");
  EXPECT_EQ(leaf.read_range_bytes(7, 100).value(), "archive");
  EXPECT_EQ(archive->read_requests(), before);

  // Closing drops the directory; the next use loads it again.
  ASSERT_TRUE(archive->close().ok());
  EXPECT_FALSE(archive->directory_loaded());
  EXPECT_EQ(ZipMember::decode(archive, "a.txt").value(), "hello, archive");
  EXPECT_TRUE(archive->directory_loaded());

  ZipLeaf nothing(archive, "none.txt");
  EXPECT_EQ(*nothing.decoded_bytes().value(), "");
  EXPECT_EQ(nothing.origin(), MemberOrigin::Absent);
  EXPECT_EQ(ZipLeaf(over("garbage that is no archive"), "x").size(), 0u);
  EXPECT_FALSE(ZipLeaf(over("garbage that is no archive"), "x").try_size().ok());
}

TEST(ZipReads, EveryStorageKindHoldsAnArchive) {
  const std::string bytes = case_bytes("deflated");
  const std::string text = repeat("the quick brown fox jumps over the lazy dog\n", 40);
  auto buffered = std::make_shared<ZipArchive>(IOBase::buffered(IOBase(holder::Buffer(bytes)), holder::BufferedOptions{}));
  EXPECT_EQ(ZipMember::decode(buffered, "d.txt").value(), text);

  // A stored member of another archive, read through its member handle.
  auto outer = open_case("nested");
  auto inner = std::make_shared<ZipArchive>(IOBase(std::make_unique<ZipLeaf>(outer, "in/inner.zip")));
  EXPECT_EQ(ZipMember::decode(inner, "inner.txt").value(), "from inside");
  EXPECT_EQ(ZipArchive::member_uri(inner->location(), "inner.txt").text(),
            outer->location().text() + "#in/inner.zip//inner.txt");
  Result<iobase::ByteStream> stream = ZipMember::stream(inner, "inner.txt", 5, 3);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(**stream->next_batch(), "ins");
}

TEST(ZipTree, ListingsAndTheirHandles) {
  using C = std::vector<ZipChild>;
  auto listing = open_case("listing");
  EXPECT_EQ(listing->list_children("", false, false).value(), (C{{"a", true}, {"d.txt", false}}));
  EXPECT_EQ(listing->list_children("", true, true).value(),
            (C{{".git", true}, {".git/x", false}, {"a", true}, {"a/b", true}, {"a/b/c.txt", false}, {"d.txt", false}}));
  EXPECT_EQ(listing->list_children("a", true, false).value(), (C{{"a/b", true}, {"a/b/c.txt", false}}));
  EXPECT_EQ(open_case("deep_folder")->list_children("", true, false).value(), (C{{"a", true}, {"a/b/c", true}}));
  EXPECT_EQ(open_case("file_and_folder")->list_children("", false, false).value(), (C{{"a", true}}));
  EXPECT_TRUE(listing->is_folder("a/b").value());
  EXPECT_FALSE(listing->is_folder("d.txt").value());
  EXPECT_TRUE(over("not an archive")->is_folder("").value());

  ZipChildren handles = children(listing, "", false, false);
  EXPECT_EQ(handles.remaining(), 2u);
  IOBase folder = std::move(*handles.next()).value();
  IOBase leaf = std::move(*handles.next()).value();
  EXPECT_FALSE(handles.next().has_value());
  EXPECT_EQ(folder.handle_kind(), iobase::HandleKind::ZipFolder);
  EXPECT_EQ(leaf.handle_kind(), iobase::HandleKind::ZipLeaf);
  EXPECT_EQ(folder.kind(), IOKind::Directory);
  EXPECT_EQ(leaf.url()->text(), listing->location().text() + "#d.txt");
  EXPECT_EQ(leaf.read_bytes().value(), "x");

  ZipPath path = ZipPath::for_member(listing, "a/b");
  EXPECT_EQ(path.kind(), IOKind::Directory);
  EXPECT_EQ(ZipPath::for_member(listing, "d.txt").kind(), IOKind::File);
  EXPECT_EQ(ZipPath::for_member(listing, "nope").kind(), IOKind::Unknown);
  EXPECT_EQ(ZipPath::for_member(listing, "a/*.txt").kind(), IOKind::Directory);

  ZipChildren failed = children(over("not an archive"), "", false, false);
  EXPECT_EQ(failed.remaining(), 1u);
  EXPECT_FALSE(failed.next()->ok());
  EXPECT_FALSE(failed.next().has_value());
}

TEST(ZipTree, MemberLocations) {
  struct Case {
    const char* location;
    const char* member;
    const char* want;
  };
  const Case cases[] = {
      {"file:///tmp/a.zip", "data/x.csv", "file:///tmp/a.zip#data/x.csv"},
      {"file:///tmp/a.zip#data", "x.csv", "file:///tmp/a.zip#data//x.csv"},
      {"file:///tmp/a.zip", "dir/", "file:///tmp/a.zip#dir"},
      {"file:///tmp/a.zip", "", "file:///tmp/a.zip"},
      {"file:///tmp/a.zip#%zz", "x", "file:///tmp/a.zip#%zz"},
  };
  for (const Case& c : cases) {
    Result<Url> location = Url::parse(c.location);
    if (!location.ok()) continue;  // a fragment the parser refuses cannot reach here
    EXPECT_EQ(ZipArchive::member_uri(*location, c.member).text(), c.want) << c.location;
  }
  const std::string shown = ZipArchive::member_display(Url::parse("s3://user:secret@bucket/a.zip").value(), "x");
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("#x")) << shown;
}

TEST(ZipTree, RemovalRefusesAFolderWithChildren) {
  auto listing = open_case("listing");
  const Url location = listing->location();
  Status refused = listing->remove_path(location, "a");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().as<err::Io>()->error.kind, IoKind::DirectoryNotEmpty);
  EXPECT_FALSE(listing->unlink_member("nothing/here").value());
  EXPECT_FALSE(listing->unlink_member("../x").ok());
  const std::uint64_t reads = listing->read_requests(), writes = listing->write_requests();
  ASSERT_TRUE(listing->flush().ok());
  EXPECT_EQ(listing->read_requests(), reads);
  EXPECT_EQ(listing->write_requests(), writes);
  ASSERT_TRUE(listing->remove_path(location, "").ok());
  EXPECT_EQ(storage_bytes(listing), "");
}

TEST(ZipWriteBack, CompactionKeepsWhatRemainsReadable) {
  struct Case {
    const char* archive;
    const char* removed;
    std::uint64_t leading;
    bool same_names = true;  // zipfile does not read Unicode path blocks
  };
  for (const Case& c : {Case{"three", "first.txt", 0}, Case{"three_prepended", "first.txt", 100},
                        Case{"descriptors", "one.txt", 0}, Case{"three", "third.txt", 0},
                        Case{"unicode_path_two", "other.txt", 0, false}, Case{"cp437", "none", 0}}) {
    SCOPED_TRACE(std::string(c.archive) + " without " + c.removed);
    const std::string before = case_bytes(c.archive);
    auto archive = over(before);
    std::map<std::string, std::string> expected = our_view(archive);
    expected.erase(c.removed);
    EXPECT_EQ(archive->unlink_member(c.removed).value(), std::string_view(c.removed) != "none");
    if (std::string_view(c.removed) == "none") {
      // Nothing removed: mark the directory changed by hand, so the stored
      // names are written again.
      auto held = archive->lock();
      (*archive->read_directory())->directory_changed = true;
    }
    ASSERT_TRUE(archive->flush().ok());
    const std::string after = storage_bytes(archive);
    EXPECT_EQ(after.substr(0, c.leading), before.substr(0, c.leading));
    std::string testzip;
    const std::map<std::string, std::string> peer_sees = peer_view(after, &testzip);
    if (c.same_names) {
      EXPECT_EQ(peer_sees, expected);
    }
    EXPECT_EQ(testzip, "testzip None");
    // A fresh load finds the members where the loaded directory says they
    // are, front to back from the leading bytes, without descriptor bits.
    auto reloaded = over(after);
    EXPECT_EQ(our_view(reloaded), expected);
    std::uint64_t lowest = UINT64_MAX;
    for (const auto& [key, _] : expected) {
      const ZipEntry was = entry(archive, key);
      const ZipEntry now = entry(reloaded, key);
      EXPECT_EQ(now.local_header_offset, was.local_header_offset);
      EXPECT_EQ(now.flags & kFlagDescriptor, 0);
      EXPECT_EQ(now.modified / 1000000000, was.modified / 1000000000);
      lowest = std::min(lowest, now.local_header_offset);
    }
    EXPECT_EQ(lowest, c.leading);
    // The end record closes the storage.
    EXPECT_EQ(after.substr(after.size() - 22, 4), std::string("PK\x05\x06", 4));
  }
}

// A storage whose k-th write lands half its bytes and fails, then recovers.
class FailingOnce final : public iobase::testing::ScriptedHandle {
 public:
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override {
    if (++writes == fail_at && data.size() > 1) {
      (void)ScriptedHandle::pwrite(offset, data.substr(0, data.size() / 2));
      return Error(err::Io{IoError::with_message(IoKind::BrokenPipe, "cut")});
    }
    return ScriptedHandle::pwrite(offset, data);
  }
  int writes = 0;
  int fail_at = 0;
};

TEST(ZipWriteBack, AFlushAfterAFailedOneResumesExactly) {
  const std::string before = case_bytes("three");
  const auto compacted = [&](int fail_at, bool& failed) {
    auto storage = std::make_unique<FailingOnce>();
    storage->bytes = before;
    storage->fail_at = fail_at;
    FailingOnce* seen = storage.get();
    auto archive = std::make_shared<ZipArchive>(std::move(storage));
    EXPECT_TRUE(archive->unlink_member("first.txt").value());
    failed = !archive->flush().ok();
    if (failed) {
      EXPECT_TRUE(archive->flush().ok());
    }
    return std::make_pair(seen->bytes, seen->writes);
  };
  bool failed = false;
  const auto [clean, writes] = compacted(0, failed);
  ASSERT_FALSE(failed);
  ASSERT_GE(writes, 3);
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE(k);
    const auto [bytes, _] = compacted(k, failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(bytes, clean);
  }
  EXPECT_EQ(peer_view(clean).size(), 2u);
}

// Bytes after a long run of zeros that takes no memory (a sparse prefix).
class SparseHandle final : public iobase::testing::ScriptedHandle {
 public:
  explicit SparseHandle(std::uint64_t prefix) : prefix_(prefix) {}
  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override {
    std::size_t n = 0;
    for (; n < buffer.size() && offset + n < size(); ++n) {
      buffer[n] = offset + n < prefix_ ? '\0' : bytes[offset + n - prefix_];
    }
    return n;
  }
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override {
    if (offset < prefix_) return Error(err::Io{IoError::with_message(IoKind::InvalidInput, "write in the prefix")});
    return ScriptedHandle::pwrite(offset - prefix_, data);
  }
  std::uint64_t size() const override { return prefix_ + bytes.size(); }
  Result<std::uint64_t> try_size() const override { return size(); }
  Status truncate(std::uint64_t size) override { return ScriptedHandle::truncate(size - prefix_); }

 private:
  std::uint64_t prefix_;
};

TEST(ZipWriteBack, MembersPastFourGibibytesGetZip64Offsets) {
  const std::uint64_t prefix = std::uint64_t{1} << 32;
  auto storage = std::make_unique<SparseHandle>(prefix);
  storage->bytes = case_bytes("three");
  SparseHandle* held = storage.get();
  auto archive = std::make_shared<ZipArchive>(std::move(storage));
  std::map<std::string, std::string> expected = our_view(archive);
  expected.erase("first.txt");
  ASSERT_TRUE(archive->unlink_member("first.txt").value());
  ASSERT_TRUE(archive->flush().ok());
  EXPECT_EQ(entry(archive, "second.txt").local_header_offset, prefix);

  auto reloaded_storage = std::make_unique<SparseHandle>(prefix);
  reloaded_storage->bytes = held->bytes;
  auto reloaded = std::make_shared<ZipArchive>(std::move(reloaded_storage));
  EXPECT_EQ(our_view(reloaded), expected);
  EXPECT_EQ(entry(reloaded, "second.txt").local_header_offset, prefix);

  const fs::path path = folder() / "sparse.zip";
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(prefix));
    out << held->bytes;
  }
  const std::map<std::string, std::string> peer_sees = peer_view_of(path);
  fs::remove(path);
  EXPECT_EQ(peer_sees, expected);
}

}  // namespace zip_test
}  // namespace tessmar::zip
