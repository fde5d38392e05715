/*
 * Converts expression terms to JSON text and back, along with the small write-verb names. Writing
 * walks the tree with an explicit stack: a term is broken into text and child pieces, which are
 * pushed in reverse so that they come off in document order. Reading is recursive descent over one
 * shared position and nesting depth, where a term is an object with a single key naming its kind
 * and content() reads what follows the colon. Literals and data types are cut out as whole JSON
 * values and handed to the wire code, and their error positions are then mapped back to the full
 * text. The name tables tie both directions together, since an index in a table doubles as an enum
 * value.
 */
#include "expression/term_json.h"
#include "expression/term_json_reader.h"

#include <array>
#include <charconv>

#include "expression/grammar_function.h"
#include "expression/term.h"
#include "expression/user.h"
#include "json/json.h"
#include "json/scan.h"
#include "json/skip.h"
#include "json/tree_reader.h"
#include "unicode/unicode.h"
#include "wire/datatype_json.h"
#include "wire/datatype_wire.h"
#include "wire/structural_literal.h"
#include "wire/value_json.h"

namespace tessmar {
namespace {

using Kind = Term::Kind;

// The kind names in reading order: "list" is read as a serie.
constexpr std::array<std::string_view, 22> kKindNames = {
    "literal", "path",     "parameter", "and",  "or",       "not",  "compare", "in",     "between", "is_null", "is_not_null",
    "like",    "glob",     "arithmetic", "negate", "function", "cast", "case",    "struct", "list",    "serie",   "map"};
// The order is fixed by segment(), which switches on the index found here and treats index 3,
// "range", as the one with a struct-shaped content.
constexpr std::array<std::string_view, 5> kSegmentNames = {"field", "index", "key", "range", "where"};
// Entries must stay in the order of the Comparison enum: the writer indexes this table with the
// operator, and the reader casts the found index back.
constexpr std::array<std::string_view, 8> kComparisonNames = {"eq", "not_eq", "lt", "lt_eq",
                                                              "gt", "gt_eq",  "is_distinct_from", "is_not_distinct_from"};
// Follows the order of ArithmeticOp, under the same index-to-enum casts as the comparison names.
constexpr std::array<std::string_view, 5> kArithmeticNames = {"add", "sub", "mul", "div", "rem"};
// Indexed by CastMode when writing and cast back to it when reading, so a reordering here would
// silently swap the modes.
constexpr std::array<std::string_view, 2> kCastModeNames = {"strict", "safe"};
// Indexed by WriteVerb in write_verb_name() and cast back in read_write_verb().
constexpr std::array<std::string_view, 4> kWriteVerbNames = {"insert", "overwrite", "upsert", "delete"};

// Maps a position in kKindNames to its enum value. The extra name "list" sits at 19, so names
// after it are one place further along than their kinds: "serie" at 20 gives 19 and "map" at 21
// gives 20. Adding a kind or an alias means adjusting the 19 here and in kind_name() together.
Kind kind_of_name(std::size_t index) {
  if (index == 19) return Kind::Serie;  // "list"
  return static_cast<Kind>(index < 19 ? index : index - 1);
}

// Inverse of kind_of_name() that steps over "list": kind 19 takes entry 20, "serie". A document
// read with "list" is therefore written back with "serie".
std::string_view kind_name(Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return kKindNames[i < 19 ? i : i + 1];
}

// The shape a kind's content takes, for a bare name in place of a term.
std::string_view shape_of(Kind kind) {
  switch (kind) {
    case Kind::Compare: case Kind::In: case Kind::Between: case Kind::Glob: case Kind::Arithmetic:
    case Kind::Function: case Kind::Cast:
      return "tuple variant";
    case Kind::Like: case Kind::Case:
      return "struct variant";
    // Covers kinds whose content is a single value, including struct and map, whose content is one
    // array of pairs.
    default:
      return "newtype variant";
  }
}

// ---- Writing ----------------------------------------------------------------------

void write_json_text(std::string_view text, std::string& out) { unicode::append_json_string(out, text); }

// An open bound is spelled out as null rather than left out; optional_integer() turns that null
// back into an empty optional.
void write_bound(const std::optional<std::int64_t>& bound, std::string& out) {
  out += bound ? std::to_string(*bound) : "null";
}

// One pending piece of a document: a text, a term, or a key segment (whose
// literal is written when its turn comes).
struct Piece {
  // Both pointers borrow from the term tree being written, so that tree must outlive the piece. At
  // most one of them is set; when both are null the piece is plain text.
  const Term* term = nullptr;
  const FieldSegment* key = nullptr;
  std::string text;
};

// Collects the pieces of one term in reading order into a vector owned by the caller. Neighbouring
// texts are joined, so that fewer entries pass through the writer's stack.
class Pieces {
 public:
  explicit Pieces(std::vector<Piece>& out) : out_(out) {}
  void text(std::string text) {
    // Joining is allowed only when the last piece is itself plain text. Appending to a term or key
    // piece would lose the text, because serialize() ignores the text of those.
    if (!out_.empty() && out_.back().term == nullptr && out_.back().key == nullptr) {
      out_.back().text += text;
      return;
    }
    out_.push_back({nullptr, nullptr, std::move(text)});
  }
  // Stores the address and does not visit the child here, which is what keeps the writer from
  // recursing.
  void term(const Term& term) { out_.push_back({&term, nullptr, {}}); }
  void key(const FieldSegment& segment) { out_.push_back({nullptr, &segment, {}}); }
  // Queues a JSON array with commas between the elements. An empty array ends up as the text "[]",
  // merged into whatever text came before it.
  void terms(const SharedArray<Term>& terms) {
    text("[");
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i > 0) text(",");
      term(terms[i]);
    }
    text("]");
  }
  // Queues an array of two-element arrays, such as [[a,b],[c,d]], used for case branches and map
  // entries. Arrays rather than objects are needed because the first half is a whole term, not a
  // string.
  void pairs(const SharedArray<TermPair>& pairs) {
    text("[");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      text(i > 0 ? ",[" : "[");
      term(pairs[i].first);
      text(",");
      term(pairs[i].second);
      text("]");
    }
    text("]");
  }

 private:
  std::vector<Piece>& out_;
};

