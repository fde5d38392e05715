// The statement grammar: the clauses of one statement in their fixed order,
// targets with their properties, select lists and projections, and the
// entry points that read a whole text into a selector, a plan or an
// expression.
#include <array>
#include <charconv>
#include <map>
#include <unordered_map>

#include "ascii/ascii.h"
#include "ascii/ascii_case.h"
#include "expression/parser.h"
#include "expression/plan.h"
#include "unicode/unicode.h"
#include "uri/uri.h"

namespace tessmar::expression::parser {
namespace {

// Reads statement text with one cursor over a token stream. parse_statement tries the clauses in a
// fixed order and leaves a token it cannot place to its caller, and a taken clause moves the
// cursor, which is how text that opens no clause is recognised. Targets, select lists and property
// lists have their own readers, while terms and datatypes come from the term grammar. The parse
// functions at the end tokenize, parse, require the end of the stream and, where there are terms,
// check their budget. The words listed here cannot stand bare as a location segment.
constexpr std::array<std::string_view, 17> kClauseWords = {
    "by",     "on",     "from",   "with",   "where",  "order",  "limit",  "merge",     "select",
    "offset", "create", "insert", "upsert", "delete", "append", "replace", "overwrite",
};

constexpr std::size_t kQuotedOpening = 64;

// The null test lets callers pass the result of current() or peek() directly, even past the last
// token.
bool token_kind_is(const Token* token, TokenKind kind) { return token != nullptr && token->kind == kind; }

bool token_operator_is(const Token* token, std::string_view op) {
  return token_kind_is(token, TokenKind::Operator) && token->text.view() == op;
}

bool token_word_is(const Token* token, std::string_view word) {
  return token_kind_is(token, TokenKind::Name) && ascii::equal_ignore_case(token->text.view(), word);
}

// Consumes the current token when it is the word.
bool take_word(TokenStream& s, std::string_view word) {
  if (!s.at_word(word)) return false;
  ++s.cursor;
  return true;
}

// "with" followed by "(": the opening of a property list.
bool at_properties(const TokenStream& s) { return s.at_word("with") && token_operator_is(s.peek(1), "("); }

// Expects the cursor on "[". The name is cut from the source text rather than joined from tokens,
// so inner spacing and punctuation survive: "[my table-1]" gives "my table-1". Only an operator
// token "]" closes it, so a bracket inside a quoted text does not.
Result<std::string> parse_bracketed_segment(TokenStream& s) {
  const std::size_t open_at = s.position();
  ++s.cursor;
  std::size_t close = s.cursor;
  while (close < s.tokens.size() && !token_operator_is(&s.tokens[close], "]")) ++close;
  // This test has to come before the token at the cursor is read: when "[" is the last token, the
  // cursor is already past the end.
  if (close == s.tokens.size()) return syntax_error(open_at, "expected a closing " + quoted_form("]"));
  // For "[]" the first token after the opening is the closing bracket itself, so the slice is
  // empty and the check below refuses it.
  const std::size_t begin = s.tokens[s.cursor].position;
  const std::string_view text = unicode::trim_white_space(s.source.substr(begin, s.tokens[close].position - begin));
  if (text.empty()) return syntax_error(open_at, "expected a name inside the brackets");
  s.cursor = close + 1;
  return std::string(text);
}

// The text of a property key or a key's later segment: a name, a quoted name or a number.
const Token* key_token(const TokenStream& s) {
  const Token* token = s.current();
  if (token_kind_is(token, TokenKind::Name) || token_kind_is(token, TokenKind::QuotedName) || token_kind_is(token, TokenKind::Number)) {
    return token;
  }
  return nullptr;
}

// Accepts plain unsigned digits only. "1.5" and "1e3" are number tokens too, but from_chars stops
// early on them, so the end test refuses them, and a value above 64 bits sets the error code. The
// cursor moves only on success.
Result<std::uint64_t> parse_row_count(TokenStream& s) {
  const Token* token = s.current();
  if (!token_kind_is(token, TokenKind::Number)) {
    return syntax_error(s.position(), "expected a row count, got " + describe_token(s));
  }
  const std::string_view text = token->text.view();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The order matters: an empty text already fails with an error code, so front() is reached only
  // when there is a character.
  if (error != std::errc() || end != text.data() + text.size() || text.front() < '0' || text.front() > '9') {
    return syntax_error(token->position, "expected a row count, got " + std::string(text));
  }
  ++s.cursor;
  return value;
}

// The remaining text an unopened statement quotes: trimmed, at most 64 bytes
// cut on a character boundary, then an ellipsis.
std::string opening_remainder(std::string_view rest) {
  rest = unicode::trim_white_space(rest);
  if (rest.size() <= kQuotedOpening) return std::string(rest);
  // A UTF-8 continuation byte has 10 as its top bits. If a two-byte character starts at byte 63,
  // byte 64 is such a byte, and the cut moves back to 63 so the character is dropped whole.
  std::size_t cut = kQuotedOpening;
  while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
  return std::string(rest.substr(0, cut)) + "\u2026";
}

struct VerbPhrase {
  WriteVerb verb;
  // True when a parenthesised key list, opened by "by" or "on", may follow the target.
  bool keys;
};

// The verb phrase at the cursor, consumed; none when the current token opens no write.
std::optional<VerbPhrase> parse_verb(TokenStream& s) {
  // Several spellings share one verb: "append" is an insert, "replace" and "overwrite" are an
  // insert overwrite, and "merge" is an upsert. The small words after the verb are optional and
  // leave no trace in the result.
  if (take_word(s, "insert")) {
    // Tested before the plain insert, because otherwise "overwrite" would be left at the cursor,
    // where it cannot be a bare target.
    if (take_word(s, "overwrite")) {
      take_word(s, "into");
      return VerbPhrase{WriteVerb::InsertOverwrite, false};
    }
    take_word(s, "into");
    return VerbPhrase{WriteVerb::InsertInto, false};
  }
  if (take_word(s, "append")) {
    if (!take_word(s, "into")) take_word(s, "to");
    return VerbPhrase{WriteVerb::InsertInto, false};
  }
  if (take_word(s, "overwrite") || take_word(s, "replace")) {
    take_word(s, "into");
    return VerbPhrase{WriteVerb::InsertOverwrite, false};
  }
  if (take_word(s, "upsert") || take_word(s, "merge")) {
    take_word(s, "into");
    return VerbPhrase{WriteVerb::UpsertInto, true};
  }
  if (take_word(s, "delete")) {
    // Taking "from" here makes the name after it the target of the write. Left in place, it would
    // be read as the plan's from clause.
    take_word(s, "from");
    return VerbPhrase{WriteVerb::DeleteFrom, false};
  }
  return std::nullopt;
}

// Whether a write's optional target starts at the cursor.
bool at_write_target(const TokenStream& s) {
  // Lets a write omit its target: in "insert select a" the word "select" is a clause word, so no
  // target is read. Of the operators only "[" can start one, and a quoted name counts even when it
  // spells a clause word.
  const Token* token = s.current();
  if (token == nullptr) return false;
  if (token->kind == TokenKind::Operator) return token->text.view() == "[";
  return token->kind != TokenKind::Name || !is_clause_word(token->text.view());
}

// "(" select list ")".
Result<Selector> parse_parenthesised_list(TokenStream& s) {
  TM_TRY(expect_punctuation(s, '('));
  TM_ASSIGN_OR_RETURN(Selector list, parse_select_list(s));
  TM_TRY(expect_punctuation(s, ')'));
  return list;
}

// "with (...)" at the cursor as field metadata; a failure of the metadata
// rule is reported at the "with".
Result<FieldMetadata> parse_metadata_properties(TokenStream& s) {
  const std::size_t with_at = s.position();
  ++s.cursor;
  TM_ASSIGN_OR_RETURN(PropertyList properties, parse_properties(s));
  Result<FieldMetadata> metadata = metadata_from_properties(std::move(properties));
  if (!metadata.ok()) return reraise_at(metadata.error(), with_at);
  return std::move(metadata).value();
}

}  // namespace

bool is_clause_word(std::string_view word) {
  // The longest clause word, "overwrite", has nine letters, so a longer name is turned away
  // without a search. A longer word added to the list needs this bound raised with it.
  return word.size() <= 9 && ascii::find_ignore_case(kClauseWords, word).has_value();
}

Result<std::string> parse_location_segment(TokenStream& s) {
  const Token* token = s.current();
  if (token_operator_is(token, "[")) return parse_bracketed_segment(s);
  // Only bare names are checked against the clause words. A table called "order" can still be
  // reached by quoting or bracketing it.
  const bool plain = token_kind_is(token, TokenKind::Name) && !is_clause_word(token->text.view());
  if (plain || token_kind_is(token, TokenKind::QuotedName) || token_kind_is(token, TokenKind::Number)) {
    ++s.cursor;
    return token->text.str();
  }
  return syntax_error(s.position(),
                      "expected a location - a quoted URL or a catalog path - got " + describe_token(s));
}

// A text token is a URL and anything else is a dotted path, so a target has either url or parts
// set. Both forms may carry a property list directly after them.
Result<Target> parse_target(TokenStream& s) {
  Target target;
  if (const Token* token = s.current(); token_kind_is(token, TokenKind::Text)) {
    Result<Uri> uri = Uri::parse(token->text.view());
    // Errors from the URL readers are moved to the token's position in the statement, since those
    // readers saw only the text of the token.
    if (!uri.ok()) return reraise_at(uri.error(), token->position);
    Result<Url> url = Url::from_uri(std::move(uri).value());
    if (!url.ok()) return reraise_at(url.error(), token->position);
    ++s.cursor;
    target.url = std::make_shared<const Url>(std::move(url).value());
  } else {
    std::vector<std::string> parts;
    TM_ASSIGN_OR_RETURN(std::string first, parse_location_segment(s));
    parts.push_back(std::move(first));
    while (s.at_operator(".")) {
      ++s.cursor;
      TM_ASSIGN_OR_RETURN(std::string next, parse_location_segment(s));
      parts.push_back(std::move(next));
    }
    target.parts = std::move(parts);
  }
  if (at_properties(s)) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(PropertyList properties, parse_properties(s));
    // A repeated key keeps its first place and takes the later value.
    std::unordered_map<std::string, std::size_t> placed;
    for (auto& [key, value] : properties) {
      // The map holds each key's index in target.properties. For "with (a = 1, b = 2, a = 3)" the
      // second "a" finds index 0, and the result is a = 3, b = 2. The key is copied into the map,
      // which leaves the original free to be moved on the next line.
      const auto [at, added] = placed.try_emplace(key, target.properties.size());
      if (added) {
        target.properties.emplace_back(std::move(key), std::move(value));
      } else {
        target.properties[at->second].second = std::move(value);
      }
    }
  }
  return target;
}

