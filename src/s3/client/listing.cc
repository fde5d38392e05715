// One page of an object listing: S3 ListObjectsV2, Google objects.list and
// Azure List Blobs, read into objects and common prefixes with the token of
// the next page.
#include "s3/answers.h"
#include "s3/client/objects.h"
#include "s3/encoding.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "xml/xml.h"

namespace tessmar::s3 {

namespace {

// Works on whole code points, so a no-break space of two bytes is removed as one. Bytes that do
// not decode as UTF-8 end the trimming and stay in place.
std::string_view trim_listed_text(std::string_view text) {
  // Unicode white space at both ends, as the services may pad element text.
  auto leading = [](std::string_view t) -> std::size_t {
    auto d = unicode::decode_utf8(t);
    return d && unicode::is_white_space(d->code_point) ? d->length : 0;
  };
  while (!text.empty()) {
    const std::size_t n = leading(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character. For a
    // no-break space, C2 A0, it moves from A0 to C2 and decodes two bytes.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = unicode::decode_utf8(text.substr(start));
    // The decoded character must reach exactly to the end of the text; otherwise stray bytes
    // follow it and cutting here would remove them too.
    if (!d || !unicode::is_white_space(d->code_point) || start + d->length != text.size()) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// The services pad element text with any white space, so Unicode white
// space goes first; the count itself reads as every answer's does.
std::optional<std::uint64_t> read_listed_size(std::string_view text) {
  return answers::answer_count(trim_listed_text(text));
}

using ParsedPage = BasicResult<ListPage, std::string>;

std::string missing_child(std::string_view parent, std::string_view child) {
  return "<" + std::string(parent) + "> without <" + std::string(child) + ">";
}

// Errors are returned as plain text, which list_objects turns into a malformed-answer error for
// the request. Elements with other names are passed over.
ParsedPage parse_s3(std::string_view body) {
  xml::XmlResult root = xml::parse_expected_root(body, "ListBucketResult");
  if (!root.ok()) return root.error();
  ListPage page;
  // Read before the loop because it decides how the keys and prefixes are decoded, wherever the
  // element stands in the document.
  const xml::XmlElement* encoding = root->child("EncodingType");
  const bool url_encoded = encoding && trim_listed_text(encoding->text) == "url";
  for (const xml::XmlElement& child : root->children) {
    if (child.name == "Contents") {
      ListedObject object;
      const xml::XmlElement* size = child.child("Size");
      if (!size) return missing_child("Contents", "Size");
      auto value = read_listed_size(size->text);
      // A bad size fails the whole page here, while the Google and Azure readers fall back to 0.
      if (!value) return "<Size> is not a number: `" + size->text + "`";
      object.size = *value;
      const xml::XmlElement* key = child.child("Key");
      if (!key) return missing_child("Contents", "Key");
      object.key = decode_listed_name(key->text, url_encoded);
      if (const xml::XmlElement* etag = child.child("ETag")) object.etag = etag->text;
      if (const xml::XmlElement* modified = child.child("LastModified")) object.last_modified = modified->text;
      page.objects.push_back(std::move(object));
    } else if (child.name == "CommonPrefixes") {
      const xml::XmlElement* prefix = child.child("Prefix");
      if (!prefix) return missing_child("CommonPrefixes", "Prefix");
      page.prefixes.push_back(decode_listed_name(prefix->text, url_encoded));
    }
  }
  // S3 states truncation in an element of its own, so the flag and the token are read separately
  // and a page can be truncated without having a token. The other two readers derive the flag from
  // the token.
  const xml::XmlElement* truncated = root->child("IsTruncated");
  page.truncated = truncated && trim_listed_text(truncated->text) == "true";
  if (const xml::XmlElement* token = root->child("NextContinuationToken"); token && !token->text.empty())
    page.next_token = token->text;
  return page;
}

ParsedPage parse_google(std::string_view body) {
  auto document = answers::decode_json_answer(body);
  if (!document.ok()) return document.error();
  ListPage page;
  // A member that is missing and one that is not text both give no value, so callers cannot tell
  // them apart.
  auto text = [](const Scalar& object, std::string_view name) -> std::optional<std::string> {
    const Scalar* member = object.lookup(name);
    if (!member) return std::nullopt;
    auto value = member->as_text();
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  };
  // A page without items is valid and yields no objects, as when a listing holds only prefixes.
  if (const Scalar* items = document->lookup("items"); items && items->items()) {
    for (const Scalar& item : *items->items()) {
      ListedObject object;
      auto name = text(item, "name");
      if (!name) return std::string("an object without a name");
      object.key = std::move(*name);
      // The size may be missing or unreadable; the object is then still listed, with size 0. Only
      // a missing name rejects the page.
      object.size = answers::json_count_member(item, "size").value_or(0);
      object.etag = text(item, "etag");
      object.last_modified = text(item, "updated");
      page.objects.push_back(std::move(object));
    }
  }
  if (const Scalar* prefixes = document->lookup("prefixes"); prefixes && prefixes->items())
    for (const Scalar& prefix : *prefixes->items())
      if (auto value = prefix.as_text()) page.prefixes.emplace_back(*value);
  page.next_token = text(*document, "nextPageToken");
  page.truncated = page.next_token.has_value();
  return page;
}

// Blobs and prefixes are mixed under one parent, so the children are walked twice, once for each
// output list. Names are taken as they stand, with neither trimming nor URL decoding.
ParsedPage parse_azure(std::string_view body) {
  xml::XmlResult root = xml::parse_expected_root(body, "EnumerationResults");
  if (!root.ok()) return root.error();
  ListPage page;
  if (const xml::XmlElement* blobs = root->child("Blobs")) {
    for (const xml::XmlElement& blob : blobs->children) {
      if (blob.name != "Blob") continue;
      ListedObject object;
      const xml::XmlElement* name = blob.child("Name");
      if (!name) return missing_child("Blob", "Name");
      object.key = name->text;
      if (const xml::XmlElement* properties = blob.child("Properties")) {
        // The properties are optional, and so is each value in them; without a readable length the
        // size is 0.
        if (const xml::XmlElement* length = properties->child("Content-Length"))
          object.size = read_listed_size(length->text).value_or(0);
        if (const xml::XmlElement* etag = properties->child("Etag")) object.etag = etag->text;
        if (const xml::XmlElement* modified = properties->child("Last-Modified")) object.last_modified = modified->text;
      }
      page.objects.push_back(std::move(object));
    }
    for (const xml::XmlElement& prefix : blobs->children) {
      if (prefix.name != "BlobPrefix") continue;
      const xml::XmlElement* name = prefix.child("Name");
      if (!name) return missing_child("BlobPrefix", "Name");
      page.prefixes.push_back(name->text);
    }
  }
  // The marker element can be present but empty on the last page. Trimming comes first, so that
  // one holding only white space does not pass for a further page.
  if (const xml::XmlElement* marker = root->child("NextMarker")) {
    const std::string_view token = trim_listed_text(marker->text);
    if (!token.empty()) page.next_token = std::string(token);
  }
  page.truncated = page.next_token.has_value();
  return page;
}

}  // namespace

BasicResult<ListPage, std::string> parse_list_page(Provider provider, std::string_view body) {
  switch (provider.kind) {
    case Provider::AmazonS3: return parse_s3(body);
    case Provider::GoogleCloudStorage: return parse_google(body);
    default: return parse_azure(body);
  }
}

// Undoes the URL encoding that S3 applies to names when asked: "a%2Fb+c" becomes "a/b c". Text
// without % or + is returned at once, as is text that was not encoded.
std::string decode_listed_name(std::string_view text, bool url_encoded) {
  if (!url_encoded || text.find_first_of("%+") == std::string_view::npos) return std::string(text);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // If the decoded bytes are not valid UTF-8, as with "%FF", the whole name is returned still
  // encoded, so the result is never a half-decoded mixture.
  if (!unicode::is_valid_utf8(out)) return std::string(text);
  return out;
}

// Fetches a single page. To go on, the caller passes next_token back as continuation with the same
// bucket, prefix and delimiter, until no token is returned.
Result<ListPage> StoreClient::list_objects(std::string_view bucket, std::string_view prefix,
                                           std::optional<std::string_view> delimiter,
                                           std::optional<std::string_view> continuation, std::uint16_t page_size) {
  const std::string size = std::to_string(page_size);
  StoreRequest request;
  // Tells absent from empty: a delimiter given as "" is still sent, whereas an empty prefix is
  // left out of the query below.
  auto optional_pair = [&](std::string_view name, std::optional<std::string_view> value) {
    if (value) request.query_pair(name, std::string(*value));
  };
  switch (core_.objects.provider.kind) {
    case Provider::AmazonS3:
      request = StoreRequest::create("GET", "ListObjectsV2", bucket, "");
      request.query_pair("list-type", "2");
      request.query_pair("max-keys", size);
      // Keys may hold control characters that XML 1.0 cannot represent, so S3 is asked to encode
      // them; parse_s3 decodes only if the answer confirms it in EncodingType.
      request.query_pair("encoding-type", "url");
      if (!prefix.empty()) request.query_pair("prefix", std::string(prefix));
      optional_pair("delimiter", delimiter);
      optional_pair("continuation-token", continuation);
      break;
    case Provider::GoogleCloudStorage:
      request = StoreRequest::create("GET", "objects.list", bucket, "");
      request.path_override = "/storage/v1/b/" + percent_encode(bucket, EncodeMode::Query) + "/o";
      request.query_pair("maxResults", size);
      request.query_pair("prettyPrint", "false");
      if (!prefix.empty()) request.query_pair("prefix", std::string(prefix));
      optional_pair("delimiter", delimiter);
      optional_pair("pageToken", continuation);
      break;
    default:
      request = StoreRequest::create("GET", "ListBlobs", bucket, "");
      request.query_pair("restype", "container");
      request.query_pair("comp", "list");
      request.query_pair("maxresults", size);
      if (!prefix.empty()) request.query_pair("prefix", std::string(prefix));
      optional_pair("delimiter", delimiter);
      optional_pair("marker", continuation);
  }
  // The finished request is kept after sending, since both error paths below need it to name the
  // operation and location.
  request = apply_common(std::move(request));
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  if (answer.status >= 300) return error_for_answer(request, answer);
  // The page is parsed by the same provider kind that chose the query above, so a new provider
  // needs a matching case in both switches unless it speaks the Azure format of the default
  // branch.
  ParsedPage page = parse_list_page(core_.objects.provider, answer.body);
  if (!page.ok()) return malformed(request, page.error());
  return std::move(page).value();
}

}  // namespace tessmar::s3
