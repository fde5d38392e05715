// The two metadata keys under which an Arrow field carries an extension identity.
#pragma once

#include <string_view>

namespace tessmar {

/// The metadata key of the extension name.
inline constexpr std::string_view kArrowExtensionNameKey = "ARROW:extension:name";
/// The metadata key of the extension's metadata text.
inline constexpr std::string_view kArrowExtensionMetadataKey = "ARROW:extension:metadata";

}  // namespace tessmar
