// Compiled casts: a tree of nodes, built once from a source Arrow layout and
// a target field under the cast options, then applied to any number of
// arrays or record batches of that layout. A plan holds no column.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "cast/cast_options.h"
#include "datatype/datatype.h"
#include "error/record_result.h"
#include "field/field.h"
#include "value/failure.h"

namespace tessmar {

struct Bitmap;
struct MaterializationBudget;

namespace cast {

/// Which rows of an array a parent needs: a bitmap of exactly one bit per
/// row (set = exposed); none exposes every row.
using ExposureMask = std::optional<Bitmap>;

/// What the executor runs for one node, in the order of their tags.
enum class CastStep : std::uint8_t {
  Identity = 0,
  ArrowCast = 1,
  Reinterpret = 2,
  ViaBinary = 3,
  Wkb = 4,
  GeometryText = 5,
  StringLayout = 6,
  BytesLayout = 7,
  Code = 8,
  Uuid = 9,
  Version = 10,
  Url = 11,
  Urn = 12,
  Timezone = 13,
  MimeType = 14,
  MediaType = 15,
  ParseDecimal = 16,
  ParseTemporal = 17,
  TemporalText = 18,
  Refused = 19,
  Struct = 20,
  List = 21,
  Map = 22,
  Dictionary = 23,
  ThenArrowCast = 24,
  ArrowCastThen = 25,
  Union = 26,
  RunEnd = 27,
};

/// The step's name as diagnostics print it ("ArrowCast").
std::string_view step_name(CastStep step);

/// Bits of the planner's option word.
namespace option_bits {
inline constexpr std::uint64_t kSafeShift = 0;
inline constexpr std::uint64_t kNullabilityShift = 8;
inline constexpr std::uint64_t kRepresentationShift = 16;
inline constexpr std::uint64_t kTransformFollows = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kDigestHolderFollows = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kStrictNulls = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kMapEntries = std::uint64_t{1} << 48;
/// The word of the three options (bits 0 to 23) and the two flags.
std::uint64_t word(const CastOptions& options, bool transform_follows, bool digest_holder_follows);
}  // namespace option_bits

struct CastNode;

/// How a struct target child is filled: from a source child through its node,
/// or, for a field the source lacks, from nothing (with its default array
/// when the field is not nullable and one could be built).
struct StructChildPlan {
  std::optional<std::size_t> source;  ///< the source child's position; none for a missing field
  std::size_t node = 0;               ///< index into the parent's `inner` for a source child
  std::optional<Field> missing;       ///< the target field the source lacks
  std::shared_ptr<arrow::Array> default_array;
};

/// One node of a plan tree. Nested nodes are owned by their parent.
struct CastNode {
  explicit CastNode(Field field) : target(std::move(field)) {}

  Field target;                             ///< the node's target field (a copy)
  std::string path;                         ///< "$" and the node's value path
  CastStep step = CastStep::Identity;
  std::shared_ptr<arrow::DataType> source_type;  ///< what every input must be
  std::shared_ptr<arrow::DataType> target_type;  ///< what every result is
  bool safe = true;
  CastNullability nullability;
  CastRepresentation representation;
  bool strict_nulls = false;
  bool default_is_empty = false;
  bool blank_to_null = false;

  // Step payloads; each step reads only its own.
  std::optional<DataType> declared_source;  ///< StringLayout: the source's string or code type
  std::string reason;                       ///< Refused
  std::shared_ptr<arrow::DataType> intermediate;  ///< ArrowCastThen
  std::vector<std::shared_ptr<arrow::Field>> target_fields;  ///< Struct, Union members
  std::vector<StructChildPlan> children;    ///< Struct
  std::vector<std::int8_t> type_ids;        ///< Union, one per inner node
  std::uint32_t list_layout = 0;            ///< List: 0 List ... 4 FixedSizeList
  std::int32_t list_size = 0;               ///< List: FixedSizeList size
  bool keys_sorted = false;                 ///< Map: the target's keys-sorted flag
  std::optional<Field> source_entries;      ///< Map: the source's entries field
  bool source_sorted = false;               ///< Map: whether the source declares sorted keys
  std::vector<CastNode> inner;              ///< child nodes of nested and two-stage steps

