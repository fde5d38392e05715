/*
 * Evaluates column predicates over Arrow arrays: comparisons, three-valued and/or, and the lookups
 * and takes that go with them. `compare_columns` is the main path: `comparable` first strips
 * extension, dictionary and run-end wrappings, then floats of one type go to hand-written
 * totalOrder loops and other types to an Arrow kernel named by operator number. Value bits and
 * presence bits are computed separately, so value loops may read whatever lies under a null, and
 * the presence step settles what the row means. `validity_bits` brings the presence of differently
 * encoded arrays to one form, a bitmap starting at bit 0. Failures come back as error results,
 * those of the Arrow library carrying its own status.
 */
#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/compute/registry.h>
#include <arrow/extension_type.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_generate.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/float16.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arrow/pool.h"
#include "cast/library_cast.h"
#include "expression/arrow.h"
#include "expression/arrow_internal.h"
#include "field/field.h"

namespace tessmar::expression::arrow {

namespace cp = ::arrow::compute;

// Looks at the array's outer type only, so booleans wrapped in a dictionary, run-end or extension
// array are refused. On success the same array comes back under its concrete type, with no buffers
// copied.
RecordResult<std::shared_ptr<::arrow::BooleanArray>> require_boolean_operand(
    const std::shared_ptr<::arrow::Array>& array) {
  if (array->type_id() == ::arrow::Type::BOOL) return std::static_pointer_cast<::arrow::BooleanArray>(array);
  return incompatible("expected a boolean operand, got " + array->type()->ToString());
}

// Combines two boolean columns in Kleene logic: the value bits come from a plain bitmap AND or OR,
// and a second pass decides which rows are present. For `and`, false with null gives a present
// false, while true with null gives null.
RecordResult<std::shared_ptr<::arrow::BooleanArray>> kleene_combine(const ::arrow::BooleanArray& left,
                                                                   const ::arrow::BooleanArray& right,
                                                                   bool conjunction) {
  const std::int64_t n = left.length();
  // The bitmap calls below take one length for both sides, so a shorter right operand would be
  // read past its end.
  if (right.length() != n) return arrow_failure(::arrow::Status::Invalid("operands of different lengths"));
  ::arrow::MemoryPool* pool = memory_pool();
  // The raw bits under nulls take part here without harm. Where a present side settles the row,
  // false AND anything is false and true OR anything is true; the remaining rows with a null side
  // are marked null below. Output starts at bit 0 whatever the operands' offsets.
  auto values = conjunction ? ::arrow::internal::BitmapAnd(pool, left.values()->data(), left.offset(),
                                                          right.values()->data(), right.offset(), n, 0)
                            : ::arrow::internal::BitmapOr(pool, left.values()->data(), left.offset(),
                                                         right.values()->data(), right.offset(), n, 0);
  if (!values.ok()) return arrow_failure(values.status());
  const bool lp = left.null_count() > 0;
  const bool rp = right.null_count() > 0;
  std::shared_ptr<::arrow::Buffer> presence;
  // With no nulls on either side the result carries no presence bitmap, and its null count is
  // recorded as 0 further down.
  if (lp || rp) {
    auto bits = ::arrow::AllocateBitmap(n, pool);
    if (!bits.ok()) return arrow_failure(bits.status());
    presence = std::move(*bits);
    // Word by word: a row is present when both are, or when the present side
    // alone settles it (false for and, true for or).
    const std::uint8_t* lv = left.values()->data();
    const std::uint8_t* rv = right.values()->data();
    // A null pointer here stands for a side without nulls; the loop then uses a word of ones in
    // its place.
    const std::uint8_t* lb = lp ? left.null_bitmap_data() : nullptr;
    const std::uint8_t* rb = rp ? right.null_bitmap_data() : nullptr;
    const std::int64_t lo = left.offset();
    const std::int64_t ro = right.offset();
    std::uint8_t* out = presence->mutable_data();
    // Gathers `count` bits, at most 64, starting at any bit position into the low end of a zeroed
    // word, so slices with different offsets line up before they are combined.
    auto word = [](const std::uint8_t* bits, std::int64_t offset, std::int64_t at, std::int64_t count) {
      std::uint64_t w = 0;
      // Slow only for the unaligned tail of a word; Arrow's reader does the same shifting.
      ::arrow::internal::CopyBitmap(bits, offset + at, count, reinterpret_cast<std::uint8_t*>(&w), 0);
      return w;
    };
    for (std::int64_t at = 0; at < n; at += 64) {
      const std::int64_t count = std::min<std::int64_t>(64, n - at);
      const std::uint64_t L = word(lv, lo, at, count);
      const std::uint64_t R = word(rv, ro, at, count);
      const std::uint64_t Lp = lb ? word(lb, lo, at, count) : ~std::uint64_t{0};
      const std::uint64_t Rp = rb ? word(rb, ro, at, count) : ~std::uint64_t{0};
      // For `and`, a side settles the row when it is present and false. With left present false
      // and right null, Lp=1, L=0 and Rp=0, so settle_l=1 and the row is present; with left true,
      // settle_l=0 and the row is null.
      const std::uint64_t settle_l = conjunction ? (Lp & ~L) : (Lp & L);
      const std::uint64_t settle_r = conjunction ? (Rp & ~R) : (Rp & R);
      const std::uint64_t p = (Lp & Rp) | settle_l | settle_r;
      // Only the bytes this word covers are copied: for 70 rows the second word has 6 bits and
      // writes 1 byte, the ninth. The words were filled as bytes by `CopyBitmap` and go back as
      // bytes, so the host's byte order does not matter. Bits past row `n` in the last byte may be
      // set and carry no meaning.
      std::memcpy(out + at / 8, &p, static_cast<std::size_t>((count + 7) / 8));
    }
  }
  auto data = ::arrow::ArrayData::Make(::arrow::boolean(), n, {presence, std::move(*values)},
                                       presence ? ::arrow::kUnknownNullCount : 0);
  auto result = std::make_shared<::arrow::BooleanArray>(std::move(data));
  if (presence) (void)result->null_count();  // counted from the computed bitmap
  return result;
}

// Returns one bit per row, set where the row is logically non-null, from bit 0 whatever the
// array's offset. Encodings that keep nulls in their children are resolved by recursing into those
// children. Rows from the array's end up to `length` stay clear and so read as null.
RecordResult<std::shared_ptr<::arrow::Buffer>> validity_bits(const ::arrow::Array& array, std::int64_t length) {
  ::arrow::MemoryPool* pool = memory_pool();
  // The bitmap starts zeroed and the branches below only mark present rows, which is why they can
  // skip a null row or return early.
  auto allocated = ::arrow::AllocateEmptyBitmap(length, pool);
  if (!allocated.ok()) return arrow_failure(allocated.status());
  std::shared_ptr<::arrow::Buffer> bits = std::move(*allocated);
  std::uint8_t* out = bits->mutable_data();
  const std::int64_t n = std::min(length, array.length());
  switch (array.type_id()) {
    case ::arrow::Type::NA:
      return bits;
    // A row is present only if its key is non-null and the dictionary value behind it is too. Keys
    // [0, 1, null] over values ["a", null] give bits 1, 0, 0.
    case ::arrow::Type::DICTIONARY: {
      const auto& dict = static_cast<const ::arrow::DictionaryArray&>(array);
      const std::shared_ptr<::arrow::Array>& values = dict.dictionary();
      TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> present, validity_bits(*values, values->length()));
      for (std::int64_t i = 0; i < n; ++i) {
        if (dict.IsNull(i)) continue;
        const std::int64_t key = dict.GetValueIndex(i);
        // The range test must come before `GetBit`, since a key outside the dictionary would index
        // past the `present` bitmap; such a row stays null.
        if (key >= 0 && key < values->length() && ::arrow::bit_util::GetBit(present->data(), key)) {
          ::arrow::bit_util::SetBit(out, i);
        }
      }
      return bits;
    }
    // Validity lives in the values child, one entry per run, so each present run sets a whole
    // range of rows. With run ends [3, 5, 8] sliced at offset 4 for 3 rows, the first run is
    // physical run 1; row 0 takes its bit, and rows 1 and 2 take that of run 2.
    case ::arrow::Type::RUN_END_ENCODED: {
      const auto& ree = static_cast<const ::arrow::RunEndEncodedArray&>(array);
      const std::shared_ptr<::arrow::Array>& values = ree.values();
      TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> present, validity_bits(*values, values->length()));
      auto physical = ree.LogicalRunEnds(pool);
      if (!physical.ok()) return arrow_failure(physical.status());
      // Logical run ends of the slice, one per physical value from the first.
      const std::shared_ptr<::arrow::Array>& ends = *physical;
      // The logical ends count from the slice's start while `values` is the full child, so the run
      // number must be shifted by this physical offset to find its value.
      const std::int64_t first = ree.FindPhysicalOffset();
      std::int64_t start = 0;
      for (std::int64_t run = 0; run < ends->length() && start < n; ++run) {
        std::int64_t end = 0;
        switch (ends->type_id()) {
          case ::arrow::Type::INT16: end = static_cast<const ::arrow::Int16Array&>(*ends).Value(run); break;
          case ::arrow::Type::INT32: end = static_cast<const ::arrow::Int32Array&>(*ends).Value(run); break;
          default: end = static_cast<const ::arrow::Int64Array&>(*ends).Value(run); break;
        }
        // The last run may reach beyond the rows asked for; clamping keeps the range write inside
        // the bitmap.
        end = std::min(end, n);
        const std::int64_t value = first + run;
        if (value < values->length() && ::arrow::bit_util::GetBit(present->data(), value) && end > start) {
          ::arrow::bit_util::SetBitsTo(out, start, end - start, true);
        }
        start = std::max(start, end);
      }
      return bits;
    }
    // Unions have no validity bitmap of their own: a row is null when the child slot it selects is
    // null.
    case ::arrow::Type::SPARSE_UNION:
    case ::arrow::Type::DENSE_UNION: {
      const auto& un = static_cast<const ::arrow::UnionArray&>(array);
      const bool dense = array.type_id() == ::arrow::Type::DENSE_UNION;
      // Presence bitmaps of the children, built the first time a row selects the child and reused
      // after that, so the recursion runs once per child and not once per row.
      std::unordered_map<int, std::shared_ptr<::arrow::Buffer>> children;
      for (std::int64_t i = 0; i < n; ++i) {
        const int child = un.child_id(i);
        const std::shared_ptr<::arrow::Array> values = un.field(child);
        if (values == nullptr) continue;
        auto found = children.find(child);
        if (found == children.end()) {
          TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> present, validity_bits(*values, values->length()));
          found = children.emplace(child, std::move(present)).first;
        }
        // A dense union stores a position into the child for each row. A sparse union's children
        // run parallel to the union, and `field` already returns them with the union's slice
        // applied, so the row number serves directly.
        const std::int64_t at =
            dense ? static_cast<const ::arrow::DenseUnionArray&>(un).value_offset(i) : i;
        if (at >= 0 && at < values->length() && ::arrow::bit_util::GetBit(found->second->data(), at)) {
          ::arrow::bit_util::SetBit(out, i);
        }
      }
      return bits;
    }
    case ::arrow::Type::EXTENSION:
      return validity_bits(*static_cast<const ::arrow::ExtensionArray&>(array).storage(), length);
    default:
      break;
  }
  // The bitmap is copied from the array's offset so that row 0 lands on bit 0. Without a bitmap or
  // without nulls, the first `n` rows are marked present.
  if (array.null_bitmap_data() != nullptr && array.null_count() > 0) {
    ::arrow::internal::CopyBitmap(array.null_bitmap_data(), array.offset(), n, out, 0);
  } else {
    ::arrow::bit_util::SetBitsTo(out, 0, n, true);
  }
  return bits;
}

