// Writes of whole objects: one request below the multipart threshold, else
// S3 multipart uploads, Azure blocks committed by a block list, or Google
// resumable uploads; one part buffer per upload.
#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>

#include <cstdio>

#include "ascii/ascii_case.h"
#include "codec/base64.h"
#include "iobase/io_handle.h"
#include "json/encode.h"
#include "s3/answers.h"
#include "s3/client/objects.h"
#include "s3/encoding.h"
#include "scalar/scalar.h"
#include "xml/xml.h"

namespace tessmar::s3 {

namespace {

std::optional<std::string> answer_etag(const StoreAnswer& answer) {
  if (const std::string* etag = first_header_value(answer.headers, "etag")) return *etag;
  return std::nullopt;
}

// What an upload's answer states of the stored object: the entity tag of its
// headers, and Google's generation, which its answer's object resource holds.
StoredObject stored_object(const StoreAnswer& answer, bool google) {
  StoredObject out;
  out.etag = answer_etag(answer);
  if (!google) return out;
  // This header settles the generation without a look at the body. The body is parsed when the
  // header is absent, and just then can its "etag" stand in for a missing ETag header.
  if (const std::string* generation = first_header_value(answer.headers, "x-goog-generation")) {
    out.generation = *generation;
    return out;
  }
  auto document = answers::decode_json_answer(answer.body);
  // The store has already accepted the object here, so a body that does not parse costs the
  // generation, not the upload's success.
  if (!document.ok()) return out;
  if (const Scalar* member = document->lookup("generation")) {
    if (auto text = member->as_text()) out.generation = std::string(*text);
  }
  if (!out.etag) {
    if (const Scalar* member = document->lookup("etag")) {
      if (auto text = member->as_text()) out.etag = std::string(*text);
    }
  }
  return out;
}

std::string upload_base64(const unsigned char* bytes, std::size_t n) {
  std::string out;
  codec::base64_encode_append(std::string_view(reinterpret_cast<const char*>(bytes), n), out);
  return out;
}

std::string upload_digest_base64(std::string_view bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
  return upload_base64(out, length);
}

// Encoding a text scalar yields a complete JSON string, quotes and escapes included, so callers
// append it as it is and must not quote it again.
Result<std::string> json_text_of(std::string_view text) { return json::encode_to_string(Scalar::utf8(text)); }

Error too_many_parts() { return store_io_error(IoKind::InvalidInput, "expected a value small enough to upload in the parts this store accepts"); }

// The location an upload address names must be the client's own endpoint:
// the address came from an answer, and the token would follow it.
bool names_client_endpoint(const ObjectSettings& settings, std::string_view address) {
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  if (!ascii::equal_ignore_case(address.substr(0, sep), settings.endpoint_scheme)) return false;
  std::string_view rest = address.substr(sep + 3);
  // Keeps the authority alone: "host:443/upload?id=1" leaves "host:443". Without a "/", "?" or "#"
  // the whole rest stays, since substr takes npos as "to the end".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;
  std::string_view host = rest;
  std::optional<std::uint16_t> port;
  const std::size_t colon = rest.rfind(':');
  // A colon starts a port when no "]" follows it. "[::1]:9000" splits into "[::1]" and 9000, while
  // the last colon of a bare "[::1]" belongs to the IPv6 address and leaves the port unset.
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    unsigned value = 0;
    const std::string_view digits = rest.substr(colon + 1);
    // At most five digits keep `value` at or below 99999, so it cannot overflow before the check
    // against 65535. A colon with nothing after it is refused.
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
  }
  const bool https = ascii::equal_ignore_case(settings.endpoint_scheme, "https");
  const std::uint16_t default_port = https ? 443 : 80;
  // An unstated port counts as the scheme's default on both sides, so "host" and "host:443" are
  // the same https endpoint. The schemes were found equal above, so one default serves both.
  return ascii::equal_ignore_case(host, settings.endpoint_host) &&
         port.value_or(default_port) == settings.endpoint_port.value_or(default_port);
}

}  // namespace

