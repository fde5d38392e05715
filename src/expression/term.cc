/*
 * Builds, compares, inspects and destroys expression trees made of reference-counted nodes. The
 * builders simplify as they go: nested junctions are flattened, steps on a path extend it, and
 * negation is folded into numeric literals where possible. Comparison, measuring and teardown keep
 * their pending nodes on a heap stack, so deep trees do not use a call frame per level there.
 * Nodes and arrays can be shared between trees, so a longer path or list is built as a new one.
 * Three kind-by-kind dispatchers, for visiting, detaching and comparing, must agree on where child
 * terms sit.
 */
#include "expression/term.h"

#include <algorithm>

#include "default/canonicalize.h"
#include "media/inference.h"
#include "ascii/ascii.h"

namespace tessmar {

// Reaches the node pointer of a handle for the walks below.
struct TermAccess {
  // The pointer is borrowed: the count is not raised, so the handle must outlive its use.
  static TermNode* node(const Term& term) noexcept { return term.node_; }
  // Leaves the handle null, so its destructor does nothing; the count it held is now the caller's
  // to drop.
  static TermNode* take(Term& term) noexcept { return std::exchange(term.node_, nullptr); }
};

namespace {

// ---- Children in visiting order -------------------------------------------

template <class F>
void each_child(const TermNode& node, F&& visit) {
  // Kinds that match no branch, such as literals and parameters, are leaves. There is no final
  // `else`, so a new kind with children would be treated as a leaf until it gets a branch here.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Term::Path>) {
          for (const FieldSegment& s : k.segments) {
            // A path's only child terms are the predicates inside its segments; names, positions
            // and bounds are not terms.
            if (s.predicate) visit(*s.predicate);
          }
        } else if constexpr (std::is_same_v<K, Term::And> || std::is_same_v<K, Term::Or>) {
          for (const Term& t : k.operands) visit(t);
        } else if constexpr (std::is_same_v<K, Term::Serie>) {
          for (const Term& t : k.items) visit(t);
        } else if constexpr (std::is_same_v<K, Term::Not> || std::is_same_v<K, Term::IsNull> ||
                             std::is_same_v<K, Term::IsNotNull> || std::is_same_v<K, Term::Negate>) {
          visit(k.operand);
        } else if constexpr (std::is_same_v<K, Term::Cast>) {
          visit(k.value);
        } else if constexpr (std::is_same_v<K, Term::Compare> || std::is_same_v<K, Term::Arithmetic>) {
          visit(k.left);
          visit(k.right);
        } else if constexpr (std::is_same_v<K, Term::Like> || std::is_same_v<K, Term::Glob>) {
          visit(k.value);
          visit(k.pattern);
        } else if constexpr (std::is_same_v<K, Term::In>) {
          visit(k.value);
          for (const Term& t : k.candidates) visit(t);
        } else if constexpr (std::is_same_v<K, Term::Between>) {
          visit(k.value);
          visit(k.low);
          visit(k.high);
        } else if constexpr (std::is_same_v<K, Term::Function>) {
          for (const Term& t : k.arguments) visit(t);
        } else if constexpr (std::is_same_v<K, Term::Case>) {
          for (const TermPair& p : k.branches) {
            visit(p.first);
            visit(p.second);
          }
          // The fallback comes after all branches, so a name found only there is listed last by
          // the walks that keep visiting order.
          if (k.otherwise) visit(*k.otherwise);
        } else if constexpr (std::is_same_v<K, Term::Struct>) {
          for (const TermField& f : k.fields) visit(f.value);
        } else if constexpr (std::is_same_v<K, Term::Map>) {
          for (const TermPair& p : k.entries) {
            visit(p.first);
            visit(p.second);
          }
        }
      },
      node.content);
}

// Pushes the children so that the first child is popped first.
void push_children_reversed(const TermNode& node, std::vector<const TermNode*>& stack) {
  // Only the entries above this mark are reversed; nodes already waiting on the stack keep their
  // places. With children x, y, z the stack ends in z, y, x and x is popped first.
  const std::size_t mark = stack.size();
  each_child(node, [&](const Term& child) { stack.push_back(TermAccess::node(child)); });
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
}

// ---- Teardown without recursion -------------------------------------------

