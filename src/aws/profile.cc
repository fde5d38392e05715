/*
 * Reads the shared configuration and credentials files into maps of settings and answers questions
 * about one profile. Text comes from the session or from a file, goes through the line-based
 * parser, and is merged section by section, configuration first, so that the credentials file wins
 * in the merged profiles. Lookup then gathers a profile's merged and per-file settings with the
 * sso-session and services sections it names. Setting keys are lower-cased on both storing and
 * reading, and the two steps must stay in agreement. Legacy credential and boto files are read
 * separately and reuse the same parsing and key extraction.
 */
#include "aws/profile.h"

#include "ascii/ascii_case.h"
#include "aws/settings.h"
#include "log/log.h"
#include "unicode/unicode.h"

namespace tessmar::aws::profile {

namespace {

constexpr std::string_view kLogTarget = "tessmar::aws::session";

// Each line, without a "\r" before its "\n".
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  // The comparison includes the end, so an empty text, or one ending in a newline, still yields a
  // final empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (last) break;
    start = end + 1;
  }
}

// Invalid UTF-8 bytes become U+FFFD, one for each byte that starts no character.
std::string decode_lossy(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (auto decoded = unicode::decode_utf8(bytes)) {
      out.append(bytes.substr(0, decoded->length));
      bytes.remove_prefix(decoded->length);
    } else {
      unicode::append_utf8(out, U'\uFFFD');
      // Dropping one byte guarantees progress and lets decoding resume at the next valid
      // character.
      bytes.remove_prefix(1);
    }
  }
  return out;
}

void merge_into(Settings& target, const Settings& from) {
  // A value is replaced whole, nested block included: two sections with the same "s3" block do not
  // combine their sub-keys; the later block stands.
  for (const auto& [key, value] : from) target[key] = value;
}

std::optional<std::string> read_text(const Session& session, const std::optional<std::string>& explicit_text,
                                     const std::optional<std::string>& path) {
  // Explicit text wins even when reading the environment is turned off; that switch blocks the
  // file read below, including a path set explicitly.
  if (explicit_text) return explicit_text;
  if (!session.settings().read_environment || !path) return std::nullopt;
  auto bytes = read_settings_file(*path);
  if (!bytes.ok()) {
    const auto* io = bytes.error().as<err::Io>();
    // Only invalid data is worth a warning; other failures, such as a file that cannot be opened,
    // pass silently as no settings.
    if (io && io->error.kind == IoKind::InvalidData) {
      TM_LOG(Warn, kLogTarget, "the AWS settings file " + *path + " was not read: " + io->error.display());
    }
    return std::nullopt;
  }
  return decode_lossy(*bytes);
}

std::optional<NamedSettings> named(const std::map<std::string, Settings>& sections,
                                   const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto found = sections.find(*name);
  // A name without a matching section gives none rather than an error, leaving the caller to
  // decide whether that matters.
  if (found == sections.end()) return std::nullopt;
  return NamedSettings{found->first, found->second};
}

