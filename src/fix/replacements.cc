#include "fix/replacements.h"

#include <algorithm>
#include <array>

namespace tessmar::fix::replacements {
namespace {

// The tags whose replacement tables are built in, sorted for a binary search.
constexpr std::array<std::int32_t, 37> kBuiltinTags = {
    18,  20,  37,  40,  46,  47,  63,  71,  76,  92,  109, 111, 119, 120, 150, 166, 167, 198, 204,
    205, 210, 219, 226, 227, 239, 240, 310, 314, 370, 439, 440, 465, 540, 575, 609, 687, 852,
};
static_assert(std::is_sorted(kBuiltinTags.begin(), kBuiltinTags.end()));

}  // namespace

Result<std::optional<ReplacementEntry>> next_entry(document::ReaderState& state) {
  using document::ValueShape;
  static constexpr document::DeclaredMember kMembers[] = {
      {"plan", ValueShape::RawString, true},
      {"doc", ValueShape::RawString, false},
  };
  const StaticText target = document::kind_name(document::DocumentKind::Replacements);
  TM_ASSIGN_OR_RETURN(const bool entry, document::next_entry_start(state, target));
  if (!entry) return std::optional<ReplacementEntry>();
  std::array<std::optional<std::string_view>, 2> values;
  TM_TRY(document::read_entry(state, kMembers, values, target));
  return std::optional<ReplacementEntry>(ReplacementEntry{*values[0], values[1]});
}

bool has_builtin_replacements(std::int64_t tag) {
  return std::binary_search(kBuiltinTags.begin(), kBuiltinTags.end(), tag);
}

}  // namespace tessmar::fix::replacements
