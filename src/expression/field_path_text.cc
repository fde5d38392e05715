// Field paths read from text, and the lookups and address edits over them.
#include <array>
#include <charconv>
#include <string>

#include "ascii/ascii.h"
#include "datatype/datatype.h"
#include "expression/field_path.h"
#include "field/field.h"

namespace tessmar {
namespace {

constexpr std::array<std::string_view, 25> kReservedWords = {
    "and",  "or",   "not",  "is",  "null",    "true",     "false", "in",       "between",
    "like", "ilike", "glob", "escape", "case", "when",    "then",  "else",     "end",
    "cast", "try_cast", "as", "distinct", "from", "select", "where",
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool name_start(char c) { return ascii_letter(c) || c == '_'; }
bool name_char(char c) { return name_start(c) || ascii_digit(c); }

bool is_reserved(std::string_view word) {
  return word.size() < 16 && ascii::find_ignore_case(kReservedWords, word).has_value();
}

struct Token {
  enum class Kind : std::uint8_t { Name, QuotedName, Number, Dot, Other, End };
  Kind kind;
  std::string text;  // a name's text (quotes undone); the character for Other
  std::size_t position;
};

// Splits the path grammar's tokens one at a time; brackets and every other
// character come back as `Other`, which no rule of this reader takes.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  Result<Token> next() {
    skip_spaces();
    const std::size_t start = at_;
    if (at_ == text_.size()) return Token{Token::Kind::End, {}, start};
    const char c = text_[at_];
    if (name_start(c)) {
      while (at_ < text_.size() && name_char(text_[at_])) ++at_;
      return Token{Token::Kind::Name, std::string(text_.substr(start, at_ - start)), start};
    }
    if (ascii_digit(c)) return number(start);
    if (c == '"') {
      std::string name;
      ++at_;
      while (true) {
        if (at_ == text_.size()) return parse_error(start, "expected a closing '\"' of a quoted name");
        if (text_[at_] == '"') {
          if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
            name += '"';
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        name += text_[at_++];
      }
      return Token{Token::Kind::QuotedName, std::move(name), start};
    }
    ++at_;
    if (c == '.') return Token{Token::Kind::Dot, ".", start};
    return Token{Token::Kind::Other, std::string(1, c), start};
  }

  // A number as written: digits, then an optional fraction and exponent, so
  // "1.5" is one name and not two steps.
  Result<Token> number(std::size_t start) {
    auto digits = [this] {
      const std::size_t from = at_;
      while (at_ < text_.size() && ascii_digit(text_[at_])) ++at_;
      return at_ > from;
    };
    digits();
    if (at_ + 1 < text_.size() && text_[at_] == '.' && ascii_digit(text_[at_ + 1])) {
      ++at_;
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      const std::size_t mark = at_++;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) at_ = mark;
    }
    if (at_ < text_.size() && name_char(text_[at_])) {
      while (at_ < text_.size() && name_char(text_[at_])) ++at_;
      return parse_error(start, "expected a name, got " + quoted_form(text_.substr(start, at_ - start)));
    }
    return Token{Token::Kind::Number, std::string(text_.substr(start, at_ - start)), start};
  }

  // The inside of a bracketed step, the "[" already read: a position, a
  // quoted key or a slice, then "]". Anything else would be a predicate,
  // which this reader does not take.
  Result<FieldSegment> bracket(std::size_t open) {
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == '\'') {
      TM_ASSIGN_OR_RETURN(std::string key, single_quoted());
      TM_TRY(close_bracket(open));
      return FieldSegment::key(Scalar::utf8(key));
    }
    TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> start, integer());
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == ':') {
      ++at_;
      skip_spaces();
      TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> end, integer());
      TM_TRY(close_bracket(open));
      return FieldSegment::range(start, end);
    }
    if (!start) return not_a_step(open);
    TM_TRY(close_bracket(open));
    return FieldSegment::index(*start);
  }

  static Error parse_error(std::size_t position, std::string reason) {
    return Error(err::Parse{"field path", position, std::move(reason)});
  }

 private:
  void skip_spaces() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                  text_[at_] == '\r')) {
      ++at_;
    }
  }

  Result<std::string> single_quoted() {
    const std::size_t start = at_++;
    std::string key;
    while (true) {
      if (at_ == text_.size()) return parse_error(start, "expected a closing \"'\" of a quoted key");
      if (text_[at_] == '\'') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
          key += '\'';
          at_ += 2;
          continue;
        }
        ++at_;
        return key;
      }
      key += text_[at_++];
    }
  }

  // An optional signed 64-bit integer: "-" and digits, or digits.
  Result<std::optional<std::int64_t>> integer() {
    const std::size_t start = at_;
    std::size_t end = at_;
    if (end < text_.size() && text_[end] == '-') ++end;
    const std::size_t digits = end;
    while (end < text_.size() && ascii_digit(text_[end])) ++end;
    if (end == digits) return std::optional<std::int64_t>();
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(text_.data() + start, text_.data() + end, value);
    if (error != std::errc() || stop != text_.data() + end) {
      return parse_error(start,
                         "expected a position within 64 bits, got " + quoted_form(text_.substr(start, end - start)));
    }
    at_ = end;
    return std::optional<std::int64_t>(value);
  }

  Status close_bracket(std::size_t open) {
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return ok_status();
    }
    return not_a_step(open);
  }

  // Predicates come with the expression terms; until then they are refused here.
  static Error not_a_step(std::size_t open) {
    return parse_error(open, "expected a position, a quoted key or a slice in brackets");
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string describe(const Token& token) {
  switch (token.kind) {
    case Token::Kind::End:
      return "the end of input";
    case Token::Kind::Name:
    case Token::Kind::Number:
      return quoted_form(token.text);
    case Token::Kind::QuotedName:
      return "the quoted name " + quoted_form(token.text);
    default:
      return "'" + token.text + "'";
  }
}

bool is_open_bracket(const Token& token) { return token.kind == Token::Kind::Other && token.text == "["; }

// A name where the grammar needs one that may stand alone: no reserved word.
Result<std::string> expect_name(const Token& token) {
  if (token.kind == Token::Kind::Name && is_reserved(token.text)) {
    return Cursor::parse_error(token.position, "expected a name, got the reserved word " + quoted_form(token.text));
  }
  if (token.kind == Token::Kind::Name || token.kind == Token::Kind::QuotedName) return token.text;
  return Cursor::parse_error(token.position, "expected a name, got " + describe(token));
}

// A name after a ".": reserved words and numbers are plain names there.
Result<std::string> expect_segment_name(const Token& token) {
  if (token.kind == Token::Kind::Name || token.kind == Token::Kind::QuotedName ||
      token.kind == Token::Kind::Number) {
    return token.text;
  }
  return Cursor::parse_error(token.position, "expected a segment name, got " + describe(token));
}

// A bare name is one step and needs no parse; everything else goes through the grammar.
Result<FieldPath> steps_of(std::string_view text) {
  if (FieldPath::is_bare_name(text)) {
    FieldPath path;
    path.segments.push_back(FieldSegment::field(std::string(text)));
    return path;
  }
  return FieldPath::parse(text);
}

Error alias_refused(std::string_view text) {
  return Error(err::InvalidRecord{"$." + std::string(text),
                                  "expected a schema address without `as`; a borrowed child cannot be renamed"});
}

// The steps of an address text: a path with an alias names a child under
// another name, which an address cannot give to a child it hands back.
Result<FieldPath> address_of(std::string_view text) {
  TM_ASSIGN_OR_RETURN(FieldPath path, steps_of(text));
  if (path.alias) return alias_refused(text);
  return path;
}

}  // namespace

