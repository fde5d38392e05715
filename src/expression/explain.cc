#include "expression/explain.h"

#include <string>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "expression/display.h"
#include "expression/filter.h"
#include "expression/plan.h"
#include "expression/selector.h"
#include "fs/location.h"
#include "unicode/unicode.h"

namespace tessmar {
// Named for this file: a unity batch joins it with the module's other files.
namespace explain {
namespace {

using expression::ExplainNode;

ExplainNode leaf(std::string label) { return {std::move(label), {}}; }

ExplainNode node(std::string label, std::vector<ExplainNode> children) {
  return {std::move(label), std::move(children)};
}

std::vector<ExplainNode> trees(std::span<const Term> terms) {
  std::vector<ExplainNode> out;
  out.reserve(terms.size());
  for (const Term& term : terms) out.push_back(term.explain_tree());
  return out;
}

std::vector<ExplainNode> trees_of(std::initializer_list<const Term*> terms) {
  std::vector<ExplainNode> out;
  out.reserve(terms.size());
  for (const Term* term : terms) out.push_back(term->explain_tree());
  return out;
}

std::string datatype_text(const DataType& dtype) {
  std::string out;
  dtype.fmt_display(out, false);
  return out;
}

}  // namespace
}  // namespace explain

text::display::Tree Term::explain_tree() const {
  using explain::leaf;
  using explain::node;
  using explain::trees;
  using explain::trees_of;
  switch (kind()) {
    case Kind::Literal:
      return leaf("literal " + get<Literal>()->value.display());
    case Kind::Path: {
      const SharedArray<FieldSegment>& segments = get<Path>()->segments;
      if (segments.size() == 1 && segments[0].kind == FieldSegment::Kind::Field) {
        return leaf("column " + segments[0].name.str());
      }
      std::vector<text::display::Tree> children;
      for (const FieldSegment& segment : segments) {
        if (segment.kind == FieldSegment::Kind::Where && segment.predicate) {
          children.push_back(segment.predicate->explain_tree());
        }
      }
      return node("path " + display(), std::move(children));
    }
    case Kind::Parameter:
      return leaf("parameter :" + get<Parameter>()->name.str());
    case Kind::And:
      return node("and", trees(get<And>()->operands));
    case Kind::Or:
      return node("or", trees(get<Or>()->operands));
    case Kind::Not:
      return node("not", trees_of({&get<Not>()->operand}));
    case Kind::Compare: {
      const auto& k = *get<Compare>();
      return node(std::string(expression::display::comparison_text(k.op)), trees_of({&k.left, &k.right}));
    }
    case Kind::In: {
      const auto& k = *get<In>();
      std::vector<text::display::Tree> children = trees_of({&k.value});
      children.push_back(node("list", trees(k.candidates)));
      return node("in", std::move(children));
    }
    case Kind::Between: {
      const auto& k = *get<Between>();
      return node("between", trees_of({&k.value, &k.low, &k.high}));
    }
    case Kind::IsNull:
      return node("is null", trees_of({&get<IsNull>()->operand}));
    case Kind::IsNotNull:
      return node("is not null", trees_of({&get<IsNotNull>()->operand}));
    case Kind::Like: {
      const auto& k = *get<Like>();
      std::string label = k.case_insensitive ? "ilike" : "like";
      if (k.escape) {
        label += " escape '";
        unicode::append_utf8(label, *k.escape);
        label += '\'';
      }
      return node(std::move(label), trees_of({&k.value, &k.pattern}));
    }
    case Kind::Glob: {
      const auto& k = *get<Glob>();
      return node("glob", trees_of({&k.value, &k.pattern}));
    }
    case Kind::Arithmetic: {
      const auto& k = *get<Arithmetic>();
      return node(std::string(expression::display::arithmetic_text(k.op)), trees_of({&k.left, &k.right}));
    }
    case Kind::Negate:
      return node("negate", trees_of({&get<Negate>()->operand}));
    case Kind::Function: {
      const auto& k = *get<Function>();
      return node("call " + std::string(k.function.name()), trees(k.arguments));
    }
    case Kind::Cast: {
      const auto& k = *get<Cast>();
      return node((k.mode == CastMode::Safe ? "try_cast " : "cast ") + explain::datatype_text(k.target),
                  trees_of({&k.value}));
    }
    case Kind::Case: {
      const auto& k = *get<Case>();
      std::vector<text::display::Tree> children;
      children.reserve(k.branches.size() + 1);
      for (const TermPair& branch : k.branches) {
        std::vector<text::display::Tree> when = trees_of({&branch.first});
        when.push_back(node("then", trees_of({&branch.second})));
        children.push_back(node("when", std::move(when)));
      }
      if (k.otherwise) children.push_back(node("else", trees_of({&*k.otherwise})));
      return node("case", std::move(children));
    }
    case Kind::Struct: {
      std::vector<text::display::Tree> children;
      for (const TermField& field : get<Struct>()->fields) {
        children.push_back(node(field.name.str() + " =", trees_of({&field.value})));
      }
      return node("struct", std::move(children));
    }
    case Kind::Serie:
      return node("serie", trees(get<Serie>()->items));
    case Kind::Map: {
      std::vector<text::display::Tree> children;
      for (const TermPair& entry : get<Map>()->entries) {
        children.push_back(node("entry", trees_of({&entry.first, &entry.second})));
      }
      return node("map", std::move(children));
    }
  }
  return leaf({});
}

namespace expression {

ExplainNode explain_tree(const Filter& filter) { return explain::node("where", {filter.predicate.explain_tree()}); }

void explain_projections(std::vector<ExplainNode>& nodes, std::span<const Projection> projections) {
  nodes.reserve(nodes.size() + projections.size());
  for (const Projection& projection : projections) {
    const std::optional<std::string_view> column = projection.column_name();
    const bool plain = column && (!projection.alias || *projection.alias == *column) && !projection.dtype &&
                       !projection.nullable && projection.metadata.empty_map();
    if (plain) {
      nodes.push_back(projection.term.explain_tree());
      continue;
    }
    std::string label = projection.published_name();
    if (projection.dtype) {
      label += " : " + explain::datatype_text(*projection.dtype);
      if (projection.nullable) label += *projection.nullable ? " null" : " not null";
    }
    nodes.push_back(explain::node(std::move(label), {projection.term.explain_tree()}));
  }
}

ExplainNode explain_tree(const Selector& selector) {
  if (!selector.projections().empty()) {
    ExplainNode out = explain::leaf("select");
    explain_projections(out.children, selector.projections());
    return out;
  }
  if (selector.excluded().empty()) return explain::leaf("select *");
  ExplainNode out = explain::leaf("select * exclude");
  for (const std::string& name : selector.excluded()) out.children.push_back(explain::leaf(name));
  return out;
}

std::string explain_location(const Target& target) {
  // Explain trees are for people: a URL keeps no secret here, while the
  // canonical text keeps it exactly so that plans read back.
  Target location{target.url, target.parts, {}};
  std::string text = location.display();
  return target.url != nullptr ? fs::location::mask_credentials(text) : text;
}

std::optional<ExplainNode> explain_properties(const Target& target) {
  if (target.properties.empty()) return std::nullopt;
  ExplainNode out = explain::leaf("with");
  out.children.reserve(target.properties.size());
  for (const auto& [key, value] : target.properties) {
    out.children.push_back(explain::leaf(key + " = " + (fs::location::is_sensitive_key(key) ? "***" : value)));
  }
  return out;
}

ExplainNode explain_tree(const Plan& plan) {
  ExplainNode root = explain::leaf("plan");
  auto add_properties = [](ExplainNode& node, const Target* target) {
    if (target == nullptr) return;
    if (std::optional<ExplainNode> with = explain_properties(*target)) node.children.push_back(std::move(*with));
  };
  if (plan.has_create()) {
    ExplainNode create = explain::leaf(plan.create ? "create " + explain_location(*plan.create) : "create");
    add_properties(create, plan.create.get());
    if (plan.schema) explain_projections(create.children, plan.schema->projections());
    root.children.push_back(std::move(create));
  }
  if (plan.write) {
    std::string label(write_verb_text(plan.write->verb));
    if (plan.write->target) label += " " + explain_location(*plan.write->target);
    ExplainNode write = explain::leaf(std::move(label));
    add_properties(write, plan.write->target.get());
    if (!plan.write->merge_by.projections().empty()) {
      ExplainNode by = explain::leaf("by");
      explain_projections(by.children, plan.write->merge_by.projections());
      write.children.push_back(std::move(by));
    }
    root.children.push_back(std::move(write));
  }
  if (const Plan* nested = plan.from_plan()) {
    root.children.push_back(explain::node("from", {explain_tree(*nested)}));
  } else if (const Target* source = plan.from_target()) {
    ExplainNode from = explain::node("from", {explain::leaf(explain_location(*source))});
    add_properties(from, source);
    root.children.push_back(std::move(from));
  }
  if (!plan.filter_is_always_true()) root.children.push_back(explain::node("where", {plan.filter.explain_tree()}));
  if (!plan.selector.is_all()) root.children.push_back(explain_tree(plan.selector));
  if (!plan.order_by.empty()) {
    ExplainNode order = explain::leaf("order by");
    order.children.reserve(plan.order_by.size());
    for (const Ordering& key : plan.order_by) {
      std::string label = key.descending ? "desc" : "asc";
      if (key.nulls_first) label += " nulls first";
      order.children.push_back(explain::node(std::move(label), {key.term.explain_tree()}));
    }
    root.children.push_back(std::move(order));
  }
  if (plan.offset) root.children.push_back(explain::leaf("offset " + std::to_string(*plan.offset)));
  if (plan.limit) root.children.push_back(explain::leaf("limit " + std::to_string(*plan.limit)));
  return root;
}

ExplainNode explain_tree(const Expression& expression) {
  switch (expression.kind()) {
    case Expression::Kind::Select:
      return explain_tree(*expression.selector());
    case Expression::Kind::Where:
      return explain_tree(*expression.filter());
    case Expression::Kind::Plan:
      return explain_tree(*expression.plan());
    case Expression::Kind::Sequence:
      break;
  }
  ExplainNode out = explain::leaf("sequence");
  out.children.reserve(expression.steps().size());
  for (const Expression& step : expression.steps()) out.children.push_back(explain_tree(step));
  return out;
}

}  // namespace expression
}  // namespace tessmar
