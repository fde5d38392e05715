// Positional reads of a coded handle over outside bytes. The first byte
// picks the coding, the next six three read positions and a read size; the
// rest is the stored payload. Every read, in any order (which moves the kept
// decoder forwards, or starts afresh behind it), answers the slice of the
// whole decode at its position, or the error the whole decode met.
#include <algorithm>
#include <optional>
#include <string>

#include "coding/coded_handle.h"
#include "fuzz/fuzz.h"
#include "holder/io_base.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(coded_pread) {
  if (size < 7) return 0;
  const auto coding = static_cast<ContentCoding>(data[0] % 5);
  const std::string payload(fuzz::as_text(data + 7, size - 7));
  iobase::IOBase coded = iobase::IOBase::with_coding(iobase::IOBase(holder::Buffer(payload)), coding, 6);

  // The whole decode, as far as it goes, and the error that stops it.
  std::string whole;
  std::optional<Error> failure;
  {
    Result<iobase::ByteStream> stream = coded.pstream_bytes(0, 65536);
    TESSMAR_FUZZ_CHECK(stream.ok());
    for (;;) {
      Result<std::optional<std::string>> batch = stream->next_batch();
      if (!batch.ok()) {
        failure = std::move(batch).error();
        break;
      }
      if (!*batch) break;
      whole += **batch;
      if (whole.size() > (std::size_t{1} << 22)) return 0;
    }
  }
  TESSMAR_FUZZ_CHECK(coded.size() == (failure ? 0 : whole.size()));

  const std::size_t read_size = 1 + (std::size_t{data[5]} << 8 | data[6]);
  std::string buffer(read_size, '\0');
  for (int i = 0; i < 4; ++i) {
    // Three positions from the input, then the end of the third read again.
    const std::uint64_t at = i < 3 ? (std::uint64_t{data[1 + i]} << 8 | data[4]) * 7 : whole.size();
    Result<std::size_t> n = coded.pread(at, std::span<char>(buffer.data(), buffer.size()));
    if (!n.ok()) {
      TESSMAR_FUZZ_CHECK(failure.has_value());
      TESSMAR_FUZZ_CHECK(n.error().display() == failure->display());
      continue;
    }
    const std::string_view want =
        at >= whole.size() ? std::string_view() : std::string_view(whole).substr(at, read_size);
    TESSMAR_FUZZ_CHECK(std::string_view(buffer.data(), *n) == want.substr(0, *n));
    if (!failure) TESSMAR_FUZZ_CHECK(*n == want.size());
  }
  return 0;
}
