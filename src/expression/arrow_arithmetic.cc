// Addition, subtraction and multiplication of integer and float columns over
// whole buffers. Everything else an arithmetic node computes (division,
// remainder, decimals, temporal values, half floats, and any row whose
// integer answer overflows) is left to the row evaluator, whose answers and
// messages these loops must match.
#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/util/bitmap_ops.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <optional>

#include "arrow/pool.h"
#include "expression/arrow.h"
#include "expression/arrow_internal.h"

namespace tessmar::expression::arrow {
namespace {

using ArrayRef = std::shared_ptr<::arrow::Array>;

// The Arrow type id a plain numeric data type is held as; none for any other.
std::optional<::arrow::Type::type> numeric_arrow_id(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Int8: return ::arrow::Type::INT8;
    case DataTypeTag::Int16: return ::arrow::Type::INT16;
    case DataTypeTag::Int32: return ::arrow::Type::INT32;
    case DataTypeTag::Int64: return ::arrow::Type::INT64;
    case DataTypeTag::UInt8: return ::arrow::Type::UINT8;
    case DataTypeTag::UInt16: return ::arrow::Type::UINT16;
    case DataTypeTag::UInt32: return ::arrow::Type::UINT32;
    case DataTypeTag::UInt64: return ::arrow::Type::UINT64;
    case DataTypeTag::Float32: return ::arrow::Type::FLOAT;
    case DataTypeTag::Float64: return ::arrow::Type::DOUBLE;
    default: return std::nullopt;
  }
}

// One operand: its values from the array's offset, and whether one value
// stands for every row.
template <class T>
struct Operand {
  const T* values;
  bool one_row;
};

// `out[r] = f(a[r], b[r])` with a one-row side read once: three loops without
// a branch inside, so that they vectorise. `f` answers whether the row
// overflowed. The output is a new buffer, apart from both operands.
template <class T, class F>
bool each_row(Operand<T> a, Operand<T> b, T* __restrict out, std::int64_t n, F f) {
  const T* __restrict av = a.values;
  const T* __restrict bv = b.values;
  bool overflow = false;
  if (a.one_row) {
    const T x = av[0];
    for (std::int64_t r = 0; r < n; ++r) overflow |= f(x, bv[r], out[r]);
  } else if (b.one_row) {
    const T y = bv[0];
    for (std::int64_t r = 0; r < n; ++r) overflow |= f(av[r], y, out[r]);
  } else {
    for (std::int64_t r = 0; r < n; ++r) overflow |= f(av[r], bv[r], out[r]);
  }
  return overflow;
}

// The value as the row evaluator stores it: every NaN the quiet one.
template <class T>
inline T quieted(T v) {
  return v == v ? v : std::numeric_limits<T>::quiet_NaN();
}

// `out[r] = quieted(f(a[r], b[r]))` for floats. Kept apart from `each_row`:
// an overflow flag folded into these loops, even one always false, stops
// them vectorising, and so does inlining them into the large caller.
template <class T, class F>
[[gnu::noinline]] void each_real_row(Operand<T> a, Operand<T> b, T* __restrict out, std::int64_t n, F f) {
  const T* __restrict av = a.values;
  const T* __restrict bv = b.values;
  if (a.one_row) {
    const T x = av[0];
    for (std::int64_t r = 0; r < n; ++r) out[r] = quieted(f(x, bv[r]));
  } else if (b.one_row) {
    const T y = bv[0];
    for (std::int64_t r = 0; r < n; ++r) out[r] = quieted(f(av[r], y));
  } else {
    for (std::int64_t r = 0; r < n; ++r) out[r] = quieted(f(av[r], bv[r]));
  }
}

// Integer answers with the overflow of any row noted; floats with every NaN
// the quiet one, as the row evaluator stores them.
template <class T>
bool fill(ArithmeticOp op, Operand<T> a, Operand<T> b, T* out, std::int64_t n) {
  if constexpr (std::is_floating_point_v<T>) {
    switch (op) {
      case ArithmeticOp::Addition: each_real_row(a, b, out, n, [](T x, T y) { return x + y; }); break;
      case ArithmeticOp::Subtraction: each_real_row(a, b, out, n, [](T x, T y) { return x - y; }); break;
      default: each_real_row(a, b, out, n, [](T x, T y) { return x * y; }); break;
    }
    return false;
  } else {
    switch (op) {
      case ArithmeticOp::Addition:
        return each_row(a, b, out, n, [](T x, T y, T& o) { return __builtin_add_overflow(x, y, &o); });
      case ArithmeticOp::Subtraction:
        return each_row(a, b, out, n, [](T x, T y, T& o) { return __builtin_sub_overflow(x, y, &o); });
      default:
        return each_row(a, b, out, n, [](T x, T y, T& o) { return __builtin_mul_overflow(x, y, &o); });
    }
  }
}

// The rows both operands hold a value for; null when every row does.
RecordResult<std::shared_ptr<::arrow::Buffer>> joint_validity(const ColumnValue& a, const ColumnValue& b,
                                                              std::int64_t n) {
  const ::arrow::Array* rows_a = a.one_row || a.array->null_count() == 0 ? nullptr : a.array.get();
  const ::arrow::Array* rows_b = b.one_row || b.array->null_count() == 0 ? nullptr : b.array.get();
  if (rows_a == nullptr && rows_b == nullptr) return std::shared_ptr<::arrow::Buffer>();
  if (rows_a != nullptr && rows_b != nullptr) {
    auto both = ::arrow::internal::BitmapAnd(memory_pool(), rows_a->null_bitmap_data(), rows_a->offset(),
                                             rows_b->null_bitmap_data(), rows_b->offset(), n, 0);
    if (!both.ok()) return arrow_failure(both.status());
    return std::shared_ptr<::arrow::Buffer>(std::move(*both));
  }
  const ::arrow::Array* only = rows_a != nullptr ? rows_a : rows_b;
  auto copied = ::arrow::internal::CopyBitmap(memory_pool(), only->null_bitmap_data(), only->offset(), n);
  if (!copied.ok()) return arrow_failure(copied.status());
  return std::shared_ptr<::arrow::Buffer>(std::move(*copied));
}

template <class T>
RecordResult<std::optional<ColumnValue>> compute(const BoundNode& node, const ColumnValue& a, const ColumnValue& b,
                                                 std::int64_t n) {
  auto values = ::arrow::AllocateBuffer(n * static_cast<std::int64_t>(sizeof(T)), memory_pool());
  if (!values.ok()) return arrow_failure(values.status());
  T* out = reinterpret_cast<T*>((*values)->mutable_data());
  const Operand<T> left{a.array->data()->GetValues<T>(1), a.one_row};
  const Operand<T> right{b.array->data()->GetValues<T>(1), b.one_row};
  // An overflow, even under a null, goes to the row evaluator: it answers
  // null there and names the failure anywhere else.
  if (fill(node.arithmetic_op(), left, right, out, n)) return std::optional<ColumnValue>();
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> validity, joint_validity(a, b, n));
  const std::int64_t nulls = validity == nullptr ? 0 : n - ::arrow::internal::CountSetBits(validity->data(), 0, n);
  const std::shared_ptr<::arrow::DataType>& type = a.one_row ? b.array->type() : a.array->type();
  std::shared_ptr<::arrow::Buffer> answers(std::move(*values));
  auto data = ::arrow::ArrayData::Make(type, n, {std::move(validity), std::move(answers)}, nulls);
  return std::optional<ColumnValue>(ColumnValue::rows(::arrow::MakeArray(std::move(data))));
}

}  // namespace

