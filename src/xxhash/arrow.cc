/*
 * Computes xxHash digests of Arrow cells, rows and selected nested fields, and packs them into
 * Arrow columns. An array is validated and read under its field as a Serie, which a CellReader
 * then borrows with its buffer pointers and cell kind. The kind picks a loop: cells of few bytes
 * are written into batches of 64 feeds and digested together, others pass one by one through a
 * scratch state, and layouts without a direct reader go through the Serie's values. A row feeds
 * its cell count first, then its cells in column order. Selections are resolved from dotted names
 * to positions, their columns converted into slots, and the positions walked for each row.
 */
#include "xxhash/arrow.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/float16.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <utility>

#include "arrow/full_validation.h"
#include "arrow/pool.h"
#include "budget/budget.h"
#include "cast/cast_options.h"
#include "cast/plan.h"
#include "datatype/datatype.h"
#include "error/arrow_status.h"
#include "field/digest_holder.h"
#include "field/field.h"
#include "protocol/protocol_field.h"
#include "serie/arrow_bridge.h"
#include "serie/boolean.h"
#include "serie/bytes.h"
#include "serie/primitive.h"
#include "serie/structure.h"
#include "string/code_text.h"
#include "xxhash/scalar.h"
#include "xxhash/short_digests.h"

namespace tessmar::xxhash::arrow {
namespace {

constexpr StaticText kFeedString = "xxhash::arrow::feed_string";
constexpr StaticText kFeedSelection = "xxhash::arrow::feed_selection";
constexpr StaticText kSelectSources = "xxhash::arrow::select_sources";

// How a column's cells are fed: straight from the buffers, or through values.
enum class CellKind : std::uint8_t {
  Union,  // the value's feed, with no null test first
  Value,  // the null marker, else the value's feed
  // Handled like Value, through the serie's own null test; the reader holds no buffers for it.
  Null,
  Boolean,
  I8, I16, I32, I64, U8, U16, U32, U64,
  // Floats of each width are widened to double before the feed, so 1.5 feeds the same bytes from
  // all three.
  F16, F32, F64,
  Bytes,   // a byte data type in a byte layout
  Text,    // a UTF-8 string data type in a text layout
  String,  // a string data type stored in a byte layout
};

// One column prepared once for feeding many of its cells.
struct CellReader {
  // Borrowed: the serie must stay alive and in place for as long as the reader is used.
  const Serie* serie = nullptr;
  CellKind kind = CellKind::Value;
  const ::arrow::ArrayData* data = nullptr;
  // Null when the array has no bitmap, which means that no cell is null.
  const std::uint8_t* validity = nullptr;
  // Counted in cells, not bytes, and added to the row for bitmap and value reads alike, so a
  // sliced array reads its own cells.
  std::int64_t offset = 0;
  // Read directly for booleans and numbers; the byte and string kinds find their cells through
  // `data` instead.
  const std::uint8_t* values = nullptr;
  std::uint64_t len = 0;
};

CellKind kind_of(SerieTag tag) {
  switch (tag) {
    case SerieTag::Union: case SerieTag::RunEndEncoded: return CellKind::Union;
    case SerieTag::Null: return CellKind::Null;
    case SerieTag::Boolean: return CellKind::Boolean;
    case SerieTag::Int8: return CellKind::I8;
    case SerieTag::Int16: return CellKind::I16;
    case SerieTag::Int32: return CellKind::I32;
    case SerieTag::Int64: return CellKind::I64;
    case SerieTag::UInt8: return CellKind::U8;
    case SerieTag::UInt16: return CellKind::U16;
    case SerieTag::UInt32: return CellKind::U32;
    case SerieTag::UInt64: return CellKind::U64;
    case SerieTag::Float16: return CellKind::F16;
    case SerieTag::Float32: return CellKind::F32;
    case SerieTag::Float64: return CellKind::F64;
    case SerieTag::Binary: case SerieTag::LargeBinary: case SerieTag::BinaryView: case SerieTag::FixedBytes:
      return CellKind::Bytes;
    case SerieTag::Utf8String: case SerieTag::LargeUtf8String: case SerieTag::Utf8ViewString: return CellKind::Text;
    case SerieTag::BinaryString: case SerieTag::LargeBinaryString: case SerieTag::BinaryViewString:
    case SerieTag::FixedString:
      return CellKind::String;
    // Other tags, Struct among them, take the slow path through the serie's values.
    default: return CellKind::Value;
  }
}

CellReader reader_of(const Serie& serie) {
  CellReader r;
  r.serie = &serie;
  r.kind = kind_of(serie.tag());
  r.len = serie.len();
  switch (r.kind) {
    // These kinds are read through the serie alone, so `data` and the buffer pointers stay null
    // and must not be used for them.
    case CellKind::Union: case CellKind::Value: case CellKind::Null: return r;
    case CellKind::Boolean: r.data = serie.record<BooleanSerie>().array.get(); break;
    case CellKind::Bytes: case CellKind::Text: case CellKind::String:
      r.data = serie.record<BytesSerie>().array.get();
      break;
    // Only integer and float kinds are left here. A new kind with another record type needs a case
    // of its own above.
    default: r.data = serie.record<PrimitiveSerie>().array.get(); break;
  }
  r.offset = r.data->offset;
  if (!r.data->buffers.empty() && r.data->buffers[0] != nullptr) r.validity = r.data->buffers[0]->data();
  if (r.data->buffers.size() > 1 && r.data->buffers[1] != nullptr) r.values = r.data->buffers[1]->data();
  return r;
}

template <class S>
RecordStatus feed_value(const Serie& serie, S& state, std::uint64_t row) {
  // Builds a value for each cell, which can fail, so the kinds with a direct reader avoid this
  // path for their cells.
  auto value = serie.get(row);
  if (!value.ok()) return ArrowRecordError::from_core(std::move(value).error());
  scalar::write_value(*value, state, 0);
  return {};
}

template <class S, class T>
void feed_signed(S& state, T v) {
  // Widened before the split into sign and magnitude, so a 5 feeds the same bytes from an 8-bit
  // column as from a 64-bit one.
  const auto wide = static_cast<std::int64_t>(v);
  // The magnitude by the sign mask, not by a branch: signs of real data do
  // not follow a pattern a branch predictor learns.
  const auto sign = static_cast<std::uint64_t>(wide >> 63);
  // For -5 the mask is all ones: the exclusive or gives 4, and subtracting the mask adds 1, giving
  // 5. For a value of zero or more the mask is 0 and nothing changes. The smallest 64-bit value
  // gives 2^63, which fits because the arithmetic is unsigned.
  const std::uint64_t magnitude = (static_cast<std::uint64_t>(wide) ^ sign) - sign;
  scalar::feed_wide_value(state, sign != 0, magnitude, 0);
}

template <class T>
T load(const CellReader& r, std::uint64_t row) {
  T v;
  // Copied rather than read through a cast pointer, so neither alignment nor aliasing matters.
  // With offset 3, row 2 of a 32-bit column starts at byte 20.
  std::memcpy(&v, r.values + (r.offset + static_cast<std::int64_t>(row)) * static_cast<std::int64_t>(sizeof(T)),
              sizeof(T));
  return v;
}

// The cell of a fixed kind (every fast kind but the decoded strings) at a row
// below the column's length: nothing here can fail.
template <CellKind K, class S>
inline void feed_fixed(const CellReader& r, S& state, std::uint64_t row) {
    // The bitmap comes first because the value slot under a null may hold anything; its content
    // must not reach the digest.
    if (r.validity != nullptr &&
        !::arrow::bit_util::GetBit(r.validity, r.offset + static_cast<std::int64_t>(row))) {
      scalar::feed_null_byte(state);
      return;
    }
    if constexpr (K == CellKind::Boolean) {
      // Boolean values are packed as bits, so the offset counts bits here as it does in the
      // bitmap.
      scalar::feed_small_value(state, ::arrow::bit_util::GetBit(r.values, r.offset + static_cast<std::int64_t>(row)));
    } else if constexpr (K == CellKind::I8) {
      feed_signed(state, load<std::int8_t>(r, row));
    } else if constexpr (K == CellKind::I16) {
      feed_signed(state, load<std::int16_t>(r, row));
    } else if constexpr (K == CellKind::I32) {
      feed_signed(state, load<std::int32_t>(r, row));
    } else if constexpr (K == CellKind::I64) {
      feed_signed(state, load<std::int64_t>(r, row));
    } else if constexpr (K == CellKind::U8) {
      // Unsigned values take the same feed as signed ones with the sign off, so 7 feeds alike from
      // signed and unsigned columns of any width.
      scalar::feed_wide_value(state, false, load<std::uint8_t>(r, row), 0);
    } else if constexpr (K == CellKind::U16) {
      scalar::feed_wide_value(state, false, load<std::uint16_t>(r, row), 0);
    } else if constexpr (K == CellKind::U32) {
      scalar::feed_wide_value(state, false, load<std::uint32_t>(r, row), 0);
    } else if constexpr (K == CellKind::U64) {
      scalar::feed_wide_value(state, false, load<std::uint64_t>(r, row), 0);
    } else if constexpr (K == CellKind::F16) {
      // Half to float to double is exact at both steps, so no rounding enters the digest.
      const float f = ::arrow::util::Float16::FromBits(load<std::uint16_t>(r, row)).ToFloat();
      scalar::feed_float64(state, static_cast<double>(f));
    } else if constexpr (K == CellKind::F32) {
      scalar::feed_float64(state, static_cast<double>(load<float>(r, row)));
    } else if constexpr (K == CellKind::F64) {
      scalar::feed_float64(state, load<double>(r, row));
    } else if constexpr (K == CellKind::Bytes) {
      // The row goes in without the offset added, since the array data passed along carries its
      // own.
      scalar::feed_sized_bytes(state, serie::bytes::row_bytes(*r.data, static_cast<std::int64_t>(row)));
    } else if constexpr (K == CellKind::Text) {
      scalar::feed_text(state, serie::bytes::row_bytes(*r.data, static_cast<std::int64_t>(row)));
    }
}

constexpr bool is_fixed(CellKind k) {
  // A kind admitted here needs a branch in feed_fixed: that chain has no final else, so a kind
  // without one would feed nothing for a cell that is not null.
  return k != CellKind::Union && k != CellKind::Value && k != CellKind::Null && k != CellKind::String;
}

// The cell at `row` of a column of kind K; the kind is fixed per loop, so each
// column type runs one loop of its own.
template <CellKind K, class S>
RecordStatus feed_as(const CellReader& r, S& state, std::uint64_t row) {
  if constexpr (K == CellKind::Union) {
    // No null marker is written at this level; whatever the value holds decides the feed.
    return feed_value(*r.serie, state, row);
  } else if constexpr (K == CellKind::Value || K == CellKind::Null) {
    auto null = r.serie->is_null(row);
    if (!null.ok()) return ArrowRecordError::from_core(std::move(null).error());
    if (*null) {
      scalar::feed_null_byte(state);
      return {};
    }
    return feed_value(*r.serie, state, row);
  } else {
    // The buffer reads below do not check the row themselves. The serie is asked only for a row
    // past the end, so a row in range costs one comparison.
    if (row >= r.len) {
      auto null = r.serie->is_null(row);  // the row check's own error
      if (!null.ok()) return ArrowRecordError::from_core(std::move(null).error());
    }
    if constexpr (is_fixed(K)) {
      feed_fixed<K>(r, state, row);
    } else {
      if (r.validity != nullptr &&
          !::arrow::bit_util::GetBit(r.validity, r.offset + static_cast<std::int64_t>(row))) {
        scalar::feed_null_byte(state);
        return {};
      }
      const FieldRef& field = r.serie->field();
      // The bytes alone do not tell their encoding; the field's string layout does, so a column
      // without one cannot be fed.
      const std::optional<StringLayout> layout =
          field != nullptr ? field->dtype().string_layout() : std::optional<StringLayout>();
      if (!layout) return ArrowRecordError(rec::Internal{kFeedString});
      // Must outlive the feed below, because the text may lie in this buffer.
      std::string decoded;
      auto text = string::stored_text(layout->index, layout->width,
                                      serie::bytes::row_bytes(*r.data, static_cast<std::int64_t>(row)), decoded);
      if (!text.ok()) return ArrowRecordError::from_core(std::move(text).error());
      // Uses the same feed as Text, so the digest follows the decoded text and not the stored
      // bytes.
      scalar::feed_text(state, *text);
    }
    return {};
  }
}

// The list must name each CellKind once. The switches below are generated from it, and a kind left
// out would reach no loop: feed would answer an internal error, while the batch and column loops
// would produce nothing.
#define TM_CELL_KINDS(X) \
  X(Union) X(Value) X(Null) X(Boolean) X(I8) X(I16) X(I32) X(I64) X(U8) X(U16) X(U32) X(U64) X(F16) X(F32) \
  X(F64) X(Bytes) X(Text) X(String)

template <class S>
RecordStatus feed(const CellReader& r, S& state, std::uint64_t row) {
  switch (r.kind) {
#define TM_CASE(K) \
  case CellKind::K: return feed_as<CellKind::K>(r, state, row);
    TM_CELL_KINDS(TM_CASE)
#undef TM_CASE
  }
  // Reached only when the kind has no case in the list.
  return ArrowRecordError(rec::Internal{"xxhash::arrow::feed_cell"});
}

// Kinds whose every cell feeds at most 17 bytes: the null byte, a boolean,
// a wide integer or a float.
constexpr bool is_short(CellKind k) { return is_fixed(k) && k != CellKind::Bytes && k != CellKind::Text; }

// The feeds of a run of cells are all written before the first is read: a
// feed read back at once, in words that straddle the writes that made it,
// waits on each of those writes.
template <CellKind K, class Emit>
void short_cell_loop(const CellReader& r, const Digester& prototype, Emit& emit) {
  // The batch lives on the stack, and the last one may be shorter: 150 cells run as 64, 64 and 22.
  constexpr std::uint64_t kRun = 64;
  ShortFeed feeds[kRun];
  Digest::UInt128 digests[kRun];
  // Only the prototype's algorithm and seed enter these digests.
  const DigestAlgorithm algorithm = prototype.algorithm();
  const std::uint64_t seed = prototype.seed();
  for (std::uint64_t start = 0; start < r.len; start += kRun) {
    const std::uint64_t n = std::min(kRun, r.len - start);
    for (std::uint64_t i = 0; i < n; ++i) {
      // The feeds are reused from batch to batch and cells append to them, so each must be emptied
      // first.
      feeds[i].size = 0;
      feed_fixed<K>(r, feeds[i], start + i);
    }
    short_digests(algorithm, seed, std::span<const ShortFeed>(feeds, n), digests);
    for (std::uint64_t i = 0; i < n; ++i) emit(start + i, Digest::from_int(algorithm, digests[i]));
  }
}

// Every cell of a column of kind K digested in turn and handed to `emit`.
template <CellKind K, class Emit>
RecordStatus column_loop(const CellReader& r, ScratchFeed& scratch, Emit& emit) {
  // Leaves before the scratch loop. Short kinds are a subset of the fixed ones, so no status needs
  // checking.
  if constexpr (is_short(K)) {
    short_cell_loop<K>(r, scratch.prototype(), emit);
    return {};
  }
  for (std::uint64_t row = 0; row < r.len; ++row) {
    // Clears what the previous cell fed; without it each digest would also depend on the rows
    // before.
    scratch.restart();
    if constexpr (is_fixed(K)) {
      feed_fixed<K>(r, scratch, row);
    } else {
      // A failure here comes after earlier rows have already been emitted, so a caller must drop
      // its partial result, as the callers below do.
      TM_TRY(feed_as<K>(r, scratch, row));
    }
    emit(row, scratch.finish());
  }
  return {};
}

// Cell `start + i` of a column of a short kind written into feed i, for the
// `n` feeds of a run.
template <CellKind K, class Feed>
void feed_short_run(const CellReader& r, Feed* feeds, std::uint64_t start, std::uint64_t n) {
  // The body is empty for other kinds, so the switch below can name them all. Callers must have
  // checked the columns with rows_are_short, or cells would be missing from the row.
  if constexpr (is_short(K)) {
    for (std::uint64_t i = 0; i < n; ++i) feed_fixed<K>(r, feeds[i], start + i);
  }
}

template <class Feed>
void feed_short_run(const CellReader& r, Feed* feeds, std::uint64_t start, std::uint64_t n) {
  // The kind is chosen once for a batch and not once for each cell.
  switch (r.kind) {
#define TM_CASE(K) \
  case CellKind::K: return feed_short_run<CellKind::K>(r, feeds, start, n);
    TM_CELL_KINDS(TM_CASE)
#undef TM_CASE
  }
}

// The most bytes a cell of a short kind feeds: a wide integer's tag and words.
constexpr std::size_t kShortCellBytes = 17;
// The row's leading cell count: a tag and a word.
constexpr std::size_t kRowCountBytes = 9;

// Whether every row of the columns fits a `RowFeed`: short cells only, as
// many as the batch has rows, few enough to stay within its capacity.
bool rows_are_short(std::span<const CellReader> readers, std::uint64_t rows) {
  // N columns need at most 9 + 17 * N bytes, so three need 60. The division rounds down, which
  // keeps the bound on the low side.
  if (readers.size() > (RowFeed::kCapacity - kRowCountBytes) / kShortCellBytes) return false;
  // The length test stands in for a row check, which the batch loops do not make. With no columns
  // the answer is true, and each row then feeds only a count of zero.
  return std::all_of(readers.begin(), readers.end(),
                     [&](const CellReader& r) { return is_short(r.kind) && r.len == rows; });
}

// The digests of rows of short cells, a run at a time: each column writes its
// cells of the run into the run's feeds, then the feeds are digested one-shot.
void short_row_digests(std::span<const CellReader> readers, std::uint64_t rows, const Digester& prototype,
                       std::vector<Digest>& out) {
  constexpr std::uint64_t kRun = 64;
  RowFeed feeds[kRun];
  Digest::UInt128 digests[kRun];
  const DigestAlgorithm algorithm = prototype.algorithm();
  const std::uint64_t seed = prototype.seed();
  for (std::uint64_t start = 0; start < rows; start += kRun) {
    const std::uint64_t n = std::min(kRun, rows - start);
    // The count must be in each feed before any column appends its cell.
    for (std::uint64_t i = 0; i < n; ++i) {
      feeds[i].size = 0;
      scalar::feed_u64_value(feeds[i], readers.size());
    }
    // Columns are taken in order, so each row's feed holds its cells in the same order as the
    // row-by-row loop in row_digests gives.
    for (const CellReader& r : readers) feed_short_run(r, feeds, start, n);
    short_digests(algorithm, seed, std::span<const RowFeed>(feeds, n), digests);
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(Digest::from_int(algorithm, digests[i]));
  }
}

template <class Emit>
RecordStatus each_cell_digest(const Digester& state, const CellReader& r, Emit& emit) {
  // Also built for short kinds, which take just the prototype from it.
  ScratchFeed scratch(state);
  switch (r.kind) {
#define TM_CASE(K) \
  case CellKind::K: return column_loop<CellKind::K>(r, scratch, emit);
    TM_CELL_KINDS(TM_CASE)
#undef TM_CASE
  }
  return {};
}

// The value buffer of a digest column of n cells.
RecordResult<std::shared_ptr<::arrow::Buffer>> digest_values(std::uint64_t n, std::uint32_t width) {
  std::uint64_t bytes = 0;
  // Arrow sizes are signed, so two limits apply. With a width of 16, 2^60 cells overflow the
  // product itself, while 2^59 cells give 2^63, which fits the unsigned type but not the signed
  // one.
  if (__builtin_mul_overflow(n, std::uint64_t{width}, &bytes) || bytes > static_cast<std::uint64_t>(INT64_MAX)) {
    return ArrowRecordError(rec::Allocation{"digest column", n, AllocationFailure::CapacityOverflow});
  }
  // The new memory is not cleared, so the caller has to write each cell before the column is
  // handed out.
  auto allocated = ::arrow::AllocateBuffer(static_cast<std::int64_t>(bytes), memory_pool());
  if (!allocated.ok()) return ArrowRecordError(rec::Allocation{"digest column", bytes, AllocationFailure::AllocatorError});
  return std::shared_ptr<::arrow::Buffer>(std::move(allocated).ValueUnsafe());
}

// Cell i of a digest column: the value as stored for its width.
inline void put_digest(std::uint8_t* out, std::uint64_t i, std::uint32_t width, Digest::UInt128 v) {
  if (width == 8) {
    // Written in the machine's byte order, as Arrow's integer columns are read.
    const auto u = static_cast<std::uint64_t>(v);
    std::memcpy(out + 8 * i, &u, 8);
  } else if (width == 4) {
    const auto u = static_cast<std::uint32_t>(v);
    std::memcpy(out + 4 * i, &u, 4);
  } else {
    // Most significant byte first: the first byte takes bits 120 to 127, and a value of 1 becomes
    // fifteen zero bytes and a one. Comparing the stored bytes thus orders digests by value.
    for (int b = 0; b < 16; ++b) out[16 * i + b] = static_cast<std::uint8_t>(v >> (8 * (15 - b)));
  }
}

RecordResult<std::shared_ptr<::arrow::Array>> finish_digest_column(std::shared_ptr<::arrow::Buffer> values,
                                                                   std::uint64_t n, std::uint32_t width,
                                                                   const std::optional<Bitmap>& validity) {
  // The type must agree with what put_digest wrote for the same width.
  std::shared_ptr<::arrow::DataType> type = width == 16  ? ::arrow::fixed_size_binary(16)
                                            : width == 8 ? ::arrow::uint64()
                                                         : ::arrow::uint32();
  std::shared_ptr<::arrow::Buffer> bitmap;
  std::int64_t null_count = 0;
  if (validity) {
    // Building the bitmap can throw when memory runs out; the exception is turned into a status
    // here, as the other allocations report theirs.
    try {
      bitmap = serie::validity_buffer(validity);
    } catch (const std::bad_alloc&) {
      return ArrowRecordError(rec::Allocation{"digest column validity", validity->length, AllocationFailure::AllocatorError});
    }
    null_count = static_cast<std::int64_t>(validity->null_count);
  }
  return ::arrow::MakeArray(::arrow::ArrayData::Make(std::move(type), static_cast<std::int64_t>(n),
                                                     {std::move(bitmap), std::move(values)}, null_count));
}

template <class S>
RecordStatus feed_selection_into(S& state, const SourceSlots& slots, std::span<const std::uint32_t> path,
                                 std::uint64_t row) {
  if (path.empty()) return ArrowRecordError(rec::IncompatibleSchema{"a digest selection cannot have an empty path"});
  // A slot is filled only when select_sources was given a path starting at that column, so both
  // calls need the same paths.
  if (path[0] >= slots.size() || !slots[path[0]]) return ArrowRecordError(rec::Internal{kFeedSelection});
  const Serie* cur = &*slots[path[0]];
  for (std::size_t i = 1; i < path.size(); ++i) {
    // A null struct on the way ends the walk with one null marker, so the values stored beneath it
    // do not count. The last field's own null is left to the feed at the end.
    auto null = cur->is_null(row);
    if (!null.ok()) return ArrowRecordError::from_core(std::move(null).error());
    if (*null) {
      scalar::feed_null_byte(state);
      return {};
    }
    if (cur->tag() != SerieTag::Struct) return ArrowRecordError(rec::Internal{kFeedSelection});
    const StructSerie& record = cur->record<StructSerie>();
    if (path[i] >= record.children.size()) return ArrowRecordError(rec::Internal{kFeedSelection});
    cur = &record.children[path[i]];
  }
  const FieldRef& field = cur->field();
  // A holder keeps an unsigned digest in a signed column, so its bits are fed as an unsigned
  // number. A null cell or a row past the end falls through to the ordinary feed, which writes the
  // marker or reports the row.
  if (field != nullptr && is_holder(*field) && (cur->tag() == SerieTag::Int32 || cur->tag() == SerieTag::Int64) &&
      row < cur->len()) {
    const CellReader r = reader_of(*cur);
    if (r.validity == nullptr || ::arrow::bit_util::GetBit(r.validity, r.offset + static_cast<std::int64_t>(row))) {
      // The 32-bit case goes through the unsigned type of its own width first: a stored -1 feeds
      // 4294967295, where direct widening would extend the sign to 64 bits.
      const std::uint64_t bits = cur->tag() == SerieTag::Int32
                                     ? std::uint64_t{static_cast<std::uint32_t>(load<std::int32_t>(r, row))}
                                     : static_cast<std::uint64_t>(load<std::int64_t>(r, row));
      scalar::feed_wide_value(state, false, bits, 0);
      return {};
    }
  }
  return feed(reader_of(*cur), state, row);
}

// The field-path search of one call: failed (struct, offset) pairs are kept,
// so a dotted path is tried at most once per struct and position however many
// splits lead there.
class PathSearch {
 public:
  // The text is only viewed and must outlive the search.
  explicit PathSearch(std::string_view text) : text_(text) {}

