/*
 * Converts Iceberg table metadata between an in-memory record and a Scalar document, and checks it
 * against the rules of its format version. A stored document first passes checks on its raw
 * members, then goes through the official model and comes back as a record; other documents are
 * read directly. Both ways share read_document, which sorts the lists and drops repeated log
 * entries, and validate_rules, which checks the finished record. Changes are replayed on a model
 * builder, and the record is replaced only once that rebuild has succeeded. Problems are reported
 * as Result or Status errors, which callers pass on unchanged.
 */
#include "iceberg/table_metadata.h"

#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "iceberg/metadata_binding.h"
#include "iceberg/metadata_rebuild.h"
#include "iceberg/official/bridge.h"
#include "iceberg/partition_values.h"
#include "iceberg/schema_change.h"
#include "iceberg/schema_json.h"
#include "serie/scalar_iter.h"
#include "datatype/datatype.h"

namespace tessmar::iceberg {
namespace {

Error metadata_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// The last partition id reported when there is no partition field. A counter that continues from
// it gives the first field id 1000.
constexpr std::int32_t kUnpartitionedLastId = 999;

Error repeated_error(std::string_view kind, std::string_view value) {
  return metadata_error("expected unique " + std::string(kind) + "s, got " + std::string(value) + " more than once");
}

// Shared duplicate check behind the unique_* functions. The key function picks the value to
// compare and kind names it in the error. The list may be empty: front() appears only inside
// decltype and is not evaluated. Text keys can be string views into the list, so nothing is
// copied, but the list must not change during the call.
template <class List, class Key>
Status unique_by(const List& list, std::string_view kind, Key key, bool quoted) {
  using Value = std::decay_t<decltype(key(list.front()))>;
  std::unordered_set<Value> seen;
  seen.reserve(list.size());
  for (const auto& item : list) {
    const Value value = key(item);
    // insert reports false in second when the value was already there, so the error names the
    // first value seen twice.
    if (seen.insert(value).second) continue;
    // Decided at compile time, because std::to_string takes numbers and quoted_form takes text;
    // only the matching branch is compiled for a given key type.
    if constexpr (std::is_integral_v<Value>) {
      return repeated_error(kind, std::to_string(value));
    } else {
      return repeated_error(kind, quoted ? quoted_form(value) : std::string(value));
    }
  }
  return ok_status();
}

}  // namespace

// The result points into the schemas vector and is valid only until that vector changes or the
// metadata is replaced. A missing id is an error, not a null pointer.
Result<const Field*> TableMetadata::schema_by_id(std::int32_t schema_id) const {
  for (const Field& schema : schemas) {
    if (metadata::schema_id(schema) == schema_id) return &schema;
  }
  return metadata_error("expected a schema with id " + std::to_string(schema_id) + ", got " +
                       std::to_string(schemas.size()) + " schemas");
}

Result<const PartitionSpec*> TableMetadata::partition_spec_by_id(std::int32_t spec_id) const {
  for (const PartitionSpec& spec : partition_specs) {
    if (spec.spec_id() == spec_id) return &spec;
  }
  return metadata_error("expected a partition spec with id " + std::to_string(spec_id) + ", got " +
                       std::to_string(partition_specs.size()) + " specs");
}

// Like the other lookups, this returns a pointer into the record itself. validate_rules calls it
// just to make sure that the default id names an existing order.
Result<const SortOrder*> TableMetadata::default_sort_order() const {
  for (const SortOrder& order : sort_orders) {
    if (order.order_id == default_sort_order_id) return &order;
  }
  return metadata_error("expected a sort order with id " + std::to_string(default_sort_order_id) + ", got " +
                       std::to_string(sort_orders.size()) + " sort orders");
}

namespace metadata {

Result<FormatVersion> check_format_version(std::int64_t version) {
  // The range is checked on the 64-bit value before the cast, so 0 or 4 gives an error and not an
  // enum value without a meaning.
  if (version >= 1 && version <= 3) return static_cast<FormatVersion>(version);
  return metadata_error("expected an Iceberg format version of 1, 2, or 3, got " + std::to_string(version));
}

// The highest field id of one spec. A spec without fields yields 999 and not 0, so callers that
// compare against last_partition_id must skip such specs first.
std::int32_t spec_last_partition_id(const PartitionSpec& spec) {
  if (spec.fields().empty()) return kUnpartitionedLastId;
  std::int32_t last = spec.fields().front().field_id;
  for (const PartitionField& field : spec.fields()) last = std::max(last, field.field_id);
  return last;
}

std::int32_t derived_last_partition_id(const std::vector<PartitionSpec>& specs) {
  if (specs.empty()) return kUnpartitionedLastId;
  // Starts from the first spec and takes the maximum over all of them. A spec without fields
  // beside one with ids 1000 and 1001 gives max(999, 1001) = 1001.
  std::int32_t last = spec_last_partition_id(specs.front());
  for (const PartitionSpec& spec : specs) last = std::max(last, spec_last_partition_id(spec));
  return last;
}

// A mapping arrives either as named fields or as key and value pairs, and both forms are read.
// Pairs whose key is not text are dropped, and a value that is no mapping gives no properties.
// Values of other kinds than text are accepted too, since each one goes through segment_text.
PropertyPairs properties_from_json(const Scalar& value) {
  PropertyPairs out;
  if (const ScalarFields* fields = value.fields()) {
    out.reserve(fields->size());
    for (const auto& [name, member] : *fields) out.emplace_back(std::string(name.view()), partition::segment_text(member));
  } else if (const ScalarPairs* entries = value.entries()) {
    out.reserve(entries->size());
    for (const auto& [key, member] : *entries) {
      if (Scalar::is_text_kind(key.kind())) out.emplace_back(std::string(*key.as_text()), partition::segment_text(member));
    }
  }
  return out;
}

Status unique_sort_order_ids(const std::vector<SortOrder>& orders) {
  return unique_by(orders, "sort order id", [](const SortOrder& order) { return order.order_id; }, false);
}

Status unique_snapshot_ids(const std::vector<Snapshot>& snapshots) {
  return unique_by(snapshots, "snapshot id", [](const Snapshot& snapshot) { return snapshot.snapshot_id; }, false);
}

// Names are compared as views into the pairs. They come from documents or callers, so the error
// shows them quoted, unlike the numeric ids above.
Status unique_ref_names(const RefPairs& refs) {
  return unique_by(refs, "snapshot ref name", [](const auto& pair) { return std::string_view(pair.first); }, true);
}

Status unique_property_names(const PropertyPairs& properties) {
  return unique_by(properties, "property name", [](const auto& pair) { return std::string_view(pair.first); }, true);
}

}  // namespace metadata

}  // namespace tessmar::iceberg

