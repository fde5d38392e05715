/*
 * Converts Iceberg snapshots and snapshot references between JSON-like scalars and structs, and
 * checks, hashes and orders them. Reading a snapshot checks its members and the rules between
 * them, but not those of a format version. Those sit in validate_version, which check_json and
 * to_json run and from_json does not, so a caller of from_json who depends on a version has to run
 * it separately. References have no version rules and are validated both after reading and before
 * writing. Failures are returned as codec errors, mostly naming the snapshot or the member at
 * fault.
 */
#include "iceberg/snapshot.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "datatype/hash_sink.h"

#include "scalar/scalar.h"
#include "serie/scalar_iter.h"

namespace tessmar::iceberg {
namespace {

// Limit for echoing a reference type in an error, since that text comes from the input and can
// have any length.
constexpr std::size_t kRefPreviewBytes = 64;

Error snapshot_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

std::string id_text(std::int64_t id) { return std::to_string(id); }

}  // namespace

namespace snapshot {

// Accepts the null pointer that a failed lookup gives, so a lookup can be passed straight in.
// Missing and wrongly typed members both come back as none; a caller that must tell them apart
// checks the pointer first, as optional_i64 does.
std::optional<std::int64_t> int64_of(const Scalar* value) {
  if (value == nullptr || !Scalar::is_integer_kind(value->kind())) return std::nullopt;
  return value->as_i64();
}

// Has three outcomes: a missing or null member is a success holding no number, an integer is a
// success holding it, and anything else is an error. `context` only completes the error text.
Result<std::optional<std::int64_t>> optional_i64(const Scalar& object, std::string_view key, std::string_view context) {
  const Scalar* value = object.lookup(key);
  // Has to come before int64_of, which would report a missing member and a wrong type alike.
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  const std::optional<std::int64_t> number = int64_of(value);
  if (!number) return snapshot_error("expected a 64-bit integer " + quoted_form(key) + " on " + std::string(context));
  return number;
}

// Reads through the 64-bit version, so missing, null and wrong types behave the same, and then
// adds the range check.
Result<std::optional<std::int32_t>> optional_i32(const Scalar& object, std::string_view key, std::string_view context) {
  TM_ASSIGN_OR_RETURN(const std::optional<std::int64_t> number, optional_i64(object, key, context));
  if (!number) return std::optional<std::int32_t>();
  // Checked before the cast, which would otherwise wrap: 2147483648 is reported as an error and
  // does not turn into -2147483648.
  if (*number < INT32_MIN || *number > INT32_MAX) {
    return snapshot_error("expected a 32-bit integer " + quoted_form(key) + " on " + std::string(context) + ", got " +
                         id_text(*number));
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*number));
}

// Returns an owned copy, so the result may outlive `object`. text_member below follows the same
// rules but only lends a view.
Result<std::optional<std::string>> optional_text(const Scalar& object, std::string_view key) {
  const Scalar* value = object.lookup(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!Scalar::is_text_kind(value->kind())) return snapshot_error("expected a string " + quoted_form(key) + " on snapshot");
  return std::optional<std::string>(std::string(*value->as_text()));
}

}  // namespace snapshot

