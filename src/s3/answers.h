// What the store's error answers say: the error document of each provider,
// the per-object failures of a batched delete, the region hint of a
// redirect, Retry-After, range totals, and the text of an unanswered request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar::xml {
struct XmlElement;
}  // namespace tessmar::xml

namespace tessmar::s3 {

using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

/// An extracted error document; empty texts where the document says nothing.
struct ServiceError {
  std::string code;
  std::string message;
  std::optional<std::string> request_id;
  std::optional<std::string> resource;
};

/// One per-object failure of a batched delete.
struct DeleteFailure {
  std::string key;
  std::string code;
  std::string message;
};

namespace answers {

/// The XML "Error" document of Amazon S3 and Azure; nothing for any other body.
std::optional<ServiceError> s3_error_document(std::string_view body);
/// The JSON error document of Google Cloud Storage; nothing for any other body.
std::optional<ServiceError> google_error_document(std::string_view body);
/// One JSON document under the answer limits, or the text
/// "expected a JSON document: " and the decoder's error.
BasicResult<Scalar, std::string> decode_json_answer(std::string_view body);
/// A member holding an unsigned 64-bit count, as a number or a decimal text.
std::optional<std::uint64_t> json_count_member(const Scalar& object, std::string_view name);
/// The failures among the root's children named `element`; a child without a
/// "Key" ends the list with "<element> without <Key>" in `problem`.
std::vector<DeleteFailure> delete_failures(const xml::XmlElement& root, std::string_view element,
                                           std::string& problem);
/// The region a redirect or refusal names, from "x-amz-bucket-region" or an
/// AuthorizationHeaderMalformed message.
std::optional<std::string> bucket_region_hint(std::uint16_t status, const AnswerHeaders& headers,
                                              std::string_view body);
/// Retry-After in whole seconds, at most 30.
std::optional<std::uint64_t> retry_after_hint(const AnswerHeaders& headers);
/// A count as the answers write one: white space around an unsigned decimal
/// with one optional "+"; anything else (a sign, a gap, an overflow) is none.
std::optional<std::uint64_t> answer_count(std::string_view text);
/// The total after the last "/" of a Content-Range value.
std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> value);
/// The input-output error of a request that got no answer: the service label
/// ("s3", "gs", "az"), the operation, " at ", the location, " failed: " and the
/// transport's text, credentials masked in both.
Error transport_failure(std::string_view label, std::string_view operation, std::string_view location,
                        std::string_view cause);

}  // namespace answers
}  // namespace tessmar::s3