// Forces the configured size into the range of the provider. The lower bounds also turn a setting
// of 0 into a usable size, which the upload loops need: with empty parts they would make no
// progress.
std::uint64_t clamp_part_size(Provider provider, std::uint64_t configured) {
  switch (provider.kind) {
    case Provider::AmazonS3: return std::clamp<std::uint64_t>(configured, 5242880ull, 5368709120ull);
    case Provider::GoogleCloudStorage: {
      const std::uint64_t size = std::clamp<std::uint64_t>(configured, 262144ull, 5497558138880ull);
      // Google takes the parts of a resumable upload, except the last, in multiples of 256 KiB, so
      // the size is rounded down: 1000000 / 262144 is 3, which gives 786432. The clamp above keeps
      // the quotient at 1 or more.
      return size / 262144 * 262144;
    }
    default: return std::clamp<std::uint64_t>(configured, 65536ull, 4194304000ull);
  }
}

std::uint64_t StoreClient::part_size() const {
  return clamp_part_size(core_.objects.provider, core_.objects.multipart_part_size);
}

// Fills `buffer` with the next part and returns a view into it. The next call overwrites that
// memory, so a part must be sent before another is asked for. A total of 10 in parts of 4 yields
// 4, 4 and 2 bytes, then nullopt; a total of 0 yields nullopt at once.
Result<std::optional<std::string_view>> PartSource::next_part(std::string& buffer) {
  if (remaining_ == 0) return std::optional<std::string_view>();
  const std::uint64_t n = std::min(part_size_, remaining_);
  if (n > buffer.max_size()) return iobase::unaddressable(n);
  // A part size within the provider's range can still be more than memory can give, so a failed
  // allocation becomes an error result instead of an exception.
  try {
    buffer.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return iobase::unaddressable(n);
  }
  std::size_t filled = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the part is full. A
  // read of 0 bytes means the source ended before the promised total, which is an error and not a
  // short last part.
  while (filled < buffer.size()) {
    TM_ASSIGN_OR_RETURN(std::size_t got, reader_.read_retrying(std::span<char>(buffer).subspan(filled)));
    if (got == 0)
      return store_io_error(IoKind::UnexpectedEof, "expected " + std::to_string(total_) + " bytes to upload, got " +
                                                 std::to_string(delivered() + filled));
    filled += got;
  }
  remaining_ -= n;
  return std::optional<std::string_view>(buffer);
}

// Google takes the object's name, type and custom metadata as this JSON resource, which is why
// neither of the Google upload paths calls with_metadata.
Result<std::string> StoreClient::gcs_object_resource(std::string_view key, std::string_view content_type) const {
  http::HeaderList pairs = core_.metadata_headers;
  // Appended last so that a content type among the configured metadata headers wins: the loop
  // below stops at the first match, and this entry is the fallback that makes sure there is one.
  pairs.emplace_back("content-type", std::string(content_type));
  std::string out = "{\"name\":";
  TM_ASSIGN_OR_RETURN(std::string name, json_text_of(key));
  out += name;
  for (const auto& [n, v] : pairs) {
    if (!ascii::equal_ignore_case(n, "content-type")) continue;
    TM_ASSIGN_OR_RETURN(std::string type, json_text_of(v));
    out.append(",\"contentType\":").append(type);
    break;
  }
  std::vector<std::pair<SmallString, Scalar>> entries = custom_metadata(pairs);
  std::string members;
  for (const auto& [member, value] : entries) {
    TM_ASSIGN_OR_RETURN(std::string member_text, json_text_of(member.view()));
    TM_ASSIGN_OR_RETURN(std::string value_text, json_text_of(value.as_text().value_or("")));
    if (!members.empty()) members += ',';
    members.append(member_text).append(":").append(value_text);
  }
  if (!entries.empty()) {
    // The record refuses a member named twice; the members stay in pair order.
    TM_TRY(Scalar::struct_from_pairs(std::move(entries)));
    out.append(",\"metadata\":{").append(members).append("}");
  }
  out += '}';
  return out;
}

