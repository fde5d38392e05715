/*
 * Converts a table-metadata document into the Iceberg model and back, working on Scalar trees.
 * Going in, to_official moves direct manifests into a map by snapshot id, leaves a placeholder
 * manifest list in their place, has walk_schemas rewrite the column types and only then builds the
 * model. Coming back, from_official takes a decoded document from model_document and undoes both
 * rewrites with the map and the saved types. Those two must travel with the metadata, or
 * placeholders and substituted types stay in the document. DecodedForm spares the trip through
 * JSON text where its outcome can be worked out directly.
 */
#include "iceberg/official/bridge.h"

#include <optional>
#include <utility>

#include "codec/decode_limits.h"
#include "iceberg/schema_json.h"
#include "json/document.h"
#include "json/encode.h"

namespace tessmar::iceberg::official {
namespace {

// The 0 is the byte offset: these errors concern a value already decoded, and display as "invalid
// iceberg data at byte 0: " followed by the reason.
Error bridge_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// An object may be a Struct, as decoded JSON objects are, or a mapping kind; members are looked up
// by name in both alike.
bool is_object_value(const Scalar& value) {
  return Scalar::is_mapping_kind(value.kind()) || value.kind() == ScalarKind::Struct;
}

// A missing member or a non-integer kind gives no id, so the text "5" is not one. An empty answer
// from as_i64 is passed on, which is why callers test the result before using it.
std::optional<std::int64_t> snapshot_id_of(const Scalar& snapshot) {
  const Scalar* id = snapshot.lookup("snapshot-id");
  if (id == nullptr || !Scalar::is_integer_kind(id->kind())) return std::nullopt;
  return id->as_i64();
}

// An object without the key comes back as it is. Any kind but Struct is handled as a mapping, so
// callers check is_object_value first.
Result<Scalar> without_member(const Scalar& object, std::string_view key) {
  if (object.lookup(key) == nullptr) return object;
  if (object.kind() == ScalarKind::Struct) return Scalar::struct_remove(object, key);
  return Scalar::map_remove(object, key);
}

// The "schemas" elements and the version-1 "schema" through one type walk.
template <class Walk>
Result<Scalar> walk_schemas(Scalar document, Walk&& walk) {
  // A "schemas" that is not a list is left as it stands. The first error of the walk ends the
  // whole call, so a partly rewritten list never reaches the document.
  if (const Scalar* schemas = document.lookup("schemas"); schemas != nullptr && schemas->items() != nullptr) {
    ScalarList rebuilt;
    rebuilt.reserve(schemas->items()->size());
    for (const Scalar& element : *schemas->items()) {
      TM_ASSIGN_OR_RETURN(Scalar walked, walk(element));
      rebuilt.push_back(std::move(walked));
    }
    TM_ASSIGN_OR_RETURN(document, schema::set_member(document, "schemas", Scalar::serie(std::move(rebuilt))));
  }
  // Looked up only after the assignment above, since a pointer taken from the earlier document
  // could not be relied on any more.
  if (const Scalar* one = document.lookup("schema"); one != nullptr) {
    TM_ASSIGN_OR_RETURN(Scalar walked, walk(*one));
    TM_ASSIGN_OR_RETURN(document, schema::set_member(document, "schema", std::move(walked)));
  }
  return document;
}

// Integers as the decoder reads them (non-negative ones unsigned), objects
// as records; the node count and an upper bound of the text's bytes kept
// against the limits.
class DecodedForm {
 public:
  // Only a reference is kept, so the limits must outlive this object. The counters are not reset
  // between calls, so use one instance per value.
  explicit DecodedForm(const codec::DecodeLimits& limits) : limits_(limits) {}

  // The decoded form of `value`, sharing every part already in it; none
  // when a part has no plain decoded form or a limit is reached.
  std::optional<Scalar> of(const Scalar& value, std::uint64_t depth = 0) {
    // For an unchanged value walk leaves the flag false and may return an empty Scalar; that
    // marker must not get out, so the original is returned in its place.
    bool changed = false;
    std::optional<Scalar> out = walk(value, depth, changed);
    if (out && !changed) return value;
    return out;
  }

