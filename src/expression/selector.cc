#include "expression/selector.h"

#include <algorithm>
#include <array>

#include "ascii/ascii_case.h"
#include "datatype/hash_sink.h"
#include "expression/display.h"
#include "expression/field_path.h"
#include "text/text_sink.h"

namespace tessmar::expression {
namespace {

constexpr std::array<std::string_view, 3> kKeywords = {"select", "as", "exclude"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes of non-ASCII letters count as name bytes, so names in any script stay plain.
bool starts_name(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
}
bool continues_name(char c) { return starts_name(c) || (c >= '0' && c <= '9'); }

bool is_keyword(std::string_view word) {
  for (const std::string_view keyword : kKeywords) {
    if (ascii::equal_ignore_case(word, keyword)) return true;
  }
  return false;
}

bool is_plain(std::string_view name) {
  if (name.empty() || !starts_name(name.front()) || is_keyword(name)) return false;
  for (const char c : name) {
    if (!continues_name(c)) return false;
  }
  return true;
}

std::string name_text(std::string_view name) {
  if (is_plain(name)) return std::string(name);
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Error beyond_column_names() {
  return Error(err::Unsupported{
      "select clauses other than *, * exclude (...) or column names with optional aliases", "expression language"});
}

// One token of the least clause: a name (plain or quoted), a keyword, or one
// of the punctuation bytes.
struct Token {
  enum class Kind { Name, Keyword, Star, Comma, Open, Close, End } kind;
  std::string text;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // None when the text holds something the least clause cannot read.
  std::optional<Token> next() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    if (at_ == text_.size()) return Token{Token::Kind::End, {}};
    const char c = text_[at_];
    switch (c) {
      case '*': ++at_; return Token{Token::Kind::Star, {}};
      case ',': ++at_; return Token{Token::Kind::Comma, {}};
      case '(': ++at_; return Token{Token::Kind::Open, {}};
      case ')': ++at_; return Token{Token::Kind::Close, {}};
      case '"': return quoted();
      default: break;
    }
    if (!starts_name(c)) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size() && continues_name(text_[at_])) ++at_;
    std::string word(text_.substr(start, at_ - start));
    return Token{is_keyword(word) ? Token::Kind::Keyword : Token::Kind::Name, std::move(word)};
  }

 private:
  std::optional<Token> quoted() {
    std::string name;
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] != '"') {
        name += text_[at_];
      } else if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
        name += '"';
        ++at_;
      } else {
        ++at_;
        return Token{Token::Kind::Name, std::move(name)};
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool keyword_is(const Token& token, std::string_view keyword) {
  return token.kind == Token::Kind::Keyword && ascii::equal_ignore_case(token.text, keyword);
}

// Reads `name [as alias]` and the token after it.
std::optional<Projection> read_projection(Scanner& scanner, Token& token) {
  if (token.kind != Token::Kind::Name) return std::nullopt;
  Projection projection = Projection::of_column(token.text);
  std::optional<Token> after = scanner.next();
  if (!after) return std::nullopt;
  if (keyword_is(*after, "as")) {
    std::optional<Token> alias = scanner.next();
    if (!alias || alias->kind != Token::Kind::Name) return std::nullopt;
    projection.alias = std::move(alias->text);
    after = scanner.next();
    if (!after) return std::nullopt;
  }
  token = std::move(*after);
  return projection;
}

std::optional<Selector> read_clause(std::string_view text) {
  Scanner scanner(text);
  std::optional<Token> token = scanner.next();
  if (token && keyword_is(*token, "select")) token = scanner.next();
  if (!token) return std::nullopt;
  if (token->kind == Token::Kind::Star) {
    token = scanner.next();
    if (!token) return std::nullopt;
    if (token->kind == Token::Kind::End) return Selector();
    if (!keyword_is(*token, "exclude")) return std::nullopt;
    token = scanner.next();
    if (!token || token->kind != Token::Kind::Open) return std::nullopt;
    std::vector<std::string> excluded;
    for (token = scanner.next(); token && token->kind != Token::Kind::Close;) {
      if (!excluded.empty()) {
        if (token->kind != Token::Kind::Comma) return std::nullopt;
        token = scanner.next();
        if (!token) return std::nullopt;
      }
      if (token->kind != Token::Kind::Name) return std::nullopt;
      excluded.push_back(std::move(token->text));
      token = scanner.next();
    }
    if (!token) return std::nullopt;
    const std::optional<Token> end = scanner.next();
    if (!end || end->kind != Token::Kind::End) return std::nullopt;
    return Selector({}, std::move(excluded));
  }
  std::vector<Projection> projections;
  while (true) {
    std::optional<Projection> projection = read_projection(scanner, *token);
    if (!projection) return std::nullopt;
    projections.push_back(std::move(*projection));
    if (token->kind == Token::Kind::End) return Selector(std::move(projections));
    if (token->kind != Token::Kind::Comma) return std::nullopt;
    token = scanner.next();
    if (!token) return std::nullopt;
  }
}

}  // namespace

Projection Projection::of_column(std::string_view name) { return of_term(Term::column(name)); }

Projection Projection::aliased(Term term, std::string_view alias) {
  Projection projection = of_term(std::move(term));
  projection.alias = std::string(alias);
  return projection;
}

Projection Projection::of_term(Term term) {
  return Projection{std::move(term), std::nullopt, std::nullopt, std::nullopt, FieldMetadata()};
}

std::optional<std::string_view> Projection::column_name() const {
  const auto* path = term.get<Term::Path>();
  if (path == nullptr || path->segments.size() != 1 || path->segments[0].kind != FieldSegment::Kind::Field) {
    return std::nullopt;
  }
  return path->segments[0].name.view();
}

bool Projection::is_plain_column() const {
  return column_name().has_value() && !dtype && !nullable && metadata.empty_map();
}

std::string Projection::to_text() const {
  if (const std::optional<std::string_view> column = column_name()) return std::string(*column);
  return term.display();
}

std::string Projection::published_name() const {
  if (alias) return *alias;
  if (const auto* path = term.get<Term::Path>(); path != nullptr && !path->segments.empty()) {
    const FieldSegment& last = path->segments.back();
    if (last.kind == FieldSegment::Kind::Field) return last.name.str();
    if (last.kind == FieldSegment::Kind::Key) {
      if (const std::optional<std::string_view> key = last.literal.value.as_text()) return std::string(*key);
    }
  }
  return term.display();
}

std::string Projection::display() const {
  std::string text = term.display();
  if (alias) {
    text += " as ";
    FieldPath::display(*alias, text);
  }
  if (dtype) {
    text += ' ';
    dtype->fmt_display(text, false);
  }
  if (nullable) text += *nullable ? " null" : " not null";
  if (!metadata.empty_map()) {
    text += " with (";
    bool first = true;
    for (const auto& [key, value] : metadata.entries()) {
      if (!first) text += ", ";
      first = false;
      FieldPath::display(key, text);
      text += " = ";
      StringTextSink sink(text);
      (void)display::write_quoted_text(sink, value);
    }
    text += ")";
  }
  return text;
}

Result<Projection> Projection::parse(std::string_view text) {
  Scanner scanner(text);
  std::optional<Token> token = scanner.next();
  if (token) {
    std::optional<Projection> projection = read_projection(scanner, *token);
    if (projection && token->kind == Token::Kind::End) return *std::move(projection);
  }
  return beyond_column_names();
}

bool operator==(const Projection& a, const Projection& b) {
  return a.term == b.term && a.alias == b.alias && a.dtype == b.dtype && a.nullable == b.nullable &&
         a.metadata == b.metadata;
}

Selector::Selector(std::initializer_list<std::string_view> columns) {
  std::vector<Projection> projections;
  for (const std::string_view column : columns) projections.push_back(Projection::of_column(column));
  *this = Selector(std::move(projections));
}

Selector::Selector(std::vector<Projection> projections, std::vector<std::string> excluded) {
  if (!projections.empty()) projections_ = std::make_shared<const std::vector<Projection>>(std::move(projections));
  if (!excluded.empty()) excluded_ = std::make_shared<const std::vector<std::string>>(std::move(excluded));
}

Result<Selector> Selector::parse(std::string_view text) {
  if (std::optional<Selector> selector = read_clause(text)) return *std::move(selector);
  return beyond_column_names();
}

std::span<const Projection> Selector::projections() const {
  if (projections_ == nullptr) return {};
  return *projections_;
}

Selector Selector::without_columns(std::span<const std::string> names) const {
  const auto named = [&](const Projection& projection) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) {
                         const std::optional<std::string_view> column = projection.column_name();
                         return column && ascii::equal_ignore_case(*column, name);
                       });
  };
  const std::span<const Projection> all = projections();
  if (std::none_of(all.begin(), all.end(), named)) {
    Selector same;
    same.projections_ = projections_;
    return same;
  }
  std::vector<Projection> kept;
  for (const Projection& projection : all) {
    if (!named(projection)) kept.push_back(projection);
  }
  return Selector(std::move(kept));
}

