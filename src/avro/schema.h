// The Avro schema model: a tree of small nodes whose larger payloads are
// shared and immutable, the table of named types frozen after the parse, and
// the parsed schema that holds both with the document it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "codec/decode_limits.h"
#include "error/error.h"
#include "scalar/scalar.h"
#include "string/small_string.h"

namespace tessmar {
class HashSink;
enum class TimeUnit : std::uint8_t;
}

namespace tessmar::avro {

/// The deepest schema a parse admits, whatever depth a caller asks for.
inline constexpr std::uint64_t AVRO_MAX_SCHEMA_DEPTH = 384;

/// The 28 node kinds, in their fixed order.
enum class AvroKind : std::uint8_t {
  Null, Boolean, Int, Long, Float, Double, Bytes, String, Date, TimeMillis, TimeMicros,
  TimestampMillis, TimestampMicros, TimestampNanos, LocalTimestampMillis, LocalTimestampMicros,
  LocalTimestampNanos, Uuid, Decimal, Duration, FixedUuid, Record, Enum, Fixed, Array, Map, Union,
  Reference,
};

/// How many node kinds there are.
inline constexpr std::size_t kAvroKindCount = 28;

/// What a timestamp kind counts: its unit (millisecond to nanosecond) and
/// whether it is a local (zone-free) reading.
struct TimestampShape {
  TimeUnit unit;
  bool local;
};
/// The shape of the six timestamp kinds; meaningless for the others.
TimestampShape timestamp_shape(AvroKind kind);

struct AvroRecord;
struct AvroEnum;
struct AvroFixed;
struct AvroDecimal;
class AvroNode;

/// One node of a schema tree: its kind and at most one shared payload or one
/// name; copies share the payload.
class AvroNode {
 public:
  AvroNode() = default;
  explicit AvroNode(AvroKind kind) : kind_(kind) {}
  static AvroNode record(std::shared_ptr<const AvroRecord> record);
  static AvroNode enumeration(std::shared_ptr<const AvroEnum> symbols);
  /// A fixed, or a duration or fixed-uuid node over one.
  static AvroNode fixed(AvroKind kind, std::shared_ptr<const AvroFixed> fixed);
  static AvroNode decimal(std::shared_ptr<const AvroDecimal> decimal);
  /// An array (items) or a map (values).
  static AvroNode container(AvroKind kind, AvroNode child);
  static AvroNode union_of(std::vector<AvroNode> branches);
  static AvroNode reference(SmallString full_name);

  AvroKind kind() const { return kind_; }
  /// The kind name ("null" ... "reference"; both uuid kinds are "uuid").
  std::string_view kind_name() const;
  static std::string_view kind_name(AvroKind kind);

  /// The payload of its kind; each is null for the other kinds.
  const AvroRecord* as_record() const;
  const AvroEnum* as_enum() const;
  /// The fixed of a fixed, duration, fixed-uuid or decimal-over-fixed node.
  const AvroFixed* as_fixed() const;
  const AvroDecimal* as_decimal() const;
  /// The items of an array or the values of a map.
  const AvroNode* child() const;
  /// The branches of a union (empty for every other kind).
  const std::vector<AvroNode>& branches() const;
  /// The full name of a reference (empty for every other kind).
  std::string_view reference_name() const;

