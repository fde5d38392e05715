/*
 * Builds an element tree from the events of the pull reader. A stack of open elements mirrors the
 * reader's own: a start tag pushes, an end tag pops and moves the finished element into its
 * parent, and the last one popped becomes the root. Text, CDATA and decoded references are
 * appended to the innermost element. The bytes are checked as UTF-8 before the first event is
 * read.
 */
#include "xml/xml.h"

#include <optional>

#include "unicode/unicode.h"
#include "xml/pull.h"

namespace tessmar::xml {

const XmlElement* XmlElement::child(std::string_view wanted) const {
  for (const XmlElement& c : children)
    if (c.name == wanted) return &c;
  return nullptr;
}

namespace {

std::string at_byte(std::string message, std::size_t at) {
  message += " at byte ";
  message += std::to_string(at);
  return message;
}

// Where a text event's first non-space byte stands, or nothing for white space.
std::optional<std::size_t> first_content(const Event& e) {
  for (std::size_t i = 0; i < e.raw.size(); ++i) {
    const char c = e.raw[i];
    // Outside the root a reference is refused at once, so none can precede this text in its run.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return e.offset + i;
  }
  return std::nullopt;
}

std::string utf8_fault(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Steps over whole characters until one fails to decode; its first byte is the one reported.
    auto d = unicode::decode_utf8(bytes.substr(at));
    if (!d) break;
    at += d->length;
  }
  return "invalid byte sequence at byte " + std::to_string(at);
}

}  // namespace

XmlResult parse_document(std::string_view bytes) {
  if (!unicode::is_valid_utf8(bytes)) return "not UTF-8: " + utf8_fault(bytes);
  PullReader reader(bytes);
  // The open elements, innermost last; a closed one moves into its parent.
  std::vector<XmlElement> open;
  std::optional<XmlElement> root;
  for (;;) {
    // Kept from before the call, because a fault after the root is reported where the trailing
    // content starts, not where the reader stopped.
    const std::size_t before = reader.position();
    PullResult got = reader.next();
    if (!got.ok()) {
      if (root && open.empty()) {
        // Whatever follows the root is refused as such, unless a comment or
        // declaration there is itself unfinished.
        std::size_t at = before;
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
          ++at;
        const std::string_view rest = bytes.substr(at);
        if (!rest.starts_with("<!--") && !rest.starts_with("<?")) return at_byte("content after the root element", at);
      }
      return std::move(got).error();
    }
    const Event& e = *got;
    // Past this block an empty stack means the first Start or Empty event, so the later cases can
    // use open.back().
    if (open.empty()) {
      // Outside the root only white space, comments and declarations.
      std::optional<std::size_t> content;
      switch (e.kind) {
        case EventKind::Eof:
          if (root) return std::move(*root);
          return at_byte("expected the root element", e.offset);
        case EventKind::Text:
          content = first_content(e);
          if (!content) continue;
          break;
        default:
          content = e.offset;
          break;
      }
      if (root) return at_byte("content after the root element", *content);
      if (e.kind != EventKind::Start && e.kind != EventKind::Empty)
        return at_byte("expected the root element", *content);
    }
    switch (e.kind) {
      case EventKind::Start:
      case EventKind::Empty: {
        // The root is read with 0 open and the deepest allowed element with 32; a further one sees
        // 33 and is refused.
        if (open.size() > static_cast<std::size_t>(kMaxDepth))
          return at_byte("elements nested deeper than " + std::to_string(kMaxDepth), e.offset);
        XmlElement element;
        element.name = std::string(e.local_name());
        if (e.kind == EventKind::Start) {
          open.push_back(std::move(element));
        } else if (open.empty()) {
          root = std::move(element);
        } else {
          open.back().children.push_back(std::move(element));
        }
        break;
      }
      case EventKind::End: {
        XmlElement done = std::move(open.back());
        open.pop_back();
        if (open.empty()) {
          root = std::move(done);
        } else {
          open.back().children.push_back(std::move(done));
        }
        break;
      }
      case EventKind::Text:
      case EventKind::CData:
        open.back().text.append(e.raw);
        break;
      case EventKind::Reference: {
        std::optional<std::string> decoded = decode_reference(e.name);
        if (!decoded) return at_byte("unknown reference `&" + std::string(e.name) + ";`", e.offset);
        // Appended without another decoding pass: `a&amp;lt;b` gives the text `a&lt;b`.
        open.back().text += *decoded;
        break;
      }
      case EventKind::Eof:
        // The name comes from the reader because it keeps the prefix, which the element's own name
        // has lost.
        return at_byte("<" + std::string(reader.innermost()) + "> never closed", e.offset);
    }
  }
}

XmlResult parse_expected_root(std::string_view bytes, std::string_view expected) {
  XmlResult parsed = parse_document(bytes);
  // A syntax fault takes precedence over a wrong name, and the comparison uses the local name.
  if (parsed.ok() && parsed->name != expected)
    return "expected <" + std::string(expected) + ">, found <" + parsed->name + ">";
  return parsed;
}

}  // namespace tessmar::xml
