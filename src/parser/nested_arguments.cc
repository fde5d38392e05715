// The bracketed arguments of the nested data types.
#include <string>

#include "datatype/datatype.h"
#include "field/field.h"
#include "parser/tokens.h"
#include "string/loose.h"

namespace tessmar::parser {

// The tag goes unchanged to `serie_of`, so one grammar serves each serie kind the caller passes.
// `depth` is handed to the child unchanged: no level is counted here.
Result<DataType> Parser::serie_arguments(DataTypeTag tag, std::size_t depth) {
  // Zero means that no bracket opens here; otherwise this is the one character that may end the
  // list, so `(item]` is refused.
  const char closing = open_bracket();
  if (closing == 0) return error_at_cursor("expected a serie item in (), [], {}, or <>");
  TM_ASSIGN_OR_RETURN(Field item, child_field("item", true, depth));
  TM_TRY(expect_punct(closing));
  return DataType::serie_of(tag, std::move(item));
}

// Reads an item, a separator and a length, in that order. The result of `eat_key` is ignored, so
// the label before the length is optional.
Result<DataType> Parser::fixed_size_serie_arguments(std::size_t depth) {
  const char closing = open_bracket();
  if (closing == 0) return error_at_cursor("expected fixed-size-serie parameters");
  TM_ASSIGN_OR_RETURN(Field item, child_field("item", true, depth));
  if (!eat_separator()) return error_at_cursor("expected a serie length after the item");
  eat_key("length");
  // Taken before the number is read, so that a range error points at the number and not past it.
  const std::size_t at = position();
  TM_ASSIGN_OR_RETURN(const std::int64_t length, expect_integer("serie length"));
  // The range is tested in 64 bits, ahead of the narrowing cast: 2147483648 is refused here
  // instead of wrapping to a negative length. A value such as -1 passes this test and goes on to
  // `new_fixed_size_serie`.
  if (length < INT32_MIN || length > INT32_MAX) {
    return error_near(text_, at, "serie length must fit in a signed 32-bit integer");
  }
  TM_TRY(expect_punct(closing));
  return DataType::new_fixed_size_serie(std::move(item), static_cast<std::int32_t>(length));
}

namespace {

// The number of members of an argument list whose first member is at the
// index: one more than the separators outside nested brackets before the
// list closes. Only a capacity, so unbalanced text merely misjudges it.
std::size_t member_estimate(const std::vector<Token>& tokens, std::size_t index) {
  // Starts at one, so an empty list also answers 1. For `a: x<y, z>, b: w)` the first comma sits
  // at level 1 and is ignored, the second counts, and the answer is 2.
  std::size_t members = 1;
  std::size_t level = 0;
  for (; index < tokens.size(); ++index) {
    const Token& t = tokens[index];
    if (t.kind != TokenKind::Punct) continue;
    switch (t.punct) {
      case '(': case '<': case '[': case '{': ++level; break;
      case ')': case '>': case ']': case '}':
        // The index started behind the opening bracket, so a closing bracket at level 0 is taken
        // as the end of the list, whatever its kind.
        if (level == 0) return members;
        --level;
        break;
      case ',': case ';':
        if (level == 0) ++members;
        break;
      default: break;
    }
  }
  return members;
}

}  // namespace

// Reads named fields from one bracket pair, or from a square-bracketed list inside that pair, as
// in `([a: x, b: y])`.
Result<DataType> Parser::struct_arguments(std::size_t depth) {
  const char outer = open_bracket();
  if (outer == 0) return error_at_cursor("expected struct fields");
  // `closing` ends the member loop, `outer` ends the whole argument list. For `([a: x])` they are
  // `]` and `)`, and the second is still owed once the loop is done.
  char closing = outer;
  if (const Token* t = peek(); t != nullptr && t->is_punct('[')) {
    ++cursor_;
    closing = ']';
  }
  std::vector<Field> members;
  // Fields go from the reader's result straight into a vector sized for them
  // all, so none is moved again by growth or by the struct's trim.
  members.reserve(member_estimate(tokens_, cursor_));
  for (;;) {
    // Tested before each member, which admits an empty list and, after a separator, a trailing one
    // as in `(a: x,)`.
    if (const Token* t = peek(); t != nullptr && t->is_punct(closing)) break;
    Result<Field> member = named_field(depth);
    if (!member.ok()) return std::move(member).error();
    members.push_back(*std::move(member));
    if (eat_separator()) continue;
    if (const Token* t = peek(); t != nullptr && t->is_punct(closing)) break;
    return error_at_cursor("expected ',' between struct fields");
  }
  // Both ways out of the loop only peek at the closing token, so it is consumed once, here.
  ++cursor_;
  if (closing != outer) TM_TRY(expect_punct(outer));
  // Every member's data type has already met the field rules: a field(...)
  // member was validated when built, and the grammar builds every other node
  // through a checked constructor or a reader that refuses what those rules
  // refuse (units, widths, lengths), nested structs through this same path.
  // Only the names remain to check.
  return DataType::struct_of_valid_children(std::move(members));
}

namespace {

// Whether the token at an index ends a leading mode: the closing character, ',' or ';'.
bool ends_mode(const std::vector<Token>& tokens, std::size_t index, char closing) {
  // An index past the last token answers false, so a mode word that ends the text is not taken as
  // a mode.
  return index < tokens.size() &&
         (tokens[index].is_punct(closing) || tokens[index].is_punct(',') || tokens[index].is_punct(';'));
}

}  // namespace

// The mode may come first, as in `(dense, a, b)`, or after an inner list, as in `([a, b], dense)`.
// The caller's `mode` stands unless a mode word replaces it; if both places give one, the later
// wins.
Result<DataType> Parser::union_arguments(std::uint8_t mode, bool variant, std::size_t depth) {
  const char outer = open_bracket();
  if (outer == 0) return error_at_cursor("expected union or variant members");
  // The mode word, read by the union mode reader; a variant is dense only.
  const auto read_mode = [&](std::size_t at) -> Status {
    TM_ASSIGN_OR_RETURN(const SmallString word, expect_text("union mode"));
    std::uint8_t read = 0;
    if (string::names_match_loosely(word.view(), "sparse")) {
      read = 0;
    } else if (string::names_match_loosely(word.view(), "dense")) {
      read = 1;
    } else {
      return error_near(text_, at, "union mode must be dense or sparse");
    }
    if (variant && read == 0) return error_near(text_, at, "variant layout must be dense");
    // Assigned only after the word and the variant rule have been accepted.
    mode = read;
    return ok_status();
  };
  // The next token decides whether the word is a mode or the start of a member: `dense, ...` gives
  // a mode, while `dense: ...` falls through to the member loop.
  if ((at_word("dense") || at_word("sparse")) && ends_mode(tokens_, cursor_ + 1, outer)) {
    TM_TRY(read_mode(position()));
    if (!eat_separator()) {
      if (const Token* t = peek(); t == nullptr || !t->is_punct(outer)) {
        return error_at_cursor("expected ',' after union mode");
      }
    }
  }
  char closing = outer;
  if (const Token* t = peek(); t != nullptr && t->is_punct('[')) {
    ++cursor_;
    closing = ']';
  }
  const StaticText too_many = variant ? StaticText("a variant cannot contain more than 128 members")
                                      : StaticText("a union cannot contain more than 128 members");
  std::vector<UnionMember> members;
  // The id a member gets when it writes none: one more than the id before it. `(5: a, b)` gives 5
  // and 6. Being 64 bits wide, it can reach 128 and be refused before the cast to eight bits.
  std::int64_t next_id = 0;
  for (;;) {
    if (const Token* t = peek(); t != nullptr && t->is_punct(closing)) break;
    bool parenthesised = false;
    if (const Token* t = peek(); t != nullptr && t->is_punct('(')) {
      ++cursor_;
      parenthesised = true;
    }
    std::int64_t id = next_id;
    if (const Token* t = peek(); t != nullptr && t->kind == TokenKind::Integer) {
      id = t->integer;
      if (id < -128 || id > 127) return error_at_cursor("union type id must fit in i8");
      // A variant may write its ids, but only the ones it would have been given anyway: 0, 1, 2
      // and so on.
      if (variant && id != next_id) return error_at_cursor("variant type ids must be sequential from zero");
      ++cursor_;
      const Token* after = peek();
      if (after == nullptr || !(after->is_punct(':') || after->is_punct('=') || after->is_punct(','))) {
        return error_at_cursor("expected '=', ':', or ',' after union type id");
      }
      ++cursor_;
    } else if (id > 127) {
      // Only a member without a written id gets here. With ids counted from zero, the 129th member
      // arrives with id 128.
      return error_at_cursor(too_many);
    }
    // The fallback name carries the id and not the place in the list: a first member with id 5
    // gets `member_5`.
    TM_ASSIGN_OR_RETURN(Field field, child_field("member_" + std::to_string(id), true, depth));
    if (parenthesised) TM_TRY(expect_punct(')'));
    // The cast loses nothing, as both branches above keep the id within -128 to 127. Repeated ids
    // are not compared in this loop; they go on to `union_from_members`.
    members.push_back(UnionMember{static_cast<std::int8_t>(id), std::move(field)});
    if (const Token* t = peek(); t != nullptr && t->is_punct(closing)) break;
    if (!eat_separator()) return error_at_cursor("expected ',' between union members");
    next_id = id + 1;
  }
  ++cursor_;
  if (closing != outer) {
    if (eat_separator()) {
      // A separator after the inner list may stand alone, as in `([a, b],)`; the mode is read only
      // if something other than the outer bracket follows.
      if (const Token* t = peek(); t == nullptr || !t->is_punct(outer)) TM_TRY(read_mode(position()));
    }
    TM_TRY(expect_punct(outer));
  }
  if (variant) return DataType::variant_from_members(std::move(members));
  return DataType::union_from_members(std::move(members), static_cast<UnionMode>(mode));
}

// The labels are optional but the order is fixed: the first type is the key and the second the
// value.
Result<DataType> Parser::dictionary_arguments(std::size_t depth) {
  const char closing = open_bracket();
  if (closing == 0) return error_at_cursor("expected dictionary key and value types");
  eat_key("key");
  TM_ASSIGN_OR_RETURN(DataType key, datatype(depth));
  if (!eat_separator()) return error_at_cursor("expected dictionary value type");
  eat_key("value");
  TM_ASSIGN_OR_RETURN(DataType value, datatype(depth));
  TM_TRY(expect_punct(closing));
  return DataType::new_dictionary(std::move(key), std::move(value));
}

// Accepts either one complete entries field or a key type and a value type, each with an optional
// sorted flag at the end. The two shapes end in different constructors, `new_map` and `map_of`.
Result<DataType> Parser::map_arguments(std::size_t depth) {
  const char closing = open_bracket();
  if (closing == 0) return error_at_cursor("expected map parameters");
  const auto sorted_flag = [&]() -> Result<bool> {
    // Without a separator the flag is false. Once a separator has been eaten a boolean must
    // follow, so a trailing separator is not accepted here as it is for struct fields.
    if (!eat_separator()) return false;
    eat_key("keys_sorted");
    return expect_bool("keys_sorted");
  };
  if (at_word("field")) {
    TM_ASSIGN_OR_RETURN(Field entries, field_constructor(depth, "entries"));
    TM_ASSIGN_OR_RETURN(const bool sorted, sorted_flag());
    TM_TRY(expect_punct(closing));
    return DataType::new_map(std::move(entries), sorted);
  }
  eat_key("key");
  TM_ASSIGN_OR_RETURN(DataType key, datatype(depth));
  if (!eat_separator()) return error_at_cursor("expected map value type");
  eat_key("value");
  TM_ASSIGN_OR_RETURN(DataType value, datatype(depth));
  TM_ASSIGN_OR_RETURN(const bool sorted, sorted_flag());
  TM_TRY(expect_punct(closing));
  return DataType::map_of(std::move(key), std::move(value), sorted);
}

Result<DataType> Parser::run_end_arguments(std::size_t depth) {
  const char closing = open_bracket();
  if (closing == 0) return error_at_cursor("expected run-end and value fields");
  // Run ends pass false where the other `child_field` calls in these argument readers pass true,
  // so the two children are not interchangeable.
  TM_ASSIGN_OR_RETURN(Field run_ends, child_field("run_ends", false, depth));
  if (!eat_separator()) return error_at_cursor("expected encoded values field");
  TM_ASSIGN_OR_RETURN(Field values, child_field("values", true, depth));
  TM_TRY(expect_punct(closing));
  return DataType::run_end_encoded(std::move(run_ends), std::move(values));
}

}  // namespace tessmar::parser