// Finds a schema column in the batch through `column_map`, which gives the batch position of a
// schema index or nothing. An index without a mapping, or one mapped beyond the batch's columns,
// ends in an error naming the column.
RecordResult<std::shared_ptr<::arrow::Array>> batch_column(const BatchContext& context, std::uint64_t index) {
  if (index < context.column_map.size() && context.column_map[index].has_value()) {
    const std::size_t at = *context.column_map[index];
    if (at < static_cast<std::size_t>(context.batch->num_columns())) return context.batch->column(static_cast<int>(at));
  }
  // The name is only for the error text; "?" remains when there is no struct schema or the index
  // lies outside its children.
  std::string name = "?";
  if (context.schema != nullptr && context.schema->dtype().tag() == DataTypeTag::Struct) {
    const std::span<const Field> children = context.schema->dtype().children();
    if (index < children.size()) name = std::string(children[index].name());
  }
  return incompatible("expected the batch to carry column " + name);
}

// Gives the three list layouts one way to ask for a row's elements, and returns nothing for other
// types. The offset pointers aim into the array's own buffer, which must stay alive as long as the
// result is used.
std::optional<ListOffsets> ListOffsets::of(const ::arrow::Array& array) {
  ListOffsets o;
  switch (array.type_id()) {
    case ::arrow::Type::LIST: {
      const auto& list = static_cast<const ::arrow::ListArray&>(array);
      // `raw_value_offsets` has the array's slice offset applied already, so `offset_` is left
      // alone here; setting it as well would say the slice twice.
      o.offsets32_ = list.raw_value_offsets();
      o.values_ = list.values();
      return o;
    }
    case ::arrow::Type::LARGE_LIST: {
      const auto& list = static_cast<const ::arrow::LargeListArray&>(array);
      o.offsets64_ = list.raw_value_offsets();
      o.values_ = list.values();
      return o;
    }
    case ::arrow::Type::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const ::arrow::FixedSizeListArray&>(array);
      o.size_ = std::max<std::int32_t>(list.value_length(), 0);
      // A fixed-size list has no offsets buffer, and `values` returns the child without the list's
      // slice applied, so the slice start has to be remembered for the range arithmetic.
      o.offset_ = array.offset();
      o.values_ = list.values();
      return o;
    }
    default:
      return std::nullopt;
  }
}

