// The logical data type: a one-byte variant tag with that variant's
// parameters. Nested children live in shared, reference-counted holders, so a
// copy is constant-time; an edit builds new holders and never changes a shared one.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype_id.h"
#include "datatype/timezone.h"
#include "error/error.h"
#include "string/small_string.h"

namespace arrow {
class DataType;
class Field;
}  // namespace arrow
struct ArrowSchema;

namespace tessmar {

// Declared with their underlying types, so that only the files that use their
// enumerators and functions include edge_algorithm.h and time_unit.h.
enum class EdgeAlgorithm : std::uint8_t;
enum class TimeUnit : std::uint8_t;
class Field;
class HashSink;
class Scalar;
class UriScheme;
struct FieldSegment;
struct DictionaryType;
struct RunEndEncodedType;
struct UnionMember;
struct GeospatialParameters;
struct StructChildren;

/// The switches of data type unification.
struct UnifyOptions {
  /// Widths, units and ranks resolve upwards to the type holding both; off:
  /// downwards to the narrower.
  bool upscale = true;
  /// Keeps families apart: a text or code type absorbs no other leaf, a byte
  /// type nothing but byte types. Set for expression typing, binding and
  /// record writes; clear for `merge_with` and field merges.
  bool strict = false;
};

/// The Arrow extension identity of a data type, written on Arrow fields as
/// "ARROW:extension:name" and "ARROW:extension:metadata".
struct ArrowExtension {
  std::string_view name;  ///< a static text
  std::string metadata;   ///< empty for every identity but strings, bytes and geometries
};

/// The layout of a union: 0 sparse, 1 dense.
enum class UnionMode : std::uint8_t { Sparse = 0, Dense = 1 };

/// "sparse" or "dense".
std::string_view union_mode_name(UnionMode mode);
/// The mode the text names, blanks around it ignored, ASCII case ignored.
Result<UnionMode> parse_union_mode(std::string_view text);

/// The grouped form of a data type that hashing feeds first: binary variants
/// collapse into group 21 with their layout code, strings into 22 with their
/// string code; other tags keep their number below 21 and drop 22 above.
struct DataTypeKey {
  std::uint64_t group;
  std::uint32_t code;   ///< layout or string code (binary and string groups)
  std::uint32_t width;  ///< for the width-carrying codes
};

/// The parameters of a decimal variant.
struct DecimalParameters {
  std::uint8_t width_index;  ///< 0 decimal32, 1 decimal64, 2 decimal128, 3 decimal256
  std::uint8_t precision;
  std::int8_t scale;
  friend bool operator==(const DecimalParameters&, const DecimalParameters&) = default;
};

/// The layout of a text variant.
struct StringLayout {
  std::uint8_t index;    ///< 0 utf8 ... 17 sized_cp1252
  std::uint32_t width;   ///< meaningful for the fixed and sized layouts
  friend bool operator==(const StringLayout&, const StringLayout&) = default;
};

/// The item of a serie variant, shared with the data type.
struct SerieItem {
  std::uint8_t layout;   ///< 0 serie, 1 serie_view, 2 fixed_size_serie, 3 large_serie, 4 large_serie_view
  std::int32_t length;   ///< fixed_size_serie only, else 0
  std::shared_ptr<const Field> item;
};

/// The entries of a map variant, shared with the data type.
struct MapEntries {
  bool keys_sorted;
  std::shared_ptr<const Field> entries;
};

/// A logical data type.
class DataType {
 public:
  /// `Null`.
  constexpr DataType() noexcept = default;
  /// A variant that holds no shared part, its inline parameters zero (unit
  /// Day, width 0, precision 0); `Struct` and `Union` without children.
  explicit DataType(DataTypeTag tag) noexcept;

  // Variants with inline parameters; nothing is checked (see `validate`).
  static DataType datetime64_unchecked(TimeUnit unit, Timezone timezone);
  /// `DateTime64` of a resolution unit (second to nanosecond) and any zone.
  static Result<DataType> datetime64(TimeUnit unit, Timezone timezone);
  /// `Time32`, `Time64`, `Duration32`, `Duration64` or `Interval` of a unit.
  static DataType with_unit(DataTypeTag tag, TimeUnit unit);
  /// A fixed or sized binary or string variant of a width.
  static DataType with_width(DataTypeTag tag, std::uint32_t width);
  /// Whether an Arrow type is the storage of a string leaf (0..17) and its
  /// bound (`string::arrow_type`, whose errors it returns).
  static Result<bool> check_string_width(std::uint8_t leaf, std::uint32_t bound, const arrow::DataType& arrow_type);
  /// A decimal variant as given, without the precision and scale check.
  static DataType decimal_unchecked(DataTypeTag tag, std::uint8_t precision, std::int8_t scale);

