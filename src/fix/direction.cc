#include "fix/direction.h"

#include "fix/document.h"

namespace tessmar::fix::direction {

DirectionRecord direction_record(std::string_view code, std::string_view patterns) {
  DirectionRecord record{std::string(code), {}};
  record.patterns.reserve(4);
  std::size_t cursor = 0;
  while (std::optional<std::string_view> item = document::next_quoted_item(patterns, cursor)) {
    auto decoded = document::decode_string(*item, "fix directions", "patterns");
    record.patterns.push_back(decoded.ok() ? std::move(*decoded) : std::string(*item));
  }
  return record;
}

}  // namespace tessmar::fix::direction
