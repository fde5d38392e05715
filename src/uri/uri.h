// The URI record every location and name of the system holds, and the
// narrowed forms that carry the same record under a stronger promise: a URL
// (a location a handle can reach) and a URN.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "string/small_string.h"
#include "uri/uri_scheme.h"

namespace tessmar {

class HashSink;
class MediaType;
class MimeType;
class Parameters;
class Url;
class UriParents;

/// A validated URI: scheme, authority, path, the "//" marker, optional query
/// and fragment, every component stored percent-encoded with upper-case escape
/// digits and the scheme in lower case. Immutable apart from a display cache
/// that is filled once and empty in every copy.
class Uri {
 public:
  /// Reads URI text, or hands a local path (a drive path, a UNC path, a text
  /// without a colon or with "/" before its first colon) to `from_path`.
  /// Failures are `Parse` errors of target "uri" at the offending byte.
  static Result<Uri> parse(std::string_view text);
  /// Assembles a URI from stored-form authority and path texts: puts `file`
  /// URIs into their drive and marker forms, enforces the marker rules and
  /// checks the query and fragment.
  static Result<Uri> from_parts(Scheme scheme, std::string_view authority, std::string_view path, bool has_authority,
                                std::optional<std::string_view> query, std::optional<std::string_view> fragment);
  /// The `file` URI of a platform path (POSIX, drive or UNC).
  static Result<Uri> from_path(std::string_view path);
  /// Reads the JSON document of a URI: an object of the six members, or an
  /// array of the six values in member order. `Json` errors.
  static Result<Uri> from_json(std::string_view text);

  /// The platform path of a `file` URI, "/" as separator.
  Result<std::string> into_path() const;
  /// The URI itself when it converts to a platform path, else the conversion's error.
  static Result<Uri> require_platform_path(Uri uri);
  /// Whether the `file` URI names an existing directory (links followed).
  bool is_dir() const;
  /// Whether the `file` URI names an existing regular file (links followed).
  bool is_file() const;
  /// The JSON document: the six members in order, no white space.
  std::string into_json() const;

  /// Re-checks the marker rules and the query and fragment characters.
  Status validate() const;
  /// Replaces the query (written text, not escaped); absent removes it. A
  /// failure leaves the value as it was.
  Status set_query(std::optional<std::string_view> query);
  /// Replaces the fragment with a plain text, escaped here; absent removes it.
  Status set_fragment(std::optional<std::string_view> fragment);
  /// Stores a path text without any check and empties the display cache.
  void replace_path_text(std::string_view path);
  /// Replaces the query with the one the pairs spell; no pairs remove it.
  Status set_parameters(const Parameters& parameters);

  /// A copy whose path is the textual join of this path and a component
  /// (URI path text): a relative one below the whole path, an absolute one in
  /// its place, dot segments resolved.
  Result<Uri> join_path(std::string_view component) const;
  /// The containing location: the normalised path without its last part;
  /// none without parts or when the candidate does not validate.
  std::optional<Uri> parent() const;
  /// The walk over every ancestor, closest first.
  UriParents parents() const;
  /// The location this URI names: itself for a location, a relative file URI
  /// anchored at the current directory, a URN below it, an S3 or S3 Tables ARN
  /// as its storage URL.
  Result<Url> locator() const;

  /// The final extension of a path's file name is replaced (`Parse`, target
  /// "uri extension"); the path text is written only when every check passes.
  static Status set_extension(std::string& path, std::string_view extension);
  /// Every extension is replaced by the list, in order.
  static Status set_extensions(std::string& path, const std::vector<std::string_view>& extensions);
  /// Removes every extension; whether the text changed.
  static bool clear_extensions(std::string& path);
  /// The final extension becomes the MIME type's preferred extension.
  static Status set_mime_type(std::string& path, MimeType mime);
  /// The extensions become the base type's preferred extension and one per encoding.
  static Status set_media_type(std::string& path, MediaType media);