  /// The target field's name for messages.
  std::string_view name() const { return target.name(); }
};

/// How much of a tree converts: nothing, everything, or per child.
struct CastCoverage {
  enum class Kind : std::uint8_t { None, All, Children };
  Kind kind = Kind::None;
  std::vector<CastCoverage> children;
};

/// The coverage of a node: mode 0 counts converting steps, mode 1 identity steps too.
CastCoverage coverage(const CastNode& node, int mode);

}  // namespace cast

/// One Arrow cast compiled from a source field and a target field. Immutable,
/// shared by reference; any thread applies it, each application with its own
/// budget.
class ArrowCastPlan {
 public:
  /// Compiles the cast of arrays laid out as `source` into `target`.
  static RecordResult<ArrowCastPlan> compile(std::shared_ptr<arrow::Field> source, const Field& target,
                                             CastOptions options, bool transform_follows = false,
                                             bool digest_holder_follows = false);
  /// Compiles from the Arrow projection of a source field.
  static RecordResult<ArrowCastPlan> between_fields(const Field& source, const Field& target, CastOptions options);
  /// Compiles the cast of record batches of `schema` into the children of
  /// `target`, a non-nullable struct root.
  static RecordResult<ArrowCastPlan> compile_batch(std::shared_ptr<arrow::Schema> schema, const Field& target,
                                                   CastOptions options, bool transform_follows = false,
                                                   bool digest_holder_follows = false);

  /// Runs the whole plan over one array under a fresh budget. An array that
  /// passes a budget limit over more than one row is cast again in windows of
  /// rows, each under a fresh budget, and the windows joined.
  RecordResult<std::shared_ptr<arrow::Array>> cast_array(const std::shared_ptr<arrow::Array>& array) const;
  /// Runs one node over one array under a caller's exposure and budget.
  static RecordResult<std::shared_ptr<arrow::Array>> cast_array(const cast::CastNode& node,
                                                                const std::shared_ptr<arrow::Array>& array,
                                                                const cast::ExposureMask& mask,
                                                                MaterializationBudget& budget);
  /// Runs the plan over no rows, so a failure that needs no value surfaces first.
  RecordStatus preflight() const;
  /// Casts one batch of the compiled schema; the input batch itself when
  /// nothing changes.
  RecordResult<std::shared_ptr<arrow::RecordBatch>> cast_batch(std::shared_ptr<arrow::RecordBatch> batch) const;

  /// The Arrow field an input must lay out as.
  const std::shared_ptr<arrow::Field>& source() const;
  /// The field every cast lands under.
  const Field& target() const;
  /// The target shared with the plan.
  const std::shared_ptr<const Field>& shared_target() const;
  /// The schema of every batch the plan answers (record roots only, else null).
  const std::shared_ptr<arrow::Schema>& target_schema() const;
  /// The schema the plan was compiled for (batch plans only, else null).
  const std::shared_ptr<arrow::Schema>& batch_schema() const;
  const CastOptions& options() const;
  bool safe() const { return options().safe; }
  CastNullability nullability() const { return options().nullability; }
  CastRepresentation representation() const { return options().representation; }
  /// Whether every input of the source layout is handed straight back.
  bool is_identity() const;
  const cast::CastNode& root() const;
  const cast::CastCoverage& coverage(int mode) const;

  struct Compiled;

 private:
  explicit ArrowCastPlan(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

namespace cast {

/// Plans one node: `target` from arrays of `source_type`, whose Arrow field
/// carried `source_metadata` (null when unknown), under the option word, at
/// the path of `chain`.
RecordResult<CastNode> plan_node(const Field& target, const std::shared_ptr<arrow::DataType>& source_type,
                                 const std::shared_ptr<const arrow::KeyValueMetadata>& source_metadata,
                                 std::uint64_t option_word, const std::vector<value::canonical::PathSegment>& chain);

/// Whether the data type holds a struct through list items, union members,
/// map entries or run-end values (itself included).
bool contains_struct(const DataType& dtype);

/// Whether both Arrow types are byte or text layouts that Arrow casts only
/// through `Binary`.
bool needs_binary_hop(const arrow::DataType& source, const arrow::DataType& target);

/// Whether both fields hold byte-identical "ARROW:extension:name" and
/// "ARROW:extension:metadata" entries, an absent entry reading as an empty
/// one (as Arrow's C data interface has it).
bool same_extension(const arrow::Field& a, const arrow::Field& b);

/// The option word of one struct child: its nullability back to "default"
/// when a later fill supplies it; strict nulls and map entries cleared.
std::uint64_t child_options(std::uint64_t option_word, const Field& child);

}  // namespace cast

}  // namespace tessmar
