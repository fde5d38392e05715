/*
 * Handles FIX metadata documents in two forms: JSON text, scanned in place, and decoded Scalar
 * values. On the text path a ReaderState moves through next_entry_start and then read_entry, once
 * per entry, and the values that come back are views into the caller's text with escapes
 * undecoded. On the decoded path an ElementCursor walks a span of Scalars and checks each element
 * as an entry, a name or a tag. The two meet in write_scalar_document, which builds text from a
 * decoded value and runs entry kinds back through the strict scanners before answering. A fault in
 * a ReaderState scan marks the state finished, so the first error ends that read.
 */
#include "fix/document.h"

#include <algorithm>
#include <array>
#include <variant>

#include "codec/decode_limits.h"
#include "field/field.h"
#include "fix/codes.h"
#include "fix/field.h"
#include "fix/idmap.h"
#include "fix/replacements.h"
#include "json/document.h"
#include "json/encode.h"
#include "json/json.h"
#include "scalar/scalar.h"
#include "text/display.h"
#include "text/text_sink.h"
#include "metadata/metadata.h"
#include "uri/uri_scheme.h"

namespace tessmar::fix::document {
namespace {

// One row per document kind, found by position: the row number is the enumerator's value.
struct KindRow {
  StaticText name;
  std::string_view key;
};

// Rows must stand in the order of the DocumentKind enumerators, since kind_name and kind_key index
// this table with the cast enumerator. Swapping two rows would still compile, but errors would
// name the wrong document.
constexpr std::array<KindRow, kDocumentKindCount> kKinds = {{
    {"fix directions", "FIX:directions"},
    {"fix replacements", "FIX:replacements"},
    {"fix idmap", "FIX:idmap"},
    {"fix names", "FIX:names"},
    {"fix tags", "FIX:tags"},
    {"fields", ""},
    {"components", ""},
    {"groups", ""},
}};
static_assert(kKinds.size() == kDocumentKindCount);

// The cast keeps UTF-8 bytes from 0x80 up out of the control range; where char is signed they
// would compare as negative and count as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

// The limits of every JSON decode of a metadata document or one of its strings.
constexpr ::tessmar::codec::DecodeLimits kDocumentLimits{128, 64ull * 1024 * 1024, 1'000'000, 1024};

// A refusal of a decoded document as the invalid-value error of its key.
Error as_invalid_entry(DocumentKind kind, const Error& error) {
  // A parse error passes on its reason alone, without its target and position; any other error
  // passes on its whole display text.
  if (const auto* parse = error.as<err::Parse>()) return invalid_entry_error(kind, parse->reason);
  return invalid_entry_error_from(kind, error);
}

// The position of the quote closing the string whose opening quote stands at
// `open`, a backslash skipping the byte after it; npos when unclosed.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  // For the text "a\"b" with its quotes, open is 0: the backslash at 2 jumps to 4, past the
  // escaped quote, and the quote at 5 is the answer.
  std::size_t at = open + 1;
  while (at < text.size()) {
    if (text[at] == '\\') {
      // A backslash as the last byte moves past the end of the text; the loop condition then stops
      // the scan and the string counts as unclosed.
      at += 2;
      continue;
    }
    if (text[at] == '"') return at;
    ++at;
  }
  return std::string_view::npos;
}

// The key a message names for the quote at `at`: the raw text up to the next
// quote, empty when no quote stands there or none follows.
std::string_view key_at(std::string_view text, std::size_t at) {
  // Backslashes have no meaning here, unlike in closing_quote, so a key holding an escaped quote
  // is named only up to that quote.
  if (at >= text.size() || text[at] != '"') return {};
  const std::size_t end = text.find('"', at + 1);
  if (end == std::string_view::npos) return {};
  return text.substr(at + 1, end - at - 1);
}

// Ends the read as well as building the error: with finished set, a later next_entry_start answers
// false instead of scanning on from a broken place. The cursor is left at the reported position,
// so state and error agree.
Error fail(ReaderState& state, const ReaderFault& fault, StaticText target, std::size_t position) {
  state.finished = true;
  state.position = position;
  return status_error(fault, target, position);
}

// The cursor already stands where the character was due, which is the text's size when the text
// ran out.
Error expected_char(ReaderState& state, char c, StaticText target) {
  return fail(state, ReaderFault{Fault::ExpectedChar, {}, c, 0}, target, state.position);
}

// A raw string at the cursor: its content, the cursor moved past it.
Result<std::string_view> raw_string(ReaderState& state, StaticText target) {
  const std::string_view text = state.text;
  if (state.position >= text.size() || text[state.position] != '"') return expected_char(state, '"', target);
  const std::size_t close = closing_quote(text, state.position);
  if (close == std::string_view::npos) {
    // The cursor has not moved yet, so the fault points at the opening quote and not at the end of
    // the text.
    return fail(state, ReaderFault{Fault::UnclosedString, {}, 0, 0}, target, state.position);
  }
  const std::string_view content = text.substr(state.position + 1, close - state.position - 1);
  // Moving past the closing quote is what lets callers look straight at the next comma, colon or
  // bracket.
  state.position = close + 1;
  return content;
}

// An array of strings at the cursor: the body between its brackets.
Result<std::string_view> string_array(ReaderState& state, const DeclaredMember& member, bool words,
                                      StaticText target) {
  const std::string_view text = state.text;
  if (state.position >= text.size() || text[state.position] != '[') return expected_char(state, '[', target);
  // The bracket's offset is kept for two later uses: the position of a too-few-elements fault and
  // the start of the returned body.
  const std::size_t open = state.position++;
  std::size_t elements = 0;
  // The empty array is settled before the loop, because the loop demands a string after the
  // bracket and after each comma. That is also why a trailing comma, as in ["a",], fails with an
  // expected quote.
  if (state.position < text.size() && text[state.position] == ']') {
    state.position++;
  } else {
    while (true) {
      // Taken before raw_string moves the cursor, so a refused word is reported at its opening
      // quote.
      const std::size_t start = state.position;
      TM_ASSIGN_OR_RETURN(const std::string_view element, raw_string(state, target));
      if (words && !is_word(element)) {
        return fail(state, ReaderFault{Fault::NotAWord, member.key, 0, 0}, target, start);
      }
      ++elements;
      if (state.position < text.size() && text[state.position] == ',') {
        state.position++;
        continue;
      }
      if (state.position < text.size() && text[state.position] == ']') {
        state.position++;
        break;
      }
      return expected_char(state, ']', target);
    }
  }
  // Counted after the closing bracket, so faults inside the array are reported ahead of a short
  // count.
  if (elements < member.min_elements) {
    return fail(state, ReaderFault{Fault::TooFewElements, member.key, 0, member.min_elements}, target, open);
  }
  // The cursor is one past the closing bracket, so the 2 takes off both brackets. For ["a","b"] at
  // offset 0 the cursor is 9 and the body is the 7 bytes from offset 1; for [] the length is 0.
  return text.substr(open + 1, state.position - open - 2);
}

// Leaves the cursor just past the value on success, where read_entry looks for a comma or closing
// brace. The answer is raw text for each shape: a string without its quotes, an array without its
// brackets, a flag as its literal.
Result<std::string_view> member_value(ReaderState& state, const DeclaredMember& member, StaticText target) {
  const std::size_t start = state.position;
  switch (member.shape) {
    case ValueShape::Word: {
      // Read as a string first: a missing quote and an unclosed string keep their own faults.
      TM_ASSIGN_OR_RETURN(const std::string_view content, raw_string(state, target));
      if (is_word(content)) return content;
      return fail(state, ReaderFault{Fault::NotAWord, member.key, 0, 0}, target, start);
    }
    case ValueShape::RawString:
      return raw_string(state, target);
    case ValueShape::StringArray:
      // The false turns off the word check, so elements may hold escapes and must later be split
      // by a reader that skips backslashes, such as next_quoted_item.
      return string_array(state, member, false, target);
    case ValueShape::Flag: {
      const std::string_view rest = state.text.substr(start);
      for (std::string_view literal : {std::string_view("true"), std::string_view("false")}) {
        // Only the prefix is matched. With truex the cursor stops at the x, and read_entry refuses
        // it because neither a comma nor a closing brace follows.
        if (rest.starts_with(literal)) {
          state.position += literal.size();
          return rest.substr(0, literal.size());
        }
      }
      return fail(state, ReaderFault{Fault::NotAWord, member.key, 0, 0}, target, start);
    }
  }
  return expected_char(state, '"', target);
}

}  // namespace