// Sends the whole object in one request. Google gets a multipart/related POST that joins the JSON
// resource and the bytes; S3 and Azure get a plain PUT with the metadata in headers. A null
// `condition` means an unconditional write.
Result<StoredObject> StoreClient::put_object(std::string_view bucket, std::string_view key, std::string_view bytes,
                                             std::string_view content_type, const WriteCondition* condition) {
  const ObjectSettings& s = core_.objects;
  StoreRequest request;
  std::string document;
  if (s.provider.kind == Provider::GoogleCloudStorage) {
    request = StoreRequest::create("POST", "objects.insert", bucket, key);
    request.path_override = "/upload/storage/v1/b/" + percent_encode(bucket, EncodeMode::Query) + "/o";
    request.query_pair("uploadType", "multipart");
    request.query_pair("name", std::string(key));
    TM_ASSIGN_OR_RETURN(std::string resource, gcs_object_resource(key, content_type));
    const std::string boundary = "tessmar" + hex_digits16(XXH3_64bits(bytes.data(), bytes.size()));
    document.reserve(bytes.size() + resource.size() + 256);
    document.append("--").append(boundary).append("\r\n");
    document.append("content-type: application/json; charset=UTF-8\r\n\r\n").append(resource);
    document.append("\r\n--").append(boundary).append("\r\n");
    document.append("content-type: ").append(content_type).append("\r\n\r\n").append(bytes);
    // The CRLF before the delimiter belongs to the delimiter and not to the object's bytes, and
    // the closing "--" marks the end of the document.
    document.append("\r\n--").append(boundary).append("--");
    request.header("content-type", "multipart/related; boundary=\"" + boundary + "\"");
    request.body = document;
  } else {
    request = StoreRequest::create("PUT", "PutObject", bucket, key);
    request.body = bytes;
    request.header("content-type", std::string(content_type));
    if (s.provider.kind == Provider::AzureBlobStorage) {
      BlobType type{static_cast<BlobType::Kind>(s.blob_type)};
      request.header("x-ms-blob-type", std::string(type.service_name()));
      request.header("content-length", std::to_string(bytes.size()));
      if (s.access_tier) request.header("x-ms-access-tier", *s.access_tier);
    }
    request = with_metadata(std::move(request));
  }
  request = with_encryption(apply_common(std::move(request)));
  if (condition) request = with_condition(std::move(request), *condition);
  if (s.provider.kind == Provider::AmazonS3) {
    if (s.s3_storage_class) request.header("x-amz-storage-class", *s.s3_storage_class);
    if (s.checksum_algorithm == ChecksumAlgorithm::CRC32) {
      // The inner call with Z_NULL gives the starting value. crc32_z takes the length as a size_t,
      // where crc32 would narrow it to uInt and miscount a very large object.
      const auto crc = static_cast<std::uint32_t>(
          ::crc32_z(::crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
      // S3 expects the base64 of the four checksum bytes in big-endian order, so they are shifted
      // out by hand whatever the host's byte order. For the bytes "abc" the CRC is 0x352441C2,
      // sent as "NSRBwg==".
      const unsigned char be[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                   static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
      request.header("x-amz-sdk-checksum-algorithm", "CRC32");
      request.header("x-amz-checksum-crc32", upload_base64(be, 4));
    } else if (s.checksum_algorithm == ChecksumAlgorithm::SHA256) {
      request.header("x-amz-sdk-checksum-algorithm", "SHA256");
      request.header("x-amz-checksum-sha256", upload_digest_base64(bytes, EVP_sha256()));
    }
  }
  if (s.provider.kind == Provider::GoogleCloudStorage && s.google_storage_class)
    request.query_pair("storageClass", *s.google_storage_class);
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  if (answer.status >= 300) return error_for_answer(request, answer);
  return stored_object(answer, s.provider.kind == Provider::GoogleCloudStorage);
}

// `total` must be the exact number of bytes to store: a reader that ends sooner fails in
// next_part, and bytes beyond the total stay unread.
Result<StoredObject> StoreClient::upload_multipart(std::string_view bucket, std::string_view key,
                                                   iobase::ByteReader& reader, std::uint64_t total,
                                                   std::string_view content_type, const WriteCondition* condition) {
  switch (core_.objects.provider.kind) {
    case Provider::AmazonS3: return upload_s3_parts(bucket, key, reader, total, content_type, condition);
    case Provider::GoogleCloudStorage:
      return upload_google_resumable(bucket, key, reader, total, content_type, condition);
    default: return upload_azure_blocks(bucket, key, reader, total, content_type, condition);
  }
}

// Creates the upload, sends the parts one after another, then completes it with the list of part
// numbers and entity tags. Once the store has given an upload id, a failure in the later steps
// leads to an abort request.
Result<StoredObject> StoreClient::upload_s3_parts(std::string_view bucket, std::string_view key,
                                                  iobase::ByteReader& reader, std::uint64_t total,
                                                  std::string_view content_type, const WriteCondition* condition) {
  const ObjectSettings& s = core_.objects;
  // Requester pays goes on every request of the upload: a bucket that needs
  // it refuses each part without it.
  const auto payer = [&](StoreRequest& request) {
    if (s.requester_pays) request.header("x-amz-request-payer", "requester");
  };
  StoreRequest create = with_encryption(StoreRequest::create("POST", "CreateMultipartUpload", bucket, key));
  create.query_pair("uploads", "");
  create.header("content-type", std::string(content_type));
  create = with_metadata(std::move(create));
  if (s.s3_storage_class) create.header("x-amz-storage-class", *s.s3_storage_class);
  payer(create);
  TM_ASSIGN_OR_RETURN(StoreAnswer created, send(create));
  if (created.status >= 300) return error_for_answer(create, created);
  xml::XmlResult root = xml::parse_expected_root(created.body, "InitiateMultipartUploadResult");
  if (!root.ok()) return malformed(create, root.error());
  const xml::XmlElement* id_element = root->child("UploadId");
  if (!id_element) return malformed(create, "<" + root->name + "> without <UploadId>");
  if (id_element->text.empty()) return malformed(create, "empty <UploadId>");
  const std::string upload_id = id_element->text;

  // The later steps run in a lambda so that their early returns, those inside the macros included,
  // end in `result` below, where one place aborts the upload. A return straight out of the method
  // would leave the parts already sent in the store.
  auto upload = [&]() -> Result<StoredObject> {
    PartSource source(reader, part_size(), total);
    std::string buffer;
    std::vector<std::pair<std::uint32_t, std::string>> parts;
    // S3 numbers parts from 1, hence the increment before use. The counter has 64 bits so that it
    // can pass UINT32_MAX and be caught, where a 32-bit one would wrap to 0.
    std::uint64_t number = 0;
    for (;;) {
      TM_ASSIGN_OR_RETURN(std::optional<std::string_view> part, source.next_part(buffer));
      if (!part) break;
      if (++number > UINT32_MAX) return too_many_parts();
      // S3 does not keep a customer key between requests, so the parts carry it again. The other
      // encryption settings were fixed by the create request.
      StoreRequest put = with_customer_key(StoreRequest::create("PUT", "UploadPart", bucket, key));
      put.query_pair("partNumber", std::to_string(number));
      put.query_pair("uploadId", upload_id);
      payer(put);
      put.body = *part;
      TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(put));
      if (answer.status >= 300) return error_for_answer(put, answer);
      auto etag = answer_etag(answer);
      if (!etag) return malformed(put, "the store accepted a part without an ETag");
      parts.emplace_back(static_cast<std::uint32_t>(number), std::move(*etag));
    }
    std::string body = "<CompleteMultipartUpload>";
    // `parts` is in ascending order of number, as S3 demands of this list. Entity tags usually
    // include their double quotes, so "abc" in quotes goes out as &quot;abc&quot;.
    for (const auto& [n, etag] : parts)
      body.append("<Part><PartNumber>")
          .append(std::to_string(n))
          .append("</PartNumber><ETag>")
          .append(xml_escape(etag))
          .append("</ETag></Part>");
    body += "</CompleteMultipartUpload>";
    StoreRequest complete = StoreRequest::create("POST", "CompleteMultipartUpload", bucket, key);
    complete.query_pair("uploadId", upload_id);
    complete.header("content-type", "application/xml");
    payer(complete);
    // The condition goes on the completion, which alone replaces the object.
    if (condition) complete = with_condition(std::move(complete), *condition);
    complete.body = body;
    TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(complete));
    if (answer.status >= 300) return error_for_answer(complete, answer);
    // S3 can send status 200 before it has finished joining the parts, so the root element of the
    // body decides about success and not the status.
    xml::XmlResult done = xml::parse_document(answer.body);
    std::string problem;
    if (!done.ok()) {
      problem = done.error();
    } else if (done->name == "CompleteMultipartUploadResult") {
      StoredObject stored;
      if (const xml::XmlElement* etag = done->child("ETag")) stored.etag = etag->text;
      return stored;
    } else if (done->name == "Error") {
      const xml::XmlElement* code = done->child("Code");
      const xml::XmlElement* message = done->child("Message");
      // A failed condition can arrive in the body of a 200 answer too.
      if (condition && code && (code->text == "PreconditionFailed" || code->text == "ConditionalRequestConflict")) {
        if (condition->version) return changed_meanwhile(location_text(complete));
        return Error::conflict("object", "object", location_text(complete));
      }
      problem = (code ? code->text : "") + ": " + (message ? message->text : "");
    } else {
      problem = "expected <CompleteMultipartUploadResult>, found <" + done->name + ">";
    }
    // The status was below 300 here, so it names no failure: a fixed code is given instead, and
    // what the body said goes into the message.
    return Error::remote(core_.label, "CompleteMultipartUpload", answer.status, "InternalError", problem,
                         location_text(complete));
  };
  auto result = upload();
  if (!result.ok()) {
    StoreRequest abort = StoreRequest::create("DELETE", "AbortMultipartUpload", bucket, key);
    abort.query_pair("uploadId", upload_id);
    payer(abort);
    (void)send(abort);  // the first failure is the one to report
  }
  return result;
}

Status StoreClient::abort_multipart(std::string_view bucket, std::string_view key, std::string_view upload_id) {
  StoreRequest abort = StoreRequest::create("DELETE", "AbortMultipartUpload", bucket, key);
  abort.query_pair("uploadId", std::string(upload_id));
  if (core_.objects.requester_pays) abort.header("x-amz-request-payer", "requester");
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(abort));
  // A 404 means the store no longer knows this upload, which is the state the caller asked for, so
  // aborting the same upload twice succeeds.
  if (answer.status == 404 || answer.status < 300) return ok_status();
  return error_for_answer(abort, answer);
}

