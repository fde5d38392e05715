// Percent-encoding of request parts, the Google object path and XML text
// escaping: the one encoder every store request and signature uses.
#pragma once

#include <string>
#include <string_view>

namespace tessmar::s3 {

struct Provider;

/// Path mode keeps "/"; query mode encodes it as "%2F".
enum class EncodeMode : bool { Path, Query };

/// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" (and "/" in path mode)
/// becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, EncodeMode mode);

/// "/storage/v1/b/<bucket>/o/<key>", both parts in query mode, so a key with
/// slashes stays one path segment.
std::string gcs_object_path(std::string_view bucket, std::string_view key);

/// The text with `"`, `&`, `'`, `<`, `>` escaped for XML element text.
std::string xml_escape(std::string_view text);

/// The header a user metadata key travels under: the standard content headers
/// and names with the provider's own prefix as they are (trimmed, lower-cased),
/// any other under "x-amz-meta-", "x-goog-meta-" or "x-ms-meta-".
std::string metadata_header_name(const Provider& provider, std::string_view key);

}  // namespace tessmar::s3
