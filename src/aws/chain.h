// The AWS credential chain: which source is asked, in which order, and what
// each answer means for the rest of the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/instant.h"
#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws {

namespace profile {
struct ProfileView;
}

/// Credentials and the label of the source that gave them.
struct LabelledCredentials {
  AwsCredentialSet credentials;
  StaticText label;
};
using ChainResult = std::optional<LabelledCredentials>;

/// What one run of the chain noted: a line per source that failed, a label
/// per source that had nothing configured, both in order.
struct AttemptLog {
  std::vector<std::string> failures;
  std::vector<std::string> unconfigured;
  /// "<label>: <text>", the text an input-output error's own message (no prefix repeated).
  void fail(std::string_view label, const Error& error);
  void fail_text(std::string_view label, std::string_view text);
  void not_configured(std::string_view label);
};

namespace profile {
/// The source credentials of a role: none when it names neither
/// source_profile nor credential_source. `from` is the profile the role
/// comes from (null for the session's own role).
Result<std::optional<AwsCredentialSet>> role_source(const Session& session, const AssumeRoleSettings& role,
                                                    const ProfileView* from, auth::Instant now, int depth);
/// One role hop from a profile; more than eight nested hops fail as a cycle.
Result<AwsCredentialSet> assume_profile_role(const Session& session, const AssumeRoleSettings& role,
                                             const ProfileView& from, auth::Instant now, int depth);
}  // namespace profile

namespace session {
/// One run of the chain; failures go into the log. `skip_role` is set on the
/// inner run that finds the source of the session's own role.
ChainResult credential_chain(const Session& session, AttemptLog& log, auth::Instant now, bool skip_role);
}  // namespace session

}  // namespace tessmar::aws
