// Content normalisation: every stated field under its registry definition
// with its canonical value, duplicates merged, retired fields and values
// replaced by their latest form. An already normal row is detected cheaply
// and left untouched.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "fix/latest/entries.h"

namespace tessmar::fix {
class FixMsg;
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar::fix::latest {

/// What the canonical-shape check answers for a row.
struct PresentDefinitions {
  /// Every child is its own registry definition (name, type and metadata;
  /// nullability follows the value, as canonicalisation writes it), each
  /// once, and no occurrence states a field with rules.
  bool canonical = false;
  /// (definition, value) of the top-level non-null fields with rules of
  /// their own or a retired entry.
  std::vector<std::pair<const tessmar::Field*, const Scalar*>> ruled;
};

PresentDefinitions present_definitions(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                       std::span<const Scalar> values);

/// Rewrites each entry resolving to a registry definition to that
/// definition and its canonical value, merges duplicates of one definition,
/// works group occurrences under their group's name, then replaces retired
/// fields. Never fails.
Entries canonicalise_entries(const FixRegistry& registry, std::optional<std::string_view> msgtype, Entries entries,
                             std::optional<std::string_view> group, const FixMsg* message = nullptr);

/// Brings a message's content row to its normal form. On failure (a rebuilt
/// row that does not fold or names a member twice) the message keeps its
/// content whole.
Status normalise_content(FixMsg& message);

}  // namespace tessmar::fix::latest
