#include "media/merge/merge.h"

#include <arrow/array.h>
#include <arrow/array/concatenate.h>
#include <arrow/builder.h>
#include <arrow/compute/api.h>
#include <arrow/compute/exec.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/ipc/reader.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "arrow/root_schema.h"
#include "cast/plan_cache.h"
#include "error/arrow_record_error.h"
#include "field/field.h"
#include "media/merge/spill.h"
#include "serie/arrow/conversion.h"
#include "serie/serie.h"
#include "xxhash/arrow.h"

namespace tessmar::media::merge {
namespace {

constexpr std::uint64_t kRowLimit = std::uint64_t{1} << 32;

Error row_limit_error() {
  return Error(err::InvalidRecord{"$", "expected a batch addressable by u32 row indices, got one with more rows than that"});
}

// Key columns the grouper refuses (struct, list, map, union, run-end) are
// grouped by the canonical bytes of each cell, equal exactly when the cells are.
bool grouped_as_bytes(const arrow::DataType& type) {
  return type.id() != arrow::Type::DICTIONARY && type.num_fields() > 0;
}

// The type a key column is grouped by: dictionaries by their decoded values,
// since the grouper refuses differing dictionaries.
std::shared_ptr<arrow::DataType> grouped_type(const std::shared_ptr<arrow::DataType>& type) {
  if (type->id() == arrow::Type::DICTIONARY) return static_cast<const arrow::DictionaryType&>(*type).value_type();
  if (grouped_as_bytes(*type)) return arrow::large_binary();
  return type;
}

// Whether a lone key column is grouped by its raw fixed-width bits.
bool integer_like(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || type.id() == arrow::Type::DATE32 || type.id() == arrow::Type::DATE64 ||
         type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::TIME32 ||
         type.id() == arrow::Type::TIME64 || type.id() == arrow::Type::DURATION;
}

// Group ids of one integer-like key column: an open-addressing table of the
// value bits, ids in order of first appearance, null one key of its own. The
// common single-integer key skips the general row encoding.
class IntegerKeys {
 public:
  std::uint32_t id_of(std::uint64_t key) {
    if ((static_cast<std::size_t>(count_) + 1) * 2 > slots_.size()) grow();
    std::size_t at = slot_of(key);
    while (slots_[at].id != kEmpty) {
      if (slots_[at].key == key) return slots_[at].id;
      at = (at + 1) & mask_;
    }
    slots_[at] = Slot{key, count_};
    return count_++;
  }
  std::uint32_t null_id() {
    if (!null_id_) null_id_ = count_++;
    return *null_id_;
  }
  std::uint32_t count() const { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = kEmpty;
  };
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = old.empty() ? 1024 : old.size() * 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    shift_ = 64 - static_cast<int>(std::countr_zero(size));
    for (const Slot& slot : old) {
      if (slot.id == kEmpty) continue;
      std::size_t at = slot_of(slot.key);
      while (slots_[at].id != kEmpty) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::uint32_t count_ = 0;
  std::optional<std::uint32_t> null_id_;
};

// One group id per row of a batch's keys, in the grouper's first-appearance order.
class KeyGroups {
 public:
  static Result<KeyGroups> make(const arrow::Schema& root, std::span<const Field> columns, const BoundKeys& keys) {
    std::vector<int> indices = keys.columns;
    if (keys.identity) {
      indices.resize(static_cast<std::size_t>(root.num_fields()));
      for (int c = 0; c < root.num_fields(); ++c) indices[static_cast<std::size_t>(c)] = c;
    }
    KeyGroups groups;
    std::vector<arrow::TypeHolder> types;
    for (int c : indices) {
      types.emplace_back(grouped_type(root.field(c)->type()));
      groups.fields_.push_back(grouped_as_bytes(*root.field(c)->type())
                                   ? std::make_shared<const Field>(columns[static_cast<std::size_t>(c)])
                                   : nullptr);
    }
    if (types.size() == 1 && integer_like(*types[0].type)) {
      groups.integers_.emplace();
      groups.width_ = static_cast<const arrow::FixedWidthType&>(*types[0].type).bit_width() / 8;
      return groups;
    }
    auto grouper = arrow::compute::Grouper::Make(types);
    if (!grouper.ok()) return status_error(grouper.status());
    groups.grouper_ = std::move(*grouper);
    return groups;
  }

