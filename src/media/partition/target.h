// The write target of a partitioned folder: what one write knows of the
// tree before its first commit. It is listed once (under the bounded
// attempts), its partition columns and merge keys are checked, and the
// stored leaves of the write's own format are kept, sorted by location and
// indexed by the partition pairs their paths spell. Every commit of the
// write reads this one snapshot.
//
// The opening is a template over the handle family: a folder answers
// `children(recursive, include_private)` (a fallible iterator of handles),
// `url()`; a handle answers `url()`, `kind()` and `media_type()`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "iobase/fused.h"
#include "iobase/hierarchy/listing.h"
#include "iobase/record_options.h"
#include "iokind/iokind.h"
#include "media/partition/attempts.h"
#include "media/partition_columns.h"
#include "uri/uri.h"

namespace tessmar::media::partition {

/// Hashes lists of pairs with a seed drawn once per process, so no input
/// can pick its collisions ahead of time.
struct PairsHash {
  std::size_t operator()(const PartitionPairs& pairs) const;
};
using LeafIndex = std::unordered_map<PartitionPairs, std::string, PairsHash>;

/// What leaf paths and leaf options are derived from: the write's options,
/// the stored leaves' relative paths by their pairs, the tree's partition
/// columns and the folder's own location (none for a folder without one).
struct TargetIndex {
  iobase::RecordOptions options;
  LeafIndex leaf_index;
  std::vector<std::string> partition_columns;
  std::optional<Url> root;
};

/// The snapshot of one write: the index and the stored leaves of the
/// write's format sorted by location text; `leaf_paths` holds each leaf's
/// path below the root, none for a leaf without a location or outside it.
template <class Handle>
struct PartitionedTarget : TargetIndex {
  std::vector<Handle> leaves;
  std::vector<std::optional<std::string>> leaf_paths;
};

/// The essence of the MIME type whose leaves a write of this encoding keeps.
std::string_view expected_mime(iobase::RecordEncoding encoding);

/// Refuses, at "$.merge_by", merge keys that are all partition columns
/// (names compared with ASCII case ignored): such keys are constant within
/// a leaf. No keys or no partition columns pass.
Status check_merge_keys(const iobase::RecordOptions& options, std::span<const std::string> partition_columns);

/// The handle type a folder's listing answers.
template <class Folder>
using ListedHandle =
    typename decltype(std::declval<const Folder&>().children(true, false)->next())::value_type::value_type;

/// Lists every descendant of the folder (private entries left out), the
/// whole listing under the bounded attempts: a listing that fails halfway
/// is one failed attempt and the next lists from the start.
template <class Folder>
Result<std::vector<ListedHandle<Folder>>> list_tree(const Folder& folder, const Sleeper& sleep) {
  using Handle = ListedHandle<Folder>;
  return with_attempts(
      [&]() -> Result<std::vector<Handle>> {
        std::vector<Handle> listed;
        auto listing = folder.children(true, false);
        for (;;) {
          auto item = iobase::fused_next(listing);
          if (!item.ok()) return std::move(item).error();
          if (!item->has_value()) return listed;
          listed.push_back(std::move(**item));
        }
      },
      sleep);
}

/// Opens the folder as the write target of `options`.
template <class Folder>
Result<PartitionedTarget<ListedHandle<Folder>>> open_partitioned_target(const Folder& folder,
                                                                        const iobase::RecordOptions& options,
                                                                        const Sleeper& sleep = pause_sleeper()) {
  using Handle = ListedHandle<Folder>;
  TM_ASSIGN_OR_RETURN(std::vector<Handle> listed, list_tree(folder, sleep));
  PartitionedTarget<Handle> target;
  target.root = folder.url();
  std::vector<std::optional<Url>> locations;
  locations.reserve(listed.size());
  for (const Handle& handle : listed) locations.push_back(handle.url());
  TM_ASSIGN_OR_RETURN(target.partition_columns, check_partition_columns(locations, target.root, options));
  TM_TRY(check_merge_keys(options, target.partition_columns));

  struct Kept {
    std::optional<std::string> text;
    std::optional<Url> location;
    std::size_t at;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Handle& handle = listed[i];
    if (iobase::is_container_kind(handle.kind()) || !options.stores_mime(handle.media_type().base().as_str())) continue;
    std::optional<std::string> text;
    if (locations[i]) text = locations[i]->text();
    kept.push_back({std::move(text), std::move(locations[i]), i});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return url_order(a.text, b.text); });
  target.leaves.reserve(kept.size());
  target.leaf_paths.reserve(kept.size());
  for (Kept& leaf : kept) {
    std::optional<std::string> path;
    if (leaf.location && target.root) path = relative_leaf_path(*leaf.location, *target.root);
    if (path) target.leaf_index.try_emplace(handle_partition_pairs(leaf.location, target.root), *path);
    target.leaves.push_back(std::move(listed[leaf.at]));
    target.leaf_paths.push_back(std::move(path));
  }
  target.options = options;
  return target;
}

}  // namespace tessmar::media::partition