  const UriScheme& scheme() const { return scheme_; }
  /// The authority without "//"; empty when there is none.
  std::string_view authority() const { return authority_.view(); }
  std::string_view path() const { return path_.view(); }
  /// Whether the display text carries the "//" marker.
  bool has_authority() const { return has_authority_; }
  std::optional<std::string_view> query() const {
    if (!has_query_) return std::nullopt;
    return query_.view();
  }
  std::optional<std::string_view> fragment() const {
    if (!has_fragment_) return std::nullopt;
    return fragment_.view();
  }

  /// The host of the authority: no user information, port or brackets.
  std::string_view host() const;
  /// The port written in the authority, when it reads as a 16-bit number.
  std::optional<std::uint16_t> port() const;
  /// The endpoint an object-store client addresses, when the URI has a store view.
  std::optional<std::string_view> store_endpoint() const;
  /// The bucket or container of the store view.
  std::optional<std::string_view> bucket() const;

  /// The display text: scheme, ":", "//" and authority with the marker, path,
  /// "?" query, "#" fragment; it reads back through `parse` to an equal value.
  std::string display() const;
  /// The display text from the cache, formatted on first use.
  std::string_view cached_display() const;
  /// The display text (the form `parse` reads back).
  std::string text() const { return display(); }
  /// The XXH3-64 digest, seed 0, of the display text.
  std::uint64_t stable_hash() const;
  /// Feeds the stable walk: the scheme's name, the authority and the path as
  /// texts, the marker (one byte), then the query and the fragment as optional texts.
  void hash(HashSink& sink) const;

  Uri(const Uri& other);
  Uri(Uri&& other) noexcept;
  Uri& operator=(const Uri& other);
  Uri& operator=(Uri&& other) noexcept;
  ~Uri();

  /// Byte equality of the six fields.
  friend bool operator==(const Uri& a, const Uri& b);
  /// Field by field in record order; absent before present.
  friend std::strong_ordering operator<=>(const Uri& a, const Uri& b);

 private:
  Uri() : scheme_(KnownScheme::File) {}
  void drop_cache();

  UriScheme scheme_;
  SmallString authority_;
  SmallString path_;
  SmallString query_;
  SmallString fragment_;
  bool has_authority_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  // The display cache: 0 empty, 1 being formatted, else the text's address.
  mutable std::atomic<std::uintptr_t> display_{0};
};

/// The ancestors of a URI, closest first; a candidate that does not validate is skipped.
class UriParents {
 public:
  /// The next ancestor, or none at the end.
  std::optional<Uri> next();

 private:
  friend class Uri;
  UriParents(Uri base, std::vector<std::string> parts, bool rooted)
      : base_(std::move(base)), parts_(std::move(parts)), rooted_(rooted) {}
  Uri base_;
  std::vector<std::string> parts_;
  bool rooted_;
};

/// A URI that locates something: any scheme but urn and arn, with the
/// authority marker and, unless the scheme is file, a non-empty authority.
class Url {
 public:
  /// The URI as a URL (`Parse`, target "url").
  static Result<Url> from_uri(Uri uri);
  static Result<Url> parse(std::string_view text);
  /// The file URL of a platform path.
  static Result<Url> from_path(std::string_view path);
  /// The URL of a path inside a caller-supplied file system, whose type name
  /// becomes the scheme ("fs" when it cannot be one): name "://bound/" path,
  /// credentials masked and every piece escaped.
  static Result<Url> bound(std::string_view filesystem_type, std::string_view path);
  /// The URL without a password in its user information (an Azure container
  /// name before it stays); query and fragment go when it is rebuilt. The
  /// input itself when there is nothing to drop or the rebuild does not read.
  static Url without_password(Url url);

