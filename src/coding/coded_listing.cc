// What lies below a coded handle: the storage of its inner handle. Listings
// and globs reach the inner handle and yield its storage's own handles,
// never wrapped in the coding again.
#include "coding/coded_handle.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"

namespace tessmar::coding {

iobase::ChildListing CodedHandle::children(bool recursive, bool include_private) const {
  return inner_->children(recursive, include_private);
}

Result<iobase::ChildListing> CodedHandle::glob(std::string_view pattern, bool include_private) const {
  if (identity()) return inner_->glob(pattern, include_private);
  return iobase::hierarchy::glob_walk(*inner_, pattern, include_private);
}

bool CodedHandle::is_tabular() const {
  if (identity()) return inner_->is_tabular();
  if (media_type().is_tabular()) return true;
  switch (inner_->kind()) {
    case IOKind::Table: return true;
    case IOKind::Directory: return iobase::hierarchy::folder_is_tabular(*this);
    default: return false;
  }
}

}  // namespace tessmar::coding
