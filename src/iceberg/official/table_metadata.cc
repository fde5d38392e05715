/*
 * Reads Iceberg table metadata of format versions 1 to 3 from JSON into one model, checks it, and
 * writes it back. Small typed readers fetch single members and word their errors; the readers of
 * specs, orders, snapshots, references and logs are built on them. `from_value` takes the version
 * first, since it decides which members are required, fills in what version 1 may leave out, and
 * ends with `check`, which tests how the members refer to each other. `to_value` goes the other
 * way in a fixed member order, and `to_json` encodes its result. The first error ends a read and
 * is returned as a ModelResult.
 */
#include "iceberg/official/table_metadata.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include "ascii/ascii_case.h"
#include "codec/decode_limits.h"
#include "iceberg/partition.h"
#include "json/document.h"
#include "json/encode.h"

namespace tessmar::iceberg::official {
namespace {

// Taken as the table's UUID when a version 1 document gives none. It has the shape `is_uuid_text`
// asks for, and `to_value` writes it out like a given one, so it does not tell such tables apart.
constexpr const char* kNilUuid = "00000000-0000-0000-0000-000000000000";

using Members = std::vector<std::pair<SmallString, Scalar>>;

// A decoded object may be a mapping or a Struct. Code that walks the members has to handle both:
// `fields()` for a Struct, `entries()` with scalar keys for a mapping.
bool is_document_object(const Scalar& value) { return Scalar::is_mapping_kind(value.kind()) || value.kind() == ScalarKind::Struct; }

// A member present with a value; null counts as absent.
const Scalar* present_member(const Scalar& object, std::string_view key) {
  const Scalar* v = object.lookup(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Builds the tail of an error message: key "name" and place "a partition field" give "name", in
// quotes, followed by in a partition field.
std::string where_text(std::string_view key, std::string_view where) {
  return "\"" + std::string(key) + "\" in " + std::string(where);
}

// Has three outcomes: an empty optional when the member is absent or null, the number when it is
// an integer that fits, and an error for anything else. The other integer readers rest on this
// one.
ModelResult<std::optional<std::int64_t>> optional_i64(const Scalar& object, std::string_view key,
                                                      std::string_view where) {
  const Scalar* v = present_member(object, key);
  if (v == nullptr) return std::optional<std::int64_t>();
  // The kind is tested before the conversion, so a text "5" or a float 5.0 is refused instead of
  // being turned into a number.
  const std::optional<std::int64_t> n = Scalar::is_integer_kind(v->kind()) ? v->as_i64() : std::nullopt;
  if (!n) return data_invalid("expected a 64-bit integer " + where_text(key, where));
  return n;
}

// Turns absence into an error, with the same words as for a wrong kind, so the message does not
// tell the two apart.
ModelResult<std::int64_t> required_i64(const Scalar& object, std::string_view key, std::string_view where) {
  TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> n, optional_i64(object, key, where));
  if (!n) return data_invalid("expected a 64-bit integer " + where_text(key, where));
  return *n;
}

// Reads 64 bits first and then narrows. 2147483648 passes the first step and fails here with the
// 32-bit message, while a text fails in `optional_i64` and is reported as a missing 64-bit
// integer.
ModelResult<std::optional<std::int32_t>> optional_int32(const Scalar& object, std::string_view key,
                                                      std::string_view where) {
  TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> n, optional_i64(object, key, where));
  if (!n) return std::optional<std::int32_t>();
  // The range test must come before the cast, which would otherwise change a larger number
  // silently.
  if (*n < INT32_MIN || *n > INT32_MAX) return data_invalid("expected a 32-bit integer " + where_text(key, where));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*n));
}

ModelResult<std::int32_t> required_int32(const Scalar& object, std::string_view key, std::string_view where) {
  TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> n, optional_int32(object, key, where));
  if (!n) return data_invalid("expected a 32-bit integer " + where_text(key, where));
  return *n;
}

// Copies the text out, so the result does not depend on the document staying alive. Numbers are
// not taken as text here, unlike in `text_map`.
ModelResult<std::optional<std::string>> optional_text(const Scalar& object, std::string_view key,
                                                      std::string_view where) {
  const Scalar* v = present_member(object, key);
  if (v == nullptr) return std::optional<std::string>();
  if (!Scalar::is_text_kind(v->kind())) return data_invalid("expected a text " + where_text(key, where));
  return std::optional<std::string>(std::string(*v->as_text()));
}

// An empty text counts as present and passes; just an absent or null member is refused.
ModelResult<std::string> required_text(const Scalar& object, std::string_view key, std::string_view where) {
  TM_ASSIGN_OR_RETURN(std::optional<std::string> t, optional_text(object, key, where));
  if (!t) return data_invalid("expected a text " + where_text(key, where));
  return std::move(*t);
}

// The elements of an array member; none when absent or null.
ModelResult<const ScalarList*> optional_array(const Scalar& object, std::string_view key, std::string_view where) {
  const Scalar* v = present_member(object, key);
  // A null pointer is a success here, so callers test it before use. An empty array gives a
  // pointer to an empty list instead, and some callers of `from_value` treat the two alike while
  // `read_spec` does not.
  if (v == nullptr) return static_cast<const ScalarList*>(nullptr);
  const ScalarList* items = Scalar::is_sequence_kind(v->kind()) ? v->items() : nullptr;
  if (items == nullptr) return data_invalid("expected an array " + where_text(key, where));
  return items;
}

// Serves as a guard: callers run it for its error and go on with the value they already hold.
ModelResult<const Scalar*> require_object(const Scalar& value, std::string_view what) {
  if (!is_document_object(value)) return data_invalid("expected " + std::string(what) + " to be an object");
  return &value;
}

// A map of text values; numbers and booleans read as their text.
ModelResult<std::map<std::string, std::string>> text_map(const Scalar& value, std::string_view what) {
  std::map<std::string, std::string> out;
  if (!is_document_object(value)) return data_invalid("expected " + std::string(what) + " to be an object");
  const auto add = [&](std::string_view key, const Scalar& v) -> ModelResult<bool> {
    // Holds the formed text of a number or boolean while `text` points into it. Declared outside
    // the branch, it lives until the entry is stored.
    std::optional<SmallString> formed;
    std::optional<std::string_view> text;
    if (Scalar::is_text_kind(v.kind())) {
      text = *v.as_text();
    } else if (Scalar::is_integer_kind(v.kind()) || v.kind() == ScalarKind::Boolean) {
      formed = Scalar::text_form(true, v);
      if (formed) text = formed->view();
    }
    // Reached by null, floats and nested values, and by a number without a text form. The message
    // names the key, since a map may hold many.
    if (!text) return data_invalid("expected a text value for " + quoted_form(key) + " in " + std::string(what));
    // A record's names come in byte order, the map's own: each goes in at the end.
    out.insert_or_assign(out.end(), std::string(key), std::string(*text));
    return true;
  };
  // A Struct has plain names, while the keys of a mapping are scalars of any kind and need their
  // own test. When a mapping repeats a key, the later value replaces the earlier one.
  if (value.kind() == ScalarKind::Struct) {
    for (const auto& [name, member] : *value.fields()) TM_TRY(add(name.view(), member));
  } else {
    for (const auto& [key, member] : *value.entries()) {
      if (!Scalar::is_text_kind(key.kind())) return data_invalid("expected text keys in " + std::string(what));
      TM_TRY(add(*key.as_text(), member));
    }
  }
  return out;
}