// The index is not checked, here or in kind_key, so the kind must be one of the enumerators; a
// number from elsewhere goes through kind_from_index first.
StaticText kind_name(DocumentKind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

std::string_view kind_key(DocumentKind kind) { return kKinds[static_cast<std::size_t>(kind)].key; }

std::optional<DocumentKind> kind_from_index(std::uint64_t index) {
  // Compared at full width before the cast: the enum is one byte wide, so 256 would otherwise
  // narrow to 0 and pass as Directions.
  if (index >= kDocumentKindCount) return std::nullopt;
  return static_cast<DocumentKind>(index);
}

std::string fault_message(const ReaderFault& fault) {
  const std::string key(fault.key);
  switch (fault.kind) {
    case Fault::ExpectedChar:
      return std::string("expected '") + fault.expected + "'";
    case Fault::UnclosedString:
      return "expected a closing quote";
    case Fault::NotAWord:
      return "expected " + key + " to hold a word: non-empty, without a quote, a backslash or a control character";
    case Fault::NotANumber:
      return "expected " + key + " to hold a decimal number";
    case Fault::Over32Bits:
      return "expected " + key + " to fit in 32 bits";
    case Fault::OutOfOrder:
      return "expected keys in their declared order, got " + key + " out of order";
    case Fault::UnknownKey:
      return "unknown key " + key;
    case Fault::MissingMember:
      return "expected every entry to state " + key;
    case Fault::TooFewElements:
      return "expected " + key + " to hold at least " + std::to_string(fault.count) + " elements";
    case Fault::TrailingText:
      return "expected the document to end";
  }
  // Reached only when kind holds a value outside the enumerators. With no default in the switch, a
  // compiler can warn about a new fault that has no message.
  return "expected the document to end";
}

Error status_error(const ReaderFault& fault, StaticText target, std::size_t position) {
  return err::Parse{target, position, fault_message(fault)};
}

Error invalid_entry_error(DocumentKind kind, std::string message) {
  return field::metadata_value_error(kind_key(kind), std::move(message));
}

// The whole display text becomes the reason, so a wrapped scanner error keeps its own target and
// position inside the outer message.
Error invalid_entry_error_from(DocumentKind kind, const Error& error) {
  return invalid_entry_error(kind, error.display());
}

Error invalid_value_error_for_key(StaticText target, std::string message) { return err::Parse{target, 0, std::move(message)}; }

Error parse_error_from(StaticText target, const Error& error) { return invalid_value_error_for_key(target, error.display()); }

// On true the cursor rests on the opening brace without consuming it, because read_entry checks
// and takes it. Callers therefore alternate the two, and read_entry must have left the cursor just
// past the closing brace before the next call. After a failure this answers false, the same as a
// normal end, so the first error has to be passed on.
Result<bool> next_entry_start(ReaderState& state, StaticText target) {
  if (state.finished) return false;
  const std::string_view text = state.text;
  auto end_after_bracket = [&]() -> Result<bool> {
    ++state.position;
    // The closing bracket must be the last byte; even a newline after it is trailing text.
    if (state.position != text.size()) {
      return fail(state, ReaderFault{Fault::TrailingText, {}, 0, 0}, target, state.position);
    }
    state.finished = true;
    return false;
  };
  if (!state.started) {
    if (state.position >= text.size() || text[state.position] != '[') return expected_char(state, '[', target);
    ++state.position;
    state.started = true;
    if (state.position < text.size() && text[state.position] == ']') return end_after_bracket();
  } else {
    if (state.position < text.size() && text[state.position] == ']') return end_after_bracket();
    // When neither separator is there, the fault names the closing bracket, not the comma.
    if (state.position >= text.size() || text[state.position] != ',') return expected_char(state, ']', target);
    ++state.position;
  }
  // Applies after the opening bracket and after a comma alike, so a trailing comma before the
  // closing bracket is refused here.
  if (state.position >= text.size() || text[state.position] != '{') return expected_char(state, '{', target);
  return true;
}

Result<std::size_t> match_declared_key(ReaderState& state, std::span<const std::string_view> keys,
                                      std::size_t& next, StaticText target) {
  const std::size_t open = state.position;
  TM_ASSIGN_OR_RETURN(const std::string_view key, raw_string(state, target));
  // The search starts at next, so optional keys may be left out but not returned to. With keys
  // map, key, follow and role, reading follow answers 2 and sets next to 3; a later key is then
  // out of order.
  for (std::size_t i = next; i < keys.size(); ++i) {
    if (keys[i] != key) continue;
    if (state.position >= state.text.size() || state.text[state.position] != ':') {
      return expected_char(state, ':', target);
    }
    ++state.position;
    next = i + 1;
    return i;
  }
  bool earlier = false;
  // Looks only below next. A repeated key is found here too, so a duplicate is reported as out of
  // order and not as unknown.
  for (std::size_t i = 0; i < next && i < keys.size(); ++i) earlier = earlier || keys[i] == key;
  const ReaderFault fault{earlier ? Fault::OutOfOrder : Fault::UnknownKey, key_at(state.text, open), 0, 0};
  return fail(state, fault, target, open);
}

Status read_entry(ReaderState& state, std::span<const DeclaredMember> members,
                  std::span<std::optional<std::string_view>> values, StaticText target) {
  // Declared lists are short (five keys at most): a small array of their names.
  std::array<std::string_view, 8> keys{};
  // At most eight names fit. Members past the eighth would be neither matched nor checked as
  // required, so the array must grow with the longest declaration.
  const std::size_t count = members.size() < keys.size() ? members.size() : keys.size();
  for (std::size_t i = 0; i < count; ++i) keys[i] = members[i].key;
  const std::span<const std::string_view> declared(keys.data(), count);
  // Callers may reuse the slots between entries; without the reset, a member missing here would
  // show the previous entry's value.
  for (auto& value : values) value.reset();
  const std::string_view text = state.text;
  if (state.position >= text.size() || text[state.position] != '{') return expected_char(state, '{', target);
  ++state.position;
  std::size_t next = 0;
  if (state.position < text.size() && text[state.position] == '}') {
    ++state.position;
  } else {
    while (true) {
      TM_ASSIGN_OR_RETURN(const std::size_t index, match_declared_key(state, declared, next, target));
      TM_ASSIGN_OR_RETURN(const std::string_view value, member_value(state, members[index], target));
      // A value without a slot is scanned and dropped. If its member is required, the check at the
      // end treats it as missing.
      if (index < values.size()) values[index] = value;
      if (state.position < text.size() && text[state.position] == ',') {
        ++state.position;
        // After a comma the loop expects another key, so a comma right before the closing brace is
        // a fault.
        continue;
      }
      if (state.position < text.size() && text[state.position] == '}') {
        ++state.position;
        break;
      }
      return expected_char(state, '}', target);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (members[i].required && (i >= values.size() || !values[i])) {
      // The cursor is just past the closing brace, so subtracting 1 points the fault at the brace,
      // the place where the member could no longer follow.
      return fail(state, ReaderFault{Fault::MissingMember, members[i].key, 0, 0}, target, state.position - 1);
    }
  }
  return ok_status();
}

Result<std::string_view> scan_plain_string_array(std::string_view text, StaticText target,
                                                 std::string_view member) {
  // Uses a state of its own, so the text must be the array and nothing else. No minimum is
  // declared, so [] is accepted and gives an empty body.
  ReaderState state{text};
  const DeclaredMember declared{member, ValueShape::StringArray};
  // The true makes each element a word. next_plain_string relies on this, since it takes the first
  // quote it meets as the end of an element.
  TM_ASSIGN_OR_RETURN(const std::string_view body, string_array(state, declared, true, target));
  if (state.position != text.size()) {
    return fail(state, ReaderFault{Fault::TrailingText, {}, 0, 0}, target, state.position);
  }
  return body;
}

// Spaces, commas and bytes from 0x80 up pass. Since a word holds no quote or backslash, its raw
// and decoded forms are the same and it can be used without decoding.
bool is_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c == '"' || c == '\\' || is_control(c)) return false;
  }
  return true;
}