  // Meaningful only after of has filled bytes_. The sum is an upper bound, so a value can fail
  // here although its real text would fit.
  bool within_bytes() const { return bytes_ <= limits_.max_input_bytes; }

 private:
  // Sets `changed` when the answer differs from `value`; an unchanged
  // answer may be left empty-valued (the caller keeps `value`).
  std::optional<Scalar> walk(const Scalar& value, std::uint64_t depth, bool& changed) {
    // Containers count as nodes too: with a limit of 3, an array of three integers stops at its
    // third element, which is the fourth node.
    if (++nodes_ > limits_.max_nodes) return std::nullopt;
    switch (value.kind()) {
      // An empty Scalar returned with the flag unset means "unchanged", not null. Each case that
      // answers with a different value sets the flag.
      case ScalarKind::Null: bytes_ += 4; return Scalar();
      case ScalarKind::Boolean: bytes_ += 5; return Scalar();
      case ScalarKind::Utf8:
        // Every byte escaped at worst as six.
        bytes_ += 2 + 6 * value.as_text()->size();
        return Scalar();
      // Twenty characters cover the longest 64-bit integer, such as -9223372036854775808. A
      // non-negative I64 turns into U64 as decoding would make it: 9 changes its kind, -1 does
      // not.
      case ScalarKind::I64:
        bytes_ += 20;
        if (*value.as_i64() < 0) return Scalar();
        changed = true;
        return Scalar::u64(static_cast<std::uint64_t>(*value.as_i64()));
      case ScalarKind::U64: bytes_ += 20; return Scalar();
      // Narrow integers change whatever their sign, since decoding yields 64-bit kinds: I32 -3
      // becomes I64 -3, U8 7 becomes U64 7.
      case ScalarKind::I8: case ScalarKind::I16: case ScalarKind::I32:
      case ScalarKind::U8: case ScalarKind::U16: case ScalarKind::U32: {
        bytes_ += 20;
        changed = true;
        const std::int64_t n = *value.as_i64();
        return n < 0 ? Scalar::i64(n) : Scalar::u64(static_cast<std::uint64_t>(n));
      }
      case ScalarKind::Serie: {
        // depth is passed by value, so siblings do not add to each other and only nesting counts.
        // The outermost container is at depth 1.
        if (++depth > limits_.max_depth) return std::nullopt;
        const ScalarList& items = *value.items();
        bytes_ += 2 + items.size();
        std::optional<ScalarList> out;
        for (std::size_t i = 0; i < items.size(); ++i) {
          bool child_changed = false;
          std::optional<Scalar> decoded = walk(items[i], depth, child_changed);
          if (!decoded) return std::nullopt;
          // The new list is started at the first changed child. For [true, null, I64 9] the two
          // unchanged elements are copied in at index 2 before the 9 is added as U64; a list
          // without changes is never copied.
          if (child_changed && !out) {
            out.emplace();
            out->reserve(items.size());
            out->assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
          }
          // The answer for an unchanged child is only a marker, so the element itself is taken.
          if (out) out->push_back(child_changed ? std::move(*decoded) : items[i]);
        }
        if (!out) return Scalar();
        changed = true;
        return Scalar::serie(std::move(*out));
      }
      case ScalarKind::Struct: {
        if (++depth > limits_.max_depth) return std::nullopt;
        const ScalarFields& fields = *value.fields();
        bytes_ += 2 + 2 * fields.size();
        std::optional<ScalarFields> out;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          const auto& [name, member] = fields[i];
          bytes_ += 3 + 6 * name.view().size();
          bool child_changed = false;
          std::optional<Scalar> decoded = walk(member, depth, child_changed);
          if (!decoded) return std::nullopt;
          if (child_changed && !out) {
            out.emplace();
            out->reserve(fields.size());
            out->assign(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(i));
          }
          if (out) out->emplace_back(name, child_changed ? std::move(*decoded) : member);
        }
        if (!out) return Scalar();
        changed = true;
        return record(std::move(*out));
      }
      // A map counts as changed even when its members are not, because decoding puts a record in
      // its place; the fields are therefore built from the first entry on. A key that is not Utf8
      // leaves the whole value without a decoded form.
      case ScalarKind::Map: {
        if (++depth > limits_.max_depth) return std::nullopt;
        const ScalarPairs& entries = *value.entries();
        bytes_ += 2 + 2 * entries.size();
        ScalarFields out;
        out.reserve(entries.size());
        for (const auto& [key, member] : entries) {
          if (key.kind() != ScalarKind::Utf8) return std::nullopt;
          bytes_ += 3 + 6 * key.as_text()->size();
          bool child_changed = false;
          std::optional<Scalar> decoded = walk(member, depth, child_changed);
          if (!decoded) return std::nullopt;
          out.emplace_back(SmallString(*key.as_text()), child_changed ? std::move(*decoded) : member);
        }
        changed = true;
        return record(std::move(out));
      }
      // Floats and the other kinds not listed are left to the text route, where the decoder
      // settles their form.
      default: return std::nullopt;
    }
  }