// Takes a handle's node; the node goes on the stack when this was its last holder.
void detach(Term& term, std::vector<TermNode*>& stack) {
  TermNode* node = TermAccess::take(term);
  // `fetch_sub` returns the count before the drop, so 1 means no holder is left. With other
  // holders the node stays alive and is not pushed.
  if (node != nullptr && node->count.fetch_sub(1, std::memory_order_acq_rel) == 1) stack.push_back(node);
}
void detach(std::optional<Term>& term, std::vector<TermNode*>& stack) {
  if (term) detach(*term, stack);
}
void detach(FieldSegment& segment, std::vector<TermNode*>& stack) { detach(segment.predicate, stack); }
void detach(TermPair& pair, std::vector<TermNode*>& stack) {
  detach(pair.first, stack);
  detach(pair.second, stack);
}
void detach(TermField& field, std::vector<TermNode*>& stack) { detach(field.value, stack); }
template <class T>
void detach(SharedArray<T>& array, std::vector<TermNode*>& stack) {
  // The items are touched only when the array hands them out; a null result leaves the elements
  // alone. Each item must be detached before `free_released`, or the item destructors would drop
  // whole subtrees there.
  if (std::vector<T>* items = array.release_items()) {
    for (T& item : *items) detach(item, stack);
    array.free_released();
  }
}

// Empties the term handles of a node about to be deleted, so that deleting it cannot start a
// nested teardown. A child handle that is forgotten here is still released, but by recursion
// through its destructor.
void detach_children(TermNode& node, std::vector<TermNode*>& stack) {
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Term::Path>) {
          detach(k.segments, stack);
        } else if constexpr (std::is_same_v<K, Term::And> || std::is_same_v<K, Term::Or>) {
          detach(k.operands, stack);
        } else if constexpr (std::is_same_v<K, Term::Serie>) {
          detach(k.items, stack);
        } else if constexpr (std::is_same_v<K, Term::Not> || std::is_same_v<K, Term::IsNull> ||
                             std::is_same_v<K, Term::IsNotNull> || std::is_same_v<K, Term::Negate>) {
          detach(k.operand, stack);
        } else if constexpr (std::is_same_v<K, Term::Cast>) {
          detach(k.value, stack);
        } else if constexpr (std::is_same_v<K, Term::Compare> || std::is_same_v<K, Term::Arithmetic>) {
          detach(k.left, stack);
          detach(k.right, stack);
        } else if constexpr (std::is_same_v<K, Term::Like> || std::is_same_v<K, Term::Glob>) {
          detach(k.value, stack);
          detach(k.pattern, stack);
        } else if constexpr (std::is_same_v<K, Term::In>) {
          detach(k.value, stack);
          detach(k.candidates, stack);
        } else if constexpr (std::is_same_v<K, Term::Between>) {
          detach(k.value, stack);
          detach(k.low, stack);
          detach(k.high, stack);
        } else if constexpr (std::is_same_v<K, Term::Function>) {
          detach(k.arguments, stack);
        } else if constexpr (std::is_same_v<K, Term::Case>) {
          detach(k.branches, stack);
          detach(k.otherwise, stack);
        } else if constexpr (std::is_same_v<K, Term::Struct>) {
          detach(k.fields, stack);
        } else if constexpr (std::is_same_v<K, Term::Map>) {
          detach(k.entries, stack);
        }
      },
      node.content);
}

// ---- Equality and order -----------------------------------------------------

// One pending part of a comparison: a decided ordering or two terms.
struct Part {
  // Null marks a decided part, and then `decided` holds the result; otherwise both pointers are
  // set and `decided` is ignored.
  const TermNode* a;
  const TermNode* b;
  std::strong_ordering decided;
};

// `false` sorts before `true`, so when the arguments tell whether something is present, the absent
// side comes first.
std::strong_ordering order_of(bool a, bool b) { return a <=> b; }

template <class T>
std::strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  // With one side missing, the missing one is less: an open bound sorts before a bound of 0 or
  // even a negative one.
  if (a.has_value() != b.has_value()) return order_of(a.has_value(), b.has_value());
  if (!a) return std::strong_ordering::equal;
  return *a <=> *b;
}

// Lists the parts of two nodes of one kind, in comparison order; equality
// mode puts list lengths first so unequal lengths end the walk at once.
class PartList {
 public:
  PartList(std::vector<Part>& out, bool equality) : out_(out), equality_(equality) {}

