// Dictionary replacement rules: the per-thread condition cache, the planning
// of a rule's assignments and their place among the built-in entries.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "datatype/datatype.h"
#include "expression/bound.h"
#include "expression/plan.h"
#include "fix/latest/conditions.h"
#include "fix/latest/normalise.h"
#include "fix/latest/plan.h"
#include "fix/msg/message_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"
#include "fix/replacements.h"

namespace tessmar::fix::latest {
namespace rules_test {

using testing::make_field;
using testing::tagged;

const DataType kText(DataTypeTag::Utf8String);

Scalar text(std::string_view t) { return Scalar::utf8(t); }

// Fills in the plan and leaves the rest of the rule at its defaults. A plan that does not parse
// throws, so a spelling mistake in a test is not taken for a rule that declines to apply.
SharedRule compile(std::string_view plan) {
  Result<expression::Plan> parsed = expression::Plan::parse(plan);
  if (!parsed.ok()) throw std::runtime_error(std::string(plan) + ": " + parsed.error().display());
  auto rule = std::make_shared<replacements::ReplacementRule>();
  rule->plan = std::make_shared<const expression::Plan>(std::move(parsed).value());
  return rule;
}

// Builds the JSON list in which a field states its rules: two plans a and b give
// [{"plan":"a"},{"plan":"b"}]. The opening bracket is one character, so a longer text means that a
// plan has already been written and a comma is due. Plans go in unescaped and must hold no double
// quote or backslash.
std::string rules_document(std::initializer_list<std::string_view> plans) {
  std::string out = "[";
  for (std::string_view plan : plans) {
    if (out.size() > 1) out += ",";
    out += "{\"plan\":\"" + std::string(plan) + "\"}";
  }
  return out + "]";
}

tessmar::Field row_field(std::vector<tessmar::Field> children) {
  return tessmar::Field("row", DataType::struct_unchecked(std::move(children)), false);
}

// Runs a check on a thread of its own, so that it meets empty caches.
template <class F>
void on_fresh_thread(F check) {
  // The cache and its counters belong to a thread, so counts start at zero here whatever other
  // tests have bound. Joining before the return keeps alive what the check refers to and lets its
  // expectations reach the running test.
  std::thread worker(check);
  worker.join();
}

TEST(ConditionCache, BindsOncePerRuleLayoutAndParameters) {
  on_fresh_thread([] {
    const SharedRule rule = compile("select 'H' as ExecType where ExecTransType = '1'");
    const tessmar::Field a = row_field({tagged("ExecTransType", 20)});
    const tessmar::Field b = row_field({tagged("ExecTransType", 20)});  // equal, its own children
    // The key follows from what the children say, not from where they are stored: two layouts
    // built separately but equal must give one key.
    const std::uint64_t key = layout_key(a.dtype().children());
    EXPECT_EQ(key, layout_key(b.dtype().children()));
    const Bindings none;
    const auto first = bind_rule_condition(rule, nullptr, a, key, none);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bind_rule_condition(rule, nullptr, b, key, none), first);
    EXPECT_EQ(condition_cache_counts().binds, 1u);
    // Other parameters are another condition.
    EXPECT_NE(bind_rule_condition(rule, nullptr, a, key, Bindings{text("8"), Scalar()}), nullptr);
    EXPECT_EQ(condition_cache_counts().binds, 2u);
    // A layout is counted once however many conditions are bound on it: one layout, two binds.
    EXPECT_EQ(condition_cache_counts().layouts, 1u);
  });
}

TEST(ConditionCache, CollidingLayoutsNeverShareAnAnswer) {
  on_fresh_thread([] {
    const SharedRule rule = compile("select 'H' as ExecType where ExecTransType = '1'");
    const tessmar::Field with = row_field({tagged("ExecTransType", 20)});
    const tessmar::Field without = row_field({tagged("Symbol", 55)});
    const std::uint64_t key = 42;  // both layouts under one key
    EXPECT_NE(bind_rule_condition(rule, nullptr, with, key, {}), nullptr);
    EXPECT_EQ(bind_rule_condition(rule, nullptr, without, key, {}), nullptr);
    EXPECT_NE(bind_rule_condition(rule, nullptr, with, key, {}), nullptr);
    // Three calls, three binds. An equal key does not prove an equal layout, so an answer held for
    // the other layout is not used, and the third call binds again though it asks the same as the
    // first.
    EXPECT_EQ(condition_cache_counts().binds, 3u);
  });
}

TEST(ConditionCache, ParametersAndNonBooleanConditions) {
  on_fresh_thread([] {
    const tessmar::Field layout = row_field({tagged("ExecTransType", 20)});
    const std::uint64_t key = layout_key(layout.dtype().children());
    const Scalar row = Scalar::serie({text("1")});
    const SharedRule typed = compile("select 'H' as ExecType where :msgtype = 'J'");
    // Reports none when the condition does not bind, fails to evaluate or gives no boolean, so
    // these cases stay distinct from a plain false.
    const auto holds = [&](const Bindings& bindings) -> std::optional<bool> {
      const auto bound = bind_rule_condition(typed, nullptr, layout, key, bindings);
      if (bound == nullptr) return std::nullopt;
      const Result<Scalar> answer = bound->eval(row);
      return answer.ok() ? answer->as_bool() : std::nullopt;
    };
    EXPECT_EQ(holds(Bindings{text("J"), Scalar()}), true);
    EXPECT_EQ(holds(Bindings{text("8"), Scalar()}), false);
    // A comparison with a null parameter may come out as false or as no answer; either keeps a
    // rule from applying, so just true is ruled out.
    EXPECT_NE(holds(Bindings{}), true);  // absent: the parameter is null
    EXPECT_NE(holds(Bindings{Scalar::i64(1), Scalar()}), true);  // no text form: absent

    // A bare text column is no condition: none, remembered as none.
    const SharedRule bare = compile("select 'H' as ExecType where ExecTransType");
    const std::uint64_t before = condition_cache_counts().binds;
    EXPECT_EQ(bind_rule_condition(bare, nullptr, layout, key, {}), nullptr);
    EXPECT_EQ(bind_rule_condition(bare, nullptr, layout, key, {}), nullptr);
    // Two calls add one bind: the refusal itself is cached, so a rule that cannot apply to a
    // layout is not bound afresh each time it is asked.
    EXPECT_EQ(condition_cache_counts().binds, before + 1);
    // The same text term given in place of the condition binds as it is.
    const Term& column = bare->plan->filter;
    EXPECT_NE(bind_rule_condition(bare, &column, layout, key, {}), nullptr);
    // An unknown column answers none.
    EXPECT_EQ(bind_rule_condition(compile("select 'H' as ExecType where Nope = '1'"), nullptr, layout, key, {}),
              nullptr);
  });
}

TEST(ConditionCache, FullRegisterServesNewLayoutsFresh) {
  on_fresh_thread([] {
    const SharedRule rule = compile("select 'H' as ExecType where true");
    const tessmar::Field layout = row_field({tagged("ExecTransType", 20)});
    // Every key is different, so the cache counts each as a layout of its own although the field
    // is the same; the loop fills it exactly to its limit.
    for (std::uint64_t key = 0; key < kConditionCacheLimit; ++key) {
      ASSERT_NE(bind_rule_condition(rule, nullptr, layout, key, {}), nullptr);
    }
    EXPECT_EQ(condition_cache_counts().layouts, kConditionCacheLimit);
    EXPECT_EQ(condition_cache_counts().conditions, kConditionCacheLimit);
    const std::uint64_t before = condition_cache_counts().binds;
    // Past the limit an answer is still given but not kept, so asking twice costs two binds and
    // the layout count stays put.
    EXPECT_NE(bind_rule_condition(rule, nullptr, layout, kConditionCacheLimit, {}), nullptr);
    EXPECT_NE(bind_rule_condition(rule, nullptr, layout, kConditionCacheLimit, {}), nullptr);
    EXPECT_EQ(condition_cache_counts().binds, before + 2);
    EXPECT_EQ(condition_cache_counts().layouts, kConditionCacheLimit);
    // A remembered layout is still answered from the cache.
    EXPECT_NE(bind_rule_condition(rule, nullptr, layout, 7, {}), nullptr);
    EXPECT_EQ(condition_cache_counts().binds, before + 2);
  });
}

// A dictionary with the latest fields, the Parties and secaltids groups, and
// the given rules stated on ExecTransType.
std::shared_ptr<const FixRegistry> rules_registry(std::string_view exec_trans_type_rules = "") {
  FixRegistry registry = *testing::sample_registry();
  tessmar::Field exec_trans_type = tagged("ExecTransType", 20);
  // With no rules given, ExecTransType carries no replacement metadata and falls to the built-in
  // table; with rules, the name and tag stay the same and the rules go in as metadata.
  if (!exec_trans_type_rules.empty()) {
    exec_trans_type = make_field("ExecTransType", kText, {{"FIX:tag", "20"}, {"FIX:replacements", std::string(exec_trans_type_rules)}});
  }
  std::vector<tessmar::Field> fields = {exec_trans_type, tagged("ExecInst", 18), tagged("ExecBroker", 76),
                                        tagged("ExecType", 150), tagged("NoPartyIDs", 453, DataType(DataTypeTag::Int32)),
                                        tagged("NoSecurityAltID", 454, DataType(DataTypeTag::Int32)),
                                        tagged("SecurityAltID", 455), tagged("SecurityAltIDSource", 456),
                                        tagged("PegMoveType", 835), tagged("PegScope", 840), tagged("PegPriceType", 1094)};
  tessmar::Field parties = testing::parties_group();
  parties.set_nullable(false);
  fields.push_back(parties);
  tessmar::Field item("item", DataType::struct_unchecked({tagged("SecurityAltID", 455), tagged("SecurityAltIDSource", 456)}),
                      false);
  fields.push_back(make_field("secaltids", DataType::new_serie(std::move(item)), {{"FIX:counter", "454"}}));
  fields.back().set_nullable(false);
  for (tessmar::Field& field : fields) {
    auto filed = registry::insert(registry, std::move(field));
    if (!filed.ok()) throw std::runtime_error(filed.error().display());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

RowEntry leaf(std::uint32_t tag, std::string_view name, Scalar value) {
  return RowEntry::leaf(tagged(name, tag), std::move(value));
}

// The entries as the row a rule is evaluated on.
struct RowFixture {
  // Declared first because members are initialised in declaration order, and the key, field and
  // value are all built from it.
  RowPieces pieces;
  std::uint64_t key;
  tessmar::Field field;
  Scalar value;
  explicit RowFixture(const Entries& entries)
      : pieces(entries_to_row(entries).value()),
        key(layout_key(pieces.fields)),
        field(row_field(pieces.fields)),
        value(Scalar::serie(pieces.values)) {}
  // The row holds plain pointers into the fixture, which must therefore outlive every use of the
  // row.
  EvaluationRow row() const { return {&field, &value, key}; }
};

// Plans the first assignment of a rule against the entries.
RowEdit plan_first(const FixRegistry& registry, const Entries& entries, std::string_view plan,
                   const CurrentEntry* current = nullptr, std::span<const std::string_view> texts = {}) {
  const SharedRule rule = compile(plan);
  // The rule's where clause plays no part here: the first assignment is planned as for a rule
  // already found to apply.
  const expression::Projection& assignment = rule->plan->selector.projections()[0];
  const RowFixture row(entries);
  return plan_rule(PlanContext{registry}, entries, current, texts, assignment.published_name(), assignment.term, rule,
                   row.row(), Bindings{}, true);
}

TEST(UserRulePlanning, MemberAssignments) {
  const auto registry = rules_registry();
  const CurrentEntry trans{text("1"), 20};
  const Entries bare = {leaf(20, "ExecTransType", text("1"))};
  RowEdit edit = plan_first(*registry, bare, "select 'H' as ExecType", &trans);
  ASSERT_EQ(edit.kind, RowEdit::Kind::Put);
  EXPECT_FALSE(edit.put->position.has_value());
  EXPECT_EQ(edit.put->entry.value, text("H"));
  EXPECT_EQ(edit.put->entry.field.name(), "ExecType");

  const Entries stated = {leaf(20, "ExecTransType", text("1")), leaf(150, "ExecType", text("F"))};
  EXPECT_EQ(plan_first(*registry, stated, "select 'H' as ExecType", &trans).kind, RowEdit::Kind::Nothing);

  // The own field: the matched code is rewritten and the value overwritten.
  const Entries inst = {leaf(18, "ExecInst", text("1 T"))};
  const CurrentEntry exec_inst{text("1 T"), 18};
  const std::string_view codes[] = {"T"};
  // Two things meet here: the target is the current entry's own field, so a different value may be
  // overwritten, and the code "T" is given as matched, so just that part of "1 T" is changed.
  edit = plan_first(*registry, inst, "select 'R' as ExecInst", &exec_inst, codes);
  ASSERT_EQ(edit.kind, RowEdit::Kind::Put);
  EXPECT_EQ(edit.put->position, 0u);
  EXPECT_EQ(edit.put->entry.value, text("1 R"));

  // A column of the row, brought to the target's form.
  const Entries broker = {leaf(76, "ExecBroker", text("XYZ"))};
  // No current entry is given, so OrderID cannot be taken for an own field; its value comes from
  // evaluating the column on the row.
  edit = plan_first(*registry, broker, "select ExecBroker as OrderID");
  ASSERT_EQ(edit.kind, RowEdit::Kind::Put);
  EXPECT_EQ(edit.put->entry.field.name(), "OrderID");
  EXPECT_EQ(edit.put->entry.value, text("XYZ"));

  // The obstacles lie in turn in the target name, in binding the expression and in evaluating it.
  // Each ends as an edit that does nothing, not as an error.
  for (const char* plan : {"select 'x' as NoSuchField", "select Nope as ExecType", "select 1 / 0 as ExecType"}) {
    EXPECT_EQ(plan_first(*registry, broker, plan).kind, RowEdit::Kind::Nothing) << plan;
  }
}

TEST(UserRulePlanning, GroupAssignments) {
  const auto registry = rules_registry();
  const Entries broker = {leaf(76, "ExecBroker", text("XYZ"))};
  for (const char* plan : {"select [struct(ExecBroker as PartyID, '1' as PartyRole)] as Parties",
                           "select [{PartyID: ExecBroker, PartyRole: '1'}] as Parties"}) {
    RowEdit edit = plan_first(*registry, broker, plan);
    ASSERT_EQ(edit.kind, RowEdit::Kind::InGroup) << plan;
    EXPECT_FALSE(edit.occurrence.has_value());
    ASSERT_TRUE(edit.group_field.has_value());
    EXPECT_TRUE(edit.group_field->nullable());
    // The edit is applied to a copy, so the second spelling meets the same untouched list.
    Entries applied = broker;
    apply_edit(applied, std::move(edit));
    ASSERT_EQ(applied.size(), 3u) << plan;
    ASSERT_TRUE(applied[1].is_group());
    const Entries& occurrence = *applied[1].occurrences.at(0);
    ASSERT_EQ(occurrence.size(), 2u);
    EXPECT_EQ(occurrence[0].value, text("XYZ"));
    EXPECT_EQ(occurrence[1].value, text("1"));
    EXPECT_EQ(applied[2].field.name(), "NoPartyIDs");
    // The rule does not name the counter; filling the group brings it along with the number of
    // occurrences, here 1.
    EXPECT_EQ(applied[2].value, Scalar::i64(1));
  }
  // The refused shapes are, in order, two occurrences, a struct outside a list, a dotted member
  // name, a member the group does not have, and no occurrence at all. With the unknown member the
  // valid PartyID beside it is dropped too, since an occurrence is planned whole or not at all.
  for (const char* plan : {"select [{PartyID: ExecBroker}, {PartyID: ExecBroker}] as Parties",
                           "select {PartyID: ExecBroker} as Parties", "select [{a.b: ExecBroker}] as Parties",
                           "select [{Nope: '1', PartyID: ExecBroker}] as Parties", "select [] as Parties"}) {
    EXPECT_EQ(plan_first(*registry, broker, plan).kind, RowEdit::Kind::Nothing) << plan;
  }
  // The occurrence keyed by PartyRole 1 is chosen; a member never overwrites
  // a different value stated there.
  const auto keyed = [&](Scalar id) {
    // Slot 0 is absent and slot 1 has the role, with a PartyID only if one is given, so a match
    // has to skip the gap and report slot 1.
    Entries occurrence = {leaf(452, "PartyRole", text("1"))};
    if (!id.is_null()) occurrence.push_back(leaf(448, "PartyID", std::move(id)));
    return Entries{leaf(76, "ExecBroker", text("XYZ")),
                   RowEntry::group_of(testing::parties_group(), {std::nullopt, std::move(occurrence)})};
  };
  const char* braced = "select [{PartyID: ExecBroker, PartyRole: '1'}] as Parties";
  const Entries open = keyed(Scalar());
  const RowEdit filled = plan_first(*registry, open, braced);
  ASSERT_EQ(filled.kind, RowEdit::Kind::InGroup);
  // Position 1 is the group's place in the list, behind ExecBroker; occurrence 1 is the slot
  // inside the group. The counter says 2 because the absent slot 0 counts as well.
  EXPECT_EQ(filled.group_position, 1u);
  EXPECT_EQ(filled.occurrence, 1u);
  EXPECT_EQ(filled.put->entry.value, Scalar::i64(2));
  EXPECT_EQ(plan_first(*registry, keyed(text("ABC")), braced).kind, RowEdit::Kind::Nothing);
}


const RowEntry* by_name(const Entries& entries, std::string_view name) {
  for (const RowEntry& e : entries) {
    if (e.field.name() == name) return &e;
  }
  return nullptr;
}

TEST(UserRulePasses, DictionaryRulesGovernTheirField) {
  // The first slot does not compile, the second is no condition, the third
  // names an absent column: each is passed over for the fourth.
  const auto registry = rules_registry(rules_document({"select (", "select 'I' as ExecType where ExecTransType",
                                                       "select 'I' as ExecType where Nope = '1'",
                                                       "select 'G' as ExecType where ExecTransType = '1'"}));
  const tessmar::Field& trans = *registry->field_by_tag(20);
  const retired::FieldRules rules = retired::rules_for_field(*registry, trans, true, 20);
  EXPECT_EQ(rules.kind, retired::FieldRules::Kind::Shared);
  // A plan that does not parse keeps its slot as a null pointer, so the list still has four places
  // and whoever walks it must test each for null.
  ASSERT_EQ(rules.rules().size(), 4u);
  EXPECT_EQ(rules.rules()[0], nullptr);
  // A copy sharing the stored metadata is the stored field; a field built
  // anew with its own rules compiles them; without rules the table answers.
  tessmar::Field copy = trans;
  EXPECT_EQ(retired::rules_for_field(*registry, copy, true, 20).compiled, rules.compiled);
  const tessmar::Field own = make_field("ExecTransType", kText, {{"FIX:tag", "20"}, {"FIX:replacements", rules_document({"select 'G' as ExecType"})}});
  EXPECT_EQ(retired::rules_for_field(*registry, own, true, 20).kind, retired::FieldRules::Kind::Owned);
  EXPECT_EQ(retired::rules_for_field(*registry, tagged("ExecTransType", 20), true, 20).kind,
            retired::FieldRules::Kind::Retired);
  // Only the third argument differs from the call above: with false, a field without rules of its
  // own gets none, and the built-in table stays out.
  EXPECT_EQ(retired::rules_for_field(*registry, tagged("ExecTransType", 20), false, 20).kind,
            retired::FieldRules::Kind::None);

  const auto replaced = [&](Entries entries) {
    plan_replacements(PlanContext{*registry}, entries, "8", std::nullopt);
    return entries;
  };
  // The dictionary's rule wins over the built-in entry (which says H), and
  // the field without rules of its own still takes the built-in table.
  Entries report = replaced({RowEntry::leaf(trans, text("1")), leaf(18, "ExecInst", text("1 T"))});
  ASSERT_NE(by_name(report, "ExecType"), nullptr);
  EXPECT_EQ(by_name(report, "ExecType")->value, text("G"));
  EXPECT_EQ(by_name(report, "ExecInst")->value, text("1 R"));
  // Where no dictionary rule applies, the built-in entries are not consulted.
  report = replaced({RowEntry::leaf(trans, text("2"))});
  // With "2" the one usable rule, which asks for "1", does not hold, so the list keeps its single
  // entry.
  EXPECT_EQ(report.size(), 1u);
}

TEST(UserRulePasses, ARuleStatingOneNameTwiceChangesNothing) {
  // Both the counter and the group's counter put would append NoPartyIDs.
  const auto registry =
      rules_registry(rules_document({"select '1' as NoPartyIDs, [{PartyID: Symbol}] as Parties"}));
  Entries entries = {RowEntry::leaf(*registry->field_by_tag(20), text("1")), leaf(55, "Symbol", text("XYZ"))};
  plan_replacements(PlanContext{*registry}, entries, "8", std::nullopt);
  // Neither assignment lands, not even the first: the edits of a rule are applied together or not
  // at all.
  EXPECT_EQ(entries.size(), 2u);
}

TEST(UserRulePasses, ConditionsSeeEarlierEdits) {
  // ExecInst is worked before ExecTransType: its built-in entry states
  // PegMoveType, which the rule on ExecTransType then reads from the rebuilt row.
  const auto registry = rules_registry(rules_document({"select 'H' as ExecType where PegMoveType = '1'"}));
  Entries entries = {RowEntry::leaf(*registry->field_by_tag(20), text("1")), leaf(18, "ExecInst", text("1 T"))};
  // Built before any edit, so this row has no PegMoveType column. Were it still used after
  // ExecInst is worked, the condition would not bind and ExecType would not appear.
  const RowFixture before(entries);
  const EvaluationRow row = before.row();
  plan_replacements(PlanContext{*registry}, entries, "8", std::nullopt, &row);
  ASSERT_NE(by_name(entries, "ExecType"), nullptr);
  EXPECT_EQ(by_name(entries, "ExecType")->value, text("H"));
}

std::shared_ptr<const FixRegistry> oms_registry() {
  static const auto registry = rules_registry();
  return registry;
}

std::optional<Scalar> member(const FixMsg& message, std::string_view name) {
  // Names come from the message's type and values from its row, matched by index, so both must
  // have the same number and order of members. None means that there is no such member, which
  // differs from a member whose value is null.
  const auto children = message.root.dtype().children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].name() == name) return (*message.row.items())[i];
  }
  return std::nullopt;
}

