// A handle kind for tests of the interface's shared behaviour: bytes in
// memory with scripted faults (short reads, stalled writes, a failing size
// lookup, errors past the end) and counters of what was asked.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "holder/io_base.h"
#include "uri/uri.h"

namespace tessmar::iobase::testing {

/// The text of an input-output error without the kind's prefix; any other error's display.
inline std::string message(const Error& error) {
  const err::Io* io = error.as<err::Io>();
  return io != nullptr ? io->error.display() : error.display();
}

class ScriptedHandle : public IOHandle {
 public:
  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override {
    if (preads++ == 0) {
      first_offset = offset;
      first_capacity = buffer.size();
    }
    if (offset >= bytes.size()) {
      if (error) return *error;
      return std::size_t{0};
    }
    const std::size_t n = std::min<std::uint64_t>({buffer.size(), bytes.size() - offset, read_piece});
    std::copy_n(bytes.data() + offset, n, buffer.data());
    return n;
  }
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override {
    ++pwrites;
    std::size_t n = std::min<std::size_t>(data.size(), write_piece);
    if (!write_script.empty()) {
      n = std::min(n, write_script.front());
      write_script.pop_front();
    }
    if (offset + n > bytes.size()) bytes.resize(offset + n, '\0');
    std::copy_n(data.data(), n, bytes.data() + offset);
    return n;
  }
  std::uint64_t size() const override { return size_error ? 0 : bytes.size(); }
  Result<std::uint64_t> try_size() const override {
    if (size_error) return *size_error;
    return std::uint64_t{bytes.size()};
  }
  std::uint64_t capacity() const override { return bytes.capacity(); }
  Status reserve(std::uint64_t) override { return ok_status(); }
  Status truncate(std::uint64_t size) override {
    bytes.resize(size, '\0');
    return ok_status();
  }
  Uri uri() const override { return Url::parse(url_text_value.empty() ? "mem://0/0x0" : url_text_value).value().uri(); }
  std::optional<Url> url() const override {
    if (url_text_value.empty()) return std::nullopt;
    return Url::parse(url_text_value).value();
  }
  const MediaType& media_type() const override { return media_type_; }
  void set_media_type(MediaType media_type) override { media_type_ = std::move(media_type); }
  std::optional<IOBase> parent() const override { return std::nullopt; }
  IOKind kind() const override {
    ++kind_queries;
    if (kinds.empty()) return IOKind::File;
    const IOKind k = kinds.front();
    if (kinds.size() > 1) kinds.pop_front();
    return k;
  }
  Status clear() override {
    bytes.clear();
    return ok_status();
  }
  Status remove(bool) override { return clear(); }

  std::string bytes;
  std::string url_text_value = "file:///data/x";
  /// Answered by reads at or past the end, when set.
  std::optional<Error> error;
  /// Answered by the fallible size lookup (the plain size then answers 0).
  std::optional<Error> size_error;
  std::size_t read_piece = SIZE_MAX;
  std::size_t write_piece = SIZE_MAX;
  /// The most bytes each of the next writes places, one entry per write.
  std::deque<std::size_t> write_script;
  mutable std::deque<IOKind> kinds;
  mutable int kind_queries = 0;
  mutable int preads = 0;
  int pwrites = 0;
  mutable std::uint64_t first_offset = 0;
  mutable std::size_t first_capacity = 0;

 private:
  MediaType media_type_;
};

}  // namespace tessmar::iobase::testing