  // The selection of text_[start..] among `fields`; the non-Struct message
  // goes to `pending` (the caller's level only).
  std::optional<SelectionPath> select(std::span<const Field> fields, std::size_t start, std::string* pending) {
    const std::string_view rest = text_.substr(start);
    // The whole remainder is tried before any split, so a field actually named `a.b` wins over
    // field `b` inside struct `a`.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name() == rest) return SelectionPath{{static_cast<std::uint32_t>(i)}, &fields[i]};
    }
    // Shorter prefixes come first: `a.b.c` tries `a` with `b.c` left over, then `a.b` with `c`
    // left over.
    for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.', dot + 1)) {
      const std::string_view prefix = rest.substr(0, dot);
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name() != prefix) ++i;
      if (i == fields.size()) continue;
      const Field& found = fields[i];
      if (found.kind() == DataTypeTag::Struct) {
        // The dot was found relative to the remainder, so the start is added back to get a
        // position in the full text, one past the dot.
        const std::size_t after = start + dot + 1;
        const std::pair<const Field*, std::size_t> key{&found, after};
        if (failed_.count(key) != 0) continue;
        if (auto inner = select(found.dtype().children(), after, nullptr)) {
          // The path is built from the inside out: an inner result of {2} under field 1 becomes
          // {1, 2}. The selected field stays the innermost one.
          inner->positions.insert(inner->positions.begin(), static_cast<std::uint32_t>(i));
          return inner;
        }
        failed_.insert(key);
      } else if (pending != nullptr) {
        *pending = "path " + quoted_form(text_) + " cannot descend through non-Struct field " +
                   quoted_form(found.name()) + " of " + found.dtype().display();
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::set<std::pair<const Field*, std::size_t>> failed_;
};

}  // namespace

bool is_holder(const Field& field) { return ProtocolField(KnownScheme::Digest, field).get("role") == "holder"; }

RecordResult<std::vector<Digest>> digest_list(std::uint64_t rows) {
  std::vector<Digest> out;
  std::uint64_t bytes = 0;
  // Checks the size in bytes as well as the vector's own limit, so reserve is not asked for more
  // than it can express.
  if (__builtin_mul_overflow(rows, sizeof(Digest), &bytes) || rows > out.max_size()) {
    return ArrowRecordError(rec::Allocation{"digest list", rows, AllocationFailure::CapacityOverflow});
  }
  try {
    // Reserving up front makes memory failure a status here, and appends up to that many digests
    // need no further allocation.
    out.reserve(static_cast<std::size_t>(rows));
  } catch (const std::bad_alloc&) {
    return ArrowRecordError(rec::Allocation{"digest list", bytes, AllocationFailure::AllocatorError});
  }
  return out;
}

RecordStatus feed_cell(Digester& state, const Serie& serie, std::uint64_t row) {
  // Prepares the reader anew for each call; the digest functions below prepare it once for a whole
  // column.
  return feed(reader_of(serie), state, row);
}
RecordStatus feed_cell(ScratchFeed& state, const Serie& serie, std::uint64_t row) {
  return feed(reader_of(serie), state, row);
}
RecordStatus feed_cell(CellBytes& state, const Serie& serie, std::uint64_t row) {
  return feed(reader_of(serie), state, row);
}

namespace {

// A column read under the field that declares it, which may keep text in a
// binary array: validated in full once, then read as the layout the field
// selects for that array.
RecordResult<Serie> column_serie(const Field& field, const std::shared_ptr<::arrow::Array>& array) {
  const ::arrow::Status valid = array->ValidateFull();
  if (!valid.ok()) return arrow_status_record_error(valid);
  // The serie gets its own copy of the field, so it does not depend on the caller's staying alive.
  return serie::arrow::serie_from_valid_array(std::make_shared<const Field>(field), array->data());
}

// Whether a dictionary or run-end encoding lies anywhere in the type.
bool holds_encoding(const ::arrow::DataType& type) {
  // A dictionary nested in a list or struct counts too, because the children are searched in turn.
  if (type.id() == ::arrow::Type::DICTIONARY || type.id() == ::arrow::Type::RUN_END_ENCODED) return true;
  for (const std::shared_ptr<::arrow::Field>& child : type.fields()) {
    if (holds_encoding(*child->type())) return true;
  }
  return false;
}

// A column handed in with a field of its own, read as that field's values.
// The readers take other layouts of the values as they stand (narrower
// numbers, other string layouts); an encoding of the values (a dictionary,
// run ends) under a field of plain values is cast to the field first,
// strictly, so a value the field cannot hold fails and the digests are
// those of the values. A pair the planner has no cast for is read as it
// stands.
RecordResult<Serie> column_under_field(const Field& field, const std::shared_ptr<::arrow::Array>& array) {
  Result<ProjectionRef> projection = field.arrow_projection();
  // The array is read directly when the field has no projection, the types already agree, the
  // array holds no encoding, or the field itself asks for one.
  if (!projection.ok() || (*projection)->type()->Equals(*array->type()) || !holds_encoding(*array->type()) ||
      holds_encoding(*(*projection)->type())) {
    return column_serie(field, array);
  }
  const ::arrow::Status valid = array->ValidateFull();
  if (!valid.ok()) return arrow_status_record_error(valid);
  CastOptions strict;
  strict.safe = false;
  strict.nullability = CastNullability::Strict;
  RecordResult<ArrowCastPlan> plan =
      ArrowCastPlan::compile(::arrow::field(std::string(field.name()), array->type(), true), field, strict);
  if (!plan.ok()) return column_serie(field, array);
  // A missing plan falls back to the direct reading, but a value that fails in the cast ends the
  // call.
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<::arrow::Array> cast, plan->cast_array(array));
  return serie::arrow::serie_from_valid_array(std::make_shared<const Field>(field), cast->data());
}

}  // namespace

