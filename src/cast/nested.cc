// The nested kernels: lists, dictionaries, run-end arrays and unions keep
// their structure (offsets, keys, run ends, type ids, validity) and send
// only their children through the child plans, each under the exposure of
// the rows that reach it.
#include "cast/nested.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "budget/array_data.h"
#include "cast/execute.h"
#include "cast/dictionary_remap.h"
#include "cast/exposure.h"
#include "cast/logical_null.h"
#include "cast/row_comparator.h"
#include "field/field.h"
#include "error/arrow_status.h"
#include "serie/arrow/byte_payload.h"
#include "serie/arrow_bridge.h"
#include "serie/arrow/conversion.h"
#include "serie/arrow/selection.h"
#include "serie/arrow/run_end.h"

namespace tessmar::cast {
namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

ArrowRecordError nested_incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }

// Raised both for a dictionary key outside the dictionary and for a union row whose slot lies
// outside its child.
ArrowRecordError selection_outside() { return nested_incompatible("nested Arrow selection points outside its child array"); }

// A zeroed bitmap of n bits, charged first.
RecordResult<std::shared_ptr<arrow::Buffer>> nested_charged_bitmap(std::uint64_t n, MaterializationBudget& budget) {
  TM_TRY(budget::charge_bitmap(budget, n));
  auto buffer = arrow::AllocateEmptyBitmap(static_cast<std::int64_t>(n), memory_pool());
  if (!buffer.ok()) return arrow_status_record_error(buffer.status());
  return std::shared_ptr<arrow::Buffer>(std::move(*buffer));
}

// `set` must be the exact number of bits on in `bits`. When all n are on, the bitmap is dropped
// for an empty mask, which the code below takes to mean that every slot is exposed; this also
// covers n = 0. Otherwise the mask carries its count of hidden slots: n = 5 with set = 3 gives 2.
ExposureMask nested_mask_or_none(std::shared_ptr<arrow::Buffer> bits, std::uint64_t n, std::uint64_t set) {
  if (set == n) return ExposureMask();
  return ExposureMask(Bitmap{std::move(bits), 0, n, n - set});
}

// Sets bits [start, end) of a bitmap, answering how many turned on.
std::uint64_t nested_set_range(std::uint8_t* bits, std::uint64_t start, std::uint64_t end) {
  // Only bits that were off are counted, so a slot reached twice, as when two dense union rows
  // share one offset, adds one. The caller's running total thus stays equal to the number of bits
  // set, which nested_mask_or_none relies on.
  std::uint64_t turned = 0;
  for (std::uint64_t i = start; i < end; ++i) {
    if (!arrow::bit_util::GetBit(bits, static_cast<std::int64_t>(i))) {
      arrow::bit_util::SetBit(bits, static_cast<std::int64_t>(i));
      ++turned;
    }
  }
  return turned;
}

// The array's own structure under `type` with `children` in place of its own.
RecordResult<ArrayPtr> rebuilt(const ArrayPtr& array, const std::shared_ptr<arrow::DataType>& type,
                               std::vector<std::shared_ptr<arrow::ArrayData>> children) {
  // The copy is shallow: it shares the buffers and carries over offset, length and null count,
  // while the source's own ArrayData is left as it was. The new children must therefore keep the
  // slot numbering of the old ones, since the same offsets or type ids are read against them.
  std::shared_ptr<arrow::ArrayData> data = array->data()->Copy();
  data->type = type;
  data->child_data = std::move(children);
  auto out = arrow_records::rebuilt_array(std::move(data));
  if (!out.ok()) return arrow_status_record_error(out.status());
  return std::move(*out);
}

