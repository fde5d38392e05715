// Outside bytes through the decoded source, the line reader and the framer
// under options the first bytes choose: records never break their own
// invariants, and reads of one byte and of everything give the same records.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "mime_type/mime_type.h"
#include "text/arrow/framing.h"
#include "text/arrow/source.h"
#include "text/arrow/stream.h"
#include "regex/matcher.h"
#include "text/options.h"

using namespace tessmar;
using namespace tessmar::text::records;

namespace {

struct FramingOutcome {
  std::vector<std::string> bodies;
  std::vector<std::uint64_t> indexes;
  std::optional<std::string> error;
  friend bool operator==(const FramingOutcome&, const FramingOutcome&) = default;
};

// Reads at most `piece` bytes at a time from what it owns.
class FramingPieceReader final : public iobase::ByteReader {
 public:
  FramingPieceReader(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  Result<std::size_t> read(std::span<char> dest) override {
    const std::size_t n = std::min({dest.size(), piece_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, dest.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

FramingOutcome frame_text(std::string_view data, const std::shared_ptr<const text::TextOptions>& options,
              const std::vector<MimeType>& codings, Charset charset, std::size_t piece) {
  auto source = std::make_unique<DecodedTextSource>(std::make_unique<FramingPieceReader>(std::string(data), piece), codings,
                                                    charset);
  std::unique_ptr<regex::ForwardAutomaton> automaton;
  if (options->rowheader && options->max_record_byte_size) automaton = std::make_unique<regex::ForwardAutomaton>(options->rowheader->compiled->regex.automaton());
  RecordFramer framer(PhysicalLineReader(std::move(source), options, std::move(automaton), true,
                                         static_cast<bool>(options->rowheader)));
  FramingOutcome outcome;
  for (;;) {
    Result<std::optional<FramedRecord>> record = framer.next();
    if (!record.ok()) {
      outcome.error = record.error().display();
      Result<std::optional<FramedRecord>> after = framer.next();
      TESSMAR_FUZZ_CHECK(after.ok() && !*after);
      return outcome;
    }
    if (!*record) return outcome;
    const FramedRecord& r = **record;
    TESSMAR_FUZZ_CHECK(r.header_length <= r.body.size());
    if (options->max_record_byte_size) {
      TESSMAR_FUZZ_CHECK(r.body.size() <= r.header_length + *options->max_record_byte_size);
    }
    TESSMAR_FUZZ_CHECK(!r.dropped_byte_size || *r.dropped_byte_size != 0);
    TESSMAR_FUZZ_CHECK(outcome.indexes.empty() || r.index > outcome.indexes.back());
    outcome.bodies.emplace_back(r.body.bytes());
    outcome.indexes.push_back(r.index);
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(text_framing) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t more = data[1];
  const std::string_view text = fuzz::as_text(data + 2, size - 2);
  auto options = std::make_shared<text::TextOptions>();
  if (mode & 1) {
    if (!text::set_rowheader(*options, "^(?P<n>[0-9]+) ").ok()) return 0;
  }
  options->framing = (mode & 2) != 0;
  options->leading_fragment = static_cast<text::LeadingFragment>((mode >> 2) % 3);
  if (mode & 16) options->max_record_byte_size = more & 7;
  switch ((mode >> 5) & 3) {
    case 1:
      options->linesep = std::make_shared<const std::string>(";");
      break;
    case 2:
      options->linesep = std::make_shared<const std::string>("\r\n|");
      break;
    default:
      break;
  }
  if (mode & 128) options->lstrip = *text::compile_strip_patterns(std::vector<std::string>{" +"}, "$.lstrip");
  std::vector<MimeType> codings;
  if (more & 8) codings.push_back(MimeType(KnownMime::Gzip));
  const Charset charset = (more & 16) ? Charset::Utf16Le : (more & 32) ? Charset::Windows1252 : Charset::Utf8;
  const FramingOutcome whole = frame_text(text, options, codings, charset, SIZE_MAX);
  const FramingOutcome bytewise = frame_text(text, options, codings, charset, 1 + (more >> 6));
  // A corrupt coding may fail after different records depending on how
  // much was read ahead; clean text gives the same records.
  TESSMAR_FUZZ_CHECK(whole.error.has_value() == bytewise.error.has_value());
  if (!whole.error) TESSMAR_FUZZ_CHECK(whole == bytewise);
  // A count keeps no bodies and takes shortcuts where framing is off; it
  // answers the records the stream yields.
  const bool refused = !options->rowheader && (options->framing || options->max_record_byte_size == 0);
  if (!whole.error && !refused) {
    Result<std::uint64_t> counted = count_framed_rows(
        std::make_unique<FramingPieceReader>(std::string(text), 1 + (more >> 6)), codings, charset, *options);
    TESSMAR_FUZZ_CHECK(counted.ok() && *counted == whole.bodies.size());
  }
  return 0;
}
