/*
 * Turns a schema document into a tree of typed nodes plus a table of named types, and writes that
 * tree back out as canonical JSON text. Parsing walks the document recursively with one context,
 * whose name table grows as definitions are met, so a name resolves only to a type already
 * declared or still being read. The finished tree, the table, the given document and a plain
 * rebuilt copy of it are kept in one shared state. Canonical text and its fingerprint are computed
 * together on first request and then reused. Later uses of a named type are references by name,
 * which lets records be recursive without nodes owning each other.
 */
#include "avro/schema.h"

#include <array>
#include <limits>
#include <mutex>

#include "avro/single.h"
#include "datatype/time_unit.h"
#include "datatype/hash_sink.h"
#include "xxhash/scalar.h"

namespace tessmar::avro {

// Everything is set once in parse except the last three members. Those are mutable because const
// methods fill them on first use, guarded by the once flag.
struct AvroSchema::State {
  // The document exactly as the caller gave it.
  Scalar json;
  // The same document with objects as records and lists as series; hashing uses this one.
  Scalar retained;
  AvroNamedTypes named;
  AvroNode root;
  mutable std::once_flag once;
  mutable std::string canonical;
  mutable std::uint64_t fingerprint = 0;
};

namespace {

// Indexed by the numeric value of AvroKind, so the order here must follow the enum. "uuid" stands
// twice because a UUID on a string and one on a fixed are separate kinds.
constexpr std::array<std::string_view, kAvroKindCount> kKindNames = {
    "null", "boolean", "int", "long", "float", "double", "bytes", "string", "date", "time-millis",
    "time-micros", "timestamp-millis", "timestamp-micros", "timestamp-nanos", "local-timestamp-millis",
    "local-timestamp-micros", "local-timestamp-nanos", "uuid", "decimal", "duration", "uuid", "record", "enum",
    "fixed", "array", "map", "union", "reference",
};
// Fails to compile if a kind is added after Reference; it does not check the order of the names.
static_assert(kKindNames.size() == static_cast<std::size_t>(AvroKind::Reference) + 1);

constexpr std::array<std::pair<std::string_view, AvroKind>, 8> kPrimitiveNames = {{
    {"null", AvroKind::Null}, {"boolean", AvroKind::Boolean}, {"int", AvroKind::Int}, {"long", AvroKind::Long},
    {"float", AvroKind::Float}, {"double", AvroKind::Double}, {"bytes", AvroKind::Bytes},
    {"string", AvroKind::String},
}};

// A logical type applies only on its own base: "date" on "int" gives Date, while "date" on "long"
// matches no row and stays a plain long.
struct LogicalRow {
  std::string_view name;
  AvroKind base;
  AvroKind result;
};

// Logical types over a fixed are not listed, because parse_fixed decides them with the size at
// hand.
constexpr std::array<LogicalRow, 11> kLogicalTypes = {{
    {"date", AvroKind::Int, AvroKind::Date},
    {"time-millis", AvroKind::Int, AvroKind::TimeMillis},
    {"time-micros", AvroKind::Long, AvroKind::TimeMicros},
    {"timestamp-millis", AvroKind::Long, AvroKind::TimestampMillis},
    {"timestamp-micros", AvroKind::Long, AvroKind::TimestampMicros},
    {"timestamp-nanos", AvroKind::Long, AvroKind::TimestampNanos},
    {"local-timestamp-millis", AvroKind::Long, AvroKind::LocalTimestampMillis},
    {"local-timestamp-micros", AvroKind::Long, AvroKind::LocalTimestampMicros},
    {"local-timestamp-nanos", AvroKind::Long, AvroKind::LocalTimestampNanos},
    {"uuid", AvroKind::String, AvroKind::Uuid},
    {"decimal", AvroKind::Bytes, AvroKind::Decimal},
}};

Error schema_error(std::string message) { return Error(err::Codec{"avro", 0, std::move(message)}); }

bool is_object(const Scalar& value) { return Scalar::is_mapping_kind(value.kind()); }
bool is_list(const Scalar& value) { return value.items() != nullptr; }

// The value of an integer of any kind; an unsigned value beyond the signed
// range reads as the signed maximum, which every bound here refuses.
std::optional<__int128> document_integer(const Scalar* value) {
  // Accepting null lets callers pass a lookup result directly; an absent member and a non-integer
  // one both read as no value.
  if (value == nullptr) return std::nullopt;
  if (auto s = value->as_signed()) return *s;
  if (auto u = value->as_unsigned()) {
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<__int128>::max());
    return static_cast<__int128>(*u > kMax ? kMax : *u);
  }
  return std::nullopt;
}

// An absent member and one that is not text give the same empty result, so a numeric
// "logicalType", for example, is ignored and not reported.
std::optional<std::string_view> text_member(const Scalar& object, std::string_view key) {
  const Scalar* member = object.lookup(key);
  if (member == nullptr) return std::nullopt;
  return member->as_text();
}

std::string full_name_of(std::string_view space, std::string_view name) {
  // Without a namespace the bare name is the full name; joining would leave a leading dot.
  if (space.empty()) return std::string(name);
  std::string full(space);
  full += '.';
  full += name;
  return full;
}

// Reads aliases leniently: a missing list gives an empty result and non-text items are skipped.
// With qualify set and namespace "ns", "Old" becomes "ns.Old" while "x.Old" stays as it is.
std::vector<SmallString> text_list(const Scalar* list, std::string_view space, bool qualify) {
  std::vector<SmallString> out;
  if (list == nullptr || !is_list(*list)) return out;
  for (const Scalar& item : *list->items()) {
    const auto text = item.as_text();
    if (!text) continue;
    if (qualify && text->find('.') == std::string_view::npos) {
      out.emplace_back(full_name_of(space, *text));
    } else {
      out.emplace_back(*text);
    }
  }
  return out;
}

// The largest precision n bytes of two's complement always hold.
std::uint32_t fixed_precision_bound(std::uint64_t size) {
  // This return also keeps the shift below in range, as 15 bytes shift by 119 at most. The size
  // must not be 0, which read_decimal rules out before calling.
  if (size >= 16) return 38;
  // The count is of digits that fit whatever their values, one fewer than the digits of the
  // largest number. Four bytes hold up to 2147483647, a ten-digit number, and the loop divides
  // nine times, giving 9.
  unsigned __int128 largest = (static_cast<unsigned __int128>(1) << (8 * size - 1)) - 1;
  std::uint32_t digits = 0;
  while (largest >= 10) {
    largest /= 10;
    ++digits;
  }
  return digits;
}

// Returns null when the attributes do not describe a usable decimal, and callers then keep the
// underlying bytes or fixed type instead of failing. A null fixed means the decimal is stored as
// bytes.
std::shared_ptr<const AvroDecimal> read_decimal(const Scalar& object, std::shared_ptr<const AvroFixed> fixed) {
  const auto precision = document_integer(object.lookup("precision"));
  if (!precision || *precision < 1 || *precision > 38) return nullptr;
  const auto given_scale = document_integer(object.lookup("scale"));
  // A scale that is absent, negative, not an integer or too large for 32 bits reads as 0. One
  // within range but above the precision, such as scale 6 with precision 4, drops the decimal
  // altogether.
  const __int128 scale =
      given_scale && *given_scale >= 0 && *given_scale <= std::numeric_limits<std::uint32_t>::max() ? *given_scale : 0;
  if (scale > *precision) return nullptr;
  // Size 0 has to be tested first because the bound cannot be computed for it. Two bytes hold at
  // most 32767, so precision 4 passes and 5 does not.
  if (fixed != nullptr && (fixed->size == 0 || *precision > fixed_precision_bound(fixed->size))) return nullptr;
  return std::make_shared<const AvroDecimal>(
      AvroDecimal{static_cast<std::uint32_t>(*precision), static_cast<std::uint32_t>(scale), std::move(fixed)});
}

// The full name is the key in the name table; the space is what unqualified names inside the
// definition inherit.
struct TypeName {
  std::string full;
  std::string space;
};

// State of one parse. The name table is shared by the whole recursion, while namespace and depth
// travel as arguments because they differ by branch.
struct ParseContext {
  AvroNamedTypes named;
  // First depth that is refused: with a limit of 2, depths 0 and 1 are accepted.
  std::uint64_t limit;