  Result<std::shared_ptr<arrow::UInt32Array>> consume(const arrow::RecordBatch& batch, const BoundKeys& keys,
                                                      const arrow::Schema& root) {
    TM_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Array>> columns, key_columns(batch, keys, root));
    std::vector<arrow::Datum> values;
    values.reserve(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::shared_ptr<arrow::Array>& column = columns[k];
      if (k < fields_.size() && fields_[k] != nullptr) {
        TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> bytes, cell_bytes(fields_[k], column));
        values.emplace_back(std::move(bytes));
      } else if (column->type_id() == arrow::Type::DICTIONARY) {
        auto decoded = arrow::compute::Cast(column, grouped_type(column->type()));
        if (!decoded.ok()) return status_error(decoded.status());
        values.emplace_back(decoded->make_array());
      } else {
        values.emplace_back(column);
      }
    }
    if (integers_) return integer_ids(*values.front().make_array());
    arrow::compute::ExecBatch exec(std::move(values), batch.num_rows());
    auto ids = grouper_->Consume(arrow::compute::ExecSpan(exec));
    if (!ids.ok()) return status_error(ids.status());
    return std::static_pointer_cast<arrow::UInt32Array>(ids->make_array());
  }

  std::uint32_t count() const { return integers_ ? integers_->count() : grouper_->num_groups(); }

 private:
  Result<std::shared_ptr<arrow::UInt32Array>> integer_ids(const arrow::Array& column) {
    if (!integer_like(*column.type()) || column.type()->byte_width() != width_) {
      return status_error(arrow::Status::TypeError("expected key columns of the key types, got ", column.type()->ToString()));
    }
    const std::int64_t length = column.length();
    auto ids = arrow::AllocateBuffer(length * static_cast<std::int64_t>(sizeof(std::uint32_t)));
    if (!ids.ok()) return status_error(ids.status());
    auto* out = reinterpret_cast<std::uint32_t*>((*ids)->mutable_data());
    const std::uint8_t* values = column.data()->GetValues<std::uint8_t>(1, 0) + column.offset() * width_;
    for (std::int64_t row = 0; row < length; ++row) {
      if (column.IsNull(row)) {
        out[row] = integers_->null_id();
        continue;
      }
      std::uint64_t key = 0;
      std::memcpy(&key, values + row * width_, static_cast<std::size_t>(width_));
      out[row] = integers_->id_of(key);
    }
    return std::make_shared<arrow::UInt32Array>(length, std::shared_ptr<arrow::Buffer>(std::move(*ids)));
  }

  // One value per cell: its canonical feed, collected in one reused buffer.
  static Result<std::shared_ptr<arrow::Array>> cell_bytes(const FieldRef& field,
                                                          const std::shared_ptr<arrow::Array>& column) {
    auto serie = Serie::from_array(field, column, std::nullopt, serie::arrow::ConversionContext::as_is());
    if (!serie.ok()) return serie.error().into_error();
    xxhash::arrow::CellBytes feed;
    arrow::LargeBinaryBuilder builder;
    for (std::int64_t row = 0; row < column->length(); ++row) {
      feed.bytes.clear();
      auto fed = xxhash::arrow::feed_cell(feed, serie.value(), static_cast<std::uint64_t>(row));
      if (!fed.ok()) return fed.error().into_error();
      const arrow::Status appended = builder.Append(feed.bytes);
      if (!appended.ok()) return status_error(appended);
    }
    std::shared_ptr<arrow::Array> out;
    const arrow::Status finished = builder.Finish(&out);
    if (!finished.ok()) return status_error(finished);
    return out;
  }

  std::unique_ptr<arrow::compute::Grouper> grouper_;
  std::optional<IntegerKeys> integers_;
  int width_ = 0;
  std::vector<FieldRef> fields_;  // per key column: its field when grouped by bytes
};

struct StoredRow {
  std::uint32_t batch = 0;
  std::uint32_t row = 0;
  std::int64_t next = -1;  // the next stored row of the same key
};

// The rebuild of one held batch: per row its source (below the batch's length
// itself, else the pick at that offset) and the chunk rows picked.
struct Replacement {
  std::vector<std::uint64_t> rows;
  std::vector<std::uint32_t> picks;
};

struct NewRow {
  std::uint64_t batch = 0;
  std::uint32_t row = 0;
};

class Merge {
 public:
  Merge(std::shared_ptr<arrow::Schema> schema, BoundKeys keys, KeyGroups groups, const Field& root, bool safe,
        const MergeSettings& settings)
      : schema_(std::move(schema)), keys_(std::move(keys)), groups_(std::move(groups)), root_(root),
        slot_(safe), settings_(settings) {}

