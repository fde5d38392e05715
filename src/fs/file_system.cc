#include "fs/file_system.h"

#include "iobase/kind_support.h"

namespace tessmar::fs {

OutputStream::~OutputStream() = default;
InputStream::~InputStream() = default;
InputFile::~InputFile() = default;
FileSystem::~FileSystem() = default;

Status write_all(OutputStream& stream, std::string_view bytes) {
  Status written = ok_status();
  std::size_t done = 0;
  while (done < bytes.size()) {
    Result<std::size_t> n = stream.write(bytes.substr(done));
    if (!n.ok()) {
      written = n.error();
      break;
    }
    if (*n == 0) {
      written = iobase::message_error(IoKind::WriteZero, "output stream stopped before the complete value was written");
      break;
    }
    if (*n > bytes.size() - done) {
      written = iobase::message_error(IoKind::InvalidData, "output stream reported writing beyond the supplied buffer");
      break;
    }
    done += *n;
  }
  Status closed = stream.close();
  if (!written.ok()) return written;
  return closed;
}

bool is_io_kind(const Error& error, IoKind kind) {
  const err::Io* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == kind;
}

bool is_absence(const Error& error) {
  return error.kind() == ErrorKind::Absent || is_io_kind(error, IoKind::NotFound);
}

}  // namespace tessmar::fs