// ---- the document ----

namespace tessmar::iceberg {
namespace {

constexpr std::size_t kRefNamePreviewBytes = 64;

Error document_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// A missing member and one that is not an integer look the same to the caller: both give no value.
std::optional<std::int64_t> integer_member(const Scalar& document, std::string_view key) {
  return snapshot::int64_of(document.lookup(key));
}

std::optional<std::int32_t> int32_member(const Scalar& document, std::string_view key) {
  const std::optional<std::int64_t> value = integer_member(document, key);
  // Out of range counts as absent. A plain cast would turn 4294967297 into 1 and so point at an
  // unrelated id.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// The elements of an array member with at least one element, as the JSON
// codec holds them; null otherwise.
const ScalarList* nonempty_array(const Scalar& document, std::string_view key) {
  const Scalar* value = document.lookup(key);
  // Callers take null as a sign to use a fallback. An empty "schemas" array next to a v1 "schema"
  // object is therefore read from the object.
  if (value == nullptr || !Scalar::is_sequence_kind(value->kind())) return nullptr;
  const ScalarList* items = value->items();
  return items != nullptr && !items->empty() ? items : nullptr;
}

Result<FormatVersion> read_format_version(const Scalar& document) {
  const std::optional<std::int64_t> version = integer_member(document, "format-version");
  if (!version) return document_error("expected a table metadata \"format-version\"");
  return metadata::check_format_version(*version);
}

Result<Scalar> map_of(ScalarPairs pairs) { return Scalar::map_from_pairs(std::move(pairs)); }

void add(ScalarPairs& members, std::string_view key, Scalar value) {
  members.emplace_back(Scalar::utf8(key), std::move(value));
}

// Snapshots by timestamp, then by the last snapshot-log position naming
// them (those the log does not name after those it does), then by id.
void order_snapshots(std::vector<Snapshot>& snapshots, const std::vector<SnapshotLogEntry>& log) {
  std::unordered_map<std::int64_t, std::size_t> last_position;
  last_position.reserve(log.size());
  // Later entries overwrite earlier ones, so the last position wins. With log ids 7, 8, 7 snapshot
  // 7 gets position 2 and snapshot 8 position 1; at equal timestamps 8 sorts before 7.
  for (std::size_t i = 0; i < log.size(); ++i) last_position[log[i].snapshot_id] = i;
  std::vector<std::pair<std::size_t, Snapshot*>> keyed;
  keyed.reserve(snapshots.size());
  for (Snapshot& snapshot : snapshots) {
    const auto found = last_position.find(snapshot.snapshot_id);
    // SIZE_MAX puts snapshots the log does not name behind the named ones of the same timestamp.
    // The pointers stay valid because the vector is not resized before the sorted copy is built.
    keyed.emplace_back(found == last_position.end() ? SIZE_MAX : found->second, &snapshot);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second->timestamp_ms != b.second->timestamp_ms) return a.second->timestamp_ms < b.second->timestamp_ms;
    if (a.first != b.first) return a.first < b.first;
    return a.second->snapshot_id < b.second->snapshot_id;
  });
  std::vector<Snapshot> ordered;
  ordered.reserve(snapshots.size());
  // Snapshots are moved out one by one in sorted order, which leaves the source elements empty
  // shells until the assignment below replaces them.
  for (auto& [position, snapshot] : keyed) ordered.push_back(std::move(*snapshot));
  snapshots = std::move(ordered);
}

template <class Pairs>
void sort_by_name(Pairs& pairs) {
  // Stable, so entries with equal names stay in document order side by side; the uniqueness rules
  // refuse them afterwards.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void sort_values(ScalarList& values) {
  // These sections are kept as raw values without an id of their own to sort by, so the order
  // comes from comparing the whole values.
  std::stable_sort(values.begin(), values.end(), [](const Scalar& a, const Scalar& b) { return Scalar::compare(a, b) < 0; });
}

// The field carrying `id` anywhere below `dtype`, or null.
const Field* field_with_id(const DataType& dtype, std::int32_t id) {
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    const Field& child = dtype.child_at(i);
    const auto child_id = child.parquet_field_id();
    // A child whose id cannot be read is no match, but the search still goes on below it. The walk
    // is depth first, so the first hit wins.
    if (child_id.ok() && *child_id == id) return &child;
    if (const Field* found = field_with_id(child.dtype(), id)) return found;
  }
  return nullptr;
}

bool has_direct_child(const Field& root, std::string_view name) {
  for (std::size_t i = 0; i < root.dtype().child_count(); ++i) {
    if (root.dtype().child_at(i).name() == name) return true;
  }
  return false;
}

}  // namespace

namespace metadata {

// Returns a copy of the schema with the columns behind identity partition fields marked. Other
// transforms are passed over, because their partition value is not the column's own value, and so
// are fields whose source id the schema does not have.
Result<Field> mark_partition_columns(const PartitionSpec& spec, const Field& schema) {
  std::vector<std::string_view> names;
  for (const PartitionField& field : spec.fields()) {
    if (field.transform.kind != PartitionTransform::Kind::Identity) continue;
    const Field* source = field_with_id(schema.dtype(), field.source_id);
    if (source != nullptr && has_direct_child(schema, source->name())) names.push_back(source->name());
  }
  return schema.with_partition_fields(names);
}

// Converts each schema by way of its JSON form, so the model sees what would be stored. The first
// schema that fails ends the conversion and no partial list is returned.
Result<std::vector<official::Schema>> official_schemas(const std::vector<Field>& schemas) {
  std::vector<official::Schema> out;
  out.reserve(schemas.size());
  for (const Field& schema : schemas) {
    TM_ASSIGN_OR_RETURN(Scalar document, iceberg::schema::schema_to_json(schema));
    TM_ASSIGN_OR_RETURN(official::Schema converted, iceberg::schema::schema_to_official(document));
    out.push_back(std::move(converted));
  }
  return out;
}

}  // namespace metadata

