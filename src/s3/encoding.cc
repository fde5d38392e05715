/*
 * Turns names, keys and text into the forms that store requests carry. The encoders walk their
 * input byte by byte, copy what may stand as it is and replace the rest, so empty text gives empty
 * text and no input fails. The functions share no state.
 */
#include "s3/encoding.h"

#include "s3/options.h"

namespace tessmar::s3 {

std::string percent_encode(std::string_view text, EncodeMode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Setting bit 0x20 maps "A" to "Z" onto "a" to "z", so one range test covers both cases. Bytes
    // from 0x80 up stay above "z" and get encoded.
    const unsigned char folded = c | 0x20;
    const bool unreserved = (c >= '0' && c <= '9') || (folded >= 'a' && folded <= 'z') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || (c == '/' && mode == EncodeMode::Path);
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // The high four bits come first: a space, 0x20, becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string gcs_object_path(std::string_view bucket, std::string_view key) {
  return "/storage/v1/b/" + percent_encode(bucket, EncodeMode::Query) + "/o/" +
         percent_encode(key, EncodeMode::Query);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string metadata_header_name(const Provider& provider, std::string_view key) {
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t' || key.front() == '\n' || key.front() == '\r'))
    key.remove_prefix(1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\n' || key.back() == '\r'))
    key.remove_suffix(1);
  std::string name(key);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  static constexpr std::string_view kKept[] = {"expires",          "content-type",     "cache-control",
                                               "content-encoding", "content-language", "content-disposition"};
  for (std::string_view kept : kKept)
    if (name == kept) return name;
  static constexpr std::string_view kOwn[] = {"x-amz-", "x-goog-", "x-ms-"};
  static constexpr std::string_view kMeta[] = {"x-amz-meta-", "x-goog-meta-", "x-ms-meta-"};
  // provider.kind indexes both tables, so their order must follow the enumeration. For S3, " Team
  // " becomes "x-amz-meta-team", while "x-amz-acl" is kept.
  static_assert(Provider::AzureBlobStorage == 2);
  if (name.starts_with(kOwn[provider.kind])) return name;
  return std::string(kMeta[provider.kind]) + name;
}

}  // namespace tessmar::s3
