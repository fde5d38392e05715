/*
 * Answers a membership question over one metadata value by walking its comma-separated pieces in
 * place, without building a list of them.
 */
#include "fix/branches.h"

#include "metadata/metadata.h"
#include "string/loose.h"

namespace tessmar::fix::cfb {

bool has_branch(const FieldMetadata& metadata, std::string_view dialect) {
  const std::optional<std::string_view> listed = metadata.get_by_key("FIX:branches");
  if (!listed) return false;
  std::string_view rest = *listed;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty() && string::names_match_loosely(piece, dialect)) return true;
    // The last piece has no comma after it, so it is compared before the walk ends.
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace tessmar::fix::cfb