// Writes the record as a document whose members depend on the format version. It does not validate
// as a whole, but it fails where a required part cannot be found or written, such as the current
// schema in v1 or next-row-id in v3.
Result<Scalar> TableMetadata::to_json(const TableMetadata& md) {
  const int version = version_number(md.format_version);
  ScalarPairs members;
  // Room for each member that some version can write. One version alone needs fewer, since
  // "schema" and "partition-spec" belong to v1 and "refs" to v2 and later.
  members.reserve(25);
  add(members, "format-version", Scalar::i64(version));
  add(members, "table-uuid", Scalar::utf8(md.table_uuid));
  add(members, "location", Scalar::utf8(md.location));
  // Left out for v1 because refused_members rejects the member there whatever its number, even 0.
  if (version >= 2) add(members, "last-sequence-number", Scalar::i64(md.last_sequence_number));
  add(members, "last-updated-ms", Scalar::i64(md.last_updated_ms));
  add(members, "last-column-id", Scalar::i64(md.last_column_id));
  // Version 1 gets the current schema twice, as a single object here and within the "schemas" list
  // below. The same is done for the default partition spec.
  if (version == 1) {
    TM_ASSIGN_OR_RETURN(const Field* current, md.current_schema());
    TM_ASSIGN_OR_RETURN(Scalar schema, iceberg::schema::schema_to_json(*current));
    add(members, "schema", std::move(schema));
  }
  ScalarList schemas;
  schemas.reserve(md.schemas.size());
  for (const Field& schema : md.schemas) {
    TM_ASSIGN_OR_RETURN(Scalar written, iceberg::schema::schema_to_json(schema));
    schemas.push_back(std::move(written));
  }
  add(members, "schemas", Scalar::serie(std::move(schemas)));
  add(members, "current-schema-id", Scalar::i64(md.current_schema_id));
  if (version == 1) {
    TM_ASSIGN_OR_RETURN(const PartitionSpec* spec, md.default_partition_spec());
    // The v1 member holds the bare field list of the default spec, without the spec id that the
    // entries of "partition-specs" carry.
    TM_ASSIGN_OR_RETURN(Scalar fields, spec->fields_json());
    add(members, "partition-spec", std::move(fields));
  }
  ScalarList specs;
  specs.reserve(md.partition_specs.size());
  for (const PartitionSpec& spec : md.partition_specs) {
    TM_ASSIGN_OR_RETURN(Scalar written, spec.to_json());
    specs.push_back(std::move(written));
  }
  add(members, "partition-specs", Scalar::serie(std::move(specs)));
  add(members, "default-spec-id", Scalar::i64(md.default_spec_id));
  add(members, "last-partition-id", Scalar::i64(md.last_partition_id));
  ScalarList orders;
  orders.reserve(md.sort_orders.size());
  for (const SortOrder& order : md.sort_orders) {
    TM_ASSIGN_OR_RETURN(Scalar written, SortOrder::to_json(order));
    orders.push_back(std::move(written));
  }
  add(members, "sort-orders", Scalar::serie(std::move(orders)));
  add(members, "default-sort-order-id", Scalar::i64(md.default_sort_order_id));
  ScalarPairs properties;
  properties.reserve(md.properties.size());
  for (const auto& [key, value] : md.properties) properties.emplace_back(Scalar::utf8(key), Scalar::utf8(value));
  TM_ASSIGN_OR_RETURN(Scalar properties_map, map_of(std::move(properties)));
  add(members, "properties", std::move(properties_map));
  // Without a current snapshot the member is left out, and read_document takes its absence the
  // same way.
  if (md.current_snapshot_id) add(members, "current-snapshot-id", Scalar::i64(*md.current_snapshot_id));
  ScalarList snapshots;
  snapshots.reserve(md.snapshots.size());
  for (const Snapshot& snapshot : md.snapshots) {
    TM_ASSIGN_OR_RETURN(Scalar written, Snapshot::to_json(snapshot, md.format_version));
    snapshots.push_back(std::move(written));
  }
  add(members, "snapshots", Scalar::serie(std::move(snapshots)));
  ScalarList snapshot_log;
  snapshot_log.reserve(md.snapshot_log.size());
  for (const SnapshotLogEntry& entry : md.snapshot_log) {
    ScalarPairs pair;
    add(pair, "timestamp-ms", Scalar::i64(entry.timestamp_ms));
    add(pair, "snapshot-id", Scalar::i64(entry.snapshot_id));
    TM_ASSIGN_OR_RETURN(Scalar object, map_of(std::move(pair)));
    snapshot_log.push_back(std::move(object));
  }
  add(members, "snapshot-log", Scalar::serie(std::move(snapshot_log)));
  ScalarList metadata_log;
  metadata_log.reserve(md.metadata_log.size());
  for (const MetadataLogEntry& entry : md.metadata_log) {
    ScalarPairs pair;
    add(pair, "timestamp-ms", Scalar::i64(entry.timestamp_ms));
    add(pair, "metadata-file", Scalar::utf8(entry.metadata_file));
    TM_ASSIGN_OR_RETURN(Scalar object, map_of(std::move(pair)));
    metadata_log.push_back(std::move(object));
  }
  add(members, "metadata-log", Scalar::serie(std::move(metadata_log)));
  // A v1 record may hold a main ref derived from the current snapshot, and that is the only one
  // version_rules lets through. It is not written, since current-snapshot-id already says the
  // same.
  if (version >= 2) {
    ScalarPairs refs;
    refs.reserve(md.refs.size());
    for (const auto& [name, reference] : md.refs) {
      TM_ASSIGN_OR_RETURN(Scalar written, SnapshotRef::to_json(reference));
      refs.emplace_back(Scalar::utf8(name), std::move(written));
    }
    TM_ASSIGN_OR_RETURN(Scalar refs_map, map_of(std::move(refs)));
    add(members, "refs", std::move(refs_map));
  }
  // Optional sections are written only when they have content, so an empty list and a missing one
  // end up as the same document.
  if (!md.statistics.empty()) add(members, "statistics", Scalar::serie(md.statistics));
  if (!md.partition_statistics.empty()) {
    add(members, "partition-statistics", Scalar::serie(md.partition_statistics));
  }
  if (version == 3) {
    if (!md.encryption_keys.empty()) add(members, "encryption-keys", Scalar::serie(md.encryption_keys));
    // Checked here as well as in version_rules, because to_json can be called on a record that was
    // not validated.
    if (!md.next_row_id) return document_error("expected next-row-id in Iceberg v3 metadata, got none");
    if (*md.next_row_id < 0) {
      return document_error("expected a non-negative next-row-id in Iceberg v3 metadata, got " +
                            std::to_string(*md.next_row_id));
    }
    add(members, "next-row-id", Scalar::i64(*md.next_row_id));
  }
  return map_of(std::move(members));
}