// A map's entries at offset 0, a window of them pushed down to their
// children: Arrow's map `keys()` and `items()`, by which peers read a map,
// take the entries' children as they stand, whatever the entries' offset
// and length, and its validation refuses a null anywhere in the keys child,
// so children reaching past the window (the hidden entries a slice of them
// keeps) are cut to it.
RecordResult<std::shared_ptr<arrow::ArrayData>> entries_at_zero(const std::shared_ptr<arrow::ArrayData>& entries,
                                                                MaterializationBudget& budget) {
  // Both conditions matter: at offset 0 a child may still be longer than the entries, and the
  // extra slots would be seen by a reader that takes the child directly.
  bool fitted = entries->offset == 0;
  for (const std::shared_ptr<arrow::ArrayData>& child : entries->child_data) {
    fitted = fitted && child->length == entries->length;
  }
  if (fitted) return entries;
  std::shared_ptr<arrow::ArrayData> out = entries->Copy();
  // A struct's offset is not applied to its children's own data, so it has to be moved into them
  // by hand. Entries at offset 2 with length 3 over children of 10 slots give children that start
  // 2 slots later and hold 3. Slot i of the entries stays slot i, so map offsets that index them
  // remain right.
  for (std::shared_ptr<arrow::ArrayData>& child : out->child_data) child = child->Slice(entries->offset, entries->length);
  // The bitmap is read at the entries' old offset and copied to start at bit 0, to match the
  // offset set below. Without nulls no bitmap is needed, and nothing is charged for one.
  if (out->buffers[0] != nullptr && entries->GetNullCount() > 0) {
    TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(entries->length)));
    auto copied =
        arrow::internal::CopyBitmap(memory_pool(), entries->buffers[0]->data(), entries->offset, entries->length);
    if (!copied.ok()) return arrow_status_record_error(copied.status());
    out->buffers[0] = std::move(*copied);
  } else {
    out->buffers[0] = nullptr;
    out->null_count = 0;
  }
  out->offset = 0;
  return out;
}

// A map's entries and keys never hold a null, yet the entries that no exposed
// row reaches come back null from their cast. The map under `type` keeps only
// the cast entries of its exposed rows, its other rows holding none, with
// offsets and validity rebased at 0.
RecordResult<ArrayPtr> exposed_entries_only(const ArrayPtr& array, const std::shared_ptr<arrow::DataType>& type,
                                            const ArrayPtr& entries, const DataType& entries_dtype,
                                            const ExposureMask& mask, MaterializationBudget& budget) {
  // `array` is the source map and `entries` its cast child, which must have as many slots as the
  // source's child, because the source's offsets are used to pick from it. GetValues already
  // applies the array's offset, so offsets[0] belongs to the first row of a slice.
  const std::shared_ptr<arrow::ArrayData>& data = array->data();
  const std::int64_t rows = data->length;
  const std::int32_t* offsets = data->GetValues<std::int32_t>(1);
  TM_TRY(serie::arrow::charge_fixed_bytes(budget, static_cast<std::uint64_t>(rows) + 1, 4));
  auto kept = arrow::AllocateBuffer((rows + 1) * 4, memory_pool());
  if (!kept.ok()) return arrow_status_record_error(kept.status());
  auto* out = reinterpret_cast<std::int32_t*>((*kept)->mutable_data());
  std::vector<serie::arrow::SourceRange> ranges;
  std::int32_t at = 0;
  out[0] = 0;
  for (std::int64_t row = 0; row < rows; ++row) {
    // A hidden, null or empty row adds no range and repeats the running offset, so it reads as an
    // empty map. With offsets 0, 2, 5, 6 and row 1 hidden, the ranges are [0, 2) and [5, 6) and
    // the new offsets are 0, 2, 2, 3.
    if (is_exposed(mask, static_cast<std::uint64_t>(row)) && array->IsValid(row) && offsets[row + 1] > offsets[row]) {
      const auto start = static_cast<std::uint64_t>(offsets[row]);
      const auto end = static_cast<std::uint64_t>(offsets[row + 1]);
      // Neighbouring rows share a boundary and join into one run: offsets 0, 2, 5 with both rows
      // exposed give the single range [0, 5). An empty row between two others does not break the
      // run.
      if (!ranges.empty() && ranges.back().end == start) {
        ranges.back().end = end;
      } else {
        ranges.push_back({start, end});
      }
      at += offsets[row + 1] - offsets[row];
    }
    out[row + 1] = at;
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::ArrayData> gathered,
                      serie::arrow::gather_runs(entries->data(), entries_dtype, ranges, budget));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::ArrayData> values, entries_at_zero(gathered, budget));
  std::shared_ptr<arrow::Buffer> validity;
  // The copy starts at the slice's first row, in step with the new offsets. Hidden rows keep the
  // validity they had; they are emptied, not made null, so the source's null count still holds for
  // the result.
  if (array->null_count() > 0) {
    TM_TRY(budget::charge_bitmap(budget, static_cast<std::uint64_t>(rows)));
    auto copied = arrow::internal::CopyBitmap(memory_pool(), data->buffers[0]->data(), data->offset, rows);
    if (!copied.ok()) return arrow_status_record_error(copied.status());
    validity = std::move(*copied);
  }
  auto made = arrow_records::rebuilt_array(arrow::ArrayData::Make(
      type, rows, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(*kept))}, {std::move(values)},
      array->null_count(), 0));
  if (!made.ok()) return arrow_status_record_error(made.status());
  return std::move(*made);
}

