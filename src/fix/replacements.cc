#include "fix/replacements.h"

#include <algorithm>
#include <array>

#include "field/field.h"
#include "fix/catalog.h"
#include "fix/field.h"
#include "fix/registry.h"
#include "metadata/metadata.h"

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

Result<FixTagRecord> field_replacement_facts(const tessmar::Field& field) {
  static const MetadataNamespace kFix(KnownScheme::Fix);
  constexpr std::string_view kTagExpected = "a FIX tag, a decimal integer from 1 to 2147483647";
  FixTagRecord record;
  for (const auto& [name, slot] : {std::pair{"tag", &record.tag}, std::pair{"counter", &record.counter}}) {
    const std::optional<std::string_view> text = field.metadata().get_property(kFix, name);
    if (!text) continue;
    const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
    if (!tag) return field::invalid_value_error(kFix, name, kTagExpected, *text);
    *slot = static_cast<std::uint32_t>(*tag);
  }
  if (const std::optional<std::string_view> plans = field.metadata().get_property(kFix, "replacements")) {
    // A first entry that does not read counts as none.
    document::ReaderState state{*plans};
    const Result<std::optional<ReplacementEntry>> first = next_entry(state);
    record.has_replacements = first.ok() && first->has_value();
  }
  record.has_replacements = record.has_replacements || (record.tag && has_builtin_replacements(*record.tag));
  return record;
}

bool has_builtin_replacements(std::int64_t tag) {
  return std::binary_search(kBuiltinTags.begin(), kBuiltinTags.end(), tag);
}

}  // namespace tessmar::fix::replacements