// "AWSAccessKeyId=" and "AWSSecretKey=" lines of the legacy credential file.
std::optional<AwsCredentialSet> legacy_keys(std::string_view text) {
  std::string key_id;
  std::string secret;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = unicode::trim_white_space(line.substr(0, eq));
    const std::string_view value = unicode::trim_white_space(line.substr(eq + 1));
    // Names are matched with exact case, and a later line replaces an earlier one, even with an
    // empty value.
    if (key == "AWSAccessKeyId") key_id = value;
    if (key == "AWSSecretKey") secret = value;
  });
  if (key_id.empty() || secret.empty()) return std::nullopt;
  return AwsCredentialSet::create(std::move(key_id), std::move(secret));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_assignment(std::string_view line) {
  // The first separator of either kind cuts the line, so "a:b=c" gives key "a" and value "b=c".
  const std::size_t cut = line.find_first_of("=:");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view key = unicode::trim_white_space(line.substr(0, cut));
  if (key.empty()) return std::nullopt;
  return std::pair<std::string, std::string>(key, unicode::trim_white_space(line.substr(cut + 1)));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Separate from the word being empty, so that a pair of quotes with nothing between them still
  // counts as a word.
  bool started = false;
  enum { Outside, Single, Double } state = Outside;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = unicode::decode_utf8(text.substr(i));
    // A byte that starts no character is taken alone and copied as it is.
    const std::size_t length = decoded ? decoded->length : 1;
    const std::string_view ch = text.substr(i, length);
    const char c = text[i];
    i += length;
    switch (state) {
      case Outside:
        if (decoded && unicode::is_white_space(decoded->code_point)) {
          if (started) words.push_back(std::move(word));
          // A moved-from string has no specified content, so it is cleared before the next word.
          word.clear();
          started = false;
        } else if (c == '\'') {
          state = Single;
          started = true;
        } else if (c == '"') {
          state = Double;
          started = true;
        } else if (c == '\\') {
          started = true;
          // The whole next character is taken literally, so an escaped space does not split the
          // word. A backslash at the very end adds nothing but still starts a word.
          if (i < text.size()) {
            const auto next = unicode::decode_utf8(text.substr(i));
            const std::size_t next_length = next ? next->length : 1;
            word.append(text.substr(i, next_length));
            i += next_length;
          }
        } else {
          word.append(ch);
          started = true;
        }
        break;
      case Single:
        if (c == '\'') {
          state = Outside;
        } else {
          // Between single quotes a backslash is ordinary text.
          word.append(ch);
        }
        break;
      case Double:
        if (c == '"') {
          state = Outside;
        } else if (c == '\\') {
          if (i >= text.size()) {
            word.push_back('\\');
          } else if (text[i] == '"' || text[i] == '\\') {
            // Inside double quotes a backslash escapes only a quote or another backslash; before
            // other characters it is kept, so "a\n" stays as those three characters.
            word.push_back(text[i]);
            ++i;
          } else {
            word.push_back('\\');
          }
        } else {
          word.append(ch);
        }
        break;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

// Walks the lines once, using indentation to tell sub-keys from keys. "s3 =" followed by an
// indented "region = x" stores "region" in the nested map of "s3". Malformed lines are skipped
// instead of stopping the parse.
std::vector<Section> parse_ini(std::string_view text, Mode mode) {
  std::vector<Section> sections;
  // The last key line of the current section: its indentation, its key, and
  // whether its nested block still takes sub-keys.
  struct KeyLine {
    std::size_t indent;
    std::string key;
    bool open;
  };
  std::optional<KeyLine> key_line;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = unicode::trim_white_space(line);
    // Only whole lines are comments; in "a = b # c" the value is "b # c".
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') return;
    // Counted in bytes, so a tab weighs the same as one space.
    const std::size_t indent = line.size() - unicode::trim_white_space_start(line).size();
    // This test comes before the header test, so a bracketed line indented deeper than the last
    // key is not a header. Indentation is compared with that key alone, so deeper levels land flat
    // in the same block.
    if (key_line && indent > key_line->indent) {
      // Below a key that has a text value, or after the block was closed, indented lines are
      // dropped.
      if (!key_line->open || sections.empty()) return;
      auto pair = split_assignment(trimmed);
      if (!pair) return;
      Value& value = sections.back().settings[key_line->key];
      value.nested[ascii::lower(pair->first)] = std::move(pair->second);
      return;
    }
    if (trimmed.size() > 1 && trimmed.front() == '[' && trimmed.back() == ']') {
      // Forgetting the key stops an indented line under the new header from being added to the
      // previous section's block.
      key_line.reset();
      const std::string_view header = unicode::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
      // Unrecognised sections are kept as Ignored, so that their keys are stored there and not in
      // the section before.
      Section section{SectionKind::Ignored, std::string(header), {}};
      // The credentials file uses the whole header as the profile name, without splitting words or
      // removing quotes.
      if (mode == Mode::Credentials || header == "default") {
        section.kind = SectionKind::Profile;
      } else {
        std::vector<std::string> words = split_words(header);
        // A configuration header needs exactly a kind and a name: [profile "my team"] names "my
        // team", while [dev] and [profile a b] stay ignored.
        if (words.size() == 2) {
          if (words[0] == "profile") section.kind = SectionKind::Profile;
          if (words[0] == "sso-session") section.kind = SectionKind::SsoSession;
          if (words[0] == "services") section.kind = SectionKind::Services;
          if (section.kind != SectionKind::Ignored) section.name = std::move(words[1]);
        }
      }
      sections.push_back(std::move(section));
      return;
    }
    auto pair = split_assignment(trimmed);
    if (!pair || sections.empty()) {
      // An unusable line at key level ends the block, so indented lines after it are not credited
      // to the earlier key.
      if (key_line) key_line->open = false;
      return;
    }
    std::string key = ascii::lower(pair->first);
    // A key with nothing after its separator is marked nested even if no sub-keys follow, and text
    // lookups then treat it as unset.
    const bool opens_block = pair->second.empty();
    Value value;
    if (opens_block) {
      value.is_nested = true;
    } else {
      value.text = std::move(pair->second);
    }
    // A repeated key replaces the earlier value, including its block. This must precede the next
    // statement, which moves the key away.
    sections.back().settings[key] = std::move(value);
    key_line = KeyLine{indent, std::move(key), opens_block};
  });
  return sections;
}

