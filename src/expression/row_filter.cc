// Arrow's filter kernel over the text and byte views too: they (polars'
// text) have no filter or take case, so they travel through their offset
// twins.
#include <arrow/array.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/compute/api.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "expression/arrow_internal.h"
#include "media/merge/gather.h"
#include "parallel/cpu_tasks.h"

namespace tessmar::expression::arrow {
namespace {

namespace cp = ::arrow::compute;
using TypeRef = std::shared_ptr<::arrow::DataType>;

// The field with its type's views replaced; null when it holds none.
std::shared_ptr<::arrow::Field> field_without_views(const std::shared_ptr<::arrow::Field>& field) {
  TypeRef plain = without_views(field->type());
  return plain == nullptr ? nullptr : field->WithType(std::move(plain));
}

// Every child field with its views replaced; empty when no child holds one.
std::vector<std::shared_ptr<::arrow::Field>> children_without_views(const ::arrow::DataType& type) {
  std::vector<std::shared_ptr<::arrow::Field>> children;
  bool changed = false;
  for (const std::shared_ptr<::arrow::Field>& child : type.fields()) {
    std::shared_ptr<::arrow::Field> plain = field_without_views(child);
    changed = changed || plain != nullptr;
    children.push_back(plain != nullptr ? std::move(plain) : child);
  }
  if (!changed) children.clear();
  return children;
}


RecordResult<std::shared_ptr<::arrow::Array>> cast_to(const std::shared_ptr<::arrow::Array>& array, const TypeRef& type,
                                                     cp::ExecContext& exec) {
  auto cast = cp::Cast(*array, type, cp::CastOptions::Safe(type), &exec);
  if (!cast.ok()) return arrow_failure(cast.status());
  return std::move(cast).ValueUnsafe();
}

// How the side-by-side filter writes a column: fixed-width values copied
// bytes-wise, bits (booleans), or offsets of either width and their bytes.
enum class Layout : std::uint8_t { Bytes, Bits, Offsets32, Offsets64 };

// The layout of a column type the side-by-side filter writes; none for a
// type left to Arrow's kernel (nested, dictionary, views, extensions).
std::optional<Layout> flat_layout(const ::arrow::DataType& type) {
  switch (type.id()) {
    case ::arrow::Type::BOOL: return Layout::Bits;
    case ::arrow::Type::STRING:
    case ::arrow::Type::BINARY: return Layout::Offsets32;
    case ::arrow::Type::LARGE_STRING:
    case ::arrow::Type::LARGE_BINARY: return Layout::Offsets64;
    default: break;
  }
  if (type.id() != ::arrow::Type::FIXED_SIZE_BINARY && type.id() != ::arrow::Type::DECIMAL128 &&
      type.id() != ::arrow::Type::DECIMAL256 && !::arrow::is_primitive(type.id())) {
    return std::nullopt;
  }
  const int width = type.byte_width();
  if (width <= 0) return std::nullopt;
  return Layout::Bytes;
}

// Bits written to a bitmap whose first and last bytes another writer may
// share: those two are or-ed in atomically, the bytes between stored. The
// bitmap starts zeroed.
class SharedEdgeBits {
 public:
  SharedEdgeBits(std::uint8_t* bits, std::int64_t begin, std::int64_t end)
      : bits_(bits),
        first_(begin >> 3),
        last_((end - 1) >> 3),
        byte_(begin >> 3),
        shift_(static_cast<int>(begin & 7)) {}

  void push(bool bit) {
    pending_ |= static_cast<std::uint8_t>(static_cast<unsigned>(bit) << shift_);
    if (++shift_ == 8) flush_byte();
  }
  void finish() {
    if (shift_ != 0) flush_byte();
  }

 private:
  void flush_byte() {
    if (byte_ == first_ || byte_ == last_) {
      __atomic_fetch_or(bits_ + byte_, pending_, __ATOMIC_RELAXED);
    } else {
      bits_[byte_] = pending_;
    }
    pending_ = 0;
    shift_ = 0;
    ++byte_;
  }

