/*
 * Turns the text of a file-system URI, together with its parsed form, into one FileSystemUri. A
 * `file` URI yields just a platform path; an S3 one merges the query's options with the caller's,
 * checks the names against a fixed list, settles credentials, region, addressing and endpoint, and
 * then splits bucket from key. The text is needed beside the parsed URI because the key is cut
 * from it with its percent escapes intact. For credentials, region and endpoint, an explicit
 * option outranks what the authority says.
 */
#include "fs/filesystem_uri.h"

#include <array>

#include "ascii/ascii_case.h"
#include "fs/location.h"
#include "string/borrowed_text.h"
#include "unicode/unicode.h"
#include "uri/authority.h"
#include "uri/parameters.h"
#include "uri/parser.h"
#include "uri/uri.h"

namespace tessmar::fs {
namespace {

// Spelled in lower case because keys are lowered before they are compared. A new option needs an
// entry here and a take() in from_s3_uri.
constexpr std::array<std::string_view, 10> kOptionKeys = {
    "access_key", "secret_key", "session_token",    "endpoint_override",        "region",
    "scheme",     "anonymous",  "addressing_style", "force_virtual_addressing", "force_path_style",
};

Error uri_error(std::string message) { return Error(err::Parse{"filesystem URI", 0, std::move(message)}); }

// Names the option, never its value: values may be secrets.
Error option_error(std::string_view key, std::string_view reason) {
  return Error(err::Parse{"S3 filesystem options", 0, std::string(key) + ": " + std::string(reason)});
}

// Changes A to Z and no other byte, so UTF-8 sequences pass through intact and the locale plays no
// part.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Case is ignored, so "TRUE" counts as true, while "yes" is refused.
Result<bool> boolean_option(std::string_view key, std::string_view value) {
  const std::string v = lowered(value);
  if (v == "1" || v == "true") return true;
  if (v == "0" || v == "false") return false;
  return option_error(key, "expected a boolean");
}

// Copies the value and leaves the map unchanged. An option given as "" is still present here, so
// an empty region keeps the authority's region from being used.
std::optional<std::string> take(std::map<std::string, std::string>& options, std::string_view key) {
  auto found = options.find(std::string(key));
  if (found == options.end()) return std::nullopt;
  return found->second;
}

// The key exactly as spelled: after the first "/" past the marker, up to
// the query or fragment.
std::string_view raw_key(std::string_view text, std::size_t after_marker) {
  const std::string_view rest = text.substr(after_marker);
  std::size_t end = rest.find('#');
  if (end == std::string_view::npos) end = rest.size();
  const std::size_t query = rest.substr(0, end).find('?');
  if (query != std::string_view::npos) end = query;
  const std::size_t slash = rest.substr(0, end).find('/');
  if (slash == std::string_view::npos) return {};
  return rest.substr(slash + 1, end - slash - 1);
}

}  // namespace

Result<FileSystemUri> FileSystemUri::from_file_uri(std::string_view text, const Uri& uri) {
  TM_ASSIGN_OR_RETURN(std::string path, uri.into_path());
  // Decoded percent escapes can form any bytes, so the path is checked before it is stored as
  // text.
  if (!unicode::is_valid_utf8(path)) {
    return Error(
        err::Io{IoError::with_message(IoKind::InvalidData, "file URI resolved to a path that is not valid UTF-8")});
  }
  FileSystemUri out;
  out.kind = Kind::Local;
  out.path = std::move(path);
  out.uri = std::string(text);
  out.masked_uri = location::mask_credentials(text);
  return out;
}

// A null `caller` means that the query is the only source of options.
Result<FileSystemUri> FileSystemUri::from_s3_uri(std::string_view text, const Uri& uri,
                                                 const std::map<std::string, std::string>* caller) {
  const std::size_t marker = text.find("://");
  if (marker == std::string_view::npos) return uri_error("filesystem URI requires an authority marker");
  const std::string_view key_text = raw_key(text, marker + 3);
  const std::string_view authority = uri.authority();
  if (authority.empty()) return uri_error("S3 URI requires an authority");

  std::map<std::string, std::string> options;
  if (std::optional<std::string_view> query = uri.query()) {
    TM_ASSIGN_OR_RETURN(Parameters pairs, Parameters::parse_query(*query, true));
    for (const QueryPair& pair : pairs.pairs()) {
      std::string key = lowered(pair.key.view());
      // Compared after lowering, so "Region=a&region=b" is a duplicate. Only the query is held to
      // this; a caller's option replaces a query's silently.
      if (options.contains(key)) return option_error(key, "duplicate S3 filesystem option");
      options.emplace(std::move(key), std::string(pair.value.view()));
    }
  }
  if (caller != nullptr) {
    for (const auto& [key, value] : *caller) options.insert_or_assign(lowered(key), value);
  }
  // Runs on the merged map, so an unknown name is refused from either source. The map is sorted,
  // so the first unknown name in key order is the one reported.
  for (const auto& [key, value] : options) {
    bool known = false;
    for (std::string_view name : kOptionKeys) known = known || key == name;
    if (!known) return option_error(key, "unknown S3 filesystem option");
  }

  S3FileSystemOptions s3;
  // The last "@" ends the user information, and the first ":" within it ends the access key.
  // Splitting comes before decoding, so an escaped ":" stays part of its half. Without a ":" the
  // secret is left unset, not empty.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    const std::size_t colon = user_info.find(':');
    TM_ASSIGN_OR_RETURN(string::BorrowedOrOwned access,
                        ::tessmar::uri::parser::percent_decode(user_info.substr(0, colon), "S3 access key"));
    s3.access_key = std::move(access).into_string();
    if (colon != std::string_view::npos) {
      TM_ASSIGN_OR_RETURN(string::BorrowedOrOwned secret,
                          ::tessmar::uri::parser::percent_decode(user_info.substr(colon + 1), "S3 secret key"));
      s3.secret_key = std::move(secret).into_string();
    }
  }
  // Each option replaces its own half, so a caller can change the secret and keep the URI's access
  // key.
  if (auto v = take(options, "access_key")) s3.access_key = std::move(v);
  if (auto v = take(options, "secret_key")) s3.secret_key = std::move(v);
  s3.session_token = take(options, "session_token");
  s3.region = take(options, "region");
  const std::optional<StoreAuthority> store = StoreAuthority::parse(uri);
  if (!s3.region && store && store->region) s3.region = std::string(*store->region);

