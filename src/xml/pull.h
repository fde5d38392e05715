// A pull reader over one XML document held in memory: the caller asks for
// one event at a time. It never expands entities beyond the five predefined
// ones and character references, and never interprets a document type
// declaration (it is skipped by bracket matching, internal subset included).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar::xml {

/// What one `PullReader::next` answered.
enum class EventKind : unsigned char {
  Start,      ///< `<name ...>`
  End,        ///< `</name>`, its name checked against the open element
  Empty,      ///< `<name .../>`, one event, not a start and an end
  Text,       ///< character data up to the next markup or reference, as written
  CData,      ///< the content of `<![CDATA[...]]>`, as written
  Reference,  ///< `&name;`: `name` holds what stands between `&` and `;`
  Eof,        ///< the end of the input (elements may still be open)
};

/// One event; the views point into the reader's input.
struct Event {
  EventKind kind = EventKind::Eof;
  /// The qualified element name (Start, End, Empty) or the reference name.
  std::string_view name;
  /// Start and Empty: the tag's content between `<` and `>` without a closing
  /// `/` (name and attributes as written). Text and CData: the text.
  std::string_view raw;
  /// Where the event begins; for Text and Reference, where the run of
  /// character data holding it begins.
  std::size_t offset = 0;

  /// The name after its last ':'.
  std::string_view local_name() const;
};

/// A reader failure: a message ending in " at byte " and the offset.
using PullResult = BasicResult<Event, std::string>;

/// The name after the last ':' of a qualified name.
std::string_view local_part(std::string_view qualified);

/// Reads events from `bytes` (a leading UTF-8 byte-order mark is skipped;
/// offsets count it). The reader works without recursion and holds only the
/// stack of open element names.
class PullReader {
 public:
  explicit PullReader(std::string_view bytes);

  /// The next event, or the message of the syntax fault met. After a fault
  /// or Eof every call answers the same again.
  PullResult next();

  /// The byte offset reached: just after the last event read.
  std::size_t position() const { return pos_; }
  /// The number of elements open.
  std::size_t depth() const { return open_.size(); }
  /// The qualified name of the innermost open element, empty when none.
  std::string_view innermost() const { return open_.empty() ? std::string_view() : open_.back(); }
  /// The whole input.
  std::string_view input() const { return text_; }

 private:
  std::string fault_at(std::string message, std::size_t at);
  std::optional<std::string> read_until(std::string_view terminator, std::string_view label, std::string_view& out);
  std::optional<std::string> read_name(std::string_view& out);
  std::optional<std::string> skip_doctype();
  PullResult read_tag();
  PullResult read_text();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t run_start_ = std::string_view::npos;  // start of the character data run being read
  std::vector<std::string_view> open_;
  std::optional<std::string> failed_;
};

/// One attribute of a start tag: its qualified name and its value as written
/// (quotes removed, references not decoded).
struct Attribute {
  std::string_view name;
  std::string_view raw_value;
};

/// The attributes of a start tag's raw text (`Event::raw`) in order. The
/// reader checked their syntax when it read the tag.
class Attributes {
 public:
  explicit Attributes(std::string_view raw_tag);
  /// The next attribute, or nothing after the last.
  std::optional<Attribute> next();

 private:
  std::string_view rest_;
};

/// A message about a reference that does not decode.
struct XmlFault {
  std::string message;
};

/// The value of the first attribute whose local name is `local`, references
/// decoded; nothing when absent; a message when a reference does not decode.
BasicResult<std::optional<std::string>, XmlFault> attribute(std::string_view raw_tag, std::string_view local);

/// The character a reference name stands for (`lt`, `gt`, `amp`, `quot`,
/// `apos`, `#N`, `#xH`), UTF-8 encoded; nothing for any other name.
std::optional<std::string> decode_reference(std::string_view name);

/// `text` with its references decoded, or the message naming the first that
/// does not decode ("unterminated reference `&...`", "unknown reference `&x;`").
BasicResult<std::string, XmlFault> unescape(std::string_view text);

}  // namespace tessmar::xml
