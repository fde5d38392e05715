// Expression terms: the immutable tree every expression is held as (a
// filter's predicate, a projection, a transform, a pruning predicate), with
// its builders, equality and order. Terms never change once built: every
// child, single or listed, is shared by an atomic count, so a copy is O(1);
// destruction, equality and order walk with heap stacks, never one call per
// level, so a tree of any depth is safe on any thread.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "expression/grammar_function.h"
#include "scalar/scalar.h"
#include "string/small_string.h"

namespace tessmar {

struct TermNode;
class Bound;
struct BoundNode;
class Field;
class TextSink;
struct FieldSegment;
namespace text::display {
struct Tree;
}  // namespace text::display

// The operator of binary arithmetic (add, sub, mul, div, rem, by code) is the
// `ArithmeticOp` of src/datatype, which decimal arithmetic shares.

/// The operator of a comparison, by code.
enum class Comparison : std::uint8_t { Eq, NotEq, Lt, LtEq, Gt, GtEq, IsDistinctFrom, IsNotDistinctFrom };
/// Strict refuses a value the target cannot hold (`cast`); safe makes it null (`try_cast`).
enum class CastMode : std::uint8_t { Strict, Safe };

/// The function a call names: a grammar function or a user function by its
/// canonical lower-case qualified name.
struct FunctionRef {
  std::optional<GrammarFunction> grammar;  ///< none for a user function
  SmallString user;                        ///< a user function's `namespace.name`

  static FunctionRef of(GrammarFunction function) { return {function, {}}; }
  static FunctionRef of_user(std::string_view qualified) { return {std::nullopt, SmallString(qualified)}; }
  bool is_user() const noexcept { return !grammar.has_value(); }
  /// The grammar function's name, or the user function's qualified name.
  std::string_view name() const;
  /// The function a text spells: a grammar function by name or alias in any
  /// ASCII case, else a user function spelled `namespace.name` (registered or
  /// not; stored lower-cased); otherwise an invalid record at "$.function"
  /// listing the grammar functions.
  static Result<FunctionRef> parse(std::string_view text);
  /// The fewest and most arguments a call takes: a grammar function's own
  /// bounds; a user function's from its registered signature, or zero to any
  /// when it is not registered (typing then reports the missing registration).
  GrammarArity arity() const;
  /// Grammar functions by position, then user functions by name.
  static std::strong_ordering compare(const FunctionRef& a, const FunctionRef& b);
  friend bool operator==(const FunctionRef& a, const FunctionRef& b) { return compare(a, b) == 0; }
};

/// A function name: a grammar function or a user function's qualified name.
using FunctionName = FunctionRef;

/// A constant with the data type it is held as.
struct TypedLiteral {
  Scalar value;
  DataType dtype;

  /// A bare value typed by inference (the value made canonical for the type);
  /// a value inference cannot type keeps its own value under the null type.
  static TypedLiteral of(Scalar value);
  /// Equal data types, then equal values under the scalar total order.
  friend bool operator==(const TypedLiteral& a, const TypedLiteral& b);
  /// The data type order, then the scalar order.
  static std::strong_ordering compare(const TypedLiteral& a, const TypedLiteral& b);
  /// Writes the constant's canonical text ("1", "int32 '1'", "'it''s'", "null").
  Status display(TextSink& sink) const;
  /// The canonical text.
  std::string display() const;
};

/// A handle on one node of an immutable term tree; copying shares the node.
class Term {
 public:
  /// The 21 kinds, in declaration order (the ordinal is the kind's rank).
  enum class Kind : std::uint8_t {
    Literal, Path, Parameter, And, Or, Not, Compare, In, Between, IsNull, IsNotNull, Like, Glob, Arithmetic,
    Negate, Function, Cast, Case, Struct, Serie, Map,
  };
  struct Literal;
  struct Path;
  struct Parameter;
  struct And;
  struct Or;
  struct Not;
  struct Compare;
  struct In;
  struct Between;
  struct IsNull;
  struct IsNotNull;
  struct Like;
  struct Glob;
  struct Arithmetic;
  struct Negate;
  struct Function;
  struct Cast;
  struct Case;
  struct Struct;
  struct Serie;
  struct Map;