// Expands a term by one level: its own punctuation and names become text, its child terms stay as
// pointers for serialize() to expand later. A comparison of a and b yields five pieces: the text
// {"compare":[, then a, then ,"eq", then b, then ]}. Cases that break share the closing brace
// after the switch, while path and parameter close their own object and return.
Status list_pieces(const Term& term, Pieces& out) {
  const std::string open = "{\"" + std::string(kind_name(term.kind())) + "\":";
  switch (term.kind()) {
    case Kind::Literal:
      return ok_status();  // written whole by the caller
    case Kind::Path: {
      const auto& segments = term.get<Term::Path>()->segments;
      out.text(open + "[");
      for (std::size_t i = 0; i < segments.size(); ++i) {
        const FieldSegment& s = segments[i];
        if (i > 0) out.text(",");
        std::string piece;
        switch (s.kind) {
          case FieldSegment::Kind::Field:
            piece = "{\"field\":";
            write_json_text(s.name.view(), piece);
            out.text(piece + "}");
            break;
          case FieldSegment::Kind::Index:
            out.text("{\"index\":" + std::to_string(s.position) + "}");
            break;
          case FieldSegment::Kind::Key:
            // No wrapper text is queued for a key segment. serialize() passes the name "key" with
            // the literal to the wire writer when this piece is reached.
            out.key(s);
            break;
          case FieldSegment::Kind::Range:
            // Both bounds are present in the output even when open, for example
            // {"range":{"start":1,"end":null}}.
            piece = "{\"range\":{\"start\":";
            write_bound(s.start, piece);
            piece += ",\"end\":";
            write_bound(s.end, piece);
            out.text(piece + "}}");
            break;
          case FieldSegment::Kind::Where:
            out.text("{\"where\":");
            if (s.predicate) out.term(*s.predicate);
            out.text("}");
            break;
        }
      }
      out.text("]}");
      return ok_status();
    }
    case Kind::Parameter: {
      std::string piece = open;
      write_json_text(term.get<Term::Parameter>()->name.view(), piece);
      out.text(piece + "}");
      return ok_status();
    }
    case Kind::And: out.text(open); out.terms(term.get<Term::And>()->operands); break;
    case Kind::Or: out.text(open); out.terms(term.get<Term::Or>()->operands); break;
    case Kind::Serie: out.text(open); out.terms(term.get<Term::Serie>()->items); break;
    case Kind::Not: out.text(open); out.term(term.get<Term::Not>()->operand); break;
    case Kind::IsNull: out.text(open); out.term(term.get<Term::IsNull>()->operand); break;
    case Kind::IsNotNull: out.text(open); out.term(term.get<Term::IsNotNull>()->operand); break;
    case Kind::Negate: out.text(open); out.term(term.get<Term::Negate>()->operand); break;
    case Kind::Compare: {
      const auto* k = term.get<Term::Compare>();
      out.text(open + "[");
      out.term(k->left);
      // The operator sits between its operands, the order in which content() reads the three
      // parts.
      out.text(",\"" + std::string(kComparisonNames[static_cast<std::size_t>(k->op)]) + "\",");
      out.term(k->right);
      out.text("]");
      break;
    }
    case Kind::In: {
      const auto* k = term.get<Term::In>();
      out.text(open + "[");
      out.term(k->value);
      out.text(",");
      out.terms(k->candidates);
      out.text("]");
      break;
    }
    case Kind::Between: {
      const auto* k = term.get<Term::Between>();
      out.text(open + "[");
      out.term(k->value);
      out.text(",");
      out.term(k->low);
      out.text(",");
      out.term(k->high);
      out.text("]");
      break;
    }
    case Kind::Like: {
      const auto* k = term.get<Term::Like>();
      out.text(open + "{\"value\":");
      out.term(k->value);
      out.text(",\"pattern\":");
      out.term(k->pattern);
      // The flag, the escape and the closing brace of the inner object are gathered in one text,
      // since no child term follows the pattern.
      std::string tail = std::string(",\"case_insensitive\":") + (k->case_insensitive ? "true" : "false") +
                         ",\"escape\":";
      // The escape is one code point, so it is encoded as UTF-8 and then quoted as a JSON string,
      // which also takes care of characters such as a quote or backslash.
      if (k->escape) {
        std::string escape;
        unicode::append_utf8(escape, *k->escape);
        write_json_text(escape, tail);
      } else {
        tail += "null";
      }
      out.text(tail + "}");
      break;
    }
    case Kind::Glob: {
      const auto* k = term.get<Term::Glob>();
      out.text(open + "[");
      out.term(k->value);
      out.text(",");
      out.term(k->pattern);
      out.text("]");
      break;
    }
    case Kind::Arithmetic: {
      const auto* k = term.get<Term::Arithmetic>();
      out.text(open + "[");
      out.term(k->left);
      out.text(",\"" + std::string(kArithmeticNames[static_cast<std::size_t>(k->op)]) + "\",");
      out.term(k->right);
      out.text("]");
      break;
    }
    case Kind::Function: {
      const auto* k = term.get<Term::Function>();
      std::string function;
      // The two forms keep the name spaces apart: a user function is an object, {"user":"name"},
      // while a grammar function is a bare string. A user function that shares a grammar name thus
      // stays distinguishable.
      if (k->function.is_user()) {
        function = "{\"user\":";
        write_json_text(k->function.user.view(), function);
        function += "}";
      } else {
        function = "\"" + std::string(k->function.name()) + "\"";
      }
      out.text(open + "[" + function + ",");
      out.terms(k->arguments);
      out.text("]");
      break;
    }
    case Kind::Cast: {
      const auto* k = term.get<Term::Cast>();
      // The data type is rendered at once because it holds no child piece to defer. Its failure
      // ends the whole write before this term has queued anything.
      std::string target;
      TM_TRY(wire::datatype_to_wire(k->target, target));
      out.text(open + "[");
      out.term(k->value);
      out.text("," + target + ",\"" + std::string(kCastModeNames[static_cast<std::size_t>(k->mode)]) + "\"]");
      break;
    }
    case Kind::Case: {
      const auto* k = term.get<Term::Case>();
      out.text(open + "{\"branches\":");
      out.pairs(k->branches);
      out.text(",\"otherwise\":");
      // A missing fallback is written as null, which the reader treats the same as an absent
      // "otherwise".
      if (k->otherwise) {
        out.term(*k->otherwise);
      } else {
        out.text("null");
      }
      out.text("}");
      break;
    }
    case Kind::Struct: {
      const auto& fields = term.get<Term::Struct>()->fields;
      out.text(open + "[");
      // Fields are written as name and value pairs, as in [["a",x],["b",y]], so their order is
      // part of the document and does not depend on how a JSON object is handled.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string name = i > 0 ? ",[" : "[";
        write_json_text(fields[i].name.view(), name);
        out.text(name + ",");
        out.term(fields[i].value);
        out.text("]");
      }
      out.text("]");
      break;
    }
    case Kind::Map:
      out.text(open);
      out.pairs(term.get<Term::Map>()->entries);
      break;
  }
  // Closes the object started by the opening text for the cases that left the switch with break.
  out.text("}");
  return ok_status();
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------

