#include "iobase/record_options.h"

#include <algorithm>
#include <array>

#include "ascii/ascii_case.h"
#include "ascii/fixed_code.h"
#include "field/field.h"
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

void RecordOptions::set_field_name(std::string name) {
  if (declared_field != nullptr) {
    Field renamed = *declared_field;
    renamed.set_name(SmallString(name));
    declared_field = std::make_shared<const Field>(std::move(renamed));
  }
  root_name = std::move(name);
}

std::optional<std::vector<std::string>> RecordOptions::plan_column_names() const {
  if (!plan || plan->select.empty() || plan->filter) return std::nullopt;
  std::vector<std::string> names;
  for (const std::string& item : plan->select) {
    const bool plain = !item.empty() && !ascii::is_digit(item.front()) &&
                       std::all_of(item.begin(), item.end(), [](char c) { return ascii::is_alnum(c) || c == '_'; });
    if (!plain) return std::nullopt;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& name) { return ascii::equal_ignore_case(name, item); });
    if (!seen) names.push_back(item);
  }
  return names;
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
  if (options.commit_row_size != 0) return ok_status();
  return Error(err::InvalidRecord{"$.commit_row_size", "expected commit_row_size to be a non-zero row count, got 0"});
}

}  // namespace tessmar::iobase
