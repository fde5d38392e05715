// Batched deletion of keys in one request: S3 DeleteObjects, a Google JSON
// batch of DELETE requests, an Azure BlobBatch.
#include <openssl/evp.h>
#include <xxhash.h>

#include <cstdio>

#include "codec/base64.h"
#include "s3/answers.h"
#include "s3/client/objects.h"
#include "s3/encoding.h"
#include "xml/xml.h"

namespace tessmar::s3 {

namespace {

// At most five digits are read, so the value cannot pass 99999 and the sum cannot overflow before
// the range check. "+204" gives 204; empty text, a stray letter or 70000 give no number.
std::optional<std::uint16_t> batch_status_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}


}  // namespace

// Searches the whole multipart text for status lines and ignores boundaries and part headers. It
// stops at the first failure, so count covers the keys only when first_failure is empty.
BatchStatuses read_batch_statuses(std::string_view text) {
  // Status lines are ASCII: bytes that are no UTF-8 elsewhere cannot change one.
  BatchStatuses out;
  std::size_t at = 0;
  // Using <= lets a last line without a line feed be read; after it, at is past the size and the
  // loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 9 || !line.starts_with("HTTP/1.1 ")) continue;
    std::string_view rest = line.substr(9);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // For "HTTP/1.1 204 No Content" the rest is "204 No Content" and the first word gives 204. A
    // line with no reason phrase works too, since substr then takes the whole rest.
    const auto status = batch_status_number(rest.substr(0, rest.find_first_of(" \t")));
    // An unreadable status is left out of the count, which makes the total fall short so that
    // delete_objects reports a malformed answer.
    if (!status) continue;
    ++out.count;
    // A 404 counts as done, because the key is gone either way; this lets a repeated batch
    // succeed.
    if (*status >= 300 && *status != 404) {
      out.first_failure = *status;
      return out;
    }
  }
  return out;
}

// Quiet mode makes S3 list only the keys it could not delete, so an answer without entries means
// success. Keys are escaped because they may hold characters such as & or <.
std::string delete_objects_body(const std::vector<std::string>& keys) {
  std::string body = "<Delete><Quiet>true</Quiet>";
  for (const std::string& key : keys) body.append("<Object><Key>").append(xml_escape(key)).append("</Key></Object>");
  body += "</Delete>";
  return body;
}

// The most keys one call of delete_objects should get. That method sends whatever it is given, so
// callers split longer lists by this number.
std::size_t StoreClient::delete_batch_limit() const {
  switch (core_.objects.provider.kind) {
    case Provider::AmazonS3: return 1000;
    case Provider::GoogleCloudStorage: return 100;
    default: return 256;
  }
}

// Unlike the other two stores, S3 reports per-key results in one XML document, so success takes
// two checks: the status of the request and then the failures listed in its body.
Status StoreClient::delete_objects_s3(std::string_view bucket, const std::vector<std::string>& keys) {
  const std::string body = delete_objects_body(keys);
  StoreRequest request = apply_common(StoreRequest::create("POST", "DeleteObjects", bucket, ""));
  request.query_pair("delete", "");
  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest has to cover exactly the bytes sent as the body, so the body must not change after
  // this point.
  EVP_Digest(body.data(), body.size(), md5, &length, EVP_md5(), nullptr);
  std::string digest;
  codec::base64_encode_append(std::string_view(reinterpret_cast<const char*>(md5), length), digest);
  request.header("content-md5", std::move(digest));
  request.header("content-type", "application/xml");
  request.body = body;
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  if (answer.status >= 300) return error_for_answer(request, answer);
  xml::XmlResult root = xml::parse_expected_root(answer.body, "DeleteResult");
  if (!root.ok()) return malformed(request, root.error());
  std::string problem;
  // A 200 answer can still list failed keys. problem is filled when the entries themselves cannot
  // be read, and is checked first so that a broken answer is not taken for an empty list of
  // failures.
  const std::vector<DeleteFailure> failures = answers::delete_failures(*root, "Error", problem);
  if (!problem.empty()) return malformed(request, problem);
  if (failures.empty()) return ok_status();
  // Only the first failure is reported, with its own code and key; other keys of the batch may
  // have been deleted or refused.
  const DeleteFailure& first = failures.front();
  return Error::remote(core_.label, "DeleteObjects", answer.status, first.code, first.message,
                       object_location(bucket, first.key));
}