// The (name, value) members of an object in their order.
ModelResult<std::vector<std::pair<std::string, const Scalar*>>> object_members(const Scalar& value,
                                                                              std::string_view what) {
  // Collects into a vector and not a map, so repeated names survive and the caller can refuse
  // them. The pointers lead into `value`, which must outlive the result.
  std::vector<std::pair<std::string, const Scalar*>> out;
  if (!is_document_object(value)) return data_invalid("expected " + std::string(what) + " to be an object");
  if (value.kind() == ScalarKind::Struct) {
    for (const auto& [name, member] : *value.fields()) out.emplace_back(std::string(name.view()), &member);
  } else {
    for (const auto& [key, member] : *value.entries()) {
      if (!Scalar::is_text_kind(key.kind())) return data_invalid("expected text keys in " + std::string(what));
      out.emplace_back(std::string(*key.as_text()), &member);
    }
  }
  return out;
}

// Tests the shape alone: 36 characters, hyphens at positions 8, 13, 18 and 23, hex digits of
// either case elsewhere. The cast to unsigned char matters because `isxdigit` is undefined for
// negative values, which a plain char can have.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Parsing is left to `PartitionTransform`, and its result is converted to this model's Transform.
// The parser's own error is replaced by one that says where the text stood and quotes it.
ModelResult<Transform> read_transform(const Scalar& object, std::string_view where) {
  TM_ASSIGN_OR_RETURN(std::string text, required_text(object, "transform", where));
  auto parsed = PartitionTransform::parse(text);
  if (!parsed.ok()) return data_invalid("expected a transform in " + std::string(where) + ", got " + quoted_form(text));
  return parsed->official();
}

// With `assign_ids` a field without "field-id" gets the next free number from 1000 on. Fields with
// no id, 1005 and no id become 1000, 1005 and 1006. Without the flag a missing id is an error.
ModelResult<std::vector<UnboundPartitionField>> read_spec_fields(const ScalarList& items, bool assign_ids) {
  std::vector<UnboundPartitionField> fields;
  std::int32_t next_id = 1000;
  for (const Scalar& item : items) {
    TM_TRY(require_object(item, "a partition field"));
    UnboundPartitionField field;
    TM_ASSIGN_OR_RETURN(field.source_id, required_int32(item, "source-id", "a partition field"));
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, optional_int32(item, "field-id", "a partition field"));
    if (!id && !assign_ids) return data_invalid("expected a 32-bit integer \"field-id\" in a partition field");
    field.field_id = id ? *id : next_id;
    // Keeps `next_id` above the ids passed so far; a low given id such as 5 does not pull it down.
    // The bound skips INT32_MAX, where adding 1 would overflow.
    if (*field.field_id < INT32_MAX) next_id = std::max(next_id, *field.field_id + 1);
    TM_ASSIGN_OR_RETURN(field.name, required_text(item, "name", "a partition field"));
    TM_ASSIGN_OR_RETURN(field.transform, read_transform(item, "a partition field"));
    fields.push_back(std::move(field));
  }
  return fields;
}

// The "fields" array must be there but may be empty, which is an unpartitioned spec. `from_value`
// sets `assign_ids` for version 1 documents.
ModelResult<StoredPartitionSpec> read_spec(const Scalar& value, bool assign_ids) {
  TM_TRY(require_object(value, "a partition spec"));
  StoredPartitionSpec spec;
  TM_ASSIGN_OR_RETURN(spec.spec_id, required_int32(value, "spec-id", "a partition spec"));
  TM_ASSIGN_OR_RETURN(const ScalarList* items, optional_array(value, "fields", "a partition spec"));
  if (items == nullptr) return data_invalid("expected an array \"fields\" in a partition spec");
  TM_ASSIGN_OR_RETURN(spec.fields, read_spec_fields(*items, assign_ids));
  return spec;
}

// Reads one order by itself. That order 0 alone has no fields is a rule between id and fields
// which `check` applies to a table's orders.
ModelResult<SortOrder> read_sort_order(const Scalar& value) {
  TM_TRY(require_object(value, "a sort order"));
  SortOrder order;
  TM_ASSIGN_OR_RETURN(order.order_id, required_i64(value, "order-id", "a sort order"));
  TM_ASSIGN_OR_RETURN(const ScalarList* items, optional_array(value, "fields", "a sort order"));
  if (items == nullptr) return data_invalid("expected an array \"fields\" in a sort order");
  for (const Scalar& item : *items) {
    TM_TRY(require_object(item, "a sort field"));
    SortField field;
    TM_ASSIGN_OR_RETURN(field.source_id, required_int32(item, "source-id", "a sort field"));
    TM_ASSIGN_OR_RETURN(field.transform, read_transform(item, "a sort field"));
    TM_ASSIGN_OR_RETURN(std::string direction, required_text(item, "direction", "a sort field"));
    TM_ASSIGN_OR_RETURN(std::string nulls, required_text(item, "null-order", "a sort field"));
    // Both texts are compared exactly and before they become booleans below. Without these tests
    // any unknown direction would read as ascending and any unknown null order as nulls-last.
    if (direction != "asc" && direction != "desc") {
      return data_invalid("expected a sort direction of asc or desc, got " + quoted_form(direction));
    }
    if (nulls != "nulls-first" && nulls != "nulls-last") {
      return data_invalid("expected a null order of nulls-first or nulls-last, got " + quoted_form(nulls));
    }
    field.descending = direction == "desc";
    field.nulls_first = nulls == "nulls-first";
    order.fields.push_back(field);
  }
  return order;
}

