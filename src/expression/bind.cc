// Binding a term against a struct root: the steps of `Term::bind`, parameter
// substitution, the walks over bound trees and the way back from a bound
// tree to a term. The resolution pass itself is expression/resolve.cc.

#include <algorithm>
#include <utility>
#include <vector>

#include "ascii/ascii_case.h"
#include "cast/plan_cache.h"
#include "default/canonicalize.h"
#include "expression/bind_internal.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "expression/typing.h"
#include "media/inference.h"
#include "value/canonical.h"

namespace tessmar {
namespace expression::bind {

// Turns a term tree into a bound tree and back, and answers questions about the result. Term::bind
// checks the schema and the budget, substitutes parameters, simplifies, resolves, and then derives
// the stored term from the resolved nodes. The two rebuilding passes share one scheme: a function
// lists a node's children in a fixed order, an explicit stack finishes those children first, and a
// second function reads them back by position. The listing and rebuilding functions must therefore
// agree on order, term_children with rebuilt and bound_children with term_of. The queries on Bound
// walk the resolved tree with a stack of their own to find which columns it reads.
std::vector<Term> term_children(const Term& term) {
  std::vector<Term> out;
  switch (term.kind()) {
    case Term::Kind::Literal:
    case Term::Kind::Parameter:
      break;
    case Term::Kind::Path:
      for (const FieldSegment& step : term.get<Term::Path>()->segments) {
        // Other segments hold no term to substitute, so they add nothing here. The rebuild applies
        // the same two-part test to know which segments take a child back.
        if (step.kind == FieldSegment::Kind::Where && step.predicate) out.push_back(*step.predicate);
      }
      break;
    case Term::Kind::And:
      out.assign(term.get<Term::And>()->operands.begin(), term.get<Term::And>()->operands.end());
      break;
    case Term::Kind::Or:
      out.assign(term.get<Term::Or>()->operands.begin(), term.get<Term::Or>()->operands.end());
      break;
    case Term::Kind::Not: out.push_back(term.get<Term::Not>()->operand); break;
    case Term::Kind::Compare:
      out = {term.get<Term::Compare>()->left, term.get<Term::Compare>()->right};
      break;
    case Term::Kind::In: {
      const auto* in = term.get<Term::In>();
      // The tested value comes first and the candidates follow, so the rebuild can take the first
      // entry and treat the remainder as the list.
      out.push_back(in->value);
      out.insert(out.end(), in->candidates.begin(), in->candidates.end());
      break;
    }
    case Term::Kind::Between: {
      const auto* b = term.get<Term::Between>();
      out = {b->value, b->low, b->high};
      break;
    }
    case Term::Kind::IsNull: out.push_back(term.get<Term::IsNull>()->operand); break;
    case Term::Kind::IsNotNull: out.push_back(term.get<Term::IsNotNull>()->operand); break;
    case Term::Kind::Like: out = {term.get<Term::Like>()->value, term.get<Term::Like>()->pattern}; break;
    case Term::Kind::Glob: out = {term.get<Term::Glob>()->value, term.get<Term::Glob>()->pattern}; break;
    case Term::Kind::Arithmetic:
      out = {term.get<Term::Arithmetic>()->left, term.get<Term::Arithmetic>()->right};
      break;
    case Term::Kind::Negate: out.push_back(term.get<Term::Negate>()->operand); break;
    case Term::Kind::Function:
      out.assign(term.get<Term::Function>()->arguments.begin(), term.get<Term::Function>()->arguments.end());
      break;
    case Term::Kind::Cast: out.push_back(term.get<Term::Cast>()->value); break;
    case Term::Kind::Case: {
      const auto* c = term.get<Term::Case>();
      // Branches are flattened to condition, result, condition, result, with the else term last.
      // Two branches and an else give five entries, and the else sits at index 4.
      for (const TermPair& branch : c->branches) {
        out.push_back(branch.first);
        out.push_back(branch.second);
      }
      if (c->otherwise) out.push_back(*c->otherwise);
      break;
    }
    case Term::Kind::Struct:
      for (const TermField& member : term.get<Term::Struct>()->fields) out.push_back(member.value);
      break;
    case Term::Kind::Serie:
      out.assign(term.get<Term::Serie>()->items.begin(), term.get<Term::Serie>()->items.end());
      break;
    case Term::Kind::Map:
      for (const TermPair& entry : term.get<Term::Map>()->entries) {
        out.push_back(entry.first);
        out.push_back(entry.second);
      }
      break;
  }
  return out;
}

}  // namespace expression::bind

namespace bind_file {
namespace {

using expression::bind::term_children;

// Regroups a flat list into pairs: with count 2, items 0 and 1 form the first pair, 2 and 3 the
// second. The list must hold at least twice count entries. Entries past that are left untouched,
// which lets a trailing else term stay in the same list. The paired items are moved from.
std::vector<TermPair> pairs_of(std::span<Term> items, std::size_t count) {
  std::vector<TermPair> pairs;
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) pairs.push_back(TermPair{std::move(items[2 * i]), std::move(items[2 * i + 1])});
  return pairs;
}

// The node `term` rebuilt with the same kind, operator, flags and names over
// new children (in the order `term_children` lists them).
Term rebuilt(const Term& term, std::vector<Term> kids) {
  switch (term.kind()) {
    case Term::Kind::Literal:
    case Term::Kind::Parameter:
      return term;
    case Term::Kind::Path: {
      const auto& segments = term.get<Term::Path>()->segments;
      std::vector<FieldSegment> steps;
      steps.reserve(segments.size());
      // Counts the children used so far, not the segments: a path of three segments with one
      // predicate in the middle reads only kids[0].
      std::size_t next = 0;
      for (const FieldSegment& step : segments) {
        if (step.kind == FieldSegment::Kind::Where && step.predicate) {
          steps.push_back(FieldSegment::where(std::move(kids[next++])));
        } else {
          steps.push_back(step);
        }
      }
      return Term::make(Term::Path{SharedArray<FieldSegment>(std::move(steps))});
    }
    case Term::Kind::And: return Term::make(Term::And{SharedArray<Term>(std::move(kids))});
    case Term::Kind::Or: return Term::make(Term::Or{SharedArray<Term>(std::move(kids))});
    case Term::Kind::Not: return Term::make(Term::Not{std::move(kids[0])});
    case Term::Kind::Compare:
      return Term::make(Term::Compare{std::move(kids[0]), std::move(kids[1]), term.get<Term::Compare>()->op});
    case Term::Kind::In: {
      Term value = std::move(kids[0]);
      // Dropping the moved-from first entry leaves exactly the candidates, still in their original
      // order.
      kids.erase(kids.begin());
      return Term::make(Term::In{std::move(value), SharedArray<Term>(std::move(kids))});
    }
    case Term::Kind::Between:
      return Term::make(Term::Between{std::move(kids[0]), std::move(kids[1]), std::move(kids[2])});
    case Term::Kind::IsNull: return Term::make(Term::IsNull{std::move(kids[0])});
    case Term::Kind::IsNotNull: return Term::make(Term::IsNotNull{std::move(kids[0])});
    case Term::Kind::Like: {
      const auto* like = term.get<Term::Like>();
      return Term::make(Term::Like{std::move(kids[0]), std::move(kids[1]), like->escape, like->case_insensitive});
    }
    case Term::Kind::Glob: return Term::make(Term::Glob{std::move(kids[0]), std::move(kids[1])});
    case Term::Kind::Arithmetic:
      return Term::make(Term::Arithmetic{std::move(kids[0]), std::move(kids[1]), term.get<Term::Arithmetic>()->op});
    case Term::Kind::Negate: return Term::make(Term::Negate{std::move(kids[0])});
    case Term::Kind::Function:
      return Term::make(Term::Function{term.get<Term::Function>()->function, SharedArray<Term>(std::move(kids))});
    case Term::Kind::Cast: {
      const auto* cast = term.get<Term::Cast>();
      return Term::make(Term::Cast{std::move(kids[0]), cast->target, cast->mode});
    }
    case Term::Kind::Case: {
      const auto* c = term.get<Term::Case>();
      std::optional<Term> otherwise;
      // The else term is the last child, so it is taken from the back. The pairs below cover only
      // the first two entries per branch and do not reach it.
      if (c->otherwise) otherwise = std::move(kids.back());
      return Term::make(
          Term::Case{SharedArray<TermPair>(pairs_of(kids, c->branches.size())), std::move(otherwise)});
    }
    case Term::Kind::Struct: {
      const auto& fields = term.get<Term::Struct>()->fields;
      std::vector<TermField> members;
      members.reserve(fields.size());
      // Names come from the old node and values from the new children, matched by position.
      for (std::size_t i = 0; i < fields.size(); ++i) members.push_back(TermField{fields[i].name, std::move(kids[i])});
      return Term::make(Term::Struct{SharedArray<TermField>(std::move(members))});
    }
    case Term::Kind::Serie: return Term::make(Term::Serie{SharedArray<Term>(std::move(kids))});
    case Term::Kind::Map:
      return Term::make(Term::Map{SharedArray<TermPair>(pairs_of(kids, term.get<Term::Map>()->entries.size()))});
  }
  return term;
}

// Looks at the segment kind alone. A path for which this is false contains no nested term, so
// substitution can hand it back as it is.
bool has_where_step(const Term::Path& path) {
  return std::any_of(path.segments.begin(), path.segments.end(),
                     [](const FieldSegment& s) { return s.kind == FieldSegment::Kind::Where; });
}

// The literal a supplied value becomes: typed by inference, or the literal
// null when no type can be inferred.
Term supplied_literal(const Scalar& value) {
  Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(value);
  if (!typed.ok()) return Term::literal(TypedLiteral{Scalar(), DataType()});
  return Term::literal(TypedLiteral{std::move(typed->second), std::move(typed->first)});
}

// The literal of a value of a node's data type, as the rebuilt term writes it.
// A literal of a dictionary or run-end encoded type is written as a literal
// of its value type: the grammar spells no encoded constant, and the value
// converts back to the encoded type exactly when the term binds again.
//
// Some typed constants have no literal spelling (a null of a nested type, a
// url): their text would not read back. Such a constant is written as a cast
// of the constant inference gives its value, which reads back to the same type.
Term literal_of(const DataType& node_type, const Scalar& value) {
  const DataType& dtype = expression::typing::value_type(node_type);
  Result<Scalar> canonical = defaults::canonicalize_value(dtype, value);
  // If the value does not canonicalize to the node's type, the type is given up and the literal
  // takes whatever type inference finds.
  if (!canonical.ok()) return supplied_literal(value);
  Term literal = Term::literal(TypedLiteral{std::move(canonical).value(), dtype});
  // The round trip through text is the test: the literal is kept only if its displayed form parses
  // and compares equal to it. A parse failure or a different literal falls through to the cast.
  if (Result<Term> back = Term::parse(literal.display()); back.ok() && *back == literal) return literal;
  return Term::make(Term::Cast{supplied_literal(value), dtype, CastMode::Strict});
}

// The children of a bound node `to_term` rebuilds first: its operands, then
// a path's where predicates in step order.
std::vector<const BoundNode*> bound_children(const BoundNode& node) {
  std::vector<const BoundNode*> out;
  out.reserve(node.operands.size());
  for (const BoundNode& operand : node.operands) out.push_back(&operand);
  // Predicates go after the operands, so for a path the base keeps index 0 and the first predicate
  // lands at index 1.
  for (const BoundStep& step : node.steps) {
    // The pointer refers into the node itself, so the bound tree must stay alive and unmoved while
    // the list is in use.
    if (step.predicate) out.push_back(&*step.predicate);
  }
  return out;
}

// Builds one term from a bound node and its finished children, which are consumed. The children
// must be in the order bound_children gives; most cases index them without checking the size.
Term term_of(const BoundNode& node, std::vector<Term> kids) {
  using K = BoundNode::Kind;
  switch (node.kind) {
    case K::Literal: return literal_of(node.field.dtype(), node.value);
    case K::Column: return Term::column(node.field.name());
    case K::Path: {
      Term term = std::move(kids[0]);
      // Index 0 was the base, already moved out above, so predicates are read from index 1 on.
      // Steps without a predicate do not advance the counter.
      std::size_t next = 1;
      for (const BoundStep& step : node.steps) {
        FieldSegment segment = step.predicate ? FieldSegment::where(std::move(kids[next++])) : step.step;
        // The base is a column path, onto which every step kind appends.
        if (Result<Term> longer = Term::path(term, std::move(segment)); longer.ok()) term = std::move(longer).value();
      }
      return term;
    }
    case K::And: return Term::make(Term::And{SharedArray<Term>(std::move(kids))});
    case K::Or: return Term::make(Term::Or{SharedArray<Term>(std::move(kids))});
    case K::Not: return Term::make(Term::Not{std::move(kids[0])});
    case K::Compare: return Term::make(Term::Compare{std::move(kids[0]), std::move(kids[1]), node.comparison()});
    case K::In: {
      Term value = std::move(kids[0]);
      kids.erase(kids.begin());
      return Term::make(Term::In{std::move(value), SharedArray<Term>(std::move(kids))});
    }
    case K::Between: return Term::make(Term::Between{std::move(kids[0]), std::move(kids[1]), std::move(kids[2])});
    case K::IsNull: return Term::make(Term::IsNull{std::move(kids[0])});
    case K::IsNotNull: return Term::make(Term::IsNotNull{std::move(kids[0])});
    // A bound pattern is a plain string on the node, not an operand, so only the tested value
    // comes from the children. The pattern is turned back into a literal here.
    case K::Like:
      return Term::make(Term::Like{std::move(kids[0]), supplied_literal(Scalar::utf8(node.pattern)), node.escape,
                                   node.case_insensitive()});
    case K::Glob: return Term::make(Term::Glob{std::move(kids[0]), supplied_literal(Scalar::utf8(node.pattern))});
    case K::Arithmetic:
      return Term::make(Term::Arithmetic{std::move(kids[0]), std::move(kids[1]), node.arithmetic_op()});
    case K::Negate: return Term::make(Term::Negate{std::move(kids[0])});
    case K::Function:
      return Term::make(Term::Function{node.function.value_or(FunctionRef::of(GrammarFunction::Coalesce)),
                                       SharedArray<Term>(std::move(kids))});
    case K::Cast:
      return Term::make(
          Term::Cast{std::move(kids[0]), node.field.dtype(), node.is_try() ? CastMode::Safe : CastMode::Strict});
    case K::Case: {
      std::optional<Term> otherwise;
      // As in the unbound form, the else term is last, behind the condition and result pairs.
      if (node.has_else) otherwise = std::move(kids.back());
      return Term::make(Term::Case{SharedArray<TermPair>(pairs_of(kids, node.pair_count())), std::move(otherwise)});
    }
    case K::Struct: {
      const DataType& dtype = node.field.dtype();
      const std::size_t names = dtype.tag() == DataTypeTag::Struct ? dtype.child_count() : 0;
      // The smaller of the two counts bounds the loop, so neither the type's children nor the
      // finished terms are indexed past their end. A node whose type is not a struct has no names
      // to offer and yields a struct term without members.
      const std::size_t count = std::min(names, kids.size());
      std::vector<TermField> members;
      members.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        members.push_back(TermField{dtype.child_at(i).small_name(), std::move(kids[i])});
      }
      return Term::make(Term::Struct{SharedArray<TermField>(std::move(members))});
    }
    case K::Serie: return Term::make(Term::Serie{SharedArray<Term>(std::move(kids))});
    case K::Map: return Term::make(Term::Map{SharedArray<TermPair>(pairs_of(kids, node.pair_count()))});
  }
  // Reached only if the kind matches no case above; the result is then the null literal.
  return Term::literal(TypedLiteral{Scalar(), DataType()});
}

// Callers test this before they read the schema's children as columns.
bool is_struct_root(const Field& field) { return field.dtype().tag() == DataTypeTag::Struct; }

}  // namespace
}  // namespace bind_file

