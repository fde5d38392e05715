/*
 * Cuts field text into slices with forward scans that step over quoted runs, then turns the slices
 * into flags, data types and metadata. A metadata object passes through `parse_enclosed`,
 * `split_top_level`, `split_pair` and `unquote_text` in turn, while `strip_enclosing` peels outer
 * brackets and quotes in a loop. The scanners keep no state between calls. Slices and borrowed
 * results point into the caller's text, which must outlive them. A scanner counts error positions
 * from the start of its own slice, and its caller adds the offset of that slice with
 * `moved_error`.
 */
#include "parser/scanning.h"

#include <limits>
#include <variant>

#include "ascii/ascii_case.h"
#include "datatype/datatype.h"
#include "integer/saturating.h"
#include "json/json.h"
#include "metadata/metadata.h"
#include "parser/datatype_text.h"
#include "unicode/unicode.h"

namespace tessmar::parser {
namespace {

// The offset of a slice inside the text it was cut from.
std::size_t scan_offset_in(std::string_view whole, std::string_view part) {
  // Works on addresses, so `part` must be a view into the same buffer as `whole`; an equal text
  // stored elsewhere gives a meaningless offset.
  return static_cast<std::size_t>(part.data() - whole.data());
}

// The whole UTF-8 character at a place, or the single byte if it does not decode, so that a
// message never cuts a valid character in half.
std::string one_char(std::string_view text, std::size_t at) {
  const auto decoded = unicode::decode_utf8(text.substr(at));
  return std::string(text.substr(at, decoded ? decoded->length : 1));
}

// Quotes only a short prefix, so that a long, deeply nested text does not fill the message.
Error nesting_error(std::uint64_t position, std::string_view text) {
  return field_error(position, "field nesting exceeds the limit of " + std::to_string(kFieldNestingLimit) +
                                   "; near " + quoted_form(unicode::prefix_on_boundary(text, 24)));
}

// The first of two bytes at or after `from`; a plain loop, as `find_first_of`
// makes one call per byte.
std::size_t find_either(std::string_view text, char a, char b, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return std::string_view::npos;
}

// `<` shares the default with every other character, so callers must pass an opening bracket.
char closing_of(char open) {
  switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return '>';
  }
}


// The matches of brackets that open a text one inside another, white space
// between, found in one forward pass by the rules of `find_closing`: each
// bracket counts only its own kind and quoted stretches are skipped. Stripping
// a chain of n pairs so reads the text once instead of n times.
class BracketChain {
 public:
  // Both members are addresses in the scanned text. They let a shorter slice of that text find its
  // opener again, and they are valid only while the text stays where it is.
  struct Opener {
    const char* at;
    const char* match;  // null when the text ends first
  };

  bool empty() const { return openers_.empty(); }
  void clear() { openers_.clear(); }

  // Scans a text that starts with an opening bracket, taking at most `most` openers.
  void scan(std::string_view text, std::size_t most) {
    openers_.clear();
    // Counts the open brackets of each kind. An opener's baseline is the count just before it, and
    // its match is the closing bracket that brings the count back there. In `([a](b))` the outer
    // `(` has baseline 0: the `)` after `b` lowers the count from 2 to 1, and the last one reaches
    // 0 and matches.
    std::int64_t count[3] = {0, 0, 0};
    std::vector<std::int64_t> baseline;
    std::vector<std::size_t> pending[3];
    std::size_t i = 0;
    while (i < text.size() && openers_.size() < most) {
      const int kind = kind_of_open(text[i]);
      if (kind < 0) break;
      openers_.push_back({text.data() + i, nullptr});
      baseline.push_back(count[kind]++);
      // An index and not a pointer, since `openers_` can reallocate as it grows.
      pending[kind].push_back(openers_.size() - 1);
      // Moves to the next character that is not white space. For `( [` the rest trims to one
      // character, so `i` becomes 3 - 1 = 2.
      i = text.size() - unicode::trim_white_space_start(text.substr(i + 1)).size();
    }
    std::size_t open = openers_.size();
    // A fresh quote state is right here, because the stretch already passed holds only brackets
    // and white space.
    QuoteScan quotes;
    for (; i < text.size() && open > 0; ++i) {
      const char c = text[i];
      if (quotes.quoted(c)) {
        continue;
      } else if (const int kind = kind_of_open(c); kind >= 0) {
        ++count[kind];
      } else if (const int closed = kind_of_close(c); closed >= 0) {
        --count[closed];
        std::vector<std::size_t>& waiting = pending[closed];
        // Openers of one kind wait innermost last, with the highest baseline, so only the last one
        // needs testing.
        if (!waiting.empty() && count[closed] == baseline[waiting.back()]) {
          openers_[waiting.back()].match = text.data() + i;
          waiting.pop_back();
          --open;
        }
      }
    }
  }