namespace {

// The summary checks; the pairs are kept only when `into` is given.
Status summary_into(const Scalar& object, std::int64_t snapshot_id, SummaryPairs* into) {
  // Gives the reference below something to bind to when no output is wanted. It stays empty,
  // because each write is guarded by a test of `into`.
  SummaryPairs discarded;
  SummaryPairs& pairs = into != nullptr ? *into : discarded;
  const Scalar* summary = object.lookup("summary");
  // A missing or null summary is accepted and leaves the pairs empty.
  if (summary == nullptr || summary->is_null()) return ok_status();
  const auto value_error = [&](std::string_view key) {
    return snapshot_error("expected a string summary value for " + quoted_form(key) + " on snapshot " + id_text(snapshot_id));
  };
  // A summary arrives in one of two shapes, a struct with named fields or a map of key and value
  // scalars. Field names are text already, so only the values need a type check here.
  if (const ScalarFields* fields = summary->fields()) {
    if (into != nullptr) pairs.reserve(fields->size());
    for (const auto& [name, value] : *fields) {
      if (!Scalar::is_text_kind(value.kind())) return value_error(name.view());
      // If a later value fails, the pairs added so far stay in `into`. Both callers then return
      // the error and drop their output.
      if (into != nullptr) pairs.emplace_back(std::string(name.view()), std::string(*value.as_text()));
    }
    return ok_status();
  }
  if (const ScalarPairs* entries = summary->entries()) {
    if (into != nullptr) pairs.reserve(entries->size());
    // Views into the keys of `entries`, which outlives the set, so finding duplicates copies no
    // text.
    std::unordered_set<std::string_view> seen;
    for (const auto& [key, value] : *entries) {
      if (!Scalar::is_text_kind(key.kind())) {
        return snapshot_error("expected a string summary key on snapshot " + id_text(snapshot_id));
      }
      const std::string_view text = *key.as_text();
      // insert reports false for a key already held: with "operation" given twice, the second one
      // fails here, even if both values are equal.
      if (!seen.insert(text).second) {
        return snapshot_error("expected unique summary keys on snapshot " + id_text(snapshot_id) + ", got " +
                             quoted_form(text) + " more than once");
      }
      if (!Scalar::is_text_kind(value.kind())) return value_error(text);
      if (into != nullptr) pairs.emplace_back(std::string(text), std::string(*value.as_text()));
    }
    return ok_status();
  }
  // Reached when the summary is neither a struct nor a map, for example a number or a string.
  return snapshot_error("expected a summary object on snapshot " + id_text(snapshot_id));
}

}  // namespace

namespace snapshot {

Result<SummaryPairs> read_summary(const Scalar& object, std::int64_t snapshot_id) {
  SummaryPairs pairs;
  TM_TRY(summary_into(object, snapshot_id, &pairs));
  return pairs;
}

// Expects the caller to have checked that `array` is a sequence, as read_snapshot_object does. An
// empty array gives an empty list, and a single element that is not text fails the whole read.
Result<std::vector<std::string>> manifest_paths(const Scalar& array, std::int64_t snapshot_id) {
  std::vector<std::string> paths;
  ScalarIter items(array);
  // The iterator ends the loop by returning null; `i` is kept only to name the position in the
  // error.
  for (std::size_t i = 0; const Scalar* item = items.next(); ++i) {
    if (!Scalar::is_text_kind(item->kind())) {
      return snapshot_error("expected a string at manifests[" + std::to_string(i) + "] on snapshot " +
                           id_text(snapshot_id));
    }
    paths.emplace_back(*item->as_text());
  }
  return paths;
}

}  // namespace snapshot

// ---- snapshots ----

