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
#include "arrow/pool.h"
#include "cast/library_cast.h"
#include "cast/plan_cache.h"
#include "error/arrow_record_error.h"
#include "expression/bound.h"
#include "field/field.h"
#include "media/merge/gather.h"
#include "media/merge/null_keys.h"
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
  // Room for `more` keys beyond those held, in one rehash at most.
  void reserve(std::size_t more) {
    std::size_t size = slots_.empty() ? 1024 : slots_.size();
    while (crowded(hashed_ + more, size)) size *= 2;
    if (size != slots_.size()) rehash(size);
  }
  // Keys in [low, low + span) get their ids from a flat array indexed by the
  // key, with no hashing or probing: stored keys that are nearly a range
  // (row numbers, sequences) are the common case. Set before any id is given.
  void set_window(std::uint64_t low, std::uint64_t span) {
    low_ = low;
    window_.assign(static_cast<std::size_t>(span), kEmpty);
  }
  bool has_window() const { return !window_.empty(); }
  bool in_window(std::uint64_t key) const { return key - low_ < window_.size(); }
  std::uint32_t id_of(std::uint64_t key) {
    if (in_window(key)) {
      std::uint32_t& id = window_[static_cast<std::size_t>(key - low_)];
      if (id == kEmpty) id = count_++;
      return id;
    }
    if (crowded(hashed_ + 1, slots_.size())) rehash(slots_.empty() ? 1024 : slots_.size() * 2);
    std::size_t at = slot_of(key);
    while (slots_[at].id != kEmpty) {
      if (slots_[at].key == key) return slots_[at].id;
      at = (at + 1) & mask_;
    }
    slots_[at] = Slot{key, count_};
    ++hashed_;
    return count_++;
  }
  void prefetch(std::uint64_t key) const {
    if (key - low_ < window_.size()) {
      __builtin_prefetch(&window_[static_cast<std::size_t>(key - low_)]);
    } else if (!slots_.empty()) {
      __builtin_prefetch(&slots_[slot_of(key)]);
    }
  }
  std::uint32_t null_id() {
    if (!null_id_) null_id_ = count_++;
    return *null_id_;
  }
  // Whether the key has an id, giving it none.
  bool holds(std::uint64_t key) const {
    if (in_window(key)) return window_[static_cast<std::size_t>(key - low_)] != kEmpty;
    if (slots_.empty()) return false;
    for (std::size_t at = slot_of(key); slots_[at].id != kEmpty; at = (at + 1) & mask_) {
      if (slots_[at].key == key) return true;
    }
    return false;
  }
  bool holds_null() const { return null_id_.has_value(); }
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
  // At most three quarters full: linear probing stays short with the
  // multiplicative hash, and the table stays half the size of a half-full one.
  static bool crowded(std::size_t keys, std::size_t size) { return keys * 4 > size * 3; }
  void rehash(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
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
  std::uint64_t low_ = 0;
  std::vector<std::uint32_t> window_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::uint32_t count_ = 0;
  std::size_t hashed_ = 0;  // keys held in the slots, outside the window
  std::optional<std::uint32_t> null_id_;
};

