#include "serie/boolean.h"

#include <arrow/array.h>
#include <arrow/array/data.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <new>
#include <vector>

#include "arrow/growable_buffer.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/check.h"
#include "serie/validity.h"

namespace tessmar::serie {

namespace null {

Result<Scalar> get(const NullSerie& layout, std::uint64_t row) {
  TM_TRY(check_row(layout.field->name(), row, layout.len));
  return Scalar();
}

Result<bool> is_null(const NullSerie& layout, std::uint64_t row) {
  TM_TRY(check_row(layout.field->name(), row, layout.len));
  return true;
}

Result<NullSerie> slice(const NullSerie& layout, std::uint64_t offset, std::uint64_t count) {
  TM_TRY(check_window(layout.field->name(), offset, count, layout.len));
  return NullSerie{layout.field, count};
}

std::shared_ptr<::arrow::Array> to_array(const NullSerie& layout) {
  const auto n = static_cast<std::int64_t>(layout.len);
  return ::arrow::MakeArray(::arrow::ArrayData::Make(::arrow::null(), n, {nullptr}, n));
}

void splice_scalars(NullSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows) {
  std::uint64_t len = 0;
  if (__builtin_add_overflow(layout.len - (end - start), rows.size(), &len) || len > INT64_MAX) {
    throw std::bad_alloc();
  }
  layout.len = len;
}

}  // namespace null

namespace boolean {

namespace {

std::optional<Bitmap> validity_of(const ::arrow::ArrayData& data) {
  if (data.buffers[0] == nullptr) return std::nullopt;
  return Bitmap{data.buffers[0], static_cast<std::uint64_t>(data.offset), static_cast<std::uint64_t>(data.length),
                static_cast<std::uint64_t>(data.GetNullCount())};
}

// One splice for scalars and arrays: `write` puts the n incoming value bits at
// a bit position of a destination bitmap. Every allocation happens before the
// first write, so a failed one leaves the old rows as they were.
template <class WriteBits>
void splice_bits(BooleanSerie& layout, std::uint64_t start, std::uint64_t end, std::uint64_t n,
                 const std::vector<std::uint8_t>& incoming_valid, WriteBits write) {
  ::arrow::ArrayData& old = *layout.array;
  const auto rows = static_cast<std::uint64_t>(old.length);
  std::uint64_t new_len = 0;
  if (__builtin_add_overflow(rows - (end - start), n, &new_len) || new_len > INT64_MAX) throw std::bad_alloc();
  const auto s = static_cast<std::int64_t>(start);
  const auto e = static_cast<std::int64_t>(end);
  const auto p = static_cast<std::int64_t>(rows);
  const auto count = static_cast<std::int64_t>(n);
  const std::int64_t new_bytes = bitmap_bytes(new_len);

  GrowableBuffer* own = layout.array.use_count() == 1 && old.offset == 0 ? GrowableBuffer::sole(old.buffers[1])
                                                                          : nullptr;
  if (own != nullptr) {
    // Owned bits move in place: only the suffix shifts, kept aside first when
    // the new rows would overwrite it.
    std::shared_ptr<GrowableBuffer> suffix;
    if (e < p && count != e - s) {
      suffix = GrowableBuffer::with_bits(static_cast<std::uint64_t>(p - e));
      ::arrow::internal::CopyBitmap(own->data(), e, p - e, suffix->mutable_data(), 0);
    }
    own->reserve_bytes(new_bytes);
    std::optional<Bitmap> validity = splice_validity(validity_of(old), rows, start, end, incoming_valid);
    write(own->mutable_data(), s);
    if (suffix) ::arrow::internal::CopyBitmap(suffix->data(), 0, p - e, own->mutable_data(), s + count);
    own->resize_bytes(new_bytes);
    old.length = static_cast<std::int64_t>(new_len);
    old.null_count = validity ? static_cast<std::int64_t>(validity->null_count) : 0;
    old.buffers[0] = validity ? std::move(validity->buffer) : nullptr;
    return;
  }
  std::shared_ptr<GrowableBuffer> values = GrowableBuffer::with_size(new_bytes, new_bytes);
  const std::uint8_t* old_bits = old.buffers[1]->data();
  ::arrow::internal::CopyBitmap(old_bits, old.offset, s, values->mutable_data(), 0);
  write(values->mutable_data(), s);
  ::arrow::internal::CopyBitmap(old_bits, old.offset + e, p - e, values->mutable_data(), s + count);
  std::optional<Bitmap> validity = splice_validity(validity_of(old), rows, start, end, incoming_valid);
  const std::int64_t nulls = validity ? static_cast<std::int64_t>(validity->null_count) : 0;
  std::shared_ptr<::arrow::Buffer> validity_buffer = validity ? std::move(validity->buffer) : nullptr;
  layout.array = ::arrow::ArrayData::Make(old.type, static_cast<std::int64_t>(new_len),
                                        {std::move(validity_buffer), std::move(values)}, nulls);
}

}  // namespace

std::uint64_t len(const BooleanSerie& layout) { return static_cast<std::uint64_t>(layout.array->length); }

Result<bool> is_null(const BooleanSerie& layout, std::uint64_t row) {
  TM_TRY(check_row(layout.field->name(), row, len(layout)));
  const ::arrow::ArrayData& data = *layout.array;
  const std::uint8_t* validity = data.GetValues<std::uint8_t>(0, 0);
  return validity != nullptr && !::arrow::bit_util::GetBit(validity, data.offset + static_cast<std::int64_t>(row));
}

Result<Scalar> get(const BooleanSerie& layout, std::uint64_t row) {
  TM_ASSIGN_OR_RETURN(const bool null_row, is_null(layout, row));
  if (null_row) return Scalar();
  const ::arrow::ArrayData& data = *layout.array;
  return Scalar::boolean(
      ::arrow::bit_util::GetBit(data.buffers[1]->data(), data.offset + static_cast<std::int64_t>(row)));
}

Result<BooleanSerie> slice(const BooleanSerie& layout, std::uint64_t offset, std::uint64_t count) {
  TM_TRY(check_window(layout.field->name(), offset, count, len(layout)));
  std::shared_ptr<::arrow::ArrayData> window =
      layout.array->Slice(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count));
  window->GetNullCount();
  return BooleanSerie{layout.field, std::move(window)};
}

std::shared_ptr<::arrow::Array> to_array(const BooleanSerie& layout) { return ::arrow::MakeArray(layout.array); }

void splice_scalars(BooleanSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows) {
  std::vector<std::uint8_t> valid(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) valid[i] = rows[i].as_bool().has_value() ? 1 : 0;
  splice_bits(layout, start, end, rows.size(), valid, [&](std::uint8_t* bits, std::int64_t at) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ::arrow::bit_util::SetBitTo(bits, at + static_cast<std::int64_t>(i), rows[i].as_bool().value_or(false));
    }
  });
}

void splice_array(BooleanSerie& layout, std::uint64_t start, std::uint64_t end, const ::arrow::ArrayData& rows) {
  const auto n = static_cast<std::uint64_t>(rows.length);
  std::vector<std::uint8_t> valid(n, 1);
  if (const std::uint8_t* bits = rows.GetValues<std::uint8_t>(0, 0)) {
    for (std::uint64_t i = 0; i < n; ++i) {
      valid[i] = ::arrow::bit_util::GetBit(bits, rows.offset + static_cast<std::int64_t>(i)) ? 1 : 0;
    }
  }
  splice_bits(layout, start, end, n, valid, [&](std::uint8_t* bits, std::int64_t at) {
    ::arrow::internal::CopyBitmap(rows.buffers[1]->data(), rows.offset, rows.length, bits, at);
  });
}

}  // namespace boolean
}  // namespace tessmar::serie
