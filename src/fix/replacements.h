// FIX replacement plans (`FIX:replacements` documents) and the tag record of
// a field.
#pragma once

#include <optional>
#include <string_view>

#include "error/error.h"
#include "fix/document.h"

namespace tessmar {
class Field;
}

namespace tessmar::fix {
struct FixTagRecord;
}

namespace tessmar::fix::replacements {

/// One entry of a FIX:replacements document: its plan and optional doc, both
/// kept as written.
struct ReplacementEntry {
  std::string_view plan;
  std::optional<std::string_view> doc;
};

/// The next entry of a FIX:replacements document, none at the end.
Result<std::optional<ReplacementEntry>> next_entry(document::ReaderState& state);

/// The tag record of a field: its `FIX:tag` and `FIX:counter` (a malformed
/// one is the invalid-value error of its key) and whether it has replacements
/// (a readable first entry, or a tag with a built-in table).
Result<FixTagRecord> field_replacement_facts(const tessmar::Field& field);

/// Whether a tag carries one of the built-in replacement tables.
bool has_builtin_replacements(std::int64_t tag);

}  // namespace tessmar::fix::replacements
