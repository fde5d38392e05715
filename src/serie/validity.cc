#include "serie/validity.h"

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <new>

#include "arrow/growable_buffer.h"

namespace tessmar {

bool Bitmap::valid(std::uint64_t row) const {
  return ::arrow::bit_util::GetBit(buffer->data(), static_cast<std::int64_t>(offset + row));
}

namespace serie {

std::optional<Bitmap> splice_validity(const std::optional<Bitmap>& old, std::uint64_t rows, std::uint64_t start,
                                      std::uint64_t end, std::span<const std::uint8_t> incoming) {
  std::uint64_t incoming_nulls = 0;
  for (std::uint8_t v : incoming) incoming_nulls += v == 0 ? 1 : 0;
  const std::uint64_t kept = rows - (end - start);
  std::uint64_t new_rows = 0;
  if (__builtin_add_overflow(kept, incoming.size(), &new_rows) || new_rows > INT64_MAX) throw std::bad_alloc();
  std::uint64_t old_nulls_kept = 0;
  if (old) {
    const auto removed_set = static_cast<std::uint64_t>(::arrow::internal::CountSetBits(
        old->buffer->data(), static_cast<std::int64_t>(old->offset + start), static_cast<std::int64_t>(end - start)));
    old_nulls_kept = old->null_count - ((end - start) - removed_set);
  }
  const std::uint64_t nulls = old_nulls_kept + incoming_nulls;
  if (nulls == 0) return std::nullopt;

  std::shared_ptr<GrowableBuffer> out = GrowableBuffer::with_bits(new_rows);
  std::uint8_t* bits = out->mutable_data();
  const auto s = static_cast<std::int64_t>(start);
  const auto e = static_cast<std::int64_t>(end);
  const auto n = static_cast<std::int64_t>(incoming.size());
  const auto p = static_cast<std::int64_t>(rows);
  if (old) {
    const auto off = static_cast<std::int64_t>(old->offset);
    ::arrow::internal::CopyBitmap(old->buffer->data(), off, s, bits, 0);
    ::arrow::internal::CopyBitmap(old->buffer->data(), off + e, p - e, bits, s + n);
  } else {
    ::arrow::bit_util::SetBitsTo(bits, 0, s, true);
    ::arrow::bit_util::SetBitsTo(bits, s + n, p - e, true);
  }
  for (std::int64_t i = 0; i < n; ++i) ::arrow::bit_util::SetBitTo(bits, s + i, incoming[static_cast<std::size_t>(i)] != 0);
  return Bitmap{std::move(out), 0, new_rows, nulls};
}

}  // namespace serie
}  // namespace tessmar