// The caller starts cursor at 0, which marks the first word and waives the comma. For the body
// "a","b" the cursor goes 0, 3, 7, and the call at 7 answers none. The cursor stays put when there
// is no answer, so comparing it with the body's size tells a clean end from a broken shape.
std::optional<std::string_view> next_plain_string(std::string_view body, std::size_t& cursor) {
  std::size_t at = cursor;
  if (at > 0) {
    if (at >= body.size() || body[at] != ',') return std::nullopt;
    ++at;
  }
  if (at >= body.size() || body[at] != '"') return std::nullopt;
  const std::size_t close = body.find('"', at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  cursor = close + 1;
  return body.substr(at + 1, close - at - 1);
}

Result<std::string> decode_string_text(StaticText kind, std::string_view member, std::string_view raw) {
  // The scanners strip the quotes but keep the escapes, so putting the quotes back restores the
  // JSON string for the decoder. The 2 in the reservation is for those quotes.
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  TM_ASSIGN_OR_RETURN(const Scalar value, json::decode_with_limits(quoted, kDocumentLimits));
  const std::optional<std::string_view> text = value.as_text();
  if (!text) return invalid_value_error_for_key(kind, "expected " + std::string(member) + " to hold text");
  // Copied because the view may point into value, which ends with this call.
  return std::string(*text);
}

// Works in two passes: first the keys present are checked, then the declared ones are picked out.
// An undeclared key is thus refused even when its value is null or false.
Result<Scalar> entry_object(StaticText kind, std::span<const std::string_view> keys, const Scalar& value) {
  const ScalarKind shape = value.kind();
  if (shape != ScalarKind::Map && shape != ScalarKind::SortedMap && shape != ScalarKind::Struct) {
    return invalid_value_error_for_key(kind, text::display::expected_got("an entry object", value.type_name()));
  }
  auto refuse_unknown = [&](std::string_view key) -> Status {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return ok_status();
    return invalid_value_error_for_key(kind, "unknown key " + std::string(key));
  };
  if (const ScalarFields* fields = value.fields()) {
    for (const auto& [name, member] : *fields) TM_TRY(refuse_unknown(name.view()));
  } else if (const ScalarPairs* pairs = value.entries()) {
    for (const auto& [key, member] : *pairs) {
      const std::optional<std::string_view> text = key.as_text();
      if (!text) return invalid_value_error_for_key(kind, text::display::expected_got("a text key", key.type_name()));
      TM_TRY(refuse_unknown(*text));
    }
  }
  ScalarPairs taken;
  // Walks the declared keys and not the input, so the pairs come out in declared order whatever
  // order the value held them in.
  for (std::string_view key : keys) {
    const Scalar* member = value.lookup(key);
    // Leaving false out makes an entry that states a flag as false equal to one that does not
    // mention it.
    if (member == nullptr || member->is_null() || member->as_bool() == false) continue;
    taken.emplace_back(Scalar::utf8(key), *member);
  }
  return Scalar::map_from_pairs(std::move(taken));
}

namespace {

// An element as a refusal names it: a text quoted, a number or other plain
// value in its text form, anything else in its debug form; cut to 64 bytes.
std::string element_text(const Scalar& element) {
  // The forms are tried from the most readable down, each used only when the ones before it gave
  // nothing.
  if (const std::optional<std::string_view> text = element.as_text()) return quoted_form_cut(*text, 64);
  if (!element.is_null() && !element.items() && !element.entries() && !element.fields()) {
    if (const std::optional<SmallString> form = Scalar::text_form(true, element)) {
      return std::string(form->view().substr(0, 64));
    }
  }
  std::string out;
  StringTextSink sink(out);
  // The bound applies while writing, so a large nested element does not first build its whole
  // debug text in out.
  text::display::BoundedWriter writer(sink, 64);
  (void)element.fmt_debug(writer);  // a string sink never refuses
  (void)writer.finish();
  return out;
}

// The cursor moves on before the caller checks the element, so a refused element is not seen again
// and a further call takes the one after it. The pointer leads into the cursor's items, not to a
// copy.
const Scalar* next_element(ElementCursor& cursor) {
  if (cursor.at >= cursor.items.size()) return nullptr;
  return &cursor.items[cursor.at++];
}

}  // namespace

Result<std::optional<Scalar>> next_entry(ElementCursor& cursor, StaticText kind,
                                         std::span<const std::string_view> keys) {
  const Scalar* element = next_element(cursor);
  // An empty optional inside a successful result means the end of the list; a refused element
  // comes back as an error, so the two cannot be confused.
  if (element == nullptr) return std::optional<Scalar>();
  TM_ASSIGN_OR_RETURN(Scalar entry, entry_object(kind, keys, *element));
  return std::optional<Scalar>(std::move(entry));
}

Result<std::optional<std::string_view>> next_name(ElementCursor& cursor, StaticText kind) {
  const Scalar* element = next_element(cursor);
  if (element == nullptr) return std::optional<std::string_view>();
  const std::optional<std::string_view> name = element->as_text();
  if (!name || !is_word(*name)) {
    return invalid_value_error_for_key(kind, "expected a word, got " + element_text(*element));
  }
  // The view borrows the element's text and is usable only while the items behind the cursor live.
  return name;
}

Result<std::optional<std::int32_t>> next_tag(ElementCursor& cursor, StaticText kind) {
  const Scalar* element = next_element(cursor);
  if (element == nullptr) return std::optional<std::int32_t>();
  const std::optional<std::int64_t> tag = element->as_i64();
  // The range is checked in 64 bits before the cast; 2147483648 would not fit the 32-bit result.
  if (!tag || *tag < 1 || *tag > 2147483647) {
    return invalid_value_error_for_key(kind, "expected a positive tag, got " + element_text(*element));
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*tag));
}

