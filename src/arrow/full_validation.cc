#include "arrow/full_validation.h"

#include <arrow/array.h>
#include <arrow/array/array_dict.h>
#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "parallel/cpu_tasks.h"

namespace tessmar::arrow_records {
namespace {

bool valid_utf8(const std::uint8_t* bytes, std::int64_t size) {
  static std::once_flag once;
  std::call_once(once, [] { arrow::util::InitializeUTF8(); });
  return arrow::util::ValidateUTF8(bytes, size);
}

// Whether the offsets of rows [begin, end) never decrease and stay inside
// the structurally checked run (they leave it only when earlier offsets
// decrease).
template <class Offset>
bool offsets_rows_pass(const arrow::ArrayData& data, std::int64_t begin, std::int64_t end) {
  const Offset* offsets = data.GetValues<Offset>(1);
  // Counted as integers, not or-ed as booleans, so the loop compiles to vector compares.
  std::uint32_t decreasing = 0;
  for (std::int64_t i = begin + 1; i <= end; ++i) {
    decreasing |= static_cast<std::uint32_t>(offsets[i] < offsets[i - 1]);
  }
  return decreasing == 0 && offsets[begin] >= offsets[0] && offsets[end] <= offsets[data.length];
}

// Rows a block of the one-pass text check covers: its offsets and bytes
// stay in the first level of cache between the two reads.
constexpr std::int64_t kTextBlockRows = 2048;

// Whether rows [begin, end) of a text column pass in one pass over blocks of
// rows, each block's offsets read just before its bytes: offsets that never
// decrease, inside the structurally checked run, and bytes all US-ASCII, or,
// with `utf8` set, valid UTF-8 with every value starting on a character
// boundary (what `utf8_rows_pass` asks, block by block). False proves
// nothing: the caller checks the rows the slow way.
template <class Offset>
[[gnu::always_inline]] inline bool text_blocks_pass(const arrow::ArrayData& data, std::int64_t begin, std::int64_t end,
                                                    bool utf8) {
  const Offset* offsets = data.GetValues<Offset>(1);
  const Offset first = offsets[0];
  const Offset last = offsets[data.length];
  if (offsets[begin] < first) return false;
  // No data buffer only where the structural check found every value empty.
  const std::uint8_t* bytes = data.buffers[2] == nullptr ? nullptr : data.buffers[2]->data();
  for (std::int64_t from = begin; from < end; from += kTextBlockRows) {
    const std::int64_t to = std::min(end, from + kTextBlockRows);
    // Counted as integers, not or-ed as booleans, so the loop compiles to vector compares.
    std::uint32_t decreasing = 0;
    for (std::int64_t i = from + 1; i <= to; ++i) {
      decreasing |= static_cast<std::uint32_t>(offsets[i] < offsets[i - 1]);
    }
    // Every offset before the block's end is at least the first, so the block's run is inside the checked one.
    if (decreasing != 0 || offsets[to] > last) return false;
    const std::uint8_t* run = bytes + offsets[from];
    const auto size = static_cast<std::int64_t>(offsets[to] - offsets[from]);
    std::uint64_t high = 0;
    std::int64_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, run + i, 8);
      high |= word;
    }
    for (; i < size; ++i) high |= run[i];
    if ((high & 0x8080808080808080ULL) == 0) continue;
    // In valid UTF-8 no character starts with a continuation byte, so the
    // block's first value starts on a boundary; the others are looked at.
    if (!utf8 || !valid_utf8(run, size)) return false;
    for (std::int64_t row = from + 1; row < to; ++row) {
      if (offsets[row] < offsets[to] && (bytes[offsets[row]] & 0xC0) == 0x80) return false;
    }
  }
  return true;
}

template <class Offset>
[[gnu::target("avx2")]] bool text_blocks_pass_avx2(const arrow::ArrayData& data, std::int64_t begin,
                                                   std::int64_t end, bool utf8) {
  return text_blocks_pass<Offset>(data, begin, end, utf8);
}

template <class Offset>
bool text_blocks_pass_plain(const arrow::ArrayData& data, std::int64_t begin, std::int64_t end, bool utf8) {
  return text_blocks_pass<Offset>(data, begin, end, utf8);
}

// `text_blocks_pass` in the widest vector lanes this CPU has.
template <class Offset>
bool text_blocks_pass_here(const arrow::ArrayData& data, std::int64_t begin, std::int64_t end, bool utf8) {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2 ? text_blocks_pass_avx2<Offset>(data, begin, end, utf8)
              : text_blocks_pass_plain<Offset>(data, begin, end, utf8);
}

