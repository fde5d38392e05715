// Quote- and bracket-aware scanners over field text. Every scanner knows the
// same three quote characters (" ' `) and bracket pairs (() <> [] {}), makes
// one forward pass, answers slices of its input where nothing had to change,
// and reports failures as `Parse` errors of target "field" positioned in the
// text it was handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "string/borrowed_text.h"

namespace tessmar {
class DataType;
class FieldMetadata;
}  // namespace tessmar

namespace tessmar::parser {

/// The most enclosing pairs (brackets or whole-text quotes) around a field text.
inline constexpr std::size_t kFieldNestingLimit = 64;

/// A text that is a slice of the scanned input when nothing changed, or a new
/// text when unquoting changed it.
using ScannedText = string::BorrowedOrOwned;

/// One separator-delimited stretch: its text trimmed at both ends, and the
/// byte position of its first non-white-space character (for an all-white
/// stretch, the position just past it).
struct Piece {
  std::size_t offset = 0;
  std::string_view text;
};

/// The `Parse` error of target "field" at a byte position.
Error field_error(std::uint64_t position, std::string reason);

/// A `Parse` error moved `by` bytes further (saturating); other kinds unchanged.
Error moved_error(Error error, std::uint64_t by);

/// The quote state of a left-to-right scan of field text. Feed it every byte:
/// it answers true for the bytes of a quoted run (its quotes included), where
/// a backslash escapes the next byte, and false for the bytes outside one.
class QuoteScan {
 public:
  bool quoted(char c) {
    if (quote_ != 0) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == quote_) {
        quote_ = 0;
      }
      return true;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote_ = c;
      return true;
    }
    return false;
  }
  /// Whether the scan stopped inside a quoted run.
  bool open() const { return quote_ != 0; }

 private:
  char quote_ = 0;
  bool escaped_ = false;
};

/// The position of the `close` matching the `open` at the text's start; other
/// bracket kinds are not counted, quoted stretches are skipped.
Result<std::size_t> find_closing(std::string_view text, char open, char close);

/// The content (untrimmed) between a trimmed text's opening character and its
/// match, which must end the text.
Result<std::string_view> parse_enclosed(std::string_view text, char open, char close);

/// The pieces between top-level separators, in order; brackets must pair by kind.
Result<std::vector<Piece>> split_top_level(std::string_view text, char sep);

/// The two trimmed sides of the one top-level separator; its own errors at `position`.
Result<std::pair<std::string_view, std::string_view>> split_pair(std::string_view text, std::uint64_t position,
                                                                 char sep);

/// The content of a quoted text with doubled quotes and backslash escapes
/// (\\ \n \r \t \" \') resolved.
Result<ScannedText> unescape_quoted(std::string_view content, char quote);

/// A name or value as written: a double-quoted JSON string (or, failing that,
/// quote doubling and backslash escapes), a single- or back-quoted text, a
/// bracketed text with ]] for ], or a bare text without quote characters.
Result<ScannedText> unquote_text(std::string_view text);

/// "true" or "false" in any ASCII case, white space around allowed.
Result<bool> parse_flag(std::string_view text, std::uint64_t position);

/// The data type a text spells; its errors become field errors moved by `position`.
Result<DataType> parse_field_datatype(std::string_view text, std::uint64_t position);

/// The metadata of a brace-enclosed object of `key: value` entries; errors
/// are positioned from `position`, the text's own place in the input.
Result<FieldMetadata> parse_metadata_object(std::string_view text, std::uint64_t position);

/// As above, with the refusals of the object as a whole (not an object, an
/// empty or repeated key, a refused value) at `position` and the errors inside
/// it counted from `text_position`, the text's own place in the input.
Result<FieldMetadata> parse_metadata_object(std::string_view text, std::uint64_t position,
                                            std::uint64_t text_position);

/// The text inside every enclosing bracket pair and whole-text quote, trimmed:
/// a slice of the input unless a quote had to be unquoted. `depth` levels are
/// already open around the text, which starts at `offset` in the input.
Result<ScannedText> strip_enclosing(std::string_view text, std::size_t depth, std::uint64_t offset);

}  // namespace tessmar::parser