  Result<AvroNode> parse_node(const Scalar& value, std::string_view space, std::uint64_t depth);
  Result<AvroNode> resolve_name(std::string_view text, std::string_view space) const;
  Result<TypeName> read_type_name(const Scalar& object, std::string_view space) const;
  Result<AvroNode> parse_record(const Scalar& object, std::string_view space, std::uint64_t depth);
  Result<AvroNode> parse_enum(const Scalar& object, std::string_view space);
  Result<AvroNode> parse_fixed(const Scalar& object, std::string_view space, std::optional<std::string_view> logical);
};

Result<AvroNode> ParseContext::parse_node(const Scalar& value, std::string_view space, std::uint64_t depth) {
  // Type wrappers are followed by moving this pointer, without recursion, yet they still count
  // toward the depth. For {"type":{"type":"int"}} the inner object is examined at depth 1.
  const Scalar* at = &value;
  for (;;) {
    // Checked before the value is looked at, so it bounds the recursion through unions, containers
    // and record fields alike.
    if (depth >= limit) {
      return schema_error("expected an Avro schema at most " + std::to_string(limit) + " levels deep");
    }
    if (const auto text = at->as_text()) return resolve_name(*text, space);
    // A list is a union whose branches sit one level deeper. An empty list is accepted and gives a
    // union with no branches.
    if (is_list(*at)) {
      std::vector<AvroNode> branches;
      for (const Scalar& item : *at->items()) {
        TM_ASSIGN_OR_RETURN(AvroNode branch, parse_node(item, space, depth + 1));
        branches.push_back(std::move(branch));
      }
      return AvroNode::union_of(std::move(branches));
    }
    if (!is_object(*at)) {
      return schema_error("expected an Avro schema name, union, or object, got " + std::string(at->type_name()));
    }
    const Scalar* type = at->lookup("type");
    if (type == nullptr) return schema_error("expected an Avro schema \"type\"");
    const auto type_text = type->as_text();
    if (!type_text) {
      // A nested type wrapper: the outer object's other members mean nothing.
      at = type;
      ++depth;
      continue;
    }
    const Scalar& object = *at;
    const std::optional<std::string_view> logical = text_member(object, "logicalType");
    if (*type_text == "record" || *type_text == "error") return parse_record(object, space, depth);
    if (*type_text == "enum") return parse_enum(object, space);
    if (*type_text == "fixed") return parse_fixed(object, space, logical);
    if (*type_text == "array" || *type_text == "map") {
      const bool array = *type_text == "array";
      const Scalar* child = object.lookup(array ? "items" : "values");
      if (child == nullptr) {
        return schema_error(array ? "expected an Avro array \"items\" schema" : "expected an Avro map \"values\" schema");
      }
      TM_ASSIGN_OR_RETURN(AvroNode inner, parse_node(*child, space, depth + 1));
      return AvroNode::container(array ? AvroKind::Array : AvroKind::Map, std::move(inner));
    }
    // Whatever is not a complex type keyword must be a primitive or a declared name, so
    // {"type":"F"} works as a reference to F.
    TM_ASSIGN_OR_RETURN(AvroNode base, resolve_name(*type_text, space));
    if (!logical) return base;
    for (const LogicalRow& row : kLogicalTypes) {
      // A reference never equals a row's base, so a logical type written on a named reference has
      // no effect and the reference is returned.
      if (row.name != *logical || row.base != base.kind()) continue;
      // This range test and the arithmetic below need the timestamp kinds to be contiguous, with
      // the local ones in the same unit order.
      if (row.result >= AvroKind::TimestampMillis && row.result <= AvroKind::TimestampNanos) {
        // Iceberg spells a timestamp without a zone as a zoned logical type
        // whose "adjust-to-utc" is false.
        const Scalar* adjust = object.lookup("adjust-to-utc");
        // Only an explicit false switches to the local kind; an absent, true or non-boolean member
        // keeps the zoned one.
        if (adjust != nullptr && adjust->as_bool() == std::optional<bool>(false)) {
          // The distance from the millisecond kind carries over: timestamp-micros is one step on,
          // so it becomes LocalTimestampMicros.
          return AvroNode(static_cast<AvroKind>(static_cast<int>(AvroKind::LocalTimestampMillis) +
                                                (static_cast<int>(row.result) - static_cast<int>(AvroKind::TimestampMillis))));
        }
      }
      if (row.result != AvroKind::Decimal) return AvroNode(row.result);
      // Attributes that read_decimal rejects leave the node as plain bytes.
      auto decimal = read_decimal(object, nullptr);
      return decimal ? AvroNode::decimal(std::move(decimal)) : base;
    }
    return base;
  }
}

// Primitive names are tried first, then the name within the enclosing namespace, then the name as
// written: inside "ns", "F" looks for "ns.F" before "F". The result is a reference and not a copy
// of the definition, so a name can be used while its record is still being parsed.
Result<AvroNode> ParseContext::resolve_name(std::string_view text, std::string_view space) const {
  for (const auto& [name, kind] : kPrimitiveNames) {
    if (name == text) return AvroNode(kind);
  }
  std::string qualified = text.find('.') != std::string_view::npos ? std::string(text) : full_name_of(space, text);
  if (named.contains(qualified)) return AvroNode::reference(SmallString(qualified));
  if (named.contains(text)) return AvroNode::reference(SmallString(text));
  return schema_error("expected an Avro primitive name or a type declared earlier, got " + quoted_form(text));
}

Result<TypeName> ParseContext::read_type_name(const Scalar& object, std::string_view space) const {
  const auto name = text_member(object, "name");
  if (!name) return schema_error("expected an Avro type \"name\"");
  TypeName out;
  // A dotted name carries its own namespace and the "namespace" member is not consulted. "a.b.C"
  // splits at the last dot into namespace "a.b" and keeps the whole text as its full name.
  if (const std::size_t dot = name->rfind('.'); dot != std::string_view::npos) {
    out.full = std::string(*name);
    out.space = std::string(name->substr(0, dot));
  } else {
    const auto given = text_member(object, "namespace");
    // A "namespace" that is present replaces the inherited one even when it is empty, which gives
    // the type a bare full name.
    out.space = std::string(given ? *given : space);
    out.full = full_name_of(out.space, *name);
  }
  // Records are entered in the table before their fields are read, so this also catches a
  // definition nested inside a record of the same name.
  if (named.contains(out.full)) {
    return schema_error("expected one definition of the Avro type " + quoted_form(out.full) + ", got a second");
  }
  return out;
}

// Accepts the two fields in either order, but nothing beside them. Both must be plain Bytes, so a
// field that parsed as a decimal over bytes does not qualify.
bool is_variant_record(const std::vector<AvroField>& fields) {
  if (fields.size() != 2) return false;
  const bool names = (fields[0].name.view() == "metadata" && fields[1].name.view() == "value") ||
                     (fields[0].name.view() == "value" && fields[1].name.view() == "metadata");
  return names && fields[0].type.kind() == AvroKind::Bytes && fields[1].type.kind() == AvroKind::Bytes;
}

Result<AvroNode> ParseContext::parse_record(const Scalar& object, std::string_view space, std::uint64_t depth) {
  TM_ASSIGN_OR_RETURN(TypeName name, read_type_name(object, space));
  auto record = std::make_shared<AvroRecord>();
  record->name = SmallString(name.full);
  record->aliases = text_list(object.lookup("aliases"), name.space, true);
  const Scalar* fields = object.lookup("fields");
  if (fields == nullptr || !is_list(*fields)) {
    return schema_error("expected an Avro record \"fields\" array on " + quoted_form(name.full));
  }
  // The reference stands in for the record while its fields are read, so a field may name the
  // record that contains it. The finished node replaces it at the end.
  named.set(name.full, AvroNode::reference(record->name));
  for (const Scalar& item : *fields->items()) {
    const auto field_name = is_object(item) ? text_member(item, "name") : std::nullopt;
    if (!field_name) return schema_error("expected an Avro field \"name\" inside " + quoted_form(name.full));
    const Scalar* type = item.lookup("type");
    if (type == nullptr) {
      return schema_error("expected an Avro field \"type\" on " + quoted_form(name.full) + "." + std::string(*field_name));
    }
    AvroField field;
    field.name = SmallString(*field_name);
    // Field aliases stay as written, since fields have no namespace, unlike the type aliases
    // above.
    field.aliases = text_list(item.lookup("aliases"), name.space, false);
    // Field types inherit the record's own namespace, not the one around the record: inside "ns.R"
    // an unqualified "F" means "ns.F" first.
    TM_ASSIGN_OR_RETURN(field.type, parse_node(*type, name.space, depth + 1));
    // An id that does not fit 32 signed bits is left unset and is not an error.
    if (const auto id = document_integer(item.lookup("field-id"));
        id && *id >= std::numeric_limits<std::int32_t>::min() && *id <= std::numeric_limits<std::int32_t>::max()) {
      field.field_id = static_cast<std::int32_t>(*id);
    }
    // Kept as the raw document value; nothing here converts it to the field's type.
    if (const Scalar* value = item.lookup("default")) field.default_value = *value;
    record->fields.push_back(std::move(field));
  }
  // The annotation and the shape must both match, otherwise the record stays ordinary. This has to
  // follow the field loop, and precede the move into the node, where the record becomes const.
  record->variant = text_member(object, "logicalType") == std::optional<std::string_view>("variant") &&
                    is_variant_record(record->fields);
  AvroNode node = AvroNode::record(std::move(record));
  // Replaces the placeholder, so lookups from here on reach the full definition.
  named.set(name.full, node);
  return node;
}

// An enum cannot contain its own name as a type, so unlike a record it needs no placeholder and is
// registered once complete.
Result<AvroNode> ParseContext::parse_enum(const Scalar& object, std::string_view space) {
  TM_ASSIGN_OR_RETURN(TypeName name, read_type_name(object, space));
  const Scalar* symbols = object.lookup("symbols");
  if (symbols == nullptr || !is_list(*symbols)) return schema_error("expected an Avro enum \"symbols\" array");
  auto list = std::make_shared<std::vector<SmallString>>();
  for (const Scalar& item : *symbols->items()) {
    const auto text = item.as_text();
    // A symbol that is not text fails the parse, while text_list silently skips such an alias.
    if (!text) return schema_error("expected an Avro enum symbol string, got " + std::string(item.type_name()));
    list->emplace_back(*text);
  }
  auto symbol_table = std::make_shared<AvroEnum>();
  symbol_table->name = SmallString(name.full);
  symbol_table->aliases = text_list(object.lookup("aliases"), name.space, true);
  symbol_table->symbols = std::move(list);
  if (const auto fallback = text_member(object, "default")) symbol_table->default_symbol = SmallString(*fallback);
  AvroNode node = AvroNode::enumeration(std::move(symbol_table));
  named.set(name.full, node);
  return node;
}

// The logical type refines the node only when the size fits it, 16 bytes for a UUID and 12 for a
// duration; otherwise the type stays a plain fixed. It is registered after that choice, so later
// references by name see the refined kind.
Result<AvroNode> ParseContext::parse_fixed(const Scalar& object, std::string_view space,
                                           std::optional<std::string_view> logical) {
  TM_ASSIGN_OR_RETURN(TypeName name, read_type_name(object, space));
  const auto size = document_integer(object.lookup("size"));
  // Zero is a valid size; a missing or non-integer one is refused together with negatives.
  if (!size || *size < 0 || *size > std::numeric_limits<std::int64_t>::max()) {
    return schema_error("expected a non-negative Avro fixed \"size\"");
  }
  auto fixed = std::make_shared<const AvroFixed>(
      AvroFixed{SmallString(name.full), text_list(object.lookup("aliases"), name.space, true),
                static_cast<std::uint64_t>(*size)});
  AvroNode node = AvroNode::fixed(AvroKind::Fixed, fixed);
  if (logical == "uuid" && fixed->size == 16) {
    node = AvroNode::fixed(AvroKind::FixedUuid, fixed);
  } else if (logical == "duration" && fixed->size == 12) {
    node = AvroNode::fixed(AvroKind::Duration, fixed);
  } else if (logical == "decimal") {
    // The decimal shares this fixed, which keeps its name and size reachable through as_fixed.
    if (auto decimal = read_decimal(object, fixed)) node = AvroNode::decimal(std::move(decimal));
  }
  named.set(name.full, node);
  return node;
}

Error avro_key_error(const Scalar& key) {
  return err::Codec{"avro", 0,
                    "expected every Avro schema object key to be text, got " + std::string(key.type_name())};
}

// One container of the plain-document walk.
struct PlainFrame {
  // Points into the document being rebuilt, which has to outlive the walk.
  const Scalar* source;
  // Index of the next child to visit; it advances before a nested container is pushed, so the walk
  // resumes at the following sibling.
  std::size_t next = 0;
  ScalarList items;                                  // an array's plain items
  std::vector<std::pair<SmallString, Scalar>> members;  // an object's or mapping's
  // Name under which the child now being built will be added to members once it is finished.
  SmallString pending;
};

// Expects a list or an object: a value that is neither has no entries to dereference in the last
// line.
std::size_t child_count(const Scalar& v) {
  if (const ScalarList* items = v.items()) return items->size();
  if (const ScalarFields* fields = v.fields()) return fields->size();
  return v.entries()->size();
}

// Whether a document is plain already: every object a record, every list a
// `serie`. Documents decoded from JSON text are, and need no rebuilding.
bool is_plain(const Scalar& value) {
  // An explicit stack keeps deep documents from using call depth. Only containers are pushed after
  // the root, and a root that is a leaf matches no branch below and counts as plain.
  std::vector<const Scalar*> pending{&value};
  auto nested = [&pending](const Scalar& child) {
    if (is_list(child) || is_object(child)) pending.push_back(&child);
  };
  while (!pending.empty()) {
    const Scalar* at = pending.back();
    pending.pop_back();
    if (const ScalarList* items = at->items()) {
      // Lists of another kind expose items too, so the kind itself has to be compared.
      if (at->kind() != ScalarKind::Serie) return false;
      for (const Scalar& item : *items) nested(item);
    } else if (const ScalarFields* fields = at->fields()) {
      for (const auto& [name, member] : *fields) nested(member);
    } else if (at->entries() != nullptr) {
      // A mapping is never plain, even when its keys are all text, because its keys are scalars
      // and not field names.
      return false;
    }
  }
  return true;
}

// The first use of a name writes the definition, for example {"name":"F","type":"fixed","size":4},
// and later uses write just "F". The list holds views into the type objects, so these must outlive
// the writing.
void write_fixed_canonical(const AvroFixed& fixed, std::vector<std::string_view>& written, std::string& out) {
  if (std::find(written.begin(), written.end(), fixed.name.view()) != written.end()) {
    schema::write_json_string(fixed.name, out);
    return;
  }
  written.push_back(fixed.name.view());
  out += "{\"name\":";
  schema::write_json_string(fixed.name, out);
  out += ",\"type\":\"fixed\",\"size\":";
  out += std::to_string(fixed.size);
  out += '}';
}

}  // namespace