// Substitution rebuilds bottom-up over an explicit stack: a frame collects
// its substituted children, then rebuilds its node when the last one is done.
Result<Term> Term::substitute_parameters(std::span<const ParameterValue> supplied) const {
  using namespace bind_file;
  // The pending list is stored in reverse and consumed from the back, while done grows in source
  // order. For a between term, pending holds high, low, value and done ends as value, low, high.
  struct Frame {
    Term node;
    std::vector<Term> pending;
    std::vector<Term> done;
  };
  // Settles a term that needs no descent: a parameter, a literal, or a path without where steps.
  // An empty optional means the term has children to visit, while a result holding an error means
  // substitution must stop.
  auto leaf = [&](const Term& term) -> std::optional<Result<Term>> {
    if (const auto* p = term.get<Term::Parameter>()) {
      for (const ParameterValue& pair : supplied) {
        // Names match without regard to ASCII case, so a value supplied as "ID" fills the
        // parameter :id. If several supplied names match, the first one wins. Supplied values that
        // match no parameter are ignored.
        if (ascii::equal_ignore_case(pair.first, p->name.view())) return Result<Term>(supplied_literal(pair.second));
      }
      // A parameter without a value is an error, not a null.
      return Result<Term>(
          Error(err::InvalidRecord{"$", "expected a value for parameter :" + std::string(p->name.view())}));
    }
    if (term.kind() == Kind::Literal) return Result<Term>(term);
    if (const auto* path = term.get<Term::Path>(); path != nullptr && !has_where_step(*path)) {
      return Result<Term>(term);
    }
    return std::nullopt;
  };

  // A root that is itself a leaf returns here, so the loop below starts from a node that is to be
  // rebuilt.
  if (std::optional<Result<Term>> whole = leaf(*this)) return std::move(*whole);
  std::vector<Frame> stack;
  auto push = [&](const Term& term) {
    std::vector<Term> kids = term_children(term);
    // Reversal lets pop_back deliver the first child first, which keeps the finished list in the
    // order the rebuild expects.
    std::reverse(kids.begin(), kids.end());
    stack.push_back(Frame{term, std::move(kids), {}});
  };
  push(*this);
  while (true) {
    Frame& top = stack.back();
    if (top.pending.empty()) {
      // The rebuild must come before the pop, since the pop destroys the frame that top refers to.
      Term done = rebuilt(top.node, std::move(top.done));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().done.push_back(std::move(done));
      continue;
    }
    Term next = std::move(top.pending.back());
    top.pending.pop_back();
    if (std::optional<Result<Term>> simple = leaf(next)) {
      // The first failure ends the whole substitution, and the partly built frames are dropped
      // with the stack.
      if (!simple->ok()) return simple->error();
      top.done.push_back(std::move(*simple).value());
    } else {
      // Pushing may reallocate the stack and leave top dangling, so top is not touched after this
      // and the next turn fetches it again.
      push(next);
    }
  }
}