  std::uint8_t* bits_;
  std::int64_t first_;
  std::int64_t last_;
  std::int64_t byte_;
  int shift_;
  std::uint8_t pending_ = 0;
};

// One column's answer under construction.
struct FilteredColumn {
  Layout layout = Layout::Bytes;
  std::int64_t width = 0;  // bytes a value of the Bytes layout takes
  bool validity = false;
  std::shared_ptr<::arrow::Buffer> bitmap;
  std::shared_ptr<::arrow::Buffer> values;  // values, bits or offsets
  std::shared_ptr<::arrow::Buffer> data;    // the bytes of the offset layouts
  std::vector<std::int64_t> byte_starts;    // per slice, where its bytes go
  std::vector<std::int64_t> nulls;          // per slice, the nulls it wrote
};

// `kept(k)` for each row k of the slice (counted from its start) the mask
// keeps, in order: 64 rows of the mask at a time, a row at a time only
// where a word is mixed.
template <class Kept>
void for_each_kept(const std::uint8_t* mask, std::int64_t mask_offset, const RowSlice& slice, Kept&& kept) {
  for (std::int64_t i = 0; i < slice.length; i += 64) {
    const int n = static_cast<int>(std::min<std::int64_t>(64, slice.length - i));
    std::uint64_t word = bitmap_word(mask, mask_offset + slice.begin + i, n);
    if (word == (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1)) {
      for (int k = 0; k < n; ++k) kept(i + k);
      continue;
    }
    while (word != 0) {
      kept(i + __builtin_ctzll(word));
      word &= word - 1;
    }
  }
}

template <class Offset>
std::int64_t kept_bytes(const ::arrow::ArrayData& in, const std::uint8_t* mask, std::int64_t mask_offset,
                        const RowSlice& slice) {
  const Offset* offsets = in.GetValues<Offset>(1) + slice.begin;
  std::int64_t total = 0;
  for_each_kept(mask, mask_offset, slice,
                [&](std::int64_t k) { total += static_cast<std::int64_t>(offsets[k + 1] - offsets[k]); });
  return total;
}

template <class Offset>
void write_offsets(const ::arrow::ArrayData& in, const std::uint8_t* mask, std::int64_t mask_offset,
                   const RowSlice& slice, std::int64_t out_row, std::int64_t out_byte, FilteredColumn& out) {
  const Offset* offsets = in.GetValues<Offset>(1) + slice.begin;
  const std::uint8_t* bytes = in.buffers[2] == nullptr ? nullptr : in.buffers[2]->data();
  auto* target = reinterpret_cast<Offset*>(out.values->mutable_data()) + out_row;
  std::uint8_t* data = out.data->mutable_data();
  auto at = static_cast<Offset>(out_byte);
  for_each_kept(mask, mask_offset, slice, [&](std::int64_t k) {
    *target++ = at;
    const auto size = static_cast<Offset>(offsets[k + 1] - offsets[k]);
    if (size > 0) std::memcpy(data + at, bytes + offsets[k], static_cast<std::size_t>(size));
    at = static_cast<Offset>(at + size);
  });
}

template <class T>
void write_values(const std::uint8_t* source, std::uint8_t* target, const std::uint8_t* mask, std::int64_t mask_offset,
                  const RowSlice& slice) {
  const auto* from = reinterpret_cast<const T*>(source);
  auto* to = reinterpret_cast<T*>(target);
  for_each_kept(mask, mask_offset, slice, [&](std::int64_t k) { std::memcpy(to++, from + k, sizeof(T)); });
}

// One slice of one column: its kept rows written at output row `out_row`.
void write_slice(const ::arrow::ArrayData& in, const std::uint8_t* mask, std::int64_t mask_offset,
                 const RowSlice& slice, std::size_t index, std::int64_t out_row, std::int64_t kept,
                 FilteredColumn& out) {
  if (kept == 0) return;
  const std::int64_t first = in.offset + slice.begin;  // the slice's first row in the input's buffers
  if (out.validity) {
    const std::uint8_t* valid = in.buffers[0]->data();
    SharedEdgeBits bits(out.bitmap->mutable_data(), out_row, out_row + kept);
    std::int64_t present = 0;
    for_each_kept(mask, mask_offset, slice, [&](std::int64_t k) {
      const bool bit = ::arrow::bit_util::GetBit(valid, first + k);
      present += bit;
      bits.push(bit);
    });
    bits.finish();
    out.nulls[index] = kept - present;
  }
  switch (out.layout) {
    case Layout::Bits: {
      const std::uint8_t* source = in.buffers[1]->data();
      SharedEdgeBits bits(out.values->mutable_data(), out_row, out_row + kept);
      for_each_kept(mask, mask_offset, slice,
                    [&](std::int64_t k) { bits.push(::arrow::bit_util::GetBit(source, first + k)); });
      bits.finish();
      return;
    }
    case Layout::Bytes: {
      const std::int64_t width = out.width;
      const std::uint8_t* source = in.buffers[1]->data() + first * width;
      std::uint8_t* target = out.values->mutable_data() + out_row * width;
      switch (width) {
        case 1: return write_values<std::uint8_t>(source, target, mask, mask_offset, slice);
        case 2: return write_values<std::uint16_t>(source, target, mask, mask_offset, slice);
        case 4: return write_values<std::uint32_t>(source, target, mask, mask_offset, slice);
        case 8: return write_values<std::uint64_t>(source, target, mask, mask_offset, slice);
        default:
          for_each_kept(mask, mask_offset, slice, [&](std::int64_t k) {
            std::memcpy(target, source + k * width, static_cast<std::size_t>(width));
            target += width;
          });
          return;
      }
    }
    case Layout::Offsets32:
      write_offsets<std::int32_t>(in, mask, mask_offset, slice, out_row, out.byte_starts[index], out);
      return;
    case Layout::Offsets64:
      write_offsets<std::int64_t>(in, mask, mask_offset, slice, out_row, out.byte_starts[index], out);
      return;
  }
}

// The filter of a batch of flat columns: each slice of rows counts what it
// keeps, then writes its kept rows of every column straight to their place
// in the answer's buffers, so no slice's answer is built and joined. A large
// batch is cut into slices written side by side; any other is one slice on
// the calling thread, which still skips the row indices Arrow's batch filter
// builds first and takes every column through. The values are the ones
// Arrow's kernel keeps. None where Arrow's kernel filters the batch (a column
// type `flat_layout` leaves to it, a mask with nulls or of another length,
// or an allocation refused: Arrow's filter then words it).
std::optional<std::shared_ptr<::arrow::RecordBatch>> filter_flat(const std::shared_ptr<::arrow::RecordBatch>& batch,
                                                                 const std::shared_ptr<::arrow::BooleanArray>& mask) {
  if (mask->length() != batch->num_rows() || mask->null_count() != 0) return std::nullopt;
  std::vector<RowSlice> slices = side_by_side_slices(batch->num_rows());
  // A few rows kept cost one thread little more than the scan of the mask.
  if (slices.empty() || mask->true_count() < kSliceRowsAtLeast) slices = {RowSlice{0, batch->num_rows()}};
  const auto run = [&slices](std::size_t count, const std::function<void(std::size_t)>& task) {
    if (slices.size() == 1) {
      for (std::size_t i = 0; i < count; ++i) task(i);
    } else {
      parallel::run_cpu_tasks(count, task);
    }
  };
  const auto width = static_cast<std::size_t>(batch->num_columns());
  std::vector<FilteredColumn> columns(width);
  std::vector<const ::arrow::ArrayData*> inputs(width);
  for (std::size_t c = 0; c < width; ++c) {
    const ::arrow::ArrayData& in = *batch->column_data(static_cast<int>(c));
    const std::optional<Layout> layout = flat_layout(*in.type);
    if (!layout) return std::nullopt;
    FilteredColumn& out = columns[c];
    out.layout = *layout;
    out.width = *layout == Layout::Bytes ? in.type->byte_width() : 0;
    const std::int64_t nulls = batch->column(static_cast<int>(c))->null_count();
    if (nulls > 0 && (in.buffers[0] == nullptr)) return std::nullopt;
    out.validity = nulls > 0;
    out.nulls.assign(slices.size(), 0);
    out.byte_starts.assign(slices.size(), 0);
    inputs[c] = &in;
  }
  const std::uint8_t* bits = mask->values()->data();
  const std::int64_t mask_offset = mask->offset();
  // First pass: what each slice keeps, in rows and in bytes of text.
  std::vector<std::int64_t> kept(slices.size(), 0);
  run(slices.size(), [&](std::size_t i) {
    kept[i] = ::arrow::internal::CountSetBits(bits, mask_offset + slices[i].begin, slices[i].length);
    for (std::size_t c = 0; c < width; ++c) {
      if (columns[c].layout == Layout::Offsets32) {
        columns[c].byte_starts[i] = kept_bytes<std::int32_t>(*inputs[c], bits, mask_offset, slices[i]);
      } else if (columns[c].layout == Layout::Offsets64) {
        columns[c].byte_starts[i] = kept_bytes<std::int64_t>(*inputs[c], bits, mask_offset, slices[i]);
      }
    }
  });
  std::vector<std::int64_t> row_starts(slices.size(), 0);
  std::int64_t rows = 0;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    row_starts[i] = rows;
    rows += kept[i];
  }
  ::arrow::MemoryPool* pool = memory_pool();
  for (FilteredColumn& out : columns) {
    std::int64_t bytes = 0;
    for (std::int64_t& start : out.byte_starts) {
      const std::int64_t size = start;
      start = bytes;
      bytes += size;
    }
    if (out.validity) {
      auto bitmap = ::arrow::AllocateEmptyBitmap(rows, pool);
      if (!bitmap.ok()) return std::nullopt;
      out.bitmap = std::move(*bitmap);
    }
    ::arrow::Result<std::shared_ptr<::arrow::Buffer>> values;
    switch (out.layout) {
      case Layout::Bits: values = ::arrow::AllocateEmptyBitmap(rows, pool); break;
      case Layout::Bytes: values = ::arrow::AllocateBuffer(rows * out.width, pool); break;
      case Layout::Offsets32: values = ::arrow::AllocateBuffer((rows + 1) * 4, pool); break;
      case Layout::Offsets64: values = ::arrow::AllocateBuffer((rows + 1) * 8, pool); break;
    }
    if (!values.ok()) return std::nullopt;
    out.values = std::move(*values);
    if (out.layout == Layout::Offsets32 || out.layout == Layout::Offsets64) {
      auto data = ::arrow::AllocateBuffer(bytes, pool);
      if (!data.ok()) return std::nullopt;
      out.data = std::move(*data);
      // The closing offset: every kept byte.
      if (out.layout == Layout::Offsets32) {
        reinterpret_cast<std::int32_t*>(out.values->mutable_data())[rows] = static_cast<std::int32_t>(bytes);
      } else {
        reinterpret_cast<std::int64_t*>(out.values->mutable_data())[rows] = bytes;
      }
    }
  }
  // Second pass: every slice of every column written to its place.
  run(slices.size() * width, [&](std::size_t task) {
    const std::size_t i = task / width;
    const std::size_t c = task % width;
    write_slice(*inputs[c], bits, mask_offset, slices[i], i, row_starts[i], kept[i], columns[c]);
  });
  std::vector<std::shared_ptr<::arrow::Array>> arrays(width);
  for (std::size_t c = 0; c < width; ++c) {
    FilteredColumn& out = columns[c];
    std::int64_t nulls = 0;
    for (const std::int64_t n : out.nulls) nulls += n;
    ::arrow::BufferVector buffers{out.validity ? out.bitmap : nullptr, out.values};
    if (out.data != nullptr) buffers.push_back(out.data);
    arrays[c] = ::arrow::MakeArray(::arrow::ArrayData::Make(inputs[c]->type, rows, std::move(buffers), nulls));
  }
  return ::arrow::RecordBatch::Make(batch->schema(), rows, std::move(arrays));
}

}  // namespace

