#include "fix/codec/tokens.h"

namespace tessmar::fix::codec {
namespace {

// Tokens of one line as ranges of its page; spans always lie inside the
// line, so taking a range cannot fail.
class TokenRanges final : public mime_type::line::TokenSink {
 public:
  TokenRanges(const text::TextRange& line, CapturedEntries& out) : line_(line), out_(out) {}
  void token(const mime_type::line::TokenSpan& span) override {
    out_.push_back(CapturedEntry{range(span.key_start, span.key_end), range(span.value_start, span.value_end),
                                 span.marked});
  }

 private:
  text::TextRange range(std::size_t start, std::size_t end) const {
    Result<text::TextRange> part = line_.subrange(start, end);
    return part.ok() ? std::move(*part) : text::TextRange();
  }
  const text::TextRange& line_;
  CapturedEntries& out_;
};

}  // namespace

LineCut split_pairs(const text::TextRange& line) {
  LineCut cut;
  const std::string_view bytes = line.bytes();
  cut.tokens.reserve(mime_type::line::count_equals(bytes));
  TokenRanges sink(line, cut.tokens);
  const mime_type::line::CutFacts facts = mime_type::line::cut_tokens(bytes, sink);
  cut.frame = facts.frame;
  cut.separated = facts.separated;
  return cut;
}

}  // namespace tessmar::fix::codec