RecordResult<std::optional<ColumnValue>> evaluate_arithmetic(const BoundNode& node, const BatchContext& context) {
  const ArithmeticOp op = node.arithmetic_op();
  if (op != ArithmeticOp::Addition && op != ArithmeticOp::Subtraction && op != ArithmeticOp::Multiplication) {
    return std::optional<ColumnValue>();
  }
  const DataTypeTag tag = node.field.dtype().tag();
  const std::optional<::arrow::Type::type> id = numeric_arrow_id(tag);
  if (!id || node.left().field.dtype().tag() != tag || node.right().field.dtype().tag() != tag) {
    return std::optional<ColumnValue>();
  }
  TM_ASSIGN_OR_RETURN(ColumnValue left, evaluate_node(node.left(), context));
  TM_ASSIGN_OR_RETURN(ColumnValue right, evaluate_node(node.right(), context));
  const std::int64_t n = context.rows();
  const auto plain = [&](const ColumnValue& v) {
    if (v.array->type_id() != *id) return false;
    // A constant null makes every answer null: the row evaluator says so.
    if (v.one_row) return v.array->length() == 1 && v.array->null_count() == 0;
    return v.array->length() == n;
  };
  if (!plain(left) || !plain(right) || (left.one_row && right.one_row)) return std::optional<ColumnValue>();
  switch (*id) {
    case ::arrow::Type::INT8: return compute<std::int8_t>(node, left, right, n);
    case ::arrow::Type::INT16: return compute<std::int16_t>(node, left, right, n);
    case ::arrow::Type::INT32: return compute<std::int32_t>(node, left, right, n);
    case ::arrow::Type::INT64: return compute<std::int64_t>(node, left, right, n);
    case ::arrow::Type::UINT8: return compute<std::uint8_t>(node, left, right, n);
    case ::arrow::Type::UINT16: return compute<std::uint16_t>(node, left, right, n);
    case ::arrow::Type::UINT32: return compute<std::uint32_t>(node, left, right, n);
    case ::arrow::Type::UINT64: return compute<std::uint64_t>(node, left, right, n);
    case ::arrow::Type::FLOAT: return compute<float>(node, left, right, n);
    default: return compute<double>(node, left, right, n);
  }
}

}  // namespace tessmar::expression::arrow
