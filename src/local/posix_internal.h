// The platform calls of the local kinds: status queries, directory creation,
// removals that never follow a symbolic link, each retried on EINTR.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::local::posix {

/// The status of the path, links followed; the errno on failure.
struct StatResult {
  struct stat info {};
  int failure = 0;
  bool ok() const { return failure == 0; }
};
StatResult stat_path(const std::string& path);

/// The modification instant of a status in nanoseconds since the epoch.
std::int64_t modified_ns(const struct stat& info);

/// The modification instant of what is at the path; none when nothing is.
std::optional<std::int64_t> modified_at(const std::string& path);

/// Creates the directory with its missing parents (0777 before the process
/// mask); an existing directory is success.
Status create_directories(const std::string& path);

/// Removes the entry at the path and, for a directory, everything below it:
/// a symbolic link is unlinked and never followed, even one that replaces a
/// directory while the walk runs. Absence is success.
Status remove_tree(const std::string& path);
/// Removes everything below the directory, keeping it; absence is success.
Status remove_contents(const std::string& path);

/// The path without trailing separators (the root stays "/").
std::string trimmed(std::string_view path);

}  // namespace tessmar::local::posix
