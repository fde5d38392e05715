// Our own walk over outside C schemas. Arrow's ImportType/ImportField would
// instantiate registered extension types (dropping the entries we read back),
// fail on extension storage they dislike and recurse without a bound; this
// reader keeps metadata verbatim, checks every parameter before an Arrow
// constructor sees it (some abort) and never goes deeper than the import depth limit.
#include "arrow/c_schema.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/c/abi.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/key_value_metadata.h>

#include "datatype/datatype.h"
#include "datatype/datatype_detail.h"
#include "default/schema_limits.h"
#include "error/arrow_status.h"
#include "field/extension_keys.h"
#include "field/field.h"

namespace tessmar::c_schema {
namespace {

using TypePtr = std::shared_ptr<arrow::DataType>;
using FieldPtr = std::shared_ptr<arrow::Field>;
using MetadataPtr = std::shared_ptr<const arrow::KeyValueMetadata>;

// Arrow's metadata lookups take a std::string.
const std::string kExtensionName(kArrowExtensionNameKey);
const std::string kExtensionMetadata(kArrowExtensionMetadataKey);

// Children vectors are reserved up to this many; a hostile count grows them
// only as far as real children are read.
constexpr std::int64_t kReserveLimit = 1024;

// A format string as a message shows it: quoted, cut to 64 bytes.
std::string shown(std::string_view text) { return quoted_form_cut(text, 64); }

template <class T>
Result<T> from_arrow(arrow::Result<T> result) {
  if (!result.ok()) return arrow_status_error(result.status());
  return std::move(result).ValueUnsafe();
}

// A strict decimal integer: optional '-', digits only, within 32 bits.
std::optional<std::int32_t> parse_int(std::string_view text) {
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits "a,b,c"; an empty text is an empty list, an empty item is kept.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

std::int32_t load_int32(const char* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TypePtr primitive(char c) {
  switch (c) {
    case 'n': return arrow::null();
    case 'b': return arrow::boolean();
    case 'c': return arrow::int8();
    case 'C': return arrow::uint8();
    case 's': return arrow::int16();
    case 'S': return arrow::uint16();
    case 'i': return arrow::int32();
    case 'I': return arrow::uint32();
    case 'l': return arrow::int64();
    case 'L': return arrow::uint64();
    case 'e': return arrow::float16();
    case 'f': return arrow::float32();
    case 'g': return arrow::float64();
    case 'z': return arrow::binary();
    case 'Z': return arrow::large_binary();
    case 'u': return arrow::utf8();
    case 'U': return arrow::large_utf8();
    default: return nullptr;
  }
}

std::optional<arrow::TimeUnit::type> time_unit(char c) {
  switch (c) {
    case 's': return arrow::TimeUnit::SECOND;
    case 'm': return arrow::TimeUnit::MILLI;
    case 'u': return arrow::TimeUnit::MICRO;
    case 'n': return arrow::TimeUnit::NANO;
    default: return std::nullopt;
  }
}

class Reader {
 public:
  Result<FieldPtr> field(const ArrowSchema& s, unsigned depth) {
    TM_ASSIGN_OR_RETURN(TypePtr type, this->type(s, depth));
    TM_ASSIGN_OR_RETURN(MetadataPtr metadata, this->metadata(s.metadata));
    if (s.dictionary != nullptr && s.dictionary->metadata != nullptr) {
      TM_ASSIGN_OR_RETURN(metadata, lift_extension(std::move(metadata), *s.dictionary));
    }
    return arrow::field(s.name == nullptr ? std::string() : std::string(s.name), std::move(type),
                        (s.flags & ARROW_FLAG_NULLABLE) != 0, std::move(metadata));
  }

  Result<std::shared_ptr<arrow::Schema>> record(const ArrowSchema& s) {
    if (s.format == nullptr) return invalid("null format string");
    if (std::string_view(s.format) != "+s") {
      return invalid("expected the struct format \"+s\" for a record schema, got " + shown(s.format));
    }
    if (s.dictionary != nullptr) return invalid("a record schema cannot be dictionary-encoded");
    TM_TRY(check_children_array(s));
    // The record root is no type level: its fields count from the top.
    TM_ASSIGN_OR_RETURN(arrow::FieldVector fields, children(s, 0));
    TM_ASSIGN_OR_RETURN(MetadataPtr metadata, this->metadata(s.metadata));
    return arrow::schema(std::move(fields), std::move(metadata));
  }

  Error invalid(std::string what) const {
    return err::Arrow{ArrowError{"Invalid", std::move(what) + " at " + path_text()}};
  }

 private:
  struct Segment {
    const char* name;
    std::int64_t position;
  };

  // The place of the schema being read in JSON-path style; built only for a message.
  std::string path_text() const {
    std::string out = "$";
    for (const Segment& seg : path_) {
      if (seg.name != nullptr && *seg.name != '\0') {
        out += '.';
        out += seg.name;
      } else {
        out += '[' + std::to_string(seg.position) + ']';
      }
    }
    return out;
  }

  Result<TypePtr> type(const ArrowSchema& s, unsigned depth) {
    // First of all, so a chain of any length costs at most 64 frames.
    TM_TRY(DataType::check_arrow_import_depth(depth));
    if (s.format == nullptr) return invalid("null format string");
    const std::string_view format(s.format);
    TM_TRY(check_children_array(s));
    if (s.dictionary != nullptr) return dictionary(s, depth);
    if (!format.empty() && format[0] == '+') return nested(s, format, depth);
    if (s.n_children != 0) {
      return invalid("format " + shown(format) + " takes no children, got " + std::to_string(s.n_children));
    }
    return leaf(format);
  }

  // Producers (Arrow's exporter among them) write a dictionary's extension
  // identity on its values' schema; an Arrow dictionary type has no place for
  // it, and the read-back looks for it on the field that holds the dictionary.
  // An identity already on that field wins.
  Result<MetadataPtr> lift_extension(MetadataPtr outer, const ArrowSchema& values) const {
    TM_ASSIGN_OR_RETURN(MetadataPtr inner, metadata(values.metadata));
    const int name = inner == nullptr ? -1 : inner->FindKey(kExtensionName);
    if (name < 0) return outer;
    if (outer != nullptr && (outer->Contains(kExtensionName) || outer->Contains(kExtensionMetadata))) return outer;
    auto merged = outer != nullptr ? outer->Copy() : std::make_shared<arrow::KeyValueMetadata>();
    merged->Append(kExtensionName, inner->value(name));
    if (const int at = inner->FindKey(kExtensionMetadata); at >= 0) merged->Append(kExtensionMetadata, inner->value(at));
    return MetadataPtr(std::move(merged));
  }

  Status check_children_array(const ArrowSchema& s) const {
    if (s.n_children < 0) return invalid("negative child count: " + std::to_string(s.n_children));
    if (s.n_children > 0 && s.children == nullptr) {
      return invalid("null children array for " + std::to_string(s.n_children) + " children");
    }
    return ok_status();
  }

  Status expect_children(const ArrowSchema& s, std::string_view format, std::int64_t count) const {
    if (s.n_children == count) return ok_status();
    return invalid("format " + shown(format) + " expects " + std::to_string(count) +
                   (count == 1 ? " child" : " children") + ", got " + std::to_string(s.n_children));
  }

  Result<arrow::FieldVector> children(const ArrowSchema& s, unsigned depth) {
    arrow::FieldVector out;
    out.reserve(static_cast<std::size_t>(std::min(s.n_children, kReserveLimit)));
    for (std::int64_t i = 0; i < s.n_children; ++i) {
      const ArrowSchema* child = s.children[i];
      if (child == nullptr) return invalid("null child at position " + std::to_string(i));
      // A released struct's other members may already be freed.
      if (child->release == nullptr) return invalid("released child at position " + std::to_string(i));
      path_.push_back({child->name, i});
      TM_ASSIGN_OR_RETURN(FieldPtr f, field(*child, depth));
      path_.pop_back();
      out.push_back(std::move(f));
    }
    return out;
  }

  Result<TypePtr> dictionary(const ArrowSchema& s, unsigned depth) {
    // The index is the same schema read without its dictionary.
    ArrowSchema index = s;
    index.dictionary = nullptr;
    TM_ASSIGN_OR_RETURN(TypePtr key, type(index, depth + 1));
    path_.push_back({"<dictionary>", 0});
    if (s.dictionary->release == nullptr) return invalid("released dictionary");
    TM_ASSIGN_OR_RETURN(TypePtr value, type(*s.dictionary, depth + 1));
    path_.pop_back();
    if (!arrow::is_integer(key->id())) {
      // Arrow holds only integer indices; the dictionary rule names the refusal.
      TM_ASSIGN_OR_RETURN(DataType key_type, DataType::from_arrow(*key, depth + 1));
      TM_TRY(DataType::check_dictionary_key(key_type));
    }
    return from_arrow(arrow::DictionaryType::Make(std::move(key), std::move(value),
                                                  (s.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0));
  }

  Result<TypePtr> leaf(std::string_view f) {
    if (f.size() == 1) {
      if (TypePtr t = primitive(f[0])) return t;
    } else if (f == "vz") {
      return arrow::binary_view();
    } else if (f == "vu") {
      return arrow::utf8_view();
    } else if (f.starts_with("d:")) {
      return decimal(f);
    } else if (f.starts_with("w:")) {
      return fixed_size_binary(f);
    } else if (f.size() == 3 && f[0] == 't') {
      if (TypePtr t = temporal(f)) return t;
    } else if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
      if (auto unit = time_unit(f[2])) return arrow::timestamp(*unit, std::string(f.substr(4)));
    }
    return invalid("unknown format string " + shown(f));
  }

  static TypePtr temporal(std::string_view f) {
    const char c = f[2];
    switch (f[1]) {
      case 'd':
        return c == 'D' ? arrow::date32() : c == 'm' ? arrow::date64() : nullptr;
      case 't':
        switch (c) {
          case 's': return arrow::time32(arrow::TimeUnit::SECOND);
          case 'm': return arrow::time32(arrow::TimeUnit::MILLI);
          case 'u': return arrow::time64(arrow::TimeUnit::MICRO);
          case 'n': return arrow::time64(arrow::TimeUnit::NANO);
          default: return nullptr;
        }
      case 'D':
        if (auto unit = time_unit(c)) return arrow::duration(*unit);
        return nullptr;
      case 'i':
        return c == 'M'   ? arrow::month_interval()
               : c == 'D' ? arrow::day_time_interval()
               : c == 'n' ? arrow::month_day_nano_interval()
                          : nullptr;
      default:
        return nullptr;
    }
  }

  Result<TypePtr> decimal(std::string_view f) {
    const std::vector<std::string_view> parts = split_commas(f.substr(2));
    if (parts.size() != 2 && parts.size() != 3) return invalid("malformed decimal format " + shown(f));
    const auto precision = parse_int(parts[0]);
    const auto scale = parse_int(parts[1]);
    const auto width = parts.size() == 3 ? parse_int(parts[2]) : std::optional<std::int32_t>(128);
    if (!precision || !scale || !width) return invalid("malformed decimal format " + shown(f));
    DataTypeTag tag;
    switch (*width) {
      case 32: tag = DataTypeTag::Decimal32; break;
      case 64: tag = DataTypeTag::Decimal64; break;
      case 128: tag = DataTypeTag::Decimal128; break;
      case 256: tag = DataTypeTag::Decimal256; break;
      default: return invalid("unsupported decimal bit width " + std::to_string(*width));
    }
    TM_TRY(detail::check_wide_precision_scale(tag, *precision, *scale));
    switch (tag) {
      case DataTypeTag::Decimal32: return from_arrow(arrow::Decimal32Type::Make(*precision, *scale));
      case DataTypeTag::Decimal64: return from_arrow(arrow::Decimal64Type::Make(*precision, *scale));
      case DataTypeTag::Decimal128: return from_arrow(arrow::Decimal128Type::Make(*precision, *scale));
      default: return from_arrow(arrow::Decimal256Type::Make(*precision, *scale));
    }
  }

  Result<TypePtr> fixed_size_binary(std::string_view f) {
    const auto width = parse_int(f.substr(2));
    if (!width) return invalid("malformed fixed-size binary format " + shown(f));
    if (*width < 0) {
      return Error(err::InvalidDataType{"bytes", "width must be non-negative: " + std::to_string(*width)});
    }
    if (*width == 0) return Error(err::InvalidDataType{"bytes", "expected a width of at least one byte, got 0"});
    return from_arrow(arrow::FixedSizeBinaryType::Make(*width));
  }

  Result<FieldPtr> only_child(const ArrowSchema& s, std::string_view format, unsigned depth) {
    TM_TRY(expect_children(s, format, 1));
    TM_ASSIGN_OR_RETURN(arrow::FieldVector fields, children(s, depth + 1));
    return std::move(fields[0]);
  }

  Result<TypePtr> nested(const ArrowSchema& s, std::string_view f, unsigned depth) {
    if (f == "+s") {
      TM_ASSIGN_OR_RETURN(arrow::FieldVector fields, children(s, depth + 1));
      return arrow::struct_(std::move(fields));
    }
    if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") {
      TM_ASSIGN_OR_RETURN(FieldPtr item, only_child(s, f, depth));
      if (f == "+l") return arrow::list(std::move(item));
      if (f == "+L") return arrow::large_list(std::move(item));
      if (f == "+vl") return arrow::list_view(std::move(item));
      return arrow::large_list_view(std::move(item));
    }
    if (f.starts_with("+w:")) {
      const auto size = parse_int(f.substr(3));
      if (!size) return invalid("malformed fixed-size list format " + shown(f));
      TM_TRY(DataType::check_fixed_size_serie_length(*size));
      TM_ASSIGN_OR_RETURN(FieldPtr item, only_child(s, f, depth));
      return arrow::fixed_size_list(std::move(item), *size);
    }
    if (f == "+m") {
      TM_ASSIGN_OR_RETURN(FieldPtr entries, only_child(s, f, depth));
      if (entries->type()->id() != arrow::Type::STRUCT || entries->type()->num_fields() != 2) {
        // No Arrow map holds these entries; the map rule names the refusal.
        TM_ASSIGN_OR_RETURN(Field ours, Field::from_arrow_field(entries, depth + 1));
        if (auto map = DataType::new_map(std::move(ours), false); !map.ok()) return std::move(map).error();
        return invalid("map entries must be a struct of two fields, got " + entries->type()->ToString());
      }
      // Entry and key nullability are left to the data type checks, which name them;
      // this constructor holds any two-field struct.
      return std::make_shared<arrow::MapType>(std::move(entries),
                                              (s.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0);
    }
    if (f == "+r") {
      TM_TRY(expect_children(s, f, 2));
      TM_ASSIGN_OR_RETURN(arrow::FieldVector fields, children(s, depth + 1));
      const TypePtr& run_ends = fields[0]->type();
      if (fields[0]->nullable() || !arrow::RunEndEncodedType::RunEndTypeValid(*run_ends)) {
        // Arrow's run-end type makes its run ends non-null int16, int32 or
        // int64 fields; the run-end rule names what these are instead.
        TM_ASSIGN_OR_RETURN(Field ours, Field::from_arrow_field(fields[0], depth + 1));
        TM_TRY(DataType::check_run_end_encoded(ours, ours));
        return invalid("run ends must be int16, int32 or int64, got " + run_ends->ToString());
      }
      return arrow::run_end_encoded(run_ends, fields[1]->type());
    }
    if (f.starts_with("+us:") || f.starts_with("+ud:")) return union_type(s, f, depth);
    return invalid("unknown format string " + shown(f));
  }

  Result<TypePtr> union_type(const ArrowSchema& s, std::string_view f, unsigned depth) {
    const std::vector<std::string_view> parts = split_commas(f.substr(4));
    if (static_cast<std::int64_t>(parts.size()) != s.n_children) {
      return invalid("union format " + shown(f) + " lists " + std::to_string(parts.size()) +
                     " type ids for " + std::to_string(s.n_children) + " children");
    }
    std::vector<std::int8_t> codes;
    codes.reserve(parts.size());
    bool held = true;  // whether Arrow holds these ids: non-negative and distinct
    std::uint64_t taken[2] = {0, 0};
    for (std::string_view part : parts) {
      const auto id = parse_int(part);
      if (!id) return invalid("malformed union type id in " + shown(f));
      if (*id < -128 || *id > arrow::UnionType::kMaxTypeCode) {
        return invalid("union type id out of range -128 to 127: " + std::to_string(*id));
      }
      if (*id < 0) {
        held = false;
      } else {
        const std::uint64_t bit = std::uint64_t{1} << (*id % 64);
        if (taken[*id / 64] & bit) held = false;
        taken[*id / 64] |= bit;
      }
      codes.push_back(static_cast<std::int8_t>(*id));
    }
    TM_ASSIGN_OR_RETURN(arrow::FieldVector fields, children(s, depth + 1));
    if (!held) {
      // The union rule names the first bad id, as the import of these members would.
      std::vector<UnionMember> members;
      members.reserve(fields.size());
      for (std::size_t i = 0; i < fields.size(); ++i) {
        TM_ASSIGN_OR_RETURN(Field member, Field::from_arrow_field(fields[i], depth + 1));
        members.push_back(UnionMember{codes[i], std::move(member)});
      }
      TM_TRY(DataType::check_union_members(members, false));
    }
    if (f[2] == 's') return from_arrow(arrow::SparseUnionType::Make(std::move(fields), std::move(codes)));
    return from_arrow(arrow::DenseUnionType::Make(std::move(fields), std::move(codes)));
  }

  // The binary metadata form: int32 count, then per entry int32 key length,
  // key bytes, int32 value length, value bytes, in native byte order. The C
  // interface gives no buffer length, so every count is checked before use
  // and the total is kept within 32 bits.
  Result<MetadataPtr> metadata(const char* p) const {
    if (p == nullptr) return MetadataPtr();
    const std::int32_t count = load_int32(p);
    if (count < 0) return invalid("negative metadata entry count: " + std::to_string(count));
    if (count == 0) return MetadataPtr();
    // Each entry takes at least its two lengths.
    if (count > (std::numeric_limits<std::int32_t>::max() - 4) / 8) {
      return invalid("metadata entry count too large: " + std::to_string(count));
    }
    std::vector<std::string> keys, values;
    const auto reserve = static_cast<std::size_t>(std::min<std::int64_t>(count, kReserveLimit));
    keys.reserve(reserve);
    values.reserve(reserve);
    std::int64_t offset = 4;
    const auto read_text = [&](std::vector<std::string>& out, const char* what) -> Status {
      const std::int32_t length = load_int32(p + offset);
      if (length < 0) return invalid(std::string("negative metadata ") + what + " length: " + std::to_string(length));
      offset += 4;
      if (offset + length > std::numeric_limits<std::int32_t>::max()) {
        return invalid("metadata exceeds 2147483647 bytes");
      }
      out.emplace_back(p + offset, static_cast<std::size_t>(length));
      offset += length;
      return ok_status();
    };
    for (std::int32_t i = 0; i < count; ++i) {
      TM_TRY(read_text(keys, "key"));
      TM_TRY(read_text(values, "value"));
    }
    return arrow::key_value_metadata(std::move(keys), std::move(values));
  }

  std::vector<Segment> path_;
};

// Counts the nodes the data type read from a schema will hold (a
// dictionary-encoded schema is the dictionary and its key), so that an
// oversized schema is refused before anything is built for it. Only what the
// read itself would reach is counted: nothing at or below the depth bound,
// nothing behind a null pointer, a released node or a negative count, which
// the read refuses.
class NodeCount {
 public:
  /// Whether the schema holds more nodes than the schema limits allow.
  bool exceeds(const ArrowSchema& s) {
    visit(s, 0);
    return over_;
  }

  /// The same for a record schema, whose fields the read takes from the top
  /// (depth 0): counted from one level lower, the last level read would be missed.
  bool record_exceeds(const ArrowSchema& s) {
    if (add(1)) children(s, 0);
    return over_;
  }

 private:
  // Counts `n` more nodes; false once over the limit.
  bool add(std::size_t n) {
    count_ += n;
    if (count_ > defaults::SCHEMA_NODE_LIMIT) over_ = true;
    return !over_;
  }

  void visit(const ArrowSchema& s, std::size_t depth) {
    if (over_ || depth >= defaults::SCHEMA_DEPTH_LIMIT || s.release == nullptr) return;
    if (!add(s.dictionary != nullptr ? 2 : 1)) return;
    children(s, depth + 1);
    if (s.dictionary != nullptr) visit(*s.dictionary, depth + 1);
  }

  void children(const ArrowSchema& s, std::size_t depth) {
    if (s.n_children > 0 && s.children != nullptr) {
      // The children alone may already be too many: no need to walk them.
      if (static_cast<std::uint64_t>(s.n_children) > defaults::SCHEMA_NODE_LIMIT - count_) {
        over_ = true;
        return;
      }
      for (std::int64_t i = 0; i < s.n_children && !over_; ++i) {
        if (s.children[i] != nullptr) visit(*s.children[i], depth);
      }
    }
  }

  std::size_t count_ = 0;
  bool over_ = false;
};

// Reads with `read` and then releases the schema, on every path.
template <class T, class F>
Result<T> read_and_release(ArrowSchema* schema, bool record, F&& read) {
  if (schema == nullptr) return Error(err::Arrow{ArrowError{"Invalid", "null ArrowSchema pointer"}});
  if (schema->release == nullptr) {
    return Error(err::Arrow{ArrowError{"Invalid", "cannot read a released ArrowSchema"}});
  }
  NodeCount count;
  const bool over = record ? count.record_exceeds(*schema) : count.exceeds(*schema);
  Result<T> result = over ? Result<T>(defaults::node_limit_error("ArrowImport")) : read(*schema);
  schema->release(schema);
  return result;
}

}  // namespace

Result<std::shared_ptr<arrow::Field>> read_field(ArrowSchema* schema) {
  return read_and_release<FieldPtr>(schema, false, [](const ArrowSchema& s) { return Reader().field(s, 0); });
}

Result<std::shared_ptr<arrow::Schema>> read_schema(ArrowSchema* schema) {
  return read_and_release<std::shared_ptr<arrow::Schema>>(
      schema, true, [](const ArrowSchema& s) { return Reader().record(s); });
}

}  // namespace tessmar::c_schema
