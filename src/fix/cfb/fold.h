// Folding a ZIdudi dictionary into a FIX registry: every vocabulary field
// filed with its code set, every message grammar resolved against the
// registry and filed as a message definition. A fold builds a registry of
// its own; the doors that change a caller's registry merge it into a copy
// adopted only on success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/registry.h"
#include "fix/registry_merge.h"

namespace tessmar::iobase {
class IOBase;
}

namespace tessmar::fix::cfb {

/// A fold's answer: the registry built and the message roots filed, as the
/// file names them.
struct CfbFold {
  FixRegistry registry;
  std::vector<tessmar::Field> roots;
};

/// The dialect as it is stamped (ASCII capitals lowered), or the refusal of
/// an empty one or one holding a comma.
Result<std::string> normalize_dialect(std::string_view dialect);

/// The lowercase hexadecimal form of a message code's bytes.
std::string message_context(std::string_view code);

/// Reads the bytes as a ZIdudi dictionary and folds it into a fresh registry.
Result<CfbFold> fold_cfb_bytes(std::string_view bytes, std::optional<std::string_view> dialect);
/// The same over the whole-file read of a storage handle.
Result<CfbFold> fold_cfb_dictionary(const iobase::IOBase& file, std::optional<std::string_view> dialect);

/// The dialect a file stands for when none is given: its location's stem
/// when that begins with an ASCII letter.
std::optional<std::string> dialect_of_location(const iobase::IOBase& file);

/// Folds one file and merges it into the registry; unchanged on an error.
Result<registry::FoldCounts> add_cfb_file(FixRegistry& registry, const iobase::IOBase& file,
                                          std::optional<std::string_view> dialect);

/// The answer of a pattern fold: files folded, fields added and merged.
struct CfbFilesCounts {
  std::uint64_t files = 0;
  std::uint64_t added = 0;
  std::uint64_t merged = 0;
};

/// Folds every file the glob pattern selects below the location, in URL
/// order, into one copy adopted only when every file folded.
Result<CfbFilesCounts> add_cfb_files(FixRegistry& registry, const iobase::IOBase& location, std::string_view pattern,
                                     std::optional<std::string_view> dialect);

/// Puts back the code set remembered under a name before a change (none: it
/// did not exist), refreshing what depends on code sets when anything changed.
void restore_codeset(FixRegistry& registry, std::string_view name, const std::optional<codes::CodesetText>& previous);

// ---- resolution of grammars against a registry ----

/// One member resolved: a group's item and the group filed, an inline
/// component's members resolved, a scalar replaced by the stored field of its
/// identifier or tag when the data types agree.
Result<tessmar::Field> resolve_member(FixRegistry& registry, tessmar::Field member, std::string_view context);
/// The members of a Struct resolved in order; the first error ends the walk.
Result<std::vector<tessmar::Field>> resolve_members(FixRegistry& registry, std::span<const tessmar::Field> members,
                                                    std::string_view context);
/// Files a definition unless an equal one is stored; a different one under
/// the name moves it to the name followed by the context.
Result<tessmar::Field> register_in_context(FixRegistry& registry, DefinitionKind kind, tessmar::Field field,
                                           std::string_view context);

}  // namespace tessmar::fix::cfb