// Reads and then validates in full, including the official check of the written form. Use this for
// a document that has not already passed through the model.
Result<TableMetadata> TableMetadata::from_document(const Scalar& document) {
  TM_ASSIGN_OR_RETURN(TableMetadata md, read_document(document));
  TM_TRY(md.validate());
  return md;
}

// For documents that come from the model itself. It applies the record's own rules but skips the
// official check that validate adds, and hands the model's schemas on so they can be reused.
Result<TableMetadata> TableMetadata::from_model_document(const Scalar& document,
                                                         const std::map<std::int32_t, official::Schema>* models) {
  TM_ASSIGN_OR_RETURN(TableMetadata md, read_document(document, models));
  TM_TRY(md.validate_rules(models));
  return md;
}

// Reads a document into a record without judging whether its parts fit together, so the caller
// must run validate or validate_rules on the result. Required are the format version, the
// location, a schema and the default sort order id; most other members fall back to a default when
// absent.
Result<TableMetadata> TableMetadata::read_document(const Scalar& document,
                                                   const std::map<std::int32_t, official::Schema>* models) {
  TableMetadata md;
  TM_ASSIGN_OR_RETURN(md.format_version, read_format_version(document));
  const Scalar* location = document.lookup("location");
  if (location == nullptr || !Scalar::is_text_kind(location->kind())) {
    return document_error("expected a table metadata \"location\"");
  }
  md.location = std::string(*location->as_text());

  if (const ScalarList* schemas = nonempty_array(document, "schemas")) {
    md.schemas.reserve(schemas->size());
    for (const Scalar& item : *schemas) {
      // A model schema is used only if the caller gave some and the item has a matching 32-bit
      // schema id. Otherwise the schema is read from the document alone.
      const official::Schema* model = nullptr;
      if (models != nullptr) {
        if (const std::optional<std::int32_t> id = int32_member(item, "schema-id")) {
          if (const auto found = models->find(*id); found != models->end()) model = &found->second;
        }
      }
      TM_ASSIGN_OR_RETURN(Field schema, iceberg::schema::schema_from_json("row", item, model));
      md.schemas.push_back(std::move(schema));
    }
  } else if (const Scalar* schema = document.lookup("schema")) {
    TM_ASSIGN_OR_RETURN(Field read, iceberg::schema::schema_from_json("row", *schema));
    md.schemas.push_back(std::move(read));
  } else {
    return document_error("expected a table metadata \"schemas\" array or a v1 \"schema\" object");
  }
  // Sorting by id makes the record independent of the order in the document. Duplicates survive
  // this step and are refused by validate_rules.
  std::stable_sort(md.schemas.begin(), md.schemas.end(),
                   [](const Field& a, const Field& b) { return metadata::schema_id(a) < metadata::schema_id(b); });

  if (const ScalarList* specs = nonempty_array(document, "partition-specs")) {
    md.partition_specs.reserve(specs->size());
    for (const Scalar& item : *specs) {
      TM_ASSIGN_OR_RETURN(PartitionSpec spec, PartitionSpec::from_json(item));
      md.partition_specs.push_back(std::move(spec));
    }
  } else if (const Scalar* spec = document.lookup("partition-spec")) {
    TM_ASSIGN_OR_RETURN(PartitionSpec read, PartitionSpec::from_json(*spec));
    md.partition_specs.push_back(std::move(read));
  } else {
    // With neither member present the table gets one default-constructed spec, so later code finds
    // at least one spec in the list.
    md.partition_specs.emplace_back();
  }
  std::stable_sort(md.partition_specs.begin(), md.partition_specs.end(),
                   [](const PartitionSpec& a, const PartitionSpec& b) { return a.spec_id() < b.spec_id(); });
  // Read ahead of the other ids because the schemas are marked with the partition columns of the
  // default spec right after. If no spec has this id, nothing is marked and validate_rules reports
  // the missing spec.
  md.default_spec_id = int32_member(document, "default-spec-id").value_or(0);
  for (const PartitionSpec& spec : md.partition_specs) {
    if (spec.spec_id() != md.default_spec_id) continue;
    for (Field& schema : md.schemas) {
      // The marked copy replaces the schema in place, in each schema and not just the current one,
      // since the current id has not been read yet.
      TM_ASSIGN_OR_RETURN(schema, metadata::mark_partition_columns(spec, schema));
    }
    break;
  }

  if (const ScalarList* orders = nonempty_array(document, "sort-orders")) {
    md.sort_orders.reserve(orders->size());
    for (const Scalar& item : *orders) {
      TM_ASSIGN_OR_RETURN(SortOrder order, SortOrder::from_json(item));
      md.sort_orders.push_back(std::move(order));
    }
  } else {
    // As with the partition specs, a missing or empty list leaves one default-constructed order.
    md.sort_orders.emplace_back();
  }
  std::stable_sort(md.sort_orders.begin(), md.sort_orders.end(),
                   [](const SortOrder& a, const SortOrder& b) { return a.order_id < b.order_id; });

  if (const Scalar* snapshots = document.lookup("snapshots");
      snapshots != nullptr && Scalar::is_sequence_kind(snapshots->kind()) && snapshots->items() != nullptr) {
    md.snapshots.reserve(snapshots->items()->size());
    for (const Scalar& item : *snapshots->items()) {
      TM_ASSIGN_OR_RETURN(Snapshot snapshot, Snapshot::from_json(item));
      md.snapshots.push_back(std::move(snapshot));
    }
  }

  if (const Scalar* refs = document.lookup("refs")) {
    // As with the properties, refs arrive as named fields or as pairs. A pair with a key that is
    // not text is skipped, while a ref that cannot be read fails the whole document.
    if (const ScalarFields* fields = refs->fields()) {
      for (const auto& [name, value] : *fields) {
        TM_ASSIGN_OR_RETURN(SnapshotRef reference, SnapshotRef::from_json(value));
        md.refs.emplace_back(std::string(name.view()), std::move(reference));
      }
    } else if (const ScalarPairs* entries = refs->entries()) {
      for (const auto& [key, value] : *entries) {
        if (!Scalar::is_text_kind(key.kind())) continue;
        TM_ASSIGN_OR_RETURN(SnapshotRef reference, SnapshotRef::from_json(value));
        md.refs.emplace_back(std::string(*key.as_text()), std::move(reference));
      }
    }
  }
  sort_by_name(md.refs);
  if (const Scalar* properties = document.lookup("properties")) md.properties = metadata::properties_from_json(*properties);
  sort_by_name(md.properties);
  md.statistics = metadata::read_raw_section(document, "statistics");
  md.partition_statistics = metadata::read_raw_section(document, "partition-statistics");
  md.encryption_keys = metadata::read_raw_section(document, "encryption-keys");
  sort_values(md.statistics);
  sort_values(md.partition_statistics);
  sort_values(md.encryption_keys);

  std::vector<SnapshotLogEntry> log = metadata::read_snapshot_log(document);
  for (SnapshotLogEntry& entry : log) {
    // Entries that repeat the snapshot just before them are dropped and the earliest is kept: ids
    // 7, 7, 8, 7 become 7, 8, 7. The comparison is with the last kept entry, so a return to an
    // older snapshot stays.
    if (!md.snapshot_log.empty() && md.snapshot_log.back().snapshot_id == entry.snapshot_id) continue;
    md.snapshot_log.push_back(entry);
  }
  // Must follow the log cleanup, since the positions used for sorting are those of the shortened
  // log.
  order_snapshots(md.snapshots, md.snapshot_log);

  // A negative id, such as -1, stands for no current snapshot and leaves the optional empty.
  if (const std::optional<std::int64_t> current = integer_member(document, "current-snapshot-id"); current && *current >= 0) {
    md.current_snapshot_id = *current;
  }
  if (const Scalar* uuid = document.lookup("table-uuid"); uuid != nullptr && Scalar::is_text_kind(uuid->kind())) {
    md.table_uuid = std::string(*uuid->as_text());
  }
  md.last_sequence_number = integer_member(document, "last-sequence-number").value_or(0);
  md.last_updated_ms = integer_member(document, "last-updated-ms").value_or(0);
  md.last_column_id = int32_member(document, "last-column-id").value_or(0);
  md.current_schema_id = int32_member(document, "current-schema-id").value_or(0);
  const std::optional<std::int32_t> last_partition = int32_member(document, "last-partition-id");
  // Older documents may lack this member, so it is computed from the specs read above. An id that
  // is present is taken as it stands and checked in validate_rules.
  md.last_partition_id = last_partition ? *last_partition : metadata::derived_last_partition_id(md.partition_specs);
  const std::optional<std::int64_t> default_order = integer_member(document, "default-sort-order-id");
  // Unlike the ids before it, this one has no fallback: a missing or non-integer value fails the
  // read.
  if (!default_order) return document_error("expected a 64-bit integer table metadata \"default-sort-order-id\"");
  md.default_sort_order_id = *default_order;
  md.metadata_log = metadata::read_metadata_log(document);
  md.next_row_id = integer_member(document, "next-row-id");
  return md;
}

}  // namespace tessmar::iceberg