 private:
  AvroKind kind_ = AvroKind::Null;
  std::variant<std::monostate, std::shared_ptr<const AvroRecord>, std::shared_ptr<const AvroEnum>,
               std::shared_ptr<const AvroFixed>, std::shared_ptr<const AvroDecimal>, std::shared_ptr<const AvroNode>,
               std::shared_ptr<const std::vector<AvroNode>>, SmallString>
      payload_;
};

/// One record field.
struct AvroField {
  SmallString name;
  AvroNode type;
  std::vector<SmallString> aliases;
  /// The "default" exactly as the document holds it; absent without the key.
  std::optional<Scalar> default_value;
  std::optional<std::int32_t> field_id;
};

struct AvroRecord {
  SmallString name;  ///< the full name
  std::vector<SmallString> aliases;
  std::vector<AvroField> fields;
  bool variant = false;  ///< logicalType "variant" over exactly the bytes fields "metadata" and "value"
};

struct AvroEnum {
  SmallString name;
  std::vector<SmallString> aliases;
  std::shared_ptr<const std::vector<SmallString>> symbols;
  std::optional<SmallString> default_symbol;
};

struct AvroFixed {
  SmallString name;
  std::vector<SmallString> aliases;
  std::uint64_t size = 0;
};

struct AvroDecimal {
  std::uint32_t precision = 0;
  std::uint32_t scale = 0;
  std::shared_ptr<const AvroFixed> fixed;  ///< null for a decimal over bytes
};

/// The named types of one schema by exact full name.
class AvroNamedTypes {
 public:
  /// The node declared under the full name, or null.
  const AvroNode* find(std::string_view full_name) const;
  bool contains(std::string_view full_name) const { return find(full_name) != nullptr; }
  /// Enters or replaces a declaration (the parser's step).
  void set(std::string_view full_name, AvroNode node);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, AvroNode, Hash, std::equal_to<>> nodes_;
};

/// A parsed schema; copies share every part, and nothing changes it after the
/// parse but the canonical form filled once on first request.
class AvroSchema {
 public:
  /// Parses a document under `limits.max_depth` capped at 384; every failure
  /// is `Codec` "avro" at 0 but a repeated object key ("value", its index).
  static Result<AvroSchema> parse(const Scalar& document, const codec::DecodeLimits& limits);
  /// The document as it was given, the rest released.
  static Scalar from_parsed(AvroSchema schema);

  const AvroNode& root() const;
  const AvroNamedTypes& named_types() const;
  /// The document as it was given.
  const Scalar& json() const;
  /// The document with every object's members ordered by key: what hashing
  /// and comparison read.
  const Scalar& retained() const;
  /// The Parsing Canonical Form, computed once for every copy.
  const std::string& canonical_form() const;
  /// The CRC-64-AVRO fingerprint of the canonical form.
  std::uint64_t fingerprint() const;
  /// The stable feed: the canonical hashing bytes of the retained document,
  /// so a schema hashes as its retained document does.
  void hash(HashSink& sink) const;

 private:
  struct State;
  explicit AvroSchema(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

namespace schema {

/// The plain form of a schema document: arrays as `serie`, objects and
/// mappings as `struct`s; every other value copied. A mapping key that carries
/// no text fails with `Codec` "avro" at 0 ("expected every Avro schema object
/// key to be text, got {type}"); a key text given twice fails as
/// `Scalar::struct_from_pairs` does. A document plain already is shared.
Result<Scalar> plain_document(const Scalar& value);

/// One mapping pair in plain form: the key's text (its refusal as above, the
/// value not looked at) and the plain form of the value.
Result<std::pair<std::string, Scalar>> plain_document_entry(const Scalar& key, const Scalar& value);

/// The object {"type": type, "logicalType": logical}, its members in key order.
Result<Scalar> logical_type_document(std::string_view type, std::string_view logical);

/// "expected an Avro decimal precision fitting u8, got {precision}".
Error decimal_precision_error(std::uint64_t precision);
/// "expected an Avro decimal scale fitting i8, got {scale}".
Error decimal_scale_error(std::uint64_t scale);
/// "expected an Avro fixed size fitting u32, got {size}".
Error fixed_size_error(std::uint64_t size);

/// Appends the canonical form of a node.
void write_canonical(const AvroNode& node, const AvroNamedTypes& named, std::vector<std::string_view>& written,
                     std::string& out);
/// Appends a text as a JSON string literal: quote and backslash escaped,
/// characters below U+0020 as \u00xx, everything else as its bytes.
void write_json_string(std::string_view text, std::string& out);

}  // namespace schema
}  // namespace tessmar::avro
