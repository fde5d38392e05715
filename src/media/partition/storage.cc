#include "media/partition/storage.h"

#include <cerrno>
#include <cstdio>

#include "holder/io_base.h"
#include "uri/uri.h"

namespace tessmar::media::partition {
namespace {

bool on_local_disk(const iobase::IOBase& handle) {
  switch (handle.handle_kind()) {
    case iobase::HandleKind::LocalFolder:
    case iobase::HandleKind::LocalPath:
    case iobase::HandleKind::LocalFile: return true;
    default: return false;
  }
}

Result<std::string> platform_path(const iobase::IOBase& handle) {
  const std::optional<Url> location = handle.url();
  if (!location) return Error(err::InvalidRecord{"$", "expected a local leaf with a location"});
  return location->uri().into_path();
}

}  // namespace

Status LeafStorage<iobase::IOBase>::move_over(iobase::IOBase& stage, iobase::IOBase& leaf) {
  if (on_local_disk(stage) && on_local_disk(leaf)) {
    TM_ASSIGN_OR_RETURN(const std::string from, platform_path(stage));
    TM_ASSIGN_OR_RETURN(const std::string to, platform_path(leaf));
    if (std::rename(from.c_str(), to.c_str()) != 0) return Error(err::Io{IoError::from_errno(errno)});
    return ok_status();
  }
  if (stage.fs_binding() != nullptr && leaf.fs_binding() != nullptr) {
    TM_TRY(stage.move_into(leaf));
    return ok_status();
  }
  TM_TRY(stage.copy_into(leaf));
  return stage.remove(false);
}

bool LeafStorage<iobase::IOBase>::replaces_atomically(const iobase::IOBase& leaf) {
  switch (leaf.handle_kind()) {
    case iobase::HandleKind::ZipFolder:
    case iobase::HandleKind::ZipPath:
    case iobase::HandleKind::ZipLeaf: return false;
    default: return true;
  }
}

}  // namespace tessmar::media::partition