// How many values keys of an integer type can name: 2^bits for an unsigned
// type, 2^(bits - 1) for a signed one, whose negative keys name none.
std::uint64_t key_capacity(const arrow::DataType& index) {
  const bool is_signed = arrow::is_signed_integer(index.id());
  // A signed type loses one bit to the sign: int8 has 7 bits and can name 128 values, uint8 has 8
  // and can name 256.
  const int bits = index.byte_width() * 8 - (is_signed ? 1 : 0);
  // For uint64 the count would be 2^64, which does not fit the result, and a shift by 64 is
  // undefined, so the largest value stands in for it.
  return bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{1} << bits;
}

// The default branch reads the array as Int64, so the caller must have ruled out every type but
// the three run-end widths first, as cast_run_end does.
std::int64_t run_end_at(const arrow::Array& ends, std::int64_t i) {
  switch (ends.type_id()) {
    case arrow::Type::INT16: return static_cast<const arrow::Int16Array&>(ends).Value(i);
    case arrow::Type::INT32: return static_cast<const arrow::Int32Array&>(ends).Value(i);
    default: return static_cast<const arrow::Int64Array&>(ends).Value(i);
  }
}

}  // namespace


// Casts the one child of any list layout, and of a map on behalf of cast_map_array. The rows'
// exposure is first turned into an exposure of child slots, then the child is cast at its full
// length, so the source's offsets and sizes still name the right slots when it is put back.
RecordResult<ArrayPtr> cast_list_array(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                       MaterializationBudget& budget) {
  const arrow::Type::type id = array->type_id();
  const bool list = id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST || id == arrow::Type::LIST_VIEW ||
                    id == arrow::Type::LARGE_LIST_VIEW || id == arrow::Type::FIXED_SIZE_LIST || id == arrow::Type::MAP;
  if (!list) return serie::arrow::implementation_mismatch(*array->type());
  const CastNode& item = node.inner[0];
  const std::shared_ptr<arrow::ArrayData>& data = array->data();
  // This is the whole child, not cut to the rows of a sliced array, because list offsets count
  // from the child's first slot.
  const ArrayPtr values = arrow::MakeArray(data->child_data[0]);
  const auto slots = static_cast<std::uint64_t>(values->length());
  ExposureMask child_mask;
  const auto rows = static_cast<std::uint64_t>(array->length());
  switch (id) {
    case arrow::Type::LIST:
    case arrow::Type::MAP: {
      // Offset layouts store one more offset than rows, the end of each row being the start of the
      // next. The view layouts below have one offset and one size per row instead, so their spans
      // hold exactly `rows` items.
      const std::span<const std::int32_t> offsets(data->GetValues<std::int32_t>(1), rows + 1);
      TM_ASSIGN_OR_RETURN(child_mask, offset_range_exposure(slots, rows, mask, *array, offsets, budget));
      break;
    }
    case arrow::Type::LARGE_LIST: {
      const std::span<const std::int64_t> offsets(data->GetValues<std::int64_t>(1), rows + 1);
      TM_ASSIGN_OR_RETURN(child_mask, offset_range_exposure(slots, rows, mask, *array, offsets, budget));
      break;
    }
    case arrow::Type::LIST_VIEW: {
      const std::span<const std::int32_t> offsets(data->GetValues<std::int32_t>(1), rows);
      const std::span<const std::int32_t> sizes(data->GetValues<std::int32_t>(2), rows);
      TM_ASSIGN_OR_RETURN(child_mask, view_range_exposure(slots, rows, mask, *array, offsets, sizes, budget));
      break;
    }
    case arrow::Type::LARGE_LIST_VIEW: {
      const std::span<const std::int64_t> offsets(data->GetValues<std::int64_t>(1), rows);
      const std::span<const std::int64_t> sizes(data->GetValues<std::int64_t>(2), rows);
      TM_ASSIGN_OR_RETURN(child_mask, view_range_exposure(slots, rows, mask, *array, offsets, sizes, budget));
      break;
    }
    // Only fixed-size lists get here, the other ids having been ruled out above. They store no
    // offsets: a row's slots follow from its position and the list size.
    default: {
      const std::int64_t size = static_cast<const arrow::FixedSizeListType&>(*array->type()).list_size();
      TM_ASSIGN_OR_RETURN(child_mask, fixed_range_exposure(slots, rows, mask, *array, size, budget));
      break;
    }
  }
  TM_ASSIGN_OR_RETURN(ArrayPtr cast, ArrowCastPlan::cast_array(item, values, child_mask, budget));
  // A map's child skips this step; its unexposed entries are removed further down by
  // exposed_entries_only instead.
  if (id != arrow::Type::MAP) {
    TM_ASSIGN_OR_RETURN(cast, fill_child_defaults(item, cast, budget));
  }
  // `values` is a wrapper made above, so the ArrayData pointers are compared to see whether the
  // cast handed back its input. The types must match too: a target that differs only in its field
  // still needs the rebuild.
  if (node.source_type->Equals(*node.target_type) && cast->data() == values->data()) return array;
  // The source's offsets are reused on the cast child, so a different length would make rows point
  // at the wrong slots.
  if (cast->length() != values->length()) return nested_incompatible("list values changed length in their cast");
  // The source's own layout around the target's item; a change of layout is
  // the executor's cast afterwards.
  std::shared_ptr<arrow::DataType> type = node.target_type;
  // For example, a list source with a large_list target is built here as a list of the target's
  // item, because its offsets are still 32-bit.
  if (id != node.target_type->id() && id != arrow::Type::MAP) {
    const std::shared_ptr<arrow::Field> target_item =
        static_cast<const arrow::BaseListType&>(*node.target_type).value_field();
    switch (id) {
      case arrow::Type::LIST: type = arrow::list(target_item); break;
      case arrow::Type::LARGE_LIST: type = arrow::large_list(target_item); break;
      case arrow::Type::LIST_VIEW: type = arrow::list_view(target_item); break;
      case arrow::Type::LARGE_LIST_VIEW: type = arrow::large_list_view(target_item); break;
      default:
        type = arrow::fixed_size_list(target_item,
                                      static_cast<const arrow::FixedSizeListType&>(*array->type()).list_size());
        break;
    }
  }
  if (id == arrow::Type::MAP) {
    // A mask here means that some entry is reached by no exposed row, so the entries are compacted
    // and the offsets rewritten. Without one every entry is exposed, and the source's offsets and
    // validity can stay, with only the entries' own window moved to 0.
    if (child_mask) return exposed_entries_only(array, type, cast, item.target.dtype(), mask, budget);
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::ArrayData> entries, entries_at_zero(cast->data(), budget));
    return rebuilt(array, type, {std::move(entries)});
  }
  return rebuilt(array, type, {cast->data()});
}

