/*
 * Turns the JSON answer of a credential source into a credential set. The document is decoded
 * under limits, a Version that is present is checked, then the key pair is required before
 * optional members are added. Failures are reported as invalid data naming the source; the
 * optional members cannot fail the read.
 */
#include "aws/json_credentials.h"

#include "aws/environment.h"
#include "codec/decode_limits.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::aws::json_credentials {

namespace {

Error invalid(std::string message) { return err::Io{IoError::with_message(IoKind::InvalidData, std::move(message))}; }

// A member that is absent, not text or empty counts as missing, so callers test one condition. The
// view points into the decoded document and must not outlive it.
std::optional<std::string_view> text_member(const Scalar& document, std::string_view name) {
  const Scalar* member = document.lookup(name);
  if (!member) return std::nullopt;
  auto text = member->as_text();
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<AwsCredentialSet> read(std::string_view document, std::string_view source) {
  auto decoded = json::decode_with_limits(document, codec::DecodeLimits{});
  if (!decoded.ok()) {
    return invalid("expected a JSON credential document from " + std::string(source) + ", got " +
                   decoded.error().display());
  }
  const Scalar& value = *decoded;
  if (const Scalar* version = value.fields() ? value.lookup("Version") : nullptr) {
    // The kind is checked before the conversion, so the text "1" is refused. A document without
    // Version is accepted.
    const bool one = Scalar::is_integer_kind(version->kind()) && version->as_i64() == 1;
    if (!one) {
      auto shown = json::encode_to_string(*version);
      return invalid("expected Version 1 from " + std::string(source) + ", got " +
                     (shown.ok() ? *shown : std::string("?")));
    }
  }
  const auto key_id = value.fields() ? text_member(value, "AccessKeyId") : std::nullopt;
  const auto secret = value.fields() ? text_member(value, "SecretAccessKey") : std::nullopt;
  if (!key_id || !secret) {
    return invalid("expected AccessKeyId and SecretAccessKey from " + std::string(source) + ", got neither");
  }
  AwsCredentialSet keys = AwsCredentialSet::create(std::string(*key_id), std::string(*secret));
  // An empty Token falls through to SessionToken.
  if (auto token = text_member(value, "Token")) {
    keys.session_token = std::string(*token);
  } else if (auto session_token = text_member(value, "SessionToken")) {
    keys.session_token = std::string(*session_token);
  }
  if (auto account = text_member(value, "AccountId")) keys.account_id = std::string(*account);
  if (auto expiration = text_member(value, "Expiration")) keys.expiry = expiry_instant(*expiration);
  return keys;
}

}  // namespace tessmar::aws::json_credentials
