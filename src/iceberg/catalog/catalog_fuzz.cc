// The warehouse catalog under outside bytes. The first byte picks the
// reader: a dotted name splits into segments that join back to it and keep
// every rule, or is refused with the catalog's codec error; a property
// document reads into pairs that write and read back equal; a write target's
// JSON reads into a target whose text reads back to the same target and text.
#include <string>
#include <string_view>

#include "expression/target_json.h"
#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "iceberg/catalog/catalog.h"
#include "iceberg/catalog/properties.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(iceberg_catalog) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto segments = iceberg::catalog::split_name(input);
      if (!segments.ok()) {
        TESSMAR_FUZZ_CHECK(segments.error().display().starts_with("invalid iceberg data at byte 0: expected "));
        return 0;
      }
      std::string joined;
      for (const std::string_view segment : *segments) {
        TESSMAR_FUZZ_CHECK(!segment.empty() && segment != "metadata");
        TESSMAR_FUZZ_CHECK(segment.find_first_of("/=") == std::string_view::npos);
        for (const char c : segment) TESSMAR_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        if (!joined.empty()) joined += '.';
        joined += segment;
      }
      TESSMAR_FUZZ_CHECK(joined == input);
      return 0;
    }
    case 1: {
      holder::Buffer document;
      TESSMAR_FUZZ_CHECK(document.write_bytes(input).ok());
      auto read = iceberg::catalog::read_properties_document(document);
      if (!read.ok()) return 0;
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& [key, value] : read->entries()) pairs.emplace_back(key, value);
      holder::Buffer written;
      TESSMAR_FUZZ_CHECK(iceberg::catalog::write_properties(written, pairs).ok());
      auto again = iceberg::catalog::read_properties_document(written);
      TESSMAR_FUZZ_CHECK(again.ok() && again->entries() == read->entries());
      return 0;
    }
    default: {
      auto target = expression::target_from_json(input);
      if (!target.ok()) return 0;
      const std::string text = expression::target_into_json(*target);
      auto back = expression::target_from_json(text);
      TESSMAR_FUZZ_CHECK(back.ok() && *back == *target);
      TESSMAR_FUZZ_CHECK(expression::target_into_json(*back) == text);
      return 0;
    }
  }
}