  // The opener of the chain at a place, or null.
  const Opener* find(const char* at) const {
    // Compares addresses, not characters. The list is bounded by the `most` given to `scan`, so a
    // linear search stays short.
    for (const Opener& opener : openers_) {
      if (opener.at == at) return &opener;
    }
    return nullptr;
  }

 private:
  // Angle brackets are not a kind here, in step with `strip_enclosing`, which does not peel them.
  static int kind_of_open(char c) { return c == '(' ? 0 : c == '[' ? 1 : c == '{' ? 2 : -1; }
  static int kind_of_close(char c) { return c == ')' ? 0 : c == ']' ? 1 : c == '}' ? 2 : -1; }

  std::vector<Opener> openers_;
};

}  // namespace

Error field_error(std::uint64_t position, std::string reason) {
  return err::Parse{"field", position, std::move(reason)};
}

// An error at 2 in a slice that starts at 5 becomes an error at 7. The target and the reason are
// kept.
Error moved_error(Error error, std::uint64_t by) {
  const auto* parse = error.as<err::Parse>();
  if (parse == nullptr || by == 0) return error;
  return err::Parse{parse->target, saturating_add(parse->position, by), parse->reason};
}

// Expects `open` as the first character, which makes a successful answer at least 1. Other kinds
// are not checked for balance: for `(])` the answer is 2. An unterminated quote swallows the rest
// of the text and so ends as a missing closing bracket.
Result<std::size_t> find_closing(std::string_view text, char open, char close) {
  std::size_t depth = 0;
  QuoteScan quotes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quotes.quoted(c)) {
      continue;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 0) return field_error(i, std::string("unexpected closing `") + close + "`");
      if (--depth == 0) return i;
    }
  }
  return field_error(text.size(), std::string("missing closing `") + close + "`");
}

Result<std::string_view> parse_enclosed(std::string_view text, char open, char close) {
  const std::string_view t = unicode::trim_white_space(text);
  const std::size_t lead = scan_offset_in(text, t);
  if (t.empty() || t.front() != open) return field_error(0, std::string("expected opening `") + open + "`");
  auto closing = find_closing(t, open, close);
  if (!closing.ok()) return moved_error(std::move(closing).error(), lead);
  const std::size_t p = *closing;
  // `"{a} b"` is refused here at the byte just after the brace.
  if (!unicode::trim_white_space_start(t.substr(p + 1)).empty()) {
    return field_error(lead + p + 1, "unexpected trailing input");
  }
  // `t` starts with the opening character, so `p` is at least 1 and the length cannot wrap. For
  // `{}` the result is empty but still points between the braces, so its offset can be measured.
  return t.substr(1, p - 1);
}

