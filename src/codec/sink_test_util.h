// A byte writer for the writers' tests that fills up: it takes a number of
// bytes, then fails every write.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "error/error.h"
#include "iobase/byte_stream.h"

namespace tessmar::codec::testing {

class FullWriter final : public iobase::ByteWriter {
 public:
  explicit FullWriter(std::size_t room) : room_(room) {}
  Result<std::size_t> write(std::string_view bytes) override {
    if (room_ == 0) return Error(err::Io{IoError::with_message(IoKind::Other, "disk full")});
    const std::size_t n = std::min(room_, bytes.size());
    taken += bytes.substr(0, n);
    room_ -= n;
    return n;
  }
  /// What the writer took before it filled up.
  std::string taken;

 private:
  std::size_t room_;
};

}  // namespace tessmar::codec::testing
