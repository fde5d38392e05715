// FIX replacement plans (`FIX:replacements` documents) and the tag record of
// a field.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fix/document.h"

namespace tessmar {
class Field;
}
namespace tessmar::expression {
class Plan;
}

namespace tessmar::fix {
struct FixTagRecord;
}

namespace tessmar::fix::replacements {

using expression::Plan;

/// One entry of a FIX:replacements document: its plan and optional doc, both
/// kept as written.
struct ReplacementEntry {
  std::string_view plan;
  std::optional<std::string_view> doc;
};

/// The next entry of a FIX:replacements document, none at the end.
Result<std::optional<ReplacementEntry>> next_entry(document::ReaderState& state);

/// One compiled rule: its plan (parsed, every term checked) and its doc.
struct ReplacementRule {
  std::shared_ptr<const Plan> plan;
  std::optional<std::string> doc;
};

/// The rules of a field, one slot per document entry in order; a slot is
/// null when its entry's plan did not compile.
using CompiledRules = std::vector<std::shared_ptr<const ReplacementRule>>;

/// The plan of an entry: its raw text decoded, parsed as one statement and
/// every term checked; a refusal is the parse error of "fix replacements".
/// The doc is not read.
Result<Plan> compile_entry(const ReplacementEntry& entry);

/// The compiled rules of a field's FIX:replacements, read leniently: an entry
/// that does not compile leaves its slot empty, a fault of the document ends
/// the list where it stands, and no error reaches the caller.
CompiledRules field_replacements(const tessmar::Field& field);

/// The canonical document of the rules: "plan" holding each plan's canonical
/// text, then "doc" when the rule has one.
std::string write_replacements(std::span<const ReplacementRule> rules);

/// States a field's rules, replacing what it held; an empty list removes the
/// property. Each rule's terms must check and it must fill at least one named
/// column; the first that does not refuses the whole list.
Status set_replacements(tessmar::Field& field, std::span<const ReplacementRule> rules);

/// The tag record of a field: its `FIX:tag` and `FIX:counter` (a malformed
/// one is the invalid-value error of its key) and whether it has replacements
/// (a readable first entry, or a tag with a built-in table).
Result<FixTagRecord> field_replacement_facts(const tessmar::Field& field);

/// Whether a tag carries one of the built-in replacement tables.
bool has_builtin_replacements(std::int64_t tag);

}  // namespace tessmar::fix::replacements
