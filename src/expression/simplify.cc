// Term simplification: a rewrite into a term with the same answer for every
// row under three-valued logic. It only restructures: arithmetic, calls,
// casts and comparisons of two constants are never evaluated. Unchanged
// subtrees come back as the same nodes, so their arrays stay shared.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "expression/plan.h"
#include "expression/term.h"
#include "scalar/scalar.h"

namespace tessmar {
// Named for this file: a unity batch joins it with the term module's other files.
namespace simplification {
namespace {

// The pointer leads into the term's own node, so it holds only while some term keeps that node
// alive.
const TypedLiteral* literal_of(const Term& term) {
  const auto* k = term.get<Term::Literal>();
  return k != nullptr ? &k->value : nullptr;
}

// True for a null written in the term itself. A column that may turn out null in some row does not
// count, since nothing about it is known here.
bool is_null_literal(const Term& term) {
  const TypedLiteral* literal = literal_of(term);
  return literal != nullptr && literal->value.is_null();
}

// Three outcomes: true, false, or nullopt when the term is no boolean constant. The null literal
// gives nullopt, which is why `a and null` keeps its null: unknown is neither the neutral nor the
// deciding value of a junction.
std::optional<bool> boolean_literal(const Term& term) {
  const TypedLiteral* literal = literal_of(term);
  if (literal == nullptr || literal->value.kind() != ScalarKind::Boolean) return std::nullopt;
  return literal->value.as_bool();
}

// The comparison that is true where `op` is false and false where it is true. With a null operand
// the six ordinary comparisons are unknown both before and after, so `not (a < 1)` may become `a
// >= 1` without a null check. The two distinct forms answer true or false even for nulls and
// simply trade places.
Comparison negated(Comparison op) {
  switch (op) {
    case Comparison::Eq: return Comparison::NotEq;
    case Comparison::NotEq: return Comparison::Eq;
    case Comparison::Lt: return Comparison::GtEq;
    case Comparison::LtEq: return Comparison::Gt;
    case Comparison::Gt: return Comparison::LtEq;
    case Comparison::GtEq: return Comparison::Lt;
    case Comparison::IsDistinctFrom: return Comparison::IsNotDistinctFrom;
    case Comparison::IsNotDistinctFrom: return Comparison::IsDistinctFrom;
  }
  return op;
}

// The comparison to use once the two sides have been swapped, which is not the same as the negated
// one: `1 < a` becomes `a > 1`, while `negated` would turn Lt into GtEq. Equality and the distinct
// forms are symmetric and pass through unchanged.
Comparison mirrored(Comparison op) {
  switch (op) {
    case Comparison::Lt: return Comparison::Gt;
    case Comparison::LtEq: return Comparison::GtEq;
    case Comparison::Gt: return Comparison::Lt;
    case Comparison::GtEq: return Comparison::LtEq;
    default: return op;
  }
}

// Whether an intersection of memberships may compare these candidates by
// structure. A column or a null among the candidates may make a membership
// unknown where the intersection would answer false (`i in (1, j) and
// i in (1, 2)` with j null and i = 2); mixed data types, floats (0.0 and
// -0.0) and nested values may hold candidates that differ in structure yet
// compare equal. Only non-null literals of one plain data type qualify.
bool intersectable(std::span<const Term> candidates) {
  // Borrowed from the first candidate; the later ones must match it.
  const DataType* dtype = nullptr;
  for (const Term& candidate : candidates) {
    const TypedLiteral* literal = literal_of(candidate);
    if (literal == nullptr || literal->value.is_null()) return false;
    switch (literal->value.value_rank()) {
      case 3: case 11: case 12: case 13: case 14: case 16:  // floats, nested, geometry, interval
        return false;
      default:
        break;
    }
    if (dtype == nullptr) {
      dtype = &literal->dtype;
    } else if (!(*dtype == literal->dtype)) {
      return false;
    }
  }
  // An empty list passes as well. Its intersection with another list is empty, and `junction` then
  // keeps both memberships.
  return true;
}

// The passes below recurse along the term, so this bound on depth also bounds their stack use. It
// must be checked before the first recursive call.
bool within_budget(const Term& term) {
  return term.depth() <= Term::kMaxDepth && term.node_count() <= Term::kMaxNodes;
}

// Declared ahead because the helpers below call it and it calls them in turn.
Term simplified(const Term& term);

// Both phases of `and` (conjunction) or `or` over operands already simplified.
Term junction(std::vector<Term> operands, bool conjunction) {
  // First phase: drop neutral constants, stop at a deciding one, and splice nested junctions of
  // the same kind into one list without duplicates.
  std::vector<Term> collected;
  for (Term& operand : operands) {
    if (std::optional<bool> value = boolean_literal(operand)) {
      // For `and`, true is skipped and false settles the whole term; for `or` it is the reverse. A
      // deciding constant wins even over unknown operands, since `null and false` is false.
      if (*value != conjunction) return Term::literal_bool(!conjunction);
      continue;
    }
    const auto* all = operand.get<Term::And>();
    const auto* any = operand.get<Term::Or>();
    const SharedArray<Term>* ands = all != nullptr ? &all->operands : nullptr;
    const SharedArray<Term>* ors = any != nullptr ? &any->operands : nullptr;
    const SharedArray<Term>* same = conjunction ? ands : ors;
    const SharedArray<Term>* dual = conjunction ? ors : ands;
    // An empty junction of the other kind is a deciding constant in disguise: or() is false, which
    // settles an `and`, and and() is true, which settles an `or`.
    if (dual != nullptr && dual->empty()) return Term::literal_bool(!conjunction);
    if (same != nullptr) {
      // One level of splicing is enough, because the operands are already simplified and a nested
      // junction of the same kind was flattened when it was built. An empty one adds nothing, as
      // it is the neutral value.
      for (const Term& inner : *same) Term::push_distinct(collected, inner);
      continue;
    }
    Term::push_distinct(collected, std::move(operand));
  }

  // The memberships met so far that test one and the same value, gathered into a single candidate
  // list during the second phase.
  struct Group {
    Term value;
    std::vector<Term> candidates;
    // Index in `out` of the group's first membership. The merged term goes there, so the other
    // operands keep their order.
    std::size_t position;
    // Stays false while one membership alone makes up the group, which lets that term keep its
    // original node.
    bool changed;
  };
  std::vector<Group> groups;
  std::vector<Term> out;
  out.reserve(collected.size());
  for (Term& term : collected) {
    // The view points into `term`, so `term` may be moved away only after the last use of the
    // view.
    std::optional<Term::Membership> membership = term.membership();
    // Only intersections need this test. A union is sound for whatever candidates there are,
    // because `in` is itself an `or` of equalities: `a in (1, null) or a = 2` is the same
    // disjunction as `a in (1, null, 2)`.
    if (membership && conjunction && !intersectable(membership->candidates)) membership.reset();
    if (!membership) {
      out.push_back(std::move(term));
      continue;
    }
    // Values are matched by structure, so `a = b or b = a` forms two groups, one for a and one for
    // b.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.value == *membership->value; });
    if (group == groups.end()) {
      groups.push_back({*membership->value,
                        std::vector<Term>(membership->candidates.begin(), membership->candidates.end()),
                        out.size(), false});
      out.push_back(term);  // the group's place, kept as is unless the group changes
      continue;
    }
    if (conjunction) {
      // Keeps the group's candidates that the new list also holds, in the group's order: (1, 2, 3)
      // with (2, 3, 4) leaves (2, 3).
      std::vector<Term> kept;
      for (const Term& candidate : group->candidates) {
        if (std::find(membership->candidates.begin(), membership->candidates.end(), candidate) !=
            membership->candidates.end()) {
          kept.push_back(candidate);
        }
      }
      // Nothing in common does not make the `and` false: for a null a, `a = 1 and a = 2` is
      // unknown. So this membership stays as an operand of its own, and the group keeps its old
      // candidates for later memberships to meet.
      if (kept.empty()) {
        out.push_back(std::move(term));
        continue;
      }
      group->candidates = std::move(kept);
    } else {
      // The union appends what is new and keeps the first order: (1, j) with (1, 2) gives (1, j,
      // 2).
      for (const Term& candidate : membership->candidates) Term::push_distinct(group->candidates, candidate);
    }
    group->changed = true;
  }
  // Rebuilding waits until the operands have all been seen, so a group that grew several times is
  // built once. In `b = 1 or a in (1, 2) or a = 2 or a = 3` the group for a sits at position 1 and
  // that slot receives `a in (1, 2, 3)`. `fold_in` turns a group left with one candidate back into
  // an equality.
  for (Group& group : groups) {
    if (group.changed) out[group.position] = Term::fold_in(std::move(group.value), std::move(group.candidates));
  }
  return conjunction ? Term::all(std::move(out)) : Term::any(std::move(out));
}

// The negation of an operand already simplified.
Term negation(Term operand) {
  if (std::optional<bool> value = boolean_literal(operand)) return Term::literal_bool(!*value);
  switch (operand.kind()) {
    case Term::Kind::Literal:
      // Not unknown is still unknown, so the null literal is its own negation.
      if (is_null_literal(operand)) return operand;
      break;
    case Term::Kind::And:
    case Term::Kind::Or: {
      const SharedArray<Term>& inner = operand.kind() == Term::Kind::And ? operand.get<Term::And>()->operands
                                                                         : operand.get<Term::Or>()->operands;
      std::vector<Term> negations;
      negations.reserve(inner.size());
      for (const Term& term : inner) negations.push_back(negation(term));
      // De Morgan: a negated `and` becomes an `or` of the negations and the reverse. Going through
      // `junction` lets the new operands merge: `not (a <> 1 and a <> 2)` yields a = 1 and a = 2
      // as operands of an `or`, hence `a in (1, 2)`.
      return junction(std::move(negations), operand.kind() == Term::Kind::Or);
    }
    case Term::Kind::Not:
      // Two negations cancel under three-valued logic too, because unknown maps to itself both
      // times.
      return operand.get<Term::Not>()->operand;
    case Term::Kind::Compare: {
      const auto& k = *operand.get<Term::Compare>();
      return Term::compare(k.left, negated(k.op), k.right);
    }
    case Term::Kind::IsNull:
      return Term::is_not_null(operand.get<Term::IsNull>()->operand);
    case Term::Kind::IsNotNull:
      return Term::is_null(operand.get<Term::IsNotNull>()->operand);
    default:
      break;
  }
  // What has no opposite form, such as a column, a `like` or a membership of several candidates,
  // stays under an explicit `not`.
  return Term::not_(std::move(operand));
}

// Does not report whether anything changed: its callers pass the result to `junction`, which
// builds its own operand list anyway.
std::vector<Term> simplified_each(std::span<const Term> terms) {
  std::vector<Term> out;
  out.reserve(terms.size());
  for (const Term& term : terms) out.push_back(simplified(term));
  return out;
}

// The simplified items, or the same array when every item came back as itself.
SharedArray<Term> simplified_array(const SharedArray<Term>& items, bool& changed) {
  std::vector<Term> out = simplified_each(items);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Compares node identity and not structure, so an equal but rebuilt item counts as a change.
    // The flag is set here but not cleared, which lets several children of one term share it.
    if (!out[i].same_node(items[i])) {
      changed = true;
      return SharedArray<Term>(std::move(out));
    }
  }
  return items;
}

SharedArray<TermPair> simplified_pairs(const SharedArray<TermPair>& pairs, bool& changed) {
  std::vector<TermPair> out;
  out.reserve(pairs.size());
  // Kept apart from `changed`, which an earlier sibling may have set already; unchanged pairs must
  // still give back the shared array.
  bool any = false;
  for (const TermPair& pair : pairs) {
    out.push_back({simplified(pair.first), simplified(pair.second)});
    any = any || !out.back().first.same_node(pair.first) || !out.back().second.same_node(pair.second);
  }
  if (!any) return pairs;
  changed = true;
  return SharedArray<TermPair>(std::move(out));
}

// Adds this child's outcome to the flag and leaves an earlier true in place, so a caller can run
// it over its children in turn and test the flag once.
Term simplified_child(const Term& child, bool& changed) {
  Term out = simplified(child);
  changed = changed || !out.same_node(child);
  return out;
}

// Works bottom-up: the children come first, then the rule for this kind sees them in their final
// form. Junctions, negations, comparisons and memberships go through the folding functions; the
// remaining compound kinds apart from filtered paths return `term` itself when no child changed,
// which is what keeps nodes shared.
Term simplified(const Term& term) {
  bool changed = false;
  switch (term.kind()) {
    case Term::Kind::Literal:
    case Term::Kind::Parameter:
      return term;
    case Term::Kind::Path: {
      const SharedArray<FieldSegment>& segments = term.get<Term::Path>()->segments;
      const bool filtered = std::any_of(segments.begin(), segments.end(), [](const FieldSegment& s) {
        return s.kind == FieldSegment::Kind::Where && s.predicate.has_value();
      });
      // A path without a predicate is returned as the same node. One with a predicate is rebuilt
      // from its segments, and those that are not filters are copied over as they are.
      if (!filtered) return term;
      std::vector<FieldSegment> out;
      out.reserve(segments.size());
      for (const FieldSegment& segment : segments) {
        if (segment.kind == FieldSegment::Kind::Where && segment.predicate) {
          out.push_back(FieldSegment::where(simplified(*segment.predicate)));
        } else {
          out.push_back(segment);
        }
      }
      return Term::make(Term::Path{SharedArray<FieldSegment>(std::move(out))});
    }
    case Term::Kind::And:
      return junction(simplified_each(term.get<Term::And>()->operands), true);
    case Term::Kind::Or:
      return junction(simplified_each(term.get<Term::Or>()->operands), false);
    case Term::Kind::Not:
      return negation(simplified(term.get<Term::Not>()->operand));
    case Term::Kind::Compare: {
      const auto& k = *term.get<Term::Compare>();
      // Both sides are simplified before the fold, so a side that becomes a literal only now is
      // still moved to the right or folded as null.
      return Term::fold_compare(simplified(k.left), k.op, simplified(k.right));
    }
    case Term::Kind::In: {
      const auto& k = *term.get<Term::In>();
      std::vector<Term> kept;
      kept.reserve(k.candidates.size());
      // Duplicates are looked for after simplification, since candidates may become equal only
      // then: `1 < b` and `b > 1` both end up as `b > 1`. If one candidate remains, `fold_in`
      // makes the membership an equality.
      for (const Term& candidate : k.candidates) Term::push_distinct(kept, simplified(candidate));
      return Term::fold_in(simplified(k.value), std::move(kept));
    }
    case Term::Kind::Between: {
      const auto& k = *term.get<Term::Between>();
      Term value = simplified_child(k.value, changed);
      Term low = simplified_child(k.low, changed);
      Term high = simplified_child(k.high, changed);
      if (!changed) return term;
      return Term::between(std::move(value), std::move(low), std::move(high));
    }
    case Term::Kind::IsNull: {
      Term operand = simplified_child(term.get<Term::IsNull>()->operand, changed);
      return changed ? Term::is_null(std::move(operand)) : term;
    }
    case Term::Kind::IsNotNull: {
      Term operand = simplified_child(term.get<Term::IsNotNull>()->operand, changed);
      return changed ? Term::is_not_null(std::move(operand)) : term;
    }
    case Term::Kind::Like: {
      const auto& k = *term.get<Term::Like>();
      Term value = simplified_child(k.value, changed);
      Term pattern = simplified_child(k.pattern, changed);
      if (!changed) return term;
      // The escape and the case flag are part of what the pattern means and must be carried over
      // on a rebuild.
      return Term::make(Term::Like{std::move(value), std::move(pattern), k.escape, k.case_insensitive});
    }
    case Term::Kind::Glob: {
      const auto& k = *term.get<Term::Glob>();
      Term value = simplified_child(k.value, changed);
      Term pattern = simplified_child(k.pattern, changed);
      return changed ? Term::glob(std::move(value), std::move(pattern)) : term;
    }
    case Term::Kind::Arithmetic: {
      const auto& k = *term.get<Term::Arithmetic>();
      Term left = simplified_child(k.left, changed);
      Term right = simplified_child(k.right, changed);
      return changed ? Term::arithmetic(std::move(left), k.op, std::move(right)) : term;
    }
    case Term::Kind::Negate: {
      // Built directly: `Term::negate` would fold a literal operand.
      Term operand = simplified_child(term.get<Term::Negate>()->operand, changed);
      return changed ? Term::make(Term::Negate{std::move(operand)}) : term;
    }
    case Term::Kind::Function: {
      const auto& k = *term.get<Term::Function>();
      SharedArray<Term> arguments = simplified_array(k.arguments, changed);
      return changed ? Term::make(Term::Function{k.function, std::move(arguments)}) : term;
    }
    case Term::Kind::Cast: {
      const auto& k = *term.get<Term::Cast>();
      Term value = simplified_child(k.value, changed);
      return changed ? Term::make(Term::Cast{std::move(value), k.target, k.mode}) : term;
    }
    case Term::Kind::Case: {
      const auto& k = *term.get<Term::Case>();
      SharedArray<TermPair> branches = simplified_pairs(k.branches, changed);
      std::optional<Term> otherwise;
      // A missing else stays missing; no explicit null is put in its place.
      if (k.otherwise) otherwise = simplified_child(*k.otherwise, changed);
      return changed ? Term::make(Term::Case{std::move(branches), std::move(otherwise)}) : term;
    }
    case Term::Kind::Struct: {
      const auto& k = *term.get<Term::Struct>();
      std::vector<TermField> fields;
      fields.reserve(k.fields.size());
      // The list is filled before it is known whether a field changed, and is dropped when none
      // did.
      for (const TermField& field : k.fields) fields.push_back({field.name, simplified_child(field.value, changed)});
      return changed ? Term::make(Term::Struct{SharedArray<TermField>(std::move(fields))}) : term;
    }
    case Term::Kind::Serie: {
      SharedArray<Term> items = simplified_array(term.get<Term::Serie>()->items, changed);
      return changed ? Term::make(Term::Serie{std::move(items)}) : term;
    }
    case Term::Kind::Map: {
      SharedArray<TermPair> entries = simplified_pairs(term.get<Term::Map>()->entries, changed);
      return changed ? Term::make(Term::Map{std::move(entries)}) : term;
    }
  }
  return term;
}

bool all_within_budget(std::span<const Term> terms) {
  return std::all_of(terms.begin(), terms.end(), [](const Term& t) { return within_budget(t); });
}

}  // namespace
}  // namespace simplification