// Half-open range of the row's elements, as positions in the unsliced values child. Negative
// stored offsets are raised to 0. With fixed size 3 and slice offset 2, row 1 gives (2+1)*3 = 9 to
// (2+2)*3 = 12. Whether the list itself is null is not looked at here.
std::pair<std::int64_t, std::int64_t> ListOffsets::element_range(std::int64_t row) const {
  if (offsets32_ != nullptr) {
    return {std::max<std::int64_t>(offsets32_[row], 0), std::max<std::int64_t>(offsets32_[row + 1], 0)};
  }
  if (offsets64_ != nullptr) {
    return {std::max<std::int64_t>(offsets64_[row], 0), std::max<std::int64_t>(offsets64_[row + 1], 0)};
  }
  return {(offset_ + row) * size_, (offset_ + row + 1) * size_};
}

// Tries the library's take directly and goes through the offsets layout only if that is not
// implemented. With `checked` false no bounds test is made, so the caller must already know that
// the indices lie within `values`.
RecordResult<std::shared_ptr<::arrow::Array>> take_values_at(const std::shared_ptr<::arrow::Array>& values,
                                                              const ::arrow::Array& indices, bool checked) {
  cp::ExecContext exec(memory_pool());
  const cp::TakeOptions options = checked ? cp::TakeOptions::Defaults() : cp::TakeOptions::NoBoundsCheck();
  auto taken = cp::Take(values, indices, options, &exec);
  if (taken.ok()) return taken->make_array();
  // Other failures, an index out of bounds among them, must surface as they are; a null `plain`
  // also covers the case where the type holds no views and a cast would change nothing.
  const std::shared_ptr<::arrow::DataType> plain = taken.status().IsNotImplemented() ? without_views(values->type())
                                                                                      : nullptr;
  if (plain == nullptr) return arrow_failure(taken.status());
  auto offsets = cp::Cast(*values, plain, cp::CastOptions::Safe(plain), &exec);
  if (!offsets.ok()) return arrow_failure(offsets.status());
  auto picked = cp::Take(*offsets, indices, options, &exec);
  if (!picked.ok()) return arrow_failure(picked.status());
  // Casting back keeps the result's type equal to that of `values`, so the caller cannot tell
  // which path was taken.
  auto views = cp::Cast(*picked, values->type(), cp::CastOptions::Safe(values->type()), &exec);
  if (!views.ok()) return arrow_failure(views.status());
  return views->make_array();
}

