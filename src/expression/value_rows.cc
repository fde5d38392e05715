// The plain-row predicate: the bound tree copied into a flat list of the few
// node kinds whose answers never fail, each answered as the row evaluator
// answers it (eval.cc, eval_compare.cc) for values of the families here.
#include "expression/value_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "expression/bound.h"
#include "expression/term.h"

namespace tessmar::expression {
namespace value_rows_file {
namespace {

using Node = PlainRowPredicate::Node;
using Op = Node::Op;

// The family a column or comparison of the data type is answered in; none
// for every type the predicate leaves to the row evaluator.
std::optional<PlainKind> family_of(const DataType& dtype) {
  switch (dtype.tag()) {
    case DataTypeTag::Boolean: return PlainKind::Boolean;
    case DataTypeTag::Int8:
    case DataTypeTag::Int16:
    case DataTypeTag::Int32:
    case DataTypeTag::Int64: return PlainKind::Integer;
    case DataTypeTag::Float32:
    case DataTypeTag::Float64: return PlainKind::Real;
    case DataTypeTag::Utf8String:
    case DataTypeTag::LargeUtf8String: return PlainKind::Text;
    default: return std::nullopt;
  }
}

// The same key as the row evaluator's order of reals.
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

enum class Order : std::uint8_t { Less, Equal, Greater };

template <class T>
Order order_of(const T& a, const T& b) {
  if (a < b) return Order::Less;
  if (b < a) return Order::Greater;
  return Order::Equal;
}

// Both values are of `kind` and not null.
Order order(PlainKind kind, const PlainValue& a, const PlainValue& b) {
  switch (kind) {
    case PlainKind::Boolean: return order_of(a.boolean, b.boolean);
    case PlainKind::Integer: return order_of(a.integer, b.integer);
    case PlainKind::Real: return order_of(a.real_key, b.real_key);
    case PlainKind::Text: {
      const int c = a.text.compare(b.text);
      return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal);
    }
  }
  return Order::Equal;
}

std::optional<bool> compare(PlainKind kind, const PlainValue& a, Comparison op, const PlainValue& b) {
  if (op == Comparison::IsDistinctFrom || op == Comparison::IsNotDistinctFrom) {
    const bool equal = a.null || b.null ? a.null && b.null : order(kind, a, b) == Order::Equal;
    return op == Comparison::IsDistinctFrom ? !equal : equal;
  }
  if (a.null || b.null) return std::nullopt;
  const Order o = order(kind, a, b);
  switch (op) {
    case Comparison::Eq: return o == Order::Equal;
    case Comparison::NotEq: return o != Order::Equal;
    case Comparison::Lt: return o == Order::Less;
    case Comparison::LtEq: return o != Order::Greater;
    case Comparison::Gt: return o == Order::Greater;
    case Comparison::GtEq: return o != Order::Less;
    default: return std::nullopt;
  }
}

std::optional<bool> kleene_and(std::optional<bool> a, std::optional<bool> b) {
  if ((a && !*a) || (b && !*b)) return false;
  if (!a || !b) return std::nullopt;
  return true;
}

}  // namespace
}  // namespace value_rows_file

PlainValue PlainValue::of_boolean(bool value) {
  PlainValue v = null_value();
  v.kind = PlainKind::Boolean;
  v.null = false;
  v.boolean = value;
  return v;
}

PlainValue PlainValue::of_integer(std::int64_t value) {
  PlainValue v = null_value();
  v.kind = PlainKind::Integer;
  v.null = false;
  v.integer = value;
  return v;
}

PlainValue PlainValue::of_real(double value) {
  // A real read from outside is stored with every NaN the quiet one.
  if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
  PlainValue v = null_value();
  v.kind = PlainKind::Real;
  v.null = false;
  v.real_key = value_rows_file::total_order_key(value);
  return v;
}

PlainValue PlainValue::of_text(std::string_view value) {
  PlainValue v = null_value();
  v.kind = PlainKind::Text;
  v.null = false;
  v.text = value;
  return v;
}

struct PlainRowCompiler {
  using Node = PlainRowPredicate::Node;
  using Op = Node::Op;
  PlainRowPredicate& out;

  // The slot of a column node of the family, or none.
  std::optional<std::uint32_t> column_slot(const BoundNode& node, PlainKind kind) {
    if (value_rows_file::family_of(node.field.dtype()) != kind) return std::nullopt;
    auto& columns = out.columns_;
    const auto at = std::lower_bound(columns.begin(), columns.end(), node.index,
                                     [](const PlainRowPredicate::Column& c, std::uint64_t i) { return c.index < i; });
    if (at == columns.end() || at->index != node.index) return std::nullopt;
    at->kind = kind;
    return static_cast<std::uint32_t>(at - columns.begin());
  }