// Stages the parts as blocks, then sends one block list that turns them into the object. A failure
// simply returns with no cleanup request, as Azure discards uncommitted blocks by itself after
// some days.
Result<StoredObject> StoreClient::upload_azure_blocks(std::string_view bucket, std::string_view key,
                                                      iobase::ByteReader& reader, std::uint64_t total,
                                                      std::string_view content_type, const WriteCondition* condition) {
  const ObjectSettings& s = core_.objects;
  PartSource source(reader, part_size(), total);
  std::string buffer;
  std::vector<std::string> ids;
  std::uint64_t index = 0;
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<std::string_view> part, source.next_part(buffer));
    if (!part) break;
    if (index > UINT32_MAX) return too_many_parts();
    char digits[25];
    // Azure wants the block ids of one blob to be equally long, so the index is padded to 24
    // digits, which encode to 32 base64 characters without "=". Index 7 gives seven times "MDAw"
    // and then "MDA3". The 25th char of `digits` holds the terminator.
    std::snprintf(digits, sizeof digits, "%024llu", static_cast<unsigned long long>(index));
    std::string id;
    codec::base64_encode_append(std::string_view(digits, 24), id);
    ++index;
    StoreRequest put = StoreRequest::create("PUT", "PutBlock", bucket, key);
    put.query_pair("comp", "block");
    put.query_pair("blockid", id);
    put.header("content-length", std::to_string(part->size()));
    put = with_customer_key(apply_common(std::move(put)));
    put.body = *part;
    TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(put));
    if (answer.status >= 300) return error_for_answer(put, answer);
    ids.push_back(std::move(id));
  }
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  // The order of this list, not of the block ids, sets the order of the bytes in the object.
  // "Latest" selects the newest block under an id, whether committed or not.
  for (const std::string& id : ids) body.append("<Latest>").append(xml_escape(id)).append("</Latest>");
  body += "</BlockList>";
  StoreRequest commit = StoreRequest::create("PUT", "PutBlockList", bucket, key);
  commit.query_pair("comp", "blocklist");
  commit.header("content-type", "application/xml");
  commit.header("content-length", std::to_string(body.size()));
  commit = with_encryption(apply_common(std::move(commit)));
  // The content-type header above describes the XML of this request. The object's own type needs
  // this separate header.
  commit.header("x-ms-blob-content-type", std::string(content_type));
  commit = with_metadata(std::move(commit));
  if (s.access_tier) commit.header("x-ms-access-tier", *s.access_tier);
  // Uncommitted blocks replace nothing: the block list carries the condition.
  if (condition) commit = with_condition(std::move(commit), *condition);
  commit.body = body;
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(commit));
  if (answer.status >= 300) return error_for_answer(commit, answer);
  return stored_object(answer, false);
}

