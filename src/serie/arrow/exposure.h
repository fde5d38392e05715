// Which slots of a child array the exposed rows of a parent pick, where each
// parent row picks one slot (a union row its member's slot, a run-end row the
// value of its run, a dictionary row the value its key names).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "error/record_result.h"
#include "serie/validity.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// The rows of a union that pick slots of the member of `type_id`: a sparse
/// union's row i picks slot i, a dense union's its offset (`offsets` empty
/// for a sparse union).
struct UnionChildSelection {
  std::span<const std::int8_t> type_ids;
  std::span<const std::int32_t> offsets;
  std::int8_t type_id = 0;
};

/// The rows of a run-end array's window from logical offset `offset`: each
/// picks the value of its run (the number of run ends at or below it).
template <class W>
struct RunEndRowSelection {
  std::span<const W> run_ends;
  std::uint64_t offset = 0;
};

/// The keys of a dictionary array: a valid key picks the value it names; a
/// null key (its bit clear in `validity`, from bit `validity_offset`; no
/// bitmap: every key valid) picks none.
template <class K>
struct DictionaryKeySelection {
  std::span<const K> keys;
  const std::uint8_t* validity = nullptr;
  std::uint64_t validity_offset = 0;
};

/// The child slots of `child_length` that at least one exposed parent row of
/// `parent_length` picks: a bitmap of one bit per slot (bit offset 0, at
/// least one clear bit; charged to the budget), or none when every slot is
/// picked. Without an exposure, a parent whose row i picks slot i answers
/// none with nothing charged. An exposure of another length is "nested Arrow
/// selection exposure has the wrong parent length"; an exposed row picking a
/// slot outside the child (a negative one too) "nested Arrow selection points
/// outside its child array". Hidden rows and null keys are never read.
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const UnionChildSelection& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const RunEndRowSelection<std::int16_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const RunEndRowSelection<std::int32_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const RunEndRowSelection<std::int64_t>& selection,
                                                       MaterializationBudget& budget);
/// Dictionary keys; unsigned 64-bit keys are read as signed 64-bit ones, so
/// a key at or past 2^63 lies outside any child.
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::int8_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::int16_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::int32_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::int64_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::uint8_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::uint16_t>& selection,
                                                       MaterializationBudget& budget);
RecordResult<std::optional<Bitmap>> selection_exposure(std::uint64_t child_length, std::uint64_t parent_length,
                                                       const std::optional<Bitmap>& exposure,
                                                       const DictionaryKeySelection<std::uint32_t>& selection,
                                                       MaterializationBudget& budget);

}  // namespace tessmar::serie::arrow