// A term over the budget is returned as the same node, without a partial rewrite.
Term Term::simplify() const {
  if (!simplification::within_budget(*this)) return *this;
  return simplification::simplified(*this);
}

// The budget is checked operand by operand, not on their sum. A single operand over it means that
// none is simplified and they are joined as given.
Term Term::simplify_and(std::span<const Term> operands) {
  if (!simplification::all_within_budget(operands)) {
    return Term::all(std::vector<Term>(operands.begin(), operands.end()));
  }
  return simplification::junction(simplification::simplified_each(operands), true);
}

Term Term::simplify_or(std::span<const Term> operands) {
  if (!simplification::all_within_budget(operands)) {
    return Term::any(std::vector<Term>(operands.begin(), operands.end()));
  }
  return simplification::junction(simplification::simplified_each(operands), false);
}

Term Term::fold_compare(Term left, Comparison op, Term right) {
  // Puts a lone constant on the right, so `1 = a` and `a = 1` become one form that `push_distinct`
  // and `membership` treat alike. Two constants keep their places, as in `1 < 2`.
  if (left.kind() == Kind::Literal && right.kind() != Kind::Literal) {
    std::swap(left, right);
    op = simplification::mirrored(op);
  }
  // The operand facing a null literal, if there is one. After the swap above, a null can still be
  // on the left only when both sides are literals, as in `null = 1`.
  const Term* other = simplification::is_null_literal(right)  ? &left
                      : simplification::is_null_literal(left) ? &right
                                                              : nullptr;
  if (other != nullptr) {
    // The distinct forms treat null as an ordinary value, so they become null tests on the other
    // side and not unknown.
    if (op == Comparison::IsDistinctFrom) return Term::is_not_null(*other);
    if (op == Comparison::IsNotDistinctFrom) return Term::is_null(*other);
    return Term::literal_inferred(Scalar());  // a comparison with null is unknown
  }
  return Term::compare(std::move(left), op, std::move(right));
}

