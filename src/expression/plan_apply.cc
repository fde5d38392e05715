// Plans over batch streams: a sequence folded into one plan, the read
// sections placed by the columns they name (where and select, then order by,
// offset and limit), the create section conforming a stream, and plans and
// sequences run over native records through a batch stream.
#include <arrow/compute/api_aggregate.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>
#include <arrow/scalar.h>
#include <arrow/compute/ordering.h>
#include <arrow/datum.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/root_schema.h"
#include "arrow/rows/row_batch_reader.h"
#include "ascii/ascii.h"
#include "budget/budget.h"
#include "cast/library_cast.h"
#include "cast/row_comparator.h"
#include "chunked_serie/readers.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "arrow/pool.h"
#include "expression/arrow_internal.h"
#include "expression/bound.h"
#include "expression/filter.h"
#include "expression/plan.h"
#include "expression/records.h"
#include "expression/selector.h"
#include "field/field.h"
#include "iomedia/record_media.h"
#include "media/merge/gather.h"
#include "media/partition/collect.h"
#include "parallel/cpu_tasks.h"
#include "serie/record_rows.h"

namespace tessmar::expression {
namespace plan_apply_detail {

using Batches = std::shared_ptr<::arrow::RecordBatchReader>;

Error arrow_failure(const ::arrow::Status& status) { return ArrowRecordError::from_arrow_error(status).into_error(); }

bool is_literal_true(const BoundNode& node) {
  return node.kind == BoundNode::Kind::Literal && node.value.as_bool() == std::optional<bool>(true);
}

// Whether every column the order-by keys read is a top-level field of the
// stream, so that sorting may run before the select drops or renames any.
bool keys_read_input(const std::vector<Ordering>& keys, const ::arrow::Schema& schema) {
  for (const Ordering& key : keys) {
    for (const std::string& column : key.term.columns()) {
      const bool found = std::any_of(schema.fields().begin(), schema.fields().end(), [&](const auto& field) {
        return ascii::equal_ignore_case(field->name(), column);
      });
      if (!found) return false;
    }
  }
  return true;
}

// The records of a plan's input, each a row for the batch builder.
class RecordsSource final : public arrow_records::rows::RowSource {
 public:
  explicit RecordsSource(std::unique_ptr<RecordIterator> records) : records_(std::move(records)) {}
  std::optional<Result<arrow_records::rows::RowItem>> next() override {
    std::optional<RecordItem> item = records_->next();
    if (!item) return std::nullopt;
    if (!item->ok()) return Result<arrow_records::rows::RowItem>(item->error());
    return Result<arrow_records::rows::RowItem>(arrow_records::rows::RowItem{std::move(*item).value(), 0, false});
  }

 private:
  std::unique_ptr<RecordIterator> records_;
};

// The rows a plan publishes, read back from its output stream.
class StreamRecords final : public RecordIterator {
 public:
  explicit StreamRecords(std::unique_ptr<serie::RecordsRowIter> rows) : rows_(std::move(rows)) {}
  std::optional<RecordItem> next() override {
    RecordResult<std::optional<Scalar>> row = rows_->next();
    if (!row.ok()) return RecordItem(row.error().into_error());
    if (!row->has_value()) return std::nullopt;
    return RecordItem(std::move(**row));
  }