  // A literal of the family as the row evaluator reads it, or none where it
  // would read none (the comparison is then left to it).
  bool literal(const Scalar& value, PlainKind kind, Node& node) {
    node.op = Op::Literal;
    node.kind = kind;
    if (value.is_null()) {
      node.literal = PlainValue::null_value();
      return true;
    }
    switch (kind) {
      case PlainKind::Boolean: {
        const auto b = value.as_bool();
        if (!b) return false;
        node.literal = PlainValue::of_boolean(*b);
        return true;
      }
      case PlainKind::Integer: {
        const auto s = value.as_signed();
        if (!s || *s < std::numeric_limits<std::int64_t>::min() || *s > std::numeric_limits<std::int64_t>::max()) {
          return false;
        }
        node.literal = PlainValue::of_integer(static_cast<std::int64_t>(*s));
        return true;
      }
      case PlainKind::Real: {
        const ScalarKind k = value.kind();
        if (k != ScalarKind::F16 && k != ScalarKind::F32 && k != ScalarKind::F64) return false;
        // Kept as stored: the evaluator orders a literal's NaN by its bits.
        node.literal = PlainValue::of_real(0.0);
        node.literal.real_key = value_rows_file::total_order_key(*value.as_f64());
        return true;
      }
      case PlainKind::Text: {
        const auto t = value.as_text();
        if (!t) return false;
        node.literal = PlainValue::of_text({});
        node.text = static_cast<std::uint32_t>(out.texts_.size());
        out.texts_.emplace_back(*t);
        return true;
      }
    }
    return false;
  }

  // An operand of a comparison in the family: a column of it or a literal.
  bool value(const BoundNode& b, PlainKind kind, std::uint32_t at) {
    Node node;
    if (b.kind == BoundNode::Kind::Column) {
      const auto slot = column_slot(b, kind);
      if (!slot) return false;
      node.op = Op::Column;
      node.kind = kind;
      node.slot = *slot;
    } else if (b.kind == BoundNode::Kind::Literal) {
      if (!literal(b.value, kind, node)) return false;
    } else {
      return false;
    }
    out.nodes_[at] = node;
    return true;
  }

  // Room for `count` operands, contiguous.
  std::uint32_t operands(std::size_t count) {
    const auto first = static_cast<std::uint32_t>(out.nodes_.size());
    out.nodes_.resize(out.nodes_.size() + count);
    return first;
  }

  // A node whose answer is a boolean or null.
  bool truth(const BoundNode& b, std::uint32_t at) {
    using K = BoundNode::Kind;
    Node node;
    switch (b.kind) {
      case K::Literal:
      case K::Column:
        if (b.field.dtype().tag() != DataTypeTag::Boolean) return false;
        return value(b, PlainKind::Boolean, at);
      case K::And:
      case K::Or:
      case K::Not: {
        if (b.operands.empty()) return false;
        node.op = b.kind == K::And ? Op::And : (b.kind == K::Or ? Op::Or : Op::Not);
        node.count = static_cast<std::uint32_t>(b.operands.size());
        node.first = operands(b.operands.size());
        for (std::uint32_t i = 0; i < node.count; ++i) {
          if (!truth(b.operands[i], node.first + i)) return false;
        }
        break;
      }
      case K::Compare:
      case K::In:
      case K::Between: {
        const auto kind = value_rows_file::family_of(b.operands.empty() ? DataType() : b.operands[0].field.dtype());
        if (!kind || (b.kind == K::Compare && b.operands.size() != 2) ||
            (b.kind == K::Between && b.operands.size() != 3) || (b.kind == K::In && b.operands.empty())) {
          return false;
        }
        node.op = b.kind == K::Compare ? Op::Compare : (b.kind == K::In ? Op::In : Op::Between);
        node.kind = *kind;
        node.comparison = b.flag;
        node.count = static_cast<std::uint32_t>(b.operands.size());
        node.first = operands(b.operands.size());
        for (std::uint32_t i = 0; i < node.count; ++i) {
          if (!value(b.operands[i], *kind, node.first + i)) return false;
        }
        break;
      }
      case K::IsNull:
      case K::IsNotNull: {
        if (b.operands.size() != 1) return false;
        const auto kind = value_rows_file::family_of(b.operand().field.dtype());
        if (!kind) return false;
        node.op = b.kind == K::IsNull ? Op::IsNull : Op::IsNotNull;
        node.count = 1;
        node.first = operands(1);
        if (!value(b.operand(), *kind, node.first)) return false;
        break;
      }
      default:
        return false;
    }
    out.nodes_[at] = node;
    return true;
  }
};