// Whether rows [begin, end) of a text column without nulls pass: their
// offsets never decrease and their data run is valid UTF-8 with every value
// starting on a character boundary. Rows cut at value boundaries pass piece
// by piece exactly when they pass whole: in valid UTF-8 every byte that is no
// continuation byte starts a character, so each piece is whole characters.
template <class Offset>
bool utf8_rows_pass(const arrow::ArrayData& data, std::int64_t begin, std::int64_t end) {
  return text_blocks_pass_here<Offset>(data, begin, end, true);
}

// Whether rows [begin, end) of a text column with a validity bitmap pass
// what Arrow's full check asks of them: offsets that never decrease, inside
// the structurally checked run, and valid UTF-8 in every value present (the
// bytes of a null slot may be anything). `present` gets the rows present,
// for the caller to hold against the column's null count.
template <class Offset>
bool utf8_rows_with_nulls_pass(const arrow::ArrayData& data, std::int64_t begin, std::int64_t end,
                               std::int64_t* present) {
  const std::uint8_t* validity = data.buffers[0]->data();
  *present = arrow::internal::CountSetBits(validity, data.offset + begin, end - begin);
  // Every value present lies inside the rows' run: all US-ASCII, all pass.
  if (text_blocks_pass_here<Offset>(data, begin, end, false)) return true;
  const Offset* offsets = data.GetValues<Offset>(1);
  if (!offsets_rows_pass<Offset>(data, begin, end)) return false;
  const Offset from = offsets[begin];
  const Offset to = offsets[end];
  if (from == to) return true;
  const std::uint8_t* bytes = data.buffers[2]->data();
  for (std::int64_t i = begin; i < end; ++i) {
    if (!arrow::bit_util::GetBit(validity, data.offset + i)) continue;
    if (!valid_utf8(bytes + offsets[i], static_cast<std::int64_t>(offsets[i + 1] - offsets[i]))) return false;
  }
  return true;
}

// Exactly what checking each value on its own finds, in one pass over the
// offsets and one over the bytes; a refusal is worded by a second, slow pass.
template <class Offset>
arrow::Status validate_utf8_run(const arrow::ArrayData& data) {
  const std::int64_t n = data.length;
  if (n == 0 || utf8_rows_pass<Offset>(data, 0, n)) return arrow::Status::OK();
  const Offset* offsets = data.GetValues<Offset>(1);
  for (std::int64_t i = 1; i <= n; ++i) {
    if (offsets[i] < offsets[i - 1]) return arrow::Status::Invalid("Offset invariant failure: non-monotonic offsets");
  }
  const std::uint8_t* bytes = data.buffers[2]->data();
  const Offset last = offsets[n];
  if (!valid_utf8(bytes + offsets[0], static_cast<std::int64_t>(last - offsets[0]))) {
    return arrow::Status::Invalid("Invalid UTF8 sequence in the values of a string column");
  }
  for (std::int64_t i = 1; i < n; ++i) {
    if (offsets[i] < last && (bytes[offsets[i]] & 0xC0) == 0x80) {
      return arrow::Status::Invalid("Invalid UTF8 sequence in value ", i);
    }
  }
  return arrow::Status::OK();
}

// A text column without nulls takes the one-run check (null slots may hold any bytes).
bool one_run_text(const arrow::Array& array) {
  const arrow::Type::type id = array.type_id();
  return (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) && array.null_count() == 0;
}

template <class K>
bool slots_below(const arrow::ArrayData& keys, std::uint64_t bound) {
  const K* raw = keys.GetValues<K>(1);
  if (keys.length == 0) return true;
  if (raw == nullptr) return false;
  using U = std::make_unsigned_t<K>;
  // Read unsigned, a slot is inside when it is below the limit: a negative
  // key reads past every bound its signed width reaches.
  constexpr std::uint64_t reach = std::is_signed_v<K> ? static_cast<std::uint64_t>(std::numeric_limits<K>::max()) + 1
                                                      : std::numeric_limits<U>::max();
  if (std::is_unsigned_v<K> && bound > reach) return true;
  const auto limit = static_cast<U>(bound < reach ? bound : reach);
  // One compare a slot folded without a branch, so the loop stays in vector
  // lanes; 8-byte lanes have no compare below SSE4.2 and count instead.
  if constexpr (sizeof(K) == 8) {
    std::int64_t outside = 0;
    for (std::int64_t i = 0; i < keys.length; ++i) outside += static_cast<U>(raw[i]) >= limit;
    return outside == 0;
  } else {
    U outside = 0;
    for (std::int64_t i = 0; i < keys.length; ++i) outside |= static_cast<U>(static_cast<U>(raw[i]) >= limit);
    return outside == 0;
  }
}