// Appends a bare member without braces or a leading comma, so the caller supplies both. An empty
// span still writes the key, with [] as its value.
void push_string_array_entry(std::string& out, std::string_view key, std::span<const std::string> texts) {
  field::push_json_string(out, key);
  out += ":[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    field::push_json_string(out, texts[i]);
  }
  out += ']';
}

// Parses digits by hand and accepts no spaces, signs or leading zeros. An absent property and a
// stored [] both give an empty list.
Result<std::vector<std::int32_t>> read_tags(const tessmar::Field& field) {
  static const MetadataNamespace kFix(KnownScheme::Fix);
  const std::optional<std::string_view> stored = field.metadata().get_property(kFix, "tags");
  std::vector<std::int32_t> tags;
  if (!stored) return tags;
  const std::string_view text = *stored;
  auto refuse = [&](std::string_view expected) {
    return field::invalid_value_error(kFix, "tags", expected, text);
  };
  constexpr std::string_view kArray = "a JSON array of FIX tags";
  // The size test comes first because front and back need a non-empty text and the body's length
  // is the size less 2.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return refuse(kArray);
  const std::string_view body = text.substr(1, text.size() - 2);
  if (body.empty()) return tags;
  // Zero is remembered and refused only after the loop, so a fault in the array's form is reported
  // first: [0,x] is answered as not being an array of tags, [0] as holding a tag out of range.
  bool zero = false;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    std::int64_t value = 0;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
      value = value * 10 + (body[at] - '0');
      // Checked at each digit, so value is at most 2147483647 before the next multiplication and
      // the product stays far inside 64 bits however long the run of digits is.
      if (value > 2147483647) return refuse(kArray);
      ++at;
    }
    const std::size_t digits = at - start;
    // No digits covers an empty place, a sign, a space and the trailing comma in [1,]. The second
    // test refuses 07 but lets a lone 0 through to the later range message.
    if (digits == 0 || (digits > 1 && body[start] == '0')) return refuse(kArray);
    zero = zero || value == 0;
    tags.push_back(static_cast<std::int32_t>(value));
    if (at == body.size()) break;
    if (body[at] != ',') return refuse(kArray);
    ++at;
  }
  if (zero) return refuse("a FIX tag, a decimal integer from 1 to 2147483647");
  // Tag lists are short: a quadratic check allocates nothing.
  for (std::size_t i = 1; i < tags.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (tags[i] == tags[j]) return refuse("each tag once");
    }
  }
  return tags;
}

