// Zip archives under outside bytes: the input is the archive. Two loads
// agree, a refused load is an error every time (never a partial listing),
// and every member reads whole, at offsets and as a stream within the caps
// without breaking its promises: no read passes the declared size, a
// whole read matches what a stream from 0 gives, and a positional read of
// a member without checkpoints is a slice of the whole. A write-back that
// removes a member keeps the others as they read before.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "zip/archive.h"
#include "zip/leaf.h"
#include "zip/path.h"

using namespace tessmar;

namespace {

// What one input may decode in all: enough for every honest small archive.
constexpr std::uint64_t kWholeLimit = std::uint64_t{16} << 20;
constexpr std::uint64_t kStreamLimit = std::uint64_t{1} << 20;

std::shared_ptr<zip::ZipArchive> load(std::string_view bytes) {
  return std::make_shared<zip::ZipArchive>(iobase::IOBase(holder::Buffer(bytes)));
}

std::vector<zip::ZipEntry> entries(zip::ZipArchive& archive) {
  std::vector<zip::ZipEntry> out;
  auto held = archive.lock();
  Result<zip::ZipDirectory*> dir = archive.read_directory();
  TESSMAR_FUZZ_CHECK(dir.ok());
  for (const auto& [key, entry] : (*dir)->members) {
    TESSMAR_FUZZ_CHECK(key == entry.name);
    TESSMAR_FUZZ_CHECK(!key.empty() && key[0] != '/');
    out.push_back(entry);
  }
  return out;
}

// A stream of the member from 0, at most `limit` bytes of it.
Result<std::string> streamed(const std::shared_ptr<zip::ZipArchive>& archive, const std::string& key,
                             std::uint64_t limit) {
  TM_ASSIGN_OR_RETURN(iobase::ByteStream stream, zip::ZipMember::stream(archive, key, 0, 4096));
  std::string out;
  while (out.size() < limit) {
    TM_ASSIGN_OR_RETURN(std::optional<std::string> batch, stream.next_batch());
    if (!batch) break;
    out += *batch;
  }
  return out;
}

}  // namespace

TESSMAR_FUZZ_TARGET(zip) {
  const std::string_view bytes = fuzz::as_text(data, size);
  auto first = load(bytes);
  auto second = load(bytes);
  Result<std::vector<zip::ZipChild>> listed = first->list_children("", true, true);
  Result<std::vector<zip::ZipChild>> again = second->list_children("", true, true);
  TESSMAR_FUZZ_CHECK(listed.ok() == again.ok());
  if (!listed.ok()) {
    TESSMAR_FUZZ_CHECK(listed.error().display() == again.error().display());
    TESSMAR_FUZZ_CHECK(!first->list_children("", false, false).ok());
    return 0;
  }
  TESSMAR_FUZZ_CHECK(*listed == *again);
  for (const zip::ZipChild& child : *listed) {
    TESSMAR_FUZZ_CHECK(first->is_folder(child.path).ok());
  }
  zip::ZipChildren handles = zip::children(first, "", false, true);
  while (auto item = handles.next()) TESSMAR_FUZZ_CHECK(item->ok());

  std::uint64_t budget = kWholeLimit;
  std::map<std::string, std::string> wholes;
  for (const zip::ZipEntry& entry : entries(*first)) {
    std::optional<std::string> whole;
    if (entry.uncompressed_size <= budget) {
      budget -= entry.uncompressed_size;
      Result<std::string> decoded = zip::ZipMember::decode(first, entry.name);
      if (decoded.ok()) {
        TESSMAR_FUZZ_CHECK(decoded->size() <= entry.uncompressed_size);
        whole = std::move(*decoded);
        wholes[entry.name] = *whole;
        Result<std::string> stream = streamed(second, entry.name, kStreamLimit);
        if (whole->size() <= kStreamLimit) TESSMAR_FUZZ_CHECK(stream.ok() && *stream == *whole);
      }
    }
    const std::uint64_t declared = entry.uncompressed_size;
    for (std::uint64_t offset : {std::uint64_t{1}, declared / 2, declared > 0 ? declared - 1 : 0, declared + 5}) {
      if (offset > kWholeLimit) continue;
      char buffer[64];
      Result<std::size_t> n = zip::ZipMember::pread(first, entry.name, offset, buffer);
      if (!n.ok()) continue;
      TESSMAR_FUZZ_CHECK(*n <= sizeof buffer);
      if (whole && !entry.checkpoints) {
        const std::string_view want = offset < whole->size() ? std::string_view(*whole).substr(offset, *n) : "";
        TESSMAR_FUZZ_CHECK(std::string_view(buffer, *n) == want);
      }
    }
  }

  // A write-back without the first member keeps every other one, by key and content.
  auto third = load(bytes);
  const std::vector<zip::ZipEntry> before = entries(*third);
  if (before.empty() || !third->unlink_member(before.front().name).ok()) return 0;
  std::vector<std::string> kept;
  for (const zip::ZipEntry& entry : entries(*third)) kept.push_back(entry.name);
  if (!third->flush().ok()) return 0;
  Result<std::string> written = third->storage().read_bytes();
  TESSMAR_FUZZ_CHECK(written.ok());
  auto reloaded = load(*written);
  std::vector<std::string> found;
  for (const zip::ZipEntry& entry : entries(*reloaded)) found.push_back(entry.name);
  TESSMAR_FUZZ_CHECK(found == kept);
  for (const auto& [key, whole] : wholes) {
    if (std::find(kept.begin(), kept.end(), key) == kept.end()) continue;
    Result<std::string> decoded = zip::ZipMember::decode(reloaded, key);
    TESSMAR_FUZZ_CHECK(decoded.ok() && *decoded == whole);
  }
  return 0;
}