std::optional<PlainRowPredicate> PlainRowPredicate::compile(const Bound& bound) {
  if (bound.field().dtype().tag() != DataTypeTag::Boolean) return std::nullopt;
  PlainRowPredicate predicate;
  for (const std::uint64_t index : bound.column_indices()) {
    predicate.columns_.push_back(Column{static_cast<std::size_t>(index), PlainKind::Boolean});
  }
  predicate.nodes_.resize(1);
  PlainRowCompiler compiler{predicate};
  if (!compiler.truth(bound.root(), 0)) return std::nullopt;
  // Every text is in place now.
  for (Node& node : predicate.nodes_) {
    if (node.op == Node::Op::Literal && node.literal.kind == PlainKind::Text && !node.literal.null) {
      node.literal.text = predicate.texts_[node.text];
    }
  }
  return predicate;
}

std::optional<bool> PlainRowPredicate::answer(std::span<const PlainValue> values) const {
  using namespace value_rows_file;
  static const PlainValue kNull = PlainValue::null_value();
  const auto value_of = [&](const Node& n) -> const PlainValue& {
    if (n.op == Op::Column) return n.slot < values.size() ? values[n.slot] : kNull;
    return n.literal;
  };
  // Operands come after their node in the list, so a walk from the end
  // answers every operand before the node that reads it.
  // Most terms have a few nodes: their answers stay off the heap.
  std::array<std::optional<bool>, 32> inline_truths;
  std::vector<std::optional<bool>> spilled;
  std::optional<bool>* truths = inline_truths.data();
  if (nodes_.size() > inline_truths.size()) {
    spilled.resize(nodes_.size());
    truths = spilled.data();
  }
  for (std::size_t at = nodes_.size(); at-- > 0;) {
    const Node& n = nodes_[at];
    const Node* first = nodes_.data() + n.first;
    std::optional<bool> t;
    switch (n.op) {
      case Op::And:
      case Op::Or: {
        // As the evaluator's junctions: the stopping value wins, else any
        // unknown makes the answer unknown.
        const bool stop_at = n.op == Op::Or;
        bool unknown = false;
        bool stopped = false;
        for (std::uint32_t i = 0; i < n.count && !stopped; ++i) {
          const auto b = truths[n.first + i];
          if (!b) {
            unknown = true;
          } else if (*b == stop_at) {
            stopped = true;
          }
        }
        t = stopped ? std::optional<bool>(stop_at) : (unknown ? std::nullopt : std::optional<bool>(!stop_at));
        break;
      }
      case Op::Not: {
        const auto b = truths[n.first];
        t = b ? std::optional<bool>(!*b) : std::nullopt;
        break;
      }
      case Op::Compare:
        t = compare(n.kind, value_of(first[0]), static_cast<Comparison>(n.comparison), value_of(first[1]));
        break;
      case Op::In: {
        const PlainValue& needle = value_of(first[0]);
        if (needle.null) break;
        bool unknown = false;
        bool found = false;
        for (std::uint32_t i = 1; i < n.count && !found; ++i) {
          const PlainValue& member = value_of(first[i]);
          if (member.null) {
            unknown = true;
          } else if (order(n.kind, needle, member) == Order::Equal) {
            found = true;
          }
        }
        t = found ? std::optional<bool>(true) : (unknown ? std::nullopt : std::optional<bool>(false));
        break;
      }
      case Op::Between: {
        const PlainValue& v = value_of(first[0]);
        t = kleene_and(compare(n.kind, v, Comparison::GtEq, value_of(first[1])),
                       compare(n.kind, v, Comparison::LtEq, value_of(first[2])));
        break;
      }
      case Op::IsNull:
      case Op::IsNotNull:
        t = value_of(first[0]).null == (n.op == Op::IsNull);
        break;
      case Op::Column:
      case Op::Literal: {
        // A boolean operand of a junction or the whole term; a comparison's
        // operands are read by their comparison, whatever is stored here.
        if (n.kind != PlainKind::Boolean) break;
        const PlainValue& v = value_of(n);
        if (!v.null && v.kind == PlainKind::Boolean) t = v.boolean;
        break;
      }
    }
    truths[at] = t;
  }
  return nodes_.empty() ? std::nullopt : truths[0];
}

}  // namespace tessmar::expression