// Call repeatedly with the same state until it answers none or an error. The code needs no
// decoding, but the patterns may hold escapes: next_quoted_item splits them and decode_string
// decodes each one.
Result<std::optional<DirectionEntry>> parse_direction_patterns(ReaderState& state) {
  static constexpr DeclaredMember kMembers[] = {
      {"code", ValueShape::Word, true},
      {"patterns", ValueShape::StringArray, true, 1},
  };
  const StaticText target = kind_name(DocumentKind::Directions);
  TM_ASSIGN_OR_RETURN(const bool entry, next_entry_start(state, target));
  if (!entry) return std::optional<DirectionEntry>();
  std::array<std::optional<std::string_view>, 2> values;
  TM_TRY(read_entry(state, kMembers, values, target));
  // Both members are declared required, so a successful read_entry has filled both slots. Making
  // either optional would need a check before it is dereferenced here.
  return std::optional<DirectionEntry>(DirectionEntry{*values[0], *values[1]});
}

Result<Scalar> read_scalar_document(DocumentKind kind, const Scalar& value) {
  const std::optional<std::string_view> text = value.as_text();
  if (!text) return invalid_entry_error(kind, text::display::expected_got("its text", value.type_name()));
  Result<Scalar> decoded = json::decode_with_limits(*text, kDocumentLimits);
  // A decoding failure is wrapped twice: first as a parse error naming the kind, then with that
  // error's display text as the reason under the kind's metadata key.
  if (!decoded.ok()) return invalid_entry_error_from(kind, parse_error_from(kind_name(kind), decoded.error()));
  // The reading serves only as a check; its result is dropped and the decoded value itself is
  // answered.
  if (auto read = field::parse_tags_and_names(kind, *decoded); !read.ok()) return as_invalid_entry(kind, read.error());
  return decoded;
}