  /// The join of URI path text (escapes as written), narrowed again.
  Result<Url> join_path(std::string_view component) const;
  /// The join of a local path, walked with POSIX rules: an absolute path
  /// replaces the URL, "." changes nothing, ".." goes up, a name is escaped
  /// as one segment.
  Result<Url> join_local_path(std::string_view local) const;
  /// Replaces the fragment with a plain text (escaped); absent removes it.
  Status set_fragment(std::optional<std::string_view> fragment);

  /// Whether the path matches a glob: a one-segment pattern the name (a path
  /// ending in "/" has none), any other the whole path.
  bool matches(std::string_view pattern) const;
  /// The path segments below a base of the same scheme and authority; none
  /// when this URL is not at or below it.
  std::optional<std::vector<std::string_view>> relative_to(const Url& base) const;
  /// Whether the segments below a base match a pattern, anchored (no name rule).
  bool full_match_under(const Url& base, std::string_view pattern) const;
  /// Whether a non-empty path segment is exactly "**".
  bool is_recursive_glob() const;
  /// The fixed location a listing of a glob starts from (the parent above its
  /// first segment with a metacharacter) and the pattern below it; the URL
  /// itself and none when no segment holds one.
  std::pair<Url, std::optional<std::string>> glob_parts() const;
  /// The value of the first partition pair of the path whose key is `column`.
  std::optional<std::string> partition(std::string_view column) const;
  /// The URL one "column=value" directory below (a "/" in either makes more
  /// segments); refused when a piece would be "." or "..", so the answer
  /// stays below this URL (`Parse`, target "uri path").
  Result<Url> with_partition(std::string_view column, std::string_view value) const;

  /// Whether a file URL names an entry whose status can be read (links
  /// followed); false for every other URL and every failure.
  bool exists() const;
  /// The MIME type of the entry: a local directory is inode/directory, a
  /// local name its extension's type else inode/file; any other URL its
  /// name's extension's type else application/octet-stream. No I/O but one
  /// status call on a file URL.
  MimeType local_mime_type() const;

  /// The file name replaced (`uri::edit::set_file_name`), narrowed again;
  /// unchanged on failure.
  Status with_file_name(std::string_view name);
  /// The stem replaced, narrowed again; unchanged on failure.
  Status with_stem(std::string_view stem);
  /// The final extension replaced or added, narrowed again; unchanged on failure.
  Status with_extension(std::string_view extension);
  const Uri& uri() const { return uri_; }
  /// The value itself, moved out of the URL.
  Uri into_uri() && { return std::move(uri_); }
  std::string text() const { return uri_.display(); }
  friend bool operator==(const Url&, const Url&) = default;

 private:
  explicit Url(Uri uri) : uri_(std::move(uri)) {}
  Uri uri_;
};

/// A URI of the urn scheme: a namespace identifier of 2 to 32 letters, digits
/// and interior hyphens (stored in lower case), ":", and a non-empty
/// namespace-specific string; a query holds the r- and q-components.
class Urn {
 public:
  /// The URI as a URN (`Parse`, target "urn", positions in the URN text).
  static Result<Urn> from_uri(Uri uri);
  static Result<Urn> parse(std::string_view text);
  /// The JSON document of a URI narrowed to a URN; every failure is `Json`.
  static Result<Urn> from_json(std::string_view text);
  const Uri& uri() const { return uri_; }
  std::string text() const { return uri_.display(); }

  /// The namespace identifier: the path up to its first ":".
  std::string_view namespace_id() const;
  /// The namespace-specific string: the path after its first ":".
  std::string_view name_part() const;
  /// The last "/"-separated segment of the namespace-specific string.
  std::optional<std::string_view> file_name() const;
  /// The stem rule on the file name.
  std::optional<std::string_view> stem() const;
  /// The path's ":"-separated pieces joined with "/".
  Result<std::string> locator_path() const;
  /// The location of the name below a base location.
  Result<Url> resolve(const Url& base) const;
  /// The location of the name below the current directory.
  Result<Url> locator() const;