// Answers at least one piece: an empty text gives one empty piece, and `a,` gives `a` and an empty
// one. Refusing empty pieces is left to the caller.
Result<std::vector<Piece>> split_top_level(std::string_view text, char sep) {
  std::vector<Piece> pieces;
  auto add_piece = [&](std::size_t start, std::size_t end) {
    const std::string_view stretch = text.substr(start, end - start);
    const std::string_view trimmed = unicode::trim_white_space(stretch);
    // In `a,  b` the second stretch starts at 2 and its text two bytes further, so its offset is
    // 4.
    const std::size_t offset = trimmed.empty() ? end : start + scan_offset_in(stretch, trimmed);
    pieces.push_back(Piece{offset, trimmed});
  };
  // The open brackets with their places. Keeping the order makes the check stricter than
  // `find_closing`: `(])` is refused here at the `]`.
  std::vector<std::pair<char, std::size_t>> open;
  QuoteScan quotes;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quotes.quoted(c)) continue;
    switch (c) {
      case '(':
      case '<':
      case '[':
      case '{':
        open.emplace_back(c, i);
        break;
      case ')':
      case '>':
      case ']':
      case '}':
        if (open.empty()) return field_error(i, "unexpected closing delimiter");
        if (closing_of(open.back().first) != c) return field_error(i, "mismatched closing delimiter");
        open.pop_back();
        break;
      default:
        // Reached only by characters that are neither quotes nor brackets, so one of those cannot
        // serve as `sep`.
        if (c == sep && open.empty()) {
          add_piece(start, i);
          start = i + 1;
        }
        break;
    }
  }
  // Tested before the brackets: an open quote hides any closing bracket behind it, and the quote
  // is then the real cause.
  if (quotes.open()) return field_error(text.size(), "unterminated quoted string");
  if (!open.empty()) {
    return field_error(open.back().second, std::string("unclosed `") + open.back().first + "` delimiter");
  }
  add_piece(start, text.size());
  return pieces;
}

// Errors from the split keep their positions inside `text`; only the two refusals below use
// `position`. A separator inside quotes or brackets does not count, so `a:'b:c'` is a pair while
// `a:b:c` is refused.
Result<std::pair<std::string_view, std::string_view>> split_pair(std::string_view text, std::uint64_t position,
                                                                 char sep) {
  TM_ASSIGN_OR_RETURN(std::vector<Piece> pieces, split_top_level(text, sep));
  if (pieces.size() != 2) return field_error(position, std::string("expected exactly one top-level `") + sep + "`");
  if (pieces[0].text.empty() || pieces[1].text.empty()) {
    return field_error(position, "key and value must not be empty");
  }
  return std::pair{pieces[0].text, pieces[1].text};
}

Result<ScannedText> unescape_quoted(std::string_view content, char quote) {
  // Built only once something changes; until then the content is the answer.
  // Runs without a quote or backslash are copied whole.
  std::string out;
  bool building = false;
  std::size_t plain = 0;  // start of the run not yet copied
  // Each search resumes behind both characters of the last pair, so the second one is never read
  // as the start of another. For `a""b` with a double quote, `a` and one quote are written,
  // `plain` becomes 3, and the tail `b` completes `a"b`.
  for (std::size_t i = find_either(content, quote, '\\', 0); i != std::string_view::npos;
       i = find_either(content, quote, '\\', plain)) {
    char resolved;
    if (content[i] == quote) {
      if (i + 1 == content.size() || content[i + 1] != quote) return field_error(0, "unescaped quote in string");
      resolved = quote;
    } else {
      if (i + 1 == content.size()) return field_error(content.size(), "unterminated escape");
      switch (content[i + 1]) {
        case '\\': resolved = '\\'; break;
        case 'n': resolved = '\n'; break;
        case 'r': resolved = '\r'; break;
        case 't': resolved = '\t'; break;
        case '"': resolved = '"'; break;
        case '\'': resolved = '\''; break;
        default: return field_error(0, "unsupported escape `\\" + one_char(content, i + 1) + "`");
      }
    }
    if (!building) {
      building = true;
      // Enough for the whole result, since each resolved pair shrinks from two bytes to one.
      out.reserve(content.size());
    }
    out.append(content.substr(plain, i - plain));
    out += resolved;
    plain = i + 2;
  }
  if (!building) return ScannedText(content);
  out.append(content.substr(plain));
  return ScannedText(std::move(out));
}