  void decided(std::strong_ordering order) { out_.push_back({nullptr, nullptr, order}); }
  void term(const Term& a, const Term& b) {
    // Handles on one shared node are equal without being expanded, which saves walking common
    // subtrees.
    if (!a.same_node(b)) out_.push_back({TermAccess::node(a), TermAccess::node(b), std::strong_ordering::equal});
  }
  template <class T, class Each>
  void list(const SharedArray<T>& a, const SharedArray<T>& b, Each&& each) {
    // Adding no part at all means equal.
    if (a.same_array(b)) return;
    const auto length = a.size() <=> b.size();
    // In equality mode only equal or unequal matters, so lists of 2 and 3 items are settled
    // without looking at an element.
    if (equality_ && length != 0) {
      decided(length);
      return;
    }
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) each(a[i], b[i]);
    // Reached after the common elements, so it decides only between a list and its own prefix: [a]
    // sorts before [a, b], while [b] sorts after [a, b].
    if (length != 0) decided(length);
  }
  void terms(const SharedArray<Term>& a, const SharedArray<Term>& b) {
    list(a, b, [&](const Term& x, const Term& y) { term(x, y); });
  }
  void pairs(const SharedArray<TermPair>& a, const SharedArray<TermPair>& b) {
    list(a, b, [&](const TermPair& x, const TermPair& y) {
      term(x.first, y.first);
      term(x.second, y.second);
    });
  }
  void segment(const FieldSegment& a, const FieldSegment& b) {
    // Beyond this line both segments have the same kind, so one switch on `a.kind` serves both.
    if (a.kind != b.kind) return decided(a.kind <=> b.kind);
    switch (a.kind) {
      case FieldSegment::Kind::Field:
        return decided(a.name <=> b.name);
      case FieldSegment::Kind::Index:
        return decided(a.position <=> b.position);
      case FieldSegment::Kind::Key:
        return decided(TypedLiteral::compare(a.literal, b.literal));
      case FieldSegment::Kind::Range:
        // Both bounds are always listed; the end matters only when the starts are equal.
        decided(compare_optional(a.start, b.start));
        return decided(compare_optional(a.end, b.end));
      case FieldSegment::Kind::Where:
        // Two predicates become a term part for the caller's stack instead of being compared here.
        // If either is missing, only presence counts.
        if (a.predicate && b.predicate) return term(*a.predicate, *b.predicate);
        return decided(order_of(a.predicate.has_value(), b.predicate.has_value()));
    }
  }

 private:
  std::vector<Part>& out_;
  bool equality_;
};

void list_parts(const TermNode& x, const TermNode& y, PartList& parts) {
  std::visit(
      [&](const auto& a) {
        using K = std::decay_t<decltype(a)>;
        // `std::get` throws for another alternative, so the caller must have checked that both
        // nodes have the same variant index.
        const K& b = std::get<K>(y.content);
        if constexpr (std::is_same_v<K, Term::Literal>) {
          parts.decided(TypedLiteral::compare(a.value, b.value));
        } else if constexpr (std::is_same_v<K, Term::Path>) {
          parts.list(a.segments, b.segments,
                     [&](const FieldSegment& s, const FieldSegment& t) { parts.segment(s, t); });
        } else if constexpr (std::is_same_v<K, Term::Parameter>) {
          parts.decided(a.name <=> b.name);
        } else if constexpr (std::is_same_v<K, Term::And> || std::is_same_v<K, Term::Or>) {
          parts.terms(a.operands, b.operands);
        } else if constexpr (std::is_same_v<K, Term::Serie>) {
          parts.terms(a.items, b.items);
        } else if constexpr (std::is_same_v<K, Term::Not> || std::is_same_v<K, Term::IsNull> ||
                             std::is_same_v<K, Term::IsNotNull> || std::is_same_v<K, Term::Negate>) {
          parts.term(a.operand, b.operand);
        } else if constexpr (std::is_same_v<K, Term::Compare> || std::is_same_v<K, Term::Arithmetic>) {
          // The sequence of calls in each branch defines the sort order. Here the operator
          // outranks the operands, so every term with the smaller operator comes first whatever
          // its sides are.
          parts.decided(a.op <=> b.op);
          parts.term(a.left, b.left);
          parts.term(a.right, b.right);
        } else if constexpr (std::is_same_v<K, Term::In>) {
          parts.term(a.value, b.value);
          parts.terms(a.candidates, b.candidates);
        } else if constexpr (std::is_same_v<K, Term::Between>) {
          parts.term(a.value, b.value);
          parts.term(a.low, b.low);
          parts.term(a.high, b.high);
        } else if constexpr (std::is_same_v<K, Term::Like>) {
          parts.term(a.value, b.value);
          parts.term(a.pattern, b.pattern);
          // The flag and the escape come after both terms, so they separate only patterns that are
          // otherwise equal.
          parts.decided(a.case_insensitive <=> b.case_insensitive);
          parts.decided(compare_optional(a.escape, b.escape));
        } else if constexpr (std::is_same_v<K, Term::Glob>) {
          parts.term(a.value, b.value);
          parts.term(a.pattern, b.pattern);
        } else if constexpr (std::is_same_v<K, Term::Function>) {
          parts.decided(FunctionRef::compare(a.function, b.function));
          parts.terms(a.arguments, b.arguments);
        } else if constexpr (std::is_same_v<K, Term::Cast>) {
          parts.term(a.value, b.value);
          parts.decided(DataType::compare(a.target, b.target));
          parts.decided(a.mode <=> b.mode);
        } else if constexpr (std::is_same_v<K, Term::Case>) {
          parts.pairs(a.branches, b.branches);
          // The fallback is looked at after the branches; a case without one sorts before the same
          // case with one.
          if (a.otherwise && b.otherwise) {
            parts.term(*a.otherwise, *b.otherwise);
          } else {
            parts.decided(order_of(a.otherwise.has_value(), b.otherwise.has_value()));
          }
        } else if constexpr (std::is_same_v<K, Term::Struct>) {
          parts.list(a.fields, b.fields, [&](const TermField& f, const TermField& g) {
            // Name and value alternate per field, so a difference in the first field's value
            // outranks a difference in the second field's name.
            parts.decided(f.name <=> g.name);
            parts.term(f.value, g.value);
          });
        } else if constexpr (std::is_same_v<K, Term::Map>) {
          parts.pairs(a.entries, b.entries);
        }
      },
      x.content);
}