  // Series.
  static DataType new_serie(Field item);
  static DataType new_serie_view(Field item);
  static DataType new_large_serie(Field item);
  static DataType new_large_serie_view(Field item);
  /// One of the four plain serie layouts around an item.
  static DataType serie_of(DataTypeTag tag, Field item);
  static Result<DataType> new_fixed_size_serie(Field item, std::int32_t length);
  static Status check_fixed_size_serie_length(std::int64_t length);

  // Maps.
  static Result<DataType> new_map(Field entries, bool keys_sorted);
  /// A map of a non-null "key" and a nullable "value" in a non-null "entries" struct.
  static Result<DataType> map_of(DataType key, DataType value, bool keys_sorted);
  /// Whether an entries field is a non-null struct of a non-null key and a value.
  static Status check_map_entries(const Field& entries);

  // Dictionaries.
  static Result<DataType> new_dictionary(DataType key, DataType value);
  /// Succeeds for the eight integer key types.
  static Status check_dictionary_key(const DataType& key);

  // Unions.
  static Status check_union_members(std::span<const UnionMember> members, bool validate_members);
  static Result<DataType> new_union(std::vector<UnionMember> members, UnionMode mode,
                                    bool validate_members);
  /// A union of members in the given order after the member checks (ids not
  /// negative, ids and names unique); no member list for no members.
  static Result<DataType> union_from_members(std::vector<UnionMember> members, UnionMode mode);
  /// A dense union of at most 128 members numbered by position from 0.
  static Result<DataType> variant_from_members(std::vector<UnionMember> members);
  /// The interval of a layout (year_month, day_time, month_day_nano); the
  /// fixed units are refused ("Interval").
  static Result<DataType> interval_of(TimeUnit unit);

  // Run-end encoding.
  static Status check_run_end_encoded(const Field& run_ends, const Field& values);
  static Result<DataType> run_end_encoded(Field run_ends, Field values);

  // Structs: unique names, every child valid.
  static Result<DataType> new_struct(std::vector<Field> children);
  /// A struct around children the caller has already checked.
  static DataType struct_unchecked(std::vector<Field> children);
  /// A struct around children whose data types were each validated by the
  /// field rules when they were built; checks the names are unique only.
  static Result<DataType> struct_of_valid_children(std::vector<Field> children);

  // Decimals of one width after the precision and scale check.
  static Result<DataType> decimal32(std::uint8_t precision, std::int8_t scale);
  static Result<DataType> decimal64(std::uint8_t precision, std::int8_t scale);
  static Result<DataType> decimal128(std::uint8_t precision, std::int8_t scale);
  static Result<DataType> decimal256(std::uint8_t precision, std::int8_t scale);
  /// The narrowest decimal width that holds the precision.
  static Result<DataType> decimal(std::uint8_t precision, std::int8_t scale);

  // Geospatial variants.
  /// A `Geometry` of a CRS ("OGC:CRS84" when none); an empty CRS is refused.
  static Result<DataType> geometry(std::optional<std::string_view> crs = std::nullopt);
  /// A `Geography` of a CRS ("OGC:CRS84" when none) and an algorithm (spherical
  /// when none); an empty CRS is refused.
  static Result<DataType> geography(std::optional<std::string_view> crs = std::nullopt,
                                    std::optional<EdgeAlgorithm> algorithm = std::nullopt);
  /// A `Geometry` of a CRS, nothing checked.
  static DataType geometry_unchecked(SmallString crs);
  /// A `Geography` of a CRS and an algorithm, nothing checked.
  static DataType geography_unchecked(SmallString crs, EdgeAlgorithm algorithm);
  static DataType geospatial(DataTypeTag tag, GeospatialParameters parameters);

  // Identity.
  DataTypeTag tag() const { return tag_; }
  DataTypeId id() const { return DataTypeId::of(tag_); }
  DataTypeKind kind() const { return id().kind(); }

