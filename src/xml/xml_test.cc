/*
 * Checks the tree parser from outside: the tree it builds, the exact message and byte of each
 * refusal, the depth limit and the root name check. Most refusals go through one helper that turns
 * a parse into its message, so a table row is just an input and a string.
 */
#include "xml/xml.h"

#include <gtest/gtest.h>

namespace tessmar::xml {
namespace {

std::string failure(std::string_view text) {
  XmlResult r = parse_document(text);
  // An input accepted by mistake shows up as `<ok>` in the failed comparison.
  return r.ok() ? std::string("<ok>") : r.error();
}

TEST(Xml, ReadsTreeTextAndChildren) {
  XmlResult r = parse_document(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c -->\n<s3:List a='1'b=\"2\">\n <Key>a&amp;lt;b&#65;&#x41;</Key>"
      "<x:Empty/><D><![CDATA[<&amp;]]>t</D></s3:List>\n<!-- end -->\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "List");
  EXPECT_EQ(r->text, "\n ");  // indentation between children is the parent's text
  ASSERT_EQ(r->children.size(), 3u);
  // `&amp;lt;` is decoded once, to `&lt;`, and the decimal and hexadecimal references both give
  // `A`.
  EXPECT_EQ(r->child("Key")->text, "a&lt;bAA");
  EXPECT_EQ(r->children[1].name, "Empty");
  // The CDATA content keeps `&amp;` as written and joins the text that follows it.
  EXPECT_EQ(r->child("D")->text, "<&amp;t");
  EXPECT_EQ(r->child("Missing"), nullptr);
}

TEST(Xml, RefusalsNameTheFaultAndItsByte) {
  const struct {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"", "expected the root element at byte 0"},
      {"<?xml version='1.0'?>  ", "expected the root element at byte 23"},
      {"text<a/>", "expected the root element at byte 0"},
      {"\xEF\xBB\xBF<a/><b/>", "content after the root element at byte 7"},
      {"<a></b>", "<a> closed by </b> at byte 6"},
      {"<s:a></a>", "<s:a> closed by </a> at byte 8"},
      {"<a>", "<a> never closed at byte 3"},
      {"<a x=1/>", "expected a quoted attribute value at byte 5"},
      {"<a x 'v'/>", "expected `=` at byte 5"},
      {"<a x='v/>", "unterminated attribute value at byte 6"},
      {"<a><!-- x</a>", "unterminated comment at byte 7"},
      {"<a><![CDATA[x</a>", "unterminated CDATA section at byte 12"},
      {"<?pi", "unterminated processing instruction at byte 2"},
      {"<a></a  x>", "expected `>` at byte 8"},
      {"< a/>", "expected a name at byte 1"},
      {"<a", "expected a name at byte 2"},
      {"<a>xy&abcdefghijk</a>", "unterminated reference `&abcdefgh` at byte 3"},
      {"<a>xy&nbsp;</a>", "unknown reference `&nbsp;` at byte 3"},
      {"<a>&#X41;</a>", "unknown reference `&#X41;` at byte 3"},
      {"<a>&#0;</a>", "unknown reference `&#0;` at byte 3"},
      {"<a>&#xD800;</a>", "unknown reference `&#xD800;` at byte 3"},
      {"<a>&#-1;</a>", "unknown reference `&#-1;` at byte 3"},
      {"<a>&#x110000;</a>", "unknown reference `&#x110000;` at byte 3"},
      {"<a>&#99999999999;</a>", "unknown reference `&#99999999999;` at byte 3"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "unknown reference `&e;` at byte 33"},
      {"<!DOCTYPE a [<!ENTITY e ']>'>", "unterminated document type declaration at byte 9"},
      {"<!ELEMENT a><a/>", "expected a comment, a CDATA section or a document type declaration at byte 2"},
      {"<a/></a>", "content after the root element at byte 4"},
  };
  // Reference faults count from the start of the text run: in `<a>xy&nbsp;</a>` that is byte 3,
  // not the `&` at byte 5. An unterminated one quotes only the first eight bytes after the `&`. A
  // `]>` inside quotes does not close a document type declaration.
  for (const auto& c : cases) EXPECT_EQ(failure(c.input), c.message) << c.input;
  // The byte 0xFF cannot occur in UTF-8, so this is refused before any tag is read.
  EXPECT_TRUE(failure("<a\xFF/>").starts_with("not UTF-8: ")) << failure("<a\xFF/>");
}

TEST(Xml, NestingIsBoundedAt33Levels) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<e>";
    for (int i = 0; i < levels; ++i) s += "</e>";
    return s;
  };
  EXPECT_TRUE(parse_document(nested(33)).ok());
  // 33 start tags of three bytes each come first, so the 34th begins at byte 99.
  EXPECT_EQ(failure(nested(34)), "elements nested deeper than 32 at byte 99");
}

TEST(Xml, ExpectedRoot) {
  EXPECT_TRUE(parse_expected_root("<x:Error/>", "Error").ok());
  // The name must match whole; a shared beginning is not enough.
  EXPECT_EQ(parse_expected_root("<ErrorResponse/>", "Error").error(), "expected <Error>, found <ErrorResponse>");
  // The parser's own message comes through unchanged when there is no tree to name.
  EXPECT_EQ(parse_expected_root("<a>", "a").error(), "<a> never closed at byte 3");
}

}  // namespace
}  // namespace tessmar::xml
