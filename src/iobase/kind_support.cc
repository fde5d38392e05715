#include "iobase/kind_support.h"

#include <sys/random.h>

#include <cerrno>

#include "mime_type/mime_type.h"
#include "unicode/unicode.h"
#include "uri/extensions.h"

namespace tessmar::iobase {

const MediaType& directory_media_type() {
  static const MediaType value(MimeType(KnownMime::Directory), std::nullopt, {});
  return value;
}

const MediaType& file_media_type() {
  static const MediaType value(MimeType(KnownMime::File), std::nullopt, {});
  return value;
}

MediaType media_type_of_path(std::string_view path) {
  if (!uri::extensions::extension(path)) return file_media_type();
  return MediaType::from_path(path.substr(path.rfind('/') + 1));
}

Error message_error(IoKind kind, std::string message) {
  return Error(err::Io{IoError::with_message(kind, std::move(message))});
}

Error errno_error(int os_errno) { return Error(err::Io{IoError::from_errno(os_errno)}); }

void random_bytes(unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
}

// The bytes a replacement sibling adds to the target's name: ".",
// ".tessmar-write-" and 32 digits.
constexpr std::size_t kReplacementMarks = 1 + 15 + 32;

std::string replacement_name(std::string_view target) {
  unsigned char bytes[16] = {};
  random_bytes(bytes, sizeof bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  // A private sibling: listings pass over names that begin with ".", so one
  // that a crash leaves behind never shows among the stored files.
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(target.substr(0, base));
  name += '.';
  // The sibling's name fits where the target's does: a long name keeps as
  // much of itself as leaves room for the marks (the random tag makes it unique).
  name += unicode::prefix_on_boundary(target.substr(base), kLocalNameBytes - kReplacementMarks);
  name += ".tessmar-write-";
  for (unsigned char b : bytes) {
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  return name;
}

Error join_refusal(std::string_view path, std::string_view location, JoinQuote quote, JoinTarget target) {
  std::string message = "expected a container to resolve ";
  message += quote == JoinQuote::Quoted ? quoted_form(path) : std::string(path);
  message += target == JoinTarget::File ? " against, got the file " : " against, got ";
  message += location;
  return message_error(IoKind::NotADirectory, std::move(message));
}

Error folder_write_refusal(std::uint64_t count, std::string_view location) {
  return message_error(IoKind::IsADirectory, "expected a file to write " + std::to_string(count) +
                                              " bytes into, got the directory " + std::string(location));
}

Error folder_truncate_refusal(std::uint64_t size, std::string_view location) {
  return message_error(IoKind::IsADirectory, "expected a truncation to 0 for the directory " + std::string(location) +
                                              ", got " + std::to_string(size));
}

}  // namespace tessmar::iobase
