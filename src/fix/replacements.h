// FIX replacement plans (`FIX:replacements` documents) and the tag record of
// a field.
#pragma once

#include <optional>
#include <string_view>

#include "error/error.h"
#include "fix/document.h"

namespace tessmar::fix::replacements {

/// One entry of a FIX:replacements document: its plan and optional doc, both
/// kept as written.
struct ReplacementEntry {
  std::string_view plan;
  std::optional<std::string_view> doc;
};

/// The next entry of a FIX:replacements document, none at the end.
Result<std::optional<ReplacementEntry>> next_entry(document::ReaderState& state);

/// Whether a tag carries one of the built-in replacement tables.
bool has_builtin_replacements(std::int64_t tag);

}  // namespace tessmar::fix::replacements
