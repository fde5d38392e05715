/*
 * Reads the replacement rules a field carries in its `FIX:replacements` metadata, and writes them
 * back. On the way in, field_replacements calls next_entry in a loop; each call advances one
 * shared ReaderState and yields the raw text of an entry, which compile_entry decodes, parses and
 * checks. On the way out, set_replacements validates the whole list before write_replacements
 * renders it, so a refused list leaves the property untouched. field_replacement_facts stops after
 * the first entry and compiles nothing.
 */
#include "fix/replacements.h"

#include <algorithm>
#include <array>

#include "expression/plan.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "fix/field.h"
#include "fix/registry.h"
#include "metadata/metadata.h"

namespace tessmar::fix::replacements {
namespace {

// The tags whose replacement tables are built in, sorted for a binary search.
constexpr std::array<std::int32_t, 37> kBuiltinTags = {
    18,  20,  37,  40,  46,  47,  63,  71,  76,  92,  109, 111, 119, 120, 150, 166, 167, 198, 204,
    205, 210, 219, 226, 227, 239, 240, 310, 314, 370, 439, 440, 465, 540, 575, 609, 687, 852,
};
// has_builtin_replacements searches by halving, so a tag inserted out of order could be missed;
// this turns that slip into a build error.
static_assert(std::is_sorted(kBuiltinTags.begin(), kBuiltinTags.end()));

}  // namespace

Result<std::optional<ReplacementEntry>> next_entry(document::ReaderState& state) {
  using document::ValueShape;
  // The order here fixes the slots of `values` in next_entry: plan is 0, doc is 1. The flag makes
  // plan mandatory, which is why `*values[0]` is dereferenced without a test.
  static constexpr document::DeclaredMember kMembers[] = {
      {"plan", ValueShape::RawString, true},
      {"doc", ValueShape::RawString, false},
  };
  const StaticText target = document::kind_name(document::DocumentKind::Replacements);
  TM_ASSIGN_OR_RETURN(const bool entry, document::next_entry_start(state, target));
  if (!entry) return std::optional<ReplacementEntry>();
  std::array<std::optional<std::string_view>, 2> values;
  TM_TRY(document::read_entry(state, kMembers, values, target));
  // The entry holds views, not copies, so the text being read has to outlive it.
  return std::optional<ReplacementEntry>(ReplacementEntry{*values[0], values[1]});
}

Result<Plan> compile_entry(const ReplacementEntry& entry) {
  constexpr StaticText kTarget = "fix replacements";
  TM_ASSIGN_OR_RETURN(const std::string text, document::decode_string_text(kTarget, "plan", entry.plan));
  Result<Plan> plan = Plan::parse(text);
  if (!plan.ok()) return document::parse_error_from(kTarget, plan.error());
  // Text that parses can still hold a term that is refused, so parsing alone does not make a rule
  // usable.
  if (Status checked = plan->check_terms(); !checked.ok()) return document::parse_error_from(kTarget, checked.error());
  return plan;
}

CompiledRules field_replacements(const tessmar::Field& field) {
  CompiledRules rules;
  const std::optional<std::string_view> text = field.metadata().get_by_key("FIX:replacements");
  if (!text) return rules;
  document::ReaderState state{*text};
  while (true) {
    const Result<std::optional<ReplacementEntry>> entry = next_entry(state);
    // A fault and the normal end leave the same way, keeping the slots gathered so far:
    // `[{"plan":"create (a int32)"}] )` yields one rule.
    if (!entry.ok() || !entry->has_value()) return rules;
    Result<Plan> plan = compile_entry(**entry);
    if (!plan.ok()) {
      // The null keeps slot numbers equal to entry numbers: a good, a bad and a good plan give
      // rule, null, rule. Callers must test a slot before using it.
      rules.push_back(nullptr);
      continue;
    }
    auto rule = std::make_shared<ReplacementRule>();
    rule->plan = std::make_shared<const Plan>(std::move(plan).value());
    if (const std::optional<std::string_view> doc = (*entry)->doc) {
      // A doc whose escapes do not decode is kept as written: it is never read back.
      Result<std::string> decoded = document::decode_string_text("fix replacements", "doc", *doc);
      rule->doc = decoded.ok() ? std::move(decoded).value() : std::string(*doc);
    }
    rules.push_back(std::move(rule));
  }
}

std::string write_replacements(std::span<const ReplacementRule> rules) {
  std::string out = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"plan\":";
    // The plan is written in its display form, which may differ from the text it was parsed from.
    // A null plan would become an empty string, but set_replacements refuses those first.
    field::push_json_string(out, rules[i].plan ? rules[i].plan->display() : std::string());
    if (rules[i].doc) {
      out += ",\"doc\":";
      field::push_json_string(out, *rules[i].doc);
    }
    out += '}';
  }
  out += ']';
  return out;
}

