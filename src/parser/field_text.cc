/*
 * Turns the text of one field into a Field, accepting a call form, a brace form and a short form
 * of name and datatype. The entry point limits the size, strips what encloses the text and hands
 * the rest to the parser of the matching form. Parsing works on slices of one buffer, so a
 * position is found by subtracting pointers. Helpers that count from the start of their own slice
 * have their errors shifted by the caller, while those given an offset do not, and mixing the two
 * would misplace an error. Options are gathered in optionals, and defaults are applied last.
 */
#include "parser/field_text.h"

#include <charconv>
#include <initializer_list>
#include <optional>
#include <string>

#include "ascii/ascii_case.h"
#include "field/field.h"
#include "parser/scanning.h"
#include "string/loose.h"
#include "unicode/unicode.h"

namespace tessmar::parser {
namespace {

// Both views must lie in the same buffer, with part starting at or after whole. A part taken from
// a converted copy would give a meaningless number.
std::size_t offset_in(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// Moves the error of a failed result; a success passes through.
template <class T>
Result<T> moved(Result<T> result, std::uint64_t by) {
  if (result.ok()) return result;
  // The shift is the start of the slice in the caller's text: an error at 3 in a slice that begins
  // at 10 is reported at 13.
  return moved_error(std::move(result).error(), by);
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii::equal_ignore_case(text.substr(0, prefix.size()), prefix);
}

// The white space character at the start of a text, by its length; 0 when none.
std::size_t white_space_at(std::string_view text) {
  const auto decoded = unicode::decode_utf8(text);
  return decoded && unicode::is_white_space(decoded->code_point) ? decoded->length : 0;
}

bool ends_with_white_space(std::string_view text) {
  return unicode::trim_white_space_end(text).size() != text.size();
}

// The text before a trailing run of white-space separated words (ASCII case
// ignored), trimmed at its end; none when the text does not end so.
std::optional<std::string_view> before_words(std::string_view text, std::initializer_list<std::string_view> words) {
  std::string_view rest = text;
  // Walks the words from last to first, cutting each from the end. For `x: int32 not null` with
  // {"not", "null"}, it removes `null`, trims, removes `not`, and returns `x: int32`.
  for (auto word = words.end(); word != words.begin();) {
    --word;
    rest = unicode::trim_white_space_end(rest);
    if (rest.size() < word->size() || !ascii::equal_ignore_case(rest.substr(rest.size() - word->size()), *word)) {
      return std::nullopt;
    }
    rest = rest.substr(0, rest.size() - word->size());
    const bool first_word = word == words.begin();
    // White space must precede each word, so `notnull` does not match as two words. Running out of
    // text is allowed only once the first word of the list has been matched, in which case the
    // result is an empty view.
    if (rest.empty() ? !first_word : !ends_with_white_space(rest)) return std::nullopt;
  }
  return unicode::trim_white_space_end(rest);
}

// A decimal integer with an optional sign that fits 64 signed bits.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus, so the plus is removed by hand. The second
  // check stops `+-5` from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires the number to fill the whole text: `12x` stops early and is refused, as is a value
  // outside 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The position of the first white space outside quotes and brackets, or none.
Result<std::optional<std::size_t>> first_top_level_white_space(std::string_view text) {
  std::size_t depth = 0;
  QuoteScan quotes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quotes.quoted(c)) {
      continue;
    } else if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '>' || c == ']' || c == '}') {
      // A closer without an opener is ignored, which keeps the unsigned depth from wrapping below
      // zero.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      // Four bytes are enough for the longest UTF-8 character, so white space beyond ASCII is
      // found too. The scan stops at the first hit, so an unclosed delimiter after it is not
      // reported here.
      if (white_space_at(text.substr(i, 4)) != 0) return std::optional<std::size_t>(i);
    }
  }
  if (quotes.open() || depth > 0) return field_error(text.size(), "unclosed delimiter");
  return std::optional<std::size_t>();
}

