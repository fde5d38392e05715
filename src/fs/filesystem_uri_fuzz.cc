// File-system URI resolution under outside text: the first line is the URI,
// each later line a caller option "key=value". Resolution never fails hard,
// a resolved S3 path is its bucket and key, and option refusals name keys
// only: the values of secret options never reach a message (a value that
// spells words a message holds anyway is no leak).
#include <map>
#include <string>

#include "fs/filesystem_uri.h"
#include "fs/location.h"
#include "fuzz/fuzz.h"
#include "uri/uri.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(filesystem_uri) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t line = input.find('\n');
  const std::string_view text = input.substr(0, line);
  std::map<std::string, std::string> options;
  for (std::size_t at = line; at != std::string_view::npos && at < input.size();) {
    const std::size_t next = input.find('\n', at + 1);
    const std::string_view entry = input.substr(at + 1, next == std::string_view::npos ? input.npos : next - at - 1);
    const std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) options[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    at = next;
  }
  Result<Uri> uri = Uri::parse(text);
  if (!uri.ok()) return 0;
  const auto resolve = [&](std::map<std::string, std::string>* with) {
    return uri->scheme().name() == "file" ? fs::FileSystemUri::from_file_uri(text, *uri)
                                          : fs::FileSystemUri::from_s3_uri(text, *uri, with);
  };
  Result<fs::FileSystemUri> made = resolve(&options);
  if (made.ok()) {
    TESSMAR_FUZZ_CHECK(made->masked_uri == fs::location::mask_credentials(text));
    if (made->kind == fs::FileSystemUri::Kind::S3) {
      TESSMAR_FUZZ_CHECK(made->bucket && !made->bucket->empty());
      TESSMAR_FUZZ_CHECK(made->path == (made->key->empty() ? *made->bucket : *made->bucket + "/" + *made->key));
    }
  } else {
    const std::string message = made.error().display();
    for (const char* secret : {"secret_key", "session_token"}) {
      auto found = options.find(secret);
      if (found == options.end() || found->second.size() < 8 || text.find(found->second) != std::string_view::npos ||
          message.find(found->second) == std::string::npos) {
        continue;
      }
      // The message holds the value's text: a leak only when it came from
      // the value, so that another value of the same length leaves it out.
      std::map<std::string, std::string> other = options;
      other[secret] = std::string(found->second.size(), '\x01');
      const Result<fs::FileSystemUri> again = resolve(&other);
      TESSMAR_FUZZ_CHECK(!again.ok() && again.error().display().find(found->second) != std::string::npos);
    }
  }
  return 0;
}