// Keys are checked on both sides of the cast: the source under its own sortedness and entries
// field, where the plan has one, then the result under the target's. The cast itself is
// cast_list_array's, with the entries as the child.
RecordResult<ArrayPtr> cast_map_array(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                      MaterializationBudget& budget) {
  if (array->type_id() != arrow::Type::MAP) return serie::arrow::implementation_mismatch(*array->type());
  if (node.source_entries) TM_TRY(validate_map_keys(node.source_sorted, *node.source_entries, array, mask, budget));
  TM_ASSIGN_OR_RETURN(ArrayPtr result, cast_list_array(node, array, mask, budget));
  const DataType& target = node.target.dtype();
  if (target.tag() != DataTypeTag::Map && target.tag() != DataTypeTag::SortedMap) {
    return unprojected_target_error("map");
  }
  const bool sorted = target.tag() == DataTypeTag::SortedMap;
  const bool same_entries = node.source_entries && Field::compare(*node.source_entries, target.entries()) == 0;
  // The second check is skipped only if the very same array came back and neither sortedness nor
  // the entries field differs. Otherwise the first check proves nothing about the result: a cast
  // can change how keys order, as 9 and 10 ascend as integers but not as text compared byte by
  // byte.
  if (!(result == array && sorted == node.source_sorted && same_entries)) {
    TM_TRY(validate_map_keys(sorted, target.entries(), result, mask, budget));
  }
  return result;
}

