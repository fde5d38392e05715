// The resolution of a file-system URI: a local path, or an S3 bucket and key
// with the settings of the S3 file system that reaches them. Nothing is
// contacted; the binding builds the Python file system from the answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Uri;
}

namespace tessmar::fs {

/// How S3 requests address the bucket.
enum class S3Addressing : std::uint8_t { Automatic, Path, Virtual };

/// The settings of an S3 file system, as its keywords take them.
struct S3FileSystemOptions {
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> session_token;
  std::optional<std::string> endpoint_override;  ///< host, or host ":" port
  std::optional<std::string> region;
  std::string scheme = "https";
  S3Addressing addressing = S3Addressing::Automatic;
  bool anonymous = false;
};

/// One resolved file-system URI. `uri` is the caller's text and may carry
/// credentials: messages use `masked_uri`.
struct FileSystemUri {
  enum class Kind : std::uint8_t { Local, S3 };
  Kind kind = Kind::Local;
  std::optional<std::string> bucket;
  std::optional<std::string> key;
  /// Local: the platform path; S3: bucket "/" key, or the bucket alone.
  std::string path;
  std::string uri;
  std::string masked_uri;
  S3FileSystemOptions s3;

  /// A `file` URI: its platform path. Options are not looked at.
  static Result<FileSystemUri> from_file_uri(std::string_view text, const Uri& uri);
  /// An `s3`, `s3a` or `s3n` URI with the caller's options (keys matched
  /// without ASCII case; they win over the query's). Failing checks are
  /// `Parse` errors at byte 0 of "filesystem URI" or "S3 filesystem options".
  static Result<FileSystemUri> from_s3_uri(std::string_view text, const Uri& uri,
                                           const std::map<std::string, std::string>* options);
};

}  // namespace tessmar::fs