Result<Bound> Term::bind(const Field& schema, std::span<const ParameterValue> parameters) const {
  // The root check comes first because resolution and the later column queries treat the schema's
  // children as the columns.
  TM_TRY(value::canonical::require_struct_root(schema));
  TM_TRY(check_budget());
  Term substituted = *this;
  // Substitution also runs when the term has parameters but no values were supplied, so that a
  // missing value is reported as an error here. It is skipped only when both sides are empty.
  if (!parameters.empty() || !this->parameters().empty()) {
    TM_ASSIGN_OR_RETURN(substituted, substitute_parameters(parameters));
  }
  // Simplifying after substitution lets the supplied literals take part in it like constants
  // written in the term.
  const Term simplified = substituted.simplify();
  TM_ASSIGN_OR_RETURN(BoundNode root, BoundNode::resolve(simplified, schema, std::nullopt));
  // The stored term is derived from the resolved tree, not copied from the input, so it reflects
  // substitution, simplification and resolution. It has to be built before root is moved into the
  // result.
  Term term = root.to_term();
  return Bound(schema, std::move(root), std::move(term));
}

BoundNode BoundNode::literal(Field field, Scalar value) {
  BoundNode node;
  node.field = std::move(field);
  node.kind = Kind::Literal;
  node.value = std::move(value);
  return node;
}

