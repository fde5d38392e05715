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
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "coding/coding_stream.h"
#include "holder/buffer.h"
#include "holder/buffered.h"
#include "holder/io_base.h"
#include "holder/scripted_handle.h"
#include "zip/archive.h"
#include "zip/format.h"
#include "zip/leaf.h"
#include "zip/mount.h"
#include "zip/path.h"

namespace tessmar::zip {
namespace zip_test {

namespace fs = std::filesystem;
using iobase::IOBase;

// The command goes through the shell, and its standard output is read to the end before the pipe
// is closed. A failed popen answers an empty string and leaves the status untouched, which is why
// cases() starts its own at -1 and not at 0. A command that ends badly is recorded as a test
// failure, yet the output gathered so far still comes back.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // The pipe is drained before pclose waits: a helper with more output than the pipe holds would
  // otherwise block on its write or be cut off. A read of 0 bytes ends the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int ended = ::pclose(pipe);
  if (status != nullptr) *status = ended;
  EXPECT_EQ(ended, 0) << command;
  return out;
}

// The interpreter and the script are quoted here, while the arguments are pasted in as shell text.
// A caller that passes a path must therefore put the quotes around it, as the callers below do.
std::string peer(const std::string& arguments, int* status = nullptr) {
  return run(std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ZIP_PEER + "\" " + arguments, status);
}

// A file that cannot be opened reads as an empty string with no error of its own, so callers that
// need the file check for emptiness, as case_bytes does.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The archives of the helper, made once per version of it under the build
// folder and shared by the test processes.
const fs::path& cases() {
  // The lambda runs once per process, at the first call, and later calls answer the stored path.
  static const fs::path dir = [] {
    // The folder is named by a hash of the helper script's bytes. An edited helper hashes to
    // another name, so its archives are made anew instead of stale ones being read.
    const fs::path root = fs::path(TESSMAR_ZIP_CASES) / std::to_string(std::hash<std::string>{}(file_bytes(TESSMAR_ZIP_PEER)));
    if (fs::is_directory(root)) return root;
    // The process id keeps two test processes that start together from writing into one folder.
    // Each builds its own set and then tries to rename it to the shared name.
    const fs::path fresh = root.string() + ".tmp" + std::to_string(::getpid());
    int status = -1;
    peer("make \"" + fresh.string() + "\"", &status);
    // The rename may lose to another process that finished first, since a directory cannot replace
    // a filled one. That error is ignored because the set already in place came from the same
    // helper bytes.
    std::error_code ignored;
    // Only a whole set is shared: one the helper failed to finish is dropped.
    if (status == 0) fs::rename(fresh, root, ignored);
    // After a rename that worked there is nothing left under this name and the call does nothing.
    // After a lost race or a failed helper it clears the leftover set.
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
    // The error code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process. The one Scratch is a static in folder(), so this runs at process
    // exit, after the tests have used their files.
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
  // The ASSERT macros of gtest return without a value and cannot stand in a function that returns
  // one. The helpers here record a failure with EXPECT and answer something harmless, so a missing
  // case shows up by its name and not only as a strange load error.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::shared_ptr<ZipArchive> over(const std::string& bytes) {
  // open_case hands in a temporary string that is gone once the archive is returned, so this
  // relies on the buffer holding bytes of its own.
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
    // The testzip line is a report on the whole archive and must not become a map entry. It is
    // handed out only to a caller that asked for it.
    if (line.starts_with("testzip ")) {
      if (testzip != nullptr) *testzip = line;
      continue;
    }
    // name flags crc size sha1; names here hold no spaces.
    std::istringstream fields(line);
    std::string name, flags, crc, size;
    fields >> name >> flags >> crc >> size;
    // Assigning by name lets a later record replace an earlier one. The 0x is put in front so that
    // the text equals what our_view builds with hex32: a member of one zero-length content reads
    // 0x00000000 0 on both sides.
    out[name] = "0x" + crc + " " + size;
  }
  return out;
}

std::map<std::string, std::string> peer_view(const std::string& bytes, std::string* testzip = nullptr) {
  // The counter keeps the file names of one process apart, and the process id in the folder's name
  // keeps processes apart.
  static int serial = 0;
  const fs::path path = folder() / ("written_" + std::to_string(serial++) + ".zip");
  // The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
  // file before the helper opens it on the next line.
  std::ofstream(path, std::ios::binary) << bytes;
  return peer_view_of(path, testzip);
}

// Our view: every member decoded whole.
std::map<std::string, std::string> our_view(const std::shared_ptr<ZipArchive>& archive) {
  std::map<std::string, std::string> out;
  std::vector<std::string> keys;
  {
    // The directory is looked at only while this lock is held. The keys are copied out and the
    // scope ends before the decoding loop, so no pointer into the directory is used after the
    // release.
    auto held = archive->lock();
    Result<ZipDirectory*> dir = archive->read_directory();
    EXPECT_TRUE(dir.ok()) << dir.error().display();
    if (!dir.ok()) return out;
    for (const auto& [key, entry] : (*dir)->members) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    Result<std::string> bytes = ZipMember::decode(archive, key);
    // gtest evaluates the streamed message only when the check fails, so error() is asked of a
    // failed result alone. A member that does not decode is also left out of the map, and the
    // comparison with the other view then fails by its missing key.
    EXPECT_TRUE(bytes.ok()) << key << ": " << bytes.error().display();
    if (bytes.ok()) out[key] = hex32(crc32(*bytes)) + " " + std::to_string(bytes->size());
  }
  return out;
}

ZipEntry entry(const std::shared_ptr<ZipArchive>& archive, const std::string& key) {
  Result<std::optional<ZipEntry>> found = archive->find_member_locked(key);
  // The entry comes back by value, a snapshot that later writes to the archive do not change.
  // Tests use this to compare a member before and after an edit. A missing key is recorded as a
  // failure and answers a default entry, so the caller goes on with zeros.
  EXPECT_TRUE(found.ok() && found->has_value()) << key;
  return found.ok() && found->has_value() ? **found : ZipEntry{};
}

// The kind of the error is put in front of its reason, so one expected string pins down both: a
// hash mismatch reported as codec does not pass for one reported as io. Kinds not listed fall back
// to their display text.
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

// This reads the storage under the archive and not the loaded directory, so edits that were not
// flushed are missing from it. Tests rely on that to tell what was written from what is only held
// in memory.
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
    // Both views start from the same bytes and are compared as maps, so a member missing on one
    // side, an extra one, or another checksum or size fails the case.
    EXPECT_EQ(our_view(over(bytes)), peer_view(bytes));
  }
}

TEST(ZipPeers, DirectoryFieldsOfTheSpecialCases) {
  auto stored = open_case("stored");
  // The load is done by hand first so that the count on the next line covers nothing but the load.
  ASSERT_TRUE(stored->open().ok());
  EXPECT_EQ(stored->read_requests(), 2u);  // the size and one tail read
  EXPECT_EQ(entry(stored, "a.txt").local_header_offset, 0u);
  // The bytes in front of the archive count: offsets in an entry are positions in the storage,
  // here 100, and not distances from the first local header.
  EXPECT_EQ(entry(open_case("prepended"), "a.txt").local_header_offset, 100u);

  auto comment = open_case("comment");
  {
    // The directory may be read only under the lock, and the braces release it before the lookups
    // that follow. A comment of 65535 bytes is the longest its 16-bit length field can state, so
    // the end record lies as far from the end of the file as it can.
    auto held = comment->lock();
    EXPECT_EQ((*comment->read_directory())->comment, std::string(65535, 'c'));
  }
  // Byte 0x82 is the letter é in code page 437. The key is the name converted to UTF-8, two bytes
  // for that letter, while raw_name keeps the stored byte so that a later write-back can put the
  // same name down again.
  const ZipEntry cp = entry(open_case("cp437"), "caf\xc3\xa9.txt");
  EXPECT_EQ(cp.raw_name, std::string("caf\x82.txt"));
  // The key comes from the Unicode path block and raw_name from the record's plain name field. In
  // the bad variant below, the block is not applied: the member is found under its plain name and
  // has no raw_name.
  const ZipEntry unicode = entry(open_case("unicode_path"), "\xc3\xbcnicode.txt");
  EXPECT_EQ(unicode.raw_name, std::string("plain.txt"));
  EXPECT_TRUE(unicode.unicode_path);
  EXPECT_FALSE(open_case("unicode_path_bad")->find_member_locked("plain.txt")->value().raw_name.has_value());
  EXPECT_EQ(entry(open_case("descriptors"), "one.txt").flags & kFlagDescriptor, kFlagDescriptor);
  // Two records share the name, and the checksum of the content "two" shows that the later one is
  // the member.
  EXPECT_EQ(entry(open_case("duplicates"), "dup.txt").crc, crc32("two"));
  EXPECT_EQ(entry(open_case("zip64_compressed_only"), "c64.txt").compressed_size, 24u);
  EXPECT_EQ(entry(open_case("folders"), "dir/").uncompressed_size, 0u);
}

