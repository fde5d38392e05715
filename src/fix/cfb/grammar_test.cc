/*
 * Builds small XML dictionaries as strings, passes them to read, and checks what becomes of their
 * grammars: root fields, warning lines or a failed status. The helpers binding and tc assemble the
 * input, while shape flattens a root into one line of text so that order, nullability, numbering
 * and nesting are compared together. A malformed reference or an unclosed element makes the read
 * fail, whereas a bad constraint or an empty or too deeply nested grammar yields a warning line
 * and leaves the rest of the message readable. Tests therefore assert the status first, and only
 * then look into the dictionary.
 */
#include <gtest/gtest.h>

#include "fix/cfb/cfb_test_support.h"
#include "fix/cfb/dictionary.h"

namespace tessmar::fix::cfb::grammar_test {
namespace {

using cfb::testing::read;
using cfb::testing::Reading;

// Tag 1 carries the name that the party groups below would otherwise take, which is what forces
// their "grp" suffix. Tag 453 has no type here, so the int32 seen later comes from its use as a
// counter.
constexpr std::string_view kVocabulary = R"(<vocabulary>
  <vocabulary-tag name="11" alt="ClOrdID"/><vocabulary-tag name="55" alt="Symbol"/>
  <vocabulary-tag name="54" alt="Side" type="char"/><vocabulary-tag name="44" alt="Price" type="float"/>
  <vocabulary-tag name="453" alt="NoPartyIDs"/><vocabulary-tag name="448" alt="PartyID"/>
  <vocabulary-tag name="1" alt="Parties"/>
</vocabulary>)";

// The type argument is a whole attribute, such as type="D", or empty for a binding without one.
// The vocabulary goes in front because constraints name their tags by number and need the names
// declared there.
std::string binding(std::string_view type, std::string_view grammar) {
  return std::string(kVocabulary) + "<grammar-binding " + std::string(type) + ">" + std::string(grammar) +
         "</grammar-binding>";
}

// Both arguments are pasted in unescaped, so extra must already be well-formed attributes.
// tc("11") gives <tag-constraint name="11"/>.
std::string tc(std::string_view tag, std::string_view extra = "") {
  return "<tag-constraint name=\"" + std::string(tag) + "\"" + (extra.empty() ? "" : " ") + std::string(extra) + "/>";
}

// A missing key reads as "-", so a comparison fails with a readable value instead of dereferencing
// an empty optional.
std::string meta(const tessmar::Field& f, std::string_view key) {
  auto v = f.metadata().get_by_key(key);
  return v ? std::string(*v) : std::string("-");
}

// The members of a Struct as "name" (nullable) or "name!" (required), groups
// with their item's members in brackets.
std::string shape(const tessmar::Field& f) {
  std::string out;
  for (const tessmar::Field& m : f.dtype().children()) {
    if (!out.empty()) out += " ";
    out += std::string(m.name()) + (m.nullable() ? "" : "!");
    // A group's own "!" comes before its bracket, as in "partiesgrp![partyid]": the mark belongs
    // to the list, and the item's members carry their own marks inside.
    if (m.dtype().tag() == DataTypeTag::Serie) out += "[" + shape(m.dtype().item()) + "]";
  }
  return out;
}

// Required is the word "true" in either case; "Y", "yes", an empty value and no attribute at all
// leave the member nullable. The <w> element around tag 55 is unknown to the grammar, yet the
// constraint inside it still counts, in its place. Tag 44 comes three times and is numbered from
// the second on: price, price2, price3.
TEST(CfbGrammar, RootsHoldTheMembersInOrder) {
  Reading r = read(binding(R"(type="D")", "<grammar>" + tc("11", R"(required="TRUE")") + "<w>" + tc("55", R"(required="true")") +
                                              "</w>" + tc("54", R"(required="Y")") + tc("44", R"(required="")") +
                                              tc("44", R"(required="yes")") + tc("44") + "</grammar>"));
  ASSERT_TRUE(r.status.ok()) << r.status.error().display();
  // The streamed operand is evaluated only when the expectation fails, that is when lines has an
  // element, so indexing it here stays in range.
  EXPECT_TRUE(r.lines.empty()) << r.lines[0];
  const CfbDictionary& d = *r.dictionary;
  ASSERT_EQ(d.roots.size(), 1u);
  EXPECT_EQ(d.roots[0].name(), "D");
  EXPECT_FALSE(d.roots[0].nullable());
  EXPECT_EQ(shape(d.roots[0]), "clordid! symbol! side price price2 price3");
  EXPECT_EQ(meta(d.roots[0].dtype().children()[0], "display"), "ClOrdID");
  ASSERT_EQ(d.message_types.size(), 1u);
  EXPECT_EQ(d.message_types[0].value, "D");

  // Without a type attribute there is no message code: both grammars still become roots, the empty
  // one with no members, but no message type is recorded.
  Reading unnamed = read(binding("", "<grammar>" + tc("11") + "</grammar><grammar/>"));
  ASSERT_TRUE(unnamed.status.ok());
  ASSERT_EQ(unnamed.dictionary->roots.size(), 2u);
  EXPECT_EQ(unnamed.dictionary->roots[1].name(), "unknown");
  EXPECT_TRUE(unnamed.dictionary->roots[1].dtype().children().empty());
  EXPECT_TRUE(unnamed.dictionary->message_types.empty());
}

// Attribute names match without their prefix, and the first match wins: a:name="11" beats
// b:name="55", and required="false" beats the later z:required. Values are compared after
// decoding, so &#49;1 is 11 and tru&#101; is true, while &amp;true becomes "&true" and does not
// count as required. With both values malformed, the name's reference is the one reported.
TEST(CfbGrammar, ConstraintAttributesDecodeTheirFirstOccurrence) {
  const struct {
    std::string constraint;
    std::string members;  // the root's shape, or the start of the refusal's reason
  } cases[] = {
      {R"(<tag-constraint name="&#49;1" required="tru&#101;"/>)", "clordid!"},
      {R"(<tag-constraint required='TRUE' x:name='55'/>)", "symbol!"},
      {R"(<tag-constraint a:name="11" b:name="55" required="false" z:required="true"/>)", "clordid"},
      {R"(<tag-constraint name="11" required="&amp;true"/>)", "clordid"},
      {R"(<tag-constraint name="&bad;" required="&worse;"/>)", "expected a well-formed ZIdudi, got unknown reference `&bad;`"},
      {R"(<tag-constraint name="11" required="&worse;"/>)", "expected a well-formed ZIdudi, got unknown reference `&worse;`"},
  };
  for (const auto& c : cases) {
    Reading r = read(binding(R"(type="D")", "<grammar>" + c.constraint + "</grammar>"));
    // One table serves both outcomes. A case that should be refused but reads well falls through
    // to the shape comparison, where its expected text cannot match.
    if (!r.status.ok()) {
      const std::string reason = r.status.error().display();
      EXPECT_NE(reason.find(c.members), std::string::npos) << c.constraint << ": " << reason;
      continue;
    }
    ASSERT_EQ(r.dictionary->roots.size(), 1u) << c.constraint;
    EXPECT_EQ(shape(r.dictionary->roots[0]), c.members) << c.constraint;
  }
}

TEST(CfbGrammar, RepeatedMembersOfLongGrammarsAreNumberedAsPushMemberDoes) {
  // Names met again get 2, 3, ...; so does a name a numbered one took first
  // ("price2" below), at every length around the point where the names are indexed.
  const std::vector<std::pair<std::string, std::string>> pool = {
      {"11", "clordid"}, {"44", "price"}, {"55", "symbol"}, {"44", "price"}, {"54", "side"}, {"9", "price2"}};
  // The lengths cluster at 15 to 18 to step across the switch to an index; 40 and 130 lie well
  // past it.
  for (std::size_t count : {1, 6, 15, 16, 17, 18, 40, 130}) {
    std::string grammar = "<grammar>";
    std::vector<tessmar::Field> expected;
    for (std::size_t i = 0; i < count; ++i) {
      // Each block of six members walks the whole pool, starting one entry later than the block
      // before: i = 0 to 5 picks entries 0 to 5, and i = 6 gives (42 + 1) % 6 = 1. Names so repeat
      // in changing order, and "price2" is met both before and after the numbered price.
      const auto& [tag, name] = pool[(i * 7 + i / 6) % pool.size()];
      grammar += tc(tag);
      // The expected names come from push_member itself, so the reader is held to the same
      // numbering at every length. Only names are compared, hence the Null type.
      push_member(expected, tessmar::Field(SmallString(name), DataType(DataTypeTag::Null), true));
    }
    std::string vocabulary(kVocabulary);
    // Tag 9 must be declared, or its constraints would be left out with a warning and the member
    // count would fall short.
    vocabulary.insert(vocabulary.find("</vocabulary>"), R"(<vocabulary-tag name="9" alt="price2"/>)");
    Reading r = read(vocabulary + "<grammar-binding type=\"D\">" + grammar + "</grammar></grammar-binding>");
    ASSERT_TRUE(r.status.ok()) << r.status.error().display();
    ASSERT_EQ(r.dictionary->roots.size(), 1u);
    const auto members = r.dictionary->roots[0].dtype().children();
    ASSERT_EQ(members.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(members[i].name(), expected[i].name()) << count << " " << i;
  }
}

// A nested grammar yields two members of its parent: its first constraint becomes the counter, and
// a list right after it holds the remaining constraints. The required flag on 453 marks both as
// non-nullable. The second grammar repeats both names, so counter and group are each numbered 2.
TEST(CfbGrammar, NestedGrammarsBecomeCounterAndGroup) {
  Reading r = read(binding(R"(type="D")", "<grammar>" + tc("11") + "<grammar>" + tc("453", R"(required="true")") +
                                              tc("448") + "</grammar><grammar rg-name='Parties'>" + tc("453") + tc("448") +
                                              "</grammar></grammar>"),
                   "Acme");
  ASSERT_TRUE(r.status.ok()) << r.status.error().display();
  EXPECT_TRUE(r.lines.empty()) << r.lines[0];
  const CfbDictionary& d = *r.dictionary;
  ASSERT_EQ(d.roots.size(), 1u);
  const auto members = d.roots[0].dtype().children();
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(shape(d.roots[0]), "clordid nopartyids! partiesgrp![partyid] nopartyids2 partiesgrp2[partyid]");
  EXPECT_EQ(members[1].dtype().tag(), DataTypeTag::Int32);
  const tessmar::Field& group = members[2];
  EXPECT_EQ(meta(group, "FIX:counter"), "453");
  EXPECT_EQ(meta(group, "FIX:component"), group.dtype().item().name());
  // The branch is the lower-case form of the second argument to read, and it is set on the group
  // as well as on its item.
  EXPECT_EQ(meta(group, "FIX:branches"), "acme");
  EXPECT_EQ(meta(group.dtype().item(), "FIX:branches"), "acme");
  EXPECT_FALSE(group.dtype().item().nullable());
  // Both groups are named like the vocabulary field "parties" and take "grp".
  EXPECT_EQ(meta(members[2], "display"), "PartiesGrp");
  // The number goes into the member's name only: partiesgrp2 still displays as PartiesGrp.
  EXPECT_EQ(meta(members[4], "display"), "PartiesGrp");
  // The vocabulary's counter turns int32 too.
  EXPECT_EQ(d.vocabulary[d.tag_index.at(453)].field.dtype().tag(), DataTypeTag::Int32);
}

TEST(CfbGrammar, NestedGrammarsMetAgainReadAsInAFileOfTheirOwn) {
  // Each root of one file against the root its binding gives read alone after
  // the vocabulary before it: the same nested grammar comes back, with other
  // flags, under another name, and after a later vocabulary names a field
  // like its group.
  const std::string vocabulary = R"(<vocabulary><vocabulary-tag name="11" alt="ClOrdID"/>
    <vocabulary-tag name="453" alt="NoPartyIDs" type="integer"/><vocabulary-tag name="448" alt="PartyID"/>
    </vocabulary>)";
  const std::string later = R"(<vocabulary><vocabulary-tag name="1" alt="Parties"/></vocabulary>)";
  const std::string parties = "<grammar>" + tc("453") + tc("448") + "</grammar>";
  const std::string required = "<grammar>" + tc("453") + tc("448", R"(required="true")") + "</grammar>";
  const std::string named = "<grammar rg-name='Holders'>" + tc("453") + tc("448") + "</grammar>";
  auto message = [](std::string_view code, std::string_view groups) {
    return "<grammar-binding type=\"" + std::string(code) + "\"><grammar>" + tc("11") + std::string(groups) +
           "</grammar></grammar-binding>";
  };
  // Sections in file order: a vocabulary, or a message's code and nested grammars.
  const std::vector<std::pair<std::string, std::string>> sections = {
      {"", vocabulary},          {"A", parties},          {"B", parties + parties}, {"C", required},
      {"D", parties + required}, {"E", named + parties},  {"", later},              {"F", parties},
      {"G", named},
  };
  std::string file;
  std::string vocabularies;
  std::vector<std::string> alone;
  for (const auto& [code, body] : sections) {
    if (code.empty()) {
      file += body;
      vocabularies += body;
    } else {
      file += message(code, body);
      // A message read alone gets just the vocabularies that precede it in the file. Giving A the
      // later one as well would change its group name and make the comparison meaningless.
      alone.push_back(vocabularies + message(code, body));
    }
  }
  Reading whole = read(file);
  ASSERT_TRUE(whole.status.ok()) << whole.status.error().display();
  ASSERT_EQ(whole.dictionary->roots.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    Reading one = read(alone[i]);
    ASSERT_TRUE(one.status.ok()) << one.status.error().display();
    ASSERT_EQ(one.dictionary->roots.size(), 1u);
    // Whole fields are compared, not just shapes, so metadata and types must agree too. A nested
    // grammar reused from an earlier message with stale flags or names would show up here.
    EXPECT_EQ(whole.dictionary->roots[i], one.dictionary->roots[0]) << i << " " << shape(whole.dictionary->roots[i]);
  }
  // Index 5 is message F, as vocabulary sections add no root. It is the first message after
  // "Parties" became a field name, hence the suffix.
  EXPECT_EQ(shape(whole.dictionary->roots[5]), "clordid nopartyids partiesgrp[partyid]");
}

TEST(CfbGrammar, DepthIsBoundedAt32) {
  // The level count includes the outermost grammar, which is the root itself. Each level opens
  // with its own counter, so no level up to the limit is reported as empty.
  auto nested = [](int levels) {
    std::string g;
    for (int i = 0; i < levels; ++i) g += "<grammar>" + tc("453");
    g += tc("448");
    for (int i = 0; i < levels; ++i) g += "</grammar>";
    return g;
  };
  Reading ok = read(binding(R"(type="D")", nested(32)));
  ASSERT_TRUE(ok.status.ok());
  EXPECT_TRUE(ok.lines.empty()) << ok.lines[0];
  ASSERT_EQ(ok.dictionary->roots.size(), 1u);

  // One level too many does not fail the read. It costs two warnings in a fixed order: first the
  // depth, then the grammar without a counter.
  Reading deep = read(binding(R"(type="D")", nested(33)));
  ASSERT_TRUE(deep.status.ok()) << deep.status.error().display();
  ASSERT_EQ(deep.lines.size(), 2u);
  EXPECT_NE(deep.lines[0].find(": expected a grammar nested at most 32 deep, got a deeper one in message \"D\""),
            std::string::npos)
      << deep.lines[0];
  EXPECT_NE(deep.lines[1].find(": expected a nested grammar with a counter, got an empty one in message \"D\""),
            std::string::npos)
      << deep.lines[1];
}

// The quoted element in a reason is the start tag as written, quotes kept but without the closing
// slash. Nested in the outer grammar, <grammar/> needs a counter, although an empty root is
// accepted elsewhere.
TEST(CfbGrammar, WarningsLeaveTheMemberOut) {
  const struct {
    std::string grammar;
    std::string reason;
  } cases[] = {
      {"<tag-constraint required='true'/>",
       R"(expected a tag-constraint naming its tag, got one without in message "D" in "<tag-constraint required='true'>")"},
      {tc("x1"), R"(expected a decimal tag, got "x1" in message "D" in "<tag-constraint name=\"x1\">")"},
      {tc("99"), R"(expected a tag this file's vocabulary declares, got tag 99 in message "D" in )"
                 R"("<tag-constraint name=\"99\">")"},
      {R"(<tag-constraint name="11"><v domain="ranges"/><v domain="list"><z domain="all-values"/></v></tag-constraint>)",
       R"(expected a domain of all-values or ranges, got "list" in "<v domain=\"list\">")"},
      {"<grammar/>", R"(expected a nested grammar with a counter, got an empty one in message "D")"},
      {"<grammar></grammar>", R"(expected a nested grammar with a counter, got an empty one in message "D")"},
  };
  for (const auto& c : cases) {
    // Tag 55 follows the faulty part, so finding symbol at the end shows that reading went on
    // after the warning.
    Reading r = read(binding(R"(type="D")", "<grammar>" + c.grammar + tc("55") + "</grammar>"));
    ASSERT_TRUE(r.status.ok()) << c.grammar << r.status.error().display();
    ASSERT_GE(r.lines.size(), 1u) << c.grammar;
    const std::string& last = r.lines.back();
    const std::size_t colon = last.find(": ");
    // The text up to the first ": " tells where the warning arose and is cut off, leaving the
    // reason for an exact comparison.
    EXPECT_EQ(last.substr(colon + 2), c.reason) << c.grammar;
    ASSERT_EQ(r.dictionary->roots.size(), 1u);
    const std::string members = shape(r.dictionary->roots[0]);
    EXPECT_TRUE(members.ends_with("symbol")) << members;
  }
}

// The error names the innermost element still open: in the second case grammar-binding is open as
// well, but grammar is reported.
TEST(CfbGrammar, UnclosedGrammarElementsAreRefused) {
  const struct {
    std::string_view tail;
    std::string_view name;
  } cases[] = {
      {"<grammar-binding type='D'>", "grammar-binding"},
      {"<grammar-binding type='D'><grammar>", "grammar"},
      {"<grammar-binding type='D'><grammar><tag-constraint name='11'>", "tag-constraint"},
  };
  for (const auto& c : cases) {
    Reading r = read(std::string(kVocabulary) + std::string(c.tail));
    ASSERT_FALSE(r.status.ok()) << c.tail;
    EXPECT_NE(r.status.error().display().find("expected a closed <" + std::string(c.name) + ">, got the end"),
              std::string::npos)
        << r.status.error().display();
  }
}

}  // namespace
}  // namespace tessmar::fix::cfb::grammar_test