// ---- the rules ----

namespace tessmar::iceberg {
namespace {

Error rule_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

std::string ref_name_preview(std::string_view name) { return quoted_form_cut(name, 64); }

// Rules that depend on the format version alone. They need no lookups between lists, so
// validate_rules runs them first and check_version_rules offers them separately.
Status version_rules(const TableMetadata& md) {
  const std::string version = std::to_string(version_number(md.format_version));
  if (md.format_version == FormatVersion::V1) {
    if (md.last_sequence_number != 0) {
      return rule_error("expected no last sequence number in Iceberg v1 metadata, got " +
                        std::to_string(md.last_sequence_number));
    }
    if (md.next_row_id) {
      return rule_error("expected no next-row-id in Iceberg v1 metadata, got " + std::to_string(*md.next_row_id));
    }
    // The one ref accepted in v1 is a branch called main that points at the current snapshot and
    // has its three optional settings unset, which adds nothing to current-snapshot-id.
    const bool derived_main =
        md.refs.size() == 1 && md.current_snapshot_id && md.refs[0].first == "main" &&
        md.refs[0].second == SnapshotRef{*md.current_snapshot_id, "branch", std::nullopt, std::nullopt, std::nullopt};
    if (!md.refs.empty() && !derived_main) {
      return rule_error("expected no refs or only the official derived main ref in Iceberg v1 metadata, got " +
                        std::to_string(md.refs.size()) + " refs");
    }
  } else {
    if (md.last_sequence_number < 0) {
      return rule_error("expected a non-negative last-sequence-number in Iceberg v" + version + " metadata, got " +
                        std::to_string(md.last_sequence_number));
    }
    if (md.format_version == FormatVersion::V3) {
      if (!md.next_row_id) return rule_error("expected a non-negative next-row-id in Iceberg v3 metadata, got none");
      if (*md.next_row_id < 0) {
        return rule_error("expected a non-negative next-row-id in Iceberg v3 metadata, got " +
                          std::to_string(*md.next_row_id));
      }
      // Version 3 ends here because it may hold encryption keys. The check at the bottom is
      // reached by versions 1 and 2 only.
      return ok_status();
    }
    if (md.next_row_id) {
      return rule_error("expected no next-row-id in Iceberg v2 metadata, got " + std::to_string(*md.next_row_id));
    }
  }
  if (!md.encryption_keys.empty()) {
    return rule_error("expected no encryption-keys in Iceberg v" + version + " metadata, got " +
                      std::to_string(md.encryption_keys.size()));
  }
  return ok_status();
}

bool has_snapshot(const TableMetadata& md, std::int64_t snapshot_id) {
  for (const Snapshot& snapshot : md.snapshots) {
    if (snapshot.snapshot_id == snapshot_id) return true;
  }
  return false;
}

}  // namespace

// The rules run first because their messages name the record's own values and because writing
// needs a findable schema and spec. The written document then goes to the official check, so a
// full validation costs one complete serialization.
Status TableMetadata::validate() const {
  TM_TRY(validate_rules());
  TM_ASSIGN_OR_RETURN(const Scalar document, TableMetadata::to_json(*this));
  return official::check_official(document);
}

Status TableMetadata::check_version_rules() const { return version_rules(*this); }

// Checks how the parts of the record refer to each other and stops at the first problem. It
// changes nothing. The models are only passed through to the schema check and may be null.
Status TableMetadata::validate_rules(const std::map<std::int32_t, official::Schema>* models) const {
  TM_TRY(version_rules(*this));
  std::unordered_set<std::int32_t> schema_ids;
  for (const Field& schema : schemas) schema_ids.insert(metadata::schema_id(schema));
  for (const Snapshot& snapshot : snapshots) {
    TM_TRY(snapshot.validate_version(format_version));
    // Snapshots without a sequence number, as in v1, pass. Otherwise the table's counter must have
    // reached the number: with a last number of 4, a snapshot numbered 5 is refused.
    if (snapshot.sequence_number && *snapshot.sequence_number > last_sequence_number) {
      return rule_error("expected snapshot " + std::to_string(snapshot.snapshot_id) + " sequence-number at most " +
                        std::to_string(last_sequence_number) + ", got " + std::to_string(*snapshot.sequence_number));
    }
    // A snapshot may leave its schema open, but an id it does name must still be among the
    // retained schemas.
    if (snapshot.schema_id && !schema_ids.contains(*snapshot.schema_id)) {
      return rule_error("expected schema id " + std::to_string(*snapshot.schema_id) + " for snapshot " +
                        std::to_string(snapshot.snapshot_id) + ", got " + std::to_string(schemas.size()) +
                        " retained schemas");
    }
  }
  // Uniqueness comes before the lookups by id further down, since those take the first match and
  // would hide a second entry.
  TM_TRY(unique_by(schemas, "schema id", [](const Field& schema) { return metadata::schema_id(schema); }, false));
  TM_TRY(unique_by(partition_specs, "partition spec id", [](const PartitionSpec& spec) { return spec.spec_id(); }, false));
  TM_TRY(metadata::unique_sort_order_ids(sort_orders));
  TM_TRY(metadata::unique_snapshot_ids(snapshots));
  TM_TRY(metadata::unique_ref_names(refs));
  TM_TRY(metadata::unique_property_names(properties));
  TM_TRY(metadata::check_schemas(schemas, last_column_id, version_number(format_version), models));
  TM_TRY(metadata::check_partition_specs(partition_specs, schemas));
  TM_TRY(metadata::check_sort_orders(sort_orders, schemas));

  TM_ASSIGN_OR_RETURN(const Field* current, current_schema());
  std::vector<std::int32_t> ids;
  TM_TRY(metadata::collect_field_ids(*current, ids));
  // Zero is refused as a field id in the current schema. The search runs before the sort because
  // it does not need an order.
  if (std::find(ids.begin(), ids.end(), 0) != ids.end()) {
    return rule_error("expected non-zero field ids in schema " + std::to_string(current_schema_id) + ", got 0");
  }
  // Sorting brings equal ids together, so comparing neighbours is enough: 3, 1, 3 becomes 1, 3, 3
  // and the error names 3.
  std::sort(ids.begin(), ids.end());
  if (const auto twice = std::adjacent_find(ids.begin(), ids.end()); twice != ids.end()) {
    return rule_error("expected unique field ids in schema " + std::to_string(current_schema_id) + ", got " +
                      std::to_string(*twice) + " more than once");
  }

  if (auto spec = default_partition_spec(); !spec.ok()) return spec.error();
  for (const PartitionSpec& spec : partition_specs) {
    // A spec without fields would report 999 and so demand a last id of at least 999 from a table
    // that has no partition field.
    if (spec.fields().empty()) continue;
    const std::int32_t last = metadata::spec_last_partition_id(spec);
    if (last > last_partition_id) {
      return rule_error("expected a last-partition-id of at least " + std::to_string(last) + " for partition spec " +
                        std::to_string(spec.spec_id()) + ", got " + std::to_string(last_partition_id));
    }
  }
  if (auto order = default_sort_order(); !order.ok()) return order.error();
  // No current snapshot is fine, for instance in a new table, but an id that is set must belong to
  // a retained snapshot.
  if (current_snapshot_id && !has_snapshot(*this, *current_snapshot_id)) {
    return rule_error("expected a snapshot with id " + std::to_string(*current_snapshot_id) + ", got " +
                      std::to_string(snapshots.size()) + " snapshots");
  }
  // Each ref must be valid by itself and point at a snapshot that is still retained. The name is
  // shortened for the message, as it can be of any length.
  for (const auto& [name, reference] : refs) {
    if (Status checked = reference.validate(); !checked.ok()) {
      return rule_error("expected a valid snapshot ref " + ref_name_preview(name) + ", got " + checked.error().display());
    }
    if (!has_snapshot(*this, reference.snapshot_id)) {
      return rule_error("expected a retained snapshot for ref " + ref_name_preview(name) + ", got unknown snapshot id " +
                        std::to_string(reference.snapshot_id));
    }
  }
  return ok_status();
}

}  // namespace tessmar::iceberg

