// Lazy listings of child handles and the iterators built over them: the
// empty and one-item listings, a listing made by its first pull, the filter
// over a listing and the depth-first walk that makes a recursive listing out
// of one-level ones. Every consumer pulls through `fused_next`, so a listing
// is never pulled again after its end or its first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "error/error.h"
#include "iobase/fused.h"
#include "iokind/iokind.h"

namespace tessmar::iobase {

class IOBase;

/// The items a listing has left: a lower bound and, where known, an upper one.
struct SizeHint {
  std::size_t lower = 0;
  std::optional<std::size_t> upper;
};

/// An owned, single-consumer, forward-only sequence of child handles; each
/// pull answers a handle, an error, or the end.
class ChildIterator : public FallibleIterator<IOBase> {
 public:
  ~ChildIterator() override;
  virtual SizeHint size_hint() const { return {}; }
  /// Pulls and drops up to `n` items; answers how many of the `n` were left
  /// (0 when all were dropped). An error counts as a dropped item and ends
  /// the pulls.
  virtual std::size_t advance_by(std::size_t n);
  /// `advance_by(n)`, then the next item; the end when the advance fell short.
  Result<std::optional<IOBase>> nth(std::size_t n);
  /// The name the next item's location ends with, where the listing knows
  /// it before making the item and it is made only of bytes a location
  /// holds as they are (no escape, no "%"); none otherwise and at the end.
  /// Pulls nothing: `advance_by(1)` passes the item over unmade.
  virtual std::optional<std::string_view> next_plain_name() { return std::nullopt; }
  /// `next_plain_name` where the next item is also known to be a leaf before
  /// it is made, so that `advance_by(1)` passes over nothing a walk would
  /// enter; none otherwise.
  virtual std::optional<std::string_view> next_plain_leaf_name() { return std::nullopt; }
};

using ChildListing = std::unique_ptr<ChildIterator>;
using ListingItem = Result<std::optional<IOBase>>;

/// Whether a role contains other resources: directory, table, namespace or catalog.
constexpr bool is_container_kind(IOKind kind) { return kind >= IOKind::Directory && kind <= IOKind::Catalog; }

/// Whether a listed child contains others. A file or a memory buffer is
/// never asked: what a listing made a leaf cannot be a container.
bool is_listed_container(const IOBase& child);

/// The listing that answers the end at once.
ChildListing empty_listing();
/// The listing that answers the handle once, then the end.
ChildListing one_item_listing(IOBase handle);
/// The listing that answers the error once, then the end.
ChildListing one_error_listing(Error error);
/// A listing whose recipe runs at its first pull, exactly once; the listing
/// it makes answers every pull after.
ChildListing deferred_listing(std::function<ChildListing()> recipe);

/// The test a filter puts to each handle; errors always pass.
using ListingPredicate = std::function<bool(const IOBase&)>;
/// The items of the inner listing the predicate keeps, in its order.
ChildListing filter_listing(ChildListing inner, ListingPredicate keep);
/// A test of a leaf's name that the predicate's keep implies: a leaf whose
/// name fails it is never kept.
using LeafNameTest = std::function<bool(std::string_view)>;
/// As above; a leaf the inner listing names before making it is passed over
/// unmade when its name fails `leaf_name`.
ChildListing filter_listing(ChildListing inner, ListingPredicate keep, LeafNameTest leaf_name);

/// What identifies a directory on the walk's current descent: a listed folder
/// that is already there (a link back to an ancestor) is answered but not
/// entered, so a walk over a link loop ends.
struct DescentKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const DescentKey&, const DescentKey&) = default;
};

/// How a walk learns the keys of its root and of the folders it enters; a
/// walk without one trusts its backend to have no loops.
class DescentGuard {
 public:
  virtual ~DescentGuard();
  virtual std::optional<DescentKey> root_key() = 0;
  virtual std::optional<DescentKey> key_of(const IOBase& folder) = 0;
};

/// The depth-first, pre-order walk over a root listing: a folder comes just
/// before its contents, which are listed one level at a time with
/// `include_private`. The first error ends the walk.
ChildListing walk_listing(ChildListing root, bool include_private, std::unique_ptr<DescentGuard> guard = nullptr);

}  // namespace tessmar::iobase