 private:
  std::unique_ptr<serie::RecordsRowIter> rows_;
};

// The rows that can reach the first `keep` places of an order whose first
// key is `key`: those ranking at least as high on it as the keep-th best.
// A stable sort of these alone gives the same first rows, ties in input
// order, as a sort of every row. Only an integer key without nulls is
// pruned, where ranking is a plain comparison; any other is answered as is.
Result<bool> keep_top_rows(std::shared_ptr<::arrow::RecordBatch>* batch,
                           std::vector<std::shared_ptr<::arrow::Array>>* keys, bool descending, std::uint64_t keep) {
  const std::shared_ptr<::arrow::Array>& key = keys->front();
  if (keep == 0 || keep >= static_cast<std::uint64_t>(key->length()) || key->null_count() != 0 ||
      !::arrow::is_integer(key->type_id())) {
    return false;
  }
  const auto order = descending ? ::arrow::compute::SortOrder::Descending : ::arrow::compute::SortOrder::Ascending;
  auto picked = ::arrow::compute::SelectKUnstable(
      ::arrow::Datum(key),
      ::arrow::compute::SelectKOptions(static_cast<std::int64_t>(keep), {::arrow::compute::SortKey("key", order)}));
  if (!picked.ok()) return arrow_failure(picked.status());
  auto values = ::arrow::compute::Take(::arrow::Datum(key), ::arrow::Datum(*picked));
  if (!values.ok()) return arrow_failure(values.status());
  auto bounds = ::arrow::compute::MinMax(*values);
  if (!bounds.ok()) return arrow_failure(bounds.status());
  const auto& pair = bounds->scalar_as<::arrow::StructScalar>();
  const ::arrow::Datum threshold(pair.value[descending ? 0 : 1]);
  auto mask = ::arrow::compute::CallFunction(descending ? "greater_equal" : "less_equal", {::arrow::Datum(key), threshold});
  if (!mask.ok()) return arrow_failure(mask.status());
  auto rows = ::arrow::compute::Filter(::arrow::Datum(*batch), *mask);
  if (!rows.ok()) return arrow_failure(rows.status());
  *batch = rows->record_batch();
  for (std::shared_ptr<::arrow::Array>& column : *keys) {
    auto kept = ::arrow::compute::Filter(::arrow::Datum(column), *mask);
    if (!kept.ok()) return arrow_failure(kept.status());
    column = kept->make_array();
  }
  return true;
}

// `x` ranks above `y` in the order.
template <bool Descending, class T>
bool ranks_above(T x, T y) {
  return Descending ? x > y : x < y;
}

// The best `keep` of the selected keys among rows [begin, begin + length):
// a few times `keep` held at most, values ranking no higher than the
// keep-th best seen so far passed by with one compare.
template <bool Descending, class T>
std::vector<T> best_keys(const T* values, const std::uint8_t* chosen, std::int64_t chosen_offset,
                         const expression::arrow::RowSlice& slice, std::size_t keep) {
  std::vector<T> held;
  held.reserve(2 * keep);
  bool bounded = false;
  T bound{};
  const auto trim = [&] {
    std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(keep - 1), held.end(),
                     ranks_above<Descending, T>);
    held.resize(keep);
    bound = held[keep - 1];
    bounded = true;
  };
  for (std::int64_t r = 0; r < slice.length; r += 64) {
    const int n = static_cast<int>(std::min<std::int64_t>(64, slice.length - r));
    for (std::uint64_t word = arrow::bitmap_word(chosen, chosen_offset + slice.begin + r, n); word != 0;
         word &= word - 1) {
      const T value = values[slice.begin + r + __builtin_ctzll(word)];
      // A value equal to the bound cannot move the keep-th best either.
      if (bounded && !ranks_above<Descending>(value, bound)) continue;
      held.push_back(value);
      if (held.size() == 2 * keep) trim();
    }
  }
  if (held.size() > keep) trim();
  return held;
}

// `top_rows_mask` over integer keys of C type T.
template <bool Descending, class T>
Result<std::optional<std::shared_ptr<::arrow::BooleanArray>>> top_rows_of(const ::arrow::Array& key,
                                                                          const ::arrow::BooleanArray& selected,
                                                                          std::uint64_t keep) {
  const std::int64_t rows = key.length();
  const T* values = key.data()->GetValues<T>(1);
  const std::uint8_t* chosen = selected.values()->data();
  const std::int64_t chosen_offset = selected.offset();
  std::vector<expression::arrow::RowSlice> slices = expression::arrow::side_by_side_slices(rows);
  if (slices.empty()) slices.push_back({0, rows});
  const auto k = static_cast<std::size_t>(keep);
  // The best `keep` selected keys of each slice hold the overall best `keep`.
  std::vector<std::vector<T>> best(slices.size());
  parallel::run_cpu_tasks(slices.size(), [&](std::size_t i) {
    best[i] = best_keys<Descending>(values, chosen, chosen_offset, slices[i], k);
  });
  std::vector<T> candidates;
  for (const std::vector<T>& part : best) candidates.insert(candidates.end(), part.begin(), part.end());
  // The keep-th best key: a row reaches the first places when it ranks at least as high.
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k - 1), candidates.end(),
                   ranks_above<Descending, T>);
  const T threshold = candidates[k - 1];
  auto bits = ::arrow::AllocateEmptyBitmap(rows, memory_pool());
  if (!bits.ok()) return arrow_failure(bits.status());
  std::uint8_t* out = (*bits)->mutable_data();
  // Slices start on 64-row marks: each writes whole bytes of its own.
  parallel::run_cpu_tasks(slices.size(), [&](std::size_t i) {
    const expression::arrow::RowSlice& slice = slices[i];
    for (std::int64_t r = 0; r < slice.length; r += 64) {
      const int n = static_cast<int>(std::min<std::int64_t>(64, slice.length - r));
      std::uint64_t word = 0;
      const T* run = values + slice.begin + r;
      for (int j = 0; j < n; ++j) {
        word |= static_cast<std::uint64_t>(!ranks_above<Descending>(threshold, run[j])) << j;
      }
      word &= arrow::bitmap_word(chosen, chosen_offset + slice.begin + r, n);
      std::uint8_t* target = out + ((slice.begin + r) >> 3);
      for (int b = 0; b < (n + 7) / 8; ++b) target[b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
  });
  return std::make_shared<::arrow::BooleanArray>(rows, std::move(*bits), nullptr, 0);
}

template <class T>
Result<std::optional<std::shared_ptr<::arrow::BooleanArray>>> top_rows_by(const ::arrow::Array& key,
                                                                          const ::arrow::BooleanArray& selected,
                                                                          bool descending, std::uint64_t keep) {
  return descending ? top_rows_of<true, T>(key, selected, keep) : top_rows_of<false, T>(key, selected, keep);
}

// The rows among those `selected` keeps that can reach the first `keep`
// places of an order whose first key is `key`, as a mask: exactly the rows
// `keep_top_rows` keeps of the selected rows alone, found without building
// them. The best `keep` keys of each row slice are found side by side; the
// overall keep-th best is among theirs. None where `keep_top_rows` would
// keep every selected row (any key that is no integer, a selected key null,
// no more selected rows than `keep`).
Result<std::optional<std::shared_ptr<::arrow::BooleanArray>>> top_rows_mask(
    const std::shared_ptr<::arrow::Array>& key, const std::shared_ptr<::arrow::BooleanArray>& selected,
    bool descending, std::uint64_t keep) {
  const std::int64_t rows = key->length();
  if (keep == 0 || !::arrow::is_integer(key->type_id()) || selected->length() != rows) return std::nullopt;
  const std::int64_t chosen = selected->true_count();
  if (keep >= static_cast<std::uint64_t>(chosen)) return std::nullopt;
  if (key->null_count() != 0 && ::arrow::internal::CountAndSetBits(selected->values()->data(), selected->offset(),
                                                                    key->null_bitmap_data(), key->offset(),
                                                                    rows) != chosen) {
    return std::nullopt;
  }
  switch (key->type_id()) {
    case ::arrow::Type::INT8: return top_rows_by<std::int8_t>(*key, *selected, descending, keep);
    case ::arrow::Type::INT16: return top_rows_by<std::int16_t>(*key, *selected, descending, keep);
    case ::arrow::Type::INT32: return top_rows_by<std::int32_t>(*key, *selected, descending, keep);
    case ::arrow::Type::INT64: return top_rows_by<std::int64_t>(*key, *selected, descending, keep);
    case ::arrow::Type::UINT8: return top_rows_by<std::uint8_t>(*key, *selected, descending, keep);
    case ::arrow::Type::UINT16: return top_rows_by<std::uint16_t>(*key, *selected, descending, keep);
    case ::arrow::Type::UINT32: return top_rows_by<std::uint32_t>(*key, *selected, descending, keep);
    case ::arrow::Type::UINT64: return top_rows_by<std::uint64_t>(*key, *selected, descending, keep);
    default: return std::nullopt;
  }
}

Error unfoldable(const Expression& step) {
  return Error(err::InvalidRecord{"$.plan", "expected one plan, got a sequence that `" + step.display() +
                                                "` cannot fold into; apply the sequence to a stream instead"});
}

// Each batch cut to the rows that can reach the first `keep` places of an
// order whose first key is `key`, before the batches are joined: a row of
// the overall first places is among the first places of its own batch.
// With a where predicate, each batch is filtered by it first, the where's
// rows and the first places found from one mask: only the rows kept are built.
class TopRowsReader final : public ::arrow::RecordBatchReader {
 public:
  TopRowsReader(Batches source, Bound key, bool descending, std::uint64_t keep, std::optional<Bound> where = {})
      : source_(std::move(source)), schema_(source_->schema()), key_(std::move(key)), descending_(descending),
        keep_(keep), where_(std::move(where)) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }

  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* out) override {
    std::shared_ptr<::arrow::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(source_->ReadNext(&batch));
    if (batch != nullptr && where_) {
      // A column key never fails; any other is answered for the where's rows only.
      if (key_.root().kind == BoundNode::Kind::Column) return filtered_top_rows(std::move(batch), out);
      RecordResult<std::shared_ptr<::arrow::RecordBatch>> kept = where_->filter_batch(batch);
      if (!kept.ok()) return where_failure(kept.error());
      batch = std::move(kept).value();
    }
    if (batch != nullptr) {
      RecordResult<std::shared_ptr<::arrow::Array>> column = key_.evaluate_batch(batch);
      if (!column.ok()) return error_status(column.error().into_error());
      std::vector<std::shared_ptr<::arrow::Array>> keys{std::move(column).value()};
      if (Result<bool> cut = keep_top_rows(&batch, &keys, descending_, keep_); !cut.ok()) {
        return error_status(cut.error());
      }
    }
    *out = std::move(batch);
    return ::arrow::Status::OK();
  }

  ::arrow::Status Close() override { return source_->Close(); }

 private:
  // The where's failures read as the filter reader's own.
  static ::arrow::Status where_failure(const ArrowRecordError& error) {
    return record_error_status(ArrowRecordError::from_core(error.into_error()));
  }

  ::arrow::Status filtered_top_rows(std::shared_ptr<::arrow::RecordBatch> batch,
                                    std::shared_ptr<::arrow::RecordBatch>* out) {
    RecordResult<std::shared_ptr<::arrow::BooleanArray>> selected = where_->filter_mask(batch);
    if (!selected.ok()) return where_failure(selected.error());
    RecordResult<std::shared_ptr<::arrow::Array>> column = key_.evaluate_batch(batch);
    if (!column.ok()) return error_status(column.error().into_error());
    Result<std::optional<std::shared_ptr<::arrow::BooleanArray>>> top =
        top_rows_mask(*column, *selected, descending_, keep_);
    if (!top.ok()) return error_status(top.error());
    const std::shared_ptr<::arrow::BooleanArray>& mask = top->has_value() ? **top : *selected;
    if (mask->true_count() == batch->num_rows()) {
      *out = std::move(batch);
      return ::arrow::Status::OK();
    }
    RecordResult<std::shared_ptr<::arrow::RecordBatch>> kept = expression::arrow::filter_rows(batch, mask);
    if (!kept.ok()) return where_failure(kept.error());
    *out = std::move(kept).value();
    return ::arrow::Status::OK();
  }

  Batches source_;
  std::shared_ptr<::arrow::Schema> schema_;
  Bound key_;
  bool descending_;
  std::uint64_t keep_;
  std::optional<Bound> where_;
};

