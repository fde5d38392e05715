// FIX message directions: the records of a MsgDirection(385) field's
// "FIX:directions" document (a code and the ordered byte patterns that
// select it), and the compiled rules a codec reads a line's direction with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "regex/matcher.h"

namespace tessmar::fix {
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar::fix::direction {

/// One direction record.
struct DirectionRecord {
  std::string code;
  std::vector<std::string> patterns;
  friend bool operator==(const DirectionRecord&, const DirectionRecord&) = default;
};

/// The record of a code and the raw text of its patterns array (quoted items
/// separated by commas). Never fails: reading stops at malformed trailing
/// text, and an item that does not decode as a JSON string is kept as read.
DirectionRecord direction_record(std::string_view code, std::string_view patterns);

/// Every record of a directions document, in order, read until the first
/// record that does not parse; that record's error (a `Parse` error of
/// target "fix directions" at the byte the reader reached) goes to `fault`.
std::vector<DirectionRecord> read_direction_records(std::string_view document,
                                                    const std::function<void(const Error&)>& fault);

/// The rules used where the MsgDirection field states none: sending words,
/// a bracketed OUT or "request:" give the send code; receiving words, a
/// bracketed IN or "response:" the receive code.
const std::vector<DirectionRecord>& builtin_records();

}  // namespace tessmar::fix::direction

namespace tessmar::fix {

/// A codec's compiled direction rules: immutable once built, shared by every
/// thread of the codec, matched without locks.
class FixDirections {
 public:
  /// The rules of a registry's MsgDirection(385) field (the built-in ones
  /// when it states none). Never fails: a record that does not parse ends
  /// the reading, and unknown or repeated codes and patterns that do not
  /// compile are left out; each such problem is logged as a warning under
  /// "tessmar::fix::direction" and, when given, appended to `warnings`.
  static std::shared_ptr<const FixDirections> compile(const FixRegistry& registry,
                                                      std::vector<std::string>* warnings = nullptr);

  /// The code a word names: a code of the set (by value, name or alias),
  /// else the send or receive code by itself or by "send"/"receive" (ASCII
  /// case ignored, Unicode white space trimmed); none for anything else.
  std::optional<std::string> code_of_word(std::string_view word) const;

  /// The code whose patterns match the prose; none when no code or more than
  /// one code matches.
  std::optional<std::string_view> direction_of(std::string_view prose) const;

  /// The code a codec's direction pin takes: none for no text or a blank
  /// text, else the code the text names; a text naming none is the `Parse`
  /// error of target "msgdirection" at 0, "one of " and the codes.
  [[nodiscard]] Result<std::optional<std::string>> pin(std::optional<std::string_view> text) const;

  /// A non-nullable copy of the registry's field for tag 385, else a
  /// non-nullable UTF-8 field "msgdirection" tagged 385.
  const tessmar::Field& field() const { return field_; }
  /// The codes of the field's code set, in its order.
  const std::vector<std::string>& codes() const { return codes_; }
  /// The accepted records: codes resolved, only the patterns that compiled.
  const std::vector<direction::DirectionRecord>& entries() const { return entries_; }
  const std::string& send() const { return send_; }
  const std::string& receive() const { return receive_; }
  /// The code-set document as the registry holds it.
  const std::optional<std::string>& codeset() const { return codeset_; }

 private:
  FixDirections();
  // The codes an error lists: the set's, else send and receive.
  std::string listed_codes() const;

  tessmar::Field field_;
  std::vector<std::string> codes_;
  std::vector<direction::DirectionRecord> entries_;
  // One program per entry; none for an entry whose patterns failed to
  // compile together, which never matches.
  std::vector<std::optional<regex::ByteRegex>> sets_;
  std::string send_ = "S";
  std::string receive_ = "R";
  std::optional<std::string> codeset_;
};

}  // namespace tessmar::fix
