#include "arrow/root_schema.h"

#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>

#include <charconv>
#include <utility>

namespace tessmar::arrow_records {
namespace {

constexpr std::string_view kCanonicalHint = "expected canonical v1 dictionary-ID entries such as v1;0=42;1.0=-7";

Error sidecar_error(std::string reason) {
  return err::InvalidMetadataValue{std::string(kDictionaryIdsKey), std::move(reason)};
}

std::string path_text(const std::vector<std::uint32_t>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(path[i]);
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Result<std::vector<std::uint32_t>> read_path(std::string_view text) {
  std::vector<std::uint32_t> path;
  bool canonical = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::string_view digits = part;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      canonical = false;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return sidecar_error("expected an unsigned positional path, got " + quoted_form(text));
    for (char c : digits) {
      if (!is_digit(c)) return sidecar_error("expected an unsigned positional path, got " + quoted_form(text));
    }
    if (digits.size() > 1 && digits.front() == '0') canonical = false;
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // An index past every possible child count reads as a malformed path.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return sidecar_error("expected an unsigned positional path, got " + quoted_form(text));
    }
    path.push_back(index);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!canonical) return sidecar_error("expected a canonical unsigned positional path, got " + quoted_form(text));
  return path;
}

std::optional<std::int64_t> read_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void collect_ids(const Field& field, std::vector<std::uint32_t>& path, std::vector<DictionaryIdEntry>& out) {
  if (const DictionaryOptions* options = field.dictionary_options(); options && options->dictionary_id != 0) {
    out.push_back({path, options->dictionary_id});
  }
  const DataType& dtype = field.dtype();
  const std::size_t count = dtype.child_count();
  for (std::size_t i = 0; i < count; ++i) {
    path.push_back(static_cast<std::uint32_t>(i));
    collect_ids(dtype.child_at(i), path, out);
    path.pop_back();
  }
}

Error unreached(const DictionaryIdEntry& entry) {
  return sidecar_error("positional path " + path_text(entry.path) + " does not name an existing dictionary field");
}

// Gives every entry's field its identifier. The entries are sorted by path and
// all pass through `field`, whose own path is their first `depth` steps; each
// field on the way is rebuilt once however many entries pass through it, so
// a wide root with many dictionary columns costs one rebuild, not one each.
// The walk is as deep as the tree the paths reach, which the schema limits bound.
Status assign_ids(Field& field, std::span<const DictionaryIdEntry> entries, std::size_t depth) {
  std::size_t next = 0;
  if (entries.front().path.size() == depth) {  // the field itself sorts first
    const DictionaryOptions* options = field.dictionary_options();
    if (options == nullptr) return unreached(entries.front());
    TM_TRY(field.with_dictionary_options({entries.front().id, options->dictionary_is_ordered}));
    next = 1;
  }
  if (next == entries.size()) return ok_status();
  const DataType& dtype = field.dtype();
  std::vector<Field> children = dtype.children_copy();
  while (next < entries.size()) {
    const std::uint32_t position = entries[next].path[depth];
    if (position >= children.size()) return unreached(entries[next]);
    std::size_t end = next + 1;
    while (end < entries.size() && entries[end].path[depth] == position) ++end;
    TM_TRY(assign_ids(children[position], entries.subspan(next, end - next), depth + 1));
    next = end;
  }
  TM_ASSIGN_OR_RETURN(DataType rebuilt, dtype.with_children(std::move(children)));
  TM_ASSIGN_OR_RETURN(field, field.with_dtype(std::move(rebuilt)));
  return ok_status();
}

}  // namespace

RecordResult<std::span<const Field>> require_tabular_root(const Field& root) {
  if (auto status = root.validate_datatype(); !status.ok()) return ArrowRecordError::from_core(status.error());
  // Nullability is judged first, so a nullable root of another type gets that complaint.
  if (root.nullable()) return ArrowRecordError(rec::IncompatibleSchema{"tabular root Struct Field must be non-nullable"});
  if (root.kind() != DataTypeTag::Struct) {
    return ArrowRecordError(
        rec::IncompatibleSchema{"tabular field " + quoted_form(root.name()) + " must have a Struct datatype"});
  }
  return root.dtype().children();
}

std::vector<DictionaryIdEntry> dictionary_ids(const Field& root) {
  std::vector<DictionaryIdEntry> out;
  std::vector<std::uint32_t> path;
  const DataType& dtype = root.dtype();
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    path.assign(1, static_cast<std::uint32_t>(i));
    collect_ids(dtype.child_at(i), path, out);
  }
  return out;
}

std::string write_dictionary_ids(const std::vector<DictionaryIdEntry>& entries) {
  std::string out = "v1";
  for (const DictionaryIdEntry& entry : entries) {
    out.push_back(';');
    out += path_text(entry.path);
    out.push_back('=');
    out += std::to_string(entry.id);
  }
  return out;
}

