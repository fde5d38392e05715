// The line cutter under outside bytes: token ranges lie in the line's page,
// in line order and disjoint, and cutting again answers the same tokens; the
// quick message-type scan, where it decides, answers what the line's full
// classification does.
#include "fix/codec/frames.h"
#include "fix/codec/tokens.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(fix_tokens) {
  if (const auto quick = fix::codec::quick_msgtype(fuzz::as_text(data, size))) {
    const auto full = mime_type::line::infer_msgtype(fuzz::as_text(data, size));
    TESSMAR_FUZZ_CHECK(full.has_value() && *full == *quick && full->data() == quick->data());
  }
  Result<text::TextRange> line = text::bytes::shared_line(fuzz::as_text(data, size));
  if (!line.ok()) return 0;
  const fix::codec::LineCut cut = fix::codec::split_pairs(*line);
  TESSMAR_FUZZ_CHECK(cut.tokens.size() <= mime_type::line::count_equals(line->bytes()));
  TESSMAR_FUZZ_CHECK(cut.tokens.empty() || cut.frame.has_value());
  if (cut.frame) TESSMAR_FUZZ_CHECK(cut.frame->offset < size);
  std::uint32_t end = 0;
  for (const fix::codec::LineToken& token : cut.tokens) {
    TESSMAR_FUZZ_CHECK(!token.key.empty() && token.key.page() == line->page());
    TESSMAR_FUZZ_CHECK(token.value.empty() || token.value.page() == line->page());
    TESSMAR_FUZZ_CHECK(token.key.start() >= end);
    TESSMAR_FUZZ_CHECK(token.key.end() < size && line->bytes()[token.key.end()] == '=');
    TESSMAR_FUZZ_CHECK(token.value.empty() || token.value.start() == token.key.end() + 1);
    end = token.value.empty() ? token.key.end() + 1 : token.value.end();
    TESSMAR_FUZZ_CHECK(end <= size);
  }
  const fix::codec::LineCut again = fix::codec::split_pairs(*line);
  TESSMAR_FUZZ_CHECK(again.tokens.size() == cut.tokens.size() && again.frame == cut.frame);
  for (std::size_t i = 0; i < cut.tokens.size(); ++i) {
    TESSMAR_FUZZ_CHECK(again.tokens[i].key.start() == cut.tokens[i].key.start());
    TESSMAR_FUZZ_CHECK(again.tokens[i].value.bytes() == cut.tokens[i].value.bytes());
    TESSMAR_FUZZ_CHECK(again.tokens[i].hash_mark == cut.tokens[i].hash_mark);
  }
  return 0;
}
