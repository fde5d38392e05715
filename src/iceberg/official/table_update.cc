/*
 * Reads table properties into typed settings and applies updates to a table's metadata through
 * TableMetadataBuilder. The builder owns a working copy of the base: its update methods check
 * their input against that copy and change it in place, and build() stamps the time, logs the
 * previous metadata file, trims the log, runs the full check and hands the copy out. One clock
 * reading is shared by everything in a builder that needs the current time. The builder also
 * remembers the times of added snapshots and the ids last assigned to a schema and a sort order,
 * so later calls can refer to what earlier ones added.
 */
#include "iceberg/official/table_metadata.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "ascii/ascii_case.h"

namespace tessmar::iceberg::official {
namespace {

// Accepts one leading plus sign and then decimal digits only. Empty text, a lone "+", a minus
// sign, blanks and values beyond 64 bits give no value.
std::optional<std::uint64_t> unsigned_digits(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The builtins return true when the result does not fit. For 18446744073709551616 the
    // multiplication still fits and adding the last digit, 6, is what overflows.
    if (__builtin_mul_overflow(out, 10u, &out) || __builtin_add_overflow(out, static_cast<unsigned>(c - '0'), &out)) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::int64_t> signed_digits(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::optional<std::uint64_t> magnitude = unsigned_digits(text);
  // The sign is already gone here, but unsigned_digits would take another plus, so "-+5" or "++5"
  // must be refused separately. An empty text has no magnitude, so front() is not reached for it.
  if (!magnitude || (text.front() == '+')) return std::nullopt;
  // The negative range reaches one further than the positive one, so a magnitude of
  // 9223372036854775808 is accepted only with a minus sign.
  if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  // The negation is done on the unsigned value, where it wraps. Negating after the cast would
  // overflow for the smallest 64-bit number.
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

// Read leniently: the log is trimmed even when other properties are wrong.
std::uint64_t previous_versions_max(const std::map<std::string, std::string>& properties) {
  const auto it = properties.find("write.metadata.previous-versions-max");
  if (it == properties.end()) return 100;
  // Text that is not a number counts as 100, and 0 is raised to 1 so that the newest log entry is
  // kept.
  return std::max<std::uint64_t>(unsigned_digits(it->second).value_or(100), 1);
}

}  // namespace

// Starts from the defaults and overwrites a setting only where its key is present. The first value
// that does not read ends the call with an error naming the key, so no half-filled result is
// handed out.
ModelResult<TableProperties> TableProperties::from(const std::map<std::string, std::string>& properties) {
  TableProperties out;
  // The pointer refers into the caller's map, and null means absent, which leaves the default in
  // place.
  const auto find = [&](std::string_view key) -> const std::string* {
    const auto it = properties.find(std::string(key));
    return it == properties.end() ? nullptr : &it->second;
  };
  const auto invalid = [](std::string_view key, const std::string& value) {
    return data_invalid("Invalid value for " + std::string(key) + ": " + quoted_form(value));
  };
  if (const std::string* v = find("write.metadata.compression-codec")) {
    out.metadata_codec_name = ascii::lower(*v);
    // An unknown codec is not an error here; it becomes Other with its lower-case name kept beside
    // it.
    out.metadata_codec = out.metadata_codec_name == "none"   ? MetadataCodec::None
                         : out.metadata_codec_name == "gzip" ? MetadataCodec::Gzip
                                                             : MetadataCodec::Other;
  }
  if (const std::string* v = find("gc.enabled")) {
    if (*v != "true" && *v != "false") return invalid("gc.enabled", *v);
    out.gc_enabled = *v == "true";
  }
  if (const std::string* v = find("history.expire.max-snapshot-age-ms")) {
    const auto n = signed_digits(*v);
    if (!n) return invalid("history.expire.max-snapshot-age-ms", *v);
    out.max_snapshot_age_ms = *n;
  }
  if (const std::string* v = find("history.expire.min-snapshots-to-keep")) {
    const auto n = unsigned_digits(*v);
    if (!n) return invalid("history.expire.min-snapshots-to-keep", *v);
    out.min_snapshots_to_keep = *n;
  }
  if (const std::string* v = find("history.expire.max-ref-age-ms")) {
    const auto n = signed_digits(*v);
    if (!n) return invalid("history.expire.max-ref-age-ms", *v);
    out.max_ref_age_ms = *n;
  }
  // The qualifier is needed because inside this class the plain name finds the member, not the
  // function. This property does not fail the call, even when its text is no number.
  out.previous_versions_max = official::previous_versions_max(properties);
  return out;
}

std::int64_t system_clock_ms() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A system clock set before 1970 would give a negative time, which is raised to 0.
  return std::max<std::int64_t>(now, 0);
}

const std::vector<std::string_view>& reserved_properties() {
  static const std::vector<std::string_view> kReserved = {
      "format-version",   "uuid",           "snapshot-count",         "current-snapshot-summary",
      "current-snapshot-id", "current-snapshot-timestamp-ms", "current-schema", "default-partition-spec",
      "default-sort-order"};
  return kReserved;
}

// The update time is read from metadata_, not from base, which has been moved from by then. This
// needs metadata_ to be declared before base_last_updated_ms_, since members are initialised in
// order of declaration.
TableMetadataBuilder::TableMetadataBuilder(TableMetadata base, std::optional<std::string> previous_metadata_file,
                                           Clock clock)
    : metadata_(std::move(base)),
      base_last_updated_ms_(metadata_.last_updated_ms),
      previous_metadata_file_(std::move(previous_metadata_file)),
      clock_(std::move(clock)) {}

// The clock is read on first need and the value kept, so a log entry written by set_ref and the
// update time set by build are the same.
std::int64_t TableMetadataBuilder::now() {
  if (!now_) now_ = clock_();
  return *now_;
}

// The checks come before the first write, so a refused snapshot leaves the metadata as it was. The
// snapshot is not made current; that takes set_ref.
ModelResult<bool> TableMetadataBuilder::add_snapshot(Snapshot snapshot) {
  TableMetadata& m = metadata_;
  const std::int64_t id = snapshot.snapshot_id;
  if (m.snapshot_by_id(id) != nullptr) return data_invalid("Snapshot already exists for: '" + std::to_string(id) + "'");
  // An equal number is refused too: with a last number of 2, the next snapshot needs at least 3.
  // Version 1 and snapshots without a parent are exempt.
  if (m.format_version != 1 && snapshot.sequence_number <= m.last_sequence_number && snapshot.parent_snapshot_id) {
    return data_invalid("Cannot add snapshot with sequence number " + std::to_string(snapshot.sequence_number) +
                        " older than last sequence number " + std::to_string(m.last_sequence_number));
  }
  // The log need not be strictly ordered: a snapshot may lie up to kClockSkewMs before the last
  // entry, to allow for writers whose clocks differ.
  if (!m.snapshot_log.empty() && snapshot.timestamp_ms < m.snapshot_log.back().timestamp_ms - kClockSkewMs) {
    return data_invalid("Invalid snapshot timestamp " + std::to_string(snapshot.timestamp_ms) +
                        ": before last snapshot timestamp " + std::to_string(m.snapshot_log.back().timestamp_ms));
  }
  // Compared with the update time of the base as it was handed in, with the same allowance for
  // clock skew.
  if (snapshot.timestamp_ms < base_last_updated_ms_ - kClockSkewMs) {
    return data_invalid("Invalid snapshot timestamp " + std::to_string(snapshot.timestamp_ms) +
                        ": before last updated timestamp " + std::to_string(base_last_updated_ms_));
  }
  std::optional<std::int64_t> next_row_id = m.next_row_id;
  if (m.format_version >= 3) {
    if (!snapshot.row_range) {
      return data_invalid("Cannot add a snapshot: first-row-id is null. first-row-id must be set for format version >= 3");
    }
    const std::int64_t next = m.next_row_id.value_or(0);
    // A start equal to the next row id is the normal case. A lower one would give out row ids that
    // are already taken.
    if (snapshot.row_range->first_row_id < static_cast<std::uint64_t>(next)) {
      return data_invalid("Cannot add a snapshot, first-row-id is behind table next-row-id: " +
                          std::to_string(snapshot.row_range->first_row_id) + " < " + std::to_string(next));
    }
    std::int64_t advanced = 0;
    // The count is unsigned, so it has to be known to fit before the cast; otherwise a huge value
    // would turn negative and slip past the overflow check.
    if (snapshot.row_range->added_rows > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(next, static_cast<std::int64_t>(snapshot.row_range->added_rows), &advanced)) {
      return data_invalid("Cannot add snapshot: next-row-id overflowed when adding added-rows");
    }
    next_row_id = advanced;
  }
  if (m.format_version != 1) m.last_sequence_number = snapshot.sequence_number;
  m.next_row_id = next_row_id;
  // Lets set_ref log the snapshot's own time when "main" is pointed at it, instead of reading the
  // clock.
  added_snapshot_times_[id] = snapshot.timestamp_ms;
  m.snapshots.push_back(std::move(snapshot));
  return true;
}

ModelResult<bool> TableMetadataBuilder::set_branch_snapshot(Snapshot snapshot, std::string_view branch) {
  SnapshotReference ref{snapshot.snapshot_id, true, {}, {}, {}};
  if (const auto it = metadata_.refs.find(std::string(branch)); it != metadata_.refs.end()) {
    if (!it->second.branch) {
      return data_invalid("Cannot append snapshot to non-branch reference '" + std::string(branch) + "'");
    }
    // Copying the existing reference keeps its retention settings, and only the snapshot id
    // changes. This must happen before the snapshot is moved into add_snapshot.
    ref = it->second;
    ref.snapshot_id = snapshot.snapshot_id;
  }
  // Saved before add_snapshot advances them, so that both counters can be put back if setting the
  // reference fails.
  const std::int64_t last_sequence_number = metadata_.last_sequence_number;
  const std::optional<std::int64_t> next_row_id = metadata_.next_row_id;
  TM_TRY(add_snapshot(std::move(snapshot)));
  auto set = set_ref(branch, ref);
  if (!set.ok()) {
    // The snapshot to undo is the last one, since add_snapshot appends and set_ref does not touch
    // the list.
    metadata_.snapshots.pop_back();
    added_snapshot_times_.erase(ref.snapshot_id);
    metadata_.last_sequence_number = last_sequence_number;
    metadata_.next_row_id = next_row_id;
  }
  return set;
}

ModelResult<bool> TableMetadataBuilder::set_ref(std::string_view name, SnapshotReference reference) {
  TableMetadata& m = metadata_;
  const std::string key(name);
  // Setting an identical reference changes nothing, so repeating it for "main" adds no second log
  // entry.
  if (const auto it = m.refs.find(key); it != m.refs.end() && it->second == reference) return true;
  if (m.snapshot_by_id(reference.snapshot_id) == nullptr) {
    return data_invalid("Cannot set '" + key + "' to unknown snapshot: '" + std::to_string(reference.snapshot_id) + "'");
  }
  // "main" and the current snapshot id must agree, as the reader refuses a document where they
  // differ. They are therefore changed together, and the move is logged.
  if (name == kMainBranch) {
    if (!reference.branch) return data_invalid("Reference main must be a branch");
    const auto added = added_snapshot_times_.find(reference.snapshot_id);
    const std::int64_t at = added != added_snapshot_times_.end() ? added->second : now();
    m.current_snapshot_id = reference.snapshot_id;
    m.snapshot_log.push_back(SnapshotLogEntry{at, reference.snapshot_id});
  }
  m.refs[key] = reference;
  return true;
}

// Without "main" there is no current snapshot, so both go together. Snapshots and the snapshot log
// stay, and a name that does not exist is accepted.
ModelResult<bool> TableMetadataBuilder::remove_ref(std::string_view name) {
  if (name == kMainBranch) metadata_.current_snapshot_id.reset();
  metadata_.refs.erase(std::string(name));
  return true;
}

ModelResult<bool> TableMetadataBuilder::remove_snapshots(const std::vector<std::int64_t>& snapshot_ids) {
  TableMetadata& m = metadata_;
  const std::unordered_set<std::int64_t> removed(snapshot_ids.begin(), snapshot_ids.end());
  std::erase_if(m.snapshots, [&](const Snapshot& s) { return removed.count(s.snapshot_id) != 0; });
  for (const std::int64_t id : snapshot_ids) {
    m.statistics.erase(id);
    m.partition_statistics.erase(id);
  }
  // Built from what is left, so references and log entries are tested against the snapshots that
  // really exist, and ids that were not in the table do no harm.
  std::unordered_set<std::int64_t> kept;
  for (const Snapshot& s : m.snapshots) kept.insert(s.snapshot_id);
  for (auto it = m.refs.begin(); it != m.refs.end();) {
    if (kept.count(it->second.snapshot_id) == 0) {
      if (it->first == kMainBranch) m.current_snapshot_id.reset();
      it = m.refs.erase(it);
    } else {
      ++it;
    }
  }
  // Covers a current snapshot that no "main" reference pointed to, which the loop above would not
  // have cleared.
  if (m.current_snapshot_id && kept.count(*m.current_snapshot_id) == 0) m.current_snapshot_id.reset();
  // The log keeps the history after the last snapshot that is gone.
  std::size_t keep_from = 0;
  for (std::size_t i = 0; i < m.snapshot_log.size(); ++i) {
    // With log entries for 1, 2 and 3 and snapshot 2 removed, keep_from ends at 2 and only the
    // entry for 3 stays. The one for 1 goes as well, so the log has no gap in its history.
    if (kept.count(m.snapshot_log[i].snapshot_id) == 0) keep_from = i + 1;
  }
  m.snapshot_log.erase(m.snapshot_log.begin(), m.snapshot_log.begin() + static_cast<std::ptrdiff_t>(keep_from));
  return true;
}

ModelResult<bool> TableMetadataBuilder::remove_statistics(std::int64_t snapshot_id) {
  metadata_.statistics.erase(snapshot_id);
  return true;
}

ModelResult<bool> TableMetadataBuilder::remove_partition_statistics(std::int64_t snapshot_id) {
  metadata_.partition_statistics.erase(snapshot_id);
  return true;
}

namespace {

// Returns the first match in the order of the keys given, so an error names one reserved key even
// when there are several. The comparison is exact, including case.
std::optional<std::string> first_reserved(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const auto& reserved = reserved_properties();
    if (std::find(reserved.begin(), reserved.end(), key) != reserved.end()) return key;
  }
  return std::nullopt;
}

}  // namespace

ModelResult<bool> TableMetadataBuilder::set_properties(const std::map<std::string, std::string>& updates) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : updates) keys.push_back(key);
  // Checked for the whole update before anything is written, so a refusal leaves the properties
  // untouched.
  if (const auto reserved = first_reserved(keys)) {
    return data_invalid("Table properties should not contain reserved properties, but got: [" + *reserved + "]");
  }
  for (const auto& [key, value] : updates) metadata_.properties[key] = value;
  return true;
}