  // Accessors by role; each is only meaningful for the variants that hold it.
  TimeUnit unit() const { return static_cast<TimeUnit>(small_); }
  Timezone timezone() const { return Timezone::from_id(wide_); }
  std::uint32_t width() const { return wide_; }
  std::int32_t length() const { return static_cast<std::int32_t>(wide_); }
  std::uint8_t precision() const { return small_; }
  std::int8_t scale() const { return signed_; }
  UnionMode union_mode() const { return static_cast<UnionMode>(small_); }
  bool keys_sorted() const { return tag_ == DataTypeTag::SortedMap; }
  /// The item of a serie layout.
  const Field& item() const;
  /// The entries of a map or sorted map.
  const Field& entries() const;
  const DictionaryType& dictionary() const;
  const RunEndEncodedType& run_end() const;
  /// The children of a struct (empty when it holds no list).
  std::span<const Field> children() const;
  /// The shared node holding a struct's children, or null when it holds no list.
  const StructChildren* struct_node() const;
  /// The members of a union (empty when it holds no list).
  std::span<const UnionMember> members() const;
  const GeospatialParameters& geospatial() const;
  /// Whether a struct or union holds a list (never an empty one).
  bool holds_list() const { return holder_ != nullptr; }
  /// Whether both share one holder of children or parameters.
  bool shares_holder_with(const DataType& other) const {
    return holder_ != nullptr && holder_ == other.holder_;
  }

  // Predicates.
  /// Nested after looking through dictionary values and run-end values.
  bool is_nested() const;
  /// Whether a dictionary occurs anywhere in the type: itself, sequence
  /// items, struct children, union members, map entries or run-end values.
  bool contains_dictionary() const;
  /// Whether an empty text is a value of this type rather than a null.
  bool accepts_empty_text() const;
  /// The type a value is held as after looking through sequence elements,
  /// dictionary values and run-end values.
  const DataType& underlying_value_type() const;
  /// The keyword of the temporal variants with a count, else "temporal".
  std::string_view temporal_name() const;
  /// The value width in bytes, not the storage width: fixed binaries and
  /// strings their width, booleans 1, numbers, decimals, dates, datetimes and
  /// uuids the width of their storage, `duration32` 4 and `duration64` 8 (Arrow
  /// stores both in 8); none for every other type, times and intervals too.
  std::optional<std::uint32_t> fixed_byte_width() const;

  // Validation, equality, order and hashing.
  /// The full check of every parameter, nested levels included; the first problem.
  Status validate() const;
  friend bool operator==(const DataType& a, const DataType& b);
  /// The total order of data types.
  static std::strong_ordering compare(const DataType& a, const DataType& b);
  /// Equality with or without the metadata of nested fields.
  static bool equals(const DataType& a, const DataType& b, bool with_metadata);
  /// The same kind and parameters, nested fields compared by name (when
  /// `with_names`), nullability and layout, recursively; metadata and
  /// dictionary options of nested fields are ignored.
  static bool layout_eq(const DataType& a, const DataType& b, bool with_names);
  /// Equality by identity for nested kinds (the same shared children, plus
  /// equal length or mode), full equality for every other kind: separately
  /// built equal nested types answer false.
  static bool quick_eq(const DataType& a, const DataType& b);
  DataTypeKey key() const;
  /// Feeds the stable hashing bytes.
  void hash(HashSink& sink) const;

  /// The one data type holding both, or the error of the first rule that
  /// fails; `merge::merge_datatypes` when no rule joins them.
  static Result<DataType> unify(const DataType& a, const DataType& b, UnifyOptions options);

  // Direct children.
  /// The number of direct children: 1 for series and maps, 2 for run-end, the
  /// children of a struct and members of a union, else 0.
  std::size_t child_count() const;
  /// The direct child at a position below `child_count()`.
  const Field& child_at(std::size_t position) const;
  /// Copies of every direct child, in order.
  std::vector<Field> children_copy() const;
  /// The direct child of a name (run-end and serie included), or null; dictionaries have none.
  const Field* child_field(std::string_view name) const;
  /// The position of the first direct child of exactly that name.
  std::optional<std::size_t> child_position(std::string_view name) const;
  /// The position of the direct child a field-path segment addresses.
  std::optional<std::size_t> segment_position(const FieldSegment& segment) const;
  /// The same layout around a new list of direct children, checked by its constructor.
  Result<DataType> with_children(std::vector<Field> children) const;
  /// Every leaf under this type, named by its dotted path: struct children are
  /// entered, every other child is one leaf, nullable under a nullable ancestor.
  std::vector<Field> leaf_fields() const;
  /// Appends the leaves under the direct children to `out`, each name after
  /// `prefix` and a "." (no prefix at the root).
  void collect_leaves(std::string_view prefix, bool ancestor_nullable, std::vector<Field>& out) const;
  /// The direct children with every collection replaced by what it holds.
  std::vector<Field> exploded_fields() const;