// Peels one wrapping per turn of the loop until a type with no wrapping case is reached, so a
// dictionary inside an extension takes two turns. An array that needs no work comes back as the
// same pointer, which the run-end case relies on.
RecordResult<std::shared_ptr<::arrow::Array>> comparable(std::shared_ptr<::arrow::Array> array) {
  cp::ExecContext exec(memory_pool());
  for (;;) {
    switch (array->type_id()) {
      case ::arrow::Type::EXTENSION:
        array = static_cast<const ::arrow::ExtensionArray&>(*array).storage();
        continue;
      case ::arrow::Type::DICTIONARY: {
        // `dict`, and `values` below, refer into the current array, so they must not be read once
        // `array` has been reassigned.
        const auto& dict = static_cast<const ::arrow::DictionaryArray&>(*array);
        auto taken = cp::Take(dict.dictionary(), dict.indices(), cp::TakeOptions::Defaults(), &exec);
        if (taken.ok()) {
          array = taken->make_array();
          continue;
        }
        if (!taken.status().IsNotImplemented()) return arrow_failure(taken.status());
        // The library takes no views: the cast decodes them by key.
        const std::shared_ptr<::arrow::DataType>& values = dict.dictionary()->type();
        auto decoded = cast::library_cast(*array, values, cp::CastOptions::Safe(values), exec);
        if (!decoded.ok()) return arrow_failure(decoded.status());
        array = std::move(*decoded);
        continue;
      }
      case ::arrow::Type::RUN_END_ENCODED: {
        // The library expands runs of plain values only: the values are made
        // comparable first, under the same runs.
        const auto& runs = static_cast<const ::arrow::RunEndEncodedArray&>(*array);
        TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> values, comparable(runs.values()));
        // An unchanged pointer means the values were plain already and the array can be decoded as
        // it stands.
        if (values != runs.values()) {
          // The run ends, length and offset are reused as they were, so a slice still covers the
          // same logical rows with only its values exchanged.
          auto rebuilt = ::arrow::RunEndEncodedArray::Make(runs.length(), runs.run_ends(), values, runs.offset());
          if (!rebuilt.ok()) return arrow_failure(rebuilt.status());
          array = std::move(*rebuilt);
        }
        auto decoded = cp::CallFunction("run_end_decode", {array}, &exec);
        if (!decoded.ok()) return arrow_failure(decoded.status());
        array = decoded->make_array();
        continue;
      }
      default:
        return array;
    }
  }
}

namespace {

bool is_float(::arrow::Type::type id) {
  return id == ::arrow::Type::HALF_FLOAT || id == ::arrow::Type::FLOAT || id == ::arrow::Type::DOUBLE;
}

// The IEEE totalOrder key of a double: ordering the keys as signed integers
// orders -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double v) {
  std::int64_t bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The totalOrder key of row i of a float array of any width.
struct FloatKeys {
  ::arrow::Type::type id;
  // Points at row 0 with the array's offset already applied, and owns nothing: the array must
  // outlive the keys.
  const std::uint8_t* raw;

