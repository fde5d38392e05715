// Data types and fields to Arrow C data interface schemas. Leaf schemas and
// fields with a cached projection come from Arrow's exporter; nested ones are
// composed here so that every child keeps its own name, flags and metadata
// (run-end children included, which Arrow's own types cannot name).
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/type.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/arrow_status.h"
#include "field/field.h"

namespace tessmar {
namespace {

constexpr std::int64_t kDefinedFlags =
    ARROW_FLAG_DICTIONARY_ORDERED | ARROW_FLAG_NULLABLE | ARROW_FLAG_MAP_KEYS_SORTED;

void release_owned(ArrowSchema* schema) {
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

// The private data of a schema built here. It owns its child and dictionary
// schemas and, for a leaf, the schema Arrow exported, whose children it shows.
// Destroying it releases everything it holds, so a schema abandoned half-built
// frees its parts.
struct SchemaData {
  std::string format;
  std::string name;
  std::string metadata;  // the C interface's binary encoding; empty for none
  std::int64_t flags = 0;
  std::vector<ArrowSchema*> children;
  ArrowSchema* dictionary = nullptr;
  ArrowSchema exported{};
  bool whole = false;  // `exported` is the whole schema (a cached projection), shown as it is

  SchemaData() = default;
  SchemaData(const SchemaData&) = delete;
  SchemaData& operator=(const SchemaData&) = delete;
  ~SchemaData() {
    for (ArrowSchema* child : children) release_owned(child);
    if (dictionary != nullptr) release_owned(dictionary);
    if (exported.release != nullptr) exported.release(&exported);
  }
};

using SchemaPtr = std::unique_ptr<SchemaData>;

void release_schema(ArrowSchema* schema) {
  delete static_cast<SchemaData*>(schema->private_data);
  schema->release = nullptr;
}

// Hands the data over to a schema structure whose release frees it.
void finish(SchemaPtr data, ArrowSchema* out) {
  if (data->whole) {
    const ArrowSchema& e = data->exported;
    out->format = e.format;
    out->name = e.name;
    out->metadata = e.metadata;
    out->flags = e.flags;
    out->n_children = e.n_children;
    out->children = e.children;
    out->dictionary = e.dictionary;
    out->release = release_schema;
    out->private_data = data.release();
    return;
  }
  out->format = data->format.c_str();
  out->name = data->name.c_str();
  out->metadata = data->metadata.empty() ? nullptr : data->metadata.data();
  out->flags = data->flags;
  if (!data->children.empty()) {
    out->n_children = static_cast<std::int64_t>(data->children.size());
    out->children = data->children.data();
  } else {
    out->n_children = data->exported.n_children;
    out->children = data->exported.children;
  }
  out->dictionary = data->dictionary;
  out->release = release_schema;
  out->private_data = data.release();
}

// A finished schema on the heap, for a parent's data to own.
ArrowSchema* adopt(SchemaPtr data) {
  auto* schema = new ArrowSchema{};
  finish(std::move(data), schema);
  return schema;
}

void put_int32(std::string& out, std::int32_t n) {
  char bytes[4];
  std::memcpy(bytes, &n, 4);
  out.append(bytes, 4);
}

// The C interface's metadata encoding: a count, then each key and value with its length.
Result<std::string> encode_metadata(const ArrowMetadataEntries& map) {
  std::string out;
  if (map.keys.empty()) return out;
  constexpr std::size_t kMax = INT32_MAX;
  if (map.keys.size() > kMax) return Error(err::Arrow{ArrowError{"Invalid", "too many metadata entries"}});
  put_int32(out, static_cast<std::int32_t>(map.keys.size()));
  for (std::size_t i = 0; i < map.keys.size(); ++i) {
    for (const std::string* text : {&map.keys[i], &map.values[i]}) {
      if (text->size() > kMax) return Error(err::Arrow{ArrowError{"Invalid", "metadata text too long"}});
      put_int32(out, static_cast<std::int32_t>(text->size()));
      out += *text;
    }
  }
  return out;
}

Result<SchemaPtr> field_schema(Field field);

// The C interface reads names up to their first NUL, so such a name would
// arrive cut short; it is refused on every road.
Status check_name(std::string_view name) {
  const std::size_t nul = name.find('\0');
  if (nul == std::string_view::npos) return ok_status();
  return Error(err::Arrow{ArrowError{"Invalid", "Null byte at position " + std::to_string(nul) +
                                                    " not allowed in name"}});
}

// Whether Arrow's export of a cached projection of this type stands for the
// field. Arrow's run-end type keeps only its two child types, so a projection
// holding one has lost the names and identities of those children; a child
// name holding a NUL would be cut short by the export. Both are composed
// instead, which keeps the children or names the bad name.
bool exports_whole(const arrow::DataType& type) {
  if (type.id() == arrow::Type::RUN_END_ENCODED) return false;
  if (type.id() == arrow::Type::DICTIONARY) {
    return exports_whole(*static_cast<const arrow::DictionaryType&>(type).value_type());
  }
  for (const auto& child : type.fields()) {
    if (child->name().find('\0') != std::string::npos || !exports_whole(*child->type())) return false;
  }
  return true;
}

// The export of a cached projection; none when it cannot stand for the field.
Result<SchemaPtr> cached_schema(const Field& field) {
  const ProjectionCell::Projection cached = field.cached_projection();
  if (cached == nullptr || !exports_whole(*cached->type())) return SchemaPtr();
  TM_TRY(check_name(cached->name()));
  auto data = std::make_unique<SchemaData>();
  if (arrow::Status st = arrow::ExportField(*cached, &data->exported); !st.ok()) return arrow_status_error(st);
  data->whole = true;
  return data;
}

// The schema of a leaf type, exported by Arrow; its format and children are shown as they are.
Result<SchemaPtr> leaf_schema(const DataType& dtype) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DataType> type, dtype.to_arrow());
  auto data = std::make_unique<SchemaData>();
  if (arrow::Status st = arrow::ExportType(*type, &data->exported); !st.ok()) return arrow_status_error(st);
  data->format = data->exported.format;
  return data;
}

// A struct whose children all hold projections that Arrow's exporter shows as
// they are takes each child straight from that exporter, as Arrow exports its
// own struct types, with no schema of ours around each child's. Anything else
// (a child to compose, a projection that fails) answers none and is composed,
// which reports errors in their own order.
SchemaPtr whole_struct_schema(const DataType& dtype) {
  const auto children = dtype.children();
  auto data = std::make_unique<SchemaData>();
  data->format = "+s";
  data->children.reserve(children.size());
  for (const Field& child : children) {
    if (child.name().find('\0') != std::string_view::npos) return nullptr;
    auto projection = child.arrow_projection();
    if (!projection.ok() || !exports_whole(*(*projection)->type())) return nullptr;
    // Owned before it is filled, so a failed export leaves nothing behind.
    data->children.push_back(new ArrowSchema{});
    if (!arrow::ExportField(*projection->get(), data->children.back()).ok()) return nullptr;
  }
  return data;
}

Status add_child(SchemaData& data, const Field& child) {
  TM_ASSIGN_OR_RETURN(SchemaPtr schema, field_schema(child));
  // Room first, so the adopted schema cannot be lost to a failed growth; growth
  // stays geometric (an exact reserve per child would copy a wide struct's list n times).
  if (data.children.size() == data.children.capacity()) data.children.reserve(2 * data.children.size() + 4);
  data.children.push_back(adopt(std::move(schema)));
  return ok_status();
}

Result<SchemaPtr> type_schema(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  SchemaPtr data;
  if (is_serie_tag(tag)) {
    data = std::make_unique<SchemaData>();
    switch (tag) {
      case DataTypeTag::Serie: data->format = "+l"; break;
      case DataTypeTag::SerieView: data->format = "+vl"; break;
      case DataTypeTag::LargeSerie: data->format = "+L"; break;
      case DataTypeTag::LargeSerieView: data->format = "+vL"; break;
      default:
        TM_TRY(DataType::check_fixed_size_serie_length(dtype.length()));
        data->format = "+w:" + std::to_string(dtype.length());
    }
    TM_TRY(add_child(*data, dtype.item()));
  } else if (tag == DataTypeTag::Struct) {
    if (SchemaPtr whole = whole_struct_schema(dtype)) return whole;
    data = std::make_unique<SchemaData>();
    data->format = "+s";
    for (const Field& child : dtype.children()) TM_TRY(add_child(*data, child));
  } else if (tag == DataTypeTag::Union) {
    data = std::make_unique<SchemaData>();
    data->format = dtype.union_mode() == UnionMode::Dense ? "+ud:" : "+us:";
    bool first = true;
    for (const UnionMember& member : dtype.members()) {
      if (!first) data->format += ',';
      first = false;
      data->format += std::to_string(member.type_id);
      TM_TRY(add_child(*data, member.field));
    }
  } else if (tag == DataTypeTag::Dictionary) {
    TM_TRY(DataType::check_dictionary_key(dtype.dictionary().key));
    TM_ASSIGN_OR_RETURN(data, type_schema(dtype.dictionary().key));
    TM_ASSIGN_OR_RETURN(SchemaPtr value, type_schema(dtype.dictionary().value));
    // As Arrow's exporter marks them: a dictionary's values may hold nulls.
    value->flags |= ARROW_FLAG_NULLABLE;
    data->dictionary = adopt(std::move(value));
  } else if (tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) {
    TM_TRY(DataType::check_map_entries(dtype.entries()));
    data = std::make_unique<SchemaData>();
    data->format = "+m";
    if (dtype.keys_sorted()) data->flags = ARROW_FLAG_MAP_KEYS_SORTED;
    TM_TRY(add_child(*data, dtype.entries()));
  } else if (tag == DataTypeTag::RunEndEncoded) {
    const RunEndEncodedType& ree = dtype.run_end();
    TM_TRY(DataType::check_run_end_encoded(ree.run_ends, ree.values));
    data = std::make_unique<SchemaData>();
    data->format = "+r";
    TM_TRY(add_child(*data, ree.run_ends));
    TM_TRY(add_child(*data, ree.values));
  } else {
    TM_ASSIGN_OR_RETURN(data, leaf_schema(dtype));
  }
  // A bare type carries no metadata: identities travel on the fields that hold it.
  return data;
}

Result<SchemaPtr> field_schema(Field field) {
  TM_ASSIGN_OR_RETURN(SchemaPtr cached, cached_schema(field));
  if (cached != nullptr) return cached;
  TM_ASSIGN_OR_RETURN(SchemaPtr data, type_schema(field.dtype()));
  const std::string_view name = field.name();
  TM_TRY(check_name(name));
  data->name = std::string(name);
  std::int64_t flags = (data->flags & ~kDefinedFlags) == 0 ? data->flags : 0;
  if (field.nullable()) flags |= ARROW_FLAG_NULLABLE;
  if (const DictionaryOptions* options = field.dictionary_options(); options && options->dictionary_is_ordered) {
    flags |= ARROW_FLAG_DICTIONARY_ORDERED;
  }
  data->flags = flags;
  TM_ASSIGN_OR_RETURN(ArrowMetadataEntries map, Field::with_extension_entries(
                                                    field.dtype(), FieldMetadata(field.metadata()).into_arrow_metadata()));
  TM_ASSIGN_OR_RETURN(data->metadata, encode_metadata(map));
  return data;
}

}  // namespace

Status DataType::to_arrow_nested(ArrowSchema* out) const {
  TM_ASSIGN_OR_RETURN(SchemaPtr data, type_schema(*this));
  finish(std::move(data), out);
  return ok_status();
}

Status Field::arrow_projection_with_children(ArrowSchema* out) && {
  TM_ASSIGN_OR_RETURN(SchemaPtr data, field_schema(std::move(*this)));
  finish(std::move(data), out);
  return ok_status();
}

}  // namespace tessmar