// The one walk behind `==` and `cmp`: a stack of pending parts, each node
// pair expanding into its parts in order, the first difference deciding.
std::strong_ordering walk_order(const TermNode* a, const TermNode* b, bool equality) {
  if (a == b) return std::strong_ordering::equal;
  // The root pair is the first pending part. Both pointers must be set, because a null `a` is read
  // as a decided part.
  std::vector<Part> stack{{a, b, std::strong_ordering::equal}};
  std::vector<Part> parts;
  while (!stack.empty()) {
    const Part part = stack.back();
    stack.pop_back();
    if (part.a == nullptr) {
      // A decided difference is final, since everything that comes earlier in comparison order has
      // already been popped and found equal. Equal parts are just dropped.
      if (part.decided != 0) return part.decided;
      continue;
    }
    if (part.a == part.b) continue;
    const std::size_t x = part.a->content.index();
    const std::size_t y = part.b->content.index();
    // Terms of different kinds are ordered by their position in the content variant, so reordering
    // its alternatives changes the sort order.
    if (x != y) return x <=> y;
    // The buffer is reused for each pair; clearing keeps its capacity and removes the parts
    // already copied to the stack.
    parts.clear();
    PartList list(parts, equality);
    list_parts(*part.a, *part.b, list);
    // Inserted in reverse so that the first part is on top. For `a < 5` against `a < 7` with equal
    // literal types, the operator and the left side are equal and drop out, then the literals
    // decide.
    stack.insert(stack.end(), parts.rbegin(), parts.rend());
  }
  return std::strong_ordering::equal;
}

Term true_or_false(bool value) { return Term::literal(Scalar::boolean(value)); }

// Flattens one level: operands that are junctions of the same kind are replaced by their own
// operands, so `a` joined with `b and c` becomes one And of three. An Or inside an And stays
// whole.
Term junction(std::vector<Term> operands, Term::Kind kind) {
  std::vector<Term> out;
  for (Term& operand : operands) {
    const SharedArray<Term>* inner = nullptr;
    if (kind == Term::Kind::And) {
      if (const auto* k = operand.get<Term::And>()) inner = &k->operands;
    } else if (const auto* k = operand.get<Term::Or>()) {
      inner = &k->operands;
    }
    if (inner != nullptr) {
      // Copied, not moved, because the inner array may be shared with other terms; copying a
      // handle only raises a count.
      out.insert(out.end(), inner->begin(), inner->end());
    } else {
      out.push_back(std::move(operand));
    }
  }
  // Joining nothing gives the neutral value: true for And, false for Or.
  if (out.empty()) return true_or_false(kind == Term::Kind::And);
  // A single operand is returned as it is, so these builders never make a junction of one.
  if (out.size() == 1) return std::move(out.front());
  SharedArray<Term> array(std::move(out));
  if (kind == Term::Kind::And) return Term::make(Term::And{std::move(array)});
  return Term::make(Term::Or{std::move(array)});
}