// These lists fix the order in which write_scalar_document writes members, so they must agree with
// the order the strict readers expect. For directions that is kMembers in
// parse_direction_patterns; a mismatch would make read_back refuse the written text as out of
// order.
std::span<const std::string_view> declared_keys(DocumentKind kind) {
  static constexpr std::string_view kDirections[] = {"code", "patterns"};
  static constexpr std::string_view kReplacements[] = {"plan", "doc"};
  static constexpr std::string_view kIdmap[] = {"map", "key", "follow", "role"};
  switch (kind) {
    case DocumentKind::Directions:
      return kDirections;
    case DocumentKind::Replacements:
      return kReplacements;
    case DocumentKind::Idmap:
      return kIdmap;
    default:
      return {};
  }
}

namespace {

// Reads every entry of a written document with its kind's strict reader.
Status read_back(DocumentKind kind, std::string_view text) {
  ReaderState state{text};
  while (true) {
    bool more = false;
    if (kind == DocumentKind::Directions) {
      TM_ASSIGN_OR_RETURN(auto entry, parse_direction_patterns(state));
      more = entry.has_value();
    } else if (kind == DocumentKind::Replacements) {
      TM_ASSIGN_OR_RETURN(auto entry, replacements::next_entry(state));
      more = entry.has_value();
    } else {
      // Any kind but directions and replacements lands here, so the caller must have sorted out
      // the list and folder kinds beforehand.
      TM_ASSIGN_OR_RETURN(auto entry, idmap::next_entry(state));
      more = entry.has_value();
    }
    if (!more) return ok_status();
  }
}

}  // namespace