// `named`: the messages name the snapshot; a first read without the names
// spares building them for every snapshot that reads.
ModelResult<Snapshot> read_snapshot_named(const Scalar& value, std::int32_t version, bool named) {
  TM_TRY(require_object(value, "a snapshot"));
  Snapshot s;
  // The id is read before the rest because the later messages name the snapshot by it; an error up
  // to here can say just "a snapshot".
  TM_ASSIGN_OR_RETURN(s.snapshot_id, required_i64(value, "snapshot-id", "a snapshot"));
  // Stays empty on the unnamed pass, whose error text `read_snapshot` throws away.
  const std::string where = named ? "snapshot " + std::to_string(s.snapshot_id) : std::string();
  TM_ASSIGN_OR_RETURN(s.parent_snapshot_id, optional_i64(value, "parent-snapshot-id", where));
  // Version 1 snapshots have no sequence number. One that is present is not read, and the field
  // keeps its initial value.
  if (version >= 2) {
    TM_ASSIGN_OR_RETURN(s.sequence_number, required_i64(value, "sequence-number", where));
  }
  TM_ASSIGN_OR_RETURN(s.timestamp_ms, required_i64(value, "timestamp-ms", where));
  TM_ASSIGN_OR_RETURN(std::optional<std::string> list, optional_text(value, "manifest-list", where));
  if (!list) {
    // Separates a valid older layout, which lists manifests inline, from a document that is simply
    // incomplete: the first is reported as unsupported, the second as invalid data.
    if (present_member(value, "manifests") != nullptr) {
      return ModelError(ModelErrorKind::FeatureUnsupported,
                        "snapshots listing their manifests without a manifest list are not supported, got " + where);
    }
    return data_invalid("expected a text " + where_text("manifest-list", where));
  }
  s.manifest_list = std::move(*list);
  // A version 1 snapshot may lack a summary, and `s.summary` then keeps its initial state. A
  // summary that is given needs an "operation" in every version.
  if (const Scalar* summary = present_member(value, "summary")) {
    TM_ASSIGN_OR_RETURN(s.summary.properties, text_map(*summary, named ? "the summary of " + where : std::string()));
    const auto op = s.summary.properties.find("operation");
    if (op == s.summary.properties.end()) return data_invalid("expected an \"operation\" in the summary of " + where);
    const std::optional<Operation> parsed = operation_of(op->second);
    if (!parsed) return data_invalid("expected a snapshot operation in " + where + ", got " + quoted_form(op->second));
    s.summary.operation = *parsed;
    // The operation now has its own field, so it leaves the properties; otherwise `text_map_value`
    // would write the key twice. The erase comes last because `op` is used for parsing and for the
    // message before it.
    s.summary.properties.erase(op);
  } else if (version >= 2) {
    return data_invalid("expected an object " + where_text("summary", where));
  }
  TM_ASSIGN_OR_RETURN(s.schema_id, optional_int32(value, "schema-id", where));
  // Below version 3 these members are passed over without an error, and they are not written back.
  if (version >= 3) {
    TM_ASSIGN_OR_RETURN(s.key_id, optional_text(value, "key-id", where));
    TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> first, optional_i64(value, "first-row-id", where));
    TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> added, optional_i64(value, "added-rows", where));
    // The two members describe one row range, so either both are given or neither. One alone is
    // refused.
    if (first.has_value() != added.has_value()) {
      return data_invalid("expected \"first-row-id\" and \"added-rows\" together in " + where);
    }
    if (first) {
      // The signs are tested before the casts to unsigned, where -1 would become
      // 18446744073709551615.
      if (*first < 0 || *added < 0) return data_invalid("expected a non-negative row range in " + where);
      s.row_range = RowRange{static_cast<std::uint64_t>(*first), static_cast<std::uint64_t>(*added)};
    }
  }
  return s;
}

// A snapshot that reads well takes one pass. After a failure the same value is read again with
// names; it fails at the same place, and that second error is the one returned.
ModelResult<Snapshot> read_snapshot(const Scalar& value, std::int32_t version) {
  ModelResult<Snapshot> read = read_snapshot_named(value, version, false);
  if (read.ok()) return read;
  return read_snapshot_named(value, version, true);
}

// The name comes from the key in "refs", not from the reference's own object, so it is passed in
// for the messages.
ModelResult<SnapshotReference> read_ref(const std::string& name, const Scalar& value) {
  const std::string where = "reference " + quoted_form(name);
  TM_TRY(require_object(value, where));
  SnapshotReference ref;
  TM_ASSIGN_OR_RETURN(ref.snapshot_id, required_i64(value, "snapshot-id", where));
  TM_ASSIGN_OR_RETURN(std::string type, required_text(value, "type", where));
  // Tested before the boolean is set, as any text other than "branch" would otherwise turn into a
  // tag.
  if (type != "branch" && type != "tag") return data_invalid("expected a branch or a tag, got " + quoted_form(type));
  ref.branch = type == "branch";
  TM_ASSIGN_OR_RETURN(ref.min_snapshots_to_keep, optional_int32(value, "min-snapshots-to-keep", where));
  TM_ASSIGN_OR_RETURN(ref.max_snapshot_age_ms, optional_i64(value, "max-snapshot-age-ms", where));
  TM_ASSIGN_OR_RETURN(ref.max_ref_age_ms, optional_i64(value, "max-ref-age-ms", where));
  // Snapshot retention applies to the history of a branch. A tag may set "max-ref-age-ms" but
  // neither of the other two limits.
  if (!ref.branch && (ref.min_snapshots_to_keep || ref.max_snapshot_age_ms)) {
    return data_invalid("expected no snapshot retention on tag " + quoted_form(name));
  }
  return ref;
}

// Used for writing, where a refusal comes from the model and not from a document, so the error is
// of kind Unexpected and not DataInvalid.
ModelResult<Scalar> document_object(Members members) {
  auto object = Scalar::struct_from_pairs(std::move(members));
  if (!object.ok()) return ModelError(ModelErrorKind::Unexpected, object.error().display());
  return std::move(*object);
}

// An integer of the document as the JSON decoder reads it back: unsigned
// when not negative.
Scalar number(std::int64_t n) { return n < 0 ? Scalar::i64(n) : Scalar::u64(static_cast<std::uint64_t>(n)); }

// Writes the operation first and then the properties in key order. `record` asks for a Struct;
// otherwise, or when the Struct cannot be formed, the result is a mapping. Table properties pass
// no operation.
ModelResult<Scalar> text_map_value(const std::map<std::string, std::string>& map,
                                   std::optional<std::string_view> operation = std::nullopt, bool record = false) {
  // The keys of `map` are unique among themselves, so a repeat can arise just from a property
  // called "operation" beside the operation argument.
  if (record) {
    ScalarFields fields;
    fields.reserve(map.size() + 1);
    if (operation) fields.emplace_back(SmallString("operation"), Scalar::utf8(*operation));
    for (const auto& [key, value] : map) fields.emplace_back(SmallString(key), Scalar::utf8(value));
    // A repeated key keeps the mapping, whose text the decoder refuses.
    if (auto out = Scalar::struct_from_pairs(std::move(fields)); out.ok()) return std::move(*out);
  }
  ScalarPairs pairs;
  // The extra place is for the operation, which is not among the properties.
  pairs.reserve(map.size() + 1);
  if (operation) pairs.emplace_back(Scalar::utf8("operation"), Scalar::utf8(*operation));
  for (const auto& [key, value] : map) pairs.emplace_back(Scalar::utf8(key), Scalar::utf8(value));
  auto out = Scalar::map_from_pairs(std::move(pairs));
  if (!out.ok()) return ModelError(ModelErrorKind::Unexpected, out.error().display());
  return std::move(*out);
}