// Casts the dictionary's values once each instead of once per row, exposing only those that a
// present key of an exposed row names. The keys are reused as they are, and fit_dictionary_keys
// then deals with a target whose keys cannot reach all the values.
RecordResult<ArrayPtr> cast_dictionary_array(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                             MaterializationBudget& budget) {
  if (array->type_id() != arrow::Type::DICTIONARY) return serie::arrow::implementation_mismatch(*array->type());
  const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
  const ArrayPtr keys = dict.indices();
  const ArrayPtr values = dict.dictionary();
  const std::int64_t n = array->length();
  const auto m = static_cast<std::uint64_t>(values->length());
  // The mask is read by row number below, so its length has to match before any bit is looked at.
  if (mask && mask->length != static_cast<std::uint64_t>(n)) {
    return nested_incompatible("nested Arrow selection exposure has the wrong parent length");
  }
  const bool same_type = array->type()->Equals(*node.target_type);
  // With the type unchanged and no exposed row holding a key, no value is reached, so the array is
  // returned before any bitmap is charged or value cast. When the type does change, the dictionary
  // must still be cast to the new value type, even if nothing is exposed.
  if (same_type) {
    bool any = false;
    for (std::int64_t row = 0; row < n && !any; ++row) {
      any = is_exposed(mask, static_cast<std::uint64_t>(row)) && keys->IsValid(row);
    }
    if (!any) return array;
  }
  ExposureMask live;
  const arrow::ArrayData& key_data = *keys->data();
  // The lambda cannot return from this function, so it leaves its error or its mask here. If it
  // leaves nothing, `live` stays empty and every value is cast as exposed.
  std::optional<RecordResult<ExposureMask>> scanned;
  with_key_type(keys->type_id(), [&](auto key) {
    using Key = decltype(key);
    // Keys 0, 1, 2 over three values, with no nulls and no mask, reach every value once. That case
    // needs no bitmap, and the scan stops at the first key that differs from its row.
    bool identity = !mask && static_cast<std::uint64_t>(n) == m && keys->null_count() == 0;
    for (std::int64_t row = 0; row < n && identity; ++row) {
      identity = dictionary_key_index<Key>(key_data, row) == static_cast<std::uint64_t>(row);
    }
    if (identity) return;
    RecordResult<std::shared_ptr<arrow::Buffer>> bits = nested_charged_bitmap(m, budget);
    if (!bits.ok()) {
      scanned.emplace(std::move(bits).error());
      return;
    }
    std::uint8_t* marks = (*bits)->mutable_data();
    const std::uint8_t* key_bits = key_data.buffers[0] != nullptr ? key_data.buffers[0]->data() : nullptr;
    const std::uint8_t* shown = mask ? mask->buffer->data() : nullptr;
    const auto shown_offset = mask ? static_cast<std::int64_t>(mask->offset) : 0;
    // Held here, so the stores below make the loop read none of them again.
    const auto* raw = key_data.GetValues<typename Key::c_type>(1);
    // Used for the validity bits alone. `raw` already starts at the keys' offset, so it is indexed
    // by the plain row, while the bitmap pointer starts at bit 0 of its buffer.
    const std::int64_t key_offset = key_data.offset;
    const std::int64_t rows = n;
    const std::uint64_t count = m;
    // The keys of the exposed, present rows mark their values. A negative
    // key lands past the values with the keys that are too large.
    const auto present = [&](std::int64_t row) {
      // The single & evaluates both sides, so each has to guard its own null pointer.
      return (key_bits == nullptr || arrow::bit_util::GetBit(key_bits, key_offset + row)) &
             (shown == nullptr || arrow::bit_util::GetBit(shown, shown_offset + row));
    };
    const bool outside =
        mark_taken_values(rows, count, present, [&](std::int64_t row) { return widen_key(raw[row]); }, marks);
    if (outside) {
      scanned.emplace(selection_outside());
      return;
    }
    const auto set = static_cast<std::uint64_t>(arrow::internal::CountSetBits(marks, 0, static_cast<std::int64_t>(m)));
    scanned.emplace(nested_mask_or_none(std::move(*bits), m, set));
  });
  if (scanned) {
    TM_ASSIGN_OR_RETURN(live, std::move(*scanned));
  }
  TM_ASSIGN_OR_RETURN(ArrayPtr cast, ArrowCastPlan::cast_array(node.inner[0], values, live, budget));
  // The same pointer coming back means no value changed, so the source array can be returned
  // whole.
  if (same_type && cast == values) return array;
  // The key type and the ordered flag stay the source's, and the value type is the one the cast
  // produced. The result can thus still differ from the target in its key type.
  auto type = arrow::dictionary(keys->type(), cast->type(),
                                static_cast<const arrow::DictionaryType&>(*array->type()).ordered());
  auto made = arrow::DictionaryArray::FromArrays(type, keys, cast);
  if (!made.ok()) return arrow_status_record_error(made.status());
  return fit_dictionary_keys(node, std::static_pointer_cast<arrow::Array>(std::move(*made)), mask, budget);
}