namespace {

// A text member as it stands in the object; missing or null is none.
Result<std::optional<std::string_view>> text_member(const Scalar& object, std::string_view key) {
  const Scalar* value = object.lookup(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string_view>();
  if (!Scalar::is_text_kind(value->kind())) return snapshot_error("expected a string " + quoted_form(key) + " on snapshot");
  // The view borrows the text held by `object` and must not be kept longer than it.
  return std::optional<std::string_view>(*value->as_text());
}

// One snapshot object read and checked. Without `keep_texts` every check
// runs alike but the texts are not copied: the manifest list, the summary
// and the key id stay empty (the key id present when read), and the direct
// manifests an empty list when there are some, so that the version rules
// answer as they would for the whole snapshot.
Result<Snapshot> read_snapshot_object(const Scalar& value, bool keep_texts) {
  Snapshot out;
  // Read before the other members because their error messages name the snapshot by this id.
  const std::optional<std::int64_t> id = snapshot::int64_of(value.lookup("snapshot-id"));
  if (!id) return snapshot_error("expected a snapshot \"snapshot-id\"");
  out.snapshot_id = *id;
  const std::optional<std::int64_t> timestamp = snapshot::int64_of(value.lookup("timestamp-ms"));
  if (!timestamp) return snapshot_error("expected a \"timestamp-ms\" on snapshot " + id_text(*id));
  out.timestamp_ms = *timestamp;
  TM_ASSIGN_OR_RETURN(const std::optional<std::string_view> list, text_member(value, "manifest-list"));
  const Scalar* manifests = value.lookup("manifests");
  if (manifests != nullptr && !manifests->is_null()) {
    if (!Scalar::is_sequence_kind(manifests->kind())) {
      return snapshot_error("expected a manifests array on snapshot " + id_text(*id));
    }
    // Runs even when texts are not kept, since the check of each element is part of collecting the
    // paths.
    TM_ASSIGN_OR_RETURN(out.manifests, snapshot::manifest_paths(*manifests, *id));
    // Empties the list but leaves the optional set. The either-or checks below and
    // validate_version look only at whether it is present.
    if (!keep_texts) out.manifests->clear();
  }
  // With the next check this demands exactly one of the two. It tests the local `list` and not
  // out.manifest_list, which stays empty when texts are not kept. A manifest list given as ""
  // counts as present.
  if (list && out.manifests) {
    return snapshot_error("expected either manifest-list or manifests on snapshot " + id_text(*id) + ", got both");
  }
  if (!list && !out.manifests) {
    return snapshot_error("expected a manifest-list string or manifests array on snapshot " + id_text(*id));
  }
  if (list && keep_texts) out.manifest_list = *list;
  // A null output still runs every summary check but stores no pairs.
  TM_TRY(summary_into(value, *id, keep_texts ? &out.summary : nullptr));
  TM_ASSIGN_OR_RETURN(out.parent_snapshot_id, snapshot::optional_i64(value, "parent-snapshot-id", "snapshot"));
  TM_ASSIGN_OR_RETURN(out.sequence_number, snapshot::optional_i64(value, "sequence-number", "snapshot"));
  TM_ASSIGN_OR_RETURN(out.schema_id, snapshot::optional_i32(value, "schema-id", "snapshot"));
  TM_ASSIGN_OR_RETURN(const std::optional<std::string_view> key_id, text_member(value, "key-id"));
  // Presence is kept even without the text, because validate_version refuses a key id below
  // version 3.
  if (key_id) out.encryption_key_id = keep_texts ? std::string(*key_id) : std::string();
  TM_ASSIGN_OR_RETURN(out.first_row_id, snapshot::optional_i64(value, "first-row-id", "snapshot"));
  TM_ASSIGN_OR_RETURN(out.added_rows, snapshot::optional_i64(value, "added-rows", "snapshot"));
  if (out.sequence_number && *out.sequence_number < 0) {
    return snapshot_error("expected a non-negative sequence-number on snapshot " + id_text(*id) + ", got " +
                         id_text(*out.sequence_number));
  }
  // Both or neither: a first-row-id of 0 without added-rows is an error too.
  if (out.first_row_id.has_value() != out.added_rows.has_value()) {
    return snapshot_error("expected first-row-id and added-rows together");
  }
  // Testing first_row_id alone is enough to dereference both, as the check above made their
  // presence equal.
  if (out.first_row_id && (*out.first_row_id < 0 || *out.added_rows < 0)) {
    return snapshot_error("expected non-negative first-row-id and added-rows, got " + id_text(*out.first_row_id) +
                         " and " + id_text(*out.added_rows));
  }
  return out;
}

}  // namespace

Result<Snapshot> Snapshot::from_json(const Scalar& value) { return read_snapshot_object(value, true); }

// Applies the same reading checks as from_json, then the rules of the given version, and drops the
// snapshot. Meant for input that only has to be accepted or refused, without copying its texts
// into the result.
Status Snapshot::check_json(const Scalar& value, FormatVersion format_version) {
  TM_ASSIGN_OR_RETURN(const Snapshot read, read_snapshot_object(value, false));
  return read.validate_version(format_version);
}

// Works on the struct alone, so it also covers snapshots filled in by code that never passed
// through the reader. That is why it repeats some of the reader's checks.
Status Snapshot::validate_version(FormatVersion format) const {
  const int format_version = version_number(format);
  const std::string version = std::to_string(format_version);
  if (manifests) {
    // The reader has already refused this pair, so it can only be met on a snapshot assembled in
    // code.
    if (!manifest_list.empty()) {
      return snapshot_error("expected either manifest-list or manifests on snapshot " + id_text(snapshot_id) +
                           ", got both");
    }
    // An inline manifests array is accepted for version 1 only, even when the array is empty.
    if (format_version != 1) return snapshot_error("expected no manifests array on an Iceberg v" + version + " snapshot");
  }
  if (format_version == 1 && sequence_number) return snapshot_error("expected no sequence-number on an Iceberg v1 snapshot");
  // From version 2 on the sequence number is required and may be 0; in version 1 its mere presence
  // is an error, whatever its value.
  if (format_version >= 2) {
    if (!sequence_number) {
      return snapshot_error("expected a sequence-number on Iceberg v" + version + " snapshot " + id_text(snapshot_id));
    }
    if (*sequence_number < 0) {
      return snapshot_error("expected a non-negative sequence-number on snapshot " + id_text(snapshot_id) + ", got " +
                           id_text(*sequence_number));
    }
  }
  if (format_version < 3) {
    // The order of the entries decides which member is named when several are present: the key id
    // first, then the row members.
    const std::pair<bool, std::string_view> members[] = {
        {encryption_key_id.has_value(), "key-id"}, {first_row_id.has_value(), "first-row-id"}, {added_rows.has_value(), "added-rows"}};
    for (const auto& [present, member] : members) {
      if (present) return snapshot_error("expected no " + std::string(member) + " on an Iceberg v" + version + " snapshot");
    }
  }
  if (first_row_id.has_value() != added_rows.has_value()) {
    return snapshot_error("expected first-row-id and added-rows together");
  }
  // Relies on the check before it: once the two are present together, testing one allows reading
  // both.
  if (first_row_id && (*first_row_id < 0 || *added_rows < 0)) {
    return snapshot_error("expected non-negative first-row-id and added-rows, got " + id_text(*first_row_id) + " and " +
                         id_text(*added_rows));
  }
  return ok_status();
}

Result<Scalar> Snapshot::to_json(const Snapshot& snapshot, FormatVersion format) {
  // Validating first means a snapshot that breaks the version's rules gives an error and no
  // partial output.
  TM_TRY(snapshot.validate_version(format));
  const int format_version = version_number(format);
  ScalarPairs members;
  // The most that can be added: nine members of their own plus one for either the manifests or the
  // manifest list.
  members.reserve(10);
  const auto add = [&members](std::string_view key, Scalar value) {
    members.emplace_back(Scalar::utf8(key), std::move(value));
  };
  add("snapshot-id", Scalar::i64(snapshot.snapshot_id));
  if (snapshot.parent_snapshot_id) add("parent-snapshot-id", Scalar::i64(*snapshot.parent_snapshot_id));
  if (format_version >= 2 && snapshot.sequence_number) add("sequence-number", Scalar::i64(*snapshot.sequence_number));
  add("timestamp-ms", Scalar::i64(snapshot.timestamp_ms));
  // Chosen by presence and not by content, so an empty list is written as an empty array and reads
  // back as present.
  if (snapshot.manifests) {
    ScalarList paths;
    paths.reserve(snapshot.manifests->size());
    for (const std::string& path : *snapshot.manifests) paths.push_back(Scalar::utf8(path));
    add("manifests", Scalar::serie(std::move(paths)));
  } else {
    add("manifest-list", Scalar::utf8(snapshot.manifest_list));
  }
  // The summary is written even when it has no pairs. A snapshot read without one therefore comes
  // out with an empty map.
  ScalarPairs summary;
  summary.reserve(snapshot.summary.size());
  for (const auto& [key, value] : snapshot.summary) summary.emplace_back(Scalar::utf8(key), Scalar::utf8(value));
  // Building the map can fail, and that error is returned to the caller as it is.
  TM_ASSIGN_OR_RETURN(Scalar summary_map, Scalar::map_from_pairs(std::move(summary)));
  add("summary", std::move(summary_map));
  if (snapshot.schema_id) add("schema-id", Scalar::i64(*snapshot.schema_id));
  if (snapshot.encryption_key_id) add("key-id", Scalar::utf8(*snapshot.encryption_key_id));
  if (format_version == 3 && snapshot.first_row_id) add("first-row-id", Scalar::i64(*snapshot.first_row_id));
  if (format_version == 3 && snapshot.added_rows) add("added-rows", Scalar::i64(*snapshot.added_rows));
  return Scalar::map_from_pairs(std::move(members));
}

// Takes the first pair with the key "operation" and falls back to "append". The view points into
// this snapshot's summary, so it lasts only as long as that summary is left unchanged. Binding the
// pair by reference matters: a copy would leave the returned view dangling.
std::string_view Snapshot::operation() const {
  for (const auto& [key, value] : summary) {
    if (key == "operation") return value;
  }
  return "append";
}

// ---- references ----

Result<SnapshotRef> SnapshotRef::from_json(const Scalar& value) {
  SnapshotRef out;
  // The id and the type are required, so a missing one is an error here, unlike the three limits
  // below, which may be absent or null.
  const std::optional<std::int64_t> id = snapshot::int64_of(value.lookup("snapshot-id"));
  if (!id) return snapshot_error("expected a snapshot reference \"snapshot-id\"");
  out.snapshot_id = *id;
  const Scalar* type = value.lookup("type");
  if (type == nullptr || !Scalar::is_text_kind(type->kind())) return snapshot_error("expected a snapshot reference \"type\"");
  out.type = std::string(*type->as_text());
  constexpr std::string_view kContext = "snapshot reference";
  TM_ASSIGN_OR_RETURN(out.min_snapshots_to_keep, snapshot::optional_i32(value, "min-snapshots-to-keep", kContext));
  TM_ASSIGN_OR_RETURN(out.max_snapshot_age_ms, snapshot::optional_i64(value, "max-snapshot-age-ms", kContext));
  TM_ASSIGN_OR_RETURN(out.max_ref_age_ms, snapshot::optional_i64(value, "max-ref-age-ms", kContext));
  // Runs last because its rules relate the limits to the type, so every field has to be filled in
  // by then.
  TM_TRY(out.validate());
  return out;
}

// `field` is the JSON name of the limit being checked and only serves the error text.
Status SnapshotRef::require_branch(std::string_view field) const {
  if (is_branch()) return ok_status();
  return snapshot_error("expected a branch for " + std::string(field) + ", got a " + quoted_form_cut(type, kRefPreviewBytes));
}

Status SnapshotRef::validate() const {
  // Comes first, so that the checks below deal with one of the two known types and an unknown one
  // is reported as such.
  if (type != "branch" && type != "tag") {
    return snapshot_error("expected a snapshot reference type of branch or tag, got " + quoted_form_cut(type, kRefPreviewBytes));
  }
  // This limit and max-snapshot-age-ms belong to branches only. On a tag they are refused even
  // with a valid number, and on a branch 0 is refused as well as negative numbers.
  if (min_snapshots_to_keep) {
    TM_TRY(require_branch("min-snapshots-to-keep"));
    if (*min_snapshots_to_keep <= 0) {
      return snapshot_error("expected a positive min-snapshots-to-keep, got " + std::to_string(*min_snapshots_to_keep));
    }
  }
  if (max_snapshot_age_ms) {
    TM_TRY(require_branch("max-snapshot-age-ms"));
    if (*max_snapshot_age_ms <= 0) {
      return snapshot_error("expected a positive max-snapshot-age-ms, got " + id_text(*max_snapshot_age_ms));
    }
  }
  // Has no branch check: a tag may carry this limit too.
  if (max_ref_age_ms && *max_ref_age_ms <= 0) {
    return snapshot_error("expected a positive max-ref-age-ms, got " + id_text(*max_ref_age_ms));
  }
  return ok_status();
}

Result<Scalar> SnapshotRef::to_json(const SnapshotRef& reference) {
  // The same check as after reading, so what is written here passes from_json's rules as well.
  TM_TRY(reference.validate());
  ScalarPairs members;
  members.reserve(5);
  members.emplace_back(Scalar::utf8("snapshot-id"), Scalar::i64(reference.snapshot_id));
  members.emplace_back(Scalar::utf8("type"), Scalar::utf8(reference.type));
  if (reference.min_snapshots_to_keep) {
    // Written as a 64-bit integer although the field has 32 bits; optional_i32 reads any integer
    // kind and checks the range, so it reads back unchanged.
    members.emplace_back(Scalar::utf8("min-snapshots-to-keep"), Scalar::i64(*reference.min_snapshots_to_keep));
  }
  if (reference.max_snapshot_age_ms) {
    members.emplace_back(Scalar::utf8("max-snapshot-age-ms"), Scalar::i64(*reference.max_snapshot_age_ms));
  }
  if (reference.max_ref_age_ms) members.emplace_back(Scalar::utf8("max-ref-age-ms"), Scalar::i64(*reference.max_ref_age_ms));
  return Scalar::map_from_pairs(std::move(members));
}

namespace {

using PairView = std::pair<std::string_view, std::string_view>;

// Sorts views, not strings, so `summary` must outlive the result. The stable sort leaves pairs
// with equal keys in their given order. The pairs b=1, a=2 and a=2, b=1 both come out as a=2, b=1
// and compare equal.
std::vector<PairView> sorted_summary(const SummaryPairs& summary) {
  std::vector<PairView> sorted(summary.begin(), summary.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const PairView& a, const PairView& b) { return a.first < b.first; });
  return sorted;
}

// An absent value sorts before a present one, since false is less than true: none comes before 0
// and even before -5. Two absent values are equal.
template <class T>
std::strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() <=> b.has_value();
  if (!a) return std::strong_ordering::equal;
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string_view(*a) <=> std::string_view(*b);
  } else {
    return *a <=> *b;
  }
}