// ---- nodes ----------------------------------------------------------------

AvroNode AvroNode::record(std::shared_ptr<const AvroRecord> record) {
  AvroNode node(AvroKind::Record);
  node.payload_ = std::move(record);
  return node;
}

AvroNode AvroNode::enumeration(std::shared_ptr<const AvroEnum> symbols) {
  AvroNode node(AvroKind::Enum);
  node.payload_ = std::move(symbols);
  return node;
}

// The kind is a parameter because Fixed, FixedUuid and Duration carry the same payload.
AvroNode AvroNode::fixed(AvroKind kind, std::shared_ptr<const AvroFixed> fixed) {
  AvroNode node(kind);
  node.payload_ = std::move(fixed);
  return node;
}

AvroNode AvroNode::decimal(std::shared_ptr<const AvroDecimal> decimal) {
  AvroNode node(AvroKind::Decimal);
  node.payload_ = std::move(decimal);
  return node;
}

// The child goes behind a shared pointer since a node cannot hold another node by value; copies of
// the container share it.
AvroNode AvroNode::container(AvroKind kind, AvroNode child) {
  AvroNode node(kind);
  node.payload_ = std::make_shared<const AvroNode>(std::move(child));
  return node;
}

AvroNode AvroNode::union_of(std::vector<AvroNode> branches) {
  AvroNode node(AvroKind::Union);
  node.payload_ = std::make_shared<const std::vector<AvroNode>>(std::move(branches));
  return node;
}

