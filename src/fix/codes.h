// FIX code sets: the codes of one enumerated field, stored as one canonical
// compact JSON document per set under the set's folded name.
#pragma once

#include <cstddef>
#include <map>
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

namespace tessmar::fix {

class FixRegistry;

/// One code of a set: a wire value and a name (both required), an optional
/// group, ordered aliases and an optional description.
struct FixCode {
  std::string value;
  std::string name;
  std::optional<std::string> group;
  std::vector<std::string> aliases;
  std::optional<std::string> doc;
  friend bool operator==(const FixCode&, const FixCode&) = default;
};

namespace codes {

/// A stored document: immutable and shared, so a reader keeps it valid after
/// its set is replaced or removed.
using CodesetText = std::shared_ptr<const std::string>;

/// The code sets of a dictionary: folded set name to document, in byte order.
using CodesetTable = std::map<std::string, CodesetText, std::less<>>;

/// The key of the intrinsic MsgCat set.
inline constexpr std::string_view kMsgcatKey = "msgcatcodeset";

/// One entry of a code-set document, its texts borrowed from the document:
/// value and name as written (words), group and doc still escaped, the
/// aliases as the raw text between their brackets.
struct CodeEntry {
  std::string_view value;
  std::string_view name;
  std::optional<std::string_view> group;
  std::optional<std::string_view> aliases;
  std::optional<std::string_view> doc;
};

/// The canonical document of the codes, or the `Parse` error (target "fix
/// codes", position 0) of a code without value or name, a value or name that
/// is not a word, or two codes named alike.
Result<std::string> write_codeset_document(std::span<const FixCode> codes);

/// The entry object at the cursor (which stands on its opening brace).
Result<CodeEntry> read_code_entry(document::ReaderState& state);

/// The next entry of a document, none at the end of the array.
Result<std::optional<CodeEntry>> next_array_entry(document::ReaderState& state);

/// An owned code of an entry: value and name copied, aliases, group and doc
/// decoded (a text whose escapes do not decode is kept as written).
FixCode own_code_entry(const CodeEntry& entry);

/// Every code of a document, in order, or its first document error.
Result<std::vector<FixCode>> read_codeset(std::string_view document);

/// The first code whose value equals `value` byte for byte; none when there
/// is none or the document is malformed where it is read.
std::optional<CodeEntry> code_by_value(std::string_view document, std::string_view value);

/// Whether a text names a code: its name, then each alias, matched loosely,
/// except that a spelling equal to the code's value matches only exactly.
bool names_code(const FixCode& code, std::string_view text);

/// The key a set is stored under: the name, which must be a definition name,
/// folded (lower case, spaces, hyphens and underscores dropped).
Result<std::string> codeset_key(std::string_view name);

/// The folded name of a field followed by "codeset".
std::string default_codeset_name(const tessmar::Field& field);

/// The stored document (or none) and an incoming one merged by wire value;
/// none when the result holds no code.
Result<std::optional<std::string>> merge_codeset_documents(const std::string* stored, std::string_view incoming);

/// The canonical MsgCat document, built once per process; null when its
/// build failed (logged once).
const CodesetText& msgcat_document();

/// Nothing for a key other than MsgCat's, or for MsgCat's canonical text;
/// otherwise the conflict refusing to change or remove MsgCat.
Status guard_msgcat_codeset(std::string_view key, std::optional<std::string_view> document);

/// Nothing when every incoming code is one of MsgCat's rows as they stand
/// (value exactly, name and aliases loosely, no group or doc); otherwise the
/// MsgCat conflict for `key`.
Status check_msgcat_codes(std::string_view key, std::span<const FixCode> codes);

/// The conflict of a set removed while a definition reads by it.
Error codeset_read_error(std::string_view key, std::string_view definition_name);

/// Refills a registry's message-code tables from tag 35's code set: the name
/// of each wire code, and each name and alias (folded) to its code, a
/// spelling two codes share to none. A malformed entry ends the walk.
void sync_msgtype_codes(FixRegistry& registry);

}  // namespace codes

namespace msg {
/// Whether a text is one of the 22 fixed message-category codes, compared
/// exactly ("ACCT" to "TRAD", and "UNKN").
bool is_msgcat(std::string_view code);
}  // namespace msg
}  // namespace tessmar::fix