// Returns the array untouched unless the target has another key type that is too narrow for the
// dictionary's length. An array that passes keeps its present key type; the keys are not converted
// on that path.
RecordResult<ArrayPtr> fit_dictionary_keys(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                           MaterializationBudget& budget) {
  if (node.target_type->id() != arrow::Type::DICTIONARY || array->type_id() != arrow::Type::DICTIONARY) return array;
  const auto& target = static_cast<const arrow::DictionaryType&>(*node.target_type);
  const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
  const ArrayPtr& values = dict.dictionary();
  const std::uint64_t capacity = key_capacity(*target.index_type());
  // The length alone settles the common case: 100 values fit int8 keys, which can name 128, so
  // nothing is compacted. 200 values go on to be merged and renumbered.
  if (dict.indices()->type()->Equals(*target.index_type()) ||
      static_cast<std::uint64_t>(values->length()) <= capacity) {
    return array;
  }
  // Keys narrowed as they stand would lose every value past the capacity:
  // the values exposed rows reach, equal ones merged, are kept in their
  // order instead and the keys renumbered onto them.
  const DataType& value = node.target.dtype().dictionary().value;
  TM_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> live, dictionary_live_values(dict, mask, budget));
  TM_TRY(serie::arrow::charge_fixed_bytes(budget, live.size(), 8 * 3));
  std::vector<std::uint64_t> ordered = live;
  TM_ASSIGN_OR_RETURN(const RowComparator order, row_comparator(value, values, values, budget));
  // Sorting puts equal values side by side, which the loop below needs to find duplicates by
  // looking one step back. Stability keeps equal values in the order `live` lists them, so the
  // first of each group is the one that stands for it.
  std::stable_sort(ordered.begin(), ordered.end(), [&](std::uint64_t a, std::uint64_t b) {
    return order(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)) < 0;
  });
  // Each value first stands for its smallest equal index; `kept` holds those, ascending.
  std::vector<RemapEntry> table;
  table.reserve(ordered.size());
  std::vector<std::uint64_t> kept;
  // For values b, a, b, c, all live, the sorted indices are 1, 0, 2, 3. `kept` becomes 1, 0, 3,
  // and the table maps 1 to 1, 0 to 0, 2 to 0 and 3 to 3. At this point new_index still holds an
  // old index.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const bool first =
        i == 0 || order(static_cast<std::int64_t>(ordered[i - 1]), static_cast<std::int64_t>(ordered[i])) != 0;
    if (first) kept.push_back(ordered[i]);
    table.push_back(RemapEntry{ordered[i], kept.back()});
  }
  // The limit applies to distinct live values, not to the dictionary's length: 200 values that
  // merge into 128 still fit int8 keys.
  if (static_cast<std::uint64_t>(kept.size()) > capacity) {
    return nested_incompatible("field " + node.path + " holds " + std::to_string(kept.size()) +
                               " distinct dictionary values, more than its " + target.index_type()->ToString() +
                               " keys can index (" + std::to_string(capacity) + ")");
  }
  // Back in source order, a value's place in `kept` becomes its new key. In the example `kept` is
  // now 0, 1, 3, so old index 3 gets key 2 and both b's get key 0. The search always finds its
  // target, because each new_index was taken from `kept`.
  std::sort(kept.begin(), kept.end());
  for (RemapEntry& entry : table) {
    const auto at = std::lower_bound(kept.begin(), kept.end(), entry.new_index);
    entry.new_index = static_cast<std::uint64_t>(at - kept.begin());
  }
  // The table was in value order until now; the remap receives it ascending by old index.
  std::sort(table.begin(), table.end(),
            [](const RemapEntry& a, const RemapEntry& b) { return a.old_index < b.old_index; });
  // The values are taken in the same sorted `kept` order that numbered the keys. Any other order
  // would make the new keys name the wrong values.
  TM_ASSIGN_OR_RETURN(ArrayPtr compact, take_dictionary_values(values, value, kept, budget));
  return remap_dictionary_keys(node.target, dict, mask, table, std::move(compact), budget);
}

