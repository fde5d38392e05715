// The role and IAM Identity Center settings of a profile, checked before any
// source is asked, so a misconfigured profile fails with its own name and key.
#include <algorithm>
#include <charconv>

#include "aws/profile.h"
#include "unicode/unicode.h"

namespace tessmar::aws::profile {

namespace {

// The message continues a sentence, so it starts in lower case with a verb or a key: for a profile
// dev the text reads "the profile dev names role_arn without ...".
Error profile_error(const ProfileView& profile, std::string_view message) {
  std::string text = "the profile " + profile.name + " ";
  text += message;
  return err::Io{IoError::with_message(IoKind::InvalidData, std::move(text))};
}

// A value of nothing but white space counts as absent, like a missing key. The source checks in
// role_settings rely on this: a blank source_profile neither conflicts with credential_source nor
// satisfies the need for a source.
std::optional<std::string> trimmed_setting(const ProfileView& profile, std::string_view key) {
  auto value = setting(profile, key);
  if (!value) return std::nullopt;
  std::string trimmed(unicode::trim_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// An optional "+" and ASCII digits, nothing else, within 64 bits.
std::optional<std::uint64_t> whole_seconds(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here: "+900" reads as 900, while
  // "++900" still fails on the second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Besides overflow this refuses a partial read: for "900s" the parse stops at the "s", short of
  // the end.
  if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// An empty optional in a successful result means that the profile assumes no role. Once role_arn
// is present, an unreadable or contradictory setting is an error.
Result<std::optional<AssumeRoleSettings>> role_settings(const ProfileView& profile) {
  auto arn = setting(profile, "role_arn");
  if (!arn) return std::optional<AssumeRoleSettings>();
  AssumeRoleSettings role;
  role.role_arn = std::move(*arn);
  role.session_name = trimmed_setting(profile, "role_session_name");
  role.external_id = trimmed_setting(profile, "external_id");
  role.mfa_serial = trimmed_setting(profile, "mfa_serial");
  role.source_profile = trimmed_setting(profile, "source_profile");
  if (auto duration = setting(profile, "duration_seconds")) {
    auto seconds = whole_seconds(*duration);
    if (!seconds) {
      return profile_error(profile, "expected a number of seconds in duration_seconds, got " + quoted_form(*duration));
    }
    // A readable number outside the range moves to the nearest bound and is not refused: 60
    // becomes 900 and 50000 becomes 43200.
    role.duration = auth::Duration::of_seconds(std::clamp<std::uint64_t>(*seconds, 900, 43200));
  }
  role.web_identity_token_file = setting(profile, "web_identity_token_file");
  if (auto source = setting(profile, "credential_source")) {
    auto parsed = CredentialSource::parse(*source);
    if (!parsed.ok()) return profile_error(profile, "credential_source: " + parsed.error().display());
    role.credential_source = *parsed;
  }
  // Only these two exclude each other; a web identity token file may stand beside either of them.
  if (role.source_profile && role.credential_source) {
    return profile_error(profile, "names both source_profile and credential_source for its role, and a role has one source");
  }
  if (!role.source_profile && !role.credential_source && !role.web_identity_token_file) {
    return profile_error(profile, "names role_arn without source_profile, credential_source or web_identity_token_file");
  }
  return std::optional<AssumeRoleSettings>(std::move(role));
}

// Reads one of two forms. With sso_session the start URL, region and scopes come from the named
// section alone; otherwise the URL and region come from the profile itself. The account and role
// are the profile's own in both forms.
Result<std::optional<SsoSettings>> sso_settings(const ProfileView& profile) {
  std::optional<std::string> start_url;
  std::optional<std::string> region;
  std::optional<std::string> scopes;
  std::optional<std::string> session_name;
  if (auto session = setting(profile, "sso_session")) {
    if (!profile.sso_session) {
      return profile_error(profile, "names sso_session " + *session + ", which no [sso-session " + *session +
                                        "] section defines");
    }
    const Settings& section = profile.sso_session->settings;
    start_url = text_setting(section, "sso_start_url");
    region = text_setting(section, "sso_region");
    scopes = text_setting(section, "sso_registration_scopes");
    std::string trimmed(unicode::trim_white_space(*session));
    if (!trimmed.empty()) session_name = std::move(trimmed);
  } else {
    // One of these four keys is enough to make the profile an Identity Center profile, so a partly
    // filled one fails below and is not passed over.
    if (!setting(profile, "sso_start_url") && !setting(profile, "sso_region") && !setting(profile, "sso_account_id") &&
        !setting(profile, "sso_role_name")) {
      return std::optional<SsoSettings>();
    }
    start_url = setting(profile, "sso_start_url");
    region = setting(profile, "sso_region");
  }
  const auto account = setting(profile, "sso_account_id");
  const auto role = setting(profile, "sso_role_name");
  // Collects every absent key before failing, so one error can end in "without sso_region,
  // sso_role_name". Past the check all four optionals hold a value and may be dereferenced.
  std::string missing;
  const auto note = [&missing](bool present, std::string_view key) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += key;
  };
  note(start_url.has_value(), "sso_start_url");
  note(region.has_value(), "sso_region");
  note(account.has_value(), "sso_account_id");
  note(role.has_value(), "sso_role_name");
  if (!missing.empty()) return profile_error(profile, "signs in through IAM Identity Center without " + missing);
  SsoSettings sso = SsoSettings::create(*start_url, *region, *account, *role);
  sso.session_name = std::move(session_name);
  if (scopes) {
    std::string_view rest = *scopes;
    // Splits at commas and drops blank pieces: "a, ,b," gives "a" and "b". The break must come
    // before remove_prefix, because npos + 1 wraps to 0 and the loop would not end.
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = unicode::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) sso.registration_scopes.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::optional<SsoSettings>(std::move(sso));
}

}  // namespace tessmar::aws::profile
