/*
 * Feeds small XML dictionaries to the CFB reader and checks the three ways a reading can end:
 * fields alone, fields with warning lines, or a refusal carrying a byte offset. Each test passes a
 * document string to `read` and works on the returned `Reading`, whose status has to be checked
 * before its dictionary or error is used. The helpers flatten fields and codes into one string, so
 * a single comparison covers content and order together. The last test calls the text helpers and
 * the tag parser directly.
 */
#include "fix/cfb/dictionary.h"

#include <gtest/gtest.h>

#include "fix/cfb/cfb_test_support.h"

namespace tessmar::fix::cfb::reader_test {
namespace {

using cfb::testing::read;
using cfb::testing::Reading;

// The opening tag adds 12 bytes in front of the body, which the byte offsets in the expected
// messages include: a 29-byte tag inside it ends at byte 41.
std::string vocab(std::string_view body) { return "<vocabulary>" + std::string(body) + "</vocabulary>"; }

// The reader's offset just after the first occurrence of `needle`.
std::string end_of(std::string_view doc, std::string_view needle) {
  // Only the first match counts, so a needle has to be long enough not to occur earlier in the
  // document. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value; after a miss the sum below wraps around and the returned number means nothing.
  const std::size_t at = doc.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  // For the vocabulary holding only tag "4.4", "/>" is found at 38 and the answer is "40".
  return std::to_string(at + needle.size());
}

// A missing key gives "-", which keeps it apart from a key stored with an empty value.
std::string meta(const tessmar::Field& f, std::string_view key) {
  auto v = f.metadata().get_by_key(key);
  return v ? std::string(*v) : std::string("-");
}

// name|type|display|tag for each vocabulary entry.
std::string fields_of(const CfbDictionary& d) {
  // Entries stay in vocabulary order, so a comparison also fails when fields are merely reordered.
  std::string out;
  for (const CfbVocabularyTag& v : d.vocabulary) {
    if (!out.empty()) out += "; ";
    out += std::string(v.field.name()) + "|" + std::string(v.field.dtype().id().name()) + "|" + meta(v.field, "display") +
           "|" + meta(v.field, "FIX:tag");
  }
  return out;
}

// Writes value=name, then each alias after a slash and the doc in parentheses. Values and aliases
// are not escaped, so a space inside an alias looks like the space between codes.
std::string codes_of(const std::vector<FixCode>& codes) {
  std::string out;
  for (const FixCode& c : codes) {
    if (!out.empty()) out += " ";
    out += c.value + "=" + c.name;
    for (const std::string& a : c.aliases) out += "/" + a;
    if (c.doc) out += "(" + *c.doc + ")";
  }
  return out;
}

TEST(CfbReader, VocabularyTagsBecomeFields) {
  // The prolog, a doctype with an internal subset and the prefix in `z:vocabulary-tag` must not
  // disturb the reading. Tags are written as "+44", "044" and "-5" to show that they are compared
  // as numbers.
  Reading r = read("<?xml version='1.0'?><!DOCTYPE x [<!ENTITY e 'y'>]><cplugin-configuration>" +
                   vocab(R"(<vocabulary-tag name="35" alt="MsgType"/>
                            <vocabulary-tag name="+44" alt="price" type="float"/>
                            <vocabulary-tag name="044" alt="Px" type="integer">
                              <description>the  &lt;price&gt;</description><x/><description><![CDATA[again]]></description>
                            </vocabulary-tag>
                            <z:vocabulary-tag name="60" alt="TransactTime" type="utc-timestamp"/>
                            <vocabulary-tag name="273" type="utc-time-only"/>
                            <vocabulary-tag name="-5" type="boolean"/>)") +
                   "</cplugin-configuration>");
  ASSERT_TRUE(r.status.ok()) << r.status.error().display();
  // The streamed `lines[0]` is evaluated only when the check fails, which is when there is a line
  // to index.
  EXPECT_TRUE(r.lines.empty()) << r.lines[0];
  const CfbDictionary& d = *r.dictionary;
  // The field name is the lowercased alt, or the tag when there is no alt. The display is kept
  // only where it differs from the name: "Px" is kept beside px, while "price" leaves "-". A
  // missing type reads as utf8, and the negative tag -5 gets no FIX:tag.
  EXPECT_EQ(fields_of(d),
            "msgtype|utf8|MsgType|35; price|float32|-|44; px|int32|Px|44; transacttime|datetime64|TransactTime|60; "
            "273|time64|-|273; -5|boolean|-|-");
  // Both description elements are joined by one space, with references decoded, CDATA taken as
  // text and the double space collapsed.
  EXPECT_EQ(meta(d.vocabulary[2].field, "description"), "the <price> again");
  EXPECT_EQ(d.tag_index.at(44), 2u);  // the later tag 44 wins the index, both stay listed
  // An entry's position is the offset just past its element. The fold reports later failures of
  // that entry at this offset.
  EXPECT_EQ(std::to_string(d.vocabulary[0].position), end_of(r.source, R"(<vocabulary-tag name="35" alt="MsgType"/>)"));
}

TEST(CfbReader, DialectIsStampedOnEveryField) {
  Reading r = read(vocab(R"(<vocabulary-tag name="1" alt="Account"/>)"), "acme");
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(meta(r.dictionary->vocabulary[0].field, "FIX:branches"), "acme");
}

// A bad element costs one warning and the reading goes on, so the status stays ok in each case
// here.
TEST(CfbReader, WarningsDropTheElementAndNameIt) {
  // White space matters differently by place: the tag "44 " is rejected with its space, while the
  // mapping value " D " is trimmed before it is looked up. 2147483648 is one past the largest
  // 32-bit signed tag. The map case collides because Buy and BUY, differing only in case, name two
  // values. Excerpts show a self-closed tag without its slash and with its quotes escaped.
  const struct {
    std::string doc;
    std::string needle;  // the warning stands just after it
    std::string reason;
  } cases[] = {
      {vocab(R"(<vocabulary-tag type="string"/>)"), R"(<vocabulary-tag type="string"/>)",
       R"(expected a vocabulary-tag naming its tag, got one without in "<vocabulary-tag type=\"string\">")"},
      {vocab(R"(<vocabulary-tag name="4.4"/>)"), "/>", R"(expected a decimal tag, got "4.4" in "<vocabulary-tag name=\"4.4\">")"},
      {vocab(R"(<vocabulary-tag name="44 "></vocabulary-tag>)"), "</vocabulary-tag>",
       R"(expected a decimal tag, got "44 " in "<vocabulary-tag name=\"44 \">")"},
      {vocab(R"(<vocabulary-tag name="" />)"), "/>", R"(expected a decimal tag, got "" in "<vocabulary-tag name=\"\">")"},
      {vocab(R"(<vocabulary-tag name="2147483648"/>)"), "/>",
       R"(expected a decimal tag, got "2147483648" in "<vocabulary-tag name=\"2147483648\">")"},
      {vocab(R"(<vocabulary-tag name="44" type="String"/>)"), "/>",
       R"(expected one of the eight ZIdudi types (string, char, integer, float, boolean, utc-date, utc-timestamp, )"
       R"(utc-time-only), got "String" in "<vocabulary-tag name=\"44\" type=\"String\">")"},
      {vocab(R"(<vocabulary-tag name="44" alt="P&#9;x"/>)"), "/>", "tag 44 spelling \"P\\tx\": "},
      {vocab(R"(<vocabulary-tag name="54" alt="side"/>)") +
           R"(<maps><map name="side"><entry key="Buy" value="1"/><entry key="BUY" value="2"/></map></maps>)",
       "</map>", R"(map "side" on tag 54: )"},
      {R"(<inbound-message-type-mappings><entry key="NOS" value=" D "/></inbound-message-type-mappings>)", "/>",
       R"(expected a message type this file's listing declares, got "D" in "<entry key=\"NOS\" value=\" D \">")"},
      {vocab(R"(<vocabulary-tag name="38" alt="OrderQty"/>)") +
           R"(<normalization-binding><tag-normalization tag-name='Or"d'><mapping-expression>)"
           R"(<expression value="$38"/></mapping-expression></tag-normalization></normalization-binding>)",
       "</tag-normalization>", R"(tag 38 spelled "Or\"d": )"},
  };
  for (const auto& c : cases) {
    Reading r = read(c.doc);
    ASSERT_TRUE(r.status.ok()) << c.doc << r.status.error().display();
    // Exactly one line is required, both to rule out follow-up warnings and because `lines[0]` is
    // read below.
    ASSERT_EQ(r.lines.size(), 1u) << c.doc;
    const std::string head = "W invalid cfb expression at byte " + end_of(c.doc, c.needle) + ": " + c.reason;
    // Taking a prefix lets the cases whose reason ends in an inner error pass without pinning that
    // error's wording.
    EXPECT_EQ(r.lines[0].substr(0, head.size()), head) << c.doc;
    // A reason ending in a space is a context whose inner display follows.
    if (c.reason.back() != ' ') {
      // For a complete reason the whole line must match, so trailing text fails too.
      EXPECT_EQ(r.lines[0], head);
    }
  }
}

// These documents stop the reading altogether. Unlike the warnings, the full message is compared,
// including the offset and the quoted tail.
TEST(CfbReader, RefusalsNameWhatWasExpectedAndTheTail) {
  // The unclosed element named is not always the innermost: `<a><vocabulary>` reports `<a>`, while
  // an open vocabulary-tag is reported itself. A wrong closing tag is reported before its `>`,
  // hence byte 6 of the 7 bytes in `<a></b>`. In the last case the offset counts raw bytes, 50 + 3
  // + 1 = 54, although the invalid byte is displayed as a three-byte replacement character.
  const struct {
    std::string doc;
    std::string display;
  } cases[] = {
      {"<vocabulary><vocabulary-tag name='1'>", R"(invalid cfb expression at byte 37: expected a closed <vocabulary-tag>, )"
                                                R"(got the end of the document, reading "<vocabulary><vocabulary-tag name='1'>")"},
      {"<a><vocabulary>", R"(invalid cfb expression at byte 15: expected a closed <a>, got the end of the )"
                          R"(document, reading "<a><vocabulary>")"},
      {"<other><x>", R"(invalid cfb expression at byte 10: expected a closed <other>, got the end of the document, )"
                     R"(reading "<other><x>")"},
      {"<cplugin-configuration>", R"(invalid cfb expression at byte 23: expected a closed <cplugin-configuration>, )"
                                  R"(got the end of the document, reading "<cplugin-configuration>")"},
      {"<a></b>", R"(invalid cfb expression at byte 6: expected a well-formed ZIdudi, got <a> closed by </b> at byte 6, )"
                  R"(reading "<a></b")"},
      {vocab("<vocabulary-tag name='1&x;'/>"),
       R"(invalid cfb expression at byte 41: expected a well-formed ZIdudi, got unknown reference `&x;`, reading )"
       R"("<vocabulary><vocabulary-tag name='1&x;'/>")"},
      // Attributes decode in the order name, alt, type, wherever each stands in the tag.
      {vocab("<vocabulary-tag type='&t;' alt='&a;' name='1&n;'/>"),
       R"(invalid cfb expression at byte 62: expected a well-formed ZIdudi, got unknown reference `&n;`, reading )"
       R"("<vocabulary><vocabulary-tag type='&t;' alt='&a;' name='1&n;'/>")"},
      {vocab("<vocabulary-tag type='&t;' alt='&a;' name='1'/>"),
       R"(invalid cfb expression at byte 59: expected a well-formed ZIdudi, got unknown reference `&a;`, reading )"
       R"("<vocabulary><vocabulary-tag type='&t;' alt='&a;' name='1'/>")"},
      {"<maps><map name='m'><entry value='&v;' key='&k;'/></map></maps>",
       R"(invalid cfb expression at byte 50: expected a well-formed ZIdudi, got unknown reference `&k;`, reading )"
       R"("<maps><map name='m'><entry value='&v;' key='&k;'/>")"},
      {vocab("<vocabulary-tag name='1'><description>&nbsp;</description></vocabulary-tag>"),
       R"(invalid cfb expression at byte 56: expected a well-formed ZIdudi, got unknown reference `&nbsp;`, reading )"
       R"("<vocabulary><vocabulary-tag name='1'><description>&nbsp;")"},
      {std::string(50, ' ') + "<a>\xFF", "invalid cfb expression at byte 54: expected a closed <a>, got the end of the "
                                         "document, reading \"" + std::string(50, ' ') + "<a>\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    Reading r = read(c.doc);
    // Has to stop the test on failure, since the next line reads the error, which exists only for
    // a failed status.
    ASSERT_FALSE(r.status.ok()) << c.doc;
    EXPECT_EQ(r.status.error().display(), c.display);
  }
  // Unknown references elsewhere are never decoded, so never refused.
  EXPECT_TRUE(read("<unknown>&nbsp;</unknown><vocabulary>&x;</vocabulary>").status.ok());
  // An empty document leaves no element open, so it is accepted even without a root.
  EXPECT_TRUE(read("").status.ok());
}

TEST(CfbReader, MapsResolveExactlyThenLoosely) {
  Reading r = read(vocab(R"(<vocabulary-tag name="54" alt="Side"/><vocabulary-tag name="59" alt="TimeInForce"/>
                            <vocabulary-tag name="40" alt="ord_type"/><vocabulary-tag name="41" alt="OrdType"/>)") +
                   R"(<maps>
                        <map name=" Side "><entry key="Buy" value="1"/><entry key="Sell" value="2"/>
                          <entry key="Buy2" value="1"/><entry key="Buy" value="B"/><entry value="3"/><entry key="X" value=""/>
                          <map><entry key="Cross" value="8"><entry key="inner" value="9"/></entry></map></map>
                        <map name="time in force"><entry key="0" value="Day"/></map>
                        <map name="OrdType"><entry key="1" value="Market"/></map>
                        <map name="ordtype"><entry key="2" value="Limit"/></map>
                        <map name="nothing"><entry key="1" value="x"/></map>
                        <map name="Side"/>
                      </maps>)");
  ASSERT_TRUE(r.status.ok()) << r.status.error().display();
  const auto& v = r.dictionary->vocabulary;
  // Buy2 repeats value 1 and leaves no trace, while the second Buy adds its value B as an alias of
  // code 1. The entries lacking a key or a value are dropped, the nested map's Cross is taken but
  // the entry inside it is not, and the later empty Side map does not clear the codes.
  EXPECT_EQ(codes_of(v[0].codes), "1=Buy/B 2=Sell 8=Cross");
  EXPECT_EQ(codes_of(v[1].codes), "0=Day");                  // loose: the key is the value
  // The entry has the same shape as the one for TimeInForce, yet an exact match takes the value as
  // the code and the key as its name, so the two sides swap.
  EXPECT_EQ(codes_of(v[3].codes), "Market=1");               // exact on the display OrdType
  // An ambiguous loose match is applied to neither field: Limit is missing here and from the codes
  // of OrdType above.
  EXPECT_EQ(codes_of(v[2].codes), "");                       // "ordtype" matches both loosely
  EXPECT_TRUE(r.lines.empty());

  // A map read before the vocabulary finds nothing and says nothing.
  Reading early = read(R"(<maps><map name="Side"><entry key="Buy" value="1"/></map></maps>)" +
                       vocab(R"(<vocabulary-tag name="54" alt="Side"/>)"));
  ASSERT_TRUE(early.status.ok());
  EXPECT_TRUE(early.dictionary->vocabulary[0].codes.empty());
  EXPECT_TRUE(early.lines.empty());
}

TEST(CfbReader, MessageTypesJoinTag35) {
  // Message types come from four places: the map on tag 35, the listing, the outbound mappings and
  // the type of a grammar binding. The codes "B" and "b" check that case is significant.
  Reading r = read(vocab(R"(<vocabulary-tag name="35" alt="MsgType"/>)") +
                   R"(<maps><map name="MsgType"><entry key="Heartbeat" value="0"/><entry key="News" value="B"/>
                        <entry key="MassQuoteAcknowledgement" value="b"/></map></maps>
                      <message-types><message-type value="D  NewOrderSingle"/>
                        <message-type value="D" description=" new   order "/><message-type value="0"/><message-type value="b"/>
                        <message-type value="AE" description="trade&#10;capture"/><message-type value="  "/></message-types>
                      <outbound-message-type-mappings><entry key="NOS" value="D"/><entry key="TCR" value="AE report"/>
                        <entry key="heart beat" value="0"/></outbound-message-type-mappings>
                      <grammar-binding type="8 ExecutionReport"></grammar-binding>)");
  ASSERT_TRUE(r.status.ok()) << r.status.error().display();
  // D has no name in the map, so it is named by its own value, with the full listing text and the
  // key NOS as aliases and the doc from its second listing. "heart beat" adds nothing to 0, being
  // loosely the same as Heartbeat. The blank listing entry gives no code, and 8 is known only from
  // the grammar binding.
  EXPECT_EQ(codes_of(r.dictionary->vocabulary[0].codes),
            "0=Heartbeat B=News b=MassQuoteAcknowledgement D=D/D  NewOrderSingle/NOS(new order) AE=AE/AE report/TCR(trade capture) 8=8/8 ExecutionReport");
  // Once joined to tag 35 the listing is left empty, so its codes are held in one place only.
  EXPECT_TRUE(r.dictionary->message_types.empty());
  EXPECT_TRUE(r.lines.empty());

  Reading without = read(R"(<message-types><message-type value="D"/></message-types>)");
  ASSERT_TRUE(without.status.ok());
  EXPECT_EQ(codes_of(without.dictionary->message_types), "D=D");  // no tag 35: the listing stays unused
}

TEST(CfbReader, SharedNamesAreRenamedToTheirTags) {
  // Renaming can cause a new clash: both Price fields become 44 and 45, then tag 46, whose alt is
  // "45", collides with the renamed 45 and becomes 46 as well. Tag 47 is already named by its tag,
  // so it keeps no display.
  Reading two = read(vocab(R"(<vocabulary-tag name="44" alt="Price"/><vocabulary-tag name="45" alt="Price"/>
                              <vocabulary-tag name="46" alt="45"/><vocabulary-tag name="47" alt="47"/>)"));
  ASSERT_TRUE(two.status.ok());
  EXPECT_EQ(fields_of(*two.dictionary), "44|utf8|Price|44; 45|utf8|Price|45; 46|utf8|45|46; "
                                        "47|utf8|-|47");
  // When exactly two fields share a name, each one records the other's tag.
  EXPECT_EQ(meta(two.dictionary->vocabulary[0].field, "FIX:tags"), "[45]");
  EXPECT_EQ(meta(two.dictionary->vocabulary[1].field, "FIX:tags"), "[44]");

  Reading three = read(vocab(R"(<vocabulary-tag name="44" alt="Price"/><vocabulary-tag name="45" alt="Price"/>
                                <vocabulary-tag name="46" alt="price"/>)"));
  ASSERT_TRUE(three.status.ok());
  // Sharing is judged on the lowercased name, so "price" joins the two Price fields. It now shows
  // a display because its name has become 46.
  EXPECT_EQ(fields_of(*three.dictionary), "44|utf8|Price|44; 45|utf8|Price|45; 46|utf8|price|46");
  // With three fields sharing a name, no FIX:tags are written on any of them.
  for (const auto& v : three.dictionary->vocabulary) EXPECT_EQ(meta(v.field, "FIX:tags"), "-");
}

TEST(CfbReader, TagNormalizationsListSpellings) {
  auto normalization = [](std::string_view name, std::string_view body) {
    return "<tag-normalization tag-name=\"" + std::string(name) + "\">" + std::string(body) + "</tag-normalization>";
  };
  auto expr = [](std::string_view value) {
    return "<mapping-expression><expression value=\"" + std::string(value) + "\"/></mapping-expression>";
  };
  // Each normalization tries one form: leading zeros, two expressions, conditions around the
  // expression, signed tags, an expression nested one level too deep, names that clash with a
  // field or with an earlier spelling, and a tag outside the vocabulary.
  Reading r = read(vocab(R"(<vocabulary-tag name="35" alt="MsgType"/><vocabulary-tag name="38" alt="OrderQty"/>
                            <vocabulary-tag name="11" alt="ClOrdID"/>)") +
                   "<normalization-binding>" + normalization(" Message Type ", expr("$0035")) +
                   normalization("TwoExpr", "<mapping-expression><expression value='$35'/><expression value='$35'/>"
                                            "</mapping-expression>") +
                   normalization("Cond", "<mapping-condition/>" + expr("$35") + "<mapping-condition></mapping-condition>") +
                   normalization("Signed", expr("$-5")) + normalization("Plus", expr("$+38")) +
                   normalization("Deep", "<mapping-expression><w><expression value='$38'/></w></mapping-expression>") +
                   normalization("order qty", expr("$38")) + normalization("Quantity", expr("$38")) +
                   normalization("ClOrdId", expr("$38")) + normalization("Qty,X", expr("$38")) +
                   normalization("Shared", expr("$38")) + normalization("shared", expr("$11")) +
                   normalization("MsgType", expr("$99")) + "</normalization-binding>");
  ASSERT_TRUE(r.status.ok()) << r.status.error().display();
  // Spellings passed over for these reasons are dropped silently, unlike the one with a quote in
  // the warnings test.
  EXPECT_TRUE(r.lines.empty());
  const auto& v = r.dictionary->vocabulary;
  // "$0035" resolves to tag 35 and the name loses its outer spaces. TwoExpr and Cond also point at
  // 35 but are not listed.
  EXPECT_EQ(meta(v[0].field, "FIX:names"), R"(["Message Type"])");
  // Spellings keep document order. "order qty" is listed although it is loosely the field's own
  // name, while ClOrdId is not, as it matches the name of tag 11.
  EXPECT_EQ(meta(v[1].field, "FIX:names"), R"(["order qty","Quantity","Shared"])");
  // "shared" for tag 11 differs only in case from the Shared already given to tag 38, and the
  // earlier one keeps the spelling.
  EXPECT_EQ(meta(v[2].field, "FIX:names"), "-");
}

TEST(CfbReader, CollapsingWhiteSpaceAndExcerpts) {
  // Control characters and the non-ASCII spaces U+0085 and U+2003 count as white space too. The
  // literal is split before the "c" because the hex escape would otherwise take it in as another
  // digit.
  EXPECT_EQ(collapse_whitespace("  a \t\x01 b\xC2\x85" "c\xE2\x80\x83"), "a b c");
  EXPECT_EQ(collapse_whitespace(" \x7F "), "");
  const std::string long_text = std::string(63, 'x') + "\xC3\xA9";
  // The text is 65 bytes long, and its last character takes two of them. That character is
  // replaced whole, so the excerpt never ends in half a UTF-8 sequence.
  EXPECT_EQ(plain_excerpt(long_text), std::string(63, 'x') + "\u2026");
  EXPECT_EQ(quoted_excerpt(long_text), "\"" + std::string(63, 'x') + "\u2026\"");
  // Both ends of the 32-bit signed range are accepted, as are a plus sign and leading zeros.
  for (std::string_view good : {"+44", "044", "-2147483648", "2147483647"})
    EXPECT_TRUE(parse_decimal_tag(good).has_value()) << good;
  // One step past either end is rejected, and so are a lone sign, a leading space and a
  // hexadecimal prefix: the whole text must be a decimal number.
  for (std::string_view bad : {"", "+", "4.4", " 4", "2147483648", "-2147483649", "0x1"})
    EXPECT_FALSE(parse_decimal_tag(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tessmar::fix::cfb::reader_test