RecordResult<std::vector<Digest>> row_digests(const Digester& state, const ::arrow::RecordBatch& batch) {
  const std::shared_ptr<::arrow::Schema>& schema = batch.schema();
  std::vector<Serie> series;
  for (int i = 0; i < schema->num_fields(); ++i) {
    auto field = Field::from_arrow_field(schema->field(i), 0);
    if (!field.ok()) return ArrowRecordError::from_core(std::move(field).error());
    // Holder columns are left out of both the cells and the count, so adding a digest column to a
    // batch does not change its row digests.
    if (is_holder(*field)) continue;
    TM_ASSIGN_OR_RETURN(Serie serie, column_serie(*field, batch.column(i)));
    series.push_back(std::move(serie));
  }
  std::vector<CellReader> readers;
  readers.reserve(series.size());
  // The readers point into the series vector, so this must wait until the vector is complete;
  // growing it afterwards would leave them dangling.
  for (const Serie& s : series) readers.push_back(reader_of(s));
  const auto rows = static_cast<std::uint64_t>(batch.num_rows());
  TM_ASSIGN_OR_RETURN(std::vector<Digest> digests, digest_list(rows));
  // Both paths must feed the same bytes, the count and then the cells, or a row's digest would
  // depend on which one ran.
  if (rows_are_short(readers, rows)) {
    short_row_digests(readers, rows, state, digests);
    return digests;
  }
  ScratchFeed scratch(state);
  for (std::uint64_t row = 0; row < rows; ++row) {
    scratch.restart();
    // Because of this count, a row of one column does not feed the same bytes as the bare cell
    // does in column_digests.
    scalar::feed_u64_value(scratch, readers.size());
    for (const CellReader& r : readers) TM_TRY(feed(r, scratch, row));
    digests.push_back(scratch.finish());
  }
  return digests;
}