TEST(ZipPeers, RecordCountsKeysAndLocalHeadersAsStored) {
  using C = std::vector<ZipChild>;
  // More records counted than stored: the walk stops at the end; fewer: only those.
  EXPECT_EQ(open_case("count_more")->list_children("", false, true).value(), (C{{"a.txt", false}, {"b.txt", false}}));
  // A ZipChild is written here as its path and whether it is a folder. The arguments of
  // list_children are the folder, whether to go below its direct children, and whether to include
  // private names.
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
  // The threads count mismatches in an atomic instead of using expectations, and the sum is
  // checked once at the end. The map they compare with is filled before the first thread starts
  // and is only read afterwards, so it needs no lock.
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
  // The lambdas hold references to the archive, the map and the counter, so the threads must be
  // joined before the counter is read and before those locals go out of scope.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A whole read of a deflate member answers what a stream of it from 0 gives:
// the same bytes, or the same error.
TEST(ZipReads, WholeDeflateReadsAnswerAsTheStreamDoes) {
  auto archive = open_case("whole_reads");
  // Success becomes size and checksum, failure becomes kind and reason, so a result of either sort
  // can be compared as one string.
  const auto outcome = [](const Result<std::string>& read) {
    return read.ok() ? "ok " + std::to_string(read->size()) + " " + hex32(crc32(*read)) : text(read.error());
  };
  // The return type is spelled out because the macros return an error where the last return gives
  // a string. An error in the middle drops the bytes gathered so far, so a stream that fails late
  // compares equal to a whole read that fails.
  const auto streamed = [&](const std::string& key) -> Result<std::string> {
    TM_ASSIGN_OR_RETURN(iobase::ByteStream stream, ZipMember::stream(archive, key, 0, 1000));
    std::string out;
    for (;;) {
      TM_ASSIGN_OR_RETURN(std::optional<std::string> batch, stream.next_batch());
      if (!batch) return out;
      out += *batch;
    }
  };
  const std::string text_crc = hex32(entry(archive, "exact").crc);
  const std::string whole = "ok 4690 " + text_crc;
  // The members share one text of 4690 bytes where no other is named. A declared size of 4689 is
  // one too few and fails with "got more", while a declared size that is too long still gives the
  // 4690 bytes. Bytes after the end of the deflate data are ignored, but data cut before its end
  // is an error.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", "ok 0 0x00000000"},
      {"tiny", "ok 1 " + hex32(crc32("t"))},
      {"exact", whole},
      {"declared_short", "codec expected the member declared_short to decode to 4689 bytes, got more"},
      {"declared_long", whole},
      {"crc", "io invalid zip data at byte " + std::to_string(entry(archive, "crc").local_header_offset) +
                  ": expected the member crc to hash to " + hex32(entry(archive, "crc").crc) + ", got " + text_crc},
      {"cut", "io unexpected end of file"},
      {"trailing", whole},
      {"bad_block", "io corrupt deflate stream"},
      {"flushed", whole},
  };
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    const Result<std::string> read = ZipMember::decode(archive, key);
    EXPECT_EQ(outcome(read), want);
    // The line before pins the whole read to a fixed outcome. This one ties the stream to it, so
    // the two cannot drift apart together without the table noticing.
    EXPECT_EQ(outcome(streamed(key)), outcome(read));
  }
}

TEST(ZipHostile, RefusalsNameWhatTheyMet) {
  struct Case {
    const char* archive;
    const char* member;  // null: the load
    std::string want;
  };
  const std::string past_64k = "codec expected an end of central directory record in the archive's last 64 KiB";
  // A null member means that the load itself must refuse, and a named one that decoding it must.
  // The same kind of hash mismatch is a codec error for a stored member and an io error for a
  // deflate one. The last case lies one byte past the cap: 1073741825 against 1073741824, which is
  // 1 GiB.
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
      // ASSERT leaves the test here, because the next line asks for the error and a successful
      // status has none to give.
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
  // The entry is needed for its compressed size. The cap is 1032 times that size plus 1024, and
  // 1032 to 1 is about the most deflate can expand. A member of 100 compressed bytes could thus
  // declare at most 104224 bytes. The declared size alone decides, as the message shows.
  const ZipEntry r = entry(ratio, "r.bin");
  EXPECT_EQ(text(ZipMember::decode(ratio, "r.bin").error()),
            "codec expected at most " + std::to_string(1032 * r.compressed_size + 1024) +
                " decoded bytes for the member r.bin, got a declared " + std::to_string(r.uncompressed_size));
  // The cap is for whole reads into memory: a stream reads the member to its end.
  auto cap = open_case("above_cap");
  // The member declares more than 1 GiB but its data decodes to 4096 zeros. The stream hands those
  // out and then ends without an error, so neither the cap for whole reads nor a size declared too
  // large stops it.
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
  // For this refusal the field carries the display location of the member, which is why only its
  // end is compared.
  EXPECT_TRUE(refusal->filesystem.ends_with("#e.txt")) << refusal->filesystem;
  char byte;
  EXPECT_FALSE(ZipMember::pread(encrypted, "e.txt", 2, std::span<char>(&byte, 1)).ok());
}

