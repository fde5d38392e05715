// The AWS shared configuration and credentials files: their INI-like text
// (nested blocks, quoted header words, comment lines), the profiles merged
// from both files, and the keys of the legacy credential and boto files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/session.h"

namespace tessmar::aws::profile {

/// A setting's value: a text, or the nested block a key with an empty value opens.
struct Value {
  std::string text;
  std::map<std::string, std::string> nested;
  bool is_nested = false;
  friend bool operator==(const Value&, const Value&) = default;
};

/// Keys in ASCII lower case, compared byte for byte.
using Settings = std::map<std::string, Value>;

enum class SectionKind : std::uint8_t { Profile, SsoSession, Services, Ignored };
enum class Mode : std::uint8_t { Configuration, Credentials };

/// One header and its settings.
struct Section {
  SectionKind kind;
  std::string name;
  Settings settings;
};

/// The sections of a text, in file order. Never fails.
std::vector<Section> parse_ini(std::string_view text, Mode mode);
/// Key and value around the first "=" or ":", trimmed; none without one or with an empty key.
std::optional<std::pair<std::string, std::string>> split_assignment(std::string_view line);
/// The words of a text with shell-like quoting and backslashes.
std::vector<std::string> split_words(std::string_view text);

/// Both files of a session, loaded once.
struct AwsConfiguration {
  std::map<std::string, Settings> profiles;
  std::map<std::string, Settings> config_profiles;
  std::map<std::string, Settings> credentials_profiles;
  std::map<std::string, Settings> sso_sessions;
  std::map<std::string, Settings> services;
};

/// A named section's settings.
struct NamedSettings {
  std::string name;
  Settings settings;
};

/// One profile with everything that belongs to it.
struct ProfileView {
  std::string name;
  Settings merged;
  Settings config;
  Settings credentials;
  std::optional<NamedSettings> sso_session;
  std::optional<NamedSettings> services;
};

/// The session's AWS folder: explicit, else the home folder's ".aws".
std::optional<std::string> aws_directory(const Session& session);
/// The configuration file: explicit, else `AWS_CONFIG_FILE` with "~" expanded, else the AWS folder's "config".
std::optional<std::string> config_path(const Session& session);
/// The credentials file: explicit, else `AWS_SHARED_CREDENTIALS_FILE`, else the AWS folder's "credentials".
std::optional<std::string> credentials_path(const Session& session);

/// Reads and merges both files of the session (the session keeps the result:
/// `Session::configuration`). Never fails: what cannot be read adds nothing.
AwsConfiguration load(const Session& session);
/// The profile of a name, when either file has a section of it.
std::optional<ProfileView> lookup(const AwsConfiguration& configuration, std::string_view name);
/// A non-empty text setting of the merged settings, the key in lower case.
std::optional<std::string> setting(const ProfileView& profile, std::string_view key);
/// A non-empty text setting of one settings map.
std::optional<std::string> text_setting(const Settings& settings, std::string_view key);
/// The key in the entry of a service id (normalised) in the profile's `services` section.
std::optional<std::string> service_setting(const ProfileView& profile, std::string_view service_id,
                                           std::string_view key);
/// The access key pair of a section, when both halves are there.
std::optional<AwsCredentialSet> section_keys(const Settings& settings);
/// The keys of the credentials-file settings, else of the configuration-file ones.
std::optional<AwsCredentialSet> profile_keys(const ProfileView& profile);
/// Keys of the legacy credential file, else of the first boto file that has some.
std::optional<AwsCredentialSet> boto_credentials(const Session& session);

/// The role settings of a profile: none without "role_arn"; an invalid-data
/// error "the profile <name> ..." for a bad duration or credential source and
/// for a role with two sources or none.
Result<std::optional<AssumeRoleSettings>> role_settings(const ProfileView& profile);
/// The IAM Identity Center settings of a profile: none when it names no
/// sign-in key; an invalid-data error for a missing sso-session section or
/// missing keys.
Result<std::optional<SsoSettings>> sso_settings(const ProfileView& profile);

/// The active profile's name: the session's, else `AWS_DEFAULT_PROFILE`, then `AWS_PROFILE`, else "default".
std::string active_name(const Session& session);
/// The active profile, when the files hold it.
std::optional<ProfileView> active_section(const Session& session);

}  // namespace tessmar::aws::profile