// One group id per row of a batch's keys, in the grouper's first-appearance order.
class KeyGroups {
 public:
  static Result<KeyGroups> make(const arrow::Schema& root, std::span<const Field> columns,
                                const expression::BoundSelector& keys) {
    std::vector<int> indices;
    for (std::size_t k = 0; k < keys.projections().size(); ++k) indices.push_back(static_cast<int>(*keys.column_of(k)));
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

  Result<std::shared_ptr<arrow::UInt32Array>> consume(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                      const expression::BoundSelector& keys) {
    TM_ASSIGN_OR_RETURN(std::vector<arrow::Datum> values, grouped_values(batch, keys));
    if (integers_) return integer_ids(*values.front().make_array());
    arrow::compute::ExecBatch exec(std::move(values), batch->num_rows());
    auto ids = grouper_->Consume(arrow::compute::ExecSpan(exec));
    if (!ids.ok()) return status_error(ids.status());
    return std::static_pointer_cast<arrow::UInt32Array>(ids->make_array());
  }

  /// Per row of the batch, whether its key was consumed before; the batch's
  /// keys are not added.
  Result<std::vector<bool>> seen(const std::shared_ptr<arrow::RecordBatch>& batch,
                                 const expression::BoundSelector& keys) {
    TM_ASSIGN_OR_RETURN(std::vector<arrow::Datum> values, grouped_values(batch, keys));
    const std::int64_t length = batch->num_rows();
    std::vector<bool> out(static_cast<std::size_t>(length), false);
    if (integers_) {
      const std::shared_ptr<arrow::Array> column = values.front().make_array();
      if (!integer_like(*column->type()) || column->type()->byte_width() != width_) {
        return status_error(
            arrow::Status::TypeError("expected key columns of the key types, got ", column->type()->ToString()));
      }
      const std::uint8_t* raw = column->data()->GetValues<std::uint8_t>(1, 0) + column->offset() * width_;
      for (std::int64_t row = 0; row < length; ++row) {
        if (column->IsNull(row)) {
          out[static_cast<std::size_t>(row)] = integers_->holds_null();
          continue;
        }
        std::uint64_t key = 0;
        std::memcpy(&key, raw + row * width_, static_cast<std::size_t>(width_));
        out[static_cast<std::size_t>(row)] = integers_->holds(key);
      }
      return out;
    }
    arrow::compute::ExecBatch exec(std::move(values), length);
    auto ids = grouper_->Lookup(arrow::compute::ExecSpan(exec));
    if (!ids.ok()) return status_error(ids.status());
    const std::shared_ptr<arrow::Array> found = ids->make_array();
    for (std::int64_t row = 0; row < length; ++row) out[static_cast<std::size_t>(row)] = found->IsValid(row);
    return out;
  }

 private:
  // The key columns as the groups take them: nested cells as their bytes,
  // dictionaries decoded.
  Result<std::vector<arrow::Datum>> grouped_values(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                   const expression::BoundSelector& keys) const {
    TM_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Array>> columns, key_columns(batch, keys));
    std::vector<arrow::Datum> values;
    values.reserve(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::shared_ptr<arrow::Array>& column = columns[k];
      if (k < fields_.size() && fields_[k] != nullptr) {
        TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> bytes, cell_bytes(fields_[k], column));
        values.emplace_back(std::move(bytes));
      } else if (column->type_id() == arrow::Type::DICTIONARY) {
        const std::shared_ptr<arrow::DataType> plain = grouped_type(column->type());
        arrow::compute::ExecContext context(tessmar::memory_pool());
        auto decoded = cast::library_cast(*column, plain, arrow::compute::CastOptions::Safe(plain), context);
        if (!decoded.ok()) return status_error(decoded.status());
        values.emplace_back(std::move(*decoded));
      } else {
        values.emplace_back(column);
      }
    }
    return values;
  }

 public:
  /// Readies the groups for the stored batches, before any of them is
  /// consumed: one integer key column whose values nearly fill their range
  /// is numbered through a flat window over that range.
  Status plan_stored(std::span<const std::shared_ptr<arrow::RecordBatch>> batches,
                     const expression::BoundSelector& keys) {
    if (!integers_) return ok_status();
    std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t high = 0;
    std::uint64_t present = 0;
    for (const std::shared_ptr<arrow::RecordBatch>& batch : batches) {
      TM_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Array>> columns, key_columns(batch, keys));
      const arrow::Array& column = *columns.front();
      // Dictionary keys are decoded batch by batch: no window for them.
      if (!integer_like(*column.type()) || column.type()->byte_width() != width_) return ok_status();
      const std::uint8_t* values = column.data()->GetValues<std::uint8_t>(1, 0) + column.offset() * width_;
      const bool nulls = column.null_count() > 0;
      for (std::int64_t row = 0; row < column.length(); ++row) {
        if (nulls && column.IsNull(row)) continue;
        std::uint64_t key = 0;
        switch (width_) {
          case 1: key = key_at<1>(values, row); break;
          case 2: key = key_at<2>(values, row); break;
          case 4: key = key_at<4>(values, row); break;
          default: key = key_at<8>(values, row); break;
        }
        low = std::min(low, key);
        high = std::max(high, key);
        ++present;
      }
    }
    // Four slots of four bytes per key at most: still smaller than the
    // hashed table the keys would need.
    if (present == 0 || high - low >= present * 4 || high - low >= kRowLimit) return ok_status();
    integers_->set_window(low, high - low + 1);
    return ok_status();
  }

  std::uint32_t count() const { return integers_ ? integers_->count() : grouper_->num_groups(); }
  /// Whether ids follow the first appearance of their keys across batches.
  bool ids_in_first_appearance() const { return integers_.has_value(); }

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
    switch (width_) {
      case 1: fill_ids<1>(column, values, out); break;
      case 2: fill_ids<2>(column, values, out); break;
      case 4: fill_ids<4>(column, values, out); break;
      default: fill_ids<8>(column, values, out); break;
    }
    return std::make_shared<arrow::UInt32Array>(length, std::shared_ptr<arrow::Buffer>(std::move(*ids)));
  }

  // The ids of one column's keys of `Width` bytes. The table has room for
  // them all (reserved first), so a slot a few rows ahead can be fetched
  // while this row is looked up: the lookups are cache misses otherwise.
  template <int Width>
  static std::uint64_t key_at(const std::uint8_t* values, std::int64_t row) {
    std::uint64_t key = 0;
    std::memcpy(&key, values + row * Width, Width);
    return key;
  }

  template <int Width>
  void fill_ids(const arrow::Array& column, const std::uint8_t* values, std::uint32_t* out) {
    constexpr std::int64_t kAhead = 16;
    const auto key_at = [values](std::int64_t row) { return KeyGroups::key_at<Width>(values, row); };
    const std::int64_t length = column.length();
    const bool nulls = column.null_count() > 0;
    std::size_t hashed = static_cast<std::size_t>(length);
    if (integers_->has_window()) {
      hashed = 0;
      for (std::int64_t row = 0; row < length; ++row) {
        hashed += static_cast<std::size_t>(!(nulls && column.IsNull(row)) && !integers_->in_window(key_at(row)));
      }
    }
    integers_->reserve(hashed);
    for (std::int64_t row = 0; row < length; ++row) {
      if (row + kAhead < length) integers_->prefetch(key_at(row + kAhead));
      if (nulls && column.IsNull(row)) {
        out[row] = integers_->null_id();
        continue;
      }
      out[row] = integers_->id_of(key_at(row));
    }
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

struct NewRow {
  std::uint64_t batch = 0;
  std::uint32_t row = 0;
};

class Merge {
 public:
  Merge(std::shared_ptr<arrow::Schema> schema, expression::BoundSelector keys, KeyGroups groups, const Field& root, bool safe,
        const MergeSettings& settings, std::optional<NullKeyGuard> null_keys)
      : schema_(std::move(schema)), keys_(std::move(keys)), groups_(std::move(groups)), root_(root),
        slot_(safe), settings_(settings), unchanged_(static_cast<std::size_t>(schema_->num_fields()), false),
        null_keys_(std::move(null_keys)) {
    // A key column grouped by its own values holds, in a matched row, the
    // very value the incoming row brings: it is never rebuilt.
    for (std::size_t k = 0; k < keys_.projections().size(); ++k) {
      const std::size_t column = *keys_.column_of(k);
      const arrow::DataType& type = *schema_->field(static_cast<int>(column))->type();
      if (type.id() != arrow::Type::DICTIONARY && !grouped_as_bytes(type)) unchanged_[column] = true;
    }
  }

  Status read_stored(arrow::RecordBatchReader& stored) {
    std::vector<std::uint32_t> ids;  // per stored row, in read order
    while (true) {
      std::shared_ptr<arrow::RecordBatch> batch;
      const arrow::Status pulled = stored.ReadNext(&batch);
      if (!pulled.ok()) return status_error(pulled);
      if (batch == nullptr) break;
      if (batch->num_rows() == 0) continue;
      if (static_cast<std::uint64_t>(batch->num_rows()) > kRowLimit) return row_limit_error();
      held_.push_back(std::move(batch));
    }
    TM_TRY(groups_.plan_stored(held_, keys_));
    for (const std::shared_ptr<arrow::RecordBatch>& batch : held_) {
      TM_ASSIGN_OR_RETURN(auto batch_ids, groups_.consume(batch, keys_));
      starts_.push_back(ids.size());
      ids.insert(ids.end(), batch_ids->raw_values(), batch_ids->raw_values() + batch_ids->length());
    }
    stored_keys_ = groups_.count();
    // Distinct stored keys (the common case) need no row lists: the row of
    // an id is the id itself when ids follow first appearance, else one
    // inverse. Otherwise the rows of each key, in read order: one count, one
    // prefix sum and one placement pass.
    distinct_ = stored_keys_ == ids.size();
    if (distinct_) {
      if (!groups_.ids_in_first_appearance()) {
        places_.resize(ids.size());
        for (std::size_t row = 0; row < ids.size(); ++row) places_[ids[row]] = row;
      }
    } else {
      first_.assign(static_cast<std::size_t>(stored_keys_) + 1, 0);
      for (const std::uint32_t id : ids) ++first_[id + 1];
      for (std::size_t id = 0; id < stored_keys_; ++id) first_[id + 1] += first_[id];
      places_.resize(ids.size());
      std::vector<std::uint64_t> next(first_.begin(), first_.end() - 1);
      for (std::size_t row = 0; row < ids.size(); ++row) places_[next[ids[row]]++] = row;
    }
    replaced_.resize(held_.size());
    return ok_status();
  }

  Status read_incoming(arrow::RecordBatchReader& incoming) {
    while (true) {
      std::shared_ptr<arrow::RecordBatch> batch;
      const arrow::Status pulled = incoming.ReadNext(&batch);
      if (!pulled.ok()) return status_error(pulled);
      if (batch == nullptr) break;
      auto cast = slot_.cast_batch(std::move(batch), null_keys_ ? null_keys_->relaxed() : root_);
      if (!cast.ok()) return cast.error().into_error();
      std::shared_ptr<arrow::RecordBatch> rows = std::move(cast).value();
      if (null_keys_) {
        TM_ASSIGN_OR_RETURN(rows, null_keys_->check(std::move(rows), incoming_rows_));
      }
      incoming_rows_ += static_cast<std::uint64_t>(rows->num_rows());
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
      TM_ASSIGN_OR_RETURN(chunk, join_batches(pending_));
    }
    pending_.clear();
    pending_rows_ = 0;
    TM_ASSIGN_OR_RETURN(auto ids, groups_.consume(chunk, keys_));

    std::vector<std::uint32_t> touched;
    std::vector<std::uint32_t> unmatched;
    std::vector<std::uint32_t> unmatched_orders;
    const std::uint32_t* id_values = ids->raw_values();
    for (std::int64_t i = 0; i < ids->length(); ++i) {
      const std::uint32_t id = id_values[i];
      if (id < stored_keys_) {
        const auto replace = [&](std::uint64_t row) {
          // The held batch of a stored row: the last one starting at or before it.
          const auto h = static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), row) -
                                                    starts_.begin() - 1);
          std::vector<RowReplacement>& pairs = replaced_[h];
          if (pairs.empty()) touched.push_back(h);
          pairs.emplace_back(static_cast<std::uint32_t>(row - starts_[h]), static_cast<std::uint32_t>(i));
        };
        if (distinct_) {
          replace(places_.empty() ? id : places_[id]);
        } else {
          for (std::uint64_t p = first_[id]; p < first_[id + 1]; ++p) replace(places_[p]);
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
    for (const std::uint32_t h : touched) {
      TM_TRY(rebuild(h, *chunk, replaced_[h]));
      replaced_[h].clear();
    }
    if (!unmatched.empty()) TM_TRY(spill(chunk, unmatched, unmatched_orders));
    return ok_status();
  }

  // Held batch h with some rows taking chunk rows (in chunk order, so the
  // last row of a key wins), rebuilt column by column.
  Status rebuild(std::uint32_t h, const arrow::RecordBatch& chunk, std::span<const RowReplacement> replaced) {
    const std::shared_ptr<arrow::RecordBatch>& held = held_[h];
    std::vector<std::shared_ptr<arrow::Array>> columns;
    columns.reserve(static_cast<std::size_t>(held->num_columns()));
    for (int c = 0; c < held->num_columns(); ++c) {
      if (unchanged_[static_cast<std::size_t>(c)]) {
        columns.push_back(held->column(c));
        continue;
      }
      TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column, replace_rows(held->column(c), chunk.column(c), replaced));
      columns.push_back(std::move(column));
    }
    auto rebuilt = arrow::RecordBatch::Make(held->schema(), held->num_rows(), std::move(columns));
    const arrow::Status valid = rebuilt->Validate();
    if (!valid.ok()) return status_error(valid);
    held_[h] = std::move(rebuilt);
    return ok_status();
  }

  Status spill(const std::shared_ptr<arrow::RecordBatch>& chunk, const std::vector<std::uint32_t>& unmatched,
               const std::vector<std::uint32_t>& orders) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    columns.reserve(static_cast<std::size_t>(chunk->num_columns()));
    for (const std::shared_ptr<arrow::Array>& column : chunk->columns()) {
      TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> picked, pick_rows(column, unmatched));
      columns.push_back(std::move(picked));
    }
    std::shared_ptr<arrow::RecordBatch> rows =
        arrow::RecordBatch::Make(chunk->schema(), static_cast<std::int64_t>(unmatched.size()), std::move(columns));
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
  expression::BoundSelector keys_;
  KeyGroups groups_;
  const Field& root_;
  cast::BatchPlanSlot slot_;
  MergeSettings settings_;

  std::vector<std::shared_ptr<arrow::RecordBatch>> held_;
  std::vector<std::uint64_t> starts_;  // per held batch: its first stored row
  std::uint32_t stored_keys_ = 0;
  // Per stored key id: its rows (stored row numbers) at places_[first_[id], first_[id + 1]).
  std::vector<std::uint64_t> first_;
  std::vector<std::uint64_t> places_;
  std::vector<std::vector<RowReplacement>> replaced_;  // per held batch, within one chunk
  bool distinct_ = false;  // every stored key once
  std::vector<bool> unchanged_;  // per column: a key column a match never changes

  std::vector<std::shared_ptr<arrow::RecordBatch>> pending_;
  std::uint64_t pending_rows_ = 0;
  static constexpr std::uint32_t kUnordered = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> order_of_;  // per new key id: its order value
  std::uint32_t next_order_ = 0;
  std::vector<NewRow> new_rows_;
  std::optional<SpillWriter> writer_;
  // Key columns cast as nullable, so a null key is refused, never defaulted.
  std::optional<NullKeyGuard> null_keys_;
  std::uint64_t incoming_rows_ = 0;
};

}  // namespace

