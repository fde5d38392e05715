// The scan operations of a table: its snapshots and schemas chosen, filter
// pairs turned into predicates, planning with the table's spec lookup and
// manifest opener, and the planned files handed to the table's reads.
#include <charconv>
#include <arrow/api.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "arrow/root_schema.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "iceberg/manifest/container.h"
#include "iceberg/manifest/readers.h"
#include "iceberg/manifest/values.h"
#include "iceberg/table/read.h"
#include "iceberg/table/table.h"
#include "iobase/record_options.h"
#include "log/log.h"
#include "media/inference.h"
#include "media/records/stored_records.h"
#include "iceberg/schema_change.h"
#include "value/canonical.h"

namespace tessmar::iceberg {
namespace {

// Both planning log messages in plan_manifests go out under this target.
constexpr std::string_view kScanLogTarget = "tessmar::iceberg::table";

// The result goes only into error texts here. An empty list gives an empty string, so a table that
// retains no snapshots is reported with "[]".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Reads a whole string of decimal digits with at most one leading plus, so "+42" gives 42, while
// "", "+", "-1" and "42 " give none. The caller turns none into an error, so a malformed count is
// never taken as zero.
std::optional<std::uint64_t> parse_total_records(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 reaches exactly the u64 maximum and
    // passes, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// ---- predicates of filter pairs ----

namespace table {

namespace {

// The literal rules take no text as a float, a boolean or a decimal, so a
// cast of the text would compare nothing: such columns compare with the value the text
// spells. None when the type is another or the text spells no such value.
std::optional<Term> spelled_literal(std::string_view text, const DataType& dtype) {
  switch (dtype.tag()) {
    case DataTypeTag::Boolean:
      // The match is exact and case-sensitive: "True" or "1" gives none, and equality_predicate
      // then goes on to its inferred literal.
      if (text != "true" && text != "false") return std::nullopt;
      return Term::literal(TypedLiteral{Scalar::boolean(text == "true"), dtype});
    case DataTypeTag::Float32:
    case DataTypeTag::Float64: {
      double number = 0;
      const char* end = text.data() + text.size();
      const auto [stop, failure] = std::from_chars(text.data(), end, number);
      // from_chars stops at the first character it can't use, so comparing stop with the end
      // rejects "1.5x". It also takes no leading space or plus sign, and a value out of range for
      // a double counts as a failure.
      if (failure != std::errc() || stop != end) return std::nullopt;
      // Narrowing matters for a Float32 column: "0.1" must become the float nearest 0.1, because
      // the double 0.1 equals no stored float.
      Scalar value = dtype.tag() == DataTypeTag::Float32 ? Scalar::f32(static_cast<float>(number)) : Scalar::f64(number);
      return Term::literal(TypedLiteral{std::move(value), dtype});
    }
    case DataTypeTag::Decimal32:
    case DataTypeTag::Decimal64:
    case DataTypeTag::Decimal128:
    case DataTypeTag::Decimal256: {
      // Nor as a decimal: "1.50" is read at the column's scale, as a field reads it.
      Result<Scalar> value = value::canonical::canonical_for_field(Field("value", dtype, true), Scalar::utf8(text));
      // A text that can't be read as this decimal isn't an error here. It gives none, which leaves
      // the choice of literal to the caller.
      if (!value.ok()) return std::nullopt;
      return Term::literal(TypedLiteral{std::move(*value), dtype});
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Tries three readings of the text in order: the word null as an is-null test, then a value
// spelled directly in the column's type, then an inferred value cast to that type. The order is
// part of the meaning: "null" is tested before the type is looked at, so it asks for missing
// values on a string column too.
Term equality_predicate(std::string_view column, std::string_view value, const DataType& dtype) {
  Term target = Term::column(column);
  if (value == "null") return Term::is_null(std::move(target));
  if (std::optional<Term> spelled = spelled_literal(value, dtype)) {
    return Term::compare(std::move(target), Comparison::Eq, std::move(*spelled));
  }
  // Integer and string columns come this way, as do float, boolean and decimal columns whose text
  // didn't parse. Failed inference doesn't stop the predicate: a default-constructed literal takes
  // the value's place.
  Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(Scalar::utf8(value));
  Term literal = typed.ok() ? Term::literal(TypedLiteral{std::move(typed->second), std::move(typed->first)})
                            : Term::literal(TypedLiteral{Scalar(), DataType()});
  // The cast wraps the literal and leaves the column term bare, so the comparison is made in the
  // column's own type.
  return Term::compare(std::move(target), Comparison::Eq,
                       Term::make(Term::Cast{std::move(literal), dtype, CastMode::Safe}));
}

// Builds one equality term per pair and joins them, so a column named twice must satisfy both
// values. Names are looked up in the schema given, which therefore has to be the one the result is
// later bound against.
Term filters_to_term(const Field& schema, const FilterPairs& pairs) {
  std::vector<Term> terms;
  for (const auto& [column, value] : pairs) {
    const Field* child = schema.dtype().child_field(column);
    if (child != nullptr) {
      terms.push_back(equality_predicate(column, value, child->dtype()));
      continue;
    }
    // A column the schema lacks has no type to cast to, so the value keeps its inferred type, or
    // stays text when inference fails. The term is still added: dropping it would silently widen
    // the filter.
    Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(Scalar::utf8(value));
    Term literal = typed.ok() ? Term::literal(TypedLiteral{std::move(typed->second), std::move(typed->first)})
                              : Term::literal(Scalar::utf8(value));
    terms.push_back(Term::compare(Term::column(column), Comparison::Eq, std::move(literal)));
  }
  return conjunction(std::move(terms));
}

Term conjunction(std::vector<Term> terms) { return Term::all(std::move(terms)); }

// The pointer returned points into metadata.snapshots, so it is valid only while that metadata
// lives and its snapshot list is unchanged. The ids gathered on the way serve the error message;
// by the time it is built they cover the whole list.
Result<const Snapshot*> snapshot_by_id(const TableMetadata& metadata, std::int64_t snapshot_id) {
  std::vector<std::string> ids;
  for (const Snapshot& snapshot : metadata.snapshots) {
    if (snapshot.snapshot_id == snapshot_id) return &snapshot;
    ids.push_back(std::to_string(snapshot.snapshot_id));
  }
  return manifest::iceberg_error("expected a retained snapshot id, got " + std::to_string(snapshot_id) +
                                 "; the table retains [" + joined(ids) + "]");
}

// A lookup in two steps, ref name to snapshot id to snapshot, with a separate error for each: an
// unknown name lists the names the table has, while a known ref whose snapshot isn't retained
// reports the id it points at. The pointer has the same lifetime as that of snapshot_by_id.
Result<const Snapshot*> snapshot_by_ref(const TableMetadata& metadata, std::string_view name) {
  std::vector<std::string> names;
  for (const auto& [ref_name, ref] : metadata.refs) {
    if (ref_name == name) {
      for (const Snapshot& snapshot : metadata.snapshots) {
        if (snapshot.snapshot_id == ref.snapshot_id) return &snapshot;
      }
      return manifest::iceberg_error("expected the ref " + std::string(name) + " to point at a retained snapshot, got " +
                                     std::to_string(ref.snapshot_id));
    }
    names.push_back(ref_name);
  }
  return manifest::iceberg_error("expected a branch or tag this table has, got " + std::string(name) + "; it has [" +
                                 joined(names) + "]");
}

Result<const Field*> snapshot_schema(const TableMetadata& metadata, std::optional<std::int32_t> schema_id) {
  // A snapshot that records no schema id is read with the table's current schema. An id that is
  // recorded but not found is an error and doesn't fall back.
  if (!schema_id) return metadata.current_schema();
  for (const Field& schema : metadata.schemas) {
    if (metadata::schema_id(schema) == *schema_id) return &schema;
  }
  return manifest::iceberg_error("expected the snapshot's schema " + std::to_string(*schema_id) +
                                 " among the table's schemas, got none");
}

}  // namespace table

// ---- planning ----

Result<scan::PlannedScan> Table::plan_manifests(std::span<const manifest::ManifestFile> manifests,
                                                std::span<const Bound> filters, const Field& schema,
                                                bool slim) const {
  TM_LOG(Debug, kScanLogTarget,
         "planning iceberg scan of " + metadata_.location + " over " + std::to_string(manifests.size()) + " manifests");
  // Returns a copy of the spec. An id the table doesn't have becomes an error instead of an empty
  // spec.
  const scan::SpecLookup specs = [this](std::int32_t spec_id) -> Result<PartitionSpec> {
    for (const PartitionSpec& spec : metadata_.partition_specs) {
      if (spec.spec_id() == spec_id) return spec;
    }
    return manifest::iceberg_error("expected partition spec id " + std::to_string(spec_id) +
                                   " among the table's partition specs, got none");
  };
  // Paths are resolved through the table, and a failure to resolve or to read is passed back as
  // this callback's result.
  const scan::ManifestOpener opener = [this](std::string_view path) -> Result<std::vector<manifest::ManifestEntry>> {
    TM_ASSIGN_OR_RETURN(iobase::IOBase handle, manifest::resolve_location(*this, path));
    return scan::read_manifest_entries(handle);
  };
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, scan::plan_files(manifests, specs, opener, filters, schema, slim));
  TM_LOG(Info, kScanLogTarget,
         "planned iceberg scan of " + metadata_.location + ": " + std::to_string(plan.tasks.size()) +
             " data files to open, " + std::to_string(plan.skipped_files.size()) + " excluded by filters, " +
             std::to_string(plan.manifests_read) + " manifests read and " +
             std::to_string(plan.skipped_manifests.size()) + " skipped on their summary");
  return plan;
}

Result<scan::PlannedScan> Table::plan_scan(std::span<const Bound> filters, const Field& schema, bool slim) const {
  TM_ASSIGN_OR_RETURN(std::vector<manifest::ManifestFile> manifests, manifest::current_manifests(*this));
  return plan_manifests(manifests, filters, schema, slim);
}

// Binds the predicate to the current schema and plans with slim off, as plan_at does; the scanning
// methods pass true.
Result<scan::PlannedScan> Table::plan(const Term& predicate) const {
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  TM_ASSIGN_OR_RETURN(std::vector<Bound> filters, scan::bind_filter_conjuncts(schema, predicate));
  return plan_scan(filters, schema, false);
}

Result<scan::PlannedScan> Table::plan_where(const FilterPairs& pairs) const {
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  return plan(table::filters_to_term(*current, pairs));
}

// Uses the snapshot's own schema both for turning the pairs into terms and for binding them. If a
// column was renamed after the snapshot's schema was written, the pair must use the older name.
Result<scan::PlannedScan> Table::plan_at(std::int64_t snapshot_id, const FilterPairs& pairs) const {
  TM_ASSIGN_OR_RETURN(const Snapshot* snapshot, table::snapshot_by_id(metadata_, snapshot_id));
  TM_ASSIGN_OR_RETURN(const Field* written, table::snapshot_schema(metadata_, snapshot->schema_id));
  const Field schema = *written;
  TM_ASSIGN_OR_RETURN(std::vector<Bound> filters,
                      scan::bind_filter_conjuncts(schema, table::filters_to_term(schema, pairs)));
  TM_ASSIGN_OR_RETURN(std::vector<manifest::ManifestFile> manifests, manifest::manifests_of(*this, *snapshot));
  return plan_manifests(manifests, filters, schema, false);
}

// ---- scans ----

Result<ScanReader> Table::scan_matching(const Term& predicate, const std::optional<Field>& projection,
                                        bool row_bound) const {
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  TM_ASSIGN_OR_RETURN(std::vector<Bound> filters, scan::bind_filter_conjuncts(schema, predicate));
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan_scan(filters, schema, true));
  return read_data_files(std::move(plan), schema, projection, std::move(filters), row_bound);
}

// The current schema is fetched here only to type the pair values; scan_matching fetches it again
// for binding.
Result<ScanReader> Table::scan_where(const FilterPairs& pairs, const std::optional<Field>& projection) const {
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  return scan_matching(table::filters_to_term(*current, pairs), projection);
}

// Follows plan_at up to the manifests, but plans with slim on and goes on to read the files.
// Without a projection, rows come back in the snapshot's schema, not the table's current one.
Result<ScanReader> Table::scan_at(std::int64_t snapshot_id, const FilterPairs& pairs,
                                  const std::optional<Field>& projection) const {
  TM_ASSIGN_OR_RETURN(const Snapshot* snapshot, table::snapshot_by_id(metadata_, snapshot_id));
  TM_ASSIGN_OR_RETURN(const Field* written, table::snapshot_schema(metadata_, snapshot->schema_id));
  const Field schema = *written;
  TM_ASSIGN_OR_RETURN(std::vector<Bound> filters,
                      scan::bind_filter_conjuncts(schema, table::filters_to_term(schema, pairs)));
  TM_ASSIGN_OR_RETURN(std::vector<manifest::ManifestFile> manifests, manifest::manifests_of(*this, *snapshot));
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan_manifests(manifests, filters, schema, true));
  return read_data_files(std::move(plan), schema, projection, std::move(filters), false);
}

Result<std::vector<PlannedDataFile>> Table::data_files() const {
  // A predicate that is the literal true filters nothing, so the plan covers the files of the
  // current schema's unfiltered plan.
  TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan(Term::literal_bool(true)));
  std::vector<PlannedDataFile> out;
  out.reserve(plan.tasks.size());
  // Each data file is moved out of its task, which is fine because the plan is local and isn't
  // used afterwards.
  for (scan::ScanTask& task : plan.tasks) out.emplace_back(std::move(task.entry.data_file), *task.spec);
  return out;
}

// Takes plan and filters by value because both are consumed. Reading the whole schema first lets a
// residual filter test a column the projection leaves out, such as filtering on region while
// returning only id.
Result<ScanReader> Table::read_data_files(scan::PlannedScan plan, const Field& schema,
                                          const std::optional<Field>& projection, std::vector<Bound> filters,
                                          bool row_bound) const {
  // The plan's residual positions index `filters`, bound against `schema`:
  // the rows are read as the whole schema and cast to the projection.
  TM_ASSIGN_OR_RETURN(std::vector<table::DataFileRead> tasks,
                      table::open_data_file_reads(*this, std::move(plan.tasks), schema, schema, std::nullopt));
  // These options are a local value, so the change to parallelism below overrides the table's
  // setting for this read alone.
  TM_ASSIGN_OR_RETURN(ReadOptions read, IcebergOptions::read_options(options_, metadata_));
  // A read that wants only its first rows is not worth the threads.
  if (row_bound) read.parallelism = 1;
  return table::data_file_reader(std::move(tasks), projection ? *projection : schema, schema, projection,
                                 std::move(filters), read, metadata_.has_renamed_columns());
}

// ---- row counts ----

Result<std::uint64_t> Table::logical_row_count(const FilterPairs& pairs) const {
  if (pairs.empty()) {
    // A table with no current snapshot has zero rows, which is a normal result and not an error.
    if (!metadata_.current_snapshot_id) return std::uint64_t{0};
    const Snapshot* current = nullptr;
    for (const Snapshot& snapshot : metadata_.snapshots) {
      if (snapshot.snapshot_id == *metadata_.current_snapshot_id) {
        current = &snapshot;
        break;
      }
    }
    if (current == nullptr) return std::uint64_t{0};
    for (const auto& [key, value] : current->summary) {
      if (key != "total-records") continue;
      // A total that is present but malformed ends the call with an error. Counting from the plan
      // is reserved for a summary that has no such key.
      if (const std::optional<std::uint64_t> count = parse_total_records(value)) return *count;
      return manifest::iceberg_error("expected snapshot " + std::to_string(current->snapshot_id) +
                                     " summary total-records to be a non-negative integer, got " +
                                     quoted_form(value));
    }
    TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan_where({}));
    TM_ASSIGN_OR_RETURN(std::int64_t records, scan::record_count(plan.tasks));
    return static_cast<std::uint64_t>(records);
  }
  {
    // The plan lives in its own block, so it is released before the fallback below plans the scan
    // afresh.
    TM_ASSIGN_OR_RETURN(scan::PlannedScan plan, plan_where(pairs));
    // An empty residual list means no filter is left to test on that file's rows, so its recorded
    // count can be used. One task with a residual is enough to send the whole count to the scan.
    // An empty task list passes too, so filters that exclude every file are answered without
    // opening any.
    const bool settled = std::all_of(plan.tasks.begin(), plan.tasks.end(),
                                     [](const scan::ScanTask& task) { return task.residuals.empty(); });
    if (settled) {
      TM_ASSIGN_OR_RETURN(std::int64_t records, scan::record_count(plan.tasks));
      return static_cast<std::uint64_t>(records);
    }
  }
  TM_ASSIGN_OR_RETURN(const Field* current, metadata_.current_schema());
  const Field schema = *current;
  TM_ASSIGN_OR_RETURN(ScanReader reader, scan_matching(table::filters_to_term(schema, pairs), std::nullopt));
  std::uint64_t total = 0;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    // A null batch with an OK status is how an Arrow reader signals its end, so the status has to
    // be checked before the null test.
    if (arrow::Status status = reader->ReadNext(&batch); !status.ok()) {
      return ArrowRecordError::from_boxed(status).into_error();
    }
    if (batch == nullptr) break;
    const auto rows = static_cast<std::uint64_t>(batch->num_rows());
    // Compares against the room left, because the sum itself would wrap. With a total 2 below the
    // maximum, a batch of 2 rows still fits and a batch of 3 is refused.
    if (total > std::numeric_limits<std::uint64_t>::max() - rows) {
      return Error(err::InvalidRecord{"$", "logical row count exceeds u64::MAX"});
    }
    total += rows;
  }
  return total;
}

}  // namespace tessmar::iceberg