ModelResult<bool> TableMetadataBuilder::remove_properties(const std::vector<std::string>& keys) {
  if (const auto reserved = first_reserved(keys)) {
    return data_invalid("Table properties to remove contain reserved properties: [" + *reserved + "]");
  }
  for (const std::string& key : keys) metadata_.properties.erase(key);
  return true;
}

ModelResult<std::int32_t> TableMetadataBuilder::add_schema(const Schema& schema) {
  TableMetadata& m = metadata_;
  for (const auto& [id, stored] : m.schemas) {
    if (Schema::same_columns(stored, schema)) {
      // A schema that is already stored also counts as the last added one, so
      // set_current_schema(-1) works whether or not the schema was new.
      last_added_schema_id_ = id;
      return id;
    }
  }
  std::int32_t id = 0;
  if (!m.schemas.empty()) {
    // The map is ordered, so its last key is the highest id. The test keeps the addition below
    // from overflowing, and the lower bound of 0 matters when the stored ids are negative.
    if (m.schemas.rbegin()->first == INT32_MAX) return data_invalid("No schema id is left to assign");
    id = std::max(0, m.schemas.rbegin()->first + 1);
  }
  // The model's schema carries its id in its document form.
  TM_ASSIGN_OR_RETURN(Scalar value, schema.to_value());
  // The id carried by the caller's schema is replaced by the assigned one, so the stored schema
  // and its key in the map agree.
  auto with_id = Scalar::struct_set(value, "schema-id", Scalar::i32(id));
  if (!with_id.ok()) return ModelError(ModelErrorKind::Unexpected, with_id.error().display());
  TM_ASSIGN_OR_RETURN(Schema added, Schema::from_value(*with_id));
  // The last column id only grows, so a schema with fewer columns does not free ids for reuse.
  m.last_column_id = std::max(m.last_column_id, added.highest_field_id());
  m.schemas.emplace(id, std::move(added));
  last_added_schema_id_ = id;
  return id;
}

