// The built-in names of the standard FIX components holding a repeating group.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tessmar::fix::component {

/// One component: its key (the name in ASCII lower case), the group's folded
/// and display names and the entry Struct's folded and display names.
struct BuiltinGroupRow {
  std::string_view key;
  std::string_view group_folded;
  std::string_view group_display;
  std::string_view entry_folded;
  std::string_view entry_display;
};

inline constexpr std::size_t kBuiltinGroupRows = 580;
/// The shortest and longest keys.
inline constexpr std::size_t kBuiltinKeyMin = 6;
inline constexpr std::size_t kBuiltinKeyMax = 65;

/// The rows, sorted by key length, then by key bytes.
extern const std::array<BuiltinGroupRow, kBuiltinGroupRows> kBuiltinGroupTable;

}  // namespace tessmar::fix::component