Term get_call(Term base, Term key) {
  return Term::call2(FunctionRef::of(GrammarFunction::Get), std::move(base), std::move(key));
}

Term int64_literal(std::int64_t value) { return Term::literal(Scalar::i64(value)); }

// The old segments are copied into a new path, so other holders of the original path do not see
// the added step.
Term extended(const Term::Path& path, FieldSegment step) {
  return Term::make(Term::Path{FieldSegment::appended(path.segments.items(), std::move(step))});
}

void conjuncts_into(const Term& term, std::vector<Term>& out) {
  if (const auto* all = term.get<Term::And>()) {
    // Descends through Ands at every depth, in order, so a tree built as `a and (b and c)` gives
    // a, b, c.
    for (const Term& operand : all->operands) conjuncts_into(operand, out);
    return;
  }
  if (const auto* literal = term.get<Term::Literal>()) {
    // A literal true adds nothing to a conjunction and is dropped. Literal false, null and
    // non-boolean literals do not match and are kept.
    if (literal->value.value.as_bool() == std::optional<bool>(true)) return;
  }
  out.push_back(term);
}

}  // namespace

// ---- Literals, functions, segments ----------------------------------------

TypedLiteral TypedLiteral::of(Scalar value) {
  // `value` is passed without a move because the failure branch below still returns it.
  Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(value);
  // A scalar whose type cannot be inferred keeps its value and gets a default `DataType`.
  if (!typed.ok()) return {std::move(value), DataType()};
  // The pair holds the type first, while the literal takes the value first, hence the swapped
  // order.
  return {std::move(typed->second), std::move(typed->first)};
}

bool operator==(const TypedLiteral& a, const TypedLiteral& b) {
  return a.dtype == b.dtype && Scalar::compare(a.value, b.value) == 0;
}

std::strong_ordering TypedLiteral::compare(const TypedLiteral& a, const TypedLiteral& b) {
  // The type outranks the value, so equal-looking values of different types are never equal.
  if (auto c = DataType::compare(a.dtype, b.dtype); c != 0) return c;
  return Scalar::compare(a.value, b.value);
}

std::string_view FunctionRef::name() const {
  // A set `grammar` takes priority over `user`, here and in the comparison below. The view for a
  // user function points into this object and must not outlive it.
  return grammar ? grammar_function::name(*grammar) : user.view();
}

std::strong_ordering FunctionRef::compare(const FunctionRef& a, const FunctionRef& b) {
  if (a.grammar && b.grammar) return *a.grammar <=> *b.grammar;
  // Exactly one side is a grammar function here. The negation gives it false and the user function
  // true, so grammar functions sort first.
  if (a.grammar || b.grammar) return order_of(!a.grammar, !b.grammar);
  return a.user <=> b.user;
}

SharedArray<FieldSegment> FieldSegment::appended(std::span<const FieldSegment> segments, FieldSegment segment) {
  std::vector<FieldSegment> out;
  // Room for one more avoids a second allocation when the new segment is added.
  out.reserve(segments.size() + 1);
  out.insert(out.end(), segments.begin(), segments.end());
  out.push_back(std::move(segment));
  return SharedArray<FieldSegment>(std::move(out));
}

std::strong_ordering FieldSegment::compare(const FieldSegment& a, const FieldSegment& b) {
  // Two predicates need a full tree walk. The loop below reads only `decided`, which is equal for
  // every term part, so without this branch different predicates would compare as equal.
  if (a.kind == Kind::Where && b.kind == Kind::Where && a.predicate && b.predicate) {
    return Term::cmp(*a.predicate, *b.predicate);
  }
  std::vector<Part> parts;
  // Equality mode is off because the sign of the result matters here.
  PartList list(parts, false);
  list.segment(a, b);
  for (const Part& part : parts) {
    if (part.decided != 0) return part.decided;
  }
  return std::strong_ordering::equal;
}

// ---- Handles ------------------------------------------------------------------

Term::Term(const Term& other) noexcept : node_(other.node_) {
  // Relaxed order is enough for an increment: `other` already holds the node, so it cannot be
  // freed meanwhile. The ordering needed for deletion comes from the decrement.
  if (node_ != nullptr) node_->count.fetch_add(1, std::memory_order_relaxed);
}

Term& Term::operator=(const Term& other) noexcept {
  // The temporary raises the new node's count before the old one is dropped, so assigning a term
  // from inside the current tree does not lose it.
  if (this != &other) *this = Term(other);
  return *this;
}

