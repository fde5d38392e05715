// Reading a ZIdudi XML dictionary (the dictionary format of the Ullink FIX
// engines) into ready fields, codes, message types and message roots. The
// reader is lenient: only malformed XML or an element left open refuses a
// file; every other problem is one warning and the element concerned is
// dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/codes.h"
#include "xml/pull.h"

namespace tessmar::fix::cfb {

/// The log target of every warning the reader and the fold write.
inline constexpr std::string_view kLogTarget = "tessmar::fix::cfb";
/// Grammars nest at most this deep.
inline constexpr int kMaxGrammarDepth = 32;

/// One accepted vocabulary tag.
struct CfbVocabularyTag {
  tessmar::Field field;
  std::vector<FixCode> codes;
  /// The reader's offset just after the vocabulary tag.
  std::uint64_t position = 0;
  std::int32_t tag = 0;
  /// The document `codes` builds, kept from the check that accepted them.
  std::string codeset_document;
};

/// A spelling of a tag from a tag normalization.
struct CfbSpelling {
  std::string text;
  std::uint64_t position = 0;
  std::int32_t tag = 0;
};

/// What the grammar reader keeps across the grammars of one file.
struct CfbGrammarMemo;

/// The reader's context and result for one file.
struct CfbDictionary {
  /// A reader over `source` (which must outlive the dictionary) and the
  /// normalised dialect stamped on every field built.
  CfbDictionary(std::string_view source, std::optional<std::string> dialect);

  xml::PullReader reader;
  std::string_view source;
  std::optional<std::string> dialect;
  std::vector<CfbVocabularyTag> vocabulary;
  std::unordered_map<std::int32_t, std::size_t> tag_index;
  std::vector<FixCode> message_types;
  std::unordered_map<std::string, std::size_t> message_type_index;
  /// Loose key of a spelling -> its message type record.
  std::unordered_map<std::string, std::size_t> message_type_spellings;
  std::vector<CfbSpelling> spellings;
  /// One Struct root per message grammar.
  std::vector<tessmar::Field> roots;
  /// The vocabulary's field names in ASCII lower case, for the first
  /// `lowered_count` entries; the grammar reader extends it as it asks.
  std::unordered_set<std::string> lowered_names;
  std::size_t lowered_count = 0;
  /// The map reader's indexes of the first `labelled_count` entries: by
  /// trimmed label and by the loose key of the name, positions ascending.
  std::unordered_map<std::string, std::vector<std::size_t>> label_index;
  std::unordered_map<std::string, std::vector<std::size_t>> loose_index;
  std::size_t labelled_count = 0;
  /// The grammar reader's own memory, made when it first asks.
  std::shared_ptr<CfbGrammarMemo> grammar_memo;
};

/// Reads the whole document and runs the final pass. On an error the
/// dictionary is partly filled and is to be dropped.
Status read_dictionary(CfbDictionary& dictionary);

/// The words of a text joined by single spaces (white space and control
/// characters separate words).
std::string collapse_whitespace(std::string_view text);

/// The quoted form cut to 64 bytes, an ellipsis before the closing quote.
std::string quoted_excerpt(std::string_view text);
/// The text cut to 64 bytes, an ellipsis appended when cut.
std::string plain_excerpt(std::string_view text);

/// The parse error of target "cfb" at a position.
Error cfb_error(std::uint64_t position, std::string reason);
/// "expected {what}, got {got} in {element}".
Error element_error(std::uint64_t position, std::string_view what, std::string_view got, std::string_view raw_tag);
/// "{context}: {inner display}".
Error context_error(std::uint64_t position, std::string_view context, const Error& inner);
/// Logs an error's display at warn level under `kLogTarget`.
void log_warning(const Error& error);

// ---- used by the grammar reader ----

/// The unescaped value of the first attribute with that local name.
Result<std::optional<std::string>> attribute(CfbDictionary& dictionary, std::string_view raw_tag,
                                             std::string_view local);
/// The malformed-document error of a reader message.
Error malformed_error(const CfbDictionary& dictionary, std::string_view message);
/// The end of the document while `name` is open.
Error unclosed_error(const CfbDictionary& dictionary, std::string_view name);
/// The next event; a reader fault is the malformed-document error.
Result<xml::Event> next_event(CfbDictionary& dictionary);
/// Reads up to and including the end tag closing the element just opened.
Status skip_element(CfbDictionary& dictionary, std::string_view local);
/// The record of a message type, created when new.
std::size_t register_message_type(CfbDictionary& dictionary, std::string_view text,
                                  std::optional<std::string_view> description);
/// A 32-bit signed decimal integer: an optional sign, then digits only.
std::optional<std::int32_t> parse_decimal_tag(std::string_view text);

/// Reads one "grammar-binding" element whose start tag was just read.
Status read_grammar_binding(CfbDictionary& dictionary, std::string_view raw_tag);
/// Whether a "required" value means required ("true", any ASCII case).
bool parse_required(std::string_view text);
/// Appends under a unique name: the name, else the name and 2, 3, ...
void push_member(std::vector<tessmar::Field>& members, tessmar::Field field);

}  // namespace tessmar::fix::cfb
