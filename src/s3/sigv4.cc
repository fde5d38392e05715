#include "s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bytes/hex.h"
#include "s3/encoding.h"
#include "ascii/ascii_case.h"

namespace tessmar::s3 {

namespace {

// Fetched once: an implicit fetch on every call costs more than the digest.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// An HMAC-SHA256 context with no key yet, duplicated for every use.
const EVP_MAC_CTX* hmac_template() {
  static EVP_MAC_CTX* ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(c, params);
    return c;
  }();
  return ctx;
}

}  // namespace

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(hmac_template());
  std::size_t length = 0;
  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr);
  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MAC_final(ctx, out.data(), &length, out.size());
  EVP_MAC_CTX_free(ctx);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_md(), nullptr);
  return bytes::to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string canonical_query(const HeaderList& query) {
  HeaderList encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query)
    encoded.emplace_back(percent_encode(name, EncodeMode::Query), percent_encode(value, EncodeMode::Query));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

namespace {

std::string_view key_view(const std::array<unsigned char, 32>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_sigv4_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string collapse_sigv4_value(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_sigv4_space(value[i])) ++i;
    const std::size_t start = i;
    while (i < value.size() && !is_sigv4_space(value[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(value.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

std::array<unsigned char, 32> SigningContext::signing_key(std::string_view date_stamp) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (derivations_ > 0 && cached_stamp_ == date_stamp) return cached_key_;
  const std::string secret = "AWS4" + secret_access_key_;
  auto k = hmac_sha256(secret, date_stamp);
  k = hmac_sha256(key_view(k), region_);
  k = hmac_sha256(key_view(k), service_);
  k = hmac_sha256(key_view(k), "aws4_request");
  cached_stamp_ = std::string(date_stamp);
  cached_key_ = k;
  ++derivations_;
  return k;
}

unsigned SigningContext::derivations() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return derivations_;
}

HeaderList sign_sigv4(const SigningContext& context, std::string_view method, std::string_view host,
                      std::string_view path, const HeaderList& query, const HeaderList& headers,
                      std::string_view payload_hash, auth::Instant time) {
  using namespace std::chrono;
  const std::int64_t seconds = std::max<std::int64_t>(time.seconds, 0);
  const sys_days day{days{seconds / 86400}};
  const year_month_day ymd{day};
  const std::int64_t rest = seconds % 86400;
  char stamp[9];
  char request_date[17];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  std::snprintf(request_date, sizeof request_date, "%sT%02d%02d%02dZ", stamp, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));

  HeaderList canonical;
  canonical.reserve(headers.size() + 4);
  for (const auto& [name, value] : headers) {
    std::string lower = ascii::lower(name);
    if (lower == "host" || lower == "x-amz-date" || lower == "x-amz-content-sha256" ||
        lower == "x-amz-security-token")
      continue;
    canonical.emplace_back(std::move(lower), collapse_sigv4_value(value));
  }
  canonical.emplace_back("host", std::string(host));
  canonical.emplace_back("x-amz-date", request_date);
  canonical.emplace_back("x-amz-content-sha256", std::string(payload_hash));
  if (context.session_token()) canonical.emplace_back("x-amz-security-token", *context.session_token());
  std::stable_sort(canonical.begin(), canonical.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string request;
  request.reserve(256);
  request.append(method).append("\n").append(path).append("\n").append(canonical_query(query)).append("\n");
  std::string signed_headers;
  std::string lines;
  for (std::size_t i = 0; i < canonical.size();) {
    std::string value = canonical[i].second;
    std::size_t j = i + 1;
    for (; j < canonical.size() && canonical[j].first == canonical[i].first; ++j) {
      value += ',';
      value += canonical[j].second;
    }
    lines.append(canonical[i].first).append(":").append(value).append("\n");
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += canonical[i].first;
    i = j;
  }
  request.append(lines).append("\n").append(signed_headers).append("\n").append(payload_hash);

  std::string scope = std::string(stamp) + "/" + context.region() + "/" + std::string(context.service()) +
                      "/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n";
  to_sign.append(request_date).append("\n").append(scope).append("\n").append(sha256_hex(request));
  const auto key = context.signing_key(stamp);
  const std::string signature = bytes::to_lower_hex(key_view(hmac_sha256(key_view(key), to_sign)));

  HeaderList out;
  out.emplace_back("x-amz-date", request_date);
  out.emplace_back("x-amz-content-sha256", std::string(payload_hash));
  if (context.session_token()) out.emplace_back("x-amz-security-token", *context.session_token());
  out.emplace_back("authorization", "AWS4-HMAC-SHA256 Credential=" + context.access_key_id() + "/" + scope +
                                        ", SignedHeaders=" + signed_headers + ", Signature=" + signature);
  return out;
}

}  // namespace tessmar::s3