// Whether Arrow's full check of an array of the type is structural only (no
// value is read but the validity bits): not so for dates in milliseconds,
// times and decimals, whose values are checked, nor for extension, nested
// and dictionary types, which have more to them.
bool checked_by_structure(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::UINT8:
    case arrow::Type::INT16:
    case arrow::Type::UINT16:
    case arrow::Type::HALF_FLOAT:
    case arrow::Type::INT32:
    case arrow::Type::UINT32:
    case arrow::Type::FLOAT:
    case arrow::Type::DATE32:
    case arrow::Type::INTERVAL_MONTHS:
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::DOUBLE:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::INTERVAL_DAY_TIME:
    case arrow::Type::INTERVAL_MONTH_DAY_NANO:
    case arrow::Type::FIXED_SIZE_BINARY: return true;
    default: return false;
  }
}

// Arrow's full check reads every buffer it is given: a buffer that claims
// bytes but has no address would be read through a null pointer.
arrow::Status addressed_buffers(const arrow::ArrayData& data) {
  for (std::size_t i = 0; i < data.buffers.size(); ++i) {
    const std::shared_ptr<arrow::Buffer>& buffer = data.buffers[i];
    if (buffer != nullptr && buffer->size() > 0 && buffer->address() == 0) {
      return arrow::Status::Invalid("Buffer ", i, " of an array of type ", data.type->ToString(), " has ",
                                    buffer->size(), " bytes and no address");
    }
  }
  for (const std::shared_ptr<arrow::ArrayData>& child : data.child_data) {
    if (child != nullptr) ARROW_RETURN_NOT_OK(addressed_buffers(*child));
  }
  if (data.dictionary != nullptr) ARROW_RETURN_NOT_OK(addressed_buffers(*data.dictionary));
  return arrow::Status::OK();
}

}  // namespace

std::int64_t flat_fixed_width_bits(const arrow::DataType& type) {
  if (!checked_by_structure(type.id())) return 0;
  // Every type of these ids is a fixed-width one.
  return std::max<std::int64_t>(0, static_cast<const arrow::FixedWidthType&>(type).bit_width());
}

bool flat_fixed_width_valid(const arrow::ArrayData& data) {
  return data.type != nullptr && flat_fixed_width_valid(data, flat_fixed_width_bits(*data.type));
}

bool flat_fixed_width_valid(const arrow::ArrayData& data, std::int64_t bits) {
  if (bits <= 0 || data.buffers.size() != 2 || !data.child_data.empty() || data.dictionary != nullptr) return false;
  const std::int64_t length = data.length;
  const std::int64_t offset = data.offset;
  std::int64_t end = 0;
  if (length < 0 || offset < 0 || __builtin_add_overflow(length, offset, &end)) return false;
  const std::shared_ptr<arrow::Buffer>& bitmap = data.buffers[0];
  const std::shared_ptr<arrow::Buffer>& values = data.buffers[1];
  if (length > 0) {
    std::int64_t value_bits = 0;
    if (__builtin_mul_overflow(end, bits, &value_bits) || value_bits > std::numeric_limits<std::int64_t>::max() - 7) {
      return false;
    }
    if (values == nullptr || values->address() == 0 || !values->is_cpu() ||
        values->size() < arrow::bit_util::BytesForBits(value_bits)) {
      return false;
    }
    if (bitmap != nullptr &&
        (bitmap->address() == 0 || !bitmap->is_cpu() || bitmap->size() < arrow::bit_util::BytesForBits(end))) {
      return false;
    }
  }
  // A count left unknown is not checked; a known one must be the bitmap's.
  const std::int64_t nulls = data.null_count.load();
  if (nulls == arrow::kUnknownNullCount) return true;
  if (nulls < 0 || nulls > length) return false;
  if (bitmap == nullptr) return nulls == 0;
  if (length == 0) return nulls == 0;
  return nulls == length - arrow::internal::CountSetBits(bitmap->data(), offset, length);
}