// Dictionary order over the list: the first differing text decides, and otherwise the shorter list
// comes first, so {"a"} is less than {"a", "b"}.
std::strong_ordering compare_texts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = std::string_view(a[i]) <=> std::string_view(b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

// Writes the same members as compare reads, in the same order. A new member has to be added to
// both, or snapshots that compare equal could hash differently. Changing the order here changes
// the hash of existing snapshots.
void Snapshot::hash(HashSink& sink) const {
  const auto i64 = [&](std::int64_t v) { sink.write_i64(v); };
  sink.write_i64(snapshot_id);
  sink.write_optional(parent_snapshot_id, i64);
  sink.write_optional(sequence_number, i64);
  sink.write_i64(timestamp_ms);
  sink.write_text(manifest_list);
  sink.write_optional(manifests, [&](const std::vector<std::string>& paths) {
    sink.write_list(paths, [&](const std::string& path) { sink.write_text(path); });
  });
  sink.write_text_map(summary);
  sink.write_optional(schema_id, [&](std::int32_t v) { sink.write_i32(v); });
  sink.write_optional_text(encryption_key_id);
  sink.write_optional(first_row_id, i64);
  sink.write_optional(added_rows, i64);
}

// The namespace has to be spelled out: inside the class the plain name finds this member, which
// takes no argument.
std::uint64_t Snapshot::stable_hash() const { return tessmar::stable_hash(*this); }

// Goes member by member and returns at the first difference, so the id weighs most and added_rows
// least. Each later step may assume that everything before it was equal.
std::strong_ordering Snapshot::compare(const Snapshot& a, const Snapshot& b) {
  if (auto c = a.snapshot_id <=> b.snapshot_id; c != 0) return c;
  if (auto c = compare_optional(a.parent_snapshot_id, b.parent_snapshot_id); c != 0) return c;
  if (auto c = compare_optional(a.sequence_number, b.sequence_number); c != 0) return c;
  if (auto c = a.timestamp_ms <=> b.timestamp_ms; c != 0) return c;
  if (auto c = std::string_view(a.manifest_list) <=> std::string_view(b.manifest_list); c != 0) return c;
  // Presence is settled first, so that the block below can dereference both lists after testing
  // only one.
  if (a.manifests.has_value() != b.manifests.has_value()) return a.manifests.has_value() <=> b.manifests.has_value();
  if (a.manifests) {
    if (auto c = compare_texts(*a.manifests, *b.manifests); c != 0) return c;
  }
  // Sorted so that the order in which summary pairs were stored does not matter.
  const std::vector<PairView> sa = sorted_summary(a.summary);
  const std::vector<PairView> sb = sorted_summary(b.summary);
  const std::size_t common = std::min(sa.size(), sb.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = sa[i].first <=> sb[i].first; c != 0) return c;
    if (auto c = sa[i].second <=> sb[i].second; c != 0) return c;
  }
  // Reached when one summary is a prefix of the other after sorting; the one with fewer pairs
  // comes first.
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = compare_optional(a.schema_id, b.schema_id); c != 0) return c;
  if (auto c = compare_optional(a.encryption_key_id, b.encryption_key_id); c != 0) return c;
  if (auto c = compare_optional(a.first_row_id, b.first_row_id); c != 0) return c;
  return compare_optional(a.added_rows, b.added_rows);
}

}  // namespace tessmar::iceberg
