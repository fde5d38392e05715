/*
 * Turns object-store locations into container and key names, and back again. Location text is
 * parsed and checked for a store scheme and a named container, while separate parts are escaped
 * into text and parsed from there. A handle then splits its location into decoded names for its
 * requests and gets a client built from the same URI. Naming errors show the location through
 * display_location, which masks credentials first.
 */
#include "s3/file/location.h"

#include "fs/location.h"
#include "uri/authority.h"
#include "uri/parameters.h"
#include "uri/parser.h"

namespace tessmar::s3 {

namespace {

// The noun follows the scheme: S3 and Google schemes say "bucket", other schemes say "container".
Error naming_error(const Url& location) {
  const UriScheme& scheme = location.uri().scheme();
  const bool bucket = scheme.is_s3() || scheme.is_google();
  return Error(err::Io{IoError::with_message(IoKind::InvalidInput, std::string("expected an object-store location naming a ") +
                                                                       (bucket ? "bucket" : "container") + ", got " +
                                                                       display_location(location))});
}

std::string_view scheme_of(Provider provider) {
  switch (provider.kind) {
    case Provider::AmazonS3: return "s3";
    case Provider::GoogleCloudStorage: return "gs";
    default: return "az";
  }
}

}  // namespace

std::string display_location(const Url& location) {
  // The display keeps the query (it carries options), so its secrets are masked.
  return fs::location::mask_credentials(Url::without_password(location).text());
}

Result<Url> parse_location(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::parse(text));
  TM_ASSIGN_OR_RETURN(Url location, Url::from_uri(std::move(uri)));
  if (!location.uri().scheme().is_store_folder()) return naming_error(location);
  const std::optional<StoreAuthority> authority = StoreAuthority::parse(location.uri());
  // An authority can parse and still carry no bucket or an empty one, so each case is tested
  // before the bucket is used.
  if (!authority || !authority->bucket || authority->bucket->empty()) return naming_error(location);
  return location;
}

// Escapes segment by segment, since escaping the key whole could turn its separators into data.
// Empty segments survive: "a//b/" splits into "a", "", "b" and "", and comes back with its slashes
// in place.
std::string encode_key_path(std::string_view key) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = key.find('/', at);
    const std::string_view segment = key.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    out.append(uri::parser::percent_encode(segment).view());
    if (slash == std::string_view::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

std::string decode_key_component(std::string_view text) {
  auto decoded = uri::parser::percent_decode(text, "uri path");
  if (!decoded.ok()) return std::string(text);
  return std::string(decoded->view());
}

Result<Url> location_from_parts(Provider provider, std::string_view container, std::string_view key) {
  if (container.empty())
    return Error(err::Io{IoError::with_message(
        IoKind::InvalidInput, "expected " + std::string(provider.display_name()) + " " +
                                  (provider.kind == Provider::AzureBlobStorage ? "container" : "bucket") +
                                  " name, got \"\"")});
  std::string text(scheme_of(provider));
  text.append("://").append(uri::parser::percent_encode(container).view()).append("/").append(encode_key_path(key));
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::parse(text));
  return Url::from_uri(std::move(uri));
}

Result<std::pair<std::string, std::string>> split_location(const Url& location) {
  const std::optional<StoreAuthority> authority = StoreAuthority::parse(location.uri());
  if (!authority || !authority->bucket || authority->bucket->empty()) return naming_error(location);
  // Leading slashes go before decoding, while the key is still escaped text: "//a/b" becomes
  // "a/b".
  std::string_view key = authority->key;
  while (key.starts_with('/')) key.remove_prefix(1);
  return std::pair<std::string, std::string>(decode_key_component(*authority->bucket), decode_key_component(key));
}

// Query pairs travel inside the location text, so they stay in a list of their own and
// options_from_sources can tell them from the caller's. Without a query that list is empty.
Result<StoreOptions> location_options(const Url& location, const std::vector<Property>& trusted) {
  std::vector<Property> untrusted;
  if (const std::optional<std::string_view> query = location.uri().query()) {
    TM_ASSIGN_OR_RETURN(Parameters parameters, Parameters::parse_query(*query, true));
    for (const QueryPair& pair : parameters.pairs())
      untrusted.emplace_back(std::string(pair.key.view()), std::string(pair.value.view()));
  }
  return options_from_sources(untrusted, trusted);
}

Result<std::shared_ptr<StoreClient>> client_for(const Url& location, StoreOptions options) {
  TM_ASSIGN_OR_RETURN(BuiltClient built, build_store_client(location.uri(), std::move(options)));
  return std::move(built.client);
}

}  // namespace tessmar::s3