// Reads at least one "key = value" pair, so "()" and a trailing comma both fail. Repeated keys are
// all returned in written order, and the callers decide which one counts.
Result<PropertyList> parse_properties(TokenStream& s) {
  TM_TRY(expect_punctuation(s, '('));
  PropertyList properties;
  while (true) {
    const Token* key = key_token(s);
    if (key == nullptr) return syntax_error(s.position(), "expected a property name, got " + describe_token(s));
    ++s.cursor;
    std::string name = key->text.str();
    while (s.at_operator(".")) {
      ++s.cursor;
      const Token* segment = key_token(s);
      if (segment == nullptr) return syntax_error(s.position(), "expected a segment name, got " + describe_token(s));
      ++s.cursor;
      // Segments are joined into one flat key, so "a.b = 1" is stored under "a.b".
      name += '.';
      name += segment->text.view();
    }
    TM_TRY(expect_punctuation(s, '='));
    const Token* value = s.current();
    // A quoted name is accepted as a key but not as a value. Accepted values are kept as strings,
    // and the kind of token they came from is lost.
    if (!token_kind_is(value, TokenKind::Name) && !token_kind_is(value, TokenKind::Number) && !token_kind_is(value, TokenKind::Text)) {
      return syntax_error(s.position(), "expected a property value, got " + describe_token(s));
    }
    ++s.cursor;
    properties.emplace_back(std::move(name), value->text.str());
    if (!s.at_operator(",")) break;
    ++s.cursor;
  }
  TM_TRY(expect_punctuation(s, ')'));
  return properties;
}