std::vector<RowSlice> side_by_side_slices(std::int64_t rows) {
  const auto threads = static_cast<std::int64_t>(parallel::cpu_task_threads());
  if (threads < 2 || rows < kSideBySideRows) return {};
  // More slices than threads: threads the pool wakes late take what is left.
  const std::int64_t count = std::min(threads * 2, rows / kSliceRowsAtLeast);
  std::vector<RowSlice> slices;
  slices.reserve(static_cast<std::size_t>(count));
  std::int64_t begin = 0;
  for (std::int64_t k = 1; k <= count; ++k) {
    // Cuts on 64-row marks, so a slice's bits fill whole words of a bitmap.
    const std::int64_t end = k == count ? rows : (rows * k / count) & ~std::int64_t{63};
    slices.push_back({begin, end - begin});
    begin = end;
  }
  return slices;
}

// The rows the mask keeps (true, not null), for the gather of the layouts
// the library's filter has no kernel for (list views, runs of dictionaries).
RecordResult<std::shared_ptr<::arrow::Array>> picked_rows(const std::shared_ptr<::arrow::Array>& array,
                                                         const ::arrow::BooleanArray& mask) {
  if (array->length() > std::numeric_limits<std::uint32_t>::max()) {
    return arrow_failure(::arrow::Status::CapacityError("cannot pick rows of a column of ", array->length(), " rows"));
  }
  std::vector<std::uint32_t> rows;
  rows.reserve(static_cast<std::size_t>(mask.true_count()));
  for (std::int64_t i = 0; i < mask.length(); ++i) {
    if (mask.IsValid(i) && mask.Value(i)) rows.push_back(static_cast<std::uint32_t>(i));
  }
  Result<std::shared_ptr<::arrow::Array>> picked = media::merge::pick_rows(array, rows);
  if (!picked.ok()) return core_failure(std::move(picked).error());
  return std::move(picked).value();
}

