#include "text/arrow/stream.h"

#include <algorithm>
#include <limits>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "regex/matcher.h"
#include "text/arrow/records.h"
#include "text/arrow/source.h"

namespace tessmar::text::records {

TextLineStream open_text_lines(std::unique_ptr<iobase::ByteReader> text, std::shared_ptr<const TextOptions> options,
                               std::optional<LineSource> source, std::optional<std::int64_t> source_mtime) {
  std::unique_ptr<regex::ForwardAutomaton> automaton;
  const bool rowheader = options->rowheader && options->rowheader->compiled;
  if (rowheader && options->max_record_byte_size) {
    automaton = std::make_unique<regex::ForwardAutomaton>(options->rowheader->compiled->regex.automaton());
  }
  PhysicalLineReader reader(std::move(text), options, std::move(automaton), true, rowheader);
  std::shared_ptr<const Uri> named = source ? source->identifier : nullptr;
  TextLineStream stream{RecordFramer(std::move(reader), std::move(named)), options, std::move(source), source_mtime};
  return stream;
}

Result<std::optional<TextLine>> frame_records(TextLineStream& stream) {
  Result<std::optional<FramedRecord>> next = stream.framer.next();
  if (!next.ok()) return next.error();
  if (!*next) return std::optional<TextLine>();
  FramedRecord& record = **next;
  Result<TextLine> line = TextLine::from_body(record.index, std::move(record.body), stream.line_options);
  if (!line.ok()) return line.error();
  std::vector<std::optional<TextRange>> captures;
  std::uint64_t header_end = 0;
  // A record that was UTF-8 as read keeps its header's captures as they are:
  // each lies inside its text on character boundaries.
  const bool within_body = record.captures && line->decoded_byte_size() == 0;
  if (within_body) {
    captures = std::move(*record.captures);
    header_end = record.header_length;
  } else if (!stream.line_options->rowheader || !stream.line_options->rowheader->compiled) {
    // No row header: nothing to resolve, the captures are an empty list.
  } else {
    captures = line->captures();
    header_end = line->header_end();
  }
  if (Status applied = line->apply_captures(std::move(captures), header_end, within_body); !applied.ok()) {
    return applied.error();
  }
  line->set_source(stream.source);
  line->set_source_mtime(stream.source_mtime);
  line->set_dropped_byte_size(record.dropped_byte_size);
  return std::optional<TextLine>(std::move(*line));
}

std::shared_ptr<const TextOptions> counting_options(const TextOptions& options) {
  auto counting = std::make_shared<TextOptions>(options);
  counting->start_rownum.reset();
  counting->parse_mtime = false;
  // Repeats are told by their retained bodies; otherwise none is kept.
  if (!options.skip_repeats) counting->max_record_byte_size = 0;
  return counting;
}

namespace {

// Without a row header, strip patterns or repeats to skip, every non-empty
// physical line is one record (a row header may take a whole line, which is
// then none): under the default terminators (LF, CRLF, a lone CR) or a
// one-byte one, the records are the maximal runs of bytes that are no
// terminator byte. Counted over blocks with no per-line work.
bool counts_runs(const TextOptions& options) {
  const bool strips = (options.lstrip && !options.lstrip->empty()) || (options.rstrip && !options.rstrip->empty());
  return !options.rowheader && !strips && !options.skip_repeats && (!options.linesep || (*options.linesep)->size() == 1);
}

// The terminator bytes among 64, one bit each (bit i for byte i).
std::uint64_t terminator_bits(const unsigned char* bytes, unsigned char a, unsigned char c) {
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi8(static_cast<char>(a));
  const __m128i wc = _mm_set1_epi8(static_cast<char>(c));
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, wa), _mm_cmpeq_epi8(v, wc));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>((bytes[i] == a) | (bytes[i] == c)) << i;
  return bits;
#endif
}

// A run starts at a byte that is no terminator after one that is (or at
// the start of the text); `ended` says whether the byte before `bytes` was a
// terminator, and answers it for the last byte. Sixty-four bytes at a time:
// with T the terminator bits, the starts are ~T & (T << 1 | ended).
std::uint64_t run_starts(const unsigned char* bytes, std::size_t n, unsigned char a, unsigned char c, bool& ended) {
  std::uint64_t starts = 0;
  std::uint64_t carry = ended ? 1 : 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t t = terminator_bits(bytes + i, a, c);
    starts += static_cast<std::uint64_t>(__builtin_popcountll(~t & ((t << 1) | carry)));
    carry = t >> 63;
  }
  for (; i < n; ++i) {
    const std::uint64_t t = (bytes[i] == a) | (bytes[i] == c);
    starts += (t ^ 1) & carry;
    carry = t;
  }
  ended = carry != 0;
  return starts;
}

Result<std::uint64_t> count_runs(iobase::ByteReader& text, const TextOptions& options) {
  // The default terminators end a line at every CR and LF byte; one byte of
  // its own otherwise (named twice).
  const unsigned char a = options.linesep ? static_cast<unsigned char>((**options.linesep)[0]) : '\n';
  const unsigned char c = options.linesep ? a : '\r';
  // As large as the decoded source's own buffer: reads then land here
  // without a copy through it.
  std::vector<char> block(DecodedTextSource::kRawBufferBytes);
  std::uint64_t count = 0;
  bool ended = true;
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, text.read(std::span<char>(block.data(), block.size())));
    if (n == 0) return count;
    count += run_starts(reinterpret_cast<const unsigned char*>(block.data()), n, a, c, ended);
  }
}

}  // namespace

Result<std::uint64_t> count_framed_rows(std::unique_ptr<iobase::ByteReader> raw, std::vector<MimeType> codings,
                                        Charset charset, const TextOptions& options,
                                        std::shared_ptr<const Uri> source) {
  const bool rowheader = options.rowheader && options.rowheader->compiled;
  if (options.framing && !rowheader) {
    return Error(err::InvalidRecord{"$.rowheader", "logical-record framing requires a rowheader expression"});
  }
  if (options.max_record_byte_size == 0 && !rowheader) {
    return Error(err::InvalidRecord{"$.max_record_byte_size",
                                    "expected a retained record limit that keeps a body, got 0 with no rowheader to "
                                    "retain"});
  }
  if (counts_runs(options)) {
    DecodedTextSource text(std::move(raw), std::move(codings), charset);
    return count_runs(text, options);
  }
  std::shared_ptr<const TextOptions> counting = counting_options(options);
  RecordFramer framer = compile_rowheader(
      std::make_unique<DecodedTextSource>(std::move(raw), std::move(codings), charset), std::move(source),
      std::move(counting));
  std::uint64_t count = 0;
  for (;;) {
    Result<std::optional<FramedRecord>> record = framer.next();
    if (!record.ok()) return record.error();
    if (!*record) return count;
    if (count == std::numeric_limits<std::uint64_t>::max()) {
      return Error(err::InvalidRecord{"$", "logical row count exceeds u64::MAX"});
    }
    ++count;
  }
}

}  // namespace tessmar::text::records
