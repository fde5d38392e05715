// The pieces the rewrites share: the merge's keys, key ranges and bounds
// test, the predicate of the partitions a merge touches, the predicate of
// the rows an overwrite keeps, the format check and the compaction's sum.
#include "iceberg/table/rewrite.h"

#include <arrow/api.h>

#include <algorithm>
#include <compare>

#include "ascii/ascii_case.h"
#include "datatype/time_unit.h"
#include "field/field.h"
#include "iceberg/manifest/values.h"
#include "iceberg/single_value.h"
#include "iceberg/statistics/data_file.h"
#include "iceberg/statistics/metrics.h"
#include "iceberg/table/table.h"
#include "media/inference.h"
#include "text/display.h"

namespace tessmar::iceberg::table {
namespace {

using Tag = DataTypeTag;

// Whether the bounds of a key column of this type may rule a file out: the
// types whose single-value bytes order as their values.
bool bounded_type(const DataType& dtype) {
  const Tag tag = dtype.tag();
  if (is_binary_tag(tag)) return true;
  // Depends on the order of the tags: string types from Cp1252String on are left out, so moving or
  // inserting a tag can change the answer.
  if (is_string_tag(tag)) return tag < Tag::Cp1252String;
  switch (tag) {
    case Tag::Boolean:
    case Tag::Int32:
    case Tag::Int64:
    case Tag::Float32:
    case Tag::Float64:
    case Tag::Date32:
    case Tag::Uuid:
    case Tag::Country:
    case Tag::Ccy:
    case Tag::MicCode:
    case Tag::CfiCode:
    case Tag::Side:
    case Tag::State:
    case Tag::TimeInForce:
    case Tag::IsinCode:
    case Tag::CusipCode:
    case Tag::SedolCode:
    case Tag::BloombergCode:
    case Tag::FIGICode:
    case Tag::Unit:
      return true;
    // Other units are refused because their numbers would not compare with the file bounds: 5
    // milliseconds and 5 microseconds are different times.
    case Tag::DateTime64:
      return dtype.unit() == TimeUnit::Microsecond || dtype.unit() == TimeUnit::Nanosecond;
    case Tag::Time64:
      return dtype.unit() == TimeUnit::Microsecond;
    // The cautious answer for an unlisted type. It makes the key range unbounded, which costs
    // extra file reads but cannot drop a file that holds a match.
    default:
      return false;
  }
}

std::string child_names(const Field& schema) {
  std::string names;
  if (schema.dtype().tag() != Tag::Struct) return names;
  for (const Field& child : schema.dtype().children()) {
    if (!names.empty()) names += ", ";
    names += child.name();
  }
  return names;
}

// Returns a pointer into the caller's vector, valid only while that vector is unchanged, or null
// when the file records no bound for the field.
const std::pair<std::int32_t, std::string>* bound_of(const std::vector<std::pair<std::int32_t, std::string>>& bounds,
                                                     std::int32_t field_id) {
  for (const auto& bound : bounds) {
    if (bound.first == field_id) return &bound;
  }
  return nullptr;
}

}  // namespace

// Builds the ranges by widening them batch by batch. may_hold_merge_keys then uses them to leave
// files unread, so wherever a range cannot be trusted to cover the incoming keys, `unbounded` must
// be set.
Result<std::vector<MergeKeyRange>> merge_key_ranges(std::span<const std::shared_ptr<arrow::RecordBatch>> batches,
                                                    const Field& schema,
                                                    std::span<const expression::Projection> terms) {
  std::vector<MergeKeyRange> ranges;
  ranges.reserve(terms.size());
  for (const expression::Projection& term : terms) {
    MergeKeyRange range;
    const std::optional<std::string_view> name = term.column_name();
    if (!name) {
      TM_ASSIGN_OR_RETURN(const Field output, term.output_field(schema));
      range.datatype = output.dtype();
      range.unbounded = true;
      ranges.push_back(std::move(range));
      continue;
    }
    const Field* column = schema.dtype().tag() == Tag::Struct ? schema.dtype().child_field(*name) : nullptr;
    if (column == nullptr) {
      return manifest::iceberg_error("expected a merge_by column the table schema declares, got " + std::string(*name) +
                                     "; it has " + text::display::bounded_text(std::string_view(child_names(schema)), text::display::kBoundedBytes));
    }
    TM_ASSIGN_OR_RETURN(const std::optional<std::int32_t> field_id, column->parquet_field_id());
    range.datatype = column->dtype();
    // The fallback 0 is not used for a lookup, because a column without an id is marked unbounded
    // on the next line.
    range.field_id = field_id.value_or(0);
    range.unbounded = !field_id || !bounded_type(column->dtype());
    bool seen_value = false;
    for (const std::shared_ptr<arrow::RecordBatch>& batch : batches) {
      const std::shared_ptr<arrow::Array> values = batch->GetColumnByName(std::string(*name));
      if (values == nullptr) continue;
      // Both flags are taken before the skip for unbounded ranges, so has_null is right for those
      // as well.
      if (values->null_count() > 0) range.has_null = true;
      if (values->null_count() < values->length()) seen_value = true;
      if (range.unbounded) continue;
      TM_ASSIGN_OR_RETURN(const std::optional<std::string> lower, statistics::column_bounds(values, *column, true));
      // Incoming batches [7, null] and [3, 9] give lower 7, then 3, and upper 7, then 9.
      if (lower) statistics::merge_bound(range.lower, *lower, range.datatype, true);
      TM_ASSIGN_OR_RETURN(const std::optional<std::string> upper, statistics::column_bounds(values, *column, false));
      if (upper) statistics::merge_bound(range.upper, *upper, range.datatype, false);
    }
    // Values were seen but gave no complete bounds. Left bounded, the range would look like one
    // with only nulls, and may_hold_merge_keys would wrongly rule files out.
    if (seen_value && (!range.lower || !range.upper)) range.unbounded = true;
    ranges.push_back(std::move(range));
  }
  return ranges;
}

// A row matches only when every key term matches, so one range that cannot meet the file is enough
// to rule it out. A range that proves nothing moves on to the next one.
bool may_hold_merge_keys(const manifest::DataFile& file, std::span<const MergeKeyRange> ranges) {
  const statistics::DataFileMetrics& metrics = file.metrics;
  for (const MergeKeyRange& range : ranges) {
    if (range.unbounded) continue;
    if (range.has_null) {
      const auto count = std::find_if(metrics.null_value_counts.begin(), metrics.null_value_counts.end(),
                                      [&](const auto& pair) { return pair.first == range.field_id; });
      // A null key may meet a stored null unless the file records none.
      if (count == metrics.null_value_counts.end() || count->second != 0) continue;
    }
    // Here incoming nulls are absent or cannot meet a stored null. Without bounds there is no
    // incoming value either, so nothing can match.
    if (!range.lower || !range.upper) return false;
    const auto* lower = bound_of(metrics.lower_bounds, range.field_id);
    const auto* upper = bound_of(metrics.upper_bounds, range.field_id);
    if (lower == nullptr || upper == nullptr) continue;
    // Incoming keys 1 to 9 against a file of 10 to 20: the upper key 9 is less than 10, so the
    // file is out. Keys 5 to 10 share the value 10 and keep it.
    const std::partial_ordering below = types::compare_encoded(*range.upper, lower->second, range.datatype);
    const std::partial_ordering above = types::compare_encoded(*range.lower, upper->second, range.datatype);
    // Bytes that do not decode compare as unordered. They prove nothing, so the file stays in.
    if (below == std::partial_ordering::unordered || above == std::partial_ordering::unordered) continue;
    if (below == std::partial_ordering::less || above == std::partial_ordering::greater) return false;
  }
  return true;
}

Result<MergeKeys> merge_keys(const Field& schema, const PartitionSpec& spec, const expression::Selector& merge_by) {
  MergeKeys keys;
  std::vector<expression::Projection> match;
  const std::span<const Field> columns =
      schema.dtype().tag() == Tag::Struct ? schema.dtype().children() : std::span<const Field>();
  auto taken = [&](std::string_view name) {
    return std::any_of(keys.identity_columns.begin(), keys.identity_columns.end(),
                       [&](const auto& column) { return ascii::equal_ignore_case(column.first, name); });
  };
  for (std::size_t position = 0; position < spec.fields().size(); ++position) {
    const PartitionField& field = spec.fields()[position];
    // Only an identity partition value is the column's own value. With a bucket or truncate
    // transform, equal partition values do not mean equal keys, so such columns are no part of the
    // match by themselves.
    if (field.transform.kind != PartitionTransform::Kind::Identity) continue;
    for (const Field& column : columns) {
      TM_ASSIGN_OR_RETURN(const std::optional<std::int32_t> id, column.parquet_field_id());
      // Matched by field id and not by name, since the spec refers to its source column by id.
      if (id != field.source_id) continue;
      // Two identity fields on one column count once, with the position of the first.
      if (!taken(column.name())) {
        keys.identity_columns.emplace_back(std::string(column.name()), position);
        match.push_back(expression::Projection::of_column(column.name()));
      }
      break;
    }
  }
  std::vector<expression::Projection> row;
  for (const expression::Projection& term : merge_by.projections()) {
    // Already in the match key as a partition column. With k as identity column, "K, id" gives the
    // match key "k, id" and the row key "id".
    if (const std::optional<std::string_view> name = term.column_name(); name && taken(*name)) continue;
    row.push_back(term);
    match.push_back(term);
  }
  if (match.empty()) {
    return Error(err::InvalidRecord{
        "$.merge_by", "expected at least one column to merge on, got an empty match key on an unpartitioned table"});
  }
  keys.match_key = expression::Selector(std::move(match));
  keys.row_key = expression::Selector(std::move(row));
  return keys;
}

namespace {

Term typed_literal(const Scalar& value) {
  Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(value);
  // A value whose type cannot be inferred still becomes a literal, so no partition value is lost
  // from the predicate.
  if (!typed.ok()) return Term::literal_inferred(value);
  return Term::literal(TypedLiteral{std::move(typed->second), std::move(typed->first)});
}

}  // namespace

Term touched_partitions(const MergeKeys& keys, std::span<const ScalarList> tuples) {
  const auto& identity = keys.identity_columns;
  // Without an identity column the incoming tuples say nothing about where a matching row is
  // stored, so the predicate must admit the whole table.
  if (identity.empty()) return Term::literal_bool(true);
  if (identity.size() == 1) {
    const auto& [name, position] = identity.front();
    std::vector<Scalar> values;
    bool has_null = false;
    for (const ScalarList& tuple : tuples) {
      // A tuple too short to reach the position counts as null.
      if (position >= tuple.size() || tuple[position].is_null()) {
        has_null = true;
        continue;
      }
      const Scalar& value = tuple[position];
      // Linear search for duplicates, so the cost grows with tuples times distinct values.
      const bool seen = std::any_of(values.begin(), values.end(),
                                    [&](const Scalar& other) { return Scalar::compare(other, value) == 0; });
      if (!seen) values.push_back(value);
    }
    std::vector<Term> alternatives;
    if (!values.empty()) {
      std::vector<Term> candidates;
      candidates.reserve(values.size());
      for (const Scalar& value : values) candidates.push_back(typed_literal(value));
      alternatives.push_back(Term::in_list(Term::column(name), std::move(candidates)));
    }
    // Null needs its own test because a comparison with null is not true, so the list could not
    // find those rows.
    if (has_null) alternatives.push_back(Term::is_null(Term::column(name)));
    return Term::any(std::move(alternatives));
  }
  // Values are kept together by tuple. For (1, a) and (2, null), separate lists per column would
  // also admit (1, null), a partition no incoming row touches.
  std::vector<Term> groups;
  groups.reserve(tuples.size());
  for (const ScalarList& tuple : tuples) {
    std::vector<Term> conditions;
    for (const auto& [name, position] : identity) {
      if (position >= tuple.size() || tuple[position].is_null()) {
        conditions.push_back(Term::is_null(Term::column(name)));
      } else {
        conditions.push_back(Term::compare(Term::column(name), Comparison::Eq, typed_literal(tuple[position])));
      }
    }
    groups.push_back(Term::all(std::move(conditions)));
  }
  return Term::any(std::move(groups));
}

Status refuse_row_id_rewrite(FormatVersion version, std::string_view operation) {
  if (version != FormatVersion::V3) return ok_status();
  return manifest::iceberg_error(std::string(operation) +
                                 " is not supported for Iceberg format v3: rewritten rows cannot yet preserve their "
                                 "existing row IDs");
}

Result<std::int64_t> compacted_byte_size(std::span<const manifest::DataFile* const> files) {
  std::int64_t total = 0;
  for (const manifest::DataFile* file : files) {
    // The built-in stores the wrapped sum in total even when it overflows, so total must not be
    // used after this branch is taken.
    if (__builtin_add_overflow(total, file->file_size_in_bytes, &total)) {
      return manifest::iceberg_error("expected compacted byte size fitting i64, overflowed at " + file->path);
    }
  }
  return total;
}

Term keep_all_filter() { return typed_literal(Scalar::boolean(true)); }

// Negates the conjunction piece by piece: not (a and b) is (not a) or (not b). A row therefore
// stays as soon as one pair fails for it.
Term unselected_rows(const Field& schema, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Term> kept;
  kept.reserve(pairs.size());
  for (const auto& pair : pairs) {
    Term selected = filters_to_term(schema, {pair});
    // A row is unselected when a pair does not hold, a null answer included.
    Term unknown = Term::is_null(selected);
    // With the pair v = b, a row whose v is null gives null for both the test and its negation,
    // and only the null check keeps it. That check must be built before `selected` is moved from.
    kept.push_back(Term::or_(Term::not_(std::move(selected)), std::move(unknown)));
  }
  return Term::any(std::move(kept));
}

}  // namespace tessmar::iceberg::table
