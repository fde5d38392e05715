/*
 * Checks the replacement rules through real fields: lenient reading, error wrapping,
 * all-or-nothing writing and a random round trip. `plain` makes a field from raw document text and
 * `rule` makes a rule from plan text, so a test can enter from either side. Expected plan text is
 * taken from Plan itself, which keeps these tests independent of its exact canonical spelling.
 */
#include "fix/replacements.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expression/plan.h"
#include "field/field.h"

namespace tessmar::fix::replacements {
namespace {

// Without a document the key is absent, which is a different case from a stored `[]`.
tessmar::Field plain(std::optional<std::string> document = std::nullopt) {
  FieldMetadata m;
  if (document) m.insert("FIX:replacements", *document);
  return tessmar::Field(SmallString("ExecTransType"), DataType(DataTypeTag::Utf8String), true, std::move(m));
}

// A plan that does not parse marks the test as failed but still returns a rule with an empty Plan,
// so the caller never dereferences a failed result.
ReplacementRule rule(std::string_view plan, std::optional<std::string> doc = std::nullopt) {
  Result<Plan> parsed = Plan::parse(plan);
  EXPECT_TRUE(parsed.ok()) << plan << ": " << (parsed.ok() ? "" : parsed.error().display());
  return ReplacementRule{std::make_shared<const Plan>(parsed.ok() ? *parsed : Plan()), std::move(doc)};
}

TEST(FixReplacementsTest, ReadingIsLenientSlotBySlot) {
  // A false slot means the entry was read but its plan was refused, as with `create (` or the
  // undecodable `\x`. A missing slot means the document itself stopped the reading, as with the
  // cut array or `{}`.
  const struct {
    std::optional<std::string> document;
    std::vector<bool> slots;  // whether each slot holds a rule
  } cases[] = {
      {std::nullopt, {}},
      {"[]", {}},
      {R"j([{"plan":"create (a int32)"},{"plan":"create ("},{"plan":"create (b)","doc":"d"}])j", {true, false, true}},
      {R"j([{"plan":"create (a int32)"},{"plan":"create (b)")j", {true}},  // cut: the closing bracket missing
      {R"j([{"plan":"create (a int32)"}] )j", {true}},                    // text after the end: what preceded stands
      {R"j([{"plan":"create (\u0061)"}])j", {true}},                     // escapes in the plan decode
      {R"j([{"plan":"\x"}])j", {false}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    const CompiledRules rules = field_replacements(plain(c.document));
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(rules.size(), c.slots.size()) << c.document.value_or("(none)");
    for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i] != nullptr, c.slots[i]) << i;
  }
  // Both members carry escapes here, so the test shows that plan and doc are each decoded, not
  // just accepted.
  const CompiledRules escaped = field_replacements(plain(R"j([{"plan":"create (\u0061)","doc":"x \"y\""}])j"));
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_EQ(escaped[0]->plan->display(), Plan::parse("create (a)")->display());
  EXPECT_EQ(escaped[0]->doc, "x \"y\"");
}

TEST(FixReplacementsTest, CompilingNamesTheDocumentKind) {
  const auto refused = compile_entry(ReplacementEntry{"create (", std::nullopt});
  ASSERT_FALSE(refused.ok());
  const auto* parse = refused.error().as<err::Parse>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->target.view(), "fix replacements");
  EXPECT_EQ(parse->position, 0u);
  // The parser's own message becomes the reason inside the outer error, while the target names the
  // document kind.
  EXPECT_EQ(parse->reason, Plan::parse("create (").error().display());
}

TEST(FixReplacementsTest, StatingIsAllOrNothing) {
  tessmar::Field f = plain(R"j([{"plan":"create (old)"}])j");
  // Copied into a string of its own, because the metadata it is read from is about to be the
  // object of a write.
  const std::string before(*f.metadata().get_by_key("FIX:replacements"));
  // The valid rule comes first on purpose: had rules been stored one at a time, it would have
  // replaced the old document before the second was refused.
  const std::vector<ReplacementRule> none = {rule("create (a int32)"), rule("create t")};
  const Status refused = set_replacements(f, none);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid fix replacements expression at byte 0: expected every entry to fill at least one named column, " +
                Plan::parse("create t")->display() + " names none");
  EXPECT_EQ(f.metadata().get_by_key("FIX:replacements"), before);

  const std::vector<ReplacementRule> rules = {rule("create (a int32)", "say \"hi\""), rule("create (b)")};
  ASSERT_TRUE(set_replacements(f, rules).ok());
  // The doc's quotes appear escaped in the stored text, and the second rule, having no doc, gets
  // no "doc" member at all.
  const std::string expected = "[{\"plan\":\"" + rules[0].plan->display() + "\",\"doc\":\"say \\\"hi\\\"\"},{\"plan\":\"" +
                               rules[1].plan->display() + "\"}]";
  EXPECT_EQ(f.metadata().get_by_key("FIX:replacements"), expected);
  const CompiledRules read = field_replacements(f);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->plan->display(), rules[0].plan->display());
  EXPECT_EQ(read[0]->doc, "say \"hi\"");

  // A selection fills the columns it publishes, as the system's own fields' rules do.
  const std::vector<ReplacementRule> selected = {rule("select [{securityaltid: isin}] as secaltids where isin != ''")};
  EXPECT_TRUE(set_replacements(f, selected).ok());

  // An empty list takes the key away, so the lookup gives nullopt and not `[]`.
  ASSERT_TRUE(set_replacements(f, {}).ok());
  EXPECT_EQ(f.metadata().get_by_key("FIX:replacements"), std::nullopt);
}

TEST(FixReplacementsTest, RandomRulesRoundTrip) {
  // The fixed seed repeats the same rules on every run, so a failing index can be reproduced.
  std::mt19937_64 random(134);
  const char* types[] = {"int32", "utf8", "float64", "bool"};
  std::vector<ReplacementRule> rules;
  for (int i = 0; i < 10000; ++i) {
    std::string plan = "create (c" + std::to_string(random() % 1000) + " " + types[random() % 4];
    // About half the plans get a second column, stated without a type. The `c` and `d` prefixes
    // keep the two names of a plan from colliding.
    if (random() % 2 == 0) plan += ", d" + std::to_string(random() % 1000);
    plan += ")";
    std::optional<std::string> doc;
    // About a third of the rules carry a doc, and half of those include quotes and a newline to
    // exercise escaping in both directions.
    if (random() % 3 == 0) doc = "doc " + std::to_string(random()) + (random() % 2 ? "\"q\"\n" : "");
    rules.push_back(rule(plan, doc));
  }
  tessmar::Field f = plain();
  // All the rules go into one document, so a single misread entry would shift or cut the ones
  // after it.
  ASSERT_TRUE(set_replacements(f, rules).ok());
  const CompiledRules read = field_replacements(f);
  ASSERT_EQ(read.size(), rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    ASSERT_NE(read[i], nullptr) << i;
    // Compares the plans themselves, a stricter test than the display text used above.
    EXPECT_EQ(*read[i]->plan, *rules[i].plan) << i;
    EXPECT_EQ(read[i]->doc, rules[i].doc) << i;
  }
}

}  // namespace
}  // namespace tessmar::fix::replacements
