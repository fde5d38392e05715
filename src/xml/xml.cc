#include "xml/xml.h"

#include <cctype>
#include <charconv>

#include "unicode/unicode.h"

namespace tessmar::xml {

const XmlElement* XmlElement::child(std::string_view wanted) const {
  for (const XmlElement& c : children)
    if (c.name == wanted) return &c;
  return nullptr;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A failure carries its finished message; the reader unwinds with it.
struct Failure {
  std::string message;
};

class Cursor {
 public:
  Cursor(std::string_view text, std::size_t base) : text_(text), base_(base) {}

  bool at_end() const { return pos_ >= text_.size(); }
  bool starts(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  char peek() const { return text_[pos_]; }
  std::size_t pos() const { return pos_; }
  void advance(std::size_t n) { pos_ += n; }

  Failure error_at(std::string message, std::size_t pos) const {
    message += " at byte ";
    message += std::to_string(pos + base_);
    return {std::move(message)};
  }
  Failure error(std::string message) const { return error_at(std::move(message), pos_); }

  void skip_whitespace() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }

  // The content before `terminator`; the position moves past it.
  std::string_view read_until(std::string_view terminator, std::string_view label) {
    const std::size_t found = text_.find(terminator, pos_);
    if (found == std::string_view::npos) throw error("unterminated " + std::string(label));
    std::string_view content = text_.substr(pos_, found - pos_);
    pos_ = found + terminator.size();
    return content;
  }

  std::string_view read_name() {
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (is_space(c) || c == '"' || c == '\'' || c == '/' || c == '<' || c == '=' || c == '>') break;
      ++pos_;
    }
    if (pos_ == start) throw error("expected a name");
    return text_.substr(start, pos_ - start);
  }

  void expect_char(char c) {
    if (at_end() || text_[pos_] != c) throw error(std::string("expected `") + c + "`");
    ++pos_;
  }

  void skip_misc() {
    for (;;) {
      skip_whitespace();
      if (starts("<?")) {
        advance(2);
        read_until("?>", "processing instruction");
      } else if (starts("<!--")) {
        advance(4);
        read_until("-->", "comment");
      } else {
        return;
      }
    }
  }

  XmlElement read_element(int depth);

 private:
  void read_character_data(std::string& out);

  std::string_view text_;
  std::size_t base_;
  std::size_t pos_ = 0;
};

std::optional<char32_t> numeric_reference(std::string_view name) {
  // name is what follows '#'
  int radix = 10;
  if (!name.empty() && name[0] == 'x') {
    radix = 16;
    name.remove_prefix(1);
  }
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    const bool ok = radix == 10 ? (c >= '0' && c <= '9') : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, radix);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

void Cursor::read_character_data(std::string& out) {
  const std::size_t start = pos_;
  std::size_t end = text_.find('<', pos_);
  if (end == std::string_view::npos) end = text_.size();
  const std::string_view run = text_.substr(start, end - start);
  pos_ = end;
  std::size_t i = 0;
  while (i < run.size()) {
    const std::size_t amp = run.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(run.substr(i));
      break;
    }
    out.append(run.substr(i, amp - i));
    const std::size_t semi = run.find(';', amp);
    if (semi == std::string_view::npos) {
      std::string_view shown = unicode::prefix_on_boundary(run.substr(amp + 1), 32);
      // at most 8 characters after the '&'
      std::size_t bytes = 0;
      for (int n = 0; n < 8 && bytes < shown.size(); ++n) {
        auto d = unicode::decode_utf8(shown.substr(bytes));
        bytes += d ? d->length : 1;
      }
      throw error_at("unterminated reference `&" + std::string(shown.substr(0, bytes)) + "`", start);
    }
    const std::string_view name = run.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (auto cp = name.starts_with('#') ? numeric_reference(name.substr(1)) : std::nullopt)
      unicode::append_utf8(out, *cp);
    else
      throw error_at("unknown reference `&" + std::string(name) + ";`", start);
    i = semi + 1;
  }
}

XmlElement Cursor::read_element(int depth) {
  if (depth > kMaxDepth) throw error("elements nested deeper than " + std::to_string(kMaxDepth));
  advance(1);
  const std::string_view qualified = read_name();
  XmlElement element;
  const std::size_t colon = qualified.rfind(':');
  element.name = std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
  for (;;) {
    skip_whitespace();
    if (starts("/>")) {
      advance(2);
      return element;
    }
    if (starts(">")) {
      advance(1);
      break;
    }
    read_name();
    skip_whitespace();
    expect_char('=');
    skip_whitespace();
    if (at_end() || (peek() != '"' && peek() != '\'')) throw error("expected a quoted attribute value");
    const char quote = peek();
    advance(1);
    read_until(std::string_view(&quote, 1), "attribute value");
  }
  for (;;) {
    if (starts("</")) {
      advance(2);
      const std::string_view end_name = read_name();
      if (end_name != qualified)
        throw error("<" + std::string(qualified) + "> closed by </" + std::string(end_name) + ">");
      skip_whitespace();
      expect_char('>');
      return element;
    }
    if (starts("<![CDATA[")) {
      advance(9);
      element.text.append(read_until("]]>", "CDATA section"));
    } else if (starts("<!--")) {
      advance(4);
      read_until("-->", "comment");
    } else if (starts("<?")) {
      advance(2);
      read_until("?>", "processing instruction");
    } else if (at_end()) {
      throw error("<" + std::string(qualified) + "> never closed");
    } else if (peek() == '<') {
      element.children.push_back(read_element(depth + 1));
    } else {
      read_character_data(element.text);
    }
  }
}

std::string utf8_fault(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto d = unicode::decode_utf8(bytes.substr(at));
    if (!d) break;
    at += d->length;
  }
  return "invalid byte sequence at byte " + std::to_string(at);
}

}  // namespace

XmlResult parse_document(std::string_view bytes) {
  if (!unicode::is_valid_utf8(bytes)) return "not UTF-8: " + utf8_fault(bytes);
  std::size_t base = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    base = 3;
  }
  Cursor cursor(bytes, base);
  try {
    cursor.skip_misc();
    if (cursor.at_end() || cursor.peek() != '<') return cursor.error("expected the root element").message;
    XmlElement root = cursor.read_element(0);
    cursor.skip_misc();
    if (!cursor.at_end()) return cursor.error("content after the root element").message;
    return root;
  } catch (Failure& failure) {
    return std::move(failure.message);
  }
}

XmlResult parse_expected_root(std::string_view bytes, std::string_view expected) {
  XmlResult parsed = parse_document(bytes);
  if (parsed.ok() && parsed->name != expected)
    return "expected <" + std::string(expected) + ">, found <" + parsed->name + ">";
  return parsed;
}

}  // namespace tessmar::xml