Field finish(std::string_view name, DataType dtype, bool nullable, FieldMetadata metadata) {
  return Field::from_parts(SmallString(name), std::move(dtype), nullable, std::move(metadata));
}

Result<Field> with_options(Field field, std::int64_t dictionary_id, bool ordered) {
  // Options are set only when they differ from the defaults, so a written id of 0 with no ordering
  // has the same effect as leaving both out.
  if (dictionary_id != 0 || ordered) TM_TRY(field.with_dictionary_options({dictionary_id, ordered}));
  // Runs after the options are set, so the field is checked in its final state.
  TM_TRY(field.validate_datatype());
  return field;
}

// The short form over a trimmed text.
Result<Field> parse_short_form(std::string_view t) {
  std::string_view u = t;
  bool nullable = true;
  // The longest suffix must be tried first. If `null` came before `not null`, then `x: int32 not
  // null` would leave `x: int32 not` and a nullable field.
  if (auto rest = before_words(u, {"not", "null"})) {
    u = *rest;
    nullable = false;
  } else if (auto rest = before_words(u, {"nullable"})) {
    u = *rest;
  } else if (auto rest = before_words(u, {"null"})) {
    u = *rest;
  } else if (!u.empty() && (u.back() == '!' || u.back() == '?')) {
    // The marker may touch the datatype or stand apart from it: `x: int32!` and `x: int32 !` both
    // leave `x: int32`, not nullable.
    nullable = u.back() == '?';
    u = unicode::trim_white_space_end(u.substr(0, u.size() - 1));
  }

  const std::string_view v = unicode::trim_white_space_start(u);
  std::string_view name_text;
  std::string_view type_text;
  // A quoted name is measured by hand before any splitting, so colons and blanks inside it do not
  // count as separators.
  if (!v.empty() && (v.front() == '"' || v.front() == '\'' || v.front() == '`' || v.front() == '[')) {
    const char close = v.front() == '[' ? ']' : v.front();
    std::size_t end = std::string_view::npos;
    // Finds the end of the name. A doubled closing character stands for itself, and outside square
    // brackets a backslash also hides the character after it. In `'it''s' utf8` the pair at 3 and
    // 4 is skipped, the quote at 6 closes, and end becomes 7.
    for (std::size_t i = 1; i < v.size();) {
      if (close != ']' && v[i] == '\\') {
        i += 2;
      } else if (v[i] == close) {
        if (i + 1 < v.size() && v[i + 1] == close) {
          i += 2;
        } else {
          end = i + 1;
          break;
        }
      } else {
        ++i;
      }
    }
    if (end == std::string_view::npos) return field_error(v.size(), "unterminated field name");
    const std::string_view rest = v.substr(end);
    const std::string_view after = unicode::trim_white_space_start(rest);
    if (!after.empty() && after.front() == ':') {
      // White space before the colon is allowed, so the colon is looked for in the trimmed text.
      // The next branch tests the untrimmed rest, because without a colon a blank must follow the
      // closing quote.
      type_text = unicode::trim_white_space_start(after.substr(1));
    } else if (white_space_at(rest.substr(0, 4)) != 0) {
      type_text = after;
    } else {
      return field_error(end, "expected `:` or whitespace after field name");
    }
    // The quotes stay on the name, since unquote_text below removes them for both branches.
    name_text = v.substr(0, end);
  } else {
    TM_ASSIGN_OR_RETURN(std::vector<Piece> pieces, split_top_level(u, ':'));
    // Colons nested inside the datatype do not count, so `a: struct<b: int32>` has two pieces,
    // while `a: b: c` has three and is refused at the third.
    if (pieces.size() >= 3) return field_error(pieces[2].offset, "unexpected top-level colon");
    if (pieces.size() == 2) {
      name_text = pieces[0].text;
      type_text = pieces[1].text;
    } else {
      // Without a colon the first blank outside brackets divides the text: `price decimal(10, 2)`
      // splits at 5, and the blank inside the parentheses stays in the datatype.
      TM_ASSIGN_OR_RETURN(std::optional<std::size_t> blank, first_top_level_white_space(u));
      if (!blank) return field_error(0, "expected `name: datatype` or `name datatype`");
      name_text = u.substr(0, *blank);
      type_text = unicode::trim_white_space_start(u.substr(*blank));
    }
  }

  name_text = unicode::trim_white_space(name_text);
  if (name_text.empty()) return field_error(0, "field name must not be empty");
  TM_ASSIGN_OR_RETURN(ScannedText name, unquote_text(name_text));
  type_text = unicode::trim_white_space(type_text);
  if (type_text.empty()) return field_error(u.size(), "missing field datatype");
  // The type text is still a slice of t after all the trimming, so its offset can be computed and
  // handed down instead of shifting the error afterwards.
  TM_ASSIGN_OR_RETURN(DataType dtype, parse_field_datatype(type_text, offset_in(t, type_text)));
  Field field(SmallString(name.view()), std::move(dtype), nullable);
  TM_TRY(field.validate_datatype());
  return field;
}