std::optional<std::string> aws_directory(const Session& session) {
  if (session.settings().directory) return session.settings().directory;
  auto home = home_dir(session);
  if (!home) return std::nullopt;
  return expand_tilde("~/.aws", home);
}

std::optional<std::string> config_path(const Session& session) {
  // The explicit path is returned as given; "~" is expanded only in the variable's path.
  if (session.settings().config_file) return session.settings().config_file;
  if (auto path = session_env(session, "AWS_CONFIG_FILE")) return expand_tilde(*path, home_dir(session));
  if (auto folder = aws_directory(session)) return *folder + "/config";
  return std::nullopt;
}

std::optional<std::string> credentials_path(const Session& session) {
  if (session.settings().credentials_file) return session.settings().credentials_file;
  if (auto path = session_env(session, "AWS_SHARED_CREDENTIALS_FILE")) return expand_tilde(*path, home_dir(session));
  if (auto folder = aws_directory(session)) return *folder + "/credentials";
  return std::nullopt;
}

AwsConfiguration load(const Session& session) {
  AwsConfiguration loaded;
  const SessionSettings& s = session.settings();
  // The path is worked out only when there is no explicit text, as it would not be used otherwise.
  if (auto text = read_text(session, s.config_text, s.config_text ? std::nullopt : config_path(session))) {
    for (const Section& section : parse_ini(*text, Mode::Configuration)) {
      switch (section.kind) {
        case SectionKind::Profile:
          // Settings go to both maps: the per-file copy lets key lookup tell the two files apart,
          // which the merged copy cannot.
          merge_into(loaded.config_profiles[section.name], section.settings);
          merge_into(loaded.profiles[section.name], section.settings);
          break;
        case SectionKind::SsoSession:
          merge_into(loaded.sso_sessions[section.name], section.settings);
          break;
        case SectionKind::Services:
          merge_into(loaded.services[section.name], section.settings);
          break;
        case SectionKind::Ignored:
          break;
      }
    }
  }
  if (auto text =
          read_text(session, s.credentials_text, s.credentials_text ? std::nullopt : credentials_path(session))) {
    for (const Section& section : parse_ini(*text, Mode::Credentials)) {
      merge_into(loaded.credentials_profiles[section.name], section.settings);
      // Merged after the configuration file, so a region set in both files takes the credentials
      // file's value, while keys found only in the configuration remain.
      merge_into(loaded.profiles[section.name], section.settings);
    }
  }
  return loaded;
}

std::optional<ProfileView> lookup(const AwsConfiguration& configuration, std::string_view name) {
  // Loading adds each profile of either file to this map, so a miss here means neither file has
  // it.
  auto merged = configuration.profiles.find(std::string(name));
  if (merged == configuration.profiles.end()) return std::nullopt;
  ProfileView view;
  view.name = std::string(name);
  view.merged = merged->second;
  if (auto found = configuration.config_profiles.find(view.name); found != configuration.config_profiles.end()) {
    view.config = found->second;
  }
  if (auto found = configuration.credentials_profiles.find(view.name);
      found != configuration.credentials_profiles.end()) {
    view.credentials = found->second;
  }
  // The reference is read from the merged settings, so either file may supply it.
  view.sso_session = named(configuration.sso_sessions, text_setting(view.merged, "sso_session"));
  view.services = named(configuration.services, text_setting(view.merged, "services"));
  return view;
}

