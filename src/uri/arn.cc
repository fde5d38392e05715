// ARNs: the five-field narrowing of a URI, its location and resource edits.
#include <array>
#include <string>

#include "media_type/media_type.h"
#include "uri/authority.h"
#include "uri/extensions.h"
#include "uri/parser.h"
#include "uri/path.h"
#include "uri/uri.h"

namespace tessmar {
namespace {

// Callers count positions from the start of the whole ARN, so the path begins at 4, just after
// "arn:".
Error arn_error(std::size_t position, const char* reason) { return Error(err::Parse{"arn", position, reason}); }

// A percent sign is not in the set, so the first four fields cannot hold percent escapes.
bool is_field_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '?' || c == '_';
}

// The path split at its first four ":"; fewer pieces when it has fewer.
std::vector<std::string_view> split_fields(std::string_view path) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Stopping after four colons leaves later ones in the resource: aws:s3:::bucket/a:b gives aws,
  // s3, two empty fields and bucket/a:b. The pieces are views into the path.
  while (fields.size() < 4) {
    const std::size_t colon = path.find(':', start);
    if (colon == std::string_view::npos) break;
    fields.push_back(path.substr(start, colon - start));
    start = colon + 1;
  }
  fields.push_back(path.substr(start));
  return fields;
}

// Changes only ASCII letters and does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Keeps the message as text, with both numbers set to 0, so that from_json reports a refused ARN
// as a JSON error.
Error as_json(const Error& error) { return Error(err::Json{JsonError{error.display(), 0, 0}}); }

}  // namespace

// Parsing, joining parts, reading JSON and replacing the resource all end here, so the field rules
// are enforced in one place. A new way to build an Arn should pass through it too.
Result<Arn> Arn::from_uri(Uri uri) {
  if (!uri.scheme().is(KnownScheme::Arn)) return arn_error(0, "ARN scheme must be `arn`");
  if (uri.has_authority() || !uri.authority().empty()) return arn_error(4, "ARN must not contain an authority");
  const std::string_view path = uri.path();
  if (uri.query()) return arn_error(4 + path.size(), "ARN must not contain a query; percent-encode a `?` the resource holds");
  if (uri.fragment()) {
    return arn_error(4 + path.size(), "ARN must not contain a fragment; percent-encode a `#` the resource holds");
  }
  const std::vector<std::string_view> fields = split_fields(path);
  if (fields.size() < 5) {
    return arn_error(4 + path.size(), "ARN must contain a partition, service, region, account, and resource");
  }
  // A null entry marks a field that may be empty: region and account, as in arn:aws:s3:::bucket.
  static constexpr const char* kEmpty[] = {"ARN partition must not be empty", "ARN service must not be empty", nullptr,
                                           nullptr, "ARN resource must not be empty"};
  // Offset of the current field in the whole ARN, advanced by the field's length and its colon.
  // For arn:aws:s3:::b it takes the values 4, 8, 11, 12 and 13.
  std::size_t at = 4;
  bool upper = false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (fields[i].empty() && kEmpty[i] != nullptr) return arn_error(at, kEmpty[i]);
    if (i < 4) {
      for (std::size_t j = 0; j < fields[i].size(); ++j) {
        const char c = fields[i][j];
        if (!is_field_char(c)) {
          return arn_error(at + j, "ARN partition, service, region, and account carry only ASCII letters, digits, "
                                   "hyphens, underscores, and the `*` and `?` wildcards");
        }
        // Only partition, service and region are folded to lower case; the account and the
        // resource keep their case.
        if (i < 3 && c >= 'A' && c <= 'Z') upper = true;
      }
    }
    at += fields[i].size() + 1;
  }
  if (upper) {
    // The fields are views into the URI's path, so the new text must be complete before that path
    // is replaced. AWS:S3:::MyBucket becomes aws:s3:::MyBucket.
    std::string rebuilt = lower(fields[0]) + ":" + lower(fields[1]) + ":" + lower(fields[2]) + ":";
    rebuilt += fields[3];
    rebuilt += ':';
    rebuilt += fields[4];
    uri.replace_path_text(rebuilt);
  }
  return Arn(std::move(uri));
}

