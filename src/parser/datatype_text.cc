#include "parser/datatype_text.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "parser/tokens.h"

namespace tessmar::parser {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  std::string_view word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  bool eat(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_blanks();
    return pos_ == text_.size();
  }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Error expected(std::size_t pos, std::string what) {
  return err::Parse{"datatype", pos, "expected " + std::move(what)};
}

// The keyword ends at `keyword_end`; the rest is read from the token list.
Result<DataType> geospatial_datatype(std::string_view text, std::size_t keyword_end, bool geography) {
  TM_ASSIGN_OR_RETURN(Parser parser, Parser::over(text));
  std::size_t cursor = 0;
  while (cursor < parser.tokens().size() && parser.tokens()[cursor].start < keyword_end) ++cursor;
  // A token that runs on past the keyword ("geometry-x") is not a keyword followed by a list.
  if (cursor == 0 || parser.tokens()[cursor - 1].end != keyword_end) {
    return expected(keyword_end, "the end of the datatype");
  }
  parser.set_cursor(cursor);
  TM_ASSIGN_OR_RETURN(DataType result, parser.geospatial_parameters(geography));
  if (!parser.at_end()) return expected(parser.position(), "the end of the datatype");
  return result;
}

}  // namespace

Result<DataType> parse_datatype(std::string_view text) {
  Cursor cursor(text);
  cursor.skip_blanks();
  const std::size_t start = cursor.pos();
  const std::string_view keyword = cursor.word();
  if (keyword.empty()) return expected(start, "a datatype keyword");
  auto id = DataTypeId::parse(keyword);
  if (!id.ok()) return Error(err::UnknownDataType{std::string(text)});
  const std::optional<DataTypeTag> tag = id->tag();
  DataType result;
  if (tag == DataTypeTag::Geometry || tag == DataTypeTag::Geography) {
    return geospatial_datatype(text, cursor.pos(), *tag == DataTypeTag::Geography);
  }
  if (tag && has_width(*tag)) {
    if (!cursor.eat('(')) return expected(cursor.pos(), "'('");
    cursor.skip_blanks();
    const std::size_t digits_at = cursor.pos();
    const std::string_view digits = cursor.word();
    std::uint64_t width = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || (width = width * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) {
        return expected(digits_at, "a width in 0..=4294967295");
      }
    }
    if (digits.empty()) return expected(digits_at, "a width in 0..=4294967295");
    if (!cursor.eat(')')) return expected(cursor.pos(), "')'");
    result = DataType::with_width(*tag, static_cast<std::uint32_t>(width));
  } else if (tag && !id->needs_parameters()) {
    result = DataType(*tag);
  } else {
    return expected(cursor.pos(), "the parameters of " + std::string(id->name()));
  }
  if (!cursor.at_end()) return expected(cursor.pos(), "the end of the datatype");
  return result;
}

}  // namespace tessmar::parser
