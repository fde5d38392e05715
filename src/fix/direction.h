// FIX direction records: a code and the ordered patterns that select it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessmar::fix::direction {

/// One direction record.
struct DirectionRecord {
  std::string code;
  std::vector<std::string> patterns;
  friend bool operator==(const DirectionRecord&, const DirectionRecord&) = default;
};

/// The record of a code and the raw text of its patterns array (quoted items
/// separated by commas). Never fails: reading stops at malformed trailing
/// text, and an item that does not decode as a JSON string is kept as read.
DirectionRecord direction_record(std::string_view code, std::string_view patterns);

}  // namespace tessmar::fix::direction