// The index is the column's position among the root struct's children, which is how Bound::columns
// and partition_split look it up.
BoundNode BoundNode::column(Field field, std::uint64_t index) {
  BoundNode node;
  node.field = std::move(field);
  node.kind = Kind::Column;
  node.index = index;
  node.cost = 1024;
  return node;
}

BoundNode BoundNode::cast(Field field, BoundNode operand, bool try_cast) {
  BoundNode node;
  node.field = std::move(field);
  node.kind = Kind::Cast;
  node.flag = try_cast ? 1 : 0;
  // The cost is read before the operand is moved into the list. A cast directly over a column
  // costs 1024 + 1 = 1025.
  node.cost = operand.cost + 1;
  node.operands.push_back(std::move(operand));
  // Each cast node built here gets a plan slot of its own.
  node.cast_slot = std::make_shared<cast::CastPlanSlot>();
  return node;
}

// Rebuilt bottom-up over an explicit stack, as substitution is.
Term BoundNode::to_term() const {
  using namespace bind_file;
  // Frames point at the bound nodes instead of copying them, so the tree must not change during
  // the walk.
  struct Frame {
    const BoundNode* node;
    std::vector<const BoundNode*> pending;
    std::vector<Term> done;
  };
  std::vector<Frame> stack;
  auto push = [&](const BoundNode& node) {
    std::vector<const BoundNode*> kids = bound_children(node);
    std::reverse(kids.begin(), kids.end());
    stack.push_back(Frame{&node, std::move(kids), {}});
  };
  push(*this);
  while (true) {
    Frame& top = stack.back();
    if (top.pending.empty()) {
      // Leaves have no shortcut here: a literal or column gets a frame with nothing pending and is
      // turned into a term on the next turn.
      Term done = term_of(*top.node, std::move(top.done));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().done.push_back(std::move(done));
      continue;
    }
    const BoundNode* next = top.pending.back();
    top.pending.pop_back();
    // The push may move the frames, so top is not used beyond this point. The node that next
    // points at lies in the tree, not in the stack, and stays valid.
    push(*next);
  }
}