// The arguments of the call form, positions counted from the content's start.
Result<Field> parse_call_arguments(std::string_view c) {
  // The first two arguments are positional and the rest are key=value pairs in free order.
  // Splitting at top level keeps commas inside a datatype or a metadata object from ending an
  // argument.
  TM_ASSIGN_OR_RETURN(std::vector<Piece> args, split_top_level(c, ','));
  if (args.size() < 2) return field_error(0, "field(...) requires a name and datatype");
  TM_ASSIGN_OR_RETURN(ScannedText name, moved(unquote_text(args[0].text), args[0].offset));
  TM_ASSIGN_OR_RETURN(DataType dtype, parse_field_datatype(args[1].text, args[1].offset));
  std::optional<bool> nullable;
  std::optional<FieldMetadata> metadata;
  std::optional<std::int64_t> dictionary_id;
  std::optional<bool> ordered;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const Piece& arg = args[i];
    // split_pair is told that its text starts at 0, so its error needs the shift. The calls below
    // receive arg.offset directly and must not be shifted again.
    TM_ASSIGN_OR_RETURN(auto pair, moved(split_pair(arg.text, 0, '='), arg.offset));
    const auto [key, value] = pair;
    if (ascii::equal_ignore_case(key, "nullable")) {
      if (nullable) return field_error(arg.offset, "duplicate nullable argument");
      TM_ASSIGN_OR_RETURN(nullable, parse_flag(value, arg.offset));
    } else if (ascii::equal_ignore_case(key, "metadata")) {
      if (metadata) return field_error(arg.offset, "duplicate metadata argument");
      // Like every argument's, its refusals as a whole are placed at the argument.
      TM_ASSIGN_OR_RETURN(metadata,
                          parse_metadata_object(value, arg.offset, arg.offset + offset_in(arg.text, value)));
    } else if (ascii::equal_ignore_case(key, "dictionary_id") || ascii::equal_ignore_case(key, "dict_id")) {
      if (dictionary_id) return field_error(arg.offset, "duplicate dictionary id argument");
      dictionary_id = parse_i64(unicode::trim_white_space(value));
      // A failed parse leaves the optional empty, so it has to be refused at once; otherwise the
      // bad value would later pass for an absent one and become 0.
      if (!dictionary_id) return field_error(arg.offset, "expected a signed 64-bit integer");
    } else if (ascii::equal_ignore_case(key, "dictionary_is_ordered") ||
               ascii::equal_ignore_case(key, "dict_is_ordered")) {
      if (ordered) return field_error(arg.offset, "duplicate dictionary ordering argument");
      TM_ASSIGN_OR_RETURN(ordered, parse_flag(value, arg.offset));
    } else {
      return field_error(arg.offset, "unknown field argument " + quoted_form(key));
    }
  }
  // Leaving out nullable gives a nullable field here, unlike in the brace form, where the default
  // is false.
  return with_options(finish(name.view(), std::move(dtype), nullable.value_or(true),
                             std::move(metadata).value_or(FieldMetadata())),
                      dictionary_id.value_or(0), ordered.value_or(false));
}