  Status read_stored(arrow::RecordBatchReader& stored) {
    while (true) {
      std::shared_ptr<arrow::RecordBatch> batch;
      const arrow::Status pulled = stored.ReadNext(&batch);
      if (!pulled.ok()) return status_error(pulled);
      if (batch == nullptr) break;
      if (batch->num_rows() == 0) continue;
      if (static_cast<std::uint64_t>(batch->num_rows()) > kRowLimit) return row_limit_error();
      TM_ASSIGN_OR_RETURN(auto ids, groups_.consume(*batch, keys_, *schema_));
      const auto h = static_cast<std::uint32_t>(held_.size());
      for (std::int64_t r = 0; r < ids->length(); ++r) {
        const std::uint32_t id = ids->Value(r);
        if (id >= heads_.size()) {
          heads_.resize(id + 1, -1);
          tails_.resize(id + 1, -1);
        }
        const auto index = static_cast<std::int64_t>(rows_.size());
        rows_.push_back(StoredRow{h, static_cast<std::uint32_t>(r), -1});
        if (tails_[id] < 0) {
          heads_[id] = index;
        } else {
          rows_[tails_[id]].next = index;
        }
        tails_[id] = index;
      }
      held_.push_back(std::move(batch));
    }
    stored_keys_ = groups_.count();
    return ok_status();
  }

  Status read_incoming(arrow::RecordBatchReader& incoming) {
    while (true) {
      std::shared_ptr<arrow::RecordBatch> batch;
      const arrow::Status pulled = incoming.ReadNext(&batch);
      if (!pulled.ok()) return status_error(pulled);
      if (batch == nullptr) break;
      auto cast = slot_.cast_batch(std::move(batch), root_);
      if (!cast.ok()) return cast.error().into_error();
      std::shared_ptr<arrow::RecordBatch> rows = std::move(cast).value();
      if (rows->num_rows() == 0) continue;
      if (static_cast<std::uint64_t>(rows->num_rows()) > kRowLimit) return row_limit_error();
      if (pending_rows_ + static_cast<std::uint64_t>(rows->num_rows()) > kRowLimit) TM_TRY(flush());
      pending_rows_ += static_cast<std::uint64_t>(rows->num_rows());
      pending_.push_back(std::move(rows));
      if (pending_rows_ >= static_cast<std::uint64_t>(settings_.chunk_rows)) TM_TRY(flush());
    }
    return flush();
  }

  Result<std::shared_ptr<arrow::RecordBatchReader>> finish() && {
    if (!writer_) return held_batches_reader(std::move(held_), schema_);
    TM_ASSIGN_OR_RETURN(std::shared_ptr<SpillFile> file, std::move(*writer_).finish());
    writer_.reset();
    TM_ASSIGN_OR_RETURN(auto reader, open_spill_reader(std::move(file)));
    std::vector<SpilledRowPosition> positions;
    positions.reserve(new_rows_.size());
    for (std::size_t order = 0; order < new_rows_.size(); ++order) {
      positions.push_back(SpilledRowPosition{order, new_rows_[order].batch, new_rows_[order].row});
    }
    return spilled_rows_reader(schema_, std::move(held_), std::move(positions), std::move(reader));
  }