  // Editing (on failure the data type is unchanged).
  Status set_child_at(std::size_t position, Field child);
  Result<Field> remove_child_at(std::size_t position);
  /// Copies of a struct's children, or the error for every other type.
  Result<std::vector<Field>> editable_struct_children() const;
  Status set_at_address(std::string_view address, std::span<const FieldSegment> segments,
                        Field child);
  Result<Field> remove_at_address(std::string_view address,
                                  std::span<const FieldSegment> segments);

  // Typed parameters; none for the variants that do not hold them.
  std::optional<DecimalParameters> decimal_parameters() const;
  std::optional<StringLayout> string_layout() const;
  std::optional<SerieItem> serie_item() const;
  std::optional<MapEntries> map_entries() const;
  /// `Time32` of second or millisecond; other units refused ("Time32").
  static Result<DataType> time32(TimeUnit unit);
  /// `Time64` of microsecond or nanosecond; other units refused ("Time64").
  static Result<DataType> time64(TimeUnit unit);

  /// The compact text ("decimal128(38,10)", "struct(field(\"a\",int32,...))").
  std::string display() const;
  /// The diagnostic form: variant name and parameters.
  std::string debug() const;
  /// Appends the compact text, or with `alternate` the tree header and the
  /// children two spaces in.
  void fmt_display(std::string& out, bool alternate) const;
  /// Appends the one-line summary of the tree ("struct[2]", "map[keys_sorted]").
  void fmt_tree_header(std::string& out) const;
  /// Appends the tree lines of the children, each after a line feed.
  void fmt_tree_children(std::string& out, std::size_t indent) const;

  // Map form and document text.
  /// The map form: "type" naming the variant, then its parameters, children as field maps.
  Scalar to_scalar() const;
  /// Appends the entry "type" holding the string `name`: the first entry of
  /// every data type's map form.
  static void push_type_entry(std::vector<std::pair<Scalar, Scalar>>& entries, std::string_view name);
  /// A serie of each field's map form, in order (a struct's "fields"); the
  /// shared empty serie for no fields.
  static Scalar fields_to_scalar(std::span<const Field> fields);
  /// A serie of one map per union member, in order, holding "type_id" (an i8)
  /// and "field" (the member's map form); the shared empty serie for none.
  static Scalar union_fields_to_scalar(std::span<const UnionMember> children);
  /// The validated data type of a map form (a map, sorted map or struct scalar);
  /// refusals name the key at fault with a path relative to the map holding it.
  static Result<DataType> from_scalar(const Scalar& map);
  /// The map form as JSON text: compact without an indent, else that many
  /// spaces per level (at most 16 are used).
  Result<std::string> into_json(std::optional<std::uint8_t> indent) const;
  /// The map form as YAML text: flow style on one line without an indent,
  /// else block style nesting by the indent (0 counts as 2, at most 16).
  Result<std::string> into_yaml(std::optional<std::uint8_t> indent) const;
  /// The map form as TOML text, nested content indented by the indent (at most 16).
  Result<std::string> into_toml(std::optional<std::uint8_t> indent) const;
  /// The data type of one JSON document holding its wire form, validated;
  /// only JSON white space may follow it. Failures are of the JSON kind.
  static Result<DataType> from_json_text(std::string_view text);
  /// As `from_json_text`, over bytes that must be UTF-8.
  static Result<DataType> from_json_bytes(std::span<const std::uint8_t> bytes);

  /// The data type normalised for the engine a URI scheme names.
  Result<DataType> into_scheme_compat(const UriScheme& target) const;