Result<std::vector<DictionaryIdEntry>> read_dictionary_ids(std::string_view text) {
  if (!text.starts_with("v1;")) return sidecar_error(std::string(kCanonicalHint));
  std::string_view rest = text.substr(3);
  if (rest.empty()) return sidecar_error("expected at least one non-zero dictionary-ID entry after v1;");
  std::vector<DictionaryIdEntry> out;
  std::string previous;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view entry = rest.substr(0, semicolon);
    if (entry.empty()) return sidecar_error("expected one non-empty path=id entry, got " + quoted_form(entry));
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || entry.find('=', equals + 1) != std::string_view::npos) {
      return sidecar_error("expected one path=id entry, got " + quoted_form(entry));
    }
    const std::string_view path_part = entry.substr(0, equals);
    const std::string_view id_part = entry.substr(equals + 1);
    TM_ASSIGN_OR_RETURN(std::vector<std::uint32_t> path, read_path(path_part));
    const std::optional<std::int64_t> id = read_id(id_part);
    if (!id) {
      return sidecar_error("expected a canonical non-zero dictionary ID, got " + quoted_form(id_part) + " at path " +
                           std::string(path_part));
    }
    if (!out.empty() && !(out.back().path < path)) {
      return sidecar_error("expected strictly increasing unique positional paths, got " + std::string(path_part) +
                           " after " + previous);
    }
    previous = std::string(path_part);
    out.push_back({std::move(path), *id});
    if (semicolon == std::string_view::npos) break;
    rest = rest.substr(semicolon + 1);
  }
  return out;
}

Status check_root_metadata(const Field& root) {
  if (root.metadata().get_by_key(kDictionaryIdsKey)) {
    return sidecar_error("this key is transport-owned; remove the caller-set root metadata entry");
  }
  return ok_status();
}

RecordResult<FieldMetadata> schema_metadata(const Field& root) {
  TM_TRY(require_tabular_root(root));
  if (auto status = check_root_metadata(root); !status.ok()) return ArrowRecordError::from_core(status.error());
  FieldMetadata metadata = root.metadata();
  std::vector<DictionaryIdEntry> ids = dictionary_ids(root);
  if (!ids.empty()) metadata.insert(std::string(kDictionaryIdsKey), write_dictionary_ids(ids));
  return metadata;
}

RecordResult<std::shared_ptr<arrow::Schema>> root_field_to_schema(const Field& root) {
  TM_ASSIGN_OR_RETURN(FieldMetadata metadata, schema_metadata(root));
  arrow::FieldVector fields;
  fields.reserve(root.dtype().children().size());
  for (const Field& child : root.dtype().children()) {
    auto projection = Field(child).arrow_field();
    if (!projection.ok()) return ArrowRecordError::from_core(std::move(projection).error());
    fields.push_back(std::move(*projection));
  }
  ArrowMetadataEntries entries = std::move(metadata).into_arrow_metadata();
  std::shared_ptr<const arrow::KeyValueMetadata> kv;
  if (!entries.keys.empty()) {
    kv = std::make_shared<arrow::KeyValueMetadata>(std::move(entries.keys), std::move(entries.values));
  }
  return arrow::schema(std::move(fields), std::move(kv));
}

Result<Field> root_field_from_schema(std::string_view name, const arrow::Schema& schema) {
  std::vector<Field> children;
  children.reserve(static_cast<std::size_t>(schema.num_fields()));
  for (const std::shared_ptr<arrow::Field>& field : schema.fields()) {
    TM_ASSIGN_OR_RETURN(Field child, Field::from_arrow_field(field, 1));
    children.push_back(std::move(child));
  }
  // The sidecar is read before any other entry is validated, so a broken one
  // is reported as such whatever else the metadata holds.
  std::optional<std::vector<DictionaryIdEntry>> ids;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  if (const auto& kv = schema.metadata()) {
    for (std::int64_t i = 0; i < kv->size(); ++i) {
      const std::string& key = kv->key(i);
      if (key == kDictionaryIdsKey) {
        TM_ASSIGN_OR_RETURN(ids, read_dictionary_ids(kv->value(i)));
        continue;
      }
      keys.push_back(key);
      values.push_back(kv->value(i));
    }
  }
  const arrow::KeyValueMetadata rest(std::move(keys), std::move(values));
  TM_ASSIGN_OR_RETURN(FieldMetadata metadata, FieldMetadata::from_arrow_metadata(&rest));
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  Field root(SmallString(name), std::move(dtype), false, std::move(metadata));
  // Every sidecar path has at least one step, so the root itself never takes an identifier.
  if (ids) TM_TRY(assign_ids(root, *ids, 0));
  return root;
}

}  // namespace tessmar::arrow_records