// Does not trim, so white space around a quoted text keeps it from being seen as quoted.
Result<ScannedText> unquote_text(std::string_view text) {
  // A lone quote would otherwise be its own first and last character; this way it reaches the
  // final check and is refused.
  if (text.size() >= 2) {
    const char first = text.front();
    const char last = text.back();
    const std::string_view content = text.substr(1, text.size() - 2);
    if (first == '"' && last == '"') {
      // Without a backslash or a quote inside, the JSON reading and the
      // fallback both give the content itself.
      if (find_either(content, '\\', '"', 0) == std::string_view::npos) return ScannedText(content);
      auto read = json::parse(text);
      // A text that is not valid JSON, such as `"a""b"`, falls through to the doubling and
      // backslash rules.
      if (const auto* value = std::get_if<json::Value>(&read)) {
        if (const std::string* s = value->as_string()) return ScannedText(*s);
      }
      return unescape_quoted(content, '"');
    }
    if ((first == '\'' || first == '`') && last == first) return unescape_quoted(content, first);
    if (first == '[' && last == ']') {
      std::size_t at = content.find("]]");
      if (at == std::string_view::npos) return ScannedText(content);
      std::string out;
      out.reserve(content.size());
      std::size_t from = 0;
      while (at != std::string_view::npos) {
        // Copies up to and including the first bracket of the pair, then skips the second: `a]]b`
        // becomes `a]b`. A single `]` inside is kept as it is.
        out.append(content.substr(from, at + 1 - from));
        from = at + 2;
        at = content.find("]]", from);
      }
      out.append(content.substr(from));
      return ScannedText(std::move(out));
    }
  }
  // Bare text may not hold a quote anywhere, so `it's` is refused instead of being taken
  // literally.
  if (text.find_first_of("\"'`") != std::string_view::npos) return field_error(0, "unmatched quote in string");
  return ScannedText(text);
}

Result<bool> parse_flag(std::string_view text, std::uint64_t position) {
  const std::string_view t = unicode::trim_white_space(text);
  if (ascii::equal_ignore_case(t, "true")) return true;
  if (ascii::equal_ignore_case(t, "false")) return false;
  return field_error(position, "expected `true` or `false`");
}

Result<DataType> parse_field_datatype(std::string_view text, std::uint64_t position) {
  auto parsed = parse_datatype(text);
  if (parsed.ok()) return std::move(parsed).value();
  const auto* parse = parsed.error().as<err::Parse>();
  // Only errors that carry the target "datatype" are relabelled and moved; others are returned
  // untouched, without the shift by `position`.
  if (parse == nullptr || parse->target.view() != "datatype") return std::move(parsed).error();
  return field_error(saturating_add(position, parse->position), parse->reason);
}

Result<FieldMetadata> parse_metadata_object(std::string_view text, std::uint64_t position) {
  return parse_metadata_object(text, position, position);
}

Result<FieldMetadata> parse_metadata_object(std::string_view text, std::uint64_t position,
                                            std::uint64_t text_position) {
  auto enclosed = parse_enclosed(text, '{', '}');
  // Replaces the position and reason from `parse_enclosed` with one refusal of the object as a
  // whole.
  if (!enclosed.ok()) return field_error(position, "metadata must be an object enclosed by `{` and `}`");
  const std::string_view content = *enclosed;
  // Must come before the split, which would turn empty content into one empty piece that
  // `split_pair` refuses. A trailing comma, as in `{a: b,}`, is refused for just that reason.
  if (unicode::trim_white_space(content).empty()) return FieldMetadata();
  // Positions inside count from the text's place, so they point at the key or value.
  const std::uint64_t content_at = saturating_add(text_position, scan_offset_in(text, content));
  auto pieces = split_top_level(content, ',');
  if (!pieces.ok()) return moved_error(std::move(pieces).error(), content_at);
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(pieces->size());
  for (const Piece& piece : *pieces) {
    // With the text at 10, `{ k : v'w' }` has its content at 11 and its piece at 12. The value
    // lies 4 bytes into the piece, so its unmatched quote is reported at 16.
    const std::uint64_t piece_at = saturating_add(content_at, piece.offset);
    auto pair = split_pair(piece.text, 0, ':');
    if (!pair.ok()) return moved_error(std::move(pair).error(), piece_at);
    const auto [key_text, value_text] = *pair;
    auto key = unquote_text(key_text);
    if (!key.ok()) return moved_error(std::move(key).error(), piece_at + scan_offset_in(piece.text, key_text));
    auto value = unquote_text(value_text);
    if (!value.ok()) return moved_error(std::move(value).error(), piece_at + scan_offset_in(piece.text, value_text));
    entries.emplace_back(std::move(*key).into_string(), std::move(*value).into_string());
  }
  // The keys are unquoted by now, so `a` and `'a'` arrive as the same key.
  auto metadata = FieldMetadata::from_pairs(std::move(entries));
  if (metadata.ok()) return std::move(metadata).value();
  const Error& error = metadata.error();
  if (error.as<err::EmptyMetadataKey>()) return field_error(position, "metadata key must not be empty");
  if (const auto* duplicate = error.as<err::DuplicateMetadataKey>()) {
    return field_error(position, "duplicate metadata key " + quoted_form(duplicate->key));
  }
  if (const auto* invalid = error.as<err::InvalidMetadataValue>()) {
    return field_error(position, "invalid metadata value for " + quoted_form(invalid->key) + ": " + invalid->reason);
  }
  return moved_error(error, position);
}