 private:
  // Matches one chunk of cast incoming rows: rebuilds each touched held
  // batch once, spills the rows of new keys in one batch.
  Status flush() {
    if (pending_.empty()) return ok_status();
    std::shared_ptr<arrow::RecordBatch> chunk;
    if (pending_.size() == 1) {
      chunk = std::move(pending_.front());
    } else {
      auto joined = arrow::ConcatenateRecordBatches(pending_);
      if (!joined.ok()) return status_error(joined.status());
      chunk = std::move(*joined);
    }
    pending_.clear();
    pending_rows_ = 0;
    TM_ASSIGN_OR_RETURN(auto ids, groups_.consume(*chunk, keys_, *schema_));

    std::unordered_map<std::uint32_t, Replacement> replaced;
    std::vector<std::uint32_t> unmatched;
    std::vector<std::uint32_t> unmatched_orders;
    for (std::int64_t i = 0; i < ids->length(); ++i) {
      const std::uint32_t id = ids->Value(i);
      if (id < stored_keys_) {
        for (std::int64_t s = heads_[id]; s >= 0; s = rows_[s].next) {
          const StoredRow& row = rows_[s];
          auto [entry, fresh] = replaced.try_emplace(row.batch);
          Replacement& replacement = entry->second;
          const auto length = static_cast<std::uint64_t>(held_[row.batch]->num_rows());
          if (fresh) {
            replacement.rows.resize(length);
            for (std::uint64_t r = 0; r < length; ++r) replacement.rows[r] = r;
          }
          // A later row of the key overwrites the pick: the last one wins.
          std::uint64_t& slot = replacement.rows[row.row];
          if (slot >= length) {
            replacement.picks[slot - length] = static_cast<std::uint32_t>(i);
          } else {
            slot = length + replacement.picks.size();
            replacement.picks.push_back(static_cast<std::uint32_t>(i));
          }
        }
      } else {
        // The grouper numbers keys in no promised order within a batch, so
        // the order value is given here, at the key's first row.
        const std::uint32_t fresh = id - stored_keys_;
        if (fresh >= order_of_.size()) order_of_.resize(fresh + 1, kUnordered);
        if (order_of_[fresh] == kUnordered) order_of_[fresh] = next_order_++;
        unmatched.push_back(static_cast<std::uint32_t>(i));
        unmatched_orders.push_back(order_of_[fresh]);
      }
    }
    for (auto& [h, indices] : replaced) TM_TRY(rebuild(h, *chunk, indices));
    if (!unmatched.empty()) TM_TRY(spill(chunk, unmatched, unmatched_orders));
    return ok_status();
  }

  // Held batch h with some rows replaced: the incoming rows it takes are
  // picked from the chunk first, so the cost follows the batch and its
  // replacements, never the whole chunk.
  Status rebuild(std::uint32_t h, const arrow::RecordBatch& chunk, const Replacement& replacement) {
    const std::shared_ptr<arrow::RecordBatch>& held = held_[h];
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> picks, index_array<arrow::UInt32Builder>(replacement.picks));
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> rows, index_array<arrow::UInt64Builder>(replacement.rows));
    std::vector<std::shared_ptr<arrow::Array>> columns;
    columns.reserve(static_cast<std::size_t>(held->num_columns()));
    for (int c = 0; c < held->num_columns(); ++c) {
      auto picked = arrow::compute::Take(chunk.column(c), picks);
      if (!picked.ok()) return status_error(picked.status());
      auto both = arrow::Concatenate({held->column(c), picked->make_array()});
      if (!both.ok()) return status_error(both.status());
      auto taken = arrow::compute::Take(*both, rows);
      if (!taken.ok()) return status_error(taken.status());
      columns.push_back(taken->make_array());
    }
    auto rebuilt = arrow::RecordBatch::Make(held->schema(), held->num_rows(), std::move(columns));
    const arrow::Status valid = rebuilt->Validate();
    if (!valid.ok()) return status_error(valid);
    held_[h] = std::move(rebuilt);
    return ok_status();
  }

  template <class Builder, class T>
  static Result<std::shared_ptr<arrow::Array>> index_array(const std::vector<T>& indices) {
    Builder builder;
    arrow::Status built = builder.AppendValues(indices);
    std::shared_ptr<arrow::Array> out;
    if (built.ok()) built = builder.Finish(&out);
    if (!built.ok()) return status_error(built);
    return out;
  }

  Status spill(const std::shared_ptr<arrow::RecordBatch>& chunk, const std::vector<std::uint32_t>& unmatched,
               const std::vector<std::uint32_t>& orders) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> picks, index_array<arrow::UInt32Builder>(unmatched));
    auto taken = arrow::compute::Take(arrow::Datum(chunk), picks);
    if (!taken.ok()) return status_error(taken.status());
    std::shared_ptr<arrow::RecordBatch> rows = taken->record_batch();
    if (!writer_) {
      Result<std::shared_ptr<SpillFile>> file =
          settings_.spill_parent.empty() ? reserve_spill_file() : reserve_spill_file_under(settings_.spill_parent);
      if (!file.ok()) return file.error();
      TM_ASSIGN_OR_RETURN(SpillWriter writer, SpillWriter::open(std::move(file).value(), rows->schema()));
      writer_.emplace(std::move(writer));
    }
    const std::uint64_t s = writer_->count();
    TM_TRY(writer_->write(*rows));
    for (std::size_t j = 0; j < orders.size(); ++j) {
      const std::uint32_t order = orders[j];
      if (order >= new_rows_.size()) new_rows_.resize(order + 1);
      new_rows_[order] = NewRow{s, static_cast<std::uint32_t>(j)};
    }
    return ok_status();
  }

  std::shared_ptr<arrow::Schema> schema_;
  BoundKeys keys_;
  KeyGroups groups_;
  const Field& root_;
  cast::BatchPlanSlot slot_;
  MergeSettings settings_;

  std::vector<std::shared_ptr<arrow::RecordBatch>> held_;
  std::vector<StoredRow> rows_;
  std::vector<std::int64_t> heads_;
  std::vector<std::int64_t> tails_;
  std::uint32_t stored_keys_ = 0;

  std::vector<std::shared_ptr<arrow::RecordBatch>> pending_;
  std::uint64_t pending_rows_ = 0;
  static constexpr std::uint32_t kUnordered = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> order_of_;  // per new key id: its order value
  std::uint32_t next_order_ = 0;
  std::vector<NewRow> new_rows_;
  std::optional<SpillWriter> writer_;
};

}  // namespace