TEST(UserRuleNormalisation, OwnFieldRuleStatesTheIdentifier) {
  const auto registry = oms_registry();
  const tessmar::Field oms = *registry->field_by_tag(65076);
  FixMsg message = testing::build(registry, {oms}, {text("dbi;CH0012214059_XSWX_CHF")});
  ASSERT_TRUE(normalise_content(message).ok());
  const auto ids = member(message, "secaltids");
  ASSERT_TRUE(ids.has_value());
  ASSERT_NE(ids->items(), nullptr);
  ASSERT_EQ(ids->items()->size(), 1u);
  const ScalarList& occurrence = *(*ids->items())[0].items();
  // The identifier goes in whole as the first member and the name of its source as the second, in
  // the order of the group's item fields.
  EXPECT_EQ(occurrence, (ScalarList{text("dbi;CH0012214059_XSWX_CHF"), text("OMSINSTRUMENTID")}));
  EXPECT_EQ(member(message, "NoSecurityAltID"), Scalar::i64(1));

  // Normal now: a second pass keeps the row objects.
  const auto* node = message.root.dtype().struct_node();
  // Comparing addresses rather than values catches a pass that rebuilds an equal row; a message
  // that needs no change must keep its type node and value list.
  const ScalarList* items = message.row.items();
  ASSERT_TRUE(normalise_content(message).ok());
  EXPECT_EQ(message.root.dtype().struct_node(), node);
  EXPECT_EQ(message.row.items(), items);

  // A value too long for the source: the condition is false, nothing changes.
  FixMsg long_id = testing::build(registry, {oms}, {text(std::string(40, 'x'))});
  node = long_id.root.dtype().struct_node();
  ASSERT_TRUE(normalise_content(long_id).ok());
  EXPECT_EQ(long_id.root.dtype().struct_node(), node);
}