  bool said_path = false;
  if (auto style = take(options, "addressing_style")) {
    // Unlike keys and booleans, the style is matched with its case: "Path" is refused.
    if (*style == "path") {
      s3.addressing = S3Addressing::Path;
      said_path = true;
    } else if (*style == "virtual") {
      s3.addressing = S3Addressing::Virtual;
    } else if (*style != "automatic" && *style != "auto") {
      return option_error("addressing_style", "expected automatic, path, or virtual");
    }
  }
  // A false value changes nothing; it does not undo a style chosen above.
  if (auto value = take(options, "force_virtual_addressing")) {
    TM_ASSIGN_OR_RETURN(const bool on, boolean_option("force_virtual_addressing", *value));
    if (on && said_path) return option_error("force_virtual_addressing", "conflicts with path addressing");
    if (on) s3.addressing = S3Addressing::Virtual;
  }
  if (auto value = take(options, "force_path_style")) {
    TM_ASSIGN_OR_RETURN(const bool on, boolean_option("force_path_style", *value));
    // Virtual can come from either of the two options above, so this check has to follow both.
    if (on && s3.addressing == S3Addressing::Virtual) {
      return option_error("force_path_style", "conflicts with virtual addressing");
    }
    if (on) s3.addressing = S3Addressing::Path;
  }
  if (auto endpoint = take(options, "endpoint_override")) {
    if (!UriAuthority::parse(*endpoint).ok() || endpoint->empty()) {
      return option_error("endpoint_override", "expected host or host:port");
    }
    if (const std::size_t at = endpoint->rfind('@'); at != std::string::npos) {
      return option_error("endpoint_override", "user information is not allowed");
    }
    s3.endpoint_override = std::move(endpoint);
  } else if (store && store->store_endpoint) {
    s3.endpoint_override = std::string(*store->store_endpoint);
  }

  std::string bucket;
  std::string key;
  if (store && store->is_virtual_hosted) {
    // Fills in a style only where none was forced, so path addressing asked for by option survives
    // a virtual-hosted name.
    if (s3.addressing == S3Addressing::Automatic) s3.addressing = S3Addressing::Virtual;
    bucket = std::string(store->bucket.value_or(""));
    key = std::string(key_text);
  } else if (store && store->store_endpoint) {
    // The authority is an endpoint here, so the bucket is the first path segment: "b/k/x" gives
    // bucket "b" and key "k/x", and a lone "b" gives an empty key.
    const std::size_t slash = key_text.find('/');
    bucket = std::string(key_text.substr(0, slash));
    key = slash == std::string_view::npos ? std::string() : std::string(key_text.substr(slash + 1));
    if (bucket.empty()) return uri_error("S3 endpoint URI requires a bucket path segment");
  } else {
    bucket = store ? std::string(store->bucket.value_or("")) : std::string();
    key = std::string(key_text);
  }
  if (bucket.empty()) return uri_error("S3 URI requires a bucket");

  if (auto scheme = take(options, "scheme")) {
    s3.scheme = lowered(*scheme);
    if (s3.scheme != "http" && s3.scheme != "https") return option_error("scheme", "expected http or https");
  }
  if (auto value = take(options, "anonymous")) {
    TM_ASSIGN_OR_RETURN(s3.anonymous, boolean_option("anonymous", *value));
  }

  FileSystemUri out;
  out.kind = Kind::S3;
  // Composed before the next two lines move the bucket and the key away.
  out.path = key.empty() ? bucket : bucket + "/" + key;
  out.bucket = std::move(bucket);
  out.key = std::move(key);
  out.uri = std::string(text);
  out.masked_uri = location::mask_credentials(text);
  out.s3 = std::move(s3);
  return out;
}

}  // namespace tessmar::fs