// ---- stored documents ----

namespace tessmar::iceberg {
namespace {

Error stored_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// Looks at the raw document, where a member's presence can still be seen. A v1 document with
// "last-sequence-number" set to 0 is refused here, although the record built from it would pass
// version_rules.
Status refused_members(const Scalar& document, int version) {
  static constexpr std::string_view kVersion1[] = {"last-sequence-number", "next-row-id", "encryption-keys"};
  static constexpr std::string_view kVersion2[] = {"next-row-id", "encryption-keys"};
  // For version 3 the span stays empty, so the loop finds nothing to refuse.
  std::span<const std::string_view> refused;
  if (version == 1) refused = kVersion1;
  if (version == 2) refused = kVersion2;
  for (std::string_view member : refused) {
    if (document.lookup(member) != nullptr) {
      return stored_error("expected no " + std::string(member) + " in Iceberg v" + std::to_string(version) + " metadata");
    }
  }
  return ok_status();
}

// Applies the v1 ref rule of version_rules to the raw document, before the model conversion. The
// refs are read for the comparison only and then discarded. No refs, or an empty object, is
// accepted.
Status version1_refs(const Scalar& document) {
  const Scalar* refs = document.lookup("refs");
  if (refs == nullptr) return ok_status();
  if (!Scalar::is_mapping_kind(refs->kind())) return stored_error("expected refs to be an object in Iceberg v1 metadata");
  RefPairs read;
  if (const ScalarFields* fields = refs->fields()) {
    for (const auto& [name, value] : *fields) {
      TM_ASSIGN_OR_RETURN(SnapshotRef reference, SnapshotRef::from_json(value));
      read.emplace_back(std::string(name.view()), std::move(reference));
    }
  } else {
    for (const auto& [key, value] : *refs->entries()) {
      if (!Scalar::is_text_kind(key.kind())) return stored_error("expected string snapshot ref names in Iceberg v1 metadata");
      TM_ASSIGN_OR_RETURN(SnapshotRef reference, SnapshotRef::from_json(value));
      read.emplace_back(std::string(*key.as_text()), std::move(reference));
    }
  }
  if (read.empty()) return ok_status();
  const std::optional<std::int64_t> current = snapshot::int64_of(document.lookup("current-snapshot-id"));
  // The current id must be present and not negative. A main ref next to a current-snapshot-id of
  // -1 is therefore refused, even if it is the only one.
  const bool only_main = read.size() == 1 && read[0].first == "main" && current && *current >= 0 &&
                         read[0].second == SnapshotRef{*current, "branch", std::nullopt, std::nullopt, std::nullopt};
  if (only_main) return ok_status();
  return stored_error("expected only main to match current-snapshot-id in Iceberg v1 refs, got " +
                      std::to_string(read.size()) + " refs");
}

// Duplicates must be caught on the raw document: the model keeps its schemas in a map by id, where
// a second one could no longer be told apart.
Status unique_member_ids(const Scalar& document) {
  static constexpr std::pair<std::string_view, std::string_view> kLists[] = {
      {"schemas", "schema-id"},       {"partition-specs", "spec-id"},       {"sort-orders", "order-id"},
      {"snapshots", "snapshot-id"},   {"statistics", "snapshot-id"},        {"partition-statistics", "snapshot-id"},
  };
  for (const auto& [list, member] : kLists) {
    const Scalar* array = document.lookup(list);
    if (array == nullptr || !Scalar::is_sequence_kind(array->kind())) continue;
    // A new set for each list, since ids need to be unique only within their own list; "snapshots"
    // and "statistics" share snapshot ids by design.
    std::unordered_set<std::int64_t> seen;
    ScalarIter items(*array);
    while (const Scalar* item = items.next()) {
      const std::optional<std::int64_t> id = snapshot::int64_of(item->lookup(member));
      // An item without a readable id is passed over here, because this check is about repetition
      // only.
      if (!id || seen.insert(*id).second) continue;
      return stored_error("expected unique " + std::string(member) + " values in " + std::string(list) + ", got " +
                          std::to_string(*id) + " more than once");
    }
  }
  return ok_status();
}

}  // namespace

// Entry point for stored documents. The checks on raw members come first, as they need details
// that the conversion to the model may lose. After that the model's view of the document is turned
// into the record, so the result has passed both the official reading and the rules here.
Result<TableMetadata> TableMetadata::from_json(const Scalar& document) {
  TM_ASSIGN_OR_RETURN(const FormatVersion version, read_format_version(document));
  TM_TRY(refused_members(document, version_number(version)));
  if (version == FormatVersion::V1) TM_TRY(version1_refs(document));
  TM_TRY(unique_member_ids(document));
  TM_TRY(metadata::check_encryption_key_ids(document));
  if (const Scalar* snapshots = document.lookup("snapshots");
      snapshots != nullptr && Scalar::is_sequence_kind(snapshots->kind())) {
    ScalarIter items(*snapshots);
    while (const Scalar* item = items.next()) TM_TRY(Snapshot::check_json(*item, version));
  }
  // Besides the model, the conversion returns manifests listed directly in snapshots and saved
  // schema types. Both are handed on separately, so that from_model can put them back.
  TM_ASSIGN_OR_RETURN(official::OfficialMetadata carried, official::to_official(document));
  return metadata::from_model(std::move(carried.metadata), carried.direct_manifests, carried.saved_types);
}

// ---- the model's metadata as a record ----

namespace {

Error model_record_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// A model integer as the record holds it: the model writes it out unsigned,
// and an unsigned value past the signed range reads back as no integer.
Result<std::int64_t> model_record_i64(std::uint64_t value, std::string_view key) {
  // The largest value that passes is 2^63 - 1; 2^63 itself gives an error instead of a negative
  // row id.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) {
    return model_record_error("expected a 64-bit integer " + quoted_form(key) + " on snapshot");
  }
  return static_cast<std::int64_t>(value);
}

// One model snapshot as its written object reads back, the direct
// manifests of a version-1 snapshot in place of its manifest list.
Result<Snapshot> model_snapshot_record(official::Snapshot&& model, std::int32_t version,
                                       const official::DirectManifests& direct_manifests) {
  Snapshot out;
  out.snapshot_id = model.snapshot_id;
  out.timestamp_ms = model.timestamp_ms;
  out.parent_snapshot_id = model.parent_snapshot_id;
  // Version 1 has no sequence numbers, so the model's number is not carried over and the optional
  // stays empty.
  if (version >= 2) out.sequence_number = model.sequence_number;
  if (const auto direct = direct_manifests.find(model.snapshot_id); direct != direct_manifests.end()) {
    out.manifests = direct->second;
  } else {
    out.manifest_list = std::move(model.manifest_list);
  }
  // The written summary is a record, its names in byte order.
  constexpr std::string_view kOperation = "operation";
  out.summary.reserve(model.summary.properties.size() + 1);
  bool operation_placed = false;
  for (auto& [key, value] : model.summary.properties) {
    // The properties come sorted, so the operation goes in just before the first greater name:
    // "added-records", then "operation", then "total-records". If no name is greater, it is added
    // after the loop.
    if (!operation_placed && std::string_view(key) > kOperation) {
      out.summary.emplace_back(kOperation, official::operation_text(model.summary.operation));
      operation_placed = true;
    }
    out.summary.emplace_back(key, std::move(value));
  }
  if (!operation_placed) out.summary.emplace_back(kOperation, official::operation_text(model.summary.operation));
  out.schema_id = model.schema_id;
  if (version >= 3) {
    // Both numbers of the range are set together or not at all, and only from version 3 on.
    if (model.row_range) {
      TM_ASSIGN_OR_RETURN(out.first_row_id, model_record_i64(model.row_range->first_row_id, "first-row-id"));
      TM_ASSIGN_OR_RETURN(out.added_rows, model_record_i64(model.row_range->added_rows, "added-rows"));
    }
    out.encryption_key_id = std::move(model.key_id);
  }
  // Tested on the record and not on the model, so a v1 snapshot, whose number was left out above,
  // cannot fail here.
  if (out.sequence_number && *out.sequence_number < 0) {
    return model_record_error("expected a non-negative sequence-number on snapshot " +
                              std::to_string(out.snapshot_id) + ", got " + std::to_string(*out.sequence_number));
  }
  return out;
}

}  // namespace