TEST(ZipHostile, TheSizeLookupDecidesWhatIsStored) {
  auto failing = std::make_unique<iobase::testing::ScriptedHandle>();
  // A size that cannot be looked up is not the same as a storage that is not there. Permission
  // denied must fail the load, and must do so again on the second open, while NotFound below loads
  // as an archive without members, as does a storage of zero bytes.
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
  // This must give the same bytes as the member c.bin of the case. The term k / 251 shifts the
  // pattern along, so that it does not simply repeat every 256 bytes and a read from the wrong
  // place is likely to differ. Byte 251, for example, is 1757 + 1 = 1758, which is 222 modulo 256.
  for (int k = 0; k < 5000; ++k) data.push_back(static_cast<char>((k * 7 + k / 251) & 0xFF));
  for (const char* name : {"checkpoints_deflate", "checkpoints_zstd"}) {
    SCOPED_TRACE(name);
    std::string bytes = case_bytes(name);
    // Spoil the first piece: only reads that start at a checkpoint can succeed.
    const ZipEntry e = entry(over(bytes), "c.bin");
    // A local header has 30 fixed bytes followed by the name, here the 5 letters of c.bin, so the
    // data starts at byte 35. The two flipped bytes are then at 55 and 56.
    const std::size_t data_start = 30 + 5;
    bytes[data_start + 20] ^= 0x55;
    bytes[data_start + 21] ^= 0x55;
    auto archive = over(bytes);
    // The last offset leaves only 500 of the 5000 bytes, so the read comes back short. The buffer
    // is cut to the count before it is compared with substr, which stops at the end of the data in
    // the same way.
    for (std::uint64_t offset : {3000, 2999, 4500}) {
      std::string got(700, '\0');
      Result<std::size_t> n = ZipMember::pread(archive, "c.bin", offset, got);
      ASSERT_TRUE(n.ok()) << offset << ": " << n.error().display();
      got.resize(*n);
      EXPECT_EQ(got, data.substr(offset, 700)) << offset;
    }
    char past[4];
    // An offset behind the end is answered with 0 bytes and is not an error.
    EXPECT_EQ(ZipMember::pread(archive, "c.bin", 6000, past).value(), 0u);
    std::string front(100, '\0');
    // This read has to pass through the spoiled bytes. Depending on the codec it fails or gives
    // wrong data, and both are accepted. It proves that the damage is real, and so that the reads
    // above did not start from the front.
    Result<std::size_t> spoiled = ZipMember::pread(archive, "c.bin", 0, front);
    EXPECT_TRUE(!spoiled.ok() || front != data.substr(0, 100));
    // The data start and the checked table are kept: a second read asks for
    // its compressed bytes only.
    const std::uint64_t before = archive->read_requests();
    std::string again(10, '\0');
    ASSERT_TRUE(ZipMember::pread(archive, "c.bin", 3000, again).ok());
    EXPECT_EQ(again, data.substr(3000, 10));
    EXPECT_EQ(archive->read_requests() - before, 1u);
    // The checks on first use confirmed the table, so it is still attached. The next test shows
    // the other outcome, where the entry loses it.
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
    // The table was accepted at the load and is found wrong only here, when the bytes around the
    // checkpoint are looked at. The read still succeeds with the right bytes, and the entry has no
    // table afterwards, so the wrong positions are not tried again.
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
  // The member has 14 bytes, so a read of 10 from offset 10 finds the last four, "hive". The
  // buffer is cut to the count returned.
  got.resize(ZipMember::pread(archive, "a.txt", 10, got).value());
  EXPECT_EQ(got, "hive");
  EXPECT_EQ(ZipMember::pread(archive, "a.txt", 99, got).value(), 0u);

  ZipLeaf leaf(archive, "a.txt");
  // The size comes from the directory entry, so asking for it does not open the leaf.
  // decoded_bytes does open it and keeps the result: the second call and the range read below
  // leave the request count where it was.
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
  // A member that is not there reads as empty without an error, and only the origin tells it from
  // a member that holds nothing. Commits depend on this difference, as the conflict test further
  // down shows.
  EXPECT_EQ(*nothing.decoded_bytes().value(), "");
  EXPECT_EQ(nothing.origin(), MemberOrigin::Absent);
  // size() has no way to report an error and answers 0 for an archive that does not load. Callers
  // that must know the difference use try_size.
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
  // The inner archive uses a leaf of the outer one as its storage, so its reads go through the
  // outer archive. Its location already has a fragment, and the next member path is joined to that
  // with a double slash.
  auto inner = std::make_shared<ZipArchive>(IOBase(std::make_unique<ZipLeaf>(outer, "in/inner.zip")));
  EXPECT_EQ(ZipMember::decode(inner, "inner.txt").value(), "from inside");
  EXPECT_EQ(ZipArchive::member_uri(inner->location(), "inner.txt").text(),
            outer->location().text() + "#in/inner.zip//inner.txt");
  Result<iobase::ByteStream> stream = ZipMember::stream(inner, "inner.txt", 5, 3);
  ASSERT_TRUE(stream.ok());
  // Offset 5 of "from inside" is the letter i, and a batch of 3 gives "ins".
  EXPECT_EQ(**stream->next_batch(), "ins");
}

TEST(ZipTree, ListingsAndTheirHandles) {
  using C = std::vector<ZipChild>;
  auto listing = open_case("listing");
  // Without private names .git is left out, and without recursion only the direct children come
  // back. Paths count from the archive root even when a folder inside it is listed, as in the
  // third listing below.
  EXPECT_EQ(listing->list_children("", false, false).value(), (C{{"a", true}, {"d.txt", false}}));
  EXPECT_EQ(listing->list_children("", true, true).value(),
            (C{{".git", true}, {".git/x", false}, {"a", true}, {"a/b", true}, {"a/b/c.txt", false}, {"d.txt", false}}));
  EXPECT_EQ(listing->list_children("a", true, false).value(), (C{{"a/b", true}, {"a/b/c.txt", false}}));
  // The folders a and a/b/c are listed but a/b between them is not, so code that walks a recursive
  // listing must not expect to meet each level of a path.
  EXPECT_EQ(open_case("deep_folder")->list_children("", true, false).value(), (C{{"a", true}, {"a/b/c", true}}));
  // The name stands for a file as well as a folder. It comes back once, as the folder.
  EXPECT_EQ(open_case("file_and_folder")->list_children("", false, false).value(), (C{{"a", true}}));
  EXPECT_TRUE(listing->is_folder("a/b").value());
  EXPECT_FALSE(listing->is_folder("d.txt").value());
  // The root answers that it is a folder even where the bytes are no archive, so a failing load
  // does not show up in this question.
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
  // A path with a glob pattern counts as a directory because it stands for a listing, whether or
  // not a member has that literal name.
  EXPECT_EQ(ZipPath::for_member(listing, "a/*.txt").kind(), IOKind::Directory);

  ZipChildren failed = children(over("not an archive"), "", false, false);
  // A failing load turns into one item that holds the error, and the iterator ends after it.
  // remaining() counts that item, so a caller that stops at 0 remaining still meets the error.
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
  // A first member goes behind a #, and a further one behind a double slash. A trailing slash is
  // dropped, and an empty member leaves the location as it is. A fragment that cannot be
  // percent-decoded also stays as it is, without the member added.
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
  // Display text ends up in messages, so the password part of a location must not appear in it,
  // while the member must still be named.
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
  // Removing what is not there is a success that answers false. A path that climbs out of the
  // archive is an error instead.
  EXPECT_FALSE(listing->unlink_member("nothing/here").value());
  EXPECT_FALSE(listing->unlink_member("../x").ok());
  const std::uint64_t reads = listing->read_requests(), writes = listing->write_requests();
  // The refusals above must not have marked the directory as changed. The flush therefore finds
  // nothing to do and sends neither a read nor a write.
  ASSERT_TRUE(listing->flush().ok());
  EXPECT_EQ(listing->read_requests(), reads);
  EXPECT_EQ(listing->write_requests(), writes);
  // The root goes together with its children, unlike the folder a above, and the storage is left
  // with zero bytes. Clearing the root, tested further down, leaves the 22 bytes of an empty
  // archive instead.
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
    // The contents are decoded before the removal. What the compaction leaves behind is thus
    // measured against the bytes as they were, and not against a second read of the same result.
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
    // The bytes before the first member belong to whatever the archive is attached to, so
    // compaction moves members down to them and not over them. With 0 leading bytes the line
    // compares two empty strings.
    EXPECT_EQ(after.substr(0, c.leading), before.substr(0, c.leading));
    std::string testzip;
    const std::map<std::string, std::string> peer_sees = peer_view(after, &testzip);
    if (c.same_names) {
      EXPECT_EQ(peer_sees, expected);
    }
    // None is what zipfile answers when no member fails its checksum.
    EXPECT_EQ(testzip, "testzip None");
    // A fresh load finds the members where the loaded directory says they
    // are, front to back from the leading bytes, without descriptor bits.
    auto reloaded = over(after);
    EXPECT_EQ(our_view(reloaded), expected);
    std::uint64_t lowest = UINT64_MAX;
    for (const auto& [key, _] : expected) {
      // One entry is taken from the directory that did the compaction, the other from a fresh load
      // of the bytes. Equal offsets show that the loaded directory was updated along with the
      // storage and can go on being used without a reload.
      const ZipEntry was = entry(archive, key);
      const ZipEntry now = entry(reloaded, key);
      EXPECT_EQ(now.local_header_offset, was.local_header_offset);
      EXPECT_EQ(now.flags & kFlagDescriptor, 0);
      // Times are held in nanoseconds, but the stored form is coarser, so they are compared in
      // whole seconds.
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
    // The counter is raised before it is compared, so it starts at 1 and a fail_at of 0 lets every
    // write through. Half of the data lands before the error, which leaves the torn state that a
    // broken connection would. A write of a single byte is let through.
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
    // The archive owns the storage after the move. This pointer is only good while the archive
    // lives, so bytes and count are copied into the returned pair before the lambda ends.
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
  // The run without a failure supplies the bytes to expect and the number of writes. The loop then
  // breaks each of these writes in turn, and a second flush must end in exactly the same bytes,
  // wherever the first one stopped.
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
    // Positions below the prefix read as zero, and the others are found in bytes after the prefix
    // is taken off: with a prefix of 4294967296, offset 4294967306 is bytes[10]. The loop stops at
    // the size, so a read at the end comes back short.
    for (; n < buffer.size() && offset + n < size(); ++n) {
      buffer[n] = offset + n < prefix_ ? '\0' : bytes[offset + n - prefix_];
    }
    return n;
  }
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override {
    // The zeros are not stored anywhere, so nothing can be written there. The error also catches a
    // compaction that moves members down into the leading bytes.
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
  // This is one more than 4294967295, the largest offset that 32 bits hold. The offset of each
  // member is therefore too large for the plain directory field, even for the first one after
  // compaction.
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
    // Seeking past the end before the first write makes the gap read as zeros, and file systems
    // with sparse files give it no space. The stream is closed by its scope before the helper
    // reads the file, and the file is removed right after.
    out.seekp(static_cast<std::streamoff>(prefix));
    out << held->bytes;
  }
  const std::map<std::string, std::string> peer_sees = peer_view_of(path);
  fs::remove(path);
  EXPECT_EQ(peer_sees, expected);
}

// --- member writes -------------------------------------------------------

// zipfile's details per member: method, external attributes, seconds, comment.
std::map<std::string, std::string> peer_details(const std::string& bytes) {
  static int serial = 0;
  const fs::path path = folder() / ("details_" + std::to_string(serial++) + ".zip");
  std::ofstream(path, std::ios::binary) << bytes;
  std::istringstream lines(peer("details \"" + path.string() + "\""));
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(lines, line)) {
    // The first space ends the name, and the rest of the line stays in one piece for the caller to
    // split.
    const std::size_t space = line.find(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

std::shared_ptr<ZipArchive> empty_archive() { return std::make_shared<ZipArchive>(IOBase(holder::Buffer())); }

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  // The factor 7 shares no divisor with 20, so the index goes through the 20 characters before it
  // repeats, and k / 4099 shifts the order from stretch to stretch. The result packs well but
  // differs between distant offsets, so a read from a wrong place can be noticed. It begins with
  // a, h, 5.
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char>("abcdefgh,0123456789\n"[(k * 7 + k / 4099) % 20]);
  return out;
}

ZipLeaf leaf(const std::shared_ptr<ZipArchive>& archive, const std::string& key) { return ZipLeaf(archive, key); }

// An entry without a table counts as zero checkpoints, so members too small for one need no case
// of their own.
std::uint64_t checkpoint_count(const ZipEntry& e) { return e.checkpoints ? e.checkpoints->offsets.size() : 0; }

TEST(ZipWrites, WhatWeWriteZipfileReadsAndWeReadBack) {
  auto archive = empty_archive();
  const std::string gz = coding::encode_all(ContentCoding::Gzip, "inside", 6).value();
  const std::string inner = case_bytes("stored");
  struct Case {
    std::string key;
    std::string content;
    std::uint16_t method;
    std::uint64_t checkpoints;
  };
  // Each case gives the method and the number of checkpoints to expect. Checkpoints stand at the
  // start of a 64 KiB piece after the first: 65536 bytes are one piece and have none, 65537 begin
  // a second and have one. Content that is compressed already, the gzip and the zip, is stored
  // with method 0 instead of being deflated again.
  const std::vector<Case> cases = {
      {"empty.txt", "", 8, 0},        {"one.txt", "x", 8, 0},          {"d/64k.csv", pattern(65536), 8, 0},
      {"d/64k1.csv", pattern(65537), 8, 1}, {"a.gz", gz, 0, 0},        {"in.zip", inner, 0, 0},
  };
  const std::int64_t start = now_nanos() / 1000000000;
  for (const Case& c : cases) {
    ZipLeaf member = leaf(archive, c.key);
    ASSERT_TRUE(member.write_bytes(c.content).ok()) << c.key;
  }
  // Truncating a folder to 0 creates its own member, dir/. It accounts for the one extra member
  // counted below.
  ASSERT_TRUE(ZipFolder(archive, "dir").truncate(0).ok());
  const std::string bytes = storage_bytes(archive);
  std::string testzip;
  const std::map<std::string, std::string> seen = peer_view(bytes, &testzip);
  EXPECT_EQ(testzip, "testzip None");
  EXPECT_EQ(seen, our_view(over(bytes)));
  EXPECT_EQ(seen.size(), cases.size() + 1);
  const std::map<std::string, std::string> details = peer_details(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(seen.at(c.key), hex32(crc32(c.content)) + " " + std::to_string(c.content.size()));
    std::istringstream fields(details.at(c.key));
    std::string method, attributes, comment;
    std::int64_t seconds = 0;
    fields >> method >> attributes >> seconds >> comment;
    EXPECT_EQ(method, std::to_string(c.method));
    // The upper half, 0x81a4, is the Unix mode of a regular file with permissions 0644. The
    // folder's 0x41ed below is a directory with 0755, and its low 0x10 is the DOS mark for a
    // directory.
    EXPECT_EQ(attributes, "81a40000");
    // The clock runs on between the start and the write, and DOS times move in steps of two
    // seconds, so the times are not expected to be equal.
    EXPECT_LE(std::abs(seconds - start), 4);
    const ZipEntry e = entry(archive, c.key);
    EXPECT_EQ(checkpoint_count(e), c.checkpoints);
    // Bit 11 alone is set, the mark for a name in UTF-8. The descriptor bit is absent, since the
    // sizes stand in the local header itself.
    EXPECT_EQ(e.flags, 0x0800);
  }
  EXPECT_EQ(details.at("dir/").substr(0, 11), "0 41ed0010 ");
  // The one checkpoint sits where the second 64 KiB piece begins, just
  // after a full flush's empty stored block.
  const ZipEntry split = entry(archive, "d/64k1.csv");
  auto reread = over(bytes);
  const std::uint64_t data = reread->data_offset(split).value();
  // The four bytes are the length 0 and its complement, which end an empty stored block. After a
  // full flush the decoder needs nothing from before this point, so decoding can start at the
  // offset.
  EXPECT_EQ(bytes.substr(data + split.checkpoints->offsets[0] - 4, 4), std::string("\0\0\xff\xff", 4));
  EXPECT_EQ(split.checkpoints->interval, 65536u);
  char last = 0;
  ASSERT_EQ(ZipMember::pread(reread, "d/64k1.csv", 65536, std::span<char>(&last, 1)).value(), 1u);
  EXPECT_EQ(last, cases[3].content[65536]);
}

TEST(ZipWrites, CheckpointsThinToTwiceTheIntervalAtTheirLimit) {
  auto archive = empty_archive();
  // With a checkpoint every 65536 bytes this content would have 2048 of them. At twice the
  // interval, 131072, the last one stands at 134217728, where the final byte begins, which makes
  // 1024.
  const std::string content = pattern(2048 * 65536 + 1);
  const ZipEntry e = archive->write_member("big.csv", content, ContentCoding::Deflate).value();
  ASSERT_TRUE(archive->flush().ok());
  EXPECT_EQ(checkpoint_count(e), 1024u);
  EXPECT_EQ(e.checkpoints->interval, 131072u);
  auto reread = over(storage_bytes(archive));
  const ZipEntry stored = entry(reread, "big.csv");
  EXPECT_EQ(checkpoint_count(stored), 1024u);
  // The offsets take the front, the last byte before the first checkpoint, a place 5 bytes into a
  // later piece, and the last byte. The read at the last byte answers 1, and substr stops there
  // too.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{131071}, std::uint64_t{131072 * 700 + 5},
                               std::uint64_t{content.size() - 1}}) {
    char got[64] = {};
    const std::size_t n = ZipMember::pread(reread, "big.csv", offset, got).value();
    EXPECT_EQ(std::string(got, n), content.substr(offset, 64)) << offset;
  }
  EXPECT_EQ(hex32(crc32(ZipMember::decode(reread, "big.csv").value())), hex32(crc32(content)));
}

