#include "charset/writer.h"

#include <algorithm>
#include <cstring>

#include "charset/text_sink.h"
#include "integer/saturating.h"
#include "media_type/media_type.h"
#include "text/format.h"

namespace tessmar::charset {
namespace {

constexpr std::size_t kScratch = 65536;
// The most UTF-8 input encoded at once: no charset writes a UTF-8 byte as
// more than two bytes, so a slice always fits the scratch.
constexpr std::size_t kSlice = kScratch / 2;

Error writer_shifted(const Error& error, std::uint64_t by) {
  const auto* codec = error.as<err::Codec>();
  if (codec == nullptr || by == 0) return error;
  return err::Codec{codec->format, saturating_add(codec->position, by), codec->reason};
}

}  // namespace

CharsetWriter::CharsetWriter(Charset charset, std::unique_ptr<iobase::ByteWriter> sink)
    : sink_(std::move(sink)), charset_(charset) {
  if (charset_ != Charset::Utf8) scratch_.reserve(kScratch);
}

Result<std::size_t> CharsetWriter::write(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return std::size_t{0};
  // Completing a held scalar a byte at a time; the held bytes stay a valid
  // but unfinished sequence between calls.
  while (held_len_ > 0 && !bytes.empty()) {
    held_[held_len_++] = bytes.front();
    bytes.remove_prefix(1);
    const std::size_t tail = detail::utf8_unfinished_tail(held_, held_len_);
    if (tail == held_len_) continue;
    // Whole, or broken before a new unfinished sequence: the bytes before
    // that sequence go out as they are.
    const std::size_t done = held_len_ - tail;
    Status status = write_text(std::string_view(held_, done));
    std::memmove(held_, held_ + done, tail);
    held_len_ = tail;
    TM_TRY(std::move(status));
  }
  if (!bytes.empty()) {
    const std::size_t tail = detail::utf8_unfinished_tail(bytes.data(), bytes.size());
    TM_TRY(write_text(bytes.substr(0, bytes.size() - tail)));
    std::memcpy(held_, bytes.data() + bytes.size() - tail, tail);
    held_len_ = tail;
  }
  return n;
}

Status CharsetWriter::flush() { return sink_ ? sink_->flush() : ok_status(); }

Status CharsetWriter::write_text(std::string_view run) {
  if (run.empty()) return ok_status();
  if (!sink_) return Error(err::Io{IoError::with_message(IoKind::Other, "the charset writer was already finished")});
  if (charset_ == Charset::Utf8) return sink_->write_all(run);
  // The encoder checks the UTF-8 as it goes: invalid bytes fail as the
  // "utf-8" codec error at their offset in the run, a scalar the charset
  // lacks as the charset's.
  for (std::size_t at = 0; at < run.size();) {
    std::size_t end = std::min(run.size(), at + kSlice);
    while (end < run.size() && (static_cast<unsigned char>(run[end]) & 0xC0) == 0x80) --end;
    scratch_.clear();
    Status encoded = charset_.encode_into(run.substr(at, end - at), scratch_);
    if (!encoded.ok()) return writer_shifted(encoded.error(), at);
    TM_TRY(sink_->write_all(scratch_));
    at = end;
  }
  return ok_status();
}

Result<std::unique_ptr<iobase::ByteWriter>> CharsetWriter::finish_into_sink() {
  std::unique_ptr<iobase::ByteWriter> sink = std::move(sink_);
  std::string().swap(scratch_);
  if (held_len_ > 0) {
    const std::uint64_t held = held_len_;
    held_len_ = 0;
    return Charset::truncated_error("utf-8", held, "a whole UTF-8 scalar");
  }
  if (!sink) return Error(err::Io{IoError::with_message(IoKind::Other, "the charset writer was already finished")});
  TM_TRY(sink->flush());
  return sink;
}

Status CharsetWriter::finish() {
  Result<std::unique_ptr<iobase::ByteWriter>> sink = finish_into_sink();
  if (!sink.ok()) return std::move(sink).error();
  return ok_status();
}

Result<TextTarget> resolve_text_target(const MediaType& media_type) {
  const std::optional<Format> format = text::format_from_mime_type_opt(media_type.mime());
  if (!format) return text::io::expected_format_error(media_type);
  const auto encodings = media_type.encodings();
  const ContentCoding coding =
      encodings.empty() ? ContentCoding::Identity : content_coding_from_media_type(encodings.back());
  return TextTarget{*format, coding, media_type.charset().value_or(Charset::Utf8)};
}

}  // namespace tessmar::charset