// One of the three forms over a trimmed text.
Result<Field> parse_stripped(std::string_view t) {
  if (t.empty()) return field_error(0, "expected a field expression");
  // The prefix alone proves nothing, because a name may begin the same way. `fields: int32` leaves
  // `s: int32` with no bracket, so it falls through to the short form with its text intact.
  if (starts_with_ignore_case(t, "field")) {
    const std::string_view r = unicode::trim_white_space_start(t.substr(5));
    const std::size_t r_at = offset_in(t, r);
    if (!r.empty() && r.front() == '(') {
      TM_ASSIGN_OR_RETURN(std::string_view c, moved(parse_enclosed(r, '(', ')'), r_at));
      // The argument parser counts from the start of the content. For `field(x, int32)` that start
      // is 6, so 6 is added to its error positions.
      return moved(parse_call_arguments(c), offset_in(t, c));
    }
    if (!r.empty() && r.front() == '{') {
      TM_ASSIGN_OR_RETURN(std::string_view content, moved(parse_enclosed(r, '{', '}'), r_at));
      return moved(parse_arrow_field_members(content), offset_in(t, content));
    }
  }
  return parse_short_form(t);
}

// The member that a normalised Arrow key names.
enum class Member { Name, Type, Nullable, DictionaryId, Ordered, Metadata, Unknown };

Member member_of(std::string_view key) {
  // The comparisons below are made against the normalised key, so a new spelling must be added in
  // that same lower-case form without underscores.
  const std::string k = string::loose_name_key(key);
  if (k == "name") return Member::Name;
  if (k == "type" || k == "dtype" || k == "datatype") return Member::Type;
  if (k == "nullable" || k == "isnullable") return Member::Nullable;
  if (k == "dictid" || k == "dictionaryid") return Member::DictionaryId;
  if (k == "dictisordered" || k == "dictionaryisordered") return Member::Ordered;
  if (k == "metadata") return Member::Metadata;
  return Member::Unknown;
}

bool is_quoted_name(std::string_view text) {
  // Without this check a lone quote character would count as both the opening and the closing
  // quote.
  if (text.size() < 2) return false;
  const char first = text.front();
  if (first == '[') return text.back() == ']';
  return (first == '"' || first == '\'' || first == '`') && text.back() == first;
}

}  // namespace

Result<Field> parse_field(std::string_view text) {
  // Checked before any scanning, so oversized text costs no parsing work.
  if (text.size() > kFieldTextLimit) {
    return field_error(0, "field text exceeds the limit of " + std::to_string(kFieldTextLimit) + " bytes");
  }
  TM_ASSIGN_OR_RETURN(ScannedText stripped, strip_enclosing(text, 0, 0));
  const std::string_view s = stripped.view();
  // When stripping had to produce new text, s no longer points into the argument and pointer
  // subtraction would be meaningless, so positions then count from the stripped text. The stripped
  // value must also outlive the parse, because s is a view of it.
  const std::uint64_t base = stripped.is_borrowed() ? offset_in(text, s) : 0;
  return moved(parse_stripped(unicode::trim_white_space(s)), base);
}

