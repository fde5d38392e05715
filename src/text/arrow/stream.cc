#include "text/arrow/stream.h"

#include <limits>

#include "regex/matcher.h"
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
  if (record.captures && line->decoded_byte_size() == 0) {
    captures = std::move(*record.captures);
    header_end = record.header_length;
  } else {
    captures = line->captures();
    header_end = line->header_end();
  }
  if (Status applied = line->apply_captures(std::move(captures), header_end); !applied.ok()) return applied.error();
  line->set_source(stream.source);
  line->set_source_mtime(stream.source_mtime);
  line->set_dropped_byte_size(record.dropped_byte_size);
  return std::optional<TextLine>(std::move(*line));
}

Result<std::uint64_t> count_framed_rows(std::unique_ptr<iobase::ByteReader> raw, std::vector<MimeType> codings,
                                        Charset charset, const TextOptions& options) {
  const bool rowheader = options.rowheader && options.rowheader->compiled;
  if (options.framing && !rowheader) {
    return Error(err::InvalidRecord{"$.rowheader", "logical-record framing requires a rowheader expression"});
  }
  if (options.max_record_byte_size == 0 && !rowheader) {
    return Error(err::InvalidRecord{"$.max_record_byte_size",
                                    "expected a retained record limit that keeps a body, got 0 with no rowheader to "
                                    "retain"});
  }
  auto counting = std::make_shared<TextOptions>(options);
  counting->max_record_byte_size = 0;
  std::unique_ptr<regex::ForwardAutomaton> automaton;
  if (rowheader) {
    automaton = std::make_unique<regex::ForwardAutomaton>(options.rowheader->compiled->regex.automaton());
  }
  auto source = std::make_unique<DecodedTextSource>(std::move(raw), std::move(codings), charset);
  RecordFramer framer(PhysicalLineReader(std::move(source), counting, std::move(automaton), false, rowheader));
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