// One candidate becomes an equality, so `a in (1)` and `a = 1` share a form and `a in (null)`
// folds to null. An empty list stays a membership.
Term Term::fold_in(Term value, std::vector<Term> candidates) {
  if (candidates.size() == 1) return fold_compare(std::move(value), Comparison::Eq, std::move(candidates.front()));
  return Term::in_list(std::move(value), std::move(candidates));
}

// Equality is structural and the first occurrence keeps its place. The search is linear, so
// filling a list this way takes quadratic time in its length.
void Term::push_distinct(std::vector<Term>& terms, Term term) {
  if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
}

// Shows `value = x` as a membership with one candidate, so that `junction` can merge equalities
// and `in` lists alike. The result borrows from this term's node and must not outlive it. The left
// side is taken as the value, so `1 = a` is best normalised by `fold_compare` first.
std::optional<Term::Membership> Term::membership() const {
  if (const auto* k = get<Compare>(); k != nullptr && k->op == Comparison::Eq) {
    return Membership{&k->left, std::span<const Term>(&k->right, 1)};
  }
  if (const auto* k = get<In>()) return Membership{&k->value, k->candidates.items()};
  return std::nullopt;
}

namespace expression {

Expression Expression::simplify() const {
  switch (kind()) {
    case Kind::Select:
      return select(selector()->simplify());
    case Kind::Where:
      return where(Filter{filter()->predicate.simplify()});
    case Kind::Plan:
      return plan(plan()->simplify());
    case Kind::Sequence:
      break;
  }
  std::vector<Expression> simplified;
  simplified.reserve(steps().size());
  // Steps are simplified one by one in their order; no rule reaches across two steps.
  for (const Expression& step : steps()) simplified.push_back(step.simplify());
  return sequence(std::move(simplified));
}

}  // namespace expression
}  // namespace tessmar