// Opens a session whose address arrives in the Location header, then puts the parts to that
// address in order. Name, type, metadata and condition are settled by the start request; a part
// adds its bytes and their range.
Result<StoredObject> StoreClient::upload_google_resumable(std::string_view bucket, std::string_view key,
                                                          iobase::ByteReader& reader, std::uint64_t total,
                                                          std::string_view content_type,
                                                          const WriteCondition* condition) {
  TM_ASSIGN_OR_RETURN(std::string resource, gcs_object_resource(key, content_type));
  StoreRequest start = StoreRequest::create("POST", "objects.insert", bucket, key);
  start.path_override = "/upload/storage/v1/b/" + percent_encode(bucket, EncodeMode::Query) + "/o";
  start.query_pair("uploadType", "resumable");
  start.query_pair("name", std::string(key));
  start.header("content-type", "application/json; charset=UTF-8");
  start.header("x-upload-content-type", std::string(content_type));
  start.header("x-upload-content-length", std::to_string(total));
  start.body = resource;
  start = apply_common(std::move(start));
  // The session keeps the condition of its start to the last part.
  if (condition) start = with_condition(std::move(start), *condition);
  TM_ASSIGN_OR_RETURN(StoreAnswer started, send(start));
  if (started.status >= 300) return error_for_answer(start, started);
  const std::string* location = first_header_value(started.headers, "location");
  if (!location || !names_client_endpoint(core_.objects, *location))
    return malformed(start, "a resumable upload without a Location");
  const std::string address = *location;
  auto cancel = [&] {
    StoreRequest request = StoreRequest::create("DELETE", "objects.insert", bucket, key);
    request.absolute_url = address;
    (void)send(request);
  };
  PartSource source(reader, part_size(), total);
  std::string buffer;
  std::uint64_t position = 0;
  for (;;) {
    // Handled by hand and not with the macro, because the session has to be cancelled before the
    // error is returned.
    auto part = source.next_part(buffer);
    if (!part.ok()) {
      cancel();
      return std::move(part).error();
    }
    if (!*part) break;
    const std::uint64_t length = (*part)->size();
    StoreRequest put = StoreRequest::create("PUT", "objects.insert", bucket, key);
    put.absolute_url = address;
    // Both ends of the range are inclusive, hence the -1, and next_part yields no empty part that
    // could put the end before the start. A total of 600000 in parts of 262144 gives 0-262143,
    // 262144-524287 and 524288-599999.
    put.header("content-range", "bytes " + std::to_string(position) + "-" + std::to_string(position + length - 1) +
                                    "/" + std::to_string(total));
    put.body = **part;
    TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(put));
    position += length;
    // 308 asks for more; after the last part it means the store did not take the object.
    const bool last = position == total;
    if (last && answer.status < 300) return stored_object(answer, true);
    if (answer.status < 300 || (answer.status == 308 && !last)) continue;
    cancel();
    // The part itself carries no condition. Taking this flag from the start request lets
    // error_for_answer judge the failure by the request that did carry it.
    put.names_version = start.names_version;
    return error_for_answer(put, answer);
  }
  return StoredObject{};
}

}  // namespace tessmar::s3
