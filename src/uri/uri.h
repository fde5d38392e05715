// A URI split into its parts, and the two narrowed forms that values carry:
// a URL (any scheme but urn) and a URN ("urn:" namespace ":" specific part).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "uri/uri_scheme.h"

namespace tessmar {

class HashSink;

/// A validated URI: scheme, optional authority, path, optional query and fragment.
class Uri {
 public:
  /// Reads "scheme:[//authority]path[?query][#fragment]". The scheme follows
  /// the scheme rules (known schemes lower-cased); no part may hold white
  /// space or control characters, and every "%" starts two hexadecimal digits.
  /// Failures are `Parse` errors of target "uri" at the offending byte.
  static Result<Uri> parse(std::string_view text);

  const UriScheme& scheme() const { return scheme_; }
  const std::optional<std::string>& authority() const { return authority_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  /// The text `parse` reads back into this URI.
  std::string text() const;
  /// Feeds the stable walk: the scheme's name, the authority (empty when
  /// absent) and the path as texts, whether there is an authority (one byte),
  /// then the query and the fragment as optional texts.
  void hash(HashSink& sink) const;

 private:
  UriScheme scheme_{KnownScheme::Http};
  std::optional<std::string> authority_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

/// A URI that locates something: any scheme but urn and arn, with an
/// authority that names a host (a file URL may leave the host empty).
class Url {
 public:
  /// The URI as a URL; a urn, an arn, a URI without an authority and a
  /// non-file URI without a host fail (`Parse`, target "url").
  static Result<Url> from_uri(Uri uri);
  static Result<Url> parse(std::string_view text);
  const Uri& uri() const { return uri_; }
  std::string text() const { return uri_.text(); }

 private:
  explicit Url(Uri uri) : uri_(std::move(uri)) {}
  Uri uri_;
};

/// A URI of the urn scheme: a namespace identifier of 1 to 32 letters, digits
/// and hyphens (starting with a letter or digit), ":", and a non-empty rest.
class Urn {
 public:
  /// The URI as a URN (`Parse`, target "urn").
  static Result<Urn> from_uri(Uri uri);
  static Result<Urn> parse(std::string_view text);
  const Uri& uri() const { return uri_; }
  std::string text() const { return uri_.text(); }

 private:
  explicit Urn(Uri uri) : uri_(std::move(uri)) {}
  Uri uri_;
};

}  // namespace tessmar
