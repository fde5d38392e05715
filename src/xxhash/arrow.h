// Digests of Arrow data: one digest per row of a record batch or per cell of
// a column, each over the canonical value feed of its cells; the source
// columns and selections of digest holders; and the column that holds digests.
//
// Every operation reads the caller's state as a prototype: each row or cell
// is digested as a cleared copy of it would digest the row's bytes, and the
// prototype itself is never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digest/digest.h"
#include "error/record_result.h"
#include "serie/serie.h"
#include "serie/validity.h"
#include "xxhash/digest_selection.h"
#include "xxhash/scratch_feed.h"
#include "xxhash/xxhash.h"

namespace arrow {
class Array;
class ArrayData;
class RecordBatch;
}  // namespace arrow

namespace tessmar {

class Field;
struct DigestHolders;

namespace xxhash::arrow {

/// The source columns of one record level: slot i holds column i read once,
/// when some source path starts there.
using SourceSlots = std::vector<std::optional<Serie>>;

/// Writes the canonical feed of the cell at `row` of `serie` into `state`:
/// booleans, integers, floats, byte and text layouts straight from the Arrow
/// buffers; every other layout through its value. A null cell feeds the byte 0.
RecordStatus feed_cell(Digester& state, const Serie& serie, std::uint64_t row);
RecordStatus feed_cell(ScratchFeed& state, const Serie& serie, std::uint64_t row);
RecordStatus feed_cell(CellBytes& state, const Serie& serie, std::uint64_t row);

/// One digest per row, in row order: the row's non-holder columns in schema
/// order, framed as a sequence of their count.
RecordResult<std::vector<Digest>> row_digests(const Digester& state, const ::arrow::RecordBatch& batch);
/// One digest per cell of the array read under the field, without framing.
RecordResult<std::vector<Digest>> column_digests(const Digester& state, const std::shared_ptr<::arrow::Array>& array,
                                                 const Field& field);
/// `row_digests` under a fresh state of the algorithm, as a digest column.
RecordResult<std::shared_ptr<::arrow::Array>> row_digest_array(const ::arrow::RecordBatch& batch,
                                                               DigestAlgorithm algorithm);
/// `column_digests` under a fresh state of the algorithm, as a digest column.
RecordResult<std::shared_ptr<::arrow::Array>> column_digest_array(const std::shared_ptr<::arrow::Array>& array,
                                                                  const Field& field, DigestAlgorithm algorithm);

/// The Arrow column of digests of one algorithm: uint32 for xxh32, uint64 for
/// xxh64 and xxh3-64, fixed_size_binary(16) big-endian for xxh3-128. The
/// validity, when given, becomes the column's unchanged.
RecordResult<std::shared_ptr<::arrow::Array>> digest_column(std::span<const Digest> digests,
                                                            DigestAlgorithm algorithm,
                                                            const std::optional<Bitmap>& validity = std::nullopt);

/// The columns of one level that some path starts from, each read once under
/// its field with the validity the enclosing structs already impose.
RecordResult<SourceSlots> select_sources(std::span<const std::shared_ptr<::arrow::Array>> columns,
                                         std::span<const Field> fields,
                                         std::span<const std::vector<std::uint32_t>> source_paths,
                                         const std::optional<Bitmap>& known_validity);
/// Writes the feed of one source path at one row: the byte 0 when a struct
/// on the way is null there; a signed holder leaf as its unsigned bits.
RecordStatus feed_selection(Digester& state, const SourceSlots& slots, std::span<const std::uint32_t> path,
                            std::uint64_t row);
RecordStatus feed_selection(ScratchFeed& state, const SourceSlots& slots, std::span<const std::uint32_t> path,
                            std::uint64_t row);

/// The field a path names among the fields of one level: the whole text as a
/// name first, then every "." split from the left descending into structs.
/// A failure is the holder metadata failure under `key`.
RecordResult<SelectionPath> select_field_path(std::span<const Field> fields, std::string_view path,
                                              std::string_view holder, std::string_view key);
/// One selection per source text, in order; a holder of the level itself is
/// refused, and a selected struct with one direct holder selects that holder.
RecordResult<std::vector<SelectionPath>> resolve_sources(std::span<const Field> fields,
                                                         std::span<const std::string> sources,
                                                         std::string_view holder);

/// Whether a field is a digest holder ("DIGEST:role" is "holder").
bool is_holder(const Field& field);

/// An empty list with room for `rows` digests, the size checked and the
/// allocation's failure answered.
RecordResult<std::vector<Digest>> digest_list(std::uint64_t rows);

/// Fills the digest holders of one record level: Struct columns first (each
/// under the validity of its enclosing structs), then the level's holders in
/// field order. A row is computed where it holds the holder's default value,
/// or everywhere with `force`, but never under a null enclosing struct. The
/// state is the prototype of holders of its algorithm; others digest under a
/// fresh seed-0 state. Answers the level's columns and whether any changed.
RecordResult<std::pair<std::vector<std::shared_ptr<::arrow::Array>>, bool>> fill_holders(
    const Digester& state, const DigestHolders& holders, std::span<const Field> fields,
    std::vector<std::shared_ptr<::arrow::Array>> columns, const std::optional<Bitmap>& known_validity, bool force,
    std::uint64_t rows);

/// Fills the resolved holders of `root`'s fields in a batch already cast to
/// the root; the batch itself when nothing changed. The state is only read.
RecordResult<std::shared_ptr<::arrow::RecordBatch>> fill_batch(const Digester& state, const DigestHolders& holders,
                                                               const Field& root,
                                                               std::shared_ptr<::arrow::RecordBatch> batch, bool force);

/// Casts the batch to the root, then fills the holders its fields declare,
/// resolved with `default_algorithm`; the batch itself (cast) when nothing
/// changed. The state is only read.
RecordResult<std::shared_ptr<::arrow::RecordBatch>> apply_batch(const Digester& state,
                                                                DigestAlgorithm default_algorithm, const Field& root,
                                                                std::shared_ptr<::arrow::RecordBatch> batch,
                                                                bool force);

}  // namespace xxhash::arrow
}  // namespace tessmar
