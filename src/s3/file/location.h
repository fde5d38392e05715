// Object-store locations of the handles: validated, built from a provider, a
// container and a key, split back into decoded container and key, and shown
// without credentials.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "s3/client/build.h"
#include "s3/properties.h"
#include "uri/uri.h"

namespace tessmar::s3 {

/// The location text as a `Url` when its scheme is an object-store scheme
/// handles accept and it names a container; else the naming error.
Result<Url> parse_location(std::string_view text);
/// The location of a key in a container of the provider.
Result<Url> location_from_parts(Provider provider, std::string_view container, std::string_view key);
/// The decoded container and key of a location; the key never starts with "/".
Result<std::pair<std::string, std::string>> split_location(const Url& location);
/// A key as location path text, each "/"-segment escaped.
std::string encode_key_path(std::string_view key);
/// The text its escapes stand for, or the text itself when they do not decode to UTF-8.
std::string decode_key_component(std::string_view text);
/// How a location shows in text: without credentials, sensitive query values masked.
std::string display_location(const Url& location);

/// The options of a handle at the location: its query's pairs (untrusted)
/// under the caller's (trusted).
Result<StoreOptions> location_options(const Url& location, const std::vector<Property>& trusted);

/// A client built for a location: its options from the caller (trusted).
Result<std::shared_ptr<StoreClient>> client_for(const Url& location, StoreOptions options);

/// A handle of the kind at the location, with a client of its own.
template <class Kind>
Result<std::unique_ptr<Kind>> handle_at(Result<Url> location, StoreOptions options) {
  TM_ASSIGN_OR_RETURN(Url url, std::move(location));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<StoreClient> client, client_for(url, std::move(options)));
  return Kind::with_client(std::move(client), std::move(url));
}

}  // namespace tessmar::s3