Result<Batches> order_rows(const Plan& plan, Batches reader, std::optional<std::uint64_t> keep,
                           std::optional<Bound> where = {});

}  // namespace plan_apply_detail

using plan_apply_detail::Batches;

Plan Plan::from_selector(Selector selector) {
  Plan plan;
  plan.selector = std::move(selector);
  return plan;
}

Plan Plan::read_sections() const {
  Plan plan = from_selector(selector);
  plan.filter = filter;
  plan.order_by = order_by;
  plan.limit = limit;
  plan.offset = offset;
  return plan;
}

Result<Plan> Plan::from_value(const Expression& expression) {
  switch (expression.kind()) {
    case Expression::Kind::Select: return from_selector(*expression.selector());
    case Expression::Kind::Where: {
      Plan plan;
      plan.filter = expression.filter()->predicate;
      return plan;
    }
    case Expression::Kind::Plan: return *expression.plan();
    case Expression::Kind::Sequence: break;
  }
  Plan plan;
  for (const Expression& step : expression.steps()) {
    if (step.kind() == Expression::Kind::Select && plan.selector.is_all()) {
      plan.selector = *step.selector();
    } else if (step.kind() == Expression::Kind::Where && plan.filter_is_always_true() && plan.selector.is_all()) {
      plan.filter = step.filter()->predicate;
    } else {
      return plan_apply_detail::unfoldable(step);
    }
  }
  return plan;
}

