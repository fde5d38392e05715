// Building a `StoreClient` from a location and `StoreOptions`: the provider,
// the endpoint and addressing, the region, the retry limit, the credential
// and the HTTP agent. Nothing is sent while a client is built.
#pragma once

#include <memory>
#include <string_view>

#include "error/error.h"
#include "s3/client/client.h"
#include "s3/client/target.h"
#include "s3/options.h"

namespace tessmar {
class Uri;
}

namespace tessmar::s3 {

/// A client and what it was settled with.
struct BuiltClient {
  std::shared_ptr<StoreClient> client;
  std::shared_ptr<TargetPreparer> target;
  Provider provider;
  /// Whether credentials go out: false when the endpoint is not trusted.
  bool sends_credentials = true;
};

/// Builds the client of a location. `location_untrusted`: the location came
/// from outside text, so an endpoint or keys it names carry no credentials.
/// Refusals are input-output errors of kind invalid input.
Result<BuiltClient> build_store_client(const Uri& location, StoreOptions options, bool location_untrusted = false);

/// Whether a host is one of the provider's own service hosts.
bool provider_service_host(Provider provider, std::string_view host);

}  // namespace tessmar::s3