Term& Term::operator=(Term&& other) noexcept {
  if (this != &other) {
    // `other` is emptied first, then this handle takes its node, and `dropped` receives the old
    // one. The old tree is therefore released only after the new node is in place, and goes
    // through the destructor's teardown.
    Term dropped(std::exchange(node_, std::exchange(other.node_, nullptr)));
  }
  return *this;
}

Term::~Term() {
  // Null handles, such as moved-from ones, and handles that are not the last holder stop here.
  // Acquire-release order makes other threads' earlier use of the node visible before the last
  // holder deletes it.
  if (node_ == nullptr || node_->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last holder takes the tree apart with a heap stack: every child whose
  // last holder was this tree waits its turn instead of being freed inside
  // its parent's destructor.
  std::vector<TermNode*> stack{node_};
  while (!stack.empty()) {
    TermNode* node = stack.back();
    stack.pop_back();
    // Must come before `delete`: it nulls the child handles, so the destructors run by the delete
    // have nothing left to release.
    detach_children(*node, stack);
    delete node;
  }
}

bool operator==(const Term& a, const Term& b) {
  // Uses equality mode, which can stop at unequal list lengths; the answer is the same as `cmp`
  // giving equal.
  return walk_order(TermAccess::node(a), TermAccess::node(b), true) == 0;
}

std::strong_ordering Term::cmp(const Term& a, const Term& b) {
  return walk_order(TermAccess::node(a), TermAccess::node(b), false);
}

// ---- Builders -----------------------------------------------------------------

Term Term::literal(TypedLiteral value) { return make(Literal{std::move(value)}); }
// Infers the type first; the other overload takes the given type as it is.
Term Term::literal(Scalar value) { return literal(TypedLiteral::of(std::move(value))); }

Term Term::column(std::string_view name) {
  return make(Path{SharedArray<FieldSegment>(std::vector<FieldSegment>{FieldSegment::field(name)})});
}

Term Term::parameter(std::string_view name) { return make(Parameter{SmallString(name)}); }
// May return something other than an And: an empty list gives literal true and one operand comes
// back unchanged.
Term Term::all(std::vector<Term> operands) { return junction(std::move(operands), Kind::And); }
Term Term::any(std::vector<Term> operands) { return junction(std::move(operands), Kind::Or); }

// Goes through `any`, so chaining stays flat: `or_(or_(a, b), c)` holds three operands in one
// node.
Term Term::or_(Term left, Term right) {
  std::vector<Term> operands;
  // The operands are moved in one by one because an initializer list would copy them.
  operands.reserve(2);
  operands.push_back(std::move(left));
  operands.push_back(std::move(right));
  return any(std::move(operands));
}

Term Term::not_(Term operand) { return make(Not{std::move(operand)}); }

Term Term::compare(Term left, Comparison op, Term right) {
  return make(Compare{std::move(left), std::move(right), op});
}

Term Term::call2(const FunctionRef& function, Term first, Term second) {
  std::vector<Term> arguments;
  arguments.reserve(2);
  arguments.push_back(std::move(first));
  arguments.push_back(std::move(second));
  return make(Function{function, SharedArray<Term>(std::move(arguments))});
}

Term Term::child(Term base, std::string_view name) {
  // `path` points into the node that `base` holds, so `base` must not be moved before the extended
  // path has been built.
  if (const auto* path = base.get<Path>()) return extended(*path, FieldSegment::field(name));
  // A computed value has no path to extend, so the step becomes a Get call with the name as a text
  // literal. The column case instead turns `a` with child `b` into the one path `a.b`.
  return get_call(std::move(base), literal(Scalar::utf8(name)));
}

Term Term::at(Term base, std::int64_t position) {
  // The position is passed on unchanged, negative values included.
  if (const auto* path = base.get<Path>()) return extended(*path, FieldSegment::index(position));
  return get_call(std::move(base), int64_literal(position));
}

Term Term::slice(Term base, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (const auto* path = base.get<Path>()) return extended(*path, FieldSegment::range(start, end));
  // A missing bound becomes a literal of an empty scalar, so the Slice call has three arguments
  // whatever bounds are given and each keeps its place.
  auto bound = [](std::optional<std::int64_t> value) { return value ? int64_literal(*value) : literal(Scalar()); };
  std::vector<Term> arguments;
  arguments.reserve(3);
  arguments.push_back(std::move(base));
  arguments.push_back(bound(start));
  arguments.push_back(bound(end));
  return make(Function{FunctionRef::of(GrammarFunction::Slice), SharedArray<Term>(std::move(arguments))});
}

Term Term::child_chain(Term base, std::span<const std::string_view> names) {
  // Applied left to right; an empty list of names returns `base` as it came.
  for (std::string_view name : names) base = child(std::move(base), name);
  return base;
}

// The same steps as the named builders, chosen by segment kind. Only a predicate on a computed
// value can fail.
Result<Term> Term::path(Term base, FieldSegment step) {
  switch (step.kind) {
    case FieldSegment::Kind::Field:
      return child(std::move(base), step.name.view());
    case FieldSegment::Kind::Index:
      return at(std::move(base), step.position);
    case FieldSegment::Kind::Range:
      return slice(std::move(base), step.start, step.end);
    case FieldSegment::Kind::Key:
      if (const auto* path = base.get<Path>()) return extended(*path, std::move(step));
      // The step's literal already carries its type, so this picks the overload that does not
      // infer one again.
      return get_call(std::move(base), literal(std::move(step.literal)));
    case FieldSegment::Kind::Where:
      if (const auto* path = base.get<Path>()) return extended(*path, std::move(step));
      // The one way out of the switch: a predicate can be stored in a path segment, but no call
      // form is built for it here.
      break;
  }
  std::string message = "expected a column path to keep elements of by [";
  // The predicate is optional, so the message shows empty brackets when it is absent.
  if (step.predicate) message += step.predicate->display();
  message += "], got the computed value " + base.display() + "; a predicate segment reads the serie a column holds";
  return Error(err::Parse{"expression", 0, std::move(message)});
}

Term Term::function_call(FunctionRef function, std::vector<Term> arguments) {
  return make(Function{std::move(function), SharedArray<Term>(std::move(arguments))});
}

Term Term::in_list(Term value, std::vector<Term> candidates) {
  return make(In{std::move(value), SharedArray<Term>(std::move(candidates))});
}

Term Term::literal_inferred(Scalar value) {
  Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(std::move(value));
  // Unlike `TypedLiteral::of`, a failed inference discards the value and gives an empty scalar
  // with a default type.
  if (!typed.ok()) return literal(TypedLiteral{Scalar(), DataType()});
  return literal(TypedLiteral{std::move(typed->second), std::move(typed->first)});
}

Term Term::literal_bool(bool value) { return literal_inferred(Scalar::boolean(value)); }

Term Term::arithmetic(Term left, ArithmeticOp op, Term right) {
  return make(Arithmetic{std::move(left), std::move(right), op});
}

// Folds the sign into a literal where it can, so negating literal 5 gives literal -5 and no Negate
// node. Other operands, including literals of kinds not listed, are wrapped.
Term Term::negate(Term operand) {
  if (const auto* literal = operand.get<Literal>()) {
    switch (literal->value.value.kind()) {
      case ScalarKind::I8: case ScalarKind::I16: case ScalarKind::I32: case ScalarKind::I64:
      case ScalarKind::I128: case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64:
      case ScalarKind::D32: case ScalarKind::D64: case ScalarKind::D128: case ScalarKind::D256:
      case ScalarKind::Duration32: case ScalarKind::Duration64: {
        Result<Scalar> negated = Scalar::neg(literal->value.value);
        // `break` leaves the switch, so a value that cannot be negated falls through to the Negate
        // node instead of failing the build.
        if (!negated.ok()) break;
        // The negated value is brought back into the literal's own type; if it does not fit, the
        // original literal is wrapped instead.
        Result<Scalar> fits = defaults::canonicalize_value(literal->value.dtype, std::move(*negated));
        if (!fits.ok()) break;
        // `Term::` is needed because the local pointer `literal` hides the builder of that name.
        return Term::literal(TypedLiteral{std::move(*fits), literal->value.dtype});
      }
      default:
        break;
    }
  }
  return make(Negate{std::move(operand)});
}

Term Term::is_null(Term operand) { return make(IsNull{std::move(operand)}); }
Term Term::is_not_null(Term operand) { return make(IsNotNull{std::move(operand)}); }
Term Term::between(Term value, Term low, Term high) {
  return make(Between{std::move(value), std::move(low), std::move(high)});
}
Term Term::glob(Term value, Term pattern) { return make(Glob{std::move(value), std::move(pattern)}); }

Result<Term> Term::from_value(const Scalar& value) {
  // Text is parsed as an expression, so the text `a` is not a string literal; parse errors are
  // returned to the caller. Other scalars become literals.
  if (std::optional<std::string_view> text = value.as_text()) return parse(*text);
  return literal_inferred(value);
}

// Built without an escape character; this and `ilike` differ only in the last flag.
Term Term::like(Term value, Term pattern) { return make(Like{std::move(value), std::move(pattern), {}, false}); }
Term Term::ilike(Term value, Term pattern) { return make(Like{std::move(value), std::move(pattern), {}, true}); }

// ---- Walks --------------------------------------------------------------------

std::uint64_t Term::depth() const {
  // The root counts as level 1, so a lone column has depth 1 and `not (a = 1)` has depth 3. The
  // handle must hold a node.
  std::vector<std::pair<const TermNode*, std::uint64_t>> stack{{node_, 1}};
  std::uint64_t deepest = 0;
  while (!stack.empty()) {
    const TermNode* node = stack.back().first;
    const std::uint64_t level = stack.back().second;
    stack.pop_back();
    deepest = std::max(deepest, level);
    // Each child carries its own level, because the stack order says nothing about depth.
    each_child(*node, [&](const Term& child) { stack.emplace_back(TermAccess::node(child), level + 1); });
  }
  return deepest;
}

std::uint64_t Term::node_count() const {
  std::vector<const TermNode*> stack{node_};
  std::uint64_t count = 0;
  while (!stack.empty()) {
    // A node is still waiting and the limit is already counted, so the tree is over it. Stopping
    // here bounds the work, and the result means "more than the limit", not an exact count.
    if (count == kMaxNodes) return kMaxNodes + 1;
    const TermNode* node = stack.back();
    stack.pop_back();
    // A node reached through two parents is pushed twice, so shared subtrees count once per use.
    each_child(*node, [&](const Term& child) { stack.push_back(TermAccess::node(child)); });
    ++count;
  }
  return count;
}

Status Term::check_budget() const {
  // Depth is checked first, so a tree over both limits reports its nesting. A value equal to the
  // limit passes.
  if (const std::uint64_t found = depth(); found > kMaxDepth) {
    return Error(err::Parse{"expression", 0,
                            "expected nesting within the hard limit of " + std::to_string(kMaxDepth) + ", got " +
                                std::to_string(found)});
  }
  if (const std::uint64_t found = node_count(); found > kMaxNodes) {
    // Says "at least" because counting stops one past the limit.
    return Error(err::Parse{"expression", 0,
                            "expected at most " + std::to_string(kMaxNodes) + " nodes, got at least " +
                                std::to_string(found)});
  }
  return ok_status();
}

std::vector<Term> Term::conjuncts() const {
  std::vector<Term> out;
  // A term that is not an And gives a list of one; a lone literal true gives an empty list.
  conjuncts_into(*this, out);
  return out;
}

std::vector<std::string> Term::parameters() const {
  std::vector<std::string> names;
  std::vector<const TermNode*> stack{node_};
  while (!stack.empty()) {
    const TermNode* node = stack.back();
    stack.pop_back();
    if (const auto* p = std::get_if<Parameter>(&node->content)) {
      // Names are compared exactly and kept at their first appearance, so `x`, `y`, `x` gives `x`,
      // `y`.
      if (std::find(names.begin(), names.end(), p->name.view()) == names.end()) names.push_back(p->name.str());
      continue;
    }
    // Also enters path predicates, so parameters used inside them are found.
    push_children_reversed(*node, stack);
  }
  return names;
}

std::vector<std::string> Term::columns() const {
  std::vector<std::string> names;
  std::vector<const TermNode*> stack{node_};
  while (!stack.empty()) {
    const TermNode* node = stack.back();
    stack.pop_back();
    if (const auto* p = std::get_if<Path>(&node->content)) {
      // Only the leading field names a column: `a.b` gives `a`. A path that is empty or starts
      // with another segment kind adds nothing.
      if (!p->segments.empty() && p->segments[0].kind == FieldSegment::Kind::Field) {
        const std::string_view name = p->segments[0].name.view();
        // Case is ignored and the first spelling wins, so `Id` followed by `ID` gives only `Id`.
        const bool seen = std::any_of(names.begin(), names.end(),
                                      [&](const std::string& n) { return ascii::equal_ignore_case(n, name); });
        if (!seen) names.emplace_back(name);
      }
      // The path's children are not pushed, so names used inside its predicates are not listed as
      // columns.
      continue;
    }
    push_children_reversed(*node, stack);
  }
  return names;
}

}  // namespace tessmar
