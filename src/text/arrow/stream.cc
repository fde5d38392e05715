#include "text/arrow/stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coding/content_coding.h"
#include "iobase/io_handle.h"
#include "parallel/cpu_tasks.h"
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
  std::shared_ptr<const LineSource> shared = source ? std::make_shared<const LineSource>(std::move(*source)) : nullptr;
  TextLineStream stream{RecordFramer(std::move(reader), std::move(named)),
                        std::make_shared<const LineContext>(LineContext{options, std::move(shared)}), source_mtime};
  return stream;
}

namespace {

// Puts a framed record's row header on the line built from its body.
Status settle_line(const TextLineStream& stream, FramedRecord& record, TextLine& line) {
  // A record that was UTF-8 as read keeps its header's captures as they are:
  // each lies inside its text on character boundaries.
  const bool within_body = record.captures && line.decoded_byte_size() == 0;
  if (within_body && record.captures->spanned) {
    // The body is the record's range as read: the spans lie in its page.
    TM_TRY(line.apply_captures(record.captures->spans, record.header_length));
  } else {
    std::vector<std::optional<TextRange>> captures;
    std::uint64_t header_end = 0;
    // Without a row header the captures are an empty list.
    if (within_body) {
      if (record.captures->ranges) captures = std::move(*record.captures->ranges);
      header_end = record.header_length;
    } else if (stream.lines->options->rowheader && stream.lines->options->rowheader->compiled) {
      captures = line.captures();
      header_end = line.header_end();
    }
    // An empty list has nothing to repair: a read without a row header
    // states it as it is.
    const bool as_read = within_body || captures.empty();
    TM_TRY(line.apply_captures(std::move(captures), header_end, as_read));
  }
  line.set_source_mtime(stream.source_mtime);
  line.set_dropped_byte_size(record.dropped_byte_size);
  return ok_status();
}

// A framed record's line built at the end of `out`; nothing added when it fails.
Status append_record(TextLineStream& stream, FramedRecord& record, std::vector<TextLine>& out) {
  TM_TRY(TextLine::from_body_into(out, record.index, std::move(record.body), stream.lines));
  if (Status settled = settle_line(stream, record, out.back()); !settled.ok()) {
    out.pop_back();
    return settled;
  }
  return ok_status();
}

}  // namespace

Result<std::optional<TextLine>> frame_records(TextLineStream& stream) {
  Result<std::optional<FramedRecord>> next = stream.framer.next();
  if (!next.ok()) return next.error();
  if (!*next) return std::optional<TextLine>();
  FramedRecord& record = **next;
  Result<TextLine> line = TextLine::from_body(record.index, std::move(record.body), stream.lines);
  if (!line.ok()) return line.error();
  TM_TRY(settle_line(stream, record, *line));
  return std::optional<TextLine>(std::move(*line));
}

Result<bool> frame_record_into(TextLineStream& stream, std::vector<TextLine>& out) {
  Result<std::optional<FramedRecord>> next = stream.framer.next();
  if (!next.ok()) return next.error();
  if (!*next) return false;
  TM_TRY(append_record(stream, **next, out));
  return true;
}

