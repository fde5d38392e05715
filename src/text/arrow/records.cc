/*
 * Opens stored bytes as decoded text and feeds them to the line and record framers, either to
 * stream lines or to count rows. Both paths wrap the raw reader in a `DecodedTextSource`, so
 * framing works on decoded text. Counting first tries a windowed count on plain local files and
 * otherwise reads the handle once from the start.
 */
#include "text/arrow/records.h"

#include "iobase/io_handle.h"
#include "iobase/stream.h"
#include "media_type/media_type.h"
#include "regex/matcher.h"
#include "text/arrow/source.h"
#include "uri/uri.h"

namespace tessmar::text::records {

RecordFramer compile_rowheader(std::unique_ptr<DecodedTextSource> source, std::shared_ptr<const Uri> url,
                               std::shared_ptr<const TextOptions> options) {
  const bool rowheader = options->rowheader && options->rowheader->compiled;
  // A limit of 0 is still a limit: `counting_options` sets 0 unless repeats are skipped, so such a
  // count with a row header gets the automaton and has every line matched.
  const bool limited = options->max_record_byte_size.has_value();
  std::unique_ptr<regex::ForwardAutomaton> automaton;
  if (rowheader && limited) {
    automaton = std::make_unique<regex::ForwardAutomaton>(options->rowheader->compiled->regex.automaton());
  }
  // A repeat is judged by the body past the header, so its length is needed.
  const bool every_line = rowheader && (options->framing || limited || options->skip_repeats);
  // `options` is moved away here, so the flags and the automaton have to be worked out from it
  // beforehand.
  return RecordFramer(PhysicalLineReader(std::move(source), std::move(options), std::move(automaton), false, every_line),
                      std::move(url));
}

TextEncoding text_encoding(const MediaType& media_type) {
  const std::span<const MimeType> encodings = media_type.encodings();
  return TextEncoding{std::vector<MimeType>(encodings.begin(), encodings.end()),
                      media_type.charset().value_or(Charset::Utf8)};
}

TextLineStream open_text_records(std::unique_ptr<iobase::ByteReader> raw, std::shared_ptr<const TextOptions> options,
                                 TextEncoding encoding, std::optional<LineSource> source,
                                 std::optional<std::int64_t> source_mtime) {
  auto text = std::make_unique<DecodedTextSource>(std::move(raw), std::move(encoding.codings), encoding.charset);
  return open_text_lines(std::move(text), std::move(options), std::move(source), source_mtime);
}

Result<std::uint64_t> count_rows(const iobase::IOHandle& handle, const TextOptions& options) {
  constexpr std::uint64_t kBatch = 1048576;
  TextEncoding encoding = text_encoding(handle.media_type());
  const std::optional<Url> url = handle.url();
  // A local file takes reads side by side; a remote store, or a file system
  // of the caller's (its URLs have the "bound" authority), is read in one pass.
  if (url && url->uri().scheme().is(KnownScheme::File) && url->uri().authority().empty()) {
    // An empty result means the windowed count does not apply, and the single pass below takes
    // over; an error ends the count instead. The codings are only lent here because that pass
    // still needs them. When it applies, "a\n\nb" gives 2, since an empty line starts no run.
    TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> runs,
                        count_stored_runs(handle, encoding.codings, encoding.charset, options));
    if (runs) return *runs;
  }
  TM_ASSIGN_OR_RETURN(iobase::ByteStream stream, handle.pstream_bytes(0, kBatch));
  std::shared_ptr<const Uri> source;
  if (url) source = std::make_shared<const Uri>(url->uri());
  return count_framed_rows(std::make_unique<iobase::ByteStreamReader>(std::move(stream)), std::move(encoding.codings),
                           encoding.charset, options, std::move(source));
}

}  // namespace tessmar::text::records