std::optional<std::string> text_setting(const Settings& settings, std::string_view key) {
  auto found = settings.find(ascii::lower(key));
  // Nested and empty values both count as unset, so callers can move on to their next source.
  if (found == settings.end() || found->second.is_nested || found->second.text.empty()) return std::nullopt;
  return found->second.text;
}

std::optional<std::string> setting(const ProfileView& profile, std::string_view key) {
  return text_setting(profile.merged, key);
}

std::optional<std::string> service_setting(const ProfileView& profile, std::string_view service_id,
                                           std::string_view key) {
  if (!profile.services) return std::nullopt;
  // Nested sub-keys belong to a service's block, as in "s3 =" with indented lines; a plain text
  // value for the service is not used.
  auto entry = profile.services->settings.find(normalize_service_id(service_id));
  if (entry == profile.services->settings.end() || !entry->second.is_nested) return std::nullopt;
  auto found = entry->second.nested.find(ascii::lower(key));
  if (found == entry->second.nested.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::optional<AwsCredentialSet> section_keys(const Settings& settings) {
  auto key_id = text_setting(settings, "aws_access_key_id");
  auto secret = text_setting(settings, "aws_secret_access_key");
  // Half a pair is treated as no pair, so a caller falls back to another source instead of
  // combining halves.
  if (!key_id || !secret) return std::nullopt;
  AwsCredentialSet keys = AwsCredentialSet::create(std::move(*key_id), std::move(*secret));
  keys.session_token = text_setting(settings, "aws_session_token");
  // The older name is consulted only if the first is missing or empty.
  if (!keys.session_token) keys.session_token = text_setting(settings, "aws_security_token");
  keys.account_id = text_setting(settings, "aws_account_id");
  return keys;
}

std::optional<AwsCredentialSet> profile_keys(const ProfileView& profile) {
  // Keys and token come from one file's settings, not the merged map, so a key id from one file is
  // never paired with a secret from the other.
  if (auto keys = section_keys(profile.credentials)) return keys;
  return section_keys(profile.config);
}

std::optional<AwsCredentialSet> boto_credentials(const Session& session) {
  if (!session.settings().read_environment) return std::nullopt;
  if (auto path = session_env(session, "AWS_CREDENTIAL_FILE")) {
    auto bytes = read_settings_file(*path);
    // A file that is unreadable, not valid UTF-8 or without a full pair does not end the search;
    // the boto files are tried next.
    if (bytes.ok() && unicode::is_valid_utf8(*bytes)) {
      if (auto keys = legacy_keys(*bytes)) return keys;
    }
  }
  std::vector<std::string> candidates;
  const auto home = home_dir(session);
  if (auto path = session_env(session, "BOTO_CONFIG")) {
    candidates.push_back(expand_tilde(*path, home));
  } else if (!session.settings().variables) {
    candidates.emplace_back("/etc/boto.cfg");
    if (home) candidates.push_back(expand_tilde("~/.boto", home));
  }
  for (const std::string& path : candidates) {
    auto bytes = read_settings_file(path);
    if (!bytes.ok() || !unicode::is_valid_utf8(*bytes)) continue;
    // Credentials mode keeps the header text as the section name, which the comparison below
    // relies on. Repeated sections are not merged: the first one with both keys wins.
    for (const Section& section : parse_ini(*bytes, Mode::Credentials)) {
      if (!ascii::equal_ignore_case(section.name, "credentials")) continue;
      if (auto keys = section_keys(section.settings)) return keys;
    }
  }
  return std::nullopt;
}

std::string active_name(const Session& session) {
  // The session's own choice is returned without checking that such a profile exists; that shows
  // up as none from the lookup.
  if (session.settings().profile) return *session.settings().profile;
  if (auto name = session_env(session, "AWS_DEFAULT_PROFILE")) return *name;
  if (auto name = session_env(session, "AWS_PROFILE")) return *name;
  return "default";
}

std::optional<ProfileView> active_section(const Session& session) {
  return lookup(session.configuration(), active_name(session));
}

}  // namespace tessmar::aws::profile
