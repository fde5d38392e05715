// The AWS credential chain: every source in a fixed order, the first that
// yields keys winning, with each failure and each unconfigured source noted
// so a run that finds nothing says exactly why.
#include "aws/chain.h"

#include "aws/container.h"
#include "aws/environment.h"
#include "aws/imds.h"
#include "aws/process.h"
#include "aws/profile.h"
#include "aws/settings.h"
#include "aws/sso/sso.h"
#include "aws/sts.h"

namespace tessmar::aws {

namespace {

// Depth starts at 0 for the active profile's role and a depth of 8 still passes, so nine nested
// profile roles work and the tenth is refused.
constexpr int kRoleDepthLimit = 8;

Error denied(std::string message) { return err::Io{IoError::with_message(IoKind::PermissionDenied, std::move(message))}; }

ChainResult found(AwsCredentialSet keys, StaticText label) { return ChainResult{{std::move(keys), label}}; }

// Shared by the chain's container step and by credential_source EcsContainer. An empty optional
// means no endpoint is configured; each caller decides whether that is a failure.
Result<std::optional<AwsCredentialSet>> container_source(const Session& session) {
  return container::fetch_credentials(*session.identity_agent(), session.settings().variables);
}

// Names the culprit in an error: the profile when the role came from one, otherwise the role's
// ARN, since the session's own role has no profile.
std::string subject(const profile::ProfileView* from, const AssumeRoleSettings& role) {
  return from ? "the profile " + from->name : "the role " + role.role_arn;
}

}  // namespace

void AttemptLog::fail(std::string_view label, const Error& error) {
  failures.push_back(std::string(label) + ": " + auth::lease_failure_text(error));
}

void AttemptLog::fail_text(std::string_view label, std::string_view text) {
  failures.push_back(std::string(label) + ": " + std::string(text));
}

// These labels reach the user only when some source also failed; see resolve_credentials.
void AttemptLog::not_configured(std::string_view label) { unconfigured.emplace_back(label); }

namespace profile {

// Has three outcomes: keys, an error when the named source can't deliver, or an empty optional
// when the role names no source. The two callers treat the empty case differently:
// assume_profile_role refuses it, while credential_chain searches the remaining sources. It
// recurses through assume_profile_role when the source profile has a role of its own.
Result<std::optional<AwsCredentialSet>> role_source(const Session& session, const AssumeRoleSettings& role,
                                                    const ProfileView* from, auth::Instant now, int depth) {
  using Keys = std::optional<AwsCredentialSet>;
  // source_profile takes precedence; credential_source is looked at only when it is absent.
  if (!role.source_profile) {
    if (!role.credential_source) return Keys();
    // Tested before the switch, so with the environment turned off none of the three kinds is
    // consulted.
    if (!session.settings().read_environment) {
      return denied(subject(from, role) + " names credential_source, and the session consults no environment");
    }
    switch (role.credential_source->kind) {
      case CredentialSource::Environment: {
        TM_ASSIGN_OR_RETURN(Keys keys, session::environment_credentials(session));
        // The role asked for this source by name, so finding nothing is an error here, whereas the
        // chain's own environment step merely notes it as not configured.
        if (!keys) return denied("credential_source Environment names no AWS_ACCESS_KEY_ID");
        return keys;
      }
      case CredentialSource::Ec2InstanceMetadata: {
        const auto settings = session::metadata_settings(session);
        if (!settings) return denied("credential_source Ec2InstanceMetadata, and the service is disabled");
        TM_ASSIGN_OR_RETURN(Keys keys, imds::fetch_credentials(*session.identity_agent(), *settings));
        if (!keys) return denied("credential_source Ec2InstanceMetadata, and the service did not answer");
        return keys;
      }
      case CredentialSource::EcsContainer: {
        TM_ASSIGN_OR_RETURN(Keys keys, container_source(session));
        if (!keys) return denied("credential_source EcsContainer, and no container endpoint is configured");
        return keys;
      }
    }
    return Keys();
  }
  const std::string& name = *role.source_profile;
  // A profile naming itself signs with its own keys. Going through the lookup below would find the
  // same role again and recurse until the depth limit.
  if (from && name == from->name) {
    if (auto keys = profile_keys(*from)) return Keys(std::move(*keys));
    return denied("the profile " + name + " names itself as source_profile and holds no keys");
  }
  const auto source = lookup(session.configuration(), name);
  if (!source) return denied(subject(from, role) + " names source_profile " + name + ", which is in neither file");
  // A role in the source profile wins over its sign-in, keys and program, in that order. An error
  // in the role or sign-in settings returns at once instead of trying the next kind.
  TM_ASSIGN_OR_RETURN(auto source_role, role_settings(*source));
  if (source_role) {
    // The one place where the depth grows, and what makes a cycle of profiles end.
    TM_ASSIGN_OR_RETURN(AwsCredentialSet keys, assume_profile_role(session, *source_role, *source, now, depth + 1));
    return Keys(std::move(keys));
  }
  TM_ASSIGN_OR_RETURN(auto sso, sso_settings(*source));
  if (sso) {
    TM_ASSIGN_OR_RETURN(AwsCredentialSet keys, session::sso_credentials(session, *sso, now));
    return Keys(std::move(keys));
  }
  if (auto keys = profile_keys(*source)) return Keys(std::move(*keys));
  if (auto command = setting(*source, "credential_process")) {
    TM_ASSIGN_OR_RETURN(AwsCredentialSet keys, process::run_credential_process(*command));
    return Keys(std::move(keys));
  }
  return denied("the profile " + name + " holds no keys, role, sign-in or process");
}

// Performs one hop: obtain the source keys, then exchange them at STS. With p0 sourcing p1, p1's
// role is assumed first and its keys sign the request for p0's.
Result<AwsCredentialSet> assume_profile_role(const Session& session, const AssumeRoleSettings& role,
                                             const ProfileView& from, auth::Instant now, int depth) {
  if (depth > kRoleDepthLimit) {
    return denied("the source_profile chain through " + from.name + " is longer than " +
                  std::to_string(kRoleDepthLimit) + ", which is a cycle");
  }
  // A web identity token replaces signing keys, so source_profile and credential_source are not
  // read for such a role.
  if (role.web_identity_token_file) return sts::assume_role_with_web_identity(session, role, now);
  TM_ASSIGN_OR_RETURN(auto source, role_source(session, role, &from, now, depth));
  if (!source) return denied("the profile " + from.name + " names role_arn without a source");
  return sts::assume_role(session, role, *source, now);
}

}  // namespace profile

namespace session {

// Tries the sources in order and returns at the first that gives keys. A failing source is logged
// and passed over, except the session's own role, whose failure ends the run. An empty result
// alone doesn't tell failure from nothing configured; the log does.
ChainResult credential_chain(const Session& session, AttemptLog& log, auth::Instant now, bool skip_role) {
  const SessionSettings& own = session.settings();
  // 0. Anonymous.
  if (own.anonymous) return ChainResult();
  // 1. The session's own role: it is that role or nothing.
  if (!skip_role && own.role) {
    const AssumeRoleSettings& role = *own.role;
    if (role.web_identity_token_file) {
      auto keys = sts::assume_role_with_web_identity(session, role, now);
      if (!keys.ok()) {
        log.fail("web identity", keys.error());
        return ChainResult();
      }
      return found(std::move(*keys), "web identity");
    }
    // The null profile makes error texts name the role's ARN. Depth 0 is passed on, so a role in
    // the source profile starts at depth 1.
    auto source = profile::role_source(session, role, nullptr, now, 0);
    if (!source.ok()) {
      log.fail("assumed role", source.error());
      return ChainResult();
    }
    std::optional<AwsCredentialSet> keys = std::move(*source);
    // The role names no source, so the whole chain runs again for its signing keys. Passing true
    // keeps this branch from being entered again, and sharing the log puts the inner run's
    // failures ahead of this role's own line.
    if (!keys) {
      if (auto inner = credential_chain(session, log, now, true)) keys = std::move(inner->credentials);
    }
    if (!keys) {
      log.fail_text("assumed role", "found no keys to assume " + role.role_arn + " with");
      return ChainResult();
    }
    // A refusal here ends the run. Going on would hand back the source keys, or another identity,
    // in place of the role the session asked for.
    auto assumed = sts::assume_role(session, role, *keys, now);
    if (!assumed.ok()) {
      log.fail("assumed role", assumed.error());
      return ChainResult();
    }
    return found(std::move(*assumed), "assumed role");
  }
  // 2. to 4. The session's own keys, sign-in and program.
  if (own.credentials) return found(*own.credentials, "explicit credentials");
  // Unlike the role above, a failing sign-in or program of the session is only logged, and the
  // search goes on.
  if (own.sso) {
    auto keys = sso_credentials(session, *own.sso, now);
    if (keys.ok()) return found(std::move(*keys), "sso");
    log.fail("sso", keys.error());
  }
  if (own.credential_process) {
    auto keys = process::run_credential_process(*own.credential_process);
    if (keys.ok()) return found(std::move(*keys), "credential process");
    log.fail("credential process", keys.error());
  }
  // 5. Everything below consults the environment.
  if (!own.read_environment) return ChainResult();
  // 6. Variables, unless the session names its profile.
  if (!own.profile) {
    // A result around an optional: an error means a broken setup, such as an access key without
    // its secret, and an empty optional means the variables are not set. Hence the double
    // dereference for the keys.
    auto keys = environment_credentials(session);
    if (!keys.ok()) {
      log.fail("environment", keys.error());
    } else if (*keys) {
      return found(std::move(**keys), "environment");
    } else {
      log.not_configured("environment");
    }
  }
  // 7. The active profile's role.
  const std::string name = profile::active_name(session);
  // Kept for step 9, which reads the same profile again after web identity has had its turn.
  const auto active = profile::lookup(session.configuration(), name);
  // Set when the role's settings can't be read or the role can't be assumed. Step 9 is then
  // skipped, so the profile's plain keys never stand in for its role, while steps 8 and 10 to 12
  // still run.
  bool role_failed = false;
  if (!active) {
    const std::string label = "profile " + name + " (not in " + file_label(profile::config_path(session)) + " or " +
                              file_label(profile::credentials_path(session)) + ")";
    // A missing profile is a failure only if the session or a variable named one. A missing
    // default profile is ordinary and is just noted.
    if (own.profile || session_env(session, "AWS_DEFAULT_PROFILE") || session_env(session, "AWS_PROFILE")) {
      log.fail_text("profile", "no " + label);
    } else {
      log.not_configured(label);
    }
  } else {
    auto role = profile::role_settings(*active);
    if (!role.ok()) {
      log.fail("assumed role", role.error());
      role_failed = true;
    } else if (*role) {
      auto keys = profile::assume_profile_role(session, **role, *active, now, 0);
      if (keys.ok()) return found(std::move(*keys), "assumed role");
      log.fail("assumed role", keys.error());
      role_failed = true;
    }
  }
  // 8. Web identity from the environment.
  const auto role_arn = session_env(session, "AWS_ROLE_ARN");
  const auto token_file = session_env(session, "AWS_WEB_IDENTITY_TOKEN_FILE");
  // Both variables are needed. With only one set, the step is passed over and leaves no line in
  // the log.
  if (role_arn && token_file) {
    AssumeRoleSettings role;
    role.role_arn = *role_arn;
    role.web_identity_token_file = *token_file;
    if (auto session_name = session_env(session, "AWS_ROLE_SESSION_NAME")) role = role.with_session_name(*session_name);
    auto keys = sts::assume_role_with_web_identity(session, role, now);
    if (keys.ok()) return found(std::move(*keys), "web identity");
    log.fail("web identity", keys.error());
  }
  // 9. The rest of the active profile.
  if (active && !role_failed) {
    auto sso = profile::sso_settings(*active);
    if (!sso.ok()) {
      log.fail("sso", sso.error());
    } else if (*sso) {
      auto keys = sso_credentials(session, **sso, now);
      if (keys.ok()) return found(std::move(*keys), "sso");
      log.fail("sso", keys.error());
    }
    // The profile's two sections are read separately so that credential_process falls between
    // them: keys in the credentials file beat the program, and the program beats keys in the
    // config file.
    if (auto keys = profile::section_keys(active->credentials)) return found(std::move(*keys), "shared credentials file");
    if (auto command = profile::setting(*active, "credential_process")) {
      auto keys = process::run_credential_process(*command);
      if (keys.ok()) return found(std::move(*keys), "credential process");
      log.fail("credential process", keys.error());
    }
    if (auto keys = profile::section_keys(active->config)) return found(std::move(*keys), "config file");
  }
  // 10. The legacy and boto files.
  if (auto keys = profile::boto_credentials(session)) return found(std::move(*keys), "boto config");
  // 11. The container agent.
  auto container = container_source(session);
  if (!container.ok()) {
    log.fail("container", container.error());
  } else if (*container) {
    return found(std::move(**container), "container");
  } else {
    log.not_configured("container");
  }
  // 12. The instance metadata service.
  if (const auto settings = metadata_settings(session)) {
    auto keys = imds::fetch_credentials(*session.identity_agent(), *settings);
    if (!keys.ok()) {
      log.fail("instance metadata", keys.error());
    } else if (*keys) {
      return found(std::move(**keys), "instance metadata");
    } else {
      log.not_configured("instance metadata");
    }
  } else {
    log.not_configured("instance metadata (disabled)");
  }
  return ChainResult();
}

// Turns a run into three outcomes: keys, an empty optional when nothing was configured, or one
// error joining every failure. Failures logged before a source succeeded are dropped.
Result<std::optional<AwsCredentialSet>> resolve_credentials(const Session& session, auth::Instant now) {
  AttemptLog log;
  if (auto result = credential_chain(session, log, now, false)) {
    return std::optional<AwsCredentialSet>(std::move(result->credentials));
  }
  if (log.failures.empty()) return std::optional<AwsCredentialSet>();
  std::string message = "no AWS credentials could be obtained: ";
  for (std::size_t i = 0; i < log.failures.size(); ++i) message += (i ? "; " : "") + log.failures[i];
  // Added only beside a failure, to show which other places were looked at and had nothing.
  if (!log.unconfigured.empty()) {
    message += "; nothing configured in: ";
    for (std::size_t i = 0; i < log.unconfigured.size(); ++i) message += (i ? ", " : "") + log.unconfigured[i];
  }
  return denied(std::move(message));
}

}  // namespace session

}  // namespace tessmar::aws