Result<Batches> Plan::apply_reader(Batches reader) const {
  if (write == nullptr || write->verb != WriteVerb::DeleteFrom) {
    TM_ASSIGN_OR_RETURN(reader, apply_read_sections(std::move(reader)));
  }
  return apply_write(std::move(reader));
}

Result<Batches> Plan::apply_read_sections(Batches reader) const {
  const Filter where{filter};
  const bool where_after =
      !where.is_always_true() && !selector.is_all() && where_runs_after_select(filter, selector, *reader->schema());
  // Only the rows that can reach the offset and limit need sorting, when
  // nothing after the order by drops rows.
  std::optional<std::uint64_t> keep;
  if (limit) keep = *limit > UINT64_MAX - offset.value_or(0) ? UINT64_MAX : *limit + offset.value_or(0);
  // The where filters nothing away from the schema, so the order by reads the same columns.
  const bool order_first = !order_by.empty() && plan_apply_detail::keys_read_input(order_by, *reader->schema());
  // A where straight before the first places of an order by is answered with
  // them, batch by batch.
  std::optional<Bound> where_with_order;
  if (!where_after && order_first && keep && !where.is_always_true()) {
    TM_ASSIGN_OR_RETURN(const Field root, arrow_records::root_field_from_schema("row", *reader->schema()));
    TM_ASSIGN_OR_RETURN(Bound bound, where.predicate.bind(root));
    TM_TRY(Filter::require_boolean(bound.field()));
    if (!plan_apply_detail::is_literal_true(bound.root())) where_with_order = std::move(bound);
  }
  // Under a limit the source stops being pulled once the limit is spent: the
  // where then filters each batch as it is pulled and pulls nothing ahead.
  const auto apply_where = [&](Batches input) -> Result<Batches> {
    if (!limit) return where.apply_reader(std::move(input));
    return expression::arrow::filter_when_pulled(where, std::move(input));
  };
  if (!where_after && !where_with_order) {
    TM_ASSIGN_OR_RETURN(reader, apply_where(std::move(reader)));
  }
  if (order_first) {
    TM_ASSIGN_OR_RETURN(reader, plan_apply_detail::order_rows(*this, std::move(reader),
                                                              where_after ? std::nullopt : keep,
                                                              std::move(where_with_order)));
  }
  TM_ASSIGN_OR_RETURN(reader, selector.apply_reader(std::move(reader)));
  if (where_after) {
    TM_ASSIGN_OR_RETURN(reader, apply_where(std::move(reader)));
  }
  if (!order_by.empty() && !order_first) {
    TM_ASSIGN_OR_RETURN(reader, plan_apply_detail::order_rows(*this, std::move(reader), keep));
  }
  if (offset || limit) return apply_limit_offset(std::move(reader), offset.value_or(0), limit);
  return reader;
}

