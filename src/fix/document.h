// FIX metadata documents: the compact JSON arrays held as text under the FIX
// keys of a field's metadata, read by strict one-pass scanners that accept
// only the canonical form the system writes, and the errors they answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Field;
class Scalar;
}  // namespace tessmar

namespace tessmar::fix::document {

/// The document kinds, by index: the index selects the metadata key named in
/// invalid-value errors and the kind name used as the target of parse errors.
enum class DocumentKind : std::uint8_t {
  Directions = 0,
  Replacements = 1,
  Idmap = 2,
  Names = 3,
  Tags = 4,
  Fields = 5,
  Components = 6,
  Groups = 7,
};

/// Number of document kinds.
inline constexpr std::size_t kDocumentKindCount = 8;

/// The target of code-set document errors.
inline constexpr StaticText kCodesTarget = "fix codes";

/// The kind name ("fix directions", ..., "fields", "components", "groups").
StaticText kind_name(DocumentKind kind);
/// The metadata key of a kind ("FIX:directions", ...); empty for the folder kinds.
std::string_view kind_key(DocumentKind kind);
/// The kind of an index from 0 to 7; none for any other.
std::optional<DocumentKind> kind_from_index(std::uint64_t index);

/// The ten reader faults, numbered as their messages are.
enum class Fault : std::uint8_t {
  ExpectedChar = 0,      ///< "expected '{c}'"
  UnclosedString = 1,    ///< "expected a closing quote"
  NotAWord = 2,          ///< "expected {key} to hold a word: ..."
  NotANumber = 3,        ///< "expected {key} to hold a decimal number"
  Over32Bits = 4,        ///< "expected {key} to fit in 32 bits"
  OutOfOrder = 5,        ///< "expected keys in their declared order, got {key} out of order"
  UnknownKey = 6,        ///< "unknown key {key}"
  MissingMember = 7,     ///< "expected every entry to state {key}"
  TooFewElements = 8,    ///< "expected {key} to hold at least {n} elements"
  TrailingText = 9,      ///< "expected the document to end"
};

/// One reader fault with what its message names.
struct ReaderFault {
  Fault kind = Fault::ExpectedChar;
  std::string_view key;  ///< the member's key (kinds 2 to 8)
  char expected = 0;     ///< the expected character (kind 0)
  std::size_t count = 0; ///< the element count (kind 8)
};

/// The reason text of a fault.
std::string fault_message(const ReaderFault& fault);

/// The parse error of a fault: target the kind name, the byte position, the
/// fault's message as reason. Every scanner failure is built here.
Error status_error(const ReaderFault& fault, StaticText target, std::size_t position);

/// The invalid-metadata-value error of a kind's key with a message as reason.
Error invalid_entry_error(DocumentKind kind, std::string message);
/// As `invalid_entry_error`, the reason the display text of an error.
Error invalid_entry_error_from(DocumentKind kind, const Error& error);
/// The parse error of a document kind at position 0 with a message as reason.
Error invalid_value_error_for_key(StaticText target, std::string message);
/// As `invalid_value_error_for_key`, the reason the display text of an error.
Error parse_error_from(StaticText target, const Error& error);

/// The cursor of one read of one document: the text, a byte position and
/// whether the opening bracket was read. Borrows the text.
struct ReaderState {
  std::string_view text;
  std::size_t position = 0;
  bool started = false;
  bool finished = false;
};

/// Steps to the next entry of a document array: on the first call the opening
/// bracket (an immediately following closing bracket ends an empty array), on
/// later calls a comma or the closing bracket; after the closing bracket the
/// text must end. Answers true when an entry begins at the cursor, false at
/// the end of the array; a failure finishes the cursor.
Result<bool> next_entry_start(ReaderState& state, StaticText target);

/// Reads the quoted key at the cursor and its colon, matched byte for byte
/// against `keys` from `next` on: answers the key's index and moves `next`
/// past it. A key matching only an earlier declared key is kind 5, an
/// undeclared key kind 6, both with the cursor back on the key's opening quote.
Result<std::size_t> match_declared_key(ReaderState& state, std::span<const std::string_view> keys,
                                      std::size_t& next, StaticText target);

/// How a declared member's value is read.
enum class ValueShape : std::uint8_t {
  Word,         ///< a non-empty string without control bytes, quotes or backslashes
  RawString,    ///< a string kept as written, escapes undecoded
  StringArray,  ///< an array of strings, kept as the raw text between its brackets
  Flag,         ///< the literal true or false
};

/// One declared member of an entry kind.
struct DeclaredMember {
  std::string_view key;
  ValueShape shape = ValueShape::Word;
  bool required = false;
  std::size_t min_elements = 0;  ///< for arrays: the fewest elements (kind 8 below)
};

/// Reads one entry object at the cursor into `values` (one slot per declared
/// member, the raw text of each member read, none for the others): members in
/// declared order, each at most once, required ones present.
Status read_entry(ReaderState& state, std::span<const DeclaredMember> members,
                  std::span<std::optional<std::string_view>> values, StaticText target);

/// The text as a JSON array of plain strings (words): the body between the
/// brackets, or the fault (kind 2 names `member`).
Result<std::string_view> scan_plain_string_array(std::string_view text, StaticText target,
                                                 std::string_view member);

/// The next word of a plain string array's body (as `scan_plain_string_array`
/// answers it): a comma before every word but the first, each word quoted.
/// None at the end of the body or at the first byte that breaks the shape.
std::optional<std::string_view> next_plain_string(std::string_view body, std::size_t& cursor);

/// A raw string decoded as JSON under the metadata document limits; the
/// reader's own error, or the parse error of the kind when the decoded value
/// is not text ("expected {member} to hold text").
Result<std::string> decode_string_text(StaticText kind, std::string_view member, std::string_view raw);

/// An entry arriving as a decoded value (a map, sorted map or struct) checked
/// against the declared keys: a map of the declared members present, neither
/// null nor false, in declared order; an undeclared key, or a value of any
/// other kind, is the parse error of the kind.
Result<Scalar> entry_object(StaticText kind, std::span<const std::string_view> keys, const Scalar& value);

/// The elements of a decoded document, walked in order.
struct ElementCursor {
  std::span<const Scalar> items;
  std::size_t at = 0;
};

/// The next element read as an entry object of the declared keys; none at
/// the end.
Result<std::optional<Scalar>> next_entry(ElementCursor& cursor, StaticText kind,
                                         std::span<const std::string_view> keys);
/// The next element read as a name (a text that is a word); none at the end.
Result<std::optional<std::string_view>> next_name(ElementCursor& cursor, StaticText kind);
/// The next element read as a tag (an integer from 1 to 2147483647); none at the end.
Result<std::optional<std::int32_t>> next_tag(ElementCursor& cursor, StaticText kind);

/// The declared keys of an entry kind (directions, replacements, idmap); empty
/// for the list kinds.
std::span<const std::string_view> declared_keys(DocumentKind kind);

/// Whether a text is a word: non-empty, no control byte, quote or backslash.
bool is_word(std::string_view text);

/// Appends `"key":[...]`, each text written by `push_json_string`.
void push_string_array_entry(std::string& out, std::string_view key, std::span<const std::string> texts);

/// A field's `FIX:tags` as its ordered tags (empty when absent), or the
/// invalid-value error of the key naming what was expected.
Result<std::vector<std::int32_t>> read_tags(const tessmar::Field& field);

/// The document a scalar's text holds (kinds tags and names), decoded as JSON
/// under the metadata document limits and read by
/// `field::parse_tags_and_names`; a refusal is the invalid-value error of the
/// kind's key.
Result<Scalar> read_scalar_document(DocumentKind kind, const Scalar& value);

/// The compact JSON text of a document value (kinds 0 to 4) as a text value:
/// a value that is already a text is refused; entry objects are written with
/// their members in the kind's declared order and read back by the kind's
/// strict reader, tag and name lists checked by `field::parse_tags_and_names`.
Result<Scalar> write_scalar_document(DocumentKind kind, const Scalar& value);

/// The next entry of a FIX:directions document: its code and the raw text of
/// its patterns array (between the brackets), none at the end.
struct DirectionEntry {
  std::string_view code;
  std::string_view patterns;
};
Result<std::optional<DirectionEntry>> parse_direction_patterns(ReaderState& state);

/// The next double-quoted item of a comma-separated list: the first at the
/// start of the text, every later one right after a comma. Answers the content
/// between the quotes, still escaped (a backslash skips the character after
/// it), and moves the cursor past the closing quote; none at the end of the
/// text, at a missing comma, or at an item without its quotes.
std::optional<std::string_view> next_quoted_item(std::string_view text, std::size_t& cursor);

/// The content of a quoted item decoded as a JSON string; a refusal is a
/// `Parse` error naming the context and the path.
Result<std::string> decode_string(std::string_view content, std::string_view context, std::string_view path);

}  // namespace tessmar::fix::document