Status StoreClient::delete_objects(std::string_view bucket, const std::vector<std::string>& keys) {
  const ObjectSettings& s = core_.objects;
  if (s.provider.kind == Provider::AmazonS3) return delete_objects_s3(bucket, keys);
  // Hashing the bucket name gives a boundary that is the same for each batch of that bucket, so
  // equal input produces an equal body.
  const std::uint64_t h = XXH3_64bits(bucket.data(), bucket.size());
  std::string body;
  StoreRequest request;
  if (s.provider.kind == Provider::GoogleCloudStorage) {
    const std::string boundary = "tessmar" + hex_digits16(h);
    for (std::size_t n = 0; n < keys.size(); ++n) {
      body.append("--").append(boundary).append("\r\n");
      body.append("Content-Type: application/http\r\n");
      body.append("Content-ID: <tessmar-").append(std::to_string(n)).append(">\r\n\r\n");
      // The first blank line ends the headers of the inner DELETE, which has none; the final line
      // break separates it from the next boundary.
      body.append("DELETE ").append(gcs_object_path(bucket, keys[n])).append(" HTTP/1.1\r\n\r\n\r\n");
    }
    body.append("--").append(boundary).append("--");
    request = StoreRequest::create("POST", "storage.objects.delete", bucket, "");
    request.path_override = "/batch/storage/v1";
    request.header("content-type", "multipart/mixed; boundary=\"" + boundary + "\"");
  } else {
    const std::string boundary = "batch_0000000000000000" + hex_digits16(h);
    // One instant is used for the whole batch, so the parts are signed with the same time.
    const auth::Instant now = auth::system_now();
    for (std::size_t n = 0; n < keys.size(); ++n) {
      std::string path;
      // The same path text is signed and written into the request line below. If the two differed,
      // for instance in the account prefix, the store would reject the signature.
      if (s.account_in_path && s.account) path += "/" + percent_encode(*s.account, EncodeMode::Path);
      path += "/" + percent_encode(bucket, EncodeMode::Path) + "/" + percent_encode(keys[n], EncodeMode::Path);
      http::HeaderList headers{{"x-ms-version", s.api_version}, {"content-length", "0"}};
      if (s.sub_authorize) {
        // A part that could not be signed is refused by the store, and its
        // status line then fails the batch.
        if (auto signed_headers = s.sub_authorize("DELETE", path, headers, now); signed_headers.ok())
          for (auto& h2 : *signed_headers) headers.push_back(std::move(h2));
      }
      body.append("--").append(boundary).append("\r\n");
      body.append("Content-Type: application/http\r\n");
      body.append("Content-Transfer-Encoding: binary\r\n");
      body.append("Content-ID: ").append(std::to_string(n)).append("\r\n\r\n");
      body.append("DELETE ").append(path).append(" HTTP/1.1\r\n");
      // The signed headers were appended to the list above, so the part carries the very values
      // its signature was made from.
      for (const auto& [name, value] : headers) body.append(name).append(": ").append(value).append("\r\n");
      body.append("\r\n");
    }
    body.append("--").append(boundary).append("--\r\n");
    request = StoreRequest::create("POST", "BlobBatch", bucket, "");
    request.query_pair("restype", "container");
    request.query_pair("comp", "batch");
    request.header("content-type", "multipart/mixed; boundary=" + boundary);
    request.header("content-length", std::to_string(body.size()));
  }
  request.body = body;
  // Applied once the target and headers are set, for both kinds of batch; the S3 path does this
  // itself in delete_objects_s3.
  request = apply_common(std::move(request));
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  // This is the status of the batch request as a whole. The result for each key is in the body and
  // is read next.
  if (answer.status >= 300) return error_for_answer(request, answer);
  const BatchStatuses statuses = read_batch_statuses(answer.body);
  // Must come before the count check: reading stops at a failure, so the count is then usually
  // short and a refused delete would be reported as a malformed answer.
  if (statuses.first_failure)
    return Error::batch_refused(core_.label, *statuses.first_failure, Error::status_code_name(*statuses.first_failure),
                                location_text(request));
  // An answer that accounts for fewer keys than were sent says nothing of the rest.
  if (statuses.count < keys.size())
    return malformed(request, "the batch answer holds " + std::to_string(statuses.count) + " statuses for " +
                                  std::to_string(keys.size()) + " keys");
  return ok_status();
}

}  // namespace tessmar::s3