Result<Scalar> write_scalar_document(DocumentKind kind, const Scalar& value) {
  // A text is probably a document already written; encoding it again would wrap the whole document
  // in a JSON string.
  if (const std::optional<std::string_view> text = value.as_text()) {
    return invalid_entry_error(kind, text::display::expected_got("the document itself",
                                                                 "the text " + quoted_form_cut(*text, 32)));
  }
  std::string out;
  if (kind == DocumentKind::Tags || kind == DocumentKind::Names) {
    if (auto read = field::parse_tags_and_names(kind, value); !read.ok()) return as_invalid_entry(kind, read.error());
    TM_TRY(json::encode_into(out, value));
    return Scalar::utf8(out);
  }
  // Tags and names have returned above, so this turns away kinds from 5 up and leaves just the
  // three that have declared keys and a strict reader.
  if (static_cast<std::size_t>(kind) > static_cast<std::size_t>(DocumentKind::Tags)) {
    return invalid_entry_error(kind, "expected a metadata document kind");
  }
  const ScalarList* entries = value.items();
  if (entries == nullptr) {
    return invalid_entry_error(kind, text::display::expected_got("an array of entries", value.type_name()));
  }
  // Decoded objects keep their members in name order: each entry is written
  // back in the order its reader declares.
  const std::span<const std::string_view> keys = declared_keys(kind);
  out += '[';
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Scalar& entry = (*entries)[i];
    const ScalarFields* members = entry.fields();
    if (members == nullptr) {
      return invalid_entry_error(kind, text::display::expected_got("an entry object", entry.type_name()));
    }
    // The loop below asks only for declared keys, so without this check an unknown member would
    // vanish from the output unnoticed.
    for (const auto& [name, member] : *members) {
      if (std::find(keys.begin(), keys.end(), name.view()) == keys.end()) {
        return invalid_entry_error(kind, "unknown key " + std::string(name.view()));
      }
    }
    if (i > 0) out += ',';
    out += '{';
    // Commas depend on whether a member was written, not on the key's index, because a missing
    // first key would otherwise leave a comma right after the brace.
    bool first = true;
    for (std::string_view key : keys) {
      const Scalar* member = entry.lookup(key);
      // Null counts as absent, but false is still written, unlike in entry_object. A required
      // member left out here is caught by read_back.
      if (member == nullptr || member->kind() == ScalarKind::Null) continue;
      if (!first) out += ',';
      first = false;
      field::push_json_string(out, key);
      out += ':';
      TM_TRY(json::encode_into(out, *member));
    }
    out += '}';
  }
  out += ']';
  // The loop above checks only key names; word values, required members and minimum counts are
  // enforced by this reading. Positions in its errors refer to the text just built, not to the
  // caller's value.
  if (Status read = read_back(kind, out); !read.ok()) return invalid_entry_error_from(kind, read.error());
  return Scalar::utf8(out);
}