Result<Arn> Arn::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::parse(text));
  return from_uri(std::move(uri));
}

Result<Arn> Arn::from_parts(std::string_view partition, std::string_view service, std::string_view region,
                            std::string_view account, std::string_view resource) {
  // The parts are joined, validated as one component and split again by from_uri, which applies
  // the rules for each field. The resource comes last and may therefore contain colons.
  std::string joined;
  for (std::string_view part : {partition, service, region, account}) {
    joined += part;
    joined += ':';
  }
  joined += resource;
  TM_ASSIGN_OR_RETURN(auto path, uri::parser::validate_component(joined));
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::from_parts(KnownScheme::Arn, "", path.view(), false, std::nullopt, std::nullopt));
  return from_uri(std::move(uri));
}

Result<Arn> Arn::from_json(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::from_json(text));
  auto arn = from_uri(std::move(uri));
  // Only a failure to narrow is rewrapped here; an error from Uri::from_json is passed on as it
  // is.
  if (!arn.ok()) return as_json(arn.error());
  return arn;
}

std::optional<std::tuple<std::string_view, char, std::string_view>> Arn::resource_parts(std::string_view resource) {
  // Splits at whichever separator comes first: function:my-fn:1 gives function, the colon and
  // my-fn:1. The pieces are views into the argument.
  const std::size_t at = resource.find_first_of(":/");
  if (at == std::string_view::npos) return std::nullopt;
  return std::tuple<std::string_view, char, std::string_view>(resource.substr(0, at), resource[at],
                                                              resource.substr(at + 1));
}

// Numbers run from 0 for the partition to 4 for the resource, and a number past the last field
// gives an empty view. The path is split again on each call, and the view must not be used after
// the ARN changes.
std::string_view Arn::field(std::size_t n) const {
  const std::vector<std::string_view> fields = split_fields(uri_.path());
  return n < fields.size() ? fields[n] : std::string_view();
}

std::optional<ArnLocation> Arn::location_parts() const {
  const std::string_view service = field(1);
  const std::string_view resource = field(4);
  // An s3 ARN with a region or an account falls through to no location.
  if (service == "s3" && field(2).empty() && field(3).empty()) {
    const std::size_t slash = resource.find('/');
    // Without a slash the position is npos, so the whole resource is the bucket and the second
    // part is empty. bucket/a/b gives bucket and a/b.
    const std::string_view bucket = resource.substr(0, slash);
    if (bucket.empty()) return std::nullopt;
    return ArnLocation{KnownScheme::S3, bucket,
                       slash == std::string_view::npos ? std::string_view() : resource.substr(slash + 1)};
  }
  if (service == "s3tables" && resource.starts_with("bucket/")) {
    const std::string_view rest = resource.substr(7);
    if (rest.empty()) return std::nullopt;
    const std::size_t slash = rest.find('/');
    const std::string_view bucket = rest.substr(0, slash);
    if (bucket.empty()) return std::nullopt;
    std::string_view table = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // The table/ prefix is optional: bucket/b1/table/t1 and bucket/b1/t1 both give bucket b1 and
    // table t1.
    if (table.starts_with("table/")) table.remove_prefix(6);
    return ArnLocation{KnownScheme::S3Tables, bucket, table};
  }
  return std::nullopt;
}

std::optional<std::string_view> Arn::table() const {
  // location_parts also answers for s3, where the second part is an object key, so the service has
  // to be tested first.
  if (field(1) != "s3tables") return std::nullopt;
  const auto parts = location_parts();
  if (!parts || parts->second.empty()) return std::nullopt;
  return parts->second;
}

std::optional<std::string_view> Arn::file_name() const { return uri::extensions::file_name(field(4)); }

std::optional<std::string_view> Arn::extension() const {
  const auto name = file_name();
  if (!name) return std::nullopt;
  return uri::extensions::extension_of(*name);
}

