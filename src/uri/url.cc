// Locations: the URL builders and edits the storage side uses, and path matching.
#include <algorithm>
#include <string>

#include <sys/stat.h>

#include "fs/location.h"
#include "fs/uri_scheme.h"
#include "media/partition.h"
#include "mime_type/mime_type.h"
#include "uri/extensions.h"
#include "unicode/unicode.h"
#include "uri/parser.h"
#include "uri/path.h"
#include "uri/pattern.h"
#include "uri/uri.h"

namespace tessmar {
namespace {

bool is_bound_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '=' || c == '_' || c == '~';
}

}  // namespace

Result<Url> Url::bound(std::string_view filesystem_type, std::string_view path) {
  auto scheme = fs::uri::parse_scheme(filesystem_type);
  const std::string scheme_name(scheme.ok() ? scheme->name() : std::string_view("fs"));
  // Credentials are masked over the whole path (a password in a URL the
  // path holds), unless a mask took the pieces after it ("b=x_token=1/leaf"):
  // then piece by piece, so the location keeps one piece for each of the path's.
  std::string masked = fs::location::mask_credentials(path);
  if (std::count(masked.begin(), masked.end(), '/') != std::count(path.begin(), path.end(), '/')) {
    masked.clear();
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      if (at != 0) masked += '/';
      masked += fs::location::mask_credentials(path.substr(at, end - at));
      at = end + 1;
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = scheme_name + "://bound/";
  for (char c : masked) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || is_bound_char(byte)) {
      text += c;
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return parse(text);
}

Url Url::without_password(Url url) {
  const std::string_view authority = url.uri().authority();
  const std::size_t at = authority.find('@');
  if (at == std::string_view::npos) return url;
  const std::string_view user = authority.substr(0, at);
  const std::size_t colon = user.find(':');
  if (colon == std::string_view::npos) return url;
  std::string text(url.uri().scheme().name());
  text += "://";
  if (url.uri().scheme().is_azure() && colon > 0) {
    text += user.substr(0, colon);
    text += '@';
  }
  text += authority.substr(at + 1);
  text += url.uri().path();
  auto rebuilt = parse(text);
  if (!rebuilt.ok()) return url;
  return std::move(*rebuilt);
}

Result<Url> Url::join_path(std::string_view component) const {
  TM_ASSIGN_OR_RETURN(Uri joined, uri_.join_path(component));
  return from_uri(std::move(joined));
}

Result<Url> Url::join_local_path(std::string_view local) const {
  if (!local.empty() && local[0] == '/') {
    TM_ASSIGN_OR_RETURN(const Uri uri, Uri::from_path(local));
    return uri.locator();
  }
  Url current = *this;
  for (std::string_view name : uri::path::segments(local)) {
    if (name == ".") continue;
    if (name == "..") {
      TM_ASSIGN_OR_RETURN(current, current.join_path(".."));
      continue;
    }
    if (!unicode::is_valid_utf8(name)) return Error(err::Parse{"path", 0, "file path must be valid UTF-8"});
    const auto escaped = uri::parser::percent_encode(name);
    TM_ASSIGN_OR_RETURN(current, current.join_path(escaped.view()));
  }
  return current;
}

Status Url::set_fragment(std::optional<std::string_view> fragment) {
  Uri copy(uri_);
  TM_TRY(copy.set_fragment(fragment));
  TM_ASSIGN_OR_RETURN(Url narrowed, from_uri(std::move(copy)));
  *this = std::move(narrowed);
  return ok_status();
}

bool Url::matches(std::string_view pattern) const {
  const std::string_view path = uri_.path();
  // The common one-segment pattern ('*.csv') is found without listing the pieces.
  const auto first = uri::path::next_segment(pattern, 0);
  if (first && !uri::path::next_segment(pattern, first->end)) {
    if (path.empty() || path.back() == '/') return false;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return uri::pattern::segment_match(name, first->segment);
  }
  return uri::pattern::segments_match(uri::path::segments(path), uri::path::segments(pattern));
}

std::optional<std::vector<std::string_view>> Url::relative_to(const Url& base) const {
  if (!uri_.scheme().is(base.uri().scheme()) || uri_.authority() != base.uri().authority()) return std::nullopt;
  // The base's segments are walked beside ours; only the rest is listed.
  const std::string_view path = uri_.path();
  const std::string_view root = base.uri().path();
  auto mine = uri::path::next_segment(path, 0);
  for (auto theirs = uri::path::next_segment(root, 0); theirs; theirs = uri::path::next_segment(root, theirs->end)) {
    if (!mine || mine->segment != theirs->segment) return std::nullopt;
    mine = uri::path::next_segment(path, mine->end);
  }
  std::vector<std::string_view> below;
  for (; mine; mine = uri::path::next_segment(path, mine->end)) below.push_back(mine->segment);
  return below;
}

bool Url::full_match_under(const Url& base, std::string_view pattern) const {
  const auto relative = relative_to(base);
  if (!relative) return false;
  return uri::pattern::segments_match(*relative, uri::path::segments(pattern));
}

bool Url::is_recursive_glob() const {
  for (std::string_view segment : uri::path::segments(uri_.path())) {
    if (segment == "**") return true;
  }
  return false;
}

std::pair<Url, std::optional<std::string>> Url::glob_parts() const {
  const std::vector<std::string_view> segments = uri::path::segments(uri_.path());
  std::size_t first = 0;
  while (first < segments.size() && segments[first].find_first_of("*?[") == std::string_view::npos) ++first;
  if (first == segments.size()) return {*this, std::nullopt};
  std::string pattern;
  for (std::size_t i = first; i < segments.size(); ++i) {
    if (i > first) pattern += '/';
    pattern += segments[i];
  }
  // One step up per pattern segment; a step that finds no parent URL keeps
  // the root where it is.
  Url root = *this;
  for (std::size_t steps = segments.size() - first; steps > 0; --steps) {
    std::optional<Uri> up = root.uri_.parent();
    if (!up) continue;
    auto narrowed = from_uri(std::move(*up));
    if (narrowed.ok()) root = std::move(*narrowed);
  }
  return {std::move(root), std::move(pattern)};
}

std::optional<std::string> Url::partition(std::string_view column) const {
  for (auto& [key, value] : media::partition::path_partitions(*this)) {
    if (key == column) return std::move(value);
  }
  return std::nullopt;
}

Result<Url> Url::with_partition(std::string_view column, std::string_view value) const {
  std::string text(column);
  text += '=';
  text += value;
  for (std::string_view piece : uri::path::segments(text)) {
    if (piece == "." || piece == "..") {
      return Error(err::Parse{"uri path", static_cast<std::size_t>(piece.data() - text.data()),
                              "a dot segment addresses a directory rather than naming a resource"});
    }
  }
  // A leading "/" would make the join replace the path; the pairs always go
  // below this URL.
  std::size_t start = 0;
  while (start < text.size() && text[start] == '/') ++start;
  return join_path(std::string_view(text).substr(start));
}

bool Url::exists() const {
  auto path = uri_.into_path();
  if (!path.ok()) return false;
  struct stat info {};
  return ::stat(path->c_str(), &info) == 0;
}

MimeType Url::local_mime_type() const {
  auto path = uri_.into_path();
  if (!path.ok()) {
    if (auto extension = uri::extensions::extension(uri_.path())) {
      if (auto known = MimeType::from_extension(*extension); known.ok()) return std::move(*known);
    }
    return MimeType(KnownMime::OctetStream);
  }
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return MimeType(KnownMime::Directory);
  // The last component as the platform's path walk sees it: trailing
  // separators and "." components fall away ('/tmp/x.json/' names x.json).
  std::string_view local(*path);
  for (;;) {
    if (local.size() > 1 && local.back() == '/') {
      local.remove_suffix(1);
    } else if (local.size() > 2 && local.ends_with("/.")) {
      local.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = local.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? local : local.substr(slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    const std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      const std::string_view extension = last.substr(dot + 1);
      if (unicode::is_valid_utf8(extension)) {
        if (auto known = MimeType::from_extension(extension); known.ok()) return std::move(*known);
      }
    }
  }
  return MimeType(KnownMime::File);
}

namespace {

template <class Edit>
Status narrowed_edit(Url& url, Edit&& edit) {
  Uri copy(url.uri());
  TM_TRY(edit(copy));
  TM_ASSIGN_OR_RETURN(Url narrowed, Url::from_uri(std::move(copy)));
  url = std::move(narrowed);
  return ok_status();
}

}  // namespace

Status Url::with_file_name(std::string_view name) {
  return narrowed_edit(*this, [&](Uri& u) { return uri::edit::set_file_name(u, name); });
}

Status Url::with_stem(std::string_view stem) {
  return narrowed_edit(*this, [&](Uri& u) { return uri::edit::set_stem(u, stem); });
}

Status Url::with_extension(std::string_view extension) {
  return narrowed_edit(*this, [&](Uri& u) { return uri::edit::set_extension(u, extension); });
}

}  // namespace tessmar
