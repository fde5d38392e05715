// The registry JSON document and registry folders under outside bytes: an
// accepted document writes a document that reads to an equal registry; bytes
// stored as one document of a folder never crash the reader, and
// a registry read commits (unless its fixed row cannot hold a clock it
// states) and reads back equal.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fix/store.h"
#include "fuzz/fuzz.h"
#include "holder/io_base.h"
#include "local/local_folder.h"
#include "uri/uri.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(fix_registry_json) {
  const Result<fix::FixRegistry> read = fix::store::from_json(fuzz::as_text(data, size));
  if (!read.ok()) return 0;
  const Result<std::string> document = fix::store::into_json(*read);
  TESSMAR_FUZZ_CHECK(document.ok());
  const Result<fix::FixRegistry> again = fix::store::from_json(*document);
  TESSMAR_FUZZ_CHECK(again.ok() && fix::FixRegistry::eq(*again, *read));
  TESSMAR_FUZZ_CHECK(fix::store::into_json(*again).value() == *document);
  return 0;
}

namespace {

// One folder per process, emptied before every input.
const std::filesystem::path& scratch() {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tessmar_fuzz_fix_folder_" + std::to_string(getpid()));
  return root;
}

iobase::IOBase folder_at(const std::filesystem::path& root) {
  return iobase::IOBase(std::make_unique<local::LocalFolder>(
      local::LocalFolder::from_url(Url::from_path(root.string() + "/").value()).value()));
}

}  // namespace

// The first byte picks the document the rest is stored as.
TESSMAR_FUZZ_TARGET(fix_registry_folder) {
  if (size == 0) return 0;
  static constexpr const char* kPlaces[] = {"codesets/sample.json", "fields/000000000.json", "components/Sample.json",
                                            "groups/Sample.json"};
  const std::string place = kPlaces[data[0] % 4];
  const std::filesystem::path& root = scratch();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories((root / place).parent_path());
  {
    std::ofstream out(root / place, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const Result<fix::FixRegistry> read = fix::store::from_folder(folder_at(root));
  if (!read.ok()) {
    std::filesystem::remove_all(root);
    return 0;
  }
  const std::filesystem::path copy = root / "copy";
  const Result<fix::store::CommitReport> written = fix::store::commit(*read, folder_at(copy));
  // A registry keeps a clock (tags 52 and 60) stated with another type, but
  // the fixed row a commit writes cannot hold it: that alone is refused.
  if (!written.ok() && written.error().display().find("of a FIX clock") != std::string::npos) {
    std::filesystem::remove_all(root);
    return 0;
  }
  TESSMAR_FUZZ_CHECK(written.ok());
  const Result<fix::FixRegistry> again = fix::store::from_folder(folder_at(copy));
  TESSMAR_FUZZ_CHECK(again.ok() && fix::FixRegistry::eq(*again, *read));
  std::filesystem::remove_all(root);
  return 0;
}
