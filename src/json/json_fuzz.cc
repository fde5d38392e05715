// The JSON readers under outside text: both wire readers accept the same texts
// with the same messages, and what `parse` accepts writes back to a text that
// reads to the same value; a document read as a value writes and reads back
// equal; sequences and JSON Lines streamed in small pieces answer what the
// whole text answers.
#include <string>
#include <variant>

#include "fuzz/fuzz.h"
#include "json/document.h"
#include "json/encode.h"
#include "json/json.h"
#include "json/stream.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(json) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = json::parse(text);
  const auto node = json::parse_document(text);
  TESSMAR_FUZZ_CHECK(value.index() == node.index());
  if (const auto* error = std::get_if<JsonError>(&value)) {
    TESSMAR_FUZZ_CHECK(error->display() == std::get<JsonError>(node).display());
    return 0;
  }
  std::string compact;
  json::write_compact(std::get<json::Value>(value), compact);
  const auto again = json::parse(compact);
  TESSMAR_FUZZ_CHECK(std::holds_alternative<json::Value>(again));
  std::string compact_again;
  json::write_compact(std::get<json::Value>(again), compact_again);
  TESSMAR_FUZZ_CHECK(compact == compact_again);
  return 0;
}

namespace {

// What a stream of items says up to its first error, against what the whole
// in-memory decode answers: the same values, then the same error.
bool agrees(const Result<std::vector<Scalar>>& whole, const std::vector<Result<Scalar>>& streamed) {
  std::size_t i = 0;
  for (; i < streamed.size() && streamed[i].ok(); ++i) {
    if (!whole.ok()) continue;
    if (i >= whole->size() || !(streamed[i].value() == (*whole)[i])) return false;
  }
  if (whole.ok()) return i == streamed.size() && i == whole->size();
  return i < streamed.size() && streamed[i].error().display() == whole.error().display();
}

template <class Reader>
std::vector<Result<Scalar>> drain(Reader& reader) {
  std::vector<Result<Scalar>> items;
  while (auto item = reader.next()) items.push_back(std::move(*item));
  return items;
}

// The document limit is lifted: where it meets a fault the stream and the
// whole decode word the answer differently, by design.
codec::DecodeLimits fuzz_limits() {
  codec::DecodeLimits limits;
  limits.max_documents = UINT64_MAX;
  return limits;
}

}  // namespace

TESSMAR_FUZZ_TARGET(json_document) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = json::decode_with_limits(text, {});
  if (!value.ok()) return 0;
  for (const codec::Indent indent : {codec::Indent{}, codec::Indent::of_spaces(3), codec::Indent::tab()}) {
    std::string written;
    if (!json::encode_to_vec(*value, written, indent).ok()) return 0;
    const auto again = json::decode_with_limits(written, {});
    TESSMAR_FUZZ_CHECK(again.ok());
    TESSMAR_FUZZ_CHECK(*again == *value);
  }
  return 0;
}

TESSMAR_FUZZ_TARGET(json_sequence) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto whole = json::decode_sequence_with_limits(text, fuzz_limits());
  json::JsonSequenceReader reader(std::make_unique<iobase::MemoryReader>(text, 7), fuzz_limits());
  TESSMAR_FUZZ_CHECK(agrees(whole, drain(reader)));
  return 0;
}

TESSMAR_FUZZ_TARGET(json_lines) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto whole = json::decode_lines_with_limits(text, fuzz_limits());
  json::JsonLinesReader reader(std::make_unique<iobase::MemoryReader>(text, 7), fuzz_limits());
  TESSMAR_FUZZ_CHECK(agrees(whole, drain(reader)));
  return 0;
}