RecordResult<std::vector<Digest>> column_digests(const Digester& state, const std::shared_ptr<::arrow::Array>& array,
                                                 const Field& field) {
  TM_ASSIGN_OR_RETURN(const Serie serie, column_under_field(field, array));
  const CellReader r = reader_of(serie);
  TM_ASSIGN_OR_RETURN(std::vector<Digest> digests, digest_list(r.len));
  // The row number can be ignored because both loops emit rows in ascending order.
  auto emit = [&](std::uint64_t, const Digest& d) { digests.push_back(d); };
  TM_TRY(each_cell_digest(state, r, emit));
  return digests;
}

RecordResult<std::shared_ptr<::arrow::Array>> row_digest_array(const ::arrow::RecordBatch& batch,
                                                               DigestAlgorithm algorithm) {
  const Digester fresh = Digester::with_seed(algorithm, 0);
  TM_ASSIGN_OR_RETURN(const std::vector<Digest> digests, row_digests(fresh, batch));
  return digest_column(digests, algorithm);
}

RecordResult<std::shared_ptr<::arrow::Array>> column_digest_array(const std::shared_ptr<::arrow::Array>& array,
                                                                  const Field& field, DigestAlgorithm algorithm) {
  const Digester fresh = Digester::with_seed(algorithm, 0);
  TM_ASSIGN_OR_RETURN(const Serie serie, column_under_field(field, array));
  const CellReader r = reader_of(serie);
  const std::uint32_t width = digest_algorithm::width(algorithm);
  // The digests go straight into the column's buffer: no list between.
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> values, digest_values(r.len, width));
  std::uint8_t* out = values->mutable_data();
  // Writes by row number, and each row is emitted once on success, so the uncleared buffer ends up
  // fully written.
  auto emit = [&](std::uint64_t row, const Digest& d) { put_digest(out, row, width, d.value()); };
  TM_TRY(each_cell_digest(fresh, r, emit));
  // No bitmap is given: a null cell still gets a digest, that of what it feeds, and not a null.
  return finish_digest_column(std::move(values), r.len, width, std::nullopt);
}