  explicit FloatKeys(const ::arrow::Array& a) : id(a.type_id()) {
    const int width = id == ::arrow::Type::DOUBLE ? 8 : (id == ::arrow::Type::FLOAT ? 4 : 2);
    raw = a.data()->buffers[1]->data() + a.offset() * width;
  }
  // Narrower floats are widened to double first, which keeps their numeric order, so one key
  // function serves the three widths. The width is chosen again for each row, the cost
  // `compare_doubles` avoids.
  std::int64_t operator[](std::int64_t i) const {
    switch (id) {
      case ::arrow::Type::DOUBLE: return total_order_key(reinterpret_cast<const double*>(raw)[i]);
      case ::arrow::Type::FLOAT: return total_order_key(static_cast<double>(reinterpret_cast<const float*>(raw)[i]));
      default:
        return total_order_key(
            ::arrow::util::Float16::FromBits(reinterpret_cast<const std::uint16_t*>(raw)[i]).ToDouble());
    }
  }
};

// The operator numbers 0 to 5 follow the order of `kKernels`; 6 is distinct and 7 not distinct. On
// two present values those last two are plain inequality and equality, and callers deal with
// nulls. Being a template argument, the operator costs no branch per row.
template <std::uint8_t Op>
bool holds(std::int64_t l, std::int64_t r) {
  if constexpr (Op == 0 || Op == 7) return l == r;
  if constexpr (Op == 1 || Op == 6) return l != r;
  if constexpr (Op == 2) return l < r;
  if constexpr (Op == 3) return l <= r;
  if constexpr (Op == 4) return l > r;
  return l >= r;
}

// The value bits of `l op r` for every row, nulls not looked at.
template <std::uint8_t Op>
void compare_values(const FloatKeys& lk, bool left_one, const FloatKeys& rk, bool right_one, std::int64_t n,
                    std::uint8_t* out) {
  std::int64_t i = 0;
  if (right_one) {
    // The lone key is computed once. This side is tested first, so two one-row operands also come
    // here, with `n` equal to 1 and the left read at row 0.
    const std::int64_t r = rk[0];
    ::arrow::internal::GenerateBitsUnrolled(out, 0, n, [&] { return holds<Op>(lk[i++], r); });
  } else if (left_one) {
    const std::int64_t l = lk[0];
    ::arrow::internal::GenerateBitsUnrolled(out, 0, n, [&] { return holds<Op>(l, rk[i++]); });
  } else {
    ::arrow::internal::GenerateBitsUnrolled(out, 0, n, [&] {
      // The generator is called once per bit in row order, which is what lets a captured counter
      // stand in for the row number.
      const bool bit = holds<Op>(lk[i], rk[i]);
      ++i;
      return bit;
    });
  }
}

// One word of `compare_doubles` by totalOrder keys: `count` rows from row 0.
template <std::uint8_t Op, bool LeftOne, bool RightOne>
std::uint64_t key_word(const double* l, const double* r, int count) {
  const std::int64_t lone = LeftOne ? total_order_key(l[0]) : 0;
  const std::int64_t rone = RightOne ? total_order_key(r[0]) : 0;
  std::uint64_t word = 0;
  for (int j = 0; j < count; ++j) {
    const std::int64_t a = LeftOne ? lone : total_order_key(l[j]);
    const std::int64_t b = RightOne ? rone : total_order_key(r[j]);
    word |= static_cast<std::uint64_t>(holds<Op>(a, b)) << j;
  }
  return word;
}

#if defined(__SSE2__)
// The IEEE comparison of two doubles a pair at a time, as a mask of lanes;
// it agrees with totalOrder unless a side is NaN or both are zeros (-0
// orders before +0 there).
template <std::uint8_t Op>
__m128d ieee_lanes(__m128d l, __m128d r) {
  if constexpr (Op == 0 || Op == 7) return _mm_cmpeq_pd(l, r);
  if constexpr (Op == 1 || Op == 6) return _mm_cmpneq_pd(l, r);
  if constexpr (Op == 2) return _mm_cmplt_pd(l, r);
  if constexpr (Op == 3) return _mm_cmple_pd(l, r);
  if constexpr (Op == 4) return _mm_cmpgt_pd(l, r);
  return _mm_cmpge_pd(l, r);
}

// A whole word of 64 rows compared the IEEE way; none when a row holds a
// NaN or a pair of zeros, which only the keys order. `Zeros` false: no pair
// of zeros can occur (a one-row side that is not zero).
template <std::uint8_t Op, bool LeftOne, bool RightOne, bool Zeros>
std::optional<std::uint64_t> ieee_word(const double* l, const double* r) {
  const __m128d zero = _mm_setzero_pd();
  const __m128d lone = _mm_set1_pd(l[0]);
  const __m128d rone = _mm_set1_pd(r[0]);
  __m128d special = zero;
  std::uint64_t word = 0;
  for (int j = 0; j < 64; j += 2) {
    const __m128d a = LeftOne ? lone : _mm_loadu_pd(l + j);
    const __m128d b = RightOne ? rone : _mm_loadu_pd(r + j);
    // The mask has two bits, one per lane, so shifting by j puts rows j and j+1 at their own bit
    // positions.
    word |= static_cast<std::uint64_t>(_mm_movemask_pd(ieee_lanes<Op>(a, b))) << j;
    // Special rows are gathered over the whole word and tested once after the loop, which keeps
    // branches out of it.
    special = _mm_or_pd(special, _mm_cmpunord_pd(a, b));
    // Equal doubles that are not zero have identical bits, so their keys agree too; only an equal
    // pair where one side is zero needs the slower path.
    if constexpr (Zeros) special = _mm_or_pd(special, _mm_and_pd(_mm_cmpeq_pd(a, b), _mm_cmpeq_pd(a, zero)));
  }
  if (_mm_movemask_pd(special) != 0) return std::nullopt;
  return word;
}
#endif

// `compare_values` for two float64 sides, a word of 64 rows at a time: the
// common case, without the per-row width switch of `FloatKeys`. Where the
// platform compares pairs of doubles, a whole word is compared the IEEE way
// and only a word with a NaN or a pair of zeros by keys. Every byte the `n`
// bits touch is written.
template <std::uint8_t Op, bool LeftOne, bool RightOne>
void compare_doubles(const double* l, const double* r, std::int64_t n, std::uint8_t* out) {
  // A one-row side other than zero rules out zero pairs: comparing a column with 5.0 makes this
  // false and drops the zero test. A lone NaN also makes it false, but the unordered test still
  // sends its words to the keys.
  [[maybe_unused]] const bool zeros = !(LeftOne && l[0] != 0.0) && !(RightOne && r[0] != 0.0);
  for (std::int64_t base = 0; base < n; base += 64) {
    const int count = static_cast<int>(std::min<std::int64_t>(64, n - base));
    const double* lw = LeftOne ? l : l + base;
    const double* rw = RightOne ? r : r + base;
    std::uint64_t word = 0;
#if defined(__SSE2__)
    std::optional<std::uint64_t> fast;
    // The last, partial word goes to `key_word`, which stops at `count`; the IEEE version would
    // read beyond the column.
    if (count == 64) {
      fast = zeros ? ieee_word<Op, LeftOne, RightOne, true>(lw, rw) : ieee_word<Op, LeftOne, RightOne, false>(lw, rw);
    }
    word = fast ? *fast : key_word<Op, LeftOne, RightOne>(lw, rw, count);
#else
    word = key_word<Op, LeftOne, RightOne>(lw, rw, count);
#endif
    // Little-endian bytes: bit j of the word is row base + j.
    if (count == 64 && std::endian::native == std::endian::little) {
      std::memcpy(out + base / 8, &word, sizeof word);
    } else {
      // For 100 rows the second word holds 36 and writes 5 bytes, 8 to 12, ending exactly at the
      // bitmap's 13 bytes. Shifting the bytes out gives the same layout on a big-endian host.
      for (int byte = 0; byte < (count + 7) / 8; ++byte) {
        out[base / 8 + byte] = static_cast<std::uint8_t>(word >> (8 * byte));
      }
    }
  }
}

// Turns the run-time one-row flags into template arguments, so the inner loops carry no test for
// them. Two one-row sides take the first branch with `n` equal to 1.
template <std::uint8_t Op>
void compare_doubles(const double* l, bool left_one, const double* r, bool right_one, std::int64_t n,
                     std::uint8_t* out) {
  if (right_one) {
    compare_doubles<Op, false, true>(l, r, n, out);
  } else if (left_one) {
    compare_doubles<Op, true, false>(l, r, n, out);
  } else {
    compare_doubles<Op, false, false>(l, r, n, out);
  }
}

// The comparison of floats in totalOrder over the value buffers; a one-row
// side is read at row 0 for every row.
RecordResult<std::shared_ptr<::arrow::BooleanArray>> compare_floats(const ::arrow::Array& left, bool left_one,
                                                                    std::uint8_t op, const ::arrow::Array& right,
                                                                    bool right_one) {
  // The length comes from the side that is not one-row; if both are, it is 1.
  const std::int64_t n = left_one ? right.length() : left.length();
  if (!left_one && !right_one && left.length() != right.length()) {
    return arrow_failure(::arrow::Status::Invalid("Array arguments must all be the same length"));
  }
  const FloatKeys lk(left);
  const FloatKeys rk(right);
  ::arrow::MemoryPool* pool = memory_pool();
  auto values = ::arrow::AllocateBitmap(n, pool);
  if (!values.ok()) return arrow_failure(values.status());
  std::uint8_t* out = (*values)->mutable_data();
  // `compare_columns` calls this only with equal types, so the other branch sees two float32 or
  // two float16 sides.
  if (lk.id == ::arrow::Type::DOUBLE && rk.id == ::arrow::Type::DOUBLE) {
    const auto* l = reinterpret_cast<const double*>(lk.raw);
    const auto* r = reinterpret_cast<const double*>(rk.raw);
    switch (op) {
      case 0: compare_doubles<0>(l, left_one, r, right_one, n, out); break;
      case 1: compare_doubles<1>(l, left_one, r, right_one, n, out); break;
      case 2: compare_doubles<2>(l, left_one, r, right_one, n, out); break;
      case 3: compare_doubles<3>(l, left_one, r, right_one, n, out); break;
      case 4: compare_doubles<4>(l, left_one, r, right_one, n, out); break;
      case 5: compare_doubles<5>(l, left_one, r, right_one, n, out); break;
      case 6: compare_doubles<6>(l, left_one, r, right_one, n, out); break;
      default: compare_doubles<7>(l, left_one, r, right_one, n, out); break;
    }
  } else {
    switch (op) {
      case 0: compare_values<0>(lk, left_one, rk, right_one, n, out); break;
      case 1: compare_values<1>(lk, left_one, rk, right_one, n, out); break;
      case 2: compare_values<2>(lk, left_one, rk, right_one, n, out); break;
      case 3: compare_values<3>(lk, left_one, rk, right_one, n, out); break;
      case 4: compare_values<4>(lk, left_one, rk, right_one, n, out); break;
      case 5: compare_values<5>(lk, left_one, rk, right_one, n, out); break;
      case 6: compare_values<6>(lk, left_one, rk, right_one, n, out); break;
      default: compare_values<7>(lk, left_one, rk, right_one, n, out); break;
    }
  }
  // Without nulls the value bits are the final answer for distinct and not distinct as well.
  if (left.null_count() == 0 && right.null_count() == 0) {
    return std::make_shared<::arrow::BooleanArray>(n, std::move(*values), nullptr, 0);
  }
  // Presence of each side as n bits, a one-row side's repeated.
  auto presence_of = [&](const ::arrow::Array& a, bool one) -> RecordResult<std::shared_ptr<::arrow::Buffer>> {
    // A one-row side has a single validity bit, spread over `n` rows: one null literal makes its
    // whole side null.
    if (one || a.null_count() == 0) {
      auto bits = ::arrow::AllocateBitmap(n, pool);
      if (!bits.ok()) return arrow_failure(bits.status());
      ::arrow::bit_util::SetBitsTo((*bits)->mutable_data(), 0, n, one ? a.IsValid(0) : true);
      return std::shared_ptr<::arrow::Buffer>(std::move(*bits));
    }
    auto bits = ::arrow::internal::CopyBitmap(pool, a.null_bitmap_data(), a.offset(), n);
    if (!bits.ok()) return arrow_failure(bits.status());
    return std::shared_ptr<::arrow::Buffer>(std::move(*bits));
  };
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> a, presence_of(left, left_one));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> b, presence_of(right, right_one));
  // The ordinary comparisons are null as soon as one side is, so presence is the AND of both; the
  // value bits under nulls are left as computed.
  if (op < 6) {
    auto both = ::arrow::internal::BitmapAnd(pool, a->data(), 0, b->data(), 0, n, 0);
    if (!both.ok()) return arrow_failure(both.status());
    return std::make_shared<::arrow::BooleanArray>(n, std::move(*values), std::move(*both), ::arrow::kUnknownNullCount);
  }
  // Distinct never answers null: with a null side the rows are equal exactly
  // when both are null.
  for (std::int64_t i = 0; i < n; ++i) {
    const bool ai = ::arrow::bit_util::GetBit(a->data(), i);
    const bool bi = ::arrow::bit_util::GetBit(b->data(), i);
    // Two present rows keep the bit already computed. Otherwise, for operator 6, one null gives
    // true != false = true and two nulls give true != true = false; operator 7 gives the opposite.
    if (ai && bi) continue;
    ::arrow::bit_util::SetBitTo(out, i, (op == 6) != (ai == bi));
  }
  return std::make_shared<::arrow::BooleanArray>(n, std::move(*values), nullptr, 0);
}