Result<FieldMetadata> metadata_from_properties(PropertyList properties) {
  // The sorted map resolves repeats to the last value and fixes the order of validation: with
  // several invalid entries, the one whose key sorts first is reported, wherever it was written.
  // Unlike the properties of a target, the written order is not kept.
  std::map<std::string, std::string> ordered;
  for (auto& [key, value] : properties) ordered.insert_or_assign(std::move(key), std::move(value));
  FieldMetadata::Map map;
  for (auto& [key, value] : ordered) TM_TRY(FieldMetadata::put_validated(map, key, std::move(value)));
  return FieldMetadata::into_shared(std::move(map));
}

// After the term, an alias, a metadata list and a datatype may follow in any order. A later alias
// or metadata list replaces an earlier one, while the datatype is taken once. Each pass either
// consumes tokens or leaves the loop.
Result<Projection> parse_projection(TokenStream& s) {
  TM_ASSIGN_OR_RETURN(Term term, parse_nested_term(s));
  Projection projection = Projection::of_term(std::move(term));
  while (const Token* token = s.current()) {
    if (token->kind != TokenKind::Name) break;
    if (token_word_is(token, "as")) {
      ++s.cursor;
      TM_ASSIGN_OR_RETURN(SmallString alias, expect_name(s));
      projection.alias = alias.str();
      continue;
    }
    if (at_properties(s)) {
      TM_ASSIGN_OR_RETURN(projection.metadata, parse_metadata_properties(s));
      continue;
    }
    // A second datatype or a reserved word is not an error here. It stays at the cursor, because
    // it may open the next part of the statement.
    if (projection.dtype || is_reserved_word(token->text.view())) break;
    const std::size_t before = s.cursor;
    Result<DataType> dtype = parse_datatype(s);
    // The datatype reader may have moved past several tokens before failing, so the cursor is put
    // back and the caller judges the name that was not a type.
    if (!dtype.ok()) {
      s.cursor = before;
      break;
    }
    projection.dtype = std::move(dtype).value();
    // Without "null" or "not null" the nullable field is left as it was, which keeps an unstated
    // choice apart from either answer.
    if (take_word(s, "null")) {
      projection.nullable = true;
    } else if (take_word(s, "not")) {
      TM_TRY(expect_keyword(s, "null"));
      projection.nullable = false;
    }
  }
  return projection;
}