RecordResult<std::shared_ptr<::arrow::Array>> digest_column(std::span<const Digest> digests,
                                                            DigestAlgorithm algorithm,
                                                            const std::optional<Bitmap>& validity) {
  // The width follows the algorithm passed in, not the digests, so they must come from that same
  // algorithm.
  const std::uint32_t width = digest_algorithm::width(algorithm);
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Buffer> values, digest_values(digests.size(), width));
  std::uint8_t* out = values->mutable_data();
  // Rows that the validity marks as null are written too, which leaves no uncleared bytes beneath
  // them.
  for (std::uint64_t i = 0; i < digests.size(); ++i) put_digest(out, i, width, digests[i].value());
  return finish_digest_column(std::move(values), digests.size(), width, validity);
}

RecordResult<SourceSlots> select_sources(std::span<const std::shared_ptr<::arrow::Array>> columns,
                                         std::span<const Field> fields,
                                         std::span<const std::vector<std::uint32_t>> source_paths,
                                         const std::optional<Bitmap>& known_validity) {
  SourceSlots slots(columns.size());
  for (const std::vector<std::uint32_t>& path : source_paths) {
    // An empty path needs no column here; feed_selection refuses it when it is used.
    if (path.empty()) continue;
    const std::uint32_t i = path[0];
    if (i >= columns.size() || i >= fields.size()) return ArrowRecordError(rec::Internal{kSelectSources});
    // Paths that share a first position, such as {2, 0} and {2, 1}, need column 2 validated and
    // converted only once.
    if (slots[i]) continue;
    const ::arrow::Status valid = arrow_records::validate_full(*columns[i]);
    if (!valid.ok()) return arrow_status_record_error(valid);
    serie::arrow::ConversionBudget budget;
    TM_ASSIGN_OR_RETURN(Serie serie,
                        serie::arrow::column_of_field(std::make_shared<const Field>(fields[i]), columns[i]->data(),
                                                      known_validity, serie::arrow::ConversionContext(), budget));
    slots[i] = std::move(serie);
  }
  return slots;
}