// Reads the content between the braces as comma-separated members, with positions counted from its
// start. Members may come in any order, except that the shorthand of a quoted name and a datatype
// is recognised in the first place alone.
Result<Field> parse_arrow_field_members(std::string_view content) {
  TM_ASSIGN_OR_RETURN(std::vector<Piece> pieces, split_top_level(content, ','));
  std::optional<ScannedText> name;
  std::optional<DataType> dtype;
  std::optional<bool> nullable;
  std::optional<std::int64_t> dictionary_id;
  std::optional<bool> ordered;
  std::optional<FieldMetadata> metadata;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& member = pieces[i];
    // Skips empty pieces, such as the one after a trailing comma. The index still advances, so the
    // shorthand is not tried on a later piece.
    if (member.text.empty()) continue;
    const std::uint64_t at = member.offset;
    if (i == 0) {
      TM_ASSIGN_OR_RETURN(std::vector<Piece> parts, moved(split_top_level(member.text, ':'), at));
      // A first member such as `"id": Int64` gives name and datatype at once. An unquoted key such
      // as `name: id` fails this test and is handled as an ordinary member below.
      if (parts.size() == 2 && is_quoted_name(parts[0].text)) {
        TM_ASSIGN_OR_RETURN(name, moved(unquote_text(parts[0].text), at + parts[0].offset));
        std::string_view right = parts[1].text;
        // The shorthand fixes nullability even when the word is absent, so a later nullable member
        // is refused as a duplicate.
        nullable = false;
        // `nullable` has 8 characters and must be followed by white space, so `nullable Int64` is
        // cut to `Int64`, while a longer word that merely begins so is left whole for the datatype
        // parser.
        if (right.size() > 8 && starts_with_ignore_case(right, "nullable") &&
            white_space_at(right.substr(8, 4)) != 0) {
          nullable = true;
          right = unicode::trim_white_space_start(right.substr(8));
        }
        TM_ASSIGN_OR_RETURN(dtype, parse_field_datatype(right, at + offset_in(member.text, right)));
        continue;
      }
    }
    // This flag may stand without a value, so it has to be caught before the member is split at a
    // colon. Written with a value, it goes through the switch instead.
    if (ascii::equal_ignore_case(member.text, "dict_is_ordered")) {
      if (ordered) return field_error(at, "duplicate dictionary ordering flag");
      ordered = true;
      continue;
    }
    TM_ASSIGN_OR_RETURN(auto pair, moved(split_pair(member.text, 0, ':'), at));
    const auto [key, value] = pair;
    const std::uint64_t value_at = at + offset_in(member.text, value);
    switch (member_of(key)) {
      case Member::Name: {
        if (name) return field_error(at, "duplicate field name");
        TM_ASSIGN_OR_RETURN(name, moved(unquote_text(value), value_at));
        break;
      }
      case Member::Type: {
        if (dtype) return field_error(at, "duplicate field datatype");
        TM_ASSIGN_OR_RETURN(dtype, parse_field_datatype(value, value_at));
        break;
      }
      case Member::Nullable: {
        if (nullable) return field_error(at, "duplicate nullability");
        TM_ASSIGN_OR_RETURN(nullable, parse_flag(value, at));
        break;
      }
      case Member::DictionaryId: {
        if (dictionary_id) return field_error(at, "duplicate dictionary id");
        dictionary_id = parse_i64(value);
        if (!dictionary_id) return field_error(at, "expected a signed 64-bit integer");
        break;
      }
      case Member::Ordered: {
        if (ordered) return field_error(at, "duplicate dictionary ordering flag");
        TM_ASSIGN_OR_RETURN(ordered, parse_flag(value, at));
        break;
      }
      case Member::Metadata: {
        if (metadata) return field_error(at, "duplicate field metadata");
        TM_ASSIGN_OR_RETURN(metadata, parse_metadata_object(value, value_at));
        break;
      }
      case Member::Unknown:
        return field_error(at, "unknown Arrow field member " + quoted_form(key));
    }
  }
  // Checked after the loop, because name and datatype may come from the shorthand or from separate
  // members in either order.
  if (!name) return field_error(0, "Arrow field is missing name");
  if (!dtype) return field_error(0, "Arrow field is missing dtype");
  return with_options(finish(name->view(), std::move(*dtype), nullable.value_or(false),
                             std::move(metadata).value_or(FieldMetadata())),
                      dictionary_id.value_or(0), ordered.value_or(false));
}

}  // namespace tessmar::parser