  /// A node of one kind (`Term::Literal{...}` and so on).
  template <class K>
  static Term make(K content);

  Term(const Term& other) noexcept;
  Term(Term&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Term& operator=(const Term& other) noexcept;
  Term& operator=(Term&& other) noexcept;
  ~Term();

  Kind kind() const noexcept;
  /// The node's content when it is of kind `K`, else null.
  template <class K>
  const K* get() const noexcept;
  /// Whether both handles share one node.
  bool same_node(const Term& other) const noexcept { return node_ == other.node_; }

  /// Structural equality: kinds, fields, names by exact text, literals by
  /// data type and value; shared arrays are equal without a visit.
  friend bool operator==(const Term& a, const Term& b);
  /// The total order: kinds by rank, then their parts in field order.
  static std::strong_ordering cmp(const Term& a, const Term& b);
  friend std::strong_ordering operator<=>(const Term& a, const Term& b) { return cmp(a, b); }

  // Builders. They consume their terms and never fail.

  /// The literal of a typed constant.
  static Term literal(TypedLiteral value);
  /// The literal of a bare value, typed by inference.
  static Term literal(Scalar value);
  /// The path of one field step.
  static Term column(std::string_view name);
  /// The parameter of a name (without its colon).
  static Term parameter(std::string_view name);
  /// The conjunction: `and` operands flattened one level; none is the literal
  /// true and one is that term itself.
  static Term all(std::vector<Term> operands);
  /// The disjunction, as `all` with `or` and false.
  static Term any(std::vector<Term> operands);
  /// The disjunction of two terms (`any` of both).
  static Term or_(Term left, Term right);
  static Term not_(Term operand);
  /// The negation of a predicate: a negation gives back its operand (a
  /// double negation folds away), any other term is wrapped in one.
  static Term logical_not(Term term);
  static Term compare(Term left, Comparison op, Term right);
  /// A function over exactly these two arguments.
  static Term call2(const FunctionRef& function, Term first, Term second);
  /// A path gains a field step; any other base becomes get(base, 'name').
  static Term child(Term base, std::string_view name);
  /// A path gains an index step; any other base becomes get(base, position).
  static Term at(Term base, std::int64_t position);
  /// A path gains a range step; any other base becomes slice(base, start, end)
  /// with null for an absent bound.
  static Term slice(Term base, std::optional<std::int64_t> start, std::optional<std::int64_t> end);
  /// `child` for each name in order.
  static Term child_chain(Term base, std::span<const std::string_view> names);
  /// The base extended by one step; a where step needs a column path.
  static Result<Term> path(Term base, FieldSegment step);
  /// The pattern match without escape, case kept (`like`) or folded (`ilike`).
  static Term like(Term value, Term pattern);
  static Term ilike(Term value, Term pattern);
  /// A call of a resolved function over its arguments.
  static Term function_call(FunctionRef function, std::vector<Term> arguments);
  /// The membership test of a value in candidates (none is the empty list).
  static Term in_list(Term value, std::vector<Term> candidates);
  /// The literal of a value typed by inference; the null literal when it cannot be.
  static Term literal_inferred(Scalar value);
  static Term literal_bool(bool value);
  static Term arithmetic(Term left, ArithmeticOp op, Term right);
  /// The negation; a literal of a signed kind folds into its negated value
  /// when that value still fits its data type.
  static Term negate(Term operand);
  static Term is_null(Term operand);
  static Term is_not_null(Term operand);
  static Term between(Term value, Term low, Term high);
  static Term glob(Term value, Term pattern);

  /// Reads a whole term from its canonical text, then checks the budget.
  static Result<Term> parse(std::string_view text);
  /// The term of a text value (parsed), or the literal of any other value.
  static Result<Term> from_value(const Scalar& value);

  // Walks.

  /// The nesting limit (the root at depth 1) and the node limit.
  static constexpr std::uint64_t kMaxDepth = 32;
  static constexpr std::uint64_t kMaxNodes = 100000;
  /// The depth of the deepest node, the root counting 1.
  std::uint64_t depth() const;
  /// The number of nodes, or kMaxNodes + 1 for any tree larger than the limit.
  std::uint64_t node_count() const;
  /// Depth first, then nodes: the expression parse error at byte 0.
  Status check_budget() const;
  /// The conjuncts of a predicate: nested `and`s flattened, true dropped.
  /// Recursive: for terms within budget.
  std::vector<Term> conjuncts() const;
  /// Each parameter name once, first seen first, compared exactly.
  std::vector<std::string> parameters() const;
  /// The top-level columns read, first seen first, each once ignoring ASCII
  /// case (the first spelling kept).
  std::vector<std::string> columns() const;

  // Simplification (expression/simplify.cc). Pure and never failing; a term
  // beyond the budget of `check_budget` comes back unchanged.

  /// The membership view of a term: an equality is its left side in [its
  /// right side], an `in` its value in its candidates.
  struct Membership {
    const Term* value;
    std::span<const Term> candidates;
  };
  /// This term with the same answer for every row under three-valued logic:
  /// boolean constants folded, negations pushed inward, comparisons with null
  /// folded, duplicates dropped and memberships of one operand merged.
  Term simplify() const;
  /// The simplified conjunction of the operands.
  static Term simplify_and(std::span<const Term> operands);
  /// The simplified disjunction of the operands.
  static Term simplify_or(std::span<const Term> operands);
  /// A comparison of simplified sides: the constant to the right, null folded.
  static Term fold_compare(Term left, Comparison op, Term right);
  /// A membership over distinct candidates: one candidate is an equality.
  static Term fold_in(Term value, std::vector<Term> candidates);
  /// Appends the term unless a structurally equal one is listed already.
  static void push_distinct(std::vector<Term>& terms, Term term);
  /// The membership view, or nothing for any other term.
  std::optional<Membership> membership() const;

  // Binding against a struct root (expression/bind.cc, resolve.cc, coerce.cc).

  /// A parameter value supplied at binding: its name (without the colon) and value.
  using ParameterValue = std::pair<std::string, Scalar>;
  /// The term resolved against the struct root `schema`: the root and the
  /// budget checked, parameters substituted (names ignoring ASCII case, the
  /// first pair winning), simplified, then every name, type and conversion
  /// resolved. The first failure is answered; term and schema are unchanged.
  Result<Bound> bind(const Field& schema, std::span<const ParameterValue> parameters = {}) const;
  /// This term with every parameter replaced by the literal of the first
  /// supplied pair naming it (ignoring ASCII case), typed by inference; the
  /// first parameter no pair names fails at "$". Explicit stack.
  Result<Term> substitute_parameters(std::span<const ParameterValue> supplied) const;
  /// Whether answering a bound node reads row data: a column does, a literal
  /// does not, a path asks its base only, any other kind asks its operands.
  static bool reads_rows(const BoundNode& node);
  /// The data type a term has against a root: the budget, then its output typing.
  static Result<DataType> operand_type(const Term& term, const Field& root);
  /// The type both sides of a comparison are brought to.
  static Result<DataType> comparison_type(const Term& left, const Term& right, const Field& root);
  /// The type a value and its listed values (in, between) are brought to.
  static Result<DataType> list_operand_type(const Term& value, std::span<const Term> list, const Field& root);
  /// Whether a literal term takes `target` without loss.
  static bool converts_exactly_to(const Term& literal, const DataType& target);
  /// The constant a term stands for when it reads no column and no
  /// parameter: none, the literal (value and type), or its resolution error.
  static Result<std::optional<TypedLiteral>> constant_literal(const Term& term, const Field& root);
  /// The constant text of a like or glob pattern; `word` names the match in the refusal.
  static Result<std::string> constant_pattern(const Term& pattern, const Field& root, std::string_view word);

  /// The canonical text: what the grammar reads back into this term, with
  /// the fewest parentheses the precedences allow.
  std::string display() const;
  /// `display`.
  std::string canonical_text() const { return display(); }
  /// A field named by the canonical text, of a data type and nullability.
  Field text_field(DataType dtype, bool nullable) const;
  /// The name a projection of this term publishes: the alias when given;
  /// else a path's last field name or text key; else the canonical text.
  std::string to_text(std::optional<std::string_view> alias = std::nullopt) const;
  /// The field this term produces against a struct root (its columns the
  /// root's children), without reading a row: the budget checked first,
  /// then every operand typed before its parent, left to right; the first
  /// refusal is the answer (expression/typing.h).
  Result<Field> output_field(const Field& root) const;
  /// Writes the canonical text into a sink.
  Status write_display(TextSink& sink) const;

  /// The explain tree: one node per term node, labelled by kind (see
  /// expression/explain.h). Recursive: for terms within budget.
  text::display::Tree explain_tree() const;

  /// The structural JSON document, compact (see expression/term_json.h).
  Result<std::string> to_json() const;
  /// Reads a whole document, then checks the budget.
  static Result<Term> from_json(std::string_view text);

 private:
  friend struct TermNode;
  friend struct TermAccess;
  explicit Term(TermNode* node) noexcept : node_(node) {}
  TermNode* node_;
};

/// An immutable array shared by an atomic count. Copies share the items.
template <class T>
class SharedArray {
 public:
  SharedArray() noexcept = default;
  explicit SharedArray(std::vector<T> items) {
    if (!items.empty()) block_ = new Block{{1}, std::move(items)};
  }
  SharedArray(const SharedArray& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedArray(SharedArray&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedArray& operator=(SharedArray other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedArray() {
    if (Block* block = take_if_last()) delete block;
  }

  std::span<const T> items() const noexcept {
    return block_ != nullptr ? std::span<const T>(block_->items) : std::span<const T>();
  }
  std::size_t size() const noexcept { return block_ != nullptr ? block_->items.size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::size_t i) const noexcept { return block_->items[i]; }
  const T& front() const noexcept { return block_->items.front(); }
  const T& back() const noexcept { return block_->items.back(); }
  operator std::span<const T>() const noexcept { return items(); }  // NOLINT: a shared array reads as its items
  const T* begin() const noexcept { return items().data(); }
  const T* end() const noexcept { return items().data() + size(); }
  /// Whether both share one array (then their items are the same).
  bool same_array(const SharedArray& other) const noexcept { return block_ == other.block_; }

  /// Gives up this holder's share; the items when it was the last one, for
  /// the caller to take apart (then empty), else nothing.
  std::vector<T>* release_items() noexcept {
    Block* block = take_if_last();
    if (block == nullptr) return nullptr;
    released_ = block;
    return &block->items;
  }
  /// Frees what `release_items` handed out.
  void free_released() noexcept {
    delete released_;
    released_ = nullptr;
  }

 private:
  struct Block {
    std::atomic<std::size_t> count;
    std::vector<T> items;
  };
  Block* take_if_last() noexcept {
    Block* block = std::exchange(block_, nullptr);
    if (block == nullptr || block->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return nullptr;
    return block;
  }
  Block* block_ = nullptr;
  Block* released_ = nullptr;
};

/// One step of a path into nested data, shared by terms and field paths.
struct FieldSegment {
  enum class Kind : std::uint8_t { Field, Index, Key, Range, Where };

  static FieldSegment field(std::string_view name) { return {Kind::Field, SmallString(name), 0, {}, {}, {}, {}}; }
  static FieldSegment index(std::int64_t position) { return {Kind::Index, {}, position, {}, {}, {}, {}}; }
  static FieldSegment key(TypedLiteral key) { return {Kind::Key, {}, 0, std::move(key), {}, {}, {}}; }
  /// A key of a bare value, typed by inference.
  static FieldSegment key(Scalar value) { return key(TypedLiteral::of(std::move(value))); }
  static FieldSegment range(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return {Kind::Range, {}, 0, {}, start, end, {}};
  }
  static FieldSegment where(Term predicate) { return {Kind::Where, {}, 0, {}, {}, {}, std::move(predicate)}; }

  /// The segments followed by one more, as a new shared array.
  static SharedArray<FieldSegment> appended(std::span<const FieldSegment> segments, FieldSegment segment);

  /// The segment as a later step of a path prints it: ".name" (quoted when
  /// not bare), "[3]", "['k']", "[1:4]", "[x > 1]".
  std::string display() const;
  /// Step order: kinds, then names by text, positions, keys (type, value),
  /// ranges (absent bounds first), predicates by the term order.
  static std::strong_ordering compare(const FieldSegment& a, const FieldSegment& b);
  friend bool operator==(const FieldSegment& a, const FieldSegment& b) { return compare(a, b) == 0; }

  Kind kind;
  SmallString name;       ///< a field step's name
  std::int64_t position;  ///< an index step's position
  TypedLiteral literal;   ///< a key step's key
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::optional<Term> predicate;  ///< a where step's predicate
};

/// A (key, value) or (when, then) pair of terms.
struct TermPair {
  Term first;
  Term second;
};
/// A named field of a struct constructor.
struct TermField {
  SmallString name;
  Term value;
};

struct Term::Literal { TypedLiteral value; };
struct Term::Path { SharedArray<FieldSegment> segments; };
struct Term::Parameter { SmallString name; };
struct Term::And { SharedArray<Term> operands; };
struct Term::Or { SharedArray<Term> operands; };
struct Term::Not { Term operand; };
struct Term::Compare { Term left; Term right; Comparison op; };
struct Term::In { Term value; SharedArray<Term> candidates; };
struct Term::Between { Term value; Term low; Term high; };
struct Term::IsNull { Term operand; };
struct Term::IsNotNull { Term operand; };
struct Term::Like { Term value; Term pattern; std::optional<char32_t> escape; bool case_insensitive; };
struct Term::Glob { Term value; Term pattern; };
struct Term::Arithmetic { Term left; Term right; ArithmeticOp op; };
struct Term::Negate { Term operand; };
struct Term::Function { FunctionRef function; SharedArray<Term> arguments; };
struct Term::Cast { Term value; DataType target; CastMode mode; };
struct Term::Case { SharedArray<TermPair> branches; std::optional<Term> otherwise; };
struct Term::Struct { SharedArray<TermField> fields; };
struct Term::Serie { SharedArray<Term> items; };
struct Term::Map { SharedArray<TermPair> entries; };

/// The storage of one term node: its count and its content.
struct TermNode {
  using Content = std::variant<Term::Literal, Term::Path, Term::Parameter, Term::And, Term::Or, Term::Not,
                               Term::Compare, Term::In, Term::Between, Term::IsNull, Term::IsNotNull, Term::Like,
                               Term::Glob, Term::Arithmetic, Term::Negate, Term::Function, Term::Cast, Term::Case,
                               Term::Struct, Term::Serie, Term::Map>;
  template <class K>
  explicit TermNode(K content) : content(std::move(content)) {}
  mutable std::atomic<std::uint32_t> count{1};
  Content content;
};

template <class K>
Term Term::make(K content) {
  return Term(new TermNode(std::move(content)));
}

inline Term::Kind Term::kind() const noexcept { return static_cast<Kind>(node_->content.index()); }

template <class K>
const K* Term::get() const noexcept {
  return std::get_if<K>(&node_->content);
}

}  // namespace tessmar
