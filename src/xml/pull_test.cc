/*
 * Checks the pull reader by writing its event stream as text and comparing whole strings. The
 * trace helper drives one reader until a fault or the end of the input, so a table row pins event
 * order, raw text, offsets and remaining depth together. The other tests call the name, attribute
 * and reference helpers directly, or nest elements far deeper than the tree parser accepts.
 */
#include "xml/pull.h"

#include <gtest/gtest.h>

namespace tessmar::xml {
namespace {

// Every event as one short line: kind letter, name or text, and the offset
// reached after it.
std::string trace(std::string_view input) {
  PullReader reader(input);
  std::string out;
  for (;;) {
    PullResult r = reader.next();
    // The events read before a fault stay in the line, so a case also shows how far the reader
    // came.
    if (!r.ok()) return out + "!" + r.error();
    const Event& e = *r;
    switch (e.kind) {
      case EventKind::Start: out += "S(" + std::string(e.raw) + ")"; break;
      case EventKind::Empty: out += "E(" + std::string(e.raw) + ")"; break;
      case EventKind::End: out += "/" + std::string(e.name); break;
      case EventKind::Text: out += "T(" + std::string(e.raw) + ")"; break;
      case EventKind::CData: out += "C(" + std::string(e.raw) + ")"; break;
      case EventKind::Reference: out += "&" + std::string(e.name); break;
      case EventKind::Eof: return out + "$" + std::to_string(reader.depth());
    }
    // This is the offset just after the event, not Event::offset: the tag `<a>` at the start of
    // the input gives S(a)@3.
    out += "@" + std::to_string(reader.position()) + " ";
  }
}

TEST(PullReader, LocalPartIsWhatFollowsTheLastColon) {
  const struct {
    std::string_view qualified;
    std::string_view local;
  } cases[] = {
      {"", ""},           {"a", "a"},        {"tag-constraint", "tag-constraint"},
      {"x:a", "a"},       {"a:b:c", "c"},    {":a", "a"},
      {"a:", ""},         {"::", ""},        {"x:tag-constraint", "tag-constraint"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_part(c.qualified), c.local) << c.qualified;
    // The view lies inside the name, where its suffix starts.
    EXPECT_EQ(local_part(c.qualified).data(), c.qualified.data() + c.qualified.size() - c.local.size()) << c.qualified;
  }
  // 81 bytes with the only colon at index 40, well away from both ends.
  const std::string padded = std::string(40, 'n') + ":" + std::string(40, 'l');
  EXPECT_EQ(local_part(padded), std::string(40, 'l'));
}

TEST(PullReader, EventsCarryRawTagsAndOffsets) {
  const struct {
    std::string_view input;
    std::string_view events;
  } cases[] = {
      {"", "$0"},
      {"\xEF\xBB\xBF<a/>", "E(a)@7 $0"},
      {"<x:a k=\"1\" />", "E(x:a k=\"1\")@13 $0"},
      {"<a b='&lt;'>x&amp;y<![CDATA[&z]]></a>", "S(a b='&lt;')@12 T(x)@13 &amp@18 T(y)@19 C(&z)@33 /a@37 $0"},
      {"<?xml version='1.0'?><!-- c --><!DOCTYPE a [<!ENTITY e \"]>\"> <!ELEMENT a ANY>]><a>&e;</a>",
       "S(a)@82 &e@85 /a@89 $0"},
      {"<a><b>", "S(a)@3 S(b)@6 $2"},
      {"<a></b>", "S(a)@3 !<a> closed by </b> at byte 6"},
      {"<a>x&y</a>", "S(a)@3 T(x)@4 !unterminated reference `&y` at byte 3"},
      {"<a x=1>", "!expected a quoted attribute value at byte 5"},
      {"<!DOCTYPE a [", "!unterminated document type declaration at byte 9"},
  };
  // In `<a>x&y</a>` the fault names byte 3, where the run of character data begins, although the
  // `&` itself stands at byte 4.
  for (const auto& c : cases) EXPECT_EQ(trace(c.input), c.events) << c.input;
}

TEST(PullReader, NestingHasNoFixedBound) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<e>";
  for (int i = 0; i < 20000; ++i) deep += "</e>";
  PullReader reader(deep);
  std::size_t deepest = 0;
  for (;;) {
    PullResult r = reader.next();
    ASSERT_TRUE(r.ok()) << r.error();
    if (r->kind == EventKind::Eof) break;
    // Measured after each event, so the peak is seen right after the last start tag, before the
    // first end tag lowers it.
    deepest = std::max(deepest, reader.depth());
  }
  EXPECT_EQ(deepest, 20000u);
}

TEST(PullReader, AttributesByLocalNameDecoded) {
  const std::string_view tag = "e p:name='a&amp;b&#x41;' name=\"second\" bad='&nbsp;' half='&amp'";
  auto get = [&](std::string_view local) {
    auto r = attribute(tag, local);
    if (!r.ok()) return "!" + r.error().message;
    return r->has_value() ? **r : std::string("<absent>");
  };
  EXPECT_EQ(get("name"), "a&bA");  // the first match wins, whatever its prefix
  EXPECT_EQ(get("missing"), "<absent>");
  EXPECT_EQ(get("e"), "<absent>");  // the element's own name is no attribute
  EXPECT_EQ(get("bad"), "!unknown reference `&nbsp;`");
  EXPECT_EQ(get("half"), "!unterminated reference `&amp`");

  // No white space stands between the two attributes: the closing quote alone ends the first one.
  Attributes all("x a=\"1\"b='2'");
  std::string seen;
  while (auto a = all.next()) seen += std::string(a->name) + "=" + std::string(a->raw_value) + ";";
  EXPECT_EQ(seen, "a=1;b=2;");
}

TEST(PullReader, ReferencesDecodeOnlyPredefinedAndNumeric) {
  for (std::string_view name : {"lt", "gt", "amp", "quot", "apos", "#65", "#x41", "#x1F600"})
    EXPECT_TRUE(decode_reference(name).has_value()) << name;
  // Refused are an unknown name, a capital X, zero, a surrogate, a number above 0x10FFFF, a `#`
  // without digits and a predefined name in capitals.
  for (std::string_view name : {"nbsp", "#X41", "#0", "#xD800", "#x110000", "#", "LT"})
    EXPECT_FALSE(decode_reference(name).has_value()) << name;
  EXPECT_EQ(*unescape("&#x1F600;&quot;"), "\xF0\x9F\x98\x80\"");
}

}  // namespace
}  // namespace tessmar::xml