namespace metadata {

Result<TableMetadata> from_model(official::TableMetadata model, const official::DirectManifests& direct_manifests,
                                 const official::SavedSchemaTypes& saved_types) {
  // The bulk of a large document, kept out of the written form.
  std::vector<official::Snapshot> snapshots = std::move(model.snapshots);
  std::vector<official::SnapshotLogEntry> snapshot_log = std::move(model.snapshot_log);
  std::vector<official::MetadataLogEntry> metadata_log = std::move(model.metadata_log);
  // A moved-from vector has unspecified content. Clearing makes sure that from_official writes
  // these three lists as empty.
  model.snapshots.clear();
  model.snapshot_log.clear();
  model.metadata_log.clear();
  TM_ASSIGN_OR_RETURN(const Scalar rest, official::from_official(model, direct_manifests, saved_types));
  // The schemas stay in the model during the whole function because this call and the final
  // validation are given a pointer to them.
  TM_ASSIGN_OR_RETURN(TableMetadata md, TableMetadata::read_document(rest, &model.schemas));

  md.snapshots.reserve(snapshots.size());
  for (official::Snapshot& snapshot : snapshots) {
    TM_ASSIGN_OR_RETURN(Snapshot read, model_snapshot_record(std::move(snapshot), model.format_version, direct_manifests));
    md.snapshots.push_back(std::move(read));
  }
  md.snapshot_log.reserve(snapshot_log.size());
  for (const official::SnapshotLogEntry& entry : snapshot_log) {
    // The same removal of repeated neighbours as in read_document, which saw no log entries this
    // time.
    if (!md.snapshot_log.empty() && md.snapshot_log.back().snapshot_id == entry.snapshot_id) continue;
    md.snapshot_log.push_back(SnapshotLogEntry{entry.timestamp_ms, entry.snapshot_id});
  }
  // read_document sorted before these snapshots were added, so the order has to be made here,
  // again after the log is complete.
  order_snapshots(md.snapshots, md.snapshot_log);
  md.metadata_log.reserve(metadata_log.size());
  for (official::MetadataLogEntry& entry : metadata_log) {
    md.metadata_log.push_back(MetadataLogEntry{entry.timestamp_ms, std::move(entry.metadata_file)});
  }
  // Only now is the record complete. Checked earlier, a current snapshot id would have found no
  // snapshot to match.
  TM_TRY(md.validate_rules(&model.schemas));
  return md;
}

}  // namespace metadata

}  // namespace tessmar::iceberg