Status set_replacements(tessmar::Field& field, std::span<const ReplacementRule> rules) {
  static const MetadataNamespace kFix(KnownScheme::Fix);
  constexpr StaticText kTarget = "fix replacements";
  if (rules.empty()) {
    field.remove_property(kFix, "replacements");
    return ok_status();
  }
  for (const ReplacementRule& rule : rules) {
    if (!rule.plan) return document::invalid_value_error_for_key(kTarget, "expected every entry to state a plan");
    // Checked again because a caller can build a rule from a plan that never went through
    // compile_entry.
    if (Status checked = rule.plan->check_terms(); !checked.ok()) {
      return document::parse_error_from(kTarget, checked.error());
    }
    // The columns a rule fills are the ones it publishes: its selection, or
    // the columns its create section declares.
    const auto names_one = [](const expression::Selector& selector) {
      return std::any_of(selector.projections().begin(), selector.projections().end(),
                         [](const expression::Projection& p) { return !p.name().empty(); });
    };
    // Either source of names is enough: `create (a int32)` is accepted, while `create t` names no
    // column and is refused.
    const bool fills = names_one(rule.plan->selector) || (rule.plan->schema && names_one(*rule.plan->schema));
    if (!fills) {
      return document::invalid_value_error_for_key(
          kTarget, "expected every entry to fill at least one named column, " + rule.plan->display() + " names none");
    }
  }
  TM_TRY(field.set_property(kFix, "replacements", write_replacements(rules)));
  return ok_status();
}

Result<FixTagRecord> field_replacement_facts(const tessmar::Field& field) {
  static const MetadataNamespace kFix(KnownScheme::Fix);
  constexpr std::string_view kTagExpected = "a FIX tag, a decimal integer from 1 to 2147483647";
  FixTagRecord record;
  // An absent key leaves its slot unset; a malformed one abandons the whole record.
  for (const auto& [name, slot] : {std::pair{"tag", &record.tag}, std::pair{"counter", &record.counter}}) {
    const std::optional<std::string_view> text = field.metadata().get_property(kFix, name);
    if (!text) continue;
    const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
    if (!tag) return field::invalid_value_error(kFix, name, kTagExpected, *text);
    *slot = static_cast<std::uint32_t>(*tag);
  }
  if (const std::optional<std::string_view> plans = field.metadata().get_property(kFix, "replacements")) {
    // A first entry that does not read counts as none.
    document::ReaderState state{*plans};
    // The plan is not compiled, so `[{"plan":"create ("}]` counts as having replacements even
    // though field_replacements returns a null slot for it.
    const Result<std::optional<ReplacementEntry>> first = next_entry(state);
    record.has_replacements = first.ok() && first->has_value();
  }
  // Needs the tag read above: a field with tag 18 and no document still reports replacements.
  record.has_replacements = record.has_replacements || (record.tag && has_builtin_replacements(*record.tag));
  return record;
}

bool has_builtin_replacements(std::int64_t tag) {
  // The comparison is made in 64 bits, so 4294967314, which would wrap to 18 in 32 bits, does not
  // match.
  return std::binary_search(kBuiltinTags.begin(), kBuiltinTags.end(), tag);
}

}  // namespace tessmar::fix::replacements