// Casts the values child alone and keeps the run ends. There are three ways out: the source array
// when nothing changed, a relabelled copy when only time zone spelling differs, and a newly built
// array otherwise. Only the last refuses a sliced input.
RecordResult<ArrayPtr> cast_run_end(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                    MaterializationBudget& budget) {
  if (array->type_id() != arrow::Type::RUN_END_ENCODED) return serie::arrow::implementation_mismatch(*array->type());
  const auto& ree = static_cast<const arrow::RunEndEncodedArray&>(*array);
  const arrow::Type::type width = ree.run_ends()->type_id();
  // This must come before run_end_at, which reads any type it does not recognise as Int64.
  if (width != arrow::Type::INT16 && width != arrow::Type::INT32 && width != arrow::Type::INT64) {
    return nested_incompatible("run-end type must be Int16, Int32, or Int64");
  }
  const std::int64_t length = array->length();
  if (mask && mask->length != static_cast<std::uint64_t>(length)) {
    return nested_incompatible("run-end exposure has the wrong logical length");
  }
  // Both children come back whole, whatever the array's offset and length, so a slice has to be
  // accounted for separately.
  const ArrayPtr ends = ree.run_ends();
  const ArrayPtr values = ree.values();
  const std::int64_t offset = array->offset();
  // A value is exposed when its run holds an exposed row of the window.
  TM_ASSIGN_OR_RETURN(const ExposureMask exposure, serie::arrow::run_end_value_exposure(*array->data(), mask, budget));
  TM_ASSIGN_OR_RETURN(ArrayPtr cast, ArrowCastPlan::cast_array(node.inner[0], values, exposure, budget));
  if (array->type()->Equals(*node.target_type) && cast == values) return array;
  TM_ASSIGN_OR_RETURN(const ArrayPtr respelled, serie::arrow::with_zones_spelled_as(values, cast->type()));
  if (respelled != values) {
    // The values' zones were only spelled otherwise: the runs stay as they are, sliced or not.
    std::shared_ptr<arrow::ArrayData> data = array->data()->Copy();
    // Child 0 holds the run ends and child 1 the values. Offset and length carry over with the
    // copy, so a slice still covers the same rows.
    data->type = arrow::run_end_encoded(ends->type(), respelled->type());
    data->child_data[1] = respelled->data();
    auto relabelled = arrow_records::rebuilt_array(std::move(data));
    if (!relabelled.ok()) return arrow_status_record_error(relabelled.status());
    if ((*relabelled)->type()->Equals(*node.target_type)) return std::move(*relabelled);
    // The array's memory is charged before the reinterpretation, which is needed only when the
    // type still differs from the target.
    TM_TRY(budget::array_data_memory(**relabelled, budget));
    return reinterpret(*relabelled, node.target_type);
  }
  // The new array is made at offset 0 over all the run ends, so they must describe exactly its
  // rows. The offset alone would not reveal a slice cut at its end: run ends 3, 7, 10 with a
  // length of 8 have offset 0, yet the last end is 10.
  if (offset != 0 || (ends->length() > 0 && run_end_at(*ends, ends->length() - 1) != length)) {
    return ArrowRecordError(rec::Unsupported{"run_end_encoded",
                                             "nested casting of a sliced run-end encoded array is not supported"});
  }
  auto made = arrow::RunEndEncodedArray::Make(length, ends, cast, 0);
  if (!made.ok()) return arrow_status_record_error(made.status());
  ArrayPtr out = std::move(*made);
  if (out->type()->Equals(*node.target_type)) return out;
  TM_TRY(budget::array_data_memory(*out, budget));
  return reinterpret(out, node.target_type);
}

