#include "valuestream/value_cursor.h"

namespace tessmar::valuestream {

Error ValueCursor::error_at(std::uint64_t position, std::string reason) {
  return Error(err::Codec{"value", position, std::move(reason)});
}

Result<std::string_view> ValueCursor::take(std::uint64_t count) {
  // Compared against what remains, so a huge announced count cannot wrap.
  if (count > remaining()) return error(std::to_string(count) + " bytes announced, fewer held");
  const std::string_view out = input_.substr(position_, count);
  position_ += count;
  return out;
}

}  // namespace tessmar::valuestream