// A where step is written back from its bound predicate; any other step is returned as stored.
FieldSegment BoundStep::to_step() const {
  if (predicate) return FieldSegment::where(predicate->to_term());
  return step;
}

// Stops at the first column found, so a tree built from literals alone gives false. For a path
// only the base is followed, and columns inside its where predicates do not count.
bool Term::reads_rows(const BoundNode& node) {
  std::vector<const BoundNode*> stack{&node};
  while (!stack.empty()) {
    const BoundNode* at = stack.back();
    stack.pop_back();
    switch (at->kind) {
      case BoundNode::Kind::Column: return true;
      case BoundNode::Kind::Literal: break;
      case BoundNode::Kind::Path: stack.push_back(&at->base()); break;
      default:
        for (const BoundNode& operand : at->operands) stack.push_back(&operand);
        break;
    }
  }
  return false;
}

// Gives the column indices in ascending order without repeats: columns met as 3, 1, 3 come back as
// 1, 3. Literals contribute nothing, since they have no operands to push.
std::vector<std::uint64_t> Bound::column_indices(const BoundNode& node) {
  std::vector<std::uint64_t> out;
  std::vector<const BoundNode*> stack{&node};
  while (!stack.empty()) {
    const BoundNode* at = stack.back();
    stack.pop_back();
    if (at->kind == BoundNode::Kind::Column) {
      out.push_back(at->index);
    } else if (at->kind == BoundNode::Kind::Path) {
      // Only the base is followed, so an index used inside a where predicate is not reported.
      stack.push_back(&at->base());
    } else {
      for (const BoundNode& operand : at->operands) stack.push_back(&operand);
    }
  }
  std::sort(out.begin(), out.end());
  // Removing repeats this way relies on the sort above, because unique drops only neighbouring
  // equals.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The null type is accepted beside boolean, so a term that resolves to a bare null still counts as
// a predicate.
bool Bound::is_predicate() const {
  const DataTypeTag tag = root_.field.dtype().tag();
  return tag == DataTypeTag::Null || tag == DataTypeTag::Boolean;
}

bool Bound::reads_rows() const { return Term::reads_rows(root_); }

std::vector<std::string> Bound::columns() const {
  using namespace bind_file;
  std::vector<std::string> names;
  if (!is_struct_root(schema_)) return names;
  for (std::uint64_t index : column_indices()) {
    // An index beyond the schema's children is skipped instead of being looked up.
    if (index < schema_.dtype().child_count()) names.emplace_back(schema_.dtype().child_at(index).name());
  }
  return names;
}

// Divides the top-level conjuncts into those that read partition columns only and the remaining
// ones, each group joined into one term. With p a partition column and x an ordinary one, "p = 1
// and x > 2 and p = x" gives "p = 1" first, and "x > 2 and p = x" second, since the last conjunct
// also reads x.
std::pair<Term, Term> Bound::partition_split() const {
  std::vector<Term> partition;
  std::vector<Term> rest;
  const bool struct_root = bind_file::is_struct_root(schema_);
  // A width of 0 for a root that is not a struct makes any column index out of range, so conjuncts
  // that read a column go to the rest.
  const std::size_t width = struct_root ? schema_.dtype().child_count() : 0;
  const auto on_partition = [&](const BoundNode& conjunct) {
    // One column that is out of range or not a partition column is enough to refuse the conjunct.
    // A conjunct without columns never enters the loop and so lands on the partition side.
    for (std::uint64_t index : column_indices(conjunct)) {
      if (index >= width || !schema_.dtype().child_at(index).is_partition()) return false;
    }
    return true;
  };
  const auto place = [&](const BoundNode& conjunct) {
    (on_partition(conjunct) ? partition : rest).push_back(conjunct.to_term());
  };
  // Only the root conjunction is opened. Any other root, such as an or, is placed whole, and so is
  // a conjunct that has a conjunction nested inside it.
  if (root_.kind == BoundNode::Kind::And) {
    for (const BoundNode& conjunct : root_.operands) place(conjunct);
  } else {
    place(root_);
  }
  return {Term::all(std::move(partition)), Term::all(std::move(rest))};
}

}  // namespace tessmar