// Each child is cast under a mask of the slots that exposed rows of its type id read. The type
// ids, and a dense union's offsets, are kept, so every row goes on selecting the same slot of the
// same child.
RecordResult<ArrayPtr> cast_union(const CastNode& node, const ArrayPtr& array, const ExposureMask& mask,
                                  MaterializationBudget& budget) {
  const arrow::Type::type id = array->type_id();
  if (id != arrow::Type::SPARSE_UNION && id != arrow::Type::DENSE_UNION) {
    return serie::arrow::implementation_mismatch(*array->type());
  }
  const auto& unions = static_cast<const arrow::UnionArray&>(*array);
  const bool dense = id == arrow::Type::DENSE_UNION;
  const std::int64_t n = array->length();
  if (mask && mask->length != static_cast<std::uint64_t>(n)) {
    return nested_incompatible("nested Arrow selection exposure has the wrong parent length");
  }
  const auto& union_type = static_cast<const arrow::UnionType&>(*array->type());
  // Starts as the type comparison and is then cleared by the first child whose cast returns
  // another array.
  bool unchanged = array->type()->Equals(*node.target_type);
  std::vector<std::shared_ptr<arrow::ArrayData>> children(static_cast<std::size_t>(union_type.num_fields()));
  for (int i = 0; i < union_type.num_fields(); ++i) children[static_cast<std::size_t>(i)] = array->data()->child_data[i];
  std::vector<std::shared_ptr<arrow::ArrayData>> out;
  for (std::size_t e = 0; e < node.inner.size(); ++e) {
    // Plans are paired with type codes, not child positions, and child_ids maps one to the other.
    // In a union with codes 5 and 7, code 7 leads to child 1.
    const std::int8_t type_id = node.type_ids[e];
    const int child_id = union_type.child_ids()[static_cast<std::uint8_t>(type_id)];
    // A sparse child is read at the union's own rows: its offset is the union's.
    ArrayPtr child = dense ? unions.field(child_id)
                           : arrow::MakeArray(array->data()->child_data[child_id])->Slice(array->offset(), n);
    const auto c = static_cast<std::uint64_t>(child->length());
    ExposureMask child_mask;
    // The mask can be left out only if the rows and the child's slots match one to one: every row
    // has this type and, in a dense union, row j reads slot j. A sparse child that only some rows
    // select does not qualify, although its length matches.
    bool whole = !mask && c == static_cast<std::uint64_t>(n);
    for (std::int64_t j = 0; j < n && whole; ++j) {
      whole = unions.type_code(j) == type_id &&
              (!dense || static_cast<const arrow::DenseUnionArray&>(unions).value_offset(j) == j);
    }
    if (!whole) {
      TM_ASSIGN_OR_RETURN(auto bits, nested_charged_bitmap(c, budget));
      std::uint64_t set = 0;
      for (std::int64_t j = 0; j < n; ++j) {
        if (!is_exposed(mask, static_cast<std::uint64_t>(j)) || unions.type_code(j) != type_id) continue;
        const std::int64_t k = dense ? static_cast<const arrow::DenseUnionArray&>(unions).value_offset(j) : j;
        // Checked before the bit is set, since a slot past the child would be written beyond the
        // bitmap. Only rows that pass the test above are checked, so an offset under a hidden row
        // is not refused here.
        if (k < 0 || static_cast<std::uint64_t>(k) >= c) return selection_outside();
        set += nested_set_range(bits->mutable_data(), static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(k) + 1);
      }
      child_mask = nested_mask_or_none(std::move(bits), c, set);
    }
    TM_ASSIGN_OR_RETURN(ArrayPtr cast, ArrowCastPlan::cast_array(node.inner[e], child, child_mask, budget));
    unchanged = unchanged && cast == child;
    out.push_back(cast->data());
  }
  if (unchanged) return array;
  // A dense union can keep its offset, because that offset applies to its type ids and value
  // offsets while its children were cast whole. A sparse union at offset 0 already lines up with
  // its children.
  if (dense || array->offset() == 0) return rebuilt(array, node.target_type, std::move(out));
  // Sparse children were cast from the union's offset, so the result starts there.
  const std::shared_ptr<arrow::Buffer> type_ids = arrow::SliceBuffer(array->data()->buffers[1], array->offset(), n);
  auto made = arrow_records::rebuilt_array(
      arrow::ArrayData::Make(node.target_type, n, {nullptr, type_ids}, std::move(out), 0, 0));
  if (!made.ok()) return arrow_status_record_error(made.status());
  return std::move(*made);
}

}  // namespace tessmar::cast
