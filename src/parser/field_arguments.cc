// Fields inside data type text: a bare data type named by its context,
// name: data type, and the two field constructor forms.
#include <string>

#include "datatype/datatype.h"
#include "field/field.h"
#include "metadata/metadata.h"
#include "parser/tokens.h"
#include "string/loose.h"

namespace tessmar::parser {

// Copies the pairs into a list of entries, since Field::new_struct takes metadata in that shape.
// It returns a Result, so constructor-form fields can be refused here even with no metadata,
// whereas child_field and named_field build a bare Field directly.
Result<Field> build_field(SmallString name, DataType dtype, bool nullable, const MetadataPairs& metadata) {
  std::vector<MetadataEntry> entries;
  entries.reserve(metadata.size());
  for (const auto& [key, value] : metadata) entries.emplace_back(key.view(), value.view());
  return Field::new_struct(std::move(name), std::move(dtype), nullable, entries);
}

// Picks one of three readings in a fixed order: a constructor, a name with a separator, or a bare
// datatype that takes the context's name. With the default name "item", `int32` becomes a field
// called item, while `x: int32` becomes a field called x.
Result<Field> Parser::child_field(std::string_view default_name, bool default_nullable, std::size_t depth) {
  TM_TRY(check_nesting(depth));
  if (at_word("field")) return field_constructor(depth, default_name);
  const Token* token = peek();
  // A datatype can itself begin with a word, so the first token cannot settle the reading. Looking
  // one token further does, and the cursor has not moved yet, so either branch still starts at the
  // first token.
  if (token != nullptr && (token->kind == TokenKind::Word || token->kind == TokenKind::Quoted) &&
      cursor_ + 1 < tokens_.size() && (tokens_[cursor_ + 1].is_punct(':') || tokens_[cursor_ + 1].is_punct('='))) {
    return named_field(depth);
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, datatype(depth));
  TM_ASSIGN_OR_RETURN(const bool nullable, nullability(default_nullable));
  return Field(SmallString(default_name), std::move(dtype), nullable);
}

// The context offers no name here, so the constructor is given none, and a brace form without a
// name property is refused.
Result<Field> Parser::named_field(std::size_t depth) {
  TM_TRY(check_nesting(depth));
  if (at_word("field")) return field_constructor(depth, std::nullopt);
  TM_ASSIGN_OR_RETURN(SmallString name, expect_text("field name"));
  // The separator is optional: `x int32` and `x: int32` read the same.
  if (const Token* t = peek(); t != nullptr && (t->is_punct(':') || t->is_punct('='))) {
    ++cursor_;
  }
  // Catches `x:` at the end of the text or before a closing bracket, so the error speaks of the
  // missing datatype and is raised before datatype() runs.
  if (const Token* t = peek(); t == nullptr || (t->kind == TokenKind::Punct && is_closing_punct(t->punct))) {
    return error_at_cursor("expected a datatype after the field name");
  }
  TM_ASSIGN_OR_RETURN(DataType dtype, datatype(depth));
  TM_ASSIGN_OR_RETURN(const bool nullable, nullability(true));
  return Field(std::move(name), std::move(dtype), nullable);
}

// Reads an optional suffix after a datatype. When no suffix is recognised the cursor stays where
// it was and the default is returned, so the caller still sees the token that follows.
Result<bool> Parser::nullability(bool default_nullable) {
  const Token* token = peek();
  if (token == nullptr) return default_nullable;
  if (token->kind == TokenKind::Punct) {
    // Other punctuation, such as a comma or a closing bracket, belongs to the surrounding text and
    // must not be consumed.
    if (token->punct != '!' && token->punct != '?') return default_nullable;
    ++cursor_;
    return token->punct == '?';
  }
  // Once `not` is consumed, `null` is compulsory; there is no way back to the default.
  if (at_word("not")) {
    ++cursor_;
    TM_TRY(expect_word("null"));
    return false;
  }
  if (at_word("required")) {
    ++cursor_;
    return false;
  }
  if (at_word("null") || at_word("nullable")) {
    ++cursor_;
    // A bare `nullable` means true, but `nullable=false` carries its own value. Here '=' alone
    // introduces that value, not ':'.
    if (const Token* t = peek(); t != nullptr && t->is_punct('=')) {
      ++cursor_;
      return expect_bool("field nullability");
    }
    return true;
  }
  return default_nullable;
}

namespace {

// The options a field constructor collects before the field is built.
struct FieldParts {
  // An empty optional means the option was not written, which is how duplicates are detected and
  // how defaults are put off until the closing bracket.
  std::optional<SmallString> name;
  std::optional<DataType> dtype;
  std::optional<bool> nullable;
  std::optional<std::int64_t> dictionary_id;
  std::optional<bool> dictionary_is_ordered;
  std::optional<MetadataPairs> metadata;
};

// Whether the token after the next one is ':' or '='.
bool key_follows(const std::vector<Token>& tokens, std::size_t cursor) {
  return cursor + 1 < tokens.size() && (tokens[cursor + 1].is_punct(':') || tokens[cursor + 1].is_punct('='));
}

}  // namespace

// Parses both constructor forms into the same FieldParts and then builds the field once. The
// bracket after `field` decides the form: braces hold named properties in free order, while
// another bracket holds name, datatype and then options. The default name matters to the brace
// form alone, because the other form requires a name.
Result<Field> Parser::field_constructor(std::size_t depth, std::optional<std::string_view> default_name) {
  TM_TRY(expect_word("field"));
  // Holds the closing bracket that matches the opening one, or 0 when no bracket follows. It both
  // selects the form and is the token expected at the end.
  const char closing = peek_open();
  if (closing == 0) return error_at_cursor("expected field(...)");
  ++cursor_;
  FieldParts parts;
  // Consumes the key and its separator together, and only when both are present, so a failed match
  // leaves the cursor unmoved for the next alternative.
  const auto any_key = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (at_word(w) && key_follows(tokens_, cursor_)) {
        cursor_ += 2;
        return true;
      }
    }
    return false;
  };
  if (closing != '}') {
    TM_ASSIGN_OR_RETURN(parts.name, expect_text("field name"));
    if (!eat_separator()) return error_at_cursor("expected datatype after field name");
    TM_ASSIGN_OR_RETURN(parts.dtype, datatype(depth));
    while (eat_separator()) {
      // A second `nullable=` skips this branch because a value is already held, and ends at the
      // unknown argument error below.
      if (!parts.nullable && any_key({"nullable"})) {
        TM_ASSIGN_OR_RETURN(parts.nullable, expect_bool("field nullability"));
      } else if (any_key({"dictionary_id", "dict_id"})) {
        if (parts.dictionary_id) return error_at_cursor("duplicate dictionary id");
        TM_ASSIGN_OR_RETURN(parts.dictionary_id, expect_integer("dictionary id"));
      } else if (any_key({"dictionary_is_ordered", "dict_is_ordered"})) {
        if (parts.dictionary_is_ordered) return error_at_cursor("duplicate dictionary ordering flag");
        TM_ASSIGN_OR_RETURN(parts.dictionary_is_ordered, expect_bool("dictionary ordering"));
      } else if (any_key({"metadata"})) {
        if (parts.metadata) return error_at_cursor("duplicate metadata");
        TM_ASSIGN_OR_RETURN(parts.metadata, metadata_object());
      } else if (parts.nullable) {
        return error_at_cursor("unknown field argument");
      } else {
        // An option without a key is read as nullability, so `field(x, int32, false)` gives a
        // field that is not nullable.
        TM_ASSIGN_OR_RETURN(parts.nullable, expect_bool("field nullability"));
      }
    }
    TM_TRY(expect_punct(closing));
    // The two forms have different defaults: nullable here, not nullable in the brace form.
    if (!parts.nullable) parts.nullable = true;
  } else {
    for (;;) {
      // Tested before each property, so both `{}` and a trailing comma leave the loop; the checks
      // after it then report what is missing.
      if (const Token* t = peek(); t != nullptr && t->is_punct('}')) break;
      TM_ASSIGN_OR_RETURN(const SmallString property, expect_text("Arrow field property"));
      if (const Token* t = peek(); t == nullptr || !(t->is_punct(':') || t->is_punct('='))) {
        return error_at_cursor("expected ':' after Arrow field property");
      }
      ++cursor_;
      const std::string key = string::loose_name_key(property.view());
      if (key == "name") {
        if (parts.name) return error_at_cursor("duplicate field name");
        TM_ASSIGN_OR_RETURN(parts.name, expect_text("field name"));
      } else if (key == "type" || key == "dtype" || key == "datatype") {
        if (parts.dtype) return error_at_cursor("duplicate field datatype");
        TM_ASSIGN_OR_RETURN(parts.dtype, datatype(depth));
      } else if (key == "nullable" || key == "isnullable") {
        if (parts.nullable) return error_at_cursor("duplicate field nullability");
        TM_ASSIGN_OR_RETURN(parts.nullable, expect_bool("field nullability"));
      } else if (key == "dictid" || key == "dictionaryid") {
        if (parts.dictionary_id) return error_at_cursor("duplicate dictionary id");
        TM_ASSIGN_OR_RETURN(parts.dictionary_id, expect_integer("dictionary id"));
      } else if (key == "dictisordered" || key == "dictionaryisordered") {
        if (parts.dictionary_is_ordered) return error_at_cursor("duplicate dictionary ordering flag");
        TM_ASSIGN_OR_RETURN(parts.dictionary_is_ordered, expect_bool("dictionary ordering"));
      } else if (key == "metadata") {
        if (parts.metadata) return error_at_cursor("duplicate metadata");
        TM_ASSIGN_OR_RETURN(parts.metadata, metadata_object());
      } else {
        // An unknown property: one token, or a bracketed group counted by its own bracket kind.
        if (at_end()) return error_near(text_, text_.size(), "expected Arrow field property value");
        // The opening character has to be saved before the cursor moves, because the loop below
        // counts nesting of that one kind. For `[[a], b]` the count goes 1, 2, 1, 0 and stops
        // after the last bracket.
        const char group = peek_open();
        const char opening = tokens_[cursor_].punct;
        ++cursor_;
        if (group != 0) {
          std::size_t open = 1;
          while (open > 0) {
            if (at_end()) return error_near(text_, text_.size(), "unclosed Arrow field property");
            if (tokens_[cursor_].is_punct(opening)) ++open;
            if (tokens_[cursor_].is_punct(group)) --open;
            ++cursor_;
          }
        }
      }
      if (eat_separator()) continue;
      if (const Token* t = peek(); t != nullptr && t->is_punct('}')) break;
      return error_at_cursor("expected ',' between Arrow field properties");
    }
    TM_TRY(expect_punct('}'));
    if (!parts.name) {
      if (!default_name) return error_at_cursor("Arrow field is missing a name outside a named child context");
      parts.name = SmallString(*default_name);
    }
    if (!parts.dtype) return error_at_cursor("Arrow field is missing dtype");
    if (!parts.nullable) parts.nullable = false;
  }
  TM_ASSIGN_OR_RETURN(Field field, build_field(*std::move(parts.name), *std::move(parts.dtype), *parts.nullable,
                                               parts.metadata ? *parts.metadata : MetadataPairs{}));
  // Being written is what counts, not the value: an explicit id of 0 still sets the options, and a
  // missing partner falls back to 0 or false.
  if (parts.dictionary_id || parts.dictionary_is_ordered) {
    TM_TRY(field.with_dictionary_options(
        DictionaryOptions{parts.dictionary_id.value_or(0), parts.dictionary_is_ordered.value_or(false)}));
  }
  return field;
}

}  // namespace tessmar::parser