// Returns the bare list because it is used in two places: inside the object of each spec, and
// alone as the "partition-spec" of version 1. A field without an id is written with id 0; fields
// read from a document have one.
ModelResult<Scalar> spec_fields_value(const StoredPartitionSpec& spec) {
  ScalarList fields;
  for (const UnboundPartitionField& f : spec.fields) {
    TM_ASSIGN_OR_RETURN(Scalar field, document_object({{"source-id", number(f.source_id)},
                                                 {"field-id", number(f.field_id.value_or(0))},
                                                 {"name", Scalar::utf8(f.name)},
                                                 {"transform", Scalar::utf8(f.transform.text())}}));
    fields.push_back(std::move(field));
  }
  return Scalar::serie(std::move(fields));
}

// Maps the two booleans back to the very texts that `read_sort_order` accepts. An order without
// fields is written with an empty array, since that reader requires the member.
ModelResult<Scalar> sort_order_value(const SortOrder& order) {
  ScalarList fields;
  for (const SortField& f : order.fields) {
    TM_ASSIGN_OR_RETURN(Scalar field, document_object({{"transform", Scalar::utf8(f.transform.text())},
                                                 {"source-id", number(f.source_id)},
                                                 {"direction", Scalar::utf8(f.descending ? "desc" : "asc")},
                                                 {"null-order", Scalar::utf8(f.nulls_first ? "nulls-first" : "nulls-last")}}));
    fields.push_back(std::move(field));
  }
  return document_object({{"order-id", number(order.order_id)}, {"fields", Scalar::serie(std::move(fields))}});
}

// Mirrors the version rules of `read_snapshot_named`: the sequence number from version 2, row
// range and key id from version 3. Optional values that are not set are left out and not written
// as null.
ModelResult<Scalar> snapshot_value(const Snapshot& s, std::int32_t version, bool records) {
  Members m;
  m.reserve(11);
  m.emplace_back("snapshot-id", number(s.snapshot_id));
  if (s.parent_snapshot_id) m.emplace_back("parent-snapshot-id", number(*s.parent_snapshot_id));
  if (version >= 2) m.emplace_back("sequence-number", number(s.sequence_number));
  m.emplace_back("timestamp-ms", number(s.timestamp_ms));
  m.emplace_back("manifest-list", Scalar::utf8(s.manifest_list));
  // The summary is written in every version, so a version 1 snapshot read without one gains it on
  // writing.
  TM_ASSIGN_OR_RETURN(Scalar summary, text_map_value(s.summary.properties, operation_text(s.summary.operation), records));
  m.emplace_back("summary", std::move(summary));
  if (s.schema_id) m.emplace_back("schema-id", number(*s.schema_id));
  if (version >= 3) {
    // The range is one optional value, so its two members go out together or not at all, as the
    // reader demands.
    if (s.row_range) {
      m.emplace_back("first-row-id", Scalar::u64(s.row_range->first_row_id));
      m.emplace_back("added-rows", Scalar::u64(s.row_range->added_rows));
    }
    if (s.key_id) m.emplace_back("key-id", Scalar::utf8(*s.key_id));
  }
  return document_object(std::move(m));
}

// Limits that are not set are left out. The reader refuses snapshot retention on a tag, so writing
// one here would give a document that does not read back.
ModelResult<Scalar> ref_value(const SnapshotReference& r) {
  Members m;
  m.reserve(5);
  m.emplace_back("snapshot-id", number(r.snapshot_id));
  m.emplace_back("type", Scalar::utf8(r.branch ? "branch" : "tag"));
  if (r.min_snapshots_to_keep) m.emplace_back("min-snapshots-to-keep", number(*r.min_snapshots_to_keep));
  if (r.max_snapshot_age_ms) m.emplace_back("max-snapshot-age-ms", number(*r.max_snapshot_age_ms));
  if (r.max_ref_age_ms) m.emplace_back("max-ref-age-ms", number(*r.max_ref_age_ms));
  return document_object(std::move(m));
}

// Copies the values in the map's order, leaving out the keys, since each stored value is a whole
// document object that contains its own id. Statistics thus come out by ascending snapshot id,
// whatever their order in the document.
template <class Map>
ScalarList values_of(const Map& map) {
  ScalarList out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.push_back(value);
  return out;
}

// Reads the files of a statistics member by their snapshot id, each with
// the members Iceberg requires of it.
ModelResult<std::map<std::int64_t, Scalar>> read_statistics(const Scalar& document, std::string_view key,
                                                            bool with_footer) {
  // The values are the document's own objects, kept whole. Members that are not tested below
  // therefore survive a read and a write.
  std::map<std::int64_t, Scalar> out;
  TM_ASSIGN_OR_RETURN(const ScalarList* items, optional_array(document, key, "table metadata"));
  if (items == nullptr) return out;
  const std::string where = "a file of \"" + std::string(key) + "\"";
  for (const Scalar& item : *items) {
    TM_TRY(require_object(item, where));
    TM_ASSIGN_OR_RETURN(std::int64_t id, required_i64(item, "snapshot-id", where));
    // These calls are made for their errors; the values read are dropped.
    TM_TRY(required_text(item, "statistics-path", where));
    TM_TRY(required_i64(item, "file-size-in-bytes", where));
    // Table statistics need the footer size and a blob list, which may be empty. Partition
    // statistics are read without this step.
    if (with_footer) {
      TM_TRY(required_i64(item, "file-footer-size-in-bytes", where));
      TM_ASSIGN_OR_RETURN(const ScalarList* blobs, optional_array(item, "blob-metadata", where));
      if (blobs == nullptr) return data_invalid("expected an array " + where_text("blob-metadata", where));
    }
    // `emplace` leaves an existing entry as it is and reports false, which marks a second file for
    // the same snapshot.
    if (!out.emplace(id, item).second) {
      return data_invalid("expected one file of \"" + std::string(key) + "\" per snapshot, got two for snapshot " +
                          std::to_string(id));
    }
  }
  return out;
}