namespace plan_apply_detail {

// A sort key column the library sorts: dictionaries and run-end columns as
// the values they stand for (rows compare by those), views as the offsets
// layout of their values, none of which its sort kernels take. Keys it still
// has no kernel for are ordered by `compared_order`.
Result<std::shared_ptr<::arrow::Array>> sortable_key(std::shared_ptr<::arrow::Array> column) {
  RecordResult<std::shared_ptr<::arrow::Array>> plain_values = arrow::comparable(std::move(column));
  if (!plain_values.ok()) return plain_values.error().into_error();
  column = std::move(plain_values).value();
  // Half floats widen exactly, into a width the library sorts (NaN last either way).
  const std::shared_ptr<::arrow::DataType> plain =
      column->type_id() == ::arrow::Type::HALF_FLOAT ? ::arrow::float32() : arrow::without_views(column->type());
  if (plain == nullptr) return column;
  ::arrow::compute::ExecContext exec(memory_pool());
  auto cast = cast::library_cast(*column, plain, ::arrow::compute::CastOptions::Safe(plain), exec);
  if (!cast.ok()) return arrow_failure(cast.status());
  return std::move(*cast);
}

// The stable order of the rows by keys the library's sort has no kernel for
// (lists, maps, unions, half floats): the rows' own comparison, each key with
// its direction and its nulls' place.
Result<std::shared_ptr<::arrow::Array>> compared_order(const std::vector<std::shared_ptr<::arrow::Array>>& keys,
                                                       const std::vector<Ordering>& order_by, std::int64_t rows) {
  MaterializationBudget budget;
  std::vector<cast::RowComparator> comparators;
  comparators.reserve(keys.size());
  for (const std::shared_ptr<::arrow::Array>& key : keys) {
    TM_ASSIGN_OR_RETURN(const Field field, Field::from_arrow_field(::arrow::field("key", key->type()), 0));
    RecordResult<cast::RowComparator> compare = cast::row_comparator(field.dtype(), key, key, budget);
    if (!compare.ok()) return compare.error().into_error();
    comparators.push_back(std::move(compare).value());
  }
  std::vector<std::uint64_t> order(static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const bool a_null = keys[k]->IsNull(static_cast<std::int64_t>(a));
      const bool b_null = keys[k]->IsNull(static_cast<std::int64_t>(b));
      if (a_null != b_null) return a_null == order_by[k].nulls_first;
      if (a_null) continue;
      const int c = comparators[k](static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
      if (c != 0) return order_by[k].descending ? c > 0 : c < 0;
    }
    return false;
  });
  auto buffer = ::arrow::AllocateBuffer(rows * static_cast<std::int64_t>(sizeof(std::uint64_t)), memory_pool());
  if (!buffer.ok()) return arrow_failure(buffer.status());
  if (rows > 0) std::memcpy((*buffer)->mutable_data(), order.data(), order.size() * sizeof(std::uint64_t));
  return std::make_shared<::arrow::UInt64Array>(rows, std::shared_ptr<::arrow::Buffer>(std::move(*buffer)));
}