// Holds only the name; readers look the definition up in the named types. A recursive record
// therefore forms no ownership cycle.
AvroNode AvroNode::reference(SmallString full_name) {
  AvroNode node(AvroKind::Reference);
  node.payload_ = std::move(full_name);
  return node;
}

// Takes timestamp kinds only. The unit is found by counting steps from the millisecond kind:
// LocalTimestampMicros is one step past LocalTimestampMillis, giving the unit after Millisecond
// and local set. TimeUnit must therefore list its units in the same order.
TimestampShape timestamp_shape(AvroKind kind) {
  const bool local = kind >= AvroKind::LocalTimestampMillis;
  const int step = static_cast<int>(kind) - static_cast<int>(local ? AvroKind::LocalTimestampMillis : AvroKind::TimestampMillis);
  return TimestampShape{static_cast<TimeUnit>(static_cast<int>(TimeUnit::Millisecond) + step), local};
}

std::string_view AvroNode::kind_name(AvroKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
std::string_view AvroNode::kind_name() const { return kind_name(kind_); }

const AvroRecord* AvroNode::as_record() const {
  const auto* p = std::get_if<std::shared_ptr<const AvroRecord>>(&payload_);
  return p ? p->get() : nullptr;
}

const AvroEnum* AvroNode::as_enum() const {
  const auto* p = std::get_if<std::shared_ptr<const AvroEnum>>(&payload_);
  return p ? p->get() : nullptr;
}

// Also answers for a decimal stored in a fixed. For a decimal over bytes the shared pointer is
// empty and the result is null, which is how the canonical writer tells the two apart.
const AvroFixed* AvroNode::as_fixed() const {
  if (const auto* p = std::get_if<std::shared_ptr<const AvroFixed>>(&payload_)) return p->get();
  if (const AvroDecimal* decimal = as_decimal()) return decimal->fixed.get();
  return nullptr;
}

const AvroDecimal* AvroNode::as_decimal() const {
  const auto* p = std::get_if<std::shared_ptr<const AvroDecimal>>(&payload_);
  return p ? p->get() : nullptr;
}

const AvroNode* AvroNode::child() const {
  const auto* p = std::get_if<std::shared_ptr<const AvroNode>>(&payload_);
  return p ? p->get() : nullptr;
}

// Other kinds get a shared empty vector, so callers can loop without testing the kind.
const std::vector<AvroNode>& AvroNode::branches() const {
  static const std::vector<AvroNode> kNone;
  const auto* p = std::get_if<std::shared_ptr<const std::vector<AvroNode>>>(&payload_);
  return p ? **p : kNone;
}

std::string_view AvroNode::reference_name() const {
  const auto* p = std::get_if<SmallString>(&payload_);
  return p ? p->view() : std::string_view();
}

const AvroNode* AvroNamedTypes::find(std::string_view full_name) const {
  const auto at = nodes_.find(full_name);
  return at == nodes_.end() ? nullptr : &at->second;
}

// Overwrites an existing entry, which parse_record relies on to replace its placeholder. Duplicate
// definitions are refused earlier, in read_type_name.
void AvroNamedTypes::set(std::string_view full_name, AvroNode node) {
  if (auto at = nodes_.find(full_name); at != nodes_.end()) {
    at->second = std::move(node);
  } else {
    nodes_.emplace(std::string(full_name), std::move(node));
  }
}

// ---- schemas --------------------------------------------------------------

Result<AvroSchema> AvroSchema::parse(const Scalar& document, const codec::DecodeLimits& limits) {
  // The caller's limit can lower the built-in maximum depth but not raise it.
  ParseContext context{AvroNamedTypes(), std::min(limits.max_depth, AVRO_MAX_SCHEMA_DEPTH)};
  TM_ASSIGN_OR_RETURN(AvroNode root, context.parse_node(document, "", 0));
  // Runs after the nodes are parsed, so a schema error is reported ahead of a key that is not
  // text. No state is created unless both steps succeed.
  TM_ASSIGN_OR_RETURN(Scalar retained, schema::plain_document(document));
  auto state = std::make_shared<State>();
  state->json = document;
  state->retained = std::move(retained);
  state->named = std::move(context.named);
  state->root = std::move(root);
  return AvroSchema(std::move(state));
}

Scalar AvroSchema::from_parsed(AvroSchema schema) {
  // The document has to be copied out before the reset, which may destroy the state that holds it.
  Scalar json = schema.state_->json;
  schema.state_.reset();
  return json;
}

const AvroNode& AvroSchema::root() const { return state_->root; }
const AvroNamedTypes& AvroSchema::named_types() const { return state_->named; }
const Scalar& AvroSchema::json() const { return state_->json; }
const Scalar& AvroSchema::retained() const { return state_->retained; }

const std::string& AvroSchema::canonical_form() const {
  // Concurrent first callers wait for one computation, and text and fingerprint become ready
  // together. The returned reference lives as long as the shared state.
  std::call_once(state_->once, [this] {
    std::vector<std::string_view> written;
    schema::write_canonical(state_->root, state_->named, written, state_->canonical);
    state_->fingerprint = single::fingerprint_of(state_->canonical);
  });
  return state_->canonical;
}

std::uint64_t AvroSchema::fingerprint() const {
  // Called for its effect: the fingerprint is 0 until the canonical form has been computed.
  canonical_form();
  return state_->fingerprint;
}

// Hashes the plain document and not the canonical text, so attributes the latter leaves out, such
// as aliases and defaults, still count.
void AvroSchema::hash(HashSink& sink) const { xxhash::scalar::write_value(state_->retained, sink); }

// ---- canonical form -------------------------------------------------------

namespace schema {

Result<std::pair<std::string, Scalar>> plain_document_entry(const Scalar& key, const Scalar& value) {
  const auto text = key.as_text();
  if (!text) return avro_key_error(key);
  TM_ASSIGN_OR_RETURN(Scalar plain, plain_document(value));
  return std::pair<std::string, Scalar>(std::string(*text), std::move(plain));
}

Result<Scalar> plain_document(const Scalar& value) {
  // A plain document is returned as it is; the walk below is only for those with mappings or other
  // list kinds.
  if (is_plain(value)) return value;
  std::vector<PlainFrame> stack;
  stack.push_back(PlainFrame{&value, 0, {}, {}, {}});
  for (;;) {
    // Pushing a frame can move the stack's storage, so this reference must not be used after a
    // push. The loop continues at once and takes it again.
    PlainFrame& top = stack.back();
    const Scalar& source = *top.source;
    if (top.next < child_count(source)) {
      const std::size_t i = top.next++;
      const Scalar* child = nullptr;
      if (const ScalarList* items = source.items()) {
        child = &(*items)[i];
      } else if (const ScalarFields* fields = source.fields()) {
        // Held in the frame because a nested child is finished only many iterations later; a leaf
        // uses it straight away below.
        top.pending = (*fields)[i].first;
        child = &(*fields)[i].second;
      } else {
        const auto& [key, member] = (*source.entries())[i];
        const auto text = key.as_text();
        if (!text) return avro_key_error(key);
        top.pending = SmallString(*text);
        child = &member;
      }
      // Containers get a frame of their own and leaves are copied directly. For a mapping {"a":
      // [1]} the list is pushed with "a" pending, collects 1, becomes a series, and is then added
      // to the parent under "a".
      if (is_list(*child) || is_object(*child)) {
        stack.push_back(PlainFrame{child, 0, {}, {}, {}});
      } else if (is_list(source)) {
        top.items.push_back(*child);
      } else {
        top.members.emplace_back(std::move(top.pending), *child);
      }
      continue;
    }
    // Built before the frame is popped, because it takes the children out of that frame.
    Scalar finished;
    if (is_list(source)) {
      finished = Scalar::serie(std::move(top.items));
    } else {
      TM_ASSIGN_OR_RETURN(finished, Scalar::struct_from_pairs(std::move(top.members)));
    }
    stack.pop_back();
    // No parent is left, so this was the root.
    if (stack.empty()) return finished;
    PlainFrame& parent = stack.back();
    if (is_list(*parent.source)) {
      parent.items.push_back(std::move(finished));
    } else {
      parent.members.emplace_back(std::move(parent.pending), std::move(finished));
    }
  }
}

void write_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and wrongly pass the
    // control-character test.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Logical types collapse to the type that stores them, so a date and an int both write "int". The
// written list must be one and the same through the whole recursion, because it decides whether a
// named type appears in full or as a name.
void write_canonical(const AvroNode& node, const AvroNamedTypes& named, std::vector<std::string_view>& written,
                     std::string& out) {
  auto seen = [&](std::string_view name) { return std::find(written.begin(), written.end(), name) != written.end(); };
  switch (node.kind()) {
    case AvroKind::Null: out += "\"null\""; return;
    case AvroKind::Boolean: out += "\"boolean\""; return;
    case AvroKind::Int:
    case AvroKind::Date:
    case AvroKind::TimeMillis: out += "\"int\""; return;
    case AvroKind::Long:
    case AvroKind::TimeMicros:
    case AvroKind::TimestampMillis:
    case AvroKind::TimestampMicros:
    case AvroKind::TimestampNanos:
    case AvroKind::LocalTimestampMillis:
    case AvroKind::LocalTimestampMicros:
    case AvroKind::LocalTimestampNanos: out += "\"long\""; return;
    case AvroKind::Float: out += "\"float\""; return;
    case AvroKind::Double: out += "\"double\""; return;
    case AvroKind::Bytes: out += "\"bytes\""; return;
    case AvroKind::String:
    case AvroKind::Uuid: out += "\"string\""; return;
    case AvroKind::Decimal:
      if (const AvroFixed* fixed = node.as_fixed()) {
        write_fixed_canonical(*fixed, written, out);
      } else {
        out += "\"bytes\"";
      }
      return;
    case AvroKind::Duration:
    case AvroKind::FixedUuid:
    // These kinds are built with a fixed payload, so the dereference relies on nodes made through
    // AvroNode::fixed.
    case AvroKind::Fixed: write_fixed_canonical(*node.as_fixed(), written, out); return;
    case AvroKind::Record: {
      const AvroRecord& record = *node.as_record();
      if (seen(record.name)) {
        write_json_string(record.name, out);
        return;
      }
      // Recorded before the fields are written, so a field that refers back to this record writes
      // its name; otherwise the recursion would not end.
      written.push_back(record.name.view());
      out += "{\"name\":";
      write_json_string(record.name, out);
      // Name, type and fields are all that is written; aliases, defaults and field ids are left
      // out.
      out += ",\"type\":\"record\",\"fields\":[";
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"name\":";
        write_json_string(record.fields[i].name, out);
        out += ",\"type\":";
        write_canonical(record.fields[i].type, named, written, out);
        out += '}';
      }
      out += "]}";
      return;
    }
    case AvroKind::Enum: {
      const AvroEnum& symbols = *node.as_enum();
      if (seen(symbols.name)) {
        write_json_string(symbols.name, out);
        return;
      }
      written.push_back(symbols.name.view());
      out += "{\"name\":";
      write_json_string(symbols.name, out);
      // Symbols keep their declared order, so reordering them changes the text and the
      // fingerprint.
      out += ",\"type\":\"enum\",\"symbols\":[";
      for (std::size_t i = 0; i < symbols.symbols->size(); ++i) {
        if (i > 0) out += ',';
        write_json_string((*symbols.symbols)[i], out);
      }
      out += "]}";
      return;
    }
    case AvroKind::Array:
    case AvroKind::Map:
      out += node.kind() == AvroKind::Array ? "{\"type\":\"array\",\"items\":" : "{\"type\":\"map\",\"values\":";
      write_canonical(*node.child(), named, written, out);
      out += '}';
      return;
    case AvroKind::Union: {
      out += '[';
      const auto& branches = node.branches();
      for (std::size_t i = 0; i < branches.size(); ++i) {
        if (i > 0) out += ',';
        write_canonical(branches[i], named, written, out);
      }
      out += ']';
      return;
    }
    case AvroKind::Reference: {
      const std::string_view name = node.reference_name();
      const AvroNode* declared = named.find(name);
      // A definition not written so far is expanded at this first use, as when writing starts from
      // a node below the declaration. A name that is unknown, already written or still a
      // placeholder comes out as a plain string.
      if (declared != nullptr && !seen(name) && declared->kind() != AvroKind::Reference) {
        write_canonical(*declared, named, written, out);
      } else {
        write_json_string(name, out);
      }
      return;
    }
  }
}

Result<Scalar> logical_type_document(std::string_view type, std::string_view logical) {
  return Scalar::struct_from_pairs({{"type", Scalar::utf8(type)}, {"logicalType", Scalar::utf8(logical)}});
}

// This builder and the two after it only format a message; the range check belongs to the caller.
// The 64-bit argument lets the message show the refused number in full.
Error decimal_precision_error(std::uint64_t precision) {
  return schema_error("expected an Avro decimal precision fitting u8, got " + std::to_string(precision));
}

Error decimal_scale_error(std::uint64_t scale) {
  return schema_error("expected an Avro decimal scale fitting i8, got " + std::to_string(scale));
}

Error fixed_size_error(std::uint64_t size) {
  return schema_error("expected an Avro fixed size fitting u32, got " + std::to_string(size));
}

}  // namespace schema
}  // namespace tessmar::avro
