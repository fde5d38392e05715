#include "iobase/record_options.h"

#include <array>

#include "mime_type/mime_type.h"
#include "text/options.h"

namespace tessmar::iobase {
namespace {

constexpr std::array<std::string_view, 4> kEncodingNames = {
    "application/vnd.apache.arrow.stream",
    "application/vnd.apache.parquet",
    "application/avro",
    "text/plain",
};
static_assert(kEncodingNames.size() == static_cast<std::size_t>(RecordEncoding::Text) + 1);

}  // namespace

std::string_view RecordOptions::encoding_mime_name(RecordEncoding encoding) {
  return kEncodingNames[static_cast<std::size_t>(encoding)];
}

std::shared_ptr<const Field> RecordOptions::field() const {
  if (declared_field != nullptr || encoding != RecordEncoding::Text || text == nullptr) return declared_field;
  return text->field;
}

RecordOptions RecordOptions::of_encoding(RecordEncoding encoding) {
  RecordOptions options;
  options.encoding = encoding;
  return options;
}

Result<RecordOptions> RecordOptions::for_media_type(const MimeType& mime) {
  if (const std::optional<KnownMime> known = mime.known()) {
    switch (*known) {
      case KnownMime::ArrowStream:
      case KnownMime::ArrowFile: return of_encoding(RecordEncoding::Ipc);
      case KnownMime::Parquet: return of_encoding(RecordEncoding::Parquet);
      case KnownMime::Avro: return of_encoding(RecordEncoding::Avro);
      case KnownMime::PlainText: return of_encoding(RecordEncoding::Text);
      default: break;
    }
  }
  return Error(err::InvalidRecord{
      "$",
      "expected a record encoding this build implements (application/vnd.apache.arrow.stream, "
      "application/vnd.apache.parquet, application/avro, text/plain), got " +
          std::string(mime.as_str())});
}

Error wrong_encoding(std::string_view expected, const RecordOptions& options) {
  return Error(err::InvalidRecord{"$.encoding", "expected " + std::string(expected) + ", got " +
                                                    std::string(options.mime_name())});
}

Status check_commit_row_size(const RecordOptions& options) {
  if (options.commit_row_size != std::uint64_t{0}) return ok_status();
  return Error(err::InvalidRecord{"$.commit_row_size", "expected commit_row_size to be a non-zero row count, got 0"});
}

}  // namespace tessmar::iobase