TEST(UserRuleNormalisation, NoRuleMakesNormalisationFail) {
  // Fragments of plans, joined at random into rules that may not parse, bind,
  // evaluate or plan; normalisation must succeed whatever they say.
  const char* selections[] = {"'H' as ExecType", "ExecBroker as ExecType", "[{PartyID: ExecBroker}] as Parties",
                              "[struct(ExecBroker as PartyID, 1 as PartyRole)] as Parties", "[] as Parties",
                              "[{PartyID: ExecBroker}, {PartyRole: 2}] as Parties", "{PartyID: 1} as Parties",
                              "'R' as ExecTransType", "null as ExecType", "1 / 0 as ExecType", "ExecType as ExecType",
                              "[{secaltids: 1}] as Parties", "'x' as secaltids", "[{a.b: 1}] as Parties",
                              "Parties as Parties", "'1' as NoPartyIDs", "cast('x' as int32) as ExecType"};
  const char* conditions[] = {"", " where true", " where ExecTransType = '1'", " where ExecTransType",
                              " where :msgtype = '8'", " where :group is null", " where Nope = 1",
                              " where length(ExecTransType) > 0", " where 1 / 0 = 1", " where ("};
  // The seed is fixed, so each run makes the same 200 rule lists and a failure can be repeated.
  std::mt19937 random(20261231);
  for (int round = 0; round < 200; ++round) {
    std::string rules = "[";
    // One to three rules of one or two assignments each: a broken rule may be followed by a good
    // one, and two assignments of a rule may aim at the same name.
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      if (i > 0) rules += ",";
      std::string plan = "select ";
      const int items = 1 + static_cast<int>(random() % 2);
      for (int k = 0; k < items; ++k) {
        if (k > 0) plan += ", ";
        plan += selections[random() % std::size(selections)];
      }
      plan += conditions[random() % std::size(conditions)];
      rules += "{\"plan\":\"" + plan + "\"}";
    }
    rules += "]";
    const auto registry = rules_registry(rules);
    std::vector<tessmar::Field> children = {*registry->field_by_tag(20), *registry->field_by_tag(76)};
    std::vector<Scalar> values = {text(random() % 2 ? "1" : "2"), text("XYZ")};
    // About half of the rounds also state tag 150 as "F", under the name "150", so that rules
    // aiming at ExecType can meet a different value already in place.
    if (random() % 2) {
      children.push_back(tagged("150", 150));
      values.push_back(text("F"));
    }
    FixMsg message = testing::build(registry, children, values);
    const Status normalised = normalise_content(message);
    // The error is read only when there is one, and the rules are printed first so that a failing
    // round can be tried alone.
    EXPECT_TRUE(normalised.ok()) << rules << ": " << (normalised.ok() ? std::string() : normalised.error().display());
  }
}

