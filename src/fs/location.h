// Helpers on location texts shared by every storage handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"

namespace tessmar {
class Url;
}

namespace tessmar::fs::location {

/// The text with the credentials it carries replaced by "***": the user
/// information of every URI authority and the values of sensitive keys
/// ("password=", "X-Amz-Signature=", "client_secret: ", ...). Never fails.
std::string mask_credentials(std::string_view text);

/// Whether `mask_credentials` masks the value of a key: the key compared
/// without ASCII case, with escapes decoded and "-" read as "_". Never fails.
bool is_sensitive_key(std::string_view key);

/// Where the first non-empty "/"-segment of a location's path that holds a
/// glob metacharacter ("*", "?" or "[") starts, as a byte offset into the
/// path text; none when no segment holds one. A listing walks straight into
/// the segments before it and filters from it on.
std::optional<std::size_t> find_glob_segment(const Url& location);
/// The same test over a path text.
std::optional<std::size_t> find_glob_segment(std::string_view path);

/// (head, tail): the head ends before the first "?" or "#", the tail starts
/// there and is empty when there is neither. Never fails.
std::pair<std::string_view, std::string_view> split_query_fragment(std::string_view text);

/// The URI text with `relative` joined onto its path, query and fragment
/// kept: "/" between them unless the path is the root "/" or a drive root
/// ("/C:/"). Never fails.
std::string join_uri_path(std::string_view uri, std::string_view relative);

/// The error of a failed open of a local file at `location` (its display
/// text, masked here): absent "file" when it is missing, a conflict when it
/// already exists, else the input-output error unchanged.
Error open_failure_error(const IoError& failure, std::string_view location);

/// The conflict of a metadata commit that kept losing to concurrent writers.
Error commit_conflict_error(std::uint32_t expected_version, std::uint32_t times_beaten,
                            std::uint32_t last_version_seen);

}  // namespace tessmar::fs::location