Result<BoundKeys> bind_keys(const expression::Selector& keys, const arrow::Schema& root) {
  BoundKeys bound;
  bool identity = static_cast<int>(keys.size()) == root.num_fields();
  for (const expression::Projection& projection : keys.projections()) {
    const int index = root.GetFieldIndex(projection.column);
    if (index < 0) {
      return Error(err::InvalidRecord{"$.merge_by", "expected a column of the record root, got " + projection.column});
    }
    identity = identity && index == static_cast<int>(bound.columns.size()) && !projection.alias;
    bound.columns.push_back(index);
  }
  bound.identity = identity;
  return bound;
}

Result<std::vector<std::shared_ptr<arrow::Array>>> key_columns(const arrow::RecordBatch& batch, const BoundKeys& keys,
                                                               const arrow::Schema& root) {
  if (keys.identity || keys.columns.empty()) return batch.columns();
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(keys.columns.size());
  for (int c : keys.columns) {
    const std::string& name = root.field(c)->name();
    std::shared_ptr<arrow::Array> column = batch.GetColumnByName(name);
    if (column == nullptr) {
      return Error(err::InvalidRecord{"$.merge_by", "expected the key column " + name + " in every batch, got a batch without it"});
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

Result<std::shared_ptr<arrow::RecordBatchReader>> merge_by_keys(std::shared_ptr<arrow::RecordBatchReader> stored,
                                                                std::shared_ptr<arrow::RecordBatchReader> incoming,
                                                                const Field& root,
                                                                const expression::Selector& merge_by, bool safe,
                                                                const MergeSettings& settings) {
  auto tabular = arrow_records::require_tabular_root(root);
  if (!tabular.ok()) return tabular.error().into_error();
  if (merge_by.empty()) {
    return Error(err::InvalidRecord{"$.merge_by", "expected at least one column to merge on, got an empty match key"});
  }
  auto schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return schema.error().into_error();
  TM_ASSIGN_OR_RETURN(BoundKeys keys, bind_keys(merge_by, **schema));
  const arrow::Status initialised = arrow::compute::Initialize();
  if (!initialised.ok()) return status_error(initialised);
  TM_ASSIGN_OR_RETURN(KeyGroups groups, KeyGroups::make(**schema, tabular.value(), keys));

  Merge merge(*schema, std::move(keys), std::move(groups), root, safe, settings);
  TM_TRY(merge.read_stored(*stored));
  stored.reset();
  TM_TRY(merge.read_incoming(*incoming));
  incoming.reset();
  return std::move(merge).finish();
}

}  // namespace tessmar::media::merge