namespace term_json {

namespace {

// Feeds bytes to the skip cursor from a copy of the reader's position, so the reader itself does
// not move until skip() has succeeded.
struct TextSource {
  std::string_view text;
  std::size_t at;
  // The cast keeps bytes above 0x7F from turning negative where char is signed.
  int fetch() { return at < text.size() ? static_cast<unsigned char>(text[at++]) : json::skip::kEnd; }
};

}  // namespace

std::string ticked(std::string_view name) { return json::ticked(name); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant " + json::ticked(name) + ", expected " + json::expected_names(names);
}

// Turns a byte offset in the full text into a located JSON error. The offset must refer to text_,
// not to a piece cut from it; errors from pieces go through relocated().
Error Reader::fail(std::size_t at, std::string message) const {
  return Error(err::Json{json::error_at(text_, at, std::move(message))});
}

void Reader::ws() {
  while (pos_ < text_.size() && json::scan::is_whitespace(text_[pos_])) ++pos_;
}

// Skips whitespace and returns the next byte without consuming it, or -1 at the end. Since it
// moves pos_, callers take pos_ after the call to get the start of the value for their error
// messages.
int Reader::peek() {
  ws();
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Names the value at an offset for the "invalid type" messages, quoting scalars: 12 gives integer
// `12` and 1.5 gives floating point `1.5`. It is for diagnostics and leaves the reading position
// as it was.
std::string Reader::found(std::size_t at) {
  if (at >= text_.size()) return "end of input";
  const char c = text_[at];
  if (c == '{') return "map";
  if (c == '[') return "sequence";
  if (c == '"') {
    // string() reads at pos_ and advances it, so the position is borrowed and put back. If the
    // string is malformed, the plain word "string" is used and that inner error is dropped.
    std::size_t save = pos_;
    pos_ = at;
    Result<std::string> s = string();
    pos_ = save;
    return s.ok() ? "string \"" + *s + "\"" : "string";
  }
  if (text_.substr(at, 4) == "null") return "null";
  if (text_.substr(at, 4) == "true") return "boolean `true`";
  if (text_.substr(at, 5) == "false") return "boolean `false`";
  if (c == '-' || json::scan::is_digit(c)) {
    const json::scan::NumberToken t = json::scan::number_token(text_, at);
    const std::string_view token = text_.substr(at, t.end - at);
    return (t.fractional ? "floating point `" : "integer `") + std::string(token) + "`";
  }
  return "value";
}

// Chooses between three messages: end of input, a byte that cannot start a JSON value, and a
// well-started value of the wrong type. Only the last mentions what was expected.
Error Reader::invalid_type(std::size_t at, std::string_view expected) {
  if (at >= text_.size()) return fail(at, "EOF while parsing a value");
  const char c = text_[at];
  const bool value_start = c == '{' || c == '[' || c == '"' || c == '-' || json::scan::is_digit(c) ||
                           text_.substr(at, 4) == "null" || text_.substr(at, 4) == "true" ||
                           text_.substr(at, 5) == "false";
  if (!value_start) return fail(at, "expected value");
  return fail(at, "invalid type: " + found(at) + ", expected " + std::string(expected));
}

// Enters an object or array. The caller must already have seen the bracket, because it is stepped
// over unchecked. The depth test comes before the increment and bounds the recursion between
// term(), content() and segment(), so deep input gives an error instead of exhausting the call
// stack.
Status Reader::open() {
  if (depth_ + 1 > term_json::kMaxNesting) return fail(pos_, "recursion limit exceeded");
  ++depth_;
  ++pos_;
  return ok_status();
}

// Counterpart of open(), with the same duty on the caller to have seen the closing bracket. Failed
// reads do not unwind the depth, so a reader should not be used further after an error.
void Reader::close() {
  --depth_;
  ++pos_;
}

Status Reader::expect(char c) {
  if (peek() == c) {
    ++pos_;
    return ok_status();
  }
  if (pos_ >= text_.size()) return fail(pos_, "EOF while parsing a value");
  if (c == ':') return fail(pos_, "expected `:`");
  return fail(pos_, std::string("expected `") + c + "`");
}

// Expects the end of a fixed-size array. A comma here means there are more elements than the shape
// allows and gets its own message. The final expect() can only fail, since the matching bracket
// was handled above, and is there to produce the error.
Status Reader::end_of_array() {
  const int c = peek();
  if (c == ']') {
    close();
    return ok_status();
  }
  if (c == ',') return fail(pos_, "trailing characters");
  return expect(']');
}

// Decodes a JSON string at the current position into UTF-8. Bytes outside an escape are copied as
// they stand, and pos_ ends just after the closing quote. On failure pos_ is left inside the
// string.
Result<std::string> Reader::string() {
  if (peek() != '"') return invalid_type(pos_, "a string");
  std::string out;
  ++pos_;
  for (;;) {
    if (pos_ >= text_.size()) return fail(pos_, "EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    // JSON requires control characters to be escaped, so a raw newline or tab inside the quotes is
    // refused.
    if (static_cast<unsigned char>(c) < 0x20) {
      return fail(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      out += c;
      ++pos_;
      continue;
    }
    if (pos_ + 1 >= text_.size()) return fail(pos_, "EOF while parsing a string");
    const char letter = text_[pos_ + 1];
    if (letter == 'u') {
      std::uint32_t unit = 0;
      // The whole escape takes six bytes, a backslash, the letter u and four hex digits, so the
      // length is checked before the digits are read.
      if (pos_ + 6 > text_.size() || !json::scan::hex4(text_.substr(pos_ + 2, 4), &unit)) {
        return fail(pos_, "invalid escape");
      }
      pos_ += 6;
      // A leading surrogate is only half a character and must be followed at once by an escape for
      // the trailing half.
      if (unit >= 0xD800 && unit < 0xDC00) {
        std::uint32_t low = 0;
        if (pos_ + 6 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u' ||
            !json::scan::hex4(text_.substr(pos_ + 2, 4), &low) || low < 0xDC00 || low > 0xDFFF) {
          return fail(pos_, "lone leading surrogate in hex escape");
        }
        pos_ += 6;
        // Joins the halves into one code point. For D83D and DE00: 0x3D shifted left by 10 is
        // 0xF400, the low part is 0x200, and adding 0x10000 gives 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return fail(pos_, "lone trailing surrogate in hex escape");
      }
      unicode::append_utf8(out, static_cast<char32_t>(unit));
      continue;
    }
    const char byte = json::scan::escaped_byte(letter);
    if (byte == 0) return fail(pos_ + 1, "invalid escape");
    out += byte;
    pos_ += 2;
  }
}

// Moves past one complete JSON value without building it, which lets alone() find where the value
// ends.
Status Reader::skip() {
  ws();
  TextSource source{text_, pos_};
  json::skip::Cursor<TextSource> cursor(source);
  const json::skip::Outcome outcome = json::skip::skip_value(cursor);
  // The cursor counts from where the source began, so the reader's position is added to get an
  // offset in the full text.
  const std::size_t reached = pos_ + cursor.offset();
  if (!outcome.ok()) return fail(reached, outcome.message != nullptr ? outcome.message : "unreadable value");
  pos_ = reached;
  return ok_status();
}

Error Reader::relocated(std::size_t start, const JsonError& inner) const {
  if (inner.line == 0) return Error(err::Json{inner});
  JsonError base = json::error_at(text_, start, {});
  JsonError out{inner.message, base.line + inner.line - 1, inner.column};
  if (inner.line == 1) out.column = base.column + inner.column - 1;
  return Error(err::Json{std::move(out)});
}

// Reads one value through the tree parser: skip() finds its extent, the piece is parsed, and the
// callback receives the tree and its source text. Both the node and anything referring to it are
// valid only during the callback, since the tree is local. By the time the callback runs, pos_ is
// already past the value.
Status Reader::alone(const std::function<Status(const json::Node&, std::string_view)>& read) {
  ws();
  const std::size_t start = pos_;
  TM_TRY(skip());
  const std::string_view piece = text_.substr(start, pos_ - start);
  json::Limits limits;
  // The piece gets only the nesting left over, so a literal deep inside a term cannot start afresh
  // with the full allowance.
  limits.max_depth = term_json::kMaxNesting - depth_;
  auto tree = json::parse_document(piece, limits);
  if (auto* e = std::get_if<JsonError>(&tree)) return relocated(start, *e);
  Status result = read(std::get<json::Node>(tree), piece);
  // JSON errors from the callback are positioned relative to the piece and need moving; errors of
  // other kinds are returned as they are.
  if (!result.ok()) {
    if (const auto* e = std::get_if<err::Json>(&result.error().payload())) return relocated(start, e->error);
  }
  return result;
}

Result<TypedLiteral> Reader::literal() {
  // The result leaves the callback through an optional, so no empty literal has to be constructed
  // first. It is filled whenever alone() succeeds.
  std::optional<wire::StructuralLiteral> read;
  TM_TRY(alone([&](const json::Node& node, std::string_view piece) -> Status {
    TM_ASSIGN_OR_RETURN(wire::StructuralLiteral value, wire::typed_scalar_from_json(node, piece));
    read.emplace(std::move(value));
    return ok_status();
  }));
  return TypedLiteral{std::move(read->value), std::move(read->dtype)};
}

Result<DataType> Reader::datatype() {
  std::optional<DataType> read;
  TM_TRY(alone([&](const json::Node& node, std::string_view piece) -> Status {
    TM_ASSIGN_OR_RETURN(DataType dtype, DataTypeWire::deserialize(node, piece));
    read.emplace(std::move(dtype));
    return ok_status();
  }));
  return std::move(*read);
}

// Reads a whole number that fits in 64 signed bits and advances only on success. A fraction or a
// malformed number falls through to the type error, whereas 9223372036854775808 is a proper
// integer out of range and gets "invalid value".
Result<std::int64_t> Reader::integer(std::string_view expected) {
  const int c = peek();
  const std::size_t at = pos_;
  if (c == '-' || (c >= '0' && c <= '9')) {
    const json::scan::NumberToken t = json::scan::number_token(text_, at);
    if (t.fault == json::scan::NumberFault::None && !t.fractional) {
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(text_.data() + at, text_.data() + t.end, v);
      if (ec == std::errc() && end == text_.data() + t.end) {
        pos_ = t.end;
        return v;
      }
      return fail(at, "invalid value: integer `" + std::string(text_.substr(at, t.end - at)) + "`, expected " +
                          std::string(expected));
    }
  }
  return invalid_type(at, expected);
}

Result<std::optional<std::int64_t>> Reader::optional_integer() {
  if (is_null()) return std::optional<std::int64_t>();
  TM_ASSIGN_OR_RETURN(std::int64_t v, integer("i64"));
  return std::optional<std::int64_t>(v);
}

// Tests for null and consumes it in the same step. A false answer leaves the value in place, so
// callers can go straight on to read it.
bool Reader::is_null() {
  if (peek() == 'n' && text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

Result<bool> Reader::boolean() {
  // Called for its whitespace skipping; the comparisons below look exactly at pos_.
  peek();
  if (text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  return invalid_type(pos_, "a boolean");
}

Result<SharedArray<Term>> Reader::terms() {
  std::vector<Term> out;
  TM_TRY(sequence("a sequence", [&]() -> Status {
    TM_ASSIGN_OR_RETURN(Term t, term());
    out.push_back(std::move(t));
    return ok_status();
  }));
  return SharedArray<Term>(std::move(out));
}
// Reads an array of two-element arrays, the counterpart of Pieces::pairs(). The optionals hold the
// halves until both are read, because a pair is built from two finished terms.
Result<SharedArray<TermPair>> Reader::term_pairs() {
  std::vector<TermPair> out;
  TM_TRY(sequence("a sequence", [&]() -> Status {
    std::optional<Term> first, second;
    TM_TRY(tuple("a tuple of size 2", 2, [&](std::size_t i) -> Status {
      TM_ASSIGN_OR_RETURN(Term t, term());
      (i == 0 ? first : second).emplace(std::move(t));
      return ok_status();
    }));
    out.push_back(TermPair{std::move(*first), std::move(*second)});
    return ok_status();
  }));
  return SharedArray<TermPair>(std::move(out));
}

// Reads one step of a path: an object with exactly one key from kSegmentNames. A bare string is an
// error in any case, but a known name is told which shape it lacks, while an unknown one gets the
// list of valid names.
Result<FieldSegment> Reader::segment() {
  const int c = peek();
  const std::size_t at = pos_;
  if (c == '"') {
    TM_ASSIGN_OR_RETURN(std::string name, string());
    if (auto i = find_name(kSegmentNames, name)) {
      return fail(at, std::string("invalid type: unit variant, expected ") +
                          (*i == 3 ? "struct variant" : "newtype variant"));
    }
    return fail(at, unknown_variant(name, kSegmentNames));
  }
  if (c != '{') return invalid_type(at, "enum FieldSegment");
  TM_TRY(open());
  // Whitespace is skipped first so that an unknown name is reported at its opening quote.
  const std::size_t key_at = (ws(), pos_);
  if (peek() == '}') return fail(pos_, "expected value");
  TM_ASSIGN_OR_RETURN(std::string name, string());
  const std::optional<std::size_t> which = find_name(kSegmentNames, name);
  if (!which) return fail(key_at, unknown_variant(name, kSegmentNames));
  TM_TRY(expect(':'));
  std::optional<FieldSegment> out;
  // The numbers are positions in kSegmentNames; the default is the last one, "where", since an
  // unknown name has already returned.
  switch (*which) {
    case 0: {
      TM_ASSIGN_OR_RETURN(std::string field, string());
      out = FieldSegment::field(field);
      break;
    }
    case 1: {
      TM_ASSIGN_OR_RETURN(std::int64_t position, integer("i64"));
      out = FieldSegment::index(position);
      break;
    }
    case 2: {
      TM_ASSIGN_OR_RETURN(TypedLiteral key, literal());
      out = FieldSegment::key(std::move(key));
      break;
    }
    case 3: {
      std::optional<std::int64_t> start, end;
      // Neither bound is marked as required, so a missing name and an explicit null both leave
      // that end open.
      TM_TRY(named("struct variant FieldSegment::Range", std::array<std::string_view, 2>{"start", "end"},
                   std::array<bool, 2>{false, false}, [&](std::size_t i) -> Status {
                     TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> v, optional_integer());
                     (i == 0 ? start : end) = v;
                     return ok_status();
                   }));
      out = FieldSegment::range(start, end);
      break;
    }
    default: {
      TM_ASSIGN_OR_RETURN(Term predicate, term());
      out = FieldSegment::where(std::move(predicate));
      break;
    }
  }
  // A second key would begin with a comma and is refused here.
  if (peek() != '}') return fail(pos_, "expected `}`");
  close();
  return std::move(*out);
}

// Reads one term, with whitespace allowed between its tokens. For {"not":{"parameter":"p"}} it
// opens the outer object, finds "not", and content() calls back here for the inner object at one
// level deeper. Each successful call leaves the depth as it found it, with pos_ just after the
// closing brace.
Result<Term> Reader::term() {
  const int c = peek();
  const std::size_t at = pos_;
  if (c == '"') {
    TM_ASSIGN_OR_RETURN(std::string name, string());
    if (auto i = find_name(kKindNames, name)) {
      return fail(at, "invalid type: unit variant, expected " + std::string(shape_of(kind_of_name(*i))));
    }
    return fail(at, unknown_variant(name, kKindNames));
  }
  if (c != '{') {
    if (c < 0) return fail(at, "EOF while parsing a value");
    return fail(at, "expected value");
  }
  TM_TRY(open());
  const std::size_t key_at = (ws(), pos_);
  if (peek() == '}') return fail(pos_, "expected value");
  TM_ASSIGN_OR_RETURN(std::string name, string());
  const std::optional<std::size_t> which = find_name(kKindNames, name);
  if (!which) return fail(key_at, unknown_variant(name, kKindNames));
  TM_TRY(expect(':'));
  // The content is read with the outer object still open, so its nesting counts towards the limit
  // for everything below.
  TM_ASSIGN_OR_RETURN(Term out, content(kind_of_name(*which)));
  if (peek() != '}') return fail(pos_, "expected `}`");
  close();
  return out;
}


// Reads the value after the colon and builds the term; the caller owns the surrounding braces.
// Shapes here must mirror those produced by list_pieces(). Parts are collected in optionals first
// and dereferenced only after the surrounding read has succeeded.
Result<Term> Reader::content(Term::Kind kind) {
  switch (kind) {
    case Kind::Literal: {
      TM_ASSIGN_OR_RETURN(TypedLiteral value, literal());
      return Term::literal(std::move(value));
    }
    case Kind::Path: {
      std::vector<FieldSegment> segments;
      TM_TRY(sequence("a sequence", [&]() -> Status {
        TM_ASSIGN_OR_RETURN(FieldSegment s, segment());
        segments.push_back(std::move(s));
        return ok_status();
      }));
      return Term::make(Term::Path{SharedArray<FieldSegment>(std::move(segments))});
    }
    case Kind::Parameter: {
      TM_ASSIGN_OR_RETURN(std::string name, string());
      return Term::parameter(name);
    }
    case Kind::And: {
      TM_ASSIGN_OR_RETURN(SharedArray<Term> operands, terms());
      return Term::make(Term::And{std::move(operands)});
    }
    case Kind::Or: {
      TM_ASSIGN_OR_RETURN(SharedArray<Term> operands, terms());
      return Term::make(Term::Or{std::move(operands)});
    }
    case Kind::Serie: {
      TM_ASSIGN_OR_RETURN(SharedArray<Term> items, terms());
      return Term::make(Term::Serie{std::move(items)});
    }
    case Kind::Not: {
      TM_ASSIGN_OR_RETURN(Term t, term());
      return Term::make(Term::Not{std::move(t)});
    }
    case Kind::IsNull: {
      TM_ASSIGN_OR_RETURN(Term t, term());
      return Term::make(Term::IsNull{std::move(t)});
    }
    case Kind::IsNotNull: {
      TM_ASSIGN_OR_RETURN(Term t, term());
      return Term::make(Term::IsNotNull{std::move(t)});
    }
    case Kind::Negate: {
      TM_ASSIGN_OR_RETURN(Term t, term());
      return Term::make(Term::Negate{std::move(t)});
    }
    case Kind::Compare:
    case Kind::Arithmetic: {
      // Compare and arithmetic share the layout of left, operator, right, and differ only in the
      // name table and the enum that the index is cast to.
      std::optional<Term> left, right;
      std::size_t op = 0;
      const bool compare = kind == Kind::Compare;
      TM_TRY(tuple(compare ? "tuple variant Term::Compare" : "tuple variant Term::Arithmetic", 3,
                   [&](std::size_t i) -> Status {
                     if (i == 1) {
                       if (compare) {
                         TM_ASSIGN_OR_RETURN(op, spelling(kComparisonNames, "enum Comparison"));
                       } else {
                         TM_ASSIGN_OR_RETURN(op, spelling(kArithmeticNames, "enum ArithmeticOp"));
                       }
                       return ok_status();
                     }
                     TM_ASSIGN_OR_RETURN(Term t, term());
                     (i == 0 ? left : right).emplace(std::move(t));
                     return ok_status();
                   }));
      if (compare) {
        return Term::make(Term::Compare{std::move(*left), std::move(*right), static_cast<Comparison>(op)});
      }
      return Term::make(Term::Arithmetic{std::move(*left), std::move(*right), static_cast<ArithmeticOp>(op)});
    }
    case Kind::In: {
      std::optional<Term> value;
      SharedArray<Term> candidates;
      TM_TRY(tuple("tuple variant Term::In", 2, [&](std::size_t i) -> Status {
        if (i == 0) {
          TM_ASSIGN_OR_RETURN(Term t, term());
          value.emplace(std::move(t));
          return ok_status();
        }
        TM_ASSIGN_OR_RETURN(candidates, terms());
        return ok_status();
      }));
      return Term::make(Term::In{std::move(*value), std::move(candidates)});
    }
    case Kind::Between:
    case Kind::Glob: {
      const bool between = kind == Kind::Between;
      // Between fills all three slots in the order value, low, high; glob fills two and leaves the
      // last one empty.
      std::array<std::optional<Term>, 3> parts;
      TM_TRY(tuple(between ? "tuple variant Term::Between" : "tuple variant Term::Glob", between ? 3 : 2,
                   [&](std::size_t i) -> Status {
                     TM_ASSIGN_OR_RETURN(Term t, term());
                     parts[i].emplace(std::move(t));
                     return ok_status();
                   }));
      if (between) return Term::make(Term::Between{std::move(*parts[0]), std::move(*parts[1]), std::move(*parts[2])});
      return Term::make(Term::Glob{std::move(*parts[0]), std::move(*parts[1])});
    }
    case Kind::Like: {
      std::optional<Term> value, pattern;
      std::optional<char32_t> escape;
      bool folded = false;
      TM_TRY(named("struct variant Term::Like",
                   std::array<std::string_view, 4>{"value", "pattern", "case_insensitive", "escape"},
                   std::array<bool, 4>{true, true, true, false}, [&](std::size_t i) -> Status {
                     // The index is the position in the name list above, not the order in the
                     // document. Only the escape is optional, and a null escape means the same as
                     // none.
                     if (i < 2) {
                       TM_ASSIGN_OR_RETURN(Term t, term());
                       (i == 0 ? value : pattern).emplace(std::move(t));
                     } else if (i == 2) {
                       TM_ASSIGN_OR_RETURN(folded, boolean());
                     } else if (!is_null()) {
                       // Taken before string() moves on, so that a text that is not a single
                       // character is reported where it starts.
                       const std::size_t at = (ws(), pos_);
                       TM_ASSIGN_OR_RETURN(std::string text, string());
                       std::optional<char32_t> c = single_character(text);
                       if (!c) {
                         return fail(at, "invalid value: string \"" + text + "\", expected a character");
                       }
                       escape = c;
                     }
                     return ok_status();
                   }));
      // The flag and the escape swap places here: the term takes the escape first, while the
      // document lists case_insensitive first.
      return Term::make(Term::Like{std::move(*value), std::move(*pattern), escape, folded});
    }
    case Kind::Function: {
      std::optional<FunctionRef> function;
      SharedArray<Term> arguments;
      TM_TRY(tuple("tuple variant Term::Function", 2, [&](std::size_t i) -> Status {
        if (i == 1) {
          TM_ASSIGN_OR_RETURN(arguments, terms());
          return ok_status();
        }
        const std::size_t at = (ws(), pos_);
        std::optional<std::string> user;
        // The extra argument lets a user function through as well. The index counts only when user
        // stays empty.
        TM_ASSIGN_OR_RETURN(std::size_t index,
                            spelling(grammar_names(), "enum FunctionRef", &user));
        if (user) {
          // A user name must pass the qualified-name check before a reference is made from it. A
          // refusal is turned into a JSON error at the function's position, using the bare reason
          // where one is available.
          Result<std::string> qualified = expression::user::parse_qualified_name(*user);
          if (!qualified.ok()) {
            const auto* refused = std::get_if<err::InvalidRecord>(&qualified.error().payload());
            return fail(at, refused != nullptr ? refused->reason : qualified.error().display());
          }
          function = FunctionRef::of_user(*qualified);
        } else {
          // Relies on grammar_names() listing the functions in the order of the GrammarFunction
          // enum.
          function = FunctionRef::of(static_cast<GrammarFunction>(index));
        }
        return ok_status();
      }));
      return Term::make(Term::Function{std::move(*function), std::move(arguments)});
    }
    case Kind::Cast: {
      std::optional<Term> value;
      DataType target;
      std::size_t mode = 0;
      TM_TRY(tuple("tuple variant Term::Cast", 3, [&](std::size_t i) -> Status {
        if (i == 0) {
          TM_ASSIGN_OR_RETURN(Term t, term());
          value.emplace(std::move(t));
        } else if (i == 1) {
          // The data type is a nested JSON value with its own reader, so it goes through alone()
          // and shares the remaining nesting allowance.
          TM_ASSIGN_OR_RETURN(target, datatype());
        } else {
          TM_ASSIGN_OR_RETURN(mode, spelling(kCastModeNames, "enum CastMode"));
        }
        return ok_status();
      }));
      return Term::make(Term::Cast{std::move(*value), std::move(target), static_cast<CastMode>(mode)});
    }
    case Kind::Case: {
      SharedArray<TermPair> branches;
      std::optional<Term> otherwise;
      TM_TRY(named("struct variant Term::Case", std::array<std::string_view, 2>{"branches", "otherwise"},
                   std::array<bool, 2>{true, false}, [&](std::size_t i) -> Status {
                     // Branches are required. An absent "otherwise" and a null one both leave the
                     // fallback empty, and is_null() has already consumed the null in the second
                     // case.
                     if (i == 0) {
                       TM_ASSIGN_OR_RETURN(branches, term_pairs());
                     } else if (!is_null()) {
                       TM_ASSIGN_OR_RETURN(Term t, term());
                       otherwise.emplace(std::move(t));
                     }
                     return ok_status();
                   }));
      return Term::make(Term::Case{std::move(branches), std::move(otherwise)});
    }
    case Kind::Struct: {
      // Fields are appended as they are read, which keeps the order of the document.
      std::vector<TermField> fields;
      TM_TRY(sequence("a sequence", [&]() -> Status {
        std::string name;
        std::optional<Term> value;
        TM_TRY(tuple("a tuple of size 2", 2, [&](std::size_t i) -> Status {
          if (i == 0) {
            TM_ASSIGN_OR_RETURN(name, string());
            return ok_status();
          }
          TM_ASSIGN_OR_RETURN(Term t, term());
          value.emplace(std::move(t));
          return ok_status();
        }));
        fields.push_back(TermField{SmallString(name), std::move(*value)});
        return ok_status();
      }));
      return Term::make(Term::Struct{SharedArray<TermField>(std::move(fields))});
    }
    case Kind::Map: {
      TM_ASSIGN_OR_RETURN(SharedArray<TermPair> entries, term_pairs());
      return Term::make(Term::Map{std::move(entries)});
    }
  }
  // Every listed kind returns from its case, so this is reached only by a value outside them.
  return fail(pos_, "expected value");
}

// Copies the grammar function names into a fixed-size array once, on first use, and returns that
// same array afterwards. The source must not hold more than 19 names, because the copy does not
// check the bound; adding a grammar function means raising the size along with it.
const std::array<std::string_view, 19>& Reader::grammar_names() {
  static const std::array<std::string_view, 19> names = [] {
    std::array<std::string_view, 19> out{};
    const std::span<const std::string_view> all = grammar_function::names();
    std::copy(all.begin(), all.end(), out.begin());
    return out;
  }();
  return names;
}

// The one character of a text, or none.
std::optional<char32_t> Reader::single_character(std::string_view text) {
  const std::optional<unicode::Decoded> decoded = unicode::decode_utf8(text);
  // The decoded length must cover the whole text. "ab" decodes to one byte out of two and is
  // refused, while "é" takes two bytes out of two and is accepted.
  if (!decoded || decoded->length != text.size()) return std::nullopt;
  return decoded->code_point;
}

// Writes a term without recursion, so deep trees use heap rather than call stack. For
// not(parameter p), the first round pushes the closing brace, then p, then {"not":, and popping
// them gives {"not":{"parameter":"p"}}.
Status serialize(const Term& term, std::string& out) {
  // Output is built aside and appended at the end, so a failure part way leaves the caller's
  // string untouched.
  std::string text;
  std::vector<Piece> stack{{&term, nullptr, {}}};
  std::vector<Piece> pieces;
  while (!stack.empty()) {
    Piece piece = std::move(stack.back());
    stack.pop_back();
    if (piece.key != nullptr) {
      TM_TRY(wire::typed_scalar_to_json("key", piece.key->literal.dtype, piece.key->literal.value, text));
      continue;
    }
    if (piece.term == nullptr) {
      text += piece.text;
      continue;
    }
    // Literals are caught before list_pieces(), which yields nothing for them.
    if (const auto* literal = piece.term->get<Term::Literal>()) {
      TM_TRY(wire::typed_scalar_to_json("literal", literal->value.dtype, literal->value.value, text));
      continue;
    }
    // One scratch vector is reused across rounds. It must be cleared, as its entries from the
    // previous round have been moved from.
    pieces.clear();
    Pieces list(pieces);
    TM_TRY(list_pieces(*piece.term, list));
    // Reversed because the stack gives back the last piece first.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) stack.push_back(std::move(*it));
  }
  out += text;
  return ok_status();
}

// Reads one term starting at offset and moves offset to just after it; on failure offset keeps its
// value. Text beyond the term is left for the caller to judge. The depth is the nesting the caller
// has already used, so a term embedded in a larger document shares one limit.
Result<Term> deserialize(std::string_view text, std::size_t& offset, std::uint32_t depth) {
  Reader reader(text, offset, depth);
  TM_ASSIGN_OR_RETURN(Term term, reader.term());
  offset = reader.pos();
  return term;
}

// Reads a write verb out of a larger text, advancing offset only on success in the same way as
// deserialize().
Result<WriteVerb> read_write_verb(std::string_view text, std::size_t& offset) {
  Reader reader(text, offset, 0);
  TM_ASSIGN_OR_RETURN(std::size_t index, reader.spelling(kWriteVerbNames, "enum WriteVerb"));
  offset = reader.pos();
  return static_cast<WriteVerb>(index);
}

std::string_view write_verb_name(WriteVerb verb) { return kWriteVerbNames[static_cast<std::size_t>(verb)]; }

}  // namespace term_json

Result<std::string> Term::to_json() const {
  std::string out;
  TM_TRY(term_json::serialize(*this, out));
  return out;
}

// Accepts a text holding exactly one term, with nothing but whitespace around it. The budget check
// needs the finished tree, so it runs last; deserialize() does not run it, and a caller reading an
// embedded term must do so itself if it wants the same bound.
Result<Term> Term::from_json(std::string_view text) {
  std::size_t offset = 0;
  TM_ASSIGN_OR_RETURN(Term term, term_json::deserialize(text, offset));
  while (offset < text.size() && json::scan::is_whitespace(text[offset])) ++offset;
  if (offset < text.size()) return Error(err::Json{json::error_at(text, offset, "trailing characters")});
  TM_TRY(term.check_budget());
  return term;
}

}  // namespace tessmar