  // A refusal by struct_from_pairs becomes "no decoded form", so from_official falls back on the
  // text instead of failing here.
  static std::optional<Scalar> record(ScalarFields fields) {
    auto made = Scalar::struct_from_pairs(std::move(fields));
    if (!made.ok()) return std::nullopt;
    return std::move(*made);
  }

  const codec::DecodeLimits& limits_;
  std::uint64_t nodes_ = 0;
  std::uint64_t bytes_ = 0;
};

// Encodes to JSON only when the direct rebuild gives nothing. If just the upper bound was too
// high, the text still decodes; if a limit is really passed, decode_with_limits reports it. Both
// ways must use the same limits to agree.
Result<Scalar> model_document(const TableMetadata& metadata) {
  const codec::DecodeLimits limits{};
  auto value = metadata.to_value();
  if (!value.ok()) return value.error().into_error();
  if (std::optional<Scalar> decoded = decoded_form(*value, limits)) return std::move(*decoded);
  auto text = metadata.to_json();
  if (!text.ok()) return text.error().into_error();
  return json::decode_with_limits(*text, limits);
}

}  // namespace

// Nodes and depth stop the walk as soon as they pass their limit, while the byte bound is compared
// once, after the walk.
std::optional<Scalar> decoded_form(const Scalar& value, const codec::DecodeLimits& limits) {
  DecodedForm form(limits);
  std::optional<Scalar> decoded = form.of(value);
  if (!decoded || !form.within_bytes()) return std::nullopt;
  return decoded;
}

std::string direct_manifests_placeholder(std::int64_t snapshot_id) {
  return "file:///__iceberg_v1_direct_manifests/" + std::to_string(snapshot_id) + ".avro";
}

// An empty array gives an empty list, not an error. The first element that is not text ends the
// call with its zero-based index, so a number after two paths is reported at [2].
Result<std::vector<std::string>> direct_manifest_paths(const ScalarList& items) {
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Scalar& item = items[i];
    if (!Scalar::is_text_kind(item.kind())) {
      return bridge_error("expected a string at v1 direct manifests[" + std::to_string(i) + "]");
    }
    paths.emplace_back(*item.as_text());
  }
  return paths;
}