// Keeps the entries in document order and does not sort them; `check` later tests that their times
// ascend within the allowed skew. An absent log reads as empty.
ModelResult<std::vector<SnapshotLogEntry>> read_snapshot_log(const Scalar& document) {
  std::vector<SnapshotLogEntry> out;
  TM_ASSIGN_OR_RETURN(const ScalarList* items, optional_array(document, "snapshot-log", "table metadata"));
  if (items == nullptr) return out;
  for (const Scalar& item : *items) {
    TM_TRY(require_object(item, "a snapshot-log entry"));
    SnapshotLogEntry e;
    TM_ASSIGN_OR_RETURN(e.timestamp_ms, required_i64(item, "timestamp-ms", "a snapshot-log entry"));
    TM_ASSIGN_OR_RETURN(e.snapshot_id, required_i64(item, "snapshot-id", "a snapshot-log entry"));
    out.push_back(e);
  }
  return out;
}

// Works as the snapshot log does, with a file path in place of the snapshot id. Whether the file
// exists is not looked at.
ModelResult<std::vector<MetadataLogEntry>> read_metadata_log(const Scalar& document) {
  std::vector<MetadataLogEntry> out;
  TM_ASSIGN_OR_RETURN(const ScalarList* items, optional_array(document, "metadata-log", "table metadata"));
  if (items == nullptr) return out;
  for (const Scalar& item : *items) {
    TM_TRY(require_object(item, "a metadata-log entry"));
    MetadataLogEntry e;
    TM_ASSIGN_OR_RETURN(e.timestamp_ms, required_i64(item, "timestamp-ms", "a metadata-log entry"));
    TM_ASSIGN_OR_RETURN(e.metadata_file, required_text(item, "metadata-file", "a metadata-log entry"));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// Indexes the array with the enumerator's value, so the texts must stand in the order of the enum.
// A new operation needs a text here and an entry in the list of `operation_of`.
std::string_view operation_text(Operation operation) {
  static constexpr std::string_view kTexts[] = {"append", "replace", "overwrite", "delete"};
  return kTexts[static_cast<std::size_t>(operation)];
}

// Searches through `operation_text`, so each text is spelled in one place. The match is exact:
// "APPEND" gives none.
std::optional<Operation> operation_of(std::string_view text) {
  for (const Operation op : {Operation::Append, Operation::Replace, Operation::Overwrite, Operation::Delete}) {
    if (operation_text(op) == text) return op;
  }
  return std::nullopt;
}

// Gives 999 for a spec without fields, one below the first id that `read_spec_fields` assigns. The
// flag lets the first field replace that start value: ids 5 and 7 give 7, where a plain maximum
// would give 999.
std::int32_t StoredPartitionSpec::highest_field_id() const {
  std::int32_t out = 999;
  bool any = false;
  for (const UnboundPartitionField& f : fields) {
    out = any ? std::max(out, f.field_id.value_or(0)) : f.field_id.value_or(0);
    any = true;
  }
  return out;
}

// Text that does not decode, or goes beyond the default decode limits, is reported as invalid data
// with the decoder's message.
ModelResult<TableMetadata> TableMetadata::from_json(std::string_view text) {
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (!decoded.ok()) return data_invalid(decoded.error().display());
  return from_value(*decoded);
}

ModelResult<TableMetadata> TableMetadata::from_value(const Scalar& document) {
  constexpr std::string_view kWhere = "table metadata";
  TM_TRY(require_object(document, "table metadata"));
  TableMetadata m;
  // Read as 64 bits and tested against the range before it is narrowed, so a huge version is
  // reported with its real number.
  TM_ASSIGN_OR_RETURN(std::int64_t version, required_i64(document, "format-version", kWhere));
  if (version < 1 || version > 3) {
    return data_invalid("expected an Iceberg format version of 1, 2 or 3, got " + std::to_string(version));
  }
  m.format_version = static_cast<std::int32_t>(version);
  const bool v1 = version == 1;

  TM_ASSIGN_OR_RETURN(std::optional<std::string> uuid, optional_text(document, "table-uuid", kWhere));
  if (!uuid && !v1) return data_invalid("expected a text " + where_text("table-uuid", kWhere));
  // Lower case makes two spellings of one UUID compare equal and fixes the form that is written.
  m.table_uuid = uuid ? ascii::lower(*uuid) : kNilUuid;
  // The nil UUID passes this test, so a failure means that `uuid` was given and may be
  // dereferenced for the message.
  if (!is_uuid_text(m.table_uuid)) return data_invalid("expected a UUID \"table-uuid\", got " + quoted_form(*uuid));
  TM_ASSIGN_OR_RETURN(m.location, required_text(document, "location", kWhere));
  // A "last-sequence-number" in a version 1 document is not read; `check` requires the field to be
  // 0 in that version.
  if (!v1) {
    TM_ASSIGN_OR_RETURN(m.last_sequence_number, required_i64(document, "last-sequence-number", kWhere));
  }
  TM_ASSIGN_OR_RETURN(m.last_updated_ms, required_i64(document, "last-updated-ms", kWhere));
  TM_ASSIGN_OR_RETURN(m.last_column_id, required_int32(document, "last-column-id", kWhere));

  // Schemas: version 1 may give only "schema", the current one.
  TM_ASSIGN_OR_RETURN(const ScalarList* schemas, optional_array(document, "schemas", kWhere));
  // An empty array is treated like a missing one. Version 1 then falls back to the single
  // "schema"; later versions are refused.
  if (schemas != nullptr && !schemas->empty()) {
    for (const Scalar& item : *schemas) {
      TM_ASSIGN_OR_RETURN(Schema schema, Schema::from_value(item));
      // The id is copied first because the schema is moved into the map while the message may
      // still need it. The same step recurs for specs, snapshots and sort orders.
      const std::int32_t id = schema.schema_id();
      if (!m.schemas.emplace(id, std::move(schema)).second) {
        return data_invalid("expected unique schema ids, got " + std::to_string(id) + " twice");
      }
    }
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> current, optional_int32(document, "current-schema-id", kWhere));
    // Required in version 1 too once "schemas" is given, since nothing else says which schema is
    // current. That the id exists is left to `check`.
    if (!current) return data_invalid("expected a 32-bit integer " + where_text("current-schema-id", kWhere));
    m.current_schema_id = *current;
  } else if (const Scalar* schema = v1 ? present_member(document, "schema") : nullptr) {
    // The one schema is the current one by definition, so its own id is taken. In version 1 form
    // without a "schema-id" that id is 0.
    TM_ASSIGN_OR_RETURN(Schema one, Schema::from_value(*schema));
    m.current_schema_id = one.schema_id();
    m.schemas.emplace(one.schema_id(), std::move(one));
  } else {
    return data_invalid(v1 ? "expected \"schemas\" or \"schema\" in table metadata"
                           : "expected a non-empty array " + where_text("schemas", kWhere));
  }

  TM_ASSIGN_OR_RETURN(const ScalarList* specs, optional_array(document, "partition-specs", kWhere));
  if (specs != nullptr && !specs->empty()) {
    for (const Scalar& item : *specs) {
      TM_ASSIGN_OR_RETURN(StoredPartitionSpec spec, read_spec(item, v1));
      const std::int32_t id = spec.spec_id;
      if (!m.partition_specs.emplace(id, std::move(spec)).second) {
        return data_invalid("expected unique partition spec ids, got " + std::to_string(id) + " twice");
      }
    }
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, optional_int32(document, "default-spec-id", kWhere));
    if (!id && !v1) return data_invalid("expected a 32-bit integer " + where_text("default-spec-id", kWhere));
    // Version 1 may omit the default, and the highest spec id then stands in: specs 0, 1 and 3
    // give 3.
    m.default_spec_id = id ? *id : m.partition_specs.rbegin()->first;
  } else if (v1) {
    // The older member is a bare array of fields without an id, so it becomes spec 0. An empty
    // array is accepted and gives an unpartitioned table.
    TM_ASSIGN_OR_RETURN(const ScalarList* fields, optional_array(document, "partition-spec", kWhere));
    if (fields == nullptr) return data_invalid("expected \"partition-specs\" or \"partition-spec\" in table metadata");
    StoredPartitionSpec spec;
    TM_ASSIGN_OR_RETURN(spec.fields, read_spec_fields(*fields, true));
    m.partition_specs.emplace(0, std::move(spec));
    m.default_spec_id = 0;
  } else {
    return data_invalid("expected a non-empty array " + where_text("partition-specs", kWhere));
  }
  TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> last_partition, optional_int32(document, "last-partition-id", kWhere));
  if (!last_partition && !v1) return data_invalid("expected a 32-bit integer " + where_text("last-partition-id", kWhere));
  // Version 1 may omit the value, which is then derived from the specs and is at least 999. Specs
  // with highest ids 1001 and 1003 give 1003; a table without partition fields gives 999.
  if (last_partition) {
    m.last_partition_id = *last_partition;
  } else {
    m.last_partition_id = 999;
    for (const auto& [id, spec] : m.partition_specs) m.last_partition_id = std::max(m.last_partition_id, spec.highest_field_id());
  }

  // Absent or null properties leave the map empty.
  if (const Scalar* properties = present_member(document, "properties")) {
    TM_ASSIGN_OR_RETURN(m.properties, text_map(*properties, "\"properties\""));
  }

  TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> current, optional_i64(document, "current-snapshot-id", kWhere));
  // A negative id, customarily -1, means that there is no current snapshot. Id 0 is kept as a real
  // one.
  if (current && *current >= 0) m.current_snapshot_id = current;

  TM_ASSIGN_OR_RETURN(const ScalarList* snapshots, optional_array(document, "snapshots", kWhere));
  if (snapshots != nullptr) {
    // The set finds repeated ids without searching the list for each snapshot. The snapshots
    // themselves stay in a vector, in document order.
    std::unordered_set<std::int64_t> ids;
    m.snapshots.reserve(snapshots->size());
    for (const Scalar& item : *snapshots) {
      TM_ASSIGN_OR_RETURN(Snapshot s, read_snapshot(item, m.format_version));
      const std::int64_t id = s.snapshot_id;
      m.snapshots.push_back(std::move(s));
      if (!ids.insert(id).second) {
        return data_invalid("expected unique snapshot ids, got " + std::to_string(id) + " twice");
      }
    }
  }
  TM_ASSIGN_OR_RETURN(m.snapshot_log, read_snapshot_log(document));
  TM_ASSIGN_OR_RETURN(m.metadata_log, read_metadata_log(document));

  TM_ASSIGN_OR_RETURN(const ScalarList* orders, optional_array(document, "sort-orders", kWhere));
  // Version 1 without orders gets the unsorted order 0, which matches the default order id of 0
  // used below.
  if (orders != nullptr && !orders->empty()) {
    for (const Scalar& item : *orders) {
      TM_ASSIGN_OR_RETURN(SortOrder order, read_sort_order(item));
      const std::int64_t id = order.order_id;
      if (!m.sort_orders.emplace(id, std::move(order)).second) {
        return data_invalid("expected unique sort order ids, got " + std::to_string(id) + " twice");
      }
    }
  } else if (v1) {
    m.sort_orders.emplace(0, SortOrder{});
  } else {
    return data_invalid("expected a non-empty array " + where_text("sort-orders", kWhere));
  }
  TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> order_id, optional_i64(document, "default-sort-order-id", kWhere));
  if (!order_id && !v1) return data_invalid("expected a 64-bit integer " + where_text("default-sort-order-id", kWhere));
  // Just version 1 gets here without an id. If its orders do not include 0, `check` refuses the
  // document.
  m.default_sort_order_id = order_id.value_or(0);

  // References are taken as given, even when the object is empty or has no main branch. Main is
  // made from the current snapshot just when "refs" is absent or null.
  if (const Scalar* refs = present_member(document, "refs")) {
    TM_ASSIGN_OR_RETURN(auto members, object_members(*refs, "\"refs\""));
    for (const auto& [name, value] : members) {
      TM_ASSIGN_OR_RETURN(SnapshotReference ref, read_ref(name, *value));
      // `object_members` passes repeated names on, and this is where they are caught.
      if (!m.refs.emplace(name, ref).second) return data_invalid("expected unique reference names, got " + quoted_form(name) + " twice");
    }
  } else if (m.current_snapshot_id) {
    m.refs.emplace(std::string(kMainBranch), SnapshotReference{*m.current_snapshot_id, true, {}, {}, {}});
  }

  TM_ASSIGN_OR_RETURN(m.statistics, read_statistics(document, "statistics", true));
  TM_ASSIGN_OR_RETURN(m.partition_statistics, read_statistics(document, "partition-statistics", false));
  // Keys and row ids are not read below version 3, so such a document loses them on writing. Each
  // key is kept as its whole object, like the statistics files.
  if (version >= 3) {
    TM_ASSIGN_OR_RETURN(const ScalarList* keys, optional_array(document, "encryption-keys", kWhere));
    if (keys != nullptr) {
      for (const Scalar& item : *keys) {
        TM_TRY(require_object(item, "an encryption key"));
        TM_ASSIGN_OR_RETURN(std::string id, required_text(item, "key-id", "an encryption key"));
        TM_TRY(required_text(item, "encrypted-key-metadata", "an encryption key"));
        if (!m.encryption_keys.emplace(id, item).second) {
          return data_invalid("expected unique encryption key ids, got " + quoted_form(id) + " twice");
        }
      }
    }
    TM_ASSIGN_OR_RETURN(m.next_row_id, optional_i64(document, "next-row-id", kWhere));
    // Absence is refused here; that the number is not negative is tested in `check`.
    if (!m.next_row_id) return data_invalid("expected a 64-bit integer " + where_text("next-row-id", kWhere));
  }
  // Comes last because the checks compare members with each other and need all of them in place.
  TM_TRY(m.check());
  return m;
}