TEST(ZipWrites, EncodingsPastOneMebibyteGetAProvisionalHeaderOfTheSameLength) {
  for (const std::size_t size : {std::size_t{1048575}, std::size_t{1048576}}) {
    SCOPED_TRACE(size);
    auto archive = empty_archive();
    // Loading first and taking the count afterwards leaves only the member write between the two
    // counts. The flush comes after the check, because writing the directory adds requests of its
    // own.
    ASSERT_TRUE(archive->open().ok());
    const std::string content = pattern(size);
    const std::uint64_t before = archive->write_requests();
    const ZipEntry e = archive->write_member("raw.bin", content, ContentCoding::Identity).value();
    // One request carries header and data; past the limit the header is
    // written again once the sizes are known.
    EXPECT_EQ(archive->write_requests() - before, size == 1048575 ? 1u : 2u);
    ASSERT_TRUE(archive->flush().ok());
    const std::string bytes = storage_bytes(archive);
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Bytes 18 to 21 of a local header are the compressed size, and 28 and 29 the length of the
    // extra field, lowest byte first. The top byte is widened before the shift, as shifting an int
    // by 24 could reach its sign bit.
    const std::uint32_t stored_size = at(18) | (at(19) << 8) | (at(20) << 16) | (static_cast<std::uint32_t>(at(21)) << 24);
    // The 20 bytes between 9 and 29 are a zip64 block: 4 for its id and length and 8 for each of
    // the two sizes. The space must be taken before the data goes out, since the data could not be
    // moved when the sizes become known.
    const std::size_t extra = at(28) | (at(29) << 8);
    EXPECT_EQ(stored_size, size);
    // The zip64 sizes are there only in the provisional form.
    EXPECT_EQ(extra, size == 1048575 ? 9u : 29u);
    EXPECT_EQ(e.compressed_size, size);
    EXPECT_EQ(peer_view(bytes).at("raw.bin"), hex32(crc32(content)) + " " + std::to_string(size));
  }
}

