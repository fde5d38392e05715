/*
 * Undoes content codings and charset lazily, as a chain of readers each pulling from the one
 * before. The first non-empty `read` calls `build_chain`, which hands the raw reader over to the
 * chain; later reads go straight to the chain until it reports its end.
 */
#include "text/arrow/source.h"

#include <string>

#include "charset/decoder.h"
#include "charset/reader.h"
#include "coding/coding_stream.h"
#include "coding/content_coding.h"

namespace tessmar::text::records {

Result<bool> DecodedTextSource::build_chain() {
  if (!raw_) return false;
  auto buffered = std::make_unique<iobase::BufferedReader>(std::move(raw_), kRawBufferBytes);
  Result<std::string_view> first = buffered->fill_buf();
  if (!first.ok()) return first.error();
  // Checked before any coding is looked at, so empty data under a coding that cannot be undone
  // reads as empty instead of failing.
  if (first->empty()) return false;
  std::unique_ptr<iobase::ByteReader> chain = std::move(buffered);
  for (auto it = codings_.rbegin(); it != codings_.rend(); ++it) {
    TM_TRY(require_undone_coding(*it));
    const ContentCoding coding = content_coding_from_media_type(*it);
    if (coding == ContentCoding::Identity) continue;
    chain = coding::decoder(coding, std::move(chain));
  }
  if (charset_.code() == Charset::Utf8 || charset_.code() == Charset::UsAscii) {
    chain_ = std::move(chain);
    return true;
  }
  std::string kept;
  if (charset_.code() == Charset::Utf16Le || charset_.code() == Charset::Utf16Be) {
    char mark[2];
    std::size_t got = 0;
    while (got < 2) {
      // A read may return a single byte, so this loops until both bytes of a possible mark are in
      // or the data ends.
      Result<std::size_t> n = chain->read_retrying(std::span<char>(mark + got, 2 - got));
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      got += *n;
    }
    kept.assign(mark, got);
    // Only the mark of the declared byte order is dropped. For UTF-16LE, FF FE is cleared, while
    // 41 00 is text and goes to the charset reader.
    if (got == 2 && kept == charset_.bom()) kept.clear();
  }
  chain_ = std::make_unique<charset::CharsetReader>(charset_, std::move(chain), std::move(kept),
                                                    charset::DecodeMode::Lenient);
  return true;
}

Result<std::size_t> DecodedTextSource::read(std::span<char> dest) {
  if (dest.empty() || exhausted_) return std::size_t{0};
  if (!chain_) {
    Result<bool> built = build_chain();
    if (!built.ok()) return built.error();
    if (!*built) {
      exhausted_ = true;
      return std::size_t{0};
    }
  }
  Result<std::size_t> n = chain_->read(dest);
  if (!n.ok()) return n.error();
  if (*n == 0) {
    // The flag must be set along with the release, since a null `chain_` alone would make the next
    // read build again.
    exhausted_ = true;
    chain_.reset();
  }
  return n;
}

}  // namespace tessmar::text::records