// Searches from the front and gives null when the id is unknown. The pointer leads into
// `snapshots` and becomes invalid once that vector reallocates or is destroyed.
const Snapshot* TableMetadata::snapshot_by_id(std::int64_t snapshot_id) const {
  for (const Snapshot& s : snapshots) {
    if (s.snapshot_id == snapshot_id) return &s;
  }
  return nullptr;
}

// Stops at the first broken rule; the true it returns on success carries no further meaning. It
// tests the version again because it works on the model alone, without assuming that `from_value`
// filled it.
ModelResult<bool> TableMetadata::check() const {
  if (format_version < 1 || format_version > 3) {
    return data_invalid("expected an Iceberg format version of 1, 2 or 3, got " + std::to_string(format_version));
  }
  const auto schema = schemas.find(current_schema_id);
  if (schema == schemas.end()) {
    return data_invalid("No schema exists with the current schema id " + std::to_string(current_schema_id) + ".");
  }
  const auto spec = partition_specs.find(default_spec_id);
  if (spec == partition_specs.end()) {
    return data_invalid("No partition spec exists with the default spec id " + std::to_string(default_spec_id) + ".");
  }
  // The bound result is dropped; the call shows whether the default spec fits the current schema.
  // Other specs are not bound, so an old one whose source column is no longer in that schema
  // passes.
  TM_TRY(spec->second.unbound().bind(schema->second));
  if (sort_orders.find(default_sort_order_id) == sort_orders.end()) {
    return data_invalid("Default sort order with id '" + std::to_string(default_sort_order_id) +
                        "' not found in table metadata.");
  }
  for (const auto& [id, order] : sort_orders) {
    // Holds in both directions: order 0 with fields is refused, and so is order 3 without any.
    if ((id == 0) != order.fields.empty()) {
      return data_invalid("Sort order " + std::to_string(id) +
                          (id == 0 ? " is reserved for the unsorted order" : " has no fields; only order 0 is unsorted"));
    }
  }
  if (current_snapshot_id && snapshot_by_id(*current_snapshot_id) == nullptr) {
    return data_invalid("Snapshot for current snapshot id " + std::to_string(*current_snapshot_id) +
                        " does not exist in the existing snapshots list");
  }
  const auto main = refs.find(std::string(kMainBranch));
  // With a current snapshot, main must point to it; main at 7 without a current snapshot is
  // refused as well. A current snapshot with no main branch passes.
  if (main != refs.end() && main->second.snapshot_id != current_snapshot_id.value_or(-1)) {
    if (!current_snapshot_id) return data_invalid("Current snapshot is not set, but main branch exists");
    return data_invalid("Current snapshot id does not match main branch (" + std::to_string(*current_snapshot_id) +
                        " != " + std::to_string(main->second.snapshot_id) + ")");
  }
  // Covers branches and tags alike, so a snapshot cannot be taken from the list while a reference
  // still names it.
  for (const auto& [name, ref] : refs) {
    if (snapshot_by_id(ref.snapshot_id) == nullptr) {
      return data_invalid("Snapshot for reference " + name + " does not exist in the existing snapshots list");
    }
  }
  if (format_version == 1 && last_sequence_number != 0) {
    return data_invalid("Version 1 metadata has no sequence numbers, got last sequence number " +
                        std::to_string(last_sequence_number));
  }
  if (last_sequence_number < 0) return data_invalid("Invalid last sequence number " + std::to_string(last_sequence_number));
  for (const Snapshot& s : snapshots) {
    const std::int64_t id = s.snapshot_id;
    // A snapshot without a parent is exempt. With a last sequence number of 4, one numbered 5 is
    // refused if it has a parent and accepted if it has none.
    if (format_version >= 2 && s.sequence_number > last_sequence_number && s.parent_snapshot_id) {
      return data_invalid("Invalid snapshot with id " + std::to_string(id) + " and sequence number " +
                          std::to_string(s.sequence_number) + " greater than last sequence number " +
                          std::to_string(last_sequence_number));
    }
  }
  // Each entry is compared with the one before it, and may be earlier by up to `kClockSkewMs`.
  // Starting at 1 lets logs of no or one entry pass.
  for (std::size_t i = 1; i < snapshot_log.size(); ++i) {
    if (snapshot_log[i].timestamp_ms < snapshot_log[i - 1].timestamp_ms - kClockSkewMs) {
      return data_invalid("Expected sorted snapshot log entries");
    }
  }
  // The emptiness test guards `back()`. The same skew applies, so the table's update time may lie
  // slightly before its last entry.
  if (!snapshot_log.empty() && last_updated_ms < snapshot_log.back().timestamp_ms - kClockSkewMs) {
    return data_invalid("Invalid update timestamp " + std::to_string(last_updated_ms) +
                        ": before last snapshot log entry at " + std::to_string(snapshot_log.back().timestamp_ms));
  }
  // The metadata log follows the same two rules as the snapshot log, each with its own message.
  for (std::size_t i = 1; i < metadata_log.size(); ++i) {
    if (metadata_log[i].timestamp_ms < metadata_log[i - 1].timestamp_ms - kClockSkewMs) {
      return data_invalid("Expected sorted metadata log entries");
    }
  }
  if (!metadata_log.empty() && last_updated_ms < metadata_log.back().timestamp_ms - kClockSkewMs) {
    return data_invalid("Invalid update timestamp " + std::to_string(last_updated_ms) +
                        ": before last metadata log entry at " + std::to_string(metadata_log.back().timestamp_ms));
  }
  // Row ids and encryption keys belong to version 3. As `from_value` does not read them for lower
  // versions, the other branch concerns models whose fields were set in another way.
  if (format_version >= 3) {
    if (!next_row_id || *next_row_id < 0) return data_invalid("Version 3 metadata needs a non-negative next-row-id");
  } else {
    if (next_row_id) return data_invalid("Row lineage needs format version 3, got a next-row-id in version " +
                                         std::to_string(format_version));
    if (!encryption_keys.empty()) {
      return data_invalid("Encryption keys need format version 3, got version " + std::to_string(format_version));
    }
  }
  return true;
}

