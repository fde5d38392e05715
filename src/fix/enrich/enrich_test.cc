#include "fix/enrich/enrich.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "fix/build/frame.h"
#include "fix/codec/settings.h"
#include "fix/enrich/standard.h"
#include "fix/enrich/standard_test_support.h"

namespace tessmar::fix::enrich {
namespace {

using testing::make_field;
using testing::StandardFixture;

std::shared_ptr<const FixRegistry> standard() {
  static const auto registry = testing::standard_registry();
  return registry;
}

// The general evaluator's copy: one text differs by a trailing blank.
std::shared_ptr<const FixRegistry> general() {
  static const auto registry = testing::standard_registry({.blank_after_text_of = 59});
  return registry;
}

Result<FixMsg> parse(const std::shared_ptr<const FixRegistry>& registry, const std::string& frame) {
  codec::CodecSettings codec = codec::CodecSettings::for_registry(registry);
  codec.default_sending_time = 1'700'000'000'000'000'000LL;
  return build::build_message_of_bytes(codec, frame, '|');
}

// A value as the tables state it: decimals in plain text, integers, texts.
std::string shown(const std::optional<Scalar>& value) {
  if (!value || value->is_null()) return "-";
  if (const auto s = value->as_signed()) return std::to_string(static_cast<long long>(*s));
  if (value->kind() == ScalarKind::D128) return market::decimal_text(*market::decimal_of(*value));
  if (const auto t = value->as_text()) return std::string(*t);
  return value->debug();
}

struct Case {
  std::string frame;
  std::map<std::uint32_t, std::string> want;  // "-" for not derived
};

const std::vector<Case>& standard_cases() {
  static const std::vector<Case> cases = {
      // Security type to CFI code and product, any letter case; a stated CFI code is kept.
      {"35=d|167=cs|", {{461, "ESXXXX"}, {460, "5"}}},
      {"35=d|167=CS|461=EPXXXX|", {{461, "EPXXXX"}, {460, "5"}}},
      {"35=d|167=OPT|201=1|", {{461, "OCXXXX"}}},
      {"35=d|167=OPT|201=0|", {{461, "OPXXXX"}}},
      {"35=d|167=OPT|", {{461, "OXXXXX"}, {201, "-"}}},
      {"35=d|167=OOF|201=1|", {{461, "OCFXXX"}}},
      {"35=d|167=OOF|201=0|", {{461, "OPFXXX"}}},
      {"35=d|167=OOF|", {{461, "OXFXXX"}}},
      {"35=d|167=MMF|", {{461, "CIXXXX"}, {460, "9"}}},
      {"35=d|167=ETF|", {{461, "CEXXXX"}, {460, "-"}}},
      {"35=d|167=NOSUCH|", {{461, "-"}, {460, "-"}}},
      {"35=d|167=c\u017f|", {{461, "ESXXXX"}, {460, "5"}}},  // upper(LONG S) is S
      {"35=d|167=\u00e9tf|", {{461, "-"}, {460, "-"}}},
      // CFI code back to security type and put or call; "O_F%" before "O%".
      {"35=d|461=OCXXXX|", {{167, "OPT"}, {201, "1"}}},
      {"35=d|461=opfxxx|", {{167, "OOF"}, {201, "0"}}},
      {"35=d|461=HCXXXX|", {{167, "OPT"}, {201, "1"}}},
      {"35=d|461=LRXXXX|", {{167, "REPO"}, {460, "13"}}},
      {"35=d|461=EUXXXX|", {{167, "MF"}, {460, "5"}}},
      {"35=d|461=O\u00e9FXXX|", {{167, "OOF"}, {201, "-"}}},  // "_" is one character, not one byte
      {"35=d|461=O\u0130FXXX|", {{167, "OPT"}}},             // I WITH DOT lowers to two characters
      // Identifier source from the form of the identifier, country from the ISIN.
      {"35=d|48=US0378331005|", {{22, "4"}, {470, "US"}}},
      {"35=d|48=037833100|", {{22, "1"}, {470, "-"}}},
      {"35=d|48=0263494|", {{22, "2"}}},
      {"35=d|48=NOTANID|", {{22, "-"}}},
      {"35=d|22=8|48=AAPL|", {{55, "AAPL"}}},
      // The alternative identifiers: the first of source 4 alone is tried.
      {"35=d|454=2|455=AAPL.O|456=8|455=US0378331005|456=4|", {{48, "US0378331005"}, {22, "4"}, {470, "US"}, {55, "AAPL.O"}}},
      {"35=d|454=1|455=XS0000000009|456=4|", {{48, "XS0000000009"}, {470, "-"}}},
      {"35=d|454=2|455=US0378331006|456=4|455=GB0002634946|456=4|", {{48, "-"}, {470, "-"}}},
      {"35=d|454=1|455=US0378331005|456=44|", {{48, "-"}}},
      // Currencies fill each other.
      {"35=d|15=EUR|", {{120, "EUR"}, {2897, "6"}}},
      {"35=d|120=USD|", {{15, "USD"}, {2897, "6"}}},
      // Quantities of execution reports.
      {"35=8|39=1|38=100|14=40|", {{151, "60"}, {59, "0"}}},
      {"35=8|39=2|38=100|14=40|", {{151, "0"}}},
      {"35=8|39=D|38=100|14=40|", {{151, "-"}}},
      {"35=8|39=1|38=40|14=100|", {{151, "-"}}},
      {"35=D|39=1|38=100|14=40|", {{151, "-"}, {59, "0"}}},
      {"35=8|38=100|151=30|", {{14, "70"}}},
      {"35=8|14=40|151=60|", {{38, "100"}}},
      {"35=8|14=40|84=60|", {{38, "100"}}},
      {"35=8|150=F|151=0|", {{39, "2"}}},
      {"35=8|150=F|151=10|14=5|", {{39, "1"}}},
      {"35=8|150=4|", {{39, "4"}}},
      // Average price only when the last fill is the whole cumulative quantity.
      {"35=8|14=10|32=10|31=5|", {{6, "5"}, {381, "50"}}},
      {"35=8|14=10|32=5|31=5|", {{6, "-"}}},
      {"35=8|14=0|32=0|31=5|", {{6, "-"}}},
      // Spot plus forward points, and what follows from the last price.
      {"35=8|194=1.1|195=0.0025|32=2|", {{31, "1.1025"}, {381, "2.205"}}},
      {"35=s|188=1.1|189=-0.01|190=1.2|191=0.01|", {{132, "1.09"}, {133, "1.21"}}},
      // Products of a quantity and the contract multiplier (a float read at scale 9).
      {"35=8|32=3|231=2.5|2353=4|", {{2367, "12"}, {2368, "7.5"}, {2370, "30"}}},
      // Derived into children stated empty, beside ones appended.
      {"35=8|59=|381=|32=2|31=3|", {{59, "0"}, {381, "6"}, {2897, "-"}}},
  };
  return cases;
}

void check_case(const std::shared_ptr<const FixRegistry>& registry, const Case& c) {
  Result<FixMsg> message = parse(registry, c.frame);
  ASSERT_TRUE(message.ok()) << c.frame << ": " << message.error().display();
  for (const auto& [tag, want] : c.want) {
    EXPECT_EQ(shown(message.value().get_by_tag(tag)), want) << c.frame << " tag " << tag;
  }
}

TEST(StandardDerivations, TheFixtureIsStandardAndItsVariantsAreNot) {
  EXPECT_TRUE(is_standard_registry(*standard()));
  EXPECT_TRUE(plan_of(*standard())->plan->standard);
  EXPECT_FALSE(is_standard_registry(*general()));
  EXPECT_FALSE(is_standard_registry(*testing::standard_registry({.float_order_qty = true})));
  EXPECT_FALSE(is_standard_registry(*testing::standard_registry({.derivations = false})));
  EXPECT_FALSE(is_standard_registry(*testing::standard_registry(
      {.extra = {make_field("Extra", DataType(DataTypeTag::Utf8String), {{"FIX:tag", "9001"}, {"FIX:derivation", "symbol"}})}})));
}

TEST(StandardDerivations, EdgeTableThroughTheDirectPass) {
  for (const Case& c : standard_cases()) check_case(standard(), c);
}

TEST(StandardDerivations, EdgeTableThroughTheGeneralEvaluatorGivesTheSameValues) {
  const std::shared_ptr<const PlanCell> cell = plan_of(*general());
  ASSERT_FALSE(cell->failure) << cell->failure->path << ": " << cell->failure->reason;
  ASSERT_FALSE(cell->plan->standard);
  EXPECT_EQ(cell->plan->derivations.size(), 29u);
  // The direct pass leaves out a row whose inputs are all absent: each text
  // must be null over null inputs.
  for (const Derivation& derivation : cell->plan->derivations) {
    EXPECT_FALSE(derivation.default_value.has_value()) << derivation.tag;
  }
  // It leaves out a sum or product with one input absent too: those texts
  // must be null as soon as one input is.
  const auto one_of = [](const DataType& dtype) {
    switch (dtype.tag()) {
      case DataTypeTag::Float64: return Scalar::f64(2.0);
      case DataTypeTag::Int32: return Scalar::i32(2);
      default: return decimal18_scalar(2 * market::kDecimal18One);
    }
  };
  for (const Derivation& derivation : cell->plan->derivations) {
    if (!std::set<std::uint32_t>{31, 119, 132, 133, 839, 1146, 2367, 2368, 2369, 2370}.contains(derivation.tag)) continue;
    std::vector<Scalar> all(cell->plan->inputs.size());
    for (std::uint64_t at : derivation.dependencies) all[at] = one_of(cell->plan->inputs[at].field.dtype());
    EXPECT_TRUE(evaluate_derivation(derivation, all).has_value()) << derivation.tag;
    for (std::uint64_t left_out : derivation.dependencies) {
      std::vector<Scalar> values = all;
      values[left_out] = Scalar();
      EXPECT_FALSE(evaluate_derivation(derivation, values).has_value()) << derivation.tag << " without " << left_out;
    }
  }
  for (const Case& c : standard_cases()) {
    Result<FixMsg> direct = parse(standard(), c.frame);
    Result<FixMsg> evaluated = parse(general(), c.frame);
    ASSERT_TRUE(direct.ok() && evaluated.ok()) << c.frame;
    for (const StandardDerivation& row : kStandardDerivations) {
      EXPECT_EQ(shown(evaluated.value().get_by_tag(row.tag)), shown(direct.value().get_by_tag(row.tag)))
          << c.frame << " tag " << row.tag;
    }
    // The whole messages agree too: the content, its values and the identities settled over them.
    EXPECT_EQ(evaluated.value().into_bytes('|'), direct.value().into_bytes('|')) << c.frame;
    EXPECT_EQ(evaluated.value().row, direct.value().row) << c.frame;
    EXPECT_EQ(evaluated.value().event->currhashcode, direct.value().event->currhashcode) << c.frame;
    EXPECT_EQ(*evaluated.value().lifted, *direct.value().lifted) << c.frame;
  }
}

TEST(StandardDerivations, AStatedValueIsNeverReplaced) {
  check_case(standard(), {"35=8|39=1|38=100|14=40|151=7|", {{151, "7"}}});
  check_case(general(), {"35=8|39=1|38=100|14=40|151=7|", {{151, "7"}}});
}

TEST(StandardDerivations, EightThreadsRaceToFillOneFreshPlan) {
  const auto registry = testing::standard_registry();
  std::vector<std::string> answers(8);
  std::vector<const PlanCell*> cells(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      cells[i] = plan_of(*registry).get();
      answers[i] = shown(parse(registry, "35=8|39=1|38=100|14=40|").value().get_by_tag(151));
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cells[i], cells[0]);
    EXPECT_EQ(answers[i], "60");
  }
  // The cell the builds read without a count is that cell, until a change.
  EXPECT_EQ(registry->built_plan_cell(), cells[0]);
  FixRegistry changed = *registry;
  EXPECT_EQ(changed.built_plan_cell(), nullptr);
  ASSERT_NE(plan_of(changed).get(), nullptr);
  EXPECT_EQ(changed.built_plan_cell(), plan_of(changed).get());
  changed.invalidate_caches();
  EXPECT_EQ(changed.built_plan_cell(), nullptr);
}

std::shared_ptr<const FixRegistry> with_fields(std::vector<tessmar::Field> fields) {
  FixRegistry registry = FixRegistry::fresh();
  for (tessmar::Field& field : fields) {
    auto filed = registry::insert(registry, std::move(field));
    if (!filed.ok()) throw std::runtime_error(filed.error().display());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

tessmar::Field derived(std::string_view name, std::uint32_t tag, std::string text, DataType dtype = DataType(DataTypeTag::Utf8String)) {
  return make_field(name, std::move(dtype), {{"FIX:tag", std::to_string(tag)}, {"FIX:derivation", std::move(text)}});
}

tessmar::Field plain(std::string_view name, std::uint32_t tag, DataType dtype = DataType(DataTypeTag::Utf8String)) {
  return make_field(name, std::move(dtype), {{"FIX:tag", std::to_string(tag)}});
}

// Texts that do not parse or pass the budget, and groups without a counter,
// are refused when a definition is filed, so they never reach a plan.
TEST(DerivationPlan, FailuresAreKeptAndReportedByEveryEnrichment) {
  struct Failure {
    std::vector<tessmar::Field> fields;
    std::string path;
    std::string reason_part;
  } failures[] = {
      {{derived("alpha", 9001, "nosuchname")}, "alpha", "FIX:derivation reads `nosuchname`, which names no field or group of the registry"},
      {{plain("beta", 9002, DataType(DataTypeTag::Int32)), derived("alpha", 9001, "beta + 'x' * 2")}, "alpha", ""},
  };
  for (const Failure& f : failures) {
    const auto registry = with_fields(f.fields);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Result<FixMsg> message = parse(registry, "35=0|");
      ASSERT_FALSE(message.ok()) << f.path << " " << f.reason_part;
      const auto* record = message.error().as<err::InvalidRecord>();
      ASSERT_NE(record, nullptr) << message.error().display();
      EXPECT_EQ(record->path, f.path);
      EXPECT_NE(record->reason.find(f.reason_part), std::string::npos) << record->reason;
    }
  }
}

TEST(DerivationPlan, ChainsAcrossSweepsAndDefaults) {
  const auto registry = with_fields({
      derived("first", 9001, "concat(second, '!')"),   // lower tag, reads a derived value
      derived("second", 9002, "upper(source)"),
      plain("source", 9003),
      derived("fallback", 9004, "coalesce(source, 'none')"),
  });
  const std::shared_ptr<const PlanCell> cell = plan_of(*registry);
  ASSERT_FALSE(cell->failure) << cell->failure->reason;
  EXPECT_EQ(cell->plan->derivations.size(), 3u);
  const FixMsg chained = parse(registry, "35=0|9003=abc|").value();
  EXPECT_EQ(shown(chained.get_by_tag(9002)), "ABC");
  EXPECT_EQ(shown(chained.get_by_tag(9001)), "ABC!");
  EXPECT_EQ(shown(chained.get_by_tag(9004)), "abc");
  const FixMsg bare = parse(registry, "35=0|").value();
  EXPECT_EQ(shown(bare.get_by_tag(9004)), "none");
  EXPECT_EQ(shown(bare.get_by_tag(9001)), "-");
}

TEST(DerivationPlan, DecimalTargetsTakeScale18AndSourceUrlIsNeverWritten) {
  const auto registry = with_fields({
      plain("qty", 9003, DataType(DataTypeTag::Int32)),
      derived("amount", 9001, "qty * 2", DataType::decimal128(38, 18).value()),
      derived("sourceurl", 65026, "'http://example.invalid/'"),
  });
  const FixMsg message = parse(registry, "35=0|9003=21|").value();
  const std::optional<Scalar> amount = message.get_by_tag(9001);
  ASSERT_TRUE(amount && amount->as_d128());
  EXPECT_EQ(amount->as_d128()->scale, 18);
  EXPECT_EQ(shown(amount), "42");
  EXPECT_EQ(shown(message.get_by_tag(65026)), "-");
}

TEST(Enrichment, ARegistryWithoutDerivationsLeavesTheMessageAsBuilt) {
  const auto registry = testing::standard_registry({.derivations = false});
  const std::shared_ptr<const PlanCell> cell = plan_of(*registry);
  ASSERT_FALSE(cell->failure);
  EXPECT_TRUE(cell->plan->derivations.empty());
  const FixMsg message = parse(registry, "35=8|39=1|38=100|14=40|").value();
  EXPECT_EQ(shown(message.get_by_tag(151)), "-");
}

}  // namespace
}  // namespace tessmar::fix::enrich