RecordResult<std::shared_ptr<::arrow::Array>> filter_rows(const std::shared_ptr<::arrow::Array>& array,
                                                         const std::shared_ptr<::arrow::BooleanArray>& mask) {
  cp::ExecContext exec(memory_pool());
  const TypeRef plain = without_views(array->type());
  std::shared_ptr<::arrow::Array> input = array;
  if (plain != nullptr) {
    TM_ASSIGN_OR_RETURN(input, cast_to(array, plain, exec));
  }
  auto kept = cp::Filter(input, mask, cp::FilterOptions::Defaults(), &exec);
  if (!kept.ok() && kept.status().IsNotImplemented() && plain == nullptr) return picked_rows(array, *mask);
  if (!kept.ok()) return arrow_failure(kept.status());
  std::shared_ptr<::arrow::Array> rows = kept->make_array();
  if (plain == nullptr) return rows;
  return cast_to(rows, array->type(), exec);
}

RecordResult<std::shared_ptr<::arrow::RecordBatch>> filter_rows(const std::shared_ptr<::arrow::RecordBatch>& batch,
                                                               const std::shared_ptr<::arrow::BooleanArray>& mask) {
  const std::shared_ptr<::arrow::Schema>& schema = batch->schema();
  bool views = false;
  for (const std::shared_ptr<::arrow::Field>& field : schema->fields()) views = views || without_views(field->type());
  if (!views) {
    if (auto written = filter_flat(batch, mask)) return std::move(*written);
    cp::ExecContext exec(memory_pool());
    auto kept = cp::Filter(batch, mask, cp::FilterOptions::Defaults(), &exec);
    if (kept.ok()) return kept->record_batch();
    if (!kept.status().IsNotImplemented()) return arrow_failure(kept.status());
    // A column the library has no filter for: each column on its own.
  }
  std::vector<std::shared_ptr<::arrow::Array>> columns;
  columns.reserve(static_cast<std::size_t>(batch->num_columns()));
  for (int c = 0; c < batch->num_columns(); ++c) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> rows, filter_rows(batch->column(c), mask));
    columns.push_back(std::move(rows));
  }
  return ::arrow::RecordBatch::Make(schema, mask->true_count(), std::move(columns));
}

