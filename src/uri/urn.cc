// URNs: the RFC 8141 narrowing of a URI and the edits of its name part.
#include <string>

#include "ascii/ascii_case.h"
#include "media_type/media_type.h"
#include "uri/extensions.h"
#include "uri/path.h"
#include "uri/uri.h"

namespace tessmar {
namespace {

Error urn_error(std::size_t position, const char* reason) { return Error(err::Parse{"urn", position, reason}); }

bool is_urn_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool has_marker(std::string_view text) {
  return text.find("?+") != std::string_view::npos || text.find("?=") != std::string_view::npos;
}

// A narrowing failure read from a JSON document becomes a JSON error carrying its text.
Error urn_as_json(const Error& error) { return Error(err::Json{JsonError{error.display(), 0, 0}}); }

}  // namespace

Status uri::urn::check_query(std::optional<std::string_view> query, std::size_t q) {
  if (!query) return ok_status();
  if (query->empty()) return urn_error(q, "URN query must start with `?+` or `?=` and contain a component");
  const std::string_view rest = query->substr(1);
  if ((*query)[0] == '+') {
    if (const std::size_t split = rest.find("?="); split != std::string_view::npos) {
      const std::string_view r = rest.substr(0, split);
      const std::string_view qc = rest.substr(split + 2);
      if (r.empty() || qc.empty()) return urn_error(q + 1, "URN resolution and query components must not be empty");
      if (has_marker(r) || has_marker(qc)) {
        return urn_error(q + 1, "URN resolution/query component marker may appear only once and in order");
      }
      return ok_status();
    }
    if (rest.empty()) return urn_error(q + 1, "URN resolution and query components must not be empty");
    if (rest.find("?+") != std::string_view::npos) {
      return urn_error(q + 1, "URN resolution/query component marker may appear only once and in order");
    }
    return ok_status();
  }
  if ((*query)[0] == '=') {
    if (rest.empty() || has_marker(rest)) {
      return urn_error(q + 1, "URN query component must be non-empty and contain one marker");
    }
    return ok_status();
  }
  return urn_error(q, "URN query must start with `?+` or `?=`");
}

Result<Urn> Urn::from_uri(Uri uri) {
  if (!uri.scheme().is(KnownScheme::Urn)) return urn_error(0, "URN scheme must be `urn`");
  if (uri.has_authority() || !uri.authority().empty()) return urn_error(4, "URN must not contain an authority");
  const std::string_view path = uri.path();
  const std::size_t colon = path.find(':');
  if (colon == std::string_view::npos) return urn_error(4, "URN must contain a namespace and namespace-specific string");
  const std::string_view nid = path.substr(0, colon);
  const std::size_t n = nid.size();
  if (n < 2 || n > 32) {
    return urn_error(4 + std::min<std::size_t>(n, 32), "URN namespace must contain between 2 and 32 ASCII characters");
  }
  static constexpr const char* kShape = "URN namespace must be alphanumeric with interior hyphens only";
  if (!is_urn_alnum(nid[0])) return urn_error(4, kShape);
  if (!is_urn_alnum(nid[n - 1])) return urn_error(4 + n - 1, kShape);
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_urn_alnum(nid[i]) && nid[i] != '-') return urn_error(4 + i, kShape);
  }
  if (n == 3 && ascii::equal_ignore_case(nid, "urn")) return urn_error(4, "the `urn` namespace identifier is reserved");
  if (colon + 1 == path.size()) return urn_error(4 + n + 1, "URN namespace-specific string must not be empty");
  TM_TRY(uri::urn::check_query(uri.query(), 5 + path.size()));
  bool upper = false;
  for (char c : nid) upper = upper || (c >= 'A' && c <= 'Z');
  if (upper) {
    std::string rebuilt;
    for (char c : nid) rebuilt += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    rebuilt += path.substr(colon);
    uri.replace_path_text(rebuilt);
  }
  return Urn(std::move(uri));
}

Result<Urn> Urn::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::parse(text));
  return from_uri(std::move(uri));
}