bool FieldPath::is_bare_name(std::string_view name) {
  if (name.empty() || !name_start(name.front())) return false;
  for (char c : name) {
    if (!name_char(c)) return false;
  }
  return !is_reserved(name);
}

Result<FieldPath> FieldPath::parse(std::string_view text) {
  Cursor cursor(text);
  FieldPath path;
  TM_ASSIGN_OR_RETURN(Token token, cursor.next());
  if (token.kind == Token::Kind::End) return path;
  if (token.kind == Token::Kind::Dot) {
    TM_ASSIGN_OR_RETURN(Token next, cursor.next());
    TM_ASSIGN_OR_RETURN(std::string name, expect_segment_name(next));
    path.segments.push_back(FieldSegment::field(std::move(name)));
  } else if (token.kind == Token::Kind::Number) {
    path.segments.push_back(FieldSegment::field(token.text));
  } else if (is_open_bracket(token)) {
    TM_ASSIGN_OR_RETURN(FieldSegment step, cursor.bracket(token.position));
    path.segments.push_back(std::move(step));
  } else {
    TM_ASSIGN_OR_RETURN(std::string name, expect_name(token));
    path.segments.push_back(FieldSegment::field(std::move(name)));
  }
  TM_ASSIGN_OR_RETURN(token, cursor.next());
  while (token.kind == Token::Kind::Dot || is_open_bracket(token)) {
    if (token.kind == Token::Kind::Dot) {
      TM_ASSIGN_OR_RETURN(Token next, cursor.next());
      TM_ASSIGN_OR_RETURN(std::string name, expect_segment_name(next));
      path.segments.push_back(FieldSegment::field(std::move(name)));
    } else {
      TM_ASSIGN_OR_RETURN(FieldSegment step, cursor.bracket(token.position));
      path.segments.push_back(std::move(step));
    }
    TM_ASSIGN_OR_RETURN(token, cursor.next());
  }
  if (token.kind == Token::Kind::Name && ascii::equal_ignore_case(token.text, "as")) {
    TM_ASSIGN_OR_RETURN(Token next, cursor.next());
    TM_ASSIGN_OR_RETURN(std::string alias, expect_name(next));
    path.alias = std::move(alias);
    TM_ASSIGN_OR_RETURN(token, cursor.next());
  }
  if (token.kind != Token::Kind::End) {
    return Cursor::parse_error(token.position,
                               "expected \".\", \"[\" or the end of the path, got " + describe(token));
  }
  return path;
}

const Field* FieldPath::parse_lookup(const DataType& dtype, std::string_view text) {
  auto path = steps_of(text);
  if (!path.ok() || path->alias || path->segments.empty()) return nullptr;
  const DataType* at = &dtype;
  const Field* found = nullptr;
  for (const FieldSegment& segment : path->segments) {
    std::optional<std::size_t> position = at->segment_position(segment);
    // A serie of structs is passed through: a name is tried again on the item.
    const bool named = segment.kind == FieldSegment::Kind::Field ||
                       (segment.kind == FieldSegment::Kind::Key && segment.literal.value.as_text());
    while (!position && named && is_serie_tag(at->tag())) {
      at = &at->item().dtype();
      position = at->segment_position(segment);
    }
    if (!position) return nullptr;
    found = &at->child_at(*position);
    at = &found->dtype();
  }
  return found;
}
Status FieldPath::parse_address(DataType& dtype, std::string_view text, Field child) {
  TM_ASSIGN_OR_RETURN(FieldPath path, address_of(text));
  return dtype.set_at_address(text, path.segments, std::move(child));
}

Result<Field> FieldPath::parse_edit_address(DataType& dtype, std::string_view text) {
  TM_ASSIGN_OR_RETURN(FieldPath path, address_of(text));
  return dtype.remove_at_address(text, path.segments);
}

}  // namespace tessmar