Result<OfficialMetadata> to_official(const Scalar& document) {
  OfficialMetadata out;
  Scalar carried = document;
  if (const Scalar* snapshots = document.lookup("snapshots"); snapshots != nullptr && snapshots->items() != nullptr) {
    ScalarList rebuilt;
    rebuilt.reserve(snapshots->items()->size());
    bool changed = false;
    for (const Scalar& element : *snapshots->items()) {
      // Elements that are not objects or have no "manifests" go on unchanged for the model to
      // judge. A "manifests" of null counts as present and is refused below.
      const Scalar* manifests = is_object_value(element) ? element.lookup("manifests") : nullptr;
      if (manifests == nullptr) {
        rebuilt.push_back(element);
        continue;
      }
      // The id is the only link by which from_official finds this snapshot again, so direct
      // manifests without one are refused.
      const std::optional<std::int64_t> id = snapshot_id_of(element);
      if (!id) return bridge_error("expected a snapshot-id beside v1 direct manifests");
      const ScalarList* items = Scalar::is_sequence_kind(manifests->kind()) ? manifests->items() : nullptr;
      if (items == nullptr) return bridge_error("expected v1 direct manifests to be an array");
      TM_ASSIGN_OR_RETURN(std::vector<std::string> paths, direct_manifest_paths(*items));
      out.direct_manifests[*id] = std::move(paths);
      TM_ASSIGN_OR_RETURN(Scalar without, without_member(element, "manifests"));
      TM_ASSIGN_OR_RETURN(Scalar placed,
                          schema::set_member(without, "manifest-list", Scalar::utf8(direct_manifests_placeholder(*id))));
      rebuilt.push_back(std::move(placed));
      changed = true;
    }
    // When no snapshot had direct manifests, the rebuilt list is dropped and the document keeps
    // its own.
    if (changed) {
      TM_ASSIGN_OR_RETURN(carried, schema::set_member(carried, "snapshots", Scalar::serie(std::move(rebuilt))));
    }
  }
  TM_ASSIGN_OR_RETURN(carried, walk_schemas(std::move(carried), [&](const Scalar& s) {
                        return schema::types_to_official(s, out.saved_types);
                      }));
  // The model reads the document value itself: its JSON text would decode
  // to the same members.
  auto metadata = TableMetadata::from_value(carried);
  // Only the model's message is carried over; the two zeros stand where a position in a text would
  // go, as no text was parsed.
  if (!metadata.ok()) return Error(err::Json{JsonError{metadata.error().display(), 0, 0}});
  out.metadata = std::move(*metadata);
  return out;
}

Result<Scalar> from_official(const TableMetadata& metadata, const DirectManifests& direct_manifests,
                             const SavedSchemaTypes& saved_types) {
  TM_ASSIGN_OR_RETURN(Scalar document, model_document(metadata));
  if (!direct_manifests.empty()) {
    // The check depends on the map being non-empty, not on which snapshots remain. An empty answer
    // from as_i64 also compares unequal to 1 and is refused.
    const Scalar* version = document.lookup("format-version");
    if (version == nullptr || !Scalar::is_integer_kind(version->kind()) || version->as_i64() != 1) {
      return bridge_error("cannot upgrade v1 snapshots with direct manifests without writing manifest lists");
    }
    if (const Scalar* snapshots = document.lookup("snapshots"); snapshots != nullptr && snapshots->items() != nullptr) {
      ScalarList rebuilt;
      rebuilt.reserve(snapshots->items()->size());
      for (const Scalar& element : *snapshots->items()) {
        // A snapshot without a usable id or without an entry in the map passes unchanged. Entries
        // whose snapshot is gone from the document have no effect.
        const std::optional<std::int64_t> id = is_object_value(element) ? snapshot_id_of(element) : std::nullopt;
        const auto paths = id ? direct_manifests.find(*id) : direct_manifests.end();
        if (paths == direct_manifests.end()) {
          rebuilt.push_back(element);
          continue;
        }
        ScalarList texts;
        texts.reserve(paths->second.size());
        for (const std::string& path : paths->second) texts.push_back(Scalar::utf8(path));
        TM_ASSIGN_OR_RETURN(Scalar without, without_member(element, "manifest-list"));
        TM_ASSIGN_OR_RETURN(Scalar placed, schema::set_member(without, "manifests", Scalar::serie(std::move(texts))));
        rebuilt.push_back(std::move(placed));
      }
      TM_ASSIGN_OR_RETURN(document, schema::set_member(document, "snapshots", Scalar::serie(std::move(rebuilt))));
    }
  }
  if (saved_types.size() != 0) {
    // The caller's saved types are const, so the walk is given a copy to work with.
    SavedSchemaTypes memory = saved_types;
    TM_ASSIGN_OR_RETURN(document, walk_schemas(std::move(document), [&](const Scalar& s) {
                          return schema::types_from_official(s, memory);
                        }));
  }
  return document;
}

// Runs the whole conversion and drops its result, so direct manifests and column types are checked
// along with the model's own rules.
Status check_official(const Scalar& document) {
  TM_TRY(to_official(document));
  return {};
}

}  // namespace tessmar::iceberg::official