Result<Selector> parse_select_list(TokenStream& s) {
  if (s.at_end()) return syntax_error(s.position(), "expected a projection or `*`, got the end of the expression");
  // The star has to be the whole list. After "*" a comma is not consumed, so "*, a" leaves ", a"
  // for the caller to refuse. A plain star becomes an empty selector.
  if (s.at_operator("*")) {
    ++s.cursor;
    if (!take_word(s, "exclude") && !take_word(s, "except")) return Selector();
    TM_TRY(expect_punctuation(s, '('));
    std::vector<std::string> names;
    // The comma is consumed in the loop condition, so a name is required first and again after
    // every comma.
    do {
      TM_ASSIGN_OR_RETURN(SmallString name, expect_name(s));
      names.push_back(name.str());
    } while (s.at_operator(",") && (++s.cursor, true));
    TM_TRY(expect_punctuation(s, ')'));
    return Selector({}, std::move(names));
  }
  std::vector<Projection> projections;
  while (true) {
    TM_ASSIGN_OR_RETURN(Projection projection, parse_projection(s));
    projections.push_back(std::move(projection));
    if (!s.at_operator(",")) break;
    ++s.cursor;
  }
  return Selector(std::move(projections));
}

// Every clause is optional by itself but at least one must be present. The clauses are tried once
// from top to bottom, so one written out of order stays unread and fails when the caller checks
// what follows.
Result<Plan> parse_statement(TokenStream& s) {
  Plan plan;
  const std::size_t opened_at = s.position();
  const std::size_t opened = s.cursor;

  if (take_word(s, "create")) {
    if (!take_word(s, "table")) take_word(s, "view");
    // The target may be left out when the column list comes directly after "create", "table" or
    // "view".
    if (!s.at_operator("(")) {
      TM_ASSIGN_OR_RETURN(Target target, parse_target(s));
      plan.create = std::make_shared<const Target>(std::move(target));
    }
    if (s.at_operator("(")) {
      TM_ASSIGN_OR_RETURN(plan.schema, parse_parenthesised_list(s));
    } else {
      // Without a column list the schema is the same empty selector that "*" produces.
      plan.schema = Selector();
    }
    // parse_target has already taken a list directly after the target. In "create t with (a = 1)"
    // the property belongs to the target, and in "create t (x) with (a = 1)" it becomes root
    // metadata.
    if (at_properties(s)) {
      TM_ASSIGN_OR_RETURN(plan.root_metadata, parse_metadata_properties(s));
    }
  }

  if (const std::optional<VerbPhrase> phrase = parse_verb(s)) {
    auto write = std::make_shared<Write>();
    write->verb = phrase->verb;
    if (at_write_target(s)) {
      TM_ASSIGN_OR_RETURN(Target target, parse_target(s));
      write->target = std::make_shared<const Target>(std::move(target));
    }
    // "by" and "on" are clause words, so in "upsert by (id)" they are not mistaken for a target
    // and the key list is still found.
    if (phrase->keys && (take_word(s, "by") || take_word(s, "on"))) {
      TM_ASSIGN_OR_RETURN(write->merge_by, parse_parenthesised_list(s));
    }
    plan.write = std::move(write);
  }

  if (take_word(s, "select")) {
    TM_ASSIGN_OR_RETURN(plan.selector, parse_select_list(s));
  }

  if (take_word(s, "from")) {
    if (s.at_operator("(")) {
      ++s.cursor;
      {
        // A nested statement re-enters this function, so it is counted by the same guard as nested
        // terms. The block ends the guard's scope before the closing parenthesis is read.
        NestingGuard guard(s);
        TM_TRY(guard.enter());
        TM_ASSIGN_OR_RETURN(Plan nested, parse_statement(s));
        plan.from = std::make_shared<const Plan>(std::move(nested));
      }
      TM_TRY(expect_punctuation(s, ')'));
    } else {
      TM_ASSIGN_OR_RETURN(Target target, parse_target(s));
      plan.from = std::make_shared<const Target>(std::move(target));
    }
  }

  if (take_word(s, "where")) {
    TM_ASSIGN_OR_RETURN(plan.filter, parse_nested_term(s));
  }

  if (take_word(s, "order")) {
    TM_TRY(expect_keyword(s, "by"));
    std::vector<Ordering> keys;
    while (true) {
      TM_ASSIGN_OR_RETURN(Term term, parse_nested_term(s));
      // "asc" and "nulls last" are accepted but set nothing, so their meaning rests on the default
      // values of Ordering.
      Ordering ordering{std::move(term)};
      if (take_word(s, "desc")) {
        ordering.descending = true;
      } else {
        take_word(s, "asc");
      }
      if (take_word(s, "nulls")) {
        if (!take_word(s, "first")) {
          TM_TRY(expect_keyword(s, "last"));
        } else {
          ordering.nulls_first = true;
        }
      }
      keys.push_back(std::move(ordering));
      if (!s.at_operator(",")) break;
      ++s.cursor;
    }
    plan.order_by = std::move(keys);
  }

  // Limit and offset may come in either order, once each. A second "limit" matches neither branch
  // and remains at the cursor.
  while (true) {
    if (!plan.limit && take_word(s, "limit")) {
      TM_ASSIGN_OR_RETURN(plan.limit, parse_row_count(s));
    } else if (!plan.offset && take_word(s, "offset")) {
      TM_ASSIGN_OR_RETURN(plan.offset, parse_row_count(s));
    } else {
      break;
    }
  }

  // A taken clause consumes at least its opening word, so an unmoved cursor means that none
  // matched. This also refuses empty text and an empty "from ()".
  if (s.cursor == opened) {
    return syntax_error(0, "expected `select`, `where`, `create`, `insert`, `upsert`, `delete` or `from` to open an "
                           "expression, got " +
                               opening_remainder(s.source.substr(opened_at)));
  }
  return plan;
}

}  // namespace tessmar::expression::parser