TEST(ZipWrites, RewritesKeepMethodCommentAndAttributesUntilACompaction) {
  auto archive = open_case("attributes");
  const std::uint64_t first_size = storage_bytes(archive).size();
  ZipLeaf kept = leaf(archive, "kept.txt");
  ASSERT_TRUE(kept.write_bytes("new words").ok());
  const std::string grown = storage_bytes(archive);
  EXPECT_GT(grown.size(), first_size);  // the old copy stays
  const std::map<std::string, std::string> details = peer_details(grown);
  // The method stays 8 and the mode stays 0x8180, a regular file with 0600, where a new member
  // gets 0644. The comment is compared in hexadecimal: 61 20 6e 6f 74 65 spells "a note".
  EXPECT_EQ(details.at("kept.txt").substr(0, 11), "8 81800000 ");
  EXPECT_TRUE(details.at("kept.txt").ends_with(" 61206e6f7465")) << details.at("kept.txt");
  // A removal compacts the archive, and that also drops the replaced copy of kept.txt, so the
  // storage becomes smaller than the rewrite had made it.
  ASSERT_TRUE(leaf(archive, "other.txt").remove(false).ok());
  const std::string compacted = storage_bytes(archive);
  EXPECT_LT(compacted.size(), grown.size());
  EXPECT_EQ(peer_view(compacted), (std::map<std::string, std::string>{{"kept.txt", hex32(crc32("new words")) + " 9"}}));

  auto zstd = open_case("zstd");
  ASSERT_TRUE(leaf(zstd, "z.txt").write_bytes("zstd again").ok());
  // Method 93 is Zstandard. The rewrite takes over the method of the member it replaces instead of
  // falling back to deflate.
  EXPECT_EQ(entry(zstd, "z.txt").method, 93);
  EXPECT_EQ(peer_view(storage_bytes(zstd)).at("z.txt"), hex32(crc32("zstd again")) + " 10");
}

TEST(ZipWrites, RefusalsComeBeforeAnythingIsWritten) {
  struct Case {
    std::string path;
    ContentCoding coding;
    std::string want;
  };
  // A name length has 16 bits, so 65536 is the first length that does not fit. The path x/..
  // resolves to the root and is refused like the empty path. Gzip and zlib wrap deflate data in
  // headers of their own, for which zip has no method number.
  const std::vector<Case> cases = {
      {std::string(65536, 'n'), ContentCoding::Deflate, "io expected a member name of at most 65535 bytes, got 65536"},
      {"", ContentCoding::Deflate, "io expected a member to write into, got the archive root mem://"},
      {"x/..", ContentCoding::Deflate, "io expected a member to write into, got the archive root mem://"},
      {"a.txt", ContentCoding::Gzip, "unsupported a zip member compressed with framing this format has no method for | gzip"},
      {"a.txt", ContentCoding::Zlib, "unsupported a zip member compressed with framing this format has no method for | zlib"},
      {"../up", ContentCoding::Deflate, "parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 10));
    auto archive = open_case("stored");
    const std::string before = storage_bytes(archive);
    Result<ZipEntry> refused = archive->write_member(c.path, "x", c.coding);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(text(refused.error()).starts_with(c.want)) << text(refused.error());
    if (const auto* io = refused.error().as<err::Io>()) {
      // The two kinds are told apart by the length of the path: only the overlong name is bad
      // input, while the root is refused as a directory.
      EXPECT_EQ(io->error.kind, c.path.size() > 100 ? IoKind::InvalidInput : IoKind::IsADirectory);
    }
    EXPECT_EQ(archive->write_requests(), 0u);
    EXPECT_EQ(storage_bytes(archive), before);
  }
  auto archive = empty_archive();
  EXPECT_EQ(archive->write_member("a/./b.txt", "b", ContentCoding::Deflate).value().name, "a/b.txt");
}

// --- leaf edits ------------------------------------------------------------

TEST(ZipLeafEdits, PositionalEditsReachTheStorageAtTheCommit) {
  auto archive = empty_archive();
  ZipLeaf member = leaf(archive, "m.bin");
  // Writing at 10 into a missing member leaves a gap of ten zeros, so the size is 10 + 3 = 13. The
  // edit stays in the leaf and reaches the archive with the close.
  ASSERT_EQ(member.pwrite(10, "abc").value(), 3u);
  EXPECT_EQ(archive->write_requests(), 0u);
  EXPECT_EQ(member.size(), 13u);
  ASSERT_TRUE(member.close().ok());
  EXPECT_EQ(ZipMember::decode(over(storage_bytes(archive)), "m.bin").value(), std::string(10, '\0') + "abc");
  // A clean leaf commits nothing.
  const std::uint64_t writes = archive->write_requests();
  ASSERT_TRUE(member.flush().ok());
  EXPECT_EQ(archive->write_requests(), writes);
  // Appends land after the decoded bytes, read first.
  ZipLeaf again = leaf(archive, "m.bin");
  // An append answers the size before it, which is also where the new bytes start. The truncation
  // then cuts off both the appended bytes and most of the old ones, and the flush commits the
  // final state.
  EXPECT_EQ(again.append_bytes("de").value(), 13u);
  ASSERT_TRUE(again.truncate(4).ok());
  ASSERT_TRUE(again.flush().ok());
  EXPECT_EQ(ZipMember::decode(archive, "m.bin").value(), std::string(4, '\0'));
  // Ends no memory holds are errors, and the bytes stay as they were.
  for (std::uint64_t offset : {UINT64_MAX - 1, std::uint64_t{1} << 62}) {
    // The first end does not fit in 64 bits: 2^64 - 2 plus 3 wraps to 1 and would look like a tiny
    // write if it were not checked. The second, 2^62 + 3, does not wrap but is more than can be
    // allocated.
    Result<std::size_t> refused = again.pwrite(offset, "abc");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().as<err::Io>()->error.kind, IoKind::InvalidInput) << offset;
  }
  EXPECT_EQ(again.size(), 4u);
}

