// Direction rules under outside bytes: records cut from the input that
// `set_directions` accepts are stored as a document that both readers read
// back to the same records, and the stored rules compile and match without
// failing; the input read as a stored document round-trips the same way.
#include "fix/direction.h"
#include "fix/directions.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(fix_directions) {
  // Records are separated by a line feed; a record's code and patterns by tabs.
  const std::string_view input = fuzz::as_text(data, size);
  std::vector<fix::direction::DirectionRecord> records;
  std::size_t at = 0;
  while (at < input.size() && records.size() < 8) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    fix::direction::DirectionRecord record;
    std::size_t field = 0;
    bool first = true;
    while (field <= line.size()) {
      std::size_t tab = line.find('\t', field);
      if (tab == std::string_view::npos) tab = line.size();
      const std::string_view part = line.substr(field, tab - field);
      if (first) {
        record.code = std::string(part);
        first = false;
      } else {
        record.patterns.emplace_back(part);
      }
      field = tab + 1;
    }
    records.push_back(std::move(record));
    at = end + 1;
  }
  tessmar::Field field(SmallString("MsgDirection"), DataType(DataTypeTag::Utf8String), true);
  if (!field.set_metadata_value("FIX:tag", "385").ok()) return 0;
  // The input as a stored document: what the strict reader accepts, written
  // back by the writer, reads to the same records; a refusal writes nothing.
  if (auto parsed = fix::directions::parse_directions(input); parsed.ok()) {
    tessmar::Field again = field;
    if (fix::directions::set_directions(again, *parsed).ok()) {
      const auto reread = fix::directions::read_directions(again);
      TESSMAR_FUZZ_CHECK(reread.ok() && *reread == *parsed);
    } else {
      TESSMAR_FUZZ_CHECK(again.metadata() == field.metadata());
    }
  }
  if (!fix::directions::set_directions(field, records).ok()) return 0;
  const std::optional<std::string_view> stored = field.metadata().get_by_key("FIX:directions");
  TESSMAR_FUZZ_CHECK(stored.has_value() == !records.empty());
  if (!stored) return 0;
  bool fault = false;
  const auto read = fix::direction::read_direction_records(*stored, [&](const Error&) { fault = true; });
  TESSMAR_FUZZ_CHECK(!fault && read == records);
  const auto strict = fix::directions::read_directions(field);
  TESSMAR_FUZZ_CHECK(strict.ok() && *strict == records);
  fix::FixRegistry registry = fix::FixRegistry::fresh();
  if (!fix::registry::insert(registry, std::move(field)).ok()) return 0;
  std::vector<std::string> warnings;
  const auto rules = fix::FixDirections::compile(registry, &warnings);
  TESSMAR_FUZZ_CHECK(rules->entries().size() <= records.size());
  if (const auto code = rules->direction_of(input)) TESSMAR_FUZZ_CHECK(rules->code_of_word(*code).has_value());
  return 0;
}