// ---- changes through the model ----

namespace tessmar::iceberg {
namespace {

Error change_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

}  // namespace

// The change is run by the model's builder on a rebuilt copy. If the rebuild fails, the error
// returns before the assignment and this record stays as it was.
Status TableMetadata::set_default_sort_order(std::int64_t order_id, const metadata::Clock& clock) {
  metadata::RebuildSteps steps;
  steps.changes.emplace_back(
      [order_id](official::TableMetadataBuilder& builder) { return builder.set_default_sort_order(order_id); });
  TM_ASSIGN_OR_RETURN(TableMetadata next, metadata::rebuild(*this, std::move(steps), clock));
  *this = std::move(next);
  return ok_status();
}

// Adds the snapshot through the model and makes it the head of the main branch. The summary must
// contain an operation the model knows. As above, this record is assigned only after everything
// has succeeded.
Status TableMetadata::add_snapshot(Snapshot snapshot, const metadata::Clock& clock) {
  official::DirectManifests direct;
  // Copied before the snapshot is taken apart. The model has no place for directly listed
  // manifests, so they travel beside it, keyed by snapshot id.
  if (snapshot.manifests) direct[snapshot.snapshot_id] = *snapshot.manifests;
  // Has to stay ahead of the conversion, which reads the sequence number of v2 and v3 snapshots
  // directly from its optional.
  TM_TRY(snapshot.validate_version(format_version));
  official::Snapshot model;
  model.snapshot_id = snapshot.snapshot_id;
  model.parent_snapshot_id = snapshot.parent_snapshot_id;
  model.sequence_number = format_version == FormatVersion::V1 ? 0 : *snapshot.sequence_number;
  model.timestamp_ms = snapshot.timestamp_ms;
  model.manifest_list = snapshot.manifests ? official::direct_manifests_placeholder(snapshot.snapshot_id)
                                           : std::move(snapshot.manifest_list);
  std::map<std::string, std::string> summary;
  // The map sorts the names, and a name given twice keeps its last value.
  for (auto& [key, value] : snapshot.summary) summary[std::move(key)] = std::move(value);
  const auto operation = summary.find("operation");
  if (operation == summary.end()) return change_error("expected an Iceberg snapshot summary operation");
  const std::optional<official::Operation> parsed = official::operation_of(operation->second);
  if (!parsed) return change_error("expected an Iceberg snapshot operation, got " + quoted_form_cut(operation->second, 64));
  // The model holds the operation as a typed value of its own, so it is taken out of the
  // properties; model_snapshot_record puts it back when the record is read again.
  summary.erase(operation);
  model.summary = official::Summary{*parsed, std::move(summary)};
  model.schema_id = snapshot.schema_id;
  model.key_id = std::move(snapshot.encryption_key_id);
  // A row range needs both ends. With just one of the two numbers given, the model snapshot gets
  // no range.
  if (snapshot.first_row_id && snapshot.added_rows) {
    model.row_range = official::RowRange{static_cast<std::uint64_t>(*snapshot.first_row_id),
                                         static_cast<std::uint64_t>(*snapshot.added_rows)};
  }
  metadata::RebuildSteps steps;
  steps.direct_manifests = std::move(direct);
  // The lambda refers to the local model and moves from it, so it may run once only and must do so
  // before this function returns. The rebuild below does both.
  steps.changes.emplace_back([&model](official::TableMetadataBuilder& builder) {
    return builder.set_branch_snapshot(std::move(model), official::kMainBranch);
  });
  TM_ASSIGN_OR_RETURN(TableMetadata next, metadata::rebuild(*this, std::move(steps), clock));
  *this = std::move(next);
  return ok_status();
}

}  // namespace tessmar::iceberg