ModelResult<bool> TableMetadataBuilder::set_current_schema(std::int32_t schema_id) {
  if (schema_id == -1) {
    if (!last_added_schema_id_) return data_invalid("Cannot set current schema to last added schema: no schema has been added");
    schema_id = *last_added_schema_id_;
  }
  const auto it = metadata_.schemas.find(schema_id);
  if (it == metadata_.schemas.end()) {
    return data_invalid("Cannot set current schema to unknown schema with id: '" + std::to_string(schema_id) + "'");
  }
  const auto spec = metadata_.partition_specs.find(metadata_.default_spec_id);
  // The default partition spec has to bind to the new schema before the switch, so a refusal
  // leaves the current schema as it was.
  if (spec != metadata_.partition_specs.end()) TM_TRY(spec->second.unbound().bind(it->second));
  metadata_.current_schema_id = schema_id;
  return true;
}

ModelResult<std::int64_t> TableMetadataBuilder::add_sort_order(const UnboundSortOrder& order) {
  TableMetadata& m = metadata_;
  std::optional<std::int64_t> id;
  if (order.fields.empty()) {
    id = 0;
  } else {
    // Comparing fields alone lets a known order keep its id, whatever id the caller's order
    // carries.
    for (const auto& [stored_id, stored] : m.sort_orders) {
      if (stored.fields == order.fields) id = stored_id;
    }
  }
  if (!id) {
    // Starting from 0 reserves that id for the unsorted order, so the first order with fields gets
    // at least 1.
    std::int64_t highest = 0;
    for (const auto& [stored_id, stored] : m.sort_orders) highest = std::max(highest, stored_id);
    if (highest == INT64_MAX) return data_invalid("No sort order id is left to assign");
    id = highest + 1;
  }
  if (m.sort_orders.count(*id) == 0) {
    UnboundSortOrder with_id = order;
    with_id.order_id = *id;
    // The order is bound to the schema that is current now. An order on a newly added column
    // therefore needs add_schema and set_current_schema first.
    const Schema* schema = m.current_schema();
    if (schema == nullptr) {
      return data_invalid("No schema exists with the current schema id " + std::to_string(m.current_schema_id) + ".");
    }
    TM_ASSIGN_OR_RETURN(SortOrder bound, with_id.bind(*schema));
    m.sort_orders.emplace(*id, std::move(bound));
  }
  last_added_order_id_ = id;
  return *id;
}