TEST(ZipLeafEdits, ACommitOverAMemberAnotherHandleReplacedConflicts) {
  const auto conflicted = [](const Status& status) {
    const auto* conflict = status.ok() ? nullptr : status.error().as<err::Conflict>();
    return conflict != nullptr && conflict->expected.view() == "the member this value was decoded from" &&
           conflict->actual.view() == "a member another handle has since written";
  };
  auto archive = open_case("three");
  ZipLeaf first = leaf(archive, "second.txt");
  ZipLeaf second = leaf(archive, "second.txt");
  // Both edits start from the same stored member. The first flush replaces it, and the second then
  // finds another one than it was decoded from. It is refused instead of overwriting the first,
  // and it keeps its own bytes and stays dirty.
  ASSERT_TRUE(first.pwrite(0, "1").ok());
  ASSERT_TRUE(second.pwrite(0, "2").ok());
  ASSERT_TRUE(first.flush().ok());
  EXPECT_TRUE(conflicted(second.flush()));
  EXPECT_TRUE(second.dirty());
  char got = 0;
  ASSERT_EQ(second.pread(0, std::span<char>(&got, 1)).value(), 1u);
  EXPECT_EQ(got, '2');

  // A member missing when read and created since.
  ZipLeaf late = leaf(archive, "new.txt");
  // The leaf remembers that the member was absent when it was read. Another handle creates it in
  // between, so the close is a conflict and does not replace it.
  ASSERT_TRUE(late.pwrite(0, "late").ok());
  ASSERT_TRUE(leaf(archive, "new.txt").write_bytes("early").ok());
  EXPECT_TRUE(conflicted(late.close()));

  // A compaction moves a member nobody wrote.
  ZipLeaf moved = leaf(archive, "third.txt");
  ASSERT_TRUE(moved.pwrite(0, "3").ok());
  ASSERT_TRUE(leaf(archive, "first.txt").remove(false).ok());
  // The leaf is tied to the stored member as it was read, and the removal of first.txt gave that
  // member another place. The commit is refused though the content is the same, so a caller has to
  // read again after a compaction.
  EXPECT_TRUE(conflicted(moved.flush()));
  EXPECT_EQ(peer_view(storage_bytes(archive)).size(), 3u);
}

TEST(ZipLeafEdits, EmptyingClearingAndRemovingTouchOnlyWhatTheyMust) {
  auto archive = open_case("attributes");
  // The directory is loaded before the count is taken, so the reads of the load do not hide
  // whether the edit reads the member.
  ASSERT_TRUE(archive->open().ok());
  const std::uint64_t reads = archive->read_requests();
  ZipLeaf emptied = leaf(archive, "kept.txt");
  ASSERT_TRUE(emptied.truncate(0).ok());
  ASSERT_TRUE(emptied.flush().ok());
  EXPECT_EQ(archive->read_requests(), reads);  // the old member is never read
  EXPECT_EQ(entry(archive, "kept.txt").uncompressed_size, 0u);

  ZipLeaf cleared = leaf(archive, "other.txt");
  // clear() commits on its own: the entry has size 0 on the next line without a flush. For a
  // member that does not exist it does nothing and does not create an empty one, as the block
  // below checks.
  ASSERT_TRUE(cleared.clear().ok());
  EXPECT_EQ(entry(archive, "other.txt").uncompressed_size, 0u);
  EXPECT_EQ(entry(archive, "kept.txt").comment, "a note");

  const std::uint64_t writes = archive->write_requests();
  ASSERT_TRUE(leaf(archive, "missing.txt").remove(false).ok());
  ASSERT_TRUE(leaf(archive, "missing.txt").clear().ok());
  EXPECT_EQ(archive->write_requests(), writes);
  EXPECT_FALSE(archive->find_member_locked("missing.txt").value().has_value());

  // A failed lookup is no empty member.
  auto failing = std::make_unique<iobase::testing::ScriptedHandle>();
  failing->size_error = Error(err::Io{IoError::with_message(IoKind::PermissionDenied, "no")});
  auto unreadable = std::make_shared<ZipArchive>(std::move(failing));
  EXPECT_FALSE(leaf(unreadable, "a.txt").append_bytes("x").ok());
  EXPECT_FALSE(leaf(unreadable, "a.txt").clear().ok());
  const std::map<std::string, std::string> seen = peer_view(storage_bytes(archive));
  EXPECT_EQ(seen.at("kept.txt"), "0x00000000 0");
}

// --- folders and paths -------------------------------------------------------

TEST(ZipFolders, PathsDecidePerOperationAndFoldersExistByTheirMember) {
  auto archive = empty_archive();
  ASSERT_TRUE(leaf(archive, "dir/a").write_bytes("a").ok());
  ASSERT_TRUE(leaf(archive, "dir/b/c").write_bytes("c").ok());
  ZipPath dir = ZipPath::for_member(archive, "dir");
  EXPECT_EQ(dir.size(), 0u);
  EXPECT_EQ(ZipPath::for_member(archive, "nothing").size(), 0u);
  EXPECT_TRUE(dir.media_type().is_directory());
  // A folder has size 0 and can be truncated to nothing else. Zero is allowed and makes sure that
  // the folder's own member exists, which costs a write the first time and none the second.
  Status five = dir.truncate(5);
  ASSERT_FALSE(five.ok());
  const std::string at = ZipArchive::member_display(archive->location(), "");
  EXPECT_EQ(text(five.error()), "io expected a truncation to 0 for the directory " + at + "#dir, got 5");
  EXPECT_EQ(five.error().as<err::Io>()->error.kind, IoKind::IsADirectory);
  ASSERT_TRUE(dir.truncate(0).ok());
  EXPECT_TRUE(archive->find_member_locked("dir/").value().has_value());
  const std::uint64_t writes = archive->write_requests();
  ASSERT_TRUE(dir.truncate(0).ok());
  EXPECT_EQ(archive->write_requests(), writes);

  // A fresh path flushes the archive only; a clean member role nothing at all.
  ASSERT_TRUE(ZipPath::for_member(archive, "x").flush().ok());
  EXPECT_EQ(archive->write_requests(), writes);
  ZipPath read = ZipPath::for_member(archive, "dir/a");
  EXPECT_EQ(read.read_range_bytes(0, 1).value(), "a");
  ASSERT_TRUE(read.pwrite(0, "A").ok());
  ASSERT_TRUE(read.flush().ok());
  const std::uint64_t committed = archive->write_requests();
  EXPECT_GT(committed, writes);
  // The removal changes the loaded directory without writing it. The path has a clean member, so
  // its flush must not push that pending change out either, and the next commit carries it.
  ASSERT_TRUE(archive->unlink_member("dir/b/c").value());
  ASSERT_TRUE(read.flush().ok());
  EXPECT_EQ(archive->write_requests(), committed);

  // Two positional writes through one path, one member write at the close.
  ZipPath edited = ZipPath::for_member(archive, "dir/e.txt");
  ASSERT_TRUE(edited.pwrite(0, "ab").ok());
  ASSERT_TRUE(edited.pwrite(2, "cd").ok());
  EXPECT_EQ(archive->write_requests(), committed);
  ASSERT_TRUE(edited.close().ok());
  EXPECT_EQ(ZipMember::decode(archive, "dir/e.txt").value(), "abcd");

  Status refused = dir.remove(false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(text(refused.error()), "io expected an empty container to remove, got " + at +
                                       "#dir, which still has children; pass recursive to delete them too");
  EXPECT_EQ(refused.error().as<err::Io>()->error.kind, IoKind::DirectoryNotEmpty);
  ASSERT_TRUE(leaf(archive, "top.txt").write_bytes("t").ok());
  // Clearing takes what lies below the folder and also its own member dir/, so top.txt is the only
  // one left in the archive.
  ASSERT_TRUE(dir.clear().ok());
  EXPECT_EQ(peer_view(storage_bytes(archive)), (std::map<std::string, std::string>{{"top.txt", hex32(crc32("t")) + " 1"}}));
  ASSERT_TRUE(leaf(archive, "dir/x/y").write_bytes("y").ok());
  ASSERT_TRUE(dir.remove(true).ok());
  EXPECT_EQ(our_view(archive).size(), 1u);

  ZipFolder made(archive, "made");
  // The write is refused, yet the folder's member made/ exists afterwards: writing to a folder
  // first makes it and then rejects the bytes. An empty write does the first part and has nothing
  // to reject.
  Status three = made.write_bytes("abc");
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(text(three.error()), "io expected a file to write 3 bytes into, got the directory " + at + "#made");
  EXPECT_EQ(three.error().as<err::Io>()->error.kind, IoKind::IsADirectory);
  EXPECT_TRUE(archive->find_member_locked("made/").value().has_value());
  EXPECT_TRUE(made.write_bytes("").ok());
  EXPECT_EQ(peer_view(storage_bytes(archive)).size(), 2u);

  // The kind reads the text the path came from.
  auto root = std::make_shared<ZipFolder>(archive, "");
  EXPECT_EQ(root->joinpath("made/").value().kind(), IOKind::Directory);
  EXPECT_EQ(root->joinpath("new/").value().kind(), IOKind::Directory);
  // The path resolves to top.txt, which is a file, but the text it was joined from holds a glob
  // pattern and makes it a directory. In the same way new/ is a directory by its trailing slash,
  // with nothing stored under it.
  EXPECT_EQ(root->joinpath("a[0]/../top.txt").value().kind(), IOKind::Directory);
  EXPECT_EQ(root->joinpath("top.txt").value().kind(), IOKind::File);
  EXPECT_EQ(ZipPath::for_member(archive, "made").joinpath("../top.txt").value().kind(), IOKind::File);
  // Folders take no bytes, but an empty write is no write.
  EXPECT_TRUE(made.pwrite_all(0, "").ok());
  Result<std::uint64_t> appended = made.append_bytes("x");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().as<err::Io>()->error.kind, IoKind::IsADirectory);
}