std::optional<std::string_view> Arn::stem() const {
  const auto name = file_name();
  if (!name) return std::nullopt;
  return uri::extensions::stem_of(*name);
}

Result<Url> Arn::locator() const {
  const auto parts = location_parts();
  if (!parts) {
    return arn_error(4, "only an Amazon S3 bucket or an Amazon S3 Tables ARN names a location a URL can address");
  }
  const std::string path = parts->second.empty() ? std::string() : "/" + std::string(parts->second);
  // from_uri does not check the characters of the resource, so the bucket is parsed as an
  // authority before it becomes one. The parsed value is dropped; only a failure matters.
  TM_TRY(UriAuthority::parse(parts->bucket));
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::from_parts(parts->scheme, parts->bucket, path, true, std::nullopt, std::nullopt));
  return Url::from_uri(std::move(uri));
}

Status Arn::replace_resource(std::string_view resource) {
  std::string path;
  for (std::size_t i = 0; i < 4; ++i) {
    path += field(i);
    path += ':';
  }
  path += resource;
  // The edit is made on a copy and goes through from_uri again, so a refused resource returns an
  // error and leaves this ARN unchanged.
  Uri copy(uri_);
  copy.replace_path_text(path);
  TM_ASSIGN_OR_RETURN(Arn narrowed, from_uri(std::move(copy)));
  *this = std::move(narrowed);
  return ok_status();
}

Status Arn::set_file_name(std::string_view name) {
  TM_ASSIGN_OR_RETURN(auto kept, uri::path::check_file_name(name, "uri file name", "file name must not be empty"));
  std::string resource(field(4));
  uri::path::replace_file_name(resource, kept.view());
  return replace_resource(resource);
}

Status Arn::set_stem(std::string_view stem) {
  TM_ASSIGN_OR_RETURN(auto kept, uri::path::check_file_name(stem, "uri file stem", "file stem must not be empty"));
  const auto leaf = file_name();
  if (!leaf) return Error(err::Parse{"uri file stem", 0, "file stem requires an existing file name"});
  std::string renamed(kept.view());
  // The current extension is put back after the new stem: with extension csv, the stem b gives
  // b.csv.
  if (auto ext = uri::extensions::extension_of(*leaf)) {
    renamed += '.';
    renamed += *ext;
  }
  std::string resource(field(4));
  uri::path::replace_file_name(resource, renamed);
  return replace_resource(resource);
}

Status Arn::set_extension(std::string_view extension) {
  std::string resource(field(4));
  // Works on a local copy of the resource, so a failure returns before the ARN is touched.
  TM_TRY(Uri::set_extension(resource, extension));
  return replace_resource(resource);
}

Status Arn::set_mime_type(MimeType mime) {
  std::string resource(field(4));
  TM_TRY(Uri::set_mime_type(resource, std::move(mime)));
  return replace_resource(resource);
}

Status Arn::set_media_type(MediaType media) {
  std::string resource(field(4));
  TM_TRY(Uri::set_media_type(resource, std::move(media)));
  return replace_resource(resource);
}

bool Arn::remove_extension() {
  const auto leaf = file_name();
  if (!leaf || !uri::extensions::extension_of(*leaf)) return false;
  const std::string stem(uri::extensions::stem_of(*leaf));
  // Removing the extension must not leave a dot segment as the file name, since in a path those
  // mean the current or parent directory.
  if (stem == "." || stem == "..") return false;
  std::string resource(field(4));
  uri::path::replace_file_name(resource, stem);
  // A result refused by from_uri also reports false, with the ARN as it was.
  return replace_resource(resource).ok();
}

bool Arn::clear_extensions() {
  std::string resource(field(4));
  // The extensions are cleared in a local copy, so returning false here leaves the ARN unchanged.
  if (!Uri::clear_extensions(resource)) return false;
  return replace_resource(resource).ok();
}

}  // namespace tessmar