namespace tessmar::expression {

Result<Target> Target::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(parser::TokenStream stream, parser::tokenize(text));
  TM_ASSIGN_OR_RETURN(Target target, parser::parse_target(stream));
  TM_TRY(parser::expect_end(stream));
  return target;
}

Result<Projection> Projection::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(parser::TokenStream stream, parser::tokenize(text));
  TM_ASSIGN_OR_RETURN(Projection projection, parser::parse_projection(stream));
  TM_TRY(parser::expect_end(stream));
  // The budget is checked on the finished term, after trailing text has been ruled out, so
  // leftover tokens are reported first.
  TM_TRY(projection.term.check_budget());
  return projection;
}

Result<Selector> Selector::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(parser::TokenStream stream, parser::tokenize(text));
  // The leading "select" is optional, so "select a, b" and "a, b" give the same selector.
  if (stream.at_word("select")) ++stream.cursor;
  TM_ASSIGN_OR_RETURN(Selector selector, parser::parse_select_list(stream));
  TM_TRY(parser::expect_end(stream));
  for (const Projection& projection : selector.projections()) TM_TRY(projection.term.check_budget());
  return selector;
}

Result<Plan> Plan::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(parser::TokenStream stream, parser::tokenize(text));
  TM_ASSIGN_OR_RETURN(Plan plan, parser::parse_statement(stream));
  TM_TRY(parser::expect_end(stream));
  TM_TRY(plan.check_terms());
  return plan;
}

// Reads statements separated by ";". One trailing separator is allowed, but an empty statement
// between two of them fails in parse_statement.
Result<Expression> Expression::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(parser::TokenStream stream, parser::tokenize(text));
  std::vector<Expression> steps;
  while (true) {
    TM_ASSIGN_OR_RETURN(Plan plan, parser::parse_statement(stream));
    // The check has to run before the next line, which moves the plan into its step.
    TM_TRY(plan.check_terms());
    steps.push_back(std::move(plan).into_expression());
    if (!stream.at_operator(";")) break;
    ++stream.cursor;
    if (stream.at_end()) break;
  }
  TM_TRY(parser::expect_end(stream));
  // A lone statement is returned as itself and not as a sequence of one.
  if (steps.size() == 1) return std::move(steps.front());
  return Expression::sequence(std::move(steps));
}

}  // namespace tessmar::expression