TEST(ZipLeafEdits, OpenCloseAndKindOfALeaf) {
  auto archive = open_case("three");
  ZipLeaf member = leaf(archive, "first.txt");
  EXPECT_EQ(member.kind(), IOKind::File);
  EXPECT_EQ(leaf(archive, "none.txt").kind(), IOKind::Unknown);
  ASSERT_TRUE(member.open().ok());
  EXPECT_TRUE(member.opened());
  ASSERT_TRUE(member.pwrite(0, "F").ok());
  // The close commits the edit and drops the decoded bytes, so the read two lines below has to get
  // the changed letter from the archive.
  ASSERT_TRUE(member.close().ok());
  EXPECT_FALSE(member.opened());
  EXPECT_EQ(member.read_bytes().value().substr(0, 3), "Fir");
  // Reserving room opens the leaf but does not change its size, which stays at 450 with 1 MiB
  // asked for.
  ASSERT_TRUE(member.reserve(1 << 20).ok());
  EXPECT_TRUE(member.opened());
  EXPECT_EQ(member.size(), 450u);
}

TEST(ZipFolders, TheRootOfAnEmptyStorageBecomesAnEmptyArchive) {
  auto archive = empty_archive();
  // On an empty storage this writes the end record alone, 22 bytes without a comment, which is the
  // smallest archive there is. Clearing the root later returns to the same size.
  ASSERT_TRUE(ZipFolder(archive, "").truncate(0).ok());
  const std::string bytes = storage_bytes(archive);
  EXPECT_EQ(bytes.size(), 22u);
  EXPECT_TRUE(peer_view(bytes).empty());
  ASSERT_TRUE(leaf(archive, "a").write_bytes("a").ok());
  ASSERT_TRUE(ZipFolder(archive, "").clear().ok());
  EXPECT_EQ(storage_bytes(archive).size(), 22u);
}

// --- failures on the way -----------------------------------------------------

// Bytes kept outside the handle, so they outlive the archive; writes
// numbered from `fail_from` to `fail_to` fail after half their bytes.
struct Flaky final : iobase::testing::ScriptedHandle {
  // The parameter hides the member of the same name and is empty after the move, so the bytes must
  // be taken through this->out.
  explicit Flaky(std::shared_ptr<std::string> out) : out(std::move(out)) { bytes = *this->out; }
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override {
    ++writes;
    // The failing range includes fail_from and leaves out fail_to: 1 and 3 fail the first two
    // writes. The defaults lie far above the number of writes in these tests, so nothing fails
    // until a test sets them.
    if (writes >= fail_from && writes < fail_to) {
      (void)ScriptedHandle::pwrite(offset, data.substr(0, data.size() / 2));
      *out = bytes;
      return Error(err::Io{IoError::with_message(IoKind::BrokenPipe, "cut")});
    }
    Result<std::size_t> n = ScriptedHandle::pwrite(offset, data);
    *out = bytes;
    return n;
  }
  Status truncate(std::uint64_t size) override {
    TM_TRY(ScriptedHandle::truncate(size));
    *out = bytes;
    return ok_status();
  }
  std::shared_ptr<std::string> out;
  int writes = 0;
  int fail_from = 1 << 30;
  int fail_to = 1 << 30;
};

TEST(ZipFailures, AFailedMemberWriteKeepsTheDirectory) {
  const std::string content = pattern(3 << 20);  // several requests
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    auto out = std::make_shared<std::string>(case_bytes("three"));
    auto storage = std::make_unique<Flaky>(out);
    Flaky* flaky = storage.get();
    auto archive = std::make_shared<ZipArchive>(std::move(storage));
    ASSERT_TRUE(archive->open().ok());
    // Exactly one request fails in each round, first the one that begins the member and then later
    // ones. The archive then has working writes left to put its directory back, so the helper
    // still finds the three old members.
    flaky->fail_from = failing;
    flaky->fail_to = failing + 1;
    Result<ZipEntry> failed = archive->write_member("big.bin", content, ContentCoding::Identity);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().as<err::Io>()->error.kind, IoKind::BrokenPipe);
    EXPECT_EQ(peer_view(*out).size(), 3u);
    EXPECT_LT(out->size(), 1000u);  // the stray bytes are trimmed
  }
  // The write-back after the failure fails too: the next flush mends it,
  // or else the last handle going does.
  for (bool flush_later : {true, false}) {
    SCOPED_TRACE(flush_later);
    auto out = std::make_shared<std::string>(case_bytes("three"));
    {
      auto storage = std::make_unique<Flaky>(out);
      Flaky* flaky = storage.get();
      auto archive = std::make_shared<ZipArchive>(std::move(storage));
      ASSERT_TRUE(archive->open().ok());
      // The first failure breaks the member write and the second the attempt to put the directory
      // back. The storage is then left for the flush to mend, or for the destructor at the end of
      // this scope. The bytes are shared through out, so they can be checked after the archive is
      // gone.
      flaky->fail_from = 1;
      flaky->fail_to = 3;
      EXPECT_FALSE(archive->write_member("big.bin", content, ContentCoding::Identity).ok());
      if (flush_later) {
        EXPECT_TRUE(archive->flush().ok());
      }
    }
    EXPECT_EQ(peer_view(*out).size(), 3u);
    EXPECT_LT(out->size(), 1000u);
  }
}

TEST(ZipFailures, ACommitThatFailsKeepsItsBytesForTheNextOne) {
  auto out = std::make_shared<std::string>(case_bytes("three"));
  auto storage = std::make_unique<Flaky>(out);
  Flaky* flaky = storage.get();
  auto archive = std::make_shared<ZipArchive>(std::move(storage));
  ZipLeaf member = leaf(archive, "second.txt");
  ASSERT_TRUE(member.pwrite(0, "edited").ok());
  // The limits are set from the current count, so just the next write fails. The first flush then
  // leaves the leaf dirty with its edit, and the second has what it needs to commit it.
  flaky->fail_from = flaky->writes + 1;
  flaky->fail_to = flaky->writes + 2;
  ASSERT_FALSE(member.flush().ok());
  EXPECT_TRUE(member.dirty());
  ASSERT_TRUE(member.flush().ok());
  EXPECT_TRUE(ZipMember::decode(over(*out), "second.txt").value().starts_with("edited"));
  EXPECT_EQ(peer_view(*out).size(), 3u);
}

// --- mounted archives ------------------------------------------------------

