/*
 * Keeps credential sets for assumed roles as JSON files and writes such files privately. Reading
 * gives up quietly: a missing, malformed or soon expiring entry is simply no answer. Storing
 * builds the same JSON shape that reading expects and passes it to the private writer, which fills
 * a temporary file and renames it over the target. The caller supplies the folder and the key, and
 * the current time when reading.
 */
#include "aws/role_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>

#include "aws/environment.h"
#include "aws/profile.h"
#include "aws/settings.h"
#include "bytes/hex.h"
#include "codec/decode_limits.h"
#include "datatype/temporal_text.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::aws::role_cache {

namespace {

// A zero errno would describe success, so it is reported as EIO.
Error os_error(int error) { return err::Io{IoError::from_errno(error == 0 ? EIO : error)}; }

// Makes every missing folder of the path's parent with mode 0700.
Status make_parents(const std::string& path) {
  // Starts at 1 to skip the root slash. For "/a/b/k.json" it makes "/a" and then "/a/b"; the last
  // component is the file and is left alone.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // An existing folder is accepted and keeps its mode, which also covers another process making
    // it at the same moment.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  return Status();
}

// The name stays in the target's folder because rename cannot cross file systems: "/c/k.json"
// becomes "/c/.k.json.N.tmp". The process id, a counter and the time make N differ between
// writers; a clash would still be refused by O_EXCL at the open.
std::string temporary_name(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::uint64_t unique = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                               counter.fetch_add(1, std::memory_order_relaxed) ^
                               static_cast<std::uint64_t>(auth::system_now().nanos);
  return folder + "." + base + "." + std::to_string(unique) + ".tmp";
}

// Treats a missing member and a member that is not text alike.
std::optional<std::string> text_member(const Scalar& object, std::string_view name) {
  const Scalar* member = object.lookup(name);
  if (!member) return std::nullopt;
  auto text = member->as_text();
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  // Fetched once on first use and kept for the life of the process; initialisation of a local
  // static is thread-safe.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
  return bytes::to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string format_utc_seconds(auth::Instant at) {
  // Clamping also keeps the division and remainder below from going negative. For 90061 seconds
  // the day is 1 and the rest 3661, which gives "1970-01-02T01:01:01Z".
  const std::int64_t seconds = std::max<std::int64_t>(0, at.seconds);
  const temporal::CivilDate date = temporal::civil_from_days(seconds / 86400);
  const std::int64_t of_day = seconds % 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                static_cast<long long>(of_day % 60));
  return text;
}

std::optional<std::string> cache_directory(const Session& session) {
  auto folder = profile::aws_directory(session);
  if (!folder) return std::nullopt;
  return *folder + "/cli/cache";
}

std::optional<AwsCredentialSet> read_cache(const std::string& directory, std::string_view key, auth::Instant now) {
  auto bytes = read_settings_file(directory + "/" + std::string(key) + ".json");
  if (!bytes.ok()) return std::nullopt;
  auto decoded = json::decode_with_limits(*bytes, codec::DecodeLimits{});
  if (!decoded.ok()) return std::nullopt;
  // fields() is asked first so that lookup runs only on an object; a document that is a list or a
  // plain value counts as no entry.
  const Scalar* credentials = decoded->fields() ? decoded->lookup("Credentials") : nullptr;
  if (!credentials || !credentials->fields()) return std::nullopt;
  auto expiration = text_member(*credentials, "Expiration");
  if (!expiration) return std::nullopt;
  auto expiry = expiry_instant(*expiration);
  const auto fresh_until = auth::checked_add(now, kCacheMargin);
  // The comparison is strict: with now at 1000 seconds an expiry of 1900 is refused and 1901 is
  // accepted. An unreadable expiry, or a sum that overflows, counts as stale.
  if (!expiry || !fresh_until || !(*fresh_until < *expiry)) return std::nullopt;
  auto key_id = text_member(*credentials, "AccessKeyId");
  auto secret = text_member(*credentials, "SecretAccessKey");
  if (!key_id || !secret) return std::nullopt;
  AwsCredentialSet keys = AwsCredentialSet::create(std::move(*key_id), std::move(*secret));
  // An absent or empty token becomes "", which with_session_token turns into none. This undoes the
  // empty SessionToken that store writes.
  keys = keys.with_session_token(text_member(*credentials, "SessionToken").value_or(""));
  keys = keys.with_account_id(text_member(*credentials, "AccountId").value_or(""));
  keys.expiry = expiry;
  return keys;
}

void store(const std::string& directory, std::string_view key, const AwsCredentialSet& credentials) {
  // read_cache refuses an entry without an expiration, so writing one would be pointless.
  if (!credentials.expiry) return;
  std::string expiration = format_utc_seconds(*credentials.expiry);
  // Swaps the final "Z" for "UTC", so "01:01:01Z" ends as "01:01:01UTC".
  expiration.replace(expiration.size() - 1, 1, "UTC");
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back("AccessKeyId", Scalar::utf8(credentials.access_key_id));
  if (credentials.account_id) members.emplace_back("AccountId", Scalar::utf8(*credentials.account_id));
  members.emplace_back("Expiration", Scalar::utf8(expiration));
  members.emplace_back("SecretAccessKey", Scalar::utf8(credentials.secret_access_key));
  members.emplace_back("SessionToken", Scalar::utf8(credentials.session_token.value_or("")));
  auto inner = Scalar::struct_from_pairs(std::move(members));
  if (!inner.ok()) return;
  std::vector<std::pair<SmallString, Scalar>> outer;
  outer.emplace_back("Credentials", std::move(*inner));
  auto document = Scalar::struct_from_pairs(std::move(outer));
  if (!document.ok()) return;
  auto text = json::encode_to_string(*document);
  if (!text.ok()) return;
  (void)write_private_file(directory + "/" + std::string(key) + ".json", *text);
}

// Every step before the rename works on the temporary file, so a failure leaves the target as it
// was.
Status write_private_file(const std::string& path, std::string_view bytes) {
  TM_TRY(make_parents(path));
  const std::string temporary = temporary_name(path);
  // O_EXCL insists on a new file and so also refuses a symbolic link planted under that name;
  // O_CLOEXEC keeps the descriptor out of programs the process starts.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  // The umask cannot widen 0600, but a narrower one would hide the file from its owner.
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  // write may take only part of the bytes, so the rest is offered again. A result of zero is
  // turned into EIO, since retrying it could loop forever.
  while (error == 0 && !bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Closing can report a delayed write error, so it is checked before the rename; an earlier error
  // takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    // Uses the saved code because unlink may have changed errno.
    return os_error(error);
  }
  return Status();
}

}  // namespace tessmar::aws::role_cache
