// The two sinks the document writers are compiled for: a growable buffer,
// appended to in place, and a byte writer (a charset writer among them),
// written whole. The writers are templates over these, so the buffer path
// makes no virtual call per piece and every sink gets the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "iobase/byte_stream.h"

namespace tessmar::codec {

/// Appends to a string; never fails.
struct BufferOut {
  std::string& out;
  Status put(std::string_view bytes) {
    out.append(bytes);
    return ok_status();
  }
  Status put(char c) {
    out.push_back(c);
    return ok_status();
  }
};

/// Hands every piece to a byte writer with write-all semantics; the writer's
/// failure is answered unchanged.
struct WriterOut {
  iobase::ByteWriter& writer;
  Status put(std::string_view bytes) { return writer.write_all(bytes); }
  Status put(char c) { return writer.write_all(std::string_view(&c, 1)); }
};

}  // namespace tessmar::codec