// Differs from next_plain_string in skipping escaped bytes, so it suits raw arrays. For the list
// "a\"b","c" the first call answers a\"b and moves the cursor from 0 to 6, the comma; the second
// ends at 10, the text's size. The cursor does not move when there is no answer.
std::optional<std::string_view> next_quoted_item(std::string_view text, std::size_t& cursor) {
  std::size_t at = cursor;
  if (at > 0) {
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t open = at++;
  while (at < text.size()) {
    if (text[at] == '\\') {
      at += 2;
      continue;
    }
    if (text[at] == '"') {
      cursor = at + 1;
      return text.substr(open + 1, at - open - 1);
    }
    ++at;
  }
  return std::nullopt;
}

Result<std::string> decode_string(std::string_view content, std::string_view context, std::string_view path) {
  // One string: bounded by its own length, so the reader's limits never bind.
  std::string quoted;
  quoted.reserve(content.size() + 2);
  quoted += '"';
  quoted += content;
  quoted += '"';
  auto parsed = json::parse(quoted, json::Limits{1, quoted.size() + 1, 1});
  // A parser failure and a value that is not a string both fall through to the one error below,
  // which names the place but not the parser's reason.
  if (auto* value = std::get_if<json::Value>(&parsed)) {
    if (const std::string* text = value->as_string()) return *text;
  }
  return Error(err::Parse{"fix document", 0,
                          std::string(context) + " at " + std::string(path) + ": expected a JSON string"});
}

}  // namespace tessmar::fix::document
