#include "charset/reader.h"

#include <algorithm>
#include <cstring>

namespace tessmar::charset {
namespace {

// The source is read, and text starts out, in blocks of this size.
constexpr std::size_t kBlock = 65536;

}  // namespace

CharsetReader::CharsetReader(Charset charset, std::unique_ptr<iobase::ByteReader> source, std::string prefix,
                             DecodeMode mode)
    : source_(std::move(prefix), std::move(source)), raw_(new char[kBlock]()), decoder_(charset, mode) {
  text_.reserve(kBlock);
}

Result<std::size_t> CharsetReader::read(std::span<char> dest) {
  if (dest.empty()) return std::size_t{0};
  while (text_pos_ >= text_.size()) {
    if (failure_) return *failure_;
    if (eof_) return std::size_t{0};
    text_.clear();
    text_pos_ = 0;
    TM_ASSIGN_OR_RETURN(const std::size_t n, source_.read_retrying(std::span<char>(raw_.get(), kBlock)));
    Status decoded = ok_status();
    if (n > 0) {
      decoded = decoder_.decode_chunk(std::string_view(raw_.get(), std::min(n, kBlock)), text_);
    } else {
      eof_ = true;
      decoded = decoder_.finish(text_);
    }
    if (!decoded.ok()) {
      // The text stops at the fault: what came before it in this block is
      // not handed out, and every later read answers the same error.
      text_.clear();
      failure_ = decoded.error();
      return std::move(decoded).error();
    }
  }
  const std::size_t n = std::min(dest.size(), text_.size() - text_pos_);
  if (n != 0) std::memcpy(dest.data(), text_.data() + text_pos_, n);
  text_pos_ += n;
  return n;
}

std::unique_ptr<iobase::ByteReader> text_reader(Charset charset, std::unique_ptr<iobase::ByteReader> source,
                                                std::string prefix, DecodeMode mode) {
  if (charset == Charset::Utf8) {
    if (prefix.empty()) return source;
    return std::make_unique<iobase::PrefixedReader>(std::move(prefix), std::move(source));
  }
  return std::make_unique<CharsetReader>(charset, std::move(source), std::move(prefix), mode);
}

}  // namespace tessmar::charset
