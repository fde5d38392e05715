#include "xxhash/digest_selection.h"

#include "metadata/metadata.h"

namespace tessmar::xxhash::arrow {

std::string DigestError::display() const {
  if (const std::string* text = message_text()) return *text;
  return core_error()->display();
}

DigestError metadata_error(std::string_view key, std::string_view holder, std::string_view message) {
  std::string reason = "holder ";
  reason += holder;
  reason += ": ";
  reason += message;
  return DigestError::core(metadata::invalid_value_error(key, std::move(reason)));
}

}  // namespace tessmar::xxhash::arrow