ModelResult<bool> TableMetadataBuilder::set_default_sort_order(std::int64_t order_id) {
  if (order_id == -1) {
    if (!last_added_order_id_) return data_invalid("Cannot set default sort order to last added order: no order has been added");
    order_id = *last_added_order_id_;
  }
  if (order_id == metadata_.default_sort_order_id) return true;
  if (metadata_.sort_orders.count(order_id) == 0) {
    return data_invalid("Cannot set default sort order to unknown order with id: '" + std::to_string(order_id) + "'");
  }
  metadata_.default_sort_order_id = order_id;
  return true;
}

ModelResult<bool> TableMetadataBuilder::upgrade_format_version(std::int32_t format_version) {
  const std::int32_t current = metadata_.format_version;
  if (format_version < current) {
    return data_invalid("Cannot downgrade v" + std::to_string(current) + " table to v" + std::to_string(format_version));
  }
  if (format_version > 3) {
    return data_invalid("Cannot upgrade table to unsupported format version: v" + std::to_string(format_version));
  }
  // The row counter starts at 0 only when the table crosses into version 3. A table already there
  // keeps its count, since resetting it would hand out row ids twice.
  if (format_version >= 3 && current < 3) metadata_.next_row_id = 0;
  metadata_.format_version = format_version;
  return true;
}

// Consumes the builder, so it is called on an rvalue and the builder is not to be used afterwards.
ModelResult<TableMetadata> TableMetadataBuilder::build() && {
  TableMetadata m = std::move(metadata_);
  m.last_updated_ms = now();
  if (previous_metadata_file_) {
    // The entry carries the base's update time, not the new one, because it describes the file
    // being replaced.
    m.metadata_log.push_back(MetadataLogEntry{base_last_updated_ms_, std::move(*previous_metadata_file_)});
  }
  // Read from the updated properties, so a limit set through this same builder already applies to
  // this build.
  const std::uint64_t keep = previous_versions_max(m.properties);
  if (m.metadata_log.size() > keep) {
    m.metadata_log.erase(m.metadata_log.begin(),
                         m.metadata_log.begin() + static_cast<std::ptrdiff_t>(m.metadata_log.size() - keep));
  }
  // Runs last, on the stamped and trimmed result, and also catches faults that were already in the
  // base.
  TM_TRY(m.check());
  return m;
}

}  // namespace tessmar::iceberg::official
