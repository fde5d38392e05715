// The role-credential cache other AWS tools share (<AWS folder>/cli/cache,
// one small JSON file per role) and the private file write it and the
// sign-in token files use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/instant.h"
#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws::role_cache {

/// A cached answer is used until this long before its expiry.
inline constexpr auth::Duration kCacheMargin{900, 0};

/// The lower-case hexadecimal SHA-1 of the bytes (40 characters).
std::string sha1_hex(std::string_view bytes);
/// "YYYY-MM-DDTHH:MM:SSZ" of the whole seconds; an instant before 1970 counts as 1970.
std::string format_utc_seconds(auth::Instant at);

/// The session's AWS folder joined with "cli/cache"; none without an AWS folder.
std::optional<std::string> cache_directory(const Session& session);

/// The cached credential set under the key (the SHA-1 hex name), when the
/// file holds one that expires more than `kCacheMargin` after `now`. Never fails.
std::optional<AwsCredentialSet> read_cache(const std::string& directory, std::string_view key, auth::Instant now);
/// Files a credential set that has an expiry; every failure is ignored.
void store(const std::string& directory, std::string_view key, const AwsCredentialSet& credentials);

/// Writes the file privately: missing folders are made with mode 0700, the
/// bytes go to a new file of mode 0600 beside the target (never through a
/// symbolic link) that is then renamed over it.
Status write_private_file(const std::string& path, std::string_view bytes);

}  // namespace tessmar::aws::role_cache
