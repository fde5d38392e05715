// Line sniffing under outside bytes: the stated message type is a range of
// the input, frame and markup starts lie in it, and the answer is stable.
#include "fuzz/fuzz.h"
#include "mime_type/line_class.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(fix_sniff) {
  const std::string_view line = fuzz::as_text(data, size);
  const mime_type::line::InferredText inferred = mime_type::line::infer_text(line);
  if (inferred.msgtype) {
    TESSMAR_FUZZ_CHECK(!inferred.msgtype->empty());
    TESSMAR_FUZZ_CHECK(inferred.msgtype->data() >= line.data());
    TESSMAR_FUZZ_CHECK(inferred.msgtype->data() + inferred.msgtype->size() <= line.data() + line.size());
  }
  TESSMAR_FUZZ_CHECK(mime_type::line::infer_msgtype(line) == inferred.msgtype);
  TESSMAR_FUZZ_CHECK(mime_type::infer_text(line) == inferred.type);
  if (const auto frame = mime_type::line::find_frame_start(line)) {
    TESSMAR_FUZZ_CHECK(frame->offset < line.size());
  } else {
    TESSMAR_FUZZ_CHECK(!inferred.type.is(KnownMime::Fix) && !inferred.type.is(KnownMime::Fixul));
  }
  if (const auto markup = mime_type::line::markup_start(line)) {
    TESSMAR_FUZZ_CHECK(markup->second < line.size() && line[markup->second] == '<');
  }
  return 0;
}