bool key_slots_below(const arrow::ArrayData& keys, std::uint64_t bound) {
  arrow::Type::type id = keys.type->id();
  if (id == arrow::Type::DICTIONARY) id = static_cast<const arrow::DictionaryType&>(*keys.type).index_type()->id();
  if (keys.buffers.size() < 2 || keys.buffers[1] == nullptr) return keys.length == 0;
  switch (id) {
    case arrow::Type::INT8: return slots_below<std::int8_t>(keys, bound);
    case arrow::Type::INT16: return slots_below<std::int16_t>(keys, bound);
    case arrow::Type::INT32: return slots_below<std::int32_t>(keys, bound);
    case arrow::Type::INT64: return slots_below<std::int64_t>(keys, bound);
    case arrow::Type::UINT8: return slots_below<std::uint8_t>(keys, bound);
    case arrow::Type::UINT16: return slots_below<std::uint16_t>(keys, bound);
    case arrow::Type::UINT32: return slots_below<std::uint32_t>(keys, bound);
    case arrow::Type::UINT64: return slots_below<std::uint64_t>(keys, bound);
    default: return false;
  }
}

arrow::Status validate_full(const arrow::Array& array) {
  // Arrow's check of a flat fixed-width array would walk its type's layout
  // to find what ours knows: Arrow runs only where ours finds a fault, so a
  // refusal is worded as it always was.
  if (flat_fixed_width_valid(*array.data())) return arrow::Status::OK();
  ARROW_RETURN_NOT_OK(addressed_buffers(*array.data()));
  const arrow::Type::type id = array.type_id();
  if (id == arrow::Type::DICTIONARY) {
    // The structural check covers the values' own structure; with every key
    // slot inside the values, what is left of the full check is the values'.
    ARROW_RETURN_NOT_OK(array.Validate());
    const auto& values = static_cast<const arrow::DictionaryArray&>(array).dictionary();
    if (key_slots_below(*array.data(), static_cast<std::uint64_t>(values->length()))) return validate_full(*values);
    return array.ValidateFull();
  }
  if (one_run_text(array)) {
    ARROW_RETURN_NOT_OK(array.Validate());
    return id == arrow::Type::STRING ? validate_utf8_run<std::int32_t>(*array.data())
                                     : validate_utf8_run<std::int64_t>(*array.data());
  }
  return array.ValidateFull();
}

