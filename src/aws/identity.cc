// The identity agent of a session: one HTTP agent for STS, IAM Identity
// Center and the container and instance metadata endpoints.
#include "aws/session.h"
#include "aws/settings.h"
#include "log/log.h"
#include "s3/http.h"

namespace tessmar::aws {

const std::shared_ptr<s3::http::Agent>& Session::identity_agent() const {
  std::call_once(agent_built_, [this] {
    s3::http::AgentSettings settings;
    settings.connect_timeout = auth::Duration::of_seconds(5);
    settings.request_timeout = auth::Duration::of_seconds(30);
    auto bundle = load_ca_bundle(*this);
    if (!bundle.ok()) {
      TM_LOG(Warn, "tessmar::aws::session",
             auth::lease_failure_text(bundle.error()) + "; the identity services are reached with the platform's roots");
    } else if (*bundle) {
      settings.ca_bundle = pem_bundle(**bundle);
    }
    identity_agent_ = s3::http::Agent::build(settings);
  });
  return identity_agent_;
}

}  // namespace tessmar::aws