// Indexed by operator number, so the order must match the cases of `holds`.
constexpr const char* kKernels[] = {"equal", "not_equal", "less", "less_equal", "greater", "greater_equal"};

// Arrow's kernel for the operator over exactly these types: the library's
// own refusal of a mismatch, where its dispatch would otherwise promote.
RecordStatus exact_kernel(const char* name, const ::arrow::Array& left, const ::arrow::Array& right) {
  if (left.type()->Equals(*right.type())) return {};
  auto function = cp::GetFunctionRegistry()->GetFunction(name);
  if (!function.ok()) return arrow_failure(function.status());
  auto kernel = (*function)->DispatchExact({left.type(), right.type()});
  if (!kernel.ok()) return arrow_failure(kernel.status());
  return arrow_failure(::arrow::Status::TypeError("Function '", name, "' has no kernel matching input types (",
                                                  left.type()->ToString(), ", ", right.type()->ToString(), ")"));
}

}  // namespace

// Operators 0 to 5 answer null where a side is null; distinct and not distinct always answer true
// or false. A one-row operand is matched against each row of the other side.
RecordResult<std::shared_ptr<::arrow::BooleanArray>> compare_columns(const ColumnValue& left, std::uint8_t op,
                                                                    const ColumnValue& right) {
  if ((left.one_row && left.array->length() != 1) || (right.one_row && right.array->length() != 1)) {
    return arrow_failure(::arrow::Status::Invalid("a one-row operand holds ", left.one_row ? left.array->length()
                                                                                           : right.array->length(),
                                                  " rows"));
  }
  // Unwrapping comes first so that the choice of path rests on the real value type: a dictionary
  // of doubles takes the float path too.
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> l, comparable(left.array));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> r, comparable(right.array));
  // Arrow's own kernels compare floats the IEEE way, where NaN equals nothing, so floats of one
  // type stay out of them. Two different float widths fall through and are refused by
  // `exact_kernel`.
  if (is_float(l->type_id()) && is_float(r->type_id()) && l->type()->Equals(*r->type())) {
    return compare_floats(*l, left.one_row, op, *r, right.one_row);
  }
  // Distinct and not distinct have no entry in the table; they start from equality and are
  // finished from the sides' validity below.
  const char* name = kKernels[op >= 6 ? 0 : op];
  TM_TRY(exact_kernel(name, *l, *r));
  cp::ExecContext exec(memory_pool());
  // A one-row side is passed as a scalar, since the kernel repeats a scalar over the other side
  // but refuses arrays of different lengths.
  auto datum = [](const std::shared_ptr<::arrow::Array>& array, bool one) -> ::arrow::Result<::arrow::Datum> {
    if (!one) return ::arrow::Datum(array);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Scalar> scalar, array->GetScalar(0));
    return ::arrow::Datum(std::move(scalar));
  };
  auto ld = datum(l, left.one_row);
  if (!ld.ok()) return arrow_failure(ld.status());
  auto rd = datum(r, right.one_row);
  if (!rd.ok()) return arrow_failure(rd.status());
  auto compared = cp::CallFunction(name, {*ld, *rd}, &exec);
  if (!compared.ok()) return arrow_failure(compared.status());
  std::shared_ptr<::arrow::Array> out = compared->is_scalar()
                                            ? nullptr
                                            : compared->make_array();
  // Two scalars compare to a scalar, so the answer is turned back into a one-row array for callers
  // that expect one.
  if (out == nullptr) {
    auto one = ::arrow::MakeArrayFromScalar(*compared->scalar(), 1, memory_pool());
    if (!one.ok()) return arrow_failure(one.status());
    out = std::move(*one);
  }
  auto equal = std::static_pointer_cast<::arrow::BooleanArray>(out);
  if (op < 6) return equal;

  // Distinct: a present comparison decides; otherwise the rows differ exactly
  // when one side is null. With E the equal bits, P their presence and A, B
  // the sides' presence: distinct = (P and not E) or (A xor B).
  const std::int64_t n = equal->length();
  // These are taken from the unwrapped arrays, each at its own length, so a one-row side yields a
  // single bit and is read at index 0 for each row.
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> a, validity_bits(*l, l->length()));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> b, validity_bits(*r, r->length()));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> p, validity_bits(*equal, n));
  const bool a_one = left.one_row;
  const bool b_one = right.one_row;
  auto values = ::arrow::AllocateBitmap(n, memory_pool());
  if (!values.ok()) return arrow_failure(values.status());
  const std::uint8_t* ev = equal->values()->data();
  // The kernel's value bits may start at an offset, whereas the bitmaps from `validity_bits` start
  // at bit 0; only the former needs `eo` added.
  const std::int64_t eo = equal->offset();
  std::int64_t i = 0;
  ::arrow::internal::GenerateBitsUnrolled((*values)->mutable_data(), 0, n, [&] {
    const bool ai = ::arrow::bit_util::GetBit(a->data(), a_one ? 0 : i);
    const bool bi = ::arrow::bit_util::GetBit(b->data(), b_one ? 0 : i);
    const bool pi = ::arrow::bit_util::GetBit(p->data(), i);
    const bool ei = ::arrow::bit_util::GetBit(ev, eo + i);
    // For left [1, null, null] and right [2, 3, null] the rows give true (present and unequal),
    // true (one null) and false (both null).
    const bool distinct = (pi && !ei) || (ai != bi);
    ++i;
    return op == 6 ? distinct : !distinct;
  });
  // No presence bitmap and a null count of 0, since the loop above settled each row.
  auto data = ::arrow::ArrayData::Make(::arrow::boolean(), n, {nullptr, std::move(*values)}, 0);
  return std::make_shared<::arrow::BooleanArray>(std::move(data));
}

}  // namespace tessmar::expression::arrow