// Peels one layer per turn until the text is no longer enclosed as a whole. Started at depth 0, it
// accepts 64 layers and refuses the 65th.
Result<ScannedText> strip_enclosing(std::string_view text, std::size_t depth, std::uint64_t offset) {
  if (depth > kFieldNestingLimit) return nesting_error(offset, text);
  // One loop over every level: an unquoted text that changed replaces the one
  // before it, so at most one copy is held however many quotes are nested.
  std::string owned;
  bool is_owned = false;
  std::string_view current = text;  // a slice of the input, or of `owned`
  std::uint64_t base = offset;      // the position of `current`'s first byte
  std::size_t levels = depth;
  BracketChain chain;
  // Call it only to return, as it may move `owned` away. The tail is cut before the front, because
  // `start` is an offset into the text as it was before the erase.
  auto result = [&](std::string_view t) {
    if (!is_owned) return ScannedText(t);
    const std::size_t start = scan_offset_in(owned, t);
    owned.resize(start + t.size());
    owned.erase(0, start);
    return ScannedText(std::move(owned));
  };
  for (;;) {
    const std::string_view t = unicode::trim_white_space(current);
    if (t.size() < 2) return result(t);
    const char first = t.front();
    const std::uint64_t at = saturating_add(base, scan_offset_in(current, t));
    if ((first == '"' || first == '\'') && t.back() == first) {
      auto unquoted = unquote_text(t);
      if (!unquoted.ok()) return moved_error(std::move(unquoted).error(), at);
      // The openers hold addresses in a text that may be about to be replaced, and brackets that
      // were hidden by the quotes count from now on.
      chain.clear();
      if (unquoted->is_borrowed()) {
        // Still a slice of the same text: positions keep counting its bytes.
        base = saturating_add(base, scan_offset_in(current, unquoted->view()));
        current = unquoted->view();
      } else {
        // A changed text has positions of its own, counted from its start.
        owned = std::move(*unquoted).into_string();
        is_owned = true;
        current = owned;
        base = 0;
      }
      if (++levels > kFieldNestingLimit) return nesting_error(base, current);
      continue;
    }
    if (first != '(' && first != '[' && first != '{') return result(t);
    // Scans once for the whole run of brackets; later turns look their opener up. One more opener
    // than the limit is enough, as the nesting error comes before the chain is used up.
    if (chain.empty()) chain.scan(t, kFieldNestingLimit + 1);
    std::size_t closing;
    if (const BracketChain::Opener* opener = chain.find(t.data())) {
      // The chain's pass ran past the end of `t`; a match there is none for `t`.
      if (opener->match == nullptr || opener->match >= t.data() + t.size()) {
        return field_error(saturating_add(at, t.size()), std::string("missing closing `") + closing_of(first) + "`");
      }
      closing = static_cast<std::size_t>(opener->match - t.data());
    } else {
      auto found = find_closing(t, first, closing_of(first));
      if (!found.ok()) return moved_error(std::move(found).error(), at);
      closing = *found;
    }
    // The first bracket must close at the very end: `(a)(b)` closes at 2 and not at 5, so it is
    // returned whole.
    if (closing != t.size() - 1) return result(t);
    current = t.substr(1, t.size() - 2);
    base = saturating_add(at, 1);
    if (++levels > kFieldNestingLimit) return nesting_error(base, current);
  }
}

}  // namespace tessmar::parser
