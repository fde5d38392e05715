// Glob expansion below a handle, the partition filter of `children_where`
// and the tabular walk of folders, written once over the handle interface.
// A pattern is "/"-separated pieces; a piece holding "*", "?" or "[" is a
// glob piece (there is no escape), and a piece that is exactly "**" spans
// any number of folder levels, none included.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "iobase/io_handle.h"

namespace tessmar::iobase::hierarchy {

/// A pattern cut before its first glob piece: the text before that piece
/// less the one "/" that ends it, and the text from the piece on; a pattern
/// without a glob piece is all prefix.
struct GlobSplit {
  std::string_view prefix;
  std::optional<std::string_view> rest;
};
GlobSplit split_glob(std::string_view pattern);
/// Whether a piece is a glob piece: it holds "*", "?" or "[".
bool is_glob_piece(std::string_view piece);

/// The handle the segments name below `walked`, joined one after the other;
/// none for no segment (nothing is asked then).
Result<std::optional<IOBase>> descend(const IOHandle& walked, const std::vector<std::string_view>& segments);

/// The glob of a handle walked as it stands: a handle bound to a file system
/// compares path texts on it (a one-piece pattern matching the last piece at
/// any depth), any other compares locations, anchored at both ends.
Result<ChildListing> glob_walk(const IOHandle& walked, std::string_view pattern, bool include_private);

/// The items of a listing whose location below `root` matches the pattern,
/// anchored at both ends; errors pass, items without a location are dropped.
ChildListing url_glob_filter(ChildListing inner, Url root, std::string_view pattern);

/// The `children` of a folder kind: a folder whose location holds a glob
/// segment answers the glob of that pattern from the folder above it, any
/// other its backend listing. A folder whose location spells its place
/// elsewhere than in the path (a raw path on a file system, where the glob
/// characters stand unescaped; a member path) passes that text to look in.
ChildListing folder_children(const IOHandle& folder, const std::function<ChildListing()>& backend,
                             bool include_private, std::optional<std::string_view> raw_path = std::nullopt);

/// The items of a listing whose media type's base MIME type is `mime`, the
/// two compared by their canonical essence text; errors pass.
ChildListing mime_filter(ChildListing inner, const MimeType& mime);

/// The partition filter over the recursive listing of the handle.
ChildListing children_where(const IOHandle& handle, std::vector<PartitionPair> filters, bool include_private);

/// Whether a folder reads as rows: the first record-encoded descendant met
/// answers true, the first listing error false; listings are examined in the
/// order met, pending folders last-in first-out. `guard` keys the folders of
/// a backend whose links may loop: a folder met again is not listed again.
bool folder_is_tabular(const IOHandle& folder, DescentGuard* guard = nullptr);
/// A path kind's answer: the folder walk when it reads as a directory, else
/// the media type's.
bool path_is_tabular(const IOHandle& path, DescentGuard* guard = nullptr);

}  // namespace tessmar::iobase::hierarchy