Result<std::vector<std::shared_ptr<arrow::Array>>> key_columns(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                               const expression::BoundSelector& keys) {
  if (keys.is_identity()) return batch->columns();
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> published, keys.apply_batch(batch));
  return published->columns();
}

namespace {

// The root's schema, its keys bound and their empty groups.
struct KeyedRoot {
  std::shared_ptr<arrow::Schema> schema;
  expression::BoundSelector keys;
  KeyGroups groups;
};

Result<KeyedRoot> keyed_root(const Field& root, const expression::Selector& merge_by) {
  auto tabular = arrow_records::require_tabular_root(root);
  if (!tabular.ok()) return tabular.error().into_error();
  if (merge_by.empty()) {
    return Error(err::InvalidRecord{"$.merge_by", "expected at least one column to merge on, got an empty match key"});
  }
  auto schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return schema.error().into_error();
  TM_ASSIGN_OR_RETURN(expression::BoundSelector keys, merge_by.bind(root));
  for (std::size_t k = 0; k < keys.projections().size(); ++k) {
    if (!keys.column_of(k)) {
      return Error(err::Unsupported{"merging on keys other than columns with optional aliases", "expression language"});
    }
  }
  const arrow::Status initialised = arrow::compute::Initialize();
  if (!initialised.ok()) return status_error(initialised);
  TM_ASSIGN_OR_RETURN(KeyGroups groups, KeyGroups::make(**schema, tabular.value(), keys));
  return KeyedRoot{std::move(*schema), std::move(keys), std::move(groups)};
}

}  // namespace

Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> rows_without_keys(
    std::shared_ptr<arrow::RecordBatchReader> stored, std::span<const std::shared_ptr<arrow::RecordBatch>> keys_of,
    const Field& root, const expression::Selector& merge_by) {
  TM_ASSIGN_OR_RETURN(KeyedRoot keyed, keyed_root(root, merge_by));
  for (const std::shared_ptr<arrow::RecordBatch>& batch : keys_of) {
    if (batch->num_rows() == 0) continue;
    TM_ASSIGN_OR_RETURN(auto ids, keyed.groups.consume(batch, keyed.keys));
    (void)ids;
  }
  std::vector<std::shared_ptr<arrow::RecordBatch>> kept;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    const arrow::Status pulled = stored->ReadNext(&batch);
    if (!pulled.ok()) return status_error(pulled);
    if (batch == nullptr) break;
    if (batch->num_rows() == 0) continue;
    TM_ASSIGN_OR_RETURN(const std::vector<bool> matched, keyed.groups.seen(batch, keyed.keys));
    if (std::none_of(matched.begin(), matched.end(), [](bool m) { return m; })) {
      kept.push_back(std::move(batch));
      continue;
    }
    arrow::BooleanBuilder keep;
    if (const arrow::Status reserved = keep.Reserve(batch->num_rows()); !reserved.ok()) return status_error(reserved);
    for (const bool m : matched) keep.UnsafeAppend(!m);
    std::shared_ptr<arrow::Array> mask;
    if (const arrow::Status finished = keep.Finish(&mask); !finished.ok()) return status_error(finished);
    arrow::Result<arrow::Datum> filtered = arrow::compute::Filter(batch, mask);
    if (!filtered.ok()) return status_error(filtered.status());
    std::shared_ptr<arrow::RecordBatch> rows = filtered->record_batch();
    if (rows->num_rows() > 0) kept.push_back(std::move(rows));
  }
  return kept;
}

Result<std::shared_ptr<arrow::RecordBatchReader>> merge_by_keys(std::shared_ptr<arrow::RecordBatchReader> stored,
                                                                std::shared_ptr<arrow::RecordBatchReader> incoming,
                                                                const Field& root,
                                                                const expression::Selector& merge_by, bool safe,
                                                                const MergeSettings& settings) {
  TM_ASSIGN_OR_RETURN(KeyedRoot keyed, keyed_root(root, merge_by));
  Merge merge(std::move(keyed.schema), std::move(keyed.keys), std::move(keyed.groups), root, safe, settings,
              NullKeyGuard::make(root, merge_by));
  TM_TRY(merge.read_stored(*stored));
  stored.reset();
  TM_TRY(merge.read_incoming(*incoming));
  incoming.reset();
  return std::move(merge).finish();
}

}  // namespace tessmar::media::merge