TEST(ZipMounts, MemberPathsCrossNestedArchives) {
  IOBase root = mount_handle(IOBase(holder::Buffer(case_bytes("nested"))));
  EXPECT_EQ(root.kind(), IOKind::Directory);
  // The double slash ends the path in one archive and starts the path in the one nested there.
  // With nothing behind it, as below, it names the root of the nested archive.
  IOBase inner = resolve_member_path_in(std::move(root), "in/inner.zip//inner.txt").value();
  EXPECT_EQ(inner.read_bytes().value(), "from inside");
  // A nested root: a write there reaches the outer archive's member.
  auto outer = std::make_shared<ZipArchive>(IOBase(holder::Buffer(case_bytes("nested"))));
  IOBase nested_root = resolve_member_path_in(IOBase(std::make_unique<ZipFolder>(outer, "")), "in/inner.zip//").value();
  EXPECT_EQ(nested_root.kind(), IOKind::Directory);
  ASSERT_TRUE(nested_root.joinpath("added.txt").value().write_bytes("added").ok());
  // No flush is called in between: the write into the nested archive has to travel through its
  // storage, a member of the outer one, before it returns. The outer archive still has its single
  // member, now replaced.
  const std::string inner_bytes = ZipMember::decode(outer, "in/inner.zip").value();
  EXPECT_EQ(peer_view(inner_bytes).at("added.txt"), hex32(crc32("added")) + " 5");
  EXPECT_EQ(peer_view(storage_bytes(outer)).size(), 1u);
  EXPECT_FALSE(resolve_member_path_in(mount_handle(IOBase(holder::Buffer())), "../x").ok());
}

TEST(ZipMounts, PartitionsComeFromTheLocationTheFragmentAndTheMember) {
  auto storage = std::make_unique<iobase::testing::ScriptedHandle>();
  storage->url_text_value = "file:///t/year=2024/a.zip#month=05//in.zip";
  auto archive = std::make_shared<ZipArchive>(std::move(storage));
  // The pairs come in order from the outside in: the year from the path of the archive, the month
  // from the fragment it already has, the day from the member. Segments without an equals sign,
  // such as a.zip, give none.
  const std::vector<iobase::PartitionPair> want = {{"year", "2024"}, {"month", "05"}, {"day", "1"}};
  EXPECT_EQ(member_partitions(*archive, "day=1/x.parquet"), want);
  EXPECT_EQ(ZipLeaf(archive, "day=1/x.parquet").partitions(), want);
  EXPECT_EQ(ZipFolder(archive, "day=1").partitions(), want);
}

TEST(ZipMounts, ParentsClimbToWhatHoldsTheArchive) {
  auto outer = std::make_shared<ZipArchive>(IOBase(holder::Buffer(case_bytes("nested"))));
  IOBase inner = resolve_member_path_in(IOBase(std::make_unique<ZipFolder>(outer, "")), "in/inner.zip//inner.txt").value();
  std::vector<std::string> chain;
  // The parent of a nested root is the folder that holds the inner archive, and not that archive's
  // own member. The climb ends at the outer root, which has no parent over a plain buffer.
  for (std::optional<IOBase> at = inner.parent(); at; at = at->parent()) chain.push_back(at->uri().text());
  ASSERT_EQ(chain.size(), 3u);  // the inner root, in, the outer root
  EXPECT_TRUE(chain[0].ends_with("#in/inner.zip//")) << chain[0];
  EXPECT_TRUE(chain[1].ends_with("#in")) << chain[1];
  EXPECT_EQ(chain[2], outer->location().text());
  EXPECT_EQ(leaf(outer, "a/b/c").parent()->uri().text(), ZipFolder(outer, "a/b").uri().text());
}

// --- the handle contracts over the member kinds ---------------------------

// A member handle over a fresh archive: the member "m.bin" holds the content
// given, or does not exist.
using MemberFactory = std::function<std::unique_ptr<iobase::IOHandle>(std::optional<std::string>)>;

std::shared_ptr<ZipArchive> archive_with(const std::optional<std::string>& content) {
  auto archive = empty_archive();
  // No content means that no member is written, which differs from an empty string: that would
  // create a member of size 0, and the checks for a missing one would not hold.
  if (content) EXPECT_TRUE(leaf(archive, "m.bin").write_bytes(*content).ok());
  return archive;
}

TEST(ZipContracts, MemberKindsKeepTheHandleContracts) {
  const std::vector<std::pair<std::string, MemberFactory>> kinds = {
      {"leaf", [](std::optional<std::string> c) -> std::unique_ptr<iobase::IOHandle> {
         return std::make_unique<ZipLeaf>(archive_with(c), "m.bin");
       }},
      {"path", [](std::optional<std::string> c) -> std::unique_ptr<iobase::IOHandle> {
         return std::make_unique<ZipPath>(ZipPath::for_member(archive_with(c), "m.bin"));
       }},
  };
  const std::string content = pattern(100000);
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    // A missing member reads as empty; reads past the end give nothing.
    auto missing = make(std::nullopt);
    EXPECT_EQ(missing->read_bytes().value(), "");
    EXPECT_EQ(missing->size(), 0u);
    char buffer[16];
    EXPECT_EQ(missing->pread(5, buffer).value(), 0u);
    // Deleting nothing creates nothing.
    EXPECT_TRUE(missing->remove(false).ok());
    EXPECT_EQ(missing->kind(), IOKind::Unknown);
    EXPECT_EQ(missing->uri(), missing->url()->uri());

    auto h = make(content);
    EXPECT_EQ(h->read_bytes().value(), content);
    EXPECT_EQ(h->pread(content.size(), buffer).value(), 0u);
    Status short_read = h->pread_exact(content.size() - 4, buffer);
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(iobase::testing::message(short_read.error()),
              "expected 16 bytes at offset " + std::to_string(content.size() - 4) + ", got 4");
    // Offset plus length does not fit in 64 bits here. The read has to answer nothing instead of
    // wrapping to a small end. On the next line a huge length with a good offset is cut to the
    // three bytes that are there.
    EXPECT_EQ(h->read_range_bytes(UINT64_MAX - 2, 10).value(), "");
    EXPECT_EQ(h->read_range_bytes(content.size() - 3, UINT64_MAX).value(), content.substr(content.size() - 3));
    // The batch is an upper limit and not a promise, so the pieces are checked for their size and
    // then joined. The 1000 bytes from 99000 on must come out whole, also with a batch of 7, which
    // does not divide them.
    for (std::uint64_t batch : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{65536}}) {
      Result<iobase::ByteStream> stream = h->pstream_bytes(99000, batch);
      ASSERT_TRUE(stream.ok());
      std::string joined;
      while (std::optional<std::string> piece = stream->next_batch().value()) {
        EXPECT_LE(piece->size(), batch);
        joined += *piece;
      }
      EXPECT_EQ(joined, content.substr(99000));
    }
    // Writes: a gap reads as zeros, appends answer the old size, truncation
    // both ways, reserve keeps the size; all of it after a close too.
    ASSERT_TRUE(h->pwrite_all(content.size() + 2, "end").ok());
    EXPECT_EQ(h->read_range_bytes(content.size(), 5).value(), std::string("\0\0end", 5));
    // The size before the append is 100000 bytes, a gap of 2 and "end" of 3, so 100005 comes back,
    // and 100006 is the size after the close.
    EXPECT_EQ(h->append_bytes("+").value(), content.size() + 5);
    ASSERT_TRUE(h->close().ok());
    EXPECT_EQ(h->size(), content.size() + 6);
    ASSERT_TRUE(h->truncate(10).ok());
    ASSERT_TRUE(h->reserve(1000).ok());
    EXPECT_EQ(h->size(), 10u);
    // Growing from 10 to 12 must show zeros and not the bytes that stood there before the cut to
    // 10.
    ASSERT_TRUE(h->truncate(12).ok());
    EXPECT_EQ(h->read_bytes().value(), content.substr(0, 10) + std::string(2, '\0'));
    ASSERT_TRUE(h->flush().ok());
    ASSERT_TRUE(h->write_bytes("whole").ok());
    EXPECT_EQ(h->read_bytes().value(), "whole");
    EXPECT_EQ(h->kind(), IOKind::File);
    ASSERT_TRUE(h->remove(false).ok());
    EXPECT_EQ(h->kind(), IOKind::Unknown);
  }
}

}  // namespace zip_test
}  // namespace tessmar::zip
