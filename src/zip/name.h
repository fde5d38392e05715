// Member paths: the '/'-separated names inside an archive, normalised so no
// key climbs out of the archive or keeps an empty, "." or ".." segment.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::zip {

/// The member path under a base: empty and "." segments dropped, ".."
/// climbing one level; climbing out of the archive is a `Parse` error of
/// target "zip member path". A backslash is an ordinary character.
Result<std::string> resolve_member_path(std::string_view base, std::string_view path);
/// The key of a folder member: the path and "/".
std::string folder_key(std::string_view path);
/// The segment below a folder path ("" is the root).
std::string join_member_path(std::string_view folder, std::string_view segment);

}  // namespace tessmar::zip