TEST(UserRuleNormalisation, ShapeAnswersFollowTheRegistry) {
  // One layout, first under a registry that cannot replace CustomerOrFirm,
  // then under a changed copy that can: the second must not reuse the first
  // answer.
  FixRegistry base = *testing::sample_registry();
  ASSERT_TRUE(registry::insert(base, tagged("CustomerOrFirm", 204, DataType(DataTypeTag::Int64))).ok());
  // A copy is frozen here while base stays open to change, which gives two registries that differ
  // by OrderCapacity alone.
  const auto before = std::make_shared<const FixRegistry>(base);
  const tessmar::Field customer = *before->field_by_tag(204);
  FixMsg plain = testing::build(before, {customer}, {Scalar::i64(1)});
  ASSERT_TRUE(normalise_content(plain).ok());
  EXPECT_FALSE(member(plain, "OrderCapacity").has_value());
  ASSERT_TRUE(registry::insert(base, tagged("OrderCapacity", 528)).ok());
  const auto after = std::make_shared<const FixRegistry>(std::move(base));
  // The same customer field and value are used again, so the layout equals that of the first
  // message and only the registry differs.
  FixMsg replaced = testing::build(after, {customer}, {Scalar::i64(1)});
  ASSERT_TRUE(normalise_content(replaced).ok());
  EXPECT_EQ(member(replaced, "OrderCapacity"), text("P"));
}

}  // namespace rules_test
}  // namespace tessmar::fix::latest
