// Creating and deleting the bucket (an Azure container) of a folder at its root.
#include "json/encode.h"
#include "s3/answers.h"
#include "s3/client/objects.h"
#include "s3/encoding.h"
#include "scalar/scalar.h"

namespace tessmar::s3 {

namespace {

Error bucket_not_allowed(std::string_view what, std::string_view bucket) {
  return Error(err::Io{IoError::with_message(
      IoKind::PermissionDenied, "this client is not allowed to " + std::string(what) + " the bucket " + std::string(bucket))});
}

std::string upper_region(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

Status StoreClient::create_bucket(std::string_view bucket, std::string_view prefix) {
  if (!prefix.empty()) return ok_status();
  const ObjectSettings& s = core_.objects;
  if (!s.allow_bucket_creation) return bucket_not_allowed("create", bucket);
  const std::string region = current_region();
  StoreRequest request;
  std::string body;
  switch (s.provider.kind) {
    case Provider::AmazonS3:
      request = StoreRequest::create("PUT", "CreateBucket", bucket, "");
      if (region != "us-east-1")
        body = "<CreateBucketConfiguration><LocationConstraint>" + xml_escape(region) +
               "</LocationConstraint></CreateBucketConfiguration>";
      break;
    case Provider::GoogleCloudStorage: {
      if (!s.google_project)
        return Error(err::Io{IoError::with_message(
            IoKind::InvalidInput,
            "expected a Google project to own the bucket: name one with GoogleOptions::with_project or the "
            "project_id property")});
      request = StoreRequest::create("POST", "buckets.insert", bucket, "");
      request.path_override = "/storage/v1/b";
      request.query_pair("project", *s.google_project);
      request.header("content-type", "application/json; charset=UTF-8");
      TM_ASSIGN_OR_RETURN(std::string name, json::encode_to_string(Scalar::utf8(bucket)));
      TM_ASSIGN_OR_RETURN(std::string location, json::encode_to_string(Scalar::utf8(upper_region(region))));
      body = "{\"name\":" + name + ",\"location\":" + location;
      if (s.google_storage_class) {
        TM_ASSIGN_OR_RETURN(std::string storage_class, json::encode_to_string(Scalar::utf8(*s.google_storage_class)));
        body += ",\"storageClass\":" + storage_class;
      }
      body += "}";
      break;
    }
    default:
      request = StoreRequest::create("PUT", "CreateContainer", bucket, "");
      request.query_pair("restype", "container");
      request.header("content-length", "0");
  }
  request = apply_common(std::move(request));
  request.body = body;
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  if (answer.status < 300) return ok_status();
  auto document = core_.json_errors ? answers::google_error_document(answer.body)
                                    : answers::s3_error_document(answer.body);
  if (document) {
    if (document->code == "ContainerAlreadyExists" || document->code == "BucketAlreadyOwnedByYou")
      return ok_status();
    if (document->code == "conflict") {
      // Google says "conflict" for a name taken by anyone: only a bucket we
      // can read is ours.
      if (s.provider.kind != Provider::GoogleCloudStorage) return ok_status();
      StoreRequest check = StoreRequest::create("GET", "buckets.get", bucket, "");
      check.path_override = "/storage/v1/b/" + percent_encode(bucket, EncodeMode::Query);
      check = apply_common(std::move(check));
      TM_ASSIGN_OR_RETURN(StoreAnswer owned, send(check));
      if (owned.status == 200) return ok_status();
    }
  }
  return error_for_answer(request, answer);
}

Status StoreClient::delete_bucket(std::string_view bucket) {
  const ObjectSettings& s = core_.objects;
  if (!s.allow_bucket_deletion) return bucket_not_allowed("delete", bucket);
  StoreRequest request;
  switch (s.provider.kind) {
    case Provider::AmazonS3: request = StoreRequest::create("DELETE", "DeleteBucket", bucket, ""); break;
    case Provider::GoogleCloudStorage:
      request = StoreRequest::create("DELETE", "buckets.delete", bucket, "");
      request.path_override = "/storage/v1/b/" + percent_encode(bucket, EncodeMode::Query);
      break;
    default:
      request = StoreRequest::create("DELETE", "DeleteContainer", bucket, "");
      request.query_pair("restype", "container");
  }
  request = apply_common(std::move(request));
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  // A bucket that is gone is what the deletion wanted.
  if (answer.status < 300 || answer.status == 404) return ok_status();
  return error_for_answer(request, answer);
}

}  // namespace tessmar::s3
