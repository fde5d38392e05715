// Explain trees: every expression value drawn for people as a tree, one node
// per line (`text::display::tree_text`). Nothing reads them back. The
// builders are recursive: for values whose terms are within the budget.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "expression/term.h"
#include "text/tree.h"

namespace tessmar {
struct Filter;
}  // namespace tessmar

namespace tessmar::expression {

/// One node of an explain tree: its label and its children in order.
using ExplainNode = text::display::Tree;

struct Projection;
class Selector;
struct Target;
class Plan;
class Expression;

// A term's tree is `Term::explain_tree`.

/// The "where" node whose one child is the predicate's tree.
ExplainNode explain_tree(const Filter& filter);
/// Appends one node per projection: a bare column under its own name with
/// nothing declared is the column's own node; any other is a node of its
/// published name (with " : " and the declared data type, then " not null"
/// or " null" when a nullability is declared too) over the term's tree.
void explain_projections(std::vector<ExplainNode>& nodes, std::span<const Projection> projections);
/// "select" over the projection nodes; "select * exclude" over the excluded
/// names; or the leaf "select *".
ExplainNode explain_tree(const Selector& selector);
/// The label of a target's location: a catalog path as written back, a URL
/// quoted with its credentials masked.
std::string explain_location(const Target& target);
/// A "with" node of one leaf per property ("key = value", the value of a
/// sensitive key masked), or nothing when the target has none.
std::optional<ExplainNode> explain_properties(const Target& target);
/// "plan" over its sections in the order they run: create, write, from,
/// where, select, order by, offset, limit; sections at their defaults left out.
ExplainNode explain_tree(const Plan& plan);
/// The selector tree, the "where" node, the plan tree, or "sequence" over
/// the trees of the steps.
ExplainNode explain_tree(const Expression& expression);

}  // namespace tessmar::expression
