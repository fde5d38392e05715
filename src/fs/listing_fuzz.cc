// Globs over an outside tree: the input's first line is a pattern, every
// further line a file path put into an in-memory file system. The glob of
// its root ends, yields each entry at most once, and when the pattern starts
// with a glob piece yields only paths the path matcher accepts; the
// recursive listing yields no more than the file system holds.
#include <set>
#include <string>

#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "fuzz/fuzz.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "uri/pattern.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(listing_glob) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t cut = text.find('\n');
  const std::string_view pattern = text.substr(0, cut);
  auto memory = std::make_shared<fs::MemoryFileSystem>();
  std::size_t lines = 0;
  for (std::size_t at = cut; at != std::string_view::npos && at < text.size() && lines < 64; ++lines) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string_view name = text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    Result<fs::FsBinding> binding = fs::FsBinding::make(memory, std::string(name), std::nullopt);
    if (!binding.ok()) continue;
    fs::FsFile file(std::move(*binding));
    static_cast<void>(file.pwrite(0, "x"));
  }
  Result<fs::FsBinding> root = fs::FsBinding::make(memory, "", std::nullopt);
  if (!root.ok()) return 0;
  const fs::FsFolder folder(std::move(*root));
  Result<std::vector<fs::FileInfo>> everything = memory->get_file_info_selector("", true, true);
  TESSMAR_FUZZ_CHECK(everything.ok());
  std::size_t walked = 0;
  iobase::ChildListing all = folder.children(true, true);
  while (iobase::fused_next(all).ok() && all) ++walked;
  TESSMAR_FUZZ_CHECK(walked <= everything->size());

  Result<iobase::ChildListing> listing = folder.glob(pattern, true);
  if (!listing.ok()) return 0;
  const iobase::hierarchy::GlobSplit split = iobase::hierarchy::split_glob(pattern);
  const uri::pattern::CompiledGlob glob(pattern);
  std::set<std::string> seen;
  for (;;) {
    iobase::ListingItem item = iobase::fused_next(*listing);
    if (!item.ok() || !item->has_value()) break;
    const fs::FsBinding* binding = (*item)->fs_binding();
    TESSMAR_FUZZ_CHECK(binding != nullptr);
    TESSMAR_FUZZ_CHECK(seen.insert(binding->raw_path()).second);
    TESSMAR_FUZZ_CHECK(seen.size() <= everything->size() + 1);
    if (split.rest && split.prefix.empty()) TESSMAR_FUZZ_CHECK(glob.matches_path(binding->raw_path()));
  }
  if (!split.rest) TESSMAR_FUZZ_CHECK(seen.size() <= 1);
  return 0;
}