// The type with every text and byte view replaced by its offset twin (large
// offsets: a view array's data may exceed what 32-bit offsets reach); null
// when the type holds none. List views (which Arrow casts back from a list
// only with the same items), dictionaries and unions are left as they are.
std::shared_ptr<::arrow::DataType> without_views(const std::shared_ptr<::arrow::DataType>& type) {
  switch (type->id()) {
    case ::arrow::Type::STRING_VIEW: return ::arrow::large_utf8();
    case ::arrow::Type::BINARY_VIEW: return ::arrow::large_binary();
    case ::arrow::Type::LIST:
    case ::arrow::Type::LARGE_LIST:
    case ::arrow::Type::FIXED_SIZE_LIST:
    case ::arrow::Type::MAP:
    case ::arrow::Type::STRUCT: {
      std::vector<std::shared_ptr<::arrow::Field>> children = children_without_views(*type);
      if (children.empty()) return nullptr;
      switch (type->id()) {
        case ::arrow::Type::LIST: return ::arrow::list(children[0]);
        case ::arrow::Type::LARGE_LIST: return ::arrow::large_list(children[0]);
        case ::arrow::Type::FIXED_SIZE_LIST:
          return ::arrow::fixed_size_list(children[0],
                                          static_cast<const ::arrow::FixedSizeListType&>(*type).list_size());
        case ::arrow::Type::MAP: {
          const auto& entries = static_cast<const ::arrow::StructType&>(*children[0]->type());
          return std::make_shared<::arrow::MapType>(entries.field(0), entries.field(1),
                                                    static_cast<const ::arrow::MapType&>(*type).keys_sorted());
        }
        default: return ::arrow::struct_(std::move(children));
      }
    }
    default: return nullptr;
  }
}

}  // namespace tessmar::expression::arrow