Result<bool> frame_records_into(TextLineStream& stream, std::vector<TextLine>& out, std::size_t max_lines,
                                std::uint64_t max_bytes) {
  // Lines lying whole in the reader's window are taken a run at a time;
  // the rest one by one.
  std::uint64_t bytes = 0;
  const bool runs = stream.framer.takes_window_lines();
  std::array<WindowLine, 64> run;
  while (out.size() < max_lines && bytes < max_bytes) {
    const std::size_t want = std::min(run.size(), max_lines - out.size());
    const std::size_t got =
        runs ? stream.framer.window_lines(std::span<WindowLine>(run.data(), want), max_bytes - bytes) : 0;
    if (got == 0) {
      TM_ASSIGN_OR_RETURN(const bool framed, frame_record_into(stream, out));
      if (!framed) return false;
      bytes += out.back().body().size();
      continue;
    }
    const TextPageRef& page = stream.framer.window_page();
    for (std::size_t i = 0; i < got; ++i) {
      const WindowLine& line = run[i];
      TM_ASSIGN_OR_RETURN(TextRange body, TextRange::in_page(page, line.start, line.end));
      if (TextLine::spanned_into(out, line.index, std::move(body), line.header_length, line.captures,
                                 stream.lines, stream.source_mtime)) {
        bytes += out.back().body().size();
        continue;
      }
      // A line to repair into UTF-8 takes its captures from its repaired text.
      FramedRecord record;
      record.header_length = line.header_length;
      record.captures.emplace();
      record.captures->spans = line.captures;
      record.captures->spanned = true;
      record.index = line.index;
      TM_ASSIGN_OR_RETURN(record.body, TextRange::in_page(page, line.start, line.end));
      TM_TRY(append_record(stream, record, out));
      bytes += out.back().body().size();
    }
  }
  return true;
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

// Terminator bytes of the run count: the default terminators end a line at
// every CR and LF byte; one byte of its own otherwise (named twice).
std::pair<unsigned char, unsigned char> run_terminators(const TextOptions& options) {
  const unsigned char a = options.linesep ? static_cast<unsigned char>((**options.linesep)[0]) : '\n';
  return {a, options.linesep ? a : static_cast<unsigned char>('\r')};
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
#if defined(__SSE2__)
  // The same rule a byte lane at a time, with no bit count (a call into the
  // runtime on a baseline target): each lane's terminator mask shifted one
  // lane up with the previous block's last lane, and the starts added up in
  // byte counters emptied before 255 blocks can wrap them.
  {
    const __m128i wa = _mm_set1_epi8(static_cast<char>(a));
    const __m128i wc = _mm_set1_epi8(static_cast<char>(c));
    const __m128i zero = _mm_setzero_si128();
    __m128i previous = carry ? _mm_set1_epi8(-1) : zero;
    __m128i total = zero;
    while (i + 16 <= n) {
      const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
      __m128i lanes = zero;
      for (std::size_t b = 0; b < blocks; ++b, i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i t = _mm_or_si128(_mm_cmpeq_epi8(v, wa), _mm_cmpeq_epi8(v, wc));
        const __m128i before = _mm_or_si128(_mm_slli_si128(t, 1), _mm_srli_si128(previous, 15));
        lanes = _mm_sub_epi8(lanes, _mm_andnot_si128(t, before));
        previous = t;
      }
      total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
    }
    starts += static_cast<std::uint64_t>(_mm_cvtsi128_si64(total)) +
              static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    carry = static_cast<std::uint64_t>(_mm_movemask_epi8(previous) >> 15) & 1;
  }
#endif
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
  const auto [a, c] = run_terminators(options);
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

// The run starts of one window [begin, end) of `handle`. A run start is a
// property of a byte and the one before it alone, so the windows' counts add
// up to the whole text's with no join beyond that one byte: a CR LF pair
// across an edge starts nothing on either side, as in one pass.
Result<std::uint64_t> window_runs(const iobase::IOHandle& handle, std::uint64_t begin, std::uint64_t end,
                                  unsigned char a, unsigned char c, std::vector<char>& block) {
  bool ended = true;
  std::uint64_t at = begin;
  if (begin > 0) {
    char before = 0;
    TM_ASSIGN_OR_RETURN(const std::size_t got, handle.pread(begin - 1, std::span<char>(&before, 1)));
    if (got == 0) return std::uint64_t{0};
    const auto byte = static_cast<unsigned char>(before);
    ended = byte == a || byte == c;
  }
  std::uint64_t count = 0;
  while (at < end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    TM_ASSIGN_OR_RETURN(const std::size_t n, handle.pread(at, std::span<char>(block.data(), want)));
    if (n == 0) break;
    count += run_starts(reinterpret_cast<const unsigned char*>(block.data()), n, a, c, ended);
    at += n;
  }
  return count;
}

// With a row header but no strip patterns or repeats to skip, under the
// terminators `counts_runs` reads: the records are counted from each line's
// length and where its header ends, as the framer frames them (a record
// counts when it holds a byte past its header), with no line kept. The
// header is searched as the line reader searches it under a retained limit:
// the automaton steps the line until it dies, the expression's own search
// answers where the automaton gave up, and a line stays held only while it
// is searched.
bool counts_headers(const TextOptions& options) {
  const bool strips = (options.lstrip && !options.lstrip->empty()) || (options.rstrip && !options.rstrip->empty());
  return options.rowheader && options.rowheader->compiled && !strips && !options.skip_repeats &&
         (!options.linesep || (*options.linesep)->size() == 1);
}

class HeaderCounter {
 public:
  HeaderCounter(const TextOptions& options, const Uri* source)
      : options_(options),
        source_(source),
        regex_(options.rowheader->compiled->regex),
        automaton_(regex_.automaton()),
        state_(automaton_.start()) {}

  // The bytes of one line, in pieces.
  Status piece(std::string_view bytes) {
    const std::uint64_t before = size_;
    size_ += bytes.size();
    if (!searching_) return ok_status();
    if (!automaton_.is_quit(state_)) {
      std::size_t stepped = 0;
      std::optional<std::size_t> last;
      state_ = automaton_.run(state_, bytes, stepped, last);
      if (last) end_ = before + *last;
      if (automaton_.is_dead(state_)) {
        searching_ = false;
        held_.clear();
        return ok_status();
      }
    }
    held_.append(bytes);
    // The retained bytes reach the reader's limit only while a line is searched.
    if (held_.size() >= PhysicalLineReader::retained_limit()) return retained_too_long(held_.size());
    return ok_status();
  }

  // The end of the line: a search still alive (or given up) is answered by
  // the expression's own search of the whole line, as the reader does.
  Status end_line() {
    std::optional<std::uint64_t> header = end_;
    if (searching_) {
      header.reset();
      if (const std::optional<regex::Span> found = regex_.find_at(held_, 0)) header = found->end;
    }
    TM_TRY(frame(header));
    ++index_;
    size_ = 0;
    end_.reset();
    held_.clear();
    searching_ = true;
    state_ = automaton_.start();
    return ok_status();
  }

  std::uint64_t finish() {
    if (pending_) close_record();
    return count_;
  }

 private:
  void close_record() {
    if (total_ > header_length_) ++count_;
    pending_ = false;
  }

  Status frame(std::optional<std::uint64_t> header) {
    const std::uint64_t length = header ? std::min(*header, size_) : 0;
    if (!options_.framing) {
      if (size_ > length) ++count_;
      return ok_status();
    }
    if (header) {
      if (pending_) close_record();
      pending_ = true;
      total_ = size_;
      header_length_ = length;
      return ok_status();
    }
    if (pending_) {
      total_ += size_ + 1;
      return ok_status();
    }
    switch (options_.leading_fragment) {
      case LeadingFragment::Keep:
        pending_ = true;
        total_ = size_;
        header_length_ = 0;
        break;
      case LeadingFragment::Drop: break;
      case LeadingFragment::Error:
        return line_context(index_, source_, "body", "expected the leading physical line to match rowheader");
    }
    return ok_status();
  }

  const TextOptions& options_;
  const Uri* source_;
  const regex::ByteRegex& regex_;
  regex::ForwardAutomaton automaton_;
  regex::ForwardAutomaton::State state_;
  // The line so far, while it is searched.
  std::string held_;
  std::uint64_t size_ = 0;
  std::optional<std::uint64_t> end_;
  bool searching_ = true;
  std::uint64_t index_ = 0;
  bool pending_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t header_length_ = 0;
  std::uint64_t count_ = 0;
};

Result<std::uint64_t> count_headers(iobase::ByteReader& text, const TextOptions& options, const Uri* source) {
  const bool configured = options.linesep.has_value();
  const char a = configured ? (**options.linesep)[0] : '\n';
  HeaderCounter counter(options, source);
  std::vector<char> block(DecodedTextSource::kRawBufferBytes);
  // A CR ended the last block's line: a LF opening this one belongs to it.
  bool after_cr = false;
  bool open = false;
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, text.read(std::span<char>(block.data(), block.size())));
    if (n == 0) break;
    const char* at = block.data();
    const char* const end = at + n;
    if (after_cr && *at == '\n') ++at;
    after_cr = false;
    while (at < end) {
      const char* hit = static_cast<const char*>(std::memchr(at, a, static_cast<std::size_t>(end - at)));
      if (!configured) {
        const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>((hit ? hit : end) - at)));
        if (cr) hit = cr;
      }
      if (!hit) {
        TM_TRY(counter.piece(std::string_view(at, static_cast<std::size_t>(end - at))));
        open = true;
        break;
      }
      TM_TRY(counter.piece(std::string_view(at, static_cast<std::size_t>(hit - at))));
      TM_TRY(counter.end_line());
      open = false;
      at = hit + 1;
      if (!configured && *hit == '\r') {
        if (at == end) {
          after_cr = true;
        } else if (*at == '\n') {
          ++at;
        }
      }
    }
  }
  if (open) TM_TRY(counter.end_line());
  return counter.finish();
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
  if (counts_headers(options)) {
    DecodedTextSource text(std::move(raw), std::move(codings), charset);
    return count_headers(text, options, source.get());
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

Result<std::optional<std::uint64_t>> count_stored_runs(const iobase::IOHandle& handle,
                                                       std::span<const MimeType> codings, Charset charset,
                                                       const TextOptions& options, std::uint64_t window_bytes) {
  // Framing and a limit of 0 are refused by the general count.
  if (!counts_runs(options) || options.framing || options.max_record_byte_size == std::uint64_t{0}) {
    return std::optional<std::uint64_t>();
  }
  // Only bytes read as they are stored: a decoder would move the terminators.
  if (charset.code() != Charset::Utf8 && charset.code() != Charset::UsAscii) return std::optional<std::uint64_t>();
  for (const MimeType& coding : codings) {
    if (content_coding_from_media_type(coding) != ContentCoding::Identity) return std::optional<std::uint64_t>();
  }
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, handle.try_size());
  // As the read refuses them: no empty text is refused for its codings.
  if (size > 0) {
    for (const MimeType& coding : codings) TM_TRY(require_undone_coding(coding));
  }
  const std::uint64_t window = std::max<std::uint64_t>(window_bytes, 1);
  const std::uint64_t windows = size / window + (size % window != 0);
  // Copies of the bindings: a lambda captures variables, not bindings, in every compiler.
  const auto [first, second] = run_terminators(options);
  const auto a = first;
  const auto c = second;
  std::vector<std::uint64_t> counts(windows, 0);
  std::vector<std::optional<Error>> errors(windows);
  parallel::run_cpu_tasks(static_cast<std::size_t>(windows), [&](std::size_t k) {
    // Small enough to stay in a core's own cache between the read and the count.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(window, std::uint64_t{1} << 18)));
    const std::uint64_t begin = k * window;
    Result<std::uint64_t> runs = window_runs(handle, begin, std::min(size, begin + window), a, c, block);
    if (runs.ok()) {
      counts[k] = *runs;
    } else {
      errors[k] = runs.error();
    }
  });
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    if (errors[k]) return *errors[k];
    count += counts[k];
  }
  return std::optional<std::uint64_t>(count);
}

}  // namespace tessmar::text::records
