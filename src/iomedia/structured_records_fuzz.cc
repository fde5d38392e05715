// Structured text documents under outside bytes: the first byte picks the
// format (JSON, JSON Lines, YAML, TOML), the rest is the document. Reading
// it as a record run answers the same run twice or refuses it twice, and
// never changes the handle's bytes.
#include <arrow/record_batch.h>

#include "field/field.h"
#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"

using namespace tessmar;

namespace {

// The root and every row, as the reader answers them.
std::optional<std::pair<std::string, std::vector<std::string>>> read_rows(const holder::Buffer& buffer) {
  Result<SerieReader> reader = buffer.read_arrow(nullptr);
  if (!reader.ok()) return std::nullopt;
  std::pair<std::string, std::vector<std::string>> out;
  out.first = reader->root()->dtype().debug();
  for (;;) {
    RecordResult<std::optional<Serie>> next = reader->next();
    if (!next.ok()) return std::nullopt;
    if (!next->has_value()) return out;
    for (std::uint64_t i = 0; i < (*next)->len(); ++i) {
      Result<Scalar> row = (*next)->get(i);
      TESSMAR_FUZZ_CHECK(row.ok());
      out.second.push_back(row->debug());
    }
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(structured_records) {
  if (size == 0) return 0;
  constexpr const char* kTypes[] = {"application/json", "application/x-ndjson", "application/yaml", "application/toml"};
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  holder::Buffer buffer(bytes, MediaType::parse(kTypes[data[0] % 4]).value());
  const auto first = read_rows(buffer);
  const auto second = read_rows(buffer);
  TESSMAR_FUZZ_CHECK(first.has_value() == second.has_value());
  if (first) TESSMAR_FUZZ_CHECK(*first == *second);
  TESSMAR_FUZZ_CHECK(buffer.bytes() == bytes);
  return 0;
}