RecordStatus feed_selection(Digester& state, const SourceSlots& slots, std::span<const std::uint32_t> path,
                            std::uint64_t row) {
  return feed_selection_into(state, slots, path, row);
}
RecordStatus feed_selection(ScratchFeed& state, const SourceSlots& slots, std::span<const std::uint32_t> path,
                            std::uint64_t row) {
  return feed_selection_into(state, slots, path, row);
}

RecordResult<SelectionPath> select_field_path(std::span<const Field> fields, std::string_view path,
                                              std::string_view holder, std::string_view key) {
  PathSearch search(path);
  std::string pending;
  // The selection points at a field inside `fields`, which must therefore outlive it.
  if (auto found = search.select(fields, 0, &pending)) return std::move(*found);
  // Still empty when no prefix matched a field that is not a struct, so the path simply names
  // nothing.
  if (pending.empty()) pending = "path " + quoted_form(path) + " does not name a field";
  return metadata_error(key, holder, pending);
}

RecordResult<std::vector<SelectionPath>> resolve_sources(std::span<const Field> fields,
                                                         std::span<const std::string> sources,
                                                         std::string_view holder) {
  std::vector<SelectionPath> out;
  out.reserve(sources.size());
  for (const std::string& source : sources) {
    TM_ASSIGN_OR_RETURN(SelectionPath selected, select_field_path(fields, source, holder, "DIGEST:sources"));
    // A found selection has at least one position, so front() is valid; it is the top-level field
    // the path starts from.
    const Field& first = fields[selected.positions.front()];
    if (is_holder(first)) {
      return metadata_error("DIGEST:sources", holder,
                            "source " + quoted_form(source) + " selects same-Struct digest holder " +
                                quoted_form(first.name()) + "; holders are outputs, not sources");
    }
    TM_TRY(metadata::find_direct_holder(selected, source, holder));
    // Selections keep the order of the sources, and a source listed twice is kept twice.
    out.push_back(std::move(selected));
  }
  return out;
}

}  // namespace tessmar::xxhash::arrow