  /// Rebuilds the path from the namespace identifier and a new
  /// namespace-specific string; unchanged on a narrowing failure.
  Status replace_name_part(std::string_view name_part);
  Status set_file_name(std::string_view name);
  Status set_stem(std::string_view stem);
  Status set_extension(std::string_view extension);
  Status set_mime_type(MimeType mime);
  Status set_media_type(MediaType media);
  /// Whether the last extension was removed.
  bool remove_extension();
  /// Whether any extension was removed.
  bool clear_extensions();

  friend bool operator==(const Urn&, const Urn&) = default;

 private:
  explicit Urn(Uri uri) : uri_(std::move(uri)) {}
  Uri uri_;
};

/// The (scheme, bucket, second text) an S3 or S3 Tables ARN names.
struct ArnLocation {
  Scheme scheme;
  std::string_view bucket;
  std::string_view second;
};

/// A URI of the arn scheme: partition, service, region, account and resource
/// split at the first four ":" of the path; partition, service and region
/// stored in lower case; no query and no fragment.
class Arn {
 public:
  /// The URI as an ARN (`Parse`, target "arn").
  static Result<Arn> from_uri(Uri uri);
  static Result<Arn> parse(std::string_view text);
  /// The ARN of five fields.
  static Result<Arn> from_parts(std::string_view partition, std::string_view service, std::string_view region,
                                std::string_view account, std::string_view resource);
  /// The JSON document of a URI narrowed to an ARN; every failure is `Json`.
  static Result<Arn> from_json(std::string_view text);
  /// The (type, separator, id) a resource splits into at its first ":" or "/".
  static std::optional<std::tuple<std::string_view, char, std::string_view>> resource_parts(
      std::string_view resource);
  const Uri& uri() const { return uri_; }
  std::string text() const { return uri_.display(); }

  /// Field 0 to 4: partition, service, region, account, resource.
  std::string_view field(std::size_t n) const;
  /// The bucket and key of an S3 ARN, or the table bucket and table of an S3 Tables one.
  std::optional<ArnLocation> location_parts() const;
  /// The table an S3 Tables ARN names.
  std::optional<std::string_view> table() const;
  /// The last "/"-separated piece of the resource.
  std::optional<std::string_view> file_name() const;
  std::optional<std::string_view> extension() const;
  std::optional<std::string_view> stem() const;
  /// The URL of the bucket or table the ARN names.
  Result<Url> locator() const;

  /// Rebuilds the path from the first four fields and a new resource.
  Status replace_resource(std::string_view resource);
  Status set_file_name(std::string_view name);
  Status set_stem(std::string_view stem);
  Status set_extension(std::string_view extension);
  Status set_mime_type(MimeType mime);
  Status set_media_type(MediaType media);
  bool remove_extension();
  bool clear_extensions();

  friend bool operator==(const Arn&, const Arn&) = default;

 private:
  explicit Arn(Uri uri) : uri_(std::move(uri)) {}
  Uri uri_;
};

namespace uri::urn {
/// The RFC 8141 components of a URN query starting at byte `at` of the URN text.
Status check_query(std::optional<std::string_view> query, std::size_t at);
}  // namespace uri::urn

/// Edits of a URI's file name: each works on the path, then checks the whole value.
namespace uri::edit {
/// A copy of the value with the path text, checked with `Uri::validate`.
Result<Uri> replace_path(const Uri& uri, std::string_view path);
bool clear_extensions(Uri& uri);
bool remove_extension(Uri& uri);
Status set_extension(Uri& uri, std::string_view extension);
Status set_file_name(Uri& uri, std::string_view name);
Status set_stem(Uri& uri, std::string_view stem);
Status set_mime_type(Uri& uri, MimeType mime);
Status set_media_type(Uri& uri, MediaType media);
}  // namespace uri::edit

}  // namespace tessmar