std::span<const std::string> Selector::excluded() const {
  if (excluded_ == nullptr) return {};
  return *excluded_;
}

std::string Selector::display() const {
  std::string text;
  if (empty()) {
    text = "*";
    if (!excluded().empty()) {
      text += " exclude (";
      for (const std::string& name : excluded()) text += (text.back() == '(' ? "" : ", ") + name_text(name);
      text += ")";
    }
    return text;
  }
  for (const Projection& projection : projections()) {
    if (!text.empty()) text += ", ";
    text += projection.display();
  }
  return text;
}

void Selector::hash(HashSink& sink) const {
  sink.write_u64(size());
  for (const Projection& projection : projections()) {
    if (!projection.is_plain_column()) {
      // No name is 2^64 - 1 bytes long, so the marker never reads as a column.
      sink.write_u64(~std::uint64_t{0});
      const std::string text = projection.display();
      sink.write_u64(text.size());
      sink.write_text(text);
      continue;
    }
    const std::string_view column = *projection.column_name();
    sink.write_u64(column.size());
    sink.write_text(column);
    sink.write_u64(projection.alias ? 1 : 0);
    if (projection.alias) {
      sink.write_u64(projection.alias->size());
      sink.write_text(*projection.alias);
    }
  }
  sink.write_u64(excluded().size());
  for (const std::string& name : excluded()) {
    sink.write_u64(name.size());
    sink.write_text(name);
  }
}

bool operator==(const Selector& a, const Selector& b) {
  return std::ranges::equal(a.projections(), b.projections()) && std::ranges::equal(a.excluded(), b.excluded());
}

}  // namespace tessmar::expression
