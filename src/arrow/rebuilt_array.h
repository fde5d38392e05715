// The one door from Arrow data the system rebuilt (new buffers, children or a
// new type over an input's parts) to an Arrow array object.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/array/data.h>
#include <arrow/result.h>

namespace arrow {
class Array;
class ArrayBuilder;
struct ArrayData;
class DataType;
class KeyValueMetadata;
class MemoryPool;
class RecordBatch;
class Schema;
}  // namespace arrow

namespace tessmar::arrow_records {

/// The array over `data` once its structure is sound: Arrow's structural
/// validation (buffer sizes, child lengths covering offsets, a map's entries
/// and keys without nulls) and, at every depth, each child of the layout its
/// parent declares. Arrow's array classes check some of these with a
/// process abort rather than a status, so rebuilt data never reaches one
/// unchecked; a failure is the status of what is wrong.
arrow::Result<std::shared_ptr<arrow::Array>> rebuilt_array(std::shared_ptr<arrow::ArrayData> data);

/// An array of `length` nulls of `type`, sound at every depth: Arrow's own
/// null arrays give a run-end level below the top (a struct's child, a
/// list's items, a union's member) a validity bitmap, which its validation
/// and every peer refuse. Such levels here hold none, their nulls being
/// their values' alone.
arrow::Result<std::shared_ptr<arrow::Array>> null_array(const std::shared_ptr<arrow::DataType>& type,
                                                        std::int64_t length, arrow::MemoryPool* pool);

/// What `builder` holds, finished, with the key slots of every dictionary
/// level that holds no value made null. A builder fills a null
/// fixed-size-list row with empty values, for a dictionary the key 0, which
/// an empty dictionary does not hold: the filled slots lie under a null row
/// and hold nothing, so they become null keys. Every copy through a builder
/// finishes here.
arrow::Result<std::shared_ptr<arrow::ArrayData>> finished_copy(arrow::ArrayBuilder& builder,
                                                               arrow::MemoryPool* pool);

/// `data` typed `type` at every depth, for a type of the same layout as its
/// own (equal up to field labels, or to zone spellings): each level is a copy
/// sharing its buffers, length and offset, typed by the field of `type` at
/// its place (a dictionary's values by the value type). Unchecked: the
/// result goes through `rebuilt_array`.
std::shared_ptr<arrow::ArrayData> retyped(const arrow::ArrayData& data, const std::shared_ptr<arrow::DataType>& type);

/// `data` with every level that holds no row (at any depth) at offset 0.
/// Arrow's C import gives such a level buffers of no bytes whatever its
/// offset, which its own validation then refuses for views; nothing is read
/// there, so the offset is dropped. The data is shared where nothing changes.
std::shared_ptr<arrow::ArrayData> empty_levels_at_zero(const std::shared_ptr<arrow::ArrayData>& data);

/// Whether `empty_levels_at_zero` hands flat data back as it stands, told
/// without touching its owner: no child, no dictionary, rows or offset 0.
inline bool flat_at_zero(const arrow::ArrayData& data) {
  return data.child_data.empty() && data.dictionary == nullptr && (data.length != 0 || data.offset == 0);
}

/// A batch as Arrow's C import gave it, made whole: `empty_levels_at_zero`
/// applied to every column, and a column longer than the batch (a struct's
/// child reaching past the struct's rows) cut to the batch's rows. The batch
/// itself where no column changes.
std::shared_ptr<arrow::RecordBatch> imported_batch(const std::shared_ptr<arrow::RecordBatch>& batch);

/// The metadata of a field holding `type`, spelled as the C data interface
/// spells it: for a type of Arrow's extension registry, `metadata` with the
/// extension's name and serialized parameters under "ARROW:extension:name"
/// and "ARROW:extension:metadata" (any earlier such entries replaced);
/// `metadata` itself for any other type.
std::shared_ptr<const arrow::KeyValueMetadata> extension_spelled_metadata(
    const arrow::DataType& type, const std::shared_ptr<const arrow::KeyValueMetadata>& metadata);

/// `batch`, read back from Arrow IPC bytes written under `schema`, typed by
/// `schema` again. Arrow's reader answers the extensions its registry knows
/// typed so, where `schema` may spell one as its storage under the field's
/// extension entries, or the other way round: a column of the same layout
/// takes the schema's type; any other is left as read, for the caller's own
/// check to refuse.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> typed_as_written(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                                    const std::shared_ptr<arrow::Schema>& schema);

}  // namespace tessmar::arrow_records