  // Arrow crossing.
  /// The Arrow type that stores the values; children go through their field projection.
  Result<std::shared_ptr<arrow::DataType>> to_arrow() const&;
  /// The same, taking nested children apart where this type holds them alone.
  Result<std::shared_ptr<arrow::DataType>> to_arrow() &&;
  /// The extension identity; none where Arrow holds the type natively. A
  /// dictionary answers for its value type.
  std::optional<ArrowExtension> arrow_extension() const;
  /// Writes the Arrow C schema of the type into `out`, owned by the caller;
  /// on failure nothing is written and every partial schema is released.
  Status to_arrow_nested(ArrowSchema* out) const;
  /// The data type of an Arrow type met `depth` levels below the top; an
  /// extension type imports its storage.
  static Result<DataType> from_arrow(const arrow::DataType& type, std::uint32_t depth);
  /// The data type of a top-level Arrow type; a byte width of 0 is refused.
  static Result<DataType> from_arrow(const arrow::DataType& type);
  /// The data type of an outside Arrow C schema, read by the bounded reader;
  /// the top level's name, nullability and metadata are dropped. The schema is
  /// released whether the read succeeds or not.
  static Result<DataType> from_c_schema(ArrowSchema* schema);
  /// Refuses a depth of 64 levels or more.
  static Status check_arrow_import_depth(std::uint32_t depth);
  /// The imports of the Arrow types whose children come in pairs or as one
  /// field, `depth` being the depth of the children: each converts its
  /// children, the first error returned as it is, then hands them to the
  /// constructor that checks the combination (`new_dictionary`, `new_map`,
  /// `run_end_encoded`).
  static Result<DataType> dictionary_from_arrow(const arrow::DataType& key, const arrow::DataType& value,
                                                std::uint32_t depth);
  static Result<DataType> map_from_arrow(const std::shared_ptr<arrow::Field>& entries, bool keys_sorted,
                                         std::uint32_t depth);
  static Result<DataType> run_end_from_arrow(const std::shared_ptr<arrow::Field>& run_ends,
                                             const std::shared_ptr<arrow::Field>& values, std::uint32_t depth);
  /// The code type of a "tessmar." extension name, exact and case-sensitive.
  static std::optional<DataType> code_from_extension_name(std::string_view name);

 private:
  template <class T>
  const T& holder_as() const { return *static_cast<const T*>(holder_.get()); }
  DataType(DataTypeTag tag, std::shared_ptr<const void> holder) noexcept
      : tag_(tag), holder_(std::move(holder)) {}

  DataTypeTag tag_ = DataTypeTag::Null;
  std::uint8_t small_ = 0;   // unit, union mode or precision
  std::int8_t signed_ = 0;   // decimal scale
  std::uint32_t wide_ = 0;   // width, fixed length or time zone identifier
  std::shared_ptr<const void> holder_;
};

/// The shared parameters of a dictionary: index type and value type.
struct DictionaryType {
  DataType key;
  DataType value;
};

/// The crs and edge algorithm of a geometry (no algorithm) or geography.
struct GeospatialParameters {
  static constexpr std::string_view kDefaultCrs = "OGC:CRS84";
  SmallString crs = SmallString::from_static(kDefaultCrs);
  std::optional<EdgeAlgorithm> algorithm;

  /// The record of a CRS ("OGC:CRS84" when none) and an algorithm (spherical
  /// when none); an empty CRS is refused with `InvalidDataType` "geospatial".
  static Result<GeospatialParameters> make(std::optional<std::string_view> crs,
                                           std::optional<EdgeAlgorithm> algorithm);
  /// The CRS as given, or the static default; an empty CRS is refused.
  static Result<SmallString> crs_of(std::optional<std::string_view> crs);
  /// Whether the CRS is exactly "OGC:CRS84".
  bool has_default_crs() const { return crs.view() == kDefaultCrs; }
  friend bool operator==(const GeospatialParameters&, const GeospatialParameters&) = default;
};

/// The cursor behind `DataType::exploded_fields`: each direct child in turn,
/// a serie, map, dictionary or run-end child replaced by what it holds.
struct ExplodedChildren {
  explicit ExplodedChildren(const DataType& t) : dtype(&t), count(t.child_count()) {}
  /// The next exploded child; none at the end.
  std::optional<Field> next();

  const DataType* dtype;
  std::size_t position = 0;
  std::size_t count;
};

namespace structure {
/// Fails with `InvalidDataType` of `kind` for the first child whose name repeats an earlier one.
Status check_unique_names(std::span<const Field> children, StaticText kind);
/// The name check (kind "StructType") and every child's validation, in order.
Status check_struct_children(std::span<const Field> children);
}  // namespace structure

/// The precision and scale rule of a decimal variant's width.
Status check_precision_scale(DataTypeTag tag, std::uint8_t precision, std::int8_t scale);

/// The error of a temporal operation whose result leaves the type's range.
enum class ArithmeticOp : std::uint8_t { Addition, Subtraction, Multiplication, Division, Remainder };
/// "addition", "subtraction", "multiplication", "division", "remainder".
StaticText arithmetic_op_name(ArithmeticOp op);
/// `ArithmeticOverflow` naming the operation and the type's temporal name.
Error temporal_overflow_error(ArithmeticOp op, const DataType& dtype);

}  // namespace tessmar