// Does not call `check`, so the text reflects the model as it stands. The argument false keeps
// properties and summaries as mappings.
ModelResult<std::string> TableMetadata::to_json() const {
  TM_ASSIGN_OR_RETURN(Scalar document, to_value(false));
  // The reserved size is an estimate and no limit. With 100 snapshots and 100 entries in each log
  // it is 4096 + 32000 + 12800 = 48896 bytes, and longer text still grows the string.
  std::string out;
  // Snapshots and log entries make most of a large document; growing the
  // text once spares copying it at every doubling.
  out.reserve(4096 + 320 * snapshots.size() + 64 * (snapshot_log.size() + metadata_log.size()));
  if (auto written = json::encode_to_vec(document, out); !written.ok()) {
    return ModelError(ModelErrorKind::Unexpected, written.error().display());
  }
  return out;
}

// `records` decides the form of the properties and the snapshot summaries; the references are a
// mapping either way. Version 1 gets its single "schema" and "partition-spec" beside the full
// lists, so readers that know just the older members find the current ones.
ModelResult<Scalar> TableMetadata::to_value(bool records) const {
  const bool v1 = format_version == 1;
  Members m;
  m.emplace_back("format-version", number(format_version));
  m.emplace_back("table-uuid", Scalar::utf8(table_uuid));
  m.emplace_back("location", Scalar::utf8(location));
  if (!v1) m.emplace_back("last-sequence-number", number(last_sequence_number));
  m.emplace_back("last-updated-ms", number(last_updated_ms));
  m.emplace_back("last-column-id", number(last_column_id));
  ScalarList schema_values;
  for (const auto& [id, schema] : schemas) {
    TM_ASSIGN_OR_RETURN(Scalar value, schema.to_value());
    // Copies the value before the next line moves it into the list; the other order would write an
    // emptied one.
    if (v1 && id == current_schema_id) m.emplace_back("schema", value);
    schema_values.push_back(std::move(value));
  }
  m.emplace_back("schemas", Scalar::serie(std::move(schema_values)));
  m.emplace_back("current-schema-id", number(current_schema_id));
  ScalarList spec_values;
  for (const auto& [id, spec] : partition_specs) {
    TM_ASSIGN_OR_RETURN(Scalar fields, spec_fields_value(spec));
    // Copied before `fields` is moved into the spec's object, and written as the bare array that
    // version 1 expects.
    if (v1 && id == default_spec_id) m.emplace_back("partition-spec", fields);
    TM_ASSIGN_OR_RETURN(Scalar value, document_object({{"spec-id", number(id)}, {"fields", std::move(fields)}}));
    spec_values.push_back(std::move(value));
  }
  m.emplace_back("partition-specs", Scalar::serie(std::move(spec_values)));
  m.emplace_back("default-spec-id", number(default_spec_id));
  m.emplace_back("last-partition-id", number(last_partition_id));
  TM_ASSIGN_OR_RETURN(Scalar props, text_map_value(properties, std::nullopt, records));
  m.emplace_back("properties", std::move(props));
  // Without a current snapshot the member is left out, not written as -1 or null.
  if (current_snapshot_id) m.emplace_back("current-snapshot-id", number(*current_snapshot_id));
  // The references are written even when there are none. If the member were missing, reading the
  // text again would add a main branch at the current snapshot.
  ScalarPairs ref_pairs;
  for (const auto& [name, ref] : refs) {
    TM_ASSIGN_OR_RETURN(Scalar value, ref_value(ref));
    ref_pairs.emplace_back(Scalar::utf8(name), std::move(value));
  }
  auto ref_map = Scalar::map_from_pairs(std::move(ref_pairs));
  if (!ref_map.ok()) return ModelError(ModelErrorKind::Unexpected, ref_map.error().display());
  m.emplace_back("refs", std::move(*ref_map));
  ScalarList snapshot_values;
  // Snapshots keep their order in the vector, whereas schemas, specs and orders follow their maps.
  for (const Snapshot& s : snapshots) {
    TM_ASSIGN_OR_RETURN(Scalar value, snapshot_value(s, format_version, records));
    snapshot_values.push_back(std::move(value));
  }
  m.emplace_back("snapshots", Scalar::serie(std::move(snapshot_values)));
  // Both kinds of statistics are left out when empty, which reads back as an empty map.
  if (!statistics.empty()) m.emplace_back("statistics", Scalar::serie(values_of(statistics)));
  if (!partition_statistics.empty()) {
    m.emplace_back("partition-statistics", Scalar::serie(values_of(partition_statistics)));
  }
  ScalarList log;
  // Both logs are written in stored order and also when empty, so their arrays are always there.
  for (const SnapshotLogEntry& e : snapshot_log) {
    TM_ASSIGN_OR_RETURN(Scalar entry, document_object({{"timestamp-ms", number(e.timestamp_ms)},
                                                 {"snapshot-id", number(e.snapshot_id)}}));
    log.push_back(std::move(entry));
  }
  m.emplace_back("snapshot-log", Scalar::serie(std::move(log)));
  ScalarList metadata_entries;
  for (const MetadataLogEntry& e : metadata_log) {
    TM_ASSIGN_OR_RETURN(Scalar entry, document_object({{"timestamp-ms", number(e.timestamp_ms)},
                                                 {"metadata-file", Scalar::utf8(e.metadata_file)}}));
    metadata_entries.push_back(std::move(entry));
  }
  m.emplace_back("metadata-log", Scalar::serie(std::move(metadata_entries)));
  ScalarList order_values;
  // The ids come from the orders themselves in `sort_order_value`, so an order's `order_id` should
  // equal its key in the map.
  for (const auto& [id, order] : sort_orders) {
    TM_ASSIGN_OR_RETURN(Scalar value, sort_order_value(order));
    order_values.push_back(std::move(value));
  }
  m.emplace_back("sort-orders", Scalar::serie(std::move(order_values)));
  m.emplace_back("default-sort-order-id", number(default_sort_order_id));
  // The same condition as in reading. Without it a key or row id set on a lower version would be
  // written and then passed over on the next read.
  if (format_version >= 3) {
    if (!encryption_keys.empty()) m.emplace_back("encryption-keys", Scalar::serie(values_of(encryption_keys)));
    if (next_row_id) m.emplace_back("next-row-id", number(*next_row_id));
  }
  return document_object(std::move(m));
}

// Reads a single order outside a table, so neither its id nor its source columns are compared with
// anything else. The rule that order 0 alone is unsorted is not applied here.
ModelResult<UnboundSortOrder> sort_order_from_json(std::string_view text) {
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (!decoded.ok()) return data_invalid(decoded.error().display());
  TM_ASSIGN_OR_RETURN(SortOrder order, read_sort_order(*decoded));
  return UnboundSortOrder{order.order_id, std::move(order.fields)};
}

// Every field must bring its "field-id", as ids are not assigned here. Binding the spec to a
// schema is a separate step for the caller.
ModelResult<UnboundPartitionSpec> partition_spec_from_json(std::string_view text) {
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (!decoded.ok()) return data_invalid(decoded.error().display());
  TM_ASSIGN_OR_RETURN(StoredPartitionSpec spec, read_spec(*decoded, false));
  return spec.unbound();
}

}  // namespace tessmar::iceberg::official