// The order by of `plan`; with `keep`, only the rows that can reach the
// first `keep` places are sure to be in the answer, the others may be left out.
Result<Batches> order_rows(const Plan& plan, Batches reader, std::optional<std::uint64_t> keep,
                           std::optional<Bound> where) {
  const std::vector<Ordering>& order_by = plan.order_by;
  const std::shared_ptr<::arrow::Schema> schema = reader->schema();
  TM_ASSIGN_OR_RETURN(const Field root, arrow_records::root_field_from_schema("row", *schema));
  if (keep) {
    TM_ASSIGN_OR_RETURN(Bound first, order_by.front().term.bind(root));
    reader = std::make_shared<TopRowsReader>(std::move(reader), std::move(first), order_by.front().descending, *keep,
                                             std::move(where));
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::RecordBatch> batch,
                      media::partition::collect_reader_batches(std::move(reader)));
  // Every key is evaluated once over the whole batch; the sort reads these
  // columns only, so a key may be any term, not just a column.
  std::vector<std::shared_ptr<::arrow::Field>> fields;
  std::vector<std::shared_ptr<::arrow::Array>> columns;
  std::vector<::arrow::compute::SortKey> keys;
  for (std::size_t i = 0; i < order_by.size(); ++i) {
    const Ordering& key = order_by[i];
    TM_ASSIGN_OR_RETURN(const Bound bound, key.term.bind(root));
    RecordResult<std::shared_ptr<::arrow::Array>> column = bound.evaluate_batch(batch);
    if (!column.ok()) return column.error().into_error();
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> sortable, sortable_key(std::move(column).value()));
    fields.push_back(::arrow::field("k" + std::to_string(i), sortable->type()));
    columns.push_back(std::move(sortable));
    keys.emplace_back(::arrow::FieldRef(static_cast<int>(i)),
                      key.descending ? ::arrow::compute::SortOrder::Descending : ::arrow::compute::SortOrder::Ascending,
                      key.nulls_first ? ::arrow::compute::NullPlacement::AtStart
                                      : ::arrow::compute::NullPlacement::AtEnd);
  }
  if (keep) {
    TM_ASSIGN_OR_RETURN(const bool pruned, keep_top_rows(&batch, &columns, order_by.front().descending, *keep));
    (void)pruned;
  }
  if (batch->num_rows() < 2) return iomedia::one_batch_reader(std::move(batch));
  const std::shared_ptr<::arrow::RecordBatch> sort_columns =
      ::arrow::RecordBatch::Make(::arrow::schema(std::move(fields)), batch->num_rows(), std::move(columns));
  // Arrow's sort is stable: rows with equal keys keep their input order.
  auto indices = ::arrow::compute::SortIndices(::arrow::Datum(sort_columns), ::arrow::compute::SortOptions(keys));
  if (!indices.ok() && (indices.status().IsNotImplemented() || indices.status().IsTypeError())) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> order, compared_order(sort_columns->columns(), order_by,
                                                                               batch->num_rows()));
    indices = std::move(order);
  }
  if (!indices.ok()) return arrow_failure(indices.status());
  auto taken = ::arrow::compute::Take(::arrow::Datum(batch), ::arrow::Datum(*indices));
  if (taken.ok()) return iomedia::one_batch_reader(taken->record_batch());
  if (!taken.status().IsNotImplemented()) return arrow_failure(taken.status());
  // The library takes no views: the columns are picked one by one, by runs
  // where it has no kernel.
  const auto& order = static_cast<const ::arrow::UInt64Array&>(**indices);
  std::vector<std::uint32_t> rows(static_cast<std::size_t>(order.length()));
  for (std::int64_t i = 0; i < order.length(); ++i) rows[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(order.Value(i));
  ::arrow::ArrayVector picked;
  picked.reserve(static_cast<std::size_t>(batch->num_columns()));
  for (const std::shared_ptr<::arrow::Array>& column : batch->columns()) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> rows_of, media::merge::pick_rows(column, rows));
    picked.push_back(std::move(rows_of));
  }
  return iomedia::one_batch_reader(
      ::arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(picked)));
}

}  // namespace plan_apply_detail