namespace {

// Batches of fewer bytes are checked on the calling thread alone: below it,
// waking the pool's threads costs about what they save (measured: even at
// 2.7 MB of text, ahead from 7 MB).
constexpr std::int64_t kSideBySideBytes = std::int64_t{1} << 22;
// The bytes one piece of a text column's check reads, at the least. Threads
// the pool wakes late take what pieces are left, so there are more pieces
// than threads, up to kPiecesPerThread each.
constexpr std::int64_t kTextPieceBytes = std::int64_t{1} << 18;
constexpr std::int64_t kPiecesPerThread = 4;

std::int64_t buffer_bytes(const arrow::ArrayData& data) {
  std::int64_t total = 0;
  for (const auto& buffer : data.buffers) {
    if (buffer != nullptr) total += buffer->size();
  }
  for (const auto& child : data.child_data) total += buffer_bytes(*child);
  if (data.dictionary != nullptr) total += buffer_bytes(*data.dictionary);
  return total;
}

// One task of the side-by-side check: a whole column, or rows of a text column.
struct CheckPiece {
  int column;
  std::int64_t begin = 0;
  std::int64_t end = -1;  // -1: the whole column
  std::int64_t present = 0;  // rows of a text column with nulls found present
};

// A text column with nulls whose structure passes: its rows are checked in
// pieces, their present rows summed against its null count.
bool text_with_nulls(const arrow::Array& array) {
  const arrow::Type::type id = array.type_id();
  return (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) && array.null_count() > 0 &&
         array.data()->buffers[0] != nullptr;
}

// The bytes of the data a text column's rows span: its offsets and their run.
template <class Offset>
std::int64_t text_run_bytes(const arrow::ArrayData& data) {
  const Offset* offsets = data.GetValues<Offset>(1);
  return (data.length + 1) * static_cast<std::int64_t>(sizeof(Offset)) +
         static_cast<std::int64_t>(offsets[data.length] - offsets[0]);
}

// Which columns a check run side by side proves valid. It only proves: a
// column it does not is checked again on the calling thread, in order, so
// the batch's answer and its wording are the serial check's. Empty for a
// batch below the size where the pool pays.
std::vector<char> proved_side_by_side(const arrow::RecordBatch& batch) {
  const std::size_t threads = parallel::cpu_task_threads();
  if (threads < 2) return {};
  // What the buffers hold bounds what a check reads (a slice reads less).
  std::int64_t held = 0;
  for (int i = 0; i < batch.num_columns(); ++i) held += buffer_bytes(*batch.column_data(i));
  if (held < kSideBySideBytes) return {};
  const auto count = static_cast<std::size_t>(batch.num_columns());
  std::vector<std::shared_ptr<arrow::Array>> columns(count);
  std::vector<std::int64_t> text_bytes(count, -1);  // -1: checked whole
  std::int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    columns[i] = batch.column(static_cast<int>(i));
    const arrow::Array& column = *columns[i];
    // The structural check bounds the first and last offsets that pieces read.
    if ((one_run_text(column) || text_with_nulls(column)) && column.Validate().ok()) {
      text_bytes[i] = column.type_id() == arrow::Type::STRING ? text_run_bytes<std::int32_t>(*column.data())
                                                              : text_run_bytes<std::int64_t>(*column.data());
      total += text_bytes[i];
    } else {
      const int width = column.type()->byte_width();
      total += column.length() * (width > 0 ? width : 8);
    }
  }
  if (total < kSideBySideBytes) return {};
  std::vector<CheckPiece> pieces;
  std::vector<char> cut(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t rows = columns[i]->length();
    const std::int64_t cuts =
        std::min({kPiecesPerThread * static_cast<std::int64_t>(threads), text_bytes[i] / kTextPieceBytes, rows});
    if (cuts < 2) {
      pieces.push_back({static_cast<int>(i)});
      continue;
    }
    cut[i] = 1;
    for (std::int64_t k = 0; k < cuts; ++k) pieces.push_back({static_cast<int>(i), rows * k / cuts, rows * (k + 1) / cuts});
  }
  std::vector<char> passed(pieces.size(), 0);
  parallel::run_cpu_tasks(pieces.size(), [&](std::size_t p) {
    CheckPiece& piece = pieces[p];
    const arrow::Array& column = *columns[static_cast<std::size_t>(piece.column)];
    if (piece.end < 0) {
      passed[p] = validate_full(column).ok();
    } else if (column.null_count() > 0) {
      passed[p] = column.type_id() == arrow::Type::STRING
                      ? utf8_rows_with_nulls_pass<std::int32_t>(*column.data(), piece.begin, piece.end, &piece.present)
                      : utf8_rows_with_nulls_pass<std::int64_t>(*column.data(), piece.begin, piece.end, &piece.present);
    } else {
      passed[p] = column.type_id() == arrow::Type::STRING
                      ? utf8_rows_pass<std::int32_t>(*column.data(), piece.begin, piece.end)
                      : utf8_rows_pass<std::int64_t>(*column.data(), piece.begin, piece.end);
    }
  });
  std::vector<char> proved(count, 1);
  std::vector<std::int64_t> present(count, 0);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const auto column = static_cast<std::size_t>(pieces[p].column);
    if (!passed[p]) proved[column] = 0;
    present[column] += pieces[p].present;
  }
  // The full check holds a known null count against the validity bitmap.
  for (std::size_t i = 0; i < count; ++i) {
    const arrow::Array& column = *columns[i];
    if (cut[i] && column.null_count() > 0 && present[i] != column.length() - column.null_count()) {
      proved[i] = 0;
    }
  }
  return proved;
}

}  // namespace

arrow::Status validate_full(const arrow::RecordBatch& batch) {
  // Arrow's structural check of a batch walks every column's layout, which
  // the full check of each column walks again: where the columns fit the
  // schema by count, length and the very type object, it runs only once a
  // column fails, so a refusal is still worded as it always was.
  const arrow::Schema& schema = *batch.schema();
  bool fits = batch.num_columns() == schema.num_fields();
  for (int i = 0; i < batch.num_columns() && fits; ++i) {
    const arrow::ArrayData& data = *batch.column_data(i);
    fits = data.length == batch.num_rows() && data.type == schema.field(i)->type();
  }
  if (!fits) ARROW_RETURN_NOT_OK(batch.Validate());
  const std::vector<char> proved = proved_side_by_side(batch);
  for (int i = 0; i < batch.num_columns(); ++i) {
    if (!proved.empty() && proved[static_cast<std::size_t>(i)]) continue;
    const arrow::Status status = validate_full(*batch.column(i));
    if (!status.ok()) {
      if (fits) ARROW_RETURN_NOT_OK(batch.Validate());
      return status.WithMessage("Column ", i, ": ", status.message());
    }
  }
  return arrow::Status::OK();
}

}  // namespace tessmar::arrow_records
