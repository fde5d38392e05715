// Where writers of documents send their bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::codec {

/// A destination of bytes. `write` takes a prefix of the bytes and answers its
/// length; 0 means the sink accepts nothing more. An `Io` error of the kind
/// `Interrupted` asks the caller to try again.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<std::size_t> write(std::string_view bytes) = 0;
  /// Writes every byte: interrupted writes are retried, a write that accepts
  /// no bytes fails with the `Io` error of the kind `WriteZero`, any other
  /// failure ends the call with the sink's error. What was written stays written.
  Status write_all(std::string_view bytes);
};

/// A sink appending to a string; it never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Result<std::size_t> write(std::string_view bytes) override {
    out_.append(bytes);
    return bytes.size();
  }

 private:
  std::string& out_;
};

}  // namespace tessmar::codec