Result<Batches> Plan::apply_order_by(Batches reader) const {
  return plan_apply_detail::order_rows(*this, std::move(reader), std::nullopt);
}

Batches Plan::apply_limit_offset(Batches reader, std::uint64_t offset, std::optional<std::uint64_t> limit) {
  if (offset == 0 && !limit) return reader;
  return offset_limit_reader(std::move(reader), offset, limit);
}

Result<RecordRows> Expression::apply_records(std::optional<Field> root, std::unique_ptr<RecordIterator> records) const {
  switch (kind()) {
    case Kind::Select: return selector()->apply_records(std::move(root), std::move(records));
    case Kind::Where: return filter()->apply_records(std::move(root), std::move(records));
    case Kind::Plan:
    case Kind::Sequence: break;
  }
  TM_ASSIGN_OR_RETURN(RecordSource source, infer_records_schema(std::move(root), std::move(records)));
  RecordResult<std::shared_ptr<::arrow::Schema>> schema = arrow_records::root_field_to_schema(source.root);
  if (!schema.ok()) return schema.error().into_error();
  arrow_records::rows::RowBatchSettings settings;
  settings.batch_rows = chunked_serie::kRowsBatchSize;
  Batches input = std::make_shared<arrow_records::rows::RowBatchReader>(
      std::make_unique<plan_apply_detail::RecordsSource>(std::move(source.records)),
      std::make_shared<const Field>(std::move(source.root)), std::move(schema).value(), settings);
  TM_ASSIGN_OR_RETURN(Batches output, apply_reader(std::move(input)));
  TM_ASSIGN_OR_RETURN(chunked_serie::RowSource rows, chunked_serie::rows_from_batch_reader(std::move(output)));
  Field published = *rows.root;
  return RecordRows{std::move(published), std::make_unique<plan_apply_detail::StreamRecords>(std::move(rows.rows))};
}

}  // namespace tessmar::expression