Result<Urn> Urn::from_json(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::from_json(text));
  auto urn = from_uri(std::move(uri));
  if (!urn.ok()) return urn_as_json(urn.error());
  return urn;
}

std::string_view Urn::namespace_id() const {
  const std::string_view path = uri_.path();
  return path.substr(0, path.find(':'));
}

std::string_view Urn::name_part() const {
  const std::string_view path = uri_.path();
  const std::size_t colon = path.find(':');
  return colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
}

std::optional<std::string_view> Urn::file_name() const {
  const std::string_view path = uri_.path();
  if (path.find(':') == std::string_view::npos) return std::nullopt;
  const std::string_view nss = name_part();
  if (nss.empty() || path.back() == '/') return std::nullopt;
  const std::string_view leaf = nss.substr(nss.rfind('/') == std::string_view::npos ? 0 : nss.rfind('/') + 1);
  if (leaf.empty()) return std::nullopt;
  return leaf;
}

std::optional<std::string_view> Urn::stem() const {
  const auto name = file_name();
  if (!name) return std::nullopt;
  return uri::extensions::stem_of(*name);
}

Result<std::string> Urn::locator_path() const {
  const std::string_view path = uri_.path();
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (end == start) return urn_error(4 + path.size(), "a URN with an empty name part spells no path");
    // A dot part, or a dot segment inside a part, would climb out of the
    // directory the name is resolved under ('urn:lake:..:..:etc:passwd').
    for (std::string_view piece : uri::path::segments(path.substr(start, end - start))) {
      if (piece == "." || piece == "..") {
        return urn_error(4 + path.size(), "a dot segment addresses a directory rather than naming a resource");
      }
    }
    if (!out.empty()) out += '/';
    out += path.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

Status Urn::replace_name_part(std::string_view name_part) {
  std::string path(namespace_id());
  path += ':';
  path += name_part;
  Uri copy(uri_);
  copy.replace_path_text(path);
  TM_ASSIGN_OR_RETURN(Urn narrowed, from_uri(std::move(copy)));
  *this = std::move(narrowed);
  return ok_status();
}

Status Urn::set_file_name(std::string_view name) {
  TM_ASSIGN_OR_RETURN(auto kept, uri::path::check_file_name(name, "uri file name", "file name must not be empty"));
  std::string nss(name_part());
  uri::path::replace_file_name(nss, kept.view());
  return replace_name_part(nss);
}

Status Urn::set_stem(std::string_view stem) {
  TM_ASSIGN_OR_RETURN(auto kept, uri::path::check_file_name(stem, "uri file stem", "file stem must not be empty"));
  const auto leaf = file_name();
  if (!leaf) return Error(err::Parse{"uri file stem", 0, "file stem requires an existing file name"});
  std::string renamed(kept.view());
  if (auto ext = uri::extensions::extension_of(*leaf)) {
    renamed += '.';
    renamed += *ext;
  }
  std::string nss(name_part());
  uri::path::replace_file_name(nss, renamed);
  return replace_name_part(nss);
}

Status Urn::set_extension(std::string_view extension) {
  std::string nss(name_part());
  TM_TRY(Uri::set_extension(nss, extension));
  return replace_name_part(nss);
}

Status Urn::set_mime_type(MimeType mime) {
  std::string nss(name_part());
  TM_TRY(Uri::set_mime_type(nss, std::move(mime)));
  return replace_name_part(nss);
}

Status Urn::set_media_type(MediaType media) {
  std::string nss(name_part());
  TM_TRY(Uri::set_media_type(nss, std::move(media)));
  return replace_name_part(nss);
}

bool Urn::remove_extension() {
  const auto leaf = file_name();
  if (!leaf || !uri::extensions::extension_of(*leaf)) return false;
  const std::string_view stem = uri::extensions::stem_of(*leaf);
  if (stem == "." || stem == "..") return false;
  std::string nss(name_part());
  uri::path::replace_file_name(nss, std::string(stem));
  return replace_name_part(nss).ok();
}

bool Urn::clear_extensions() {
  std::string nss(name_part());
  if (!Uri::clear_extensions(nss)) return false;
  return replace_name_part(nss).ok();
}

}  // namespace tessmar
